// The type-library reader over any bytes a file can hold: it answers a library or an error,
// and a library it accepts survives its own writer unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/com/type_library.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::com;
  Result<typelib::Library> library = typelib::read(std::span(data, size));
  if (!library) {
    return 0;
  }
  (void)typelib::format(*library);
  const std::vector<std::uint8_t> written = typelib::serialize(*library);
  Result<typelib::Library> again = typelib::read(written);
  if (!again || typelib::serialize(*again) != written) {
    std::abort();
  }
  return 0;
}
