// Conversions between the host's UTF-16 strings and the window system's UTF-8 texts.
// Unpaired surrogates and malformed UTF-8 become U+FFFD; nothing is ever dropped silently.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace qv::host {

QV_EXPORT std::string toUtf8(std::u16string_view text);
QV_EXPORT std::u16string fromUtf8(std::string_view text);

}  // namespace qv::host
