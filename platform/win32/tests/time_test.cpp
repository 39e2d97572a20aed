/*
 * Covers the timing and version calls: the performance counter's fixed frequency and how fast it
 * advances, a tick count that never goes back, system and local dates within plausible ranges, and
 * the reported Windows version. The version has a default, can be changed by a test, and is
 * restored with reset_windows_version so later tests see the default.
 */
#include <windows.h>

#include <platform/version.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Time, PerformanceCounterRunsAtTenMegahertzAndNeverGoesBack) {
  LARGE_INTEGER f{}, a{}, b{};
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  // 10,000,000 counts per second is 100 ns per count, so the 2 ms sleep below is at least 20,000
  // counts.
  EXPECT_EQ(f.QuadPart, 10000000);
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  Sleep(2);
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  EXPECT_GE(b.QuadPart - a.QuadPart, 20000);  // at least the 2 ms slept
  const ULONGLONG t1 = GetTickCount64();
  EXPECT_GE(GetTickCount64(), t1);
}

TEST(Time, SystemTimeIsAPlausibleDate) {
  SYSTEMTIME utc{}, local{};
  GetSystemTime(&utc);
  GetLocalTime(&local);
  EXPECT_GE(utc.wYear, 2020);
  EXPECT_TRUE(utc.wMonth >= 1 && utc.wMonth <= 12 && utc.wDay >= 1 && utc.wDay <= 31);
  EXPECT_LT(utc.wDayOfWeek, 7);
  EXPECT_LT(utc.wMilliseconds, 1000);
  EXPECT_GE(local.wYear, 2020);
}

TEST(Version, DefaultsToWindows7AndCanBeSetForTests) {
  OSVERSIONINFOEXA ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 6u);
  EXPECT_EQ(ex.dwMinorVersion, 1u);
  EXPECT_EQ(ex.dwBuildNumber, 7601u);
  EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_STREQ(ex.szCSDVersion, "Service Pack 1");
  EXPECT_EQ(ex.wServicePackMajor, 1);
  // GetVersion packs the major version into the low byte, the minor into the next byte and the
  // build into the high word: 6 | 1<<8 | 7601<<16.
  EXPECT_EQ(GetVersion(), 6u | (1u << 8) | (7601u << 16));

  platform::set_windows_version(4, 0, 1381);
  OSVERSIONINFOW w{};
  w.dwOSVersionInfoSize = sizeof w;
  ASSERT_TRUE(GetVersionExW(&w));
  EXPECT_EQ(w.dwMajorVersion, 4u);
  EXPECT_EQ(w.dwBuildNumber, 1381u);
  EXPECT_EQ(w.szCSDVersion[0], L'\0');
  EXPECT_EQ(GetVersion() & 0xFF, 4u);
  platform::reset_windows_version();

  OSVERSIONINFOA wrong{};
  // 12 matches neither structure size, so the call fails with ERROR_INSUFFICIENT_BUFFER.
  wrong.dwOSVersionInfoSize = 12;
  SetLastError(0);
  EXPECT_FALSE(GetVersionExA(&wrong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
