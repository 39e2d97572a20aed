// CComPtr: the counted interface pointer the add-in holds COM objects with.
//
// It adds a reference when it takes a pointer and releases it when it lets go; Attach and Detach move one
// reference in and out without counting. QueryInterface answers the object's result (E_POINTER when empty).
// Not thread-safe beyond what the object's own counting offers.
#pragma once

#include <comdef.h>
#include <unknwn.h>

#include <memory>
#include <utility>

template <class T>
class CComPtr {
 public:
  CComPtr() noexcept = default;
  CComPtr(T* p) noexcept : p_(p) {  // NOLINT: converting, as ATL's
    if (p_ != nullptr) p_->AddRef();
  }
  CComPtr(const CComPtr& other) noexcept : CComPtr(other.p_) {}
  CComPtr(CComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~CComPtr() { Release(); }
  CComPtr& operator=(T* p) noexcept {
    if (p != nullptr) p->AddRef();
    Release();
    p_ = p;
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p_; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != std::addressof(other)) {
      Release();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }

  void Release() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  void Attach(T* p) noexcept {
    Release();
    p_ = p;
  }
  T* Detach() noexcept { return std::exchange(p_, nullptr); }
  T** operator&() noexcept {  // NOLINT: the out-parameter form, as ATL's (the pointer must be empty)
    Release();
    return &p_;
  }
  T* operator->() const {
    if (p_ == nullptr) throw _com_error(E_POINTER);
    return p_;
  }
  operator T*() const noexcept { return p_; }  // NOLINT
  T* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  template <class Q>
  HRESULT QueryInterface(Q** out) const {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (p_ == nullptr) return E_POINTER;
    return p_->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(out));
  }

 private:
  T* p_ = nullptr;
};

// Throws _com_error for a failed result; answers the result otherwise.
inline HRESULT com_check(HRESULT hr) {
  if (FAILED(hr)) throw _com_error(hr);
  return hr;
}
