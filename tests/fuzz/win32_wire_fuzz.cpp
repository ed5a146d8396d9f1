// The Win32 desktop's message codec and the long texts a receiver collects, over any slices
// and requests another program can send: each input is a run of steps (a slice, a request
// that takes what was collected, or one value for the codec). A collected text is exactly the
// slices its sender sent in order, nothing of another request's; the collection never grows
// past its bound; every value decodes to something the sender could have written, and back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "platform/winsys/win32/win32_wire.h"

namespace {

namespace wire = qv::winsys::win32::wire;
using qv::winsys::SetTextStatus;

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "win32_wire_fuzz: %s\n", what);
    std::abort();
  }
}

struct Input {
  std::span<const uint8_t> bytes;
  std::size_t at = 0;

  bool done() const { return at >= bytes.size(); }
  uint8_t byte() { return at < bytes.size() ? bytes[at++] : 0; }
  uint64_t wide() {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      value |= uint64_t{byte()} << (8 * i);
    }
    return value;
  }
};

using Key = std::pair<uint32_t, uint32_t>;

// What the collector may hold for each request: the slices it took, in order. It may have
// pushed out an older text to make room, so a text it no longer has is no fault.
std::map<Key, std::u16string> gSent;

void slice(Input& input, wire::Assemblies& texts) {
  // Few reply windows and serials, so that slices of one text meet those of others.
  const Key key{input.byte() % 3, input.byte() % 5};
  const auto known = gSent.find(key);
  const std::size_t expected = known == gSent.end() ? 0 : known->second.size();
  const uint8_t how = input.byte();
  const std::size_t offset = how % 4 == 0 ? input.byte() : expected;
  std::u16string units(input.byte() % 64, u'\0');
  for (char16_t& unit : units) {
    unit = static_cast<char16_t>(input.byte() | (input.byte() << 8));
  }
  const bool kept = texts.add(key.first, wire::SliceKey{key.second, offset}, units);
  check(texts.size() <= wire::kMaxAssemblies, "more texts collected than the bound");
  if (!kept) {
    gSent.erase(key);
    return;
  }
  // A text begins at 0 (pushing out whatever it had, which the collector had dropped), or goes
  // on where it stands.
  check(offset == 0 || offset == expected, "a slice out of order was kept");
  if (offset == 0) {
    gSent[key] = units;
  } else {
    gSent[key] += units;
  }
}

void request(Input& input, wire::Assemblies& texts) {
  const Key key{input.byte() % 3, input.byte() % 5};
  const std::optional<std::u16string> taken = texts.take(key.first, key.second);
  const auto sent = gSent.find(key);
  if (taken) {
    check(sent != gSent.end() && *taken == sent->second,
          "a request took other units than its slices carried");
  }
  check(!texts.take(key.first, key.second), "a text was taken twice");
  gSent.erase(key);
}

void codec(Input& input) {
  const uint64_t value = input.wide();
  const wire::Request request = wire::decodeRequest(value);
  check(request.serial <= wire::kSerialMask, "a serial of more than 31 bits");
  check(wire::encode(request) == value, "a request does not write back as it read");
  const wire::SliceKey key = wire::decodeSlice(value);
  check(wire::encode(key) == (value & ~uint64_t{0x80000000}), "a slice key does not write back");
  const wire::Done done = wire::decodeDone(value);
  check(done.status <= SetTextStatus::NoWindow, "an answer decoded to a status no box gives");
  if ((value & 0xFF) <= static_cast<uint64_t>(SetTextStatus::NoWindow) && (value >> 40) == 0) {
    check(wire::encode(done) == value, "an answer does not write back as it read");
  }
  const SetTextStatus outcome = wire::outcomeOf(static_cast<int64_t>(value));
  check(outcome <= SetTextStatus::Disconnected, "a result decoded to no status");
  check(wire::outcomeOf(wire::statusResult(outcome)) == outcome, "a status does not round-trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input input{std::span(data, size)};
  wire::Assemblies texts;
  gSent.clear();
  while (!input.done()) {
    switch (input.byte() % 3) {
      case 0:
        slice(input, texts);
        break;
      case 1:
        request(input, texts);
        break;
      default:
        codec(input);
        break;
    }
  }
  return 0;
}
