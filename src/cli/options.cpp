// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <system_error>
#include <type_traits>

#include "core/batch/worker.h"
#include "core/pipeline/size_limit.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/settings_table.h"

namespace tarnwick {

namespace {

// The setting options of each group, in the order the help lists them.
constexpr std::string_view kConversionFlags[] = {setting::mode.flag,
                                                 setting::resolution_preset.flag,
                                                 setting::max_width.flag,
                                                 setting::max_height.flag,
                                                 setting::long_side.flag,
                                                 setting::upscale_small.flag,
                                                 setting::quality_preset.flag,
                                                 setting::output_format.flag,
                                                 setting::png_colors.flag,
                                                 setting::size_limit_amount.flag,
                                                 setting::size_limit_shrink.flag,
                                                 setting::keep_metadata.flag};
// A flag listed in neither array is refused by parse_setting_option and absent from the help, so a
// new setting option has to be entered in one of them.
constexpr std::string_view kBatchOutputFlags[] = {setting::custom_output_folder.flag,
                                                  setting::preserve_structure.flag,
                                                  setting::skip_larger.flag};

// The lambda is generic because the two arrays differ in length and so in type. The match is
// exact, letter case included.
bool in_group(std::string_view flag, SettingOptions group) {
    const auto contains = [&](const auto& flags) {
        return std::find(std::begin(flags), std::end(flags), flag) != std::end(flags);
    };
    return group == SettingOptions::Conversion ? contains(kConversionFlags)
                                               : contains(kBatchOutputFlags);
}

// "resize, quality or both"; "resize|quality|both" with `separator` "|".
template <class E>
std::string value_texts(std::string_view separator, std::string_view last_separator) {
    // Collected before joining, because the last separator can only be placed once the number of
    // values is known.
    std::vector<std::string_view> values;
    for (const auto& member : EnumInfo<E>::members) {
        // A custom quality is asked for by its number, never by name.
        if constexpr (std::is_same_v<E, QualityPreset>) {
            if (member.member == QualityPreset::Custom) continue;
        }
        values.push_back(member.value);
    }
    std::string text;
    for (std::size_t k = 0; k < values.size(); ++k) {
        // With three values, k = 1 gets `separator` and k = 2 gets `last_separator`, as in "a, b
        // or c". Two values are joined by `last_separator` alone, and a single value gets neither.
        if (k > 0) text += k + 1 == values.size() ? last_separator : separator;
        text += values[k];
    }
    return text;
}

std::string number_range_text(const Setting<int>& entry) {
    // INT_MAX marks a setting without an upper bound, so the text leaves the number out.
    if (entry.max == INT_MAX) return "a whole number, at least " + std::to_string(entry.min);
    return "a whole number from " + std::to_string(entry.min) + " to " + std::to_string(entry.max);
}

// Applies the value of one setting option; the option's name and its value
// (if it takes one) have been split off already.
class OptionValue {
  public:
    // Everything but the name and the flag is held by reference: moving i_ moves the caller's
    // index, and the object must not outlive the call that made it.
    OptionValue(const std::vector<std::string>& args, std::size_t& i, std::string name,
                bool has_equals, AppSettings& settings, std::string& error)
        : args_(args),
          i_(i),
          name_(std::move(name)),
          has_equals_(has_equals),
          settings_(settings),
          error_(error) {}

    void apply(const Setting<bool>& entry, bool& value) {
        // A switch is one argument, so the index moves by one. It moves before the check, so a
        // refused "--flag=x" is passed over as well.
        ++i_;
        if (has_equals_) {
            error_ = "option " + name_ + " takes no value";
            return;
        }
        // The one option that turns its setting off.
        value = entry.flag != setting::size_limit_shrink.flag;
    }

    // Leaves `value` untouched on bad input. By then take() has already moved the index past the
    // option and its value.
    void apply(const Setting<int>& entry, int& value) {
        const auto text = take();
        if (!text) return;
        if (entry.flag == setting::size_limit_amount.flag) {
            // One argument fills three fields here, so they are written through settings_ and not
            // through `value`: "500KB" sets enabled to true, amount to 500 and unit to Kb.
            SizeLimitSettings& limit = settings_.conversion.size_limit;
            if (const auto size = parse_size_text(*text)) {
                limit.enabled = true;
                limit.amount = size->first;
                limit.unit = size->second;
            } else {
                // The range is spelled out in this text, while parse_size_text reads it from
                // setting::size_limit_amount; the two have to change together.
                bad_value(*text, "a whole number from 1 to 1000000 with KB or MB, such as 500KB");
            }
            return;
        }
        if (const auto number = parse_cli_int(*text, entry.min, entry.max)) {
            value = *number;
        } else {
            bad_value(*text, number_range_text(entry));
        }
    }

    void apply(const Setting<std::string>&, std::string& value) {
        const auto text = take();
        if (!text) return;
        // "--name=" reaches this point as an empty string, because take() reports a value as
        // missing only when there is no "=" and no next argument.
        if (text->empty()) {
            error_ = "option " + name_ + " needs a non-empty value";
            return;
        }
        value = *text;
    }

    template <class E>
    requires std::is_enum_v<E>
    void apply(const Setting<E>&, E& value) {
        const auto text = take();
        if (!text) return;
        if constexpr (std::is_same_v<E, QualityPreset>) {
            // A preset's name is tried first, then a number. The name of Custom parses as a preset
            // but is turned away here, then fails as a number too and ends in the error message.
            const auto preset = try_parse_enum<QualityPreset>(*text);
            if (preset && *preset != QualityPreset::Custom) {
                // The number in force is handed on together with the preset, so `of` receives
                // both.
                settings_.conversion.quality =
                    QualitySettings::of(*preset, settings_.conversion.quality.quality);
            } else if (const auto number =
                           parse_cli_int(*text, setting::quality.min, setting::quality.max)) {
                settings_.conversion.quality = QualitySettings::of(QualityPreset::Custom, *number);
            } else {
                // Both separators are commas because " or " comes afterwards, before the number
                // range: "a, b or a whole number from ...".
                bad_value(*text, value_texts<E>(", ", ", ") + " or " +
                                     number_range_text(setting::quality));
            }
            return;
        }
        if (const auto member = try_parse_enum<E>(*text)) {
            value = *member;
        } else {
            bad_value(*text, value_texts<E>(", ", " or "));
        }
    }

    // Settings without an option are never reached.
    void apply(const Setting<std::vector<std::string>>&, std::vector<std::string>&) {}

  private:
    // Sets the error itself when the value is missing, so callers just return on nothing and add
    // no second message.
    std::optional<std::string> take() {
        auto value = take_option_value(args_, i_);
        if (!value) error_ = "option " + name_ + " needs a value";
        return value;
    }

    // A non-empty error_ is also the signal that makes parse_setting_option skip the option's
    // implications.
    void bad_value(const std::string& value, const std::string& expected) {
        error_ = "invalid value for " + name_ + ": '" + value + "' (expected " + expected + ")";
    }

    const std::vector<std::string>& args_;
    std::size_t& i_;
    std::string name_;
    bool has_equals_;
    AppSettings& settings_;
    std::string& error_;
};

// What an option means beyond its own setting.
void apply_implications(std::string_view flag, AppSettings& settings) {
    // Options are applied in the order given, so the last one decides the mode: "--long-side 2000
    // --max-width 800" ends with long_side_mode false.
    ResolutionSettings& resolution = settings.conversion.resolution;
    if (flag == setting::max_width.flag || flag == setting::max_height.flag) {
        resolution.preset = ResolutionPreset::Custom;
        resolution.long_side_mode = false;
    } else if (flag == setting::long_side.flag) {
        resolution.preset = ResolutionPreset::Custom;
        resolution.long_side_mode = true;
    } else if (flag == setting::custom_output_folder.flag) {
        settings.output_folder_mode = OutputFolderMode::Custom;
    }
}

// One option's paragraph: "  --flag VALUE" with the help from column 39 (or
// from the next line when the option is wider), wrapped at 80 columns.
std::string help_paragraph(const std::string& option, std::string_view help) {
    constexpr std::size_t kHelpColumn = 39;
    constexpr std::size_t kWidth = 80;
    std::string text = "  " + option;
    std::size_t column = text.size();
    const auto new_line = [&] {
        text += '\n';
        text.append(kHelpColumn, ' ');
        column = kHelpColumn;
    };
    // At least one blank has to stand between option and help. An option text of 38 characters
    // still fits with one blank; at 39 the help starts on the next line.
    if (column + 1 > kHelpColumn) {
        new_line();
    } else {
        // For "--json" the text is 8 characters with its indent, so 31 blanks bring it to column
        // 39.
        text.append(kHelpColumn - column, ' ');
        column = kHelpColumn;
    }
    bool first = true;
    while (!help.empty()) {
        const std::size_t space = help.find(' ');
        const std::string_view word = help.substr(0, space);
        // After the last word no blank is found, and emptying the view is what ends the loop.
        help = space == std::string_view::npos ? std::string_view() : help.substr(space + 1);
        // Blanks in a row give empty words; skipping them leaves a single blank in the output.
        if (word.empty()) continue;
        // The 1 counts the blank before the word: at column 70 a word of 9 characters still fits,
        // one of 10 moves down. The first word never wraps, which would leave an empty line, and a
        // word longer than 41 characters runs past the edge.
        if (!first && column + 1 + word.size() > kWidth) {
            new_line();
        } else if (!first) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        first = false;
    }
    return text + '\n';
}

std::string dimensions_text() {
    std::string text;
    for (const auto& [preset, size] : RESOLUTION_PRESET_DIMENSIONS) {
        // Puts the comma before each entry except the first, so that the portrait note can follow
        // the last one directly.
        if (!text.empty()) text += ", ";
        text += std::string(to_value(preset)) + ": " + std::to_string(size.width) + "x" +
                std::to_string(size.height);
    }
    text += ", turned for portrait images";
    for (const auto& [preset, side] : RESOLUTION_PRESET_LONG_SIDES)
        text += "; " + std::string(to_value(preset)) + ": long side " + std::to_string(side);
    return text;
}

std::string quality_numbers_text() {
    // Each number brings its own trailing comma, which the closing "or N from" then continues.
    std::string text;
    for (const auto& [preset, number] : QUALITY_PRESET_VALUES)
        text += std::to_string(number) + ", ";
    return text + "or N from " + std::to_string(setting::quality.min) + " to " +
           std::to_string(setting::quality.max);
}

// The branch is picked at compile time, since value_texts only compiles for enums. QualityPreset
// has to be tested before the general enum case: it is an enum too, but also takes a number, shown
// as "|N".
template <class T>
std::string setting_help(const Setting<T>& entry) {
    if constexpr (std::is_same_v<T, QualityPreset>) {
        return help_paragraph(std::string(entry.flag) + " " + value_texts<T>("|", "|") + "|N",
                              quality_numbers_text() +
                                  " (default: " + std::string(to_value(entry.default_value)) + ")");
    } else if constexpr (std::is_enum_v<T>) {
        std::string help(entry.help);
        if constexpr (std::is_same_v<T, ResolutionPreset>)
            help.append(" (").append(dimensions_text()).append(")");
        return help_paragraph(
            std::string(entry.flag) + " " + value_texts<T>("|", "|"),
            help + " (default: " + std::string(to_value(entry.default_value)) + ")");
    } else if constexpr (std::is_same_v<T, bool>) {
        // A switch shows neither a value name nor a default.
        return help_paragraph(std::string(entry.flag), entry.help);
    } else {
        return help_paragraph(std::string(entry.flag) + " " + std::string(entry.value_name),
                              entry.help);
    }
}

// The help of the setting options named by `flags`, in that order.
template <std::size_t N>
std::string settings_help(const std::string_view (&flags)[N]) {
    std::string text;
    // Only there because visit_settings walks an object; its values are ignored, and the defaults
    // shown come from the table entries.
    const AppSettings any;
    for (std::string_view flag : flags) {
        // The whole table is walked once for each flag. That is what makes the order follow
        // `flags` and not the table.
        visit_settings(
            [&](const auto& entry, const auto&) {
                if (entry.flag == flag) text += setting_help(entry);
            },
            any);
    }
    return text;
}

}  // namespace

std::optional<int> parse_cli_int(std::string_view text, int min, int max) {
    if (text.empty()) return std::nullopt;
    // Checked before from_chars, which would accept a leading minus sign. Leading zeros pass, so
    // "007" gives 7.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still be too large for an int: "99999999999" comes back with an error code
    // and is refused, not cut down.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Both bounds are inclusive.
    if (value < min || value > max) return std::nullopt;
    return value;
}

std::optional<std::string> conflicting_settings(const ConversionSettings& settings) {
    const auto conflict = settings_conflict(settings);
    if (!conflict) return std::nullopt;
    // There is no default case, so compilers that check switches over enums can point out a
    // conflict that has no message yet.
    switch (*conflict) {
        case SettingsConflict::SizeLimitOnPng:
            return "--max-size needs JPEG or WebP output: PNG has no quality to lower";
        case SettingsConflict::SizeLimitOnLossless:
            return "--max-size cannot be used with --quality lossless: it has no quality to lower";
        case SettingsConflict::LosslessJpeg:
            return "--quality lossless needs WebP or PNG output: JPEG cannot be lossless";
    }
    return std::nullopt;
}

std::optional<std::pair<int, SizeUnit>> parse_size_text(std::string_view text) {
    // The shortest size is one digit and two unit letters. The check also guarantees that both
    // characters of `unit` exist.
    if (text.size() < 3) return std::nullopt;
    const std::string_view unit = text.substr(text.size() - 2);
    // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form, 'K' (0x4B) into
    // 'k' (0x6B), so "kb", "Kb" and "KB" all match.
    const auto is = [&](std::string_view word) {
        return (unit[0] | 0x20) == (word[0] | 0x20) && (unit[1] | 0x20) == (word[1] | 0x20);
    };
    // The values are wrapped in optional because a bare SizeUnit and nullopt have no common type
    // for the conditional operator.
    const std::optional<SizeUnit> which = is("KB")   ? std::optional(SizeUnit::Kb)
                                          : is("MB") ? std::optional(SizeUnit::Mb)
                                                     : std::nullopt;
    if (!which) return std::nullopt;
    // What stands before the unit must be digits only: "500KB" gives 500, while "500 KB" and
    // "1.5MB" are refused for the blank and the point.
    const auto amount =
        parse_cli_int(text.substr(0, text.size() - 2), setting::size_limit_amount.min,
                      setting::size_limit_amount.max);
    if (!amount) return std::nullopt;
    return std::pair{*amount, *which};
}

std::optional<std::string> take_option_value(const std::vector<std::string>& args, std::size_t& i) {
    // The caller must make sure that i is a valid index; it is not checked here.
    const std::string& arg = args[i];
    const auto eq = arg.find('=');
    // The split is at the first "=", so a value may contain more of them: "--name=a=b" gives
    // "a=b". "--name=" gives an empty string, which is different from nothing.
    if (eq != std::string::npos) {
        ++i;
        return arg.substr(eq + 1);
    }
    // The next argument is taken whatever it looks like, even when it starts with dashes.
    if (i + 1 < args.size()) {
        i += 2;
        return args[i - 1];
    }
    // Moves on even without a value, so a caller that loops over the arguments still advances.
    ++i;
    return std::nullopt;
}

bool parse_setting_option(const std::vector<std::string>& args, std::size_t& i,
                          SettingOptions group, AppSettings& settings, std::string& error) {
    // Cleared first because an empty error is how success is told apart further down, and an old
    // message would count as a failure of this option.
    error.clear();
    if (i >= args.size()) return false;
    const std::string& arg = args[i];
    const auto eq = arg.find('=');
    // Without "=" eq is npos, and substr then gives the whole argument.
    const std::string name = arg.substr(0, eq);
    // A name needs two dashes and at least one more character, so "", "-", "--" and "=x" are out
    // before any lookup.
    if (name.size() < 3 || !in_group(name, group)) return false;

    // Takes its own copy of the name, which is still needed below for the comparison and the
    // implications.
    OptionValue value(args, i, name, eq != std::string::npos, settings, error);
    // The table's entries have different value types, and the type of the matching one selects the
    // apply overload. The lambda is compiled for every entry type, so each type needs an overload,
    // even if it has no option.
    visit_settings(
        [&](const auto& entry, auto& member) {
            if (entry.flag == name) value.apply(entry, member);
        },
        settings);
    // Only after success: "--max-width=x" reports its error and leaves the resolution preset and
    // mode as they were.
    if (error.empty()) apply_implications(name, settings);
    // True means the option was recognised, not that its value was good; the caller has to look at
    // `error` as well.
    return true;
}

const std::vector<CommandOption>& batch_command_options() {
    // Static because CommandOption holds only views: the text built here must live as long as the
    // list that points to it, and it must be initialised before that list.
    static const std::string jobs_help = "prepare up to N files at once (1-" +
                                         std::to_string(MAX_JOBS) +
                                         "; default: one per core); 1 converts one file "
                                         "after another";
    static const std::vector<CommandOption> options = {
        {"--settings", "FILE",
         "start from this settings file (its conversion settings, output folder, preserve and "
         "skip-larger flags); options given here win; a missing or unusable file is a usage "
         "error"},
        {"--recursive", "", "also take the images in subfolders of folder arguments"},
        {"--log-dir", "DIR", "write the conversion log into DIR"},
        {"--json", "", "print each progress event as one JSON object per line"},
        {"--jobs", "N", jobs_help},
    };
    return options;
}

std::string conversion_options_help() { return settings_help(kConversionFlags); }

std::string images_help() {
    const std::string paragraph =
        "read by their content: " + std::string(readable_formats_text()) + " (files named " +
        extension_list("", ", ") +
        "); an animated GIF or WebP gives its first frame and a TIFF its first page. Written as "
        "JPEG, PNG or WebP: --format keep writes JPG for the formats never written.";
    std::string text = "Images:\n ";
    // Counts the blank already written after the line break. Each word adds another before itself,
    // so lines are indented by two: after "read" the column is 6.
    std::size_t column = 1;
    std::size_t from = 0;
    while (from < paragraph.size()) {
        const std::size_t space = paragraph.find(' ', from);
        const std::size_t to = space == std::string::npos ? paragraph.size() : space;
        const std::size_t length = to - from;
        if (column + 1 + length > 80) {
            text += "\n ";
            column = 1;
        }
        text += ' ';
        text.append(paragraph, from, length);
        column += 1 + length;
        // Steps over the blank. After the last word this lands one past the end, which ends the
        // loop.
        from = to + 1;
    }
    return text + "\n\n";
}

std::string batch_options_help() {
    // The settings from the table come first, then the batch command's own options in the order of
    // their list.
    std::string text = settings_help(kBatchOutputFlags);
    for (const CommandOption& option : batch_command_options()) {
        std::string shown(option.flag);
        // A switch gets no trailing blank, which would count towards its width in help_paragraph.
        if (!option.value_name.empty()) {
            shown += ' ';
            shown += option.value_name;
        }
        text += help_paragraph(shown, option.help);
    }
    return text;
}

}  // namespace tarnwick
