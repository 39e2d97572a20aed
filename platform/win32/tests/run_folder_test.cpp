// The run folder's private folders: whatever was planted in their place is never followed or used.
#include <gtest/gtest.h>
#include <handleapi.h>
#include <platform/machine.h>
#include <platform/testing/test_machine.h>
#include <synchapi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

class RunFolder : public platform::testing::machine_test {
 protected:
  fs::path run() const { return machine_root() / "run"; }
  fs::path outside() const { return machine_root() / "elsewhere"; }

  static struct stat lstat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
  }

  // A private folder is a real folder of this user, 0700.
  static void expect_private(const fs::path& p) {
    const struct stat st = lstat_of(p);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
    EXPECT_EQ(st.st_uid, ::geteuid()) << p;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
  }
};

// A link planted in the place of a run folder redirected every named object into the link's target, and the
// chmod that followed changed the target's mode; a file or another user's folder in the place was used as is.
TEST_F(RunFolder, WhatIsPlantedInAPrivateFoldersPlaceIsMovedAsideAndNeverFollowed) {
  struct row {
    const char* what;
    std::function<void(const fs::path& place, const fs::path& outside)> plant;
    bool needs_root;
  };
  const row rows[] = {
      {"link to a folder", [](const fs::path& place, const fs::path& o) { fs::create_directory_symlink(o, place); },
       false},
      {"dangling link", [](const fs::path& place, const fs::path& o) { fs::create_symlink(o / "none", place); }, false},
      {"file", [](const fs::path& place, const fs::path&) { std::ofstream(place) << "x"; }, false},
      {"another user's folder",
       [](const fs::path& place, const fs::path&) {
         fs::create_directory(place);
         fs::permissions(place, fs::perms::all);
         ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const row& r : rows) {
    if (r.needs_root && ::geteuid() != 0) continue;  // only root can give a folder to another user
    for (const fs::path& place : {run() / "global", run()}) {
      SCOPED_TRACE(std::string(r.what) + " at " + place.string());
      for (const auto& e : fs::directory_iterator(machine_root()))
        if (e.path().filename().string().rfind("run.unsafe-", 0) == 0) fs::remove_all(e.path());
      fs::remove_all(run());
      fs::remove_all(outside());
      fs::create_directories(outside());
      fs::permissions(outside(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
      fs::create_directories(place.parent_path());
      r.plant(place, outside());

      const fs::path folder = platform::machine::global_run_folder();
      EXPECT_EQ(folder, run() / "global");
      expect_private(run());
      expect_private(folder);
      HANDLE m = CreateMutexW(nullptr, FALSE, L"Global\\planted");
      ASSERT_NE(m, nullptr);
      CloseHandle(m);
      EXPECT_TRUE(fs::exists(folder / "planted.mutex"));
      EXPECT_TRUE(fs::is_empty(outside())) << "nothing reaches the link's target";
      EXPECT_EQ(lstat_of(outside()).st_mode & 07777, 0750u) << "the link's target keeps its mode";
      // What was planted is kept beside, under a name that says why.
      bool kept = false;
      for (const auto& e : fs::directory_iterator(place.parent_path()))
        kept |= e.path().filename().string().rfind(place.filename().string() + ".unsafe-", 0) == 0;
      EXPECT_TRUE(kept);
    }
  }
}

TEST_F(RunFolder, OwnFolderWithALooserModeIsKeptAndMadePrivate) {
  const fs::path session = platform::machine::session_run_folder();
  std::ofstream(session / "kept") << "x";
  fs::permissions(session, fs::perms::all);
  EXPECT_EQ(platform::machine::session_run_folder(), session);
  expect_private(session);
  EXPECT_TRUE(fs::exists(session / "kept"));
}

// Folders of long names below the run folder get the same treatment.
TEST_F(RunFolder, FoldersOfLongObjectNamesAreCheckedToo) {
  const std::wstring name(250, L'n');
  const fs::path part = platform::machine::session_run_folder() / std::string(200, 'n');
  fs::create_directories(outside());
  fs::create_directory_symlink(outside(), part);
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(m, nullptr);
  CloseHandle(m);
  expect_private(part);
  EXPECT_TRUE(fs::exists(part / (std::string(50, 'n') + ".mutex")));
  EXPECT_TRUE(fs::is_empty(outside()));
}

}  // namespace
