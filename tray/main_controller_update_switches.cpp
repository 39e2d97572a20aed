// The command line's update switches go where the menu's do: the update popup starts an update through the
// product's user interface and cancels one on the engine and the local service.
#include "tray/main_controller.h"

namespace tray {

void main_controller::start_update(int and_scan) { m_update_popup->start(static_cast<std::uint32_t>(and_scan)); }

void main_controller::cancel_update() { m_update_popup->cancel(); }

}  // namespace tray
