// Reading a message text into the entity tree.

#include <algorithm>
#include <cstring>

#include "foundation/unicode/unicode.h"
#include "mailaddin/mime/codings.h"
#include "mailaddin/mime/entity.h"
#include "mailaddin/mime/internal.h"

namespace replay::internet::message2 {

namespace detail {

// Compares the two views byte by byte, folding only the ASCII letters A to Z, so other bytes,
// UTF-8 included, must be equal as they stand; views of different length are never equal.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// A prefix longer than the text answers false; an empty prefix always answers true.
bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequal(text.substr(0, prefix.size()), prefix);
}

// Takes its argument by value and lowers only ASCII A to Z; every other byte is left unchanged.
std::string lower_copy(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  // Only a capacity guess of one line per 48 bytes plus 16; the lines found do not depend on it.
  lines.reserve(text.size() / 48 + 16);
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t start = 0;
  while (start < size) {
    // The next break: memchr for the usual LF, then a CR before it.
    const void* lf = std::memchr(data + start, '\n', size - start);
    const std::size_t lf_at = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
    // The CR is searched only up to the LF, so whichever break comes first ends the line: in
    // "a\r\nb", lf_at is 2 and the CR at 1 ends "a".
    const void* cr = std::memchr(data + start, '\r', lf_at - start);
    const std::size_t at = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data) : lf_at;
    lines.emplace_back(data + start, at - start);
    // No break was found in the rest of the text.
    if (at == size) return lines;  // the text after the last break is a last line
    // A CR LF or LF CR pair is one break; two equal characters are two.
    const char other = data[at] == '\r' ? '\n' : '\r';
    // For "a\n\nb" the second LF is not the other character, so start moves one step and an empty
    // line follows; for "a\r\n" start becomes 3, the loop ends and the result is just "a".
    start = at + 1 < size && data[at + 1] == other ? at + 2 : at + 1;
  }
  // The text ends with a break: that is the message's final line end, not the start of another line.
  return lines;
}

// For example "Subject : x" starts a field, "Mime Version: x" does not (a blank inside the name),
// and ": x" does not (an empty name).
bool starts_header_field(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  const std::size_t colon = line.find(':', start);
  if (colon == std::string_view::npos) return false;
  // RFC 5322 allows blanks between the name and the colon (section 4.5.3), none inside the name.
  std::size_t name_end = colon;
  while (name_end > start && (line[name_end - 1] == ' ' || line[name_end - 1] == '\t')) --name_end;
  if (name_end == start) return false;
  const std::string_view name = line.substr(start, name_end - start);
  return name.find_first_of(" \t") == std::string_view::npos;
}

bool is_envelope_line(std::string_view line) {
  // A date such as "10:00:00" holds a colon, but the name before it would contain spaces, so
  // starts_header_field rejects it and the line counts as an envelope; "From: a" fails the "From "
  // test.
  return line.size() > 5 && line.compare(0, 5, "From ") == 0 && !starts_header_field(line);
}

// Example: ["Subject: a", "\tb"] joins to "Subject: a b", is cut at the colon (index 7), and the
// value starts at index 9, giving ("Subject", "a b"); text without ":" or " " becomes the name
// with an empty value, and trailing blanks stay in the value.
std::pair<std::string, std::string> header_from_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    if (i > 0) joined += ' ';
    for (std::size_t k = start; k < line.size(); ++k) joined += line[k] == '\t' ? ' ' : line[k];
  }
  const std::size_t cut = joined.find_first_of(": ");
  if (cut == std::string::npos) return {joined, std::string()};
  const std::size_t value_start = joined.find_first_not_of(": ", cut);
  return {joined.substr(0, cut), value_start == std::string::npos ? std::string() : joined.substr(value_start)};
}

void decode_body_lines(const std::string_view* lines, std::size_t count, const std::string& transfer_encoding,
                       std::string& body) {
  std::size_t size = 0;
  // Each line is counted with 2 more bytes for the CR LF it may get; this sum only sizes the
  // reserve.
  for (std::size_t i = 0; i < count; ++i) size += lines[i].size() + 2;
  body.reserve(body.size() + (transfer_encoding == "base64" ? size / 4 * 3 + 3 : size));
  // The encoding is compared exactly, so it must already be lower case; any other value, an empty
  // one included, copies the lines with CR LF after each.
  if (transfer_encoding == "base64") {
    base64_decoder decoder;
    for (std::size_t i = 0; i < count; ++i) decoder.put(lines[i], body);
    decoder.finish();
  } else if (transfer_encoding == "quoted-printable") {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view line = lines[i];
      // A line ending in "=" is a soft break: the "=" is dropped and no CR LF is added, so "ab="
      // then "cd" give "abcd\r\n".
      if (!line.empty() && line.back() == '=') {
        qp_decode_append(line.substr(0, line.size() - 1), body);
      } else {
        qp_decode_append(line, body);
        body += "\r\n";
      }
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      body += lines[i];
      body += "\r\n";
    }
  }
}

// Decodes line by line into a small piece and checks each piece against the body at the running
// offset, stopping at the first mismatch, so it must decode exactly as decode_body_lines does.
bool body_matches(const std::vector<std::string_view>& lines, const std::string& transfer_encoding,
                  const std::string& body) {
  std::size_t offset = 0;
  std::string piece;
  auto take = [&](std::string_view bytes) {
    // The size check keeps offset within the body; a piece that runs past the end fails rather
    // than matching a prefix.
    if (body.size() - offset < bytes.size() || body.compare(offset, bytes.size(), bytes) != 0) return false;
    offset += bytes.size();
    return true;
  };
  if (transfer_encoding == "base64") {
    base64_decoder decoder;
    for (const auto& line : lines) {
      piece.clear();
      decoder.put(line, piece);
      if (!take(piece)) return false;
    }
  } else if (transfer_encoding == "quoted-printable") {
    for (const auto& line : lines) {
      const bool soft = !line.empty() && line.back() == '=';
      piece.clear();
      qp_decode_append(line.substr(0, soft ? line.size() - 1 : line.size()), piece);
      if (!soft) piece += "\r\n";
      if (!take(piece)) return false;
    }
  } else {
    for (const auto& line : lines)
      if (!take(line) || !take("\r\n")) return false;
  }
  // A body longer than what the lines decode to fails here.
  return offset == body.size();
}

}  // namespace detail

using detail::iequal;
using detail::lower_copy;

// Holds a reference to the caller's line vector, which must outlive the parser; the lines are
// views into text_, which each parsed entity's source shares.
class parser {
 public:
  parser(const std::vector<std::string_view>& lines, std::shared_ptr<const std::string> text,
         const parse_options& options)
      : lines_(lines), text_(std::move(text)), options_(options) {}

  // `message`: the lines are a message (which may begin with an mbox envelope line) rather than a body part.
  // `default_type`: the media type when the entity has no Content-Type header.
  std::unique_ptr<entity> parse(std::size_t begin, std::size_t end, int depth, bool message = true,
                                const char* default_type = "text/plain") {
    std::unique_ptr<entity> result(new entity(entity::parsed_tag{}));
    entity& e = *result;
    e.source_ = std::make_unique<entity::source>();
    entity::source& source = *e.source_;
    source.options = options_;
    source.text = text_;

    e.content_type = default_type;
    // The source keeps the values read from the headers before split_body runs, since
    // reshape_for_blocks and read_attached_message later change the entity's type, boundary and
    // body.
    const std::size_t body = read_headers(e, begin, end, message);
    source.content_type = e.content_type;
    source.charset = e.charset;
    source.boundary = e.boundary;
    source.transfer_encoding = e.transfer_encoding();
    // Without an empty separator the first body line is the line that ended the headers, so it is
    // kept as it stands.
    if (!source.separator && body < end) source.first_body_line = std::string(lines_[body]);
    if (body < end) split_body(e, body, end, depth);
    return result;
  }

 private:
  // Reads the header lines from `begin` and answers the index of the first body line. The headers end at an
  // empty line, which is not part of the body, or at the first line that is neither a header field nor its
  // continuation (RFC 5322 sections 2.2 and 3.5), which is.
  std::size_t read_headers(entity& e, std::size_t begin, std::size_t end, bool message) {
    std::size_t i = begin;
    // Only a message, and only its first line, may be an envelope line; it is stored apart from
    // the headers.
    if (message && i < end && detail::is_envelope_line(lines_[i])) e.source_->envelope = std::string(lines_[i++]);
    while (i < end && !lines_[i].empty() && detail::starts_header_field(lines_[i])) {
      // Checked before a field is added, so at most max_header_fields fields are read and one more
      // throws header_limit.
      if (e.headers.size() == max_header_fields) throw header_limit("too many header fields");
      header h;
      h.raw_lines.emplace_back(lines_[i++]);
      while (i < end && !lines_[i].empty() && (lines_[i][0] == ' ' || lines_[i][0] == '\t'))
        h.raw_lines.emplace_back(lines_[i++]);
      std::tie(h.name, h.value) = detail::header_from_lines(h.raw_lines);
      // Each Content-Type field is read as it comes, so a later one replaces what an earlier one
      // set.
      if (iequal(h.name, "Content-Type")) read_content_type(e, h.value);
      e.headers.push_back(std::move(h));
    }
    // The implied field has no raw lines and stands first, marking that the type came from
    // default_type.
    if (!e.has_header("Content-Type")) {
      header implied;
      implied.name = "Content-Type";
      implied.implied = true;
      e.headers.insert(e.headers.begin(), std::move(implied));
    }
    // The empty separator line is consumed; a non-header line that ended the headers stays the
    // first body line.
    e.source_->separator = i < end && lines_[i].empty();
    return e.source_->separator ? i + 1 : i;
  }

  static void read_content_type(entity& e, const std::string& text) {
    header_type::parametized_value_type value;
    value.read(text);
    // The main value is converted to UTF-8 (code page 65001) and lower-cased.
    e.content_type = lower_copy(replay::unicode::to_narrow(value.value, 65001, false));
    // RFC 2045 section 5.2: a type that is not type "/" subtype is read as text/plain.
    const std::size_t slash = e.content_type.find('/');
    // "text", "/html" and "text/" all become text/plain.
    if (slash == std::string::npos || slash == 0 || slash + 1 == e.content_type.size()) e.content_type = "text/plain";
    const auto charset = value.parameter_utf8("charset");
    // Without a charset parameter the entity takes iso-8859-1.
    e.charset = charset ? lower_copy(*charset) : "iso-8859-1";
    // RFC 2046 section 5.1.1: the boundary parameter has a meaning for the multipart types only. Any other
    // entity is a leaf whose body is everything it holds, lines that look like delimiters included.
    if (e.content_type.compare(0, 10, "multipart/") == 0)
      e.boundary = value.parameter_utf8("boundary").value_or(std::string());
    else
      e.boundary.clear();
  }

  // `segment` is the first line of the body.
  void split_body(entity& e, std::size_t segment, std::size_t end, int depth) {
    // Example, boundary "b" with lines: preamble, "--b", part, "--b--", tail: the preamble goes to
    // read_body on this entity, the part becomes a child, and "tail" is stored as the epilogue
    // with closed set.
    entity::source& source = *e.source_;
    const bool has_boundary = !e.boundary.empty();
    const std::string delimiter = "--" + e.boundary;
    const std::string closing = delimiter + "--";
    const bool embedded = e.content_type == "message/rfc822";
    // A message/rfc822 entity has no boundary, so its single segment is parsed as a child from the
    // start.
    bool child_mode = embedded;
    // RFC 2046 section 5.1.5: a part of a digest without a Content-Type is a message.
    const char* part_type = e.content_type == "multipart/digest" ? "message/rfc822" : "text/plain";
    for (bool first = true;; first = false) {
      std::size_t next = end;
      if (has_boundary) {
        for (std::size_t k = segment; k < end; ++k) {
          const std::string_view line = lines_[k];
          // Only a line exactly equal to the delimiter or the closing delimiter counts; one with
          // trailing blanks does not. The size and '-' tests only skip the comparisons quickly.
          if (line.size() >= delimiter.size() && line[0] == '-' && (line == delimiter || line == closing)) {
            next = k;
            break;
          }
        }
      }
      if (child_mode) {
        // Checked before each recursion, so the tree never grows past max_depth; the throw ends
        // the whole parse.
        if (depth >= max_depth) throw depth_limit("MIME tree depth exceeded");
        // A message/rfc822 entity has no boundary: its whole body is the embedded message.
        const bool is_message = embedded && first;
        e.children.push_back(parse(segment, next, depth + 1, is_message, is_message ? "text/plain" : part_type));
      } else {
        // A leaf's whole body, or a multipart's preamble, is read into this entity's own body.
        read_body(e, segment, next, depth);
      }
      // After the first segment, every segment of a multipart is a child.
      if (has_boundary) child_mode = true;
      // No further delimiter: the last part runs to the end and closed stays unset.
      if (next >= end) return;
      if (lines_[next] == closing) {
        source.closed = true;
        for (std::size_t k = next + 1; k < end; ++k) source.epilogue.push_back(lines_[k]);
        return;
      }
      segment = next + 1;
      // A delimiter on the last line adds no empty child after it.
      if (segment >= end) return;
    }
  }

  void read_body(entity& e, std::size_t begin, std::size_t end, int depth) {
    entity::source& source = *e.source_;
    const std::string& encoding = source.transfer_encoding;
    bool had_blocks = false;
    // Uuencoded blocks are only looked for when the options ask for them and the body is not
    // base64 or quoted-printable.
    if (options_.uuencoded == uuencoded_blocks::as_attachments && encoding != "base64" &&
        encoding != "quoted-printable") {
      had_blocks = read_text_with_blocks(e, begin, end);
    } else {
      detail::decode_body_lines(lines_.data() + begin, end - begin, encoding, e.body);
    }
    // A body with blocks has been reshaped into a multipart, so its lines are not recorded as its
    // source.
    if (had_blocks) {
      reshape_for_blocks(e);
      return;
    }
    source.body_lines.assign(lines_.begin() + static_cast<std::ptrdiff_t>(begin),
                             lines_.begin() + static_cast<std::ptrdiff_t>(end));
    source.body_from_lines = true;
    if (e.content_type == "application/octet-stream") {
      const auto [attachment, name] = e.attachment_info();
      (void)attachment;
      // The last four wide characters are converted to UTF-8 and compared without case, so
      // L"Mail.EML" is read as a message.
      if (name.size() >= 4 && detail::iequal(replay::unicode::to_narrow(name.substr(name.size() - 4), 65001, false),
                                             ".eml"))
        read_attached_message(e, depth);
    }
  }

  // An ".eml" attachment is read as the message it holds.
  void read_attached_message(entity& e, int depth) {
    if (depth >= max_depth) throw depth_limit("MIME tree depth exceeded");
    entity::source& source = *e.source_;
    // The decoded body is parsed as a new message text with its own shared copy, one level deeper.
    e.children.push_back(entity::parse(e.body, depth + 1, options_));
    source.from_attachment = true;
    // The attachment's headers and decoded bytes are kept in the source, and the transfer encoding
    // header is dropped since the entity now holds a child, not encoded bytes.
    source.attachment_headers = e.headers;
    source.attachment_bytes = std::move(e.body);
    source.depth = depth + 1;
    e.content_type = "message/rfc822";
    e.remove_headers("Content-Transfer-Encoding");
    e.body.clear();
  }

  // The body of a plain entity, with uuencoded blocks turned into attachment children. Answers whether a block was
  // taken.
  bool read_text_with_blocks(entity& e, std::size_t begin, std::size_t end) {
    bool taken = false;
    bool blocks_possible = true;  // false once a block ran to the end without "end": no later one can finish
    for (std::size_t i = begin; i < end; ++i) {
      const std::string_view line = lines_[i];
      // A line shorter than five characters never compares equal, so it is kept as text.
      if (blocks_possible && line.compare(0, 5, "begin") == 0) {
        std::size_t after = 0;
        const block_result result = read_block(e, i, end, after);
        if (result == block_result::taken) {
          taken = true;
          // The loop's increment then resumes at the line after "end".
          i = after - 1;
          continue;
        }
        // A line that is not a block is kept as text and scanning goes on after it.
        if (result == block_result::unterminated) blocks_possible = false;
      }
      e.body += line;
      e.body += "\r\n";
    }
    return taken;
  }

  enum class block_result { taken, not_a_block, unterminated };

  block_result read_block(entity& e, std::size_t begin, std::size_t end, std::size_t& after) {
    const std::string_view first = lines_[begin];
    const std::size_t space1 = first.find(' ');
    // The header needs two spaces: "begin 644 a b.txt" gives the name "a b.txt", everything after
    // the second space.
    const std::size_t space2 = space1 == std::string_view::npos ? space1 : first.find(' ', space1 + 1);
    if (space2 == std::string_view::npos) return block_result::not_a_block;
    const std::string name_bytes(first.substr(space2 + 1));
    std::string data;
    for (std::size_t i = begin + 1; i < end; ++i) {
      const std::string_view line = lines_[i];
      // Any line starting with "end" closes the block, even with more text after it.
      if (line.compare(0, 3, "end") == 0) {
        add_block_attachment(e, name_bytes, std::move(data));
        after = i + 1;
        return block_result::taken;
      }
      // An empty or non-uuencoded line means this was not a block; the caller then keeps the
      // "begin" line and rescans the following lines as text.
      if (line.empty() || !is_uuencoded_text(line)) return block_result::not_a_block;
      // The first character gives the decoded byte count: 'M' (77) minus ' ' (32) is 45, and '`'
      // means 0.
      const int length = line[0] == '`' ? 0 : line[0] - ' ';
      data += uudecode(line.substr(1), static_cast<std::size_t>(length));
    }
    return block_result::unterminated;
  }

  static void add_block_attachment(entity& e, const std::string& name_bytes, std::string data) {
    std::wstring name;
    try {
      // When the name does not convert from the entity's charset, each byte becomes the wide
      // character of the same value.
      name = replay::unicode::to_wide(name_bytes, replay::unicode::charset_codepage(e.charset));
    } catch (const std::exception&) {
      name.clear();
      for (const char c : name_bytes) name += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    auto child = std::make_unique<entity>();
    header_type::parametized_value_type disposition;
    // A name that is not printable ASCII is then written in the RFC 2231 form in UTF-8.
    disposition.charset = "utf-8";
    disposition.value = L"attachment";
    disposition.set_parameter("filename", name);
    child->set_header("Content-Disposition", disposition);
    child->set_header("Content-Transfer-Encoding", "base64");
    child->body = std::move(data);
    const std::string lower = lower_copy(replay::unicode::to_narrow(name, 65001, false));
    auto ends = [&](std::string_view suffix) {
      return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // The type is chosen from the lower-cased name: "photo.JPEG" gives image/jpeg, an unknown
    // suffix application/octet-stream.
    if (ends(".txt")) child->content_type = "text/plain";
    else if (ends(".htm") || ends(".html")) child->content_type = "text/html";
    else if (ends(".jpg") || ends(".jpeg")) child->content_type = "image/jpeg";
    else if (ends(".gif")) child->content_type = "image/gif";
    else if (ends(".png")) child->content_type = "image/png";
    else child->content_type = "application/octet-stream";
    e.children.push_back(std::move(child));
  }

  // Swapping with a new entity's fields moves the text into a child that is appended after the
  // block attachments, so the text part comes last; the entity keeps default charset and text.
  static void reshape_for_blocks(entity& e) {
    auto text_part = std::make_unique<entity>();
    std::swap(e.content_type, text_part->content_type);
    std::swap(e.charset, text_part->charset);
    std::swap(e.text, text_part->text);
    std::swap(e.body, text_part->body);
    std::swap(e.boundary, text_part->boundary);
    e.children.push_back(std::move(text_part));
    e.content_type = "multipart/mixed";
    e.boundary = "=_uue_conversion_boundary";
  }

  const std::vector<std::string_view>& lines_;
  std::shared_ptr<const std::string> text_;
  parse_options options_;
};

std::unique_ptr<entity> entity::parse(std::string_view text, const parse_options& options) {
  return parse(text, 0, options);
}

std::unique_ptr<entity> entity::parse(std::string_view text, int depth, const parse_options& options) {
  // One copy of the text, shared by the tree: lines are views of it from here on.
  auto owned = std::make_shared<const std::string>(text);
  const std::vector<std::string_view> lines = detail::split_lines(*owned);
  parser p(lines, owned, options);
  // The root is parsed as a whole message, so a leading envelope line is recognized.
  auto root = p.parse(0, lines.size(), depth);
  root->source_->text_size = text.size();
  return root;
}

}  // namespace replay::internet::message2
