#include "control/mod_quorvane.h"

#include <algorithm>
#include <vector>

#include "control/user32.h"
#include "platform/base/thread_slot.h"
#include "platform/base/utf.h"

namespace qv::control::modQuorvane {
namespace {

// The state of the walk under way. One copy per thread: the window system runs the callbacks
// on the thread that started the walk, and walks on different threads never meet.
struct DiscoveryState {
  bool mbEnumBusy = false;
  bool mbCollectAll = false;
  int16_t miEnumContinue = 0;
  int32_t mlFoundHwnd = 0;
  std::u16string mstrSearchName;
  std::shared_ptr<WindowIDCollection> mcolFound;
  // The hosts of the records in mcolFound, kept beside it so that a host is looked for among
  // them without going through every record.
  std::vector<int32_t> mlFoundHosts;
  bool mbWalkCutShort = false;
};

base::ThreadSlot<DiscoveryState> tStates;

DiscoveryState& state() {
  return tStates.get();
}

// Ends a walk however it ends: a walk left marked busy would make every later send on the
// thread find nothing.
class WalkScope {
 public:
  WalkScope(bool collectAll, std::u16string searchName,
            const std::shared_ptr<WindowIDCollection>& lent) {
    state().mbEnumBusy = true;
    state().mbCollectAll = collectAll;
    state().miEnumContinue = 1;
    state().mlFoundHwnd = 0;
    state().mstrSearchName = std::move(searchName);
    state().mcolFound = lent;
    state().mlFoundHosts.clear();
    if (lent) {
      for (long i = 1; i <= lent->count(); ++i) {
        state().mlFoundHosts.push_back(lent->item(i)->ParentHwnd());
      }
    }
    state().mbWalkCutShort = false;
  }
  ~WalkScope() {
    state().mcolFound.reset();
    state().mbEnumBusy = false;
  }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;
};

constexpr std::u16string_view kPrefixes[] = {winsys::shape::kClassPrefix.utf16(),
                                             winsys::shape::kOlderClassPrefix.utf16()};
constexpr int32_t kClassBufferSize = 128;
constexpr int32_t kLongestReadCaption = 64;

std::u16string handleKey(int32_t hwnd) {
  std::u16string key = u"K";
  for (char c : std::to_string(hwnd)) {
    key += static_cast<char16_t>(c);
  }
  return key;
}

}  // namespace

std::u16string TrimAtNull(std::u16string_view text) {
  return std::u16string(base::untilNul(text));
}

namespace {

std::u16string ClassOf(int32_t hwnd) {
  // If the call writes nothing, the class reads as 128 spaces, which matches no kind.
  std::string className(kClassBufferSize, ' ');
  user32::GetClassNameA(hwnd, className.data(), kClassBufferSize);
  return TrimAtNull(user32::fromNarrow(className));
}

// The length counts characters, so the limit is the same whatever bytes a name is made of.
std::u16string CaptionOf(int32_t hwnd) {
  const int32_t length = user32::GetWindowTextLengthA(hwnd);
  if (length < 1 || length > kLongestReadCaption) {
    return u"";
  }
  // The length is in characters but the buffer is in bytes, so each character gets room for its
  // widest form, plus one byte for the closing NUL.
  std::string caption(static_cast<std::size_t>(length) * user32::kMaxCharacterBytes + 1, ' ');
  const int32_t copied =
      user32::GetWindowTextA(hwnd, caption.data(), static_cast<int32_t>(caption.size()));
  // Everything copied counts, NULs included: a caption is compared whole, so "SINK" NUL
  // "junk" does not answer to "SINK".
  caption.resize(static_cast<std::size_t>(copied));
  return user32::fromNarrow(caption);
}

bool IsOfKind(const std::u16string& className, std::u16string_view kind) {
  for (std::u16string_view prefix : kPrefixes) {
    if (className.size() == prefix.size() + kind.size() && className.starts_with(prefix) &&
        className.ends_with(kind)) {
      return true;
    }
  }
  return false;
}

bool isAscii(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// Whether the narrow `bytes` spell the ASCII `text`.
bool spells(std::string_view bytes, std::u16string_view text) {
  return bytes.size() == text.size() &&
         std::equal(bytes.begin(), bytes.end(), text.begin(),
                    [](char byte, char16_t c) { return static_cast<unsigned char>(byte) == c; });
}

// A walk asks the class of every window it passes and most are of no kind it looks for, so
// the class is compared as the desktop gives it, with nothing made or converted; only a class
// that may be of the kind goes the long way. A class of several characters compares as
// ASCII only when every prefix and the kind are ASCII, which the run time's own are.
enum class Kind { No, Yes, Unsure };

// The class as GetClassNameA gives it, up to its first NUL as ClassOf reads it.
struct NarrowClass {
  char buffer[kClassBufferSize];
  std::string_view bytes;
  explicit NarrowClass(int32_t hwnd) {
    const auto length = static_cast<std::size_t>(
        std::max(0, user32::GetClassNameA(hwnd, buffer, kClassBufferSize)));
    bytes = std::string_view(buffer, length);
    bytes = bytes.substr(0, bytes.find('\0'));
  }
  NarrowClass(const NarrowClass&) = delete;
  NarrowClass& operator=(const NarrowClass&) = delete;
};

Kind narrowKind(std::string_view className, std::u16string_view kind) {
  static const bool asciiPrefixes =
      std::all_of(std::begin(kPrefixes), std::end(kPrefixes), isAscii);
  if (!asciiPrefixes || !isAscii(kind)) {
    return Kind::Unsure;
  }
  for (std::u16string_view prefix : kPrefixes) {
    if (className.size() == prefix.size() + kind.size() &&
        spells(className.substr(0, prefix.size()), prefix) &&
        spells(className.substr(prefix.size()), kind)) {
      return Kind::Yes;
    }
  }
  return Kind::No;
}

}  // namespace

std::shared_ptr<clsWindowID> DescribeWindow(int32_t hwnd) {
  auto record = std::make_shared<clsWindowID>();
  SetHwnd(*record, hwnd);
  SetClass(*record, ClassOf(hwnd));
  SetWindowName(*record, CaptionOf(hwnd));
  return record;
}

std::shared_ptr<clsWindowID> WindowOfKind(int32_t hwnd, std::u16string_view kind, Read read) {
  auto record = std::make_shared<clsWindowID>();
  const NarrowClass narrow(hwnd);
  const Kind known = narrowKind(narrow.bytes, kind);
  if (known == Kind::No) {
    return record;
  }
  const std::u16string className = user32::fromNarrow(narrow.bytes);
  if (known == Kind::Unsure && !IsOfKind(className, kind)) {
    return record;
  }
  SetHwnd(*record, hwnd);
  SetClass(*record, className);
  if (read == Read::ClassAndCaption) {
    SetWindowName(*record, CaptionOf(hwnd));
  }
  return record;
}

int32_t FindTargetBox(std::u16string name, const std::shared_ptr<WindowIDCollection>& exclusions) {
  if (state().mbEnumBusy) {
    return -1;
  }
  WalkScope walk(false, std::move(name), exclusions);
  state().mbWalkCutShort = user32::EnumWindows(&TopLevelWindowProc, 0) == 0;
  return state().mlFoundHwnd;
}

void CollectInstances(std::shared_ptr<WindowIDCollection>& collection) {
  if (state().mbEnumBusy) {
    return;
  }
  WalkScope walk(true, u"", collection);
  state().mbWalkCutShort = user32::EnumWindows(&TopLevelWindowProc, 0) == 0;
  collection = state().mcolFound;
}

bool LastWalkCutShort() {
  return state().mbWalkCutShort;
}

int32_t TopLevelWindowProc(int32_t hwnd, int32_t /*lParam*/) {
  if (user32::GetParent(hwnd) == 0) {
    user32::EnumChildWindows(hwnd, &ControlHostProc, 0);
  }
  return state().miEnumContinue;
}

int32_t ControlHostProc(int32_t hwnd, int32_t /*lParam*/) {
  // Most windows a walk passes are no control host: they cost a class compare and nothing more.
  if (hwnd <= 0 ||
      narrowKind(NarrowClass(hwnd).bytes, winsys::shape::kHostKind.utf16()) == Kind::No) {
    return state().miEnumContinue;
  }
  auto record = WindowOfKind(hwnd, winsys::shape::kHostKind.utf16(), Read::ClassOnly);
  if (record->Hwnd() <= 0) {
    return state().miEnumContinue;
  }
  const int32_t host = record->Hwnd();

  if (state().mcolFound && std::find(state().mlFoundHosts.begin(), state().mlFoundHosts.end(),
                                     hwnd) != state().mlFoundHosts.end()) {
    return state().miEnumContinue;
  }

  record =
      WindowOfKind(user32::GetWindow(host, user32::GW_CHILD), winsys::shape::kFrameKind.utf16());
  if (record->WindowName() != kStaticFrameCaption) {
    return state().miEnumContinue;
  }

  record = WindowOfKind(user32::GetWindow(record->Hwnd(), user32::GW_CHILD),
                        winsys::shape::kFrameKind.utf16());
  std::u16string captured;
  if (record->Hwnd() > 0 && state().mbCollectAll) {
    captured = record->WindowName();
    state().mstrSearchName = captured;
  }
  if (record->WindowName() != state().mstrSearchName) {
    return state().miEnumContinue;
  }

  const int32_t box = user32::GetWindow(record->Hwnd(), user32::GW_CHILD);
  record = WindowOfKind(box, winsys::shape::kTextBoxKind.utf16(), Read::ClassOnly);
  if (record->Hwnd() <= 0) {
    return state().miEnumContinue;
  }

  if (!state().mbCollectAll) {
    state().miEnumContinue = 0;
    state().mlFoundHwnd = box;
    return 0;
  }
  SetWindowName(*record, captured);
  SetParentHwnd(*record, host);
  state().mcolFound->add(record, handleKey(record->Hwnd()));
  state().mlFoundHosts.push_back(host);
  return state().miEnumContinue;
}

}  // namespace qv::control::modQuorvane
