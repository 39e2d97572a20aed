/*
 * Serves "suite:" addresses from the programs-bar folder and turns a bar link into a launcher
 * call. on_suite_link reads the link's attributes, and run_suite_program checks the product code
 * and page name. make_login_url then reads the suite configuration, and make_login_query joins its
 * values, each percent-encoded, into the login URL. That URL is quoted as a single launcher
 * argument.
 */
#include "ui/html/suite_resources.h"

#include <shlobj.h>

#include "core/config/folders.h"
#include "core/config/suite_launcher.h"
#include "foundation/log/global_log.h"
#include "foundation/md5.h"
#include "foundation/unicode/unicode.h"

namespace suite_resources {

namespace {

// Throws when the shell cannot give the common application-data folder, so the one-argument loader
// constructor throws too.
std::wstring programs_bar_folder() {
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, buffer)))
    throw replay::exception("the common application-data folder is not known");
  return std::wstring(buffer) + L"\\" + config::company_name() + L"\\Programs Bar";
}

// One argument of a command line, quoted so that the Windows rules give it back unchanged.
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

loader::loader(trhtml::loader* next) : loader(next, programs_bar_folder()) {}

loader::loader(trhtml::loader* next, const std::wstring& folder) : next_(next), folder_loader_(folder) {}

int loader::load(const std::wstring& address, std::vector<BYTE>& bytes) {
  static const std::wstring prefix = L"suite:";
  // The prefix is stripped before the folder loader sees it, so "suite:bar.html" is read as
  // "bar.html" in the folder. Any other address goes to the next loader, or answers 0 when there
  // is none.
  if (address.compare(0, prefix.size(), prefix) == 0) return folder_loader_.load(address.substr(prefix.size()), bytes);
  return next_ ? next_->load(address, bytes) : 0;
}

void on_suite_link(HELEMENT link) {
  htmlaux::element e(link);
  run_suite_program(e.attribute("pcode"), e.attribute("goto"));
}

}  // namespace suite_resources

std::wstring url_encode(const std::wstring& value) {
  static const char hex[] = "0123456789ABCDEF";
  const std::string utf8 = replay::unicode::to_narrow(value, CP_UTF8);
  std::wstring out;
  // Works on UTF-8 bytes: a blank becomes %20 and é (C3 A9) becomes %C3%A9.
  for (unsigned char c : utf8) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<wchar_t>(c);
    } else {
      out += L'%';
      out += static_cast<wchar_t>(hex[c >> 4]);
      out += static_cast<wchar_t>(hex[c & 0xF]);
    }
  }
  return out;
}

std::wstring machine_id_check(const std::wstring& machine_id) {
  std::string joined;
  // Hyphens are dropped, ASCII is upper-cased and any other character becomes '?', so "ab-12" is
  // hashed as "AB12".
  for (wchar_t c : machine_id)
    if (c != L'-') joined += static_cast<char>(c < 0x80 ? std::toupper(static_cast<int>(c)) : '?');
  const std::string digest = replay::md5(joined).hex_digest();
  return std::wstring(digest.begin(), digest.begin() + 6);
}

std::wstring make_login_query(const std::wstring& page, config::suite& suite, const std::wstring& product_code) {
  const std::wstring machine = suite.machine_id();
  // Query fields are appended straight after the community URL, with no '?' or '&' added between
  // them.
  std::wstring url = suite.community_url();
  url += L"Login_Product=" + url_encode(product_code);
  url += L"&Login_Lang=" + url_encode(suite.last_used_language());
  url += L"&Login_UserID=" + url_encode(suite.user_id());
  url += L"&Login_MachineID=" + url_encode(machine) + L"-" + machine_id_check(machine);
  url += L"&Login_PartnerID=" + url_encode(suite.partner_id());
  url += L"&Goto_Page=" + url_encode(page);
  return url;
}

std::wstring make_login_url(const std::wstring& page) {
  config::suite suite(config::suite_cfg_path());
  return make_login_query(page, suite, suite.product_id());
}

bool is_suite_product_code(const std::wstring& product_code) {
  return product_code == L"DNPRO" || product_code == L"KSPRO";
}

bool is_suite_page(const std::wstring& page) {
  if (page.empty() || page.size() > 64) return false;
  const auto plain = [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
  };
  // A page name needs a length of 1 to 64, an alphanumeric character at both ends and no "..":
  // "help.html" passes, while ".cfg" and "a..b" do not.
  if (!plain(page.front()) || !plain(page.back())) return false;
  for (wchar_t c : page)
    if (!plain(c) && c != L'_' && c != L'-' && c != L'.') return false;
  return page.find(L"..") == std::wstring::npos;
}

void run_suite_program(const std::wstring& product_code, const std::wstring& page) {
  // An empty code or page returns without a log line, unlike the refusals below.
  if (product_code.empty() || page.empty()) return;
  if (!is_suite_product_code(product_code)) {
    global_log::write(2, "Suite link ignored: not a product of the suite");
    return;
  }
  if (!is_suite_page(page)) {
    global_log::write(2, "Suite link ignored: not a page of the website");
    return;
  }
  // Each argument stays one, whatever the community address holds.
  run_suite_launcher(L"/suite " + suite_resources::quoted(L"/pcode=" + product_code) + L" " +
                     suite_resources::quoted(L"/url=" + make_login_url(page)));
}
