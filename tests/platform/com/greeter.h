// A small dispatch object described by one member table, shared by the dispatch, event and
// type-library tests.
#pragma once

#include "platform/com/dispatch.h"
#include "platform/host/host_error.h"

namespace qv::com::testing_greeter {

// Adds an interface id and no methods, so the members are reached through Invoke and the table
// below.
class IGreeter : public IDispatch {
 public:
  using Base = IDispatch;
  static constexpr Guid kIid = "{5A0C6E00-0000-4D00-8000-00000000A001}"_guid;

 protected:
  ~IGreeter() = default;
};

inline constexpr Guid kEarlierGreeterIid = "{5A0C6E00-0000-4D00-8000-00000000A000}"_guid;

inline constexpr DispId kName = 0x68030004;
inline constexpr DispId kSend = 0x60030011;
inline constexpr DispId kFail = 0x60030012;
inline constexpr DispId kHwnd = 0x68030000;

class Greeter final : public ComObject<DispatchImpl<Greeter, IGreeter>> {
 public:
  // Answers for the object's current interfaces and also for kEarlierGreeterIid, which the alias
  // maps to the same implementation, so a caller asking for either id gets a working interface.
  HResult QueryInterface(const Guid& iid, void** out) override {
    return queryInterface<DispatchImpl<Greeter, IGreeter>,
                          Alias<DispatchImpl<Greeter, IGreeter>, kEarlierGreeterIid>>(this, iid,
                                                                                      out);
  }
  // Defined after the member table, since the table's handlers use Greeter's fields and need the
  // complete class.
  static const DispatchTable<Greeter>& dispatchTable();

  std::u16string name = u"first";
  std::u16string lastText;
  // Borrowed, with no reference taken: good for comparing addresses while the test holds the
  // target, not for calling through later.
  IDispatch* lastTarget = nullptr;
  bool targetMissing = false;
};

inline constexpr ParamDesc kNameParams[] = {
    {u"NewName", kBstrType, PARAMFLAG_FIN, {}, ParamName::Unlisted}};
inline constexpr ParamDesc kSendParams[] = {
    {u"NewCmdString", kBstrType},
    {u"oDirectID", interfaceType(u"_Peer", 2),
     PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, kNoObject}};

// Name has two rows with one id, told apart by InvokeKind. Handlers read arguments by declared
// position, whatever order the caller sent them in.
inline constexpr DispatchMember<Greeter> kGreeterMembers[] = {
    {{kName, u"Name", InvokeKind::PropertyGet, {}, kBstrType, FUNCFLAG_FUIDEFAULT, u"Behavior"},
     [](Greeter& g, DispArgs&, Variant& result) {
       result = Variant::fromString(g.name);
       return S_OK;
     }},
    {{kName, u"Name", InvokeKind::PropertyPut, kNameParams, kVoidType, FUNCFLAG_FUIDEFAULT},
     [](Greeter& g, DispArgs& args, Variant&) {
       g.name = args.string(0);
       return S_OK;
     }},
    {{kSend, u"Send", InvokeKind::Method, kSendParams, kBoolType},
     [](Greeter& g, DispArgs& args, Variant& result) {
       g.lastText = args.string(0);
       // With the object left out this is null and missing(1) below is true; the string at
       // position 0 is required.
       g.lastTarget = args.object(1);
       g.targetMissing = args.missing(1);
       result = Variant::fromBool(true);
       return S_OK;
     }},
    {{kFail, u"Fail", InvokeKind::Method},
     [](Greeter&, DispArgs&, Variant&) -> HResult {
       // Leaves as a C++ exception on purpose, so that tests can see Invoke turn it into an error
       // code, a description and a source.
       throw host::HostError(host::error_number::kInvalidArgument,
                             "Invalid procedure call or argument");
     }},
    {{kHwnd, u"Hwnd", InvokeKind::PropertyGet, {}, kI4Type},
     [](Greeter&, DispArgs&, Variant& result) {
       result = Variant::fromI4(512);
       return S_OK;
     }},
};

inline const DispatchTable<Greeter>& Greeter::dispatchTable() {
  // Built at compile time, so it is ready whatever the initialization order; being local to an
  // inline function, it is one table shared by all test files.
  static constexpr DispatchTable<Greeter> table(kGreeterMembers, u"Test.Greeter");
  return table;
}

}  // namespace qv::com::testing_greeter
