/*
 * Supplies the default page factory, which turns one shared page context into each product page
 * controller, and the quick and full scan presets. Both presets get their detection flags from a
 * single helper, so their detection always matches.
 */
#include "ui/app/pages.h"

#include "foundation/util.h"
#include "ui/app/edition.h"
#include "ui/app/pages/help_page.h"
#include "ui/app/pages/overview_page.h"
#include "ui/app/pages/quarantine_page.h"
#include "ui/app/pages/scan_page.h"
#include "ui/app/pages/white_list_page.h"
#include "ui/pages/settings_page.h"

std::unique_ptr<settings_page_controller> page_factory::settings(const page_context& c) {
  // A context without an engine gets the base controller, whose operations all do nothing.
  if (c.engine) return std::make_unique<pages::settings_page>(c);
  return std::make_unique<settings_page_controller>();
}
std::unique_ptr<overview_page_controller> page_factory::overview(const page_context& context) {
  return std::make_unique<overview_page>(context);
}
std::unique_ptr<help_page_controller> page_factory::help(const page_context& context) {
  return std::make_unique<help_page>(context);
}
std::unique_ptr<scan_page_controller> page_factory::scan(const page_context& context) {
  return std::make_unique<scan_page>(context);
}
std::unique_ptr<quarantine_page_controller> page_factory::quarantine(const page_context& context) {
  return std::make_unique<quarantine_page>(context);
}
std::unique_ptr<white_list_controller> page_factory::white_list(const page_context& context) {
  return std::make_unique<white_list_page>(context);
}

namespace {

void own_detection(av::scan_settings& s) {
  // The two flags are always opposite: a virus edition detects viruses only, any other edition
  // spyware only.
  s.detect_viruses = edition::is_virus_edition();
  s.detect_spyware = !edition::is_virus_edition();
}

}  // namespace

av::scan_settings quick_scan_settings() {
  av::scan_settings s;
  // The appended backslash makes the path the system drive's root rather than the bare drive name.
  s.paths.push_back(system_drive() + L"\\");
  own_detection(s);
  return s;
}

av::scan_settings full_scan_settings() {
  av::scan_settings s;
  s.scan_memory = true;
  s.scan_local_machine = true;
  own_detection(s);
  return s;
}
