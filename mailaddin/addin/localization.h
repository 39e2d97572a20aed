// The add-in's language texts: one per process, loaded on first use from the product's language folder in
// the product's configured language, released on disconnection (the next use loads them anew, reading the
// language again).
//
// The language folder is the add-in's module folder cut before its first "Clients" (exact case), + "Languages\";
// a folder without "Clients" is used as it is. instance and release: the mail client's thread only.
#pragma once

#include <string>

#include "core/localization/localization.h"

class localization : public Product::Localization {
 public:
  // Loads on first use; throws what loading throws (and then holds nothing).
  static localization& instance();
  static void release();

  // The folder the texts are loaded from, for a module folder (ending with a backslash).
  static std::wstring language_folder(const std::wstring& module_folder);
};
