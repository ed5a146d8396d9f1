#include "control/component/resource_content.h"

#include "control/component/ids.h"
#include "control/component/type_library.h"

namespace qv::control::component {

using resources::Resource;

resources::VersionBlock libraryVersion() {
  resources::VersionBlock block;
  block.language = resources::kLanguageUsEnglish;
  block.codePage = resources::kCodePageUnicode;
  // The numeric versions and the strings below are separate literals, so a new version has to be
  // entered in all four places.
  block.fileVersion = {1, 0, 0, 46};
  block.productVersion = {1, 0, 0, 46};
  block.fileType = resources::kFileTypeDll;
  block.fileOs = resources::kFileOsWindows32;
  block.strings = {
      {u"FileVersion", u"1.00.0046"},
      {u"ProductVersion", u"1.00.0046"},
      {u"ProductName", u"QuorvaneCTL"},
      {u"InternalName", u"QuorvaneCTL"},
      {u"OriginalFilename", u"QuorvaneCTL.ocx"},
      // Present and empty: it tells installers that the file registers itself.
      {u"OLESelfRegister", u""},
  };
  return block;
}

std::vector<Resource> libraryResources() {
  constexpr com::Guid kWindowIDGroup[] = {kWindowIDIid};
  constexpr com::Guid kQuorvaneGroup[] = {kQuorvaneEarlierIid, kQuorvaneIid};
  constexpr com::Guid kEventGroup[] = {kQuorvaneEventsEarlierIid, kQuorvaneEventsIid};
  // A resource type is given by number or by name: entries starting with 0 carry a name, and the
  // numbered ones leave the name empty.
  return {
      {0, std::string(resources::kTypeTypeLib), 1, resources::kLanguageNeutral,
       com::typelib::serialize(typeLibrary())},
      {resources::kTypeBitmap,
       {},
       static_cast<std::uint32_t>(kToolboxBitmapId),
       resources::kLanguageNeutral,
       toolboxBitmap()},
      {resources::kTypeVersion,
       {},
       1,
       resources::kLanguageUsEnglish,
       resources::serializeVersion(libraryVersion())},
      {0, "_clsWindowID", 1, resources::kLanguageNeutral,
       resources::serializeInterfaceGroup(kWindowIDGroup)},
      {0, "_Quorvane", 1, resources::kLanguageNeutral,
       resources::serializeInterfaceGroup(kQuorvaneGroup)},
      {0, "__Quorvane", 1, resources::kLanguageNeutral,
       resources::serializeInterfaceGroup(kEventGroup)},
  };
}

}  // namespace qv::control::component
