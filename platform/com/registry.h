// The registration stores: which module serves a class, under which ProgID, with which
// interface identifiers and type library. A store is one folder. $QUORVANE_REGISTRY_DIR, when
// set, names the one store there is (tests and private desktops use it); otherwise a lookup
// searches, in order:
//   the run time's own, share/quorvane/registry beside the folder it was loaded from (the
//     store of a build tree, or of an installed prefix: lib/ or lib/<multiarch>/ under it);
//   the user's, $XDG_DATA_HOME/quorvane/registry, else ~/.local/share/quorvane/registry;
//   quorvane/registry under each folder of $XDG_DATA_DIRS (else /usr/local/share:/usr/share).
// The first store that registers a ProgID (or a class) answers for it. Registering writes to
// $QUORVANE_REGISTRY_DIR if set, else to the user's store.
//
// A store under a prefix (<prefix>/share/quorvane/registry) keeps the paths of files under
// that prefix relative to its own folder, so the prefix can move (and be installed through
// DESTDIR); readers see every path resolved.
//
// The folder holds "records", a plain text file of one record per line, and "lock", which
// writers hold (flock) while they read, change and replace "records". A writer writes a
// temporary file and renames it over "records", so a reader, which takes no lock, sees the
// store before or after a change and never half of one; two writers run one after the
// other and neither loses the other's records.
//
// Format of "records", version 1. Lines starting with '#' are comments; the first says
// "# quorvane registry 1". A record is fields separated by tabs: its kind, its key, then
// name=value fields in any order. In keys and values '%', tab, newline and carriage return
// are written %25, %09, %0A, %0D. Text is UTF-8; GUIDs are in braced form.
//
//   progid     <ProgID>   clsid=<GUID>
//   class      <CLSID>    name= progid= module=<path> kind=control|class misc=<decimal>
//                         default=<GUID>,<GUID>...  (earlier first, current last)
//                         events=<GUID>,...         (likewise)  bitmap=<module path>,<id>
//                         typelib=<GUID>
//   interface  <IID>      name= typelib=<GUID>
//   typelib    <LIBID>    name= version=<major>.<minor> lcid=<decimal> path=<file> module=<path>
//
// A line that does not parse is skipped and counted; unknown fields are ignored, so a later
// version may add fields.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/export.h"
#include "platform/com/guid.h"
#include "platform/com/result.h"

namespace qv::com::registry {

enum class ClassKind : std::uint8_t { Control, Class };

struct ProgIdRecord {
  std::u16string progId;
  Guid clsid;
  friend bool operator==(const ProgIdRecord&, const ProgIdRecord&) = default;
};

struct ClassRecord {
  Guid clsid;
  std::u16string name;
  std::u16string progId;  // empty for a class without one
  std::string modulePath;
  ClassKind kind = ClassKind::Class;
  std::uint32_t miscStatus = 0;
  std::vector<Guid> defaultInterfaces;  // earlier first, current last
  std::vector<Guid> eventInterfaces;    // earlier first, current last
  std::string toolboxBitmap;            // "<module path>,<resource id>" or empty
  Guid typeLib;
  friend bool operator==(const ClassRecord&, const ClassRecord&) = default;
};

struct InterfaceRecord {
  Guid iid;
  std::u16string name;
  Guid typeLib;
  friend bool operator==(const InterfaceRecord&, const InterfaceRecord&) = default;
};

struct TypeLibRecord {
  Guid libid;
  std::u16string name;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint32_t lcid = 0;
  std::string path;  // the type-library file
  std::string modulePath;
  friend bool operator==(const TypeLibRecord&, const TypeLibRecord&) = default;
};

struct QV_EXPORT Contents {
  // Keyed by the ProgID with ASCII letters upper-cased: ProgIDs match in either case.
  std::map<std::u16string, ProgIdRecord> progIds;
  std::map<Guid, ClassRecord> classes;
  std::map<Guid, InterfaceRecord> interfaces;
  std::map<Guid, TypeLibRecord> typeLibs;
  std::size_t skippedLines = 0;

  const ProgIdRecord* findProgId(std::u16string_view progId) const;
  const ClassRecord* findClass(const Guid& clsid) const;
  void putProgId(ProgIdRecord record);
  void eraseProgId(std::u16string_view progId);

  // Records only; skippedLines is how a file was read, not what it holds.
  bool sameRecords(const Contents& other) const;
};

QV_EXPORT std::string serialize(const Contents& contents);
QV_EXPORT Contents parse(std::string_view text);

class QV_EXPORT Store {
 public:
  explicit Store(std::string directory);
  // The store registering writes to (see above).
  static Store fromEnvironment();
  // Every store a lookup searches, in order, each folder once; stores that do not exist are
  // left out, except the one registering writes to.
  static std::vector<Store> searchPath();

  const std::string& directory() const { return directory_; }
  std::string recordsPath() const { return directory_ + "/records"; }

  // An absent store reads as empty.
  Result<Contents> load() const;
  // Reads the current records under the writers' lock, lets change edit them, and replaces
  // the file atomically. Creates the folder when needed.
  Status update(const std::function<void(Contents&)>& change) const;

  // A path as a record of this store holds it, and back.
  std::string stored(const std::string& path) const;
  std::string resolved(const std::string& path) const;

 private:
  std::string directory_;
};

}  // namespace qv::com::registry
