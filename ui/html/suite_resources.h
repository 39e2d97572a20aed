// The suite's programs bar: "suite:" addresses served from the suite's shared folder, and the links of the bar,
// which start the suite launcher with a login URL for the maker's website.
//
// Login URL: the suite configuration's community URL followed by
//   Login_Product=<product code>&Login_Lang=<last used language>&Login_UserID=<user id>
//   &Login_MachineID=<machine id>-<check>&Login_PartnerID=<partner id>&Goto_Page=<page>
// Each value is percent-encoded (UTF-8; letters, digits and "-._~" stay), so a value holding a blank, "&" or
// "=" stays one value. <check> is the first 6 lower-case hexadecimal digits of the MD5 digest of the machine
// id's parts (split at "-") joined without separators and upper-cased.
// The URL identifies and logs in the user: it is never logged.
//
// A link names one of the suite's products ("DNPRO", "KSPRO") and a page of the website (letters, digits, "_",
// "-" and "." between them, at most 64 characters); a link naming anything else starts nothing and leaves a line
// in the process log. The launcher's arguments are quoted by the Windows rules.
//
// User-interface thread (the loader), any thread (the URL functions).
#pragma once

#include <string>
#include <vector>

#include "core/config/configs.h"
#include "ui/html/html_base.h"

namespace suite_resources {

class loader : public trhtml::loader {
 public:
  // The folder is the common application-data folder + "\" + company name + "\Programs Bar".
  explicit loader(trhtml::loader* next);
  loader(trhtml::loader* next, const std::wstring& folder);
  int load(const std::wstring& address, std::vector<BYTE>& bytes) override;

 private:
  trhtml::loader* next_;
  trhtml::directory_loader folder_loader_;
};

// The link element's "pcode" and "goto" attributes, to run_suite_program.
void on_suite_link(HELEMENT link);

}  // namespace suite_resources

// Nothing unless both are given and known; otherwise the launcher with "/suite /pcode=<code> /url=<login URL>"
// (its result is not checked).
void run_suite_program(const std::wstring& product_code, const std::wstring& page);
// The suite's product codes that a link may name.
bool is_suite_product_code(const std::wstring& product_code);
// A page name of the website as a link may name it.
bool is_suite_page(const std::wstring& page);
// Reads this edition's suite.cfg.
std::wstring make_login_url(const std::wstring& page);
std::wstring make_login_query(const std::wstring& page, config::suite& suite, const std::wstring& product_code);
// The check value of a machine id (6 lower-case hexadecimal digits).
std::wstring machine_id_check(const std::wstring& machine_id);
// Percent-encoding of a URL query value.
std::wstring url_encode(const std::wstring& value);

namespace trhtml {

// A loader of "suite:" addresses in front of the next loader.
class suite_resources_holder {
 public:
  explicit suite_resources_holder(trhtml::loader* next) : suite_loader(next) {}

 protected:
  suite_resources::loader suite_loader;
};

// The main window's base: an HTML window whose chain starts with the suite's loader.
class product_window : public html_base, public suite_resources_holder {
 public:
  explicit product_window(trhtml::loader* next) : html_base(&suite_loader), suite_resources_holder(next) {}
};

}  // namespace trhtml
