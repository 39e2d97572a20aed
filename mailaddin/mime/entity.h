// The MIME message model (replay::internet::message2): a message is parsed into a tree of entities, each with its
// header lines, its body decoded from its transfer encoding, and its children (the parts of a multipart, the
// message inside a message/rfc822, or the attachments made from uuencoded blocks). The warning block of the
// add-in changes the text parts of such a tree and writes it back.
//
// Writing back keeps what was not changed: every header whose name and value are still those that were read is
// written with its original lines (folding and blanks included), every body still equal to what was decoded is
// written with its original encoded lines, the epilogue after a closing delimiter is kept, and a multipart read
// without its closing delimiter is written without it. Only what the caller changed is encoded anew: a message in
// the canonical form (every line ended by CR LF) that nobody changed comes back byte for byte; other line ends
// come back as CR LF.
//
// Only a multipart entity has parts of its own (RFC 2046 section 5.1.1): a boundary parameter on any other type
// is kept in its header and means nothing, and its body is read as one.
//
// An entity owns its subtree; the entities of one parse share only the text they were read from, which nobody
// changes (one copy, of which unchanged lines are views). One thread at a time per tree. Parsing either returns a
// whole tree or throws (depth_limit, header_limit, replay::coding::translate::invalid_codeword for a bad
// quoted-printable escape, and the code-page failures of replay::unicode), leaving nothing behind.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/exception.h"
#include "mailaddin/mime/header_value.h"

namespace replay::internet::message2 {

// Thrown when a tree would be deeper than max_depth levels: "MIME tree depth exceeded".
REPLAY_EXCEPTION_CLASS(depth_limit, replay::exception, "message2");

inline constexpr int max_depth = 64;

// Thrown when the header block of one entity has more than max_header_fields fields: "too many header fields".
// Real mail has a few hundred at most; more is a damaged or hostile message, which is refused whole.
REPLAY_EXCEPTION_CLASS(header_limit, replay::exception, "message2");

inline constexpr std::size_t max_header_fields = 1000;

struct header {
  std::string name;
  std::string value;  // the header text with its continuation lines joined and its blanks made single spaces
  // The lines the header was read from; empty for a header set by the program. Written back as they are while
  // name and value still match them.
  std::vector<std::string> raw_lines;
  // Inserted by the parser because the entity had no Content-Type; written only once the type was changed.
  bool implied = false;
};

// How plain-text bodies with uuencoded blocks are read. As text by default: the blocks were part of the text
// the mail's attachments were scanned with, and turning them into attachments would hand the mail client files
// that were never scanned. as_attachments turns each block into an attachment child and the entity into
// multipart/mixed.
enum class uuencoded_blocks { as_text, as_attachments };

struct parse_options {
  uuencoded_blocks uuencoded = uuencoded_blocks::as_text;
};

class entity {
 public:
  // A new entity with the headers "Content-Transfer-Encoding: quoted-printable" and
  // "Content-Type: text/plain; charset="iso-8859-1"" (in that order).
  entity();
  ~entity();
  entity(const entity&) = delete;
  entity& operator=(const entity&) = delete;

  // Parses a whole message (depth 0) or a nested one.
  static std::unique_ptr<entity> parse(std::string_view text, const parse_options& options = {});
  static std::unique_ptr<entity> parse(std::string_view text, int depth, const parse_options& options = {});

  // Reads the first header of that name (no regard to case) through the value's read; false when absent.
  bool get_header(std::string_view name, header_type::unstructured_value_type& value) const;
  bool has_header(std::string_view name) const;
  // Insert a header in front of the list.
  void set_header(std::string name, std::string text);
  void set_header(std::string name, const header_type::unstructured_value_type& value);
  // Removes every header of that name (no regard to case).
  void remove_headers(std::string_view name);

  // The Content-Transfer-Encoding as UTF-8 in lower case; empty when absent.
  std::string transfer_encoding() const;

  // The body as text in `charset`, converted on first request.
  const std::wstring& get_text();
  // Sets the text and the body (the text in `charset`; a character the charset cannot hold throws).
  void set_text(const std::wstring& wide);

  // (is attachment, file name) from Content-Type (message/rfc822, parameter name) and Content-Disposition
  // (value "attachment", parameter filename), the latter deciding.
  std::pair<bool, std::wstring> attachment_info() const;

  // The entities of the tree whose content_type begins with the prefix, breadth first; with skip_embedded a
  // message/rfc822 entity is passed over with its subtree.
  std::vector<entity*> find_parts(std::string_view content_type_prefix, bool skip_embedded);

  // The tree as lines of message text without line ends; the caller joins them, each followed by CR LF.
  std::vector<std::string> serialise() const;
  void serialise(std::vector<std::string>& lines) const;
  // The same tree as message text: the lines of serialise(), each followed by CR LF, without a string per line.
  std::string serialise_text() const;

  std::vector<header> headers;
  std::string content_type = "text/plain";
  std::string charset = "iso-8859-1";
  std::wstring text;
  std::string body;
  std::string boundary;
  std::vector<std::unique_ptr<entity>> children;

 private:
  struct parsed_tag {};
  explicit entity(parsed_tag);
  friend class parser;
  template <class Sink>
  friend class writer;

  // What was read, kept to write unchanged parts back as they were.
  struct source {
    std::string content_type, charset, boundary;  // as the headers gave them
    std::string transfer_encoding;
    // The text the entity was read from, shared by the entities of one parse: the lines below are views of it.
    std::shared_ptr<const std::string> text;
    std::vector<std::string_view> body_lines;  // the encoded lines `body` was decoded from
    bool body_from_lines = false;
    std::vector<std::string_view> epilogue;  // lines after the closing delimiter
    bool closed = false;                // a closing delimiter was read
    // An ".eml" attachment read as a message: its headers before the change and the decoded message, to write
    // the attachment back as it came while the message inside is unchanged.
    std::vector<header> attachment_headers;
    std::string attachment_bytes;
    int depth = 0;
    bool from_attachment = false;
    bool separator = true;  // an empty line followed the headers
    // Without that empty line: the body line that ended the headers by not being a header field.
    std::string first_body_line;
    std::string envelope;       // an mbox "From " line that stood above the headers of a message
    std::size_t text_size = 0;  // the length of the text the entity was read from
    parse_options options;
  };
  std::unique_ptr<source> source_;
};

}  // namespace replay::internet::message2
