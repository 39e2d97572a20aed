// Log lines per second written by four threads into one file, beside the same lines written with a plain
// fwrite under a std::mutex. The log's extra cost is the machine-wide mutex, the seek to the end and the
// per-line write call that let several processes share the file.
#include <foundation/log/file.h>

#include <platform/testing/test_machine.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace {

const std::string prefix = "2026/01/02 03:04:05 #  ";
const std::string text = "[1234] scan progress: C:\\Users\\someone\\Documents\\report-2026.docx";

std::unique_ptr<platform::testing::scoped_machine> machine;
std::unique_ptr<replay::log::file> log_file;
std::FILE* plain = nullptr;
std::mutex plain_lock;

void BM_LogFile(benchmark::State& state) {
  if (state.thread_index() == 0) {
    machine = std::make_unique<platform::testing::scoped_machine>();
    log_file = std::make_unique<replay::log::file>(L"C:\\ProgramData\\bench", 0x40000000, 1);
  }
  for (auto _ : state) log_file->write(0, prefix, text);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    log_file.reset();
    machine.reset();
  }
}
BENCHMARK(BM_LogFile)->Threads(4)->UseRealTime();

void BM_PlainFwrite(benchmark::State& state) {
  if (state.thread_index() == 0) {
    machine = std::make_unique<platform::testing::scoped_machine>();
    plain = std::fopen((machine->drive_c() / "ProgramData/plain.txt").c_str(), "ab");
  }
  const std::string line = prefix + text + "\r\n";
  for (auto _ : state) {
    std::lock_guard guard(plain_lock);
    std::fwrite(line.data(), 1, line.size(), plain);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    std::fclose(plain);
    machine.reset();
  }
}
BENCHMARK(BM_PlainFwrite)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
