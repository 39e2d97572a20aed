/*
 * Implements the named behaviours: numeric edit boxes with an inline hint, collapsible sections,
 * automatic focus, the quarantine and white lists, and the key-to-translation behaviour. Each
 * behaviour is one object serving every element that names it, so any per-element state is kept in
 * maps keyed by HELEMENT. Numeric boxes watch the edit events: a keystroke that gives an
 * unacceptable text is undone by restoring the last accepted text, and show_input_state marks the
 * box. The "value" behaviour keeps key -> element sets up to date through attached, detached and
 * re-keying, and translate_tree redraws from them.
 */
#include "ui/html/behaviors.h"

#include <vector>

#include "foundation/log/global_log.h"
#include "foundation/unicode/unicode.h"
#include "ui/html/log.h"

namespace trhtml {

// The process's named behaviours, made before any window exists. The host window refers to this function so
// that the linker keeps them.
void register_input_behaviors() {
  // Function-local statics are built on the first call only, so later calls create nothing more,
  // and they live until the process exits.
  static behavior_proxy_port proxy_port;
  static behavior_hours hours;
  static behavior_minutes minutes;
  static behavior_section section;
  static behavior_auto_focus auto_focus;
  static behavior_quarantine quarantine;
  static behavior_white_list white_list;
}

namespace {
// Runs during static initialisation, before main; the comma expression calls the function and
// yields true.
[[maybe_unused]] const bool registered = (register_input_behaviors(), true);
}

}  // namespace trhtml

// The hint is the next sibling of the anchor (after, or the box itself), and only when its class
// is exactly "input-hint". For fine, no hint is created; an existing one is only hidden.
void show_input_state(HELEMENT box, input_state state, const std::wstring& allowed, HELEMENT after) {
  htmlaux::element e = htmlaux::unchecked_ref(box);
  if (!e.is_valid()) return;
  htmlaux::element anchor = after ? htmlaux::unchecked_ref(after) : e;
  if (!anchor.is_valid()) anchor = e;
  htmlaux::element hint = anchor.next_sibling();
  // A different sibling is not reused, so a new hint is inserted in front of it.
  if (hint.is_valid() && hint.attribute("class") != L"input-hint") hint = htmlaux::element();
  if (state == input_state::fine) {
    e.remove_attribute("input-state");
    if (hint.is_valid()) hint.set_style_attribute("display", L"none");
    return;
  }
  e.set_attribute("input-state", state == input_state::refused ? L"refused" : L"missing");
  if (!hint.is_valid()) {
    htmlaux::element parent = anchor.parent();
    if (!parent.is_valid()) return;
    hint = htmlaux::element::create("span");
    hint.set_attribute("class", L"input-hint");
    // Index + 1 puts the hint right after the anchor. For example, an anchor at index 3 gets its
    // hint at index 4.
    parent.insert(hint, anchor.index() + 1);
  }
  hint.set_text((state == input_state::refused ? L"Allowed: " : L"A value is needed: ") + allowed);
  hint.set_style_attribute("display", L"inline");
}

behavior_numeric_edit::behavior_numeric_edit(const char* name, std::size_t max_length, int max_value, int min_value)
    : behavior(HANDLE_BEHAVIOR_EVENT, name), max_length_(max_length), max_value_(max_value), min_value_(min_value) {}

std::wstring behavior_numeric_edit::allowed() const {
  return std::to_wstring(min_value_) + L" to " + std::to_wstring(max_value_);
}

// The length check comes before parsing, which keeps the value small (at most 5 digits here). Any
// non-digit fails at once. An empty text parses as 0. Example for proxy-port: "70000" has 5
// digits, but 70000 > 65535, so it is refused; "123456" fails on length.
bool behavior_numeric_edit::acceptable(const std::wstring& text) const {
  if (text.size() > max_length_) return false;
  long value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + (c - L'0');
  }
  return value <= max_value_;
}

// Does no digit check, so call it only on text that acceptable already passed. For proxy-port, "0"
// gives 0 < 1.
bool behavior_numeric_edit::below_minimum(const std::wstring& text) const {
  long value = 0;
  for (wchar_t c : text) value = value * 10 + (c - L'0');
  return value < min_value_;
}

std::wstring behavior_numeric_edit::last_accepted(HELEMENT he) const {
  auto it = last_accepted_.find(he);
  return it == last_accepted_.end() ? std::wstring() : it->second;
}

void behavior_numeric_edit::detached(HELEMENT he) { last_accepted_.erase(he); }

// On VALUE_CHANGING an acceptable text is recorded. On VALUE_CHANGED it is recorded again and its
// state shown; otherwise the box is put back to the recorded text. FALSE lets the engine's own
// handling go on.
BOOL behavior_numeric_edit::handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& p) {
  const UINT cmd = htmlaux::event_command(p.cmd);
  if (cmd == EDIT_VALUE_CHANGING) {
    std::wstring text = htmlaux::edit_get_text(he);
    if (acceptable(text)) last_accepted_[he] = text;
  } else if (cmd == EDIT_VALUE_CHANGED) {
    std::wstring text = htmlaux::edit_get_text(he);
    std::wstring last = last_accepted(he);
    if (acceptable(text)) {
      last_accepted_[he] = text;  // so a later change the program made behind the box's back restores this
      // A whole value under the smallest one (a port of 0) is kept for typing on, and said at once.
      const input_state state =
          text.empty() ? input_state::missing : (below_minimum(text) ? input_state::refused : input_state::fine);
      show_input_state(he, state, allowed());
    } else {
      // If nothing was accepted yet, last is empty and the box is emptied. Text already equal to
      // last is not written back.
      if (text != last) restore(he, last);
      show_input_state(he, input_state::refused, allowed());
    }
  }
  return FALSE;
}

// Sets the value through the control, then puts back the selection taken beforehand, if there was
// one. The hours and minutes restores set the text alone.
void behavior_proxy_port::restore(HELEMENT he, const std::wstring& text) {
  UINT start = 0, end = 0;
  bool had_selection = htmlaux::edit_get_selection(he, start, end);
  json::value v(text);
  HTMLayoutControlSetValue(he, &v);
  if (had_selection) htmlaux::edit_set_selection(he, start, end);
}

void behavior_hours::restore(HELEMENT he, const std::wstring& text) { htmlaux::edit_set_text(he, text); }
void behavior_minutes::restore(HELEMENT he, const std::wstring& text) { htmlaux::edit_set_text(he, text); }

// Goes from the header to its parent, and from there to the parent's next sibling as the body. A
// missing parent or body is thrown and then logged. The header's attribute decides the toggle, and
// the body follows it.
BOOL behavior_section::handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& p) {
  if (htmlaux::event_command(p.cmd) != BUTTON_CLICK) return FALSE;
  try {
    // The header the behaviour sits on, not an inner element the click came from.
    htmlaux::element header = htmlaux::element_ref(he);
    htmlaux::element holder = header.parent();
    if (!holder.is_valid()) throw std::runtime_error("section header without a parent");
    htmlaux::element body = htmlaux::unchecked_ref(htmlaux::next_sibling(holder));
    if (!body.is_valid()) throw std::runtime_error("section header without a section after it");
    if (header.get_attribute("expanded")) {
      header.remove_attribute("expanded");
      body.remove_attribute("expanded");
    } else {
      header.set_attribute("expanded", L"true");
      body.set_attribute("expanded", L"true");
    }
    htmlaux::element outer = body.parent();
    outer.update(false);
    outer.scroll_to_view();
    // Searches the whole of the body's parent, not just the body, for the first element carrying
    // "focus".
    if (htmlaux::element target = outer.find_first("[focus]"); target.is_valid()) target.set_state(STATE_FOCUS);
  } catch (...) {
    trhtml::log_exception("behavior_section::handle_event");
  }
  return FALSE;
}

// Focus gained by keyboard sets an empty "keyboard-focus"; any loss of focus removes it. Focus
// gained by mouse leaves it as it was.
BOOL behavior_section::handle_focus(HELEMENT he, FOCUS_PARAMS& p) {
  try {
    if (p.cmd & FOCUS_GOT) {
      if (!p.by_mouse_click) HTMLayoutSetAttributeByName(he, "keyboard-focus", L"");
    } else {
      HTMLayoutSetAttributeByName(he, "keyboard-focus", nullptr);
    }
  } catch (...) {
    trhtml::log_exception("behavior_section::handle_focus");
  }
  return FALSE;
}

// If element_ref throws, element_ keeps its earlier value and the failure is logged.
void behavior_quarantine::attached(HELEMENT he) {
  try {
    element_ = htmlaux::element_ref(he);
  } catch (...) {
    trhtml::log_exception("behavior_quarantine::attached");
  }
}

void behavior_white_list::attached(HELEMENT he) {
  try {
    element_ = htmlaux::element_ref(he);
  } catch (...) {
    trhtml::log_exception("behavior_white_list::attached");
  }
}

// The button is searched under the element saved in attached, while the rows are searched under
// he. Only a row that is both checked and current enables it.
BOOL behavior_white_list::handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& p) {
  if (htmlaux::event_command(p.cmd) != TABLE_ROW_CLICK) return FALSE;
  try {
    htmlaux::element button = htmlaux::find_or_throw(element_, "[id=remove-from-white-list-button]");
    bool selected = htmlaux::element(he).find_first("tr:checked:current").is_valid();
    if (selected)
      htmlaux::enable_element(button);
    else
      htmlaux::disable_element(button);
  } catch (...) {
    trhtml::log_exception("behavior_white_list::handle_event");
  }
  return FALSE;
}

behavior_value::~behavior_value() = default;

// Elements with no parent or no key are skipped, and so is any element inside an overflow tooltip.
// An empty translation leaves the element's content as it is.
void behavior_value::attached(HELEMENT he) {
  htmlaux::element e(he);
  if (!e.is_valid()) return;
  htmlaux::element parent = e.parent();
  if (!parent.is_valid()) return;
  const std::wstring key = e.attribute("key");
  if (key.empty() || parent.attribute("role") == L"overflow-tooltip") return;
  elements_[key][he] = e;
  std::string text = translate_utf8(key);
  if (!text.empty()) htmlaux::set_html(he, text);
}

// The quick path looks only under the given key. If the key is empty, or its set does not hold he
// (the element's key attribute changed, say from "a" to "b"), every set is scanned and emptied
// sets are dropped.
void behavior_value::forget(HELEMENT he, const std::wstring& key) {
  if (!key.empty()) {
    auto it = elements_.find(key);
    if (it != elements_.end() && it->second.erase(he)) {
      if (it->second.empty()) elements_.erase(it);
      return;
    }
  }
  for (auto it = elements_.begin(); it != elements_.end();) {
    it->second.erase(he);
    it = it->second.empty() ? elements_.erase(it) : std::next(it);
  }
}

// A missing attribute becomes an empty key, which makes forget scan everything.
void behavior_value::detached(HELEMENT he) {
  LPCWSTR key = nullptr;
  HTMLayoutGetAttributeByName(he, "key", &key);
  forget(he, key ? key : L"");
}

// Forgetting under the old key first keeps the element in at most one key's set.
void behavior_value::translate_element(HELEMENT he, const std::wstring& key) {
  htmlaux::element e = htmlaux::element_ref(he);
  forget(he, e.attribute("key"));
  elements_[key][he] = e;
  e.set_attribute("key", key.c_str());
  std::string text = translate_utf8(key);
  if (!text.empty()) htmlaux::set_html(he, text);
}

void behavior_value::translate_tree(const std::wstring& key) {
  // Replacing content can detach keyed elements inside it, which changes the map: work on a copy.
  std::vector<std::pair<std::wstring, std::vector<htmlaux::element>>> work;
  for (const auto& [k, set] : elements_) {
    if (!key.empty() && k != key) continue;
    std::vector<htmlaux::element> list;
    for (const auto& entry : set) list.push_back(entry.second);
    work.emplace_back(k, std::move(list));
  }
  for (const auto& [k, list] : work) {
    std::string text = translate_utf8(k);
    // An empty translation leaves the elements as they are, and invalid ones are skipped.
    if (text.empty()) continue;
    for (const auto& e : list)
      if (e.is_valid()) htmlaux::set_html(e, text);
  }
}

std::size_t behavior_value::element_count(const std::wstring& key) const {
  auto it = elements_.find(key);
  return it == elements_.end() ? 0 : it->second.size();
}

// Only a visible element without focus is focused and logged, so an already focused element adds
// no log line.
BOOL trhtml::behavior_auto_focus::handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& p) {
  if (htmlaux::event_command(p.cmd) != VISUAL_STATUS_CHANGED) return FALSE;
  htmlaux::element e(he);
  if (e.visible() && !e.get_state(STATE_FOCUS)) {
    global_log::info("Autofocusing <%s .%S #%S>", e.get_element_type(), e.attribute("class").c_str(),
                     e.attribute("id").c_str());
    e.set_state(STATE_FOCUS);
  }
  return FALSE;
}
