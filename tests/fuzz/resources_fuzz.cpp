// The resources reader over any bytes a module file can hold: the ELF section lookup, the
// section itself, and the version block and interface groups inside it. Whatever parses
// survives its own writer unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "control/component/resources.h"

namespace resources = qv::control::component::resources;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span bytes(data, size);
  (void)resources::findElfSection(bytes, resources::kSectionName, "input");
  (void)resources::parseInterfaceGroup(bytes);
  if (auto version = resources::parseVersion(bytes)) {
    auto again = resources::parseVersion(resources::serializeVersion(*version));
    if (!again || !(*again == *version)) {
      std::abort();
    }
  }
  if (auto section = resources::parse(bytes)) {
    auto again = resources::parse(resources::serialize(*section));
    if (!again || !(*again == *section)) {
      std::abort();
    }
    for (const resources::Resource& resource : *section) {
      (void)resource.typeLabel();
      (void)resources::parseVersion(resource.data);
      (void)resources::parseInterfaceGroup(resource.data);
    }
  }
  return 0;
}
