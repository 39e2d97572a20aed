// What the tray starts and offers: installer packages found in suite.cfg's update items and announced once per
// version, the common tray, the suite's message program, elevated packages and HTML notifications. Starts are
// read from the machine's launch journal (nothing starts but where a test says so).
#include <gmock/gmock.h>
#include <platform/launch_journal.h>
#include <platform/message_box_journal.h>
#include <platform/msi_package.h>
#include <platform/package_signature.h>
#include <platform/registry.h>
#include <platform/testing/planted_fifo.h>
#include <platform/version_block.h>
#include <shellapi.h>
#include <winreg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/config/configs.h"
#include "foundation/exception.h"
#include "foundation/util.h"
#include "tray/installer_check.h"
#include "tray/launcher.h"
#include "tray/main_controller.h"
#include "tray/shell_text.h"
#include "tray_test.h"

namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace shell = platform::shell;
namespace launch = platform::launch;
namespace setup = platform::programs::setup;

TEST(InstallerVersions, AreComparedComponentByComponentAsNumbersWithMissingOnesAsZero) {
  struct row {
    const wchar_t* installed;
    const wchar_t* package;
    bool newer;
  };
  for (const row& r : std::initializer_list<row>{
           {L"3.8.211.1", L"3.8.212.0", true},
           {L"3.8.211.1", L"3.8.211.1", false},
           {L"3.8.211", L"3.8.211.2", true},  // a later build of the same release
           {L"4.5", L"4.5.1", true},
           {L"3.8.211.0", L"3.8.211", false},
           {L"3.8.212.0", L"3.8.211.9", false},
           {L"3.9", L"3.10", true},  // numbers, not texts
           {L"1,2,3", L"1.2.4", true},
           {L"1..2", L"1.3", true},  // empty components are skipped
           {L"2.x1", L"2.1", true},  // no digits read as 0
           {L"", L"0.0.1", true},
           {L"1.0", L"", false},  // a package of unknown version is never offered
       })
    EXPECT_EQ(tray::installer_version_newer(r.installed, r.package), r.newer) << r.installed << " < " << r.package;
  EXPECT_THAT(tray::version_components(L" 7.+8.-9.x.12abc,, 3"), ElementsAre(7, 8, -9, 0, 12, 3));
  EXPECT_EQ(tray::trim_version(L"\t 3.8.211.1\r\n\v\f"), L"3.8.211.1");
}

class Launch : public tray_test::fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    shell::clear_record();
    launch::set_mode(launch::mode::record_only);
    launch::clear_journal();
    change_suite([](config::suite_impl& s) { s.m_version = L"3.8.211.1"; });
  }
  void TearDown() override {
    tray_.reset();
    fixture::TearDown();
  }

  static std::wstring program_folder() { return setup::program_folder(setup::editions()[0]); }
  // The maker's key as setup installs it with the product; the machine's update source signs with its pair.
  static std::wstring update_key() { return program_folder() + L"UpdateKey.pub"; }
  static void sign(const std::wstring& package) { platform::signing::sign_package(package); }

  tray::main_controller& start(const std::wstring& notification_folder = L"") {
    tray::main_controller::options o;
    o.run_loop = false;
    o.program_folder = product_resources();
    o.html_folder = resources() + L"html";
    o.notification_folder = notification_folder.empty() ? resources() + L"html" : notification_folder;
    o.notification_library = program_folder() + L"Notification.dll";
    o.update_key = update_key();
    tray_ = std::make_unique<tray::main_controller>(GetModuleHandleW(nullptr), L"", o);
    return *tray_;
  }

  template <class F>
  static void change_suite(F f) {
    config::suite s(config::suite_cfg_path());
    config::suite::lock scope(s);
    f(s.record());
    scope.commit();
  }
  static void set_game_mode(bool on) {
    config::product p(config::product_cfg_path());
    config::product::lock scope(p);
    p->m_game_mode = on ? 1 : 0;
    scope.commit();
  }
  static config::update_impl installer_item(const std::wstring& local, std::int32_t type = 1) {
    config::update_impl item;
    item.m_name = L"Installer";
    item.m_code = L"DNPRO";
    item.m_local = local;
    item.m_update_type = type;
    return item;
  }
  static void offer(const std::vector<config::update_impl>& items) {
    change_suite([&](config::suite_impl& s) { s.m_update_paths.assign(items.begin(), items.end()); });
  }
  static void make_msi(const std::wstring& path, const std::wstring& version) {
    ASSERT_TRUE(platform::msi::make_package(path, {{L"ProductName", L"Helvanto"}, {L"ProductVersion", version}}));
    sign(path);
  }
  static std::vector<launch::record> started(const std::wstring& program_part) {
    std::vector<launch::record> out;
    for (const auto& r : launch::read_journal())
      if (r.program.find(program_part) != std::wstring::npos) out.push_back(r);
    return out;
  }
  // The user's folder of the checked copies the installer is handed, one numbered folder per opening.
  static std::wstring copies() {
    wchar_t temp[MAX_PATH + 1] = L"";
    GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp) + L"Corvanel Installer\\";
  }
  static std::string content(const std::wstring& windows) {
    std::ifstream in(platform::paths::to_host(windows).host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The Windows Installer started on what the tray handed it, as the shell starts it; answers whether it ended.
  static bool run_installer(const launch::record& handed) {
    launch::set_mode(launch::mode::start);
    std::wstring line = tray::quote_argument(handed.program);
    for (const auto& a : handed.arguments) line += L" " + tray::quote_argument(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    bool ended = false;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      ended = WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0;
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    launch::set_mode(launch::mode::record_only);
    return ended;
  }
  static std::vector<std::wstring> installer_boxes() {
    std::vector<std::wstring> out;
    for (const auto& b : platform::message_boxes::read_journal())
      if (b.caption == L"Windows Installer") out.push_back(b.text);
    return out;
  }
  std::vector<shell::balloon> install_balloons() {
    const std::wstring text = tray::shell_text(tray_->texts().translate(L"TRAYINSTALLTEXT"));
    std::vector<shell::balloon> out;
    for (const auto& b : shell::balloons())
      if (b.text == text) out.push_back(b);
    return out;
  }

  std::unique_ptr<tray::main_controller> tray_;
};

TEST_F(Launch, InstallerPackagesAreFoundByNameTypeFileAndVersion) {
  const std::wstring common = config::common_data_folder();
  make_msi(common + L"Setup.msi", L"3.8.212.0");
  make_msi(L"C:\\Updates\\same.msi", L" 3.8.211.1 ");
  make_msi(L"C:\\Updates\\newer.msi", L"3.9");
  write_file(L"C:\\Updates\\setup.exe", "an installer");
  ASSERT_TRUE(platform::attach_version_block(
      L"C:\\Updates\\setup.exe",
      "ProductVersion=1.0\nTranslation=0407 04E4\n[040704E4]\nProductVersion= 3.8.213.5 \n"));
  write_file(L"C:\\Updates\\setup.txt", "ProductVersion=9.9");
  write_file(L"C:\\Updates\\broken.msi", "not an installer database");
  for (const auto* signed_file : {L"C:\\Updates\\setup.exe", L"C:\\Updates\\setup.txt", L"C:\\Updates\\broken.msi"})
    sign(signed_file);

  struct row {
    std::vector<config::update_impl> items;
    std::wstring path, version;
  };
  config::update_impl other_name = installer_item(L"C:\\Updates\\newer.msi");
  other_name.m_name = L"installer";
  const std::vector<row> rows{
      {{installer_item(L"Setup.msi")}, common + L"Setup.msi", L"3.8.212.0"},  // a bare name is the common folder's
      {{installer_item(L"C:\\Updates\\same.msi")}, L"", L""},
      {{installer_item(L"C:\\Updates\\setup.exe")}, L"C:\\Updates\\setup.exe", L"3.8.213.5"},
      {{installer_item(L"C:\\Updates\\setup.txt")}, L"", L""},
      {{installer_item(L"C:\\Updates\\missing.msi")}, L"", L""},
      {{other_name}, L"", L""},
      // Items of the name are tried in order: one not newer lets the next be tried, one of another type ends it.
      {{installer_item(L"C:\\Updates\\same.msi"), installer_item(L"C:\\Updates\\newer.msi")},
       L"C:\\Updates\\newer.msi",
       L"3.9"},
      {{installer_item(L"C:\\Updates\\newer.msi", 0), installer_item(L"C:\\Updates\\setup.exe")}, L"", L""},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    offer(rows[i].items);
    const auto found = tray::installer_package_check(L"Installer", update_key());
    EXPECT_EQ(found.path, rows[i].path) << "row " << i;
    EXPECT_EQ(found.version, rows[i].version) << "row " << i;
  }
  EXPECT_TRUE(logged("checking for installation file").empty());

  offer({installer_item(L"C:\\Updates\\broken.msi")});
  EXPECT_EQ(tray::installer_package_check(L"Installer", update_key()).path, L"");
  ASSERT_EQ(logged("checking for installation file").size(), 1u);
  EXPECT_THAT(logged("checking for installation file")[0], HasSubstr("broken.msi"));
}

TEST_F(Launch, ANewerInstallerIsAnnouncedOncePerVersionOfferedInTheMenuAndLaunchedFromIt) {
  make_msi(L"C:\\Updates\\setup.msi", L"3.8.212.0");
  offer({installer_item(L"C:\\Updates\\setup.msi")});
  auto& t = start();
  ASSERT_TRUE(pump_until([&] { return t.engine_state() != 0 && !logged("Real-time protection state:").empty(); }));
  EXPECT_EQ(t.check_installer_upgrade(), L"C:\\Updates\\setup.msi");
  t.update_tray_state();
  EXPECT_EQ(install_balloons().size(), 1u);  // later refreshes stay silent
  EXPECT_THAT(logged("Upgrade installation exists"), ElementsAre(HasSubstr("3.8.212.0 > 3.8.211.1")));

  // The menu offers the package, and choosing it opens the package with the Windows Installer.
  const std::wstring entry = tray::shell_text(t.texts().translate(L"trayInstall"));
  shell::set_menu_chooser([&](const shell::menu&) { return std::optional<std::wstring>(entry); });
  t.show_tray_menu();
  ASSERT_TRUE(pump_until([&] { return !started(L"msiexec.exe").empty(); }));
  const std::wstring copy = copies() + L"1\\setup.msi";
  EXPECT_EQ(started(L"msiexec.exe")[0],
            (launch::record{"process", L"open", L"C:\\Windows\\System32\\msiexec.exe", {L"/i", copy}}));
  EXPECT_TRUE(content(copy) == content(L"C:\\Updates\\setup.msi")) << "the copy holds the package";
  EXPECT_THAT(logged("Executing file"), ElementsAre(HasSubstr("[" + util::to_narrow(copy) + "] with parameters []")));

  // Gone and back with the same version: announced again.
  ASSERT_TRUE(DeleteFileW(L"C:\\Updates\\setup.msi"));
  EXPECT_EQ(t.check_installer_upgrade(), L"");
  make_msi(L"C:\\Updates\\setup.msi", L"3.8.212.0");
  EXPECT_EQ(t.check_installer_upgrade(), L"C:\\Updates\\setup.msi");
  EXPECT_EQ(install_balloons().size(), 2u);

  // A version that comes during game mode is announced once game mode has ended, not lost.
  make_msi(L"C:\\Updates\\setup.msi", L"3.8.213.0");
  set_game_mode(true);
  EXPECT_EQ(t.check_installer_upgrade(), L"C:\\Updates\\setup.msi");
  EXPECT_EQ(install_balloons().size(), 2u);
  t.check_installer_upgrade();
  set_game_mode(false);
  t.check_installer_upgrade();
  t.check_installer_upgrade();
  EXPECT_EQ(install_balloons().size(), 3u);
  // Logged once, not at every refresh while game mode holds the balloon back.
  EXPECT_EQ(logged("Upgrade installation exists: 3.8.213.0").size(), 1u);
}

// Packages are downloaded code: only one signed by the maker's update source is offered or opened.
TEST_F(Launch, OnlyAPackageWhoseSignatureVerifiesIsOfferedOrOpened) {
  const std::wstring package = L"C:\\Updates\\setup.msi";
  const auto host = [](const std::wstring& p) { return platform::paths::to_host(p).host; };
  const auto foreign_key = host(L"C:\\Elsewhere\\foreign.key");
  std::filesystem::create_directories(foreign_key.parent_path());
  platform::signing::make_key_pair(foreign_key);
  offer({installer_item(package)});
  auto& t = start();
  ASSERT_TRUE(pump_until([&] { return t.engine_state() != 0 && !logged("Real-time protection state:").empty(); }));

  struct row {
    const char* what;
    std::function<void()> spoil;
    const char* reason;
  };
  const std::vector<row> rows{
      {"a changed byte",
       [&] {
         std::fstream f(host(package), std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(100);
         f.put('\x5A');
       },
       "the signature does not match the package or was made with another key"},
      {"a missing signature", [&] { std::filesystem::remove(host(platform::signing::signature_path(package))); },
       "the package has no signature"},
      {"a cut signature", [&] { std::filesystem::resize_file(host(platform::signing::signature_path(package)), 63); },
       "the package has no signature"},
      {"a foreign signature", [&] { platform::signing::sign_package(package, foreign_key); },
       "the signature does not match the package or was made with another key"},
  };
  for (const auto& r : rows) {
    make_msi(package, L"3.8.212.0");
    EXPECT_EQ(t.check_installer_upgrade(), package) << r.what;
    r.spoil();
    EXPECT_EQ(t.check_installer_upgrade(), L"") << r.what;
    EXPECT_EQ(tray::installer_package_check(L"Installer", update_key()).refused,
              L"[" + package + L"]: " + std::wstring(r.reason, r.reason + std::strlen(r.reason)))
        << r.what;
    // Neither the menu nor a click opens it; the refusal is logged once, not at every refresh.
    t.show_tray_menu();
    EXPECT_FALSE(t.menu()->entry.install >= 0) << r.what;
    t.on_tray_click();
    t.on_balloon_click();
    t.update_tray_state();
    EXPECT_THAT(logged("Refused installer package").back(), HasSubstr(r.reason)) << r.what;
  }
  EXPECT_EQ(logged("Refused installer package").size(), rows.size());
  EXPECT_TRUE(started(L"msiexec.exe").empty());

  // A package replaced after its offer, while the menu that offers it is open, is not opened either.
  make_msi(package, L"3.8.212.0");
  ASSERT_EQ(t.check_installer_upgrade(), package);
  const std::wstring entry = tray::shell_text(t.texts().translate(L"trayInstall"));
  shell::set_menu_chooser([&](const shell::menu&) {
    write_file(package, "another program under the package's name");
    return std::optional<std::wstring>(entry);
  });
  t.show_tray_menu();
  ASSERT_TRUE(pump_until([&] { return logged("Refused installer package").size() == rows.size() + 1; }));
  EXPECT_TRUE(started(L"msiexec.exe").empty());

  // Signed as it is now, it is offered and opened.
  make_msi(package, L"3.8.212.0");
  shell::set_menu_chooser([&](const shell::menu&) { return std::optional<std::wstring>(entry); });
  t.show_tray_menu();
  ASSERT_TRUE(pump_until([&] { return !started(L"msiexec.exe").empty(); }));
  EXPECT_EQ(started(L"msiexec.exe")[0].arguments.at(1).rfind(copies(), 0), 0u);
  EXPECT_TRUE(content(started(L"msiexec.exe")[0].arguments.at(1)) == content(package));
}

// A writer of the update folder puts a FIFO at the package's signature (or something does at the maker's key), or
// serves a package larger than any installer package: the check that runs at every refresh of the icon, and the
// opening, answer at once and refuse it, reading nothing of the oversized package.
TEST_F(Launch, AFifoForASignatureOrKeyAndAnOversizedPackageAreRefusedAtOnce) {
  const std::wstring package = config::common_data_folder() + L"Upd\\setup.msi";
  const auto host = [](const std::wstring& p) { return platform::paths::to_host(p).host; };
  const auto sig = host(platform::signing::signature_path(package)), key = host(update_key());
  const std::string key_text = content(update_key());
  offer({installer_item(package)});
  struct row {
    const char* what;
    std::function<void()> spoil;
    std::vector<std::filesystem::path> fifos;
    std::wstring reason;
  };
  const std::vector<row> rows{
      {"a FIFO at the signature", [&] { platform::testing::plant_fifo(sig); }, {sig}, L"the package has no signature"},
      {"a FIFO at the maker's key",
       [&] { platform::testing::plant_fifo(key); },
       {key},
       L"the maker's key is missing or damaged"},
      {"a package larger than an installer package can be",
       [&] {
         std::filesystem::resize_file(host(package), platform::signing::largest_package + 1);  // sparse
         write_file(platform::signing::signature_path(package), std::string(64, 'j'));
       },
       {},
       L"the package is larger than an installer package can be"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove(key);
    write_file(update_key(), key_text);
    std::filesystem::remove(sig);
    make_msi(package, L"3.8.212.0");
    ASSERT_EQ(tray::installer_package_check(L"Installer", update_key()).path, package);
    r.spoil();
    tray::installer_package found{L"not checked", L"", L""};
    bool opened = true;
    EXPECT_TRUE(platform::testing::ends_within(
        std::chrono::seconds(20),
        [&] {
          found = tray::installer_package_check(L"Installer", update_key());
          opened = tray::launch_installer(package, update_key());
        },
        r.fifos));
    EXPECT_EQ(found.path, L"");
    EXPECT_EQ(found.refused, L"[" + package + L"]: " + r.reason);
    EXPECT_FALSE(opened);
    ASSERT_FALSE(logged("Refused installer package").empty());
    EXPECT_THAT(logged("Refused installer package").back(), HasSubstr(util::to_narrow(r.reason)));
  }
  EXPECT_TRUE(started(L"msiexec.exe").empty());
}

// The installer opens the package by its name in a process of its own: what it opens are the bytes whose signature
// was checked, in a folder of the user's own, whatever the package's folder holds by then; and what a program of
// the user puts in the copy's place before the installer reads it is refused by the installer's own check.
TEST_F(Launch, TheInstallerOpensTheCheckedBytesNotWhatWasPutInThePackagesPlaceAfterTheCheck) {
  const std::wstring package = L"C:\\Updates\\setup.msi";
  make_msi(package, L"3.8.212.0");
  const std::string checked = content(package);
  ASSERT_TRUE(platform::msi::make_package(L"C:\\Updates\\other.msi",
                                          {{L"ProductName", L"Something Else"}, {L"ProductVersion", L"6.6.6"}}));
  offer({installer_item(package)});
  auto& t = start();
  ASSERT_TRUE(pump_until([&] { return t.engine_state() != 0 && !logged("Real-time protection state:").empty(); }));
  shell::set_menu_chooser([&](const shell::menu&) {
    return std::optional<std::wstring>(tray::shell_text(t.texts().translate(L"trayInstall")));
  });
  t.show_tray_menu();
  ASSERT_TRUE(pump_until([&] { return !started(L"msiexec.exe").empty(); }));
  // Right after the check, before the installer has read anything, an unsigned package is renamed over it.
  ASSERT_TRUE(MoveFileExW(L"C:\\Updates\\other.msi", package.c_str(), MOVEFILE_REPLACE_EXISTING));
  const std::wstring opened = started(L"msiexec.exe")[0].arguments.at(1);
  EXPECT_NE(opened, package);
  EXPECT_TRUE(content(opened) == checked) << "the installer reads the bytes that were checked";
  EXPECT_EQ(tray::msi_product_version(opened), L"3.8.212.0");
  // The copy and its folder are the user's only.
  const auto host = platform::paths::to_host(opened).host;
  EXPECT_EQ(std::filesystem::status(host).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(host.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // The installer, which runs with an administrator's rights, checks the signature itself over the bytes it reads:
  // the copy as handed is shown...
  ASSERT_TRUE(run_installer(started(L"msiexec.exe")[0]));
  EXPECT_THAT(installer_boxes(), ElementsAre(HasSubstr(L"Helvanto 3.8.212.0 is ready to install from " + opened)));
  // ...and an unsigned package that a program of the user renamed over the copy before the installer opened it is
  // refused, saying so, and nothing of it is shown.
  ASSERT_TRUE(
      platform::msi::make_package(L"C:\\Updates\\swapped.msi",
                                  {{L"ProductName", L"UNSIGNED SWAPPED-IN PACKAGE"}, {L"ProductVersion", L"6.6.6.6"}}));
  ASSERT_TRUE(MoveFileExW(L"C:\\Updates\\swapped.msi", opened.c_str(), MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(run_installer(started(L"msiexec.exe")[0]));
  const auto boxes = installer_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_THAT(boxes[1], HasSubstr(L"refused: its digital signature could not be verified"));
  EXPECT_THAT(boxes[1], Not(HasSubstr(L"UNSIGNED SWAPPED-IN PACKAGE")));

  // Opened now, the unsigned package is refused and leaves no copy; each opening keeps the copies of the two
  // before it only.
  EXPECT_FALSE(tray::launch_installer(package, update_key()));
  EXPECT_THAT(logged("Refused installer package [C:\\Updates\\setup.msi]"),
              ElementsAre(HasSubstr("the signature does not match the package")));
  make_msi(package, L"3.8.212.0");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(tray::launch_installer(package, update_key()));
  std::vector<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(platform::paths::to_host(copies()).host))
    kept.push_back(e.path().filename().string());
  std::sort(kept.begin(), kept.end());
  EXPECT_THAT(kept, ElementsAre("2", "3", "4"));
  EXPECT_TRUE(content(started(L"msiexec.exe").back().arguments.at(1)) == content(package));
}

// An executable package asking for administrator rights is started elevated by the shell from the checked copy:
// an unsigned program a program of the user renames over the copy the moment it is written never runs elevated;
// the shell's own check over the bytes it opens refuses it and says so.
TEST_F(Launch, AnUnsignedProgramRenamedOverTheCheckedExecutableCopyNeverRunsElevated) {
  const std::wstring package = L"C:\\Updates\\setup.exe";
  const auto host = [](const std::wstring& p) { return platform::paths::to_host(p).host; };
  std::filesystem::create_directories(host(L"C:\\Updates"));
  std::filesystem::copy_file(host(L"C:\\Program Files\\Corvanel\\Suite\\UlmaricMessages.exe"), host(package));
  ASSERT_TRUE(launch::set_requires_elevation(package, true));
  sign(package);
  // What must never run elevated: it leaves a mark when it runs.
  const auto marker = host(L"C:\\Users\\Public\\swapped-ran");
  const auto swapped = host(L"C:\\Users\\Public\\swapped.exe");
  std::filesystem::create_directories(swapped.parent_path());
  std::ofstream(swapped) << "#!/bin/sh\necho ran > '" << marker.string() << "'\n";
  std::filesystem::permissions(swapped, std::filesystem::perms::owner_all);

  // The user's other program renames its program over the copy once the copy and its signature are written, at the
  // tray's last step before the shell (the line that says it opens the first opening's copy), so that the swap is
  // always in place when the shell opens the copy.
  const std::wstring copy = copies() + L"1\\setup.exe";
  struct swap_at_opening : replay::log::listener {
    swap_at_opening(std::wstring from, std::wstring to, std::shared_ptr<std::atomic<bool>> renamed)
        : line("Opening the checked copy [" + std::string(to.begin(), to.end()) + "]"),
          from(std::move(from)),
          to(std::move(to)),
          renamed(std::move(renamed)) {}
    void write(int, const std::string&, const std::string& text) override {
      if (text.find(line) != std::string::npos)
        *renamed = MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    std::string line;
    std::wstring from, to;
    std::shared_ptr<std::atomic<bool>> renamed;
  };
  const auto renamed = std::make_shared<std::atomic<bool>>(false);
  global_log::add_listener(new swap_at_opening(*platform::paths::to_windows(swapped), copy, renamed));

  launch::set_mode(launch::mode::start);
  platform::registry::set_elevated(false);  // the tray runs as the user, without administrator rights
  const bool opened = tray::launch_installer(package, update_key());
  launch::set_mode(launch::mode::record_only);
  ASSERT_TRUE(*renamed);
  ASSERT_FALSE(content(copy) == content(package)) << "the copy's name holds the unsigned program now";

  EXPECT_FALSE(opened);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the program renamed over the copy ran elevated";
  EXPECT_TRUE(started(L"setup.exe").empty());
  EXPECT_TRUE(shell::elevations().empty());
  const auto refused = shell::refused_elevations();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].program, copy);
  EXPECT_EQ(refused[0].reason, L"the signature does not match the package or was made with another key");
  const auto failed = logged("Failed to execute file [" + std::string(copy.begin(), copy.end()));
  ASSERT_FALSE(failed.empty());
  EXPECT_THAT(failed, Each(HasSubstr("Error: [Access is denied.]")));

  // The package itself, opened again, is checked, copied and started elevated from the bytes checked.
  EXPECT_TRUE(tray::launch_installer(package, update_key()));
  platform::registry::set_elevated(std::nullopt);
  ASSERT_EQ(shell::elevations().size(), 1u);
  EXPECT_EQ(shell::elevations()[0].program, copies() + L"2\\setup.exe");
  EXPECT_EQ(started(L"setup.exe").size(), 1u);
}

// The update service's notice that it has downloaded an installer package leads to the installer check; a notice
// of the definitions does not.
TEST_F(Launch, AnInstallerDownloadNoticeLooksForTheNewPackage) {
  auto& t = start();
  ASSERT_TRUE(pump_until([&] { return t.engine_state() != 0 && !logged("Real-time protection state:").empty(); }));
  make_msi(L"C:\\Updates\\setup.msi", L"3.8.212.0");
  offer({installer_item(L"C:\\Updates\\setup.msi")});
  CommonUpdate::DownloadCompleteNotice definitions;
  definitions.Product = L"DNPRO";
  definitions.Path = L"Definitions";
  t.post_notice(CommonUpdate::notice_ptr(definitions.clone()));
  CommonUpdate::DownloadCompleteNotice installer = definitions;
  installer.Path = L"Installer";
  installer.LocalPath = L"C:\\Updates\\setup.msi";
  t.post_notice(CommonUpdate::notice_ptr(installer.clone()));
  ASSERT_TRUE(pump_until([&] { return !install_balloons().empty(); }));
  EXPECT_EQ(logged("Checking if new package available").size(), 1u);
  EXPECT_EQ(install_balloons().size(), 1u);
  // The menu offers the package in place of opening the main window.
  std::vector<std::wstring> items;
  shell::set_menu_chooser([&](const shell::menu& m) {
    for (const auto& i : m.items) items.push_back(i.text);
    return std::optional<std::wstring>();
  });
  t.show_tray_menu();
  EXPECT_EQ(items.front(), tray::shell_text(t.texts().translate(L"trayInstall")));
}

// A left click on the icon opens the main window through the suite launcher, or, with a newer signed package
// waiting, opens the package instead.
TEST_F(Launch, ALeftClickOpensTheUserInterfaceOrTheWaitingPackage) {
  auto& t = start();
  ASSERT_TRUE(pump_until([&] { return t.engine_state() != 0 && !logged("Real-time protection state:").empty(); }));
  ASSERT_TRUE(shell::click_icon(t.icon()->hwnd(), 0, WM_LBUTTONDOWN));
  ASSERT_TRUE(pump_until([&] { return !started(L"UlmaricSuite.exe").empty(); }));
  EXPECT_EQ(started(L"UlmaricSuite.exe")[0].arguments, std::vector<std::wstring>{L"DNPRO"});
  EXPECT_EQ(logged("Opening UI.").size(), 1u);

  make_msi(L"C:\\Updates\\setup.msi", L"3.8.212.0");
  offer({installer_item(L"C:\\Updates\\setup.msi")});
  ASSERT_TRUE(shell::click_icon(t.icon()->hwnd(), 0, WM_LBUTTONDOWN));
  ASSERT_TRUE(pump_until([&] { return !started(L"msiexec.exe").empty(); }));
  EXPECT_EQ(logged("Tray clicked: launching setup").size(), 1u);
  EXPECT_EQ(started(L"UlmaricSuite.exe").size(), 1u);
}

TEST_F(Launch, ElevatedPackagesAreGrantedAndAPackageThatCannotStartIsReported) {
  // An executable package whose manifest asks for administrator rights: opened, elevated, run as the same user.
  const std::wstring package = L"C:\\Updates\\setup.exe";
  ASSERT_TRUE(std::filesystem::create_directories(platform::paths::to_host(L"C:\\Updates").host));
  std::filesystem::copy_file(platform::paths::to_host(L"C:\\Program Files\\Corvanel\\Suite\\UlmaricMessages.exe").host,
                             platform::paths::to_host(package).host);
  ASSERT_TRUE(launch::set_requires_elevation(package, true));
  sign(package);
  platform::registry::set_elevated(false);  // the tray runs as the user, without administrator rights
  EXPECT_TRUE(tray::launch_installer(package, update_key()));
  platform::registry::set_elevated(std::nullopt);
  ASSERT_EQ(shell::elevations().size(), 1u);
  EXPECT_EQ(shell::elevations()[0].program, copies() + L"1\\setup.exe");
  EXPECT_EQ(shell::elevations()[0].verb, L"open");
  EXPECT_EQ(started(L"setup.exe").size(), 1u);

  const std::wstring expected =
      L"Failed to execute file [C:\\Updates\\gone.exe] with parameters [/q]. Error: [The system cannot find the file "
      L"specified.]";
  try {
    tray::run_elevated(L"C:\\Updates\\gone.exe", L"/q");
    ADD_FAILURE() << "no exception";
  } catch (const replay::exception_w& e) {
    EXPECT_EQ(std::wstring(e.message_w()), expected);
  }
  // The installer check opens nothing it cannot read and verify first.
  EXPECT_FALSE(tray::launch_installer(L"C:\\Updates\\gone.exe", update_key()));
  EXPECT_EQ(logged("Failed to execute file").size(), 1u);  // run_elevated's own line only
  EXPECT_THAT(
      logged("Refused installer package"),
      ElementsAre(HasSubstr("3 Refused installer package [C:\\Updates\\gone.exe]: the package cannot be read")));
}

TEST_F(Launch, TheCommonTrayIsStartedFromTrayPathOrElseFromProgramFiles) {
  auto& t = start();
  const std::vector<std::wstring> arguments{L"/update", L"DNPRO", L"/lang", L"EN"};
  // setup's TrayPath names the common tray it installs.
  EXPECT_TRUE(t.update_via_common_tray());
  EXPECT_EQ(launch::read_journal().back(),
            (launch::record{"process", L"open", L"C:\\Program Files\\Corvanel\\Tray\\UlmaricTray.exe", arguments}));
  EXPECT_THAT(logged("Asking the Common Tray"), ElementsAre(HasSubstr("for product DNPRO")));

  const std::wstring elsewhere = L"C:\\Other Place\\Common Tray.exe";
  std::filesystem::create_directories(platform::paths::to_host(L"C:\\Other Place").host);
  std::filesystem::copy_file(platform::paths::to_host(L"C:\\Program Files\\Corvanel\\Tray\\UlmaricTray.exe").host,
                             platform::paths::to_host(elsewhere).host);
  platform::registry::set_elevated(true);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanel", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  const auto set_tray_path = [&](const std::wstring& path) {
    ASSERT_EQ(RegSetValueExW(key, L"TrayPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
  };
  set_tray_path(elsewhere);
  EXPECT_TRUE(t.update_via_common_tray());
  EXPECT_EQ(launch::read_journal().back(), (launch::record{"process", L"open", elsewhere, arguments}));

  // Without TrayPath (missing or empty) the company's folder under Program Files is used.
  for (bool remove : {true, false}) {
    if (remove)
      ASSERT_EQ(RegDeleteValueW(key, L"TrayPath"), ERROR_SUCCESS);
    else
      set_tray_path(L"");
    EXPECT_TRUE(t.update_via_common_tray());
    EXPECT_EQ(launch::read_journal().back().program, L"C:\\Program Files\\Corvanel\\Tray\\UlmaricTray.exe");
  }
  EXPECT_EQ(logged("failed to retrieve TrayPath").size(), 1u);

  // A common tray that cannot be started is an error, not a silent success.
  set_tray_path(L"C:\\Nowhere\\UlmaricTray.exe");
  EXPECT_FALSE(t.update_via_common_tray());
  EXPECT_THAT(logged("Failed to start the Common Tray"), ElementsAre(HasSubstr("C:\\Nowhere\\UlmaricTray.exe")));
  RegCloseKey(key);
  platform::registry::set_elevated(std::nullopt);
}

TEST_F(Launch, TheMessageProgramRunsAtStartAndAgainOnlyWhenItsDataChange) {
  const std::wstring data = L"id=7 \"quoted\" C:\\path\\";
  change_suite([&](config::suite_impl& s) { s.m_msg_system_data = data; });
  start();
  const std::wstring program = L"C:\\Program Files\\Corvanel\\Suite\\UlmaricMessages.exe";
  // The data reach the program as its one argument, exactly.
  ASSERT_THAT(started(L"UlmaricMessages"), ElementsAre(launch::record{"process", L"", program, {data}}));

  // A change of suite.cfg that leaves the data as they were starts nothing.
  change_suite([](config::suite_impl& s) { s.m_community_url = L"https://elsewhere.example/"; });
  ASSERT_TRUE(pump_until([&] { return !logged("skeep running msgsys").empty(); }));
  EXPECT_EQ(started(L"UlmaricMessages").size(), 1u);

  change_suite([](config::suite_impl& s) { s.m_msg_system_data = L"id=8"; });
  ASSERT_TRUE(pump_until([&] { return started(L"UlmaricMessages").size() == 2; }));
  EXPECT_EQ(started(L"UlmaricMessages")[1].arguments, std::vector<std::wstring>{L"id=8"});
}

TEST_F(Launch, NoMessageDataOrMessagingOffStartsNoMessageProgram) {
  start();
  tray_.reset();
  change_suite([](config::suite_impl& s) { s.m_msg_system_data = L"id=1"; });
  {
    config::product p(config::product_cfg_path());
    config::product::lock scope(p);
    p->m_is_enabled_toolkit_messaging = 0;
    scope.commit();
  }
  start();
  EXPECT_TRUE(started(L"UlmaricMessages").empty());
}

TEST_F(Launch, MsgOnAFreshStartShowsTheTestNotificationAndEndsTheStart) {
  tray::main_controller::options o;
  o.run_loop = false;
  o.notification_folder = resources() + L"html";
  o.notification_library = program_folder() + L"Notification.dll";
  tray_ = std::make_unique<tray::main_controller>(GetModuleHandleW(nullptr), L"/msg", o);
  EXPECT_FALSE(tray_->icon());  // the start ended: no icon, no engine connection
  const auto runs = started(L"NotificationWindow.exe");
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].arguments.size(), 3u);
  std::ifstream in(platform::paths::to_host(runs[0].arguments[2]).host, std::ios::binary);
  EXPECT_THAT(std::string((std::istreambuf_iterator<char>(in)), {}),
              HasSubstr("This is a test message. Have a nice day."));
}

TEST_F(Launch, AnHtmlNotificationFillsTheTemplateAndGoesToTheWindowProgram) {
  auto& t = start();
  t.show_html_notification(L"Definitions <b>updated</b> |MessageText|");
  const auto runs = started(L"NotificationWindow.exe");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, program_folder() + L"NotificationWindow.exe");
  ASSERT_EQ(runs[0].arguments.size(), 3u);
  EXPECT_EQ(runs[0].arguments[0], L"10");
  EXPECT_EQ(runs[0].arguments[1], resources() + L"html");
  std::ifstream in(platform::paths::to_host(runs[0].arguments[2]).host, std::ios::binary);
  const std::string html((std::istreambuf_iterator<char>(in)), {});
  // Only the first placeholder is replaced, each line ends with "\n".
  EXPECT_THAT(html, HasSubstr("<div class=\"message\">Definitions <b>updated</b> |MessageText|</div>\n"));
  EXPECT_THAT(html, HasSubstr("<html>\n<head>\n"));

  // A template that cannot be read, or lacks its placeholder, shows nothing.
  tray_.reset();
  write_file(L"C:\\Templates\\tray_notification.html", "<html><body>no place for the text</body></html>\r\n");
  auto& other = start(L"C:\\Templates");
  EXPECT_THROW(other.show_html_notification(L"x"), replay::exception_w);
  tray_.reset();
  auto& none = start(L"C:\\No Templates");
  EXPECT_THROW(none.show_html_notification(L"x"), replay::exception_w);
  EXPECT_EQ(started(L"NotificationWindow.exe").size(), 1u);
}

}  // namespace
