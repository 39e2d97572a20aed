// Drives attached to and detached from the machine, and the device-change notices every top-level window hears.
#include <dbt.h>
#include <platform/machine.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "window_recorder.h"

namespace {

namespace fs = std::filesystem;
using test_windows::rec;

class device_change : public test_windows::recorder_test {
 protected:
  // The volume notices heard so far: (window, event, unit mask).
  std::vector<std::tuple<HWND, WPARAM, DWORD>> notices() {
    // Each recorded WM_DEVICECHANGE is read as a volume notice through its lp, checking its type
    // and size before taking the unit mask.
    std::vector<std::tuple<HWND, WPARAM, DWORD>> out;
    for (const auto& r : rec().of(WM_DEVICECHANGE)) {
      const auto* v = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(r.lp);
      EXPECT_EQ(v->dbcv_devicetype, static_cast<DWORD>(DBT_DEVTYP_VOLUME));
      EXPECT_EQ(v->dbcv_size, sizeof(DEV_BROADCAST_VOLUME));
      out.emplace_back(r.hwnd, r.wp, v->dbcv_unitmask);
    }
    return out;
  }
  // Dispatches everything queued and stops once count notices have been heard; otherwise it waits
  // up to 50 ms for new input. Returns false after 30 s.
  bool pump_until(std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      if (notices().size() >= count) return true;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return false;
  }
};

TEST_F(device_change, a_drive_attached_and_detached_reaches_every_top_level_window_with_its_unit_mask) {
  HWND first = test_windows::make_window(L"first");
  HWND hidden_second = test_windows::make_window(L"second");
  // Two top-level windows and one child window, because only top-level windows should hear the
  // notices.
  HWND child = test_windows::make_window(L"child", WS_CHILD, first);
  ASSERT_TRUE(first && hidden_second && child);
  // The folder sits beside the machine root, not inside it, and is removed at the end of the test.
  const fs::path stick = machine_root().parent_path() / (machine_root().filename().string() + "-stick");
  fs::create_directories(stick);
  std::ofstream(stick / "readme.txt") << "on the stick";

  platform::machine::attach_drive(L'E', stick);
  // Attaching must reach both top-level windows, so two notices are expected.
  ASSERT_TRUE(pump_until(2));
  EXPECT_EQ(GetFileAttributesW(L"E:\\readme.txt") != INVALID_FILE_ATTRIBUTES, true);
  // The lowercase letter detaches E:, so drive letters are matched without regard to case.
  platform::machine::detach_drive(L'e');
  ASSERT_TRUE(pump_until(4));
  const auto heard = notices();
  ASSERT_EQ(heard.size(), 4u);  // the child window hears nothing
  for (HWND w : {first, hidden_second}) {
    // Bit n of the unit mask stands for the letter 'A' plus n, so E: is bit 4, the value 16.
    EXPECT_NE(std::find(heard.begin(), heard.end(), std::make_tuple(w, WPARAM{DBT_DEVICEARRIVAL}, DWORD{1u << 4})),
              heard.end());
    EXPECT_NE(
        std::find(heard.begin(), heard.end(), std::make_tuple(w, WPARAM{DBT_DEVICEREMOVECOMPLETE}, DWORD{1u << 4})),
        heard.end());
  }
  EXPECT_EQ(GetFileAttributesW(L"E:\\readme.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(fs::exists(stick / "readme.txt"));  // detaching leaves the folder as it is
  fs::remove_all(stick);
}

TEST_F(device_change, only_a_free_letter_other_than_c_and_z_can_be_attached_and_only_an_attached_one_detached) {
  const fs::path folder = drive_c() / "stick";
  fs::create_directories(folder);
  // C and Z are rejected, and so are a digit and a colon, which are not letters.
  for (wchar_t taken : {L'C', L'z', L'1', L':'})
    EXPECT_THROW(platform::machine::attach_drive(taken, folder), fs::filesystem_error);
  EXPECT_THROW(platform::machine::attach_drive(L'F', drive_c() / "none"), fs::filesystem_error);
  platform::machine::attach_drive(L'F', folder);
  // F is already attached, and the lowercase letter still counts as the same drive.
  EXPECT_THROW(platform::machine::attach_drive(L'f', folder), fs::filesystem_error);
  EXPECT_TRUE(platform::machine::detach_drive(L'F'));
  // A second detach finds nothing attached and returns false instead of throwing.
  EXPECT_FALSE(platform::machine::detach_drive(L'F'));
  EXPECT_THROW(platform::machine::detach_drive(L'C'), fs::filesystem_error);
  // The refused detach of C leaves its dosdevices link in place.
  EXPECT_TRUE(fs::exists(machine_root() / "dosdevices" / "c:"));
}

}  // namespace
