// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/system_errors.h"

#include "core/platform/paths.h"
#include "core/platform/windows_api.h"

namespace tarnwick {

// Turns an error code into readable text and wraps it, with the paths involved, in an IoError that
// is also given the code. Both throwing helpers and the filesystem_error converter take their
// wording from system_error_text, so a failure reads the same whichever way it arrives.
std::string system_error_text(const std::error_code& ec) {
#ifdef _WIN32
    // Only system-category values are Windows error numbers; a generic-category code holds an
    // errno value and goes to message() below.
    if (ec.category() == std::system_category()) {
        wchar_t* buffer = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(ec.value()), 0,
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
        if (buffer) LocalFree(buffer);
        // System messages end in a line break, which would otherwise split the text from the path
        // appended after it.
        while (!text.empty() &&
               (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
            text.pop_back();
        if (text.empty()) return "Windows error " + std::to_string(ec.value());
        return path_text(std::filesystem::path(text));
    }
#endif
    return ec.message();
}

void throw_io_error(const std::error_code& ec, const std::filesystem::path& path) {
    throw IoError(system_error_text(ec) + ": " + path_text(path), ec);
}

void throw_io_error(const std::error_code& ec, const std::filesystem::path& from,
                    const std::filesystem::path& to) {
    throw IoError(system_error_text(ec) + ": " + path_text(from) + " -> " + path_text(to), ec);
}

IoError io_error_from(const std::filesystem::filesystem_error& error) {
    std::string text = system_error_text(error.code());
    // The exception may carry no path, one or two; empty ones add no separator.
    if (!error.path1().empty()) text += ": " + path_text(error.path1());
    if (!error.path2().empty()) text += " -> " + path_text(error.path2());
    return IoError(text, error.code());
}

}  // namespace tarnwick
