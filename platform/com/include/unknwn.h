// COM's identity and lifetime interface, and the GUIDs that name interfaces and classes.
//
// Stand-in: interfaces are plain C++ abstract classes (no vtable layout promise across compilers; every
// object lives in one process). QueryInterface answers E_NOINTERFACE (and a null *ppv) for an interface the
// object does not offer, E_POINTER for a null ppv; a successful answer holds one reference for the caller.
#pragma once

#include <windows.h>
#include <wtypes.h>

#include <cstring>

#ifndef STDMETHODCALLTYPE
#define STDMETHODCALLTYPE
#endif

struct GUID {
  unsigned long Data1;
  unsigned short Data2;
  unsigned short Data3;
  unsigned char Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef CLSID* LPCLSID;
typedef IID* LPIID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 && std::memcmp(a.Data4, b.Data4, 8) == 0;
}
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator<(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

// An interface names its identity as a static member "iid"; __uuidof (T) reads it, as the compiler's keyword
// does on Windows for a type.
#define __uuidof(T) (T::iid)

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
 public:
  static constexpr IID iid = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};
