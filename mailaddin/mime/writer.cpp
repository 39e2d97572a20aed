// Writing the entity tree back into lines of message text.

#include <optional>

#include "foundation/unicode/unicode.h"
#include "mailaddin/mime/codings.h"
#include "mailaddin/mime/entity.h"
#include "mailaddin/mime/internal.h"

namespace replay::internet::message2 {

using detail::iequal;

namespace {

bool same_header_list(const std::vector<header>& a, const std::vector<header>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].value != b[i].value || a[i].implied != b[i].implied) return false;
  return true;
}

bool same_tree(const entity& a, const entity& b) {
  if (!same_header_list(a.headers, b.headers) || a.content_type != b.content_type || a.charset != b.charset ||
      a.body != b.body || a.boundary != b.boundary || a.children.size() != b.children.size())
    return false;
  for (std::size_t i = 0; i < a.children.size(); ++i)
    if (!same_tree(*a.children[i], *b.children[i])) return false;
  return true;
}

// Writes a header line that was made or changed by the program, folded at single spaces (between words, or between
// the encoded words of a long quoted parameter, as mail clients do) so that lines stay near 78 characters; reading
// joins the lines back with one space, giving the same value.
template <class Sink>
void write_folded(const std::string& line, std::size_t name_length, Sink& lines) {
  constexpr std::size_t width = 78;
  if (line.size() <= width) {
    lines.line(line);
    return;
  }
  std::size_t start = 0, candidate = std::string::npos;
  for (std::size_t p = name_length + 2; p < line.size(); ++p) {
    if (line[p] == ' ' && p > start + 1 && line[p - 1] != ' ' && p + 1 < line.size() && line[p + 1] != ' ')
      candidate = p;
    if (p - start >= width && candidate != std::string::npos) {
      lines.line(std::string_view(line).substr(start, candidate - start));
      start = candidate;
      candidate = std::string::npos;
    }
  }
  lines.line(std::string_view(line).substr(start));
}

// The first line at a position of the output once an entity is written: filled by the next line written there,
// and replaced when an empty line is inserted at that position later.
struct first_line {
  std::size_t mark;
  std::optional<std::string> line;
};

// Where the writer's lines go. Both sinks take the same calls, so that the lines and the text of a tree always
// agree.
class sink_base {
 public:
  void watch(first_line* slot) { slots_.push_back(slot); }
  void unwatch(first_line* slot) { std::erase(slots_, slot); }

 protected:
  void written(std::string_view line) {
    for (auto* slot : slots_)
      if (!slot->line) slot->line = std::string(line);
  }
  void inserted_empty_line(std::size_t mark) {
    for (auto* slot : slots_)
      if (slot->mark == mark) slot->line = std::string();
  }

 private:
  std::vector<first_line*> slots_;
};

class line_sink : public sink_base {
 public:
  explicit line_sink(std::vector<std::string>& out) : out_(out) {}
  void line(std::string_view text) {
    written(text);
    out_.emplace_back(text);
  }
  template <class Text>
  void lines(const std::vector<Text>& texts) {
    if (texts.empty()) return;
    written(texts.front());
    // No reserve for the exact count: called once per header, that would copy the whole list for every line.
    // The list grows geometrically as lines come.
    for (const auto& text : texts) out_.emplace_back(text);
  }
  // Encoders write straight into the list.
  std::vector<std::string>& encoder_lines() {
    encoded_from_ = out_.size();
    return out_;
  }
  void encoded() {
    if (out_.size() > encoded_from_) written(out_[encoded_from_]);
  }
  std::size_t mark() const { return out_.size(); }
  void insert_empty_line(std::size_t mark) {
    out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(mark), std::string());
    inserted_empty_line(mark);
  }

 private:
  std::vector<std::string>& out_;
  std::size_t encoded_from_ = 0;
};

class text_sink : public sink_base {
 public:
  explicit text_sink(std::string& out) : out_(out) {}
  void line(std::string_view text) {
    written(text);
    out_.append(text);
    out_.append("\r\n", 2);
  }
  template <class Text>
  void lines(const std::vector<Text>& texts) {
    if (texts.empty()) return;
    written(texts.front());
    for (const auto& text : texts) {
      out_.append(text);
      out_.append("\r\n", 2);
    }
  }
  // Encoders write lines; they are joined once the encoder has finished.
  std::vector<std::string>& encoder_lines() {
    scratch_.clear();
    return scratch_;
  }
  void encoded() { lines(scratch_); }
  std::size_t mark() const { return out_.size(); }
  void insert_empty_line(std::size_t mark) {
    out_.insert(mark, "\r\n", 2);
    inserted_empty_line(mark);
  }

 private:
  std::string& out_;
  std::vector<std::string> scratch_;
};

}  // namespace

template <class Sink>
class writer {
 public:
  explicit writer(Sink& lines) : lines_(lines) {}

  void write(const entity& e) {
    const entity::source* source = e.source_.get();
    if (source && !source->envelope.empty()) lines_.line(source->envelope);
    if (source && source->from_attachment && attachment_unchanged(e)) {
      write_attachment_as_read(e);
      return;
    }
    const bool type_unchanged = source && e.content_type == source->content_type && e.charset == source->charset &&
                                e.boundary == source->boundary;
    const std::size_t headers_begin = lines_.mark();
    for (const auto& h : e.headers) write_header(e, h, type_unchanged);
    const std::size_t headers_end = lines_.mark();
    const bool separate = !source || source->separator;
    if (separate) {
      lines_.line({});
    } else {
      // The first line written after the headers decides whether they still end there when read.
      first_line after{headers_end, std::nullopt};
      lines_.watch(&after);
      if (!e.body.empty()) write_body(e);
      write_children(e);
      lines_.unwatch(&after);
      if (after.line && !ends_headers_as_read(e, *after.line, headers_begin < headers_end))
        lines_.insert_empty_line(headers_end);
      return;
    }
    if (!e.body.empty()) write_body(e);
    write_children(e);
  }

 private:
  void write_header(const entity& e, const header& h, bool type_unchanged) {
    const bool is_type = iequal(h.name, "Content-Type");
    if (!h.raw_lines.empty() && (!is_type || type_unchanged)) {
      const auto [name, value] = detail::header_from_lines(h.raw_lines);
      if (name == h.name && value == h.value) {
        lines_.lines(h.raw_lines);
        return;
      }
    }
    // The parser's stand-in for a missing Content-Type is written only once the type differs from what it implied.
    if (h.implied && is_type && h.value.empty() && type_unchanged) return;
    std::string text = h.value;
    if (is_type) text = rebuilt_type(e, h.value);
    write_folded(h.name + ": " + text, h.name.size(), lines_);
  }

  // An entity read without the empty line after its headers is written without it only while the line that
  // follows the headers is still the one that ended them when read: the reader then ends them there again. A line
  // with a leading blank ends them only when no header line comes before it.
  static bool ends_headers_as_read(const entity& e, const std::string& line, bool after_header_lines) {
    if (line.empty() || line != e.source_->first_body_line) return false;
    return !after_header_lines || (line[0] != ' ' && line[0] != '\t');
  }

  static std::string rebuilt_type(const entity& e, const std::string& stored) {
    header_type::parametized_value_type type;
    type.read(stored);
    type.value = replay::unicode::to_wide(e.content_type, 65001);
    if (e.content_type.compare(0, 5, "text/") == 0 && !e.charset.empty())
      type.set_parameter_utf8("charset", e.charset);
    else
      type.remove_parameter("charset");
    if (!e.boundary.empty()) type.set_parameter_utf8("boundary", e.boundary);
    return type.write();
  }

  void write_body(const entity& e) {
    const entity::source* source = e.source_.get();
    const std::string encoding = e.transfer_encoding();
    if (source && source->body_from_lines && encoding == source->transfer_encoding &&
        detail::body_matches(source->body_lines, encoding, e.body)) {
      lines_.lines(source->body_lines);
      return;
    }
    std::vector<std::string>& encoded = lines_.encoder_lines();
    if (encoding == "base64") {
      base64_line_encoder encoder(encoded);
      encoder.put(e.body);
      encoder.finish();
    } else if (encoding == "quoted-printable") {
      qp_line_encoder encoder(encoded);
      encoder.put(e.body);
      encoder.finish();
    } else {
      plain_line_encoder encoder(encoded);
      encoder.put(e.body);
      encoder.finish();
    }
    lines_.encoded();
  }

  void write_children(const entity& e) {
    const entity::source* source = e.source_.get();
    const bool delimited = !e.boundary.empty() || e.content_type.compare(0, 10, "multipart/") == 0;
    if (!delimited) {
      if (!e.children.empty()) write(*e.children.front());
      return;
    }
    // Mirrors reading: a message/rfc822 entity's first part is its own, before any delimiter.
    std::size_t first = 0;
    if (e.content_type == "message/rfc822" && !e.children.empty()) {
      write(*e.children.front());
      first = 1;
    }
    const std::string delimiter = "--" + e.boundary;
    for (std::size_t i = first; i < e.children.size(); ++i) {
      lines_.line(delimiter);
      write(*e.children[i]);
    }
    // A multipart read without its closing delimiter is written without it while it is still the multipart that
    // was read: the reader ends its last part at the end of the text (or at the delimiter of an enclosing
    // multipart) either way, and an unchanged message comes back as it was.
    const bool read_unclosed = source && !source->closed && e.content_type == source->content_type &&
                               e.boundary == source->boundary;
    if (source && source->closed) {
      lines_.line(delimiter + "--");
      lines_.lines(source->epilogue);
    } else if (first < e.children.size() && !read_unclosed) {
      lines_.line(delimiter + "--");
    }
  }

  // An ".eml" attachment that was read as a message is written back as the attachment it came as while neither
  // its headers nor the message inside changed; writing the message out as text would re-cut its lines and drop
  // its transfer encoding.
  static bool attachment_unchanged(const entity& e) {
    const entity::source& source = *e.source_;
    if (e.content_type != "message/rfc822" || !e.body.empty() || e.boundary != source.boundary ||
        e.charset != source.charset || e.children.size() != 1)
      return false;
    std::vector<header> expected;
    for (const auto& h : source.attachment_headers)
      if (!iequal(h.name, "Content-Transfer-Encoding")) expected.push_back(h);
    if (!same_header_list(e.headers, expected)) return false;
    const auto pristine = entity::parse(source.attachment_bytes, source.depth, source.options);
    return same_tree(*e.children.front(), *pristine);
  }

  void write_attachment_as_read(const entity& e) {
    const entity::source& source = *e.source_;
    for (const auto& h : source.attachment_headers)
      if (!h.implied) lines_.lines(h.raw_lines);
    if (source.separator) lines_.line({});
    lines_.lines(source.body_lines);
  }

  Sink& lines_;
};

std::vector<std::string> entity::serialise() const {
  std::vector<std::string> lines;
  serialise(lines);
  return lines;
}

void entity::serialise(std::vector<std::string>& lines) const {
  line_sink sink(lines);
  writer<line_sink> w(sink);
  w.write(*this);
}

std::string entity::serialise_text() const {
  std::string text;
  // Unchanged parts are written as read, so the text read is the best guess at the size.
  if (source_) text.reserve(source_->text_size + source_->text_size / 16 + 64);
  text_sink sink(text);
  writer<text_sink> w(sink);
  w.write(*this);
  return text;
}

}  // namespace replay::internet::message2
