/*
 * Drives the help page: attached activates the tab header for the running edition and may hide the
 * top-bar help item, and on_click turns the clicked element's name or id into an action. Names
 * switch pages, reset defaults or open a tab link, and install ids open a download page built by
 * download_url. Each address is web_site plus language_part, which reads the product configuration
 * afresh on every call.
 */
#include "ui/app/pages/help_page.h"

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/util.h"
#include "ui/app/application.h"
#include "ui/app/edition.h"
#include "ui/app/main_view.h"

namespace {

// The maker's web site (the root of every page the product opens).
constexpr wchar_t web_site[] = L"https://www.corvanel.example";

// Returns an empty string for a null element, a failed lookup or an absent attribute, so callers
// can compare the result against names without extra checks.
std::wstring attribute_of(HELEMENT he, const char* name) {
  const wchar_t* value = nullptr;
  if (he && HTMLayoutGetAttributeByName(he, name, &value) == HLDOM_OK && value) return value;
  return {};
}

// English gives no segment, so its pages sit at the site root; any other code becomes a segment,
// e.g. "DE" gives "/Lang_DE".
std::wstring language_part() {
  config::product product(config::product_cfg_path());
  const std::wstring language = product.language();
  return language == L"EN" ? std::wstring() : L"/Lang_" + language;
}

// Only web addresses are opened: an address from the page never starts a local program.
bool is_web_address(const std::wstring& address) {
  return address.rfind(L"https://", 0) == 0 || address.rfind(L"http://", 0) == 0;
}

}  // namespace

// A code outside the four listed, such as "TRPRO", adds no product segment and lands on the
// site-wide download page.
std::wstring download_url(const std::wstring& product_code) {
  std::wstring address = web_site;
  if (product_code == L"DNPRO") address += L"/Dornavel";
  if (product_code == L"KSPRO") address += L"/Kestrune";
  if (product_code == L"PMPRO") address += L"/Pimbral";
  if (product_code == L"QRPRO") address += L"/Quarnesh";
  return address + language_part() + L"/Download_Download.asp";
}

help_page::help_page(const page_context& context)
    : behavior(HANDLE_INITIALIZATION, "help-page"), window_(context.window), engine_(context.engine) {}

help_page::~help_page() = default;

void help_page::attached(HELEMENT he) {
  if (!page_.is_valid()) page_ = htmlaux::element_ref(he);
  if (HELEMENT tab = htmlaux::select_first(page_, L"[id=%s]",
                                           edition::is_virus_edition() ? L"help-tab-hdr-ks" : L"help-tab-hdr-dnv"))
    htmlaux::element_ref(tab).send_event(ACTIVATE_CHILD, 0, tab);
  // The top-bar help item stays visible only when the configured company name matches the one
  // fixed here.
  if (config::company_name() != L"Ulmaric")
    if (HELEMENT bar = htmlaux::select_first(page_, L"[id=li_topbar_help]"))
      HTMLayoutSetStyleAttribute(bar, "display", L"none");
}

// Checked in order: navigation names, the defaults button, tab links, then install ids; true means
// the click was handled, false that nothing matched.
bool help_page::on_click(HELEMENT element) {
  const std::wstring name = attribute_of(element, "name");
  static const struct {
    const wchar_t* name;
    const wchar_t* page;
  } go_to[] = {{L"go_to_overview", L"overview"},
               {L"go_to_scan", L"scan"},
               {L"go_to_quarantine", L"quarantine"},
               {L"go_to_settings", L"settings"}};
  for (const auto& g : go_to) {
    if (name == g.name) {
      main_view::post_switch_to_page(window_, g.page);
      return true;
    }
  }
  // Engine settings are reset first; the two record fields change under the product lock and are
  // only written when commit runs.
  if (name == L"hp_default_setttings") {
    application::set_default_engine_settings(*engine_);
    config::product product(config::product_cfg_path());
    config::product::lock scope(product);
    product.record().m_scan_network_drives = 0;
    product.record().m_game_mode = 0;
    scope.commit();
    return true;
  }
  if (name == L"help_tab_link") {
    std::wstring address = attribute_of(element, "href");
    if (is_web_address(address)) util::open_url(address + language_part());
    return true;
  }
  static const struct {
    const wchar_t* id;
    const wchar_t* code;
  } downloads[] = {{L"tr_install_now", L"TRPRO"},
                   {L"dnv_install_now", L"DNPRO"},
                   {L"ks_install_now", L"KSPRO"},
                   {L"pm_install_now", L"PMPRO"},
                   {L"qr_install_now", L"QRPRO"}};
  const std::wstring id = attribute_of(element, "id");
  for (const auto& d : downloads) {
    if (id == d.id) {
      util::open_url(download_url(d.code) + L"?cid=dntablinks");
      return true;
    }
  }
  return false;
}
