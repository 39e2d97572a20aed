/*
 * Loads one tip from a language's tip XML file, falling back to English, and keeps its link only
 * when it is a web address. load checks the language code, reads the tip elements into a map keyed
 * by their "no" attribute, and reuses the number shown last when this file has it, else draws one
 * at random. Only the first failed language file of the process is logged and, with a worker,
 * answered by posting a load_tip_command.
 */
#include "ui/pages/tip_of_the_day.h"

#include <ctime>
#include <map>
#include <random>
#include <utility>

#include "foundation/exception.h"
#include "foundation/log/dispatcher.h"
#include "foundation/xml.h"
#include "ui/app/background_worker.h"
#include "ui/app/worker_commands.h"

namespace pages {

namespace {

replay::log::dispatcher& log() { return replay::log::module_dispatcher(); }

// Process-wide and shared by all tip objects; set on the first missing language file, cleared only
// by reset_missing_report.
bool g_missing_reported = false;

bool is_code_character(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'-';
}

}  // namespace

bool is_language_code(const std::wstring& code) {
  if (code.empty() || code.size() > 16) return false;
  for (wchar_t c : code)
    if (!is_code_character(c)) return false;
  return true;
}

bool is_web_link(const std::wstring& link) {
  std::wstring lower;
  for (wchar_t c : link.substr(0, 8)) lower += static_cast<wchar_t>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
  std::size_t host = 0;
  if (lower.rfind(L"http://", 0) == 0)
    host = 7;
  else if (lower.rfind(L"https://", 0) == 0)
    host = 8;
  else
    return false;
  if (link.size() <= host || link[host] == L'/') return false;
  // One address: no blanks or control characters that could split it.
  for (wchar_t c : link)
    if (c <= L' ' || c == 0x7f) return false;
  return true;
}

tip::tip(std::wstring folder) : folder_(std::move(folder)) {}

void tip::reset_missing_report() { g_missing_reported = false; }

void tip::load(const std::wstring& language, background_worker* worker) {
  // Cleared first, so a load that throws leaves text and url empty while no_ survives for the next
  // load.
  text_.clear();
  url_.clear();
  pugi::xml_document document;
  const bool usable = is_language_code(language);
  if (!usable || !xml::load_file(folder_ + L"Tips\\TipofDay_" + language + L".xml", document)) {
    if (!g_missing_reported) {
      g_missing_reported = true;
      // An unusable code is logged as "?" rather than as given.
      log().print_w(0, L"no tip of the day for the user's language: %s, updating", usable ? language.c_str() : L"?");
      if (worker) worker->post(background_worker::command_ptr(new commands::load_tip_command));
    }
    if (!xml::load_file(folder_ + L"Tips\\TipofDay_EN.xml", document))
      throw replay::exception_w(L"failed to open tip of the day file");
  }
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> tips;
  for (const pugi::xml_node& node : xml::children(document.document_element(), L"")) {
    if (node.type() != pugi::node_element) continue;
    std::wstring link = xml::child_value(xml::single_child(node, L"URL"));
    std::wstring text = xml::child_value(xml::single_child(node, L"Text"));
    // A repeated number overwrites the earlier tip with that number.
    tips[xml::attribute(node, L"no")] = {std::move(text), std::move(link)};
  }
  if (tips.empty()) throw replay::exception_w(L"tip file is empty");
  // The map orders numbers as text: for "10", "2" and "3", index 0 is "10". If the kept number is
  // absent from this file, a new tip is drawn.
  auto chosen = no_.empty() ? tips.end() : tips.find(no_);
  if (chosen == tips.end()) {
    std::mt19937 draw(static_cast<std::uint32_t>(std::time(nullptr)));
    std::uniform_int_distribution<std::size_t> pick(0, tips.size() - 1);
    const std::size_t index = pick(draw);
    chosen = std::next(tips.begin(), static_cast<std::ptrdiff_t>(index));
    log().print(0, "displaying tip #%d", static_cast<int>(index));
  }
  no_ = chosen->first;
  text_ = chosen->second.first;
  // A link that fails is_web_link is stored empty, so url() reads empty.
  url_ = is_web_link(chosen->second.second) ? chosen->second.second : std::wstring();
}

}  // namespace pages
