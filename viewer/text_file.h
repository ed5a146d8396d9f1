// Reads the file a viewer was handed, whatever the path turns out to name: a path that is not
// a readable regular file of a sane size is refused with a reason, never waited on.
#pragma once

#include <cstdint>

#include <QString>

namespace qv::viewer {

// Larger files are refused rather than loaded into the text box. A file on one line is the
// box's worst case: it lays the whole line out at once and draws all of it on every paint.
// At this size, one line takes about 0.4 s from the path to the first paint and 40 ms per
// paint after it (twice that at twice the size); many lines take 30 ms (bench/run).
inline constexpr std::int64_t kMaxTextFileBytes = std::int64_t{1} << 20;

struct TextFile {
  bool ok = false;
  QString text;    // UTF-8 decoded; invalid bytes become U+FFFD
  QString reason;  // why the file was refused, for the user
};

TextFile readTextFile(const QString& path, std::int64_t limit = kMaxTextFileBytes);

}  // namespace qv::viewer
