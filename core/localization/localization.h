// The languages of one folder and the current language: every user-visible text is asked for here by key.
//
// load reads the headers of the folder's language files (a file that is no valid language file is reported to
// the process log and left out; the others still load) and selects a language, falling back to English. Only
// the current language's texts are held in memory.
//
// load, set_language, current_code, languages and text may be called from any thread: they run under the
// object's lock, which is also held while a language file is read for the first time.
// Failures are Product::BadLanguage (see set_language, current_code and text); load also lets through any
// other failure, which ends the loading.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/localization/language.h"
#include "foundation/locks.h"

namespace Product {

class Localization {
 public:
  Localization();
  virtual ~Localization();
  Localization(const Localization&) = delete;
  Localization& operator=(const Localization&) = delete;

  // Forgets every language, builds one for each "Language_*.xml" of the folder (a later file with the same
  // code replaces an earlier one) and then calls set_language(code).
  void load(const std::wstring& folder, const std::wstring& code);

  // Makes the language of the code current and answers true; when it is not loaded, makes English current
  // and answers false. Throws "No language file for the id = %s" for an empty code and "No EN language file"
  // when neither is loaded (the current language then stays).
  bool set_language(const std::wstring& code);

  // Throws "No default language is set." when none is current.
  std::wstring current_code();

  // Code, own name and English name of every loaded language, in the order of their codes.
  std::vector<language_header> languages();

  // The current language's text of the key (empty when it has none); throws "No default language is set."
  // when none is current.
  std::wstring text(const std::wstring& key);

 private:
  using language_ptr = replay::reference_counting::strong_ptr<Language>;

  std::map<std::wstring, language_ptr> languages_;
  language_ptr current_;
  replay::mutex lock_;
};

}  // namespace Product
