// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file: tolerant reading (every read rule, broken files),
// the exact written text, careful saving and the file's location.
#include "core/settings/settings_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/platform/app_paths.h"
#include "core/platform/paths.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/errors.h"
#include "support/test_support.h"

namespace tarnwick {

// Failures show the record as the settings file would hold it.
void PrintTo(const AppSettings& settings, std::ostream* os) { *os << settings_to_text(settings); }

namespace {

using test::TempDir;

// Overwrites the variable for this whole process, so a test that changes one must put it back. An
// empty value differs by platform: _putenv_s removes the variable, while setenv leaves it set to
// an empty string.
void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    // The last argument, 1, makes setenv replace an existing value. With 0 a variable already set
    // on the machine would stay as it was.
    setenv(name, value.c_str(), 1);
#endif
}

// Every test process gets its own APPDATA before anything reads it, so the
// fixed location of the settings file never points at a real user's file.
class AppDataEnvironment : public ::testing::Environment {
  public:
    // googletest runs this once, before the first test. It names a folder below the temporary one
    // but does not create it, so the first save to the default location has to create the missing
    // folders itself.
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        set_env("APPDATA", path_text(dir_->path() / "appdata"));
    }
    // Lets go of the folder once the last test has run, instead of leaving that to the end of the
    // process. From here on appdata() must not be called, because dir_ is null, just as it is
    // before SetUp.
    void TearDown() override { dir_.reset(); }
    static fs::path appdata() { return instance->dir_->path() / "appdata"; }

    // A plain pointer to the registered environment, through which the static appdata() reaches
    // dir_. It does not own the object; googletest does.
    static AppDataEnvironment* instance;

  private:
    std::unique_ptr<TempDir> dir_;
};

// Registers the environment during static initialisation, so it is in place before the tests
// start. AddGlobalTestEnvironment takes ownership and returns the pointer as the base type, hence
// the cast back to the derived class. Deleting the object here as well would free it twice.
AppDataEnvironment* AppDataEnvironment::instance =
    static_cast<AppDataEnvironment*>(::testing::AddGlobalTestEnvironment(new AppDataEnvironment));

// Turns expected text with plain line feeds into what the writer gives on this platform. On
// Windows "a\nb" becomes "a\r\nb"; elsewhere it stays as it is. The input must not hold CRLF
// already, or each such end would gain a second carriage return.
std::string lf_to_platform(std::string text) {
#ifdef _WIN32
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
#else
    return text;
#endif
}

// Finds temporary files a save left behind in the folder, going by their names. A folder that
// cannot be opened gives an empty list through the error code instead of an exception. The names
// are returned, not just a count, so a caller can see which files remained.
std::vector<std::string> temp_files_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // The prefix ".settings." has 10 characters and ".tmp" has 4, so a size above 14 asks for
        // at least one character between them. That size check also has to come before the
        // compare, which subtracts 4 from the length.
        const std::string name = path_text(entry.path().filename());
        if (name.rfind(".settings.", 0) == 0 && name.size() > 14 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0)
            names.push_back(name);
    }
    return names;
}

// What a file holding "{}" gives: every key's own default. It differs from
// default_settings() in preserve_structure.
AppSettings per_key_defaults() {
    // Starts from the record's own member values instead of asking the reader, so the expected
    // side of the value tests does not come from the code they check. A changed default in the
    // reader then shows up as a failure.
    AppSettings s;
    s.conversion.mode = ProcessMode::Both;
    return s;
}

// Takes text through a real file, so the whole-file rules apply as well as the value rules. The
// folder lives only until the return; the record comes back by value and does not depend on it.
AppSettings load_text(const std::string& text) {
    TempDir dir;
    test::write_file(dir / "settings.json", text);
    return load_settings(dir / "settings.json");
}

// `text` followed by spaces (valid JSON padding) up to exactly `size` bytes.
std::string padded(std::string text, std::size_t size) {
    // resize would also cut a text longer than the size, which would break the JSON. Callers
    // therefore ask for at least the length of the text; the smallest case in use asks for exactly
    // that length, which adds nothing.
    text.resize(size, ' ');
    return text;
}

// ---------------------------------------------------------------- whole-file rules

TEST(LoadSettings, MissingFileGivesTheApplicationDefaults) {
    TempDir dir;
    // The folder is new and nothing is written into it, so the file is certain to be missing.
    const AppSettings s = load_settings(dir / "nothing-here.json");
    EXPECT_EQ(s, default_settings());
    EXPECT_EQ(s, default_settings());
    // This value tells the two sets of defaults apart: it is true when there is no usable file and
    // false when a readable object lacks the key. The checks after it pin the remaining values one
    // by one, so a change in default_settings() itself is noticed too.
    EXPECT_TRUE(s.preserve_structure);
    EXPECT_EQ(s.conversion.mode, ProcessMode::Both);
    EXPECT_EQ(s.conversion.output_format, OutputFormat::Webp);
    EXPECT_EQ(s.conversion.resolution, ResolutionSettings{});
    EXPECT_EQ(s.conversion.quality, QualitySettings{});
    EXPECT_EQ(s.output_folder_mode, OutputFolderMode::Converted);
    EXPECT_EQ(s.custom_output_folder, "");
    EXPECT_FALSE(s.include_subfolders);
}

// An empty object is a usable file, so each key falls back by itself and the full application
// defaults are not taken. The separate check on preserve_structure names the point where the two
// differ.
TEST(LoadSettings, EmptyObjectGivesPerKeyDefaults) {
    const AppSettings s = load_text("{}");
    EXPECT_EQ(s, per_key_defaults());
    EXPECT_FALSE(s.preserve_structure);
}

// One file that must be refused as a whole. The name becomes part of the test name, so it has to
// be unique in the table and made of letters, digits and underscores. The bytes are a std::string
// because some cases hold NUL; those need an explicit length, or the literal would end at the
// first NUL.
struct BrokenCase {
    const char* name;
    std::string bytes;
    std::string problem;  // what read_settings_file says
};

// googletest prints the parameter through this function. Giving just the name keeps the raw bytes
// out of the log, which matters for the case of three million bytes and for those that are not
// valid UTF-8.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// Adds nothing to the base class, but its name ties the test body to the table that feeds it.
class UnusableFile : public ::testing::TestWithParam<BrokenCase> {};

// The window takes the full defaults, without a word; the command line learns why.
TEST_P(UnusableFile, GivesTheFullDefaultsOrTheReason) {
    // Reads the same file through both entry points. load_settings must hide the trouble behind
    // the defaults, while read_settings_file must give no record and the exact reason, so the
    // wording of each message is fixed by the table.
    TempDir dir;
    const fs::path file = dir / "settings.json";
    test::write_file(file, GetParam().bytes);
    EXPECT_EQ(load_settings(file), default_settings());
    const SettingsFileRead read = read_settings_file(file);
    EXPECT_FALSE(read.settings.has_value());
    EXPECT_EQ(read.problem, GetParam().problem);
}

const std::string kNotObject = "its top level is not a JSON object";
// For cases whose fault sits on the first line. The line number is part of the message, so a case
// spread over several lines needs its own text.
const std::string kNotJsonLine1 = "it is not valid JSON (line 1)";
const std::string kNul = "it contains a NUL byte";
const std::string kNotUtf8 = "it is not UTF-8 text";
// Takes the dotted path of the section, so a nested one is named in full. "conversion.quality"
// gives: its "conversion.quality" section is not a JSON object.
std::string section_problem(const char* where) {
    return "its \"" + std::string(where) + "\" section is not a JSON object";
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusableFile,
    ::testing::Values(
        BrokenCase{"empty_file", "", "it is empty"},
        BrokenCase{"only_white_space", " \n\t\n", "it is not valid JSON (line 3)"},
        BrokenCase{"root_array", R"([{"include_subfolders": 1}])", kNotObject},
        BrokenCase{"root_string", R"("text")", kNotObject},
        BrokenCase{"root_number", "5", kNotObject}, BrokenCase{"root_null", "null", kNotObject},
        BrokenCase{"not_json", "include_subfolders = true", kNotJsonLine1},
        BrokenCase{"truncated", R"({"include_subfolders": true, "conversion": {)", kNotJsonLine1},
        BrokenCase{"trailing_comma", R"({"include_subfolders": true,})", kNotJsonLine1},
        BrokenCase{"trailing_garbage", R"({"include_subfolders": true} x)", kNotJsonLine1},
        BrokenCase{"two_roots", R"({"include_subfolders": true} {})", kNotJsonLine1},
        BrokenCase{"comment", "{\"include_subfolders\": true /* on */}", kNotJsonLine1},
        BrokenCase{"single_quotes", "{'include_subfolders': true}", kNotJsonLine1},
        // The line counts in the file as written, non-finite words before it included.
        BrokenCase{"missing_value_on_line_4",
                   "{\n  \"a\": NaN,\n  \"b\": 1e400,\n  \"c\": ,\n  \"d\": 1\n}\n",
                   "it is not valid JSON (line 4)"},
        BrokenCase{"utf8_bom", "\xEF\xBB\xBF{\"include_subfolders\": true}",
                   "it starts with a byte order mark"},
        BrokenCase{"utf16_with_bom", std::string("\xFF\xFE{\0}\0", 6), kNul},
        BrokenCase{"invalid_utf8_in_string", "{\"custom_output_folder\": \"D:\\\\\xC0\xAF\"}",
                   kNotUtf8},
        BrokenCase{"latin1_text", "{\"custom_output_folder\": \"caf\xE9\"}", kNotUtf8},
        BrokenCase{"nul_byte_after_root", std::string("{\"include_subfolders\": true}\0x", 30),
                   kNul},
        BrokenCase{"nul_byte_inside", std::string("{\"include_subfolders\":\0 true}", 29), kNul},
        BrokenCase{"lone_surrogate_escape", R"({"custom_output_folder": "\ud800"})", kNotJsonLine1},
        BrokenCase{"non_finite_word_as_key", R"({"include_subfolders": true, NaN: 1})",
                   kNotJsonLine1},
        BrokenCase{"overflow_number_as_key", R"({1e400: 1})", kNotJsonLine1},
        BrokenCase{"non_finite_root", "Infinity", kNotObject},
        BrokenCase{"conversion_number", R"({"include_subfolders": true, "conversion": 5})",
                   section_problem("conversion")},
        BrokenCase{"conversion_string", R"({"include_subfolders": true, "conversion": "fast"})",
                   section_problem("conversion")},
        BrokenCase{"conversion_true", R"({"conversion": true})", section_problem("conversion")},
        BrokenCase{"conversion_array", R"({"conversion": [{"mode": "resize"}]})",
                   section_problem("conversion")},
        BrokenCase{"conversion_nan", R"({"conversion": NaN})", section_problem("conversion")},
        BrokenCase{"resolution_number", R"({"conversion": {"mode": "resize", "resolution": 7}})",
                   section_problem("conversion.resolution")},
        BrokenCase{"quality_string", R"({"conversion": {"quality": "high"}})",
                   section_problem("conversion.quality")},
        BrokenCase{"later_duplicate_section_unusable",
                   R"({"conversion": {"mode": "quality"}, "conversion": 5})",
                   section_problem("conversion")},
        // The kind of file that took gigabytes to parse at 100 MB, kept small here.
        BrokenCase{"overflowing_numbers_over_the_limit",
                   "[" +
                       [] {
                           // Each "1e400," is 6 bytes, so 500,000 of them make 3,000,000. The
                           // opening bracket and the closing "1]" add 3, which gives the 3000003
                           // bytes in the expected message. The array is valid JSON in form, so
                           // its size is the reason reported, not its syntax or its top level.
                           std::string numbers;
                           for (int i = 0; i < 500'000; ++i) numbers += "1e400,";
                           return numbers;
                       }() +
                       "1]",
                   "it is larger than 1 MiB (3000003 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Things at the path that are no settings file at all.
struct PathCase {
    // Here the thing at the path is prepared by code, because a link, a folder or a pipe cannot be
    // given as bytes. The test calls make with a fresh folder and reads the path it returns.
    // permissions_matter marks cases that mean nothing when run as root.
    const char* name;
    std::function<fs::path(const fs::path& dir)> make;  // gives the path to read
    std::string problem;
    bool permissions_matter = false;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class UnusablePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(UnusablePath, GivesTheFullDefaultsOrTheReason) {
#ifndef _WIN32
    // Root can open a file without any permission bits, so the expected refusal would not happen.
    // The skip leaves the test body before anything is created on disk.
    if (GetParam().permissions_matter && ::geteuid() == 0)
        GTEST_SKIP() << "running as root: file permissions do not stop root from reading";
#endif
    // The choice goes by the case name: one that contains "link" is taken to need symbolic links.
    // A new case that creates one must have that word in its name, or it would run where links
    // cannot be made.
    if (std::string_view(GetParam().name).find("link") != std::string_view::npos)
        TARNWICK_REQUIRE_SYMLINKS();
    TempDir dir;
    // make has to run before either reader, as it creates what they will meet. Both then get the
    // same path, and neither may let an exception out, since one here would fail the test.
    const fs::path path = GetParam().make(dir.path());
    EXPECT_EQ(load_settings(path), default_settings());
    const SettingsFileRead read = read_settings_file(path);
    EXPECT_FALSE(read.settings.has_value());
    EXPECT_EQ(read.problem, GetParam().problem);
}

// A valid file whose one value differs from the defaults. If a reader used it where it should
// refuse, include_subfolders would come back true and the comparison would fail. It is 28 bytes
// long, the smallest size in the SizeLimit table.
const std::string kGoodText = R"({"include_subfolders": true})";

// The pipe and permission rows are built only outside Windows. The comma that joins them to the
// list stands inside the same conditional block, so that the list still ends correctly without
// them.
INSTANTIATE_TEST_SUITE_P(
    Table, UnusablePath,
    ::testing::Values(PathCase{"missing",
                               [](const fs::path& dir) { return dir / "nothing-here.json"; },
                               "it does not exist"},
                      PathCase{"link_to_nothing",
                               [](const fs::path& dir) {
                                   // The target is never created. The link itself exists, but the
                                   // expected reason is the one for a missing file, so the reader
                                   // has to judge what the link leads to.
                                   fs::create_symlink(dir / "missing.json", dir / "dangling.json");
                                   return dir / "dangling.json";
                               },
                               "it does not exist"},
                      PathCase{"folder",
                               [](const fs::path& dir) {
                                   fs::create_directories(dir / "settings.json");
                                   return dir / "settings.json";
                               },
                               "it is a folder, not a file"}
#ifndef _WIN32
                      ,
                      // Reading a pipe would wait for a writer that never comes.
                      PathCase{"named_pipe",
                               [](const fs::path& dir) {
                                   const fs::path pipe = dir / "settings.json";
                                   // Mode 0600 lets the owner read and write, so permissions are
                                   // not what stops the reader. A failed mkfifo throws, which
                                   // fails the test at its setup instead of passing on a path that
                                   // does not exist.
                                   if (::mkfifo(pipe.c_str(), 0600) != 0)
                                       throw std::runtime_error("mkfifo");
                                   return pipe;
                               },
                               "it is not a regular file"},
                      PathCase{"no_read_permission",
                               [](const fs::path& dir) {
                                   const fs::path file = dir / "settings.json";
                                   test::write_file(file, kGoodText);
                                   // The text is good and just its permission bits are taken away,
                                   // so the refusal can come only from opening the file. The bits
                                   // must go after the write, which needs them.
                                   fs::permissions(file, fs::perms::none);
                                   return file;
                               },
                               "it cannot be opened: Permission denied", true}
#endif
                      ),
    [](const auto& info) { return std::string(info.param.name); });

// The limit itself: a file of exactly MAX_SETTINGS_FILE_SIZE bytes is read.
struct SizeCase {
    // The used member says whether the file's own values count at this size; if not, the full
    // defaults apply.
    const char* name;
    std::uintmax_t size;
    bool used;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SizeLimit : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeLimit, FilesUpToTheLimitAreRead) {
    // The expected message spells out "1 MiB" and 1048577 bytes. Changing the constant stops the
    // build here, as a reminder that those texts depend on it.
    static_assert(MAX_SETTINGS_FILE_SIZE == 1024 * 1024);
    TempDir dir;
    const fs::path file = dir / "settings.json";
    test::write_file(file, padded(kGoodText, static_cast<std::size_t>(GetParam().size)));
    // Makes sure the file has the intended size before anything is concluded from it. One byte
    // more or less would put a boundary case on the wrong side of the limit.
    ASSERT_EQ(fs::file_size(file), GetParam().size);
    // A used file gives the per-key defaults plus its one flag. That differs from
    // default_settings() in two members, include_subfolders and preserve_structure, so the two
    // outcomes cannot be confused.
    AppSettings used = per_key_defaults();
    used.include_subfolders = true;
    EXPECT_EQ(load_settings(file), GetParam().used ? used : default_settings());
    const SettingsFileRead read = read_settings_file(file);
    // Compares the optional itself, so an accepted file must give the exact record and a refused
    // one must give none. The message is empty exactly when the file is used.
    EXPECT_EQ(read.settings, GetParam().used ? std::optional(used) : std::nullopt);
    EXPECT_EQ(read.problem, GetParam().used ? "" : "it is larger than 1 MiB (1048577 bytes)");
}

// With a limit of 1048576 bytes, the sizes 1048575 and 1048576 are read and 1048577 is not, so the
// limit itself still counts as allowed. The padding is white space after the object and does not
// change its meaning.
INSTANTIATE_TEST_SUITE_P(
    Table, SizeLimit,
    ::testing::Values(SizeCase{"small", kGoodText.size(), true},
                      SizeCase{"one_byte_under", MAX_SETTINGS_FILE_SIZE - 1, true},
                      SizeCase{"exactly_the_limit", MAX_SETTINGS_FILE_SIZE, true},
                      SizeCase{"one_byte_over", MAX_SETTINGS_FILE_SIZE + 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- value rules

struct ReadCase {
    // A file and the changes it must cause. Giving changes instead of a whole record keeps each
    // case to what it is about, while the comparison still covers the full record and so catches
    // side effects on other keys.
    const char* name;
    std::string json;
    std::function<void(AppSettings&)> expect;  // changes to the per-key defaults
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadRules : public ::testing::TestWithParam<ReadCase> {};

// Starts from the per-key defaults because each case is a JSON object and so a usable file. A
// value that is refused leaves its member at that default, and the members next to it must not
// move.
TEST_P(ReadRules, GiveTheValueOrItsDefault) {
    AppSettings expected = per_key_defaults();
    GetParam().expect(expected);
    TempDir dir;
    const fs::path file = dir / "settings.json";
    test::write_file(file, GetParam().json);
    EXPECT_EQ(load_settings(file), expected) << GetParam().json;
    // A bad single value never makes the whole file unusable, for the command
    // line either.
    const SettingsFileRead read = read_settings_file(file);
    EXPECT_EQ(read.problem, "");
    EXPECT_EQ(read.settings, std::optional(expected));
}

// The argument is pasted in as raw JSON, so the caller decides its type: 640 gives a number, while
// a string needs its own quotes inside the argument. Invalid JSON here would test the whole-file
// rules instead of the value rule.
std::string width(const std::string& value) {
    return R"({"conversion": {"resolution": {"max_width": )" + value + "}}}";
}
// A custom quality, so the stored number is the one read.
std::string quality(const std::string& value) {
    return R"({"conversion": {"quality": {"preset": "custom", "quality": )" + value + "}}}";
}
// For switches in the resolution section; the key is pasted in as it is, so a misspelt one would
// be ignored as unknown and the default would be seen. The value is raw JSON, as for width().
std::string flag(const char* key, const std::string& value) {
    return R"({"conversion": {"resolution": {")" + std::string(key) + "\": " + value + "}}}";
}
// For keys directly under the root. top("input_paths", "5") gives {"input_paths": 5}.
std::string top(const char* key, const std::string& value) {
    return "{\"" + std::string(key) + "\": " + value + "}";
}

// Returns a function that holds its own copy of the number, since the table keeps it and calls it
// later, long after this call has returned.
auto set_width(int w) {
    return [w](AppSettings& s) { s.conversion.resolution.max_width = w; };
}
// Sets the preset along with the number, matching the file that quality() builds. Setting the
// number alone would leave the recommended preset in the expected record.
auto set_quality(int q) {
    return [q](AppSettings& s) {
        s.conversion.quality = QualitySettings::of(QualityPreset::Custom, q);
    };
}
// For cases where the file must have no effect, because its value is refused or equals the
// default.
auto unchanged() {
    return [](AppSettings&) {};
}

// A number is first cut toward zero and then raised to at least 1: 640.9 gives 640, and -0.9 gives
// 0 and so 1. What does not fit an int is not clamped but falls back: 2147483647 is kept,
// 2147483648 gives the default 1920. Text counts if it is a whole number, with sign and outer
// spaces allowed, so " +640 " works and "640.5" does not. Quality is also capped at 100, so 150
// gives 100, but 1e10 does not fit an int and gives 85.
INSTANTIATE_TEST_SUITE_P(
    IntegerRule, ReadRules,
    ::testing::Values(
        ReadCase{"width_integer", width("640"), set_width(640)},
        ReadCase{"width_zero_raised", width("0"), set_width(1)},
        ReadCase{"width_negative_raised", width("-10"), set_width(1)},
        ReadCase{"width_digit_string", width("\"640\""), set_width(640)},
        ReadCase{"width_signed_spaced_string", width("\" +640 \""), set_width(640)},
        ReadCase{"width_negative_string", width("\"-640\""), set_width(1)},
        ReadCase{"width_fullwidth_string", width("\"\xEF\xBC\x96\xEF\xBC\x94\xEF\xBC\x90\""),
                 set_width(640)},
        ReadCase{"width_fraction_truncated", width("640.9"), set_width(640)},
        ReadCase{"width_negative_fraction", width("-0.9"), set_width(1)},
        ReadCase{"width_exponent", width("1.5e3"), set_width(1500)},
        ReadCase{"width_true", width("true"), set_width(1)},
        ReadCase{"width_false", width("false"), set_width(1)},
        ReadCase{"width_letters", width("\"wide\""), set_width(1920)},
        ReadCase{"width_fraction_string", width("\"640.5\""), set_width(1920)},
        ReadCase{"width_empty_string", width("\"\""), set_width(1920)},
        ReadCase{"width_sign_only_string", width("\"-\""), set_width(1920)},
        ReadCase{"width_null", width("null"), set_width(1920)},
        ReadCase{"width_array", width("[640]"), set_width(1920)},
        ReadCase{"width_object", width("{\"v\": 640}"), set_width(1920)},
        ReadCase{"width_int_max", width("2147483647"), set_width(INT_MAX)},
        ReadCase{"width_beyond_int", width("2147483648"), set_width(1920)},
        ReadCase{"width_below_int", width("-2147483649"), set_width(1920)},
        ReadCase{"width_beyond_int_string", width("\"99999999999999999999\""), set_width(1920)},
        ReadCase{"width_beyond_uint64", width("18446744073709551616"), set_width(1920)},
        ReadCase{"width_beyond_int_float", width("3e9"), set_width(1920)},
        ReadCase{"width_overflowing_literal", width("1e400"), set_width(1920)},
        ReadCase{"width_four_hundred_digits", width(std::string(400, '9')), set_width(1920)},
        ReadCase{"width_nan_word", width("NaN"), set_width(1920)},
        ReadCase{"width_infinity_word", width("Infinity"), set_width(1920)},
        ReadCase{"width_minus_infinity_word", width("-Infinity"), set_width(1920)},
        ReadCase{"quality_above_clamped", quality("150"), set_quality(100)},
        ReadCase{"quality_zero_clamped", quality("0"), set_quality(1)},
        ReadCase{"quality_string", quality("\"85\""), set_quality(85)},
        ReadCase{"quality_fraction", quality("99.99"), set_quality(99)},
        ReadCase{"quality_beyond_int_default", quality("1e10"), set_quality(85)},
        // A preset stands for its own number, whatever number the file holds.
        ReadCase{"preset_number_wins_over_the_stored_one",
                 R"({"conversion": {"quality": {"preset": "high", "quality": 50}}})",
                 [](AppSettings& s) {
                     s.conversion.quality = QualitySettings::of(QualityPreset::High, 50);
                 }},
        ReadCase{"quality_missing_with_low_preset",
                 R"({"conversion": {"quality": {"preset": "low"}}})",
                 [](AppSettings& s) {
                     // The file holds no number, so the expected record is built from the low
                     // preset and 85, the default of the missing key.
                     s.conversion.quality = QualitySettings::of(QualityPreset::Low, 85);
                 }},
        ReadCase{"height_and_long_side",
                 R"({"conversion": {"resolution": {"max_height": "720", "long_side": -1}}})",
                 [](AppSettings& s) {
                     // Shows the same integer rule on two other members at once: a digit string is
                     // read as 720, and -1 is raised to 1.
                     s.conversion.resolution.max_height = 720;
                     s.conversion.resolution.long_side = 1;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A word must match exactly, in lower case and without spaces. This is stricter than the integer
// rule, which accepts spaces around digits. Another type is not converted either: 3 is no format,
// and a list holding "custom" is not that word. Each refused value leaves just its own key at the
// default.
INSTANTIATE_TEST_SUITE_P(
    ExactValueRule, ReadRules,
    ::testing::Values(
        ReadCase{"format_upper_case", R"({"conversion": {"output_format": "PNG"}})", unchanged()},
        ReadCase{"format_exact", R"({"conversion": {"output_format": "png"}})",
                 [](AppSettings& s) { s.conversion.output_format = OutputFormat::Png; }},
        ReadCase{"format_keep", R"({"conversion": {"output_format": "keep"}})",
                 [](AppSettings& s) { s.conversion.output_format = OutputFormat::Keep; }},
        ReadCase{"format_padded", R"({"conversion": {"output_format": " png"}})", unchanged()},
        ReadCase{"format_number", R"({"conversion": {"output_format": 3}})", unchanged()},
        ReadCase{"mode_exact", R"({"conversion": {"mode": "resize"}})",
                 [](AppSettings& s) { s.conversion.mode = ProcessMode::Resize; }},
        ReadCase{"mode_upper_case", R"({"conversion": {"mode": "RESIZE"}})", unchanged()},
        ReadCase{"mode_null", R"({"conversion": {"mode": null}})", unchanged()},
        ReadCase{"preset_hd", R"({"conversion": {"resolution": {"preset": "hd"}}})",
                 [](AppSettings& s) { s.conversion.resolution.preset = ResolutionPreset::Hd; }},
        ReadCase{"preset_upper_case", R"({"conversion": {"resolution": {"preset": "HD"}}})",
                 unchanged()},
        ReadCase{"quality_preset_custom",
                 R"({"conversion": {"quality": {"preset": "custom", "quality": 42}}})",
                 [](AppSettings& s) {
                     s.conversion.quality = QualitySettings{QualityPreset::Custom, 42};
                 }},
        ReadCase{"quality_preset_unknown", R"({"conversion": {"quality": {"preset": "max"}}})",
                 unchanged()},
        ReadCase{"folder_mode_custom", top("output_folder_mode", "\"custom\""),
                 [](AppSettings& s) { s.output_folder_mode = OutputFolderMode::Custom; }},
        ReadCase{"folder_mode_capitalised", top("output_folder_mode", "\"Custom\""), unchanged()},
        ReadCase{"folder_mode_array", top("output_folder_mode", "[\"custom\"]"), unchanged()}),
    [](const auto& info) { return std::string(info.param.name); });

// keep_aspect_ratio is true by default, so it serves for the values that must read as false. A
// value that was ignored would leave it true and be noticed.
auto set_aspect(bool v) {
    return [v](AppSettings& s) { s.conversion.resolution.keep_aspect_ratio = v; };
}
// long_side_mode is false by default, the reverse of the aspect switch, so it serves for the
// values that must read as true.
auto set_long_side_mode(bool v) {
    return [v](AppSettings& s) { s.conversion.resolution.long_side_mode = v; };
}

// Null, zero and empty strings, lists or objects are false; other values are true, even the
// strings "false" and "0", and NaN. A missing key is not the same as null: keep_aspect_ratio is
// true when missing and false when null. Size is settled first, so 1e-400 shrinks to zero and is
// false, while -1e999 overflows and is still true.
INSTANTIATE_TEST_SUITE_P(
    TruthValueRule, ReadRules,
    ::testing::Values(
        ReadCase{"aspect_missing_is_true", flag("upscale_small", "false"), set_aspect(true)},
        ReadCase{"aspect_null_is_false", flag("keep_aspect_ratio", "null"), set_aspect(false)},
        ReadCase{"aspect_zero_is_false", flag("keep_aspect_ratio", "0"), set_aspect(false)},
        ReadCase{"aspect_zero_float_is_false", flag("keep_aspect_ratio", "0.0"), set_aspect(false)},
        ReadCase{"aspect_minus_zero_is_false", flag("keep_aspect_ratio", "-0.0"),
                 set_aspect(false)},
        ReadCase{"aspect_empty_string_is_false", flag("keep_aspect_ratio", "\"\""),
                 set_aspect(false)},
        ReadCase{"aspect_empty_array_is_false", flag("keep_aspect_ratio", "[]"), set_aspect(false)},
        ReadCase{"aspect_empty_object_is_false", flag("keep_aspect_ratio", "{}"),
                 set_aspect(false)},
        ReadCase{"aspect_underflow_is_false", flag("keep_aspect_ratio", "1e-400"),
                 set_aspect(false)},
        ReadCase{"long_side_word_false_is_true", flag("long_side_mode", "\"false\""),
                 set_long_side_mode(true)},
        ReadCase{"long_side_zero_string_is_true", flag("long_side_mode", "\"0\""),
                 set_long_side_mode(true)},
        ReadCase{"long_side_array_of_zero_is_true", flag("long_side_mode", "[0]"),
                 set_long_side_mode(true)},
        ReadCase{"long_side_object_is_true", flag("long_side_mode", "{\"a\": 0}"),
                 set_long_side_mode(true)},
        ReadCase{"long_side_number_is_true", flag("long_side_mode", "-2"),
                 set_long_side_mode(true)},
        ReadCase{"long_side_nan_is_true", flag("long_side_mode", "NaN"), set_long_side_mode(true)},
        ReadCase{"long_side_overflow_is_true", flag("long_side_mode", "-1e999"),
                 set_long_side_mode(true)},
        ReadCase{"upscale_true", flag("upscale_small", "true"),
                 [](AppSettings& s) { s.conversion.resolution.upscale_small = true; }},
        ReadCase{"top_level_flags",
                 R"({"include_subfolders": 1, "preserve_structure": "yes", "keep_metadata": 0.5})",
                 [](AppSettings& s) {
                     // The number 1, the word "yes" and the fraction 0.5 each count as true. The
                     // fraction must not be cut to a whole number first, or it would become 0 and
                     // so false.
                     s.include_subfolders = true;
                     s.preserve_structure = true;
                     s.conversion.keep_metadata = true;
                 }},
        ReadCase{"top_level_null_flags",
                 R"({"include_subfolders": null, "preserve_structure": false})", unchanged()},
        ReadCase{"skip_larger_true", R"({"skip_larger": true})",
                 [](AppSettings& s) { s.skip_larger = true; }},
        ReadCase{"skip_larger_null_is_false", R"({"skip_larger": null})", unchanged()}),
    [](const auto& info) { return std::string(info.param.name); });

auto set_paths(std::vector<std::string> paths) {
    return [paths](AppSettings& s) { s.input_paths = paths; };
}
auto set_folder(std::string folder) {
    return [folder](AppSettings& s) { s.custom_output_folder = folder; };
}

// Paths must come as a list; a single string or an object gives an empty list, not a list of one.
// Inside a list each element keeps its place: numbers and true become their text, while null and a
// nested list become an empty string, so six elements give six paths. The folder key turns 5 into
// "5" and null into an empty string.
INSTANTIATE_TEST_SUITE_P(
    TextAndArrayRules, ReadRules,
    ::testing::Values(
        ReadCase{"paths_array", top("input_paths", R"(["C:\\a", "/b"])"),
                 set_paths({"C:\\a", "/b"})},
        ReadCase{"paths_one_string", top("input_paths", R"("C:\\a")"), set_paths({})},
        ReadCase{"paths_object", top("input_paths", R"({"a": "b"})"), set_paths({})},
        ReadCase{"paths_number", top("input_paths", "5"), set_paths({})},
        ReadCase{"paths_null", top("input_paths", "null"), set_paths({})},
        ReadCase{"paths_mixed_elements", top("input_paths", R"([1, true, null, "x", 2.5, [1]])"),
                 set_paths({"1", "true", "", "x", "2.5", ""})},
        ReadCase{"folder_korean_backslashes",
                 top("custom_output_folder", "\"D:\\\\\xEC\x82\xAC\xEC\xA7\x84\\\\2024\""),
                 set_folder("D:\\\xEC\x82\xAC\xEC\xA7\x84\\2024")},
        ReadCase{"folder_escapes", top("custom_output_folder", R"("a\u00e9\n\"b\"")"),
                 set_folder("a\xC3\xA9\n\"b\"")},
        ReadCase{"folder_number", top("custom_output_folder", "5"), set_folder("5")},
        ReadCase{"folder_null", top("custom_output_folder", "null"), set_folder("")},
        ReadCase{"folder_words_in_string_untouched",
                 top("custom_output_folder", R"("NaN 1e400 Infinity")"),
                 set_folder("NaN 1e400 Infinity")}),
    [](const auto& info) { return std::string(info.param.name); });

// A section that is empty or counts as false, such as null, 0 or [], is treated as missing and the
// rest of the file is still read. A section of the wrong kind with content, such as 5, is what
// makes the whole file unusable. For repeated keys the last one decides, so a good object after a
// 5 saves the file.
INSTANTIATE_TEST_SUITE_P(
    SectionAndKeyRules, ReadRules,
    ::testing::Values(
        ReadCase{"conversion_null_top_level_read",
                 R"({"include_subfolders": true, "conversion": null})",
                 [](AppSettings& s) { s.include_subfolders = true; }},
        ReadCase{"conversion_empty_array_top_level_read",
                 R"({"conversion": [], "keep_metadata": true})",
                 [](AppSettings& s) { s.conversion.keep_metadata = true; }},
        ReadCase{"conversion_false", R"({"conversion": false})", unchanged()},
        ReadCase{"conversion_zero", R"({"conversion": 0})", unchanged()},
        ReadCase{"conversion_zero_float", R"({"conversion": 0.0})", unchanged()},
        ReadCase{"conversion_empty_string", R"({"conversion": ""})", unchanged()},
        ReadCase{"resolution_null_others_read",
                 R"({"conversion": {"resolution": null, "mode": "quality"}})",
                 [](AppSettings& s) { s.conversion.mode = ProcessMode::Quality; }},
        ReadCase{"quality_empty_object", R"({"conversion": {"quality": {}}})", unchanged()},
        ReadCase{"unknown_keys_ignored",
                 R"({"theme": "dark", "conversion": {"speed": 3, "resolution": {"dpi": 72}}})",
                 unchanged()},
        ReadCase{"later_duplicate_wins",
                 R"({"include_subfolders": false, "include_subfolders": true})",
                 [](AppSettings& s) { s.include_subfolders = true; }},
        ReadCase{"later_duplicate_section_wins",
                 R"({"conversion": 5, "conversion": {"mode": "quality"}})",
                 [](AppSettings& s) { s.conversion.mode = ProcessMode::Quality; }},
        ReadCase{
            "later_nested_duplicate_wins",
            R"({"conversion": {"quality": {"preset": "custom", "quality": 10, "quality": 20}}})",
            set_quality(20)},
        ReadCase{"overflowing_value_keeps_the_rest",
                 R"({"keep_metadata": true, "conversion": {"resolution": {"max_width": 1e400,
                     "max_height": 500}}})",
                 [](AppSettings& s) {
                     // Only max_width falls back to its default when 1e400 overflows. The height
                     // beside it and the flag outside the section must still be read.
                     s.conversion.keep_metadata = true;
                     s.conversion.resolution.max_height = 500;
                 }},
        ReadCase{"crlf_line_ends",
                 "{\r\n  \"include_subfolders\": true,\r\n  \"conversion\": {"
                 "\r\n    \"mode\": \"resize\"\r\n  }\r\n}\r\n",
                 [](AppSettings& s) {
                     s.include_subfolders = true;
                     s.conversion.mode = ProcessMode::Resize;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the written text

AppSettings sample_record() {
    // The counterpart of kSampleText: the two describe the same settings and must be changed
    // together. It is also used as a record that differs clearly from the defaults in the reading
    // and saving tests below, so a read that fell back would be noticed.
    AppSettings s;
    s.input_paths = {"C:\\\xEC\x82\xAC\xEC\xA7\x84\\2024", "/home/\xEB\xAF\xBC\xEC\x88\x98/a\"b"};
    s.include_subfolders = true;
    s.output_folder_mode = OutputFolderMode::Custom;
    // 출력, 새 폴더, control characters, DEL and U+2028 (both written as they are)
    s.custom_output_folder =
        "D:\\\xEC\xB6\x9C\xEB\xA0\xA5\\\xEC\x83\x88 \xED\x8F\xB4\xEB\x8D\x94\n\r\t\b\f\x01\x1f\x7f"
        "\xE2\x80\xA8";
    s.preserve_structure = true;
    s.conversion.keep_metadata = false;
    s.skip_larger = true;
    s.conversion.mode = ProcessMode::Quality;
    s.conversion.output_format = OutputFormat::Jpg;
    s.conversion.png_colors = true;
    // The three switches at the end are each the reverse of their defaults, and the three sizes
    // differ from one another. A mix-up between neighbouring members would therefore show in the
    // text.
    s.conversion.resolution =
        ResolutionSettings{ResolutionPreset::Custom, 800, 600, 1000, true, false, true};
    s.conversion.quality = QualitySettings{QualityPreset::Custom, 42};
    // Each of the four members differs from its default of off, 500, KB and on, so a member left
    // out by the writer or the reader cannot pass unnoticed.
    s.conversion.size_limit = SizeLimitSettings{true, 2, SizeUnit::Mb, false};
    // The two strings must come back character for character. They hold slashes and equal signs,
    // which the written text keeps without escaping.
    s.window = WindowState{Theme::Dark, "AdnQywADAAA=", "AAAA/wAAAAEAAAAC"};
    return s;
}

const std::string kSampleText = R"json({
  "input_paths": [
    "C:\\사진\\2024",
    "/home/민수/a\"b"
  ],
  "include_subfolders": true,
  "output_folder_mode": "custom",
  "custom_output_folder": "D:\\출력\\새 폴더\n\r\t\b\f\u0001\u001f)json"
                                "\x7f\xE2\x80\xA8"
                                R"json(",
  "preserve_structure": true,
  "keep_metadata": false,
  "skip_larger": true,
  "conversion": {
    "mode": "quality",
    "output_format": "jpg",
    "png_colors": true,
    "resolution": {
      "preset": "custom",
      "max_width": 800,
      "max_height": 600,
      "long_side": 1000,
      "long_side_mode": true,
      "keep_aspect_ratio": false,
      "upscale_small": true
    },
    "quality": {
      "preset": "custom",
      "quality": 42
    },
    "size_limit": {
      "enabled": true,
      "amount": 2,
      "unit": "MB",
      "shrink_resolution": false
    }
  },
  "window": {
    "theme": "dark",
    "geometry": "AdnQywADAAA=",
    "split": "AAAA/wAAAAEAAAAC"
  }
}
)json";

// Compares the whole text at once, so the key order, the indent of two spaces, the escapes and the
// final line end are all fixed.
TEST(SettingsText, ExactLayout) {
    EXPECT_EQ(settings_to_text(sample_record()), lf_to_platform(kSampleText));
}

// Covers what the sample does not: an empty list stays on one line as [], and empty strings are
// written instead of being left out. The keys are present even at their defaults, so a written
// file does not depend on the per-key rules when it is read back.
TEST(SettingsText, EmptyListAndDefaults) {
    const std::string expected = R"({
  "input_paths": [],
  "include_subfolders": false,
  "output_folder_mode": "converted",
  "custom_output_folder": "",
  "preserve_structure": true,
  "keep_metadata": false,
  "skip_larger": false,
  "conversion": {
    "mode": "both",
    "output_format": "webp",
    "png_colors": false,
    "resolution": {
      "preset": "fhd",
      "max_width": 1920,
      "max_height": 1080,
      "long_side": 1920,
      "long_side_mode": false,
      "keep_aspect_ratio": true,
      "upscale_small": false
    },
    "quality": {
      "preset": "recommended",
      "quality": 85
    },
    "size_limit": {
      "enabled": false,
      "amount": 500,
      "unit": "KB",
      "shrink_resolution": true
    }
  },
  "window": {
    "theme": "system",
    "geometry": "",
    "split": ""
  }
}
)";
    EXPECT_EQ(settings_to_text(default_settings()), lf_to_platform(expected));
}

// Checks the bytes on disk against the text, since a file opened in text mode could change the
// line ends once more. The last check matters because the reader refuses a file that starts with a
// byte order mark.
TEST(SettingsText, SavedFileHoldsExactlyTheText) {
    TempDir dir;
    save_settings(sample_record(), dir / "settings.json");
    const std::string written = test::read_text(dir / "settings.json");
    EXPECT_EQ(written, lf_to_platform(kSampleText));
    EXPECT_NE(written.substr(0, 3), "\xEF\xBB\xBF");
}

// Loads both forms on each platform, so a settings file carried from one system to another keeps
// working. The carriage returns added here fall between JSON tokens; those in the folder name are
// escapes and remain untouched.
TEST(SettingsText, ReaderAcceptsBothLineEnds) {
    std::string crlf;
    for (char c : kSampleText) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(load_text(kSampleText), sample_record());
    EXPECT_EQ(load_text(crlf), sample_record());
}

// A bad byte is replaced by U+FFFD, three bytes in UTF-8, and the save goes on. There is one
// replacement for each bad byte here: FF gives one, and the pair C0 AF gives two. The reader needs
// this, since it refuses a whole file that is not valid UTF-8.
TEST(SettingsText, InvalidUtf8InARecordIsReplacedNotFatal) {
    AppSettings s = default_settings();
    s.custom_output_folder =
        "bad\xFF"
        "name";
    s.input_paths = {"\xC0\xAF"};
    TempDir dir;
    // An assertion that stops the test, because without a saved file the load below would give the
    // defaults and the later failures would mislead.
    ASSERT_NO_THROW(save_settings(s, dir / "settings.json"));
    const AppSettings loaded = load_settings(dir / "settings.json");
    EXPECT_EQ(loaded.custom_output_folder, "bad\xEF\xBF\xBDname");
    EXPECT_EQ(loaded.input_paths, (std::vector<std::string>{"\xEF\xBF\xBD\xEF\xBF\xBD"}));
    EXPECT_EQ(loaded.conversion, s.conversion);
}

TEST(SettingsDict, MembersInTheWrittenOrder) {
    // The ordered JSON type keeps members as they were inserted, so this list is the order in the
    // file. keep_metadata stands at the top level here although the record holds it inside its
    // conversion part.
    const auto data = settings_to_json(default_settings());
    std::vector<std::string> keys;
    for (const auto& item : data.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"input_paths", "include_subfolders", "output_folder_mode",
                                        "custom_output_folder", "preserve_structure",
                                        "keep_metadata", "skip_larger", "conversion", "window"}));
    EXPECT_EQ(settings_from_json(data), default_settings());
    // On this level a section of the wrong kind is an exception. load_settings turns the same
    // content into the full defaults, as the UnusableFile cases show.
    EXPECT_THROW(settings_from_json(nlohmann::ordered_json::parse(R"({"conversion": 5})")),
                 InvalidValueError);
}

// ---------------------------------------------------------------- round trips

TEST(RoundTrip, RecordsTheFormCanProduceComeBackEqual) {
    // The plain AppSettings{} belongs here next to default_settings(): the file must keep its
    // preserve_structure of false and not bring back the application default.
    std::vector<AppSettings> records = {default_settings(), AppSettings{}, sample_record()};
    AppSettings extremes = default_settings();
    // Puts the sizes at both ends of what the reader accepts, INT_MAX and 1, with quality at its
    // lowest, 1. One step outside would be changed on reading and not come back equal.
    extremes.conversion.resolution =
        ResolutionSettings{ResolutionPreset::Original, INT_MAX, 1, 1, false, false, false};
    extremes.conversion.quality = QualitySettings{QualityPreset::Custom, 1};
    extremes.input_paths = {"", " ", "\xF0\x9F\x93\xB7"};
    records.push_back(extremes);
    // push_back has stored a copy, so the record can be altered into a second case: quality at its
    // upper end and a long folder text.
    extremes.conversion.quality.quality = 100;
    extremes.custom_output_folder = std::string(5000, 'x');
    records.push_back(extremes);

    TempDir dir;
    for (const auto& record : records) {
        // Each round saves over the file of the round before, so a remainder of an earlier, longer
        // text would also be caught.
        save_settings(record, dir / "settings.json");
        EXPECT_EQ(load_settings(dir / "settings.json"), record) << settings_to_text(record);
    }
}

TEST(RoundTrip, EveryCombinationOfMembers) {
    // In memory (text, parse, read rules): the same path as a file, without
    // forcing hundreds of files to disk.
    for (const auto& format : EnumInfo<OutputFormat>::members)
        for (const auto& mode : EnumInfo<ProcessMode>::members)
            for (const auto& preset : EnumInfo<ResolutionPreset>::members)
                for (const auto& quality : EnumInfo<QualityPreset>::members)
                    for (const auto& folder : EnumInfo<OutputFolderMode>::members) {
                        // A fresh record for each combination keeps one round from carrying values
                        // into the next.
                        AppSettings s = default_settings();
                        s.conversion.output_format = format.member;
                        s.conversion.mode = mode.member;
                        s.conversion.resolution.preset = preset.member;
                        // The record has to be built with of(), because a preset other than custom
                        // stands for its own number. Storing 85 beside such a preset would not
                        // come back equal, since the reader takes the preset's number.
                        s.conversion.quality = QualitySettings::of(quality.member, 85);
                        s.output_folder_mode = folder.member;
                        const auto data = nlohmann::ordered_json::parse(settings_to_text(s));
                        // Stops at the first mismatch and shows its text, instead of repeating the
                        // same fault for hundreds of combinations.
                        ASSERT_EQ(settings_from_json(data), s) << settings_to_text(s);
                    }
}

// ---------------------------------------------------------------- careful save

TEST(SaveSettings, CreatesMissingFoldersAndLeavesNoTemporary) {
    TempDir dir;
    // Neither "a" nor "b" exists yet, so the save has to create two levels. Temporary files are
    // looked for in the folder of the target itself.
    const fs::path file = dir / "a" / "b" / "settings.json";
    save_settings(default_settings(), file);
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(temp_files_in(file.parent_path()).empty());
}

TEST(SaveSettings, ReplacesAnEarlierFile) {
    TempDir dir;
    const fs::path file = dir / "settings.json";
    // The old content is not JSON, so replacing a file must not depend on being able to read it
    // first.
    test::write_file(file, std::string_view("old text, not even JSON"));
    save_settings(sample_record(), file);
    EXPECT_EQ(load_settings(file), sample_record());
    EXPECT_TRUE(temp_files_in(dir.path()).empty());
}

TEST(SaveSettings, TargetThatIsAFolderFailsAndKeepsEverything) {
    TempDir dir;
    const fs::path target = dir / "settings.json";
    fs::create_directories(target);
    // The folder is not empty, so its content can show that the failed save removed nothing. The
    // temporary file must be gone as well, even though the save did not succeed.
    test::write_file(target / "inside.txt", std::string_view("keep me"));
    EXPECT_THROW(save_settings(sample_record(), target), IoError);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(test::read_text(target / "inside.txt"), "keep me");
    EXPECT_TRUE(temp_files_in(dir.path()).empty());
}

TEST(SaveSettings, FolderThatCannotBeCreatedIsAnIoError) {
    TempDir dir;
    test::write_file(dir / "blocker", std::string_view("a file"));
    try {
        // A plain file stands where a folder is needed. The error is caught by hand because its
        // message is checked too; an exception of another type would leave the test and fail it.
        save_settings(sample_record(), dir / "blocker" / "settings.json");
        ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
        // The platform's reason and the folder.
        EXPECT_NE(std::string(e.what()).find(path_text(dir / "blocker")), std::string::npos);
    }
    EXPECT_EQ(test::read_text(dir / "blocker"), "a file");
    EXPECT_TRUE(temp_files_in(dir.path()).empty());
}

TEST(SaveSettings, TextOverTheReadLimitIsRefusedAndKeepsTheEarlierFile) {
    TempDir dir;
    const fs::path file = dir / "settings.json";
    save_settings(sample_record(), file);
    const std::string before = test::read_text(file);
    AppSettings s = default_settings();
    // The folder text alone is as long as the limit, so with the rest of the JSON around it the
    // file would be too large. The save must refuse this, since the reader would reject the file
    // and the settings would be lost at the next start.
    s.custom_output_folder = std::string(MAX_SETTINGS_FILE_SIZE, 'x');
    EXPECT_THROW(save_settings(s, file), InvalidValueError);
    EXPECT_EQ(test::read_text(file), before);
    EXPECT_TRUE(temp_files_in(dir.path()).empty());
    // Just inside the limit it is saved and read back whole.
    s.custom_output_folder.resize(MAX_SETTINGS_FILE_SIZE -
                                  settings_to_text(default_settings()).size());
    // The default text has an empty folder, so its size is what everything else takes up. Each x
    // adds one byte and needs no escape, so filling the difference lands exactly on the limit. If
    // the rest took 800 bytes, 1047776 of them would fit.
    ASSERT_EQ(settings_to_text(s).size(), MAX_SETTINGS_FILE_SIZE);
    save_settings(s, file);
    EXPECT_EQ(load_settings(file), s);
}

#ifndef _WIN32
TEST(SaveSettings, ReadOnlyFolderKeepsTheEarlierFile) {
    TempDir dir;
    const fs::path folder = dir / "ro";
    const fs::path file = folder / "settings.json";
    save_settings(default_settings(), file);
    const std::string before = test::read_text(file);
    // Without write permission on the folder no file can be created or replaced in it. Read and
    // execute stay, because the checks below still open the settings file and list the folder.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() == 0) {
        // Root writes anyway: then the save must be complete and clean.
        save_settings(sample_record(), file);
        EXPECT_EQ(load_settings(file), sample_record());
    } else {
        // The refused save must leave the earlier file byte for byte as it was, not merely
        // readable.
        EXPECT_THROW(save_settings(sample_record(), file), IoError);
        EXPECT_EQ(test::read_text(file), before);
    }
    EXPECT_TRUE(temp_files_in(folder).empty());
    // Gives the permissions back so the temporary folder can be removed. The checks before it are
    // the kind that carry on after a failure, so this line is still reached when one of them
    // fails.
    fs::permissions(folder, fs::perms::owner_all);
}
#endif

// ---------------------------------------------------------------- location

TEST(SettingsFile, LivesUnderAppDataAndIsFixedAtFirstUse) {
    const fs::path expected = AppDataEnvironment::appdata() / "Tarnwick" / "settings.json";
    EXPECT_EQ(settings_file(), expected);
    // Moves APPDATA after the first call. The path must stay the same, so that a later change of
    // the environment cannot split loading and saving between two files.
    set_env("APPDATA", path_text(AppDataEnvironment::appdata() / "moved"));
    EXPECT_EQ(settings_file(), expected);

    AppSettings s = default_settings();
    s.include_subfolders = true;
    // Saves and loads without a path, which must use the fixed location. The file is then looked
    // for at the expected path, so the two calls cannot simply agree on some other place.
    save_settings(s);
    EXPECT_TRUE(fs::is_regular_file(expected));
    EXPECT_EQ(load_settings(), s);
    // The environment belongs to the whole process, so the value from SetUp is put back for the
    // tests that follow.
    set_env("APPDATA", path_text(AppDataEnvironment::appdata()));
}

TEST(SettingsFile, HomeFolderWhenAppDataIsEmpty) {
    // The rule behind the location, evaluated afresh at each call.
    TempDir dir;
    const char* old_home = std::getenv("HOME");
    // Copied into a string before HOME is changed, because the pointer from getenv may no longer
    // hold the old text after that.
    const std::string saved_home = old_home ? old_home : "";
    set_env("APPDATA", "");
    set_env("HOME", path_text(dir.path()));
#ifndef _WIN32
    // Under the home folder the name begins with a dot, while under APPDATA it does not. An empty
    // APPDATA must count as missing here, or the result would be a path without a base.
    EXPECT_EQ(user_app_directory(), dir / ".Tarnwick");
#endif
    set_env("APPDATA", path_text(dir / "roaming"));
    // The answer follows the new APPDATA at once, unlike settings_file(), which keeps its first
    // result.
    EXPECT_EQ(user_app_directory(), dir / "roaming" / "Tarnwick");
    set_env("HOME", saved_home);
    // Points APPDATA back to the folder of the test environment, so later use stays inside it.
    set_env("APPDATA", path_text(AppDataEnvironment::appdata()));
}

}  // namespace
}  // namespace tarnwick
