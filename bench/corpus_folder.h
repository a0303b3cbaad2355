// SPDX-License-Identifier: GPL-3.0-or-later
// Where the benchmark programs find the photo corpus.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace tarnwick::bench {

// The folder given as the first argument, else TARNWICK_CORPUS, else
// corpus-cache in the source tree (scripts/fetch-corpus fills it).
inline std::filesystem::path corpus_folder(int argc, char** argv) {
    if (argc > 1) return argv[1];
    if (const char* env = std::getenv("TARNWICK_CORPUS"); env && *env) return env;
    return std::filesystem::path(TARNWICK_SOURCE_DIR) / "corpus-cache";
}

}  // namespace tarnwick::bench
