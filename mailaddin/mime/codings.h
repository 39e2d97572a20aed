// Transfer codings shared by the MIME reader and writer: base64, quoted-printable (also the "Q" form of encoded
// words), uudecoding and hexadecimal decoding.
//
// Byte strings are std::string. The one-shot functions are thin wrappers over the incremental coders below; an
// incremental coder gives the same output whether it is fed its input at once or one byte at a time, so the writer
// can stream large bodies. Nothing here has shared state: every coder is used by one thread at a time.
//
// Failures: the strict decoders (hexadecimal, uudecode and the escapes of quoted-printable) throw
// replay::coding::translate::invalid_codeword "Invalid Codeword 0x%.2X" with the offending byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace replay::internet::message2 {

// Throws replay::coding::translate::invalid_codeword for the byte.
[[noreturn]] void throw_invalid_codeword(unsigned char byte);

// ---- base64 ------------------------------------------------------------------------------------------------------

// Encodes a byte stream as one text without line breaks, "=" padded at finish().
class base64_encoder {
 public:
  void put(std::string_view bytes, std::string& out);
  void finish(std::string& out);

 private:
  unsigned bits_ = 0;
  int count_ = 0;  // bytes held in bits_ (0-2)
};

// Decodes base64 leniently: characters outside the alphabet are ignored. A "=" ends the current quantum and
// drops its leftover bits, so pieces that were padded and then joined decode as the pieces would, and a stray
// character never shifts the bytes that follow it.
class base64_decoder {
 public:
  void put(std::string_view text, std::string& out);
  // Bits left over at the end that do not make a whole byte are dropped.
  void finish() { bits_ = 0, count_ = 0; }

 private:
  unsigned bits_ = 0;
  int count_ = 0;  // sextets held in bits_ (0-3)
};

std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

// Writes a body as base64 lines of 76 characters (57 bytes each; the last line shorter).
class base64_line_encoder {
 public:
  explicit base64_line_encoder(std::vector<std::string>& lines) : lines_(lines) {}
  void put(std::string_view bytes);
  void finish();

 private:
  std::vector<std::string>& lines_;
  std::string pending_;  // up to 56 bytes not yet written
};

// ---- quoted-printable --------------------------------------------------------------------------------------------

// Quoted-printable encoding of bytes without any line handling: bytes 0-31, "=", 127-255, double quote, question
// mark and underscore become "=" and two upper-case hexadecimal digits; everything else, space included, stays.
std::string qp_encode(std::string_view bytes);

// "=" followed by at least two characters takes them as a hexadecimal byte (strict); any other character, and a
// "=" with fewer than two characters after it, is copied.
std::string qp_decode(std::string_view text);
// The same, appended to `out`.
void qp_decode_append(std::string_view text, std::string& out);

// Writes a body as quoted-printable lines. The body is cut into lines at CR, LF, CR LF and LF CR; a break that
// ends the body does not start another line. Each line is cut into pieces whose encoded length is at most 75, so
// that with the soft break "=" no written line exceeds 76 characters; a space that would end a written line is
// written as "=20" so that transports which strip trailing blanks cannot change the text.
class qp_line_encoder {
 public:
  explicit qp_line_encoder(std::vector<std::string>& lines) : lines_(lines) {}
  void put(std::string_view bytes);
  void finish();

 private:
  void end_line();
  std::vector<std::string>& lines_;
  std::string piece_;          // encoded text of the current piece
  bool piece_ends_in_space_ = false;
  bool line_open_ = false;     // bytes were seen since the last break
  char last_break_ = 0;        // break character that just ended a line, for CR LF / LF CR pairs
};

// Cuts a body into lines at CR, LF, CR LF and LF CR, without their breaks; a break that ends the body does not
// start another line. Used for bodies written without a transfer encoding.
class plain_line_encoder {
 public:
  explicit plain_line_encoder(std::vector<std::string>& lines) : lines_(lines) {}
  void put(std::string_view bytes);
  void finish();

 private:
  std::vector<std::string>& lines_;
  std::string line_;
  bool line_open_ = false;
  char last_break_ = 0;
};

// ---- uuencode and hexadecimal ------------------------------------------------------------------------------------

// True when every character of the text is in the uuencode alphabet (space to "_", and the back quote).
bool is_uuencoded_text(std::string_view text);

// Decodes a uuencoded line given without its length character; at most `length` bytes are returned (fewer when
// the line holds fewer). Strict: a character outside the alphabet throws invalid_codeword.
std::string uudecode(std::string_view text, std::size_t length);

// Strict hexadecimal decoding, digits 0-9, A-F and a-f.
std::string hex_decode(std::string_view text);

}  // namespace replay::internet::message2
