// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/batch_command.h"
#include "cli/json_output.h"
#include "cli/options.h"
#include "core/pipeline/conversion.h"
#include "core/pipeline/image_loader.h"
#include "core/platform/paths.h"
#include "core/vocabulary/errors.h"

#ifdef _WIN32
#include "core/platform/windows_api.h"
// After windows.h, which it depends on.
#include <shellapi.h>
#endif

namespace tarnwick {

namespace {

// Turns the process's command line into one command and an exit code. cli_main collects the
// arguments as UTF-8 and gives them to run, which takes the first as the command and passes the
// rest to run_info, run_convert or run_batch_command. The results of info and convert go to
// standard output as one JSON object per line, while usage errors go to standard error and so
// never mix with them. An exception that escapes a command ends in cli_main, which reports it and
// returns kExitFailed.
constexpr std::string_view kHelp =
    "Usage:\n"
    "  tarnwick-cli info FILE...\n"
    "  tarnwick-cli convert INPUT OUTPUT [options]\n"
    "  tarnwick-cli batch [options] PATH...\n"
    "  tarnwick-cli --help\n"
    "\n"
    "Commands:\n"
    "  info     print the facts about each image file as one JSON object per line\n"
    "           (path, format, width, height, mode, has_transparency, file_size;\n"
    "           a file that cannot be read gives path, error and message, where\n"
    "           error is a code such as not_found or image_load)\n"
    "  convert  convert INPUT and write it to OUTPUT, then print the outcome as\n"
    "           one JSON object; the output format comes from --format, not from\n"
    "           OUTPUT's name, and an existing OUTPUT is never replaced\n"
    "  batch    convert image files and the images in folders, each written to a\n"
    "           \"converted\" folder beside its source or below --output, under a\n"
    "           name that does not collide with an existing file\n"
    "\n";

void print_help() {
    std::cout << kHelp << images_help() << "Conversion options (convert and batch):\n"
              << conversion_options_help() << "\nBatch options (batch):\n"
              << batch_options_help()
              << "\nExit status: 0 success, 1 a file could not be read or converted,\n"
                 "2 a usage error.\n"
              << std::flush;
}

int usage_error(const std::string& message) {
    std::cerr << "tarnwick-cli: " << message << " (see tarnwick-cli --help)\n";
    return kExitUsage;
}

void print_line(const nlohmann::ordered_json& value) {
    // The flush hands each line over as soon as its file is done, even when the output is a pipe
    // that would otherwise be buffered.
    std::cout << to_json_line(value) << '\n' << std::flush;
}

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// Positional arguments and options; "--" ends the options, so that a file
// whose name begins with "-" can still be named.
int run_info(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    bool options_done = false;
    for (const auto& arg : args) {
        // Once options_done is set, the three option tests are all skipped, so "info -- --help"
        // reads a file named "--help", and a second "--" is a file name too.
        if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && is_help(arg)) {
            print_help();
            return kExitOk;
        } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not get here: the size test lets it through as a file name.
            return usage_error("unknown option for info: " + arg);
        } else {
            files.push_back(arg);
        }
    }
    // Files are read only after the whole argument list has passed, so a bad option at the end
    // stops the command before the first JSON line.
    if (files.empty()) return usage_error("info needs at least one FILE");

    int exit_code = kExitOk;
    for (const auto& file : files) {
        const fs::path path = path_from_utf8(file);
        // The try sits inside the loop so that one unreadable file costs only its own line. Each
        // file gives one line in argument order, and a later success does not reset exit_code: for
        // good, bad, good the result is still kExitFailed.
        try {
            print_line(to_json(read_image_info(path)));
        } catch (const std::exception& e) {
            print_line(error_json(path, e));
            exit_code = kExitFailed;
        }
    }
    return exit_code;
}

// Options and the two positional arguments may come in any order; the first positional is INPUT,
// the second OUTPUT. Usage errors return before the file system is looked at.
int run_convert(const std::vector<std::string>& args) {
    // A fresh installation's conversion, as the window would run it.
    AppSettings settings = default_settings();
    std::vector<std::string> positional;
    bool options_done = false;
    std::string error;
    // The header has no increment because parse_setting_option moves i past what it consumed,
    // which can be more than one argument. Every other branch that stays in the loop must step i
    // itself, or the loop would not end.
    for (std::size_t i = 0; i < args.size();) {
        const std::string& arg = args[i];
        if (!options_done) {
            if (arg == "--") {
                options_done = true;
                ++i;
                continue;
            }
            if (is_help(arg)) {
                print_help();
                return kExitOk;
            }
            if (parse_setting_option(args, i, SettingOptions::Conversion, settings, error)) {
                // A true return only says that the argument was a setting option; a bad value is
                // reported through error, so it has to be checked before going on.
                if (!error.empty()) return usage_error(error);
                continue;
            }
            if (arg.size() > 1 && arg[0] == '-')
                return usage_error("unknown option for convert: " + arg);
        }
        positional.push_back(arg);
        ++i;
    }
    if (positional.size() != 2) {
        return usage_error("convert needs INPUT and OUTPUT, got " +
                           std::to_string(positional.size()) + " argument(s)");
    }
    // Checked after the loop because a conflict depends on the final combination of settings, not
    // on the order in which the options came.
    if (const auto conflict = conflicting_settings(settings.conversion))
        return usage_error(*conflict);
    const fs::path input = path_from_utf8(positional[0]);
    const fs::path output = path_from_utf8(positional[1]);

    // Nothing is ever overwritten: this also keeps "convert a.jpg a.jpg" from
    // replacing its own source.
    // The same holds for the save's "{stem}.partial{suffix}" name, which the
    // save clears first ("convert x.partial.jpg x.jpg" would lose its source).
    for (const fs::path& taken : {output, partial_path_for(output)}) {
        std::error_code ec;
        // symlink_status looks at the link itself, so a symbolic link whose target is gone still
        // counts as taken; fs::exists(taken) would follow it and call the name free.
        if (!fs::exists(fs::symlink_status(taken, ec))) continue;
        // The refusal is printed as a ConversionResult, so a script finds the same keys as after a
        // conversion that ran.
        ConversionResult refused;
        refused.input_path = input;
        refused.mark_failure("Output file already exists: " + path_text(taken));
        print_line(to_json(refused));
        return kExitFailed;
    }

    try {
        const ConversionResult result = convert_file(input, output, settings.conversion);
        print_line(to_json(result));
        // convert_file can return normally with a status other than Done; the JSON is printed
        // either way, and only Done gives exit code 0.
        return result.status == ProcessingStatus::Done ? kExitOk : kExitFailed;
    } catch (const std::exception& e) {
        // Kinds that the conversion does not turn into a result (the input
        // vanishing mid-way, memory running out).
        print_line(error_json(input, e));
        return kExitFailed;
    }
}

int run(const std::vector<std::string>& args) {
    if (args.empty()) return usage_error("missing command");
    const std::string& command = args[0];
    // The check for empty args above keeps begin() + 1 valid; with a command alone, rest is simply
    // empty.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Help is tested first and ignores what follows, so "help convert" prints the general text.
    if (is_help(command) || command == "help") {
        print_help();
        return kExitOk;
    }
    if (command == "info") return run_info(rest);
    if (command == "convert") return run_convert(rest);
    if (command == "batch") return run_batch_command(rest);
    return usage_error("unknown command: " + command);
}

// The arguments as UTF-8. On Windows the narrow argv is in the ANSI code page
// and loses Korean file names, so the wide command line is read instead.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> args;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // On failure the pointer is null and args stays empty, which run answers with "missing
    // command". Index 0 is the program name and is left out. The array is a single block that the
    // caller must release with LocalFree, after the texts have been copied.
    if (wide) {
        for (int i = 1; i < count; ++i) args.push_back(path_text(fs::path(wide[i])));
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
    return args;
}

}  // namespace

int cli_main(int argc, char** argv) {
#ifdef _WIN32
    // Our JSON and messages are UTF-8; let the console show them as such.
    SetConsoleOutputCP(CP_UTF8);
#endif
    // Reading the arguments is inside the try as well, so a failure while converting them is also
    // reported and gives an exit code.
    try {
        return run(utf8_arguments(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "tarnwick-cli: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "tarnwick-cli: unexpected error\n";
    }
    return kExitFailed;
}

}  // namespace tarnwick
