// The mail client's view of one stored message: the raw MIME bytes and what the client shows and changes of
// them (subject, message id, recipients, attachments).
//
// Changes are made by editing the raw text in place: a changed header line is replaced, a deleted attachment's
// part is cut out with its delimiter line, and nothing else is touched, so every other byte (other
// attachments, bodies, unknown headers) stays as it was delivered. Lines may end in LF or CRLF; inserted lines
// use the message's own ending.
//
// Parsing is lenient (a message that does not parse as MIME is one text part; a multipart without its closing
// delimiter ends its last part at its own end). The attachments are every part a person can open: the parts of
// multiparts that are files, the body of a single-part message that is a file, an embedded message (as an item
// of its own, followed by its own attachments), a part sent with a uuencode transfer encoding, and each uuencoded
// block in a text body. A part the client cannot read (a multipart it cannot split, an embedded message in a
// transfer encoding, anything nested deeper than max_depth levels) is an attachment marked unreadable, so that
// whoever looks at the attachments learns that something is there which nobody can judge.
//
// A message is read once: its parts and the list of its attachments are kept, and a deletion cuts the text and
// moves the positions behind the cut, reading again only a message whose body it left empty. No more than
// max_parts parts are read: where the count runs out, one unreadable attachment stands for everything not read,
// so a mail of thousands of parts costs what one of max_parts costs and is never taken as fully scanned. Not
// thread-safe.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::outlook {

// Parts nested deeper than this are not read: the part at the limit is an unreadable attachment.
inline constexpr int max_depth = 64;
// Parts read of one message (the message itself, every part of a multipart, an embedded message, a uuencoded
// block): beyond them, what is left of the multipart or text is one unreadable attachment.
inline constexpr std::size_t max_parts = 1000;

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
    std::size_t delimiter = 0;   // for a child of a multipart: start of its own delimiter line
    std::string type;            // lower case "text/plain"
    std::string encoding;        // lower case
    std::string disposition;     // lower case
    std::wstring file_name;      // decoded (RFC 2231, RFC 2047)
    std::wstring subject;        // the decoded first Subject of its header block (an embedded message's name)
    // A multipart's parts, or the one message inside a message/rfc822 part.
    std::vector<part> children;
    // The uuencoded blocks of a text body, as parts of type application/octet-stream in the "x-uuencode" encoding
    // whose body is the block from its "begin" line to its "end" line (cut_begin and cut_end: the block's lines).
    std::vector<part> blocks;
    bool child_of_multipart = false;  // also set for a block: it is cut out of the text by its range
    bool unreadable = false;          // the client cannot read what the part holds
    bool unclosed = false;            // a multipart without its closing delimiter
  };
  struct attachment {
    std::wstring file_name;
    long type = 1;  // 1 by value, 5 an embedded message
    std::size_t part_index = 0;
    bool unreadable = false;  // its contents cannot be had: nobody can say what it holds
  };

  explicit message(std::string raw);
  message(const message& other);
  message(message&& other);
  message& operator=(const message& other);
  message& operator=(message&& other);

  const std::string& raw() const { return raw_; }
  void replace(std::string raw);  // an import

  // The decoded text of the first header of the name (RFC 2047 words decoded), or empty.
  std::wstring header(const std::string& name) const;
  bool has_header(const std::string& name) const;
  // Replaces every header of the name by one line (encoded when not ASCII), or adds it at the end of the block.
  void set_header(const std::string& name, const std::wstring& value);
  void remove_header(const std::string& name);

  // Kept from the last change: valid until the next one.
  const std::vector<attachment>& attachments() const { return attachments_; }
  // Decoded; for an embedded message its text as stored. Throws std::out_of_range for no such attachment and
  // unreadable_part for one marked unreadable.
  std::string attachment_bytes(std::size_t index) const;
  // Cuts the attachment's part (with its delimiter line) or block out of the text; an attachment that is the body
  // of a message (the message's own or an embedded one's) leaves that message with an empty text body.
  void delete_attachment(std::size_t index);

  std::vector<recipient> recipients() const;
  // Writes To, Cc and Bcc anew from the list (headers without recipients are removed).
  void set_recipients(const std::vector<recipient>& list);

  const part& root() const { return root_; }
  // Parts read since the message was made, every reading again counted (for tests of the bound).
  std::size_t parts_read() const { return parts_read_; }

 private:
  void parse();
  void list();
  void cut(std::size_t begin, std::size_t end);
  void reread(part& p, int depth);  // a message's part (not a multipart's) whose text changed

  std::string raw_;
  part root_;
  std::vector<const part*> listed_;  // the attachments' parts, in the tree
  std::vector<attachment> attachments_;
  std::size_t parts_read_ = 0;
};

class unreadable_part : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Texts of the codings, for the client's objects and tests.
std::string decode_base64(const std::string& text);
std::string decode_quoted_printable(const std::string& text);
// The data of the first uuencoded block ("begin" line to "end" line; without a "begin" line every line is data,
// without an "end" line the block runs to the end of the text).
std::string decode_uuencoded(const std::string& text);
std::wstring decode_words(const std::string& header_value);  // RFC 2047; undecodable words stay as written
std::wstring from_charset(const std::string& bytes, const std::string& charset);

}  // namespace platform::outlook
