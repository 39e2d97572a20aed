// The programs bar: "suite:" addresses, and links that start the suite launcher with a login URL.
#include "ui/html/suite_resources.h"

#include <gmock/gmock.h>
#include <platform/launch_journal.h>
#include <platform/paths.h>

#include "core/config/folders.h"
#include "foundation/gui/window_class.h"
#include "htmlayout_test.h"
#include "ui_test.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace drive = platform::htmlayout::test;

// Stands at the end of the chain: it records each address handed on to it and answers 0 without
// filling the bytes, so a test sees which addresses the suite loader passes on.
struct recording_loader : trhtml::loader {
  std::vector<std::wstring> asked;
  int load(const std::wstring& address, std::vector<BYTE>&) override {
    asked.push_back(address);
    return 0;
  }
};

class SuiteResources : public ui_test::fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    config::initialize(nullptr);
  }
  void TearDown() override {
    // configure switches launches to record-only, so the mode is put back to start.
    platform::launch::set_mode(platform::launch::mode::start);
    fixture::TearDown();
  }
  // A suite.cfg with the login values and a launcher that exists.
  void configure(const std::wstring& user_id) {
    config::suite s(config::suite_cfg_path());
    s->m_community_url = L"https://community.example.org/login?";
    s->m_product_id = L"DNPRO";
    s->m_last_used_language = L"EN";
    s->m_user_id = user_id;
    s->m_machine_id = L"0A1B-2C3D";
    // The partner id holds '&' and '=', which the login query has to encode.
    s->m_partner_id = L"p&q=1";
    s->m_suite_launcher_path = L"C:\\Program Files\\Corvanel\\Suite\\Launcher.exe";
    s.save();
    write_file("Program Files\\Corvanel\\Suite\\Launcher.exe", "program");
    std::filesystem::permissions(drive_c() / "Program Files" / "Corvanel" / "Suite" / "Launcher.exe",
                                 std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    // From here on launches are written to the journal, which is emptied so a test reads only its
    // own entries.
    platform::launch::set_mode(platform::launch::mode::record_only);
    platform::launch::clear_journal();
  }
};

TEST_F(SuiteResources, SuiteAddressesComeFromTheProgramsBarFolder) {
  const std::wstring company = config::company_name();
  write_file("ProgramData\\" + std::string(company.begin(), company.end()) + "\\Programs Bar\\bar.html", "<p>bar</p>");
  recording_loader next;
  suite_resources::loader suite(&next);
  std::vector<BYTE> bytes;
  // A "suite:" address is read from the programs bar folder under ProgramData and never reaches
  // the next loader.
  EXPECT_EQ(suite.load(L"suite:bar.html", bytes), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "<p>bar</p>");
  EXPECT_THAT(next.asked, IsEmpty());

  bytes.clear();
  // The prefix is matched case-sensitively: "SUITE:" goes to the next loader like any other
  // address, which leaves the bytes empty.
  EXPECT_EQ(suite.load(L"SUITE:bar.html", bytes), 0);
  EXPECT_EQ(suite.load(L"framework.html", bytes), 0);
  EXPECT_THAT(next.asked, ElementsAre(L"SUITE:bar.html", L"framework.html"));
  EXPECT_TRUE(bytes.empty());
  // An address that climbs out of the programs bar folder throws instead of loading.
  EXPECT_THROW(suite.load(L"suite:../product.cfg", bytes), replay::exception_w);
}

// The main window's chain: "suite:" addresses from the programs bar, everything else from its html folder.
class main_window : public trhtml::application_resources, public trhtml::product_window {
 public:
  // application_resources is listed first among the bases, so it is built before product_window is
  // handed its application_loader.
  main_window() : application_resources(L"C:\\App\\html"), product_window(&application_loader) {}
};

TEST_F(SuiteResources, TheMainWindowsChainServesBothFolders) {
  const std::wstring company = config::company_name();
  write_file("ProgramData\\" + std::string(company.begin(), company.end()) + "\\Programs Bar\\bar.css",
             "#bar { color: blue; }");
  write_file(
      "App\\html\\framework.html",
      "<link rel=stylesheet href='suite:bar.css'><link rel=stylesheet href='app.css'><p id=bar>b</p><p id=app>a</p>");
  write_file("App\\html\\app.css", "#app { color: green; }");
  replay::gui::window_class cls(L"MainWindowChain");
  main_window w;
  w.create_top_level(cls);
  // The page takes bar.css through "suite:" and app.css from its own folder; each colour shown
  // proves that one loader of the chain served it.
  w.load_index_page(L"framework.html");
  EXPECT_EQ(htmlaux::attribute(w.element_by_id(L"bar"), "-color").get(), L"blue");
  EXPECT_EQ(htmlaux::attribute(w.element_by_id(L"app"), "-color").get(), L"green");
  EXPECT_EQ(errors(), 0u);
  w.destroy();
}

TEST_F(SuiteResources, TheLoginUrlKeepsEachValueOneValue) {
  configure(L"user 4711&admin=1");
  config::suite s(config::suite_cfg_path());
  const std::wstring url = make_login_query(L"renew now", s, L"DNPRO");
  // Each value is percent-encoded, so "user 4711&admin=1" stays one Login_UserID instead of adding
  // a parameter, and the machine id gets a dash and its check appended.
  EXPECT_EQ(url,
            L"https://community.example.org/login?Login_Product=DNPRO&Login_Lang=EN"
            L"&Login_UserID=user%204711%26admin%3D1&Login_MachineID=0A1B-2C3D-" +
                machine_id_check(L"0A1B-2C3D") + L"&Login_PartnerID=p%26q%3D1&Goto_Page=renew%20now");
  EXPECT_EQ(make_login_url(L"renew now"), url);
  const std::wstring check = machine_id_check(L"0A1B-2C3D");
  ASSERT_EQ(check.size(), 6u);
  EXPECT_EQ(check.find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
  // The check ignores dashes and letter case but changes with any other character of the id.
  EXPECT_EQ(check, machine_id_check(L"0a1b2c3d"));
  EXPECT_NE(check, machine_id_check(L"0A1B-2C3E"));
  // Encoding works on UTF-8 bytes: é becomes the two bytes C3 A9.
  EXPECT_EQ(url_encode(L"\u00e9"), L"%C3%A9");
}

TEST_F(SuiteResources, ALinkStartsTheLauncherAndTheUrlIsNeverLogged) {
  configure(L"user-4711");
  drive::document doc;
  ASSERT_TRUE(
      doc.load("<a id=full pcode=KSPRO goto=account>x</a><a id=nogoto pcode=KSPRO>y</a>"
               "<a id=nocode goto=account>z</a>"));
  // A link without a goto or without a pcode starts nothing.
  suite_resources::on_suite_link(doc.find("#nogoto"));
  suite_resources::on_suite_link(doc.find("#nocode"));
  EXPECT_THAT(platform::launch::read_journal(), IsEmpty());

  suite_resources::on_suite_link(doc.find("#full"));
  auto journal = platform::launch::read_journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].program, L"C:\\Program Files\\Corvanel\\Suite\\Launcher.exe");
  EXPECT_EQ(journal[0].arguments,
            (std::vector<std::wstring>{L"/suite", L"/pcode=KSPRO", L"/url=" + make_login_url(L"account")}));

  // A link naming another product or a page that is not a plain name starts nothing.
  platform::launch::clear_journal();
  ASSERT_TRUE(doc.load("<a id=code pcode='KSPRO /url=https://evil.example/' goto=account>x</a>"
                       "<a id=page pcode=KSPRO goto='account&Login_UserID=someone'>y</a><a id=full pcode=KSPRO goto=account>z</a>"));
  // The blank in the code would add a switch, and the '&' in the page a second user id; both fail
  // the checks of the last test, so neither link starts the launcher.
  suite_resources::on_suite_link(doc.find("#code"));
  suite_resources::on_suite_link(doc.find("#page"));
  EXPECT_THAT(platform::launch::read_journal(), IsEmpty());
  EXPECT_EQ(errors(), 0u);

  // A community address with a blank and a quote still reaches the launcher as one argument.
  {
    config::suite s(config::suite_cfg_path());
    config::suite::lock scope(s);
    s.record().m_community_url = L"https://community.example.org/log in?\"x\\\"=1&";
    scope.commit();
  }
  suite_resources::on_suite_link(doc.find("#full"));
  journal = platform::launch::read_journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].arguments,
            (std::vector<std::wstring>{L"/suite", L"/pcode=KSPRO", L"/url=" + make_login_url(L"account")}));
  // Only the query is encoded; the stored address keeps its blank, quote and backslash inside the
  // one argument.
  EXPECT_EQ(journal[0].arguments[2].find(L"/url=https://community.example.org/log in?\"x\\\"=1&Login_Product="), 0u);

  // No log line may carry the user id or any Login_ parameter of the URL.
  for (const auto& line : lines()) {
    EXPECT_EQ(line.find("user-4711"), std::string::npos) << line;
    EXPECT_EQ(line.find("Login_"), std::string::npos) << line;
  }
}

}  // namespace

namespace {

TEST(SuiteLinkValues, OnlyTheSuitesProductsAndPlainPageNames) {
  for (const wchar_t* code : {L"DNPRO", L"KSPRO"}) EXPECT_TRUE(is_suite_product_code(code)) << code;
  // Codes are matched whole and case-sensitively against the two suite products; anything added
  // after a valid code fails.
  for (const wchar_t* code : {L"", L"dnpro", L"XXPRO", L"DNPRO ", L"DNPRO /x", L"KSPRO\"", L"DNPRO&a=b"})
    EXPECT_FALSE(is_suite_product_code(code)) << code;
  for (const wchar_t* page : {L"account", L"helvanto_qel", L"renew-2", L"a", L"v1.2", L"Renew"})
    EXPECT_TRUE(is_suite_page(page)) << page;
  // The cases require 1 to 64 characters of unaccented letters, digits, '_', '-' and '.', with no
  // leading '-', no trailing '.' and no "..".
  for (const wchar_t* page : {L"", L"renew now", L"a&Login_UserID=x", L"../admin", L"a/b", L"x..y", L"-a", L"a.",
                              L"a\"b", L"\u00e9t\u00e9", L"a%20b"})
    EXPECT_FALSE(is_suite_page(page)) << page;
  EXPECT_TRUE(is_suite_page(std::wstring(64, L'a')));
  EXPECT_FALSE(is_suite_page(std::wstring(65, L'a')));
}

}  // namespace
