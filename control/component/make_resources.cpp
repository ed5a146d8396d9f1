// Build step: writes the library's resource section as a C++ source that places the bytes in
// the ".qvrsrc" section of the module.
#include "control/component/resource_content.h"
#include "platform/com/section_maker.h"

int main(int argc, char** argv) {
  return qv::com::resources::makeSectionSource(
      argc, argv, qv::control::component::libraryResources(), "qvResourceSection");
}
