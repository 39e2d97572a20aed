// Frames between a program and its session's screen server: a 4-byte little-endian length, then that many
// bytes of UTF-8 JSON (one object). A frame longer than max_frame_bytes ends the connection: a whole document
// of the largest page stays far below it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::screen {

constexpr std::uint32_t max_frame_bytes = 64u << 20;

inline std::string frame(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 4);
  auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out.append(payload);
  return out;
}

inline std::uint32_t frame_length(const unsigned char header[4]) {
  return static_cast<std::uint32_t>(header[0]) | (static_cast<std::uint32_t>(header[1]) << 8) |
         (static_cast<std::uint32_t>(header[2]) << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
}

}  // namespace platform::screen
