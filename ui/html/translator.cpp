/*
 * Turns a language key into page markup. The language text, or the escaped variable of that name
 * when the language has no text, gets its line breaks marked up, then its |name| variables and
 * then its %s and %d arguments filled in. Each inserted value is HTML-escaped and kept as its own
 * piece, so later steps never scan it. The key's own variables come before the shared ones. Each
 * variable name met records the key as its dependent, so set_variable retranslates those keys'
 * elements and change_language retranslates every keyed element.
 */
#include "ui/html/translator.h"

#include <cwctype>
#include <vector>

#include "foundation/log/global_log.h"
#include "foundation/unicode/unicode.h"

namespace {

// A piece of the text being translated: language text (scanned by the later steps) or an inserted value (not).
struct piece {
  std::wstring text;
  bool value = false;
};

bool equal_at(const std::wstring& s, std::size_t at, const std::wstring& what) {
  if (at + what.size() > s.size()) return false;
  for (std::size_t i = 0; i < what.size(); ++i)
    if (std::towlower(s[at + i]) != std::towlower(what[i])) return false;
  return true;
}

void replace_all_nocase(std::wstring& s, const std::wstring& from, const std::wstring& to) {
  for (std::size_t at = 0; at + from.size() <= s.size();) {
    if (equal_at(s, at, from)) {
      s.replace(at, from.size(), to);
      // Scanning resumes after the inserted text, so a replacement that contains what is searched
      // for, as "\n<br />" contains "\n", is not replaced again and the loop ends.
      at += to.size();
    } else {
      ++at;
    }
  }
}

}  // namespace

translator::~translator() = default;

std::wstring translator::translate(const std::wstring& key) {
  std::wstring text = Product::Localization::text(key);
  if (text.empty()) {
    text = escape_html(find_variable(key));
    if (text.empty()) return text;
  }
  // The ordering matters: the second replacement also reaches the line feeds the first one left in place.
  replace_all_nocase(text, L"\n-", L"\n&nbsp;-");
  replace_all_nocase(text, L"\n", L"\n<br />");
  // This runs before the variable scan, which would otherwise take |br| for a variable name.
  replace_all_nocase(text, L"|br|", L"<br />");

  // Variables.
  std::vector<piece> pieces;
  std::size_t from = 0;
  for (std::size_t bar = text.find(L'|'); bar != std::wstring::npos;) {
    std::size_t close = text.find(L'|', bar + 1);
    if (close == std::wstring::npos) {
      std::wstring so_far;
      for (const auto& p : pieces) so_far += p.text;
      so_far += text.substr(from);
      global_log::error_w(L"translator: no matching '|' in the following content:\n%s", so_far.c_str());
      break;
    }
    const std::wstring name = text.substr(bar + 1, close - bar - 1);
    // The key is recorded even when the variable has no value yet, so setting it later
    // retranslates this key.
    if (!name.empty()) dependents_[name].insert(key);
    const std::wstring value = find_key_variable(key, name);
    if (!value.empty()) {
      pieces.push_back({text.substr(from, bar - from), false});
      pieces.push_back({escape_html(value), true});
      from = close + 1;
      bar = text.find(L'|', from);
    } else {
      // An unset variable stays in the language text as written, and the search goes on past its
      // closing bar, so that bar never opens a new name.
      bar = text.find(L'|', close + 1);
    }
  }
  pieces.push_back({text.substr(from), false});

  // Arguments, in the language text only.
  int argument = 0;
  std::wstring out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const piece& p = pieces[i];
    if (p.value) {
      out += p.text;
      continue;
    }
    const std::wstring& s = p.text;
    std::size_t at = 0;
    // A '%' in the last position ends the loop and is copied by the append below.
    for (std::size_t pc = s.find(L'%'); pc != std::wstring::npos && pc + 1 < s.size(); pc = s.find(L'%', at)) {
      out.append(s, at, pc - at);
      wchar_t next = s[pc + 1];
      if (next == L'%') {
        out += L'%';
        at = pc + 2;
      } else if (next == L's' || next == L'd') {
        ++argument;
        wchar_t name[16];
        std::swprintf(name, 16, L"%%%d", argument);
        const std::wstring value = find_key_variable(key, name);
        out += value.empty() ? s.substr(pc, 2) : escape_html(value);
        at = pc + 2;
      } else {
        out += L'%';
        at = pc + 1;
      }
    }
    out.append(s, at, std::wstring::npos);
  }
  return out;
}

std::string translator::translate_utf8(const std::wstring& key) {
  return replay::unicode::to_narrow(translate(key), CP_UTF8, true);
}

std::wstring translator::find_variable(const std::wstring& name) const {
  auto it = variables_.find(name);
  return it == variables_.end() ? std::wstring() : it->second;
}

std::wstring translator::find_key_variable(const std::wstring& key, const std::wstring& name) const {
  auto k = key_variables_.find(key);
  if (k != key_variables_.end()) {
    auto v = k->second.find(name);
    if (v != k->second.end()) return v->second;
  }
  return find_variable(name);
}

void translator::set_key_variable(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
  key_variables_[key][name] = value;
  if (!key.empty()) translate_tree(key);
}

void translator::set_variable(const std::wstring& name, const std::wstring& value) {
  variables_[name] = value;
  if (name.empty()) return;  // an empty key would mean "every key"
  translate_tree(name);
  auto it = dependents_.find(name);
  if (it == dependents_.end()) return;
  const std::set<std::wstring> keys = it->second;  // translating records dependents again
  for (const auto& k : keys)
    if (!k.empty() && k != name) translate_tree(k);
}

bool translator::change_language(const std::wstring& code) {
  bool found = set_language(code);
  // The empty key retranslates every keyed element, even when set_language reports the code as not
  // found.
  translate_tree(L"");
  return found;
}
