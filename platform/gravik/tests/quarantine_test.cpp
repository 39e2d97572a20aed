// The quarantine: listing, restoring, deleting, restoring with an exclusion, and failures.
#include "../service/quarantine.h"

#include <gtest/gtest.h>
#include <platform/machine.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_harness.h"

namespace gravik::testing {
namespace {

class quarantine_test : public engine_test {
 protected:
  // Quarantines C:\Scan\eicar.com by a scan; the quarantine entry.
  quarantine_item quarantine_eicar(session& s) {
    write_file(L"C:\\Scan\\eicar.com", eicar());
    return scan(s, L"C:\\Scan").at(0);
  }
  // Scans a folder whose infected files are quarantined; the entries added.
  std::vector<quarantine_item> scan(session& s, const std::wstring& folder) {
    s.rec.clear();
    scan_request r({folder});
    EXPECT_EQ(lib->GRV_start_scanning(s.handle, &r.record), GRV_OK);
    EXPECT_TRUE(s.rec.wait_for(0, [](const event& e) { return e.value == 6; }));
    std::vector<quarantine_item> added;
    for (const auto& e : s.rec.of(9))
      if (e.value == 0) added.insert(added.end(), e.items.begin(), e.items.end());
    return added;
  }
  std::vector<quarantine_item> listed(session& s) {
    const std::size_t before = s.rec.of(9).size();
    EXPECT_EQ(lib->GRV_get_quarantine_items(s.handle), GRV_OK);
    EXPECT_TRUE(s.rec.wait_more(9, before));
    const auto e = s.rec.of(9).back();
    EXPECT_EQ(e.value, 0);
    return e.items;
  }
  // Calls fn with the item and waits for the next quarantine report.
  event operate(session& s, decltype(&::GRV_restore_quarantine_items) fn, const quarantine_item& item) {
    const std::size_t before = s.rec.of(9).size();
    const std::vector<quarantine_item> items{item};
    convert::quarantine_view v(items);
    EXPECT_EQ(fn(s.handle, 1, v.records.data()), GRV_OK);
    EXPECT_TRUE(s.rec.wait_more(9, before));
    return s.rec.of(9).back();
  }
};

TEST_F(quarantine_test, ListRestoreAndDelete) {
  session s(*lib);
  ASSERT_TRUE(s.ready());
  EXPECT_TRUE(listed(s).empty());
  const quarantine_item q = quarantine_eicar(s);
  EXPECT_EQ(q.folder, L"C:\\Scan");
  EXPECT_EQ(q.file_name, L"eicar.com");
  EXPECT_EQ(q.infection_name, L"EICAR-Test-File");
  EXPECT_EQ(q.size, 68);
  EXPECT_GT(q.time, 0);
  EXPECT_FALSE(q.id.empty());
  EXPECT_FALSE(exists(L"C:\\Scan\\eicar.com"));
  const auto list = listed(s);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, q.id);

  event e = operate(s, lib->GRV_restore_quarantine_items, q);
  EXPECT_EQ(e.value, 1);
  ASSERT_EQ(e.items.size(), 1u);
  EXPECT_EQ(e.items[0].id, q.id);
  EXPECT_EQ(read_file(L"C:\\Scan\\eicar.com"), eicar());
  EXPECT_TRUE(listed(s).empty());

  const quarantine_item again = quarantine_eicar(s);
  e = operate(s, lib->GRV_delete_quarantine_items, again);
  EXPECT_EQ(e.value, 2);
  EXPECT_TRUE(listed(s).empty());
  EXPECT_FALSE(exists(L"C:\\Scan\\eicar.com"));

  // Gone already: the operation fails and says which items.
  e = operate(s, lib->GRV_restore_quarantine_items, again);
  EXPECT_EQ(e.value, 3);
  ASSERT_EQ(e.items.size(), 1u);
  EXPECT_EQ(e.items[0].id, again.id);
}

// Real-time protection leaves the file a restore put back alone, and only that file: one written at its path
// later is caught, whether or not the restore itself was seen by the watches.
TEST_F(quarantine_test, ProtectionSkipsTheRestoredFileButCatchesALaterOneAtItsPath) {
  const std::wstring docs =
      L"C:\\Users\\" + platform::paths::windows_name(platform::machine::user_name()) + L"\\Documents";
  const std::wstring path = docs + L"\\found.com";
  session s(*lib);
  ASSERT_TRUE(s.ready());
  ASSERT_EQ(lib->GRV_activate_protection(s.handle), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(3, [](const event& e) { return e.value == 1; }));
  auto caught = [&](const std::wstring& object, std::size_t times) {
    return s.rec.wait([&](const std::vector<event>& es) {
      std::size_t n = 0;
      for (const auto& e : es) n += e.slot == 8 && e.inf.object == object;
      return n >= times;
    });
  };

  write_file(path, eicar());
  ASSERT_TRUE(caught(path, 1));
  ASSERT_TRUE(s.rec.wait_for(9, [](const event& e) { return e.value == 0; }));
  const quarantine_item q = s.rec.of(9).back().items.at(0);
  ASSERT_EQ(operate(s, lib->GRV_restore_quarantine_items, q).value, 1);
  ASSERT_EQ(read_file(path), eicar());
  // Watch events are taken in order: once a file written after the restore is caught, the restored one has
  // had its chance to be taken again.
  write_file(docs + L"\\probe.com", eicar());
  ASSERT_TRUE(caught(docs + L"\\probe.com", 1));
  EXPECT_TRUE(exists(path));

  std::filesystem::remove(host(path));
  write_file(path, eicar());
  ASSERT_TRUE(caught(path, 2));
  EXPECT_FALSE(exists(path));  // quarantined before it is reported
}

TEST_F(quarantine_test, RestoreAndExcludeKeepsTheFileOutOfLaterScans) {
  session s(*lib), other(*lib);
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(other.ready());
  const quarantine_item q = quarantine_eicar(s);
  const event e = operate(s, lib->GRV_restore_and_exclude_quarantine_items, q);
  EXPECT_EQ(e.value, 1);
  for (session* x : {&s, &other}) {
    ASSERT_TRUE(x->rec.wait_for(2, [](const event& ev) { return !ev.excl.files.empty(); }));
    const auto files = x->rec.of(2).back().excl.files;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, L"C:\\Scan\\eicar.com");
    EXPECT_EQ(files[0].key, q.id);
  }
  s.rec.clear();
  scan_request r({L"C:\\Scan"});
  ASSERT_EQ(lib->GRV_start_scanning(s.handle, &r.record), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(0, [](const event& ev) { return ev.value == 6; }));
  EXPECT_TRUE(s.rec.of(6).empty());
  EXPECT_TRUE(exists(L"C:\\Scan\\eicar.com"));
}

TEST_F(quarantine_test, RestoreDoesNotOverwriteAFileThatTookThePlace) {
  session s(*lib);
  ASSERT_TRUE(s.ready());
  const quarantine_item q = quarantine_eicar(s);
  write_file(L"C:\\Scan\\eicar.com", "a new file of the user");
  const event e = operate(s, lib->GRV_restore_quarantine_items, q);
  EXPECT_EQ(e.value, 3);
  EXPECT_EQ(read_file(L"C:\\Scan\\eicar.com"), "a new file of the user");
  EXPECT_EQ(listed(s).size(), 1u);
}

TEST_F(quarantine_test, TheQuarantineOutlivesTheService) {
  quarantine_item q;
  {
    session s(*lib);
    ASSERT_TRUE(s.ready());
    q = quarantine_eicar(s);
  }
  ASSERT_TRUE(platform::gravik::stop_service());
  session s(*lib);
  ASSERT_TRUE(s.ready());
  const auto list = listed(s);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, q.id);
  EXPECT_EQ(operate(s, lib->GRV_restore_quarantine_items, q).value, 1);
  EXPECT_EQ(read_file(L"C:\\Scan\\eicar.com"), eicar());
}

// The service runs as root: a restore must not drop a file where a link put in since then leads.
TEST_F(quarantine_test, RestoreNeverFollowsALinkThatTookAFoldersPlace) {
  const auto outside = machine_root().parent_path() / (machine_root().filename().string() + "-outside");
  struct layout {
    const wchar_t* file;
    const wchar_t* replaced;  // the folder that becomes a link to `outside`
  };
  session s(*lib);
  ASSERT_TRUE(s.ready());
  for (const layout& l :
       {layout{L"C:\\Scan\\eicar.com", L"C:\\Scan"}, layout{L"C:\\Deep\\Sub\\eicar.com", L"C:\\Deep"}}) {
    SCOPED_TRACE(l.file);
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(outside / "Sub");
    write_file(l.file, eicar());
    const std::wstring file = l.file;
    const auto items = scan(s, file.substr(0, file.rfind(L'\\')));
    ASSERT_EQ(items.size(), 1u);
    std::filesystem::rename(host(l.replaced), host(l.replaced).string() + ".moved");
    std::filesystem::create_directory_symlink(outside, host(l.replaced));
    const event e = operate(s, lib->GRV_restore_quarantine_items, items[0]);
    EXPECT_EQ(e.value, 3);
    EXPECT_FALSE(std::filesystem::exists(outside / "eicar.com"));
    EXPECT_FALSE(std::filesystem::exists(outside / "Sub" / "eicar.com"));
    EXPECT_EQ(listed(s).size(), 1u);  // kept, to be restored once the link is gone
    std::filesystem::remove(host(l.replaced));
    EXPECT_EQ(operate(s, lib->GRV_restore_quarantine_items, items[0]).value, 1);
    EXPECT_EQ(read_file(l.file), eicar());
  }
  std::filesystem::remove_all(outside);
}

// A file comes back as the very host file it was, whatever its Windows spelling: a name holding "..\", a name
// that is no UTF-8, a name with a control character, each with its own mode.
TEST_F(quarantine_test, RestoreBringsBackTheExactHostFileWithItsMode) {
  // As root (the service's account in production) a file of another user also gets its owner back, and
  // with it its set-id bit.
  const bool root = ::geteuid() == 0;
  struct original {
    std::string name;
    mode_t mode;
    uid_t owner;
  };
  const std::vector<original> files = {{"..\\evil.com", 0640, ::geteuid()},
                                       {"caf\xe9.com", 0751, ::geteuid()},
                                       {"tab\tname.com", 0600, ::geteuid()},
                                       {"plain.com", root ? 04750u : 0664u, root ? 65534u : ::geteuid()}};
  const auto folder = host(L"C:\\Scan");
  std::filesystem::create_directories(folder);
  for (const auto& f : files) {
    std::ofstream(folder / f.name, std::ios::binary) << eicar();
    ASSERT_EQ(::chown((folder / f.name).c_str(), f.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod((folder / f.name).c_str(), f.mode), 0);
  }
  session s(*lib);
  ASSERT_TRUE(s.ready());
  const auto items = scan(s, L"C:\\Scan");
  ASSERT_EQ(items.size(), files.size());
  for (const auto& f : files) EXPECT_FALSE(std::filesystem::exists(folder / f.name)) << f.name;

  const std::size_t before = s.rec.of(9).size();
  convert::quarantine_view v(items);
  ASSERT_EQ(lib->GRV_restore_quarantine_items(s.handle, static_cast<std::uint32_t>(items.size()), v.records.data()),
            GRV_OK);
  ASSERT_TRUE(s.rec.wait_more(9, before));
  EXPECT_EQ(s.rec.of(9).back().value, 1);
  EXPECT_EQ(s.rec.of(9).back().items.size(), files.size());
  for (const auto& f : files) {
    struct stat st {};
    ASSERT_EQ(::lstat((folder / f.name).c_str(), &st), 0) << f.name;
    EXPECT_EQ(st.st_mode & 07777, f.mode) << f.name;
    EXPECT_EQ(st.st_uid, f.owner) << f.name;
  }
  EXPECT_FALSE(exists(L"C:\\evil.com"));
  EXPECT_TRUE(listed(s).empty());
}

// A quarantine kept by an earlier service has no host places: its items still go back to their Windows
// spelling.
TEST_F(quarantine_test, ItemsQuarantinedBeforeHostPlacesWereKeptStillRestore) {
  quarantine_item q;
  {
    session s(*lib);
    ASSERT_TRUE(s.ready());
    q = quarantine_eicar(s);
  }
  ASSERT_TRUE(platform::gravik::stop_service());
  ASSERT_TRUE(std::filesystem::remove(host(L"C:\\ProgramData\\Lorvensa\\Gravik\\Quarantine\\places.dat")));
  session s(*lib);
  ASSERT_TRUE(s.ready());
  ASSERT_EQ(listed(s).size(), 1u);
  EXPECT_EQ(operate(s, lib->GRV_restore_quarantine_items, q).value, 1);
  EXPECT_EQ(read_file(L"C:\\Scan\\eicar.com"), eicar());
}

// The file a scan found is taken only from its folder as reached without links: a folder swapped for a link
// between the scan and the move leaves whatever the link leads to alone.
class quarantine_store_test : public platform::testing::machine_test {};

TEST_F(quarantine_store_test, AFileReachedThroughALinkIsNotTaken) {
  const auto root = std::filesystem::canonical(machine_root());
  std::filesystem::create_directories(root / "real");
  std::ofstream(root / "real" / "f.com") << "infected";
  std::filesystem::create_directory_symlink(root / "real", root / "link");
  gravik::quarantine q(root / "Quarantine");
  EXPECT_FALSE(q.add(root / "link" / "f.com", L"C:\\link\\f.com", L"x", 1));
  EXPECT_TRUE(std::filesystem::exists(root / "real" / "f.com"));
  EXPECT_TRUE(q.items().empty());
  const auto item = q.add(root / "real" / "f.com", L"C:\\real\\f.com", L"x", 1);
  ASSERT_TRUE(item);
  EXPECT_FALSE(std::filesystem::exists(root / "real" / "f.com"));
  std::filesystem::path back;
  ASSERT_TRUE(q.restore(item->id, &back));
  EXPECT_EQ(back, root / "real" / "f.com");
  EXPECT_TRUE(std::filesystem::exists(back));
}

}  // namespace
}  // namespace gravik::testing
