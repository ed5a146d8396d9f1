// The component subcommands on Windows, where the component layer is the system's COM:
// register and unregister call a module's own exports, as regsvr32 does, and the module
// writes the system's registry. The type library and the resources are the module's own
// resources there, which these do not read yet.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/base/utf.h"
#include "tools/cli.h"

namespace qv::cli {
namespace {

const std::string& modulePath(const Arguments& args) {
  if (args.words.size() != 1) {
    throw UsageError{"give the path of exactly one module"};
  }
  return args.words.front();
}

std::string hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", value);
  return text;
}

// Loads the module, as COM would, and calls its export `name`. The module links the run time's
// DLL, the one this command links too, so the process still has one run time.
int callExport(const std::string& path, const char* name, const char* done) {
  const std::u16string wide = base::fromUtf8(path);
  HMODULE module = LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr,
                                  LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    complain("cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")");
    return kNo;
  }
  using Export = HRESULT(STDAPICALLTYPE*)();
  const auto entry =
      reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (entry == nullptr) {
    FreeLibrary(module);
    complain(path + " is no component module: it has no " + name);
    return kNo;
  }
  // A module may create objects while it registers, which need COM on the thread.
  const HRESULT initialized = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const HRESULT result = entry();
  if (SUCCEEDED(initialized)) {
    CoUninitialize();
  }
  FreeLibrary(module);
  if (FAILED(result)) {
    complain(std::string(name) + " of " + path + " failed (HRESULT " +
             hex(static_cast<unsigned long>(result)) + ")");
    return kNo;
  }
  printLine(std::string(done) + " " + path);
  return kOk;
}

int notYet(const char* command) {
  complain(std::string(command) +
           " is not on Windows yet: it reads the module's resources, which it does not read there "
           "so far");
  return kNo;
}

}  // namespace

int runRegister(const Arguments& args) {
  return callExport(modulePath(args), "DllRegisterServer", "registered");
}

int runUnregister(const Arguments& args) {
  return callExport(modulePath(args), "DllUnregisterServer", "unregistered");
}

int runTypelib(const Arguments&) {
  return notYet("typelib");
}

int runResources(const Arguments&) {
  return notYet("resources");
}

}  // namespace qv::cli
