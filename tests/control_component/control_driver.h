// The control's behaviour seen through a small driver, so one behaviour test runs against
// the control linked directly and against the one made through the module by ProgID.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/quorvane.h"
#include "tests/control_component/component_fixture.h"

namespace qv::testing {

// Tests name a control by its string and never see how it is reached; one driver calls the C++
// object, the other goes through IDispatch. Both write what the controls raise into the one events
// list in the same text form, so a single expectation fits either. A control has to be added
// before it is named in another call, because the lookups throw for an unknown name. Events are
// gathered from all controls in order, which lets a test check the sequence between two of them.
class ControlDriver {
 public:
  virtual ~ControlDriver() = default;
  // A new control sited under `name` on a form of its own.
  virtual void add(const std::u16string& name) = 0;
  virtual void setTarget(const std::u16string& name, const std::u16string& target) = 0;
  virtual bool send(const std::u16string& name, const std::u16string& text) = 0;
  virtual void requestAck(const std::u16string& name) = 0;
  virtual void setCmdString(const std::u16string& name, const std::u16string& text) = 0;
  virtual std::u16string receiveString(const std::u16string& name) = 0;
  // The WindowName of every record in QVControls, in order.
  virtual std::vector<std::u16string> instances(const std::u16string& name) = 0;
  // "Control.Event: argument", as raised.
  std::vector<std::string> events;
};

class DirectDriver final : public ControlDriver {
 public:
  void add(const std::u16string& name) override {
    auto form = std::make_unique<host::Form>(u"Form" + name);
    // The handler captures this, so the driver has to stay where it is while its forms live. It is
    // set before the control is added, so events raised while the control is being sited are
    // recorded too.
    form->onEvent([this](const host::ControlEvent& e) {
      // Only the first argument is kept. MessageReceived on Quorvane2 with "hello" becomes
      // "Quorvane2.MessageReceived: hello"; an event without arguments ends after the colon and
      // space.
      events.push_back(base::toUtf8(e.control) + "." + base::toUtf8(e.name) + ": " +
                       (e.args.empty() ? "" : base::toUtf8(e.args.front())));
    });
    controls_[name] = &form->add<control::Quorvane>(name);
    // Moving the unique_ptr leaves the form itself in place, so the handler and the pointer just
    // stored stay valid.
    forms_.push_back(std::move(form));
  }
  void setTarget(const std::u16string& name, const std::u16string& target) override {
    controls_.at(name)->TargetWindowName(target);
  }
  bool send(const std::u16string& name, const std::u16string& text) override {
    return controls_.at(name)->SendCmdString(text);
  }
  void requestAck(const std::u16string& name) override { controls_.at(name)->RequestAck(); }
  void setCmdString(const std::u16string& name, const std::u16string& text) override {
    controls_.at(name)->CmdString(text);
  }
  std::u16string receiveString(const std::u16string& name) override {
    return controls_.at(name)->ReceiveString();
  }
  std::vector<std::u16string> instances(const std::u16string& name) override {
    std::vector<std::u16string> names;
    // The result is held in a local so that the collection lasts through the loop.
    const auto found = controls_.at(name)->QVControls();
    for (const auto& record : *found)
      names.push_back(record->WindowName());
    return names;
  }

 private:
  std::vector<std::unique_ptr<host::Form>> forms_;
  // These are plain pointers to controls added to the forms above, usable only while forms_ keeps
  // those forms.
  std::map<std::u16string, control::Quorvane*> controls_;
};

class DispatchDriver final : public ControlDriver {
 public:
  ~DispatchDriver() override {
    // Controls are closed newest first, before the members go, so every sink and the events list
    // still exist if closing raises something.
    for (auto it = order_.rbegin(); it != order_.rend(); ++it)
      controls_.at(*it).hosted.close();
  }
  void add(const std::u16string& name) override {
    // References into a std::map stay valid when more entries are added, so the sink and the
    // control can be filled in place.
    Entry& entry = controls_[name];
    entry.sink = std::make_unique<NamedSink>(*this, base::toUtf8(name));
    entry.hosted = HostedControl::create(name);
    // The sink is connected once the control exists, so events raised during creation are not
    // recorded.
    entry.hosted.connect(*entry.sink);
    order_.push_back(name);
  }
  void setTarget(const std::u16string& name, const std::u16string& target) override {
    at(name).put(component::quorvane_id::kTargetWindowName, target);
  }
  bool send(const std::u16string& name, const std::u16string& text) override {
    Variant sent;
    // This is EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(com::invokeMethod(at(name).dispatch.get(), component::quorvane_id::kSendCmdString,
                                {Variant::fromString(text)}, &sent),
              com::S_OK);
    // An answer that is not a boolean counts as not sent.
    return sent.asBool().value_or(false);
  }
  void requestAck(const std::u16string& name) override {
    EXPECT_EQ(com::invokeMethod(at(name).dispatch.get(), component::quorvane_id::kRequestAck, {}),
              com::S_OK);
  }
  void setCmdString(const std::u16string& name, const std::u16string& text) override {
    at(name).put(component::quorvane_id::kCmdString, text);
  }
  std::u16string receiveString(const std::u16string& name) override {
    return at(name).getString(component::quorvane_id::kReceiveString);
  }
  std::vector<std::u16string> instances(const std::u16string& name) override {
    Variant list;
    EXPECT_EQ(com::getProperty(at(name).dispatch.get(), component::quorvane_id::kQVControls, &list),
              com::S_OK);
    Variant count;
    EXPECT_EQ(com::getProperty(list.asDispatch(), 1, &count), com::S_OK);
    std::vector<std::u16string> names;
    // Items are numbered from 1 up to and including the count. If the count could not be read, the
    // loop does not run and the list comes back empty.
    for (std::int32_t i = 1; i <= count.asInt().value_or(0); ++i) {
      Variant item, windowName;
      EXPECT_EQ(com::invokeMethod(list.asDispatch(), 0, {Variant::fromI4(i)}, &item), com::S_OK);
      EXPECT_EQ(
          com::getProperty(item.asDispatch(), component::window_id_id::kWindowName, &windowName),
          com::S_OK);
      names.push_back(windowName.asString().value_or(u""));
    }
    return names;
  }

 private:
  class NamedSink final : public EventSink {
   public:
    NamedSink(DispatchDriver& driver, std::string name)
        : EventSink(component::kQuorvaneEventsIid), driver_(driver), name_(std::move(name)) {}
    HResult Invoke(com::DispId id, const com::Guid& iid, std::uint32_t lcid, std::uint16_t flags,
                   com::DispParams* params, Variant* result, com::ExcepInfo* excep,
                   std::uint32_t* argErr) override {
      // The base class has to run first, because it adds the line that lines.back() reads. With
      // name_ "Quorvane2" and the line "MessageReceived: hello", the entry equals the one
      // DirectDriver writes.
      EventSink::Invoke(id, iid, lcid, flags, params, result, excep, argErr);
      driver_.events.push_back(name_ + "." + lines.back());
      return com::S_OK;
    }

   private:
    DispatchDriver& driver_;
    std::string name_;
  };
  // The sink comes first so that it is destroyed after the control connected to it.
  struct Entry {
    std::unique_ptr<NamedSink> sink;
    HostedControl hosted;
  };
  HostedControl& at(const std::u16string& name) { return controls_.at(name).hosted; }

  std::map<std::u16string, Entry> controls_;
  // The map sorts by name, so the order of creation is kept separately for the destructor.
  std::vector<std::u16string> order_;
};

}  // namespace qv::testing
