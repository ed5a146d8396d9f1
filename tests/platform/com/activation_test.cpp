/*
 * Takes a component module through its whole life: registration in a store, creation of objects by
 * ProgID or class identifier, unloading, and removal of its records. Most tests point the registry
 * at a temporary store, register the test module there and then create objects through it, so
 * registration has to come before creation. Broken registrations are written straight into the
 * store, and failures are checked by both code and message text. The last test drives a class
 * factory and its lifetime counter directly, with no registry or module file.
 */
#include "platform/com/activation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/com/class_factory.h"
#include "platform/com/server.h"
#include "platform/com/type_library.h"
#include "tests/platform/com/temp_registry.h"
#include "tests/platform/com/test_module.h"

namespace qv::com {
namespace {

using namespace test_module;

// canonical() resolves symbolic links and throws if the file does not exist, so the expected path
// has the same form as the one the registration stores.
std::string absolute(const char* path) {
  return std::filesystem::canonical(path).string();
}

TEST(CreateByProgId, UnregisteredProgIdSaysHowToRegisterIt) {
  TempRegistry temp;
  ComPtr<IDispatch> object;
  std::string message;
  EXPECT_EQ(createByProgId(u"QuorvaneCTL.Quorvane", IDispatch::kIid, object.putVoid(), &message),
            CO_E_CLASSSTRING);
  EXPECT_FALSE(object);
  // rfind with position 0 can match only at the start, so this is a prefix test. The message must
  // name the searched store, whose path differs with each temporary registry.
  EXPECT_EQ(message.rfind("com: class \"QuorvaneCTL.Quorvane\" is not registered (searched " +
                              temp.path() + "); run: quorvane register ",
                          0),
            0u)
      << message;
  EXPECT_NE(message.find("QuorvaneCTL.ocx"), std::string::npos) << message;
}

TEST(CreateByProgId, RegisteredModuleMakesObjectsThatAnswerBothIdentifiers) {
  TempRegistry temp;
  std::string message;
  ASSERT_EQ(registerModule(QV_TEST_MODULE, &message), S_OK) << message;

  // The lower-case ProgID must still find the class: lookup ignores letter case.
  Result<ComPtr<IDispatch>> created = createByProgId<IDispatch>(u"testcomponent.widget");
  ASSERT_TRUE(created) << created.error().message;
  ComPtr<IDispatch> widget = *created;
  Variant echoed;
  ASSERT_EQ(invokeMethod(widget.get(), kEcho, {Variant::fromString(u"ping")}, &echoed), S_OK);
  EXPECT_EQ(echoed.asString(), u"ping");

  // The current and the earlier interface identifier must lead to the same pointer, so a client
  // built against either one talks to the same object.
  void* current = nullptr;
  void* earlier = nullptr;
  ASSERT_EQ(widget->QueryInterface(kWidgetIid, &current), S_OK);
  ASSERT_EQ(widget->QueryInterface(kEarlierWidgetIid, &earlier), S_OK);
  EXPECT_EQ(current, earlier);
  // Each successful QueryInterface added a reference, and a raw void pointer does not give it back
  // by itself. Without both releases the widget would outlive the test and keep its module loaded.
  static_cast<IUnknown*>(current)->Release();
  static_cast<IUnknown*>(earlier)->Release();

  // The pointer starts out non-null so that the check below proves the failing call cleared it.
  // The record class is registered, yet the module's class factory lookup refuses to create it
  // from outside.
  void* record = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(createByClsid(kRecordClsid, IDispatch::kIid, &record, &message),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(record, nullptr);
}

TEST(CreateByProgId, TheFirstStoreOfTheSearchThatRegistersTheProgIdAnswers) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("qv-search-" + std::to_string(getpid()));
  const std::string first = (root / "first").string();
  const std::string second = (root / "second").string();
  {
    ScopedEnvironment env;
    // registerModule writes to the store this variable names, so changing it between the two calls
    // fills two separate stores. Their folders end in quorvane/registry because that is what the
    // search adds to each XDG data folder.
    env.set("QUORVANE_REGISTRY_DIR", (second + "/quorvane/registry").c_str());
    ASSERT_EQ(registerModule(QV_TEST_MODULE), S_OK);
    env.set("QUORVANE_REGISTRY_DIR", (first + "/quorvane/registry").c_str());
    ASSERT_EQ(registerModule(QV_TEST_MODULE), S_OK);
    // The first store's registration is of a module that has gone since.
    ASSERT_TRUE(registry::Store::fromEnvironment().update([](registry::Contents& contents) {
      contents.classes.at(kWidgetClsid).modulePath = "/nowhere/TestComponent.ocx";
    }));
  }
  ScopedEnvironment env;
  // With the override gone the search follows the XDG variables. The home folder holds no
  // registration, so the order within XDG_DATA_DIRS decides.
  env.set("QUORVANE_REGISTRY_DIR", nullptr);
  env.set("XDG_DATA_HOME", (root / "home").c_str());
  env.set("XDG_DATA_DIRS", (first + ":" + second).c_str());
  ComPtr<IDispatch> object;
  std::string message;
  // The search ends at the first store that knows the ProgID, even though its module is missing.
  // It does not fall back to the working registration in the second store, and the message names
  // the stale path.
  EXPECT_FALSE(SUCCEEDED(createByProgId(kProgId, IDispatch::kIid, object.putVoid(), &message)));
  EXPECT_NE(message.find("/nowhere/TestComponent.ocx"), std::string::npos) << message;

  // Only the order is swapped, and the same call now succeeds.
  env.set("XDG_DATA_DIRS", (second + ":" + first).c_str());
  EXPECT_EQ(createByProgId(kProgId, IDispatch::kIid, object.putVoid(), &message), S_OK) << message;
  object.reset();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

TEST(Registration, WritesEveryRecordAndTwiceChangesNothing) {
  TempRegistry temp;
  ASSERT_EQ(registerModule(QV_TEST_MODULE), S_OK);
  const registry::Store store = registry::Store::fromEnvironment();
  Result<registry::Contents> first = store.load();
  ASSERT_TRUE(first);

  const registry::ClassRecord* widget = first->findClass(kWidgetClsid);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->modulePath, absolute(QV_TEST_MODULE));
  EXPECT_EQ(widget->progId, kProgId);
  EXPECT_EQ(widget->kind, registry::ClassKind::Control);
  EXPECT_EQ(widget->miscStatus, 0x00020191u);
  EXPECT_EQ(widget->defaultInterfaces, (std::vector<Guid>{kEarlierWidgetIid, kWidgetIid}));
  EXPECT_EQ(widget->toolboxBitmap, absolute(QV_TEST_MODULE) + ",30000");
  ASSERT_NE(first->findClass(kRecordClsid), nullptr);
  EXPECT_EQ(first->interfaces.count(kEarlierWidgetIid), 1u);
  ASSERT_EQ(first->typeLibs.count(kLibraryId), 1u);
  Result<typelib::Library> library = typelib::readFile(first->typeLibs.at(kLibraryId).path);
  ASSERT_TRUE(library) << library.error().message;
  EXPECT_NE(library->findType(u"_Widget"), nullptr);

  // Registering again must leave equal records, with no duplicates, so an installer may repeat it.
  ASSERT_EQ(registerModule(QV_TEST_MODULE), S_OK);
  Result<registry::Contents> second = store.load();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->sameRecords(*first));

  const std::string libraryFile = first->typeLibs.at(kLibraryId).path;
  // The second round unregisters a module that is already gone from the store. That must also
  // succeed and leave the store empty and the type library file absent.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(unregisterModule(QV_TEST_MODULE), S_OK);
    Result<registry::Contents> after = store.load();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->sameRecords(registry::Contents{})) << registry::serialize(*after);
    EXPECT_FALSE(std::filesystem::exists(libraryFile));
  }
}

TEST(CreateByProgId, BrokenRegistrationsNameWhatIsWrong) {
  struct Row {
    std::string modulePath;
    HResult expected;
    std::string mentions;
  };
  // The first row names a file that does not exist, the second an existing file without the needed
  // export. Each must give its own error code, so a caller can tell a missing module from an
  // unusable one.
  for (const Row& row : {Row{"/nonexistent/TestComponent.ocx", CO_E_DLLNOTFOUND,
                             "registered to /nonexistent/TestComponent.ocx, which does not exist"},
                         Row{absolute(QV_TEST_NOT_A_MODULE), CO_E_ERRORINDLL,
                             "does not export DllGetClassObject"}}) {
    TempRegistry temp;
    // The record is put in by hand because registerModule refuses both of these files, as the
    // calls after the loop show.
    ASSERT_TRUE(registry::Store::fromEnvironment().update([&](registry::Contents& c) {
      registry::ClassRecord r;
      r.clsid = kWidgetClsid;
      r.progId = kProgId;
      r.modulePath = row.modulePath;
      c.classes[r.clsid] = r;
      c.putProgId({kProgId, kWidgetClsid});
    }));
    void* out = nullptr;
    std::string message;
    EXPECT_EQ(createByProgId(kProgId, IDispatch::kIid, &out, &message), row.expected);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(message.find(row.mentions), std::string::npos) << message;
  }
  EXPECT_EQ(registerModule("/nonexistent/x.ocx"), CO_E_DLLNOTFOUND);
  std::string message;
  EXPECT_EQ(registerModule(QV_TEST_NOT_A_MODULE, &message), CO_E_ERRORINDLL);
  EXPECT_NE(message.find("DllRegisterServer"), std::string::npos);
}

TEST(ModuleCache, UnloadsOnlyWhenTheModuleSaysItCan) {
  TempRegistry temp;
  ASSERT_EQ(registerModule(QV_TEST_MODULE), S_OK);
  Result<ComPtr<IDispatch>> created = createByProgId<IDispatch>(kProgId);
  ASSERT_TRUE(created);
  Variant living;
  ASSERT_EQ(getProperty(created->get(), kLivingObjects, &living), S_OK);
  EXPECT_EQ(living.asInt(), 1);

  freeUnusedModules();
  // Counted after a first sweep, so modules left idle by earlier tests do not blur the result.
  // Once the widget is released, the next sweep must lower the count by exactly one.
  const std::size_t whileAlive = loadedModuleCount();
  EXPECT_GE(whileAlive, 1u);
  created->reset();
  EXPECT_GE(freeUnusedModules(), 1u);
  EXPECT_EQ(loadedModuleCount(), whileAlive - 1);

  // Loading it again works as the first time.
  Result<ComPtr<IDispatch>> again = createByProgId<IDispatch>(kProgId);
  EXPECT_TRUE(again);
}

// Counts calls of makePlain, so a test can tell whether the factory got as far as creating an
// object.
int gMade = 0;

// The least that satisfies IDispatch: the factory test needs an object to create and one to offer
// as an outer object, and calls none of these methods.
class Plain final : public ComObject<IDispatch> {
 public:
  HResult GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
  HResult GetTypeInfo(std::uint32_t, std::uint32_t, void**) override { return E_NOTIMPL; }
  HResult GetIDsOfNames(const Guid&, const char16_t* const*, std::uint32_t, std::uint32_t,
                        DispId*) override {
    return E_NOTIMPL;
  }
  HResult Invoke(DispId, const Guid&, std::uint32_t, std::uint16_t, DispParams*, Variant*,
                 ExcepInfo*, std::uint32_t*) override {
    return E_NOTIMPL;
  }
};

HResult makePlain(const Guid& iid, void** out) {
  ++gMade;
  return createInstance<Plain>(iid, out);
}

TEST(ClassFactory, RefusesAggregationAndLocksKeepTheModule) {
  ModuleLifetime lifetime;
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(makeClassFactory(&makePlain, lifetime, IClassFactory::kIid, factory.putVoid()), S_OK);
  EXPECT_EQ(lifetime.canUnloadNow(), S_FALSE);  // the factory's code is the module's

  // Made without the factory, so it does not change gMade. It is a real object, which leaves
  // aggregation itself as the reason for the refusal.
  ComPtr<Plain> outer = makeObject<Plain>();
  void* out = reinterpret_cast<void*>(0x1);
  const int before = gMade;
  EXPECT_EQ(factory->CreateInstance(static_cast<IDispatch*>(outer.get()), IDispatch::kIid, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(gMade, before);

  // After the factory is released, this lock alone keeps the module from unloading. It is then
  // undone on the lifetime object directly, since no factory is left to call LockServer(0) on.
  EXPECT_EQ(factory->LockServer(1), S_OK);
  factory.reset();
  EXPECT_EQ(lifetime.canUnloadNow(), S_FALSE);
  lifetime.unlock();
  EXPECT_EQ(lifetime.canUnloadNow(), S_OK);
}

}  // namespace
}  // namespace qv::com
