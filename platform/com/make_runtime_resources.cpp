// Build step: writes the run time's resource section (its type library) as a C++ source
// that places the bytes in the ".qvrsrc" section of the run time. It is built from the
// sources that describe the library rather than linked with the run time it describes.
#include "platform/com/runtime_library.h"
#include "platform/com/section_maker.h"

int main(int argc, char** argv) {
  return qv::com::resources::makeSectionSource(argc, argv, qv::com::runtime::runtimeResources(),
                                               "qvRuntimeResourceSection");
}
