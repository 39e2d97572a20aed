// The import library of trhtml.dll for a module that binds the engine on first use: every function of the
// engine's interface as a thunk of the same name and type. A thunk's first call binds the function through the
// module's delayed-binding helper (delayimp.h), which loads the library through the module's hook; later calls go
// straight to the engine. Link this library (and the helper's) into the module, hidden, in place of the engine.
#include <delayimp.h>

#include <atomic>

#include "htmlayout.h"
#include "htmlayout_behavior.h"
#include "htmlayout_dom.h"
#include "htmlayout_value.h"

namespace {

// Handle of the loaded engine, shared by all the thunks in this library: it starts null, and its
// address goes into the one descriptor below, which every call of bound hands to the helper. So
// all the slots bind against a single handle rather than one per function.
std::atomic<HMODULE> g_engine{nullptr};
// Names the library and where its handle lives. The thunks have no descriptor of their own: each
// one passes this same object along with its own slot and name, so the library name appears only
// here.
const ImgDelayDescr g_engine_library{"trhtml.dll", &g_engine};

// Turns a slot into a callable pointer of the engine function's own type. The macro instantiates
// it with decltype(name), which is the thunk's declared function type. For example, the
// HTMLayoutGetMinWidth thunk calls bound<UINT(HWND)>(slot_HTMLayoutGetMinWidth,
// "HTMLayoutGetMinWidth"), gets a UINT(*)(HWND) and calls it with hWndHTMLayout. Because the thunk
// and the engine function share one declaration from the engine's headers, the type used for the
// cast cannot drift from the thunk's signature.
template <typename Function>
Function* bound(std::atomic<FARPROC>& slot, const char* name) {
  // A non-null slot means an earlier call has already bound this function, so the call goes
  // straight to the engine without entering the helper. The load is an acquire, so a call that
  // sees the address also sees everything written before the address was stored.
  FARPROC address = slot.load(std::memory_order_acquire);
  // Only when the slot is still null does the helper run, with the shared descriptor, this
  // function's slot and its exported name as written by the macro's #name. This call uses the
  // address the helper returns directly rather than reloading the slot. Calls that all find the
  // slot null each enter the helper.
  if (!address) address = __delayLoadHelper2(&g_engine_library, &slot, name);
  // FARPROC carries no signature, so the address is cast back to the real function type here. The
  // thunk then applies its argument list to the result in the same expression and returns what the
  // engine returns.
  return reinterpret_cast<Function*>(address);
}

}  // namespace

// A thunk: the function's slot, and the function itself, which calls the engine's through the slot.
#define TRHTML_IMPORT(result, name, parameters, arguments) \
  namespace {                                              \
  std::atomic<FARPROC> slot_##name{nullptr};               \
  }                                                        \
  extern "C" result name parameters { return bound<decltype(name)>(slot_##name, #name) arguments; }

// htmlayout.h
TRHTML_IMPORT(LRESULT, HTMLayoutProcND, (HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, BOOL* pbHandled),
              (hwnd, msg, wParam, lParam, pbHandled))
TRHTML_IMPORT(void, HTMLayoutSetCallback, (HWND hWndHTMLayout, LPHTMLAYOUT_NOTIFY cb, LPVOID cbParam),
              (hWndHTMLayout, cb, cbParam))
TRHTML_IMPORT(BOOL, HTMLayoutLoadHtml, (HWND hWndHTMLayout, LPCBYTE html, UINT htmlSize),
              (hWndHTMLayout, html, htmlSize))
TRHTML_IMPORT(BOOL, HTMLayoutDataReady, (HWND hWndHTMLayout, LPCWSTR uri, LPBYTE data, DWORD dataLength),
              (hWndHTMLayout, uri, data, dataLength))
TRHTML_IMPORT(UINT, HTMLayoutGetMinWidth, (HWND hWndHTMLayout), (hWndHTMLayout))
TRHTML_IMPORT(UINT, HTMLayoutGetMinHeight, (HWND hWndHTMLayout, UINT width), (hWndHTMLayout, width))

// htmlayout_dom.h
TRHTML_IMPORT(HLDOM_RESULT, HTMLayout_UseElement, (HELEMENT he), (he))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayout_UnuseElement, (HELEMENT he), (he))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetRootElement, (HWND hwnd, HELEMENT* phe), (hwnd, phe))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetChildrenCount, (HELEMENT he, UINT* count), (he, count))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetNthChild, (HELEMENT he, UINT n, HELEMENT* phe), (he, n, phe))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetParentElement, (HELEMENT he, HELEMENT* p_parent_he), (he, p_parent_he))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetElementIndex, (HELEMENT he, UINT* p_index), (he, p_index))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetElementType, (HELEMENT he, LPCSTR* p_type), (he, p_type))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetElementHwnd, (HELEMENT he, HWND* p_hwnd, BOOL rootWindow),
              (he, p_hwnd, rootWindow))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutCreateElement, (LPCSTR tagname, LPCWSTR textOrNull, HELEMENT* phe),
              (tagname, textOrNull, phe))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutInsertElement, (HELEMENT he, HELEMENT hparent, UINT index), (he, hparent, index))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutDetachElement, (HELEMENT he), (he))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutDeleteElement, (HELEMENT he), (he))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutSwapElements, (HELEMENT he1, HELEMENT he2), (he1, he2))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetAttributeByName, (HELEMENT he, LPCSTR name, LPCWSTR* p_value),
              (he, name, p_value))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutSetAttributeByName, (HELEMENT he, LPCSTR name, LPCWSTR value), (he, name, value))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetAttributeCount, (HELEMENT he, UINT* p_count), (he, p_count))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetNthAttribute, (HELEMENT he, UINT n, LPCSTR* p_name, LPCWSTR* p_value),
              (he, n, p_name, p_value))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetStyleAttribute, (HELEMENT he, LPCSTR name, LPCWSTR* p_value),
              (he, name, p_value))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutSetStyleAttribute, (HELEMENT he, LPCSTR name, LPCWSTR value), (he, name, value))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetElementInnerText, (HELEMENT he, LPBYTE* utf8bytes), (he, utf8bytes))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutSetElementInnerText, (HELEMENT he, LPCBYTE utf8bytes, UINT length),
              (he, utf8bytes, length))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetElementInnerText16, (HELEMENT he, LPWSTR* utf16words), (he, utf16words))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutSetElementInnerText16, (HELEMENT he, LPCWSTR utf16words, UINT length),
              (he, utf16words, length))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetElementHtml, (HELEMENT he, LPBYTE* utf8bytes, BOOL outer),
              (he, utf8bytes, outer))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutSetElementHtml, (HELEMENT he, const BYTE* html, DWORD htmlLength, UINT where),
              (he, html, htmlLength, where))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutSelectElements,
              (HELEMENT he, LPCSTR CSS_selectors, HTMLayoutElementCallback* callback, LPVOID param),
              (he, CSS_selectors, callback, param))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutSelectElementsW,
              (HELEMENT he, LPCWSTR CSS_selectors, HTMLayoutElementCallback* callback, LPVOID param),
              (he, CSS_selectors, callback, param))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutSelectParent, (HELEMENT he, LPCSTR selector, UINT depth, HELEMENT* heFound),
              (he, selector, depth, heFound))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutSelectParentW, (HELEMENT he, LPCWSTR selector, UINT depth, HELEMENT* heFound),
              (he, selector, depth, heFound))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutVisitElements,
              (HELEMENT he, LPCSTR tagName, LPCSTR attributeName, LPCWSTR attributeValue,
               HTMLayoutElementCallback* callback, LPVOID param, DWORD depth),
              (he, tagName, attributeName, attributeValue, callback, param, depth))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetElementState, (HELEMENT he, UINT* pstateBits), (he, pstateBits))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutSetElementState,
              (HELEMENT he, UINT stateBitsToSet, UINT stateBitsToClear, BOOL updateView),
              (he, stateBitsToSet, stateBitsToClear, updateView))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutGetElementLocation, (HELEMENT he, LPRECT p_location, UINT areas),
              (he, p_location, areas))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutScrollToView, (HELEMENT he, UINT flags), (he, flags))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutUpdateElement, (HELEMENT he, BOOL renderNow), (he, renderNow))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutIsElementVisible, (HELEMENT he, BOOL* pVisible), (he, pVisible))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutControlGetValue, (HELEMENT he, VALUE* pVal), (he, pVal))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutControlSetValue, (HELEMENT he, const VALUE* pVal), (he, pVal))

// htmlayout_behavior.h
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutAttachEventHandler, (HELEMENT he, LPELEMENT_EVENT_PROC pep, LPVOID tag),
              (he, pep, tag))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutAttachEventHandlerEx,
              (HELEMENT he, LPELEMENT_EVENT_PROC pep, LPVOID tag, UINT subscription), (he, pep, tag, subscription))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutDetachEventHandler, (HELEMENT he, LPELEMENT_EVENT_PROC pep, LPVOID tag),
              (he, pep, tag))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutWindowAttachEventHandler,
              (HWND hwndLayout, LPELEMENT_EVENT_PROC pep, LPVOID tag, UINT subscription),
              (hwndLayout, pep, tag, subscription))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutWindowDetachEventHandler, (HWND hwndLayout, LPELEMENT_EVENT_PROC pep, LPVOID tag),
              (hwndLayout, pep, tag))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutSendEvent,
              (HELEMENT he, UINT appEventCode, HELEMENT heSource, UINT_PTR reason, BOOL* handled),
              (he, appEventCode, heSource, reason, handled))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutPostEvent, (HELEMENT he, UINT appEventCode, HELEMENT heSource, UINT_PTR reason),
              (he, appEventCode, heSource, reason))
TRHTML_IMPORT(HLDOM_RESULT, HTMLayoutCallBehaviorMethod, (HELEMENT he, METHOD_PARAMS* params), (he, params))

// htmlayout_value.h
TRHTML_IMPORT(UINT, ValueInit, (VALUE * pval), (pval))
TRHTML_IMPORT(UINT, ValueClear, (VALUE * pval), (pval))
TRHTML_IMPORT(UINT, ValueCopy, (VALUE * pdst, const VALUE* psrc), (pdst, psrc))
TRHTML_IMPORT(UINT, ValueType, (const VALUE* pval, UINT* pType), (pval, pType))
TRHTML_IMPORT(UINT, ValueStringData, (const VALUE* pval, LPCWSTR* pChars, UINT* pNumChars), (pval, pChars, pNumChars))
TRHTML_IMPORT(UINT, ValueStringDataSet, (VALUE * pval, LPCWSTR chars, UINT numChars), (pval, chars, numChars))
TRHTML_IMPORT(UINT, ValueIntData, (const VALUE* pval, INT* pData), (pval, pData))
TRHTML_IMPORT(UINT, ValueIntDataSet, (VALUE * pval, INT data, UINT type), (pval, data, type))
TRHTML_IMPORT(UINT, ValueFloatData, (const VALUE* pval, double* pData), (pval, pData))
TRHTML_IMPORT(UINT, ValueFloatDataSet, (VALUE * pval, double data), (pval, data))
