// The service as a whole: stopping the watch service, definitions updates, real-time protection, the
// schedule, log files and the scripting hooks for tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <platform/machine.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "../common/locations.h"
#include "../common/wire.h"
#include "engine_harness.h"

namespace gravik::testing {
namespace {

using namespace std::chrono_literals;

class service_test : public engine_test {
 protected:
  void set_update_url(session& s, const std::wstring& url) {
    settings st = s.last_settings();
    st.upd_s.update_url = url;
    convert::settings_view v(st);
    const std::size_t before = s.rec.of(1).size();
    ASSERT_EQ(lib->GRV_set_engine_settings(s.handle, &v.record), GRV_OK);
    ASSERT_TRUE(s.rec.wait_more(1, before));
  }
  // Runs an update to its end; the update states seen.
  std::vector<std::int32_t> update(session& s) {
    const std::size_t before = s.rec.count();
    auto states = [&](const std::vector<event>& es) {
      std::vector<std::int32_t> out;
      for (std::size_t i = before; i < es.size(); ++i)
        if (es[i].slot == 10) out.push_back(es[i].value);
      return out;
    };
    EXPECT_EQ(lib->GRV_start_updating(s.handle), GRV_OK);
    EXPECT_TRUE(s.rec.wait([&](const std::vector<event>& es) {
      const auto st = states(es);
      return !st.empty() && (st.back() == 0 || st.back() == 3 || st.back() >= 6);
    }));
    return states(s.rec.events());
  }
};

TEST_F(service_test, StoppingTheWatchServiceTellsEveryClientAndEndsTheService) {
  session a(*lib), b(*lib);
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  ASSERT_EQ(lib->GRV_stop_watch_service(a.handle), GRV_OK);
  for (session* s : {&a, &b}) {
    ASSERT_TRUE(s->rec.wait_for(0, [](const event& e) { return e.value == -1; }));
    const auto es = s->rec.events();
    // Callback 14 first, then the lost connection as the raw state -1, then nothing.
    ASSERT_GE(es.size(), 2u);
    EXPECT_EQ(es[es.size() - 2].slot, 14);
    EXPECT_EQ(es.back().slot, 0);
  }
  const int fd = gravik::locations::take_lock(gravik::locations::service_lock_path(), 30000);
  ASSERT_GE(fd, 0) << "the service is still running";
  ::close(fd);
  std::int32_t state = 0;
  EXPECT_EQ(lib->GRV_get_engine_state(a.handle, &state), GRV_NOT_RUNNING);
  // A new client starts a new service.
  session c(*lib);
  ASSERT_TRUE(c.ready());
}

TEST_F(service_test, AnUpdateFromALocalSourceAppliesNewDefinitions) {
  write_file(L"C:\\Updates\\gravik.def",
             "GRAVIK-DEFINITIONS\n# a test release\nversion=2024.07.01.1\ndate=1719792000\n"
             "signature=spyware Test.Snoop 534e4f4f502d53494721\n");  // "SNOOP-SIG!"
  session s(*lib), other(*lib);
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(other.ready());
  set_update_url(s, L"file:///C:/Updates/");
  EXPECT_EQ(update(s), (std::vector<std::int32_t>{2, 4, 5, 6}));
  const auto progress = s.rec.of(11);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().done, progress.back().total);
  ASSERT_TRUE(
      s.rec.wait_for(1, [](const event& e) { return e.engine_settings.engine_def_version == L"2024.07.01.1"; }));
  EXPECT_EQ(s.last_settings().engine_def_date, 1719792000);
  ASSERT_TRUE(other.rec.wait_for(10, [](const event& e) { return e.value == 6; }));

  // The new signature is in use.
  const std::string snoop = "SNOOP-SIG! more";
  ASSERT_EQ(lib->GRV_scan_object(s.handle, L"snoop", snoop.data(), snoop.size()), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(6, [](const event& e) { return e.inf.name == L"Test.Snoop" && e.inf.kind == 2; }));

  // Again: nothing new. From a path in place of a URL: the same.
  set_update_url(s, L"C:\\Updates\\gravik.def");
  EXPECT_EQ(update(s), (std::vector<std::int32_t>{2, 3}));
}

TEST_F(service_test, UpdatesThatCannotWorkFail) {
  session s(*lib);
  ASSERT_TRUE(s.ready());
  write_file(L"C:\\Bad\\gravik.def", "GRAVIK-DEFINITIONS\nversion=9\nsignature=virus X nothex\n");
  for (const wchar_t* url :
       {L"", L"http://updates.example.com/", L"file://otherhost/C:/Updates/", L"file:///C:/Missing/", L"C:\\Bad"}) {
    SCOPED_TRACE(std::string(url, url + std::wcslen(url)));
    set_update_url(s, url);
    EXPECT_EQ(update(s), (std::vector<std::int32_t>{2, 0}));
  }
  EXPECT_EQ(s.last_settings().engine_def_version, L"2024.06.01.1");
}

TEST_F(service_test, AnUpdateBringsAnEngineWithoutDefinitionsToWork) {
  std::filesystem::remove(host(L"C:\\ProgramData\\Lorvensa\\Gravik\\Definitions\\gravik.def"));
  write_file(L"C:\\Updates\\gravik.def", "GRAVIK-DEFINITIONS\nversion=1\ndate=1\n");
  session s(*lib);
  ASSERT_TRUE(s.ready());
  EXPECT_EQ(s.rec.of(0).front().value, 0);
  set_update_url(s, L"file:///C:/Updates");
  ASSERT_EQ(lib->GRV_start_updating(s.handle), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(0, [](const event& e) { return e.value == 1; }));
}

// An http or https address is read from the machine's update sources folder, below the server's name; an
// address that leads nowhere, or out of that folder, fails with its cause in the log.
TEST_F(service_test, AnHttpsAddressIsServedFromTheMachinesUpdateSources) {
  platform::gravik::set_update_sources(machine_root(), L"C:\\Sources\\", L"https://download.example/Defs/");
  write_file(L"C:\\Sources\\download.example\\Defs\\gravik.def",
             "GRAVIK-DEFINITIONS\nversion=2024.07.01.1\ndate=1719792000\n");
  write_file(L"C:\\Secret\\gravik.def", "GRAVIK-DEFINITIONS\nversion=2099.01.01.1\ndate=4070908800\n");
  session s(*lib);
  ASSERT_TRUE(s.ready());
  EXPECT_EQ(s.last_settings().upd_s.update_url, L"https://download.example/Defs/");  // the address it starts with
  EXPECT_EQ(update(s), (std::vector<std::int32_t>{2, 4, 5, 6}));
  ASSERT_TRUE(
      s.rec.wait_for(1, [](const event& e) { return e.engine_settings.engine_def_version == L"2024.07.01.1"; }));

  const struct {
    std::wstring url;
    std::string logged;
  } failing[] = {
      {L"https://other.example/Defs/",
       "no update source at C:\\Sources\\other.example\\Defs (https://other.example/Defs/)"},
      {L"https://download.example/", "no definitions at the update source C:\\Sources\\download.example ("},
      {L"HTTP://Download.Example:8080/Defs/Missing?x=1",
       "no update source at C:\\Sources\\download.example\\Defs\\Missing"},
      {L"https://download.example/../../Secret/", "the update address is no valid address"},
      {L"https://download.example/%2e%2e/%2E%2E/Secret/", "the update address is no valid address"},
      {L"https://download.example/Defs%5c..%5c..%5cSecret/", "the update address is no valid address"},
      {L"https://download.example/C:/Secret/", "the update address is no valid address"},
      {L"https://down load.example/", "the update address names no valid server"},
      {L"ftp://download.example/Defs/", "unsupported update address ftp://download.example/Defs/"},
      {L"", "no update address is set"},
  };
  for (const auto& c : failing) {
    set_update_url(s, c.url);
    EXPECT_EQ(update(s).back(), 0) << wire::to_utf8(c.url);
    EXPECT_NE(read_file(L"C:\\ProgramData\\Corvanel\\Logs\\WatchService.log").find("update ended: " + c.logged),
              std::string::npos)
        << c.logged;
  }
  EXPECT_EQ(s.last_settings().engine_def_version, L"2024.07.01.1");
}

TEST_F(service_test, RealTimeProtectionFindsWhatIsWrittenToTheUsersFolders) {
  const std::wstring docs =
      L"C:\\Users\\" + platform::paths::windows_name(platform::machine::user_name()) + L"\\Documents";
  session s(*lib), other(*lib);
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(other.ready());
  ASSERT_EQ(lib->GRV_activate_protection(s.handle), GRV_OK);
  for (session* x : {&s, &other}) ASSERT_TRUE(x->rec.wait_for(3, [](const event& e) { return e.value == 1; }));

  write_file(docs + L"\\clean.txt", "hello");
  write_file(docs + L"\\New Folder\\Deep\\download.com", eicar());
  for (session* x : {&s, &other}) {
    ASSERT_TRUE(x->rec.wait_for(8));
    const auto inf = x->rec.of(8).front().inf;
    EXPECT_EQ(inf.object, docs + L"\\New Folder\\Deep\\download.com");
    EXPECT_EQ(inf.kind, 1);
    EXPECT_EQ(inf.action, 0);
    ASSERT_TRUE(x->rec.wait_for(9, [](const event& e) { return e.value == 0; }));
  }
  EXPECT_EQ(s.rec.of(8).size(), 1u);
  EXPECT_FALSE(exists(docs + L"\\New Folder\\Deep\\download.com"));
  EXPECT_NE(read_file(L"C:\\ProgramData\\Corvanel\\Logs\\WatchService.log").find("download.com"), std::string::npos);

  ASSERT_EQ(lib->GRV_deactivate_protection(s.handle), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(3, [](const event& e) { return e.value == 0; }));
  // Protection stays on across a restart of the service when it was left on.
  ASSERT_EQ(lib->GRV_activate_protection(s.handle), GRV_OK);
  s.close();
  other.close();
  ASSERT_TRUE(platform::gravik::stop_service());
  session again(*lib);
  ASSERT_TRUE(again.ready());
  // Back on once its watches are in place again.
  ASSERT_TRUE(again.rec.wait_for(3, [](const event& e) { return e.value == 1; }));
  write_file(docs + L"\\later.com", eicar());
  ASSERT_TRUE(again.rec.wait_for(8));
}

// A burst of file events larger than the system's queue, with a threat written in a new folder in its middle:
// the service, held from reading meanwhile, learns that events were dropped and looks at every file again, so
// the threat is quarantined and the new folder is watched from then on.
TEST_F(service_test, AThreatWrittenDuringAFloodOfEventsIsStillFound) {
  const std::wstring docs =
      L"C:\\Users\\" + platform::paths::windows_name(platform::machine::user_name()) + L"\\Documents";
  write_file(docs + L"\\flood-a.txt", "");
  write_file(docs + L"\\flood-b.txt", "");
  session s(*lib);
  ASSERT_TRUE(s.ready());
  ASSERT_EQ(lib->GRV_activate_protection(s.handle), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(3, [](const event& e) { return e.value == 1; }));
  control("watch_hold 1");

  long queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  // Each open for writing and close is one event; the two names alternate so that none is merged with the one
  // before. The thread may read one batch (at most 16 KiB of events) after the hold: the margin covers it.
  const std::filesystem::path flood[] = {host(docs + L"\\flood-a.txt"), host(docs + L"\\flood-b.txt")};
  auto burst = [&](long events) {
    for (long i = 0; i < events; ++i) {
      const int fd = ::open(flood[i % 2].c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  };
  burst(queued + 2000);
  const std::wstring threat = docs + L"\\Made in the flood\\invoice.com";
  write_file(threat, eicar());
  burst(1000);
  control("watch_hold 0");

  ASSERT_TRUE(s.rec.wait_for(8, [&](const event& e) { return e.inf.object == threat; }));
  ASSERT_TRUE(s.rec.wait_for(9, [](const event& e) { return e.value == 0; }));
  EXPECT_FALSE(exists(threat));
  EXPECT_NE(read_file(L"C:\\ProgramData\\Corvanel\\Logs\\WatchService.log")
                .find("Real-time protection missed file events (more at once than the system queues): every file "
                      "below C:\\Users is scanned again"),
            std::string::npos);
  const std::wstring later = docs + L"\\Made in the flood\\later.com";
  write_file(later, eicar());
  ASSERT_TRUE(s.rec.wait_for(8, [&](const event& e) { return e.inf.object == later; }));
}

TEST_F(service_test, ADueScheduledScanRunsAndTheScheduleMovesOn) {
  write_file(L"C:\\Scan\\eicar.com", eicar());
  session s(*lib);
  ASSERT_TRUE(s.ready());
  const std::int64_t now = std::time(nullptr);
  const schedule sch = scan_once_at(now + 3600);
  convert::schedule_view v(sch);  // points into sch
  ASSERT_EQ(lib->GRV_set_schedule_settings(s.handle, &v.record), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(13, [](const event& e) { return e.sched.enabled; }));
  control("run_schedule");  // not due yet
  control("time_offset 7200");
  control("run_schedule");
  ASSERT_TRUE(s.rec.wait_for(0, [](const event& e) { return e.value == 6; }));
  ASSERT_TRUE(s.rec.wait_for(6));
  ASSERT_TRUE(s.rec.wait_for(13, [&](const event& e) { return e.sched.last_scan_time >= now + 7200; }));
  const schedule moved = s.rec.of(13).back().sched;
  EXPECT_GT(moved.time, now + 7200);
  EXPECT_LE(moved.time, now + 7200 + 86400 + 3600);  // a day on (an hour either way for a clock change)
  EXPECT_EQ(s.rec.of(6).size(), 1u);
}

// The product's default schedule holds today's 19:00 whatever the hour: set later in the day, it is no order to
// scan at once; the record stays as sent and the scan waits for the next run.
TEST_F(service_test, AScheduleSetWithATimeAlreadyPastWaitsForItsNextRun) {
  session s(*lib);
  ASSERT_TRUE(s.ready());
  const std::int64_t now = std::time(nullptr);
  schedule sch;
  sch.mode = 0;
  sch.time = now - 3600;
  sch.enabled = true;
  sch.scan.paths = {L"C:\\Windows"};
  convert::schedule_view v(sch);
  ASSERT_EQ(lib->GRV_set_schedule_settings(s.handle, &v.record), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(13, [](const event& e) { return e.sched.enabled; }));
  control("run_schedule");
  control("time_offset 86400");
  control("run_schedule");
  ASSERT_TRUE(s.rec.wait_for(13, [&](const event& e) { return e.sched.last_scan_time >= now + 86400; }));
  // Reports keep their order: every schedule reported before that run is the client's record, untouched.
  const auto reports = s.rec.of(13);
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
    if (!reports[i].sched.enabled) continue;  // the service's first report
    EXPECT_EQ(reports[i].sched.last_scan_time, 0) << "a scan ran before its time";
    EXPECT_EQ(reports[i].sched.time, now - 3600);
  }
}

TEST_F(service_test, LogFilesAreDeletedOnlyInTheServiceLogFolder) {
  session s(*lib);
  ASSERT_TRUE(s.ready());
  write_file(L"C:\\ProgramData\\Corvanel\\Logs\\old.log", "x");
  write_file(L"C:\\Windows\\system.log", "x");
  EXPECT_EQ(lib->GRV_delete_log_file(s.handle, L"OLD.log"), GRV_OK);
  EXPECT_FALSE(exists(L"C:\\ProgramData\\Corvanel\\Logs\\old.log"));
  struct row {
    const wchar_t* name;
    std::int32_t result;
  };
  for (const row& r : {row{L"ScanService.log", GRV_FAILED}, row{L"missing.log", GRV_FAILED},
                       row{L"..\\..\\..\\Windows\\system.log", GRV_BAD_PARAMETERS},
                       row{L"C:\\Windows\\system.log", GRV_BAD_PARAMETERS}, row{L"readme.txt", GRV_BAD_PARAMETERS}}) {
    EXPECT_EQ(lib->GRV_delete_log_file(s.handle, r.name), r.result);
  }
  EXPECT_TRUE(exists(L"C:\\Windows\\system.log"));
  EXPECT_TRUE(exists(L"C:\\ProgramData\\Corvanel\\Logs\\ScanService.log"));
}

TEST_F(service_test, ScriptsChangeResultsAndReportsAndTheJournalListsTheCalls) {
  const auto script = machine_root() / "script.txt";
  std::ofstream(script) << "# the first reports in another order, one of them missing\nfirst_reports 0,1,3\n";
  ::setenv("GRAVIK_SCRIPT", script.c_str(), 1);
  session s(*lib);
  ::unsetenv("GRAVIK_SCRIPT");
  ASSERT_TRUE(s.rec.wait_for(3));
  std::vector<int> slots;
  for (const auto& e : s.rec.events()) slots.push_back(e.slot);
  EXPECT_EQ(slots, (std::vector<int>{0, 1, 3}));

  control("result GRV_set_engine_settings 3 1");
  control("withhold 1");
  const settings current = s.last_settings();
  convert::settings_view v(current);
  EXPECT_EQ(lib->GRV_set_engine_settings(s.handle, &v.record), GRV_FAILED);
  EXPECT_EQ(lib->GRV_set_engine_settings(s.handle, &v.record), GRV_OK);  // the rule was for one call
  control("result GRV_get_engine_state -7");
  std::int32_t state = 0;
  EXPECT_EQ(lib->GRV_get_engine_state(s.handle, &state), -7);
  control("clear");
  control("emit_state 9");
  ASSERT_TRUE(s.rec.wait_for(0, [](const event& e) { return e.value == 9; }));
  EXPECT_EQ(s.rec.of(1).size(), 1u);  // the settings report was withheld

  const auto journal = platform::gravik::control("journal");
  ASSERT_TRUE(journal);
  EXPECT_NE(journal->find("GRV_connect\n"), std::string::npos);
  EXPECT_NE(journal->find("GRV_set_engine_settings engine_version="), std::string::npos);
  EXPECT_NE(journal->find("ap_max_scan_arc_size=300"), std::string::npos);
  EXPECT_NE(journal->find("GRV_get_engine_state"), std::string::npos);
  EXPECT_EQ(platform::gravik::control("bogus command"), std::optional<std::string>("error: unknown command"));
}

// Scripting is a property of the program installed, not of anything a client says or sets: the production
// service ignores a script in its starter's environment and refuses every test command, so no client can
// withhold another one's infection reports.
TEST_F(service_test, TheProductionServiceTakesNoTestScripts) {
  platform::gravik::install(machine_root());
  const auto script = machine_root() / "script.txt";
  std::ofstream(script) << "withhold 6\nfirst_reports 0\n";
  ::setenv("GRAVIK_SCRIPT", script.c_str(), 1);
  session s(*lib);
  ::unsetenv("GRAVIK_SCRIPT");
  ASSERT_TRUE(s.ready());
  for (const char* command :
       {"withhold 6", "result GRV_scan_object 3", "first_reports 0", "delay 6 1000", "scan_pause 100", "fail_threads 1",
        "journal", "journal_clear", "time_offset 60", "emit_state 3", "run_schedule", "clear"})
    EXPECT_EQ(platform::gravik::control(command), std::optional<std::string>("error: unknown command")) << command;
  EXPECT_EQ(platform::gravik::control("ping"), std::optional<std::string>("ok"));
  const std::string bytes = eicar();
  ASSERT_EQ(lib->GRV_scan_object(s.handle, L"::mail", bytes.data(), static_cast<std::uint32_t>(bytes.size())), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(6));
}

TEST_F(service_test, AClockOffsetBeyondItsBoundIsRefused) {
  session s(*lib);
  ASSERT_TRUE(s.ready());
  for (const char* offset : {"9223372036854775807", "-9223372036854775808", "10000000001", "99999999999999999999"})
    EXPECT_NE(platform::gravik::control(std::string("time_offset ") + offset), std::optional<std::string>("ok"))
        << offset;
  control("time_offset -10000000000");
  control("run_schedule");
}

TEST_F(service_test, DelayedReportsKeepTheirOrder) {
  session s(*lib);
  ASSERT_TRUE(s.ready());
  control("delay 0 300");
  control("emit_state 3");
  const std::string x = "x";
  ASSERT_EQ(lib->GRV_scan_object(s.handle, L"after", x.data(), 1), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(4));
  const auto es = s.rec.events();
  EXPECT_EQ(es[es.size() - 2].slot, 0);
  EXPECT_EQ(es[es.size() - 2].value, 3);
}

}  // namespace
}  // namespace gravik::testing
