// translator: the text of a key in the current language, ready to be inserted into a page as HTML, and the
// "value" behaviour that keeps every keyed element of the pages showing it.
//
// translate(key):
//   1. the current language's text of the key, else the value of the variable named like the key, else "";
//   2. "\n-" -> "\n&nbsp;-", then "\n" -> "\n<br />", then "|br|" -> "<br />" (without regard to case);
//   3. "|Name|" -> the variable's value (the key's own value first, see set_key_variable); an unset name keeps
//      its bars; a bar without a partner is logged and ends the replacing;
//   4. "%%" -> "%", and the n-th "%s" or "%d" -> the variable "%n", when set.
// Values are text, never markup: they are inserted HTML-escaped ("<", ">", "&", quotes), and neither step 3 nor
// step 4 looks into an inserted value again, so a tip, a file name or a threat name can neither add markup nor
// take the place of an argument. The language texts are the markup.
//
// Setting a variable shows again the elements of every key whose translation used it. The language texts are
// guarded by the localization's lock; the variables belong to the user-interface thread.
#pragma once

#include <map>
#include <set>
#include <string>

#include "core/localization/localization.h"
#include "foundation/strings.h"
#include "ui/html/behaviors.h"

class translator : public behavior_value, public Product::Localization {
 public:
  translator() = default;
  ~translator() override;

  // Throws Product::BadLanguage "No default language is set." when no language is current.
  std::wstring translate(const std::wstring& key);
  // translate, as UTF-8 (strict) for the engine.
  std::string translate_utf8(const std::wstring& key) override;

  std::wstring find_variable(const std::wstring& name) const;
  std::wstring find_key_variable(const std::wstring& key, const std::wstring& name) const;
  void set_key_variable(const std::wstring& key, const std::wstring& name, const std::wstring& value);
  void set_variable(const std::wstring& name, const std::wstring& value);

  // Changes the language and shows every keyed element again in it; answers what set_language answers.
  bool change_language(const std::wstring& code);

 private:
  std::map<std::wstring, std::wstring> variables_;
  std::map<std::wstring, std::set<std::wstring>> dependents_;
  std::map<std::wstring, std::map<std::wstring, std::wstring>> key_variables_;
};

// Text as HTML text: "&", "<", ">", '"' and "'" as entities.
using replay::escape_html;
