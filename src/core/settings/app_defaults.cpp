/*
 * Builds default settings in two layers; the second starts from the first, so a change there
 * reaches both.
 */
#include "core/settings/app_defaults.h"

namespace tarnwick {

AppSettings settings_key_defaults() {
    AppSettings settings;
    settings.conversion.mode = ProcessMode::Both;
    return settings;
}

AppSettings default_ui_settings() {
    AppSettings settings = settings_key_defaults();
    settings.preserve_structure = true;
    return settings;
}

}  // namespace tarnwick
