// The help page: its links lead to the other pages, restore the default settings, and open only the maker's
// web pages (in the product's language).
#include "ui/app/pages/help_page.h"

#include "page_fixture.h"

namespace {

using help_page_test = page_testing::page_window_test;
namespace drive = platform::htmlayout::test;

void set_language(const std::wstring& code) {
  config::product product(config::product_cfg_path());
  product.set_language(code);
}

std::size_t launches() {
  std::size_t n = 0;
  for (const auto& r : platform::launch::read_journal()) n += r.kind == "process" || r.kind == "url";
  return n;
}

}  // namespace

TEST_F(help_page_test, download_pages_follow_the_product_and_its_language) {
  start();
  EXPECT_EQ(download_url(L"KSPRO"), L"https://www.corvanel.example/Kestrune/Download_Download.asp");
  EXPECT_EQ(download_url(L"TRPRO"), L"https://www.corvanel.example/Download_Download.asp");
  set_language(L"DE");
  EXPECT_EQ(download_url(L"PMPRO"), L"https://www.corvanel.example/Pimbral/Lang_DE/Download_Download.asp");
}

TEST_F(help_page_test, links_switch_pages_restore_defaults_and_open_only_web_addresses) {
  start();
  view->switch_to_page(L"help");
  EXPECT_EQ(style("#li_topbar_help", "display"), L"none") << "not the suite's maker";
  drive::click(find("a[name=go_to_scan]"));
  EXPECT_TRUE(pump_until([&] { return current_page() == "scan"; }));
  view->switch_to_page(L"help");

  {
    config::product product(config::product_cfg_path());
    config::product::lock scope(product);
    product.record().m_game_mode = 1;
    scope.commit();
  }
  const std::size_t settings_before = journal_count("GRV_set_engine_settings");
  drive::click(find("a[name=hp_default_setttings]"));
  EXPECT_GT(journal_count("GRV_set_engine_settings"), settings_before);
  {
    config::product product(config::product_cfg_path());
    config::product::lock scope(product);
    EXPECT_EQ(product.record().m_game_mode, 0);
  }

  platform::launch::clear_journal();
  HELEMENT online = find("a[name=help_tab_link]");
  drive::click(online);  // the maker's help pages
  EXPECT_EQ(launches(), 1u);
  platform::launch::clear_journal();
  HTMLayoutSetAttributeByName(online, "href", L"#help_ks");
  drive::click(online);  // an address inside the page: nothing is started
  EXPECT_EQ(launches(), 0u);
  drive::click(find("#dnv_install_now"));  // in the own edition's tab
  EXPECT_EQ(launches(), 1u);
}
