// Conversions between the host's UTF-16 strings and the window system's UTF-8 texts.
// Unpaired surrogates and malformed UTF-8 become U+FFFD; nothing is ever dropped silently.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace qv::base {

QV_EXPORT std::string toUtf8(std::u16string_view text);
QV_EXPORT std::u16string fromUtf8(std::string_view text);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
// Exactly the texts that the conversion to UTF-16 and back leaves as they are.
QV_EXPORT bool isValidUtf8(std::string_view text);

}  // namespace qv::base
