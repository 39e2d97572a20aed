// Configuration records: the archive text the family's programs read, class-version rules, round trips.
#include <gtest/gtest.h>

#include <string>

#include "core/config/archive.h"
#include "core/config/spyware_impl.h"
#include "core/config/spyware_sys_impl.h"
#include "core/config/suite_impl.h"

namespace {

// Every archive the tests write or build starts with exactly this prologue; the version 8 here is
// the archive format's, distinct from the class version carried on each record's root tag.
const std::string header =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
    "<!DOCTYPE boost_serialization>\n"
    "<boost_serialization signature=\"serialization::archive\" version=\"8\">\n";

// Every field gets a value unlike its default, so a field the round trip drops or swaps shows up
// in same().
config::suite_impl full_suite() {
  config::suite_impl s;
  // The ampersand, the angle brackets and, in the following fields, both quote characters must all
  // be escaped in XML and come back unchanged.
  s.m_login_urls = {L"http://a.example/x?y=1&z=2", L"<b>"};
  s.m_login_success = -7;
  s.m_machine_id = L"M\u00fcller-\u65e5\u672c-\U0001F600";
  s.m_user_id = L"u\"s'r";
  s.m_msg_system_data = L"/data \"quoted\"";
  s.m_last_used_language = L"DE";
  s.m_product_id = L"DNPRO";
  s.m_partner_id = L"500";
  s.m_version = L"1.2.3";
  s.m_suite_name = L"Ulmaric Suite";
  s.m_suite_launcher_path = L"C:\\Program Files\\Corvanel\\Suite\\launcher.exe";
  s.m_suite_msgsys_path = L"C:\\msg.exe";
  s.m_community_url = L"https://community.example/login?";
  s.m_service_name = L"svc";
  s.m_service_end_point = L"\\pipe\\svc";
  s.m_update_end_point = L"\\\\.\\pipe\\upd";
  s.m_update_url = L"http://upd.example/";
  config::update_impl u;
  u.m_name = L"defs";
  u.m_code = L"D1";
  u.m_local = L"C:\\defs";
  u.m_update_mode = 2;
  u.m_update_type = -3;
  // Two copies of one entry, then the last renamed: if the list came back reversed, the names
  // would no longer match pairwise.
  s.m_update_paths = {u, u};
  s.m_update_paths.back().m_name = L"second";
  s.m_proxy.m_proxy_enabled = true;
  s.m_proxy.m_proxy_server = L"proxy.example";
  // 65535 is the largest port, so a narrower or signed field would not carry it back.
  s.m_proxy.m_proxy_port = 65535;
  s.m_login_parameters = "a=b&c=d";
  s.m_used_flag = true;
  return s;
}

// Compares field by field, including m_class_version, so the test also sees which version the
// reader recorded.
bool same(const config::suite_impl& a, const config::suite_impl& b) {
  auto same_update = [](const config::update_impl& x, const config::update_impl& y) {
    return x.m_name == y.m_name && x.m_code == y.m_code && x.m_local == y.m_local &&
           x.m_update_mode == y.m_update_mode && x.m_update_type == y.m_update_type;
  };
  // The size check comes before std::equal, which walks b only as far as a's length and would read
  // past b's end if b were shorter.
  return a.m_login_urls == b.m_login_urls && a.m_login_success == b.m_login_success &&
         a.m_machine_id == b.m_machine_id && a.m_user_id == b.m_user_id && a.m_msg_system_data == b.m_msg_system_data &&
         a.m_last_used_language == b.m_last_used_language && a.m_product_id == b.m_product_id &&
         a.m_partner_id == b.m_partner_id && a.m_version == b.m_version && a.m_suite_name == b.m_suite_name &&
         a.m_suite_launcher_path == b.m_suite_launcher_path && a.m_suite_msgsys_path == b.m_suite_msgsys_path &&
         a.m_community_url == b.m_community_url && a.m_service_name == b.m_service_name &&
         a.m_service_end_point == b.m_service_end_point && a.m_update_end_point == b.m_update_end_point &&
         a.m_update_url == b.m_update_url && a.m_update_paths.size() == b.m_update_paths.size() &&
         std::equal(a.m_update_paths.begin(), a.m_update_paths.end(), b.m_update_paths.begin(), same_update) &&
         a.m_proxy.m_proxy_enabled == b.m_proxy.m_proxy_enabled &&
         a.m_proxy.m_proxy_server == b.m_proxy.m_proxy_server && a.m_proxy.m_proxy_port == b.m_proxy.m_proxy_port &&
         a.m_login_parameters == b.m_login_parameters && a.m_used_flag == b.m_used_flag &&
         a.m_class_version == b.m_class_version;
}

// A suite.cfg text as a program of the given class version would have written it.
std::string suite_text(unsigned version, const std::string& root = "suite") {
  // Keys are appended in the order the reader expects them, with those of later class versions
  // gated below; the login URL item carries an escaped ampersand and raw UTF-8 bytes, which
  // suite_class_versions expects back decoded.
  std::string t = header + "<" + root + " class_id=\"0\" tracking_level=\"0\" version=\"" + std::to_string(version) +
                  "\">\n"
                  "\t<m_login_urls class_id=\"1\" tracking_level=\"0\" version=\"0\">\n"
                  "\t\t<count>1</count>\n\t\t<item_version>0</item_version>\n"
                  "\t\t<item>http://x/?a=1&amp;b=\xC3\xA9</item>\n\t</m_login_urls>\n"
                  "\t<m_login_success>1</m_login_success>\n"
                  "\t<m_machine_id>mid</m_machine_id>\n"
                  "\t<m_user_id>uid</m_user_id>\n"
                  "\t<m_msg_system_data></m_msg_system_data>\n"
                  "\t<m_last_used_language>FR</m_last_used_language>\n"
                  "\t<m_product_id>KSPRO</m_product_id>\n"
                  "\t<m_partner_id></m_partner_id>\n"
                  "\t<m_version>2.0</m_version>\n";
  // Version 0 has no suite name, so reading it leaves the record's own value, which the case table
  // expects as "Suite".
  if (version >= 1) t += "\t<m_suite_name>Old Suite</m_suite_name>\n";
  t += "\t<m_suite_launcher_path>C:\\l.exe</m_suite_launcher_path>\n"
       "\t<m_suite_msgsys_path></m_suite_msgsys_path>\n"
       "\t<m_community_url></m_community_url>\n"
       "\t<m_service_name></m_service_name>\n"
       "\t<m_service_end_point></m_service_end_point>\n"
       "\t<m_update_end_point></m_update_end_point>\n"
       "\t<m_update_url></m_update_url>\n"
       "\t<m_update_paths class_id=\"2\" tracking_level=\"0\" version=\"0\">\n"
       "\t\t<count>0</count>\n\t\t<item_version>0</item_version>\n\t</m_update_paths>\n"
       "\t<m_proxy class_id=\"3\" tracking_level=\"0\" version=\"0\">\n"
       "\t\t<m_proxy_enabled>1</m_proxy_enabled>\n"
       "\t\t<m_proxy_server>p</m_proxy_server>\n"
       "\t\t<m_proxy_port>8080</m_proxy_port>\n"
       "\t</m_proxy>\n";
  // Version 2 adds no key over version 1 in this text; login parameters come with 3 and the used
  // flag with 4.
  if (version >= 3) t += "\t<m_login_parameters>lp</m_login_parameters>\n";
  if (version >= 4) t += "\t<m_used_flag>1</m_used_flag>\n";
  // The text ends with the closing tags and a blank line, as the exact text in
  // product_sys_text_is_exact does.
  t += "</" + root + ">\n</boost_serialization>\n\n";
  return t;
}

}  // namespace

// All three record types share the prologue; the root tags below name the current class versions:
// suite 4, spyware 1, spyware_sys 0.
TEST(records, archive_header_is_the_families_version_8) {
  for (const std::string& text :
       {config::write_archive(config::suite_impl{}), config::write_archive(config::spyware_impl{}),
        config::write_archive(config::spyware_sys_impl{})})
    EXPECT_EQ(text.substr(0, header.size()), header);
  EXPECT_NE(
      config::write_archive(config::suite_impl{}).find("\n<suite class_id=\"0\" tracking_level=\"0\" version=\"4\">\n"),
      std::string::npos);
  EXPECT_NE(config::write_archive(config::spyware_impl{})
                .find("\n<spyware class_id=\"0\" tracking_level=\"0\" version=\"1\">\n"),
            std::string::npos);
  EXPECT_NE(config::write_archive(config::spyware_sys_impl{})
                .find("\n<spyware_sys class_id=\"0\" tracking_level=\"0\" version=\"0\">\n"),
            std::string::npos);
}

// Tab indentation and backslashes unescaped in the element text: the whole written file is
// compared, not just its values.
TEST(records, product_sys_text_is_exact) {
  config::spyware_sys_impl r;
  r.m_suite_opposite_file_name = L"C:\\ProgramData\\Corvanel\\Corvanel Helvanto\\suite.cfg";
  EXPECT_EQ(config::write_archive(r),
            header +
                "<spyware_sys class_id=\"0\" tracking_level=\"0\" version=\"0\">\n"
                "\t<m_suite_opposite_file_name>C:\\ProgramData\\Corvanel\\Corvanel Helvanto\\suite.cfg"
                "</m_suite_opposite_file_name>\n"
                "</spyware_sys>\n"
                "</boost_serialization>\n\n");
}

TEST(records, suite_round_trips_every_field_with_non_ascii_text) {
  const config::suite_impl s = full_suite();
  const std::string text = config::write_archive(s);
  // The machine id must appear in the text as UTF-8 bytes, not escaped or in another code page.
  EXPECT_NE(text.find("M\xC3\xBCller-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80"), std::string::npos) << "UTF-8";
  config::suite_impl back;
  // Set before reading so that matching s (version 4) proves the reader takes the class version
  // from the file, not from the record.
  back.m_class_version = 0;
  config::read_archive(text, back);
  EXPECT_TRUE(same(s, back));
}

TEST(records, product_round_trips_every_field) {
  config::spyware_impl p;
  p.m_language = L"\u00c9S";
  p.m_drives_to_scan = L"C:\\;D:\\";
  p.m_virus_folder_name = L"Viren & \u00dc";
  p.m_outlook_virus_folder_id = {{L"store1", L"id<1>"}, {L"st\u00f6re2", L"id2"}};
  p.m_check_exchange_mails = 1;
  p.m_move_as_read = 1;
  p.m_active_real_time_scanner_enabled = 0;
  p.m_automatic_update_enabled = 0;
  p.m_scheduled_scanning_enabled = 0;
  p.m_is_enabled_toolkit_messaging = 0;
  // More than 32 bits, so a field narrowed to 32 bits would lose the high part.
  p.m_is_system_drive_scanned = 0x1234567890LL;
  p.m_scan_memory = 0;
  p.m_scan_network_drives = 1;
  p.m_game_mode = 1;
  p.m_auto_quarantine = 1;
  p.m_start_counter = -5;
  p.m_detect_spyware_mask = 6;
  // Above the largest signed 32-bit value, so this passes only if the field is read back as
  // unsigned.
  p.m_total_quarantined = 4000000000u;
  p.m_total_scanned = 17;
  p.m_max_file_size_measure = 2;
  config::spyware_impl b;
  config::read_archive(config::write_archive(p), b);
  EXPECT_EQ(b.m_language, p.m_language);
  EXPECT_EQ(b.m_drives_to_scan, p.m_drives_to_scan);
  EXPECT_EQ(b.m_virus_folder_name, p.m_virus_folder_name);
  EXPECT_EQ(b.m_outlook_virus_folder_id, p.m_outlook_virus_folder_id);
  EXPECT_EQ(b.m_check_exchange_mails, 1);
  EXPECT_EQ(b.m_move_as_read, 1);
  EXPECT_EQ(b.m_active_real_time_scanner_enabled, 0);
  EXPECT_EQ(b.m_automatic_update_enabled, 0);
  EXPECT_EQ(b.m_scheduled_scanning_enabled, 0);
  EXPECT_EQ(b.m_is_enabled_toolkit_messaging, 0);
  EXPECT_EQ(b.m_is_system_drive_scanned, 0x1234567890LL);
  EXPECT_EQ(b.m_scan_memory, 0);
  EXPECT_EQ(b.m_scan_network_drives, 1);
  EXPECT_EQ(b.m_game_mode, 1);
  EXPECT_EQ(b.m_auto_quarantine, 1);
  EXPECT_EQ(b.m_start_counter, -5);
  EXPECT_EQ(b.m_detect_spyware_mask, 6);
  EXPECT_EQ(b.m_total_quarantined, 4000000000u);
  EXPECT_EQ(b.m_total_scanned, 17u);
  EXPECT_EQ(b.m_max_file_size_measure, 2u);
}

// Each key is searched from where the previous one was found, so a key written earlier than the
// one before it in the list is not found and fails the assertion.
TEST(records, product_keys_are_written_in_file_order) {
  config::spyware_impl record;
  record.m_game_mode = 1;
  record.m_schedule_before_game_mode = 1;  // kept elsewhere by the storage, never in the file
  const std::string text = config::write_archive(record);
  const char* keys[] = {"m_language",
                        "m_active_real_time_scanner_enabled",
                        "m_automatic_update_enabled",
                        "m_scheduled_scanning_enabled",
                        "m_is_enabled_toolkit_messaging",
                        "m_is_system_drive_scanned",
                        "m_drives_to_scan",
                        "m_scan_memory",
                        "m_scan_network_drives",
                        "m_game_mode",
                        "m_start_counter",
                        "m_detect_spyware_mask",
                        "m_auto_quarantine",
                        "m_total_quarantined",
                        "m_total_scanned",
                        "m_max_file_size_measure",
                        "m_virus_folder_name",
                        "m_outlook_virus_folder_id",
                        "m_check_exchange_mails",
                        "m_move_as_read"};
  size_t at = 0;
  for (const char* key : keys) {
    // The leading tab and "<" match only an opening tag at the start of a line.
    const auto found = text.find(std::string("\t<") + key, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  // A default record writes a mask of -1 and the default virus folder name.
  EXPECT_NE(text.find("<m_detect_spyware_mask>-1</m_detect_spyware_mask>"), std::string::npos);
  EXPECT_NE(text.find("<m_virus_folder_name>Kestrune</m_virus_folder_name>"), std::string::npos);
  EXPECT_EQ(text.find("m_schedule_before_game_mode"), std::string::npos);
  // m_move_as_read must be followed directly by the closing root tag, so nothing is written after
  // it.
  EXPECT_NE(text.find("\t<m_move_as_read>0</m_move_as_read>\n</spyware>"), std::string::npos) << "the last key";
}

// Older suite files: which keys are read, what the record remembers, what it writes back.
TEST(records, suite_class_versions) {
  struct {
    unsigned version;
    const wchar_t* suite_name;
    const char* login_parameters;
    bool used_flag;
  } cases[] = {{0, L"Suite", "", false},
               {1, L"Old Suite", "", false},
               {2, L"Old Suite", "", false},
               {3, L"Old Suite", "lp", false},
               {4, L"Old Suite", "lp", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    config::suite_impl s;
    // Each case reads into a fresh record, so a value carried over from an earlier case cannot
    // pass.
    config::read_archive(suite_text(c.version), s);
    EXPECT_EQ(s.m_class_version, c.version);
    EXPECT_EQ(s.m_suite_name, c.suite_name);
    EXPECT_EQ(s.m_login_parameters, c.login_parameters);
    EXPECT_EQ(s.m_used_flag, c.used_flag);
    EXPECT_EQ(s.m_last_used_language, L"FR");
    EXPECT_EQ(s.m_login_urls, std::list<std::wstring>{L"http://x/?a=1&b=\u00e9"});
    EXPECT_EQ(s.m_proxy.m_proxy_port, 8080);
    EXPECT_TRUE(s.m_proxy.m_proxy_enabled);

    // Writing back keeps the class version read, so keys an old version lacks stay out of the
    // text.
    const std::string again = config::write_archive(s);
    EXPECT_EQ(again.find("<m_suite_name>") != std::string::npos, c.version >= 1);
    EXPECT_EQ(again.find("<m_login_parameters>") != std::string::npos, c.version >= 3);
    EXPECT_EQ(again.find("<m_used_flag>") != std::string::npos, c.version >= 4);
  }
}

TEST(records, product_version_0_takes_the_defaults_of_the_newer_keys) {
  config::spyware_impl fresh;
  std::string text = config::write_archive(fresh);
  // Make it a version-0 file: old tag, no version-1 keys, a mask that a version-0 file held.
  text.replace(text.find("version=\"1\">"), 12, "version=\"0\">");
  // 26 is the length of the mask's opening tag plus "-1<"; the file now holds a mask of 3.
  text.replace(text.find("<m_detect_spyware_mask>-1<"), 26, "<m_detect_spyware_mask>3<");
  // Cuts from the virus folder name up to the closing root tag, removing every key after the mask.
  const auto from = text.find("\t<m_virus_folder_name>");
  text.erase(from, text.find("</spyware>") - from);
  config::spyware_impl p;
  // Non-default values set before the read: the read must reset them, not just leave them alone.
  p.m_virus_folder_name = L"other";
  p.m_check_exchange_mails = 1;
  config::read_archive(text, p);
  // The 3 from the file is not kept: a version-0 file's mask is replaced by the default -1.
  EXPECT_EQ(p.m_detect_spyware_mask, -1);
  EXPECT_EQ(p.m_virus_folder_name, L"Kestrune");
  EXPECT_EQ(p.m_check_exchange_mails, 0);
  // Written back at the current class version 1, with the keys that were missing now present.
  EXPECT_NE(config::write_archive(p).find("version=\"1\""), std::string::npos);
}

// An earlier build wrote version 2 with one more key, the schedule before game mode: still read, written back as
// version 1 without it. A version-1 file does not know it.
TEST(records, product_version_2_is_read_and_written_as_version_1) {
  config::spyware_impl written;
  written.m_game_mode = 1;
  std::string text = config::write_archive(written);
  text.replace(text.find("version=\"1\">"), 12, "version=\"2\">");
  // The extra key goes right before the closing root tag, that is after m_move_as_read.
  text.insert(text.find("</spyware>"), "\t<m_schedule_before_game_mode>0</m_schedule_before_game_mode>\n");
  config::spyware_impl p;
  config::read_archive(text, p);
  EXPECT_EQ(p.m_game_mode, 1);
  EXPECT_EQ(p.m_schedule_before_game_mode, 0);
  // Identical to the version-1 text of the same record: the extra key is dropped and the version
  // reset.
  EXPECT_EQ(config::write_archive(p), config::write_archive(written));

  // Set to 1 first, so that the -1 below shows the reader resetting it when the key is absent.
  p.m_schedule_before_game_mode = 1;
  config::read_archive(config::write_archive(written), p);
  EXPECT_EQ(p.m_schedule_before_game_mode, -1);
}

TEST(records, outer_name_is_free_nested_names_are_checked) {
  config::suite_impl s;
  // The root element is named "temp" instead of "suite" and the read still succeeds.
  config::read_archive(suite_text(4, "temp"), s);
  EXPECT_EQ(s.m_machine_id, L"mid");

  std::string bad = suite_text(4);
  // 26 is the length of the whole m_user_id element; the misspelled nested name must make the read
  // fail.
  bad.replace(bad.find("<m_user_id>uid</m_user_id>"), 26, "<m_usr_id>uid</m_usr_id>");
  config::suite_impl kept;
  kept.m_machine_id = L"kept";
  EXPECT_THROW(config::read_archive(bad, kept), std::exception);
  EXPECT_EQ(kept.m_machine_id, L"kept") << "a failed read leaves the record as it was";
}

TEST(records, damaged_text_fails) {
  config::spyware_sys_impl r;
  // Empty text, text that is not XML, the prologue alone, and a record cut after its first 200
  // characters.
  for (const std::string& text : {std::string(), std::string("not xml"), header,
                                  config::write_archive(config::spyware_sys_impl{}).substr(0, 200)})
    EXPECT_THROW(config::read_archive(text, r), std::exception);
}

// Cut anywhere, an archive fails with an exception; cut just before its last closing tag, the reader once
// terminated the process.
TEST(records, every_truncation_fails) {
  config::suite_impl s = full_suite();
  const std::string text = config::write_archive(s);
  // Each prefix length below the position of the last '>'; the longest cuts just before the final
  // closing tag's bracket, and longer prefixes would add only that bracket and the trailing
  // newlines.
  for (size_t size = 0; size < text.rfind('>'); ++size) {
    // A fresh record per length, so one failed read cannot affect the next.
    config::suite_impl r;
    EXPECT_THROW(config::read_archive(text.substr(0, size), r), std::exception) << size;
  }
}
