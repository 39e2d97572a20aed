// setup: a fresh machine with both editions' registry values and configuration files in the real format.
#include "../setup/setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <platform/machine.h>
#include <platform/package_signature.h>
#include <platform/paths.h>
#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>
#include <windows.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winreg.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/config/configs.h"
#include "core/config/protection.h"
#include "foundation/exception.h"

namespace fs = std::filesystem;

namespace {

// The runs here lay the machine out without the product's defaults in the engine (each edition's host would
// start the engine and take seconds); the user-interface library's tests check a fresh machine's defaults.
class setup : public platform::testing::machine_test {
 protected:
  // The path ends with a backslash so callers can append a file name directly. The user part comes
  // from the machine's user name after windows_name has converted it.
  std::wstring user_folder(const std::wstring& product) const {
    return L"C:\\Users\\" + platform::paths::windows_name(platform::machine::user_name()) +
           L"\\AppData\\Roaming\\Corvanel\\" + product + L"\\";
  }
  std::wstring common_folder(const std::wstring& product) const {
    return L"C:\\ProgramData\\Corvanel\\" + product + L"\\";
  }
  // The file is opened in binary mode so no line endings are translated. A file that cannot be
  // opened reads as an empty string.
  static std::string read(const std::wstring& windows) {
    std::ifstream in(platform::paths::to_host(windows).host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Passes the file's stored bytes through config::protect_data, with false as its last argument,
  // and returns what that writes. lays_out_both_editions compares the result against the
  // serialization header.
  std::string text_of(const std::wstring& windows) const {
    std::ifstream in(platform::paths::to_host(windows).host, std::ios::binary);
    std::ostringstream out;
    config::protect_data(in, out, false);
    return out.str();
  }
  // A forced setup run, as a child process's result: 0, or 1 with its error on stderr.
  static int forced_runs(int runs) {
    // Stops at the first failing run and copies that run's errors to this process's stderr, so the
    // parent can see why a child returned 1.
    for (int i = 0; i < runs; ++i) {
      std::ostringstream out, err;
      if (platform::programs::setup::run({"--force", "--no-defaults"}, out, err) != 0) {
        std::fputs(err.str().c_str(), stderr);
        return 1;
      }
    }
    return 0;
  }

  std::wstring reg_text(const std::wstring& key, const wchar_t* name) const {
    WCHAR value[260] = {};
    // The size given is one WCHAR short of the buffer, so the last element stays zero and the
    // result is terminated even when the stored data has no terminator: 260 WCHARs leave 518
    // bytes.
    DWORD size = sizeof(value) - sizeof(WCHAR), type = 0;
    HKEY k = nullptr;
    // The two placeholder texts let a failed expectation tell a missing key apart from a missing
    // value.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return L"<no key>";
    const LONG r = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(k);
    // Only REG_SZ counts, so a REG_EXPAND_SZ value also reads as "<no value>".
    return r == ERROR_SUCCESS && type == REG_SZ ? value : L"<no value>";
  }
};

}  // namespace

TEST_F(setup, lays_out_both_editions) {
  const fs::path root = machine_root() / "fresh";
  std::ostringstream out, err;
  ASSERT_EQ(platform::programs::setup::run({"--root", root.string(), "--no-defaults"}, out, err), 0) << err.str();
  EXPECT_TRUE(fs::is_directory(root / "drive_c" / "ProgramData"));
  EXPECT_TRUE(fs::is_symlink(root / "dosdevices" / "c:"));

  EXPECT_EQ(reg_text(L"SOFTWARE\\Fendaro\\Brand", L"Company"), L"Corvanel");
  EXPECT_EQ(reg_text(L"SOFTWARE\\Corvanel", L"TrayPath"), L"C:\\Program Files\\Corvanel\\Tray\\UlmaricTray.exe");
  EXPECT_EQ(reg_text(L"SOFTWARE\\Corvanel\\DNPRO", L"OppositeProductForTranslations"), L"Corvanel Helvanto");
  EXPECT_EQ(reg_text(L"SOFTWARE\\Corvanel\\KSPRO", L"OppositeProductForTranslations"), L"Corvanel Helvanto qel");

  // Each case names an edition's folder, the other edition's folder, and the edition's product
  // code. The check at 196 requires each product_sys.cfg to point at the other edition's
  // suite.cfg.
  const struct {
    std::wstring product, other, code;
  } cases[] = {{L"Corvanel Helvanto qel", L"Corvanel Helvanto", L"DNPRO"},
               {L"Corvanel Helvanto", L"Corvanel Helvanto qel", L"KSPRO"}};
  for (const auto& c : cases) {
    config::suite suite(common_folder(c.product) + L"suite.cfg");
    EXPECT_EQ(suite.product_id(), c.code);
    EXPECT_TRUE(fs::is_regular_file(root / "drive_c" / "Program Files" / "Corvanel" / c.product / "trhtml.dll"));
    EXPECT_EQ(suite.launcher_path(), platform::programs::setup::suite_launcher_path);
    EXPECT_EQ(suite.last_used_language(), L"EN");
    EXPECT_EQ(config::product_sys(common_folder(c.product) + L"product_sys.cfg").suite_file_name(),
              common_folder(c.other) + L"suite.cfg");
    config::product product(user_folder(c.product) + L"product.cfg");
    EXPECT_EQ(product.language(), L"EN");
    EXPECT_TRUE(product.detection_enabled(1));
    // rfind with position 0 returns 0 only when the text starts with the given header, so both
    // common files must begin with that serialization header.
    for (const wchar_t* file : {L"suite.cfg", L"product_sys.cfg"})
      EXPECT_EQ(
          text_of(common_folder(c.product) + file)
              .rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
                     "<boost_serialization signature=\"serialization::archive\" version=\"8\">\n",
                     0),
          0u);
  }
  // The user-interface libraries, their hosts where the launcher finds them, and the launcher.
  EXPECT_EQ(reg_text(L"SOFTWARE\\Corvanel\\DNPRO", L"ProgramPath"),
            L"C:\\Program Files\\Corvanel\\Corvanel Helvanto qel\\dnpro.exe");
  EXPECT_EQ(reg_text(L"SOFTWARE\\Corvanel\\KSPRO", L"ProgramPath"),
            L"C:\\Program Files\\Corvanel\\Corvanel Helvanto\\kspro.exe");
  // Each file must exist as a regular file; streaming the name into the failure message names the
  // one that is missing.
  for (const char* file :
       {"Corvanel Helvanto qel/dnpro.dll", "Corvanel Helvanto qel/dnpro.exe", "Corvanel Helvanto/kspro.dll",
        "Corvanel Helvanto/kspro.exe", "Suite/UlmaricSuite.exe", "Suite/UlmaricMessages.exe", "Tray/UlmaricTray.exe",
        "Corvanel Helvanto qel/Notification.dll", "Corvanel Helvanto/NotificationWindow.exe"})
    EXPECT_TRUE(fs::is_regular_file(root / "drive_c/Program Files/Corvanel" / file)) << file;
  // The machine's screen, runnable.
  const fs::path screen = root / "drive_c/Windows/System32/screen.exe";
  EXPECT_TRUE(fs::is_regular_file(screen));
  // The owner execute bit must be set, so the file can be run.
  EXPECT_NE(fs::perms::none, fs::status(screen).permissions() & fs::perms::owner_exec);
}

// The update source's key pair: the secret key readable by its owner only and kept by later runs, its public key
// installed with each edition, and a package signed with it verifies against that.
TEST_F(setup, lays_out_the_update_sources_key_pair_and_installs_its_public_key) {
  std::ostringstream out, err;
  ASSERT_EQ(platform::programs::setup::run({"--no-defaults"}, out, err), 0) << err.str();
  const fs::path key = platform::signing::update_source_key_path();
  ASSERT_TRUE(fs::exists(key));
  // Masking with perms::all drops the special bits, so the key file must be exactly owner read and
  // write.
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::wstring installed = L"C:\\Program Files\\Corvanel\\Corvanel Helvanto qel\\UpdateKey.pub";
  const std::string first = read(installed);
  EXPECT_EQ(first.size(), 65u);
  // A forced run rewrites the machine, yet the public key must stay byte-for-byte the same: the
  // secret key is kept, not made again.
  ASSERT_EQ(platform::programs::setup::run({"--force", "--no-defaults"}, out, err), 0) << err.str();
  EXPECT_EQ(read(installed), first);
  EXPECT_EQ(read(L"C:\\Program Files\\Corvanel\\Corvanel Helvanto\\UpdateKey.pub"), first);
  // Beside the pair, the machine's trusted publisher, which its Windows Installer checks packages against.
  std::ifstream trusted(platform::signing::trusted_publisher_key_path(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(trusted), {}), first);

  // The update source's tool signs with that key.
  std::ofstream(platform::paths::to_host(L"C:\\package.msi").host, std::ios::binary) << "a package";
  const std::string root = machine_root().string();
  // The child replaces itself with the signing tool, pointed at this machine's root. _exit(127) is
  // reached only if execl fails, and it ends the child without running the parent's exit handlers.
  const pid_t tool = ::fork();
  if (tool == 0) {
    ::execl(SIGN_PACKAGE, SIGN_PACKAGE, "--root", root.c_str(), "C:\\package.msi", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(tool, &status, 0), tool);
  // Passes only if the tool exited normally with status 0; a signal or a failed exec shows as a
  // status other than 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(platform::signing::verify_package(L"C:\\package.msi", installed), platform::signing::verdict::verified);
  // The package is rewritten with the same length and one byte changed, which must be enough to
  // make verification answer bad_signature.
  std::ofstream(platform::paths::to_host(L"C:\\package.msi").host, std::ios::binary) << "a packagE";
  EXPECT_EQ(platform::signing::verify_package(L"C:\\package.msi", installed),
            platform::signing::verdict::bad_signature);
}

TEST_F(setup, keeps_existing_files_unless_forced) {
  std::ostringstream out, err;
  ASSERT_EQ(platform::programs::setup::run({"--no-defaults"}, out, err), 0) << err.str();
  const std::wstring path = user_folder(L"Corvanel Helvanto qel") + L"product.cfg";
  // The user's change to the file stands in for a user's own setting: a plain run keeps it, a
  // forced run puts back EN, and an unknown option exits with 2.
  config::product(path).set_language(L"FR");
  ASSERT_EQ(platform::programs::setup::run({"--no-defaults"}, out, err), 0) << err.str();
  EXPECT_EQ(config::product(path).language(), L"FR");
  ASSERT_EQ(platform::programs::setup::run({"--force", "--no-defaults"}, out, err), 0) << err.str();
  EXPECT_EQ(config::product(path).language(), L"EN");
  EXPECT_EQ(platform::programs::setup::run({"--bogus"}, out, err), 2);
}

// An installer started twice: both runs write every file of the machine at the same time, and both succeed.
TEST_F(setup, two_runs_at_once_both_succeed) {
  std::ostringstream out, err;
  // A plain run lays out the machine first, so the two children only ever do forced runs over
  // existing files.
  ASSERT_EQ(platform::programs::setup::run({"--no-defaults"}, out, err), 0) << err.str();
  platform::testing::child_process first([](platform::testing::child_process&) { return forced_runs(3); });
  platform::testing::child_process second([](platform::testing::child_process&) { return forced_runs(3); });
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  config::product product(user_folder(L"Corvanel Helvanto qel") + L"product.cfg");
  // After six overlapping forced runs the file must still read back with EN, which shows no run
  // left it half-written.
  EXPECT_EQ(product.language(), L"EN");
}

// A repair run beside the running product: the product's own saves of its file keep working throughout.
TEST_F(setup, forced_run_beside_a_product_saving) {
  std::ostringstream out, err;
  ASSERT_EQ(platform::programs::setup::run({"--no-defaults"}, out, err), 0) << err.str();
  const std::wstring path = user_folder(L"Corvanel Helvanto qel") + L"product.cfg";
  // The child saves the user's file 60 times and counts each replay::exception. It signals after
  // its first save, so the forced runs start only once saving is under way.
  platform::testing::child_process product([&](platform::testing::child_process& self) {
    int failed = 0;
    for (int i = 0; i < 60; ++i) {
      try {
        config::product(path).set_start_counter(i);
      } catch (const replay::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ++failed;
      }
      if (i == 0) self.signal();
    }
    return failed == 0 ? 0 : 1;
  });
  // Waits for the child's first save before the forced runs begin.
  ASSERT_TRUE(product.wait_signal());
  EXPECT_EQ(forced_runs(3), 0);
  // The child returns 1 if any of its 60 saves failed while the forced runs were going.
  EXPECT_EQ(product.wait(), 0) << "a save of the product failed";
}

TEST_F(setup, attaches_a_host_folder_as_a_drive_and_detaches_it) {
  namespace fs = std::filesystem;
  std::ostringstream out, err;
  const fs::path stick = drive_c() / "stick";
  fs::create_directories(stick);
  // Attaching E: makes dosdevices/e:, in lower case, a symlink to the host folder.
  ASSERT_EQ(platform::programs::setup::run({"--attach-drive", "E:", stick.string()}, out, err), 0) << err.str();
  EXPECT_EQ(fs::read_symlink(machine_root() / "dosdevices" / "e:"), stick);
  // A letter that is already attached (E:, and C:) gives 1, while a missing folder argument gives
  // 2 as a usage error.
  EXPECT_EQ(platform::programs::setup::run({"--attach-drive", "E:", stick.string()}, out, err), 1);
  EXPECT_EQ(platform::programs::setup::run({"--attach-drive", "C:", stick.string()}, out, err), 1);
  EXPECT_EQ(platform::programs::setup::run({"--attach-drive", "E:"}, out, err), 2);
  // Detaching accepts a lower-case letter.
  ASSERT_EQ(platform::programs::setup::run({"--detach-drive", "e:"}, out, err), 0) << err.str();
  // symlink_status checks the link itself, so even a link left dangling would fail this check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(machine_root() / "dosdevices" / "e:")));
  // Detaching a letter that is no longer attached gives 1, with the letter named in upper case in
  // the message.
  EXPECT_EQ(platform::programs::setup::run({"--detach-drive", "E:"}, out, err), 1);
  EXPECT_THAT(err.str(), ::testing::HasSubstr("no drive E:"));
}
