// libFuzzer target for the mail client's message model: any input gives a message whose attachments can be
// listed, read (or refused as unreadable) and deleted one by one, without crashes, hangs or unbounded memory, and
// every deletion leaves one attachment fewer. A message within the bound of parts, kept through its deletions,
// cuts what the same message read afresh cuts and lists what a fresh reading of its text lists.
//
// Build (clang only):
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
//         -DCMAKE_C_COMPILER=clang -DBUILD_FUZZERS=ON -DBUILD_TESTING=OFF
//   cmake --build build/fuzz --target outlook_message_fuzzer
// Run, seeded with the MIME model's sample messages:
//   mkdir -p build/fuzz/outlook_corpus
//   build/fuzz/platform/outlook/outlook_message_fuzzer build/fuzz/outlook_corpus mailaddin/mime/tests/data \
//         -max_len=65536 -timeout=10 -rss_limit_mb=2048 -max_total_time=300
#include <platform/outlook_message.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::outlook::message m(std::string(reinterpret_cast<const char*>(data), size));
  const bool within_bound = m.parts_read() < platform::outlook::max_parts;
  m.header("Subject");
  m.recipients();
  for (std::size_t round = 0; round < 8; ++round) {
    const auto list = m.attachments();
    if (list.empty()) break;
    for (std::size_t i = 0; i < list.size(); ++i) {
      try {
        m.attachment_bytes(i);
      } catch (const platform::outlook::unreadable_part&) {
        if (!list[i].unreadable) __builtin_trap();
      }
    }
    // The last one first, as the add-in deletes; then the first.
    const std::size_t victim = (round & 1) ? 0 : list.size() - 1;
    platform::outlook::message fresh(m.raw());
    try {
      m.delete_attachment(victim);
      if (within_bound) fresh.delete_attachment(victim);
    } catch (const std::exception&) {
      __builtin_trap();
    }
    if (m.attachments().size() >= list.size()) __builtin_trap();
    if (within_bound) {
      if (m.raw() != fresh.raw()) __builtin_trap();
      const platform::outlook::message reread(m.raw());
      const auto& kept = m.attachments();
      const auto& read = reread.attachments();
      if (kept.size() != read.size()) __builtin_trap();
      for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].file_name != read[i].file_name || kept[i].type != read[i].type ||
            kept[i].unreadable != read[i].unreadable)
          __builtin_trap();
        if (!kept[i].unreadable && m.attachment_bytes(i) != reread.attachment_bytes(i)) __builtin_trap();
      }
    }
  }
  return 0;
}
