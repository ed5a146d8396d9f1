// Our headers first: the system's macros would rewrite their names.
#include "platform/com/windows/control_support.h"

#include <algorithm>
#include <map>
#include <new>

#include "platform/com/windows/counted.h"
#include "platform/com/windows/module_type_library.h"
#include "platform/com/windows/server_module.h"
#include "platform/com/windows/system_guid.h"
#include "platform/com/windows/system_string.h"

#include <ocidl.h>
#include <olectl.h>

namespace qv::com::windows {

namespace {

// Counted references to the system's interfaces, released with their holder.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* owned) : p_(owned) {}
  Ref(const Ref& other) : p_(other.p_) {
    if (p_ != nullptr) {
      p_->AddRef();
    }
  }
  Ref& operator=(Ref other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_ != nullptr) {
      p_->Release();
    }
  }
  static Ref borrow(T* p) {
    if (p != nullptr) {
      p->AddRef();
    }
    return Ref(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    *this = Ref();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// A system interface of the control's object: it counts on, and answers as, the object.
template <class Interface>
class Part : public Interface {
 public:
  explicit Part(com::IUnknown& outer) : outer_(outer) {}
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return outer_.QueryInterface(ourGuid(iid), out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_.Release(); }

 protected:
  ~Part() = default;
  com::IUnknown& outer_;
};

// One event interface's connection point: the sinks connected under one identifier. It is an
// object of its own to QueryInterface and counts its references on the control.
class ConnectionPoint final : public ::IConnectionPoint {
 public:
  ConnectionPoint(com::IUnknown& outer, ::IConnectionPointContainer& container, const GUID& iid)
      : outer_(outer), container_(container), iid_(iid) {}
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;
  ~ConnectionPoint() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IConnectionPoint) {
      return E_NOINTERFACE;
    }
    *out = static_cast<::IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_.Release(); }

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
    if (iid == nullptr) {
      return E_POINTER;
    }
    *iid = iid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetConnectionPointContainer(::IConnectionPointContainer** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    container_.AddRef();
    *out = &container_;
    return S_OK;
  }
  // The sink must answer the event interface's identifier.
  HRESULT STDMETHODCALLTYPE Advise(::IUnknown* sink, DWORD* cookie) override {
    if (cookie == nullptr) {
      return E_POINTER;
    }
    *cookie = 0;
    if (sink == nullptr) {
      return E_POINTER;
    }
    Ref<::IDispatch> events;
    if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(events.put()))) || !events) {
      return CONNECT_E_CANNOTCONNECT;
    }
    const DWORD given = nextCookie_++;
    sinks_.emplace(given, std::move(events));
    *cookie = given;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    return sinks_.erase(cookie) == 1 ? S_OK : CONNECT_E_NOCONNECTION;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override {
    if (out != nullptr) {
      *out = nullptr;
    }
    return E_NOTIMPL;
  }

  const GUID& iid() const { return iid_; }

  void fire(DISPID id, std::span<const std::u16string> args) {
    std::vector<std::pair<DWORD, Ref<::IDispatch>>> called(sinks_.begin(), sinks_.end());
    // Dispatch arguments go last first.
    std::vector<VARIANT> values(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      VARIANT& value = values[args.size() - 1 - i];
      VariantInit(&value);
      V_VT(&value) = VT_BSTR;
      V_BSTR(&value) = reinterpret_cast<::BSTR>(systemString(args[i]));
    }
    for (auto& [cookie, sink] : called) {
      if (sinks_.count(cookie) == 0) {
        continue;
      }
      DISPPARAMS params{values.data(), nullptr, static_cast<UINT>(values.size()), 0};
      // What a sink answers is its own affair; the event has been raised either way.
      sink->Invoke(id, ::GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                   nullptr);
    }
    for (VARIANT& value : values) {
      VariantClear(&value);
    }
  }
  void disconnectAll() { sinks_.clear(); }

 private:
  com::IUnknown& outer_;
  ::IConnectionPointContainer& container_;
  GUID iid_;
  std::map<DWORD, Ref<::IDispatch>> sinks_;
  DWORD nextCookie_ = 1;
};

// The control's connection points in order; it holds the control.
class PointEnumerator final : public Counted<IEnumConnectionPoints> {
 public:
  PointEnumerator(::IConnectionPointContainer* container, std::vector<::IConnectionPoint*> points,
                  std::size_t next)
      : container_(Ref<::IConnectionPointContainer>::borrow(container)),
        points_(std::move(points)),
        next_(next) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return answer(iid, IID_IEnumConnectionPoints, out);
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, ::IConnectionPoint** out, ULONG* fetched) override {
    if (out == nullptr || (count != 1 && fetched == nullptr)) {
      return E_POINTER;
    }
    ULONG done = 0;
    while (done < count && next_ < points_.size()) {
      out[done] = points_[next_++];
      out[done]->AddRef();
      ++done;
    }
    if (fetched != nullptr) {
      *fetched = done;
    }
    return done == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const std::size_t left = points_.size() - next_;
    const std::size_t skipped = std::min<std::size_t>(left, count);
    next_ += skipped;
    return skipped == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** copy) override {
    if (copy == nullptr) {
      return E_POINTER;
    }
    *copy = new (std::nothrow) PointEnumerator(container_.get(), points_, next_);
    return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  Ref<::IConnectionPointContainer> container_;
  std::vector<::IConnectionPoint*> points_;
  std::size_t next_;
};

}  // namespace

struct ControlSupport::Impl {
  Impl(com::IUnknown& outer, ControlDescription what, Persistence& persist)
      : description(std::move(what)),
        persistence(persist),
        container(*this, outer),
        classInfo(*this, outer),
        bag(*this, outer),
        errors(*this, outer) {
    for (const Guid& iid : description.events) {
      points.push_back(std::make_unique<ConnectionPoint>(outer, container, systemGuid(iid)));
    }
  }

  class Container final : public Part<::IConnectionPointContainer> {
   public:
    Container(Impl& impl, com::IUnknown& outer) : Part(outer), impl_(impl) {}
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override {
      if (out == nullptr) {
        return E_POINTER;
      }
      std::vector<::IConnectionPoint*> points;
      for (const auto& point : impl_.points) {
        points.push_back(point.get());
      }
      *out = new (std::nothrow) PointEnumerator(this, std::move(points), 0);
      return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, ::IConnectionPoint** out) override {
      if (out == nullptr) {
        return E_POINTER;
      }
      *out = nullptr;
      for (const auto& point : impl_.points) {
        if (point->iid() == iid) {
          point->AddRef();
          *out = point.get();
          return S_OK;
        }
      }
      return CONNECT_E_NOCONNECTION;
    }

   private:
    Impl& impl_;
  };

  class ClassInfo final : public Part<IProvideClassInfo2> {
   public:
    ClassInfo(Impl& impl, com::IUnknown& outer) : Part(outer), impl_(impl) {}
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** out) override {
      if (out == nullptr) {
        return E_POINTER;
      }
      *out = dispatchTypeInfoOf(impl_.description.classId);
      return *out != nullptr ? S_OK : TYPE_E_CANTLOADLIBRARY;
    }
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* out) override {
      if (out == nullptr) {
        return E_POINTER;
      }
      if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID || impl_.description.events.empty()) {
        *out = ::GUID_NULL;
        return E_INVALIDARG;
      }
      *out = systemGuid(impl_.description.events.front());
      return S_OK;
    }

   private:
    Impl& impl_;
  };

  class Bag final : public Part<IPersistPropertyBag> {
   public:
    Bag(Impl& impl, com::IUnknown& outer) : Part(outer), impl_(impl) {}
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* out) override {
      if (out == nullptr) {
        return E_POINTER;
      }
      *out = systemGuid(impl_.description.classId);
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InitNew() override { return impl_.persistence.initNew(); }
    HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override {
      if (bag == nullptr) {
        return E_POINTER;
      }
      if (!impl_.persistence.mayLoad()) {
        return E_UNEXPECTED;
      }
      SavedValues values;
      for (const std::u16string& name : impl_.description.savedNames) {
        const std::wstring key(name.begin(), name.end());
        VARIANT value;
        VariantInit(&value);
        // The type asked for, with no string yet: a bag that lacks the name leaves it so.
        V_VT(&value) = VT_BSTR;
        V_BSTR(&value) = nullptr;
        // A name the bag lacks reads as the control's default.
        if (SUCCEEDED(bag->Read(key.c_str(), &value, log)) &&
            SUCCEEDED(VariantChangeType(&value, &value, 0, VT_BSTR))) {
          values.emplace_back(name, fromSystemString(reinterpret_cast<BSTR>(V_BSTR(&value))));
        }
        VariantClear(&value);
      }
      return impl_.persistence.load(values);
    }
    HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL, BOOL) override {
      if (bag == nullptr) {
        return E_POINTER;
      }
      SavedValues values;
      if (const HRESULT hr = impl_.persistence.save(values); FAILED(hr)) {
        return hr;
      }
      for (const auto& [name, text] : values) {
        VARIANT value;
        VariantInit(&value);
        V_VT(&value) = VT_BSTR;
        V_BSTR(&value) = reinterpret_cast<::BSTR>(systemString(text));
        if (V_BSTR(&value) == nullptr) {
          return E_OUTOFMEMORY;
        }
        const std::wstring key(name.begin(), name.end());
        const HRESULT hr = bag->Write(key.c_str(), &value);
        VariantClear(&value);
        if (FAILED(hr)) {
          return hr;
        }
      }
      return S_OK;
    }

   private:
    Impl& impl_;
  };

  class Errors final : public Part<ISupportErrorInfo> {
   public:
    Errors(Impl& impl, com::IUnknown& outer) : Part(outer), impl_(impl) {}
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
      const auto& ids = impl_.description.errorInfo;
      return std::find(ids.begin(), ids.end(), ourGuid(iid)) != ids.end() ? S_OK : S_FALSE;
    }

   private:
    Impl& impl_;
  };

  ControlDescription description;
  Persistence& persistence;
  Container container;
  ClassInfo classInfo;
  Bag bag;
  Errors errors;
  std::vector<std::unique_ptr<ConnectionPoint>> points;
};

ControlSupport::ControlSupport(com::IUnknown& outer, ControlDescription description,
                               Persistence& persistence)
    : impl_(std::make_unique<Impl>(outer, std::move(description), persistence)) {}

ControlSupport::~ControlSupport() = default;

HResult ControlSupport::query(const Guid& guid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  const GUID iid = systemGuid(guid);
  ::IUnknown* part = nullptr;
  if (iid == IID_IConnectionPointContainer) {
    part = &impl_->container;
  } else if (iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2) {
    part = &impl_->classInfo;
  } else if (iid == IID_IPersist || iid == IID_IPersistPropertyBag) {
    part = &impl_->bag;
  } else if (iid == IID_ISupportErrorInfo) {
    part = &impl_->errors;
  } else {
    return E_NOINTERFACE;
  }
  part->AddRef();
  *out = part;
  return S_OK;
}

void ControlSupport::fire(DispId id, std::span<const std::u16string> args) {
  for (const auto& point : impl_->points) {
    point->fire(id, args);
  }
}

void ControlSupport::disconnectAll() {
  for (const auto& point : impl_->points) {
    point->disconnectAll();
  }
}

}  // namespace qv::com::windows
