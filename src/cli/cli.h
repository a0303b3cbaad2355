// tarnwick-cli: the headless front end ("info", "convert", "batch") over the core.
#pragma once

namespace tarnwick {

// Exit codes: 0 success, 1 a failed conversion, 2 a usage error.
int cli_main(int argc, char** argv);

}  // namespace tarnwick
