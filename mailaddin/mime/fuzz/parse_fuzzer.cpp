// libFuzzer target for the MIME reader and writer: any input must either parse into a tree or fail with one of
// the model's exceptions, and a parsed tree must be writable and readable again, without crashes, hangs or
// unbounded memory.
//
// Build (clang only; the option adds -fsanitize=fuzzer,address to this target and coverage to the library):
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
//         -DCMAKE_C_COMPILER=clang -DBUILD_FUZZERS=ON -DBUILD_TESTING=OFF
//   cmake --build build/fuzz --target mime_parse_fuzzer
// Run, seeded with the sample messages of the tests (new inputs go to the first folder):
//   mkdir -p build/fuzz/corpus
//   build/fuzz/mailaddin/mime/mime_parse_fuzzer build/fuzz/corpus mailaddin/mime/tests/data \
//         -max_len=65536 -timeout=10 -rss_limit_mb=2048 -max_total_time=300
// A crash leaves crash-<hash> in the current folder; replay it with
//   build/fuzz/mailaddin/mime/mime_parse_fuzzer crash-<hash>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "mailaddin/mime/entity.h"
#include "mailaddin/mime/internal.h"

namespace m = replay::internet::message2;

namespace {

// A name an RFC 2231 form can carry: attribute characters without "*".
bool plain_token(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 127 || std::string_view("*'%()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

// A parameter changed to a non-ASCII value must be written in a form that reads back as that value.
void exercise_parameters(const m::entity& part, const char* header) {
  m::header_type::parametized_value_type value;
  if (!part.get_header(header, value)) return;
  value.charset = "utf-8";
  for (std::size_t i = 0; i < value.parameters.size(); ++i) {
    if (!plain_token(value.parameters[i].first)) return;
    for (std::size_t k = 0; k < i; ++k)
      if (m::detail::iequal(value.parameters[k].first, value.parameters[i].first)) return;
  }
  if (value.parameters.empty()) return;
  auto& [name, wide] = value.parameters.front();
  wide += L"\u00e9";
  m::header_type::parametized_value_type back;
  back.read(value.write());
  if (back.parameter(name) != wide) __builtin_trap();
}

void exercise(m::entity& root) {
  for (m::entity* part : root.find_parts("", false)) {
    try {
      part->attachment_info();
      part->transfer_encoding();
      exercise_parameters(*part, "Content-Type");
      exercise_parameters(*part, "Content-Disposition");
      if (part->content_type.compare(0, 5, "text/") == 0) {
        const std::wstring text = part->get_text();
        part->set_text(L"[x]\n" + text);
      }
    } catch (const std::exception&) {
      // Conversions may refuse a charset or character; the model reports it and stays usable.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Both ways of reading uuencoded blocks, chosen by the input's length so that the seeds stay whole messages.
  m::parse_options options;
  options.uuencoded = (size & 1) ? m::uuencoded_blocks::as_attachments : m::uuencoded_blocks::as_text;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    auto root = m::entity::parse(text, options);
    std::string written;
    for (const auto& line : root->serialise()) written += line + "\r\n";
    if (root->serialise_text() != written) __builtin_trap();  // the text form must be the lines joined
    auto again = m::entity::parse(written, options);
    exercise(*again);
    written.clear();
    for (const auto& line : again->serialise()) written += line + "\r\n";
    if (again->serialise_text() != written) __builtin_trap();
  } catch (const std::exception&) {
    // depth_limit, header_limit, invalid_codeword and the code-page failures are the model's defined answers.
  }
  return 0;
}
