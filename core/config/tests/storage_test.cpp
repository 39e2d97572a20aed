// Configuration files on disk: protection, archive text, ".new" files, damaged files, device paths.
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/testing/test_machine.h>
#include <wincrypt.h>
#include <windows.h>
#include <winreg.h>

#include <boost/archive/xml_iarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/version.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/config/archive.h"
#include "core/config/configs.h"
#include "core/config/folders.h"
#include "core/config/protection.h"
#include "foundation/exception.h"
#include "foundation/locks.h"
#include "logged_lines.h"

namespace fs = std::filesystem;

namespace {

// Windows-style paths; each test reaches the real file through host(), and the error messages
// quote suite_path exactly as written here.
const std::wstring suite_path = L"C:\\ProgramData\\Corvanel\\Corvanel Helvanto qel\\suite.cfg";
const std::wstring product_path = L"C:\\Users\\Public\\Corvanel\\product.cfg";
// GameMode.dat sits beside product.cfg and holds the schedule's state from before game mode as one
// line, "0\n" in the test that keeps it.
const std::wstring game_mode_path = L"C:\\Users\\Public\\Corvanel\\GameMode.dat";

// product.cfg as the family's other programs read it: class version 1, exactly these keys in this order, texts
// as UTF-8. Anything else in the file fails their read.
struct family_product {
  // Texts are narrow strings, so the checks below compare the UTF-8 bytes the product wrote rather
  // than wide text.
  std::string m_language;
  std::int32_t m_active_real_time_scanner_enabled = 0;
  std::int32_t m_automatic_update_enabled = 0;
  std::int32_t m_scheduled_scanning_enabled = 0;
  std::int32_t m_is_enabled_toolkit_messaging = 0;
  // Sixty-four bits: the test stores 0x1234567890, which needs 37 bits, so a field written any
  // narrower would not compare equal.
  std::int64_t m_is_system_drive_scanned = 0;
  std::string m_drives_to_scan;
  std::int32_t m_scan_memory = 0;
  std::int32_t m_scan_network_drives = 0;
  std::int32_t m_game_mode = 0;
  std::int32_t m_start_counter = 0;
  std::int32_t m_detect_spyware_mask = 0;
  std::int32_t m_auto_quarantine = 0;
  // Unsigned: the test stores 4000000000, above the int32 maximum of 2147483647, which only an
  // unsigned 32-bit field holds.
  std::uint32_t m_total_quarantined = 0;
  std::uint32_t m_total_scanned = 0;
  std::uint32_t m_max_file_size_measure = 0;
  std::string m_virus_folder_name;
  // The test's value "id<1>" checks that angle brackets survive the XML escaping of map entries.
  std::map<std::string, std::string> m_outlook_virus_folder_id;
  std::int32_t m_check_exchange_mails = 0;
  std::int32_t m_move_as_read = 0;

  // Boost passes the version stored in the record's root tag, so a version-0 record ends after
  // m_max_file_size_measure and only version 1 or later carries the four mail fields.
  template <class Archive>
  void serialize(Archive& ar, unsigned int version) {
    using boost::serialization::make_nvp;
    ar& make_nvp("m_language", m_language);
    ar& make_nvp("m_active_real_time_scanner_enabled", m_active_real_time_scanner_enabled);
    ar& make_nvp("m_automatic_update_enabled", m_automatic_update_enabled);
    ar& make_nvp("m_scheduled_scanning_enabled", m_scheduled_scanning_enabled);
    ar& make_nvp("m_is_enabled_toolkit_messaging", m_is_enabled_toolkit_messaging);
    ar& make_nvp("m_is_system_drive_scanned", m_is_system_drive_scanned);
    ar& make_nvp("m_drives_to_scan", m_drives_to_scan);
    ar& make_nvp("m_scan_memory", m_scan_memory);
    ar& make_nvp("m_scan_network_drives", m_scan_network_drives);
    ar& make_nvp("m_game_mode", m_game_mode);
    ar& make_nvp("m_start_counter", m_start_counter);
    ar& make_nvp("m_detect_spyware_mask", m_detect_spyware_mask);
    ar& make_nvp("m_auto_quarantine", m_auto_quarantine);
    ar& make_nvp("m_total_quarantined", m_total_quarantined);
    ar& make_nvp("m_total_scanned", m_total_scanned);
    ar& make_nvp("m_max_file_size_measure", m_max_file_size_measure);
    if (version >= 1) {
      ar& make_nvp("m_virus_folder_name", m_virus_folder_name);
      ar& make_nvp("m_outlook_virus_folder_id", m_outlook_virus_folder_id);
      ar& make_nvp("m_check_exchange_mails", m_check_exchange_mails);
      ar& make_nvp("m_move_as_read", m_move_as_read);
    }
  }
};

// The archive goes before the caller sees a failure (its destructor reads the end of the text).
family_product read_as_family(const std::string& text) {
  std::istringstream in(text);
  // Flags 0 make the reader parse and check the archive's header before the record.
  boost::archive::xml_iarchive archive(in, 0);
  family_product record;
  // product.cfg writes its record under the root element "spyware", and the family reads it by
  // that name.
  archive >> boost::serialization::make_nvp("spyware", record);
  return record;
}

class storage : public platform::testing::machine_test {
 protected:
  // Maps a Windows path onto the file the test machine keeps for it; every read and write in these
  // tests goes through it.
  fs::path host(const std::wstring& windows) const { return platform::paths::to_host(windows).host; }

  std::string bytes(const std::wstring& windows) const {
    // Binary, so bytes come back unaltered; a missing file reads as an empty string.
    std::ifstream in(host(windows), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void put(const std::wstring& windows, const std::string& content) const {
    // Creates missing parent folders first, so a test can place a file where no save has made
    // folders yet.
    fs::create_directories(host(windows).parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // code under test opens it.
    std::ofstream(host(windows), std::ios::binary) << content;
  }

  // The archive text inside a configuration file.
  std::string text_of(const std::wstring& windows) const {
    std::istringstream in(bytes(windows));
    std::ostringstream out;
    // false runs the protection in reverse, undoing what protect() applies, so the result is the
    // archive text a save produced.
    config::protect_data(in, out, false);
    return out.str();
  }

  std::string protect(const std::string& text) const {
    std::istringstream in(text);
    std::ostringstream out;
    config::protect_data(in, out, true);
    return out.str();
  }

  // Truncates each wide character to one byte, which keeps the text only for ASCII, as the paths
  // compared with it are.
  static std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

  // Saves a default suite record whose only change is the machine id, giving a valid protected
  // file to copy or damage.
  void save_suite(const std::wstring& path, const std::wstring& machine_id) {
    config::suite s(path);
    s->m_machine_id = machine_id;
    s.save();
  }
};

}  // namespace

BOOST_CLASS_VERSION(family_product, 1)

TEST_F(storage, saved_file_is_the_protected_archive_and_loads_back) {
  config::suite s(suite_path);
  // Non-ASCII characters check that wide text survives the save and load unchanged.
  s->m_machine_id = L"\u65e5\u672c-\u00e9";
  s->m_proxy.m_proxy_server = L"proxy";
  s.save();
  // A completed save leaves no ".new" file behind.
  EXPECT_FALSE(fs::exists(host(suite_path + L".new")));
  const std::string blob = bytes(suite_path);
  // The archive's root name does not appear in plain form, so the bytes on disk are not the bare
  // XML.
  EXPECT_EQ(blob.find("boost_serialization"), std::string::npos) << "protected";
  // Undoing the protection gives exactly the archive of the saved record, byte for byte.
  EXPECT_EQ(text_of(suite_path), config::write_archive(s.record()));

  config::suite again(suite_path);
  again.load();
  EXPECT_EQ(again->m_machine_id, L"\u65e5\u672c-\u00e9");
  EXPECT_EQ(again->m_proxy.m_proxy_server, L"proxy");
}

TEST_F(storage, missing_file_fails_to_open) {
  config::suite s(suite_path);
  s->m_machine_id = L"kept";
  try {
    // No file exists at suite_path, so load fails while undoing the protection and reports it as
    // an open error.
    s.load();
    FAIL();
  } catch (const replay::exception& e) {
    const std::string expected =
        "Class \"suite\". Error open file: C:\\ProgramData\\Corvanel\\Corvanel Helvanto qel"
        "\\suite.cfg ([failed to decrypt data (0x0000000D)])";
    EXPECT_EQ(e.message(), expected);
  }
  // A failed load leaves the record's fields as they were before it.
  EXPECT_EQ(s->m_machine_id, L"kept");
}

TEST_F(storage, damaged_or_tampered_file_fails_and_stays_as_it_was) {
  save_suite(suite_path, L"good");
  std::string tampered = bytes(suite_path);
  // Flipping one bit (0x20) of the middle byte, byte 150 of a 300-byte file for example, breaks
  // the seal without changing the size.
  tampered[tampered.size() / 2] ^= 0x20;
  const struct {
    const char* what;
    std::string content;
    // "open" is expected when the protection cannot be undone, "parsing" when it can but the text
    // inside is not a suite archive.
    const char* stage;
  } cases[] = {{"tampered", tampered, "open"},
               {"empty", "", "open"},
               {"plain XML", config::write_archive(config::suite_impl{}), "open"},
               {"protected but not an archive", protect("<?xml version=\"1.0\"?><x/>"), "parsing"},
               {"protected product record", protect(config::write_archive(config::spyware_impl{})), "parsing"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(suite_path, c.content);
    config::suite s(suite_path);
    s->m_machine_id = L"before";
    try {
      s.load();
      FAIL();
    } catch (const replay::exception& e) {
      // Only the stage is checked here; the rest of the message is not fixed by this test.
      EXPECT_NE(std::string(e.message()).find(std::string("Error ") + c.stage + " file: "), std::string::npos)
          << e.message();
    }
    EXPECT_EQ(s->m_machine_id, L"before");
    EXPECT_EQ(bytes(suite_path), c.content) << "the file is left alone";
  }
}

// Damage inside a valid seal: each archive reaches the reader intact, and each must give the parsing error, keep
// the record and leave the file alone (once the reader terminated the process, ran out of memory or read past
// the expected tag's name on these).
TEST_F(storage, damaged_archive_inside_a_valid_seal_fails_cleanly) {
  config::suite_impl r;
  // One URL gives the archive a "<count>1</count>" for the edits below to change.
  r.m_login_urls = {L"http://a.example/"};
  const std::string good = config::write_archive(r);
  // Replaces the first occurrence only; a missing pattern is reported and the text returned
  // unedited, so that case would test an intact archive.
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"no closing archive tag", edit("</boost_serialization>", "")},
      {"no closing record tag", edit("</suite>\n", "")},
      {"negative count", edit("<count>1</count>", "<count>-1</count>")},
      {"huge count", edit("<count>1</count>", "<count>18446744073709551615</count>")},
      {"count beyond the items", edit("<count>1</count>", "<count>3</count>")},
      {"closing tag longer than the field's name",
       edit("<m_user_id></m_user_id>", "<m_user_id_and_then_some></m_user_id_and_then_some>")},
      {"truncated text", good.substr(0, good.size() / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each damaged text is freshly protected, so every case passes the open stage and must fail in
    // parsing.
    const std::string sealed = protect(c.text);
    put(suite_path, sealed);
    config::suite s(suite_path);
    s->m_machine_id = L"before";
    try {
      s.load();
      ADD_FAILURE() << "loaded";
    } catch (const replay::exception& e) {
      // rfind from position 0 only matches at the start, making this a starts-with check on class,
      // stage and path.
      EXPECT_EQ(std::string(e.message()).rfind("Class \"suite\". Error parsing file: " + narrow(suite_path) + " (", 0),
                0u)
          << e.message();
    }
    EXPECT_EQ(s->m_machine_id, L"before");
    EXPECT_EQ(bytes(suite_path), sealed);
    // The failed load creates no ".new" file.
    EXPECT_FALSE(fs::exists(host(suite_path + L".new")));
  }
}

TEST_F(storage, interrupted_save_is_finished_by_the_next_load) {
  save_suite(suite_path, L"old");
  // A file protected at another path loads at suite_path too, so the protection is not tied to the
  // path.
  save_suite(L"C:\\other.cfg", L"new");
  put(suite_path + L".new", bytes(L"C:\\other.cfg"));  // the save wrote ".new" and stopped
  // With the main file damaged, only the ".new" file holds readable data.
  put(suite_path, "damaged");
  config::suite s(suite_path);
  // Load takes the ".new" file, moves it over the main file and reads it, as the checks on the
  // bytes and the missing ".new" show.
  s.load();
  EXPECT_EQ(s->m_machine_id, L"new");
  EXPECT_FALSE(fs::exists(host(suite_path + L".new")));
  EXPECT_EQ(bytes(suite_path), bytes(L"C:\\other.cfg"));
}

TEST_F(storage, unreadable_new_file_is_dropped_and_the_file_read) {
  save_suite(suite_path, L"main");
  // An unreadable ".new" is removed rather than reported, and the main file is read as it is.
  put(suite_path + L".new", "half written");
  config::suite s(suite_path);
  s.load();
  EXPECT_EQ(s->m_machine_id, L"main");
  EXPECT_FALSE(fs::exists(host(suite_path + L".new")));
}

// A ".new" file that cannot be created is a failed save, and the file stays as it was.
TEST_F(storage, new_file_that_cannot_be_opened_fails_the_save) {
  save_suite(suite_path, L"saved");
  const std::string before = bytes(suite_path);
  fs::create_directory(host(suite_path + L".new"));  // something that is not a file holds the name
  config::suite s(suite_path);
  s->m_machine_id = L"unsaved";
  try {
    s.save();
    FAIL();
  } catch (const replay::exception& e) {
    EXPECT_NE(std::string(e.message()).find("Class \"suite\". Error writting file: "), std::string::npos);
  }
  // The failed save leaves the main file's bytes unchanged.
  EXPECT_EQ(bytes(suite_path), before);
}

TEST_F(storage, suite_keeps_the_version_it_was_read_with) {
  // Version 0 has neither field checked below while 3 and 4 have both, so each outcome of the
  // version checks is exercised.
  for (unsigned version : {0u, 3u, 4u}) {
    SCOPED_TRACE(version);
    config::suite_impl r;
    r.m_class_version = version;
    r.m_suite_name = L"Suite";
    std::string text = config::write_archive(r);
    // Puts r.m_class_version into the root tag so the file reads as one written by that version.
    config::fix_suite_header(r, text);
    put(suite_path, protect(text));

    config::suite s(suite_path);
    s.load();
    // The version read from the file is kept in the record after load.
    EXPECT_EQ(s->m_class_version, version);
    s.save();
    const std::string saved = text_of(suite_path);
    // Saving writes the same version back in the root tag, not a newer one.
    EXPECT_NE(saved.find("\n<suite class_id=\"0\" tracking_level=\"0\" version=\"" + std::to_string(version) + "\">\n"),
              std::string::npos);
    // Fields a version lacks are left out: m_login_parameters needs 3 or more, m_suite_name 1 or
    // more.
    EXPECT_EQ(saved.find("<m_login_parameters>") != std::string::npos, version >= 3);
    EXPECT_EQ(saved.find("<m_suite_name>") != std::string::npos, version >= 1);
  }
}

TEST_F(storage, fix_suite_header_rebuilds_only_the_root_tag) {
  config::suite_impl r;
  std::string text =
      "a\n<suite class_id=\"0\" tracking_level=\"0\" version=\"4\">\n\t<m_suite_name>x</m_suite_name>\nz";
  std::string same = text;
  config::fix_suite_header(r, same);
  EXPECT_EQ(same, text) << "version 4: untouched";
  r.m_class_version = 2;
  // With version 2 only the root tag's version attribute changes and a newline is appended at the
  // end; the lines around it stay as they were.
  config::fix_suite_header(r, text);
  EXPECT_EQ(text,
            "a\n<suite class_id=\"0\" tracking_level=\"0\" version=\"2\">\n\t<m_suite_name>x</m_suite_name>\nz\n");
}

TEST_F(storage, mutex_names_follow_the_path) {
  // Backslashes become '*', since Windows reserves the backslash in object names for the namespace
  // prefix.
  EXPECT_EQ(config::mutex_name(L"C:\\ProgramData\\A\\B\\suite.cfg"), "C:*ProgramData*A*B*suite.cfg");
  // object_name adds the "Global\" prefix, so every session shares one mutex for the same file.
  EXPECT_EQ(replay::real_mutex::object_name(config::mutex_name(L"C:\\ProgramData\\A\\B\\suite.cfg")),
            "Global\\C:*ProgramData*A*B*suite.cfg");
}

// A path naming a device never has anything written, moved or removed.
TEST_F(storage, device_paths_are_never_written) {
  config::initialize(nullptr);
  save_suite(config::suite_cfg_path(), L"");  // the product's defaults read the language there
  // Upper and lower case, a device as the last part of a folder path, and a device name with an
  // extension all count as devices.
  for (const wchar_t* device : {L"nul", L"NUL", L"C:\\ProgramData\\nul", L"C:\\x\\con.cfg", L"lpt1"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(device)));
    EXPECT_TRUE(config::names_device(device));
    config::product p(device);
    EXPECT_THROW(p.save(), replay::exception);
    config::product::lock scope(p);  // loads with defaults: nothing to read there
    p->m_game_mode = 1;
    // commit throws as save does, so a lock scope cannot write the device either.
    EXPECT_THROW(scope.commit(), replay::exception);
  }
  // A device name inside a folder name, with more letters, or past COM9 is an ordinary file here.
  for (const wchar_t* file : {L"C:\\nul.cfg.x\\a.cfg", L"null", L"com10", L"C:\\console\\suite.cfg"})
    EXPECT_FALSE(config::names_device(file));
  // No file or folder containing "nul" appears anywhere under C:, so no ".new" or other file was
  // made for a device path.
  for (const auto& entry : fs::recursive_directory_iterator(drive_c()))
    EXPECT_EQ(entry.path().filename().string().find("nul"), std::string::npos) << entry.path();
  config::suite s(L"nul");
  // Unlike product, whose lock falls back to defaults, taking a suite lock reads the device and
  // throws.
  EXPECT_THROW(config::suite::lock{s}, replay::exception) << "reading the null device fails";
}

// The entropy is a setting: "FWjH4BK" (what the family's programs use) unless the machine names another.
TEST_F(storage, entropy_defaults_to_the_familys_and_can_be_set) {
  config::initialize(nullptr);
  EXPECT_EQ(config::protection_entropy(), "FWjH4BK");
  save_suite(suite_path, L"family");
  std::string blob = bytes(suite_path);
  std::string entropy = "FWjH4BK";
  // The blob is read in place; CryptUnprotectData allocates out and the description, which
  // LocalFree releases below.
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  // 7 is the length of the entropy string, without a terminating null.
  DATA_BLOB e{7, reinterpret_cast<BYTE*>(entropy.data())};
  DATA_BLOB out{};
  LPWSTR description = nullptr;
  // Unprotecting succeeds only with the same entropy, and the description stored with the data
  // comes back beside it.
  ASSERT_TRUE(CryptUnprotectData(&in, &description, &e, nullptr, nullptr, 0, &out));
  EXPECT_EQ(std::wstring(description), L"Configuration data");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.pbData), out.cbData).substr(0, 5), "<?xml");
  LocalFree(out.pbData);
  LocalFree(description);

  HKEY key = nullptr;
  // Setting ConfigurationEntropy under HKEY_LOCAL_MACHINE replaces the default.
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanel", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  const std::wstring other = L"another entropy";
  ASSERT_EQ(RegSetValueExW(key, L"ConfigurationEntropy", 0, REG_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                           static_cast<DWORD>((other.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The new value is seen without another initialize call.
  EXPECT_EQ(config::protection_entropy(), "another entropy");
  config::suite s(suite_path);
  // The file was protected under the default entropy, so it no longer opens.
  EXPECT_THROW(s.load(), replay::exception) << "protected under the other entropy";
  save_suite(suite_path, L"own");
  s.load();
  EXPECT_EQ(s->m_machine_id, L"own");
}

// What a save writes is what the family's other programs read, field for field; the schedule's state from before
// game mode is kept beside it.
TEST_F(storage, product_file_keeps_the_familys_version_1_format) {
  config::product p(product_path);
  // U+00C9 must come out as the UTF-8 bytes C3 89 checked below.
  p->m_language = L"\u00c9S";
  p->m_drives_to_scan = L"C:\\;D:\\";
  // "&" and U+00DC check XML escaping and UTF-8 encoding in the same text.
  p->m_virus_folder_name = L"Viren & \u00dc";
  p->m_outlook_virus_folder_id = {{L"store1", L"id<1>"}};
  p->m_check_exchange_mails = 1;
  p->m_move_as_read = 1;
  p->m_active_real_time_scanner_enabled = 0;
  p->m_automatic_update_enabled = 0;
  p->m_scheduled_scanning_enabled = 0;
  p->m_is_enabled_toolkit_messaging = 0;
  p->m_is_system_drive_scanned = 0x1234567890LL;
  p->m_scan_memory = 0;
  p->m_scan_network_drives = 1;
  p->m_game_mode = 1;
  p->m_auto_quarantine = 1;
  // A negative counter checks the field is written signed.
  p->m_start_counter = -5;
  p->m_detect_spyware_mask = 6;
  p->m_total_quarantined = 4000000000u;
  p->m_total_scanned = 17;
  p->m_max_file_size_measure = 2;
  // This state goes to GameMode.dat, not product.cfg, as the last checks show.
  p->m_schedule_before_game_mode = 0;
  p.save();

  const std::string text = text_of(product_path);
  // The record is written with class version 1 under the root name "spyware".
  EXPECT_NE(text.find("\n<spyware class_id=\"0\" tracking_level=\"0\" version=\"1\">\n"), std::string::npos);
  family_product f;
  // A throw here means the text has a key, order or version the family's reader rejects.
  ASSERT_NO_THROW(f = read_as_family(text)) << text;
  EXPECT_EQ(f.m_language, "\xc3\x89S");
  EXPECT_EQ(f.m_drives_to_scan, "C:\\;D:\\");
  EXPECT_EQ(f.m_virus_folder_name, "Viren & \xc3\x9c");
  EXPECT_EQ(f.m_outlook_virus_folder_id, (std::map<std::string, std::string>{{"store1", "id<1>"}}));
  EXPECT_EQ(f.m_check_exchange_mails, 1);
  EXPECT_EQ(f.m_move_as_read, 1);
  EXPECT_EQ(f.m_active_real_time_scanner_enabled, 0);
  EXPECT_EQ(f.m_automatic_update_enabled, 0);
  EXPECT_EQ(f.m_scheduled_scanning_enabled, 0);
  EXPECT_EQ(f.m_is_enabled_toolkit_messaging, 0);
  EXPECT_EQ(f.m_is_system_drive_scanned, 0x1234567890LL);
  EXPECT_EQ(f.m_scan_memory, 0);
  EXPECT_EQ(f.m_scan_network_drives, 1);
  EXPECT_EQ(f.m_game_mode, 1);
  EXPECT_EQ(f.m_auto_quarantine, 1);
  EXPECT_EQ(f.m_start_counter, -5);
  EXPECT_EQ(f.m_detect_spyware_mask, 6);
  EXPECT_EQ(f.m_total_quarantined, 4000000000u);
  EXPECT_EQ(f.m_total_scanned, 17u);
  EXPECT_EQ(f.m_max_file_size_measure, 2u);

  config::product again(product_path);
  again.load();
  EXPECT_EQ(again->m_schedule_before_game_mode, 0);
  // The state is kept as one line holding the number.
  EXPECT_EQ(bytes(game_mode_path), "0\n");
}

// The game-mode state that cannot be kept (a folder in its file's place) is logged and not known: product.cfg is
// saved all the same, game mode on or off.
TEST_F(storage, a_game_mode_state_that_cannot_be_kept_does_not_stop_the_product_file_being_saved) {
  // Collects the lines logged while it lives, for the check at the end.
  const config_testing::logged_lines lines;
  // A folder in GameMode.dat's place makes writing the state fail.
  fs::create_directories(host(game_mode_path));
  for (const std::int32_t game_mode : {1, 0}) {
    SCOPED_TRACE(game_mode);
    config::product p(product_path);
    p->m_game_mode = game_mode;
    // 1 when game mode is on, -1 when off; either way the reload gives -1, since nothing could be
    // kept.
    p->m_schedule_before_game_mode = game_mode ? 1 : -1;
    p->m_start_counter = 7 + game_mode;
    EXPECT_NO_THROW(p.save());
    config::product again(product_path);
    again.load();
    EXPECT_EQ(again->m_game_mode, game_mode);
    EXPECT_EQ(again->m_start_counter, 7 + game_mode);
    EXPECT_EQ(again->m_schedule_before_game_mode, -1);
  }
  EXPECT_TRUE(fs::is_directory(host(game_mode_path)));
  EXPECT_NE(lines.text().find("Cannot write C:\\Users\\Public\\Corvanel\\GameMode.dat (0x00000005): the schedule "
                              "before game mode is not known"),
            std::string::npos)
      << lines.text();
}

// A product.cfg an earlier build wrote as version 2 (the schedule before game mode as one more key) is read, and
// the next save writes version 1 with the state kept beside it. Outside game mode nothing is kept; a file of its
// own that holds anything else is not believed.
TEST_F(storage, version_2_product_file_is_rewritten_as_version_1_keeping_the_game_mode_state) {
  config::spyware_impl earlier;
  earlier.m_game_mode = 1;
  earlier.m_language = L"DE";
  std::string text = config::write_archive(earlier);
  // Replaces the 12 characters of version="1"> to mark the record as version 2.
  text.replace(text.find("version=\"1\">"), 12, "version=\"2\">");
  // Adds the extra key as the last field before the closing tag.
  text.insert(text.find("</spyware>"), "\t<m_schedule_before_game_mode>0</m_schedule_before_game_mode>\n");
  put(product_path, protect(text));
  put(game_mode_path, "1\n");  // the version-2 file is newer than anything kept beside it

  config::product p(product_path);
  p.load();
  // The version-2 key gives 0, not the 1 kept in GameMode.dat.
  EXPECT_EQ(p->m_schedule_before_game_mode, 0);
  p->m_start_counter = 3;
  p.save();
  const std::string saved = text_of(product_path);
  EXPECT_NE(saved.find("version=\"1\">"), std::string::npos);
  // The extra key is gone, so the family's reader accepts the saved text.
  EXPECT_EQ(saved.find("m_schedule_before_game_mode"), std::string::npos);
  EXPECT_NO_THROW(read_as_family(saved));

  config::product again(product_path);
  again.load();
  // Now read from GameMode.dat, which the save wrote.
  EXPECT_EQ(again->m_schedule_before_game_mode, 0);
  EXPECT_EQ(again->m_game_mode, 1);
  EXPECT_EQ(again->m_language, L"DE");
  EXPECT_EQ(again->m_start_counter, 3);

  again->m_game_mode = 0;
  again->m_schedule_before_game_mode = -1;
  again.save();
  // With game mode off the save removes GameMode.dat.
  EXPECT_FALSE(fs::exists(host(game_mode_path)));
  // Empty, a word, the number 2 and a line with two numbers all read as -1 while product.cfg has
  // game mode off.
  for (const char* content : {"", "yes\n", "2\n", "1 1\n"}) {
    SCOPED_TRACE(content);
    put(game_mode_path, content);
    config::product third(product_path);
    third.load();
    EXPECT_EQ(third->m_schedule_before_game_mode, -1);
  }
}
