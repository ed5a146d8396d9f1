// What the viewer tests ask of a session: a text file to choose, and the viewer's form.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/e2e/support/desktop_session.h"

namespace qv::e2e {

inline std::string scratchFile(DesktopSession& session, const std::string& name,
                               const std::string& text) {
  const std::filesystem::path path = session.scratch() / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The viewer's Form1 window, whatever its caption says by now.
inline std::optional<std::string> viewerForm(DesktopSession& session, const Program& viewer) {
  const auto found = session.windows(viewer.pid(), "^(Form1|Loaded: .*)$");
  if (found.empty()) {
    return std::nullopt;
  }
  return found.front();
}

}  // namespace qv::e2e
