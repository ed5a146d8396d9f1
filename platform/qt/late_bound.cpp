/*
 * Reads properties and calls methods on dispatch objects, and throws a HostError when either
 * fails. Both paths check the object first, collect the result and the exception details in
 * locals, and hand a failing code to one shared routine that picks the error number and the text.
 * The string helpers copy by length.
 */
#include "platform/qt/late_bound.h"

#include <cstdint>
#include <optional>

#include "platform/base/utf.h"
#include "platform/com/result.h"
#include "platform/host/host_error.h"

namespace qv::qt {
namespace {

// Keeps the low 16 bits of a code whose high half is 0x800A: 0x800A01B6 gives 0x01B6, which is
// 438. Other codes give nothing.
std::optional<std::int32_t> controlNumber(com::HResult code) {
  if ((static_cast<std::uint32_t>(code) & 0xFFFF0000u) == 0x800A0000u) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(code) & 0xFFFFu);
  }
  return std::nullopt;
}

com::IDispatch* required(com::IDispatch* object) {
  if (object == nullptr) {
    throw host::HostError(host::error_number::kObjectRequired, "qt: object required");
  }
  return object;
}

}  // namespace

QString fromUtf16(std::u16string_view text) {
  // The length goes along because a view need not end in a NUL.
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string toUtf16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

void raiseCallFailure(com::HResult hr, const com::ExcepInfo& excep, const std::string& context) {
  if (hr == com::DISP_E_EXCEPTION) {
    std::int32_t number = excep.scode != 0 ? excep.scode : hr;
    // A control code in scode wins, then a nonzero wCode, then any other nonzero scode; hr is the
    // last resort.
    if (auto own = controlNumber(excep.scode)) {
      number = *own;
    } else if (excep.wCode != 0) {
      number = excep.wCode;
    }
    std::string description = base::toUtf8(excep.description.view());
    if (description.empty()) {
      description = context + " failed";
    }
    throw host::HostError(number, description);
  }
  throw host::HostError(controlNumber(hr).value_or(hr),
                        context + " failed (" + com::formatHResult(hr) + ")");
}

com::Variant getMember(com::IDispatch* object, com::DispId id) {
  com::Variant value;
  com::ExcepInfo excep;
  const com::HResult hr = com::getProperty(required(object), id, &value, &excep);
  if (com::FAILED(hr)) {
    raiseCallFailure(hr, excep, "qt: reading property " + com::formatHResult(id));
  }
  return value;
}

com::Variant callMember(com::IDispatch* object, com::DispId id, std::vector<com::Variant> args) {
  com::Variant value;
  com::ExcepInfo excep;
  const com::HResult hr = com::invokeMethod(required(object), id, std::move(args), &value, &excep);
  if (com::FAILED(hr)) {
    raiseCallFailure(hr, excep, "qt: calling " + com::formatHResult(id));
  }
  return value;
}

}  // namespace qv::qt
