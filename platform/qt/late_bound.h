// Late-bound calls on any dispatch object a form holds (a control, a collection it returned,
// a record in it), failing the way the run time reports errors, and the string conversions
// between Qt and the run time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "platform/com/dispatch.h"

namespace qv::qt {

QString fromUtf16(std::u16string_view text);
std::u16string toUtf16(const QString& text);

// Throws host::HostError: the object's own error number (a control error 0x800A00nn as nn)
// and description when it raised one, else the failure code with `context` in the text.
[[noreturn]] void raiseCallFailure(com::HResult hr, const com::ExcepInfo& excep,
                                   const std::string& context);

// A property of an object; throws host::HostError (kObjectRequired for no object).
com::Variant getMember(com::IDispatch* object, com::DispId id);
com::Variant callMember(com::IDispatch* object, com::DispId id,
                        std::vector<com::Variant> args = {});

}  // namespace qv::qt
