// Where the application gets its main window from: the one place that names the main window's class. Called
// at most once per application, on the host's user-interface thread, from get_gui_interface; a failure is
// thrown and reported there.
#pragma once

#include <memory>

#include "ui/app/product_interfaces.h"

std::unique_ptr<htmlayout_product::gui_interface> create_main_view();
