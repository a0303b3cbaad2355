#include "cli/batch_command.h"

#include <iostream>

namespace tarnwick {

int run_batch_command(const std::vector<std::string>&) {
    std::cerr << "tarnwick-cli: batch is not available yet\n";
    return 2;
}

}  // namespace tarnwick
