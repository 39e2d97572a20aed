/*
 * Keeps one localization per process in a file-local pointer, built and loaded on first use and
 * dropped by release.
 */
#include "mailaddin/addin/localization.h"

#include <memory>

#include "core/config/configs.h"
#include "core/config/folders.h"

namespace {
std::unique_ptr<localization> current;
}

std::wstring localization::language_folder(const std::wstring& module_folder) {
  std::wstring folder = module_folder;
  if (const auto at = folder.find(L"Clients"); at != std::wstring::npos) folder.erase(at);
  return folder + L"Languages\\";
}

localization& localization::instance() {
  if (!current) {
    auto fresh = std::make_unique<localization>();
    config::product product(config::product_cfg_path());
    // The object is stored only after load returns, so a throwing load leaves nothing held and the
    // next call loads again.
    fresh->load(language_folder(config::module_folder()), product.language());
    current = std::move(fresh);
  }
  return *current;
}

void localization::release() { current.reset(); }
