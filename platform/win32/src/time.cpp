// System time, tick counts, the performance counter and the reported Windows version.
#include <platform/clock.h>
#include <errhandlingapi.h>
#include <profileapi.h>
#include <sysinfoapi.h>
#include <winerror.h>

#include <platform/version.h>

#include <time.h>

#include <atomic>
#include <cstring>

namespace {

// struct tm counts years from 1900 and months from 0, hence the +1900 and +1; the milliseconds
// come from the nanoseconds, e.g. 123456789 ns gives 123.
void fill(const timespec& ts, bool local, LPSYSTEMTIME out) {
  struct tm tm {};
  if (local) localtime_r(&ts.tv_sec, &tm);
  else gmtime_r(&ts.tv_sec, &tm);
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  out->wSecond = static_cast<WORD>(tm.tm_sec);
  out->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

// The result of clock_gettime is not checked; because ts starts zeroed, a failed call yields a
// zero time.
timespec now(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return ts;
}

struct version {
  DWORD major, minor, build;
};
constexpr version default_version{6, 1, 7601};
// The three parts are separate atomics, so a reader running during set_windows_version may see old
// and new parts mixed, though no single part is torn.
std::atomic<DWORD> major_version{default_version.major};
std::atomic<DWORD> minor_version{default_version.minor};
std::atomic<DWORD> build_number{default_version.build};

// Only build 7601 reports a service pack name; every other build gets an empty string.
const char* service_pack(DWORD build) { return build == 7601 ? "Service Pack 1" : ""; }

template <class Info, class Ex, class Char>
BOOL get_version(Info* info) {
  // Both the plain and the Ex size are accepted; a null pointer or any other size fails with
  // ERROR_INSUFFICIENT_BUFFER.
  if (!info || (info->dwOSVersionInfoSize != sizeof(Info) && info->dwOSVersionInfoSize != sizeof(Ex))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const DWORD build = build_number.load();
  info->dwMajorVersion = major_version.load();
  info->dwMinorVersion = minor_version.load();
  info->dwBuildNumber = build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  const char* sp = service_pack(build);
  std::size_t i = 0;
  // The ASCII name is widened character by character, then the rest of the 128-element field is
  // zero-filled.
  for (; sp[i]; ++i) info->szCSDVersion[i] = static_cast<Char>(sp[i]);
  for (; i < 128; ++i) info->szCSDVersion[i] = 0;
  // The Ex fields are written only when the caller declared the Ex size, which is what makes the
  // reinterpret_cast valid.
  if (info->dwOSVersionInfoSize == sizeof(Ex)) {
    auto* ex = reinterpret_cast<Ex*>(info);
    ex->wServicePackMajor = build == 7601 ? 1 : 0;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    ex->wProductType = VER_NT_WORKSTATION;
    ex->wReserved = 0;
  }
  return TRUE;
}

}  // namespace

namespace platform {

void set_windows_version(DWORD major, DWORD minor, DWORD build) {
  major_version = major;
  minor_version = minor;
  build_number = build;
}

void reset_windows_version() {
  set_windows_version(default_version.major, default_version.minor, default_version.build);
}

}  // namespace platform

void GetLocalTime(LPSYSTEMTIME lpSystemTime) { fill(now(CLOCK_REALTIME), true, lpSystemTime); }

void GetSystemTime(LPSYSTEMTIME lpSystemTime) { fill(now(CLOCK_REALTIME), false, lpSystemTime); }

// The process clock, so that tests driving window timers with manual time see the same ticks.
ULONGLONG GetTickCount64() { return platform::clock::now_ms(); }

// Truncating to 32 bits wraps the count every 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (!lpPerformanceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const timespec ts = now(CLOCK_MONOTONIC);
  // The count is in 100 ns units, matching the frequency of 10000000 below; e.g. 2 s and 500 ns
  // give 20000005.
  lpPerformanceCount->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  lpFrequency->QuadPart = 10000000;
  return TRUE;
}

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  return get_version<OSVERSIONINFOA, OSVERSIONINFOEXA, CHAR>(lpVersionInformation);
}

BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  return get_version<OSVERSIONINFOW, OSVERSIONINFOEXW, WCHAR>(lpVersionInformation);
}

DWORD GetVersion() {
  // Packs the major version into the low byte, the minor into the next byte and the build into the
  // high 16 bits; e.g. 6.1.7601 gives 0x1DB10106.
  return (major_version.load() & 0xFF) | ((minor_version.load() & 0xFF) << 8) | ((build_number.load() & 0xFFFF) << 16);
}
