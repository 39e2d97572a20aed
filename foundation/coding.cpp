/*
 * Converts bytes to lower-case hex text, and Base64 text back to bytes; neither function keeps any
 * state.
 */
#include "foundation/coding.h"

namespace replay::coding {

std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string result;
  result.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    // The high nibble indexes the table first, so byte 0xA7 gives "a" and then "7".
    result.push_back(digits[b >> 4]);
    result.push_back(digits[b & 0x0F]);
  }
  return result;
}

std::string from_base64(const std::string& text) {
  std::string result;
  result.reserve(text.size() / 4 * 3 + 3);
  unsigned int bits = 0;
  int count = 0;
  for (char c : text) {
    unsigned int value;
    if (c >= 'A' && c <= 'Z') value = static_cast<unsigned int>(c - 'A');
    else if (c >= 'a' && c <= 'z') value = static_cast<unsigned int>(c - 'a' + 26);
    else if (c >= '0' && c <= '9') value = static_cast<unsigned int>(c - '0' + 52);
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c == '=') continue;
    else throw translate::invalid_codeword("Invalid Codeword 0x%.2X", static_cast<unsigned int>(static_cast<unsigned char>(c)));
    // Each symbol adds six bits, and once eight or more are waiting, the top eight leave as a
    // byte. For "TQ", 19 and then 16 make 1232 with 12 bits; 1232 >> 4 gives 77 ("M"), and 4 bits
    // stay pending.
    bits = (bits << 6) | value;
    count += 6;
    if (count >= 8) {
      count -= 8;
      result.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return result;
}

}  // namespace replay::coding
