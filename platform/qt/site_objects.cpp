/*
 * Passes what a control does to its container on to the owner: ambient queries, extender and
 * property changes, and events, whose arguments become Qt values first. The property bag stands
 * apart and works on its own storage. Once detached, the site and the sink still answer with
 * success, using an empty name and user mode on, and drop notifications.
 */
#include "platform/qt/site_objects.h"

#include <iterator>

#include "platform/qt/variant_conversion.h"

namespace qv::qt {

using com::HResult;

namespace {

// Passes write() a default that cannot equal the value, being one character longer: "0" goes with
// "0" plus U+0001. A comparison with the default therefore never matches, even for an empty value.
void storeAlways(host::PropertyBag& bag, std::u16string_view name, std::u16string_view value) {
  std::u16string never(value);
  never.push_back(u'\x01');
  bag.write(name, value, never);
}

}  // namespace

HResult BagObject::Read(const char16_t* name, com::BSTR* value) {
  if (value == nullptr) {
    return com::E_POINTER;
  }
  *value = nullptr;
  if (name == nullptr) {
    return com::E_INVALIDARG;
  }
  if (!bag_.contains(name)) {
    // S_FALSE is a success code, so a caller testing only for failure sees a null string here; a
    // stored empty value answers S_OK instead.
    return com::S_FALSE;
  }
  *value = com::sysAllocString(bag_.read(name, u""));
  return com::S_OK;
}

HResult BagObject::Write(const char16_t* name, const char16_t* value) {
  if (name == nullptr) {
    return com::E_INVALIDARG;
  }
  // A null value is stored as an empty string, so the name still counts as present.
  storeAlways(bag_, name, value != nullptr ? std::u16string_view(value) : std::u16string_view());
  return com::S_OK;
}

HResult BagObject::GetCount(std::uint32_t* count) {
  if (count == nullptr) {
    return com::E_POINTER;
  }
  *count = static_cast<std::uint32_t>(bag_.size());
  return com::S_OK;
}

HResult BagObject::GetEntry(std::uint32_t index, com::BSTR* name, com::BSTR* value) {
  if (name == nullptr || value == nullptr) {
    return com::E_POINTER;
  }
  *name = nullptr;
  *value = nullptr;
  if (index >= bag_.size()) {
    return com::E_INVALIDARG;
  }
  // Walks from the first entry on each call; valid indexes run from 0 to GetCount() - 1.
  auto entry = bag_.entries().begin();
  std::advance(entry, index);
  *name = com::sysAllocString(entry->first);
  *value = com::sysAllocString(entry->second);
  return com::S_OK;
}

HResult SiteObject::GetAmbientDisplayName(com::BSTR* name) {
  if (name == nullptr) {
    return com::E_POINTER;
  }
  *name = com::sysAllocString(owner_ != nullptr ? owner_->ambientDisplayName() : std::u16string());
  return com::S_OK;
}

HResult SiteObject::GetAmbientUserMode(com::VariantBool* userMode) {
  if (userMode == nullptr) {
    return com::E_POINTER;
  }
  *userMode =
      (owner_ == nullptr || owner_->ambientUserMode()) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
  return com::S_OK;
}

HResult SiteObject::SetExtenderProperty(const char16_t* name, com::VariantBool value) {
  if (name == nullptr) {
    return com::E_INVALIDARG;
  }
  // The match is case-sensitive, and other names are accepted without effect.
  if (owner_ != nullptr && std::u16string_view(name) == u"Visible") {
    owner_->extenderVisible(value != com::VARIANT_FALSE);
  }
  return com::S_OK;
}

HResult SiteObject::OnPropertyChanged(const char16_t* name) {
  if (name == nullptr) {
    return com::E_INVALIDARG;
  }
  if (owner_ != nullptr) {
    owner_->propertyChanged(name);
  }
  return com::S_OK;
}

HResult EventSink::QueryInterface(const com::Guid& iid, void** out) {
  if (out == nullptr) {
    return com::E_POINTER;
  }
  *out = nullptr;
  if (iid == com::IUnknown::kIid || iid == com::IDispatch::kIid || iid == eventIid_) {
    // The caller owns this reference and must release it. Even for the event identifier it
    // receives the IDispatch pointer, so events have to come through Invoke.
    AddRef();
    *out = static_cast<com::IDispatch*>(this);
    return com::S_OK;
  }
  return com::E_NOINTERFACE;
}

HResult EventSink::GetTypeInfoCount(std::uint32_t* count) {
  if (count == nullptr) {
    return com::E_POINTER;
  }
  *count = 0;
  return com::S_OK;
}

HResult EventSink::GetTypeInfo(std::uint32_t, std::uint32_t, void** typeInfo) {
  if (typeInfo == nullptr) {
    return com::E_POINTER;
  }
  *typeInfo = nullptr;
  return com::E_NOTIMPL;
}

HResult EventSink::GetIDsOfNames(const com::Guid&, const char16_t* const*, std::uint32_t count,
                                 std::uint32_t, com::DispId* ids) {
  for (std::uint32_t i = 0; ids != nullptr && i < count; ++i) {
    // -1 is the dispatch identifier for an unknown name; no name resolves here, so a source must
    // raise events by number.
    ids[i] = -1;
  }
  return com::DISP_E_UNKNOWNNAME;
}

HResult EventSink::Invoke(com::DispId id, const com::Guid&, std::uint32_t, std::uint16_t,
                          com::DispParams* params, com::Variant* result, com::ExcepInfo*,
                          std::uint32_t*) {
  if (result != nullptr) {
    result->clear();
  }
  QVariantList args;
  if (params != nullptr && params->rgvarg != nullptr) {
    // Dispatch arguments arrive last first.
    for (std::uint32_t i = params->cArgs; i > 0; --i) {
      // For an event raised with (a, b), rgvarg holds b, a; counting down from cArgs reads index 1
      // and then 0, which gives the owner a, b.
      args.push_back(toQVariant(params->rgvarg[i - 1]));
    }
  }
  if (owner_ != nullptr) {
    owner_->eventRaised(id, args);
  }
  return com::S_OK;
}

}  // namespace qv::qt
