// The engine's document as the machine's screen shows it (not part of HTMLayout).
//
// A mirrored document is serialised as HTML of custom elements, so that the browser never re-interprets the
// engine's tags: every element becomes <e-TAG data-h="HANDLE" ...>, its states become data-s (words such as
// "focus checked"), a control's value data-v, its own attributes data-a-NAME, and the engine's cascade —
// including its layout dialect (flow, "*" heights, percentages) — is resolved into standard CSS in the style
// attribute. The page's own sheet supplies what every element shares (block boxes, content-box sizing, the
// engine's 18 px line, no wrapping). One deliberate difference: elements that stand beside words in one
// container (a check box and its label) flow inline with them in the browser, where the engine stacks them
// and gives the words no room; heights agree, widths shrink to the content.
//
// Pictures (an img's source, a CSS background, through the host's loader) are sent beside the tree, once per
// whole document each, however many elements show them: an element's style names its picture by number,
// background-image:var(--pic-N), and the update that first names N carries "pics":{"N":"data:image/...;base64,..."}
// (the page sets --pic-N on the document's container; a whole document brings all its pictures again). Each is
// encoded once per document; one picture is at most 4 MiB and one document sends at most 16 MiB of them: a
// picture beyond is left out (the element shows none, the engine's debug output says which).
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
// outgrew an update, else {"ops":[...]}; either with "pics" when it names pictures the page does not hold.
std::string take(HWND hwnd);

// The standard CSS the engine's cascade resolves to for one element (the style attribute of its mirror).
std::string element_css(HELEMENT he);

}  // namespace platform::htmlayout::mirror
