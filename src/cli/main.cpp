// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli.h"

// Passes the command line on unchanged and returns cli_main's result as the exit code.
int main(int argc, char** argv) { return tarnwick::cli_main(argc, argv); }
