// The main window (HTML host, pages) is not part of this build of the library: asking for it fails, and the
// host is told there is no window to show.
#include "ui/app/main_view_factory.h"

#include "foundation/exception.h"

std::unique_ptr<htmlayout_product::gui_interface> create_main_view() {
  throw replay::exception("the main window is not part of this build");
}
