// Where the program's per-user files go: the application folder under APPDATA
// (or the home folder), the conversion log's folder and, in a development
// run, the folder that holds the checkout. These read the environment, which
// is why they live here and not beside the constant tables. Any thread.
#pragma once

#include <filesystem>

namespace tarnwick {

// The folder that holds the checkout (development runs only).
std::filesystem::path workspace_dir();
// Where the conversion log goes: under APPDATA (or ~/.Tarnwick) in a packaged
// build, "workspace/logs" beside the checkout in a development run. Evaluated
// at each call.
std::filesystem::path default_log_directory();
// The per-user application folder: APPDATA/Tarnwick, else ~/.Tarnwick.
std::filesystem::path user_app_directory();

}  // namespace tarnwick
