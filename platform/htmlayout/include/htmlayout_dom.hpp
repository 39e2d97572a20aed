// htmlayout::dom::element: a counted reference to an element (one HTMLayout_UseElement while held), with the
// engine's DOM calls as members. A null element is allowed; calls on it do nothing and answer empty values.
// Failures of the engine are not reported by the members (use the C calls where the result matters).
// User-interface thread only, like the engine.
#pragma once

#include <string>
#include <vector>

#include "htmlayout_behavior.h"
#include "htmlayout_behavior.hpp"
#include "htmlayout_dom.h"

namespace htmlayout::dom {

// A holder with he_ null answers empty values. Copying takes a second engine reference. Moving
// hands the existing reference over with no engine call and leaves the source null.
class element {
 public:
  element() = default;
  element(HELEMENT h) { use(h); }  // takes a reference; a handle the engine refuses gives a null element
  element(const element& other) { use(other.he_); }
  element(element&& other) noexcept : he_(other.he_) { other.he_ = nullptr; }
  // Takes the new reference before releasing the old one. Two holders can share a handle, and
  // releasing first could drop the count to zero and let the engine reclaim the element before it
  // is used again.
  element& operator=(const element& other) {
    if (this != &other) {
      HELEMENT old = he_;
      he_ = nullptr;
      use(other.he_);
      if (old) HTMLayout_UnuseElement(old);
    }
    return *this;
  }
  // Releases this holder's own reference, then adopts other's without touching the count, so the
  // total number of references is unchanged.
  element& operator=(element&& other) noexcept {
    if (this != &other) {
      if (he_) HTMLayout_UnuseElement(he_);
      he_ = other.he_;
      other.he_ = nullptr;
    }
    return *this;
  }
  ~element() {
    if (he_) HTMLayout_UnuseElement(he_);
  }

  // Lets an element be passed straight to the C calls; no reference changes hands.
  operator HELEMENT() const { return he_; }
  bool is_valid() const { return he_ != nullptr; }
  bool operator==(const element& other) const { return he_ == other.he_; }
  bool operator==(HELEMENT h) const { return he_ == h; }

  // When the window has no document, h stays null and the result is a null element.
  static element root_element(HWND hwnd) {
    HELEMENT h = nullptr;
    HTMLayoutGetRootElement(hwnd, &h);
    return element(h);
  }
  // A new element in no document; this reference keeps it alive until it is inserted.
  static element create(const char* tagname, const wchar_t* text = nullptr) {
    HELEMENT h = nullptr;
    // The engine leaves the new element floating and unreferenced. The element(h) below uses it,
    // which keeps the next pump from reclaiming it.
    HTMLayoutCreateElement(tagname, text, &h);
    return element(h);
  }

  // Tree.
  unsigned children_count() const {
    UINT n = 0;
    HTMLayoutGetChildrenCount(he_, &n);
    return n;
  }
  element child(unsigned index) const {
    HELEMENT h = nullptr;
    HTMLayoutGetNthChild(he_, index, &h);
    return element(h);
  }
  element parent() const {
    HELEMENT h = nullptr;
    HTMLayoutGetParentElement(he_, &h);
    return element(h);
  }
  // Also answers 0 on failure, which cannot be told apart from a first child.
  unsigned index() const {
    UINT i = 0;
    HTMLayoutGetElementIndex(he_, &i);
    return i;
  }
  // Computed from the parent and index rather than asked of the engine. For example, at index 2
  // under a parent with 3 children, i is 3, which is not below 3, so the result is null. The root
  // has no parent and also gets null.
  element next_sibling() const {
    element p = parent();
    unsigned i = index() + 1;
    return p.is_valid() && i < p.children_count() ? p.child(i) : element();
  }
  // The first child (index 0) has no previous sibling, so it gets null.
  element prev_sibling() const {
    element p = parent();
    unsigned i = index();
    return p.is_valid() && i > 0 ? p.child(i - 1) : element();
  }
  // The pointer is the engine's own tag string; it is only valid while the element lives.
  const char* get_element_type() const {
    LPCSTR t = nullptr;
    HTMLayoutGetElementType(he_, &t);
    return t ? t : "";
  }
  // The engine ignores root_window. It answers the window of the element's document, or null for
  // an element in no document.
  HWND get_element_hwnd(bool root_window) const {
    HWND hwnd = nullptr;
    HTMLayoutGetElementHwnd(he_, &hwnd, root_window ? TRUE : FALSE);
    return hwnd;
  }

  // e moves under this element. The engine refuses when this element is e itself or lies inside e,
  // and when e is the root.
  void insert(const element& e, unsigned index) { HTMLayoutInsertElement(e.he_, he_, index); }
  void append(const element& e) { HTMLayoutInsertElement(e.he_, he_, 0x7FFFFFFF); }
  void detach() { HTMLayoutDetachElement(he_); }
  // After the engine deletes the element, this holder drops its reference and becomes null, so any
  // later call on it does nothing.
  void destroy() {
    HTMLayoutDeleteElement(he_);
    *this = element();
  }
  // The engine refuses when either element contains the other or either is the root.
  void swap(const element& other) { HTMLayoutSwapElements(he_, other.he_); }

  // Attributes and style.
  const wchar_t* get_attribute(const char* name) const {
    LPCWSTR v = nullptr;
    HTMLayoutGetAttributeByName(he_, name, &v);
    return v;
  }
  // Copies the value so it outlives later changes; default_value is used only when the attribute
  // is absent.
  std::wstring attribute(const char* name, const wchar_t* default_value = L"") const {
    const wchar_t* v = get_attribute(name);
    return v ? v : default_value;
  }
  void set_attribute(const char* name, const wchar_t* value) { HTMLayoutSetAttributeByName(he_, name, value); }
  void remove_attribute(const char* name) { HTMLayoutSetAttributeByName(he_, name, nullptr); }
  const wchar_t* get_style_attribute(const char* name) const {
    LPCWSTR v = nullptr;
    HTMLayoutGetStyleAttribute(he_, name, &v);
    return v;
  }
  // A null value removes the property; for a shorthand it removes the parts the shorthand names.
  void set_style_attribute(const char* name, const wchar_t* value) { HTMLayoutSetStyleAttribute(he_, name, value); }

  // Content.
  std::wstring text() const {
    LPWSTR t = nullptr;
    HTMLayoutGetElementInnerText16(he_, &t);
    return t ? t : L"";
  }
  // A null text sets empty content.
  void set_text(const wchar_t* text) {
    HTMLayoutSetElementInnerText16(he_, text, text ? static_cast<UINT>(std::wcslen(text)) : 0);
  }
  void set_text(const std::wstring& text) {
    HTMLayoutSetElementInnerText16(he_, text.c_str(), static_cast<UINT>(text.size()));
  }
  // Copied immediately, because the engine's buffer is shared with the UTF-8 text call and
  // overwritten by it.
  std::string get_html(bool outer = true) const {
    LPBYTE b = nullptr;
    HTMLayoutGetElementHtml(he_, &b, outer ? TRUE : FALSE);
    return b ? reinterpret_cast<const char*>(b) : "";
  }
  // The outer positions (replace, before, after) need a parent; the engine refuses them on the
  // root or a detached element.
  void set_html(const std::string& utf8, UINT where = SIH_REPLACE_CONTENT) {
    HTMLayoutSetElementHtml(he_, reinterpret_cast<const BYTE*>(utf8.data()), static_cast<DWORD>(utf8.size()), where);
  }

  // Selection.
  element find_first(const char* selector) const {
    HELEMENT found = nullptr;
    HTMLayoutSelectElements(he_, selector, &first_cb, &found);
    return element(found);
  }
  // all_cb lets the walk continue. Each match is added through element(HELEMENT), so each one
  // holds its own reference.
  std::vector<element> find_all(const char* selector) const {
    std::vector<element> out;
    HTMLayoutSelectElements(he_, selector, &all_cb, &out);
    return out;
  }
  // Depth 0 means no limit. The search starts at this element itself (level 0), so it may return
  // this element.
  element find_nearest_parent(const char* selector) const {
    HELEMENT found = nullptr;
    HTMLayoutSelectParent(he_, selector, 0, &found);
    return element(found);
  }

  // States, geometry, view.
  UINT get_state() const {
    UINT s = 0;
    HTMLayoutGetElementState(he_, &s);
    return s;
  }
  // True when any one of bits is set, not only when all of them are.
  bool get_state(UINT bits) const { return (get_state() & bits) != 0; }
  // Bits for focus move the document's focus rather than only flipping a flag.
  void set_state(UINT bits_to_set, UINT bits_to_clear = 0, bool update = true) {
    HTMLayoutSetElementState(he_, bits_to_set, bits_to_clear, update ? TRUE : FALSE);
  }
  // Walks up to the root, so a disabled ancestor makes this element disabled too. Each step takes
  // and releases a reference.
  bool enabled() const {
    for (element e = *this; e.is_valid(); e = e.parent())
      if (e.get_state(STATE_DISABLED)) return false;
    return true;
  }
  bool visible() const {
    BOOL v = FALSE;
    HTMLayoutIsElementVisible(he_, &v);
    return v != FALSE;
  }
  RECT get_location(UINT areas = ROOT_RELATIVE | CONTENT_BOX) const {
    RECT r{0, 0, 0, 0};
    HTMLayoutGetElementLocation(he_, &r, areas);
    return r;
  }
  // The engine ignores render_now; it invalidates layout and re-resolves behaviours.
  void update(bool render_now = false) { HTMLayoutUpdateElement(he_, render_now ? TRUE : FALSE); }
  void scroll_to_view(bool to_top = false) { HTMLayoutScrollToView(he_, to_top ? SCROLL_TO_TOP : 0); }

  // Values, events, behaviours.
  json::value get_value() const {
    json::value v;
    HTMLayoutControlGetValue(he_, &v);
    return v;
  }
  void set_value(const json::value& v) { HTMLayoutControlSetValue(he_, &v); }
  // source defaults to this element. The result is true only when some handler reported the event
  // handled.
  bool send_event(UINT event_code, UINT_PTR reason = 0, HELEMENT source = nullptr) const {
    BOOL handled = FALSE;
    HTMLayoutSendEvent(he_, event_code, source ? source : he_, reason, &handled);
    return handled != FALSE;
  }
  void post_event(UINT event_code, UINT_PTR reason = 0, HELEMENT source = nullptr) const {
    HTMLayoutPostEvent(he_, event_code, source ? source : he_, reason);
  }
  bool call_behavior_method(METHOD_PARAMS* params) const {
    return HTMLayoutCallBehaviorMethod(he_, params) == HLDOM_OK;
  }
  // h is the tag that element_proc casts back to event_handler, so it must stay alive until it is
  // detached.
  void attach_event_handler(event_handler* h) {
    HTMLayoutAttachEventHandlerEx(he_, &event_handler::element_proc, h, h->subscribed_event_groups);
  }
  void detach_event_handler(event_handler* h) { HTMLayoutDetachEventHandler(he_, &event_handler::element_proc, h); }

 private:
  // Does not release the old he_; callers clear it first or start from null. A handle the engine
  // refuses leaves the holder null.
  void use(HELEMENT h) {
    he_ = nullptr;
    if (h && HTMLayout_UseElement(h) == HLDOM_OK) he_ = h;
  }
  // Returning TRUE stops the engine's walk after this first match. No reference is taken here;
  // find_first takes it once the walk is over.
  static BOOL CALLBACK first_cb(HELEMENT h, LPVOID p) {
    *static_cast<HELEMENT*>(p) = h;
    return TRUE;
  }
  // Returning FALSE keeps the walk going, so every match is collected.
  static BOOL CALLBACK all_cb(HELEMENT h, LPVOID p) {
    static_cast<std::vector<element>*>(p)->emplace_back(h);
    return FALSE;
  }

  // Either null or a handle on which this holder owns exactly one engine reference.
  HELEMENT he_ = nullptr;
};

}  // namespace htmlayout::dom
