// One-dimensional byte SAFEARRAYs: what the mail helper objects hand over as an attachment's contents.
//
// Stand-in: only VT_UI1 vectors exist. The bounds are inclusive (an empty array of lower bound 0 has the upper
// bound -1). SafeArrayAccessData must be balanced by SafeArrayUnaccessData before SafeArrayDestroy
// (DISP_E_ARRAYISLOCKED otherwise). A null array answers E_INVALIDARG; a dimension other than 1 answers
// DISP_E_BADINDEX.
#pragma once

#include <windows.h>

typedef unsigned short VARTYPE;
#define VT_UI1 17

#define DISP_E_BADINDEX static_cast<HRESULT>(0x8002000BL)
#define DISP_E_ARRAYISLOCKED static_cast<HRESULT>(0x8002000DL)

struct SAFEARRAY;

// Null when the type is not VT_UI1 or memory runs out. The bytes start as zeros.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
