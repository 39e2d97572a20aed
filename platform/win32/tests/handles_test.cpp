/*
 * Tests the process's handle table: closing a value that was never registered, or one already
 * closed, fails; a closed handle's value is not handed out again; and an object looked up through
 * a handle stays alive while that reference is held, even after the handle is closed. The last
 * test checks that the machine fixture lays out a fresh machine with drive C, the user's folders
 * and the session folder.
 */
#include <errhandlingapi.h>
#include <handleapi.h>
#include <winerror.h>

#include <platform/machine.h>
#include <platform/testing/test_machine.h>

#include "kernel_object.h"

#include <gtest/gtest.h>

namespace {

using platform::win32::kernel_object;

TEST(Handles, CloseOfUnknownHandleFailsWithInvalidHandle) {
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x1234)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

TEST(Handles, ValuesAreNeverReusedAndCloseTwiceFails) {
  HANDLE a = platform::win32::register_handle(std::make_shared<kernel_object>());
  ASSERT_TRUE(CloseHandle(a));
  HANDLE b = platform::win32::register_handle(std::make_shared<kernel_object>());
  EXPECT_NE(a, b);
  EXPECT_FALSE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(b));
}

TEST(Handles, ObjectOutlivesItsHandleWhileHeld) {
  auto object = std::make_shared<kernel_object>();
  std::weak_ptr<kernel_object> watch = object;
  HANDLE h = platform::win32::register_handle(std::move(object));
  // The shared pointer from lookup_handle keeps the object alive after CloseHandle. Only resetting
  // it lets the weak pointer expire.
  auto held = platform::win32::lookup_handle(h);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_FALSE(watch.expired());
  held.reset();
  EXPECT_TRUE(watch.expired());
}

class Machine : public platform::testing::machine_test {};

TEST_F(Machine, FixtureLaysOutAFreshMachine) {
  EXPECT_EQ(platform::machine::root(), machine_root());
  EXPECT_TRUE(std::filesystem::is_directory(drive_c() / "ProgramData"));
  EXPECT_TRUE(std::filesystem::is_directory(drive_c() / "Users" / platform::machine::user_name() / "AppData/Roaming"));
  EXPECT_TRUE(std::filesystem::is_symlink(machine_root() / "dosdevices" / "c:"));
  EXPECT_TRUE(std::filesystem::is_directory(platform::machine::session_run_folder()));
}

}  // namespace
