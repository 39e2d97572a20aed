// The program's engine records, the result check, the record conversions and the message kinds.
#include <gtest/gtest.h>
#include <platform/testing/test_machine.h>

#include <sstream>

#include "core/engine/engine.h"
#include "core/engine/record_conversion.h"
#include "engine_fixture.h"

namespace {

using engine_testing::name_of;

// Equality ignores the versions, the definition date, the unsent exclusions and the proxy type,
// while each field in the second list, including the order of exclusions and the proxy password,
// makes the settings unequal.
TEST(engine_records, settings_equality_ignores_versions_date_unsent_exclusions_and_proxy_type) {
  av::engine_settings a;
  a.exclusions = {L"C:\\A", L"C:\\B"};
  a.upd_s.proxy_password = L"secret";
  const std::vector<std::function<void(av::engine_settings&)>> ignored = {
      [](auto& s) { s.engine_def_version = L"2"; }, [](auto& s) { s.engine_version = L"9"; },
      [](auto& s) { s.engine_def_date = 5; }, [](auto& s) { s.unsent_exclusions = {L"x"}; },
      [](auto& s) { s.upd_s.proxy_type = 1; }};
  for (const auto& change : ignored) {
    av::engine_settings b = a;
    change(b);
    EXPECT_TRUE(a == b);
  }
  const std::vector<std::function<void(av::engine_settings&)>> seen = {
      [](auto& s) { s.detect_spyware = true; },
      [](auto& s) { s.ap_detect_only = true; },
      [](auto& s) {
        s.exclusions = {L"C:\\B", L"C:\\A"};
      },  // order counts
      [](auto& s) { s.extensions = {L"EXE"}; },
      [](auto& s) { s.ap_max_scan_file_size = 1; },
      [](auto& s) { s.ap_heu_level = 2; },
      [](auto& s) { s.ap_try_disinfect = true; },
      [](auto& s) { s.upd_s.proxy_password = L"other"; },
      [](auto& s) { s.upd_s.proxy_port = 8080; },
      [](auto& s) { s.upd_s.update_url = L"http://x/"; }};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    av::engine_settings b = a;
    seen[i](b);
    EXPECT_FALSE(a == b) << "change " << i;
  }
}

TEST(engine_records, check_result_throws_for_one_to_three_only) {
  // Only codes 1 to 3 throw; 0, other positive codes and negative codes all pass.
  for (const int ok : {0, 4, 5, -1, -7, 1000}) EXPECT_NO_THROW(av::engine::check_result(ok)) << ok;
  const std::pair<int, const wchar_t*> failures[] = {{1, L"Bad parameters passed to the engine"},
                                                     {2, L"The engine is not up and running"},
                                                     {3, L"The engine fails the operation"}};
  for (const auto& [code, text] : failures) {
    try {
      av::engine::check_result(code);
      ADD_FAILURE() << code;
    } catch (const replay::exception_w& e) {
      EXPECT_STREQ(e.message_w(), text);
    }
  }
}

// Codes without a text read "unknown": -1 and 7 for the engine state, 8 for the update state.
TEST(engine_records, state_texts_for_the_log) {
  EXPECT_STREQ(av::engine_state_text(-1), "unknown");
  EXPECT_STREQ(av::engine_state_text(0), "bad");
  EXPECT_STREQ(av::engine_state_text(6), "scan finished");
  EXPECT_STREQ(av::engine_state_text(7), "unknown");
  EXPECT_STREQ(av::update_state_text(2), "checking for update");
  EXPECT_STREQ(av::update_state_text(7), "cancelled");
  EXPECT_STREQ(av::update_state_text(8), "unknown");
}

class describe_schedule : public platform::testing::machine_test {};

TEST_F(describe_schedule, names_the_mode_and_both_dates) {
  av::schedule_settings s;
  s.enabled = true;
  s.mode = 1;
  // With bit 2 set, the weekdays print as 0000100, bit 6 first and bit 0 last.
  s.weekdays.set(2);
  s.time = 1900000000;
  s.last_scan_time = 1700000000;
  std::ostringstream out;
  av::describe_schedule(out, s);
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("scheduler is enabled, weekly 0000100, next at ", 0), 0u) << text;
  // Takes the text between "next at " (8 characters) and ", last"; only its presence is checked.
  const std::string next = std::string(text.begin() + text.find("next at ") + 8, text.begin() + text.find(", last"));
  EXPECT_FALSE(next.empty());
  EXPECT_NE(text.find(", last at "), std::string::npos);

  const std::pair<int, const char*> modes[] = {
      {0, "disabled, daily, next"}, {2, "disabled, monthly 31, next"}, {7, "disabled, , next"}};
  for (const auto& [mode, expected] : modes) {
    av::schedule_settings m;
    m.mode = mode;
    m.day_of_month = 31;
    std::ostringstream o;
    av::describe_schedule(o, m);
    EXPECT_NE(o.str().find(expected), std::string::npos) << o.str();
  }
}

// Known codes pass through and the others fall back: actions outside 0 to 5 become 3, object types
// other than 1 and 2 become 2, kinds outside 1 to 3 become 1; e.g. {6, 7, 4} gives {3, 2, 1}.
TEST(engine_records, infections_are_mapped_onto_the_known_codes) {
  struct row {
    std::int32_t action, object_type, kind;
    std::int32_t want_action, want_object_type, want_kind;
  };
  const row rows[] = {{0, 1, 1, 0, 1, 1}, {2, 2, 2, 2, 2, 2},   {3, 0, 0, 3, 2, 1}, {6, 7, 4, 3, 2, 1},
                      {5, 1, 3, 5, 1, 3}, {4, -1, -2, 4, 2, 1}, {-1, 1, 2, 3, 1, 2}};
  // The null detail becomes an empty string, as does the null name.
  const wchar_t* details[] = {L"first", nullptr};
  for (const auto& r : rows) {
    infection_record rec{};
    rec.object = L"C:\\x.exe";
    rec.name = nullptr;
    rec.details = details;
    rec.detail_count = 2;
    rec.action = r.action;
    rec.object_type = r.object_type;
    rec.kind = r.kind;
    const av::infection i = av::records::from_record(rec);
    EXPECT_EQ(i.object, L"C:\\x.exe");
    EXPECT_EQ(i.name, L"");
    EXPECT_EQ(i.details, (std::vector<std::wstring>{L"first", L""}));
    EXPECT_EQ(i.action, r.want_action) << r.action;
    EXPECT_EQ(i.object_type, r.want_object_type) << r.object_type;
    EXPECT_EQ(i.kind, r.want_kind) << r.kind;
  }
}

TEST(engine_records, settings_go_out_with_archive_size_300_and_come_back_without_it) {
  av::engine_settings s;
  s.ap_scan_type = 5;
  s.ap_heu_level = 2;
  s.extensions = {L"EXE", L"COM"};
  s.upd_s.proxy_password = L"hunter2";
  s.upd_s.proxy_type = 1;
  s.unsent_exclusions = {L"C:\\Later"};
  const av::records::settings_view view(s);
  // Every outgoing record gets an archive size of 300 and a scan type of 0, whatever the settings
  // hold; here 5 becomes 0.
  EXPECT_EQ(view.record.ap_max_scan_arc_size, 300);
  EXPECT_EQ(view.record.ap_scan_type, 0);
  EXPECT_EQ(view.record.ap_heu_level, 2);
  ASSERT_EQ(view.record.extension_count, 2u);
  EXPECT_STREQ(view.record.extensions[1], L"COM");

  // Coming back, the archive size of 12345 is not kept, a heuristic level of 9 is stored as 0, a
  // null proxy host becomes empty, and the proxy type and unsent exclusions keep their local
  // values.
  engine_settings_record received = view.record;
  received.ap_max_scan_arc_size = 12345;
  received.ap_heu_level = 9;
  received.upd_s.proxy_host = nullptr;
  av::engine_settings back = s;
  av::records::copy_into(back, received);
  EXPECT_EQ(back.ap_heu_level, 0);
  EXPECT_EQ(back.extensions, s.extensions);
  EXPECT_EQ(back.upd_s.proxy_password, L"hunter2");
  EXPECT_EQ(back.upd_s.proxy_type, 1);  // never exchanged
  EXPECT_EQ(back.unsent_exclusions, s.unsent_exclusions);
  EXPECT_EQ(back.upd_s.proxy_host, L"");
}

TEST(engine_records, settings_descriptions_never_show_the_proxy_password) {
  av::engine_settings s;
  s.upd_s.proxy_user = L"alice";
  s.upd_s.proxy_password = L"hunter2";
  const av::records::settings_view with(s);
  const std::wstring text = av::records::describe(with.record);
  EXPECT_EQ(text.find(L"hunter2"), std::wstring::npos) << std::string(text.begin(), text.end());
  // The password appears only as "<set>" or "<empty>", while other fields such as the proxy user
  // appear as they are.
  EXPECT_NE(text.find(L" upd_s.proxy_password: <set>"), std::wstring::npos);
  EXPECT_NE(text.find(L" upd_s.proxy_user: alice"), std::wstring::npos);
  EXPECT_NE(text.find(L" ap_max_scan_arc_size: 300"), std::wstring::npos);
  s.upd_s.proxy_password.clear();
  const av::records::settings_view without(s);
  EXPECT_NE(av::records::describe(without.record).find(L" upd_s.proxy_password: <empty>"), std::wstring::npos);
}

TEST(engine_records, schedules_keep_seven_weekday_bits_and_send_no_scan_extras) {
  av::schedule_settings s;
  s.mode = 3;
  // 0x55 sets bits 0, 2, 4 and 6.
  s.weekdays = std::bitset<7>(0x55);
  s.last_scan_time = 99;
  s.scan.try_disinfect = true;
  s.scan.detect_only = true;
  s.scan.use_extensions = true;
  s.scan.paths = {L"C:\\Users"};
  const av::records::schedule_view out(s);
  // Mode 3 goes out as 0, the last scan time as 0 and the three scan extras as 0, while the
  // weekdays and paths go out unchanged.
  EXPECT_EQ(out.record.mode, 0);
  EXPECT_EQ(out.record.weekdays, 0x55u);
  EXPECT_EQ(out.record.last_scan_time, 0);
  EXPECT_EQ(out.record.scan_options.try_disinfect, 0);
  EXPECT_EQ(out.record.scan_options.detect_only, 0);
  EXPECT_EQ(out.record.scan_options.use_extensions, 0);
  ASSERT_EQ(out.record.scan_options.path_count, 1u);

  schedule_record in = out.record;
  // 0xFFFF coming back is cut to the seven weekday bits, 0x7F; mode and use_extensions are taken
  // from the engine.
  in.weekdays = 0xFFFF;
  in.mode = 2;
  in.scan_options.use_extensions = 1;
  av::schedule_settings back;
  back.scan.try_disinfect = true;
  av::records::copy_into(back, in);
  EXPECT_EQ(back.weekdays.to_ulong(), 0x7Fu);
  EXPECT_EQ(back.mode, 2);
  EXPECT_TRUE(back.scan.use_extensions);
  EXPECT_TRUE(back.scan.try_disinfect);  // not taken from the engine
  EXPECT_EQ(back.scan.paths, s.scan.paths);
}

// Each kind's dispatch reaches its own handler method, shown by the distinct names, and a plain
// message_handler accepts all of them; the numbers are the enum values: scanning_files 3,
// quarantine_deleted 2, update_downloading 4.
TEST(engine_messages, each_kind_reaches_its_own_slot_and_a_bare_handler_ignores_them_all) {
  std::vector<av::message_ptr> all = {new av::engine_state_message(av::scanning_files),
                                      new av::engine_settings_message(av::engine_settings()),
                                      new av::exclusions_message({}, {L"C:\\A"}),
                                      new av::ap_state_message(true),
                                      new av::ap_infection_found_message(av::infection()),
                                      new av::object_scanned_message(L"o", 3),
                                      new av::infection_found_message(av::infection()),
                                      new av::running_scan_message(av::scan_settings(), 1, 2, L"last"),
                                      new av::quarntine_changed_message(av::quarantine_deleted, {}),
                                      new av::update_state_message(av::update_downloading),
                                      new av::update_progress_message(1, 2),
                                      new av::scheduled_settings_message(av::schedule_settings()),
                                      new av::write_to_log_message(L"hello"),
                                      new av::stop_watch_service_message()};
  std::vector<std::string> names;
  av::message_handler bare;
  for (const auto& m : all) {
    m->dispatch(bare);
    names.push_back(name_of(*m));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"state 3", "settings", "exclusions", "ap 1", "ap infection", "object",
                                             "infection", "running scan", "quarantine 2", "update state 4",
                                             "update progress", "schedule", "log hello", "stop watch service"}));
}

}  // namespace
