// Helpers for writing COM objects in this layer and the programs built on it (the mail client, its helper
// objects, the add-in's classes).
//
// object<Derived, I...>: reference counting and QueryInterface over the listed interfaces (and IUnknown,
// IDispatch when an interface derives from it). Made with make<Derived>(args...), which answers the object
// holding one reference for the caller; the object deletes itself at the last Release.
//
// connection_point<Sink>: one event interface of a source, with its advised sinks. The source fires with
// for_each (on its own thread); a sink unadvised meanwhile gets no later event, and a sink's Release happens
// outside the point's lock.
#pragma once

#include <atlbase.h>
#include <oaidl.h>
#include <ocidl.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <type_traits>
#include <vector>

namespace platform::com {

template <class Derived, class... Interfaces>
class object : public Interfaces... {
 public:
  using first_interface = std::tuple_element_t<0, std::tuple<Interfaces...>>;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualGUID(riid, IUnknown::iid)) {
      *ppv = static_cast<IUnknown*>(static_cast<first_interface*>(this));
    } else if (IsEqualGUID(riid, IDispatch::iid)) {
      *ppv = find_dispatch<Interfaces...>();
    } else {
      *ppv = find<Interfaces...>(riid);
    }
    if (*ppv == nullptr) {
      if (void* extra = static_cast<Derived*>(this)->query_more(riid)) {
        *ppv = extra;
        return S_OK;  // query_more added its reference
      }
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

  // For interfaces the object answers besides its bases (a tear-off, an inner object): answer the pointer
  // with one reference added, or null.
  void* query_more(REFIID) { return nullptr; }

  IUnknown* unknown() { return static_cast<IUnknown*>(static_cast<first_interface*>(this)); }

 protected:
  object() = default;
  virtual ~object() = default;

 private:
  template <class I, class... Rest>
  void* find(REFIID riid) {
    if (IsEqualGUID(riid, I::iid)) return static_cast<I*>(this);
    if constexpr (sizeof...(Rest) > 0) return find<Rest...>(riid);
    return nullptr;
  }
  template <class I, class... Rest>
  void* find_dispatch() {
    if constexpr (std::is_base_of_v<IDispatch, I>) return static_cast<IDispatch*>(static_cast<I*>(this));
    if constexpr (sizeof...(Rest) > 0) return find_dispatch<Rest...>();
    return nullptr;
  }

  std::atomic<ULONG> references_{0};
};

template <class T, class... Args>
CComPtr<T> make(Args&&... args) {
  return CComPtr<T>(new T(std::forward<Args>(args)...));
}

template <class Sink>
class connection_point : public object<connection_point<Sink>, IConnectionPoint> {
 public:
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
    if (iid == nullptr) return E_POINTER;
    *iid = Sink::iid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* unknown, DWORD* cookie) override {
    if (unknown == nullptr || cookie == nullptr) return E_POINTER;
    Sink* sink = nullptr;
    if (FAILED(unknown->QueryInterface(Sink::iid, reinterpret_cast<void**>(&sink))) || sink == nullptr)
      return CONNECT_E_CANNOTCONNECT;
    std::lock_guard guard(lock_);
    *cookie = next_cookie_++;
    sinks_[*cookie].Attach(sink);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    CComPtr<Sink> gone;
    std::lock_guard guard(lock_);
    auto it = sinks_.find(cookie);
    if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
    gone = std::move(it->second);
    sinks_.erase(it);
    return S_OK;
  }

  // Calls fn for every sink advised now and still advised when its turn comes.
  void for_each(const std::function<void(Sink&)>& fn) {
    std::vector<std::pair<DWORD, CComPtr<Sink>>> now;
    {
      std::lock_guard guard(lock_);
      for (const auto& [cookie, sink] : sinks_) now.emplace_back(cookie, sink);
    }
    for (auto& [cookie, sink] : now) {
      {
        std::lock_guard guard(lock_);
        if (sinks_.count(cookie) == 0) continue;
      }
      fn(*sink);
    }
  }
  std::size_t count() {
    std::lock_guard guard(lock_);
    return sinks_.size();
  }

 private:
  std::mutex lock_;
  std::map<DWORD, CComPtr<Sink>> sinks_;
  DWORD next_cookie_ = 1;
};

// Advises a sink on a source's point for Sink, answering the cookie; throws _com_error on failure.
template <class Sink>
DWORD advise(IUnknown* source, IUnknown* sink) {
  CComPtr<IConnectionPointContainer> container;
  com_check(source->QueryInterface(IConnectionPointContainer::iid, reinterpret_cast<void**>(&container)));
  CComPtr<IConnectionPoint> point;
  com_check(container->FindConnectionPoint(Sink::iid, &point));
  DWORD cookie = 0;
  com_check(point->Advise(sink, &cookie));
  return cookie;
}

template <class Sink>
void unadvise(IUnknown* source, DWORD cookie) {
  CComPtr<IConnectionPointContainer> container;
  com_check(source->QueryInterface(IConnectionPointContainer::iid, reinterpret_cast<void**>(&container)));
  CComPtr<IConnectionPoint> point;
  com_check(container->FindConnectionPoint(Sink::iid, &point));
  com_check(point->Unadvise(cookie));
}

}  // namespace platform::com
