// What a control needs of the system's COM beside its dual interfaces: connection points for
// its event interfaces (each reached synchronously by IDispatch::Invoke when the control
// raises an event), IProvideClassInfo2, IPersistPropertyBag for the names a container saves,
// and ISupportErrorInfo. The control's object answers these through query() and owns this as
// a member; every interface here counts its references on that object.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/type_desc.h"
#include "platform/com/unknown.h"

namespace qv::com::windows {

// Names and the texts saved under them, in the order of the control's names.
using SavedValues = std::vector<std::pair<std::u16string, std::u16string>>;

// What the control does when a container initialises, loads or saves it.
class Persistence {
 public:
  // Whether a container may still initialise or load it (only once).
  virtual bool mayLoad() = 0;
  virtual HResult initNew() = 0;
  // The names the bag had, each with its text.
  virtual HResult load(const SavedValues& values) = 0;
  virtual HResult save(SavedValues& values) = 0;

 protected:
  ~Persistence() = default;
};

struct ControlDescription {
  Guid classId;
  // The event interfaces' identifiers, the default one first; an event goes to each in order.
  std::vector<Guid> events;
  // The interfaces whose failures carry the thread's error information.
  std::vector<Guid> errorInfo;
  // The names a container saves.
  std::vector<std::u16string> savedNames;
};

class ControlSupport {
 public:
  ControlSupport(IUnknown& outer, ControlDescription description, Persistence& persistence);
  ControlSupport(const ControlSupport&) = delete;
  ControlSupport& operator=(const ControlSupport&) = delete;
  ~ControlSupport();

  // One of the interfaces above, with a reference added on the outer object; E_NOINTERFACE
  // for any other.
  HResult query(const Guid& iid, void** out);
  // Calls every sink connected when the event starts, on each event interface, with string
  // arguments in declared order; a sink that goes away meanwhile is not called.
  void fire(DispId id, std::span<const std::u16string> args);
  void disconnectAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::com::windows
