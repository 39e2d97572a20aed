// replay::md5: the MD5 message digest of RFC 1321, over byte strings and files.
//
// Used to derive identifiers from texts and to fingerprint files (the configuration cache compares a file's
// digest with the one it saw last). Not for security: MD5 is broken as a cryptographic hash.
//
// One object digests one input; it is not shared between threads. digest() finalizes the object once, and
// later calls answer the same bytes; update() after that is ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace replay {

class md5 {
 public:
  // Starts a digest and processes bytes (empty allowed).
  explicit md5(std::string_view bytes = {});

  void update(std::string_view bytes);
  void update(const void* data, std::size_t size);

  // The 16 bytes of the digest: the state words A, B, C, D, each least significant byte first.
  std::string digest();
  // The digest as 32 lower-case hexadecimal digits.
  std::string hex_digest();

  // The digest of a file's content, read in blocks of 8192 bytes with sharing allowed; path is a Windows path
  // (wide, so that names outside the ANSI code page are found). A file that cannot be opened or read gives no digest
  // (never the digest of no input, which would let an unreadable file pass for an unchanged empty one).
  static std::optional<md5> from_file(const std::wstring& path);

 private:
  void transform(const std::uint8_t* block);

  std::array<std::uint32_t, 4> state_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
  std::uint64_t bits_ = 0;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  bool finalized_ = false;
  std::string digest_;
};

}  // namespace replay
