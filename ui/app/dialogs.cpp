/*
 * Serves the main window and its pages: a message box inside the document, an about box, browser
 * pages, the tray program, a registry flag and a time conversion. The message box is filled and
 * opened through its form's "show" behaviour method, and is closed through "hide". An answer comes
 * back later, when a click on one of its buttons is passed to lightbox_result. Three process-wide
 * values are shared here: the translator pointer, the answer that message_box_answer returns by
 * reference, and a serial that goes up on each show. The buttons are translated only after
 * set_process_translator has been called with a translator.
 */
#include "ui/app/dialogs.h"

#include <ctime>
#include <stdexcept>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/log/dispatcher.h"
#include "foundation/registry.h"
#include "foundation/util.h"
#include "ui/app/edition.h"
#include "ui/html/suite_resources.h"
#include "ui/html/translator.h"

namespace {

// Null until set_process_translator is called; while it is null, show_lightbox leaves the button
// texts as they are.
translator* g_translator = nullptr;
std::int32_t g_answer = lightbox_answer_ok;

// The maker's web site root of the privacy statement.
const wchar_t privacy_root[] = L"https://www.corvanel.example/";

// Turns a false result from util::open_url into std::runtime_error, so both browser openings throw
// on failure.
void open_in_browser(const std::wstring& address) {
  if (!util::open_url(address)) throw std::runtime_error("Could not open the url in the browser");
}

// Gives an empty string for a null element, a failed lookup or an absent attribute, so callers
// compare without checking.
std::wstring attribute_of(HELEMENT he, const char* name) {
  const wchar_t* value = nullptr;
  if (!he || HTMLayoutGetAttributeByName(he, name, &value) != HLDOM_OK || !value) return {};
  return value;
}

}  // namespace

void set_process_translator(translator* t) { g_translator = t; }
translator* process_translator() { return g_translator; }
std::int32_t& message_box_answer() { return g_answer; }

namespace {
std::uint64_t g_lightbox_serial = 0;
}  // namespace

std::uint64_t lightbox_serial() { return g_lightbox_serial; }

void show_lightbox(const std::wstring& title, question_record& record, const std::wstring& text, int kind) {
  // The serial is raised before any document work, so a page that saved the previous serial sees
  // its question replaced.
  ++g_lightbox_serial;
  record.title = title;
  record.text = text;
  htmlaux::set_text(title, "#msg_dyn_lightbox_title");
  htmlaux::set_text(text, "#msg_dyn_lightbox_text");
  if (g_translator) {
    htmlaux::set_text(g_translator->translate(L"OK"), "#msg_dyn_lightbox_ok_btn");
    htmlaux::set_text(g_translator->translate(L"CANCEL"), "#msg_dyn_lightbox_cancel_btn");
  }
  // Kind 1 hides Cancel and kind 0 shows it; any other kind, such as 2, keeps the state the
  // previous question left.
  if (kind == lightbox_ok_cancel) htmlaux::show(htmlaux::document_root(), "#msg_dyn_lightbox_cancel_btn");
  if (kind == lightbox_ok) htmlaux::hide(htmlaux::document_root(), "#msg_dyn_lightbox_cancel_btn");
  htmlaux::element form = htmlaux::element_ref(htmlaux::find_by_id(htmlaux::document_root(), "msg_dyn_lightbox_form"));
  XCALL_PARAMS call{};
  call.methodID = XCALL;
  call.method_name = "show";
  form.call_behavior_method(&call);
}

void hide_lightbox() {
  HELEMENT form = htmlaux::find_by_id(htmlaux::document_root(), "msg_dyn_lightbox_form");
  // An absent form is ignored here, unlike in show_lightbox.
  if (!form) return;
  XCALL_PARAMS call{};
  call.methodID = XCALL;
  call.method_name = "hide";
  htmlaux::element_ref(form).call_behavior_method(&call);
}

// Matches on the id attribute; any other element returns false and leaves answer unchanged.
bool lightbox_result(std::int32_t& answer, HELEMENT element) {
  const std::wstring id = attribute_of(element, "id");
  if (id == L"msg_dyn_lightbox_cancel_btn") {
    answer = lightbox_answer_cancel;
    return true;
  }
  if (id == L"msg_dyn_lightbox_ok_btn") {
    answer = lightbox_answer_ok;
    return true;
  }
  return false;
}

about_box::about_box(HWND window, HELEMENT root) : root_(htmlaux::element_ref(root)), window_(window) {
  config::suite suite(config::suite_cfg_path());
  const std::wstring version = suite.version();
  if (HELEMENT number = htmlaux::find_by_id(root_, "version_number")) htmlaux::set_inner_text(number, version.c_str());
}

bool about_box::on_click(HELEMENT element) {
  // Unlike the message box, links are told apart by their name attribute; unknown names return
  // false so the caller can handle the click.
  const std::wstring name = attribute_of(element, "name");
  if (name == L"help_link") {
    open_url(L"Help");
  } else if (name == L"support_link") {
    open_url(L"Support");
  } else if (name == L"about_link") {
    open_url(L"CONTACTUS");
  } else if (name == L"close") {
    // Posts rather than sends, so the parent closes after this handler has returned.
    PostMessageW(GetParent(window_), WM_CLOSE, 0, 0);
  } else {
    return false;
  }
  return true;
}

void open_url(const std::wstring& link_name) {
  const std::wstring address = make_login_url(link_name);
  // The address logs the user in: the log gets the page's name only.
  replay::log::module_dispatcher().print_w(0, L"open url: %s", link_name.c_str());
  open_in_browser(address);
}

// "EN" gives root plus "Info_Privacy_Statement.asp", and "DE" gives root plus
// "Lang_DE/Info_Privacy_Statement.asp"; the comparison is case-sensitive, so "en" gets "Lang_en/".
std::wstring privacy_statement_address(const std::wstring& language) {
  std::wstring address = privacy_root;
  if (language != L"EN") address += L"Lang_" + language + L"/";
  return address + L"Info_Privacy_Statement.asp";
}

void open_privacy_statement() {
  config::product product(config::product_cfg_path());
  const std::wstring address = privacy_statement_address(product.language());
  replay::log::module_dispatcher().print_w(0, L"open_privacy_statement_page: %s", address.c_str());
  open_in_browser(address);
}

void run_tray_program(const std::wstring& tray_switch) {
  // The program path is quoted so that spaces in the module folder cannot split it from the
  // switch.
  const std::wstring line = L"\"" + config::module_folder() + edition::tray_program_name() + L"\" " + tray_switch;
  util::run_command(line);
}

void launch_update() {
  replay::log::module_dispatcher().print(0, "Launching update");
  run_tray_program(L"/update");
}

void cancel_update() {
  replay::log::module_dispatcher().print(0, "Cancelling update");
  run_tray_program(L"/cancelupdate");
}

bool read_no_opposite_product() {
  try {
    config::suite suite(config::suite_cfg_path());
    replay::registry2::key key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + config::company_name() + L"\\" + suite.product_id(),
                               false);
    return key.get_dword(L"NoOppositeProduct") == 1;
  } catch (const replay::registry2::generic&) {
    return false;
  }
}

namespace htmlaux {

HELEMENT find_by_id(HELEMENT root, const char* id) {
  if (!root || !id) return nullptr;
  // The length n includes the terminator; with n == 1 (an empty id) the string stays empty and
  // nothing is converted.
  const int n = MultiByteToWideChar(CP_ACP, 0, id, -1, nullptr, 0);
  std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, id, -1, wide.data(), n);
  return find_first_by_attribute(root, wide.c_str());
}

}  // namespace htmlaux

// wDayOfWeek and wMilliseconds are ignored, and mktime normalises fields that are out of range.
std::int64_t timeTFromSystemTime(const SYSTEMTIME& time) {
  std::tm t{};
  t.tm_year = time.wYear - 1900;
  t.tm_mon = time.wMonth - 1;
  t.tm_mday = time.wDay;
  t.tm_hour = time.wHour;
  t.tm_min = time.wMinute;
  t.tm_sec = time.wSecond;
  t.tm_isdst = -1;  // the zone's own rule for that date, not "never summer time"
  std::time_t result = std::mktime(&t);
  // Times before 1970 have no value here, as in the system's C runtime.
  if (result < 0) result = -1;
  if (result == -1)
    replay::log::module_dispatcher().print(0, "timeTFromSystemTime is going to return value that might be unexpected");
  return static_cast<std::int64_t>(result);
}
