// The mail client's view of one stored message: the raw MIME bytes and what the client shows and changes of
// them (subject, message id, recipients, attachments).
//
// Changes are made by editing the raw text in place: a changed header line is replaced, a deleted attachment's
// part is cut out with its delimiter line, and nothing else is touched, so every other byte (other
// attachments, bodies, unknown headers) stays as it was delivered. Lines may end in LF or CRLF; inserted lines
// use the message's own ending.
//
// Parsing is lenient (a message that does not parse as MIME is one text part); a part nesting deeper than 32
// levels is treated as a leaf. Not thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform::outlook {

struct recipient {
  std::wstring name;
  std::wstring address;
  long type = 1;  // 1 To, 2 Cc, 3 Bcc
};

class message {
 public:
  struct part {
    std::size_t begin = 0;       // first byte of the part's header block
    std::size_t body_begin = 0;  // first byte of its body
    std::size_t end = 0;         // one past its last body byte (before the line break of the next delimiter)
    std::size_t cut_begin = 0;   // for a child of a multipart: start of its delimiter line
    std::size_t cut_end = 0;     //   and start of the next delimiter line
    std::string type;            // lower case "text/plain"
    std::string encoding;        // lower case
    std::string disposition;     // lower case
    std::wstring file_name;      // decoded (RFC 2231, RFC 2047)
    std::vector<part> children;
    bool child_of_multipart = false;
  };
  struct attachment {
    std::wstring file_name;
    long type = 1;  // 1 by value, 5 an embedded message
    std::size_t part_index = 0;
  };

  explicit message(std::string raw);

  const std::string& raw() const { return raw_; }
  void replace(std::string raw);  // an import

  // The decoded text of the first header of the name (RFC 2047 words decoded), or empty.
  std::wstring header(const std::string& name) const;
  bool has_header(const std::string& name) const;
  // Replaces every header of the name by one line (encoded when not ASCII), or adds it at the end of the block.
  void set_header(const std::string& name, const std::wstring& value);
  void remove_header(const std::string& name);

  std::vector<attachment> attachments() const;
  std::string attachment_bytes(std::size_t index) const;  // decoded
  void delete_attachment(std::size_t index);

  std::vector<recipient> recipients() const;
  // Writes To, Cc and Bcc anew from the list (headers without recipients are removed).
  void set_recipients(const std::vector<recipient>& list);

  const part& root() const { return root_; }

 private:
  void parse();
  std::vector<const part*> attachment_parts() const;

  std::string raw_;
  part root_;
};

// Texts of the codings, for the client's objects and tests.
std::string decode_base64(const std::string& text);
std::string decode_quoted_printable(const std::string& text);
std::wstring decode_words(const std::string& header_value);  // RFC 2047; undecodable words stay as written
std::wstring from_charset(const std::string& bytes, const std::string& charset);

}  // namespace platform::outlook
