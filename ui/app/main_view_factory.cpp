/*
 * Builds the main window with its default constructor, which makes the product's own pages.
 */
#include "ui/app/main_view_factory.h"

#include "ui/app/main_view.h"

std::unique_ptr<htmlayout_product::gui_interface> create_main_view() { return std::make_unique<main_view>(); }
