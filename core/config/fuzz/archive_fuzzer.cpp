// libFuzzer target for the configuration archive reader: any text must either read into each record or fail with
// an exception of the standard family, without crashes, hangs or unbounded memory; a text that reads must write
// a text that reads back to the same record (the second writing equals the first).
//
// Build (clang only; the option adds -fsanitize=fuzzer,address to this target and coverage to the library):
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
//         -DCMAKE_C_COMPILER=clang -DBUILD_FUZZERS=ON -DBUILD_TESTING=OFF
//   cmake --build build/fuzz --target config_archive_fuzzer
// Run, seeded with archives of each record and class version (new inputs go to the first folder):
//   mkdir -p build/fuzz/config-corpus
//   build/fuzz/core/config/config_archive_fuzzer build/fuzz/config-corpus core/config/fuzz/seeds \
//         -dict=core/config/fuzz/archive.dict -max_len=16384 -timeout=10 -rss_limit_mb=2048 -max_total_time=300
// A crash leaves crash-<hash> in the current folder; replay it with
//   build/fuzz/core/config/config_archive_fuzzer crash-<hash>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <type_traits>

#include "core/config/archive.h"
#include "core/config/protection.h"
#include "core/config/spyware_impl.h"
#include "core/config/spyware_sys_impl.h"
#include "core/config/suite_impl.h"

namespace {

// What a save writes: a suite keeps the class version it was read with in its tag.
template <class Record>
std::string saved(const Record& record) {
  std::string text = config::write_archive(record);
  if constexpr (std::is_same_v<Record, config::suite_impl>) config::fix_suite_header(record, text);
  return text;
}

template <class Record>
void read_and_write_back(const std::string& text) {
  Record record;
  try {
    config::read_archive(text, record);
  } catch (const std::exception&) {
    return;  // damaged_archive and the library's errors are the reader's defined answers
  }
  const std::string written = saved(record);
  Record again;
  config::read_archive(written, again);  // throws (and so fails the run) when what was read cannot be written back
  if (saved(again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  read_and_write_back<config::suite_impl>(text);
  read_and_write_back<config::spyware_impl>(text);
  read_and_write_back<config::spyware_sys_impl>(text);
  return 0;
}
