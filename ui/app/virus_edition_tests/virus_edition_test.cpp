// The pages as the virus edition's library runs them (built with its edition and its string table): the scan
// presets look for viruses, the Help page opens on the virus edition's tab, and the scan-completed events, the
// upgrade key and the tray program are the virus edition's.
#include "foundation/registry.h"
#include "page_fixture.h"
#include "ui/app/edition.h"
#include "ui/app/pages/scan_results_sync.h"

namespace {

// A page-window fixture: after the base set-up, it sets folder to the program folder of the second
// entry in the setup's edition list.
class virus_edition_test : public page_testing::page_window_test {
 protected:
  void SetUp() override {
    page_window_test::SetUp();
    folder = platform::programs::setup::program_folder(platform::programs::setup::editions()[1]);
  }
};

namespace drive = platform::htmlayout::test;

// Reads the start counter under the product configuration's lock; the scope is never committed.
std::int32_t start_counter() {
  config::product product(config::product_cfg_path());
  config::product::lock scope(product);
  return product.record().m_start_counter;
}

}  // namespace

// A plain test with no page window: it checks the edition's constants and its two scan presets.
TEST(virus_edition, presets_look_for_viruses_and_events_are_the_editions_own) {
  ASSERT_TRUE(edition::is_virus_edition());
  EXPECT_STREQ(edition::tray_program_name(), L"ksproTray.exe");
  for (const av::scan_settings& preset : {quick_scan_settings(), full_scan_settings()}) {
    EXPECT_TRUE(preset.detect_viruses);
    EXPECT_FALSE(preset.detect_spyware);
  }
  // Of the two presets, only the full scan includes memory.
  EXPECT_FALSE(quick_scan_settings().scan_memory);
  EXPECT_TRUE(full_scan_settings().scan_memory);
  EXPECT_STREQ(own_scan_completed_event(), L"KS_SCAN_COMPLETED");
  EXPECT_STREQ(other_scan_completed_event(), L"DNV_SCAN_COMPLETED");
}

TEST_F(virus_edition_test, the_other_kind_is_spyware_and_follows_each_option) {
  config::product product(config::product_cfg_path());
  // With option 2 disabled the full preset finds viruses only. Enabling the option on the same
  // product object and calling scan_preset again adds spyware.
  product.disable_detection(2);
  av::scan_settings full = scan_preset(full_scan_settings(), 2);
  EXPECT_TRUE(full.detect_viruses);
  EXPECT_FALSE(full.detect_spyware);
  product.enable_detection(2);
  full = scan_preset(full_scan_settings(), 2);
  EXPECT_TRUE(full.detect_viruses);
  EXPECT_TRUE(full.detect_spyware) << "the full scan's option adds the other kind";
}

TEST_F(virus_edition_test, help_opens_on_the_editions_tab) {
  start();
  view->switch_to_page(L"help");
  UINT state = 0;
  HTMLayoutGetElementState(find("#help-tab-hdr-ks"), &state);
  EXPECT_TRUE(state & STATE_CURRENT) << "the virus edition's tab";
  EXPECT_EQ(style("[name=help_dnv]", "display"), L"none");
  EXPECT_NE(style("[name=help_ks]", "display"), L"none");
}

// A counter of 0, committed before start, marks a first start. With Upgrade set to 1 under the
// edition's key, the regular overview shows instead, and the start raises the counter to 1.
TEST_F(virus_edition_test, an_upgrade_is_read_from_the_editions_key) {
  {
    config::product product(config::product_cfg_path());
    config::product::lock scope(product);
    product.record().m_start_counter = 0;
    scope.commit();
  }
  replay::registry2::key key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Ulmaric\\KSPRO", true);
  key.set_dword(L"Upgrade", 1);
  start();
  EXPECT_EQ(style("#overview_first_start", "display"), L"none") << "an upgraded virus edition";
  EXPECT_EQ(style("#overview_regular", "display"), L"block");
  EXPECT_EQ(start_counter(), 1);
}
