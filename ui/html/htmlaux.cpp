/*
 * Implements the htmlaux helpers on top of the engine's flat DOM calls. Each CSS lookup formats
 * its selector, cuts it to max_selector and keeps only the first match through take_first. The
 * result is then answered as a raw handle, wrapped as a checked element reference, or, in the
 * guarded helpers, any failure is caught and logged under the helper's name. The edit helpers use
 * the engine's behaviour-method calls, and the only shared state is the document root that
 * set_document_root stores for set_text.
 */
#include "ui/html/htmlaux.h"

#include <climits>
#include <cstdarg>

#include "foundation/format.h"
#include "foundation/log/global_log.h"
#include "ui/html/behaviors.h"
#include "ui/html/log.h"

namespace htmlaux {

namespace {

// Thrown by element_ref for a null handle or one that does not give a valid element.
const char kMissing[] = "attempt to access non existing dom element";

// Shared by every caller; it stays null until set_document_root stores a root, and set_text
// searches only from here.
HELEMENT g_document_root = nullptr;

// Enumeration callback: it stores the handle into the HELEMENT that param points at and returns
// TRUE, which ends the engine's enumeration, so a lookup keeps only the first match.
BOOL CALLBACK take_first(HELEMENT he, LPVOID param) {
  *static_cast<HELEMENT*>(param) = he;
  return TRUE;
}

// Selector text longer than max_selector (2047) is truncated to its first 2047 characters before
// the engine sees it; the wide overload below does the same.
std::string cut(std::string s) {
  if (s.size() > max_selector) s.resize(max_selector);
  return s;
}
std::wstring cut(std::wstring s) {
  if (s.size() > max_selector) s.resize(max_selector);
  return s;
}

HELEMENT select_raw(HELEMENT root, const std::string& selector) {
  HELEMENT found = nullptr;
  HTMLayoutSelectElements(root, selector.c_str(), &take_first, &found);
  return found;
}

// The lookup of the guarded helpers: throws as find_or_throw does; a match the engine will not reference is
// logged under the helper's name and answers a null element.
element guarded_find(const char* helper, HELEMENT root, const char* rule) {
  // A null rule becomes an empty selector. A miss throws, and the calling helper catches and logs
  // it. A match that does not wrap into a valid element is only logged and comes back invalid, so
  // the helpers check is_valid before acting.
  HELEMENT found = select_raw(root, cut(rule ? rule : ""));
  if (!found) throw std::runtime_error(std::string("Unable to find element using: ") + (rule ? rule : ""));
  element e = unchecked_ref(found);
  if (!e.is_valid()) global_log::error("{%s}: no element with css rule {%s}", helper, rule);
  return e;
}

}  // namespace

// Unlike unchecked_ref, a null or invalid handle throws kMissing instead of answering an empty
// element.
element element_ref(HELEMENT he) {
  element e = unchecked_ref(he);
  if (!e.is_valid()) throw std::runtime_error(kMissing);
  return e;
}

element element_ref_copy(const element& e) { return element_ref(e); }

element unchecked_ref(HELEMENT he) { return he ? element(he) : element(); }

void element_unuse(HELEMENT he) {
  if (he) HTMLayout_UnuseElement(he);
}

void element_release(element& e) { e = element(); }

attribute::attribute(const element& e, std::string name) : element_(e), name_(std::move(name)) {}

// For a style name such as "-display", the +1 skips the dash. The style property "display" is read
// first, and only when it yields nothing is the plain attribute "display" read; when neither
// exists, the answer is an empty string.
std::wstring attribute::get() const {
  LPCWSTR v = nullptr;
  if (is_style()) {
    if (HTMLayoutGetStyleAttribute(element_, name_.c_str() + 1, &v) == HLDOM_OK && v) return v;
    v = nullptr;
    HTMLayoutGetAttributeByName(element_, name_.c_str() + 1, &v);
  } else {
    HTMLayoutGetAttributeByName(element_, name_.c_str(), &v);
  }
  return v ? v : L"";
}

void attribute::set(const std::wstring& value) {
  if (is_style())
    HTMLayoutSetStyleAttribute(element_, name_.c_str() + 1, value.c_str());
  else
    HTMLayoutSetAttributeByName(element_, name_.c_str(), value.c_str());
}

// The pattern is printf-formatted with the extra arguments and then cut. The error message carries
// the unformatted pattern, so a "%s" shows literally in it. A match still goes through element_ref
// and can throw kMissing.
element find_or_throw(HELEMENT root, const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  std::string selector = cut(replay::vformat(pattern ? pattern : "", args));
  va_end(args);
  HELEMENT found = select_raw(root, selector);
  if (!found) throw std::runtime_error(std::string("Unable to find element using: ") + (pattern ? pattern : ""));
  return element_ref(found);
}

HELEMENT select_first(HELEMENT root, const wchar_t* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  std::wstring selector = cut(replay::vformat_w(pattern ? pattern : L"", args));
  va_end(args);
  HELEMENT found = nullptr;
  HTMLayoutSelectElementsW(root, selector.c_str(), &take_first, &found);
  return found;
}

HELEMENT find_first_by_attribute(HELEMENT root, const wchar_t* id) {
  HELEMENT found = nullptr;
  // Visits elements of any tag (null) whose id attribute equals id; take_first stops at the first
  // one.
  HTMLayoutVisitElements(root, nullptr, "id", id, &take_first, &found, 0);
  return found;
}

// Derives the sibling from the parent's child list: at index 2 of 3 children, index+1 equals count
// and the answer is null. Any failing engine call or a missing parent also answers null.
HELEMENT next_sibling(HELEMENT he) {
  HELEMENT parent = nullptr;
  UINT index = 0, count = 0;
  if (HTMLayoutGetParentElement(he, &parent) != HLDOM_OK || !parent) return nullptr;
  if (HTMLayoutGetElementIndex(he, &index) != HLDOM_OK || HTMLayoutGetChildrenCount(parent, &count) != HLDOM_OK)
    return nullptr;
  HELEMENT next = nullptr;
  if (index + 1 >= count || HTMLayoutGetNthChild(parent, index + 1, &next) != HLDOM_OK) return nullptr;
  return next;
}

// The pointer is the engine's own buffer, not a copy; a failure or null text answers a static
// empty string.
const char* get_inner_text(HELEMENT he) {
  LPBYTE text = nullptr;
  if (HTMLayoutGetElementInnerText(he, &text) != HLDOM_OK || !text) return "";
  return reinterpret_cast<const char*>(text);
}

void set_inner_text(HELEMENT he, const wchar_t* text) {
  if (text) HTMLayoutSetElementInnerText16(he, text, static_cast<UINT>(std::wcslen(text)));
}

// An empty string clears the content as empty text instead of passing zero bytes of HTML.
void set_html(HELEMENT he, const std::string& utf8) {
  if (utf8.empty())
    HTMLayoutSetElementInnerText16(he, L"", 0);
  else
    HTMLayoutSetElementHtml(he, reinterpret_cast<const BYTE*>(utf8.data()), static_cast<DWORD>(utf8.size()),
                            SIH_REPLACE_CONTENT);
}

json::value get_control_value(HELEMENT he) {
  json::value v;
  HTMLayoutControlGetValue(he, &v);
  return v;
}

// Both selection helpers answer false for a null handle or when the element's behaviour rejects
// the method; on failure start and end are left untouched.
bool edit_get_selection(HELEMENT he, UINT& start, UINT& end) {
  if (!he) return false;
  TEXT_EDIT_SELECTION_PARAMS p{};
  p.methodID = TEXT_EDIT_GET_SELECTION;
  if (HTMLayoutCallBehaviorMethod(he, &p) != HLDOM_OK) return false;
  start = p.selection_start;
  end = p.selection_end;
  return true;
}

bool edit_set_selection(HELEMENT he, UINT start, UINT end) {
  if (!he) return false;
  TEXT_EDIT_SELECTION_PARAMS p{};
  p.methodID = TEXT_EDIT_SET_SELECTION;
  p.selection_start = start;
  p.selection_end = end;
  return HTMLayoutCallBehaviorMethod(he, &p) == HLDOM_OK;
}

std::wstring edit_get_text(HELEMENT he) {
  if (!he) return {};
  TEXT_VALUE_PARAMS p{};
  p.methodID = GET_TEXT_VALUE;
  if (HTMLayoutCallBehaviorMethod(he, &p) != HLDOM_OK || !p.text) return {};
  return std::wstring(p.text, p.length);
}

void edit_set_text(HELEMENT he, const std::wstring& text) {
  TEXT_VALUE_PARAMS p{};
  p.methodID = SET_TEXT_VALUE;
  p.text = text.c_str();
  p.length = static_cast<UINT>(text.size());
  HTMLayoutCallBehaviorMethod(he, &p);
  HTMLayoutUpdateElement(he, FALSE);
}

int edit_integer(HELEMENT he) {
  const std::wstring text = edit_get_text(he);
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || text[i] == L'\t' || text[i] == L'\r' || text[i] == L'\n' ||
                             text[i] == L'\v' || text[i] == L'\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    // While digits accumulate, the value is held at INT_MAX+1, so a long digit string cannot
    // overflow long long. "-99999999999" ends as -2147483648 (INT_MIN), while "99999999999" is
    // brought down to INT_MAX by the check below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

void disable_element(element e) { HTMLayoutSetElementState(e, STATE_DISABLED, 0, TRUE); }
void enable_element(element e) { HTMLayoutSetElementState(e, 0, STATE_DISABLED, TRUE); }
void delete_element(element e) { HTMLayoutDeleteElement(e); }

void select_row(element e) {
  HTMLayoutSetElementState(e, STATE_CHECKED, 0, TRUE);
  HTMLayoutSetElementState(e, STATE_CURRENT, 0, TRUE);
  HTMLayoutSetElementState(e, STATE_ANCHOR, 0, TRUE);
}

void deselect_row(element e) {
  HTMLayoutSetElementState(e, 0, STATE_CHECKED, TRUE);
  HTMLayoutSetElementState(e, 0, STATE_CURRENT, TRUE);
  HTMLayoutSetElementState(e, STATE_ANCHOR, 0, FALSE);
}

void show(HELEMENT root, const char* css_rule) {
  try {
    // show and hide write the style property display through the dash form; a miss only leaves a
    // log line from log_exception.
    element e = guarded_find("htmlaux::show", root, css_rule);
    if (e.is_valid()) attribute(e, "-display").set(L"block");
  } catch (...) {
    trhtml::log_exception("htmlaux::show");
  }
}

void hide(HELEMENT root, const char* css_rule) {
  try {
    element e = guarded_find("htmlaux::hide", root, css_rule);
    if (e.is_valid()) attribute(e, "-display").set(L"none");
  } catch (...) {
    trhtml::log_exception("htmlaux::hide");
  }
}

void enable(HELEMENT root, const char* css_rule) {
  try {
    element e = guarded_find("htmlaux::enable", root, css_rule);
    if (e.is_valid()) HTMLayoutSetElementState(e, 0, STATE_DISABLED, TRUE);
  } catch (...) {
    trhtml::log_exception("htmlaux::enable");
  }
}

void disable(HELEMENT root, const char* css_rule) {
  try {
    element e = guarded_find("htmlaux::disable", root, css_rule);
    if (e.is_valid()) HTMLayoutSetElementState(e, STATE_DISABLED, 0, TRUE);
  } catch (...) {
    trhtml::log_exception("htmlaux::disable");
  }
}

void set_text(const std::wstring& text, const char* css_rule) {
  try {
    element e = guarded_find("htmlaux::set_text", g_document_root, css_rule);
    if (e.is_valid()) set_inner_text(e, text.c_str());
  } catch (...) {
    trhtml::log_exception("htmlaux::set_text");
  }
}

void replace_key(const char* css_rule, HELEMENT root, const std::wstring& key, behavior_value& translation) {
  try {
    element e = guarded_find("htmlaux::replace_key", root, css_rule);
    if (e.is_valid()) translation.translate_element(e, key);
  } catch (...) {
    trhtml::log_exception("htmlaux::replace_key");
  }
}

void set_document_root(HELEMENT root) { g_document_root = root; }
HELEMENT document_root() { return g_document_root; }

}  // namespace htmlaux
