// Reads the file a viewer was handed, whatever the path turns out to name: a path that is not
// a readable regular file of a sane size is refused with a reason, never waited on.
#pragma once

#include <cstdint>

#include <QString>

namespace qv::viewer {

// Larger files are refused rather than loaded into a text box.
inline constexpr std::int64_t kMaxTextFileBytes = std::int64_t{64} << 20;

struct TextFile {
  bool ok = false;
  QString text;    // UTF-8 decoded; invalid bytes become U+FFFD
  QString reason;  // why the file was refused, for the user
};

TextFile readTextFile(const QString& path, std::int64_t limit = kMaxTextFileBytes);

}  // namespace qv::viewer
