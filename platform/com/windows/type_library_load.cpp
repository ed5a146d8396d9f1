// Included before the system's headers, whose macros (S_OK, VARIANT_TRUE, ...) would otherwise
// rewrite the model's names.
#include "platform/com/windows/type_library_load.h"

#include "platform/base/utf.h"
#include "platform/com/windows/system_guid.h"

#include <windows.h>
// After windows.h, which it needs.
#include <oleauto.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

namespace qv::com::windows {

namespace {

// Null reads as empty, which lets callers pass on a string that the system left unset. The cast
// relies on wchar_t being 16 bits on Windows.
std::u16string fromWide(const wchar_t* text) {
  if (text == nullptr) {
    return {};
  }
  return std::u16string(reinterpret_cast<const char16_t*>(text), std::wcslen(text));
}

std::wstring toWide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

std::string utf8(const wchar_t* text) {
  return base::toUtf8(fromWide(text));
}

std::string hex(HRESULT hr) {
  char text[16];
  // The cast matches %lX; a failure code such as E_FAIL comes out as 0x80004005.
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// An interface pointer released when it goes.
template <class T>
class Held {
 public:
  Held() = default;
  ~Held() {
    if (p_ != nullptr) {
      p_->Release();
    }
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // For a call's out-parameter. It does not release what is already held, so each Held is filled
  // at most once.
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Owns one string that the system allocates. SysFreeString accepts null, so a string that was
// never filled needs no check. Like Held, it is to be filled once.
class Bstr {
 public:
  ~Bstr() { SysFreeString(text_); }
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ::BSTR* out() { return &text_; }
  // A copy, which outlives this object; it ends at the first null character.
  std::u16string text() const { return fromWide(text_); }

 private:
  ::BSTR text_ = nullptr;
};

// The result code is not looked at: a failed call leaves the string null, and the name comes back
// empty.
std::u16string nameOf(ITypeInfo* info) {
  Bstr name;
  info->GetDocumentation(MEMBERID_NIL, name.out(), nullptr, nullptr, nullptr);
  return name.text();
}

// The file name alone, as an import names its library.
std::u16string fileNameOf(const std::u16string& path) {
  // "C:\libs\a.tlb" gives "a.tlb"; text without a slash of either kind comes back whole.
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// The answer is text to show, not a path to open: when the registry knows no file for the library,
// it is a sentence saying so.
std::string registeredPath(const GUID& guid, WORD major, WORD minor, LCID lcid) {
  Bstr path;
  if (FAILED(QueryPathOfRegTypeLib(guid, major, minor, lcid, path.out()))) {
    return "not registered; loaded by the system from where the importing library says";
  }
  // The prefix that lifts the length limit is no part of the file's name.
  std::u16string file = path.text();
  // "\\?\C:\a.tlb" becomes "C:\a.tlb": the prefix is four characters long.
  if (file.starts_with(u"\\\\?\\")) {
    file.erase(0, 4);
  }
  return base::toUtf8(file);
}

// Turns an open system library into the model, and is used once, through read(). The library's
// attributes come first, then each type with its bases and members. Following a reference to
// another type gives its name and, on the way, notes the library it comes from as an import. What
// cannot be resolved or has no form in the model is listed in out_ and the reading goes on. The
// library pointer is borrowed, so the caller must keep it alive.
class Reader {
 public:
  explicit Reader(ITypeLib* library) : library_(library) {}

  LoadedLibrary read();

 private:
  std::u16string referencedName(ITypeInfo* from, HREFTYPE ref, const std::u16string& where);
  typelib::Type typeOf(ITypeInfo* from, const TYPEDESC& desc, const std::u16string& where);
  std::optional<typelib::Constant> defaultOf(const ELEMDESC& param, const typelib::Type& type);
  void readMembers(ITypeInfo* info, const TYPEATTR& attributes, typelib::TypeInfo& out);
  void readImplemented(ITypeInfo* info, const TYPEATTR& attributes, typelib::TypeInfo& out);
  typelib::TypeInfo readType(ITypeInfo* info, const TYPEATTR& attributes);

  ITypeLib* library_;
  LoadedLibrary out_;
};

// Answers the type's name, or an empty one with a note in `unresolved` when the type cannot be
// loaded. It also adds the type's home library to the imports when that is another library not yet
// listed.
std::u16string Reader::referencedName(ITypeInfo* from, HREFTYPE ref, const std::u16string& where) {
  Held<ITypeInfo> target;
  if (const HRESULT hr = from->GetRefTypeInfo(ref, target.out()); FAILED(hr)) {
    out_.unresolved.push_back("a type used by " + base::toUtf8(where) +
                              " cannot be loaded (HRESULT " + hex(hr) + ")");
    return {};
  }
  const std::u16string name = nameOf(target.get());
  Held<ITypeLib> home;
  UINT index = 0;
  // A type from this same library is no import. The comparison of identifiers further down also
  // catches the library when it is reached through a different pointer.
  if (FAILED(target->GetContainingTypeLib(home.out(), &index)) || home.get() == library_) {
    return name;
  }
  TLIBATTR* attributes = nullptr;
  if (FAILED(home->GetLibAttr(&attributes))) {
    return name;
  }
  const Guid guid = ourGuid(attributes->guid);
  // Imports are told apart by identifier, so a library used by many types is listed once.
  bool known = false;
  for (const typelib::ImportedLibrary& import : out_.library.imports) {
    known = known || import.guid == guid;
  }
  if (!known && guid != out_.library.guid) {
    Bstr libraryName;
    home->GetDocumentation(-1, libraryName.out(), nullptr, nullptr, nullptr);
    const std::string location = registeredPath(attributes->guid, attributes->wMajorVerNum,
                                                attributes->wMinorVerNum, attributes->lcid);
    // Both lists grow together: importLocations[i] belongs to imports[i], and an entry added to
    // one alone would shift the pairing.
    out_.library.imports.push_back(
        typelib::ImportedLibrary{libraryName.text(), fileNameOf(base::fromUtf8(location)), guid,
                                 attributes->wMajorVerNum, attributes->wMinorVerNum});
    out_.importLocations.push_back(location);
  }
  // Released only now because the version and locale are still read from it for the import's
  // entry.
  home->ReleaseTLibAttr(attributes);
  return name;
}

// The reverse of the writer's nesting: VT_PTR to VT_PTR to VT_I4 gives VT_I4 with indirection 2. A
// referenced type also gives its name, which stays empty when it cannot be loaded.
typelib::Type Reader::typeOf(ITypeInfo* from, const TYPEDESC& desc, const std::u16string& where) {
  typelib::Type type;
  const TYPEDESC* inner = &desc;
  // A library's pointer chains are short; a longer one than the model can count is shown as far
  // as it goes.
  while (inner->vt == VT_PTR && inner->lptdesc != nullptr && type.indirection < 255) {
    ++type.indirection;
    inner = inner->lptdesc;
  }
  type.vt = static_cast<VarType>(inner->vt);
  if (inner->vt == VT_USERDEFINED) {
    type.userType = referencedName(from, inner->hreftype, where);
  }
  return type;
}

// The writer keeps every number as a 4-byte integer and no object as its 0; the parameter's
// type says which it was.
std::optional<typelib::Constant> Reader::defaultOf(const ELEMDESC& param,
                                                   const typelib::Type& type) {
  // The pointer to the default has meaning only with its flag, so both are tested before it is
  // followed.
  if ((param.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT) == 0 ||
      param.paramdesc.pparamdescex == nullptr) {
    return std::nullopt;
  }
  const VARIANT& value = param.paramdesc.pparamdescex->varDefaultValue;
  typelib::Constant constant;
  if (V_VT(&value) == VT_BSTR) {
    constant.vt = VT_BSTR;
    constant.text = fromWide(V_BSTR(&value));
    return constant;
  }
  // The system's conversion takes its source as writable; this one holds no string to free.
  VARIANT source = value;
  VARIANT number;
  VariantInit(&number);
  // A default that is no number keeps its own type without a value, so the parameter still shows
  // as having one.
  if (FAILED(VariantChangeType(&number, &source, 0, VT_I4))) {
    constant.vt = static_cast<VarType>(V_VT(&value));
    return constant;
  }
  constant.number = V_I4(&number);
  // A 0 for an interface pointer becomes a null VT_DISPATCH, and for VT_UNKNOWN a null VT_UNKNOWN.
  // A -1 for a VT_BOOL parameter becomes a VT_BOOL with the number -1. A 5 for a VT_I2 parameter
  // stays as stored, normally VT_I4.
  const bool object = type.vt == VT_DISPATCH || type.vt == VT_UNKNOWN ||
                      (type.vt == VT_USERDEFINED && type.indirection > 0);
  if (object && constant.number == 0) {
    constant.vt = type.vt == VT_UNKNOWN ? VT_UNKNOWN : VT_DISPATCH;
  } else if (type.vt == VT_BOOL) {
    constant.vt = VT_BOOL;
  } else {
    constant.vt = static_cast<VarType>(V_VT(&value));
  }
  return constant;
}

// The system lists a dispatch interface with IDispatch's members (and IUnknown's) first, as
// restricted ones; the library declares them in the interface it extends, so they are not
// shown as this one's.
UINT inheritedMembers(ITypeInfo* info, const TYPEATTR& attributes) {
  // Other kinds list just their own functions, so nothing is skipped for them.
  if (attributes.typekind != TKIND_DISPATCH || attributes.cImplTypes == 0) {
    return 0;
  }
  FUNCDESC* first = nullptr;
  if (attributes.cFuncs == 0 || FAILED(info->GetFuncDesc(0, &first))) {
    return 0;
  }
  // The first function's id tells whether the inherited members are listed at all; with any other
  // id, reading starts at function 0.
  const bool listed = first->memid == 0x60000000;
  info->ReleaseFuncDesc(first);
  HREFTYPE ref = 0;
  Held<ITypeInfo> base;
  if (!listed || FAILED(info->GetRefTypeOfImplType(0, &ref)) ||
      FAILED(info->GetRefTypeInfo(ref, base.out()))) {
    return 0;
  }
  TYPEATTR* baseAttributes = nullptr;
  if (FAILED(base->GetTypeAttr(&baseAttributes))) {
    return 0;
  }
  // The base's table size in bytes over the size of a pointer gives its number of slots. For
  // IDispatch in a 64-bit process that is 56 / 8 = 7, so functions 0 to 6 are skipped.
  const UINT slots = baseAttributes->cbSizeVft / sizeof(void*);
  base->ReleaseTypeAttr(baseAttributes);
  // A base with more slots than there are functions cannot be listed in full, so nothing is
  // skipped rather than everything.
  return slots <= attributes.cFuncs ? slots : 0;
}

void Reader::readMembers(ITypeInfo* info, const TYPEATTR& attributes, typelib::TypeInfo& out) {
  for (UINT i = inheritedMembers(info, attributes); i < attributes.cFuncs; ++i) {
    FUNCDESC* func = nullptr;
    // A function that cannot be read is left out, and the others are still read.
    if (FAILED(info->GetFuncDesc(i, &func))) {
      continue;
    }
    typelib::Member member;
    member.id = func->memid;
    member.kind = static_cast<InvokeKind>(func->invkind);
    member.flags = func->wFuncFlags;
    // -1 marks a member without a slot, which keeps it apart from a real slot at offset 0.
    member.vtableOffset = func->funckind == FUNC_DISPATCH ? -1 : func->oVft;
    // The system gives the names of the first member with an id, which the accessors of one
    // property share; their parameters are named alike.
    std::vector<::BSTR> names(static_cast<std::size_t>(func->cParams) + 1, nullptr);
    // GetNames puts the member's name at 0 and parameter p's at p + 1, hence one place more than
    // there are parameters. Places it does not fill stay null and read as empty names.
    UINT count = 0;
    info->GetNames(func->memid, names.data(), static_cast<UINT>(names.size()), &count);
    member.name = fromWide(names[0]);
    const std::u16string where = out.name + u"." + member.name;
    member.result = typeOf(info, func->elemdescFunc.tdesc, where);
    for (SHORT p = 0; p < func->cParams; ++p) {
      const ELEMDESC& desc = func->lprgelemdescParam[p];
      typelib::Param param;
      param.type = typeOf(info, desc.tdesc, where);
      param.flags = desc.paramdesc.wParamFlags;
      // The last parameter of a property put is the value, which carries no name in a library. The
      // shared list of names could otherwise lend it one from another accessor.
      const bool value =
          (member.kind == InvokeKind::PropertyPut || member.kind == InvokeKind::PropertyPutRef) &&
          p + 1 == func->cParams;
      // With count 2, the member and one parameter have names, so p = 0 is named and p = 1 is not.
      // A return value stays unnamed as well.
      if (!value && (param.flags & PARAMFLAG_FRETVAL) == 0 && static_cast<UINT>(p) + 1 < count) {
        param.name = fromWide(names[static_cast<std::size_t>(p) + 1]);
      }
      param.defaultValue = defaultOf(desc, param.type);
      member.params.push_back(std::move(param));
    }
    // Goes over all places, filled or not, since SysFreeString ignores null.
    for (::BSTR name : names) {
      SysFreeString(name);
    }
    // The types and defaults above were read through pointers into this description, so it is
    // released only after the last parameter.
    info->ReleaseFuncDesc(func);
    out.members.push_back(std::move(member));
  }
}

// For an interface the entries are what it extends, for a class what it implements. An entry whose
// reference cannot be had is left out; one whose type cannot be loaded stays, with an empty name.
void Reader::readImplemented(ITypeInfo* info, const TYPEATTR& attributes, typelib::TypeInfo& out) {
  for (UINT i = 0; i < attributes.cImplTypes; ++i) {
    HREFTYPE ref = 0;
    if (FAILED(info->GetRefTypeOfImplType(i, &ref))) {
      continue;
    }
    typelib::ImplementedInterface implemented;
    implemented.name = referencedName(info, ref, out.name);
    INT flags = 0;
    // Entry flags are a matter for classes; for other kinds the field keeps its initial value.
    if (attributes.typekind == TKIND_COCLASS && SUCCEEDED(info->GetImplTypeFlags(i, &flags))) {
      implemented.flags = static_cast<std::uint16_t>(flags);
    }
    out.interfaces.push_back(std::move(implemented));
  }
}

typelib::TypeInfo Reader::readType(ITypeInfo* info, const TYPEATTR& attributes) {
  typelib::TypeInfo type;
  Bstr name;
  Bstr help;
  info->GetDocumentation(MEMBERID_NIL, name.out(), help.out(), nullptr, nullptr);
  // Set before the bases and members are read, because their messages about unresolved types name
  // this type.
  type.name = name.text();
  type.helpString = help.text();
  type.guid = ourGuid(attributes.guid);
  type.major = attributes.wMajorVerNum;
  type.minor = attributes.wMinorVerNum;
  type.flags = attributes.wTypeFlags;
  switch (attributes.typekind) {
    case TKIND_COCLASS:
      type.kind = typelib::TypeKind::CoClass;
      readImplemented(info, attributes, type);
      break;
    case TKIND_ALIAS:
      type.kind = typelib::TypeKind::Alias;
      type.aliasOf = typeOf(info, attributes.tdescAlias, type.name);
      break;
    case TKIND_DISPATCH:
      type.kind = typelib::TypeKind::DispInterface;
      readImplemented(info, attributes, type);
      readMembers(info, attributes, type);
      break;
    // Reached by table interfaces: read() has already turned away enums, structs, modules and
    // unions. The dual flag is also present on the table half that read() passes in, which is how
    // a dual interface is recognized here.
    default:
      type.kind = (attributes.wTypeFlags & TYPEFLAG_FDUAL) != 0 ? typelib::TypeKind::DualInterface
                                                                : typelib::TypeKind::Interface;
      readImplemented(info, attributes, type);
      readMembers(info, attributes, type);
      break;
  }
  return type;
}

// The kinds of type that the model has no form for; null for the ones it has.
const char* unmodelledKind(TYPEKIND kind) {
  switch (kind) {
    case TKIND_ENUM:
      return "enum";
    case TKIND_RECORD:
      return "struct";
    case TKIND_MODULE:
      return "module";
    case TKIND_UNION:
      return "union";
    default:
      return nullptr;
  }
}

LoadedLibrary Reader::read() {
  TLIBATTR* attributes = nullptr;
  // Comes before the types, because referencedName compares identifiers with this one to keep the
  // library out of its own imports. On failure the fields keep their initial values and the
  // reading goes on.
  if (SUCCEEDED(library_->GetLibAttr(&attributes))) {
    out_.library.guid = ourGuid(attributes->guid);
    out_.library.major = attributes->wMajorVerNum;
    out_.library.minor = attributes->wMinorVerNum;
    out_.library.lcid = attributes->lcid;
    out_.library.flags = attributes->wLibFlags;
    library_->ReleaseTLibAttr(attributes);
  }
  Bstr name;
  Bstr help;
  Bstr helpFile;
  // Index -1 asks for the library's own texts instead of those of a type.
  library_->GetDocumentation(-1, name.out(), help.out(), nullptr, helpFile.out());
  out_.library.name = name.text();
  out_.library.helpString = help.text();
  out_.library.helpFile = helpFile.text();

  const UINT count = library_->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    Held<ITypeInfo> info;
    // One unreadable type is noted by its index and does not stop the others.
    if (const HRESULT hr = library_->GetTypeInfo(i, info.out()); FAILED(hr)) {
      out_.unresolved.push_back("type " + std::to_string(i) + " cannot be read (HRESULT " +
                                hex(hr) + ")");
      continue;
    }
    TYPEATTR* typeAttributes = nullptr;
    if (FAILED(info->GetTypeAttr(&typeAttributes))) {
      continue;
    }
    if (const char* kind = unmodelledKind(typeAttributes->typekind)) {
      out_.notShown.push_back(base::toUtf8(nameOf(info.get())) + " (" + kind + ")");
      // Each way out of this round gives the attributes back to the type they came from.
      info->ReleaseTypeAttr(typeAttributes);
      continue;
    }
    // A dual interface shows as its dispatch half; its table half is what the library says,
    // every member with its slot.
    Held<ITypeInfo> table;
    HREFTYPE tableRef = 0;
    // Index -1 asks a dual interface's dispatch half for its table half. If any step here fails,
    // the round falls through and the dispatch half is read instead.
    if (typeAttributes->typekind == TKIND_DISPATCH &&
        (typeAttributes->wTypeFlags & TYPEFLAG_FDUAL) != 0 &&
        SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &tableRef)) &&
        SUCCEEDED(info->GetRefTypeInfo(tableRef, table.out()))) {
      TYPEATTR* tableAttributes = nullptr;
      if (SUCCEEDED(table->GetTypeAttr(&tableAttributes))) {
        // Read with the table half's own attributes: its counts of functions and bases differ from
        // the dispatch half's.
        out_.library.types.push_back(readType(table.get(), *tableAttributes));
        table->ReleaseTypeAttr(tableAttributes);
        info->ReleaseTypeAttr(typeAttributes);
        continue;
      }
    }
    out_.library.types.push_back(readType(info.get(), *typeAttributes));
    info->ReleaseTypeAttr(typeAttributes);
  }
  // A member is not moved on return by itself, so the move is written out. It leaves the reader
  // spent, so read() can be called just once.
  return std::move(out_);
}

// COM on this thread for as long as a lookup lasts.
class Apartment {
 public:
  // The result is kept because only a successful call, S_FALSE included, may be balanced by
  // CoUninitialize. On a thread already in the other kind of apartment the call fails, and the
  // lookup uses the apartment that is there.
  Apartment() : initialized_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~Apartment() {
    if (SUCCEEDED(initialized_)) {
      CoUninitialize();
    }
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  HRESULT initialized_;
};

Error failure(HRESULT hr, const std::string& message) {
  return Error{static_cast<HResult>(hr), message};
}

// `path` is what the system opens; `shown` is the same place as text for the message and for the
// result's location.
Result<LoadedLibrary> loadFrom(const std::wstring& path, const std::string& shown) {
  Apartment apartment;
  // Declared after the apartment and so destroyed before it: the library must be released while
  // COM is still initialized.
  Held<ITypeLib> library;
  // REGKIND_NONE loads the library without registering it, so looking at a file leaves the
  // registry as it was.
  if (const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.out()); FAILED(hr)) {
    return failure(hr, "com: " + shown + " carries no type library the system can read (HRESULT " +
                           hex(hr) + ")");
  }
  LoadedLibrary loaded = Reader(library.get()).read();
  loaded.location = shown;
  return loaded;
}

struct Version {
  WORD major = 0;
  WORD minor = 0;
};

// A version key's name, "major.minor" in hexadecimal as the registration writes it.
std::optional<Version> parseVersion(const wchar_t* text) {
  unsigned major = 0;
  unsigned minor = 0;
  wchar_t rest = 0;
  // `rest` catches anything after the minor number. "1.0" converts two fields and is accepted,
  // "1.0x" converts three and "1" only one, and both are refused. The digits are hexadecimal, so
  // "A.1" is version 10.1. Each part has to fit in a WORD.
  if (std::swscanf(text, L"%x.%x%lc", &major, &minor, &rest) != 2 || major > 0xFFFF ||
      minor > 0xFFFF) {
    return std::nullopt;
  }
  return Version{static_cast<WORD>(major), static_cast<WORD>(minor)};
}

// The key's unnamed value as text. A missing key, a value of another type, one too long for the
// buffer and an empty one all answer nothing, so the caller moves on to its next candidate.
std::optional<std::wstring> defaultValue(HKEY root, const std::wstring& key) {
  wchar_t data[MAX_PATH * 4] = {};
  DWORD size = sizeof data;
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, data, &size) !=
          ERROR_SUCCESS ||
      data[0] == 0) {
    return std::nullopt;
  }
  return std::wstring(data);
}

// The file of the highest version registered under `key`: the first locale's 64-bit file,
// else its 32-bit one.
std::optional<std::wstring> registeredFile(HKEY root, const std::wstring& key) {
  HKEY versions = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &versions) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<Version> best;
  std::wstring bestName;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    // Set anew each round: the call replaces it with the length of the name it found, which would
    // then pass for the buffer's size.
    DWORD length = static_cast<DWORD>(std::size(name));
    if (RegEnumKeyExW(versions, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    const std::optional<Version> version = parseVersion(name);
    // Compared as numbers, not as text: "10.0" is version 16.0 and beats "9.0", although it sorts
    // before it as a string. Keys that are not versions are passed over.
    if (version && (!best || version->major > best->major ||
                    (version->major == best->major && version->minor > best->minor))) {
      best = version;
      // The key's own spelling is kept to build the path, since a version formatted again might
      // not match it.
      bestName = name;
    }
  }
  RegCloseKey(versions);
  if (!best) {
    return std::nullopt;
  }
  const std::wstring versionKey = key + L"\\" + bestName;
  HKEY locales = nullptr;
  if (RegOpenKeyExW(root, versionKey.c_str(), 0, KEY_READ, &locales) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::wstring> file;
  // Stops at the first subkey that yields a file. Subkeys with neither a win64 nor a win32 entry,
  // such as FLAGS or HELPDIR, are passed over.
  for (DWORD i = 0; !file; ++i) {
    DWORD length = static_cast<DWORD>(std::size(name));
    if (RegEnumKeyExW(locales, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    const std::wstring locale = versionKey + L"\\" + name;
    // A 64-bit file wins within a locale, but a 32-bit file in an earlier locale wins over a
    // 64-bit one in a later locale.
    file = defaultValue(root, locale + L"\\win64");
    if (!file) {
      file = defaultValue(root, locale + L"\\win32");
    }
  }
  RegCloseKey(locales);
  return file;
}

}  // namespace

Result<LoadedLibrary> loadTypeLibraryFile(const std::string& path) {
  const std::u16string wide = base::fromUtf8(path);
  const std::wstring file = toWide(wide);
  // Asked first so that a path that cannot be reached gets its own message with the system's
  // error, apart from a file that exists but carries no type library.
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return failure(
        HRESULT_FROM_WIN32(error),
        "com: cannot open " + path + ": no such file (error " + std::to_string(error) + ")");
  }
  return loadFrom(file, path);
}

Result<LoadedLibrary> loadRegisteredTypeLibrary(const Guid& libid) {
  // The braced form has 38 characters and a terminator, which fit in the 40.
  wchar_t braced[40] = {};
  StringFromGUID2(systemGuid(libid), braced, 40);
  const std::wstring key = std::wstring(L"Software\\Classes\\TypeLib\\") + braced;
  // The user's registrations are searched before the machine's. The first store with a file
  // decides: if that file fails to load, its error is the answer and the other store is not tried.
  const struct {
    HKEY root;
    const char* name;
  } stores[] = {{HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
                {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"}};
  std::string tried;
  for (const auto& store : stores) {
    const std::optional<std::wstring> file = registeredFile(store.root, key);
    if (file) {
      return loadFrom(*file, base::toUtf8(fromWide(file->c_str())));
    }
    // Gathers the places searched into one phrase for the message, the second joined to the first
    // by ", nor in ".
    tried += std::string(tried.empty() ? "" : ", nor in ") + store.name + "\\" + utf8(key.c_str());
  }
  return failure(TYPE_E_LIBNOTREGISTERED, "com: type library " + libid.toString() +
                                              " is found nowhere: not registered in " + tried);
}

}  // namespace qv::com::windows
