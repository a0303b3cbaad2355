// SPDX-License-Identifier: GPL-3.0-or-later
// "tarnwick-cli batch": converts files and folders with the batch worker, the
// output layout and the conversion log that the window uses. Called on the
// command line's main thread, which polls the worker's events; Ctrl-C is
// turned into a cancel request while the batch runs.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// `args` are the arguments after "batch". Returns the exit code.
int run_batch_command(const std::vector<std::string>& args);

}  // namespace tarnwick
