// Registry value reads per second: the Win32 calls on an open key, a whole open-read-close as the product's
// settings readers do it, the value writes that setup and the add-in make, and the same reads through
// replay::registry2::key.
#include <benchmark/benchmark.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <memory>
#include <string>

#include "foundation/registry.h"

namespace {

// Gives each benchmark a scoped machine and a key that already holds its values, all built before
// the timed loop starts. The handle stays open for the fixture's lifetime, and the benchmarks that
// read or write through m.key rely on that.
struct machine_with_values {
  // Declared before key so it is constructed first; the destructor body closes the key before this
  // member is destroyed.
  platform::testing::scoped_machine machine;
  HKEY key = nullptr;
  machine_with_values() {
    // Full access because the same handle serves both the reads and the writes in
    // BM_RegSetValueExW_Dword.
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanel\\DNPRO", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    const DWORD one = 1;
    // The 4 is sizeof(DWORD).
    RegSetValueExW(key, L"NoOppositeProduct", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    const std::wstring path = L"C:\\Program Files\\Corvanel\\Tray\\UlmaricTray.exe";
    // The byte count includes the terminating null: a path of N wide characters gives (N + 1) * 2
    // bytes.
    RegSetValueExW(key, L"TrayPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR)));
    // Adds Setting0 to Setting49, each holding its own index; int is 4 bytes on Windows, so &i
    // serves as DWORD data.
    for (int i = 0; i < 50; ++i) {  // a key of realistic size
      const std::wstring name = L"Setting" + std::to_wstring(i);
      RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
    }
  }
  ~machine_with_values() { RegCloseKey(key); }
};

void BM_RegQueryValueExW_Dword(benchmark::State& state) {
  machine_with_values m;
  for (auto _ : state) {
    // size is reset on every pass because RegQueryValueExW overwrites it with the length it
    // returned.
    DWORD value = 0, size = 4, type = 0;
    RegQueryValueExW(m.key, L"NoOppositeProduct", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegQueryValueExW_Dword);

// Size first, then the data: the two calls a string read makes.
void BM_RegQueryValueExW_StringTwoCalls(benchmark::State& state) {
  machine_with_values m;
  WCHAR buffer[256];
  for (auto _ : state) {
    DWORD size = 0, type = 0;
    // With a null data pointer, this call only fills size; the second call passes that size with
    // the 256-character buffer, which is room enough for the path.
    RegQueryValueExW(m.key, L"TrayPath", nullptr, &type, nullptr, &size);
    RegQueryValueExW(m.key, L"TrayPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    benchmark::DoNotOptimize(buffer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegQueryValueExW_StringTwoCalls);

// Opens and closes the key on every pass, so the handle's cost is timed, unlike
// BM_RegQueryValueExW_Dword, which reuses m.key.
void BM_OpenQueryClose(benchmark::State& state) {
  machine_with_values m;
  for (auto _ : state) {
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanel\\DNPRO", 0, KEY_READ, &key);
    DWORD value = 0, size = 4;
    // A null type pointer, because the reader does not need the type.
    RegQueryValueExW(key, L"NoOppositeProduct", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenQueryClose);

void BM_RegSetValueExW_Dword(benchmark::State& state) {
  machine_with_values m;
  // The value changes on every pass, so each write stores new data; the first write creates
  // Counter.
  DWORD value = 0;
  for (auto _ : state) {
    ++value;
    RegSetValueExW(m.key, L"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegSetValueExW_Dword);

void BM_Registry2GetDword(benchmark::State& state) {
  machine_with_values m;
  // Built once outside the loop, so only get_dword is timed.
  replay::registry2::key key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanel\\DNPRO", false);
  for (auto _ : state) benchmark::DoNotOptimize(key.get_dword(L"NoOppositeProduct"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Registry2GetDword);

void BM_Registry2GetString(benchmark::State& state) {
  machine_with_values m;
  replay::registry2::key key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanel\\DNPRO", false);
  for (auto _ : state) benchmark::DoNotOptimize(key.get_string(L"TrayPath"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Registry2GetString);

// What the settings readers do for each value: open the key, read, close.
void BM_Registry2OpenAndGetString(benchmark::State& state) {
  machine_with_values m;
  for (auto _ : state) {
    // Built inside the loop, so the open and close are timed too; compare with
    // BM_Registry2GetString.
    replay::registry2::key key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanel\\DNPRO", false);
    benchmark::DoNotOptimize(key.get_string(L"TrayPath"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Registry2OpenAndGetString);

}  // namespace

BENCHMARK_MAIN();
