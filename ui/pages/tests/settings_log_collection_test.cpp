/*
 * Tests the log collector on a test machine. Each test plants files in the common, user and local
 * folders, runs collect, and then checks what the archive on the desktop holds through
 * read_zip_entries and read_zip_entry, along with the warnings text. SetUp puts launches in
 * record-only mode, so the warnings report opened through the shell shows up in the launch
 * journal. The last test drives zip_archive directly: the name is reserved at create, entries are
 * deflated, and each entry carries Unix owner-only attributes.
 */
#include "ui/pages/settings_log_collection.h"

#include <gtest/gtest.h>
#include <platform/launch_journal.h>
#include <platform/message_box_journal.h>
#include <platform/paths.h>
#include <platform/testing/test_machine.h>
#include <shlobj.h>
#include <windows.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/config/protection.h"
#include "foundation/exception.h"
#include "foundation/util.h"
#include "ui/pages/settings_zip_archive.h"

namespace {

class log_collection : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    // Launches are only journaled, not run; the warnings test reads them back.
    platform::launch::set_mode(platform::launch::mode::record_only);
    // The folders are resolved after machine_test::SetUp, so they name the test machine's folders.
    common = pages::known_folder_path(CSIDL_COMMON_APPDATA) + L"\\Corvanel";
    user = pages::known_folder_path(CSIDL_APPDATA) + L"\\Corvanel";
    local = pages::known_folder_path(CSIDL_LOCAL_APPDATA);
    desktop = pages::known_folder_path(CSIDL_DESKTOP);
    collector.set_brand(L"Corvanel");
  }

  static void write(const std::wstring& path, const std::string& content) {
    // The parent folder is made first (everything before the last backslash). CREATE_ALWAYS then
    // replaces any file already there.
    util::create_directory(path.substr(0, path.rfind(L'\\')), true);
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << util::to_narrow(path);
    DWORD written = 0;
    WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(f);
  }

  static void write_protected(const std::wstring& path, const std::string& xml) {
    std::istringstream in(xml);
    std::ostringstream out;
    // The XML is stored in protected form as the product stores its configurations. The collector
    // has to turn such a .cfg back into plain text; a .cfg not in this form fails to decrypt.
    config::protect_data(in, out, true);
    write(path, out.str());
  }

  // Any attributes mean the path exists, whether it is a file or a folder.
  static bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

  std::vector<std::string> entry_names() {
    std::vector<std::string> names;
    for (const auto& e : pages::read_zip_entries(collector.output_file_path())) names.push_back(e.name);
    // Sorted, so comparisons do not depend on the order the collector added entries.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::wstring common, user, local, desktop;
  pages::log_files_collector collector;
};

// Planted in the gathered folders: a link to another user's file, a name whose backslashes lead out of the
// collection folder, a file too large to send. None goes in; the warnings name each.
TEST_F(log_collection, links_separators_and_huge_files_are_left_out_and_named) {
  namespace fs = std::filesystem;
  // The planted links are made with host filesystem calls, which need the host path behind a
  // machine path.
  const auto host = [](const std::wstring& windows) { return platform::paths::to_host(windows).host; };
  write(common + L"\\Logs\\engine.txt", "kept");
  write(pages::known_folder_path(CSIDL_COMMON_APPDATA) + L"\\secret.txt", "another user's secret");
  // A symbolic link inside Logs that points at a file outside every collected folder.
  fs::create_symlink(host(pages::known_folder_path(CSIDL_COMMON_APPDATA) + L"\\secret.txt"),
                     host(common + L"\\Logs\\link.txt"));
  // On the host this name keeps its backslashes as one file name; read as a machine path, it leads
  // two folders up.
  std::ofstream(host(common + L"\\Logs") / "..\\..\\escape.txt") << "crafted name";
  // A hard link has no link marker of its own; only its link count tells it apart from the secret
  // file.
  fs::create_hard_link(host(pages::known_folder_path(CSIDL_COMMON_APPDATA) + L"\\secret.txt"),
                       host(common + L"\\Logs\\hard.txt"));
  {
    write(user + L"\\huge.txt", "x");
    // The file is made one byte over the limit without writing its data.
    fs::resize_file(host(user + L"\\huge.txt"), pages::collected_file_limit_bytes + 1);  // sparse
  }

  collector.collect();

  // Of the five files planted, only engine.txt goes in, under AllUsers/Logs.
  EXPECT_EQ(entry_names(), (std::vector<std::string>{"AllUsers/Logs/engine.txt"}));
  const std::wstring& w = collector.warnings();
  for (const wchar_t* named : {L"link.txt: it is a link", L"escape.txt: its name holds a path separator",
                               L"hard.txt: it has other hard links", L"huge.txt: it is larger than 32 MiB"})
    EXPECT_NE(w.find(named), std::wstring::npos) << util::to_narrow(named) << " in " << util::to_narrow(w);
  // The archive is the user's alone.
  const auto mode = fs::status(host(collector.output_file_path())).permissions();
  // On the host, group and others get nothing and the owner can read.
  EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  EXPECT_EQ(mode & fs::perms::owner_read, fs::perms::owner_read);
}

TEST_F(log_collection, gathers_the_familys_files_with_plain_cleaned_configurations_and_nothing_else) {
  write_protected(user + L"\\Dornavel\\product.cfg",
                  "<?xml version=\"1.0\"?><product><m_start_counter>3</m_start_counter></product>");
  write_protected(common + L"\\suite.cfg",
                  "<suite><m_user_id>U-4711</m_user_id><m_machine_id>M-0815</m_machine_id>"
                  "<m_login_parameters>sid=abc</m_login_parameters><m_proxy><m_proxy_server>px</m_proxy_server>"
                  "<m_proxy_password>hunter2</m_proxy_password></m_proxy><m_version>7</m_version></suite>");
  write(common + L"\\Logs\\engine.txt", "common text");
  write(common + L"\\Pimbral\\Logs\\old\\p.log", "pimbral");
  write(pages::known_folder_path(CSIDL_COMMON_APPDATA) + L"\\Lorvensa\\Gravik\\scan.log", "engine log");
  write(local + L"\\Temp\\setup.log.txt", "msi");
  write(local + L"\\Temp\\deeper\\other.log.txt", "not searched: installer logs lie in the folder itself");
  write(local + L"\\VirtualStore\\Program Files\\Corvanel\\Dornavel\\vs.log", "own virtual store");
  write(local + L"\\VirtualStore\\Program Files\\Foreign\\diary.txt", "another program's data");

  collector.collect();

  EXPECT_EQ(collector.output_file_path(), desktop + L"\\CorvanelLogs.zip");
  // The .cfg files come out as .cfg.xml with plain content. The deeper Temp file and the other
  // program's virtual-store file are absent, and the Pimbral names lose their Logs level.
  EXPECT_EQ(entry_names(),
            (std::vector<std::string>{"AllUsers/Gravik/scan.log", "AllUsers/Logs/engine.txt", "AllUsers/suite.cfg.xml",
                                      "MSI_Logs/setup.log.txt", "Pimbral/old/p.log", "User/Dornavel/product.cfg.xml",
                                      "VirtualStore/Program Files/Corvanel/Dornavel/vs.log"}));
  const std::string product = pages::read_zip_entry(collector.output_file_path(), "User/Dornavel/product.cfg.xml");
  EXPECT_NE(product.find("<m_start_counter>3</m_start_counter>"), std::string::npos) << product;
  const std::string suite = pages::read_zip_entry(collector.output_file_path(), "AllUsers/suite.cfg.xml");
  // Identifiers, login parameters and the proxy password are removed from the configuration, while
  // the proxy server below stays.
  for (const char* secret : {"hunter2", "U-4711", "M-0815", "sid=abc"})
    EXPECT_EQ(suite.find(secret), std::string::npos) << secret << " in " << suite;
  EXPECT_NE(suite.find("<m_proxy_server>px</m_proxy_server>"), std::string::npos) << "the rest stays for support";
  EXPECT_TRUE(collector.warnings().empty()) << util::to_narrow(collector.warnings());
  // The plain copies made while collecting must be gone once collect returns.
  EXPECT_FALSE(exists(pages::collection_folder())) << "the plain copies do not stay in the temporary folder";
}

TEST_F(log_collection, an_existing_archive_is_kept_and_the_next_free_name_is_used) {
  write(common + L"\\a.txt", "a");
  write(desktop + L"\\CorvanelLogs.zip", "the user's own file");
  collector.collect();
  // An existing archive name is skipped, and numbering starts at (2); the next collect takes (3).
  EXPECT_EQ(collector.output_file_path(), desktop + L"\\CorvanelLogs (2).zip");
  collector.collect();
  EXPECT_EQ(collector.output_file_path(), desktop + L"\\CorvanelLogs (3).zip");
  std::string first;
  ASSERT_TRUE(pages::read_whole_file(desktop + L"\\CorvanelLogs.zip", first));
  EXPECT_EQ(first, "the user's own file");
  // entry_names reads the latest archive, the (3) one.
  EXPECT_EQ(entry_names(), std::vector<std::string>{"AllUsers/a.txt"});
}

TEST_F(log_collection, unreadable_and_undecryptable_files_are_skipped_and_named) {
  write(common + L"\\good.txt", "fine");
  write(common + L"\\damaged.cfg", "not protected data");
  const std::wstring broken = common + L"\\broken.txt";
  // A dangling link, whose target does not exist on drive C.
  std::filesystem::create_symlink(drive_c() / "nowhere", platform::paths::to_host(broken).host);

  collector.collect();

  EXPECT_EQ(entry_names(), std::vector<std::string>{"AllUsers/good.txt"});
  const std::string warnings = util::to_narrow(collector.warnings());
  EXPECT_NE(warnings.find("Left out " + util::to_narrow(broken) + ": it is a link"), std::string::npos) << warnings;
  // A .cfg that is not in protected form is left out, with a warning naming it.
  EXPECT_NE(warnings.find("Failed to decrypt"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("damaged.cfg"), std::string::npos) << warnings;

  // Cleared, so the only launch recorded is the report being opened.
  platform::launch::clear_journal();
  EXPECT_EQ(pages::report_warnings(collector.warnings()),
            L"Please review Warnings.txt file stored in your temp folder.");
  const std::wstring report = local + L"\\Temp\\Warnings.txt";
  std::string text;
  ASSERT_TRUE(pages::read_whole_file(report, text));
  // rfind with position 0 is a starts-with check.
  EXPECT_EQ(text.rfind("The following warning(s) logged while collecting log files: \n\nLeft out", 0), 0u) << text;
  const auto launches = platform::launch::read_journal();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].kind, "document");
  EXPECT_EQ(launches[0].program, report);
  EXPECT_EQ(pages::report_warnings(L""), L"") << "no warnings: no report";
}

TEST_F(log_collection, nothing_found_gives_a_warning_and_a_sound_empty_archive) {
  collector.collect();
  // With nothing found, an archive is still written and reads back with no entries.
  EXPECT_TRUE(entry_names().empty());
  EXPECT_NE(collector.warnings().find(L"We found no log files on this computer."), std::wstring::npos);
}

// Entries come from Pimbral when it exists, else from Pimbral64, and both are named Pimbral/. With
// neither folder, nothing goes in.
TEST_F(log_collection, sibling_logs_come_from_pimbral_else_pimbral64) {
  struct {
    std::vector<const wchar_t*> folders;
    std::vector<std::string> expected;
  } cases[] = {
      {{L"\\Pimbral\\Logs"}, {"Pimbral/x.log"}},
      {{L"\\Pimbral64\\Logs"}, {"Pimbral/x.log"}},
      {{L"\\Pimbral\\Logs", L"\\Pimbral64\\Logs"}, {"Pimbral/x.log"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // The machine and collector are declared inside the loop, so each case gets its own and both
    // end with that case.
    platform::testing::scoped_machine fresh;
    pages::log_files_collector one;
    one.set_brand(L"Corvanel");
    for (const wchar_t* f : c.folders)
      write(pages::known_folder_path(CSIDL_COMMON_APPDATA) + L"\\Corvanel" + f + L"\\x.log", "x");
    one.collect();
    std::vector<std::string> names;
    for (const auto& e : pages::read_zip_entries(one.output_file_path())) names.push_back(e.name);
    // The folder count in the message tells the cases apart.
    EXPECT_EQ(names, c.expected) << c.folders.size();
  }
}

TEST_F(log_collection, a_missing_desktop_stops_the_collection_with_the_shells_error) {
  std::filesystem::remove_all(platform::paths::to_host(desktop).host);
  try {
    collector.collect();
    FAIL() << "collected without a desktop";
  } catch (const replay::exception_w& e) {
    // The shell's failure to find the desktop reaches the caller as replay::exception_w.
    EXPECT_EQ(std::wstring(e.message_w()).rfind(L"SHGetFolderPath(0) failed with code ", 0), 0u);
  }
}

TEST_F(log_collection, the_settings_page_gets_its_translated_report_or_the_reason) {
  // Keys are wrapped in angle brackets, so translated texts can be told apart from fixed ones: the
  // error title and text below come back untranslated.
  auto translate = [](const std::wstring& key) { return L"<" + key + L">"; };
  write(common + L"\\a.txt", "a");
  auto done = pages::collect_for_page(collector, translate);
  EXPECT_TRUE(done.collected);
  EXPECT_EQ(done.title, L"<LOG_COLLECTION_COMPLETE_TITLE>");
  EXPECT_EQ(done.text, L"<LOG_COLLECTION_COMPLETE_TEXT>") << "no warnings, no report";

  std::filesystem::remove_all(platform::paths::to_host(desktop).host);
  done = pages::collect_for_page(collector, translate);
  EXPECT_FALSE(done.collected);
  EXPECT_EQ(done.title, L"Error Collecting Log Files");
  EXPECT_EQ(done.text.rfind(L"Failed to collect log files. SHGetFolderPath(0) failed with code ", 0), 0u);
}

TEST(zip_archive, a_written_archive_reads_back_and_refuses_an_existing_name) {
  platform::testing::scoped_machine machine;
  const std::wstring folder = L"C:\\zip";
  util::create_directory(folder, true);
  HANDLE f = CreateFileW(L"C:\\zip\\in.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const std::string text(100000, 'z');
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);

  auto archive = pages::zip_archive::create(L"C:\\zip\\out.zip");
  ASSERT_TRUE(archive);
  // The name is already taken at create, before close writes the archive.
  EXPECT_FALSE(pages::zip_archive::create(L"C:\\zip\\out.zip")) << "an existing file is never replaced";
  EXPECT_TRUE(archive->add(L"sub\\in.txt", L"C:\\zip\\in.txt"));
  // A failed add keeps the archive usable: close still succeeds, with only the first entry inside.
  EXPECT_FALSE(archive->add(L"missing.txt", L"C:\\zip\\missing.txt"));
  ASSERT_TRUE(archive->close());
  EXPECT_EQ(pages::read_zip_entries(L"C:\\zip\\out.zip"), (std::vector<pages::zip_entry>{{"sub/in.txt", 100000}}));
  std::string packed;
  ASSERT_TRUE(pages::read_whole_file(L"C:\\zip\\out.zip", packed));
  // 100000 identical bytes, deflated, take well under 2000 bytes.
  EXPECT_LT(packed.size(), 2000u) << "entries are deflated";
  // Extracted, every entry is a regular file only its owner may read and write.
  int error = 0;
  // The archive is opened with libzip on the host path to read the external attributes, which
  // read_zip_entries does not return.
  zip_t* archived = zip_open(platform::paths::to_host(L"C:\\zip\\out.zip").host.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(archived, nullptr) << error;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  EXPECT_EQ(zip_file_get_external_attributes(archived, 0, 0, &system, &attributes), 0);
  EXPECT_EQ(system, ZIP_OPSYS_UNIX);
  // The upper 16 bits hold a Unix mode: 0100600 is a regular file that only its owner may read and
  // write.
  EXPECT_EQ(attributes >> 16, 0100600u);
  zip_discard(archived);
  // A file that is not an archive throws.
  EXPECT_THROW(pages::read_zip_entries(L"C:\\zip\\in.txt"), replay::exception_w);
}

}  // namespace
