// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/app_paths.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "core/platform/paths.h"
#include "core/vocabulary/constants.h"

namespace tarnwick {

namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
#ifdef _WIN32
    // The wide environment keeps non-ASCII user names intact.
    std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide_name.c_str());
    if (value == nullptr || *value == L'\0') return std::nullopt;
    return std::filesystem::path(value);
#else
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return path_from_utf8(value);
#endif
}

std::filesystem::path home_directory() {
#ifdef _WIN32
    if (auto profile = env_path("USERPROFILE")) return *profile;
#else
    if (auto home = env_path("HOME")) return *home;
#endif
    return std::filesystem::current_path();
}

}  // namespace

std::filesystem::path user_app_directory() {
    if (auto appdata = env_path("APPDATA")) return *appdata / std::string(PROJECT_NAME);
    // Built by appending: GCC 12 at -O3 warns falsely about "." + std::string.
    std::string hidden = ".";
    hidden += PROJECT_NAME;
    return home_directory() / hidden;
}

std::filesystem::path default_log_directory() {
#ifdef TARNWICK_PACKAGED
    return user_app_directory() / "logs";
#elif defined(TARNWICK_DEV_LOG_DIR)
    return path_from_utf8(TARNWICK_DEV_LOG_DIR);
#else
    return std::filesystem::current_path() / "logs";
#endif
}

}  // namespace tarnwick
