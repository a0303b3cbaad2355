// SPDX-License-Identifier: GPL-3.0-or-later
// The conversion log: channel identity, one sink per file, line layout and
// the exact message texts.
#include "core/batch/conversion_log.h"
#include "core/platform/number_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
// GCC 12 at -O1 with the sanitizers (the asan preset) takes a std::function
// inside libstdc++'s regex compiler for "maybe uninitialized": a false alarm
// in the library's code, silenced for that header alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <string>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/spdlog.h>

#include "core/platform/app_paths.h"
#include "core/platform/paths.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/errors.h"
#include "core/vocabulary/models.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using test::read_text;
using test::TempDir;
using test::write_file;

#ifdef _WIN32
// The tests compare the log's text with this line end included, so a line closed with a bare "\n"
// on Windows would fail them.
constexpr const char* kEol = "\r\n";
#else
constexpr const char* kEol = "\n";
#endif

// Splits on the complete platform line end. A closing line end adds no empty last element, so
// "a\nb\n" gives two lines on Linux, while a blank line in the middle is kept as an empty string.
std::vector<std::string> log_lines(const fs::path& file) {
    const std::string text = read_text(file);
    std::vector<std::string> lines;
    std::size_t start = 0;
    const std::string eol = kEol;
    while (start < text.size()) {
        const std::size_t end = text.find(eol, start);
        // A last line without a line end still counts. The break is required: npos plus the length
        // of the line end would wrap round to a small start and the loop would begin again.
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + eol.size();
    }
    return lines;
}

// The message part of a line "date time,ms | LEVEL | message".
std::string message_of(const std::string& line) {
    const auto first = line.find(" | ");
    // Starts past the first separator, whose length is 3. Only the first two separators matter, so
    // a message may itself contain " | ". The line must hold both of them.
    const auto second = line.find(" | ", first + 3);
    return line.substr(second + 3);
}

std::string level_of(const std::string& line) {
    const auto first = line.find(" | ");
    const auto second = line.find(" | ", first + 3);
    // The length leaves out the separator itself. In "2024-05-01 14:03:07,123 | INFO | x" the
    // separators stand at 23 and 30, so the level starts at 26 and has 30 - 23 - 3 = 4 characters.
    return line.substr(first + 3, second - first - 3);
}

// Counts matches that do not overlap, as each search resumes after the previous match. The needle
// must not be empty, or the position would never advance.
int count_of(const std::string& text, const std::string& needle) {
    int count = 0;
    for (auto pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size()))
        ++count;
    return count;
}

// Changes an environment variable for the length of a scope and puts the former state back at its
// end, also when a failed ASSERT leaves the test early. The environment belongs to the whole
// process, so other threads see the change too.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before set() runs, because the pointer from getenv may no longer
        // be valid once the variable is changed.
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    // A variable that was not set before is removed again rather than left behind as an empty one.
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

  private:
    void set(const char* value) {
#ifdef _WIN32
        // On Windows an empty value removes the variable, so nullptr and "" have the same effect
        // here.
        _putenv_s(name_, value ? value : "");
#else
        // Here an empty value and a missing variable are two different states, and both can be
        // produced. The 1 makes setenv replace an existing value.
        if (value)
            ::setenv(name_, value, 1);
        else
            ::unsetenv(name_);
#endif
    }
    // Only the pointer is kept and the destructor reads it again, so the name must outlive the
    // object. The callers pass string literals.
    const char* name_;
    // Empty means the variable did not exist, which is not the same as an existing variable with
    // an empty value.
    std::optional<std::string> old_;
};

// ------------------------------------------------------------ line layout

std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute,
                                                 int second, std::chrono::microseconds fraction) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Minus one lets mktime work out whether daylight saving applies. The zero left by the
    // initialiser would claim standard time and could shift a May date by an hour.
    tm.tm_isdst = -1;
    // time_t is used here for whole seconds, so the fraction is added afterwards. Keeping it in
    // microseconds lets the layout test tell truncation from rounding.
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + fraction;
}

// Runs the formatter on a hand-made message, with no logger or file involved, so that the time in
// the line can be chosen.
std::string format_line(spdlog::level::level_enum level, std::chrono::system_clock::time_point at,
                        const std::string& message) {
    spdlog::details::log_msg msg(spdlog::source_loc{}, "tarnwick.worker.test", level, message);
    // The constructor used above stamps the message with the current time, which has to be
    // replaced before formatting.
    msg.time = at;
    spdlog::memory_buf_t buffer;
    make_log_formatter()->format(msg, buffer);
    // The size is passed along because the buffer's content need not end in a null character.
    return std::string(buffer.data(), buffer.size());
}

// The instant is built from local time and must be printed as local time, so the expected texts
// hold in whatever time zone the test runs.
TEST(LogLayout, LocalTimeCommaTruncatedMillisecondsUpperLevelAndPlatformLineEnd) {
    struct Case {
        spdlog::level::level_enum level;
        std::chrono::microseconds fraction;
        const char* expected_prefix;
    };
    // The fractions are picked so that rounding would show: 123,999 microseconds must give 123 and
    // not 124, and 999,999 must stay at 999 without moving to the next second. 7,500 gives 007,
    // which also checks the padding with zeros.
    const Case cases[] = {
        {spdlog::level::info, std::chrono::microseconds(123'999),
         "2024-05-01 14:03:07,123 | INFO | "},
        {spdlog::level::err, std::chrono::microseconds(999'999),
         "2024-05-01 14:03:07,999 | ERROR | "},
        {spdlog::level::info, std::chrono::microseconds(7'500),
         "2024-05-01 14:03:07,007 | INFO | "},
        {spdlog::level::info, std::chrono::microseconds(0), "2024-05-01 14:03:07,000 | INFO | "},
    };
    for (const auto& c : cases) {
        const auto at = local_time(2024, 5, 1, 14, 3, 7, c.fraction);
        EXPECT_EQ(format_line(c.level, at, "SUCCESS a -> b"),
                  std::string(c.expected_prefix) + "SUCCESS a -> b" + kEol)
            << c.expected_prefix;
    }
}

// ------------------------------------------------------------ numbers

TEST(FixedText, CorrectlyRoundedWhateverTheLocale) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0004, "0.000"},          {12.3456, "12.346"}, {0.0, "0.000"},
        {0.0005, "0.001"},     // binary value lies just above the half
        {1.2345, "1.234"},     // binary value lies just below the half: no naive rounding up
        {1.0625, "1.062"},     // exact tie goes to even
        {59.99951, "60.000"},  // carries into the integer part
        {123456.789, "123456.789"},
    };
    for (const auto& c : cases) EXPECT_EQ(fixed_text(c.value, 3), c.text) << c.value;
    EXPECT_EQ(fixed_text(12.25, 1), "12.2");  // a tie goes to the even digit
    // The value rounds to zero but keeps its minus sign.
    EXPECT_EQ(fixed_text(-0.04, 1), "-0.0");
    // 1e300 has 301 digits before the decimal point, so neither an exponent nor a cut-off text
    // would reach this length.
    EXPECT_EQ(fixed_text(1e300, 0).size(), 301u);  // written out in full
}

TEST(TrueFalseText, CapitalisedWords) {
    // EXPECT_STREQ compares the characters. EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(true_false_text(true), "True");
    EXPECT_STREQ(true_false_text(false), "False");
}

// ------------------------------------------------------------ messages

ConversionSettings fresh_installation_settings() {
    // Only the mode is set here. The resolution, quality and format in the expected START line
    // come from the defaults of ConversionSettings, so changing a default changes that text too.
    ConversionSettings settings;
    settings.mode = ProcessMode::Both;
    return settings;
}

// The calls and the expected rows are matched by position, so a new call needs its row at the same
// place in the list.
TEST(LogMessages, EveryLineOfABatchHasItsTextAndLevel) {
    TempDir dir;
    auto logger = create_worker_logger(dir.path());
    const fs::path source = dir / "photos" / "a.jpg";
    const fs::path output = dir / "photos" / "converted" / "a.webp";

    log_batch_start(logger.get(), 3, fresh_installation_settings());
    log_file_success(logger.get(), source, output);
    log_file_success(logger.get(), source, output, "damaged colour profile left out");
    // The score is written with one decimal, so 80.44 becomes 80.4.
    log_file_success(logger.get(), source, output, "", 76, 80.44);
    // The two nullopt arguments keep the auto quality part out of the line, leaving only the
    // palette part, where 88.06 is written as 88.1.
    log_file_success(logger.get(), source, output, "", std::nullopt, std::nullopt,
                     PaletteTry{212, 88.06, true});
    // The palette was not used because 73.13 is below 85. This row also fixes the order of the two
    // additions: the palette part comes before the warning.
    log_file_success(logger.get(), source, output, "no profile", std::nullopt, std::nullopt,
                     PaletteTry{256, 73.13, false});
    // A score of 91.04 is above the 85 of the previous row, so the line must give the size as the
    // reason instead.
    log_file_success(logger.get(), source, output, "", std::nullopt, std::nullopt,
                     PaletteTry{.colours = 128, .score = 91.04, .larger = true});
    // KB means 1024 bytes here: the limit of 512,000 bytes is written as 500.0 KB, and 498,688 /
    // 1024 gives exactly 487.0 KB.
    log_file_success(logger.get(), source, output, "", std::nullopt, std::nullopt, std::nullopt,
                     SizeLimitOutcome{.limit = 500 * 1024,
                                      .fits = true,
                                      .quality = 72,
                                      .resolution = {1728, 972},
                                      .resized = true,
                                      .bytes = 498'688});
    log_file_skipped(logger.get(), source);
    // The error text already names the file, so the path is expected twice in this line.
    log_file_error(logger.get(), source, "Cannot identify image file: " + path_text(source));
    log_batch_cancelled(logger.get(), 2, 5);
    log_batch_finished(logger.get(), 1, 1, 0, true, 12.3456);
    log_batch_finished(logger.get(), 0, 0, 0, false, 0.0004);

    struct Expected {
        const char* level;
        std::string message;
    };
    const std::vector<Expected> expected = {
        {"INFO",
         "START files=3 settings=ConversionSettings(mode=<ProcessMode.BOTH: 'both'>, "
         "resolution=ResolutionSettings(preset=<ResolutionPreset.FHD: 'fhd'>, max_width=1920, "
         "max_height=1080, long_side=1920, long_side_mode=False, keep_aspect_ratio=True, "
         "upscale_small=False), quality=QualitySettings(preset=<QualityPreset.RECOMMENDED: "
         "'recommended'>, quality=85), output_format=<OutputFormat.WEBP: 'webp'>)"},
        {"INFO", "SUCCESS " + path_text(source) + " -> " + path_text(output)},
        {"INFO", "SUCCESS " + path_text(source) + " -> " + path_text(output) +
                     " (warning: damaged colour profile left out)"},
        {"INFO", "SUCCESS " + path_text(source) + " -> " + path_text(output) +
                     " (auto quality 76, score 80.4)"},
        {"INFO", "SUCCESS " + path_text(source) + " -> " + path_text(output) +
                     " (palette 212 colours, score 88.1)"},
        {"INFO", "SUCCESS " + path_text(source) + " -> " + path_text(output) +
                     " (palette not used: score 73.1 below 85) (warning: no profile)"},
        {"INFO", "SUCCESS " + path_text(source) + " -> " + path_text(output) +
                     " (palette not used: 128 colours, score 91.0, larger than the full colours)"},
        {"INFO", "SUCCESS " + path_text(source) + " -> " + path_text(output) +
                     " (size limit 500.0 KB: quality 72, 1728x972, 487.0 KB)"},
        {"INFO", "SKIPPED " + path_text(source)},
        {"ERROR",
         "ERROR " + path_text(source) + " - Cannot identify image file: " + path_text(source)},
        {"INFO", "CANCELLED completed=2 total=5"},
        {"INFO", "FINISHED success=1 failure=1 skipped=0 cancelled=True elapsed=12.346"},
        {"INFO", "FINISHED success=0 failure=0 skipped=0 cancelled=False elapsed=0.000"},
    };

    // The logger is still alive when the file is read, so each line must have reached the file
    // without waiting for the logger to be closed.
    const auto lines = log_lines(dir / LOG_FILE_NAME);
    // Must be an ASSERT, because the loop below uses the index of a line to reach into the
    // expected rows.
    ASSERT_EQ(lines.size(), expected.size());
    const std::regex layout(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \| (INFO|ERROR) \| .+$)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], layout)) << lines[i];
        EXPECT_EQ(level_of(lines[i]), expected[i].level) << lines[i];
        EXPECT_EQ(message_of(lines[i]), expected[i].message);
    }
}

// The message must pass through as plain data: "{data}" could be taken for a format field and "%s"
// for a conversion. The inner "\n" also stays as it is, even where lines end in "\r\n".
TEST(LogMessages, ErrorTextIsWrittenUnchangedEvenWithLineBreaksAndBraces) {
    TempDir dir;
    auto logger = create_worker_logger(dir.path());
    const std::string error = "Failed to load image file: x.png (bad {data}\nsecond line %s)";
    log_file_error(logger.get(), dir / "x.png", error);

    // The whole text is read instead of using log_lines, which would cut this message in two where
    // the line end is "\n".
    const std::string text = read_text(dir / LOG_FILE_NAME);
    const std::string expected_tail =
        " | ERROR | ERROR " + path_text(dir / "x.png") + " - " + error + kEol;
    // Without this check a shorter text would make the unsigned subtraction below wrap round, and
    // substr would throw.
    ASSERT_GE(text.size(), expected_tail.size());
    EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail);
}

TEST(LogMessages, KoreanPathIsWrittenAsUtf8NotEscaped) {
    TempDir dir;
    // path_from_utf8 is needed because on Windows a path built from a plain char string is read in
    // the system's code page, not as UTF-8.
    const fs::path log_dir = dir / path_from_utf8("로그 폴더");
    auto logger = create_worker_logger(log_dir);
    const fs::path source = dir / path_from_utf8("사진") / path_from_utf8("가족 여행.jpg");
    const fs::path output =
        dir / path_from_utf8("사진") / "converted" / path_from_utf8("가족 여행.webp");
    log_file_success(logger.get(), source, output);

    const std::string text = read_text(log_dir / LOG_FILE_NAME);
    EXPECT_NE(text.find("SUCCESS " + path_text(source) + " -> " + path_text(output)),
              std::string::npos)
        << text;
    // UTF-8 bytes of "사진" (U+C0AC U+C9C4).
    EXPECT_NE(text.find("\xEC\x82\xAC\xEC\xA7\x84"), std::string::npos);
    // No JSON-style escape (a Windows path's "C:\\users" is no escape).
    EXPECT_FALSE(std::regex_search(text, std::regex(R"(\\u[0-9A-Fa-f]{4})"))) << text;
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
}

// ------------------------------------------------------------ channel and sink

TEST(CreateWorkerLogger, CreatesTheFolderWithParentsAndTheFile) {
    TempDir dir;
    const fs::path folder = dir / "a" / "b" / "logs";
    auto logger = create_worker_logger(folder);
    ASSERT_NE(logger, nullptr);
    EXPECT_TRUE(fs::is_directory(folder));
    // The file must exist as soon as the logger does, before a line has been written.
    EXPECT_TRUE(fs::is_regular_file(folder / LOG_FILE_NAME));
    // The channel's name contains the resolved path of the file, which is what lets different
    // spellings of one folder lead to the same channel.
    EXPECT_EQ(logger->name(),
              std::string("tarnwick.worker.") + path_text(resolve_path(folder / LOG_FILE_NAME)));
    EXPECT_EQ(logger->level(), spdlog::level::info);
}

TEST(CreateWorkerLogger, SecondBatchReusesTheChannelAndWritesEachLineOnce) {
    TempDir dir;
    // Existing content shows whether opening the log appends or truncates, and counts as the first
    // of the six lines expected at the end.
    write_file(dir / LOG_FILE_NAME, std::string("earlier line") + kEol);

    auto first = create_worker_logger(dir.path());
    log_batch_start(first.get(), 1, ConversionSettings{});
    log_batch_finished(first.get(), 1, 0, 0, false, 0.5);

    // Same folder under other spellings: a ".." detour and a symbolic link.
    fs::create_directories(dir / "sub");
    auto second = create_worker_logger(dir / "sub" / "..");
    // Creating a symbolic link may be refused, for example for lack of rights on Windows. The
    // third logger then stays equal to the second, and the checks below still hold.
    std::shared_ptr<spdlog::logger> third = second;
    std::error_code ec;
    fs::create_directory_symlink(dir.path(), dir / "link", ec);
    if (!ec) third = create_worker_logger(dir / "link");

    // Compares the pointers, so it must be the very same logger object and not just one with an
    // equal name.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
    EXPECT_EQ(first, spdlog::get(worker_logger_name(dir / LOG_FILE_NAME)));
    // If the second or third call had added another sink, each later line would be written more
    // than once.
    EXPECT_EQ(first->sinks().size(), 1u);

    log_batch_start(second.get(), 2, ConversionSettings{});
    log_batch_cancelled(third.get(), 1, 2);
    log_batch_finished(second.get(), 1, 0, 0, true, 0.25);

    const std::string text = read_text(dir / LOG_FILE_NAME);
    EXPECT_EQ(text.rfind("earlier line", 0), 0u) << "appended, never truncated";
    EXPECT_EQ(count_of(text, "START files=1 "), 1);
    EXPECT_EQ(count_of(text, "START files=2 "), 1);
    EXPECT_EQ(count_of(text, "CANCELLED completed=1 total=2"), 1);
    EXPECT_EQ(count_of(text, "FINISHED "), 2);
    // One earlier line, two from the first batch and three from the second.
    EXPECT_EQ(log_lines(dir / LOG_FILE_NAME).size(), 6u);
}

TEST(CreateWorkerLogger, ChannelDroppedFromTheRegistryGetsTheSameSinkBackOnce) {
    TempDir dir;
    auto first = create_worker_logger(dir.path());
    // Removes the logger from spdlog's registry only. The variable first still owns it, so its
    // sink stays alive for the next call to find.
    spdlog::drop(first->name());
    auto again = create_worker_logger(dir.path());
    // The logger object is new while the sink below must be the old one, so the file is not opened
    // a second time.
    EXPECT_NE(first, again);
    ASSERT_EQ(again->sinks().size(), 1u);
    EXPECT_EQ(again->sinks().front(), first->sinks().front()) << "one sink per file";
    log_batch_cancelled(again.get(), 0, 1);
    EXPECT_EQ(count_of(read_text(dir / LOG_FILE_NAME), "CANCELLED"), 1);
}

TEST(CreateWorkerLogger, TwoFoldersAreTwoChannelsWithTheirOwnLines) {
    TempDir dir;
    auto a = create_worker_logger(dir / "a");
    auto b = create_worker_logger(dir / "b");
    EXPECT_NE(a, b);
    // The two folders get different numbers, so a line that landed in the wrong file would be
    // noticed by its text as well as by the line count.
    log_batch_cancelled(a.get(), 1, 9);
    log_batch_cancelled(b.get(), 2, 9);
    EXPECT_EQ(message_of(log_lines(dir / "a" / LOG_FILE_NAME).at(0)),
              "CANCELLED completed=1 total=9");
    EXPECT_EQ(log_lines(dir / "a" / LOG_FILE_NAME).size(), 1u);
    EXPECT_EQ(message_of(log_lines(dir / "b" / LOG_FILE_NAME).at(0)),
              "CANCELLED completed=2 total=9");
    EXPECT_EQ(log_lines(dir / "b" / LOG_FILE_NAME).size(), 1u);
}

TEST(CreateWorkerLogger, LevelIsReappliedAndDebugIsNotWritten) {
    TempDir dir;
    auto logger = create_worker_logger(dir.path());
    // The registry hands out this same shared object, so without setting the level again the next
    // batch would log nothing.
    logger->set_level(spdlog::level::off);  // someone else changed it
    logger = create_worker_logger(dir.path());
    logger->debug("below info");
    log_batch_cancelled(logger.get(), 0, 0);
    const auto lines = log_lines(dir / LOG_FILE_NAME);
    // One line proves both points: the INFO message got through after the level had been off, and
    // the debug message did not.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(message_of(lines[0]), "CANCELLED completed=0 total=0");
}

TEST(CreateWorkerLogger, NothingReachesTheConsole) {
    TempDir dir;
    // Capturing starts before the logger is created, so output from the creation itself would be
    // caught too.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto logger = create_worker_logger(dir.path());
    log_batch_start(logger.get(), 0, ConversionSettings{});
    log_file_error(logger.get(), dir / "a.jpg", "boom");
    // Both captures are ended before the first check, so that a failure report reaches the real
    // console.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    // Shows that the console stayed empty although the two messages were in fact logged.
    EXPECT_EQ(log_lines(dir / LOG_FILE_NAME).size(), 2u);
}

TEST(CreateWorkerLogger, FolderThatCannotBeCreatedIsAnIoError) {
    TempDir dir;
    write_file(dir / "blocker", "a file where the folder should go");
    // Two ways to fail: here a parent of the folder is a regular file, and in the next line the
    // folder's own path is one.
    EXPECT_THROW(create_worker_logger(dir / "blocker" / "logs"), IoError);
    EXPECT_THROW(create_worker_logger(dir / "blocker"), IoError);
}

TEST(CreateWorkerLogger, FileThatCannotBeOpenedIsAnIoError) {
    TempDir dir;
    fs::create_directories(dir / LOG_FILE_NAME);  // a folder in place of the file
    // A try block is used instead of EXPECT_THROW because the text of the error is examined as
    // well: it must name the log file.
    try {
        create_worker_logger(dir.path());
        FAIL() << "expected IoError";
    } catch (const IoError& error) {
        EXPECT_NE(std::string(error.what()).find(path_text(dir / LOG_FILE_NAME)), std::string::npos)
            << error.what();
    }
}

#ifdef __linux__
TEST(CreateWorkerLogger, FailedWriteIsSwallowedQuietly) {
    ASSERT_TRUE(fs::exists("/dev/full")) << "Linux always has /dev/full";
    TempDir dir;
    // Every write to /dev/full fails with "no space left on device".
    fs::create_symlink("/dev/full", dir / LOG_FILE_NAME);
    // Opening /dev/full succeeds and only the writes fail, so the logger is created normally and
    // the failure comes with the first message.
    auto logger = create_worker_logger(dir.path());
    // spdlog reports a failed write on stderr by default, so an empty stderr shows that this
    // default is not in effect for the worker logger.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(log_batch_start(logger.get(), 1, ConversionSettings{}));
    EXPECT_NO_THROW(log_file_error(logger.get(), dir / "a.jpg", "x"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
#endif

// ------------------------------------------------------------ location

TEST(LogLocation, DevelopmentRunLogsInsideTheBuildTreeWhateverAppdataSays) {
    // Taken before APPDATA is touched, as the reference for both scopes below. Each scope restores
    // the variable before the next one begins.
    const fs::path expected = default_log_directory();
    {
        ScopedEnv appdata("APPDATA", "/somewhere/else");
        EXPECT_EQ(default_log_directory(), expected);
    }
    {
        ScopedEnv appdata("APPDATA", nullptr);
        EXPECT_EQ(default_log_directory(), expected);
    }
    // "logs" in the build tree (where CMake keeps its cache), not beside
    // the checkout.
    EXPECT_EQ(expected.filename(), "logs");
    EXPECT_TRUE(fs::is_regular_file(expected.parent_path() / "CMakeCache.txt"))
        << path_text(expected);
}

TEST(LogLocation, PerUserFolderFollowsAppdataAtEachCall) {
    TempDir home;
#ifdef _WIN32
    ScopedEnv home_env("USERPROFILE", path_text(home.path()).c_str());
#else
    // The temporary string lives until the constructor has returned, and setenv copies the value,
    // so the pointer is not needed afterwards.
    ScopedEnv home_env("HOME", path_text(home.path()).c_str());
#endif
    {
        // The folder need not exist, as only the resulting path is compared.
        ScopedEnv appdata("APPDATA", "/data/roaming");
        EXPECT_EQ(user_app_directory(), fs::path("/data/roaming") / "Tarnwick");
    }
    {
        // An empty APPDATA must count as missing. Otherwise the result would be a relative path
        // instead of one in the home folder.
        ScopedEnv appdata("APPDATA", "");
        // The fallback name has a leading dot, unlike the folder under APPDATA.
        EXPECT_EQ(user_app_directory(), home.path() / ".Tarnwick");
    }
    {
        ScopedEnv appdata("APPDATA", nullptr);
        EXPECT_EQ(user_app_directory(), home.path() / ".Tarnwick");
    }
}

}  // namespace
}  // namespace tarnwick
