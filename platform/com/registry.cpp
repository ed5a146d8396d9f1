/*
 * Keeps the registrations of classes, interfaces, program identifiers and type libraries as lines
 * of text, one records file to a store folder. Store::load parses the file into Contents and makes
 * its paths absolute; Store::update does the same under a lock, applies the caller's change, makes
 * paths relative again where it can and replaces the file. Lines that cannot be understood are
 * counted and passed over, so one bad line does not hide the other records. Store::searchPath
 * lists the folders in the order in which a reader should try them, and a writer's store comes
 * from Store::fromEnvironment.
 */
#include "platform/com/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/base/utf.h"
#include "platform/com/files_p.h"
#include "platform/com/server.h"

namespace qv::com::registry {

namespace {

// Starts with '#', so parse passes over it as it does any comment line.
constexpr std::string_view kHeader = "# quorvane registry 1";

// Folds only a to z, independent of locale, so "Lib.Thing" and "LIB.THING" share a key while
// letters outside ASCII stay distinct.
std::u16string foldedKey(std::u16string_view progId) {
  std::u16string key(progId);
  for (char16_t& c : key) {
    if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - (u'a' - u'A'));
    }
  }
  return key;
}

// Escapes what the line format uses itself: tab parts fields, newline ends a record, parse strips
// a carriage return at a line's end, and '%' starts an escape. A tab between a and b becomes
// "a%09b". '=' can stay as it is, because splitLine splits a field at its first one.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '\t':
        out += "%09";
        break;
      case '\n':
        out += "%0A";
        break;
      case '\r':
        out += "%0D";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Takes any two hex digits after '%', not just the four escapes that escape writes. A broken
// escape refuses the whole text.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "%41" has size 3 and passes at i = 0, while "%4" has size 2 and is
    // refused.
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    // The end is checked too, because from_chars stops without an error at the first character
    // that is no digit: "%4G" would otherwise read as 4.
    if (error != std::errc() || end != text.data() + i + 3) {
      return std::nullopt;
    }
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

std::string u8(std::u16string_view text) {
  return base::toUtf8(text);
}

std::string guidList(const std::vector<Guid>& guids) {
  std::string out;
  for (const Guid& g : guids) {
    if (!out.empty()) {
      out += ',';
    }
    out += g.toString();
  }
  return out;
}

// Empty text is an empty list, so a field that is absent reads as no identifiers, and an empty
// list survives being written and read. One bad identifier refuses the whole list.
std::optional<std::vector<Guid>> parseGuidList(std::string_view text) {
  std::vector<Guid> guids;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::optional<Guid> g = Guid::parse(text.substr(0, comma));
    if (!g) {
      return std::nullopt;
    }
    guids.push_back(*g);
    if (comma == std::string_view::npos) {
      break;
    }
    text.remove_prefix(comma + 1);
  }
  return guids;
}

// The whole text must be a number that fits the type. Empty text and "12x" are refused, and so is
// "65536" when Number is 16 bits wide.
template <class Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

class Line {
 public:
  explicit Line(const std::string& kind, const std::string& key) {
    text_ = escape(kind) + '\t' + escape(key);
  }
  // The name is written unescaped, so it must hold no tab, newline or '='; serialize passes
  // literals. Returns the line itself so that calls can be chained.
  Line& field(std::string_view name, std::string_view value) {
    text_ += '\t';
    text_ += name;
    text_ += '=';
    text_ += escape(value);
    return *this;
  }
  std::string str() const { return text_ + '\n'; }

 private:
  std::string text_;
};

// Fields of one parsed line, unescaped; a malformed field makes the whole line malformed.
struct Fields {
  std::string kind;
  std::string key;
  std::map<std::string, std::string> values;

  // Null means the field is absent, which text() below does not tell apart from a field that is
  // present but empty.
  const std::string* get(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
  std::string text(const std::string& name) const {
    const std::string* v = get(name);
    return v ? *v : std::string();
  }
};

// Splits at the tabs first and unescapes afterwards, so an escaped tab stays inside its field. The
// first two parts are kind and key, and the rest are name=value.
std::optional<Fields> splitLine(std::string_view line) {
  Fields fields;
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t tab = line.find('\t');
    // The last piece is kept even when empty, so a tab at the end of a line yields a field without
    // '=', and the line is refused below.
    parts.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) {
      break;
    }
    line.remove_prefix(tab + 1);
  }
  if (parts.size() < 2) {
    return std::nullopt;
  }
  const std::optional<std::string> kind = unescape(parts[0]);
  const std::optional<std::string> key = unescape(parts[1]);
  if (!kind || !key || key->empty()) {
    return std::nullopt;
  }
  fields.kind = *kind;
  fields.key = *key;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    // The first '=' separates name from value, so "path=a=b" gives the value "a=b". A field with
    // no name is refused.
    const std::size_t equals = parts[i].find('=');
    if (equals == std::string_view::npos || equals == 0) {
      return std::nullopt;
    }
    const std::optional<std::string> value = unescape(parts[i].substr(equals + 1));
    if (!value) {
      return std::nullopt;
    }
    // A field given twice keeps its last value. Names that no parser asks for stay in the map
    // without effect.
    fields.values[std::string(parts[i].substr(0, equals))] = *value;
  }
  return fields;
}

// Each parser answers false for a record it cannot take whole.
bool parseProgId(const Fields& f, Contents& out) {
  const std::optional<Guid> clsid = Guid::parse(f.text("clsid"));
  if (!clsid) {
    return false;
  }
  // putProgId files the record under its folded key, so a later line that differs only in ASCII
  // case replaces this one.
  out.putProgId(ProgIdRecord{base::fromUtf8(f.key), *clsid});
  return true;
}

// The record is built aside and stored at the very end, so a refused line leaves the contents
// unchanged. A missing misc field keeps the record's default, but the kind must be given.
bool parseClass(const Fields& f, Contents& out) {
  ClassRecord r;
  const std::optional<Guid> clsid = Guid::parse(f.key);
  if (!clsid) {
    return false;
  }
  r.clsid = *clsid;
  r.name = base::fromUtf8(f.text("name"));
  r.progId = base::fromUtf8(f.text("progid"));
  r.modulePath = f.text("module");
  const std::string kind = f.text("kind");
  if (kind == "control") {
    r.kind = ClassKind::Control;
  } else if (kind == "class") {
    r.kind = ClassKind::Class;
  } else {
    return false;
  }
  if (const std::string* misc = f.get("misc")) {
    const auto value = parseNumber<std::uint32_t>(*misc);
    if (!value) {
      return false;
    }
    r.miscStatus = *value;
  }
  const auto defaults = parseGuidList(f.text("default"));
  const auto events = parseGuidList(f.text("events"));
  if (!defaults || !events) {
    return false;
  }
  r.defaultInterfaces = *defaults;
  r.eventInterfaces = *events;
  r.toolboxBitmap = f.text("bitmap");
  // An absent and an empty field both mean no type library; serialize leaves the field out when
  // the identifier is null.
  if (const std::string* lib = f.get("typelib"); lib && !lib->empty()) {
    const std::optional<Guid> libid = Guid::parse(*lib);
    if (!libid) {
      return false;
    }
    r.typeLib = *libid;
  }
  // std::move by itself moves nothing, so r.clsid is still whole when it is used as the key; the
  // record is moved by the assignment that follows.
  out.classes[r.clsid] = std::move(r);
  return true;
}

bool parseInterface(const Fields& f, Contents& out) {
  InterfaceRecord r;
  const std::optional<Guid> iid = Guid::parse(f.key);
  if (!iid) {
    return false;
  }
  r.iid = *iid;
  r.name = base::fromUtf8(f.text("name"));
  if (const std::string* lib = f.get("typelib"); lib && !lib->empty()) {
    const std::optional<Guid> libid = Guid::parse(*lib);
    if (!libid) {
      return false;
    }
    r.typeLib = *libid;
  }
  out.interfaces[r.iid] = std::move(r);
  return true;
}

// The version is two whole numbers and not a decimal fraction: "2.10" is major 2, minor 10.
// "1.2.3" is refused, because "2.3" is left as the minor part. The lcid must be present as well.
bool parseTypeLib(const Fields& f, Contents& out) {
  TypeLibRecord r;
  const std::optional<Guid> libid = Guid::parse(f.key);
  if (!libid) {
    return false;
  }
  r.libid = *libid;
  r.name = base::fromUtf8(f.text("name"));
  const std::string version = f.text("version");
  const std::size_t dot = version.find('.');
  if (dot == std::string::npos) {
    return false;
  }
  const auto major = parseNumber<std::uint16_t>(std::string_view(version).substr(0, dot));
  const auto minor = parseNumber<std::uint16_t>(std::string_view(version).substr(dot + 1));
  const auto lcid = parseNumber<std::uint32_t>(f.text("lcid"));
  if (!major || !minor || !lcid) {
    return false;
  }
  r.major = *major;
  r.minor = *minor;
  r.lcid = *lcid;
  r.path = f.text("path");
  r.modulePath = f.text("module");
  out.typeLibs[r.libid] = std::move(r);
  return true;
}

constexpr std::string_view kStoreUnderData = "/quorvane/registry";

// A relative or empty XDG_DATA_HOME is ignored. With HOME=/h the result is
// /h/.local/share/quorvane/registry; without HOME it starts from the current folder.
std::string userStoreFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    return std::string(data) + std::string(kStoreUnderData);
  }
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share" + std::string(kStoreUnderData);
}

std::string registryFolderFromEnvironment() {
  if (const char* dir = std::getenv("QUORVANE_REGISTRY_DIR"); dir && *dir) {
    return dir;
  }
  return userStoreFolder();
}

// The stores of the prefix the run time was loaded from: a build tree keeps its programs and
// the run time in bin/, an install the run time in lib/ or lib/<multiarch>/ (and the command,
// which carries a run time of its own, in bin/).
std::vector<std::string> runtimeStoreFolders() {
  // The address of a function in this file stands for the module that holds this code.
  const std::string runTime = modulePathOf(&userStoreFolder);
  if (runTime.empty() || runTime.front() != '/') {
    return {};
  }
  // Both depths are offered because the layout is not known here. For a run time in /p/lib/x the
  // second folder lies under /p; for one in /p/bin the first does. searchPath later drops folders
  // that do not exist, unless one is the store being written.
  const std::filesystem::path folder = std::filesystem::path(runTime).parent_path();
  return {(folder.parent_path() / "share/quorvane/registry").string(),
          (folder.parent_path().parent_path() / "share/quorvane/registry").string()};
}

// The prefix of a store that lives at <prefix>/share/quorvane/registry, or empty.
std::string prefixOf(const std::string& directory) {
  constexpr std::string_view kTail = "/share/quorvane/registry";
  // The folder must be longer than the tail, so a store directly under the root has no prefix.
  // "/p/share/quorvane/registry" gives "/p".
  if (directory.size() <= kTail.size() || !directory.ends_with(kTail)) {
    return {};
  }
  return directory.substr(0, directory.size() - kTail.size());
}

// The one walk over stored paths, used in both directions: load passes resolved, update passes
// stored. A new path field in a record has to be added here, or it will be neither shortened nor
// resolved.
template <class Map>
void mapPaths(Contents& contents, const Map& map) {
  for (auto& [clsid, record] : contents.classes) {
    if (!record.modulePath.empty()) {
      record.modulePath = map(record.modulePath);
    }
    // "<module path>,<resource id>"
    if (const auto comma = record.toolboxBitmap.rfind(','); comma != std::string::npos) {
      record.toolboxBitmap =
          map(record.toolboxBitmap.substr(0, comma)) + record.toolboxBitmap.substr(comma);
    }
  }
  for (auto& [libid, record] : contents.typeLibs) {
    if (!record.path.empty()) {
      record.path = map(record.path);
    }
    if (!record.modulePath.empty()) {
      record.modulePath = map(record.modulePath);
    }
  }
}

// Held for the duration of a writer's read-change-replace.
class WriterLock {
 public:
  static Result<WriterLock> acquire(const std::string& path) {
    // Creates the lock file when it is missing. O_CLOEXEC matters because a flock belongs to the
    // open file: a program started meanwhile would inherit the descriptor and could keep the lock
    // held.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      return Error{E_ACCESSDENIED,
                   "com: cannot open the registry lock " + path + ": " + std::strerror(errno)};
    }
    // Waits until the other writer is done. A signal can interrupt the wait, which is no failure,
    // so the call is repeated.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) {
        continue;
      }
      // Saved first, because close may change errno before the message is made.
      const int saved = errno;
      ::close(fd);
      return Error{E_FAIL, "com: cannot lock the registry " + path + ": " + std::strerror(saved)};
    }
    return WriterLock(fd);
  }
  // The source is left with -1, so just one object closes the descriptor. Without this the
  // temporary returned by acquire would release the lock on its way to the caller.
  WriterLock(WriterLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  WriterLock(const WriterLock&) = delete;
  // Closing the descriptor is what releases the lock.
  ~WriterLock() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

 private:
  explicit WriterLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace

// Finds the identifier in any ASCII case. The pointer leads into the map, so it is valid only
// while the record stays there.
const ProgIdRecord* Contents::findProgId(std::u16string_view progId) const {
  auto it = progIds.find(foldedKey(progId));
  return it == progIds.end() ? nullptr : &it->second;
}

const ClassRecord* Contents::findClass(const Guid& clsid) const {
  auto it = classes.find(clsid);
  return it == classes.end() ? nullptr : &it->second;
}

void Contents::putProgId(ProgIdRecord record) {
  // The key must be made before the record is moved from. The record keeps the spelling it was
  // given; only the key is folded.
  std::u16string key = foldedKey(record.progId);
  progIds[std::move(key)] = std::move(record);
}

void Contents::eraseProgId(std::u16string_view progId) {
  progIds.erase(foldedKey(progId));
}

// skippedLines is left out: two contents with the same records are equal even if one was read from
// a file with bad lines.
bool Contents::sameRecords(const Contents& other) const {
  return progIds == other.progIds && classes == other.classes && interfaces == other.interfaces &&
         typeLibs == other.typeLibs;
}

// Writes the header and the records alone, so comment lines in a file that was read are not
// carried over. Fields other than typelib are written even when empty.
std::string serialize(const Contents& contents) {
  std::string out = std::string(kHeader) + "\n";
  for (const auto& [key, r] : contents.progIds) {
    out += Line("progid", u8(r.progId)).field("clsid", r.clsid.toString()).str();
  }
  for (const auto& [key, r] : contents.classes) {
    Line line("class", r.clsid.toString());
    line.field("name", u8(r.name))
        .field("progid", u8(r.progId))
        .field("module", r.modulePath)
        .field("kind", r.kind == ClassKind::Control ? "control" : "class")
        .field("misc", std::to_string(r.miscStatus))
        .field("default", guidList(r.defaultInterfaces))
        .field("events", guidList(r.eventInterfaces))
        .field("bitmap", r.toolboxBitmap);
    if (!r.typeLib.isNull()) {
      line.field("typelib", r.typeLib.toString());
    }
    out += line.str();
  }
  for (const auto& [key, r] : contents.interfaces) {
    Line line("interface", r.iid.toString());
    line.field("name", u8(r.name));
    if (!r.typeLib.isNull()) {
      line.field("typelib", r.typeLib.toString());
    }
    out += line.str();
  }
  for (const auto& [key, r] : contents.typeLibs) {
    out += Line("typelib", r.libid.toString())
               .field("name", u8(r.name))
               .field("version", std::to_string(r.major) + "." + std::to_string(r.minor))
               .field("lcid", std::to_string(r.lcid))
               .field("path", r.path)
               .field("module", r.modulePath)
               .str();
  }
  return out;
}

// Does not fail as a whole: a malformed line or an unknown kind adds to skippedLines and reading
// goes on. Blank and comment lines are not counted.
Contents parse(std::string_view text) {
  Contents contents;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // A last line without a newline is still taken; the rest of the text is then used up, which
    // ends the loop.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // Accepts files with CRLF line ends. A carriage return that belongs to a value is written as
    // %0D, so none is lost here.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') {
      continue;
    }
    const std::optional<Fields> fields = splitLine(line);
    bool taken = false;
    if (fields) {
      if (fields->kind == "progid") {
        taken = parseProgId(*fields, contents);
      } else if (fields->kind == "class") {
        taken = parseClass(*fields, contents);
      } else if (fields->kind == "interface") {
        taken = parseInterface(*fields, contents);
      } else if (fields->kind == "typelib") {
        taken = parseTypeLib(*fields, contents);
      }
    }
    if (!taken) {
      ++contents.skippedLines;
    }
  }
  return contents;
}

// "/a/b//" becomes "/a/b", while "/" stays. searchPath compares folders as text and prefixOf looks
// at the ending, so both need one spelling.
Store::Store(std::string directory) : directory_(std::move(directory)) {
  while (directory_.size() > 1 && directory_.back() == '/') {
    directory_.pop_back();
  }
}

Store Store::fromEnvironment() {
  return Store(registryFolderFromEnvironment());
}

std::vector<Store> Store::searchPath() {
  // The override replaces the whole search, and its folder is returned whether or not it exists.
  if (const char* dir = std::getenv("QUORVANE_REGISTRY_DIR"); dir && *dir) {
    return {Store(dir)};
  }
  std::vector<std::string> folders;
  for (std::string& folder : runtimeStoreFolders()) {
    folders.push_back(std::move(folder));
  }
  folders.push_back(userStoreFolder());
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  // An empty variable counts as unset and gives the two default folders.
  std::string_view list = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    const std::string_view entry = list.substr(0, colon);
    // Relative entries are ignored, as the base directory specification says.
    if (!entry.empty() && entry.front() == '/') {
      folders.push_back(std::string(entry) + std::string(kStoreUnderData));
    }
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }

  // The store that update would write stays in the list even before its folder exists; other
  // folders must exist to be listed.
  const std::string written = Store::fromEnvironment().directory();
  std::vector<Store> stores;
  for (const std::string& folder : folders) {
    Store store(folder);
    // A folder reached twice keeps its first, earlier place, so the search order holds.
    const bool seen = std::any_of(stores.begin(), stores.end(), [&](const Store& other) {
      return other.directory() == store.directory();
    });
    if (!seen && (store.directory() == written || files::exists(store.directory()))) {
      stores.push_back(std::move(store));
    }
  }
  return stores;
}

// Paths under the store's own prefix are kept relative, so the whole prefix can be moved. For a
// store in /p/share/quorvane/registry, /p/lib/m.so becomes ../../../lib/m.so. The added "/" keeps
// /p2/lib from counting as inside /p. Other paths are returned unchanged.
std::string Store::stored(const std::string& path) const {
  const std::string prefix = prefixOf(directory_);
  if (prefix.empty() || path.empty() || path.front() != '/' || !path.starts_with(prefix + "/")) {
    return path;
  }
  return std::filesystem::path(path).lexically_relative(directory_).generic_string();
}

// Undoes stored: ../../../lib/m.so read from /p/share/quorvane/registry gives /p/lib/m.so. This
// works on the text alone; links are not followed and the file need not exist.
std::string Store::resolved(const std::string& path) const {
  if (path.empty() || path.front() == '/') {
    return path;
  }
  return (std::filesystem::path(directory_) / path).lexically_normal().generic_string();
}

Result<Contents> Store::load() const {
  const std::string path = recordsPath();
  // A store that has not been written yet is an empty one, not an error; a file that exists but
  // cannot be read is an error.
  if (!files::exists(path)) {
    return Contents{};
  }
  Result<std::string> text = files::readWhole(path);
  if (!text) {
    return text.error();
  }
  Contents contents = parse(*text);
  mapPaths(contents, [this](const std::string& stored) { return resolved(stored); });
  return contents;
}

// The folder comes first because the lock file lives in it. The lock is taken before load, so two
// writers cannot both start from the same records and lose one change. It is held until the
// function returns, after the write.
Status Store::update(const std::function<void(Contents&)>& change) const {
  if (Status made = files::makeDirectories(directory_); !made) {
    return made;
  }
  Result<WriterLock> lock = WriterLock::acquire(directory_ + "/lock");
  if (!lock) {
    return lock.error();
  }
  Result<Contents> contents = load();
  // Stops before anything is written, so a records file that could not be read is not replaced by
  // an empty one.
  if (!contents) {
    return contents.error();
  }
  // The change sees absolute paths and may add its own; they are shortened afterwards, so new
  // records are treated like old ones.
  change(*contents);
  mapPaths(*contents, [this](const std::string& path) { return stored(path); });
  return files::writeAtomically(recordsPath(), serialize(*contents));
}

}  // namespace qv::com::registry
