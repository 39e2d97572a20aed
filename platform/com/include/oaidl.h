// Automation: IDispatch and the VARIANT subset the mail client's interfaces pass.
//
// Stand-in: IDispatch carries no methods of its own here. The interfaces of the mail client and its helper
// objects are typed C++ interfaces derived from it, so nothing dispatches by DISPID; an IDispatch pointer is
// what the client hands around as "an object" and is asked for the typed interface with QueryInterface.
// A VARIANT holds nothing, a 32-bit integer, a boolean, a BSTR (owned) or an object (one reference); VariantClear frees
// what it holds and VariantCopy adds what a copy needs.
#pragma once

#include <oleauto.h>
#include <unknwn.h>

class IDispatch : public IUnknown {
 public:
  static constexpr IID iid = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
};

#ifndef VT_EMPTY
#define VT_EMPTY 0
#endif
#define VT_I4 3
#define VT_BSTR 8
#define VT_DISPATCH 9
#define VT_BOOL 11
#define VT_UNKNOWN 13

struct VARIANT {
  unsigned short vt;
  union {
    LONG lVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IDispatch* pdispVal;
    IUnknown* punkVal;
  };
};
typedef VARIANT VARIANTARG;

#ifndef VARIANT_TRUE
#define VARIANT_TRUE static_cast<VARIANT_BOOL>(-1)
#define VARIANT_FALSE static_cast<VARIANT_BOOL>(0)
#endif

void VariantInit(VARIANT* pvarg);
HRESULT VariantClear(VARIANT* pvarg);
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);
