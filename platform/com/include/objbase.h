// COM's per-thread initialisation: the apartment a thread has entered.
//
// Stand-in: bookkeeping only (no COM object here is bound to an apartment yet). A thread's first CoInitializeEx
// answers S_OK, a further call for the same apartment S_FALSE (each successful call wants its CoUninitialize),
// a call for the other apartment RPC_E_CHANGED_MODE; the last CoUninitialize leaves the apartment. The reserved
// pointer must be null (E_INVALIDARG otherwise). Each thread keeps its own state.
#pragma once

#include <windows.h>

#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// The single-threaded apartment: CoInitializeEx (pvReserved, COINIT_APARTMENTTHREADED).
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();
