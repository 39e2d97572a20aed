// The simulated Windows machine every process of the system runs in.
//
// A machine is a folder named by the environment variable MACHINE_ROOT; when it is unset, the per-user
// default "$XDG_DATA_HOME/ulmaric-machine" (or "~/.local/share/ulmaric-machine") is used. Its layout:
//   drive_c/      C:\ and the standard Windows folders below it
//   dosdevices/   one link per drive letter ("c:" -> ../drive_c, "z:" -> / for the host's own files)
//   registry/     the hives
//   run/          named objects and pipes: global/ for "Global\", session-<id>/ for "Local\"
//   eventlog/     the event log
// Only platform/ reads these host paths; the system's code sees Windows paths.
#pragma once

#include <filesystem>
#include <string>

namespace platform::machine {

// The machine's root folder, read from MACHINE_ROOT on every call (tests change it between machines).
std::filesystem::path root();

// The Windows name of the machine's interactive user (C:\Users\<name>): the host user's login name.
std::string user_name();

// The logon session of this process: MACHINE_SESSION_ID when set, else 1.
unsigned session_id();

// The host folder base/relative, each folder of relative made (mode 0700) or checked on the way without
// following a link: what stands in a folder's place and is not a folder of this user (a link, a file, another
// user's folder, planted to redirect or read the objects kept there) is moved aside to
// "<name>.unsafe-<pid>-<n>" and a fresh folder made; a folder of this user with a looser mode is made 0700.
// base itself is taken as it is (made when missing). Throws std::filesystem::filesystem_error when a folder
// cannot be made safe (the unsafe entry cannot be moved, e.g. in a sticky folder).
std::filesystem::path private_folder(const std::filesystem::path& base, const std::filesystem::path& relative);

// Host folders of the run area: private_folder(root(), "run/global") and "run/session-<id>", on every call.
std::filesystem::path global_run_folder();   // run/global
std::filesystem::path session_run_folder();  // run/session-<id>

// Lays out a bare machine at root: the folders above, the standard folders of C:\ for user_name(), and the
// links "dosdevices/c:" and "dosdevices/z:". Existing content is kept. Throws std::filesystem::filesystem_error on
// failure.
void create_layout(const std::filesystem::path& root);

// Removable drives: attach_drive links the host folder as the drive letter ("dosdevices/<letter>:"); it throws
// std::filesystem::filesystem_error when the letter is C:, Z: or no letter, is taken already, or the folder is
// none. detach_drive removes the letter's link; false when there was none. Every process of the machine that has a
// top-level window hears either as WM_DEVICECHANGE (dbt.h).
void attach_drive(wchar_t letter, const std::filesystem::path& host_folder);
bool detach_drive(wchar_t letter);

}  // namespace platform::machine
