// A saved instance's settings as a container hands them to the control: any number of
// entries with any names and values (unpaired surrogates and NULs included). Loading them
// and saving again never fails the control, and from the first save on what it saves reads
// back the same. (The first save may differ: Write takes NUL-terminated texts, so a value
// with a NUL in it is saved up to the NUL.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "control/component/quorvane_object.h"
#include "platform/com/container.h"
#include "platform/com/variant.h"
#include "platform/winsys/memory/memory_desktop.h"
#include "platform/winsys/window_system.h"

namespace {

using namespace qv;
using com::HResult;

class Bag final : public com::ComObject<com::IQvPropertyBag> {
 public:
  HResult Read(const char16_t*, com::BSTR* value) override {
    *value = nullptr;
    return com::S_FALSE;
  }
  HResult Write(const char16_t* name, const char16_t* value) override {
    written.emplace_back(name, value);
    return com::S_OK;
  }
  HResult GetCount(std::uint32_t* count) override {
    *count = static_cast<std::uint32_t>(entries.size());
    return com::S_OK;
  }
  HResult GetEntry(std::uint32_t index, com::BSTR* name, com::BSTR* value) override {
    if (index >= entries.size())
      return com::E_INVALIDARG;
    *name = com::sysAllocString(entries[index].first);
    *value = com::sysAllocString(entries[index].second);
    return com::S_OK;
  }

  std::vector<std::pair<std::u16string, std::u16string>> entries;
  std::vector<std::pair<std::u16string, std::u16string>> written;
};

// Units of two bytes; a unit 0xFFFF ends a name or a value, so every input is some bag.
std::vector<std::pair<std::u16string, std::u16string>> entriesOf(const std::uint8_t* data,
                                                                 std::size_t size) {
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  std::u16string fields[2];
  int field = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit != 0xFFFF) {
      fields[field].push_back(unit);
      continue;
    }
    if (field == 1) {
      entries.emplace_back(std::move(fields[0]), std::move(fields[1]));
      fields[0].clear();
      fields[1].clear();
    }
    field = 1 - field;
  }
  return entries;
}

std::vector<std::pair<std::u16string, std::u16string>> loadAndSave(
    std::vector<std::pair<std::u16string, std::u16string>> entries) {
  com::ComPtr<com::IQvControl> control;
  if (com::FAILED(
          control::component::QuorvaneObject::create(com::IQvControl::kIid, control.putVoid()))) {
    std::abort();
  }
  auto in = com::makeObject<Bag>();
  in->entries = std::move(entries);
  auto out = com::makeObject<Bag>();
  if (com::FAILED(control->SetSite(nullptr, 0)) || com::FAILED(control->Load(in.get())) ||
      com::FAILED(control->Save(out.get()))) {
    std::abort();
  }
  control->Close();
  return std::move(out->written);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  winsys::installWindowSystem(std::make_shared<winsys::MemoryDesktop>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto first = loadAndSave(entriesOf(data, size));
  const auto saved = loadAndSave(first);
  if (loadAndSave(saved) != saved) {
    std::abort();
  }
  return 0;
}
