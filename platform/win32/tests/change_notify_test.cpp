// Folder change notifications: signalled by writes, renames and deletions in the folder, kept signalled until
// re-armed, and signalled again for changes after the wait that saw them.
#include <errhandlingapi.h>
#include <fileapi.h>
#include <handleapi.h>
#include <platform/testing/test_machine.h>
#include <winerror.h>

#include <filesystem>
#include <fstream>

#include "poll_wait.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::poll_wait;

// Each test starts with a fresh watch on one folder holding a three-byte file, and TearDown closes
// it.
class ChangeNotification : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    folder_ = drive_c() / "ProgramData" / "Watched";
    fs::create_directories(folder_);
    // Writes three bytes, the size the write-time test reads back.
    std::ofstream(folder_ / "product.cfg") << "one";
    // The path is given in lower case while the folder was made as ProgramData\Watched, so the
    // watch relies on case-insensitive lookup; FALSE leaves sub-folders unwatched.
    handle_ = FindFirstChangeNotificationW(LR"(C:\programdata\watched)", FALSE,
                                           FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // Only a handle SetUp actually opened is closed; a failed open leaves INVALID_HANDLE_VALUE
    // here.
    if (handle_ != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(FindCloseChangeNotification(handle_));
    }
    machine_test::TearDown();
  }
  fs::path folder_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

TEST_F(ChangeNotification, AWriteSignalsAndTheHandleStaysSignalledUntilReArmed) {
  // Nothing has changed yet, so the short wait must time out.
  EXPECT_FALSE(poll_wait(handle_, 50ms));
  std::ofstream(folder_ / "product.cfg", std::ios::app) << "two";
  ASSERT_TRUE(poll_wait(handle_));
  EXPECT_TRUE(poll_wait(handle_, 0ms));  // still signalled
  // Re-arming clears the signal; with no further change the next wait times out.
  ASSERT_TRUE(FindNextChangeNotification(handle_));
  EXPECT_FALSE(poll_wait(handle_, 50ms));
}

TEST_F(ChangeNotification, ChangesAfterTheWaitAreKeptForTheReArmedHandle) {
  std::ofstream(folder_ / "product.cfg", std::ios::app) << "two";
  ASSERT_TRUE(poll_wait(handle_));
  std::ofstream(folder_ / "product.cfg", std::ios::app) << "three";  // after the wait, before the re-arm
  // The change made before the re-arm is still pending, so the re-armed handle signals for it.
  ASSERT_TRUE(FindNextChangeNotification(handle_));
  EXPECT_TRUE(poll_wait(handle_, 5s));
}

TEST_F(ChangeNotification, ReplaceByRenameAndDeletionSignal) {
  // Creating a new name signals first; the handle is re-armed before each following step so each
  // change is seen on its own.
  std::ofstream(folder_ / "product.cfg.new") << "new";
  ASSERT_TRUE(poll_wait(handle_));
  ASSERT_TRUE(FindNextChangeNotification(handle_));
  fs::rename(folder_ / "product.cfg.new", folder_ / "product.cfg");
  ASSERT_TRUE(poll_wait(handle_));
  ASSERT_TRUE(FindNextChangeNotification(handle_));
  fs::remove(folder_ / "product.cfg");
  EXPECT_TRUE(poll_wait(handle_));
}

TEST_F(ChangeNotification, ChangesElsewhereDoNotSignal) {
  fs::create_directories(folder_ / "sub");
  ASSERT_TRUE(poll_wait(handle_));  // creating the sub-folder is a name change of the folder itself
  ASSERT_TRUE(FindNextChangeNotification(handle_));
  // Neither a file in the unwatched sub-folder nor one beside the watched folder may signal.
  std::ofstream(folder_ / "sub" / "deep.txt") << "x";
  std::ofstream(drive_c() / "ProgramData" / "other.txt") << "x";
  EXPECT_FALSE(poll_wait(handle_, 100ms));
}

TEST_F(ChangeNotification, BadFoldersAndHandles) {
  EXPECT_EQ(FindFirstChangeNotificationW(LR"(C:\ProgramData\Missing)", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A file rather than a folder is refused with ERROR_DIRECTORY.
  EXPECT_EQ(FindFirstChangeNotificationW(LR"(C:\ProgramData\Watched\product.cfg)", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  // A handle value not obtained from FindFirstChangeNotification.
  EXPECT_FALSE(FindNextChangeNotification(reinterpret_cast<HANDLE>(0x4321)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ChangeNotification, FileAttributesExGivesTheWriteTime) {
  WIN32_FILE_ATTRIBUTE_DATA before{}, after{};
  // The upper-case name shows the attribute lookup also ignores case.
  ASSERT_TRUE(GetFileAttributesExW(LR"(C:\ProgramData\Watched\PRODUCT.cfg)", GetFileExInfoStandard, &before));
  EXPECT_EQ(before.nFileSizeLow, 3u);
  fs::last_write_time(folder_ / "product.cfg", fs::last_write_time(folder_ / "product.cfg") + 1500ms);
  ASSERT_TRUE(GetFileAttributesExW(LR"(C:\ProgramData\Watched\product.cfg)", GetFileExInfoStandard, &after));
  // Joins the two 32-bit halves into one 64-bit count of 100-nanosecond ticks.
  const auto ticks = [](FILETIME t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  // Worked: 1500 ms is 1,500,000 microseconds at ten ticks each, so 15,000,000.
  EXPECT_EQ(ticks(after.ftLastWriteTime) - ticks(before.ftLastWriteTime), 15000000ull);
  EXPECT_FALSE(GetFileAttributesExW(LR"(C:\ProgramData\Watched\none)", GetFileExInfoStandard, &after));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
