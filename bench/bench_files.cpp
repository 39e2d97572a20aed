// The cost of the machine's path mapping and of the file calls built on it: every file call maps its path,
// and a component written in another case than on disk costs a listing of its folder.
#include <fileapi.h>
#include <handleapi.h>
#include <platform/paths.h>
#include <platform/testing/test_machine.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A folder of `files` entries at C:\ProgramData\Corvanel\Dornavel.
void lay_out(const platform::testing::scoped_machine& m, int files) {
  const fs::path d = m.drive_c() / "ProgramData/Corvanel/Dornavel";
  fs::create_directories(d);
  for (int i = 0; i < files; ++i) std::ofstream(d / ("file" + std::to_string(i) + ".cfg")) << "x";
  std::ofstream(d / "product.cfg") << "x";
}

void BM_MapExactCase(benchmark::State& state) {
  platform::testing::scoped_machine m;
  lay_out(m, static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(platform::paths::to_host(L"C:\\ProgramData\\Corvanel\\Dornavel\\product.cfg"));
}
BENCHMARK(BM_MapExactCase)->Arg(10)->Arg(1000);

void BM_MapOtherCase(benchmark::State& state) {
  platform::testing::scoped_machine m;
  lay_out(m, static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(platform::paths::to_host(L"c:\\programdata\\corvanel\\dornavel\\PRODUCT.CFG"));
}
BENCHMARK(BM_MapOtherCase)->Arg(10)->Arg(1000);

void BM_AppendLine(benchmark::State& state) {
  platform::testing::scoped_machine m;
  lay_out(m, 10);
  HANDLE h = CreateFileW(L"C:\\ProgramData\\Corvanel\\Dornavel\\bench.log.txt", GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  const std::string line = "2026/01/02 03:04:05 #  [1234] a line of the process log\r\n";
  for (auto _ : state) {
    SetFilePointer(h, 0, nullptr, FILE_END);
    DWORD n = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
  }
  CloseHandle(h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_AppendLine);

void BM_OpenClose(benchmark::State& state) {
  platform::testing::scoped_machine m;
  lay_out(m, 10);
  for (auto _ : state) {
    HANDLE h = CreateFileW(L"C:\\ProgramData\\Corvanel\\Dornavel\\product.cfg", GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    CloseHandle(h);
  }
}
BENCHMARK(BM_OpenClose);

}  // namespace

BENCHMARK_MAIN();
