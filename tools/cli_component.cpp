// The component subcommands: register and unregister a module through its own exports (in the
// module tool's process), and read its type library and resources from the file without
// loading it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "control/component/resources.h"
#include "platform/base/utf.h"
#include "platform/com/library_locator.h"
#include "platform/com/registry.h"
#include "platform/com/type_library.h"
#include "platform/com/type_references.h"
#include "tools/cli.h"

namespace qv::cli {
namespace {

namespace resources = control::component::resources;

const std::string& modulePath(const Arguments& args) {
  if (args.words.size() != 1) {
    throw UsageError{"give the path of exactly one module"};
  }
  return args.words.front();
}

int failed(const std::string& message) {
  std::fprintf(stderr, "quorvane: %s\n", message.c_str());
  return kNo;
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

void printVersion(const resources::VersionBlock& block) {
  auto dotted = [](const std::array<std::uint16_t, 4>& parts) {
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
           std::to_string(parts[2]) + "." + std::to_string(parts[3]);
  };
  std::printf("version block:\n");
  std::printf("  file version       %s\n", dotted(block.fileVersion).c_str());
  std::printf("  product version    %s\n", dotted(block.productVersion).c_str());
  std::printf("  language           %s, code page %u\n", hex(block.language).c_str(),
              static_cast<unsigned>(block.codePage));
  std::printf("  file type          %s%s\n", hex(block.fileType).c_str(),
              block.fileType == resources::kFileTypeDll ? " (DLL)" : "");
  std::printf("  operating system   %s%s\n", hex(block.fileOs).c_str(),
              block.fileOs == resources::kFileOsWindows32 ? " (32-bit Windows)" : "");
  for (const auto& [key, value] : block.strings) {
    std::printf("  %-18s \"%s\"\n", base::toUtf8(key).c_str(), base::toUtf8(value).c_str());
  }
}

// Registering runs the module's own exports, which loads the module and the shared run time it
// links. This command carries a run time of its own, and two in one process would be two
// desktops and two registry clients, so the module tool does it in a process of its own: in
// the build tree beside this command, installed beside the modules.
int runModuleTool(const char* verb, const std::string& module) {
  std::error_code failure;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) {
    return failed("cannot find quorvane-module: this program's own file is unknown (" +
                  failure.message() + ")");
  }
  const std::string candidates[] = {
      self.parent_path() / "quorvane-module",
      (self.parent_path() / QUORVANE_BIN_TO_MODULE_DIR / "quorvane-module").lexically_normal()};
  for (const std::string& tool : candidates) {
    if (::access(tool.c_str(), X_OK) != 0) {
      continue;
    }
    std::fflush(nullptr);
    const char* const words[] = {"quorvane-module", verb, module.c_str(), nullptr};
    ::execv(tool.c_str(), const_cast<char* const*>(words));
    return failed("cannot run " + tool + ": " + std::strerror(errno));
  }
  return failed("quorvane-module, which registers modules, is missing: neither " + candidates[0] +
                " nor " + candidates[1] + " exists");
}

}  // namespace

int runRegister(const Arguments& args) {
  return runModuleTool("register", modulePath(args));
}

int runUnregister(const Arguments& args) {
  return runModuleTool("unregister", modulePath(args));
}

namespace {

// A library named by its identifier is looked up; anything else is a file to read.
com::Result<com::typelib::Located> locateLibrary(const std::string& named,
                                                 const std::vector<com::registry::Store>& stores) {
  if (const std::optional<com::Guid> libid = com::Guid::parse(named)) {
    return com::typelib::findLibrary(*libid, stores);
  }
  com::Result<com::typelib::Library> read = com::typelib::readLibraryFrom(named);
  if (!read) {
    return read.error();
  }
  return com::typelib::Located{std::move(*read), named};
}

std::string u8(const std::u16string& text) {
  return base::toUtf8(text);
}

}  // namespace

// Prints the library, then where each library it imports was found. A library whose imports
// or referenced types cannot all be found answers no: a client could not use all of it.
// Libraries are looked up in every store a program's lookup searches, in the same order.
int runTypelib(const Arguments& args) {
  const std::string& named = modulePath(args);
  const std::vector<com::registry::Store> stores = com::registry::Store::searchPath();
  auto found = locateLibrary(named, stores);
  if (!found) {
    return failed(found.error().message);
  }
  const com::typelib::Library& library = found->library;
  const std::string text = com::typelib::format(library);
  std::fwrite(text.data(), 1, text.size(), stdout);
  int status = kOk;
  std::vector<com::typelib::Library> imported;
  imported.reserve(library.imports.size());
  std::vector<const com::typelib::Library*> imports;
  for (const com::typelib::ImportedLibrary& import : library.imports) {
    auto resolved = com::typelib::findImport(import, found->location, stores);
    if (!resolved) {
      imports.push_back(nullptr);
      status = failed(resolved.error().message);
      continue;
    }
    std::printf("// import %s %u.%u: %s\n", u8(import.name).c_str(),
                static_cast<unsigned>(import.major), static_cast<unsigned>(import.minor),
                resolved->location.c_str());
    imported.push_back(std::move(resolved->library));
    imports.push_back(&imported.back());
  }
  for (const com::typelib::Reference& reference : com::typelib::referencesOf(library)) {
    if (com::typelib::definingLibrary(library, imports, reference.name) == nullptr) {
      status =
          failed("type " + u8(reference.name) + " (used by " + u8(reference.where) +
                 ") is defined neither in " + u8(library.name) + " nor in a library it imports");
    }
  }
  return status;
}

int runResources(const Arguments& args) {
  const std::string& path = modulePath(args);
  const auto found = resources::readModule(path);
  if (!found) {
    return failed(found.error().message);
  }
  std::printf("%-14s %6s %8s %8s\n", "type", "id", "language", "bytes");
  for (const resources::Resource& r : *found) {
    std::printf("%-14s %6u %8s %8zu\n", r.typeLabel().c_str(), static_cast<unsigned>(r.id),
                hex(r.language).c_str(), r.data.size());
  }
  if (const resources::Resource* version = resources::find(*found, resources::kTypeVersion, 1)) {
    const auto block = resources::parseVersion(version->data);
    if (!block) {
      return failed(block.error().message + " in " + path);
    }
    printVersion(*block);
  }
  return kOk;
}

}  // namespace qv::cli
