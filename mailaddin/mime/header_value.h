// Header values of the MIME model (replay::internet::message2): reading a raw header text into wide text and
// parameters, and writing it back with RFC 2047 encoded words where the text is not plain ASCII.
//
// Plain value types without shared state. Reading decodes encoded words; a word that cannot be decoded (unknown
// transfer form, bad escapes, text its charset cannot convert) is kept as it stands rather than failing the whole
// message. Writing throws the code-page layer's replay::unicode exceptions when the value's charset cannot hold a
// character.
//
// Parameters also come in the RFC 2231 forms: name*=charset'language'percent-encoded, and values split into
// sections name*0, name*1 (plain) or name*0*, name*1* (percent-encoded, the charset in section 0). A parameter is
// read as one decoded value whatever its form; when a name comes both plain and in an RFC 2231 form, the RFC 2231
// value is the one read. A parameter that is not changed is written back as it came; a changed one is written
// quoted when it is printable ASCII, otherwise in the RFC 2231 form in the value's charset.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace replay::internet::message2 {

namespace header_type {

// Splits a header text into tokens at the separator characters. A backslash takes the next character literally,
// text in double quotes is kept together, and so is an encoded word from "=?" to its closing "?=". With
// keep_quotes the quotes and backslashes stay in the token as written; otherwise they are dropped. Spaces at the
// start of a token are dropped; every separator ends a token (also an empty one); a non-empty last token is kept.
// With max_tokens, the last allowed token takes the rest of the text, separators included.
std::vector<std::string> tokenize(std::string_view text, std::string_view separators, bool keep_quotes,
                                  std::size_t max_tokens = 0);

// Decodes a header text: words (cut at spaces) that are encoded words are decoded with their charset, which is
// then stored in `charset`; other words are taken byte by byte. Spaces between two encoded words are dropped,
// other runs of spaces are kept, spaces at the start and the end are dropped.
std::wstring decode_text(std::string_view text, std::string& charset);

// Encodes a wide text for a header: plain ASCII as it is, otherwise as encoded words in `charset` (the shorter of
// the "B" and "Q" forms, "Q" at equal length), each at most 75 characters long, joined by single spaces.
std::string encode_text(const std::wstring& text, const std::string& charset);

class generic_value_type {
 public:
  virtual ~generic_value_type() = default;
  std::string charset = "iso-8859-1";  // used for encoded words when writing; set by reading one
};

class unstructured_value_type : public generic_value_type {
 public:
  virtual std::string write() const;                              // the header text
  virtual void read(std::string_view text);                       // from header text
  virtual std::wstring get() const { return value; }              // the wide value
  virtual std::string get(int codepage) const;                    // the value as narrow text in a code page
  virtual void set(const std::wstring& wide) { value = wide; }    // set the wide value
  virtual void set(std::string_view narrow, int codepage);        // from narrow text in a code page

  std::wstring value;
};

class parametized_value_type : public unstructured_value_type {
 public:
  std::string write() const override;
  void read(std::string_view text) override;

  // Parameter names are compared without regard to case; each operation acts on the first match. An RFC 2231
  // value is decoded from its charset with the code pages of replay::unicode (an unknown charset name is taken
  // byte for byte, as for encoded words, and becomes the value's `charset` when known); its language is dropped.
  // A value the charset's code page refuses is kept as it was written.
  std::optional<std::wstring> parameter(std::string_view name) const;
  std::optional<std::string> parameter_utf8(std::string_view name) const;
  void set_parameter(std::string_view name, const std::wstring& wide);  // replaces the first match or appends
  void set_parameter_utf8(std::string_view name, std::string_view utf8);
  void remove_parameter(std::string_view name);

  std::vector<std::pair<std::string, std::wstring>> parameters;

 private:
  // The parameters as they were read and the text each came from: a parameter still holding a name and value it
  // was read with is written back with that text, sections, charset and language included.
  std::vector<std::pair<std::string, std::wstring>> read_parameters_;
  std::vector<std::string> read_texts_;
};

}  // namespace header_type

}  // namespace replay::internet::message2
