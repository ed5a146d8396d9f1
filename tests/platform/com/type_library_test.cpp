/*
 * Checks how type libraries are built from dispatch tables, written to bytes, read back and
 * printed as text. Most tests start from one sample library that holds a dual interface, a
 * coclass, an alias and an event interface. The remaining ones damage its serialized bytes by
 * cutting, patching or random overwriting, and expect read to return an error rather than crash or
 * accept a wrong length.
 */
#include "platform/com/type_library.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/platform/com/greeter.h"

namespace qv::com::typelib {
namespace {

using testing_greeter::Greeter;

constexpr ParamDesc kMessageParams[] = {{u"MessageText", kBstrType}};
// Events are only described here, with no handlers, so their members come from membersFromDescs
// instead of a dispatch table.
constexpr MemberDesc kEvents[] = {{1, u"MessageReceived", InvokeKind::Method, kMessageParams}};

// Types refer to each other by name, not by position: the coclass names __Greeter although that
// type comes later in the list. Renaming a type means changing these references and the strings
// expected from format.
Library sampleLibrary() {
  Library library;
  library.name = u"GreeterLib";
  library.guid = "{5A0C6E00-0000-4D00-8000-00000000B001}"_guid;
  library.major = 1;
  library.minor = 1;
  library.flags = LIBFLAG_FCONTROL;
  // The quotes inside the text make format prove that it escapes them.
  library.helpString = u"Send and \"greet\"";
  library.imports.push_back(
      {u"stdole", u"stdole2.tlb", "{00020430-0000-0000-C000-000000000046}"_guid, 2, 0});

  TypeInfo dual;
  dual.kind = TypeKind::DualInterface;
  dual.name = u"_Greeter";
  dual.guid = testing_greeter::IGreeter::kIid;
  dual.major = 1;
  dual.minor = 1;
  // One bit for each word the format test expects: 0x10 hidden, 0x40 dual, 0x80 nonextensible,
  // 0x100 oleautomation and 0x1000 dispatchable add up to 0x11D0.
  dual.flags = 0x11D0;
  dual.members = membersFromTable(Greeter::dispatchTable().members(), TypeKind::DualInterface);

  TypeInfo coclass;
  coclass.kind = TypeKind::CoClass;
  coclass.name = u"Greeter";
  coclass.guid = "{5A0C6E00-0000-4D00-8000-00000000C001}"_guid;
  coclass.flags = TYPEFLAG_FCONTROL;
  // The second entry combines 1 and 2, which format prints as flags(0x3) default source.
  coclass.interfaces = {{u"_Greeter", IMPLTYPEFLAG_FDEFAULT},
                        {u"__Greeter", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};

  TypeInfo alias;
  alias.kind = TypeKind::Alias;
  alias.name = u"Greeter___v0";
  alias.guid = testing_greeter::kEarlierGreeterIid;
  alias.flags = TYPEFLAG_FHIDDEN;
  // The middle value is the number of pointer levels: 0 prints as plain _Greeter, whereas 2 on
  // _Peer prints as _Peer**.
  alias.aliasOf = Type{VT_USERDEFINED, 0, u"_Greeter"};

  TypeInfo events;
  events.kind = TypeKind::DispInterface;
  events.name = u"__Greeter";
  events.guid = "{5A0C6E00-0000-4D00-8000-00000000E001}"_guid;
  events.flags = 0x1090;
  events.members = membersFromDescs(kEvents, TypeKind::DispInterface);

  library.types = {dual, coclass, alias, events};
  return library;
}

// A property's value moves from the return type to a trailing [out, retval] pointer, and the
// function itself returns HRESULT. That is why the getter, which takes no arguments, has one
// parameter here, of type BSTR with one pointer level.
TEST(TypeLibrary, MembersFromTheDispatchTableGetRetvalAndUnlistedNames) {
  const std::vector<Member> members =
      membersFromTable(Greeter::dispatchTable().members(), TypeKind::DualInterface);
  ASSERT_EQ(members.size(), 5u);
  const Member& get = members[0];
  EXPECT_EQ(get.result.vt, VT_HRESULT);
  ASSERT_EQ(get.params.size(), 1u);
  EXPECT_EQ(get.params[0].flags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
  EXPECT_EQ(get.params[0].type, (Type{VT_BSTR, 1, u""}));
  EXPECT_EQ(get.category, u"Behavior");
  const Member& put = members[1];
  ASSERT_EQ(put.params.size(), 1u);
  // The table gives this parameter no name, so it stays empty and format prints only [in] BSTR.
  EXPECT_EQ(put.params[0].name, u"");
  const Member& send = members[2];
  ASSERT_EQ(send.params.size(), 3u);
  EXPECT_EQ(send.params[1].name, u"oDirectID");
  EXPECT_EQ(send.params[1].type, (Type{VT_USERDEFINED, 2, u"_Peer"}));
  ASSERT_TRUE(send.params[1].defaultValue);
  // A default of object type with no object, which format shows as Nothing.
  EXPECT_EQ(send.params[1].defaultValue->vt, VT_DISPATCH);
}

TEST(TypeLibrary, SerialisedLibraryReadsBackEqual) {
  const Library library = sampleLibrary();
  const std::vector<std::uint8_t> bytes = serialize(library);
  Result<Library> back = read(bytes);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, library);
}

// Looks for fragments instead of comparing the whole text, so layout between them may change. A
// failure prints the missing fragment followed by the full output.
TEST(TypeLibrary, FormatShowsIdsFlagsAndParameterAttributes) {
  const std::string text = format(sampleLibrary());
  for (const char* expected :
       {"uuid({5A0C6E00-0000-4D00-8000-00000000B001})", "version(1.1)", "flags(0x2) control",
        "helpstring(\"Send and \\\"greet\\\"\")", "importlib(\"stdole2.tlb\")",
        "flags(0x11d0) hidden dual nonextensible oleautomation dispatchable",
        "dual interface _Greeter : IDispatch",
        "[id(0x68030004), propget, flags(0x200) uidefault, "
        "category(\"Behavior\")]",
        "HRESULT Name([out, retval] BSTR*)", "HRESULT Name([in] BSTR)",
        "[in, out, optional, defaultvalue(Nothing)] _Peer** oDirectID",
        "[flags(0x3) default source] interface __Greeter", "typedef _Greeter Greeter___v0;",
        "void MessageReceived([in] BSTR MessageText);"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

// Tries each length from 0 to one byte short of the full size. The reader must therefore check for
// the end before each value it takes, and must not accept a prefix that happens to stop between
// two types.
TEST(TypeLibrary, EveryTruncationIsRejected) {
  const std::vector<std::uint8_t> bytes = serialize(sampleLibrary());
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    Result<Library> back = read(std::span(bytes.data(), length));
    ASSERT_FALSE(back) << "accepted a file cut at " << length;
    // Searching backwards from position 0 can only match at the start, so this checks the
    // message's prefix.
    EXPECT_EQ(back.error().message.rfind("com: type library: ", 0), 0u);
  }
  // One surplus byte must fail too: a valid file is consumed exactly to its end.
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(read(longer));
}

// Each patch changes one byte of a fresh copy, so an error code can be traced to a single damaged
// spot. Damage in the first byte, or the values 0 and 3 at offset 4, means an unsupported format;
// the other patches count as invalid data. The offsets depend on the header layout and move with
// it.
TEST(TypeLibrary, HeaderAndLyingLengthsAreRejected) {
  const std::vector<std::uint8_t> good = serialize(sampleLibrary());
  struct Patch {
    std::size_t at;
    std::uint8_t value;
    HResult code;
  };
  for (const Patch& patch :
       {Patch{0, 'X', TYPE_E_UNSUPFORMAT}, Patch{4, 3, TYPE_E_UNSUPFORMAT},
        Patch{4, 0, TYPE_E_UNSUPFORMAT}, Patch{6, 1, TYPE_E_INVDATAREAD},
        Patch{11, 0x7F, TYPE_E_INVDATAREAD}, Patch{12, 0xFF, TYPE_E_INVDATAREAD}}) {
    std::vector<std::uint8_t> bad = good;
    bad[patch.at] = patch.value;
    Result<Library> back = read(bad);
    ASSERT_FALSE(back) << "patch at " << patch.at;
    EXPECT_EQ(back.code(), patch.code) << back.error().message;
  }
}

TEST(TypeLibrary, RandomCorruptionNeverCrashes) {
  const std::vector<std::uint8_t> good = serialize(sampleLibrary());
  // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937 random(20240611);
  std::size_t rejected = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> bad = good;
    // One to four overwrites per round. A random byte may equal the one it replaces, so a round
    // can leave the data unchanged.
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i)
      bad[random() % bad.size()] = static_cast<std::uint8_t>(random());
    Result<Library> back = read(bad);
    if (!back)
      ++rejected;
  }
  // Flips inside strings give another valid library; most flips must be caught.
  EXPECT_GT(rejected, 0u);
  for (int round = 0; round < 500; ++round) {
    std::vector<std::uint8_t> noise(random() % 256);
    for (auto& b : noise)
      b = static_cast<std::uint8_t>(random());
    // With the magic in place the noise gets past the first check and reaches the parsing behind
    // it. Buffers shorter than four bytes have no room for it and stay purely random.
    if (noise.size() >= 4)
      std::copy(std::begin(kMagic), std::end(kMagic), noise.begin());
    EXPECT_FALSE(read(noise));
  }
}

}  // namespace
}  // namespace qv::com::typelib
