/*
 * Computes MD5 in pieces. update gathers bytes into a 64-byte buffer and passes each full block to
 * transform, which mixes it into the four state words. digest appends the padding and the bit
 * length through update itself, reads the state out once and caches the bytes. bits_ counts every
 * byte passed in, so digest saves and restores it around its own padding calls. After that,
 * finalized_ turns later update calls into no-ops and makes later digest calls return the cached
 * bytes.
 */
#include "foundation/md5.h"

#include <cstring>

#include "foundation/coding.h"

namespace replay {
namespace {

// Per-step shift amounts and the constants floor(abs(sin(i + 1)) * 2^32) of RFC 1321, section 3.4.
constexpr std::uint32_t shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr std::uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotation amounts come only from shifts, whose values lie between 4 and 23, so neither shift here
// reaches 32.
std::uint32_t rotate_left(std::uint32_t x, std::uint32_t n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

md5::md5(std::string_view bytes) { update(bytes); }

void md5::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void md5::update(const void* data, std::size_t size) {
  // Ignored after finalization, so bytes fed after digest() cannot change a digest already
  // returned.
  if (finalized_ || size == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(data);
  bits_ += static_cast<std::uint64_t>(size) * 8;
  // A partial block from an earlier call is completed first: with 50 bytes buffered and 20 given,
  // 14 fill it to 64, that block is transformed, and the other 6 start a new buffer.
  if (buffered_) {
    const std::size_t take = std::min(size, buffer_.size() - buffered_);
    std::memcpy(buffer_.data() + buffered_, in, take);
    buffered_ += take;
    in += take;
    size -= take;
    if (buffered_ < buffer_.size()) return;
    transform(buffer_.data());
    buffered_ = 0;
  }
  // Full blocks are transformed straight from the caller's memory; only a tail under 64 bytes is
  // copied to wait in the buffer.
  for (; size >= 64; in += 64, size -= 64) transform(in);
  std::memcpy(buffer_.data(), in, size);
  buffered_ = size;
}

void md5::transform(const std::uint8_t* block) {
  std::uint32_t m[16];
  // Words are read least significant byte first, as MD5 requires, whatever the machine's byte
  // order.
  for (int i = 0; i < 16; ++i)
    m[i] = static_cast<std::uint32_t>(block[i * 4]) | static_cast<std::uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<std::uint32_t>(block[i * 4 + 2]) << 16 | static_cast<std::uint32_t>(block[i * 4 + 3]) << 24;
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    // Each quarter of the 64 steps uses its own mixing function and its own order g of the message
    // words.
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The four registers rotate one place each step; only the new b takes the mixed value.
    const std::uint32_t next = b + rotate_left(a + f + sines[i] + m[g], shifts[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding instead of replacing chains each block onto the result of all blocks before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

std::string md5::digest() {
  if (!finalized_) {
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits_ >> (8 * i));
    static const std::uint8_t padding[64] = {0x80};
    // Padding brings the byte count to 56 modulo 64, leaving room for the 8-byte length. With 10
    // bytes buffered, 46 pad bytes give 64 in all; with 60 or 56 buffered, 60 or 64 pad bytes
    // reach 128. Only the first pad byte is 0x80; the rest are zero.
    const std::size_t pad = buffered_ < 56 ? 56 - buffered_ : 120 - buffered_;
    // update adds the padding and the length to bits_, so the message's own bit count is saved
    // here and restored afterwards.
    const std::uint64_t bits = bits_;
    update(padding, pad);
    update(length, 8);
    bits_ = bits;
    digest_.resize(16);
    for (int w = 0; w < 4; ++w)
      for (int i = 0; i < 4; ++i) digest_[w * 4 + i] = static_cast<char>(state_[w] >> (8 * i));
    finalized_ = true;
  }
  return digest_;
}

std::string md5::hex_digest() { return coding::to_hex(digest()); }

}  // namespace replay
