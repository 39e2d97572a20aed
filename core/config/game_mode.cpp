#include "core/config/game_mode.h"

#include <windows.h>

#include <cwctype>
#include <optional>
#include <string>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/exception.h"
#include "foundation/log/global_log.h"
#include "foundation/registry.h"

namespace config {

namespace {

struct game_state {
  bool on = false;
  std::int32_t schedule_before = -1;
};

game_state read_state(product& file) {
  product::lock scope(file);
  const game_state state{file.record().m_game_mode != 0, file.record().m_schedule_before_game_mode};
  scope.commit();
  return state;
}

void write_state(product& file, bool on, std::int32_t schedule_before) {
  product::lock scope(file);
  file.record().m_game_mode = on ? 1 : 0;
  file.record().m_schedule_before_game_mode = on ? schedule_before : -1;
  scope.commit();
}

bool is_nul(std::wstring path) {
  for (wchar_t& c : path) c = static_cast<wchar_t>(std::towlower(c));
  return path == L"nul";
}

}  // namespace

bool other_edition_installed() {
  try {
    product other;
    if (is_nul(other.path())) return false;
  } catch (const std::exception&) {
    return false;  // product_sys.cfg cannot be read: no other edition is known
  }
  try {
    suite own(suite_cfg_path());
    replay::registry2::key key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + company_name() + L"\\" + own.product_id(), false);
    return key.get_dword(L"NoOppositeProduct") != 1;
  } catch (const replay::exception&) {
    return true;  // no such value (or no suite.cfg to name the key): nothing says the other edition is absent
  }
}

bool change_game_mode(bool on, bool schedule_enabled) {
  product own(product_cfg_path());
  const game_state mine = read_state(own);
  std::optional<product> other;
  game_state theirs;
  if (other_edition_installed()) {
    try {
      other.emplace();
      theirs = read_state(*other);
    } catch (const std::exception& e) {
      global_log::error("game mode: the other edition's settings cannot be read (%s)", e.what());
      other.reset();
    }
  }
  // What the schedule was before game mode: this edition's record, else the other's (which may have begun it).
  std::int32_t before = mine.on ? mine.schedule_before : -1;
  if (before < 0 && other && theirs.on) before = theirs.schedule_before;
  const bool was_on = mine.on || (other && theirs.on);

  bool result = schedule_enabled;
  if (on) {
    if (before < 0) before = schedule_enabled ? 1 : 0;  // game mode begins now
    result = false;
  } else if (was_on) {
    result = before < 0 ? true : before != 0;
  }
  write_state(own, on, before);
  if (other) {
    try {
      write_state(*other, on, before);
    } catch (const std::exception& e) {
      global_log::error("game mode: the other edition's settings cannot be written (%s)", e.what());
    }
  }
  return result;
}

}  // namespace config
