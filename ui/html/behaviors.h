// The named behaviours the page files attach to elements (CSS "behavior: <name>"): numeric edit boxes,
// expandable sections, automatic focus, the quarantine and white lists, and the element translation behaviour
// "value" on which the translator is built.
//
// Each is one object serving every element that names it; none reports an event handled, so the engine's own
// handling always runs. Failures are logged under the operation's name. User-interface thread only.
#pragma once

#include <map>
#include <string>

#include "htmlayout_behavior.hpp"
#include "ui/html/htmlaux.h"

// What a numeric box shows of its text: nothing (a value as typed), a refused keystroke, or no value at all.
// The box carries the attribute "input-state" ("refused" or "missing"), and the element after it with the
// class "input-hint" (made when there is none) says what is allowed; both go when the text is fine again.
// A box that goes with other controls (a unit, its buttons) has its hint after the last of them (`after`).
enum class input_state { fine, refused, missing };
void show_input_state(HELEMENT box, input_state state, const std::wstring& allowed, HELEMENT after = nullptr);

// Numeric edit boxes ("proxy-port", "hours", "minutes"): a text is acceptable when it has at most max_length
// characters, all decimal digits (the empty text included), and its value is at most max_value. An
// unacceptable change is undone by putting back the box's last accepted text, and the box shows that the
// keystroke was refused; an emptied box shows that a value is missing, and a value under the smallest one (a
// port of 0) shows the refusal while it stays for typing on. The last accepted text is kept per
// element (not per behaviour), so one box is never restored to another box's text.
class behavior_numeric_edit : public htmlayout::behavior {
 public:
  behavior_numeric_edit(const char* name, std::size_t max_length, int max_value, int min_value = 0);
  // The values a box takes, as its hint says them ("0 to 23").
  std::wstring allowed() const;
  bool acceptable(const std::wstring& text) const;
  // An acceptable, non-empty text whose value is under the smallest value the box takes.
  bool below_minimum(const std::wstring& text) const;
  // The text that box would be restored to (empty when nothing was accepted yet).
  std::wstring last_accepted(HELEMENT he) const;

  void detached(HELEMENT he) override;
  BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& params) override;

 protected:
  virtual void restore(HELEMENT he, const std::wstring& text) = 0;

 private:
  std::size_t max_length_;
  int max_value_;
  int min_value_;
  std::map<HELEMENT, std::wstring> last_accepted_;
};

// "proxy-port": 5 digits, at most 65535; the caret stays where it was.
class behavior_proxy_port : public behavior_numeric_edit {
 public:
  behavior_proxy_port() : behavior_numeric_edit("proxy-port", 5, 65535, 1) {}

 protected:
  void restore(HELEMENT he, const std::wstring& text) override;
};

// "hours": 2 digits, at most 23.
class behavior_hours : public behavior_numeric_edit {
 public:
  behavior_hours() : behavior_numeric_edit("hours", 2, 23) {}

 protected:
  void restore(HELEMENT he, const std::wstring& text) override;
};

// "minutes": 2 digits, at most 59.
class behavior_minutes : public behavior_numeric_edit {
 public:
  behavior_minutes() : behavior_numeric_edit("minutes", 2, 59) {}

 protected:
  void restore(HELEMENT he, const std::wstring& text) override;
};

// "section": a click on the header toggles "expanded" on it and on the element after its parent (the section's
// body); keyboard focus marks the header "keyboard-focus".
class behavior_section : public htmlayout::behavior {
 public:
  behavior_section() : behavior(HANDLE_BEHAVIOR_EVENT | HANDLE_FOCUS, "section") {}
  BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& params) override;
  BOOL handle_focus(HELEMENT he, FOCUS_PARAMS& params) override;
};

// "dnv-quarantine": remembers the element it was last attached to.
class behavior_quarantine : public htmlayout::behavior {
 public:
  behavior_quarantine() : behavior(HANDLE_BEHAVIOR_EVENT | HANDLE_KEY, "dnv-quarantine") {}
  void attached(HELEMENT he) override;
  const htmlaux::element& element() const { return element_; }

 private:
  htmlaux::element element_;
};

// "dnv-white-list": on a row click, the remove button is enabled while a row is checked and current.
class behavior_white_list : public htmlayout::behavior {
 public:
  behavior_white_list() : behavior(HANDLE_BEHAVIOR_EVENT | HANDLE_KEY, "dnv-white-list") {}
  void attached(HELEMENT he) override;
  BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& params) override;

 private:
  htmlaux::element element_;
};

// "value": every element with a "key" attribute shows the translation of its key. The translator supplies
// translate_utf8 (the HTML text of a key, empty when it has none).
class behavior_value : public htmlayout::behavior {
 public:
  behavior_value() : behavior(HANDLE_INITIALIZATION, "value") {}
  ~behavior_value() override;

  void attached(HELEMENT he) override;
  void detached(HELEMENT he) override;

  // Re-keys one element and shows the new key's translation.
  void translate_element(HELEMENT he, const std::wstring& key);
  // Shows again every element of the key, or of every key when it is empty; an empty translation leaves the
  // elements as they are.
  void translate_tree(const std::wstring& key);

  virtual std::string translate_utf8(const std::wstring& key) = 0;

  // The elements showing a key (for tests and diagnostics).
  std::size_t element_count(const std::wstring& key) const;

 private:
  void forget(HELEMENT he, const std::wstring& key);
  std::map<std::wstring, std::map<HELEMENT, htmlaux::element>> elements_;
};

namespace trhtml {

// Makes the process's static behaviours (numeric boxes, section, focus, quarantine and white list); idempotent.
void register_input_behaviors();

// "focus": an element that becomes visible takes the focus.
class behavior_auto_focus : public htmlayout::behavior {
 public:
  behavior_auto_focus() : behavior(HANDLE_BEHAVIOR_EVENT, "focus") {}
  BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& params) override;
};

}  // namespace trhtml
