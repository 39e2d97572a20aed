/*
 * Implements the base64, quoted-printable, uuencode and hexadecimal transfer codings. The
 * streaming encoders and decoders keep partial state between put calls (held bits and their count,
 * pending bytes, the open line), so input may arrive in pieces and finish flushes whatever is
 * left. The line encoders gather finished lines in lines_: base64 in 57-byte pieces,
 * quoted-printable soft-broken at 75 characters, and plain text split at its own line breaks. The
 * strict decoders throw through throw_invalid_codeword, while the base64 decoder silently skips
 * characters outside its alphabet.
 */
#include "mailaddin/mime/codings.h"

#include <array>
#include <cstring>

#include "foundation/coding.h"

namespace replay::internet::message2 {

namespace {

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char hex_digits[] = "0123456789ABCDEF";

// -1: not in the alphabet.
constexpr std::array<signed char, 256> make_base64_table() {
  std::array<signed char, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(base64_alphabet[i])] = static_cast<signed char>(i);
  return table;
}
constexpr auto base64_table = make_base64_table();

constexpr std::array<bool, 256> make_qp_escape_table() {
  std::array<bool, 256> table{};
  // A space (32) is not escaped here; end_line encodes it only when it ends a line. A tab (9) is
  // below 32, so it is always escaped.
  for (int i = 0; i < 256; ++i) table[i] = i < 32 || i == '=' || i >= 127 || i == '"' || i == '?' || i == '_';
  return table;
}
constexpr auto qp_escaped = make_qp_escape_table();

// Accepts both letter cases and returns -1 for anything else, leaving strict_hex_value to decide
// whether that throws.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int strict_hex_value(unsigned char c) {
  const int value = hex_value(c);
  if (value < 0) throw_invalid_codeword(c);
  return value;
}

// For example, '=' (0x3D) becomes "=3D" and byte 0xE9 becomes "=E9". An unescaped byte is copied
// as it is.
void append_qp(unsigned char byte, std::string& out) {
  if (qp_escaped[byte]) {
    out += '=';
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 15];
  } else {
    out += static_cast<char>(byte);
  }
}

// '`' and ' ' both stand for 0; ' ' through '_' give 0 to 63.
int uu_value(unsigned char c) {
  if (c == '`') return 0;
  if (c >= ' ' && c <= '_') return c - ' ';
  return -1;
}

}  // namespace

// The message shows the offending byte as two upper-case hex digits.
void throw_invalid_codeword(unsigned char byte) {
  throw replay::coding::translate::invalid_codeword(replay::format("Invalid Codeword 0x%.2X", byte));
}

// ---- base64 ------------------------------------------------------------------------------------------------------

void base64_encoder::put(std::string_view bytes, std::string& out) {
  // bits_ collects up to three bytes (24 bits), and each complete group yields four characters. A
  // group left unfinished waits for the next put or for finish.
  for (const char c : bytes) {
    bits_ = (bits_ << 8) | static_cast<unsigned char>(c);
    if (++count_ == 3) {
      out += base64_alphabet[(bits_ >> 18) & 63];
      out += base64_alphabet[(bits_ >> 12) & 63];
      out += base64_alphabet[(bits_ >> 6) & 63];
      out += base64_alphabet[bits_ & 63];
      bits_ = 0;
      count_ = 0;
    }
  }
}

// One held byte gives two characters plus "=="; two give three plus "=". For example, "M" (0x4D)
// gives index 0x4D >> 2 = 19 and (0x4D << 4) & 63 = 16, which makes "TQ==".
void base64_encoder::finish(std::string& out) {
  if (count_ == 1) {
    out += base64_alphabet[(bits_ >> 2) & 63];
    out += base64_alphabet[(bits_ << 4) & 63];
    out += "==";
  } else if (count_ == 2) {
    out += base64_alphabet[(bits_ >> 10) & 63];
    out += base64_alphabet[(bits_ >> 4) & 63];
    out += base64_alphabet[(bits_ << 2) & 63];
    out += '=';
  }
  bits_ = 0;
  count_ = 0;
}

void base64_decoder::put(std::string_view text, std::string& out) {
  // Written through a pointer into room made up front: at most 3 bytes per 4 characters, plus what is held.
  const std::size_t old_size = out.size();
  out.resize(old_size + text.size() / 4 * 3 + 3);
  char* p = out.data() + old_size;
  const auto* c = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = c + text.size();
  while (c < end) {
    // Whole quanta of four valid characters, the common case, in one step.
    if (count_ == 0) {
      while (end - c >= 4) {
        const int a = base64_table[c[0]], b = base64_table[c[1]], d = base64_table[c[2]], e = base64_table[c[3]];
        // A negative entry makes the OR negative, so any quantum with a character outside the
        // alphabet falls through to the per-character path, which skips that character.
        if ((a | b | d | e) < 0) break;
        const unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(d) << 6) | unsigned(e);
        p[0] = static_cast<char>(v >> 16);
        p[1] = static_cast<char>((v >> 8) & 0xFF);
        p[2] = static_cast<char>(v & 0xFF);
        p += 3;
        c += 4;
      }
      if (c == end) break;
    }
    const unsigned char ch = *c++;
    // Padding drops the partial quantum, but bytes it already produced stay in the output.
    if (ch == '=') {
      bits_ = 0;
      count_ = 0;
      continue;
    }
    const int value = base64_table[ch];
    if (value < 0) continue;
    bits_ = (bits_ << 6) | static_cast<unsigned>(value);
    // Bytes come out as soon as 8 bits are complete: from 12 held bits at the second character, 18
    // at the third and 24 at the fourth, after which the state starts over.
    switch (++count_) {
      case 2: *p++ = static_cast<char>((bits_ >> 4) & 0xFF); break;
      case 3: *p++ = static_cast<char>((bits_ >> 2) & 0xFF); break;
      case 4:
        *p++ = static_cast<char>(bits_ & 0xFF);
        bits_ = 0;
        count_ = 0;
        break;
      default: break;
    }
  }
  // Shrinks the output to what was actually written, removing the unused part of the room made up
  // front.
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  base64_encoder encoder;
  encoder.put(bytes, out);
  encoder.finish(out);
  return out;
}

std::string base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  base64_decoder decoder;
  decoder.put(text, out);
  decoder.finish();
  return out;
}

// 57 bytes encode to exactly 76 characters, so each piece is one line. pending_ carries fewer than
// 57 bytes from one call to the next, so line content does not depend on how the input was split.
void base64_line_encoder::put(std::string_view bytes) {
  constexpr std::size_t piece = 57;
  if (!pending_.empty()) {
    const std::size_t take = std::min(piece - pending_.size(), bytes.size());
    pending_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (pending_.size() < piece) return;
    lines_.push_back(base64_encode(pending_));
    pending_.clear();
  }
  while (bytes.size() >= piece) {
    lines_.push_back(base64_encode(bytes.substr(0, piece)));
    bytes.remove_prefix(piece);
  }
  pending_.assign(bytes);
}

// The last piece may be shorter and ends with padding.
void base64_line_encoder::finish() {
  if (!pending_.empty()) lines_.push_back(base64_encode(pending_));
  pending_.clear();
}

// ---- quoted-printable --------------------------------------------------------------------------------------------

std::string qp_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) append_qp(static_cast<unsigned char>(c), out);
  return out;
}

// "=" followed by two hex digits gives one byte; any other character in either place throws. An
// "=" with fewer than two characters after it is copied literally, so "a=4" stays "a=4".
void qp_decode_append(std::string_view text, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    // The run up to the next escape is copied as it is.
    const void* found = std::memchr(text.data() + i, '=', text.size() - i);
    const std::size_t escape =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : text.size();
    out.append(text.data() + i, escape - i);
    i = escape;
    if (i == text.size()) break;
    if (i + 2 < text.size()) {
      const int high = strict_hex_value(static_cast<unsigned char>(text[i + 1]));
      const int low = strict_hex_value(static_cast<unsigned char>(text[i + 2]));
      out += static_cast<char>(high * 16 + low);
      i += 3;
    } else {
      out += '=';
      ++i;
    }
  }
}

std::string qp_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  qp_decode_append(text, out);
  return out;
}

// Lines are kept to 75 characters so that a soft break "=" still fits within 76. For example, a
// 74-character piece ending in a space is popped to 73; 73 + 3 > 75, so those 73 go out with "="
// and the next piece starts with "=20".
void qp_line_encoder::end_line() {
  if (piece_ends_in_space_) {
    // A written line must not end in a blank: encode the trailing space, moving it to a piece of its own when
    // the longer form does not fit.
    piece_.pop_back();
    if (piece_.size() + 3 > 75) {
      lines_.push_back(piece_ + "=");
      piece_.clear();
    }
    piece_ += "=20";
  }
  lines_.push_back(std::move(piece_));
  piece_.clear();
  piece_ends_in_space_ = false;
  line_open_ = false;
}

void qp_line_encoder::put(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\r' || c == '\n') {
      // Only a differing second break character is swallowed: "\r\n" ends one line, but "\n\n"
      // ends two and so leaves an empty line.
      if (last_break_ != 0 && last_break_ != c) {
        last_break_ = 0;  // second half of a CR LF or LF CR pair
        continue;
      }
      last_break_ = c;
      end_line();
      continue;
    }
    last_break_ = 0;
    line_open_ = true;
    const auto byte = static_cast<unsigned char>(c);
    const std::size_t width = qp_escaped[byte] ? 3 : 1;
    // The whole width of an escape is checked before appending, so a soft break never splits
    // "=XX".
    if (piece_.size() + width > 75) {
      lines_.push_back(piece_ + "=");
      piece_.clear();
    }
    append_qp(byte, piece_);
    // Only the last byte counts, so a space followed by anything else no longer needs encoding at
    // line end.
    piece_ends_in_space_ = byte == ' ';
  }
}

void qp_line_encoder::finish() {
  // line_open_ keeps text that ends in a break from adding an extra empty line.
  if (line_open_) end_line();
  last_break_ = 0;
}

// Uses the same break rule as the quoted-printable encoder, but has no length limit and does no
// escaping.
void plain_line_encoder::put(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\r' || c == '\n') {
      if (last_break_ != 0 && last_break_ != c) {
        last_break_ = 0;
        continue;
      }
      last_break_ = c;
      lines_.push_back(std::move(line_));
      line_.clear();
      line_open_ = false;
      continue;
    }
    last_break_ = 0;
    line_open_ = true;
    line_ += c;
  }
}

void plain_line_encoder::finish() {
  if (line_open_) lines_.push_back(std::move(line_));
  line_.clear();
  line_open_ = false;
  last_break_ = 0;
}

// ---- uuencode and hexadecimal ------------------------------------------------------------------------------------

bool is_uuencoded_text(std::string_view text) {
  // Empty text counts as uuencoded.
  for (const char c : text)
    if (uu_value(static_cast<unsigned char>(c)) < 0) return false;
  return true;
}

// Every character adds 6 bits and a byte is emitted whenever 8 are held, so four characters give
// three bytes. length cuts the output, although all of the text is still checked. Unsigned
// shifting only drops high bits that have already been emitted.
std::string uudecode(std::string_view text, std::size_t length) {
  std::string out;
  out.reserve(std::min(length, text.size()));
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const int value = uu_value(static_cast<unsigned char>(c));
    if (value < 0) throw_invalid_codeword(static_cast<unsigned char>(c));
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      if (out.size() < length) out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Works on digit pairs, so "4A5" gives the single byte 0x4A. The odd last digit is still checked
// and throws if it is not hex.
std::string hex_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = strict_hex_value(static_cast<unsigned char>(text[i]));
    if (i + 1 == text.size()) break;  // a lone last digit gives 4 bits, which are dropped
    out += static_cast<char>(high * 16 + strict_hex_value(static_cast<unsigned char>(text[i + 1])));
  }
  return out;
}

}  // namespace replay::internet::message2
