/*
 * Implements the entity's header list, text conversion and tree search. Headers sit in one vector
 * matched by name without regard to case; set_header inserts at the front, so get_header, which
 * stops at the first match, reads the newest one. get_text fills text lazily from body; set_text
 * replaces both.
 */
#include "mailaddin/mime/entity.h"

#include <deque>

#include "foundation/unicode/unicode.h"
#include "mailaddin/mime/internal.h"

namespace replay::internet::message2 {

using detail::iequal;

// Content-Type is set before the transfer encoding because each set_header inserts at the front,
// so the list ends with Content-Transfer-Encoding first.
entity::entity() {
  header_type::parametized_value_type type;
  type.value = L"text/plain";
  type.set_parameter("charset", L"iso-8859-1");
  set_header("Content-Type", type);
  set_header("Content-Transfer-Encoding", "quoted-printable");
}

entity::entity(parsed_tag) {}

entity::~entity() = default;

bool entity::get_header(std::string_view name, header_type::unstructured_value_type& value) const {
  for (const auto& h : headers) {
    if (iequal(h.name, name)) {
      value.read(h.value);
      return true;
    }
  }
  return false;
}

bool entity::has_header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequal(h.name, name)) return true;
  return false;
}

void entity::set_header(std::string name, std::string text) {
  header h;
  h.name = std::move(name);
  h.value = std::move(text);
  headers.insert(headers.begin(), std::move(h));
}

void entity::set_header(std::string name, const header_type::unstructured_value_type& value) {
  set_header(std::move(name), value.write());
}

void entity::remove_headers(std::string_view name) {
  std::erase_if(headers, [&](const header& h) { return iequal(h.name, name); });
}

std::string entity::transfer_encoding() const {
  header_type::unstructured_value_type value;
  if (!get_header("Content-Transfer-Encoding", value)) return std::string();
  // Converted through UTF-8 (65001) non-strictly, so an odd character does not throw, and
  // lower-cased so callers compare with plain literals.
  return detail::lower_copy(replay::unicode::to_narrow(value.value, 65001, false));
}

const std::wstring& entity::get_text() {
  // Converts only while text is empty, so a filled text is not converted again.
  if (text.empty() && !body.empty()) text = replay::unicode::to_wide(body, replay::unicode::charset_codepage(charset));
  return text;
}

void entity::set_text(const std::wstring& wide) {
  // Strict: a character the part's charset cannot hold must fail rather than turn into a default character.
  std::string bytes = replay::unicode::to_narrow(wide, replay::unicode::charset_codepage(charset), true);
  text = wide;
  body = std::move(bytes);
}

std::pair<bool, std::wstring> entity::attachment_info() const {
  std::pair<bool, std::wstring> info(false, std::wstring());
  header_type::parametized_value_type type;
  if (get_header("Content-Type", type)) {
    // Only the parsed content_type field marks an attachment here; the header is read just for its
    // name parameter.
    info.first = content_type == "message/rfc822";
    if (auto name = type.parameter("name")) info.second = std::move(*name);
  }
  header_type::parametized_value_type disposition;
  if (get_header("Content-Disposition", disposition)) {
    info.first = iequal(replay::unicode::to_narrow(disposition.value, 65001, false), "attachment");
    if (auto name = disposition.parameter("filename")) info.second = std::move(*name);
  }
  return info;
}

std::vector<entity*> entity::find_parts(std::string_view content_type_prefix, bool skip_embedded) {
  std::vector<entity*> found;
  std::deque<entity*> work{this};
  while (!work.empty()) {
    entity* e = work.front();
    work.pop_front();
    // This runs before the prefix test, so a skipped message/rfc822 is neither returned nor
    // descended into; an empty prefix matches every other entity.
    if (skip_embedded && e->content_type == "message/rfc822") continue;
    if (e->content_type.compare(0, content_type_prefix.size(), content_type_prefix) == 0) found.push_back(e);
    for (const auto& child : e->children) work.push_back(child.get());
  }
  return found;
}

}  // namespace replay::internet::message2
