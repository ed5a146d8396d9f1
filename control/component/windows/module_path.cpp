// The module's own file, apart from the rest of module.cpp so that registration builds
// without the run time.
#include "control/component/windows/module.h"

namespace qv::control::component::windows {

namespace {

HINSTANCE gModule = nullptr;

}  // namespace

void setModuleHandle(HINSTANCE module) {
  gModule = module;
}

std::wstring modulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(gModule, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return {};
    }
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace qv::control::component::windows
