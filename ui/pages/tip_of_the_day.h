// The tip of the day: one tip with an optional link from the tip file of the user's language
// ("<common data folder>Tips\TipofDay_<language>.xml"), or from the English file when that one is missing.
// The first missing language file of the process asks the background worker to have the local service
// update the product, which brings the tip files along.
//
// Safe forms chosen here:
//  - a language code is used in the file name only when it is letters, digits, "_" and "-" (else English);
//  - a tip's link is kept only when it is an http or https address; any other link reads empty, so the window
//    shows no link for it (the text is shown as text by the translator, never as markup).
//
// The number of the tip shown last is kept, so a language change shows the same tip in the new language.
// User-interface thread only.
#pragma once

#include <string>

class background_worker;

namespace pages {

class tip {
 public:
  // folder: the common data folder with its trailing backslash.
  explicit tip(std::wstring folder);

  // Fills text and link; throws replay::exception_w "failed to open tip of the day file" or "tip file is empty",
  // and xml::BadXml for a tip without exactly one "Text" and one "URL". The worker may be null (nothing is asked).
  void load(const std::wstring& language, background_worker* worker);

  std::wstring text() const { return text_; }
  std::wstring url() const { return url_; }
  const std::wstring& number() const { return no_; }

  // For tests: whether the missing language file was already reported in this process.
  static void reset_missing_report();

 private:
  std::wstring folder_;
  std::wstring no_;
  std::wstring text_;
  std::wstring url_;
};

// http:// or https:// followed by a host (letters of the scheme in any case).
bool is_web_link(const std::wstring& link);
// Letters, digits, "_" and "-", 1 to 16 characters.
bool is_language_code(const std::wstring& code);

}  // namespace pages
