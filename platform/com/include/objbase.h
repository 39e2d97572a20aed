// COM's per-thread initialisation: the apartment a thread has entered.
//
// Stand-in: bookkeeping only (no COM object here is bound to an apartment yet). A thread's first CoInitializeEx
// answers S_OK, a further call for the same apartment S_FALSE (each successful call wants its CoUninitialize),
// a call for the other apartment RPC_E_CHANGED_MODE; the last CoUninitialize leaves the apartment. The reserved
// pointer must be null (E_INVALIDARG otherwise). Each thread keeps its own state.
#pragma once

#include <unknwn.h>
#include <windows.h>

#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// The single-threaded apartment: CoInitializeEx (pvReserved, COINIT_APARTMENTTHREADED).
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();

// Classes: creating objects by CLSID, ProgIDs, and the in-process servers that provide them.
//
// CoCreateInstance looks first at the class objects this process registered (CoRegisterClassObject), then at
// the registry: HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 names the server library, which is loaded
// (LoadLibraryW, so its DllMain runs) and asked with its DllGetClassObject export. A class that is not
// registered answers REGDB_E_CLASSNOTREG, a server that cannot be loaded CO_E_DLLNOTFOUND, one without the
// export CO_E_ERRORINDLL. Only in-process activation exists here: any context that includes
// CLSCTX_INPROC_SERVER is accepted, others answer REGDB_E_CLASSNOTREG. CoFreeUnusedLibraries asks each server
// this layer loaded whether it can be unloaded (DllCanUnloadNow) and frees those that answer S_OK; a server
// library is never freed while it answers S_FALSE. Any thread may call these (apartments are not enforced).
#ifndef REGDB_E_CLASSNOTREG
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154L)
#endif
#define CLASS_E_CLASSNOTAVAILABLE static_cast<HRESULT>(0x80040111L)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110L)
#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3L)
#define CO_E_DLLNOTFOUND static_cast<HRESULT>(0x800401F8L)
#define CO_E_ERRORINDLL static_cast<HRESULT>(0x800401F9L)
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_ALL 0x17
#define CLSCTX_SERVER 0x15
#define REGCLS_MULTIPLEUSE 1

class IClassFactory : public IUnknown {
 public:
  static constexpr IID iid = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};
inline constexpr IID IID_IClassFactory = IClassFactory::iid;

// The exports of an in-process server library.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*LPFNCANUNLOADNOW)();

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
// The factory is held (one reference) until revoked; *lpdwRegister receives the cookie.
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);
void CoFreeUnusedLibraries();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": StringFromGUID2 answers the characters written with the zero
// (39), or 0 when cchMax is too small. CLSIDFromString answers CO_E_CLASSSTRING for any other form.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// HKEY_CLASSES_ROOT\<ProgID>\CLSID; CO_E_CLASSSTRING when the ProgID is not registered.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
