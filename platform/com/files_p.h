// File helpers shared by the registration store and the type-library files.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/result.h"

namespace qv::com::files {

// Writes a temporary file beside the target, flushes it and renames it over the target, so
// a concurrent reader sees either the old content or the new, never a part.
Status writeAtomically(const std::string& path, std::string_view content);

// The whole file; a missing file is an error with E_FAIL and a message naming it.
Result<std::string> readWhole(const std::string& path);

// Creates the folder and its parents as needed.
Status makeDirectories(const std::string& path);

bool exists(const std::string& path);

}  // namespace qv::com::files
