/*
 * application builds its two host interfaces on first request and keeps them as raw owned
 * pointers. Each getter retries after a failure, and the destructor frees both even when freeing
 * the first one throws.
 */
#include "ui/app/application.h"

#include <utility>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "ui/app/command_line.h"
#include "ui/app/main_view_factory.h"
#include "ui/app/report_exception.h"

application::application() : application(view_factory(&create_main_view)) {}

application::application(view_factory make_view) : make_view_(std::move(make_view)) {
  // Each file is opened once so that the start fails here, not later inside a page. The values are not kept.
  config::suite(config::suite_cfg_path()).product_id();
  const std::wstring language = config::product(config::product_cfg_path()).language();
  // The language is written back unchanged, which makes the start fail here when product.cfg
  // cannot be written.
  config::product(config::product_cfg_path()).set_language(language);
  config::product_sys(config::product_sys_cfg_path()).suite_file_name();
}

application::~application() noexcept(false) {
  // Both members are cleared before anything is deleted, so neither ever points at a freed object,
  // even when a delete throws.
  auto* line = std::exchange(command_line_, nullptr);
  auto* view = std::exchange(view_, nullptr);
  try {
    delete line;
  } catch (...) {
    delete view;
    throw;
  }
  delete view;
}

htmlayout_product::command_interface* application::get_command_interface() {
  if (!command_line_) {
    try {
      command_line_ = new command_line;
    } catch (...) {
      report_exception(std::string("get_command_interface"));
      return nullptr;
    }
  }
  return command_line_;
}

htmlayout_product::gui_interface* application::get_gui_interface() {
  if (!view_) {
    try {
      // The unique_ptr gives up ownership here; the destructor deletes the view.
      view_ = make_view_().release();
    } catch (...) {
      report_exception(std::string("get_gui_interface"));
      return nullptr;
    }
  }
  return view_;
}
