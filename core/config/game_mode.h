// Game mode: one state of both editions (each edition's product.cfg says whether it is on), during which
// scheduled scanning is off. Whether scheduled scanning was on when game mode began is kept with each of those
// records (in a file of its own beside product.cfg, game_mode_file.h), so that leaving game mode puts it back as
// the user had it, whichever program (the settings page or either edition's tray) switches game mode and
// whenever it does, after restarts included.
//
// Both files are written, each under its own lock; the other edition's only when one is installed (its
// product.cfg path is known and the registry does not say "NoOppositeProduct"). A failure to write the other
// edition's file is logged and does not stop the change of this edition's file.
//
// Any thread may call these; they block on the files' locks.
#pragma once

namespace config {

// Switches game mode on or off in both editions' product.cfg and answers whether scheduled scanning is to be on
// now: off when game mode begins; when it ends, what it was when game mode began (on when that is not known,
// as a file written before this was kept). `schedule_enabled` is the schedule's state now: kept as the state
// before game mode when it begins, and answered unchanged when game mode was not on.
bool change_game_mode(bool on, bool schedule_enabled);

// True when the other edition is installed beside this one.
bool other_edition_installed();

}  // namespace config
