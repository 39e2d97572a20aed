// The application object the host gets from create_application: it owns the command interface and the main
// window, each made on first request, and holds the product's factory defaults for the scanning engine.
//
// Made, used and destroyed on the host's user-interface thread. Construction opens every configuration file
// once (suite.cfg, product.cfg, which is written back in its current form, and product_sys.cfg), so that a
// missing, unreadable or unwritable file stops the start there; it throws what the files throw.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/engine/engine.h"
#include "core/engine/engine_records.h"
#include "ui/app/product_interfaces.h"

class command_line;

class application : public htmlayout_product::application {
 public:
  using view_factory = std::function<std::unique_ptr<htmlayout_product::gui_interface>()>;

  // The main window comes from create_main_view.
  application();
  // The main window comes from make_view (tests).
  explicit application(view_factory make_view);
  // The command interface first, then the main window; a failure of the first still destroys the second.
  ~application() noexcept(false) override;
  application(const application&) = delete;
  application& operator=(const application&) = delete;

  // A failure is reported under "get_command_interface" and answers null; the next call tries again.
  htmlayout_product::command_interface* get_command_interface() override;
  // A failure is reported under "get_gui_interface" and answers null; the next call tries again.
  htmlayout_product::gui_interface* get_gui_interface() override;

  // The factory defaults (any thread). default_engine_settings and default_schedule_settings replace the whole
  // record and log one line each.
  static void default_engine_settings(av::engine_settings& settings);
  static void default_schedule_settings(av::schedule_settings& schedule);
  // HKEY_LOCAL_MACHINE "Software\<company>" "DefUpdateUrl", or the built-in address when that is missing,
  // unreadable or empty.
  static std::wstring default_update_url();
  // Switches real-time protection on (a failure is logged and passed over), then sends the default settings
  // and the default schedule with an immediate commit; the engine's failures there go to the caller. The
  // engine connection's owner thread.
  static void set_default_engine_settings(av::engine& engine);

  // The 80 default extensions, upper case, without dots, ended by a null entry.
  static const wchar_t* const default_extensions[81];

 private:
  view_factory make_view_;
  htmlayout_product::gui_interface* view_ = nullptr;  // owned
  command_line* command_line_ = nullptr;              // owned
};
