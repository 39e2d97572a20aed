// An in-process server for the class-activation tests: one class whose objects count themselves, so that
// DllCanUnloadNow answers S_FALSE while one lives.
#include <objbase.h>
#include <platform/com/object.h>

#include <atomic>

namespace {

std::atomic<int> live_objects{0};

class counted : public platform::com::object<counted, IDispatch> {
 public:
  counted() { ++live_objects; }
  ~counted() override { --live_objects; }
};

class factory : public platform::com::object<factory, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    CComPtr<counted> object = platform::com::make<counted>();
    return object->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID, REFIID riid, void** ppv) {
  return platform::com::make<factory>()->QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return live_objects == 0 ? S_OK : S_FALSE;
}
