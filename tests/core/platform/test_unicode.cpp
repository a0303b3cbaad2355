// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-8 decoding, full case folding, white space and decimal digits of every
// script: the rules behind sorting, path comparison and typed numbers.
#include "core/platform/unicode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick {
namespace {

// Checks the text rules on single characters and short strings: converting UTF-8 to code points
// and back, rejecting broken bytes, folding case, recognising spaces and digits, and trimming. The
// round trip uses characters of one, two, three and four bytes. Most of the rest are tables whose
// labels become test names. Both folding suites share one row type, so the same input can be given
// a different result under each rule: sharp s becomes "ss" in the full fold and stays as it is in
// the simple one. No test depends on another.
TEST(Utf8, RoundTripKeepsEveryPlane) {
    const std::string text = "a\xC3\xA9\xED\x95\x9C\xF0\x9F\x93\xB7";  // a é 한 📷
    const std::u32string decoded = utf8_to_u32(text);
    EXPECT_EQ(decoded, (std::u32string{U'a', U'\u00E9', U'\uD55C', U'\U0001F4F7'}));
    EXPECT_EQ(u32_to_utf8(decoded), text);
    EXPECT_TRUE(is_valid_utf8(text));
}

// The bytes are built from a string literal, which ends at its first zero byte, so a row with a
// zero byte inside would be cut short.
struct InvalidUtf8Case {
    const char* name;
    std::string bytes;
    std::u32string decoded;
};

class InvalidUtf8 : public ::testing::TestWithParam<InvalidUtf8Case> {};

TEST_P(InvalidUtf8, BecomesReplacementAndIsRejected) {
    const auto& c = GetParam();
    EXPECT_EQ(utf8_to_u32(c.bytes), c.decoded);
    EXPECT_FALSE(is_valid_utf8(c.bytes));
}

// Each rejected byte gives one replacement character, and decoding resumes at the next byte. The
// surrogate ED A0 80 therefore gives three, the truncated E2 82 gives two rather than one for the
// pair, and the "b" after a lone FF survives.
INSTANTIATE_TEST_SUITE_P(
    Sequences, InvalidUtf8,
    ::testing::Values(
        InvalidUtf8Case{"lone_ff",
                        "a\xFF"
                        "b",
                        U"a\uFFFDb"},
        InvalidUtf8Case{"stray_continuation", "\x80", U"\uFFFD"},
        InvalidUtf8Case{"overlong_nul", "\xC0\x80", U"\uFFFD\uFFFD"},
        InvalidUtf8Case{"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        InvalidUtf8Case{"above_10ffff", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        InvalidUtf8Case{"truncated_at_end", "x\xE2\x82", U"x\uFFFD\uFFFD"},
        // A real U+FFFD beside a broken byte must still count as broken.
        InvalidUtf8Case{"replacement_plus_broken", "\xEF\xBF\xBD\xFF", U"\uFFFD\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

// U+FFFD is an ordinary character when properly encoded. Validity must therefore be judged on the
// bytes, not by looking for U+FFFD in the decoded text.
TEST(Utf8, LiteralReplacementCharacterIsValid) {
    EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD"));
    EXPECT_TRUE(is_valid_utf8(""));
}

struct FoldCase {
    const char* name;
    std::u32string input;
    std::u32string folded;
};

class CaseFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(CaseFold, FoldsFully) { EXPECT_EQ(case_fold(GetParam().input), GetParam().folded); }

INSTANTIATE_TEST_SUITE_P(
    Table, CaseFold,
    ::testing::Values(FoldCase{"ascii", U"ABC.Jpg", U"abc.jpg"},
                      FoldCase{"sharp_s_expands", U"Stra\u00DFe", U"strasse"},
                      FoldCase{"capital_sharp_s", U"\u1E9E", U"ss"},
                      FoldCase{"capital_sigma", U"\u03A3", U"\u03C3"},
                      FoldCase{"final_sigma", U"\u03C2", U"\u03C3"},
                      FoldCase{"fi_ligature", U"\uFB01le", U"file"},
                      FoldCase{"dotted_capital_i", U"\u0130", U"i\u0307"},
                      FoldCase{"kelvin_sign", U"\u212A", U"k"},
                      FoldCase{"fullwidth_latin", U"\uFF21", U"\uFF41"},
                      FoldCase{"hangul_unchanged", U"\uC0AC\uC9C4", U"\uC0AC\uC9C4"},
                      FoldCase{"deseret_astral", U"\U00010400", U"\U00010428"}),
    [](const auto& info) { return std::string(info.param.name); });

class SimpleCaseFold : public ::testing::TestWithParam<FoldCase> {};

// In every row the result has as many characters as the input, the property that separates this
// fold from the full one.
TEST_P(SimpleCaseFold, FoldsOneForOne) {
    EXPECT_EQ(simple_case_fold(GetParam().input), GetParam().folded);
}

// Characters whose full folding needs several characters either stay, like sharp s and the fi
// ligature, or take a single counterpart: capital sharp s becomes small sharp s, and U+1F88
// becomes U+1F80.
INSTANTIATE_TEST_SUITE_P(
    Table, SimpleCaseFold,
    ::testing::Values(FoldCase{"ascii", U"ABC.Jpg", U"abc.jpg"},
                      FoldCase{"sharp_s_stays", U"Stra\u00DFe", U"stra\u00DFe"},
                      FoldCase{"capital_sharp_s", U"\u1E9E", U"\u00DF"},
                      FoldCase{"final_sigma", U"\u03A3\u03C2", U"\u03C3\u03C3"},
                      FoldCase{"fi_ligature_stays", U"\uFB01", U"\uFB01"},
                      FoldCase{"dotted_capital_i_stays", U"\u0130", U"\u0130"},
                      FoldCase{"iota_subscript", U"\u1F88", U"\u1F80"},
                      FoldCase{"deseret_astral", U"\U00010400", U"\U00010428"}),
    [](const auto& info) { return std::string(info.param.name); });

// The no-break spaces U+00A0 and U+202F count as spaces although they forbid a line break. The
// zero character does not.
TEST(UnicodeSpace, KnowsTheSpacesOfEveryKind) {
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                       U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
        EXPECT_TRUE(is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
    // Zero-width space and the byte-order mark are formatting, not spaces.
    for (char32_t c : {U'a', U'_', U'\u200B', U'\uFEFF', U'\u00AD', U'\0'})
        EXPECT_FALSE(is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
}

// An empty value means "not a digit", which keeps that answer apart from a real digit zero.
struct DigitCase {
    const char* name;
    char32_t code;
    std::optional<int> value;
};

class DecimalDigit : public ::testing::TestWithParam<DigitCase> {};

TEST_P(DecimalDigit, GivesTheDigitValue) {
    EXPECT_EQ(decimal_digit_value(GetParam().code), GetParam().value);
}

// Rows just outside a run of ten catch range errors: the colon follows "9", U+065F precedes the
// Arabic zero U+0660, and U+FF1A follows fullwidth nine. The mathematical digits are several runs
// end to end: U+1D7FF lies 49 after U+1D7CE, and 49 modulo 10 gives 9. Superscript two and the
// Roman numeral have a numeric value but are not decimal digits.
INSTANTIATE_TEST_SUITE_P(
    Scripts, DecimalDigit,
    ::testing::Values(DigitCase{"ascii_zero", U'0', 0}, DigitCase{"ascii_nine", U'9', 9},
                      DigitCase{"arabic_indic_three", U'\u0663', 3},
                      DigitCase{"devanagari_nine", U'\u096F', 9},
                      DigitCase{"fullwidth_nine", U'\uFF19', 9},
                      DigitCase{"fullwidth_zero", U'\uFF10', 0},
                      DigitCase{"math_bold_zero", U'\U0001D7CE', 0},
                      DigitCase{"math_monospace_nine", U'\U0001D7FF', 9},
                      DigitCase{"ascii_letter", U'a', std::nullopt},
                      DigitCase{"colon_after_nine", U':', std::nullopt},
                      DigitCase{"before_arabic_zero", U'\u065F', std::nullopt},
                      DigitCase{"after_fullwidth_nine", U'\uFF1A', std::nullopt},
                      DigitCase{"superscript_two", U'\u00B2', std::nullopt},
                      DigitCase{"roman_numeral_eight", U'\u2167', std::nullopt},
                      DigitCase{"hangul", U'\uAC00', std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct TrimCase {
    const char* name;
    std::string input;
    std::string trimmed;
};

class TrimUnicode : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimUnicode, RemovesOnlyTheEnds) {
    EXPECT_EQ(trim_unicode(GetParam().input), GetParam().trimmed);
}

// Trimming must work on whole characters, since U+3000 takes three bytes and U+00A0 two. It
// removes what counts as a space above, so a zero-width space stays even at the very start. Text
// made only of spaces becomes empty. Literals are split where a following digit would be read into
// the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, TrimUnicode,
    ::testing::Values(TrimCase{"ascii", "  1920 \t", "1920"},
                      TrimCase{"ideographic_and_nbsp",
                               "\xE3\x80\x80"
                               "85\xC2\xA0",
                               "85"},
                      TrimCase{"inner_space_kept",
                               " D:\\\xEC\x82\xAC\xEC\xA7\x84 \xED\x8F\xB4\xEB\x8D\x94 ",
                               "D:\\\xEC\x82\xAC\xEC\xA7\x84 \xED\x8F\xB4\xEB\x8D\x94"},
                      TrimCase{"only_spaces", " \xE3\x80\x80\n", ""}, TrimCase{"empty", "", ""},
                      TrimCase{"zero_width_space_stays",
                               "\xE2\x80\x8B"
                               "1",
                               "\xE2\x80\x8B"
                               "1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick
