// The foundation's file chores over the machine's files.
#include <foundation/files.h>
#include <gtest/gtest.h>
#include <platform/testing/test_machine.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;
using names = std::vector<std::string>;

class Files : public platform::testing::machine_test {
 protected:
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  static names sorted(names v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(Files, TempPathAndTrailingBackslash) {
  const std::string temp = replay::temp_path();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_EQ(temp.rfind("C:\\Users\\", 0), 0u);
  EXPECT_NE(GetFileAttributesA(temp.c_str()), INVALID_FILE_ATTRIBUTES);

  EXPECT_EQ(replay::with_trailing_backslash("C:\\x"), "C:\\x\\");
  EXPECT_EQ(replay::with_trailing_backslash("C:\\x\\"), "C:\\x\\");
  EXPECT_EQ(replay::with_trailing_backslash("C:/x/"), "C:/x/\\");
  EXPECT_EQ(replay::with_trailing_backslash(""), "\\");
}

TEST_F(Files, SystemErrorTextWithoutLineEnd) {
  EXPECT_EQ(replay::system_error_text(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.");
  EXPECT_EQ(replay::system_error_text(ERROR_SUCCESS), "The operation completed successfully.");
  EXPECT_EQ(replay::system_error_text(0xDEADBEEF), "");
}

TEST_F(Files, ListDirectory) {
  const fs::path d = drive_c() / "Lang";
  touch(d / "Language_en.xml");
  touch(d / "Language_de.xml");
  touch(d / "notes.txt");
  touch(d / "Sub" / "Language_fr.xml");
  touch(d / "Sub.xml" / "Language_it.xml");
  touch(d / ".git" / "Language_xx.xml");
  touch(d / ".dotfile.xml");

  EXPECT_EQ(sorted(replay::list_directory("C:\\Lang\\", "Language_*.xml", false, true, false)),
            (names{"Language_de.xml", "Language_en.xml"}));
  EXPECT_EQ(sorted(replay::list_directory("C:\\Lang\\", "*", true, false, false)), (names{"Sub", "Sub.xml"}));
  // Recursion repeats the same search in each listed folder, and the names come back bare.
  EXPECT_EQ(sorted(replay::list_directory("C:\\lang\\", "*.xml", true, true, true)),
            (names{".dotfile.xml", "Language_de.xml", "Language_en.xml", "Language_it.xml", "Sub.xml"}));
  EXPECT_EQ(
      sorted(replay::list_directory("C:\\Lang\\", "*", false, true, true)),
      (names{".dotfile.xml", "Language_de.xml", "Language_en.xml", "Language_fr.xml", "Language_it.xml", "notes.txt"}));
  EXPECT_TRUE(replay::list_directory("C:\\Missing\\", "*", true, true, true).empty());
}

TEST_F(Files, RemoveDirectoryTree) {
  const fs::path d = drive_c() / "Users/Public/UlmaricLogs";
  touch(d / "a.log.txt");
  touch(d / ".hidden-file");
  touch(d / "Config" / "product.cfg");
  touch(d / "Config" / "Deeper" / "suite.cfg");
  fs::create_directories(d / "Empty");
  EXPECT_TRUE(replay::remove_directory_tree("C:\\Users\\Public\\UlmaricLogs"));
  EXPECT_FALSE(fs::exists(d));

  EXPECT_FALSE(replay::remove_directory_tree("C:\\Users\\Public\\UlmaricLogs\\"));  // cannot be searched
}

TEST_F(Files, RemoveDirectoryTreeLeavesDotFolders) {
  const fs::path d = drive_c() / "Tree";
  touch(d / "f.txt");
  touch(d / ".svn" / "entries");
  touch(d / "Sub" / ".keep" / "x");
  EXPECT_FALSE(replay::remove_directory_tree("C:\\Tree/"));
  EXPECT_TRUE(fs::exists(d / ".svn" / "entries"));
  EXPECT_TRUE(fs::exists(d / "Sub" / ".keep" / "x"));
  EXPECT_FALSE(fs::exists(d / "f.txt"));
}

// A link inside the tree goes as a link: the folder or file it leads to, outside the tree, stays whole.
TEST_F(Files, RemoveDirectoryTreeNeverFollowsLinksOutOfTheTree) {
  const fs::path outside = drive_c() / "ProgramData" / "Precious";
  touch(outside / "keep.txt");
  touch(outside / "Inner" / "keep.txt");
  touch(drive_c() / "ProgramData" / "file.txt");
  const fs::path d = drive_c() / "Collect";
  touch(d / "Sub" / "f.txt");
  fs::create_directory_symlink(outside, d / "Sub" / "folder-link");
  fs::create_directory_symlink(outside, d / "top-link");
  fs::create_symlink(drive_c() / "ProgramData" / "file.txt", d / "file-link");

  EXPECT_TRUE(replay::remove_directory_tree("C:\\Collect"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside / "Inner" / "keep.txt"));
  EXPECT_TRUE(fs::exists(drive_c() / "ProgramData" / "file.txt"));

  // The path itself a link: only the link goes.
  fs::create_directory_symlink(outside, drive_c() / "Planted");
  EXPECT_TRUE(replay::remove_directory_tree("C:\\Planted"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(drive_c() / "Planted")));
  EXPECT_TRUE(fs::exists(outside / "Inner" / "keep.txt"));
}

// A folder made with owner_only_access is its owner's only, and the owner can still make files and folders in it
// (an empty access list would lock the owner out too); a file made with it is the owner's to read and write.
TEST_F(Files, OwnerOnlyAccessLeavesTheOwnerInAndEverybodyElseOut) {
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  ASSERT_TRUE(CreateDirectoryW(L"C:\\Private", replay::owner_only_access()));
  EXPECT_EQ(mode(drive_c() / "Private"), fs::perms::owner_all);
  HANDLE h = CreateFileW(L"C:\\Private\\copy.msi", GENERIC_WRITE, 0, replay::owner_only_access(), CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(mode(drive_c() / "Private" / "copy.msi"), fs::perms::owner_read | fs::perms::owner_write);
  h = CreateFileW(L"C:\\Private\\copy.msi", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(CreateDirectoryW(L"C:\\Private\\1", replay::owner_only_access()));
  EXPECT_EQ(mode(drive_c() / "Private" / "1"), fs::perms::owner_all);
}

class ReplaceFileContents : public Files {
 protected:
  // The names in the folder of path.
  names in_folder(const fs::path& folder) {
    names found;
    for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path().filename().string());
    return sorted(found);
  }
  static std::string content(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// Links planted beside the file, at the fixed name an earlier build wrote through and at other names of the same
// shape, are never written through (the writer's own name is made exclusively and never follows a link); the file
// itself is replaced, not written into, and nothing of the writer stays behind, even when the move fails.
TEST_F(ReplaceFileContents, NeverWritesThroughALinkPlantedBesideTheFile) {
  const fs::path folder = drive_c() / "Users" / "Public" / "Corvanel";
  touch(folder / "GameMode.dat");
  touch(machine_root() / "target.txt");
  std::ofstream(machine_root() / "target.txt") << "target";
  const names planted = {"GameMode.dat.new", "GameMode.dat.tmp", "GameMode.dat.~new"};
  for (const auto& name : planted) fs::create_symlink(machine_root() / "target.txt", folder / name);
  fs::create_symlink(machine_root() / "nowhere.txt", folder / "GameMode.dat.1.new");

  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(replay::replace_file_contents(L"C:\\Users\\Public\\Corvanel\\GameMode.dat", "1\n"), 0u);
  EXPECT_EQ(content(folder / "GameMode.dat"), "1\n");
  EXPECT_EQ(content(machine_root() / "target.txt"), "target");
  EXPECT_FALSE(fs::exists(machine_root() / "nowhere.txt"));
  EXPECT_EQ(in_folder(folder),
            (names{"GameMode.dat", "GameMode.dat.1.new", "GameMode.dat.new", "GameMode.dat.tmp", "GameMode.dat.~new"}));

  // A link in the file's own place is replaced as a link; what it led to stays.
  fs::remove(folder / "GameMode.dat");
  fs::create_symlink(machine_root() / "target.txt", folder / "GameMode.dat");
  EXPECT_EQ(replay::replace_file_contents(L"C:\\Users\\Public\\Corvanel\\GameMode.dat", "0\n"), 0u);
  EXPECT_FALSE(fs::is_symlink(folder / "GameMode.dat"));
  EXPECT_EQ(content(folder / "GameMode.dat"), "0\n");
  EXPECT_EQ(content(machine_root() / "target.txt"), "target");

  // A failed move leaves the file as it was and takes its own file away.
  fs::remove(folder / "GameMode.dat");
  fs::create_directories(folder / "GameMode.dat");
  EXPECT_EQ(replay::replace_file_contents(L"C:\\Users\\Public\\Corvanel\\GameMode.dat", "1\n"),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(fs::is_directory(folder / "GameMode.dat"));
  EXPECT_EQ(in_folder(folder),
            (names{"GameMode.dat", "GameMode.dat.1.new", "GameMode.dat.new", "GameMode.dat.tmp", "GameMode.dat.~new"}));
}

// Two writers at once each put their whole content in place, and a reader meanwhile finds one content whole,
// never an empty file or a mix.
TEST_F(ReplaceFileContents, WritersAtOnceNeverFailAndAReaderSeesOneWholeContent) {
  const fs::path folder = drive_c() / "Shared";
  fs::create_directories(folder);
  const std::wstring path = L"C:\\Shared\\pending.txt";
  const std::string first(3000, 'a'), second(5000, 'b');
  ASSERT_EQ(replay::replace_file_contents(path, first), 0u);

  constexpr int writes = 100;
  std::atomic<int> writers_left{2};
  std::atomic<int> failures{0};
  const auto writer = [&](const std::string& bytes) {
    for (int i = 0; i < writes; ++i)
      if (replay::replace_file_contents(path, bytes) != 0) ++failures;
    --writers_left;
  };
  int reads = 0, torn = 0;
  std::thread a(writer, std::cref(first)), b(writer, std::cref(second));
  while (writers_left > 0) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      ++torn;  // the file is always there
      continue;
    }
    std::string seen;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) seen.append(buffer, n);
    CloseHandle(h);
    ++reads;
    if (seen != first && seen != second) ++torn;
  }
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  const std::string last = content(folder / "pending.txt");
  EXPECT_TRUE(last == first || last == second);
  EXPECT_EQ(in_folder(folder), names{"pending.txt"});
}

}  // namespace
