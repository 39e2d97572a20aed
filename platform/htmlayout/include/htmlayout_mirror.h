// The engine's document as the machine's screen shows it (not part of HTMLayout).
//
// A mirrored document is serialised as HTML of custom elements, so that the browser never re-interprets the
// engine's tags: every element becomes <e-TAG data-h="HANDLE" ...>, its states become data-s (words such as
// "focus checked"), a control's value data-v, its own attributes data-a-NAME, and the engine's cascade —
// including its layout dialect (flow, "*" heights, percentages) — is resolved into standard CSS in the style
// attribute. The page's own sheet supplies what every element shares (block boxes, content-box sizing, the
// engine's 18 px line, no wrapping).
//
// After the whole document, only changes go out. The engine notes every change of the tree, an attribute, a
// style, a state or a control's value in one place; take() turns the notes into operations:
//   {"o":"k","h":"HANDLE","html":"..."}   the element's children, replaced
//   {"o":"a","h":"HANDLE","a":{...}}       the element's attributes, replaced (in serialisation order)
// Applying them in order to the previous tree gives exactly full_html() of the current one.
//
// All calls run on the document's thread. hwnd is a window hosting the engine or a test document's key.
#pragma once

#include <string>

#include "htmlayout.h"

namespace platform::htmlayout::mirror {

// Starts noting changes of the document of hwnd; the next take() answers the whole tree. false when hwnd
// has no document view.
bool start(HWND hwnd);
void stop(HWND hwnd);
bool started(HWND hwnd);

// The whole tree from the root element; "" without a document.
std::string full_html(HWND hwnd);

// What changed since the last take(): "" when nothing, {"whole":"HTML"} after a load or when the changes
// outgrew an update, else {"ops":[...]}.
std::string take(HWND hwnd);

// The standard CSS the engine's cascade resolves to for one element (the style attribute of its mirror).
std::string element_css(HELEMENT he);

}  // namespace platform::htmlayout::mirror
