// libFuzzer target for the screen's JSON (include/platform/screen/json.h), which reads what a page and the
// programs send: any input either parses or is refused, without crashes, undefined behaviour or unbounded
// work; what parses is written, and what is written parses again and is written the same (the writer emits
// only JSON, and the same text for the same value).
//
// Build (clang only; BUILD_FUZZERS adds -fsanitize=fuzzer,address,undefined to this target):
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
//         -DCMAKE_C_COMPILER=clang -DBUILD_FUZZERS=ON -DBUILD_TESTING=OFF
//   cmake --build build/fuzz --target screen_json_fuzzer
// Run:
//   mkdir -p build/fuzz/json-corpus
//   build/fuzz/platform/screen/screen_json_fuzzer build/fuzz/json-corpus -max_len=4096 -max_total_time=300
// A crash leaves crash-<hash> in the current folder; replay it with
//   build/fuzz/platform/screen/screen_json_fuzzer crash-<hash>
#include <platform/screen/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = platform::screen::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text, 16);
  if (!v) return 0;
  const std::string once = json::write(*v);
  auto again = json::parse(once, 16);
  if (!again) std::abort();  // the writer wrote something that is not JSON
  if (json::write(*again) != once) std::abort();
  return 0;
}
