// A container of our own for the control module: a temporary registration store with the
// built module registered in it, a site that records what the control asks of it, a
// property bag, and an event sink that records what the control raises.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/component/ids.h"
#include "control/component/quorvane_members.h"
#include "platform/com/activation.h"
#include "platform/com/connection_point.h"
#include "platform/com/container.h"
#include "platform/com/dispatch.h"
#include "platform/host/property_bag.h"
#include "platform/host/utf.h"
#include "tests/control/desktop_fixture.h"
#include "tests/platform/com/temp_registry.h"

namespace qv::testing {

namespace component = control::component;
using com::ComPtr;
using com::HResult;
using com::Variant;

inline const std::string kModulePath = QV_CONTROL_MODULE;

// Plays the container's side: it answers the control's ambient questions from fixed values and
// keeps what the control reports in public fields for the test to read.
class RecordingSite final : public com::ComObject<com::IQvControlSite> {
 public:
  explicit RecordingSite(std::u16string name, bool userMode = true)
      : name_(std::move(name)), userMode_(userMode) {}

  // Allocates a new string on each call; by COM convention the caller frees it.
  HResult GetAmbientDisplayName(com::BSTR* name) override {
    *name = com::sysAllocString(name_);
    return com::S_OK;
  }
  HResult GetAmbientUserMode(com::VariantBool* userMode) override {
    *userMode = userMode_ ? com::VARIANT_TRUE : com::VARIANT_FALSE;
    return com::S_OK;
  }
  // Records Visible alone, matched in exactly this letter case; other properties are accepted with
  // S_OK and dropped.
  HResult SetExtenderProperty(const char16_t* name, com::VariantBool value) override {
    if (std::u16string_view(name) == u"Visible")
      visible = value != com::VARIANT_FALSE;
    return com::S_OK;
  }
  HResult OnPropertyChanged(const char16_t* name) override {
    changes.push_back(host::toUtf8(name));
    return com::S_OK;
  }

  // Starts true, so a control that hides itself leaves a visible trace.
  bool visible = true;
  std::vector<std::string> changes;

 private:
  std::u16string name_;
  bool userMode_;
};

class MemoryBag final : public com::ComObject<com::IQvPropertyBag> {
 public:
  // A missing name gives S_FALSE and a null value. S_FALSE counts as success in COM, so a caller
  // that tests only for failure must also be ready for the null.
  HResult Read(const char16_t* name, com::BSTR* value) override {
    *value = nullptr;
    if (!bag.contains(name))
      return com::S_FALSE;
    *value = com::sysAllocString(bag.read(name, u""));
    return com::S_OK;
  }
  HResult Write(const char16_t* name, const char16_t* value) override {
    const std::u16string_view text(value);
    // The third argument is the default to compare with, and it is chosen to differ from the text:
    // "\x1" for an empty text, empty for any other. No value is therefore passed as equal to its
    // default, and an empty string is written like the rest.
    bag.write(name, text, text.empty() ? u"\x1" : u"");
    return com::S_OK;
  }
  HResult GetCount(std::uint32_t* count) override {
    *count = static_cast<std::uint32_t>(bag.size());
    return com::S_OK;
  }
  // Both results are cleared first, so a bad index leaves nulls and not stale pointers. Indexes
  // count from 0: with two entries, 1 gives the second and 2 gives E_INVALIDARG.
  HResult GetEntry(std::uint32_t index, com::BSTR* name, com::BSTR* value) override {
    *name = *value = nullptr;
    if (index >= bag.size())
      return com::E_INVALIDARG;
    auto at = bag.entries().begin();
    std::advance(at, index);
    *name = com::sysAllocString(at->first);
    *value = com::sysAllocString(at->second);
    return com::S_OK;
  }

  host::PropertyBag bag;
};

// Records every event as "Name: argument"; answers whichever event identifier it is told.
class EventSink : public com::IDispatch {
 public:
  explicit EventSink(com::Guid iid) : iid_(iid) {}

  // Answers to the event interface's identifier with its plain IDispatch pointer, since events
  // arrive through Invoke. The reference is added only when an interface is handed out.
  HResult QueryInterface(const com::Guid& iid, void** out) override {
    *out = nullptr;
    if (iid == com::IUnknown::kIid || iid == com::IDispatch::kIid || iid == iid_) {
      *out = static_cast<com::IDispatch*>(this);
      AddRef();
      return com::S_OK;
    }
    return com::E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override { return --refs_; }  // lives on the test's stack
  HResult GetTypeInfoCount(std::uint32_t* count) override {
    *count = 0;
    return com::S_OK;
  }
  HResult GetTypeInfo(std::uint32_t, std::uint32_t, void** info) override {
    *info = nullptr;
    return com::E_NOTIMPL;
  }
  HResult GetIDsOfNames(const com::Guid&, const char16_t* const*, std::uint32_t, std::uint32_t,
                        com::DispId*) override {
    return com::E_NOTIMPL;
  }
  HResult Invoke(com::DispId id, const com::Guid&, std::uint32_t, std::uint16_t,
                 com::DispParams* params, Variant*, com::ExcepInfo*, std::uint32_t*) override {
    // An unknown event is logged as "?" and not dropped, so an unexpected one shows up in the
    // comparison.
    const char* name = id == component::event_id::kMessageReceived ? "MessageReceived"
                       : id == component::event_id::kACKRequested  ? "ACKRequested"
                                                                   : "?";
    std::string arg;
    // Only a single argument is recorded. Raised with "hi", the line reads "MessageReceived: hi";
    // with no argument or several, nothing follows the colon and space.
    if (params != nullptr && params->cArgs == 1)
      arg = host::toUtf8(params->rgvarg[0].asString().value_or(u"<not a string>"));
    lines.push_back(std::string(name) + ": " + arg);
    return com::S_OK;
  }

  std::vector<std::string> lines;

 private:
  com::Guid iid_;
  // The first reference stands for the owner. Release never deletes, so the sink must outlive its
  // connection.
  std::uint32_t refs_ = 1;
};

// One control made through the module the way a container makes it.
struct HostedControl {
  ComPtr<com::IDispatch> dispatch;
  ComPtr<com::IQvControl> control;
  ComPtr<RecordingSite> site;
  std::uint32_t cookie = 0;
  ComPtr<com::IConnectionPoint> point;

  // Sites it under `parent` (0 keeps it parked) and gives it a new instance's properties,
  // or the saved ones.
  static HostedControl create(std::u16string name, std::int32_t parent = 0,
                              MemoryBag* saved = nullptr) {
    HostedControl hosted;
    auto made = com::createByProgId<com::IDispatch>(component::kProgId);
    EXPECT_TRUE(made.ok()) << made.error().message;
    // EXPECT lets the test run on, so this return keeps the steps below from using a null pointer;
    // the caller gets an empty HostedControl.
    if (!made.ok())
      return hosted;
    hosted.dispatch = *made;
    hosted.control = hosted.dispatch.as<com::IQvControl>();
    hosted.site = com::makeObject<RecordingSite>(std::move(name));
    // The site comes before the properties, because a new instance takes its default names from
    // the site's display name. Show comes last, once the properties are in place.
    EXPECT_EQ(hosted.control->SetSite(hosted.site.get(), parent), com::S_OK);
    EXPECT_EQ(saved ? hosted.control->Load(saved) : hosted.control->InitNew(), com::S_OK);
    EXPECT_EQ(hosted.control->Show(), com::S_OK);
    return hosted;
  }

  // A failed ASSERT leaves only this function, not the calling test. The point and cookie are kept
  // because close() needs both to end the connection.
  void connect(EventSink& sink, const com::Guid& iid = component::kQuorvaneEventsIid) {
    auto container = dispatch.as<com::IConnectionPointContainer>();
    ASSERT_TRUE(container);
    ASSERT_EQ(container->FindConnectionPoint(iid, point.put()), com::S_OK);
    ASSERT_EQ(point->Advise(&sink, &cookie), com::S_OK);
  }

  // Disconnects the sink before closing the control, then lets go of the site last. Each step
  // checks or resets its pointer, so a second call does nothing, and a control that was never
  // connected can be closed too.
  void close() {
    if (point) {
      point->Unadvise(cookie);
      point.reset();
    }
    if (control)
      control->Close();
    control.reset();
    dispatch.reset();
    site.reset();
  }

  std::u16string getString(com::DispId id) const {
    Variant value;
    EXPECT_EQ(com::getProperty(dispatch.get(), id, &value), com::S_OK);
    return value.asString().value_or(u"<none>");
  }
  // Falls back to -99 when the value isn't an integer, so tests shouldn't expect that number as a
  // real result.
  std::int32_t getInt(com::DispId id) const {
    Variant value;
    EXPECT_EQ(com::getProperty(dispatch.get(), id, &value), com::S_OK);
    return value.asInt().value_or(-99);
  }
  void put(com::DispId id, std::u16string_view text) const {
    EXPECT_EQ(com::putProperty(dispatch.get(), id, Variant::fromString(text)), com::S_OK);
  }
};

// A desktop and a registration store of the test's own, with the built module registered.
class ComponentTest : public DesktopTest {
 protected:
  // The base's SetUp runs first. registry_ is a member and so exists before SetUp, which puts the
  // registration in the temporary store.
  void SetUp() override {
    DesktopTest::SetUp();
    std::string error;
    ASSERT_EQ(com::registerModule(kModulePath, &error), com::S_OK) << error;
  }

  TempRegistry registry_;
};

}  // namespace qv::testing
