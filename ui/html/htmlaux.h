// htmlaux: the small helpers every page and behaviour uses on the engine's document.
//
// - Counted references that must exist (element_ref, element_ref_copy) throw std::runtime_error "attempt to
//   access non existing dom element" for a null handle or one the engine refuses; unchecked_ref answers a null
//   element instead.
// - attribute: an element's attribute by narrow name; a name with a leading "-" addresses the style property
//   after the dash (reading falls back to the attribute of that name when no style value exists).
// - Lookups by CSS selector: find_or_throw (a reference, or std::runtime_error "Unable to find element using: "
//   + the pattern as given), select_first / find_first_by_attribute / next_sibling (a raw handle or null). The
//   formatted selector is cut to 2047 characters.
// - Guarded helpers (show, hide, enable, disable, set_text, replace_key) never throw: a missing element is a
//   line in the process log under the helper's name, so a page file without an expected element never stops
//   the program.
//
// User-interface thread only, like the engine.
#pragma once

#include <stdexcept>
#include <string>

#include "htmlayout.h"
#include "htmlayout_dom.hpp"

class behavior_value;

namespace htmlaux {

using element = htmlayout::dom::element;

// Element states the rows and buttons use.
inline constexpr UINT state_focus = STATE_FOCUS;
inline constexpr UINT state_current = STATE_CURRENT;
inline constexpr UINT state_checked = STATE_CHECKED;
inline constexpr UINT state_disabled = STATE_DISABLED;
inline constexpr UINT state_anchor = STATE_ANCHOR;

// An event's command without the HANDLED flag: a handler that answered during sinking (the window takes every
// hyperlink there) makes the bubbling phase carry HANDLED, and the pages still act on those events. SINKING
// stays, so a handler that matches plain commands sees each event once.
inline constexpr UINT event_command(UINT cmd) { return cmd & ~static_cast<UINT>(HANDLED); }

// Longest selector text a lookup formats; a longer one is cut.
inline constexpr std::size_t max_selector = 2047;

element element_ref(HELEMENT he);
element element_ref_copy(const element& e);
element unchecked_ref(HELEMENT he);
void element_unuse(HELEMENT he);
void element_release(element& e);

class attribute {
 public:
  attribute(const element& e, std::string name);
  std::wstring get() const;
  void set(const std::wstring& value);
  bool equals(const std::wstring& text) const { return get() == text; }

 private:
  bool is_style() const { return !name_.empty() && name_[0] == '-'; }
  element element_;
  std::string name_;
};

element find_or_throw(HELEMENT root, const char* pattern, ...);
HELEMENT select_first(HELEMENT root, const wchar_t* pattern, ...);
HELEMENT find_first_by_attribute(HELEMENT root, const wchar_t* id);
HELEMENT next_sibling(HELEMENT he);

// UTF-8, valid until the next call.
const char* get_inner_text(HELEMENT he);
void set_inner_text(HELEMENT he, const wchar_t* text);
void set_html(HELEMENT he, const std::string& utf8);
json::value get_control_value(HELEMENT he);
bool edit_get_selection(HELEMENT he, UINT& start, UINT& end);
bool edit_set_selection(HELEMENT he, UINT start, UINT end);
std::wstring edit_get_text(HELEMENT he);
void edit_set_text(HELEMENT he, const std::wstring& text);
// Leading blanks and a sign accepted; reading stops at the first non-digit; 0 without a number. A value past
// the range of int is held at its limit.
int edit_integer(HELEMENT he);
inline bool equals_text(const std::wstring& a, const std::wstring& b) { return a == b; }

void disable_element(element e);
void enable_element(element e);
void delete_element(element e);
void select_row(element e);
void deselect_row(element e);

// Guarded helpers.
void show(HELEMENT root, const char* css_rule);
void hide(HELEMENT root, const char* css_rule);
void enable(HELEMENT root, const char* css_rule);
void disable(HELEMENT root, const char* css_rule);
void set_text(const std::wstring& text, const char* css_rule);  // from document_root()
void replace_key(const char* css_rule, HELEMENT root, const std::wstring& key, behavior_value& translation);

// The main window's document root, set once after its page is loaded; set_text searches from it.
void set_document_root(HELEMENT root);
HELEMENT document_root();

}  // namespace htmlaux
