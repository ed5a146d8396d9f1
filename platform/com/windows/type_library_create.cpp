// Included after the model, whose names the system's macros (S_OK, VARIANT_TRUE, ...) would
// otherwise rewrite.
#include "platform/com/windows/type_library_create.h"

#include "platform/com/windows/system_guid.h"

#include <windows.h>
// After windows.h, which it needs.
#include <oleauto.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv::com::windows {

namespace {

// One wchar_t per UTF-16 unit: both are 16 bits on Windows, so surrogate pairs pass through
// intact.
std::wstring wide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

// Serves the failure messages alone. A unit outside ASCII becomes one '?', so a character made of
// a surrogate pair shows as two.
std::string narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

std::string hex(HRESULT hr) {
  // "0x", eight digits and the terminator take 11 of the 16 characters.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// Nulls the pointer after releasing it, so a second call on the same pointer does nothing.
template <class T>
void release(T*& p) {
  if (p != nullptr) {
    p->Release();
    p = nullptr;
  }
}

// Everything a TYPEDESC or a default value points to lives here until the description has
// been handed over.
struct Storage {
  // Held by pointer because a VT_PTR description stores the address of the one it wraps; growing
  // the vector must not move them.
  std::vector<std::unique_ptr<TYPEDESC>> typeDescs;
  std::vector<std::unique_ptr<PARAMDESCEX>> defaults;
};

// Builds one library and is used once, through write(). That loads the automation library, creates
// the file's library and an empty type for each model type, then fills, flags and lays out the
// types in turn, and saves. Each step answers an empty string for success or a message that
// write() hands straight back. The maps and pointers own one reference each, which the destructor
// gives up however far the work got.
class Writer {
 public:
  explicit Writer(const typelib::Library& library) : library_(library) {}
  ~Writer() {
    for (auto& [name, info] : infos_) {
      release(info);
    }
    for (auto& [name, ref] : automation_) {
      release(ref);
    }
    release(automationLibrary_);
    release(library_out_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  std::string write(const std::wstring& path);

 private:
  // Gives messages of one shape, for instance "type library Lib: IThing.Name: AddFuncDesc failed
  // (0x80004005)".
  std::string fail(std::string_view where, std::string_view what, HRESULT hr) const {
    return "type library " + narrow(library_.name) + ": " + std::string(where) + ": " +
           std::string(what) + " failed (" + hex(hr) + ")";
  }
  // Turns a type's name into a reference handle. The handle has meaning only inside `from`, so
  // each type that mentions another asks for its own.
  HRESULT referenceTo(ICreateTypeInfo* from, std::u16string_view name, HREFTYPE* ref);
  HRESULT typeDesc(ICreateTypeInfo* from, const typelib::Type& type, TYPEDESC& out,
                   Storage& storage);
  std::string fillInterface(const typelib::TypeInfo& type, ICreateTypeInfo* info);
  std::string fillClass(const typelib::TypeInfo& type, ICreateTypeInfo* info);

  const typelib::Library& library_;
  ICreateTypeLib2* library_out_ = nullptr;
  ITypeLib* automationLibrary_ = nullptr;
  std::map<std::u16string, ITypeInfo*> automation_;
  std::map<std::u16string, ICreateTypeInfo*> infos_;
};

// A dual interface is created as a plain table interface; the flags that write() sets after
// filling it bring in the dispatch half. TKIND_MAX answers a value outside the enumeration.
TYPEKIND systemKind(typelib::TypeKind kind) {
  switch (kind) {
    case typelib::TypeKind::DispInterface:
      return TKIND_DISPATCH;
    case typelib::TypeKind::DualInterface:
    case typelib::TypeKind::Interface:
      return TKIND_INTERFACE;
    case typelib::TypeKind::CoClass:
      return TKIND_COCLASS;
    case typelib::TypeKind::Alias:
      return TKIND_ALIAS;
  }
  return TKIND_MAX;
}

HRESULT Writer::referenceTo(ICreateTypeInfo* from, std::u16string_view name, HREFTYPE* ref) {
  ITypeInfo* target = nullptr;
  // The library's own types are looked up first, so one named like an automation type wins over
  // it.
  if (auto own = infos_.find(std::u16string(name)); own != infos_.end()) {
    // The map holds the creating interface, while AddRefTypeInfo wants the reading one. The query
    // adds a reference, which is released once the handle has been made.
    if (HRESULT hr = own->second->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(&target));
        FAILED(hr)) {
      return hr;
    }
    const HRESULT hr = from->AddRefTypeInfo(target, ref);
    target->Release();
    return hr;
  }
  auto known = automation_.find(std::u16string(name));
  // For a base or a class's interface this error stops the writing. typeDesc looks in both maps
  // beforehand and falls back to a dispatch object instead.
  if (known == automation_.end()) {
    return TYPE_E_ELEMENTNOTFOUND;
  }
  return from->AddRefTypeInfo(known->second, ref);
}

HRESULT Writer::typeDesc(ICreateTypeInfo* from, const typelib::Type& type, TYPEDESC& out,
                         Storage& storage) {
  // The innermost type first, then one VT_PTR per level of indirection around it.
  TYPEDESC inner{};
  std::uint8_t levels = type.indirection;
  if (type.vt == VT_USERDEFINED) {
    const bool ours = infos_.count(type.userType) != 0 || automation_.count(type.userType) != 0;
    if (!ours) {
      // An imported interface pointer: a dispatch object, one level fewer.
      inner.vt = VT_DISPATCH;
      // An imported interface at indirection 1 becomes a bare VT_DISPATCH, since that type is
      // already a pointer; at indirection 2 it becomes one VT_PTR to VT_DISPATCH.
      levels = levels > 0 ? static_cast<std::uint8_t>(levels - 1) : 0;
    } else {
      inner.vt = VT_USERDEFINED;
      if (const HRESULT hr = referenceTo(from, type.userType, &inner.hreftype); FAILED(hr)) {
        return hr;
      }
    }
  } else {
    inner.vt = type.vt;
  }
  // With VT_I4 and two levels, the first round stores the VT_I4 and makes a VT_PTR to it; the
  // second stores that VT_PTR and makes another around it. The outermost goes to `out` by value
  // and the others stay in storage, which must therefore outlive the use of `out`.
  for (std::uint8_t i = 0; i < levels; ++i) {
    storage.typeDescs.push_back(std::make_unique<TYPEDESC>(inner));
    inner = TYPEDESC{};
    inner.vt = VT_PTR;
    inner.lptdesc = storage.typeDescs.back().get();
  }
  out = inner;
  return S_OK;
}

std::string Writer::fillInterface(const typelib::TypeInfo& type, ICreateTypeInfo* info) {
  const std::string typeName = narrow(type.name);
  // The base is added before the members, and before write() sets the flags that depend on it.
  for (std::size_t i = 0; i < type.interfaces.size(); ++i) {
    HREFTYPE base = 0;
    if (HRESULT hr = referenceTo(info, type.interfaces[i].name, &base); FAILED(hr)) {
      return fail(typeName, "the reference to " + narrow(type.interfaces[i].name), hr);
    }
    if (HRESULT hr = info->AddImplType(static_cast<UINT>(i), base); FAILED(hr)) {
      return fail(typeName, "AddImplType", hr);
    }
  }
  // A dispatch-only interface has no table of its own: its members are marked FUNC_DISPATCH and
  // get offset 0 instead of a slot.
  const bool dispatchOnly = type.kind == typelib::TypeKind::DispInterface;
  for (std::size_t m = 0; m < type.members.size(); ++m) {
    const typelib::Member& member = type.members[m];
    const std::string where = typeName + "." + narrow(member.name);
    // One per member: it has to last through AddFuncDesc, which reads the descriptions by pointer,
    // and goes at the end of the round.
    Storage storage;
    // Sized before the loop, because FUNCDESC later points into this array and it must not move.
    std::vector<ELEMDESC> params(member.params.size());
    for (std::size_t p = 0; p < member.params.size(); ++p) {
      const typelib::Param& param = member.params[p];
      ELEMDESC& desc = params[p];
      desc = ELEMDESC{};
      if (HRESULT hr = typeDesc(info, param.type, desc.tdesc, storage); FAILED(hr)) {
        return fail(where, "the type of parameter " + std::to_string(p + 1), hr);
      }
      desc.paramdesc.wParamFlags = param.flags;
      if ((param.flags & PARAMFLAG_FHASDEFAULT) != 0 && param.defaultValue) {
        auto value = std::make_unique<PARAMDESCEX>();
        // The structure carries its own size, which readers of type libraries expect to find
        // filled in.
        value->cBytes = sizeof(PARAMDESCEX);
        VariantInit(&value->varDefaultValue);
        const typelib::Constant& constant = *param.defaultValue;
        if (constant.vt == VT_DISPATCH || constant.vt == VT_UNKNOWN) {
          // No object: the null pointer, written as the number 0 that readers take for it.
          V_VT(&value->varDefaultValue) = VT_I4;
          V_I4(&value->varDefaultValue) = 0;
        } else if (constant.vt == VT_BSTR) {
          V_VT(&value->varDefaultValue) = VT_BSTR;
          // The variant owns this copy; the VariantClear loop after AddFuncDesc frees it.
          V_BSTR(&value->varDefaultValue) = SysAllocString(wide(constant.text).c_str());
        } else {
          V_VT(&value->varDefaultValue) = VT_I4;
          // Numbers of other types are written as 4-byte integers too, so a reader has to take the
          // meaning from the parameter's type, as the loader's defaultOf does.
          V_I4(&value->varDefaultValue) = constant.number;
        }
        desc.paramdesc.pparamdescex = value.get();
        storage.defaults.push_back(std::move(value));
      }
    }
    FUNCDESC func{};
    func.memid = member.id;
    func.funckind = dispatchOnly ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
    func.invkind = static_cast<INVOKEKIND>(member.kind);
    func.callconv = CC_STDCALL;
    func.cParams = static_cast<SHORT>(params.size());
    func.lprgelemdescParam = params.empty() ? nullptr : params.data();
    func.oVft = static_cast<SHORT>(dispatchOnly ? 0 : member.vtableOffset);
    func.wFuncFlags = member.flags;
    // The result's type uses the same storage as the parameters, and its failure is reported
    // together with AddFuncDesc's, after the defaults have been cleared.
    HRESULT hr = typeDesc(info, member.result, func.elemdescFunc.tdesc, storage);
    if (SUCCEEDED(hr)) {
      hr = info->AddFuncDesc(static_cast<UINT>(m), &func);
    }
    // Comes before the check of hr, so that default strings are freed when AddFuncDesc fails as
    // well.
    for (auto& value : storage.defaults) {
      VariantClear(&value->varDefaultValue);
    }
    if (FAILED(hr)) {
      return fail(where, "AddFuncDesc", hr);
    }
    // A property put's last parameter is the value and carries no name; the first unnamed
    // parameter of any other member ends the names given (the system cannot save an empty
    // name).
    std::vector<std::wstring> names{wide(member.name)};
    // The names start with the member's own. A property put with the parameters (index, value)
    // gives two names, the member's and "index"; a put with the value alone gives one.
    std::size_t named = member.params.size();
    if (member.kind == InvokeKind::PropertyPut || member.kind == InvokeKind::PropertyPutRef) {
      named = named > 0 ? named - 1 : 0;
    }
    for (std::size_t p = 0; p < named; ++p) {
      if (member.params[p].name.empty()) {
        break;
      }
      names.push_back(wide(member.params[p].name));
    }
    // Taken only when the list of names is complete: adding to it can move the strings and leave
    // earlier pointers dangling.
    std::vector<LPOLESTR> pointers;
    for (std::wstring& name : names) {
      pointers.push_back(name.data());
    }
    if (hr = info->SetFuncAndParamNames(static_cast<UINT>(m), pointers.data(),
                                        static_cast<UINT>(pointers.size()));
        FAILED(hr)) {
      return fail(where, "SetFuncAndParamNames", hr);
    }
  }
  return {};
}

std::string Writer::fillClass(const typelib::TypeInfo& type, ICreateTypeInfo* info) {
  const std::string typeName = narrow(type.name);
  // A class's interfaces keep the model's order through the index i. The flags of an entry, such
  // as default or source, can be set only after AddImplType has made that entry.
  for (std::size_t i = 0; i < type.interfaces.size(); ++i) {
    HREFTYPE ref = 0;
    if (HRESULT hr = referenceTo(info, type.interfaces[i].name, &ref); FAILED(hr)) {
      return fail(typeName, "the reference to " + narrow(type.interfaces[i].name), hr);
    }
    if (HRESULT hr = info->AddImplType(static_cast<UINT>(i), ref); FAILED(hr)) {
      return fail(typeName, "AddImplType", hr);
    }
    if (HRESULT hr = info->SetImplTypeFlags(static_cast<UINT>(i), type.interfaces[i].flags);
        FAILED(hr)) {
      return fail(typeName, "SetImplTypeFlags", hr);
    }
  }
  return {};
}

std::string Writer::write(const std::wstring& path) {
  if (HRESULT hr = LoadTypeLib(L"stdole2.tlb", &automationLibrary_); FAILED(hr)) {
    return fail("stdole2.tlb", "LoadTypeLib", hr);
  }
  // These two are the automation types that can be referred to by name. Any other name from
  // outside the library ends as VT_DISPATCH in typeDesc.
  for (const auto& [name, iid] :
       {std::pair{u"IUnknown", IID_IUnknown}, std::pair{u"IDispatch", IID_IDispatch}}) {
    ITypeInfo* info = nullptr;
    if (HRESULT hr = automationLibrary_->GetTypeInfoOfGuid(iid, &info); FAILED(hr)) {
      return fail("stdole2.tlb", "the type of " + narrow(name), hr);
    }
    // The map takes over the reference that GetTypeInfoOfGuid gave; the destructor releases it.
    automation_[name] = info;
  }

  // SYS_WIN64 fixes the pointer size at 8 bytes, so the slot offsets written later advance by 8
  // per slot.
  if (HRESULT hr = CreateTypeLib2(SYS_WIN64, path.c_str(), &library_out_); FAILED(hr)) {
    return fail("the file", "CreateTypeLib2", hr);
  }
  // Local copies, because the setters take writable, terminated strings and the model's are
  // neither wide nor ours to change.
  std::wstring name = wide(library_.name);
  std::wstring help = wide(library_.helpString);
  const GUID libraryGuid = systemGuid(library_.guid);
  HRESULT hr = library_out_->SetName(name.data());
  // The first failure skips the remaining setters and keeps its code for the one message below.
  if (SUCCEEDED(hr)) {
    hr = library_out_->SetGuid(libraryGuid);
  }
  if (SUCCEEDED(hr)) {
    hr = library_out_->SetVersion(library_.major, library_.minor);
  }
  if (SUCCEEDED(hr)) {
    hr = library_out_->SetLcid(library_.lcid);
  }
  if (SUCCEEDED(hr)) {
    hr = library_out_->SetLibFlags(library_.flags);
  }
  if (SUCCEEDED(hr) && !help.empty()) {
    hr = library_out_->SetDocString(help.data());
  }
  if (FAILED(hr)) {
    return fail("the library", "its attributes", hr);
  }

  // Every type exists before any refers to another, so order never matters for references.
  for (const typelib::TypeInfo& type : library_.types) {
    std::wstring typeName = wide(type.name);
    ICreateTypeInfo* info = nullptr;
    if (hr = library_out_->CreateTypeInfo(typeName.data(), systemKind(type.kind), &info);
        FAILED(hr)) {
      return fail(narrow(type.name), "CreateTypeInfo", hr);
    }
    // Stored before the attributes are set, so the destructor releases the type even when one of
    // them fails.
    infos_[type.name] = info;
    hr = info->SetGuid(systemGuid(type.guid));
    if (SUCCEEDED(hr)) {
      hr = info->SetVersion(type.major, type.minor);
    }
    if (SUCCEEDED(hr) && !type.helpString.empty()) {
      std::wstring typeHelp = wide(type.helpString);
      hr = info->SetDocString(typeHelp.data());
    }
    if (FAILED(hr)) {
      return fail(narrow(type.name), "its attributes", hr);
    }
  }
  for (const typelib::TypeInfo& type : library_.types) {
    // The second pass finds each type again by its name, so names within a library have to be
    // distinct.
    ICreateTypeInfo* info = infos_[type.name];
    std::string problem;
    switch (type.kind) {
      case typelib::TypeKind::DispInterface:
      case typelib::TypeKind::DualInterface:
      case typelib::TypeKind::Interface:
        problem = fillInterface(type, info);
        break;
      case typelib::TypeKind::CoClass:
        problem = fillClass(type, info);
        break;
      case typelib::TypeKind::Alias: {
        // Holds what the alias points through until SetTypeDescAlias has returned.
        Storage storage;
        TYPEDESC alias{};
        if (hr = typeDesc(info, type.aliasOf, alias, storage); SUCCEEDED(hr)) {
          hr = info->SetTypeDescAlias(&alias);
        }
        if (FAILED(hr)) {
          problem = fail(narrow(type.name), "SetTypeDescAlias", hr);
        }
        break;
      }
    }
    if (!problem.empty()) {
      return problem;
    }
    // Flags last: a dual interface's flag makes the system derive its dispatch half from the
    // interface it extends, which must be there by then.
    if (hr = info->SetTypeFlags(type.flags); FAILED(hr)) {
      return fail(narrow(type.name), "SetTypeFlags", hr);
    }
    // Laying out comes after the members and flags, since it works out the slots and sizes from
    // them.
    if (hr = info->LayOut(); FAILED(hr)) {
      return fail(narrow(type.name), "LayOut", hr);
    }
  }
  // The save comes last; any failure above returns without reaching it.
  if (hr = library_out_->SaveAllChanges(); FAILED(hr)) {
    return fail("the file", "SaveAllChanges", hr);
  }
  return {};
}

}  // namespace

std::string createSystemTypeLibrary(const typelib::Library& library, const std::wstring& path) {
  // S_FALSE, for a thread already initialized this way, counts as success and needs its own
  // CoUninitialize. A thread already in the multithreaded apartment gets a failure here; the work
  // then goes on in that apartment and nothing is undone at the end.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string problem;
  {
    // The inner scope makes the writer release its COM objects before CoUninitialize runs.
    Writer writer(library);
    problem = writer.write(path);
  }
  if (SUCCEEDED(init)) {
    CoUninitialize();
  }
  return problem;
}

}  // namespace qv::com::windows
