// CoInitializeEx and CoUninitialize: the calling thread's apartment and its count (objbase.h).
#include <objbase.h>

namespace {

struct apartment {
  int entered = 0;  // successful CoInitializeEx calls not yet undone
  DWORD model = COINIT_MULTITHREADED;
};

thread_local apartment current;

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr) return E_INVALIDARG;
  const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (current.entered > 0 && current.model != model) return RPC_E_CHANGED_MODE;
  current.model = model;
  return current.entered++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (current.entered > 0) --current.entered;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }
