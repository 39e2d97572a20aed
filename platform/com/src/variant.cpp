// VARIANT (oaidl.h).
#include <oaidl.h>

// Nothing held before is released, so a VARIANT that owns a string or an interface must go through
// VariantClear.
void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  v->vt = VT_EMPTY;
  v->punkVal = nullptr;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  // Only strings and interface pointers own something to give back.
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if (v->punkVal != nullptr) v->punkVal->Release();
      break;
    default:
      break;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  // Returns early for self-copy, because clearing dest first would free the source's own value.
  if (dest == src) return S_OK;
  VariantClear(dest);
  dest->vt = src->vt;
  switch (src->vt) {
    case VT_BSTR:
      // Copied by length, so embedded nulls survive.
      dest->bstrVal = src->bstrVal == nullptr ? nullptr : SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (src->bstrVal != nullptr && dest->bstrVal == nullptr) {
        // On failure dest is left empty rather than holding a type with no value.
        dest->vt = VT_EMPTY;
        return E_OUTOFMEMORY;
      }
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      dest->punkVal = src->punkVal;
      if (dest->punkVal != nullptr) dest->punkVal->AddRef();
      break;
    case VT_I4:
      dest->lVal = src->lVal;
      break;
    case VT_BOOL:
      dest->boolVal = src->boolVal;
      break;
    default:
      // Types other than these carry no value across: dest keeps the type with a null pointer.
      dest->punkVal = nullptr;
      break;
  }
  return S_OK;
}
