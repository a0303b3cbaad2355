// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: hostile bytes as a settings file.
//
//   bytes -> file -> load_settings -> save_settings to a second file
//   -> load_settings again
//
// load_settings never fails (a bad file gives the defaults, a bad value its
// own default), so any exception from it is a finding. Whatever it read must
// survive the writer: the save must succeed, and reading the saved file must
// give the very same record. A difference means the reader and the writer
// disagree about some value (a rule that is not idempotent, text that does
// not parse back, a value the writer cannot express).
//
// The files live in a folder of their own, on /dev/shm where there is one:
// the writer forces every save to disk, which on a real disk would make each
// input cost milliseconds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "core/settings/settings_file.h"
#include "core/vocabulary/models.h"
#include "fuzz_report.h"

namespace {

using namespace tarnwick;
using tarnwick::fuzz::finding;
namespace fs = std::filesystem;

struct Workspace {
    fs::path folder;

    Workspace() {
        std::error_code ec;
        fs::path base = "/dev/shm";
        if (!fs::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
            base = fs::temp_directory_path();
        folder = base / ("tarnwick-fuzz-settings-" + std::to_string(::getpid()));
        fs::remove_all(folder, ec);
        fs::create_directories(folder);
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

const Workspace& workspace() {
    static const Workspace w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path input = workspace().folder / "input.json";
    const fs::path saved = workspace().folder / "saved.json";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) finding("setup", "cannot write " + input.string());
    }

    AppSettings first;
    try {
        first = load_settings(input);
    } catch (...) {
        tarnwick::fuzz::unexpected_exception("load_settings");
    }

    try {
        save_settings(first, saved);
    } catch (...) {
        tarnwick::fuzz::unexpected_exception("save_settings of a record load_settings gave");
    }

    AppSettings second;
    try {
        second = load_settings(saved);
    } catch (...) {
        tarnwick::fuzz::unexpected_exception("load_settings of our own file");
    }
    if (!(first == second))
        finding("settings round trip", "first read:\n" + settings_to_text(first) +
                                           "read back after saving:\n" + settings_to_text(second));
    return 0;
}
