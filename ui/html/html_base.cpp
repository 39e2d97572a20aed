/*
 * Connects a window to the HTML engine. directory_loader serves the pages' resources from one
 * folder and refuses addresses that leave it. html_base installs its notify callback and window
 * event handler on the first load_index_page. It offers each window message to the engine before
 * on_message, answers the engine's data and behaviour-attach requests, and turns element events
 * into calls of its virtual on_ methods. Exceptions raised while the engine calls in are logged at
 * each entry point, not passed back into the engine, and the destructor removes the callbacks
 * while the window still exists.
 */
#include "ui/html/html_base.h"

#include <windows.h>

#include "foundation/exception.h"
#include "ui/html/log.h"

namespace trhtml {

namespace {

// True for a two-character segment made of one ASCII letter and a colon, such as "C:".
bool is_drive(const std::wstring& segment) {
  return segment.size() == 2 && segment[1] == L':' &&
         ((segment[0] >= L'A' && segment[0] <= L'Z') || (segment[0] >= L'a' && segment[0] <= L'z'));
}

// The address as a path under the folder: "." and empty segments dropped, ".." taking back the segment before
// it. An address that is absolute or climbs above the folder gives false.
bool relative_path(const std::wstring& address, std::wstring* out) {
  // An address starting with a slash or backslash is absolute and refused.
  if (address.empty() || address[0] == L'\\' || address[0] == L'/') return false;
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = address.find_first_of(L"\\/", start);
    // The segment runs up to the next separator of either kind, or to the end.
    std::wstring seg = address.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    // A drive as the first segment, as in "C:/x", is refused.
    if (parts.empty() && start == 0 && is_drive(seg)) return false;
    if (seg == L"..") {
      // ".." with nothing before it climbs above the folder and is refused, as in "../x" or
      // "a/../../x".
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!seg.empty() && seg != L".") {
      parts.push_back(seg);
    }
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  // An address naming the folder itself, such as "a/..", leaves no segment and is refused.
  if (parts.empty()) return false;
  // For example, "css/../img/./a.png" becomes "img\a.png".
  out->clear();
  for (const auto& p : parts) {
    if (!out->empty()) out->push_back(L'\\');
    out->append(p);
  }
  return true;
}

}  // namespace

directory_loader::directory_loader(std::wstring folder) : folder_(std::move(folder)) {
  if (folder_.empty() || folder_.back() != L'\\') folder_.push_back(L'\\');
}

int directory_loader::load(const std::wstring& address, std::vector<BYTE>& bytes) {
  // Addresses starting with "res:" are left to the engine: the result is 0 with no bytes.
  if (address.compare(0, 4, L"res:") == 0) return 0;  // the engine's own
  std::wstring relative;
  if (!relative_path(address, &relative))
    throw replay::exception_w(L"html resource outside its folder: '%s'", address.c_str());
  const std::wstring path = folder_ + relative;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw replay::exception_w(L"failed to open html resource: '%s'", address.c_str());
  LARGE_INTEGER size{};
  // Files of 2^31 bytes or more are refused, so the size fits the DWORD given to ReadFile and the
  // sizes later given to the engine.
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 && size.QuadPart < (1LL << 31);
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD done = 0;
    // An empty file reads as no bytes without calling ReadFile; a short read counts as a failure.
    ok = bytes.empty() ||
         (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size());
  }
  // The handle is closed on both paths, before any throw.
  CloseHandle(file);
  if (!ok) {
    bytes.clear();
    throw replay::exception_w(L"failed to open html resource: '%s'", address.c_str());
  }
  return 0;
}

BOOL CALLBACK element_proc(LPVOID tag, HELEMENT he, UINT evtg, LPVOID prms) {
  // The engine's own dispatch to the handler; an exception out of a handler is logged here, never let into the
  // engine.
  try {
    return htmlayout::event_handler::element_proc(tag, he, evtg, prms);
  } catch (...) {
    log_exception("element_proc");
    // FALSE reports the event as not handled.
    return FALSE;
  }
}

void register_input_behaviors();

html_base::html_base(trhtml::loader* first_loader) : event_handler(0xFFFFFFFFu), loader(first_loader) {
  register_input_behaviors();
}

html_base::~html_base() {
  // The window may outlive this object (its owner destroys it): the engine must not call into freed memory.
  if (callbacks_installed && hwnd_ && IsWindow(hwnd_)) {
    // Detached with the same procedure and tag that load_index_page attached.
    HTMLayoutSetCallback(hwnd_, nullptr, nullptr);
    HTMLayoutWindowDetachEventHandler(hwnd_, &trhtml::element_proc, static_cast<htmlayout::event_handler*>(this));
  }
}

void html_base::load_index_page(const std::wstring& page) {
  // Installed once, before the page loads, so the engine's data and behaviour requests for this
  // page already reach this object.
  if (!callbacks_installed) {
    HTMLayoutSetCallback(hwnd_, &html_notify_handler, this);
    HTMLayoutWindowAttachEventHandler(hwnd_, &trhtml::element_proc, static_cast<htmlayout::event_handler*>(this),
                                      HANDLE_ALL);
    callbacks_installed = true;
  }
  std::vector<BYTE> bytes;
  try {
    loader->load(page, bytes);
  } catch (...) {
    // A loader failure is logged, then reported by the throw below with the page's name, as is an
    // empty page or one the engine rejects.
    log_exception("load_index_page");
    bytes.clear();
  }
  if (bytes.empty() || !HTMLayoutLoadHtml(hwnd_, bytes.data(), static_cast<UINT>(bytes.size())))
    throw replay::exception("failed to load index page: %S", page.c_str());
}

LRESULT html_base::handle_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  try {
    BOOL handled = FALSE;
    // The engine sees each message first; only what it leaves unhandled reaches on_message.
    LRESULT result = HTMLayoutProcND(hwnd, msg, wparam, lparam, &handled);
    if (handled) return result;
    return on_message(hwnd, msg, wparam, lparam);
  } catch (...) {
    log_exception("html_base::m_message_handler");
  }
  // Reached only after an exception, so the message still gets default handling.
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT html_base::on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

html_base::element html_base::root_element() const {
  HELEMENT root = nullptr;
  // The result is not checked, so root stays null when the engine gives none.
  HTMLayoutGetRootElement(hwnd_, &root);
  return htmlaux::element_ref(root);
}

html_base::element html_base::element_by_id(const std::wstring& id) const {
  element root = root_element();
  return htmlaux::element_ref(htmlaux::find_first_by_attribute(root, id.c_str()));
}

LRESULT CALLBACK html_base::html_notify_handler(UINT, WPARAM, LPARAM lparam, LPVOID param) {
  // param is the object given to HTMLayoutSetCallback in load_index_page.
  auto* hdr = reinterpret_cast<NMHDR*>(lparam);
  auto* self = static_cast<html_base*>(param);
  if (!hdr || !self) return 0;
  try {
    switch (hdr->code) {
      case HLN_LOAD_DATA:
        return self->on_html_load_data(reinterpret_cast<LPNMHL_LOAD_DATA>(hdr));
      case HLN_DOCUMENT_COMPLETE:
        self->on_document_complete();
        return 0;
      case HLN_ATTACH_BEHAVIOR: {
        auto* request = reinterpret_cast<LPNMHL_ATTACH_BEHAVIOR>(hdr);
        // A behaviour registered under the requested name gets the shared element_proc, with
        // itself as tag and its own event groups; an unknown name is left unanswered.
        if (htmlayout::behavior* b = htmlayout::behavior::find(request->behaviorName)) {
          request->elementProc = &trhtml::element_proc;
          request->elementTag = static_cast<htmlayout::event_handler*>(b);
          request->elementEvents = b->subscribed_event_groups;
        }
        return 0;
      }
      default:
        return 0;
    }
  } catch (...) {
    log_exception("html_base::html_notify_handler");
  }
  return 0;
}

int html_base::on_html_load_data(LPNMHL_LOAD_DATA request) {
  try {
    if (!request->uri) throw replay::exception("html_on_load_data: invalid resource specified");
    std::vector<BYTE> bytes;
    // The loader's result goes back to the engine unchanged. Data is handed over only for a zero
    // result with bytes, so "res:" addresses stay the engine's own.
    int result = loader->load(request->uri, bytes);
    if (result == 0 && !bytes.empty() &&
        !HTMLayoutDataReady(hwnd_, request->uri, bytes.data(), static_cast<DWORD>(bytes.size())))
      throw replay::exception("failed to load html resource: %S", request->uri);
    return result;
  } catch (...) {
    log_exception("on_html_load_data");
  }
  // Reached only after a failure, which has been logged.
  return LOAD_DISCARD;
}

BOOL html_base::handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& p) {
  try {
    switch (htmlaux::event_command(p.cmd)) {
      case BUTTON_CLICK:
        // Button clicks pass the clicked element; the other events pass the element the handler is
        // attached to.
        on_html_button_click(htmlaux::unchecked_ref(p.heTarget));
        break;
      case BUTTON_STATE_CHANGED:
        on_button_state_changed(htmlaux::unchecked_ref(he), p);
        break;
      case EDIT_VALUE_CHANGED:
        on_edit_value_changed(htmlaux::unchecked_ref(he), p);
        break;
      case SELECT_SELECTION_CHANGED:
        on_select_selection_changed(htmlaux::unchecked_ref(he), p);
        break;
      case SELECT_STATE_CHANGED:
        on_select_state_changed(htmlaux::unchecked_ref(he), p);
        break;
      case MENU_ITEM_CLICK:
        on_menu_item_click(htmlaux::unchecked_ref(he), p);
        break;
      case TABLE_ROW_CLICK:
        on_table_row_click(htmlaux::unchecked_ref(he), p);
        break;
      case TABLE_ROW_DBL_CLICK:
        on_table_row_dbl_click(htmlaux::unchecked_ref(he), p);
        break;
      case ELEMENT_COLLAPSED:
        on_element_collapsed(htmlaux::unchecked_ref(he), p);
        break;
      case ELEMENT_EXPANDED:
        on_element_expanded(htmlaux::unchecked_ref(he), p);
        break;
      case static_cast<UINT>(ACTIVATE_CHILD) | SINKING:
        // Seen on its way down: the tab control that acts on it keeps it from bubbling to the window.
        on_activate_child(htmlaux::unchecked_ref(he), p);
        break;
      case static_cast<UINT>(HYPERLINK_CLICK) | SINKING:
        on_html_hyperlink_click(htmlaux::unchecked_ref(he), p);
        // The only event reported handled, so the engine does no more with the link.
        return TRUE;
      default:
        break;
    }
  } catch (...) {
    log_exception("html_view::handle_event");
  }
  return FALSE;
}

BOOL html_base::handle_focus(HELEMENT he, FOCUS_PARAMS& p) {
  try {
    const UINT cmd = htmlaux::event_command(p.cmd);
    // Only the sinking phase of focus gained and focus lost is passed on.
    if (cmd == (static_cast<UINT>(FOCUS_GOT) | SINKING))
      on_focus_got(htmlaux::unchecked_ref(he), p);
    else if (cmd == (static_cast<UINT>(FOCUS_LOST) | SINKING))
      on_focus_lost(htmlaux::unchecked_ref(he), p);
  } catch (...) {
    log_exception("html_view::handle_event");
  }
  return FALSE;
}

BOOL html_base::handle_mouse(HELEMENT he, MOUSE_PARAMS& p) {
  try {
    // Only the release of the main button is passed on.
    if (htmlaux::event_command(p.cmd) == MOUSE_UP && p.button_state == MAIN_MOUSE_BUTTON) on_left_mouse_up(htmlaux::unchecked_ref(he), p);
  } catch (...) {
    log_exception("html_view::handle_mouse");
  }
  return FALSE;
}

}  // namespace trhtml
