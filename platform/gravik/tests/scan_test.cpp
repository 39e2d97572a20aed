// Scans of folders and of single objects: what is found, what is reported and in which order, and what
// the filters keep out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "engine_harness.h"

namespace gravik::testing {
namespace {

class scan_test : public engine_test {
 protected:
  void lay_out() {
    write_file(L"C:\\Scan\\clean.txt", "nothing to see");
    write_file(L"C:\\Scan\\eicar.com", eicar());
    write_file(L"C:\\Scan\\Sub\\spy.dat", spyware_marker());
    write_file(L"C:\\Scan\\Sub\\notes.txt", "X5O!P%@AP[4 not quite");
  }
  // Runs a scan to its end; the events of the scan.
  std::vector<event> scan(session& s, scan_request& r) {
    s.rec.clear();
    EXPECT_EQ(lib->GRV_start_scanning(s.handle, &r.record), GRV_OK);
    EXPECT_TRUE(s.rec.wait_for(0, [](const event& e) { return e.value == 5 || e.value == 6; }));
    return s.rec.events();
  }
  static std::vector<event> only(const std::vector<event>& es, int slot) {
    std::vector<event> out;
    for (const auto& e : es)
      if (e.slot == slot) out.push_back(e);
    return out;
  }
  // How many objects the scan's last progress report counts (progress is coalesced: the last one counts all).
  static std::uint32_t scanned(const std::vector<event>& es) {
    const auto objects = only(es, 4);
    return objects.empty() ? 0 : static_cast<std::uint32_t>(objects.back().value);
  }
};

TEST_F(scan_test, AScanReportsEveryObjectEveryInfectionAndItsRecord) {
  lay_out();
  session s(*lib), other(*lib);
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(other.ready());
  scan_request r({L"c:\\scan"});
  const auto es = scan(s, r);

  const auto states = only(es, 0);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].value, 3);
  EXPECT_EQ(states[1].value, 6);

  // Progress is coalesced, but the first object is reported at once, the counts only grow, and the last
  // report, before the scan's end, counts every object.
  const auto objects = only(es, 4);
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.front().value, 1);
  for (std::size_t i = 1; i < objects.size(); ++i) EXPECT_GT(objects[i].value, objects[i - 1].value);
  EXPECT_EQ(scanned(es), 4u);

  auto infections = only(es, 6);
  ASSERT_EQ(infections.size(), 2u);
  std::sort(infections.begin(), infections.end(), [](auto& a, auto& b) { return a.inf.kind < b.inf.kind; });
  EXPECT_EQ(infections[0].inf.object, L"C:\\Scan\\eicar.com");
  EXPECT_EQ(infections[0].inf.name, L"EICAR-Test-File");
  EXPECT_EQ(infections[0].inf.kind, 1);
  EXPECT_EQ(infections[0].inf.action, 0);  // moved to the quarantine
  EXPECT_EQ(infections[0].inf.object_type, 1);
  EXPECT_EQ(infections[1].inf.object, L"C:\\Scan\\Sub\\spy.dat");
  EXPECT_EQ(infections[1].inf.kind, 2);

  // Each infection comes before the object-scanned report of its object.
  for (std::size_t i = 0; i < es.size(); ++i) {
    if (es[i].slot != 6) continue;
    ASSERT_LT(i + 1, es.size());
    EXPECT_EQ(es[i + 1].slot, 4);
    EXPECT_EQ(es[i + 1].text, es[i].inf.object);
  }

  const auto running = only(es, 7);
  ASSERT_GE(running.size(), 2u);
  EXPECT_EQ(running.front().objects, 0u);
  EXPECT_EQ(running.front().options.paths, std::vector<std::wstring>{L"c:\\scan"});
  EXPECT_EQ(running.back().objects, 4u);

  EXPECT_EQ(only(es, 9).size(), 2u);
  EXPECT_FALSE(exists(L"C:\\Scan\\eicar.com"));
  EXPECT_FALSE(exists(L"C:\\Scan\\Sub\\spy.dat"));
  EXPECT_TRUE(exists(L"C:\\Scan\\clean.txt"));

  // The other client saw the same scan.
  ASSERT_TRUE(other.rec.wait_for(0, [](const event& e) { return e.value == 6; }));
  EXPECT_EQ(other.rec.of(6).size(), 2u);
  std::int32_t state = 0;
  EXPECT_EQ(lib->GRV_get_engine_state(s.handle, &state), GRV_OK);
  EXPECT_EQ(state, 6);
  EXPECT_NE(read_file(L"C:\\ProgramData\\Corvanel\\Logs\\ThreatsHistory.log").find("EICAR-Test-File"),
            std::string::npos);
}

// Each progress report wakes every client, so a scan of many small files reports its progress coalesced:
// yet an infection at once, followed by its object's report, and a last report that counts every object.
// Paths are spelt as the machine names them, whichever object a report falls on.
TEST_F(scan_test, ProgressOfManyFilesIsCoalescedAndCountsEveryObject) {
  constexpr std::uint32_t files = 3000;
  write_file(L"C:\\Many\\d3\\Stra\u00dfe\\eicar.com", eicar());
  const auto many = host(L"C:\\Many");  // written on the host side: host() looks each name up
  for (std::uint32_t i = 0; i < files; ++i) {
    const auto folder = many / ("d" + std::to_string(i / 500));
    if (i % 500 == 0) std::filesystem::create_directories(folder);
    std::ofstream(folder / ("f" + std::to_string(i) + ".txt")) << "clean";
  }
  session s(*lib);
  ASSERT_TRUE(s.ready());
  scan_request r({L"C:\\Many"});
  r.record.detect_only = 1;
  const auto es = scan(s, r);

  const auto objects = only(es, 4);
  EXPECT_LT(objects.size(), files / 10);  // at most one per 75 ms: only a scan of over 20 s comes near
  EXPECT_EQ(scanned(es), files + 1);
  EXPECT_EQ(only(es, 7).back().objects, files + 1);
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.back().text, only(es, 7).back().text);
  EXPECT_TRUE(exists(objects.back().text)) << objects.back().text.size();

  std::size_t at = 0;
  while (at < es.size() && es[at].slot != 6) ++at;
  ASSERT_LT(at + 1, es.size());
  EXPECT_EQ(es[at].inf.object, L"C:\\Many\\d3\\Stra\u00dfe\\eicar.com");
  EXPECT_EQ(es[at + 1].slot, 4);
  EXPECT_EQ(es[at + 1].text, es[at].inf.object);
  EXPECT_EQ(only(es, 6).size(), 1u);
}

TEST_F(scan_test, OptionsAndFiltersDecideWhatIsScannedAndWhatIsDone) {
  struct row {
    const char* what;
    bool detect_only, viruses, spyware, use_extensions;
    std::vector<std::wstring> extensions, settings_exclusions;
    exclusions white_list;
    std::size_t objects;
    std::vector<std::wstring> found;
    bool eicar_kept;
  };
  const std::vector<row> rows = {
      {"detect only",
       true,
       true,
       true,
       false,
       {},
       {},
       {},
       4,
       {L"EICAR-Test-File", L"Ulmaric.Spyware.TestMarker"},
       true},
      {"viruses only", true, true, false, false, {}, {}, {}, 4, {L"EICAR-Test-File"}, true},
      {"extensions", true, true, true, true, {L"*.COM", L".txt"}, {}, {}, 3, {L"EICAR-Test-File"}, true},
      {"white-listed folder",
       false,
       true,
       true,
       false,
       {},
       {},
       {{L"C:\\SCAN\\sub"}, {}},
       2,
       {L"EICAR-Test-File"},
       false},
      {"white-listed file",
       true,
       true,
       true,
       false,
       {},
       {},
       {{}, {{L"k", L"c:\\scan\\EICAR.com"}}},
       3,
       {L"Ulmaric.Spyware.TestMarker"},
       true},
      {"excluded pattern", true, true, true, false, {}, {L"*.dat"}, {}, 3, {L"EICAR-Test-File"}, true},
  };
  session s(*lib);
  ASSERT_TRUE(s.ready());
  const settings base = s.last_settings();
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove_all(host(L"C:\\Scan"));
    lay_out();
    settings st = base;
    st.use_extensions = r.use_extensions;
    st.extensions = r.extensions;
    st.use_exclusions = true;
    st.exclusions = r.settings_exclusions;
    convert::settings_view sv(st);
    const std::size_t before = s.rec.of(1).size();
    ASSERT_EQ(lib->GRV_set_engine_settings(s.handle, &sv.record), GRV_OK);
    ASSERT_TRUE(s.rec.wait_more(1, before));
    convert::exclusions_view ev(r.white_list);
    ASSERT_EQ(lib->GRV_set_exclusions(s.handle, &ev.record), GRV_OK);

    scan_request q({L"C:\\Scan"});
    q.record.detect_only = r.detect_only;
    q.record.detect_viruses = r.viruses;
    q.record.detect_spyware = r.spyware;
    q.record.use_extensions = r.use_extensions;
    const auto es = scan(s, q);
    EXPECT_EQ(scanned(es), r.objects);
    std::vector<std::wstring> found;
    for (const auto& e : only(es, 6)) {
      found.push_back(e.inf.name);
      EXPECT_EQ(e.inf.action, r.detect_only ? 3 : 0);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, r.found);
    EXPECT_EQ(exists(L"C:\\Scan\\eicar.com"), r.eicar_kept);
  }
}

TEST_F(scan_test, AFullScanCoversTheDrivesButNotTheEnginesOwnFolder) {
  write_file(L"C:\\Users\\Public\\eicar.com", eicar());
  session s(*lib);
  ASSERT_TRUE(s.ready());
  scan_request q({});
  q.record.scan_memory = 1;
  q.record.scan_local_machine = 1;
  q.record.detect_only = 1;
  write_file(L"C:\\ProgramData\\Lorvensa\\Gravik\\planted.com", eicar());
  const auto es = scan(s, q);
  const auto states = only(es, 0);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].value, 2);
  EXPECT_EQ(states[1].value, 3);
  const auto infections = only(es, 6);
  ASSERT_EQ(infections.size(), 1u);
  EXPECT_EQ(infections[0].inf.object, L"C:\\Users\\Public\\eicar.com");
}

TEST_F(scan_test, AScanCanBeStoppedAndOnlyOneRunsAtATime) {
  for (int i = 0; i < 50; ++i) write_file(L"C:\\Many\\f" + std::to_wstring(i) + L".txt", "x");
  session s(*lib);
  ASSERT_TRUE(s.ready());
  control("scan_pause 200");
  scan_request q({L"C:\\Many"});
  ASSERT_EQ(lib->GRV_start_scanning(s.handle, &q.record), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(4));
  EXPECT_EQ(lib->GRV_start_scanning(s.handle, &q.record), GRV_FAILED);
  ASSERT_EQ(lib->GRV_stop_scanning(s.handle), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(0, [](const event& e) { return e.value == 5; }));
  std::vector<std::int32_t> states;
  for (const auto& e : s.rec.of(0)) states.push_back(e.value);
  EXPECT_EQ(std::vector<std::int32_t>(states.end() - 3, states.end()), (std::vector<std::int32_t>{3, 4, 5}));
  EXPECT_LT(s.rec.of(4).size(), 50u);
  // A canceled scan leaves room for the next.
  control("scan_pause 0");
  EXPECT_EQ(lib->GRV_start_scanning(s.handle, &q.record), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(0, [](const event& e) { return e.value == 6; }));
}

TEST_F(scan_test, ScanObjectReportsTheInfectionThenTheObjectToTheCallerOnly) {
  session s(*lib), other(*lib);
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(other.ready());
  const std::string bad = eicar() + "\r\n";
  ASSERT_EQ(lib->GRV_scan_object(s.handle, L"mail attachment.com", bad.data(), bad.size()), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(4, [](const event& e) { return e.text == L"mail attachment.com"; }));
  auto es = s.rec.events();
  ASSERT_GE(es.size(), 2u);
  EXPECT_EQ(es[es.size() - 2].slot, 6);
  EXPECT_EQ(es[es.size() - 2].inf.object, L"mail attachment.com");
  EXPECT_EQ(es[es.size() - 2].inf.name, L"EICAR-Test-File");
  EXPECT_EQ(es[es.size() - 2].inf.object_type, 2);
  EXPECT_EQ(es.back().value, 1);

  const std::string good = "Hello";
  ASSERT_EQ(lib->GRV_scan_object(s.handle, L"letter.txt", good.data(), good.size()), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(4, [](const event& e) { return e.text == L"letter.txt"; }));
  es = s.rec.events();
  EXPECT_EQ(es[es.size() - 2].slot, 4);  // no infection reported before it
  EXPECT_EQ(lib->GRV_scan_object(s.handle, L"empty", nullptr, 0), GRV_OK);
  EXPECT_EQ(lib->GRV_scan_object(s.handle, nullptr, good.data(), 5), GRV_BAD_PARAMETERS);
  EXPECT_TRUE(other.rec.of(4).empty());
  EXPECT_TRUE(other.rec.of(6).empty());
}

// A scan never reads as clean over what it could not read: each unreadable file or folder is reported as a
// finding whose action failed, and counted in the scan log. A file under another process's write lease
// cannot be opened without waiting (even by root); a folder without permissions cannot be listed, except by
// root, so that case is only checked as another user.
TEST_F(scan_test, WhatCannotBeReadIsReportedNotPassedOver) {
  const bool root = ::geteuid() == 0;
  write_file(L"C:\\Scan\\clean.txt", "nothing to see");
  write_file(L"C:\\Scan\\locked.com", eicar());
  write_file(L"C:\\Scan\\Closed\\inside.com", eicar());
  ::signal(SIGIO, SIG_IGN);  // the lease holder is told when the service tries to open the file
  const int held = ::open(host(L"C:\\Scan\\locked.com").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::fcntl(held, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
  if (!root) {
    ASSERT_EQ(::chmod(host(L"C:\\Scan\\Closed").c_str(), 0), 0);
  }
  session s(*lib);
  ASSERT_TRUE(s.ready());
  scan_request r({L"C:\\Scan"});
  const auto es = scan(s, r);
  ::close(held);
  ::chmod(host(L"C:\\Scan\\Closed").c_str(), 0700);

  std::vector<std::wstring> expected = {L"C:\\Scan\\locked.com"};
  if (!root) expected.insert(expected.begin(), L"C:\\Scan\\Closed");
  EXPECT_EQ(scanned(es), root ? 2u : 1u);  // clean.txt (and, for root, Closed\inside.com) scanned
  auto reported = only(es, 6);
  std::erase_if(reported, [](const event& e) { return e.inf.name != unreadable_object_name; });
  std::vector<std::wstring> objects;
  for (const auto& e : reported) {
    objects.push_back(e.inf.object);
    EXPECT_EQ(e.inf.action, action_failed);
    EXPECT_EQ(e.inf.kind, kind_complex);
    ASSERT_EQ(e.inf.details.size(), 1u);
    EXPECT_GT(e.inf.details[0].size(), std::wstring(L"not scanned: ").size());
  }
  std::sort(objects.begin(), objects.end());
  EXPECT_EQ(objects, expected);
  EXPECT_TRUE(exists(L"C:\\Scan\\locked.com"));
  const std::string log = read_file(L"C:\\ProgramData\\Corvanel\\Logs\\ScanService.log");
  EXPECT_NE(log.find("Could not read C:\\Scan\\locked.com: "), std::string::npos);
  EXPECT_NE(log.find(std::to_string(expected.size()) + " not readable"), std::string::npos);
}

// A scan stays on the drives it was given: a root that leads through a link is not scanned, wherever the link
// goes, and links inside scanned folders are not followed either.
TEST_F(scan_test, AScanDoesNotFollowLinksOutOfItsDrive) {
  const auto outside = machine_root().parent_path() / (machine_root().filename().string() + "-outside");
  std::filesystem::create_directories(outside / "Sub");
  std::ofstream(outside / "eicar.com", std::ios::binary) << eicar();
  std::ofstream(outside / "Sub" / "eicar.com", std::ios::binary) << eicar();
  std::filesystem::create_directories(host(L"C:\\Scan"));
  std::filesystem::create_directory_symlink(outside, host(L"C:\\Out"));
  std::filesystem::create_directory_symlink(outside, host(L"C:\\Scan\\Inner"));
  session s(*lib);
  ASSERT_TRUE(s.ready());
  for (const wchar_t* root : {L"C:\\Out", L"C:\\Out\\Sub", L"C:\\Out\\eicar.com", L"C:\\Scan"}) {
    SCOPED_TRACE(root);
    scan_request r({root});
    const auto es = scan(s, r);
    EXPECT_TRUE(only(es, 6).empty());
    EXPECT_TRUE(only(es, 4).empty());
  }
  EXPECT_TRUE(std::filesystem::exists(outside / "eicar.com"));
  EXPECT_TRUE(std::filesystem::exists(outside / "Sub" / "eicar.com"));
  const std::string log = read_file(L"C:\\ProgramData\\Corvanel\\Logs\\ScanService.log");
  EXPECT_NE(log.find("Scan path skipped: C:\\Out\\Sub (a symbolic link leads there)"), std::string::npos);
  std::filesystem::remove_all(outside);
}

// Nor is a link that takes a folder's place while the scan runs: the scan is held after each object and let
// go one object at a time; once every file beside the folder has been scanned (so the folder has surely been
// listed), the folder is swapped for a link to a folder outside the machine holding an infected file.
TEST_F(scan_test, AFolderSwappedForALinkDuringAScanIsNotFollowed) {
  const auto outside = machine_root().parent_path() / (machine_root().filename().string() + "-outside");
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "eicar.com", std::ios::binary) << eicar();
  constexpr int files = 50;
  for (int i = 0; i < files; ++i) write_file(L"C:\\Scan\\f" + std::to_wstring(i) + L".txt", "clean");
  write_file(L"C:\\Scan\\Sub\\x.txt", "clean");
  session s(*lib);
  ASSERT_TRUE(s.ready());
  int pause = 30000;
  control("scan_pause " + std::to_string(pause));
  s.rec.clear();
  scan_request r({L"C:\\Scan"});
  r.record.detect_only = 1;
  ASSERT_EQ(lib->GRV_start_scanning(s.handle, &r.record), GRV_OK);
  int beside = 0;
  for (std::size_t seen = 0; beside < files;) {
    ASSERT_TRUE(s.rec.wait_more(4, seen));
    const auto objects = s.rec.of(4);
    for (std::size_t i = seen; i < objects.size(); ++i) beside += objects[i].text.rfind(L"C:\\Scan\\Sub\\", 0) != 0;
    seen = objects.size();
    if (beside < files) control("scan_pause " + std::to_string(++pause));  // lets one more object through
  }
  std::filesystem::rename(host(L"C:\\Scan\\Sub"), host(L"C:\\Moved"));
  std::filesystem::create_directory_symlink(outside, host(L"C:\\Scan\\Sub"));
  control("scan_pause 0");
  ASSERT_TRUE(s.rec.wait_for(0, [](const event& e) { return e.value == 6; }));
  EXPECT_TRUE(s.rec.of(6).empty());
  for (const auto& e : s.rec.of(4)) EXPECT_EQ(e.text.find(L"eicar"), std::wstring::npos);
  std::filesystem::remove_all(outside);
}

// Roots that repeat or overlap one another are scanned once: every object once, every infection once.
TEST_F(scan_test, OverlappingRootsScanEachObjectOnce) {
  lay_out();
  session s(*lib);
  ASSERT_TRUE(s.ready());
  scan_request r({L"C:\\Scan\\Sub", L"C:\\Scan", L"c:\\scan\\", L"C:\\Scan\\eicar.com", L"C:\\Scan\\.\\Sub\\..",
                  L"C:\\Scan\\Sub\\spy.dat"});
  r.record.detect_only = 1;
  auto es = scan(s, r);
  EXPECT_EQ(scanned(es), 4u);
  EXPECT_EQ(only(es, 6).size(), 2u);

  // A full scan covers the folders named besides it.
  scan_request full({L"C:\\Scan"});
  full.record.scan_local_machine = 1;
  full.record.detect_only = 1;
  es = scan(s, full);
  EXPECT_EQ(only(es, 6).size(), 2u);
}

}  // namespace
}  // namespace gravik::testing
