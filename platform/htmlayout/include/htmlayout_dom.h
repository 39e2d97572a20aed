// The engine's document object model, as C calls on element handles.
//
// Element handles (HELEMENT) name elements; a handle whose element has gone stops working (calls answer
// HLDOM_INVALID_HANDLE, or HLDOM_PASSIVE_HANDLE for an element deleted while someone still held it), it never
// reaches freed memory.
// Lifetime: an element lives while it is in a document or while it is referenced. HTMLayout_UseElement adds a
// reference and HTMLayout_UnuseElement drops one; handles returned by the calls below are NOT referenced (they
// stay valid while the element stays in its document). HTMLayoutCreateElement returns an element that is in no
// document and has no reference: insert it, or take a reference and drop it when done; an element that is
// neither inserted nor referenced is reclaimed when the engine next pumps its queue or unloads a document.
// HTMLayoutDetachElement takes an element out of its document without ending it; HTMLayoutDeleteElement ends it
// (with its subtree): its behaviours are detached and Use fails on it from then on.
//
// Threads: the engine serves one user-interface thread per process: every call (on any document) comes from
// that thread. The engine locks nothing.
// Text: attribute and style values are wide; names are narrow ASCII, compared without case. Inner text is read
// as UTF-8 (HTMLayoutGetElementInnerText) or wide; the returned buffers stay valid until the next such call
// on the same thread.
#pragma once

#include "htmlayout_value.h"
#include "htmlayout_wintypes.h"

typedef void* HELEMENT;
typedef INT HLDOM_RESULT;

#define HLDOM_OK 0
#define HLDOM_INVALID_HWND 1
#define HLDOM_INVALID_HANDLE 2
#define HLDOM_PASSIVE_HANDLE 3
#define HLDOM_INVALID_PARAMETER 4
#define HLDOM_OPERATION_FAILED 5
#define HLDOM_OK_NOT_HANDLED (-1)

// Element states (HTMLayoutGetElementState / HTMLayoutSetElementState); the CSS pseudo-classes of the same
// names (:link :hover :active :focus :visited :current :checked :disabled :read-only :expanded :collapsed
// :anchor :popup) match them.
enum ELEMENT_STATE_BITS {
  STATE_LINK = 0x00000001,
  STATE_HOVER = 0x00000002,
  STATE_ACTIVE = 0x00000004,
  STATE_FOCUS = 0x00000008,
  STATE_VISITED = 0x00000010,
  STATE_CURRENT = 0x00000020,
  STATE_CHECKED = 0x00000040,
  STATE_DISABLED = 0x00000080,
  STATE_READONLY = 0x00000100,
  STATE_EXPANDED = 0x00000200,
  STATE_COLLAPSED = 0x00000400,
  STATE_ANCHOR = 0x00004000,
  STATE_POPUP = 0x40000000,
};

// HTMLayoutGetElementLocation: one of the relations plus one of the boxes.
enum ELEMENT_AREAS {
  ROOT_RELATIVE = 0x01,
  SELF_RELATIVE = 0x02,
  CONTAINER_RELATIVE = 0x03,
  VIEW_RELATIVE = 0x04,
  CONTENT_BOX = 0x00,
  PADDING_BOX = 0x10,
  BORDER_BOX = 0x20,
  MARGIN_BOX = 0x30,
  SCROLLABLE_AREA = 0x60,  // the content box less the leading "fixedrows" rows of the element
};

// HTMLayoutScrollToView flags.
#define SCROLL_TO_TOP 0x01

// HTMLayoutSetElementHtml positions.
enum SET_ELEMENT_HTML {
  SIH_REPLACE_CONTENT = 0,
  SIH_INSERT_AT_START = 1,
  SIH_APPEND_AFTER_LAST = 2,
  SOH_REPLACE = 3,
  SOH_INSERT_BEFORE = 4,
  SOH_INSERT_AFTER = 5,
};

// Callback of the selection and visiting calls: answer TRUE to stop the walk.
typedef BOOL CALLBACK HTMLayoutElementCallback(HELEMENT he, LPVOID param);

extern "C" {
HLDOM_RESULT HTMLayout_UseElement(HELEMENT he);
HLDOM_RESULT HTMLayout_UnuseElement(HELEMENT he);

HLDOM_RESULT HTMLayoutGetRootElement(HWND hwnd, HELEMENT* phe);

// Tree. Children are element children only (text is not counted).
HLDOM_RESULT HTMLayoutGetChildrenCount(HELEMENT he, UINT* count);
HLDOM_RESULT HTMLayoutGetNthChild(HELEMENT he, UINT n, HELEMENT* phe);
HLDOM_RESULT HTMLayoutGetParentElement(HELEMENT he, HELEMENT* p_parent_he);  // null for a root or detached element
HLDOM_RESULT HTMLayoutGetElementIndex(HELEMENT he, UINT* p_index);
HLDOM_RESULT HTMLayoutGetElementType(HELEMENT he, LPCSTR* p_type);  // the tag name, lower case
HLDOM_RESULT HTMLayoutGetElementHwnd(HELEMENT he, HWND* p_hwnd, BOOL rootWindow);

HLDOM_RESULT HTMLayoutCreateElement(LPCSTR tagname, LPCWSTR textOrNull, HELEMENT* phe);
// index 0x7FFFFFFF (or any index past the end) appends. A child that is in a tree is moved.
HLDOM_RESULT HTMLayoutInsertElement(HELEMENT he, HELEMENT hparent, UINT index);
HLDOM_RESULT HTMLayoutDetachElement(HELEMENT he);
HLDOM_RESULT HTMLayoutDeleteElement(HELEMENT he);
// Exchanges the places of two elements; an element that was in no tree leaves the other one out of its tree.
HLDOM_RESULT HTMLayoutSwapElements(HELEMENT he1, HELEMENT he2);

// Attributes. A null value removes the attribute; an absent attribute reads as a null value (HLDOM_OK).
HLDOM_RESULT HTMLayoutGetAttributeByName(HELEMENT he, LPCSTR name, LPCWSTR* p_value);
HLDOM_RESULT HTMLayoutSetAttributeByName(HELEMENT he, LPCSTR name, LPCWSTR value);
HLDOM_RESULT HTMLayoutGetAttributeCount(HELEMENT he, UINT* p_count);
HLDOM_RESULT HTMLayoutGetNthAttribute(HELEMENT he, UINT n, LPCSTR* p_name, LPCWSTR* p_value);

// Style properties. Reading gives the element's own value (set by this call or by its style attribute) or, when
// it has none, the value the style sheets give it; null when neither exists. A null value removes the
// element's own value.
HLDOM_RESULT HTMLayoutGetStyleAttribute(HELEMENT he, LPCSTR name, LPCWSTR* p_value);
HLDOM_RESULT HTMLayoutSetStyleAttribute(HELEMENT he, LPCSTR name, LPCWSTR value);

// Content. Setting inner text replaces all content; for an edit box it is the box's text.
HLDOM_RESULT HTMLayoutGetElementInnerText(HELEMENT he, LPBYTE* utf8bytes);
HLDOM_RESULT HTMLayoutSetElementInnerText(HELEMENT he, LPCBYTE utf8bytes, UINT length);
HLDOM_RESULT HTMLayoutGetElementInnerText16(HELEMENT he, LPWSTR* utf16words);
HLDOM_RESULT HTMLayoutSetElementInnerText16(HELEMENT he, LPCWSTR utf16words, UINT length);
HLDOM_RESULT HTMLayoutGetElementHtml(HELEMENT he, LPBYTE* utf8bytes, BOOL outer);
HLDOM_RESULT HTMLayoutSetElementHtml(HELEMENT he, const BYTE* html, DWORD htmlLength, UINT where);

// Selection: every element under he (he itself excluded) matching the CSS selector, in document order. An
// invalid selector answers HLDOM_INVALID_PARAMETER and calls nothing.
// The callbacks of selection and visiting may change the tree: an element's children are taken as they stand
// when the walk reaches it, and those since deleted or moved out of it are passed over, so a deletion neither
// skips another element nor ends the walk; children added to an element the walk has already reached are not
// visited.
HLDOM_RESULT HTMLayoutSelectElements(HELEMENT he, LPCSTR CSS_selectors, HTMLayoutElementCallback* callback,
                                     LPVOID param);
HLDOM_RESULT HTMLayoutSelectElementsW(HELEMENT he, LPCWSTR CSS_selectors, HTMLayoutElementCallback* callback,
                                      LPVOID param);
// The nearest of he and its ancestors (at most depth of them; 0 means all) matching the selector, or null.
HLDOM_RESULT HTMLayoutSelectParent(HELEMENT he, LPCSTR selector, UINT depth, HELEMENT* heFound);
HLDOM_RESULT HTMLayoutSelectParentW(HELEMENT he, LPCWSTR selector, UINT depth, HELEMENT* heFound);
// Elements under he with the tag (null: any) and, when attributeName is given, that attribute (equal to
// value when value is not null); depth 0 visits all depths, otherwise only that many levels.
HLDOM_RESULT HTMLayoutVisitElements(HELEMENT he, LPCSTR tagName, LPCSTR attributeName, LPCWSTR attributeValue,
                                    HTMLayoutElementCallback* callback, LPVOID param, DWORD depth);

// States. Setting STATE_FOCUS moves the document's focus (focus-lost and focus-got events follow).
// The disabled attribute, in markup or set later, sets STATE_DISABLED and removing it clears the state;
// clearing the state enables the element and leaves the attribute as it is.
HLDOM_RESULT HTMLayoutGetElementState(HELEMENT he, UINT* pstateBits);
HLDOM_RESULT HTMLayoutSetElementState(HELEMENT he, UINT stateBitsToSet, UINT stateBitsToClear, BOOL updateView);

// Geometry (pixels, from the engine's box model; see htmlayout_test.h for the viewport). Exact to the pixel for
// block flow: the vertical margins of adjacent siblings collapse (the larger counts), so rows of one height with
// equal top and bottom margins follow each other at border box + one margin, and SCROLLABLE_AREA begins below the
// margin of the last fixed row; a list that measures its row pitch from the margin and border boxes gets it exact.
HLDOM_RESULT HTMLayoutGetElementLocation(HELEMENT he, LPRECT p_location, UINT areas);
// Elements nested more than 512 levels deep are not laid out: like undisplayed ones, their location is empty.
HLDOM_RESULT HTMLayoutScrollToView(HELEMENT he, UINT flags);
HLDOM_RESULT HTMLayoutUpdateElement(HELEMENT he, BOOL renderNow);
// Visible: in a document, and neither it nor an ancestor has display:none or visibility hidden or collapse.
HLDOM_RESULT HTMLayoutIsElementVisible(HELEMENT he, BOOL* pVisible);

// Control values: edit boxes give their text, check boxes and radios a bool, selects their chosen value,
// progress bars their value; any other element its inner text.
HLDOM_RESULT HTMLayoutControlGetValue(HELEMENT he, VALUE* pVal);
HLDOM_RESULT HTMLayoutControlSetValue(HELEMENT he, const VALUE* pVal);
}
