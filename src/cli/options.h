// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's options: those that set a setting, parsed into an
// AppSettings and described in the help, both made from the settings table
// (core/vocabulary/settings_table.h); the batch command's own options; and
// the small parsing helpers every command shares. Pure; any thread.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/vocabulary/models.h"

namespace tarnwick {

// A whole decimal number within [min, max]: digits only, no sign, no blanks.
std::optional<int> parse_cli_int(std::string_view text, int min,
                                 int max = std::numeric_limits<int>::max());

// What no command runs with, whatever gave it (settings_conflict: a size
// limit on PNG or lossless output, lossless JPEG). The usage message, or
// nothing.
std::optional<std::string> conflicting_settings(const ConversionSettings& settings);

// A size as --max-size takes it: a whole number within the setting's range
// and its unit, KB or MB in any letter case ("500KB", "2mb").
std::optional<std::pair<int, SizeUnit>> parse_size_text(std::string_view text);

// The value of the option at args[i], given after "=" or as the next
// argument; moves `i` past both. Nothing (and `i` past the option) when the
// value is missing.
std::optional<std::string> take_option_value(const std::vector<std::string>& args, std::size_t& i);

// Which setting options a command takes: the conversion's (convert and
// batch), or where a batch writes (batch only).
enum class SettingOptions { Conversion, BatchOutput };

// When args[i] is one of the setting options of `group`, applies it to
// `settings`, moves `i` past the option and its value, and returns true;
// `error` is then empty, or holds a one-line usage message (unknown value,
// missing value, bad number, a value given to a switch). Returns false,
// leaving everything unchanged, when args[i] is no such option. Values come
// as the next argument or after "=" ("--mode both", "--mode=both").
// Beyond its own setting an option implies what it means nothing without:
// --max-width, --max-height and --long-side choose the custom size rule
// (--long-side in long-side mode, the box options outside it), --output
// chooses the custom output folder, and --quality takes a preset's name or a
// custom number.
bool parse_setting_option(const std::vector<std::string>& args, std::size_t& i,
                          SettingOptions group, AppSettings& settings, std::string& error);

// An option the batch command takes that sets no setting.
struct CommandOption {
    std::string_view flag;
    std::string_view value_name;  // empty for a switch
    std::string_view help;        // one paragraph; the help wraps it
};

// --settings, --recursive, --log-dir, --json, --jobs (its range from MAX_JOBS).
const std::vector<CommandOption>& batch_command_options();

// Help lines, one option a paragraph: the conversion options; and the batch
// command's, its setting options and its own together. Every help text
// prints these, so none can fall behind the options the parser takes.
std::string conversion_options_help();
// "Images:" and the formats read (with their extensions) and written, for
// both help texts; wrapped at 80 columns, a blank line after it.
std::string images_help();
std::string batch_options_help();

}  // namespace tarnwick
