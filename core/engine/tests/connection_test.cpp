// The engine connection against the installed engine: loading, the start-up hold-back, codes mapped on the
// way in, pending settings and schedule with their commits, and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/engine/engine.h"
#include "core/engine/engine_impl.h"
#include "core/engine/gravik_loader.h"
#include "engine_fixture.h"
#include "foundation/stopwatch.h"

namespace engine_testing {
namespace {

using namespace std::chrono_literals;

// Fixture alias, so each TEST_F here gets engine_test's fresh machine with the engine installed
// and its service stopped in TearDown.
class connection : public engine_test {};

// The names after the last "log Commit delayed callbacks", logs left out.
std::vector<std::string> events_of(const std::vector<std::string>& names) {
  // Keeps, in order, every name that does not start with "log " (rfind at position 0 is a prefix
  // test); e.g. {"log a", "state 1", "settings"} gives {"state 1", "settings"}.
  std::vector<std::string> out;
  for (const auto& n : names)
    if (n.rfind("log ", 0) != 0) out.push_back(n);
  return out;
}

// A plain TEST without the engine fixture, so nothing is installed on the scoped machine: the path
// is still computed, but constructing an engine must throw the load failure with code 126.
TEST(engine_library, loads_from_the_common_program_files_folder) {
  platform::testing::scoped_machine machine;
  EXPECT_EQ(av::engine_library_path(), L"C:\\Program Files\\Common Files\\Lorvensa\\Gravik\\Gravik.dll");
  recorder r;
  try {
    av::engine e(r);
    ADD_FAILURE() << "connected without an engine";
  } catch (const replay::exception_w& e) {
    EXPECT_STREQ(e.message_w(), L"Gravik.dll is not found. errCode 126");
  }
}

// With the scripted first reports, the consumer may see only log lines until the "Commit delayed
// callbacks" log, then state, settings, schedule and AP state in that order; three reports log a
// wait, and the fourth completes the set and triggers the commit.
TEST_F(connection, the_first_reports_are_held_back_until_all_four_have_arrived) {
  script("first_reports 0,1,3,13");
  recorder r;
  av::engine e(r);
  // ready() waits for the AP state message, the last one in the start-up picture.
  ASSERT_TRUE(r.ready());
  const auto names = r.names();
  const auto commit = std::find(names.begin(), names.end(), "log Commit delayed callbacks");
  ASSERT_NE(commit, names.end());
  // Before the picture: only log lines, each report ending in a wait.
  EXPECT_TRUE(events_of({names.begin(), commit}).empty());
  EXPECT_EQ(std::count(names.begin(), commit, "log Waiting for all signals..."), 3);
  EXPECT_EQ(names.front(), "log Waiting for all signals...");  // the state report
  EXPECT_EQ(events_of({commit, names.end()}), (std::vector<std::string>{"state 1", "settings", "schedule", "ap 0"}));
  // The delayed settings message and the getter both carry the definition version the service
  // supplied during start-up.
  EXPECT_EQ(r.last<av::engine_settings_message>()->settings.engine_def_version, L"2024.06.01.1");
  EXPECT_EQ(e.get_engine_settings().engine_def_version, L"2024.06.01.1");
  EXPECT_EQ(e.get_engine_state(), 1);
  EXPECT_FALSE(e.protection_state());
}

TEST_F(connection, each_connection_has_its_own_hold_back) {
  // The first connection's schedule report is withheld, so it is still holding back when the second one
  // connects; each must still get its own complete picture.
  script("withhold 13 1");
  recorder first_messages, second_messages;
  av::engine first(first_messages);
  // Four messages show the first connection has started before the second connects; it has no AP
  // message yet (checked below), so it is still holding back.
  ASSERT_TRUE(first_messages.wait([](const auto& ms) { return ms.size() >= 4; }));
  av::engine second(second_messages);
  ASSERT_TRUE(second_messages.ready());
  EXPECT_EQ(events_of(second_messages.names()),
            (std::vector<std::string>{"exclusions", "state 1", "settings", "schedule", "ap 0"}));
  // No AP state message yet: the first connection's picture is incomplete, so ready() on it would
  // still time out at this point.
  EXPECT_EQ(first_messages.of<av::ap_state_message>().size(), 0u);

  // A schedule change reaches both; it completes the first connection's picture.
  av::schedule_settings schedule = second.get_schedule_settings();
  schedule.enabled = true;
  schedule.scan.paths = {L"C:\\Users"};
  // Sent at once, so the service reports the new schedule to every connection, including the first
  // one, whose withheld schedule report this replaces.
  second.set_schedule_settings(schedule, true);
  ASSERT_TRUE(first_messages.ready());
  EXPECT_EQ(events_of(first_messages.names()),
            (std::vector<std::string>{"exclusions", "state 1", "settings", "schedule", "ap 0"}));
  EXPECT_TRUE(first_messages.last<av::scheduled_settings_message>()->schedule.enabled);
  EXPECT_TRUE(first.get_schedule_settings().enabled);
}

TEST_F(connection, raw_states_are_mapped_and_a_lost_engine_starts_the_hold_back_again) {
  recorder r;
  av::engine e(r);
  ASSERT_TRUE(r.ready());
  // Dropping the start-up picture leaves only the states emitted below in the recorder.
  r.clear();
  // The raw codes 0, 9 and 3 reach the consumer as states -1, 0 and 3; waiting for scanning_files
  // (3) ensures all three have arrived.
  control("emit_state 0");
  control("emit_state 9");
  control("emit_state 3");
  ASSERT_TRUE(r.wait_for<av::engine_state_message>([](const auto& m) { return m.state == av::scanning_files; }));
  EXPECT_EQ(events_of(r.names()), (std::vector<std::string>{"state -1", "state 0", "state 3"}));

  r.clear();
  // Raw -1 is passed on as state 0 and resets the hold-back; the following raw 1 then only logs a
  // wait instead of reaching the consumer, which the exact list below proves.
  control("emit_state -1");
  ASSERT_TRUE(r.wait_for_log(L"Bad state(Reset all signals)"));
  control("emit_state 1");
  ASSERT_TRUE(r.wait_for_log(L"Waiting for all signals..."));
  EXPECT_EQ(r.names(), (std::vector<std::string>{"state 0", "log Bad state(Reset all signals)",
                                                 "log Waiting for all signals..."}));
}

TEST_F(connection, codes_are_mapped_on_the_way_in_and_progress_is_posted_per_percent) {
  recorder r;
  av::engine e(r);
  ASSERT_TRUE(r.ready());
  r.clear();
  // The static callbacks take the impl as an opaque context pointer, so they can be driven
  // directly here without the service.
  void* context = &e.get_impl();
  using impl = av::engine::impl;
  // Only four progress messages result: 1 of 300 (0%), one with done 3, INT64_MAX of 7, and 3 of
  // 300 again after the state report; 2 of 300 repeats 0% and posts nothing, and 5 of -1 posts
  // nothing either.
  impl::update_progress_callback(context, 1, 300);
  impl::update_progress_callback(context, 2, 300);
  impl::update_progress_callback(context, 3, 300);
  impl::update_progress_callback(context, 3, 0);
  impl::update_progress_callback(context, 5, -1);
  impl::update_progress_callback(context, INT64_MAX, 7);  // no overflow
  // Raw update state 4 arrives as update_downloading, and 12 (below) as update_failed.
  impl::update_state_callback(context, 4);
  impl::update_progress_callback(context, 3, 300);  // the same percent, but after a state report
  impl::update_state_callback(context, 12);
  // Raw quarantine code 7 arrives as quarantine_added; a null item list with a count of 0 is
  // accepted.
  impl::q_callback(context, 7, 0, nullptr);
  // Raw 9 maps to bad, as in the state-mapping test.
  impl::state_callback(context, 9);
  impl::ap_state_callback(context, 0x100);  // only the low byte counts
  const auto progress = r.of<av::update_progress_message>();
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress[0]->done, 1);
  EXPECT_EQ(progress[1]->done, 3);
  EXPECT_EQ(progress[2]->done, INT64_MAX);
  EXPECT_EQ(progress[3]->total, 300);
  const auto updates = r.of<av::update_state_message>();
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0]->state, av::update_downloading);
  EXPECT_EQ(updates[1]->state, av::update_failed);
  EXPECT_EQ(r.last<av::quarntine_changed_message>()->operation, av::quarantine_added);
  EXPECT_EQ(r.last<av::engine_state_message>()->state, av::bad);
  // 0x100 has a low byte of 0, so the AP message reports off.
  EXPECT_FALSE(r.last<av::ap_state_message>()->on);
}

TEST_F(connection, settings_changes_are_debounced_and_reach_every_client) {
  recorder mine_messages, other_messages;
  av::engine mine(mine_messages), other(other_messages);
  ASSERT_TRUE(mine_messages.ready());
  ASSERT_TRUE(other_messages.ready());
  // Empties the service's call journal, so the count below covers only this test's commits.
  control("journal_clear");

  av::engine_settings s = mine.get_engine_settings();
  // Each change overwrites the pending copy, so the getter shows 300 at once, while every commit
  // in the loop comes too soon and sends nothing.
  for (int size : {100, 200, 300}) {
    s.ap_max_scan_file_size = size;
    mine.set_engine_settings(s, false);
    mine.get_impl().commit_changes(false);  // too soon after the change
  }
  EXPECT_EQ(mine.get_engine_settings().ap_max_scan_file_size, 300);
  // Waits more than a second after the last change, so the next commit is no longer too soon.
  const replay::stopwatch since_last_change(true);
  while (since_last_change.elapsed_ms() < 1100) std::this_thread::sleep_for(50ms);
  mine.get_impl().commit_changes(false);
  mine.get_impl().commit_changes(false);  // nothing left to send

  // Both the committing connection and the other one receive the 300, so the service's report goes
  // to every client.
  for (recorder* r : {&mine_messages, &other_messages})
    ASSERT_TRUE(r->wait_for<av::engine_settings_message>(
        [](const auto& m) { return m.settings.ap_max_scan_file_size == 300; }));
  // A single send despite three changes and five commits: the changes were merged, and the early
  // and the late extra commits sent nothing.
  EXPECT_EQ(journal_count("GRV_set_engine_settings"), 1u);
  // The journal shows the record as it was sent; its archive size of 300 is the value the
  // conversion puts into every outgoing record.
  EXPECT_NE(journal().find("ap_max_scan_arc_size=300"), std::string::npos);
  EXPECT_EQ(other.get_engine_settings().ap_max_scan_file_size, 300);
  EXPECT_TRUE(mine_messages.wait_for_log(L"commiting settings: "));
}

TEST_F(connection, a_report_that_arrives_while_a_change_is_pending_is_dropped) {
  recorder mine_messages, other_messages;
  av::engine mine(mine_messages), other(other_messages);
  ASSERT_TRUE(mine_messages.ready());
  ASSERT_TRUE(other_messages.ready());

  av::engine_settings local = mine.get_engine_settings();
  local.detect_spyware = !local.detect_spyware;
  // false leaves the flipped detect_spyware pending locally, unsent.
  mine.set_engine_settings(local, false);

  av::engine_settings remote = other.get_engine_settings();
  remote.ap_max_scan_file_size = 777;
  // The other connection sends 777 now; mine receives the service's report while its own change is
  // pending, logs the warning, and keeps its local values instead of taking 777.
  other.set_engine_settings(remote, true);
  ASSERT_TRUE(
      mine_messages.wait_for_log(L"WARNING: Consumers was not notified about changes because there are unsaved data"));
  EXPECT_EQ(mine.get_engine_settings().detect_spyware, local.detect_spyware);
  EXPECT_NE(mine.get_engine_settings().ap_max_scan_file_size, 777);

  av::schedule_settings schedule = mine.get_schedule_settings();
  schedule.day_of_month = 12;
  // Same for the schedule: mine's pending day 12 survives the report of other's day 3.
  mine.set_schedule_settings(schedule, false);
  av::schedule_settings theirs = other.get_schedule_settings();
  theirs.day_of_month = 3;
  other.set_schedule_settings(theirs, true);
  ASSERT_TRUE(mine_messages.wait_for_log(L"WARNING: Consumers was not notified about changes in schedule settings"));
  EXPECT_EQ(mine.get_schedule_settings().day_of_month, 12);
}

TEST_F(connection, a_failed_settings_send_keeps_the_change_and_still_sends_the_schedule) {
  recorder r;
  av::engine e(r);
  // Marks this owner as one that commits again later, so a refused settings change stays pending
  // and is not dropped after the first send.
  e.get_impl().owner_commits_periodically();
  ASSERT_TRUE(r.ready());
  // The service answers the next settings send with code 3, which check_result turns into "The
  // engine fails the operation"; the second send below succeeds.
  control("result GRV_set_engine_settings 3 1");
  control("journal_clear");

  av::schedule_settings schedule = e.get_schedule_settings();
  schedule.enabled = true;
  schedule.mode = 2;
  schedule.day_of_month = 15;
  // Left pending, so it goes out with the commit that set_engine_settings(…, true) makes below.
  e.set_schedule_settings(schedule, false);
  av::engine_settings s = e.get_engine_settings();
  s.detect_spyware = false;
  s.upd_s.proxy_password = L"hunter2";
  try {
    // Sending now commits both pending changes: the settings send throws, yet the schedule still
    // goes out and the refused settings stay pending locally.
    e.set_engine_settings(s, true);
    ADD_FAILURE() << "the engine's failure was not reported";
  } catch (const replay::exception_w& x) {
    EXPECT_STREQ(x.message_w(), L"The engine fails the operation");
  }
  ASSERT_TRUE(r.wait_for<av::scheduled_settings_message>([](const auto& m) { return m.schedule.day_of_month == 15; }));
  EXPECT_FALSE(e.get_engine_settings().detect_spyware);

  // Still pending: the next commit sends it.
  e.get_impl().commit_changes(true);
  ASSERT_TRUE(r.wait_for<av::engine_settings_message>(
      [](const auto& m) { return !m.settings.detect_spyware && m.settings.upd_s.proxy_password == L"hunter2"; }));
  // Two settings sends (the refused one and this one) but one schedule send: the schedule was not
  // sent again.
  EXPECT_EQ(journal_count("GRV_set_engine_settings"), 2u);
  EXPECT_EQ(journal_count("GRV_set_schedule_settings"), 1u);

  // The password went to the engine, but no log text shows it.
  for (const auto* m : r.of<av::write_to_log_message>()) {
    EXPECT_EQ(m->text.find(L"hunter2"), std::wstring::npos);
  }
  EXPECT_TRUE(r.wait_for_log(L"upd_s.proxy_password: <set>"));
}

// One kind of pending change, for the tests of refused changes.
struct change_kind {
  // The journal entry for this kind's send, and the target of the "result" control command.
  const char* entry;
  // The kind a change_refused_message must name for this change.
  av::refused_change refused;
  // Log text that mine writes when a report of this kind arrives while its own change is pending.
  const wchar_t* warning;
  // Copies the current record, changes the one int this kind probes and sets it, sending now or
  // leaving it pending.
  void (*set)(av::engine&, int value, bool now);
  int (*get)(av::engine&);
  int (*shown)(const av::message&);  // -1 for another kind of message
};

// The settings probe is ap_max_scan_file_size; shown returns -1 for any message that is not a
// settings message, via dynamic_cast.
const change_kind settings_change{"GRV_set_engine_settings",
                                  av::refused_change::settings,
                                  L"WARNING: Consumers was not notified about changes because",
                                  [](av::engine& e, int v, bool now) {
                                    av::engine_settings s = e.get_engine_settings();
                                    s.ap_max_scan_file_size = v;
                                    e.set_engine_settings(s, now);
                                  },
                                  [](av::engine& e) { return e.get_engine_settings().ap_max_scan_file_size; },
                                  [](const av::message& m) {
                                    const auto* s = dynamic_cast<const av::engine_settings_message*>(&m);
                                    return s ? s->settings.ap_max_scan_file_size : -1;
                                  }};

// The schedule probe is day_of_month, which stays a valid day for every value the tests use.
const change_kind schedule_change{"GRV_set_schedule_settings",
                                  av::refused_change::schedule,
                                  L"WARNING: Consumers was not notified about changes in schedule settings",
                                  [](av::engine& e, int v, bool now) {
                                    av::schedule_settings s = e.get_schedule_settings();
                                    s.day_of_month = v;
                                    e.set_schedule_settings(s, now);
                                  },
                                  [](av::engine& e) { return e.get_schedule_settings().day_of_month; },
                                  [](const av::message& m) {
                                    const auto* s = dynamic_cast<const av::scheduled_settings_message*>(&m);
                                    return s ? s->schedule.day_of_month : -1;
                                  }};

// The value of the kind the consumer was shown last before the refusal message (-1: none).
int shown_before_refusal(recorder& r, const change_kind& of) {
  // Walks the messages oldest first and stops at the first refusal, so it returns the last value
  // shown before it; e.g. settings 5, settings 6, refusal, settings 7 gives 6.
  int shown = -1;
  for (const auto& m : r.messages()) {
    if (dynamic_cast<const av::change_refused_message*>(m.get())) break;
    if (const int v = of.shown(*m); v != -1) shown = v;
  }
  return shown;
}

bool shown_at_last(recorder& r, const change_kind& of, int value) {
  // True once any recorded message of this kind shows the value, not only the last one; it waits
  // at most the recorder's timeout.
  return r.wait([&](const std::vector<av::message_ptr>& ms) {
    for (const auto& m : ms)
      if (of.shown(*m) == value) return true;
    return false;
  });
}

// An engine that refuses every send: the change is dropped after a few sends where the owner commits
// periodically, after the first where nobody would send it again, and at once when its parameters are bad; the
// values the engine holds stand again, including what another program set meanwhile. From then on the engine's
// reports reach the consumer again.
TEST_F(connection, a_change_the_engine_keeps_refusing_is_dropped_and_the_engines_values_stand) {
  // For each case: the kind, whether the owner commits periodically, the code the service answers
  // with, how many sends happen before the change is dropped, and the text check_result throws;
  // code 1 drops after one send, codes 2 and 3 after three when periodic, and any code after one
  // when not.
  const struct {
    const change_kind& of;
    bool periodic;
    int code;
    std::size_t sends;
    const wchar_t* reason;
  } cases[] = {{settings_change, true, 3, 3, L"The engine fails the operation"},
               {settings_change, true, 2, 3, L"The engine is not up and running"},
               {settings_change, true, 1, 1, L"Bad parameters passed to the engine"},
               {schedule_change, true, 3, 3, L"The engine fails the operation"},
               {schedule_change, true, 1, 1, L"Bad parameters passed to the engine"},
               {settings_change, false, 3, 1, L"The engine fails the operation"},
               {schedule_change, false, 2, 1, L"The engine is not up and running"}};

  // other stays connected across all cases and sends the competing values, so the values the
  // service holds carry over from case to case.
  recorder other_messages;
  av::engine other(other_messages);
  ASSERT_TRUE(other_messages.ready());
  int base = 1;  // every value stays a day of the month
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.of.entry) + " answers " + std::to_string(c.code) +
                 (c.periodic ? " to an owner that commits periodically" : " to an owner that commits at once"));
    // Steps of 3 keep each case's base, base+1 and base+2 apart from the previous case's: 4 to 6
    // in the first case, 22 to 24 in the seventh.
    base += 3;
    control("clear");
    recorder mine_messages;
    av::engine mine(mine_messages);
    if (c.periodic) mine.get_impl().owner_commits_periodically();
    ASSERT_TRUE(mine_messages.ready());
    // mine's change stays pending while other sends base+1; the warning proves that mine received
    // the report and held it back.
    c.of.set(mine, base, false);  // pending
    c.of.set(other, base + 1, true);
    ASSERT_TRUE(mine_messages.wait_for_log(c.of.warning));
    // From here on, each send of this kind is answered with c.code.
    control("result " + std::string(c.of.entry) + " " + std::to_string(c.code));
    control("journal_clear");

    // Each of the c.sends commits throws c.reason; after the last one the change is dropped, so
    // the next commit finds nothing to send.
    for (std::size_t send = 0; send < c.sends; ++send) {
      try {
        mine.get_impl().commit_changes(true);
        ADD_FAILURE() << "the refusal was not reported";
      } catch (const replay::exception_w& x) {
        EXPECT_STREQ(x.message_w(), c.reason);
      }
    }
    EXPECT_NO_THROW(mine.get_impl().commit_changes(true)) << "nothing is left to send";
    EXPECT_EQ(journal_count(c.of.entry), c.sends);
    // With the change dropped, the engine's value, other's base+1, stands locally.
    EXPECT_EQ(c.of.get(mine), base + 1) << "what the engine holds";
    ASSERT_TRUE(mine_messages.wait_for<av::change_refused_message>(
        [&](const auto& m) { return m.kind == c.of.refused && m.reason == c.reason; }));
    // The engine's values reach the consumer before the refusal message does.
    EXPECT_EQ(shown_before_refusal(mine_messages, c.of), base + 1)
        << "the engine's values reach the consumer before the refusal";

    // Clears the refusal rule, so other's next send is accepted and its report must reach mine.
    control("clear");
    c.of.set(other, base + 2, true);
    EXPECT_TRUE(shown_at_last(mine_messages, c.of, base + 2)) << "the engine's reports are passed on again";
  }
}

// A refused change is never sent again once the engine has reported newer values of its kind (another program
// set them): the next commit drops it without a send, and so does closing, which must not overwrite them.
TEST_F(connection, a_refused_change_the_engine_has_since_reported_newer_values_for_is_never_sent_again) {
  recorder other_messages;
  av::engine other(other_messages);
  ASSERT_TRUE(other_messages.ready());
  int base = 10;
  for (const change_kind* of : {&settings_change, &schedule_change}) {
    for (const bool closing : {true, false}) {
      SCOPED_TRACE(std::string(of->entry) + (closing ? ", then the connection closes" : ", then a commit"));
      // base runs 13, 16, 19 and 22 over the four passes, so each pass uses fresh values.
      base += 3;
      int held = base + 1;  // what the engine holds in the end
      control("clear");
      {
        recorder mine_messages;
        av::engine mine(mine_messages);
        mine.get_impl().owner_commits_periodically();
        ASSERT_TRUE(mine_messages.ready());
        // A single send is answered with code 2: the set below throws, yet the change stays
        // pending, since the owner commits periodically.
        control("result " + std::string(of->entry) + " 2 1");
        control("journal_clear");
        EXPECT_THROW(of->set(mine, base, true), replay::exception_w);
        EXPECT_EQ(of->get(mine), base) << "a passing refusal: still pending";
        of->set(other, base + 1, true);
        ASSERT_TRUE(mine_messages.wait_for_log(of->warning));
        // Two sends: mine's refused one and other's accepted one.
        ASSERT_EQ(journal_count(of->entry), 2u);

        if (!closing) {
          // The commit drops the refused change without sending it, because the engine reported
          // newer values of its kind meanwhile.
          EXPECT_NO_THROW(mine.get_impl().commit_changes(false));
          EXPECT_EQ(journal_count(of->entry), 2u) << "not sent again";
          EXPECT_EQ(of->get(mine), base + 1);
          ASSERT_TRUE(mine_messages.wait_for<av::change_refused_message>(
              [&](const auto& m) { return m.kind == of->refused && m.reason == L"The engine is not up and running"; }));
          EXPECT_EQ(shown_before_refusal(mine_messages, *of), base + 1);
          // held follows the last value other sets, which a fresh connection must read below.
          held = base + 2;
          of->set(other, held, true);
          EXPECT_TRUE(shown_at_last(mine_messages, *of, held)) << "the engine's reports are passed on again";
        }
      }  // closing: with the refused change still pending in one case
      // In the closing case, 2 sends means closing mine sent nothing; in the commit case, the
      // third is other's extra send.
      EXPECT_EQ(journal_count(of->entry), closing ? 2u : 3u) << "closing sent nothing";
      recorder fresh_messages;
      // A new connection reads what the service holds, not any local copy.
      av::engine fresh(fresh_messages);
      ASSERT_TRUE(fresh_messages.ready());
      EXPECT_EQ(of->get(fresh), held) << "the newer values stand in the engine";
    }
  }
}

TEST_F(connection, closing_commits_what_is_pending_and_waits_for_the_engine) {
  {
    recorder r;
    av::engine_ptr e = new av::engine(r);
    ASSERT_TRUE(r.ready());
    av::engine_settings s = e->get_engine_settings();
    s.ap_heu_level = 2;
    e->set_engine_settings(s, false);
    e.release();  // the last reference: commits on the way out
  }
  recorder r;
  av::engine_ptr e = new av::engine(r);
  ASSERT_TRUE(r.ready());
  // A new connection reads 2, so the commit made on release reached the service.
  EXPECT_EQ(e->get_engine_settings().ap_heu_level, 2);

  control("withhold 1");  // the engine never acknowledges
  av::engine_settings s = e->get_engine_settings();
  s.ap_heu_level = 1;
  e->set_engine_settings(s, false);
  // Release blocks while it waits for an acknowledgement that never comes; it returns after at
  // least 3000 ms.
  const replay::stopwatch closing(true);
  e.release();
  EXPECT_GE(closing.elapsed_ms(), 3000u);
  // Set only after release returned, so messages sent during the close do not count as late.
  r.closed = true;
  // Two sends: the one on the first close and the unacknowledged one on this close.
  EXPECT_EQ(journal_count("GRV_set_engine_settings"), 2u);
}

TEST_F(connection, no_message_arrives_after_the_connection_is_gone) {
  // A hundred files keep the scan running long enough to close connections in the middle of it.
  for (int i = 0; i < 100; ++i) write_file(L"C:\\Many\\file" + std::to_wstring(i) + L".txt", "clean");
  recorder watcher_messages;
  av::engine watcher(watcher_messages);
  ASSERT_TRUE(watcher_messages.ready());
  // unique_ptr lets each recorder be freed right after its engine, which exposes any callback into
  // a freed consumer.
  std::vector<std::unique_ptr<recorder>> recorders;
  std::vector<std::unique_ptr<av::engine>> engines;
  for (int i = 0; i < 3; ++i) {
    recorders.push_back(std::make_unique<recorder>());
    engines.push_back(std::make_unique<av::engine>(*recorders.back()));
    ASSERT_TRUE(recorders.back()->ready());
  }
  // Slows the scan on the service side, so each close lands while objects are still being
  // reported.
  control("scan_pause 50");
  av::scan_settings scan;
  scan.paths = {L"C:\\Many"};
  scan.detect_viruses = true;
  watcher.start_scanning(scan);
  for (std::size_t i = 0; i < engines.size(); ++i) {
    // Waits until this connection has seen an object report, so it closes while the scan is
    // reaching it.
    ASSERT_TRUE(recorders[i]->wait_for<av::object_scanned_message>());
    engines[i].reset();  // mid-scan: reports keep coming to the other connections
    recorders[i]->closed = true;
    const std::size_t at_close = recorders[i]->count();
    const std::size_t seen = watcher_messages.count();
    // A new object message at the watcher proves that reports went on after the close; only then
    // are the closed recorder's counters checked.
    ASSERT_TRUE(
        watcher_messages.wait([&](const auto& ms) { return ms.size() > seen && name_of(*ms.back()) == "object"; }));
    EXPECT_EQ(recorders[i]->after_close.load(), 0);
    EXPECT_EQ(recorders[i]->count(), at_close);
    recorders[i].reset();  // freed at once: a late callback would touch freed memory
  }
  // Stops the scan before the engines and the fixture are torn down.
  watcher.stop_scanning();
}

}  // namespace
}  // namespace engine_testing
