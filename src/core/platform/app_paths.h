// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program's per-user files go: the application folder under APPDATA
// (or the home folder) and the conversion log's folder. These read the environment, which
// is why they live here and not beside the constant tables. Any thread.
#pragma once

#include <filesystem>

namespace tarnwick {

// Where the conversion log goes: under APPDATA (or ~/.Tarnwick) in a packaged
// build, "logs" in the build tree in a development build, so a development
// run writes nothing outside its build. Evaluated at each call.
std::filesystem::path default_log_directory();
// The per-user application folder: APPDATA/Tarnwick, else ~/.Tarnwick.
std::filesystem::path user_app_directory();

}  // namespace tarnwick
