// The foundation's file chores over the machine's files.
#include <foundation/files.h>
#include <platform/testing/test_machine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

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

}  // namespace
