/*
 * Keeps the languages of one folder in a map keyed by code, plus the one that is current, and
 * answers texts from it. load empties the map, builds a Language for each name the folder listing
 * gives, and reports and skips any that throws BadLanguage. It then chooses the current language
 * through set_language. text and current_code just forward to the current Language under the same
 * lock.
 */
#include "core/localization/localization.h"

#include "foundation/log/global_log.h"

namespace Product {

namespace {

std::wstring with_backslash(std::wstring folder) {
  // An empty folder becomes a lone backslash, "C:\Langs" becomes "C:\Langs\", and a folder that
  // already ends in one is left as it is.
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  return folder;
}

}  // namespace

Localization::Localization() = default;
Localization::~Localization() = default;

void Localization::load(const std::wstring& folder, const std::wstring& code) {
  replay::scope guard(&lock_);
  languages_.clear();
  // A wide listing: an installation folder whose name the ANSI code page cannot hold still has its languages.
  const std::wstring base = with_backslash(folder);
  for (const std::wstring& name : list_language_files(base)) {
    try {
      language_ptr language(new Language(base + name));
      languages_[language->code()] = language;
    } catch (const BadLanguage& e) {
      global_log::error_w(L"Skipped language file %s: %s", (base + name).c_str(), e.message_w());
    }
  }
  set_language(code);
}

bool Localization::set_language(const std::wstring& code) {
  if (code.empty()) throw BadLanguage(L"No language file for the id = %s", code.c_str());
  replay::scope guard(&lock_);
  bool requested = true;
  auto found = languages_.find(code);
  if (found == languages_.end()) {
    requested = false;
    found = languages_.find(L"EN");
    if (found == languages_.end()) throw BadLanguage(L"No EN language file");
  }
  // The old language is unloaded even when the same code is chosen again, so its texts are read
  // from the file anew on the next lookup.
  if (current_) current_->unload();
  current_ = found->second;
  return requested;
}

std::wstring Localization::current_code() {
  replay::scope guard(&lock_);
  if (!current_) throw BadLanguage(L"No default language is set.");
  return current_->code();
}

std::vector<language_header> Localization::languages() {
  replay::scope guard(&lock_);
  std::vector<language_header> headers;
  headers.reserve(languages_.size());
  for (const auto& [code, language] : languages_) headers.push_back(language->header());
  return headers;
}

std::wstring Localization::text(const std::wstring& key) {
  replay::scope guard(&lock_);
  if (!current_) throw BadLanguage(L"No default language is set.");
  return current_->lookup(key);
}

}  // namespace Product
