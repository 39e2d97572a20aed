// Log lines per second written by four threads into one file, beside spdlog's multi-threaded file logger
// flushing every line: both give the same guarantee, every line handed to the operating system when the call
// returns. The plain fwrite under a std::mutex buffers its lines and gives no such guarantee; it shows the cost
// of the file system alone.
#include <benchmark/benchmark.h>
#include <foundation/log/file.h>
#include <platform/testing/test_machine.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "peer_ratio.h"

namespace {

const std::string prefix = "2026/01/02 03:04:05 #  ";
const std::string text = "[1234] scan progress: C:\\Users\\someone\\Documents\\report-2026.docx";

std::unique_ptr<platform::testing::scoped_machine> machine;
std::unique_ptr<replay::log::file> log_file;
std::shared_ptr<spdlog::logger> peer;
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

void BM_SpdlogFlushEveryLine(benchmark::State& state) {
  if (state.thread_index() == 0) {
    machine = std::make_unique<platform::testing::scoped_machine>();
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(
        (machine->drive_c() / "ProgramData/spdlog.log.txt").string());
    peer = std::make_shared<spdlog::logger>("bench", std::move(sink));
    // The same line as ours: date, time, level mark, two blanks, text, CR LF.
    peer->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y/%m/%d %H:%M:%S #  %v",
                                                                    spdlog::pattern_time_type::local, "\r\n"));
    peer->flush_on(spdlog::level::trace);
  }
  for (auto _ : state) peer->info(text);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    peer.reset();
    machine.reset();
  }
}
BENCHMARK(BM_SpdlogFlushEveryLine)->Threads(4)->UseRealTime();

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

int main(int argc, char** argv) {
  return bench::run_with_ratios(
      argc, argv, {{"BM_LogFile", "BM_SpdlogFlushEveryLine", "goal: at most 1.00x, as many lines a second"}});
}
