// A component module with one creatable class and one that only the module makes, for the
// create-by-ProgID and registration tests.
#include "tests/platform/com/test_module.h"

#include "platform/com/server.h"

namespace qv::com::test_module {
namespace {

// Shared by the widgets, which are counted in it, and by the descriptor, which hands it to the
// server functions.
ModuleLifetime gLifetime;

// Calls by dispatch id run through the static table below, whose handlers receive the widget as an
// argument.
class Widget final : public ComObject<DispatchImpl<Widget, IWidget>> {
 public:
  // The alias makes a query for the earlier interface id succeed with the current IWidget, so
  // clients built against the old id still get an interface.
  HResult QueryInterface(const Guid& iid, void** out) override {
    return queryInterface<DispatchImpl<Widget, IWidget>,
                          Alias<DispatchImpl<Widget, IWidget>, kEarlierWidgetIid>>(this, iid, out);
  }
  static const DispatchTable<Widget>& dispatchTable();

 private:
  // As a member it lives exactly as long as the widget, which ties the module's object count to
  // construction and destruction.
  ModuleObject alive_{gLifetime};
};

constexpr ParamDesc kEchoParams[] = {{u"Text", kBstrType}};

// The handlers capture nothing, so the table can be constexpr. Argument 0 in Echo is the Text
// entry of kEchoParams, so the index and that list must stay in step.
constexpr DispatchMember<Widget> kMembers[] = {
    {{kEcho, u"Echo", InvokeKind::Method, kEchoParams, kBstrType},
     [](Widget&, DispArgs& args, Variant& result) {
       result = Variant::fromString(args.string(0));
       return S_OK;
     }},
    {{kLivingObjects, u"LivingObjects", InvokeKind::PropertyGet, {}, kI4Type},
     [](Widget&, DispArgs&, Variant& result) {
       result = Variant::fromI4(static_cast<std::int32_t>(gLifetime.objects()));
       return S_OK;
     }},
};

const DispatchTable<Widget>& Widget::dispatchTable() {
  static constexpr DispatchTable<Widget> table(kMembers, kProgId);
  return table;
}

HResult createWidget(const Guid& iid, void** out) {
  return createInstance<Widget>(iid, out);
}

// Everything here is a function-local static: built on the first call, then shared by the exported
// functions through references and pointers that stay valid. The library comes first because the
// server descriptor stores its address.
const ServerDescriptor& descriptor() {
  static const typelib::Library library = [] {
    typelib::Library lib;
    lib.name = u"TestComponent";
    lib.guid = kLibraryId;
    lib.major = 1;
    lib.minor = 0;
    typelib::TypeInfo widget;
    widget.kind = typelib::TypeKind::DualInterface;
    widget.name = u"_Widget";
    widget.guid = kWidgetIid;
    // Taking the members from the dispatch table keeps the described ids, names and types equal to
    // those that calls really use.
    widget.members = typelib::membersFromTable(Widget::dispatchTable().members(),
                                               typelib::TypeKind::DualInterface);
    lib.types.push_back(std::move(widget));
    return lib;
  }();
  static constexpr Guid kWidgetInterfaces[] = {kEarlierWidgetIid, kWidgetIid};
  // Record has no ProgID and a null creation function, whereas Widget names createWidget. The row
  // still gives the class an id, a name and a kind.
  static constexpr ServerClass kClasses[] = {
      {kWidgetClsid,
       u"Widget",
       kProgId,
       registry::ClassKind::Control,
       0x00020191,
       kWidgetInterfaces,
       {},
       30000,
       &createWidget},
      {kRecordClsid, u"Record", {}, registry::ClassKind::Class, 0, {}, {}, 0, nullptr},
  };
  static constexpr ServerInterface kInterfaces[] = {{kWidgetIid, u"_Widget"},
                                                    {kEarlierWidgetIid, u"Widget___v0"}};
  static const ServerDescriptor server{kClasses, kInterfaces, &library, &gLifetime};
  return server;
}

}  // namespace
}  // namespace qv::com::test_module

using qv::com::Guid;
using qv::com::HResult;

extern "C" QV_COM_EXPORT HResult DllRegisterServer() {
  // The address of this very function tells modulePathOf which loaded module is meant.
  return qv::com::serverRegister(qv::com::test_module::descriptor(),
                                 qv::com::modulePathOf(&DllRegisterServer));
}

extern "C" QV_COM_EXPORT HResult DllUnregisterServer() {
  return qv::com::serverUnregister(qv::com::test_module::descriptor());
}

extern "C" QV_COM_EXPORT HResult DllGetClassObject(const Guid& clsid, const Guid& iid, void** out) {
  return qv::com::serverGetClassObject(qv::com::test_module::descriptor(), clsid, iid, out);
}

extern "C" QV_COM_EXPORT HResult DllCanUnloadNow() {
  return qv::com::serverCanUnloadNow(qv::com::test_module::descriptor());
}
