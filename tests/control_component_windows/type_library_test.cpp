// The module's TYPELIB resource as the system reads it: the library, its types in their order
// with their kinds, flags and versions, and every member of the dual interfaces with the id,
// kind, flags and slot the published contract gives it.
#include <gmock/gmock.h>

#include <vector>

#include "tests/control_component_windows/com_fixture.h"

namespace qv::test::com_windows {
namespace {

namespace ids = contract::quorvane_id;

class TypeLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // REGKIND_NONE reads the library from the file without registering it, so loading it here
    // writes nothing to the registry.
    ASSERT_EQ(LoadTypeLibEx(modulePath().c_str(), REGKIND_NONE, &library_), S_OK);
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp failed, and then there is nothing to release.
    if (library_ != nullptr) {
      library_->Release();
    }
  }

  // The table half of a dual interface, by its identifier.
  ITypeInfo* tableOf(const com::Guid& iid) {
    // The lookup by id yields the dispatch half of a dual interface; implemented type -1 refers
    // from there to the interface half, which has the virtual table's layout. The caller owns the
    // returned reference and has to check it for null.
    ITypeInfo* info = nullptr;
    EXPECT_EQ(library_->GetTypeInfoOfGuid(systemGuid(iid), &info), S_OK);
    HREFTYPE ref = 0;
    ITypeInfo* table = nullptr;
    EXPECT_EQ(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
    EXPECT_EQ(info->GetRefTypeInfo(ref, &table), S_OK);
    // The table is a reference of its own, so the dispatch half can go.
    info->Release();
    return table;
  }

  ITypeLib* library_ = nullptr;
};

TEST_F(TypeLibraryTest, TheLibraryIsQuorvaneCTL11ForControls) {
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(library_->GetLibAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->guid, systemGuid(contract::kLibraryId));
  EXPECT_EQ(attributes->wMajorVerNum, 1);
  EXPECT_EQ(attributes->wMinorVerNum, 1);
  EXPECT_EQ(attributes->lcid, 0u);
  // The system adds that the library came from a file.
  EXPECT_EQ(attributes->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, LIBFLAG_FCONTROL);
  // The attributes belong to the library and go back through it; the strings from GetDocumentation
  // below are the caller's to free.
  library_->ReleaseTLibAttr(attributes);
  BSTR name = nullptr;
  BSTR help = nullptr;
  // Index -1 asks for the library's own name and help text instead of a type's.
  ASSERT_EQ(library_->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_STREQ(name, L"QuorvaneCTL");
  EXPECT_STREQ(help, L"Send and Receive strings between apps");
  SysFreeString(name);
  SysFreeString(help);
}

// For a dual interface, flags holds what the interface half reports; the dispatch half's value is
// derived from it in the test.
struct TypeRow {
  const wchar_t* name;
  TYPEKIND kind;
  com::Guid guid;
  WORD flags;
  WORD major, minor;
};

TEST_F(TypeLibraryTest, TheTypesComeInTheirOrderWithTheirKindsFlagsAndVersions) {
  const TypeRow rows[] = {
      {L"_clsWindowID", TKIND_DISPATCH, contract::kWindowIDIid, 0x11D0, 1, 0},
      {L"clsWindowID", TKIND_COCLASS, contract::kWindowIDClsid, 0, 1, 0},
      {L"_Quorvane", TKIND_DISPATCH, contract::kQuorvaneIid, 0x11D0, 1, 1},
      {L"Quorvane", TKIND_COCLASS, contract::kQuorvaneClsid, 0x20, 1, 1},
      {L"Quorvane___v0", TKIND_ALIAS, contract::kQuorvaneEarlierIid, 0x10, 1, 0},
      {L"__Quorvane", TKIND_DISPATCH, contract::kQuorvaneEventsIid, 0x1090, 1, 1},
      {L"IQuorvaneSendStatus", TKIND_DISPATCH, contract::kSendStatusIid, 0x11C0, 1, 0},
  };
  // Also catches a type added at the end, which the loop over the rows would not reach.
  ASSERT_EQ(library_->GetTypeInfoCount(), std::size(rows));
  for (UINT i = 0; i < std::size(rows); ++i) {
    const TypeRow& row = rows[i];
    SCOPED_TRACE(std::string(row.name, row.name + wcslen(row.name)));
    ITypeInfo* info = nullptr;
    ASSERT_EQ(library_->GetTypeInfo(i, &info), S_OK);
    BSTR name = nullptr;
    // MEMBERID_NIL asks for the name of the type itself.
    info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    EXPECT_STREQ(name, row.name);
    SysFreeString(name);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, row.kind);
    EXPECT_EQ(attributes->guid, systemGuid(row.guid));
    // The 0x11D0 of _Quorvane contains the dual bit 0x40, so its dispatch half is expected as
    // 0x10D0, without 0x100, and its interface half as 0x11D0. The 0x1090 of __Quorvane lacks the
    // bit and is compared as it stands.
    if ((row.flags & TYPEFLAG_FDUAL) != 0) {
      // The table half carries the flags as written; the system reports the dispatch half,
      // as every dispatch interface, without oleautomation.
      EXPECT_EQ(attributes->wTypeFlags, row.flags & ~TYPEFLAG_FOLEAUTOMATION);
      ITypeInfo* table = tableOf(row.guid);
      ASSERT_NE(table, nullptr);
      TYPEATTR* tableAttributes = nullptr;
      ASSERT_EQ(table->GetTypeAttr(&tableAttributes), S_OK);
      EXPECT_EQ(tableAttributes->typekind, TKIND_INTERFACE);
      EXPECT_EQ(tableAttributes->wTypeFlags, row.flags);
      // Attributes go back to the type info that gave them before that is released.
      table->ReleaseTypeAttr(tableAttributes);
      table->Release();
    } else {
      EXPECT_EQ(attributes->wTypeFlags, row.flags);
    }
    EXPECT_EQ(attributes->wMajorVerNum, row.major);
    EXPECT_EQ(attributes->wMinorVerNum, row.minor);
    info->ReleaseTypeAttr(attributes);
    info->Release();
  }
}

// Getter and putter of a property share name and id and differ in kind, so each gets a row. params
// counts a getter's result as well, since the interface half returns HRESULT and passes the value
// through a parameter.
struct MemberRow {
  const wchar_t* name;
  MEMBERID id;
  INVOKEKIND kind;
  WORD flags;
  SHORT params;
};

TEST_F(TypeLibraryTest, EveryMemberOfQuorvaneHasItsIdKindFlagsAndSlotInTableOrder) {
  const MemberRow rows[] = {
      {L"ReceiveString", ids::kReceiveString, INVOKE_PROPERTYGET, FUNCFLAG_FNONBROWSABLE, 1},
      {L"LocalWindowName", ids::kLocalWindowName, INVOKE_PROPERTYGET, FUNCFLAG_FUIDEFAULT, 1},
      {L"LocalWindowName", ids::kLocalWindowName, INVOKE_PROPERTYPUT, FUNCFLAG_FUIDEFAULT, 1},
      {L"RequestAck", ids::kRequestAck, INVOKE_FUNC, 0, 1},
      {L"TargetWindowName", ids::kTargetWindowName, INVOKE_PROPERTYGET, 0, 1},
      {L"TargetWindowName", ids::kTargetWindowName, INVOKE_PROPERTYPUT, 0, 1},
      {L"SendCmdString", ids::kSendCmdString, INVOKE_FUNC, 0, 3},
      {L"CmdString", ids::kCmdString, INVOKE_PROPERTYGET, 0, 1},
      {L"CmdString", ids::kCmdString, INVOKE_PROPERTYPUT, 0, 1},
      {L"QVControls", ids::kQVControls, INVOKE_PROPERTYGET, 0, 1},
      {L"Hwnd", ids::kHwnd, INVOKE_PROPERTYGET, 0, 1},
  };
  // Row i must be function i of the interface half, so moving a member in the interface breaks
  // this test as it would break callers bound to the slots.
  ITypeInfo* table = tableOf(contract::kQuorvaneIid);
  ASSERT_NE(table, nullptr);
  for (UINT i = 0; i < std::size(rows); ++i) {
    const MemberRow& row = rows[i];
    SCOPED_TRACE(i);
    FUNCDESC* func = nullptr;
    ASSERT_EQ(table->GetFuncDesc(i, &func), S_OK);
    EXPECT_EQ(func->memid, row.id);
    EXPECT_EQ(func->invkind, row.kind);
    EXPECT_EQ(func->wFuncFlags, row.flags);
    EXPECT_EQ(func->cParams, row.params);
    // Each member is a slot in the virtual table: row 3, RequestAck, has slot 10, at offset 40
    // with 4-byte pointers and 80 with 8-byte ones.
    EXPECT_EQ(func->funckind, FUNC_PUREVIRTUAL);
    // After IUnknown's three slots and IDispatch's four.
    EXPECT_EQ(func->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
    EXPECT_EQ(func->elemdescFunc.tdesc.vt, VT_HRESULT);
    BSTR name = nullptr;
    table->GetDocumentation(func->memid, &name, nullptr, nullptr, nullptr);
    EXPECT_STREQ(name, row.name);
    SysFreeString(name);
    if (row.id == ids::kRequestAck || row.id == ids::kSendCmdString) {
      // oDirectID: in and out, optional, defaulting to no object; a reference to a record.
      const ELEMDESC& direct = func->lprgelemdescParam[row.id == ids::kRequestAck ? 0 : 1];
      EXPECT_EQ(direct.paramdesc.wParamFlags,
                PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT);
      // No object, written as the null pointer's 0.
      ASSERT_NE(direct.paramdesc.pparamdescex, nullptr);
      EXPECT_EQ(V_VT(&direct.paramdesc.pparamdescex->varDefaultValue), VT_I4);
      EXPECT_EQ(V_I4(&direct.paramdesc.pparamdescex->varDefaultValue), 0);
      // Two pointer levels around the record type: the interface pointer itself, passed by
      // reference so that it can be written back.
      ASSERT_EQ(direct.tdesc.vt, VT_PTR);
      ASSERT_EQ(direct.tdesc.lptdesc->vt, VT_PTR);
      EXPECT_EQ(direct.tdesc.lptdesc->lptdesc->vt, VT_USERDEFINED);
    }
    // The parameter descriptions read above lie inside func, so it is released last.
    table->ReleaseFuncDesc(func);
  }
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(table->GetTypeAttr(&attributes), S_OK);
  // The loop would not notice a twelfth function, so the count is compared too.
  EXPECT_EQ(attributes->cFuncs, std::size(rows));
  table->ReleaseTypeAttr(attributes);
  table->Release();
}

TEST_F(TypeLibraryTest, TheRecordOffersItsFourGettersAndNoSetter) {
  const MemberRow rows[] = {
      {L"ParentHwnd", contract::window_id_id::kParentHwnd, INVOKE_PROPERTYGET, 0, 1},
      {L"WindowName", contract::window_id_id::kWindowName, INVOKE_PROPERTYGET, 0, 1},
      {L"Class", contract::window_id_id::kClass, INVOKE_PROPERTYGET, 0, 1},
      {L"Hwnd", contract::window_id_id::kHwnd, INVOKE_PROPERTYGET, 0, 1},
  };
  ITypeInfo* table = tableOf(contract::kWindowIDIid);
  ASSERT_NE(table, nullptr);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(table->GetTypeAttr(&attributes), S_OK);
  // Four functions in all, with the loop finding four getters, leaves no room for a setter.
  EXPECT_EQ(attributes->cFuncs, std::size(rows));
  table->ReleaseTypeAttr(attributes);
  for (UINT i = 0; i < std::size(rows); ++i) {
    FUNCDESC* func = nullptr;
    ASSERT_EQ(table->GetFuncDesc(i, &func), S_OK);
    EXPECT_EQ(func->memid, rows[i].id);
    EXPECT_EQ(func->invkind, rows[i].kind);
    // Slots 7 to 10, after the seven that IUnknown and IDispatch take.
    EXPECT_EQ(func->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
    table->ReleaseFuncDesc(func);
  }
  table->Release();
}

}  // namespace
}  // namespace qv::test::com_windows
