// Scans, the quarantine and the white list through the engine connection.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/engine/engine.h"
#include "engine_fixture.h"

namespace engine_testing {
namespace {

// Each fixture helper waits for the engine's asynchronous report before it returns, so the test
// body can read the recorder right after a call.
class scanning : public engine_test {
 protected:
  // Scans the folder to its end.
  void scan(av::engine& e, recorder& r, const std::wstring& folder) {
    // The recorder is cleared first, so the finished state awaited below cannot be one left over
    // from an earlier scan in the same test.
    r.clear();
    av::scan_settings s;
    s.paths = {folder};
    s.detect_viruses = true;
    s.detect_spyware = true;
    e.start_scanning(s);
    // The helper waits for the finished state rather than for an infection, so every report of the
    // scan is in the recorder when it returns.
    ASSERT_TRUE(r.wait_for<av::engine_state_message>([](const auto& m) { return m.state == av::scan_finsihed; }));
  }
  std::vector<av::quarantine_item> listed(av::engine& e, recorder& r) {
    // The recorder is not cleared here, because callers still read earlier messages. Instead, the
    // helper counts the quarantine reports it already holds and waits for one more, so a report
    // left by the scan is not taken for the answer.
    const std::size_t before = r.of<av::quarntine_changed_message>().size();
    e.get_quarantine_items();
    EXPECT_TRUE(r.wait([&](const auto& ms) {
      return static_cast<std::size_t>(std::count_if(ms.begin(), ms.end(), [](const auto& m) {
               return dynamic_cast<const av::quarntine_changed_message*>(m.get()) != nullptr;
             })) > before;
    }));
    // The newest report's items are the list. For example, after a scan that quarantined one file,
    // before is 1 and the wait ends at 2.
    return r.last<av::quarntine_changed_message>()->items;
  }
  // Runs the operation and waits for the quarantine report it causes.
  const av::quarntine_changed_message* operate(recorder& r, const std::function<void()>& operation) {
    // Clearing first means the awaited report can only be the one this operation causes.
    r.clear();
    operation();
    EXPECT_TRUE(r.wait_for<av::quarntine_changed_message>());
    return r.last<av::quarntine_changed_message>();
  }
};

TEST_F(scanning, a_folder_with_the_test_file_gives_the_infection_the_count_and_the_report) {
  write_file(L"C:\\Scan\\clean.txt", "nothing to see");
  write_file(L"C:\\Scan\\eicar.com", eicar());
  write_file(L"C:\\Scan\\Sub\\notes.txt", "still nothing");
  recorder r;
  av::engine e(r);
  ASSERT_TRUE(r.ready());
  scan(e, r, L"C:\\Scan");

  // Of the three files in the folder, only one carries the test content, so exactly one infection
  // report is expected.
  const auto infections = r.of<av::infection_found_message>();
  ASSERT_EQ(infections.size(), 1u);
  EXPECT_EQ(infections[0]->found.object, L"C:\\Scan\\eicar.com");
  EXPECT_EQ(infections[0]->found.name, L"EICAR-Test-File");
  EXPECT_EQ(infections[0]->found.kind, 1);
  EXPECT_EQ(infections[0]->found.action, 0);  // moved to the quarantine
  EXPECT_EQ(infections[0]->found.object_type, 1);

  // The engine coalesces progress reports; the last one counts every object.
  const auto objects = r.of<av::object_scanned_message>();
  ASSERT_FALSE(objects.empty());
  // The three files in the folder and its subfolder give the count 3; the subfolder's file is
  // included and the two folders are not.
  EXPECT_EQ(objects.back()->count, 3);

  const auto* report = r.last<av::running_scan_message>();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->objects, 3);
  // Both the report and the engine keep the settings the scan was started with.
  EXPECT_EQ(report->settings.paths, std::vector<std::wstring>{L"C:\\Scan"});
  EXPECT_EQ(e.get_scan_settings().paths, std::vector<std::wstring>{L"C:\\Scan"});
  EXPECT_TRUE(e.get_scan_settings().detect_viruses);

  const auto* quarantined = r.last<av::quarntine_changed_message>();
  ASSERT_NE(quarantined, nullptr);
  EXPECT_EQ(quarantined->operation, av::quarantine_added);
  // Quarantining takes the file away from its folder.
  EXPECT_FALSE(exists(L"C:\\Scan\\eicar.com"));

  const auto names = r.names();
  // The recorder names each state report: "state 3" must appear exactly once, and the last message
  // must be "state 6", the state the engine still reports afterwards.
  EXPECT_EQ(std::count(names.begin(), names.end(), "state 3"), 1);
  EXPECT_EQ(names.back(), "state 6");
  EXPECT_EQ(e.get_engine_state(), 6);
}

TEST_F(scanning, quarantined_files_are_restored_deleted_or_white_listed_through_the_connection) {
  write_file(L"C:\\Scan\\eicar.com", eicar());
  recorder r;
  av::engine e(r);
  ASSERT_TRUE(r.ready());
  // A fresh connection lists an empty quarantine before anything has been scanned.
  EXPECT_TRUE(listed(e, r).empty());
  scan(e, r, L"C:\\Scan");
  auto items = listed(e, r);
  ASSERT_EQ(items.size(), 1u);
  // An item splits the original path into a folder and a file name; the restore report below names
  // the item by the same id.
  EXPECT_EQ(items[0].folder, L"C:\\Scan");
  EXPECT_EQ(items[0].file_name, L"eicar.com");
  EXPECT_EQ(items[0].infection_name, L"EICAR-Test-File");
  EXPECT_EQ(items[0].size, 68);
  EXPECT_FALSE(items[0].id.empty());

  const auto* restored = operate(r, [&] { e.restore_quarantine_items(items); });
  EXPECT_EQ(restored->operation, av::quarantine_restored);
  ASSERT_EQ(restored->items.size(), 1u);
  EXPECT_EQ(restored->items[0].id, items[0].id);
  // Restoring puts the same bytes back at the original path.
  EXPECT_EQ(read_file(L"C:\\Scan\\eicar.com"), eicar());

  // Scanning again quarantines the restored file anew, so the items are listed afresh before
  // deleting.
  scan(e, r, L"C:\\Scan");
  items = listed(e, r);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(operate(r, [&] { e.delete_quarantine_items(items); })->operation, av::quarantine_deleted);
  EXPECT_TRUE(listed(e, r).empty());
  // Deleting removes the item without putting the file back.
  EXPECT_FALSE(exists(L"C:\\Scan\\eicar.com"));
  // Gone already: the engine says the operation failed.
  EXPECT_EQ(operate(r, [&] { e.restore_quarantine_items(items); })->operation, av::quarantine_failed);

  // The deleted item cannot come back, so the round for restore with exclusion needs the file
  // written again.
  write_file(L"C:\\Scan\\eicar.com", eicar());
  scan(e, r, L"C:\\Scan");
  items = listed(e, r);
  ASSERT_EQ(items.size(), 1u);
  r.clear();
  e.restore_and_exclude_quarantine_items(items);
  // The wait ends only on an exclusions report that has a file in it; a report with an empty file
  // list does not end it.
  ASSERT_TRUE(r.wait_for<av::exclusions_message>([](const auto& m) { return !m.files.empty(); }));
  const auto* white_list = r.last<av::exclusions_message>();
  ASSERT_EQ(white_list->files.size(), 1u);
  EXPECT_EQ(white_list->files[0].path, L"C:\\Scan\\eicar.com");
  // The file is back on disk as well as on the white list.
  EXPECT_TRUE(exists(L"C:\\Scan\\eicar.com"));

  // Removing the white-list entry by its key.
  const std::wstring key = white_list->files[0].key;
  r.clear();
  e.remove_file_exclusions({key});
  ASSERT_TRUE(r.wait_for<av::exclusions_message>());
  // Removing the entry by its key leaves no file exclusion.
  EXPECT_TRUE(r.last<av::exclusions_message>()->files.empty());
}

TEST_F(scanning, folder_exclusions_are_sent_and_reported_to_every_client) {
  // Each connection has its own recorder. Changes go through mine, and other shows that every
  // client receives the report.
  recorder mine_messages, other_messages;
  av::engine mine(mine_messages), other(other_messages);
  ASSERT_TRUE(mine_messages.ready());
  ASSERT_TRUE(other_messages.ready());
  // Each change waits for its report: a report replaces the connection's lists, so one still under way
  // would take back a change made after it.
  std::size_t n = 0;
  // The three additions give folder lists of sizes 1, 2 and 3; the repeated C:\Temp is kept as a
  // second entry.
  for (const wchar_t* folder : {L"C:\\Temp", L"C:\\Games", L"C:\\Temp"}) {  // duplicates are not looked for
    mine.add_folder_exclusion(folder);
    ++n;
    ASSERT_TRUE(mine_messages.wait_for<av::exclusions_message>([&](const auto& m) { return m.folders.size() == n; }));
  }
  // other needs no step-by-step wait; it only has to see the final list of three, in the order
  // added.
  ASSERT_TRUE(other_messages.wait_for<av::exclusions_message>([](const auto& m) { return m.folders.size() == 3; }));
  EXPECT_EQ(other_messages.last<av::exclusions_message>()->folders,
            (std::vector<std::wstring>{L"C:\\Temp", L"C:\\Games", L"C:\\Temp"}));

  // The first equal entry of each, exactly as written.
  other_messages.clear();
  // Traced from Temp, Games, Temp: "C:\Temp" takes out the first Temp, and "c:\games" differs in
  // case from "C:\Games", so Games and Temp remain.
  mine.remove_folder_exclusions({L"C:\\Temp", L"c:\\games"});
  ASSERT_TRUE(other_messages.wait_for<av::exclusions_message>());
  EXPECT_EQ(other_messages.last<av::exclusions_message>()->folders,
            (std::vector<std::wstring>{L"C:\\Games", L"C:\\Temp"}));
  // The sending connection logs the two folders left and no files.
  EXPECT_TRUE(mine_messages.wait_for_log(L"received exclusions: 2 directory(ies) and 0 file(s)"));
}

}  // namespace
}  // namespace engine_testing
