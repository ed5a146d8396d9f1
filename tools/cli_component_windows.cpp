// The component subcommands on Windows, where the component layer is the system's COM:
// register and unregister call a module's own exports, as regsvr32 does, and the module
// writes the system's registry; typelib shows the library as the system loads it, and
// resources what the module carries, read from the file loaded as data.
// The model's headers before the system's, whose macros would rewrite the model's names.
#include "platform/com/type_library.h"
#include "platform/com/windows/type_library_load.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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

std::wstring wide(const std::string& text) {
  const std::u16string units = base::fromUtf8(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* text) {
  std::u16string units;
  for (; *text != 0; ++text) {
    units += static_cast<char16_t>(*text);
  }
  return base::toUtf8(units);
}

// The system's words for an error about `file`, without the line end it puts after them.
std::string systemMessage(DWORD error, const std::string& file) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string said = length > 0 ? narrow(text) : std::string();
  LocalFree(text);
  if (const std::size_t at = said.find("%1"); at != std::string::npos) {
    said.replace(at, 2, file);
  }
  while (!said.empty() &&
         (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' || said.back() == '.')) {
    said.pop_back();
  }
  return said.empty() ? "Windows error " + std::to_string(error)
                      : said + " (Windows error " + std::to_string(error) + ")";
}

// A resource's type or name: a number, or a name of its own.
std::string resourceName(const wchar_t* name) {
  if (IS_INTRESOURCE(name)) {
    return std::to_string(reinterpret_cast<ULONG_PTR>(name));
  }
  return narrow(name);
}

std::string typeLabel(const wchar_t* type) {
  if (!IS_INTRESOURCE(type)) {
    return narrow(type);
  }
  switch (reinterpret_cast<ULONG_PTR>(type)) {
    case 2:
      return "BITMAP";
    case 16:
      return "VERSION";
    default:
      return "#" + resourceName(type);
  }
}

struct Listed {
  std::string type;
  std::string id;
  WORD language = 0;
  DWORD bytes = 0;
};

struct Listing {
  HMODULE module;
  std::vector<Listed> resources;
};

BOOL CALLBACK eachLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language,
                           LONG_PTR context) {
  auto& listing = *reinterpret_cast<Listing*>(context);
  HRSRC found = FindResourceExW(module, type, name, language);
  listing.resources.push_back(Listed{typeLabel(type), resourceName(name), language,
                                     found != nullptr ? SizeofResource(module, found) : 0});
  return TRUE;
}

BOOL CALLBACK eachName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
  EnumResourceLanguagesW(module, type, name, eachLanguage, context);
  return TRUE;
}

BOOL CALLBACK eachType(HMODULE module, LPWSTR type, LONG_PTR context) {
  EnumResourceNamesW(module, type, eachName, context);
  return TRUE;
}

std::string dotted(DWORD high, DWORD low) {
  return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
         std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

// The strings of a version block that the system's reader answers for; it lists no keys, so
// these are the ones a version block has by convention, and the one that marks a module as
// self-registering.
constexpr const wchar_t* kVersionKeys[] = {
    L"CompanyName",    L"FileDescription", L"FileVersion",      L"InternalName",
    L"LegalCopyright", L"LegalTrademarks", L"OriginalFilename", L"ProductName",
    L"ProductVersion", L"Comments",        L"PrivateBuild",     L"SpecialBuild",
    L"OLESelfRegister"};

// Prints the version block as the system reads it; false when it has none it can read.
bool printVersion(const std::wstring& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) {
    return false;
  }
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
    return false;
  }
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  WORD language = 0x0409;
  WORD codePage = 1200;
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) &&
      length >= 2 * sizeof(WORD)) {
    const auto* pair = static_cast<const WORD*>(value);
    language = pair[0];
    codePage = pair[1];
  }
  std::printf("version block:\n");
  std::printf("  file version       %s\n",
              dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
  std::printf("  product version    %s\n",
              dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
  std::printf("  language           0x%X, code page %u\n", static_cast<unsigned>(language),
              static_cast<unsigned>(codePage));
  std::printf("  file type          0x%lX%s\n", static_cast<unsigned long>(fixed->dwFileType),
              fixed->dwFileType == VFT_DLL ? " (DLL)" : "");
  std::printf("  operating system   0x%lX%s\n", static_cast<unsigned long>(fixed->dwFileOS),
              fixed->dwFileOS == VOS__WINDOWS32 ? " (32-bit Windows)" : "");
  wchar_t prefix[40];
  std::swprintf(prefix, std::size(prefix), L"\\StringFileInfo\\%04x%04x\\",
                static_cast<unsigned>(language), static_cast<unsigned>(codePage));
  for (const wchar_t* key : kVersionKeys) {
    const std::wstring path = std::wstring(prefix) + key;
    if (VerQueryValueW(block.data(), path.c_str(), &value, &length)) {
      const auto* text = static_cast<const wchar_t*>(value);
      // The length counts the text's terminating NUL, when it has one.
      std::wstring said(text, length);
      while (!said.empty() && said.back() == L'\0') {
        said.pop_back();
      }
      std::printf("  %-18s \"%s\"\n", narrow(key).c_str(), narrow(said.c_str()).c_str());
    }
  }
  return true;
}

}  // namespace

int runRegister(const Arguments& args) {
  return callExport(modulePath(args), "DllRegisterServer", "registered");
}

int runUnregister(const Arguments& args) {
  return callExport(modulePath(args), "DllUnregisterServer", "unregistered");
}

// Prints the library, then where each library it imports was found. A library whose
// references the system cannot all follow answers no: a client could not use all of it.
int runTypelib(const Arguments& args) {
  const std::string& named = modulePath(args);
  const std::optional<com::Guid> libid = com::Guid::parse(named);
  auto found = libid ? com::windows::loadRegisteredTypeLibrary(*libid)
                     : com::windows::loadTypeLibraryFile(named);
  if (!found) {
    complain(found.error().message);
    return kNo;
  }
  const com::typelib::Library& library = found->library;
  const std::string text = com::typelib::format(library);
  std::fwrite(text.data(), 1, text.size(), stdout);
  for (std::size_t i = 0; i < library.imports.size(); ++i) {
    const com::typelib::ImportedLibrary& import = library.imports[i];
    std::printf("// import %s %u.%u: %s\n", base::toUtf8(import.name).c_str(),
                static_cast<unsigned>(import.major), static_cast<unsigned>(import.minor),
                found->importLocations[i].c_str());
  }
  if (!found->notShown.empty()) {
    std::string line = "// not shown, as this text has no form for them:";
    for (const std::string& type : found->notShown) {
      line += " " + type;
    }
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  for (const std::string& problem : found->unresolved) {
    complain(problem + " in " + found->location);
  }
  return found->unresolved.empty() ? kOk : kNo;
}

// Lists what the module carries, loaded as data so that none of its code runs, then its
// version block.
int runResources(const Arguments& args) {
  const std::string& path = modulePath(args);
  const std::wstring file = wide(path);
  Listing listing{LoadLibraryExW(file.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE),
                  {}};
  if (listing.module == nullptr) {
    complain("cannot read the resources of " + path + ": " + systemMessage(GetLastError(), path));
    return kNo;
  }
  const bool any =
      EnumResourceTypesW(listing.module, eachType, reinterpret_cast<LONG_PTR>(&listing)) != 0;
  const DWORD error = GetLastError();
  FreeLibrary(listing.module);
  if (!any && listing.resources.empty()) {
    complain(path + " carries no resources: " + systemMessage(error, path));
    return kNo;
  }
  std::printf("%-14s %6s %8s %8s\n", "type", "id", "language", "bytes");
  for (const Listed& r : listing.resources) {
    char language[8];
    std::snprintf(language, sizeof language, "0x%X", static_cast<unsigned>(r.language));
    std::printf("%-14s %6s %8s %8lu\n", r.type.c_str(), r.id.c_str(), language,
                static_cast<unsigned long>(r.bytes));
  }
  const bool hasVersion = std::any_of(listing.resources.begin(), listing.resources.end(),
                                      [](const Listed& r) { return r.type == "VERSION"; });
  if (hasVersion && !printVersion(file)) {
    complain("the version block of " + path +
             " cannot be read: " + systemMessage(GetLastError(), path));
    return kNo;
  }
  std::fflush(stdout);
  return kOk;
}

}  // namespace qv::cli
