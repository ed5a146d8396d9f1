// The component subcommands: register and unregister a module through its own exports, and
// read its type library and resources from the file without loading it.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "control/component/resources.h"
#include "platform/base/utf.h"
#include "platform/com/activation.h"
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

}  // namespace

int runRegister(const Arguments& args) {
  const std::string& path = modulePath(args);
  std::string error;
  if (com::FAILED(com::registerModule(path, &error))) {
    return failed(error);
  }
  std::printf("registered %s in %s\n", path.c_str(),
              com::registry::Store::fromEnvironment().directory().c_str());
  return kOk;
}

int runUnregister(const Arguments& args) {
  const std::string& path = modulePath(args);
  std::string error;
  if (com::FAILED(com::unregisterModule(path, &error))) {
    return failed(error);
  }
  std::printf("unregistered %s from %s\n", path.c_str(),
              com::registry::Store::fromEnvironment().directory().c_str());
  return kOk;
}

namespace {

// A library named by its identifier is looked up; anything else is a file to read.
com::Result<com::typelib::Located> locateLibrary(const std::string& named,
                                                 const com::registry::Store& store) {
  if (const std::optional<com::Guid> libid = com::Guid::parse(named))
    return com::typelib::findLibrary(*libid, store);
  com::Result<com::typelib::Library> read = com::typelib::readLibraryFrom(named);
  if (!read)
    return read.error();
  return com::typelib::Located{std::move(*read), named};
}

std::string u8(const std::u16string& text) {
  return base::toUtf8(text);
}

}  // namespace

// Prints the library, then where each library it imports was found. A library whose imports
// or referenced types cannot all be found answers no: a client could not use all of it.
int runTypelib(const Arguments& args) {
  const std::string& named = modulePath(args);
  const com::registry::Store store = com::registry::Store::fromEnvironment();
  auto found = locateLibrary(named, store);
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
    auto resolved = com::typelib::findImport(import, found->location, store);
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
