// The engine's side of a window: HTMLayoutProcND and the wake-up that delivers posted events.
#include "engine.h"

using namespace platform::htmlayout::engine;

namespace platform::htmlayout::engine {

void request_post_pump(view* /*v*/) {
  // Headless documents are pumped by their owner (see htmlayout_test.h).
}

}  // namespace platform::htmlayout::engine

extern "C" LRESULT HTMLayoutProcND(HWND hwnd, UINT msg, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL* pbHandled) {
  if (pbHandled) *pbHandled = FALSE;
  constexpr UINT kDestroy = 0x0002, kNcDestroy = 0x0082;
  if (msg == kDestroy || msg == kNcDestroy) destroy_view(hwnd);
  return 0;
}
