// The component subcommands: register and unregister a module through its own exports, and
// read its type library and resources from the file without loading it.
#include <cstdio>
#include <string>

#include "control/component/resources.h"
#include "platform/com/activation.h"
#include "platform/com/registry.h"
#include "platform/com/type_library.h"
#include "platform/host/utf.h"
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
    std::printf("  %-18s \"%s\"\n", host::toUtf8(key).c_str(), host::toUtf8(value).c_str());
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

int runTypelib(const Arguments& args) {
  const std::string& path = modulePath(args);
  const auto found = resources::readModule(path);
  if (!found) {
    return failed(found.error().message);
  }
  const resources::Resource* typelib = resources::find(*found, resources::kTypeTypeLib, 1);
  if (typelib == nullptr) {
    return failed("resources: " + path + " carries no type library");
  }
  const auto library = com::typelib::read(typelib->data);
  if (!library) {
    return failed(library.error().message + " (type library of " + path + ")");
  }
  const std::string text = com::typelib::format(*library);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kOk;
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
