// SPDX-License-Identifier: GPL-3.0-or-later
// The settings form's rules without widgets: defaults, typed-number checks
// with their Korean messages, the output-folder check, byte-count text and
// the button states.
#include "ui/settings_model.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <variant>

#include "core/vocabulary/errors.h"

namespace tarnwick {
namespace {

// A check's outcome: the number, or the whole message of its InvalidValueError.
using Outcome = std::variant<int, std::string>;

// Runs one check on one text and turns both ways it can end into a comparable value: the int
// alternative when it returns, the string alternative when it throws InvalidValueError. An
// exception of another type is not caught and fails the test. One EXPECT_EQ therefore covers
// numbers and messages, and a number never equals a message.
template <class F>
Outcome outcome_of(F check, std::optional<std::string_view> text) {
    try {
        return check(text);
    } catch (const InvalidValueError& e) {
        // Copied into a string, because what() points into the exception, which ends with this
        // handler.
        return std::string(e.what());
    }
}

// Whole sentences, compared exactly. This one is shared by the size, quality and amount checks;
// the others belong to one check each, with NaN marking text that is not a whole number and Low or
// High a number outside the range.
const std::string kEmpty = "값을 입력하세요.";
const std::string kPositiveNaN = "1 이상의 숫자만 입력할 수 있습니다.";
const std::string kPositiveLow = "값은 1 이상이어야 합니다.";
const std::string kQualityNaN = "1~100 사이의 숫자만 입력할 수 있습니다.";
const std::string kQualityLow = "화질은 1 이상이어야 합니다.";
const std::string kQualityHigh = "화질은 100 이하여야 합니다.";

// One typed text and what each of the two checks makes of it. The table fills the members by
// position, so their order must match its rows.
struct NumberCase {
    const char* name;
    // nullopt is no text at all and "" an empty one; the table lists both, and both must give
    // kEmpty.
    std::optional<std::string> text;
    Outcome positive;
    Outcome quality;
};

class TypedNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(TypedNumbers, GiveTheNumberOrTheFormMessage) {
    const auto& c = GetParam();
    std::optional<std::string_view> text;
    // The view points into the parameter's own string, which outlives the test body; without a
    // text the optional stays empty.
    if (c.text) text = *c.text;
    EXPECT_EQ(outcome_of(validate_positive_int, text), c.positive);
    EXPECT_EQ(outcome_of(validate_quality_int, text), c.quality);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypedNumbers,
    ::testing::Values(
        NumberCase{"spaces_around", " 1920 ", 1920, kQualityHigh},
        NumberCase{"empty", "", kEmpty, kEmpty}, NumberCase{"absent", std::nullopt, kEmpty, kEmpty},
        NumberCase{"spaces_only", "   ", kEmpty, kEmpty},
        NumberCase{"ideographic_space_only", "\u3000", kEmpty, kEmpty},
        NumberCase{"zero", "0", kPositiveLow, kQualityLow},
        NumberCase{"minus_five", "-5", kPositiveLow, kQualityLow},
        NumberCase{"minus_zero", "-0", kPositiveLow, kQualityLow},
        NumberCase{"double_minus", "--5", kPositiveNaN, kQualityNaN},
        NumberCase{"plus", "+5", kPositiveNaN, kQualityNaN},
        NumberCase{"minus_alone", "-", kPositiveNaN, kQualityNaN},
        NumberCase{"decimal_point", "85.5", kPositiveNaN, kQualityNaN},
        NumberCase{"thousands_separator", "1,920", kPositiveNaN, kQualityNaN},
        NumberCase{"inner_space", "1 920", kPositiveNaN, kQualityNaN},
        NumberCase{"letters", "abc", kPositiveNaN, kQualityNaN},
        NumberCase{"trailing_letter", "85px", kPositiveNaN, kQualityNaN},
        NumberCase{"minus_after_digits", "5-", kPositiveNaN, kQualityNaN},
        NumberCase{"superscript_digit", "\u00B2", kPositiveNaN, kQualityNaN},
        NumberCase{"leading_zeros", "007", 7, 7}, NumberCase{"hundred", "100", 100, 100},
        NumberCase{"one", "1", 1, 1}, NumberCase{"hundred_one", "101", 101, kQualityHigh},
        NumberCase{"fullwidth_ninety", "\uFF19\uFF10", 90, 90},
        NumberCase{"arabic_indic_ninety", "\u0669\u0660", 90, 90},
        NumberCase{"mixed_scripts", "1\uFF12\u0663", 123, kQualityHigh},
        NumberCase{"ideographic_spaces_around",
                   "\u3000"
                   "42\u3000",
                   42, 42},
        NumberCase{"fullwidth_minus_sign", "\uFF0D5", kPositiveNaN, kQualityNaN},
        NumberCase{"int_max", "2147483647", INT_MAX, kQualityHigh},
        // Beyond int: held as the largest int (no upper bound in the form),
        // never an overflow; the quality check still names its bound.
        NumberCase{"beyond_int", "2147483648", INT_MAX, kQualityHigh},
        NumberCase{"far_beyond_int", "99999999999999999999999999999", INT_MAX, kQualityHigh},
        NumberCase{"far_below_int", "-99999999999999999999999999999", kPositiveLow, kQualityLow},
        NumberCase{"many_leading_zeros", "0000000000000000000000000085", 85, 85}),
    [](const auto& info) { return std::string(info.param.name); });

// "용량 제한"'s amount: the same parse as every typed number, its own range
// and words.
TEST(SizeAmount, GivesTheNumberOrTheFormMessage) {
    // Covers text that is no whole number, such as "500KB" or "2.5"; a whole number outside the
    // range gets one of the two other sentences.
    const std::string nan = "1~1000000 사이의 숫자만 입력할 수 있습니다.";
    const struct {
        const char* text;
        Outcome expected;
    } cases[] = {
        {"500", 500},
        {" 2 ", 2},
        {"1000000", 1000000},
        {"\uFF15\uFF10\uFF10", 500},
        {"", kEmpty},
        {"0", std::string("용량은 1 이상이어야 합니다.")},
        {"-3", std::string("용량은 1 이상이어야 합니다.")},
        {"1000001", std::string("용량은 1000000 이하여야 합니다.")},
        {"500KB", nan},
        {"2.5", nan},
    };
    // A plain loop has no case names, so the text is streamed to tell which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(outcome_of(validate_size_amount, c.text), c.expected) << c.text;
}

// Each conflict has its own sentence, which reading the form throws; other
// settings pass.
TEST(ConflictText, EachConflictHasItsSentence) {
    // One record is changed step by step and the lambda reads it by reference, so each expectation
    // rests on every change above it.
    ConversionSettings s;
    s.mode = ProcessMode::Both;
    // Asks both functions about the same settings and makes them agree: the sentence thrown must
    // be the one conflict_text gives, and no throw must mean nullopt. Gives "" for settings
    // without a conflict.
    const auto refusal = [&]() -> std::string {
        try {
            check_settings_conflict(s);
        } catch (const InvalidValueError& e) {
            // A missing sentence becomes "" here and shows up as a mismatch with the thrown one.
            EXPECT_EQ(conflict_text(s).value_or(""), e.what());
            return e.what();
        }
        EXPECT_EQ(conflict_text(s), std::nullopt);
        return "";
    };
    EXPECT_EQ(refusal(), "");
    // The limit alone is no conflict, since the record's own output format is WebP.
    s.size_limit.enabled = true;
    EXPECT_EQ(refusal(), "");
    s.output_format = OutputFormat::Png;
    EXPECT_EQ(refusal(), SIZE_LIMIT_PNG_REFUSAL);
    s.output_format = OutputFormat::Webp;
    s.quality = QualitySettings::of(QualityPreset::Lossless, 85);
    EXPECT_EQ(refusal(), SIZE_LIMIT_LOSSLESS_REFUSAL);
    // The limit goes off before JPG comes in; otherwise two conflicts would hold at once and the
    // sentence would depend on which is looked at first.
    s.size_limit.enabled = false;
    s.output_format = OutputFormat::Jpg;
    EXPECT_EQ(refusal(), LOSSLESS_JPEG_REFUSAL);
}

// A byte count, possibly absent, and the exact text expected for it.
struct SizeCase {
    const char* name;
    std::optional<std::int64_t> bytes;
    const char* text;
};

class FormatFileSize : public ::testing::TestWithParam<SizeCase> {};

// A tie goes to the even digit: 1280 / 1024 is exactly 1.25 and gives 1.2, 1792 / 1024 is exactly
// 1.75 and gives 1.8. One byte more, 1281, is past the tie and gives 1.3.
TEST_P(FormatFileSize, ShowsOneDecimalTiesToEven) {
    EXPECT_EQ(format_file_size(GetParam().bytes), GetParam().text);
}

// Typed as 64-bit from the first constant on, so the products up to TiB (2^40) are not worked out
// in int.
constexpr std::int64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024;

// The unit is chosen from the bytes before rounding: 1048575 is one byte short of a MiB, so it
// stays in KB and reads 1024.0. TB is the last unit, so larger counts just grow in it; INT64_MAX
// is about 2^63 / 2^40 = 8388608 TB.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatFileSize,
    ::testing::Values(
        SizeCase{"absent", std::nullopt, "0 B"}, SizeCase{"negative", -5, "0 B"},
        SizeCase{"zero", 0, "0 B"}, SizeCase{"bytes", 1023, "1023 B"},
        SizeCase{"one_kb", 1024, "1.0 KB"}, SizeCase{"tie_down_to_even", 1280, "1.2 KB"},  // 1.25
        SizeCase{"half", 1536, "1.5 KB"}, SizeCase{"tie_up_to_even", 1792, "1.8 KB"},      // 1.75
        SizeCase{"just_above_tie", 1281, "1.3 KB"},
        SizeCase{"below_a_twentieth", 1075, "1.0 KB"},  // 1.0498046875
        SizeCase{"tie_2_25", 2304, "2.2 KB"}, SizeCase{"tie_2_75", 2816, "2.8 KB"},
        SizeCase{"just_below_1024", 1048524, "1023.9 KB"},  // 1023.94921875
        SizeCase{"rounds_up_to_1024", 1048575, "1024.0 KB"}, SizeCase{"one_mb", MiB, "1.0 MB"},
        SizeCase{"mb_tie_to_even", MiB * 5 / 4, "1.2 MB"},
        SizeCase{"five_gb", 5368709120, "5.0 GB"}, SizeCase{"tb", TiB * 3 / 2, "1.5 TB"},
        SizeCase{"stays_in_tb", TiB * 1024, "1024.0 TB"},
        SizeCase{"largest", INT64_MAX, "8388608.0 TB"}),
    [](const auto& info) { return std::string(info.param.name); });

// Absent, empty and blank texts all count as no folder, because the check looks at the trimmed
// text.
TEST(BuildOutputSettings, CustomModeNeedsAFolder) {
    for (const std::optional<std::string_view> folder :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
          std::optional<std::string_view>{"   "}, std::optional<std::string_view>{"\u3000\t"}}) {
        try {
            // Reaching the next line means nothing was thrown. ADD_FAILURE does not end the test,
            // so the remaining texts are still tried.
            build_output_settings(OutputFolderMode::Custom, folder, true);
            ADD_FAILURE() << "accepted an empty folder";
        } catch (const InvalidValueError& e) {
            EXPECT_STREQ(e.what(), "출력 폴더를 선택하세요.");
        }
    }
}

// Only the ends are trimmed; the space inside the folder's name stays. In the converted mode an
// absent or empty folder is accepted and stored as "".
TEST(BuildOutputSettings, TrimsAndKeepsTheFolderInEveryMode) {
    EXPECT_EQ(build_output_settings(OutputFolderMode::Custom, "  D:\\출력 폴더\u3000", false),
              (OutputSettings{OutputFolderMode::Custom, "D:\\출력 폴더", false}));
    EXPECT_EQ(build_output_settings(OutputFolderMode::Converted, "", true),
              (OutputSettings{OutputFolderMode::Converted, "", true}));
    EXPECT_EQ(build_output_settings(OutputFolderMode::Converted, std::nullopt, false),
              (OutputSettings{OutputFolderMode::Converted, "", false}));
    // A folder chosen earlier survives a switch back to the converted mode.
    EXPECT_EQ(build_output_settings(OutputFolderMode::Converted, " /out ", true),
              (OutputSettings{OutputFolderMode::Converted, "/out", true}));
}

// Only whether there are files matters: 1 and 250 give the same states, and a negative count is
// treated as 0.
TEST(ButtonStates, FollowTheFileCount) {
    EXPECT_EQ(compute_button_states(0), (ButtonStates{false, false, false, true}));
    EXPECT_EQ(compute_button_states(1), (ButtonStates{true, true, false, true}));
    EXPECT_EQ(compute_button_states(250), (ButtonStates{true, true, false, true}));
    EXPECT_EQ(compute_button_states(-1), (ButtonStates{false, false, false, true}));
}

TEST(DefaultUiSettings, DifferFromTheRecordInModeAndPreserve) {
    AppSettings expected;
    expected.conversion.mode = ProcessMode::Both;
    expected.preserve_structure = true;
    const AppSettings s = default_settings();
    EXPECT_EQ(s, expected);
    // These values are pinned one by one because the comparison above would not notice a changed
    // default in the record, which would change both sides alike.
    EXPECT_EQ(s.conversion.resolution.preset, ResolutionPreset::Fhd);
    EXPECT_EQ(s.conversion.quality.quality, 85);
    EXPECT_EQ(s.conversion.output_format, OutputFormat::Webp);
    EXPECT_EQ(s.output_folder_mode, OutputFolderMode::Converted);
    EXPECT_FALSE(s.include_subfolders);
    EXPECT_FALSE(s.conversion.keep_metadata);
}

// 0, -7, 99999 and 150 all come through as given, so a caller with typed text has to run the
// number checks first. The flags true, false, true are the long side mode, the kept ratio and the
// upscaling, in that order.
TEST(Builders, CopyTheirArgumentsUnchecked) {
    const auto r =
        build_resolution_settings(ResolutionPreset::Custom, 0, -7, 99999, true, false, true);
    EXPECT_EQ(r.preset, ResolutionPreset::Custom);
    EXPECT_EQ(r.max_width, 0);
    EXPECT_EQ(r.max_height, -7);
    EXPECT_EQ(r.long_side, 99999);
    EXPECT_TRUE(r.long_side_mode);
    EXPECT_FALSE(r.keep_aspect_ratio);
    EXPECT_TRUE(r.upscale_small);
    const auto q = QualitySettings::of(QualityPreset::Custom, 150);
    EXPECT_EQ(q, (QualitySettings{QualityPreset::Custom, 150}));
    const auto c = build_conversion_settings(ProcessMode::Quality, r, q, OutputFormat::Png);
    EXPECT_EQ(c.mode, ProcessMode::Quality);
    EXPECT_EQ(c.resolution, r);
    EXPECT_EQ(c.quality, q);
    EXPECT_EQ(c.output_format, OutputFormat::Png);
}

// Keep answers false like PNG, although the file written may then be of any source format.
TEST(Quality, AppliesToLossyFormatsOnly) {
    EXPECT_TRUE(quality_applies_to(OutputFormat::Jpg));
    EXPECT_TRUE(quality_applies_to(OutputFormat::Webp));
    EXPECT_FALSE(quality_applies_to(OutputFormat::Png));
    EXPECT_FALSE(quality_applies_to(OutputFormat::Keep));
}

}  // namespace
}  // namespace tarnwick
