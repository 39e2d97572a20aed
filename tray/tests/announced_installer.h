// Test support: a newer installer package announced to the tray as the suite's update service leaves one.
#pragma once

#include <gtest/gtest.h>
#include <platform/msi_package.h>
#include <platform/package_signature.h>

#include <string>

#include "core/config/configs.h"
#include "core/config/folders.h"

namespace tray_test {

// A Windows Installer package of Helvanto `version` at `package`, signed as the update source serves it, and named
// by suite.cfg's "Installer" update item (`local`: the item's file, as the item names it) over the installed
// version 3.8.211.1.
inline void announce_installer(const std::wstring& package, const std::wstring& local,
                               const std::wstring& version = L"3.8.212.0") {
  ASSERT_TRUE(platform::msi::make_package(package, {{L"ProductName", L"Helvanto"}, {L"ProductVersion", version}}));
  platform::signing::sign_package(package);
  config::suite s(config::suite_cfg_path());
  config::suite::lock scope(s);
  s->m_version = L"3.8.211.1";
  config::update_impl item;
  item.m_name = L"Installer";
  item.m_local = local;
  item.m_update_type = 1;
  s->m_update_paths = {item};
  scope.commit();
}

}  // namespace tray_test
