// "tarnwick-cli batch": converts files and folders with the batch worker.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// `args` are the arguments after "batch". Returns the exit code.
int run_batch_command(const std::vector<std::string>& args);

}  // namespace tarnwick
