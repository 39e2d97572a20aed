/*
 * Connects a document window to the screen link. On the first message for a window while the link
 * is enabled, it starts the window's mirror, registers the window with the link, and has each
 * mirror flush request post a registered window message. That message, or the link's refresh
 * message (which first restarts the mirror so the whole document goes again), takes the mirror's
 * pending update and sends it in a frame. The frame names the window and its top-level window, and
 * gives its offset within that window and its client size. Destroying the window removes it from
 * the link, and screen_point turns a target the link reports into a point inside the named
 * element's box.
 */
#include "screen_binding.h"

#include <platform/screen/json.h>
#include <platform/screen_link.h>
#include <winuser.h>

#include "change_notes.h"
#include "htmlayout_mirror.h"

namespace platform::htmlayout::engine {

namespace {

UINT flush_message() {
  // Registered once; the name gives the same id for every caller.
  static const UINT id = RegisterWindowMessageW(L"HTMLayout screen flush");
  return id;
}

void post_flush(view* v) {
  if (v->hwnd && IsWindow(v->hwnd)) PostMessageW(v->hwnd, flush_message(), 0, 0);
}

std::string hwnd_text(HWND h) { return std::to_string(reinterpret_cast<std::uintptr_t>(h)); }

void send_document(view* v) {
  std::string update = mirror::take(v->hwnd);
  // An empty update means nothing changed, so no frame is sent.
  if (update.empty()) return;
  // A document in a child window is drawn inside its top-level window, at its client origin.
  HWND top = v->hwnd;
  while (GetWindowLongW(top, GWL_STYLE) & WS_CHILD) {
    HWND p = GetParent(top);
    if (!p) break;
    top = p;
  }
  POINT mine{0, 0}, theirs{0, 0};
  ClientToScreen(v->hwnd, &mine);
  ClientToScreen(top, &theirs);
  std::string frame = "{\"t\":\"doc\",\"w\":\"" + hwnd_text(v->hwnd) + "\",\"top\":\"" + hwnd_text(top) +
                      "\",\"x\":" + std::to_string(mine.x - theirs.x) + ",\"y\":" + std::to_string(mine.y - theirs.y) +
                      ",\"cw\":" + std::to_string(v->width) + ",\"ch\":" + std::to_string(v->height) + ",\"u\":";
  frame += update;
  frame += '}';
  platform::screen_link::send(frame);
}

}  // namespace

bool screen_message(view* v, UINT msg) {
  if (!v->hwnd || !platform::screen_link::enabled()) return false;
  if (msg == WM_DESTROY || msg == WM_NCDESTROY) {
    platform::screen_link::remove_document_window(v->hwnd);
    return false;
  }
  if (!v->mirror && IsWindow(v->hwnd)) {
    g_mirror_flush_request = &post_flush;
    mirror::start(v->hwnd);
    platform::screen_link::add_document_window(v->hwnd);
    post_flush(v);
  }
  if (msg == platform::screen_link::refresh_message()) {
    mirror::start(v->hwnd);  // the whole document again
    send_document(v);
    return true;
  }
  if (msg == flush_message()) {
    send_document(v);
    return true;
  }
  return false;
}

std::optional<POINT> screen_point(view* v, UINT msg, LPARAM lp, node** named) {
  auto t = platform::screen_link::take_target(v->hwnd, msg, lp);
  if (!t) return std::nullopt;
  node* n = lookup(reinterpret_cast<HELEMENT>(static_cast<std::uintptr_t>(t->element)));
  if (!n || n->is_text || n->doc != v) return std::nullopt;
  ensure_layout(v);
  if (!n->box.displayed) return std::nullopt;
  *named = n;
  // Scaling by size minus one keeps a fraction of 1 inside the box: width 100 and fx 1 give x +
  // 99.
  return POINT{n->box.x + static_cast<int>(t->fx * (n->box.width > 0 ? n->box.width - 1 : 0)),
               n->box.y + static_cast<int>(t->fy * (n->box.height > 0 ? n->box.height - 1 : 0))};
}

}  // namespace platform::htmlayout::engine
