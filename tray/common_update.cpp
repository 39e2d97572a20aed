/*
 * Converts update-service notices to and from XML. parse_notice loads the text and picks the
 * factory's prototype for the kind named by the root element. It fills that prototype's Task
 * fields and its own fields in place, then returns a clone. write_notice builds the same shape
 * from a notice, and both directions pass text through pugixml as UTF-8. Since each parse
 * overwrites the shared prototype, a factory handles one parse at a time.
 */
#include "tray/common_update.h"

#include <oleauto.h>
#include <windows.h>

#include <limits>
#include <sstream>

#include "foundation/unicode/unicode.h"
#include "foundation/xml.h"

namespace CommonUpdate {

namespace {

std::string utf8(const std::wstring& text) { return replay::unicode::to_narrow(text, CP_UTF8); }

pugi::xml_node append_text(pugi::xml_node& node, const wchar_t* name, const std::wstring& value) {
  // Element names and values reach pugixml as UTF-8, and each value goes into a pcdata child.
  pugi::xml_node child = node.append_child(utf8(name).c_str());
  child.append_child(pugi::node_pcdata).set_value(utf8(value).c_str());
  return child;
}

// The element's text as a whole number of type T; anything else (a sign where none may be, trailing text, a
// value out of range) fails the notice.
template <class T>
T read_number(const pugi::xml_node& root, const wchar_t* name) {
  // single_child fails the notice when the element is absent or repeated.
  const std::wstring text = xml::child_value(xml::single_child(root, name));
  std::wistringstream in(text);
  long long value = 0;
  unsigned long long unsigned_value = 0;
  bool ok;
  if constexpr (std::is_unsigned_v<T>) {
    // The '-' test is needed because stream extraction into an unsigned type wraps a negative, so
    // "-1" would read as the maximum. The eof test allows only trailing blanks: "12 " reads, "12x"
    // fails.
    ok = !text.empty() && text.find(L'-') == std::wstring::npos && (in >> unsigned_value) && (in >> std::ws).eof() &&
         unsigned_value <= std::numeric_limits<T>::max();
    if (ok) return static_cast<T>(unsigned_value);
  } else {
    // Values are read as long long and then range-checked, so "3000000000" fails for an int32_t
    // Code.
    ok = (in >> value) && (in >> std::ws).eof() && value >= std::numeric_limits<T>::min() &&
         value <= std::numeric_limits<T>::max();
    if (ok) return static_cast<T>(value);
  }
  throw xml::BadXml(L"Bad number in %s", name);
}

// The text of an element the writer leaves out when empty: empty when absent, the one element's text otherwise.
std::wstring optional_text(const pugi::xml_node& root, const wchar_t* name) {
  // An absent element gives empty text, but a repeated one still fails through single_child.
  if (xml::children(root, name).empty()) return {};
  return xml::child_value(xml::single_child(root, name));
}

double now_as_ole_date() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  DATE date = 0;
  // The result is an OLE automation date, a day count whose fraction is the time of day.
  SystemTimeToVariantTime(&now, &date);
  return date;
}

}  // namespace

void ProgressNotice::write(pugi::xml_node& node) const {
  append_text(node, L"Downloaded", std::to_wstring(Downloaded));
  append_text(node, L"Total", std::to_wstring(Total));
}

void ProgressNotice::read(const pugi::xml_node& root) {
  Downloaded = read_number<std::uint64_t>(root, L"Downloaded");
  Total = read_number<std::uint64_t>(root, L"Total");
}

CheckCompleteNotice::CheckCompleteNotice() : Date(now_as_ole_date()), DateValid(true) {}

void CheckCompleteNotice::write(pugi::xml_node& node) const {
  std::wostringstream date;
  // Seventeen significant digits let the double survive the trip through text without change.
  date.precision(17);
  date << Date;
  append_text(node, L"Date", date.str());
  if (!Version.empty()) append_text(node, L"Version", Version);
}

void CheckCompleteNotice::read(const pugi::xml_node& root) {
  // A date that does not read keeps the notice, marked as having none.
  std::wistringstream in(xml::child_value(xml::single_child(root, L"Date")));
  double date = 0;
  // A Date that is not a number keeps the notice, with DateValid false and Date 0.
  DateValid = (in >> date) && (in >> std::ws).eof();
  Date = DateValid ? date : 0;
  Version = optional_text(root, L"Version");
}

void DownloadCompleteNotice::write(pugi::xml_node& node) const {
  if (!LocalPath.empty()) append_text(node, L"LocalPath", LocalPath);
}

void DownloadCompleteNotice::read(const pugi::xml_node& root) { LocalPath = optional_text(root, L"LocalPath"); }

void ErrorNotice::write(pugi::xml_node& node) const { append_text(node, L"Code", std::to_wstring(Code)); }

void ErrorNotice::read(const pugi::xml_node& root) { Code = read_number<std::int32_t>(root, L"Code"); }

notice_factory::notice_factory() {
  for (Notice* n : std::initializer_list<Notice*>{new IdleNotice, new WorkingNotice, new ProgressNotice,
                                                  new CheckCompleteNotice, new DownloadCompleteNotice, new ErrorNotice})
    prototypes_[n->name()].reset(n);
}

Notice* notice_factory::prototype(const std::wstring& name) {
  const auto it = prototypes_.find(name);
  return it == prototypes_.end() ? nullptr : it->second.get();
}

void read_common_fields(Notice& notice, const pugi::xml_node& root) {
  const pugi::xml_node task = xml::single_child(root, L"Task");
  notice.Product = xml::child_value(xml::single_child(task, L"Product"));
  notice.Path = xml::child_value(xml::single_child(task, L"Path"));
}

notice_ptr parse_notice(notice_factory& factory, const std::wstring& text) {
  pugi::xml_document document;
  document.load_string(utf8(text).c_str());  // a parse error leaves the document empty or partial
  const pugi::xml_node root = document.first_child();
  const std::wstring tag = xml::node_name(root);
  Notice* prototype = factory.prototype(tag);
  if (!prototype) throw replay::exception_w(L"Bad input data, unknown tag: %s", tag.c_str());
  // The shared prototype is filled first, and clone() copies it, so the notice returned keeps its
  // values when the next parse refills the prototype.
  read_common_fields(*prototype, root);
  prototype->read(root);
  return notice_ptr(prototype->clone());
}

std::wstring write_notice(const Notice& notice) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child(utf8(notice.name()).c_str());
  pugi::xml_node task = root.append_child("Task");
  append_text(task, L"Product", notice.Product);
  append_text(task, L"Path", notice.Path);
  notice.write(root);
  std::ostringstream out;
  // format_raw adds no indentation and format_no_declaration drops the XML header. The UTF-8
  // output is then widened back.
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return replay::unicode::to_wide(out.str(), CP_UTF8);
}

}  // namespace CommonUpdate
