// HTMLayout, the HTML layout engine of the user interface (built as trhtml.dll): the window-level calls and
// the notifications the engine sends to its host.
//
// A window shows one document. The host offers every window message to HTMLayoutProcND first; the engine keeps
// its document for the window from the first call that names the window until WM_DESTROY (or
// HTMLayoutProcND with WM_NCDESTROY) unloads it, detaching every behaviour.
//
// Loading (HTMLayoutLoadHtml, UTF-8 bytes): the markup is parsed as written; then every resource it names
// (<link rel=stylesheet href>, @import in style sheets, <img src>) is asked of the host with HLN_LOAD_DATA
// and the address exactly as written. The host either supplies the data at once (HTMLayoutDataReady with that
// address, or outData/outDataSize of the record) and answers LOAD_OK, or answers LOAD_DISCARD. LOAD_OK without
// data leaves the address to the engine, which serves only "res:" addresses (as empty resources). One
// document loads at most 64 includes (<include src>, 8 deep) and 4 MiB of them, at most 64 linked and imported
// style sheets (8 imports deep) and 4 MiB of them, and at most 64 pictures (<img src>, and CSS backgrounds once
// the screen shows them), 4 MiB of one and 16 MiB of all; beyond that the document shows what it loaded, and the
// engine's debug output (standard error here) names what it left out. Then every
// element whose style names behaviours (the CSS property behavior, names separated by blanks) gets them: the
// engine's built-in controls by themselves, every other name through HLN_ATTACH_BEHAVIOR (unanswered: no
// handler; without a host callback the process-wide htmlayout::behavior list is asked). Last comes
// HLN_DOCUMENT_COMPLETE. Elements inserted later get their behaviours when they are inserted and when their
// attributes change.
//
// Notifications arrive synchronously on the window's thread, from inside the engine's calls, as
// callback(WM_NOTIFY, 0, (LPARAM) record, param); the record begins with an NMHDR whose code says its kind.
#pragma once

#include "htmlayout_behavior.h"
#include "htmlayout_dom.h"
#include "htmlayout_value.h"
#include "htmlayout_wintypes.h"

#define HLN_LOAD_DATA 0xB01
#define HLN_DOCUMENT_COMPLETE 0xB04
#define HLN_ATTACH_BEHAVIOR 0xB07

enum HTMLAYOUT_RESOURCE_TYPE { HLRT_DATA_HTML = 0, HLRT_DATA_IMAGE = 1, HLRT_DATA_STYLE = 2 };

// Answers to HLN_LOAD_DATA.
#define LOAD_OK 0
#define LOAD_DISCARD 1

struct NMHL_LOAD_DATA {
  NMHDR hdr;
  LPCWSTR uri;        // the address as written in the document
  LPVOID outData;     // the host may point these at the resource instead of calling HTMLayoutDataReady;
  DWORD outDataSize;  // the bytes must stay valid until the notification returns
  UINT dataType;      // HTMLAYOUT_RESOURCE_TYPE
  HELEMENT principal;
  HELEMENT initiator;
};
typedef NMHL_LOAD_DATA* LPNMHL_LOAD_DATA;

struct NMHL_ATTACH_BEHAVIOR {
  NMHDR hdr;
  HELEMENT element;               // the element that names the behaviour
  LPCSTR behaviorName;            // one name
  ElementEventProc* elementProc;  // answer: the procedure (null: no handler)
  LPVOID elementTag;              // answer: its tag
  UINT elementEvents;             // answer: its subscription (EVENT_GROUPS)
};
typedef NMHL_ATTACH_BEHAVIOR* LPNMHL_ATTACH_BEHAVIOR;

typedef LRESULT CALLBACK HTMLAYOUT_NOTIFY(UINT uMsg, WPARAM wParam, LPARAM lParam, LPVOID vParam);
typedef HTMLAYOUT_NOTIFY* LPHTMLAYOUT_NOTIFY;

extern "C" {
// The engine's part of the window procedure. *pbHandled tells whether the engine consumed the message (then
// its result is the answer); otherwise the host handles it.
LRESULT HTMLayoutProcND(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, BOOL* pbHandled);
void HTMLayoutSetCallback(HWND hWndHTMLayout, LPHTMLAYOUT_NOTIFY cb, LPVOID cbParam);
// Replaces the window's document; FALSE when the bytes are empty or no document could be made.
BOOL HTMLayoutLoadHtml(HWND hWndHTMLayout, LPCBYTE html, UINT htmlSize);
// Supplies the data of the address being requested (or of a resource the document names); FALSE when the
// document asked for no such address.
BOOL HTMLayoutDataReady(HWND hWndHTMLayout, LPCWSTR uri, LPBYTE data, DWORD dataLength);
// The document's minimal width (CSS min-width or width of the root, else of its widest fixed-width element,
// at least 1) and its height at that width.
UINT HTMLayoutGetMinWidth(HWND hWndHTMLayout);
UINT HTMLayoutGetMinHeight(HWND hWndHTMLayout, UINT width);
}
