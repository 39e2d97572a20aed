// Sections backed by the paging file: named ones shared between processes, unnamed ones within the process.
#include <gtest/gtest.h>
#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "handle_guard.h"

namespace {

class Sections : public platform::testing::machine_test {};

const wchar_t* const name = L"Global\\section-test";

// Reads the first 8 bytes of a view as an atomic counter, so the parent and the child can add to
// it at the same time without losing increments.
std::atomic<std::uint64_t>* counter_of(void* view) { return static_cast<std::atomic<std::uint64_t>*>(view); }

// A named section is the same bytes in every process that holds it, starts as zeros, keeps its first size, and is
// forgotten once the last handle and view are gone; a view outlives its handle.
TEST_F(Sections, ANamedSectionIsSharedBetweenProcessesUntilTheLastHolderLetsGo) {
  HANDLE first = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
  ASSERT_TRUE(first);
  // ERROR_SUCCESS marks a newly created section, as opposed to ERROR_ALREADY_EXISTS when an
  // existing one is reopened.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  void* view = MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  ASSERT_TRUE(view);
  EXPECT_EQ(counter_of(view)->load(), 0u);
  ASSERT_TRUE(CloseHandle(first));  // the view keeps the section

  platform::testing::child_process child([](platform::testing::child_process&) {
    // The child asks for 65536 bytes but receives the existing 4096-byte section, which
    // ERROR_ALREADY_EXISTS reports.
    handle_guard again(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, name));
    if (!again.h || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
    void* mine = MapViewOfFile(again, FILE_MAP_WRITE, 0, 0, 0);
    if (!mine) return 2;
    // 8192 bytes exceeds the 4096 the section was first made with.
    if (MapViewOfFile(again, FILE_MAP_WRITE, 0, 0, 8192)) return 3;  // the first creator's size holds
    for (int i = 0; i < 1000; ++i) counter_of(mine)->fetch_add(1);
    return UnmapViewOfFile(mine) ? 0 : 4;
  });
  // Parent and child each add 1000 at the same time. The atomic adds make the total exactly 2000.
  for (int i = 0; i < 1000; ++i) counter_of(view)->fetch_add(1);
  ASSERT_EQ(child.wait(), 0);
  EXPECT_EQ(counter_of(view)->load(), 2000u);

  handle_guard opened(OpenFileMappingW(FILE_MAP_READ, FALSE, name));
  ASSERT_TRUE(opened.h);
  // A handle opened for FILE_MAP_READ cannot be mapped for writing.
  EXPECT_FALSE(MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(opened.h);
  // The handle is closed here rather than at scope end so that, once the view below is unmapped,
  // nothing holds the section.
  opened.h = nullptr;
  ASSERT_TRUE(UnmapViewOfFile(view));

  EXPECT_FALSE(OpenFileMappingW(FILE_MAP_READ, FALSE, name)) << "nobody holds it any more";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  handle_guard fresh(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name));
  ASSERT_TRUE(fresh.h);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  void* new_view = MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0);
  ASSERT_TRUE(new_view);
  // The name was free again, so this is a new 4096-byte section rather than the one that held
  // 2000.
  EXPECT_EQ(counter_of(new_view)->load(), 0u) << "a new section starts as zeros";
  UnmapViewOfFile(new_view);
}

TEST_F(Sections, TwoViewsOfAnUnnamedSectionShowTheSameBytes) {
  // 3 * 65536 = 196608 bytes. The second view starts at 65536, a multiple of the granularity, and
  // spans 100 bytes.
  handle_guard section(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 65536, nullptr));
  ASSERT_TRUE(section.h);
  auto* whole = static_cast<char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  auto* second = static_cast<char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 65536, 100));
  ASSERT_TRUE(whole && second);
  // Seven bytes including the zero, at offset 65536 of the whole view, which is offset 0 of the
  // second view.
  std::memcpy(whole + 65536, "shared", 7);
  EXPECT_STREQ(second, "shared");
  EXPECT_TRUE(UnmapViewOfFile(second));
  EXPECT_TRUE(UnmapViewOfFile(whole));
}

TEST_F(Sections, BadRequestsFail) {
  HANDLE file = CreateFileW(L"C:\\section.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Each CreateFileMappingW runs as the array is initialized, so all three calls happen while the
  // file is still open.
  struct {
    const char* what;
    HANDLE made;
  } refused[] = {
      {"a file's section", CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 4096, nullptr)},
      {"no size", CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr)},
      {"an unknown protection", CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0x80, 0, 4096, nullptr)},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(r.made) << r.what;
  }
  CloseHandle(file);
  EXPECT_FALSE(OpenFileMappingW(FILE_MAP_READ, FALSE, L"Global\\no-such-section"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  handle_guard section(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, nullptr));
  ASSERT_TRUE(section.h);
  // 4096 is not a multiple of the 65536-byte allocation granularity.
  EXPECT_FALSE(MapViewOfFile(section, FILE_MAP_READ, 0, 4096, 0)) << "not at the allocation granularity";
  // 65537 bytes is one past the 65536-byte section.
  EXPECT_FALSE(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 65537)) << "past the end";
  EXPECT_FALSE(MapViewOfFile(reinterpret_cast<HANDLE>(0x4321), FILE_MAP_READ, 0, 0, 0));
  int local = 0;
  // The address of a stack variable is no view, so unmapping it fails with
  // ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(UnmapViewOfFile(&local));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
