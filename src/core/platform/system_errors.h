// SPDX-License-Identifier: GPL-3.0-or-later
// Failed system calls as IoError, with the platform's own text. Reentrant;
// any thread.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "core/vocabulary/errors.h"

namespace tarnwick {

// The platform's description of a failed system call, as UTF-8 (on Windows
// through FormatMessageW, not the ANSI code page of error_code::message()).
std::string system_error_text(const std::error_code& ec);

// IoError "{platform text}: {path}" (and " -> {to}" for a move).
[[noreturn]] void throw_io_error(const std::error_code& ec, const std::filesystem::path& path);
[[noreturn]] void throw_io_error(const std::error_code& ec, const std::filesystem::path& from,
                                 const std::filesystem::path& to);
// The same text for an error that std::filesystem threw.
IoError io_error_from(const std::filesystem::filesystem_error& error);

}  // namespace tarnwick
