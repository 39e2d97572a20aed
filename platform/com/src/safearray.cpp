// Byte SAFEARRAY vectors (safearray.h).
#include <safearray.h>

#include <new>
#include <vector>

// The size of bytes is the element count; locks counts SafeArrayAccessData calls not yet matched
// by SafeArrayUnaccessData.
struct SAFEARRAY {
  LONG lower_bound = 0;
  std::vector<unsigned char> bytes;
  int locks = 0;
};

// resize fills with zeros; a failed allocation in either step gives null.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  if (vt != VT_UI1) return nullptr;
  try {
    auto* array = new SAFEARRAY;
    array->lower_bound = lLbound;
    array->bytes.resize(cElements);
    return array;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  // A null array is accepted and reported as success.
  if (psa == nullptr) return S_OK;
  if (psa->locks != 0) return DISP_E_ARRAYISLOCKED;
  delete psa;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *plLbound = psa->lower_bound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *plUbound = psa->lower_bound + static_cast<LONG>(psa->bytes.size()) - 1;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
  ++psa->locks;
  *ppvData = psa->bytes.data();
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  // An unmatched call fails with E_UNEXPECTED and the count stays at zero.
  if (psa->locks == 0) return E_UNEXPECTED;
  --psa->locks;
  return S_OK;
}
