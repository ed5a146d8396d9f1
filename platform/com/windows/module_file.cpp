#include "platform/com/windows/module_file.h"

#include <windows.h>

namespace qv::com::windows {

namespace {

HINSTANCE gModule = nullptr;

}  // namespace

void setModuleHandle(void* module) {
  gModule = static_cast<HINSTANCE>(module);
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

}  // namespace qv::com::windows
