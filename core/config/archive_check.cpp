// The shape check of configuration archive text: a pugixml tree of the text against one of a sample record.
#include "core/config/archive_check.h"

#include <boost/archive/basic_archive.hpp>
#include <charconv>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace config {

namespace {

constexpr unsigned int parse_options =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype | pugi::parse_comments | pugi::parse_pi;

// Collections carry an "item_version" element from this library version on; older archives have another shape.
constexpr unsigned long first_library_version = 4;

unsigned long newest_library_version() {
  const boost::serialization::library_version_type linked = boost::archive::BOOST_ARCHIVE_VERSION();
  return static_cast<std::uint_least16_t>(linked);
}

[[noreturn]] void damaged(const std::string& what) { throw damaged_archive("damaged archive: " + what); }

std::string tag(const pugi::xml_node& node) { return std::string("<") + node.name() + ">"; }

// Decimal digits only (no sign, no blanks), at most `max_digits` of them, as the writer puts numbers.
bool number(std::string_view text, std::size_t max_digits, unsigned long long* value = nullptr) {
  if (text.empty() || text.size() > max_digits) return false;
  unsigned long long v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (value) *value = v;
  return true;
}

std::vector<pugi::xml_node> elements_of(const pugi::xml_node& parent) {
  std::vector<pugi::xml_node> elements;
  for (const auto& child : parent.children()) {
    if (child.type() != pugi::node_element) damaged("something other than elements in " + tag(parent));
    elements.push_back(child);
  }
  return elements;
}

// The class attributes: the same names as the sample's; numbers where the writer numbers (class ids and versions
// vary with the content and the writer); every other value (the tracking level) exactly the sample's.
void check_attributes(const pugi::xml_node& node, const pugi::xml_node& sample, bool sample_has_them = true) {
  std::size_t expected = 0;
  if (sample_has_them) {
    for (const auto& a : sample.attributes()) {
      ++expected;
      const pugi::xml_attribute found = node.attribute(a.name());
      if (!found) damaged(tag(node) + " lacks its " + a.name());
      const std::string_view name = a.name();
      const bool numbered = name == "class_id" || name == "version";
      if (numbered ? !number(found.value(), 9) : std::string_view(found.value()) != a.value())
        damaged(tag(node) + " has the wrong " + a.name());
    }
  }
  std::size_t present = 0;
  for ([[maybe_unused]] const auto& a : node.attributes()) ++present;
  if (present != expected) damaged(tag(node) + " has attributes the writer does not put there");
}

void check_element(const pugi::xml_node& node, const pugi::xml_node& sample, bool sample_attributes = true);

// A collection as the writer puts it: count, item_version, then exactly count items of the sample item's shape.
// Only the first item carries its class's attributes.
bool check_collection(const pugi::xml_node& node, const std::vector<pugi::xml_node>& fields,
                      const std::vector<pugi::xml_node>& sample) {
  // An empty collection in the sample would leave its items' shape unknown (sample_record in archive.cpp).
  if (sample.size() == 2 && std::string_view(sample[0].name()) == "count")
    throw std::logic_error("the sample record has an empty collection " + tag(node));
  if (sample.size() != 3 || std::string_view(sample[0].name()) != "count" ||
      std::string_view(sample[1].name()) != "item_version" || std::string_view(sample[2].name()) != "item")
    return false;
  if (fields.size() < 2 || std::string_view(fields[0].name()) != "count" ||
      std::string_view(fields[1].name()) != "item_version")
    damaged(tag(node) + " lacks its count or item version");
  check_element(fields[0], sample[0]);
  check_element(fields[1], sample[1]);
  unsigned long long count = 0;
  if (!number(fields[0].child_value(), 19, &count)) damaged("the count of " + tag(node) + " is not a count");
  if (!number(fields[1].child_value(), 9)) damaged("the item version of " + tag(node) + " is not a number");
  const std::size_t items = fields.size() - 2;
  if (count != items)
    damaged("the count of " + tag(node) + " is " + fields[0].child_value() + " for " + std::to_string(items) +
            (items == 1 ? " item" : " items"));
  for (std::size_t i = 2; i < fields.size(); ++i) {
    if (std::string_view(fields[i].name()) != "item") damaged(tag(fields[i]) + " among the items of " + tag(node));
    check_element(fields[i], sample[2], i == 2);
  }
  return true;
}

void check_fields(const pugi::xml_node& node, const pugi::xml_node& sample) {
  const auto fields = elements_of(node);
  const auto expected = elements_of(sample);
  if (check_collection(node, fields, expected)) return;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i == fields.size()) damaged(tag(node) + " ends where " + tag(expected[i]) + " belongs");
    if (std::string_view(fields[i].name()) != expected[i].name())
      damaged(tag(fields[i]) + " where " + tag(expected[i]) + " belongs");
    check_element(fields[i], expected[i]);
  }
  if (fields.size() > expected.size()) damaged(tag(fields[expected.size()]) + " after the last field of " + tag(node));
}

void check_element(const pugi::xml_node& node, const pugi::xml_node& sample, bool sample_attributes) {
  check_attributes(node, sample, sample_attributes);
  if (sample.first_child().type() == pugi::node_element) {
    check_fields(node, sample);
    return;
  }
  // A value: text only (the writer escapes markup; no CDATA, comments or instructions).
  for (const auto& child : node.children())
    if (child.type() != pugi::node_pcdata) damaged(tag(node) + " holds more than text");
}

}  // namespace

unsigned int check_archive(std::string_view text, fields_writer fields_of_version) {
  // The parser would take a zero byte for the end of the text; the library would not.
  if (const auto zero = text.find('\0'); zero != std::string_view::npos)
    damaged("a zero byte at offset " + std::to_string(zero));

  pugi::xml_document document;
  const auto parsed = document.load_buffer(text.data(), text.size(), parse_options, pugi::encoding_utf8);
  if (!parsed)
    damaged(std::string("not well-formed XML (") + parsed.description() + " at offset " +
            std::to_string(parsed.offset) + ")");

  pugi::xml_node archive;
  for (const auto& child : document.children()) {
    const auto type = child.type();
    if (type == pugi::node_element && !archive)
      archive = child;
    else if (type != pugi::node_declaration && type != pugi::node_doctype)
      damaged("something other than the archive element at its top level");
  }
  if (!archive || std::string_view(archive.name()) != "boost_serialization") damaged("no archive element");
  unsigned long long library = 0;
  if (std::string_view(archive.attribute("signature").value()) != "serialization::archive" ||
      !number(archive.attribute("version").value(), 5, &library) || library < first_library_version ||
      library > newest_library_version() || std::distance(archive.attributes_begin(), archive.attributes_end()) != 2)
    damaged("not the archive signature and a library version this program reads");

  const auto records = elements_of(archive);
  if (records.size() != 1) damaged("not exactly one record in the archive");
  const pugi::xml_node record = records[0];
  // The record's own class attributes: its first (and only) appearance, untracked.
  unsigned long long version = 0;
  if (!number(record.attribute("class_id").value(), 9) ||
      std::string_view(record.attribute("tracking_level").value()) != "0" ||
      !number(record.attribute("version").value(), 9, &version) ||
      std::distance(record.attributes_begin(), record.attributes_end()) != 3)
    damaged("the record " + tag(record) + " lacks its class attributes");

  const std::string fields = "<fields>" + fields_of_version(static_cast<unsigned int>(version)) + "</fields>";
  pugi::xml_document sample;
  if (!sample.load_buffer(fields.data(), fields.size(), parse_options, pugi::encoding_utf8))
    throw std::logic_error("the sample record's fields are not XML");
  check_fields(record, sample.first_child());
  return static_cast<unsigned int>(version);
}

}  // namespace config
