// SPDX-License-Identifier: GPL-3.0-or-later
// tarnwick-cli: the headless front end ("info", "convert", "batch") over the core.
#pragma once

namespace tarnwick {

// Exit codes of every command.
inline constexpr int kExitOk = 0;      // success
inline constexpr int kExitFailed = 1;  // a failed conversion
inline constexpr int kExitUsage = 2;   // a usage error

int cli_main(int argc, char** argv);

}  // namespace tarnwick
