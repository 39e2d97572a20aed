// Product strings and data folders.
#include "core/config/folders.h"

#include <gtest/gtest.h>
#include <platform/machine.h>
#include <platform/paths.h>
#include <platform/string_table.h>
#include <platform/testing/test_machine.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/exception.h"

namespace {

// Tests run as a machine_test. roaming() builds the current user's roaming folder on drive C from
// the machine's user name, and host() turns a Windows path into the host path the checks use.
class folders : public platform::testing::machine_test {
 protected:
  std::wstring roaming() const {
    return L"C:\\Users\\" + platform::paths::windows_name(platform::machine::user_name()) + L"\\AppData\\Roaming\\";
  }
  std::filesystem::path host(const std::wstring& windows) const { return platform::paths::to_host(windows).host; }
};

// A module handle that names this program without being null (a library's handle is an address inside it).
HMODULE this_module() { return reinterpret_cast<HMODULE>(&this_module); }

}  // namespace

// A non-null module reads the strings, so both data folders are company and product under roaming
// and ProgramData, and every file path is built from them.
TEST_F(folders, initialize_reads_the_string_table_and_names_the_folders) {
  config::initialize(this_module());
  EXPECT_EQ(config::company_name(), L"Corvanel");
  EXPECT_EQ(config::product_name(), L"Corvanel Helvanto qel");
  EXPECT_EQ(config::user_data_folder(), roaming() + L"Corvanel\\Corvanel Helvanto qel\\");
  EXPECT_EQ(config::common_data_folder(), L"C:\\ProgramData\\Corvanel\\Corvanel Helvanto qel\\");
  EXPECT_EQ(config::product_cfg_path(), config::user_data_folder() + L"product.cfg");
  EXPECT_EQ(config::product_sys_cfg_path(), config::common_data_folder() + L"product_sys.cfg");
  EXPECT_EQ(config::suite_cfg_path(), config::common_data_folder() + L"suite.cfg");
  EXPECT_EQ(config::logs_folder(false), config::user_data_folder() + L"Logs");
  EXPECT_EQ(config::logs_folder(true), config::common_data_folder() + L"Logs");

  // The executable's own path splits into module_folder and module_file_name, and the folder keeps
  // its closing backslash.
  WCHAR path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring self(path, n);
  EXPECT_EQ(config::module_folder() + config::module_file_name(), self);
  EXPECT_EQ(config::module_file_name(), L"core_config_tests");
  EXPECT_EQ(config::module_folder().back(), L'\\');

  // With a module handle, initialize only names the folders: nothing is created, not even Dumps.
  EXPECT_FALSE(std::filesystem::exists(host(config::user_data_folder()))) << "no data folder is created here";
  EXPECT_FALSE(std::filesystem::exists(host(config::user_data_folder() + L"Dumps")))
      << "a module handle never prepares dumps";
}

// A null module is the executable itself, which creates user data folder + "Dumps"; a second call
// finds the folder already there and does not fail.
TEST_F(folders, the_executable_prepares_its_dump_folder) {
  config::initialize(nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(host(config::user_data_folder() + L"Dumps")));
  config::initialize(nullptr);  // again: the folder exists, the writer stays installed
  EXPECT_TRUE(std::filesystem::is_directory(host(config::user_data_folder() + L"Dumps")));
}

TEST_F(folders, user_folder_falls_back_to_the_common_one) {
  // With the roaming folder gone the per-user lookup fails, so the user folder and product.cfg
  // move to the common folder.
  std::filesystem::remove_all(host(roaming()));
  config::initialize(this_module());
  EXPECT_EQ(config::user_data_folder(), L"C:\\ProgramData\\Corvanel\\Corvanel Helvanto qel\\");
  EXPECT_EQ(config::product_cfg_path(), L"C:\\ProgramData\\Corvanel\\Corvanel Helvanto qel\\product.cfg");
}

TEST_F(folders, missing_common_folder_and_missing_strings_throw) {
  try {
    // String 9999 is not in the table, so the loader gets no characters and throws with the id in
    // its text.
    config::load_resource_string(9999, this_module());
    FAIL();
  } catch (const replay::exception& e) {
    EXPECT_STREQ(e.message(), "resource string 9999 is not found");
  }
  // Removing ProgramData makes the common-folder lookup fail, which init reports as a wide
  // exception instead of falling back.
  std::filesystem::remove_all(drive_c() / "ProgramData");
  try {
    config::init(this_module());
    FAIL();
  } catch (const replay::exception_w& e) {
    EXPECT_STREQ(e.message_w(), L"Error. config::init. Can not find CSIDL_COMMON_APPDATA.");
  }
}

TEST_F(folders, ensure_parent_folder_makes_every_missing_level) {
  // Three missing levels below ProgramData are made in one call; the second call finds them all
  // already there.
  config::ensure_parent_folder(L"C:\\ProgramData\\A\\B\\C\\file.cfg");
  EXPECT_TRUE(std::filesystem::is_directory(drive_c() / "ProgramData/A/B/C"));
  config::ensure_parent_folder(L"C:\\ProgramData\\A\\B\\C\\file.cfg");  // existing: nothing happens
  // A path without a backslash creates nothing, and only folders are ever made, never the file
  // itself.
  config::ensure_parent_folder(L"nul");
  EXPECT_FALSE(std::filesystem::exists(drive_c() / "ProgramData/A/B/C/file.cfg"));
}

// Each deliverable's string table names the folders of its edition; the add-in shares the virus edition's.
TEST_F(folders, string_tables_of_the_deliverables) {
  const struct {
    const char* file;
    const wchar_t* product;
  } cases[] = {{"dnpro", L"Corvanel Helvanto qel"},
               {"dnproTray", L"Corvanel Helvanto qel"},
               {"kspro", L"Corvanel Helvanto"},
               {"ksproTray", L"Corvanel Helvanto"},
               {"DNOutlook", L"Corvanel Helvanto"}};
  for (const auto& c : cases) {
    std::ifstream in(std::string(RESOURCES_DIR) + "/strings/" + c.file + ".strings");
    std::stringstream text;
    text << in.rdbuf();
    // A file named after each deliverable is written under Program Files so that its string table
    // can be attached and read back.
    const std::wstring binary = L"C:\\Program Files\\" + std::wstring(c.file, c.file + std::strlen(c.file));
    { std::ofstream(host(binary)) << "binary"; }
    ASSERT_TRUE(platform::attach_string_table(binary, text.str()));
    const auto table = platform::read_string_table(binary);
    ASSERT_TRUE(table) << c.file;
    // String 2001 is the company in every table; string 2002 names the edition whose folders the
    // deliverable shares.
    EXPECT_EQ(table->at(2001), L"Corvanel") << c.file;
    EXPECT_EQ(table->at(2002), c.product) << c.file;
  }
}
