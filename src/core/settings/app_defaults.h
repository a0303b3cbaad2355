// The settings of a fresh installation, in one place for every front end: the
// window shows them when there is no settings file, the settings reader falls
// back on them, and tarnwick-cli converts with them. They build on the records'
// own member defaults (models.h). Pure; any thread.
#pragma once

#include "core/vocabulary/models.h"

namespace tarnwick {

// What a settings file means by a key it leaves out or holds an unusable value
// in: the records' own values, except that a fresh conversion changes both
// size and quality (ProcessMode::Both, where the record alone says RESIZE).
AppSettings settings_key_defaults();

// A fresh installation: settings_key_defaults(), and the source subfolders are
// mirrored below a custom output folder. A settings file has to ask for that
// itself, so a file without "preserve_structure" reads as false.
AppSettings default_ui_settings();

}  // namespace tarnwick
