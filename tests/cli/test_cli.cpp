// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the built tarnwick-cli (its path in TARNWICK_CLI) on fixtures made in a
// temporary folder, and checks its JSON lines, its messages and exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/imaging/codec.h"
#include "core/platform/paths.h"
#include "core/vocabulary/constants.h"
#include "support/colour_fixtures.h"
#include "support/format_fixtures.h"
#include "support/test_support.h"

#ifdef _WIN32
#include "core/platform/windows_api.h"
#else
#include <sys/wait.h>
#endif

namespace tarnwick {
namespace {

using json = nlohmann::ordered_json;  // keeps the order the program printed
using test::TempDir;

// One finished run of the program. The exit code is -1 until run() fills it in, and both output
// streams are held whole, so a later run that reuses the capture files doesn't change an earlier
// result.
struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;

    // Parses standard output line by line, so every line has to be a complete JSON value: a blank
    // or partial line makes json::parse throw and fails the test. A final newline adds no extra
    // entry, and empty output gives an empty vector, which is why tests check the size or use at()
    // first.
    std::vector<json> json_lines() const {
        std::vector<json> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        return lines;
    }
};

#ifdef _WIN32
// Started directly with a UTF-16 command line (test::windows_command_line),
// its input from NUL and its output into files.
int run_redirected(const fs::path& program, const std::vector<std::string>& args,
                   const fs::path& folder, const fs::path& out, const fs::path& err) {
    // The TRUE marks handles opened with these attributes as inheritable. CreateProcessW passes on
    // only such handles, so without it the child would have no usable standard streams.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto open = [&](const fs::path& path, DWORD access, DWORD disposition) {
        return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE input = open(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE output = open(out, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE errors = open(err, GENERIC_WRITE, CREATE_ALWAYS);
    // CreateProcessW may write into the command line it is given, so this has to be a buffer of
    // our own that can be changed, not a constant string.
    std::wstring command = test::windows_command_line(program, args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag the three handles set below are ignored.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = errors;
    PROCESS_INFORMATION process{};
    // Stays 255 if the program never starts. That differs from 0, 1 and 2, the exit codes these
    // tests expect.
    DWORD code = 255;
    // The null program name makes Windows take the program from the start of the command line. The
    // TRUE turns on handle inheritance, and `folder` becomes the child's working folder, which is
    // what relative arguments are resolved against.
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         folder.c_str(), &startup, &process)) {
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::GetExitCodeProcess(process.hProcess, &code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
    }
    // Closed only after the child has ended. A file that failed to open left INVALID_HANDLE_VALUE,
    // which must not be passed to CloseHandle.
    for (HANDLE h : {input, output, errors})
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    return static_cast<int>(code);
}
#else
// Wraps an argument in single quotes, inside which a POSIX shell changes nothing. An apostrophe
// cannot stand inside them, so it closes the quotes, adds an escaped one and opens them again:
// it's becomes 'it'\''s'. An empty argument becomes '' and so still counts as an argument.
std::string shell_quoted(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
// Appended straight after a quoted path, hence the leading space. The program sees end of input at
// once instead of waiting on the terminal of the test run.
constexpr const char* kNoInput = " </dev/null";
constexpr const char* kChangeDir = "cd ";
#endif

// Finds the program once per test, then runs it against fixtures in the test's own temporary
// folder. GoogleTest builds a new fixture object for each test, so no files carry over from one to
// the next, though several run() calls within one test share the folder.
class Cli : public ::testing::Test {
  protected:
    // A failed assertion here is fatal, so the test body is skipped rather than run with an empty
    // program path.
    void SetUp() override {
        const char* cli = std::getenv("TARNWICK_CLI");
        fs::path path;
        // A variable that is set but empty counts as unset.
        if (cli && *cli) {
            // Made absolute because run() changes to the temporary folder before starting the
            // program, where a relative path would point elsewhere.
            path = fs::absolute(path_from_utf8(cli));
        } else {
#ifndef _WIN32
            // The build puts the tests one folder below the program.
            std::error_code ec;
            // For a test binary at /build/tests/cli_test this gives /build/tarnwick-cli. If the
            // link cannot be read, read_symlink returns an empty path instead of throwing, and the
            // check below then looks for a bare "tarnwick-cli". On Windows there is no such
            // fallback: the path stays empty and the check fails.
            path =
                fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "tarnwick-cli";
#endif
        }
        ASSERT_TRUE(fs::is_regular_file(path)) << "tarnwick-cli not found at '" << path_text(path)
                                               << "'; set TARNWICK_CLI to the built executable";
        cli_ = path_text(path);
    }

    // Runs in the temporary folder, so relative names are fixtures too.
    RunResult run(const std::vector<std::string>& args) {
        // Both capture files lie among the fixtures and are overwritten by every run, so a test
        // must not use these two names for files of its own.
        const fs::path out = dir_ / "stdout.txt";
        const fs::path err = dir_ / "stderr.txt";
        RunResult r;
#ifdef _WIN32
        r.exit_code = run_redirected(path_from_utf8(cli_), args, dir_.path(), out, err);
#else
        // The && keeps the program from starting in the wrong folder if the change of folder
        // fails.
        std::string command =
            kChangeDir + shell_quoted(path_text(dir_.path())) + " && " + shell_quoted(cli_);
        for (const auto& a : args) command += " " + shell_quoted(a);
        // The redirections belong to the program alone, not to the cd before it, so a failing cd
        // writes its message to the test run's own error stream.
        command +=
            " >" + shell_quoted(path_text(out)) + " 2>" + shell_quoted(path_text(err)) + kNoInput;
        // std::system gives back a wait status, not an exit code: on Linux an exit with 2 arrives
        // as 512. The next line unpacks it. A death by signal becomes 128 plus the signal's
        // number, for example 139 for signal 11, the same number a shell reports when its child is
        // killed.
        const int status = std::system(command.c_str());
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
        r.out = test::read_text(out);
        r.err = test::read_text(err);
        return r;
    }

    // The path of a fixture as text. Tests use it both for the arguments and for the expected JSON
    // and messages, so the program has to print a path exactly as it was given.
    std::string p(const std::string& name) const { return path_text(dir_ / path_from_utf8(name)); }

    std::string cli_;
    TempDir dir_;
};

// ---------------------------------------------------------------- info

TEST_F(Cli, InfoPrintsOneObjectPerFileAndFailsForUnreadableOnes) {
    // Three readable images and three inputs that fail for different reasons: missing.jpg is never
    // written, text.png has an image's name but no image inside, and layers.psd has an extension
    // the program doesn't take.
    test::write_image(dir_ / "icon.png", "PNG", 40, 30, PixelLayout::Rgba);
    test::write_image(dir_ / "photo.JPG", "JPEG", 64, 48);
    test::write_file(dir_ / "text.png", "no image here");
    test::write_file(dir_ / "layers.psd", "8BPS");
    // A grey 3 x 2 image with one sample per pixel, so the data has to hold exactly 3 * 2 * 1 = 6
    // values.
    test::TiffFixture scan;
    scan.width = 3;
    scan.height = 2;
    scan.photometric = 1;
    scan.samples = 1;
    scan.data = {0, 50, 100, 150, 200, 250};
    test::write_file(dir_ / "scan.tif", test::tiff_file(scan));

    const RunResult r = run({"info", p("icon.png"), p("photo.JPG"), p("missing.jpg"), p("text.png"),
                             p("layers.psd"), p("scan.tif")});
    // One failing file is enough for exit code 1, yet the files after it are still reported:
    // scan.tif comes last and gets a full record.
    ASSERT_EQ(r.exit_code, 1) << r.err;
    const auto lines = r.json_lines();
    // Fatal, because the checks below index up to lines[5].
    ASSERT_EQ(lines.size(), 6u) << r.out;

    // Whole objects are compared, and ordered_json compares its members in sequence. A missing,
    // additional or reordered field therefore fails the test, not just a wrong value.
    const json icon = {{"path", p("icon.png")},
                       {"format", "PNG"},
                       {"width", 40},
                       {"height", 30},
                       {"mode", "RGBA"},
                       {"has_transparency", true},
                       {"file_size", fs::file_size(dir_ / "icon.png")}};
    EXPECT_EQ(lines[0], icon);
    EXPECT_EQ(lines[1]["format"], "JPEG");
    EXPECT_EQ(lines[1]["mode"], "RGB");
    EXPECT_EQ(lines[1]["has_transparency"], false);

    // An error record holds these three fields and nothing else; the image fields are left out
    // rather than set to null.
    const json missing = {{"path", p("missing.jpg")},
                          {"error", "not_found"},
                          {"message", "Image file not found: " + p("missing.jpg")}};
    EXPECT_EQ(lines[2], missing);
    EXPECT_EQ(lines[3]["error"], "image_load");
    EXPECT_EQ(lines[3]["message"], "Cannot identify image file: " + p("text.png"));
    EXPECT_EQ(lines[4]["error"], "invalid_value");
    EXPECT_EQ(lines[4]["message"], "Unsupported image extension: .psd");
    EXPECT_EQ(lines[5]["format"], "TIFF");
    EXPECT_EQ(lines[5]["mode"], "L");
    EXPECT_EQ(lines[5]["width"], 3);
}

// The counterpart of the test above: the exit code is 0 only when no file fails.
TEST_F(Cli, InfoSucceedsWhenEveryFileIsReadable) {
    test::write_image(dir_ / "a.webp", "WEBP", 20, 10);
    test::write_image(dir_ / "b.png", "PNG", 10, 20, PixelLayout::Grey);
    const RunResult r = run({"info", p("a.webp"), p("b.png")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto lines = r.json_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["format"], "WEBP");
    EXPECT_EQ(lines[1]["mode"], "L");
    EXPECT_EQ(lines[1]["has_transparency"], false);
}

TEST_F(Cli, KoreanPathsStayReadableUtf8) {
    test::write_image(dir_ / path_from_utf8("사진 1.png"), "PNG", 8, 8);
    const RunResult r = run({"info", p("사진 1.png")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("사진 1.png"), std::string::npos) << r.out;  // not \uXXXX escapes
    EXPECT_EQ(r.json_lines().at(0)["path"], p("사진 1.png"));
}

// ---------------------------------------------------------------- convert

TEST_F(Cli, ConvertWithDefaultsWritesWebpAndPrintsTheResult) {
    test::write_image(dir_ / "big.jpg", "JPEG", 2400, 1600);
    // The folder "out" does not exist yet, so the program has to create it for the conversion to
    // succeed.
    const RunResult r = run({"convert", p("big.jpg"), p("out/big.webp")});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"완료\""), std::string::npos) << r.out;
    const auto lines = r.json_lines();
    ASSERT_EQ(lines.size(), 1u);
    const json& j = lines[0];
    // Compared as a whole list with the keys in printed order, so adding, dropping or moving a
    // field in the record means changing this list too.
    const std::vector<std::string> keys = {
        "input_path",    "output_path",         "original_format",
        "output_format", "original_resolution", "output_resolution",
        "original_size", "output_size",         "applied_quality",
        "lossless",      "quality_score",       "palette",
        "size_limit",    "reduction_rate",      "status",
        "status_text",   "error_message",       "reason"};
    std::vector<std::string> got;
    for (const auto& item : j.items()) got.push_back(item.key());
    EXPECT_EQ(got, keys);                       // the record's fields, in its order
    EXPECT_TRUE(j["quality_score"].is_null());  // measured only for the automatic quality
    EXPECT_TRUE(j["palette"].is_null());        // tried only with --png-colors
    EXPECT_TRUE(j["size_limit"].is_null());     // searched only with --max-size
    EXPECT_TRUE(j["reason"].is_null());         // the kind of a failure only
    EXPECT_EQ(j["input_path"], p("big.jpg"));
    EXPECT_EQ(j["output_path"], p("out/big.webp"));
    // Conversion records use the short lower-case "jpg", whereas the info command prints "JPEG"
    // for the same kind of file.
    EXPECT_EQ(j["original_format"], "jpg");
    EXPECT_EQ(j["output_format"], "webp");
    EXPECT_EQ(j["original_resolution"], json::array({2400, 1600}));
    // The height is what limits the size: 1080 / 1600 = 0.675, and 2400 * 0.675 = 1620, so the
    // proportions are kept.
    EXPECT_EQ(j["output_resolution"], json::array({1620, 1080}));
    // Both sizes are checked against the files on disk after the run, not against numbers written
    // here that would change with the encoder.
    EXPECT_EQ(j["original_size"], fs::file_size(dir_ / "big.jpg"));
    EXPECT_EQ(j["output_size"], fs::file_size(dir_ / "out" / "big.webp"));
    EXPECT_EQ(j["applied_quality"], 85);
    EXPECT_TRUE(j["reduction_rate"].is_number());
    EXPECT_EQ(j["status"], "done");
    EXPECT_EQ(j["status_text"], "완료");
    EXPECT_EQ(j["error_message"], "");
    // Judged by the file's bytes, so a JPEG saved under a .webp name would not pass.
    EXPECT_EQ(identify_format(test::read_file(dir_ / "out" / "big.webp")), ImageFormat::Webp);
}

// One row of the options table: what is added to a plain convert command and what its record
// should then say. The expected values are JSON so that a row can state null for a quality that
// doesn't apply and an array for the resolution.
struct OptionCase {
    const char* name;
    std::vector<std::string> options;
    json output_format;
    json output_resolution;
    json applied_quality;
};

// GoogleTest finds this by its name and uses it to print the parameter; otherwise a failure would
// show the bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class CliOptions : public Cli, public ::testing::WithParamInterface<OptionCase> {};

// The source is 400 x 300.
TEST_P(CliOptions, ChangeTheConversion) {
    const OptionCase& c = GetParam();
    test::write_image(dir_ / "src.png", "PNG", 400, 300);
    // The ending .out names no image format, so the format can come only from the options, the
    // default or the source, never from the target's name.
    std::vector<std::string> args = {"convert", p("src.png"), p("dst.out")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const json j = r.json_lines().at(0);
    EXPECT_EQ(j["output_format"], c.output_format);
    EXPECT_EQ(j["output_resolution"], c.output_resolution);
    EXPECT_EQ(j["applied_quality"], c.applied_quality);
    // The written file is decoded as well, so a record that merely claims the right size is not
    // enough.
    const auto decoded = decode_image(test::read_file(dir_ / "dst.out"));
    EXPECT_EQ(decoded->width(), c.output_resolution[0].get<int>());
    EXPECT_EQ(decoded->height(), c.output_resolution[1].get<int>());
}

// Each row gives a name, the options, then the expected format, resolution and quality. With
// custom_box the width is the tighter limit: 100 / 400 = 0.25, so 400 x 300 becomes 100 x 75. With
// upscale_to_preset the image grows 2.4 times until its height is 720; without --upscale, as in
// the first row, a small image keeps its size. Both spellings of an option value appear, "--format
// png" and "--format=keep".
const OptionCase kOptionCases[] = {
    {"defaults_keep_small_image", {}, "webp", {400, 300}, 85},
    {"png_has_no_quality", {"--format", "png"}, "png", {400, 300}, nullptr},
    {"keep_follows_source", {"--format=keep"}, "png", {400, 300}, nullptr},
    {"custom_box", {"--max-width", "100", "--max-height", "100"}, "webp", {100, 75}, 85},
    {"long_side", {"--long-side", "200", "--format", "jpg"}, "jpg", {200, 150}, 85},
    {"upscale_to_preset", {"--resolution", "hd", "--upscale"}, "webp", {960, 720}, 85},
    {"numeric_quality", {"--quality", "42", "--format", "jpg"}, "jpg", {400, 300}, 42},
    {"named_quality", {"--quality", "best"}, "webp", {400, 300}, 95},
    {"resize_mode_has_no_quality",
     {"--mode", "resize", "--resolution", "custom", "--max-width", "40"},
     "webp",
     {40, 30},
     nullptr},
    {"quality_mode_ignores_size",
     {"--mode", "quality", "--long-side", "10"},
     "webp",
     {400, 300},
     85},
    {"original_resolution", {"--resolution", "original", "--upscale"}, "webp", {400, 300}, 85},
#ifdef TARNWICK_WITH_HEIF
    {"avif", {"--format", "avif"}, "avif", {400, 300}, 85},
    {"avif_named_quality", {"--format", "avif", "--quality", "low"}, "avif", {400, 300}, 75},
#endif
};

// The row's name becomes the end of the test's name, as in
// Table/CliOptions.ChangeTheConversion/custom_box. GoogleTest accepts only letters, digits and
// underscores there and needs each name to be unique within the table.
INSTANTIATE_TEST_SUITE_P(Table, CliOptions, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed conversion is still a normal record on standard output. Fields that could not be
// determined are null, except original_size, which is 0.
TEST_F(Cli, ConvertFailureIsARecordWithExitCodeOne) {
    const RunResult r = run({"convert", p("missing.png"), p("out.webp")});
    EXPECT_EQ(r.exit_code, 1);
    const json j = r.json_lines().at(0);
    EXPECT_EQ(j["status"], "failed");
    EXPECT_EQ(j["status_text"], "실패");
    EXPECT_EQ(j["error_message"], "Input file not found: " + p("missing.png"));
    EXPECT_EQ(j["reason"], "not_found");
    EXPECT_EQ(j["output_path"], nullptr);
    EXPECT_EQ(j["original_format"], nullptr);
    EXPECT_EQ(j["original_resolution"], nullptr);
    EXPECT_EQ(j["reduction_rate"], nullptr);
    EXPECT_EQ(j["original_size"], 0);
    EXPECT_FALSE(fs::exists(dir_ / "out.webp"));
}

TEST_F(Cli, ConvertNeverReplacesAnExistingFile) {
    test::write_image(dir_ / "photo.jpg", "JPEG", 64, 48);
    test::write_file(dir_ / "taken.webp", "someone's file");
    const auto source = test::read_file(dir_ / "photo.jpg");
    // The second target is the source itself, which would be lost if the program opened its output
    // before checking for an existing file.
    for (const std::string& target : {p("taken.webp"), p("photo.jpg")}) {
        const RunResult r = run({"convert", p("photo.jpg"), target});
        EXPECT_EQ(r.exit_code, 1);
        const json j = r.json_lines().at(0);
        EXPECT_EQ(j["status"], "failed");
        EXPECT_EQ(j["status_text"], "실패");
        EXPECT_EQ(j["error_message"], "Output file already exists: " + target);
    }
    // Checked after both runs, byte for byte, since a refusal must also leave the files as they
    // were.
    EXPECT_EQ(test::read_text(dir_ / "taken.webp"), "someone's file");
    EXPECT_EQ(test::read_file(dir_ / "photo.jpg"), source);
}

TEST_F(Cli, ConvertNeverClearsAFileThatHoldsThePartialName) {
    // The save writes "x.partial.jpg" first and clears whatever is there: here
    // that is the source itself.
    test::write_image(dir_ / "x.partial.jpg", "JPEG", 64, 48);
    const auto source = test::read_file(dir_ / "x.partial.jpg");
    // The target x.jpg is free, so only its partial name, x.partial.jpg, can cause the refusal.
    // That is why the expected message names the partial file and not the target that was asked
    // for.
    const RunResult r = run({"convert", p("x.partial.jpg"), p("x.jpg"), "--format", "jpg"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.json_lines().at(0)["error_message"],
              "Output file already exists: " + p("x.partial.jpg"));
    EXPECT_EQ(test::read_file(dir_ / "x.partial.jpg"), source);
    EXPECT_FALSE(fs::exists(dir_ / "x.jpg"));
}

TEST_F(Cli, DamagedInputReportsTheLoadersText) {
    // Only the first half of a valid JPEG is written, so the file starts like an image but its
    // data ends too early.
    const auto jpeg = test::encode_as(*test::make_gradient(PixelLayout::Rgb, 64, 64), "JPEG");
    test::write_file(dir_ / "truncated_half.jpg",
                     std::string(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
    const RunResult r = run({"convert", p("truncated_half.jpg"), p("out.webp")});
    EXPECT_EQ(r.exit_code, 1);
    const json j = r.json_lines().at(0);
    EXPECT_EQ(j["status"], "failed");
    EXPECT_EQ(j["status_text"], "실패");
    // Only the part up to the bracket is compared; what follows is the decoder's own wording,
    // which may differ between library versions.
    const std::string prefix = "Failed to load image file: " + p("truncated_half.jpg") + " (";
    EXPECT_EQ(j["error_message"].get<std::string>().substr(0, prefix.size()), prefix);
    // The size is known although decoding failed, unlike for a missing file, where the record says
    // 0.
    EXPECT_GT(j["original_size"].get<int>(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "out.webp"));
}

// ---------------------------------------------------------------- usage

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// Takes the program lookup and run() from the fixture and adds one table row as the parameter.
class CliUsage : public Cli, public ::testing::WithParamInterface<UsageCase> {};

// A usage error differs from a failed conversion in both ways a script can notice: the exit code
// is 2 instead of 1, and there is no record on standard output, only a message on standard error.
TEST_P(CliUsage, IsRefusedWithOneLineOnStderr) {
    const RunResult r = run(GetParam().args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    // The first newline has to be the last character: for "bad\n" both sides are 3. The fatal
    // check above is needed because on empty text find() gives npos and size() - 1 wraps round to
    // that same value, so this line would pass.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// The convert rows name files that are never created. A missing input alone gives exit code 1, so
// the 2 expected here also shows that the arguments are checked before any file is opened. Some
// rows are wrong only in combination: --max-size is refused together with PNG output or lossless
// quality, although each is accepted without the other.
const UsageCase kUsageCases[] = {
    {"no_command", {}},
    {"unknown_command", {"shrink", "a.jpg"}},
    {"info_without_files", {"info"}},
    {"info_unknown_option", {"info", "--fast", "a.jpg"}},
    {"convert_one_argument", {"convert", "a.jpg"}},
    {"convert_three_arguments", {"convert", "a.jpg", "b.webp", "c.webp"}},
    {"unknown_option", {"convert", "a.jpg", "b.webp", "--colour", "red"}},
    {"missing_value", {"convert", "a.jpg", "b.webp", "--quality"}},
    {"bad_mode", {"convert", "a.jpg", "b.webp", "--mode", "BOTH"}},
    {"bad_format", {"convert", "a.jpg", "b.webp", "--format", "gif"}},
    {"bad_resolution", {"convert", "a.jpg", "b.webp", "--resolution", "4k"}},
    {"width_not_a_number", {"convert", "a.jpg", "b.webp", "--max-width", "wide"}},
    {"width_zero", {"convert", "a.jpg", "b.webp", "--max-width", "0"}},
    {"width_negative", {"convert", "a.jpg", "b.webp", "--max-height", "-5"}},
    {"width_overflows", {"convert", "a.jpg", "b.webp", "--long-side", "99999999999"}},
    {"quality_above_100", {"convert", "a.jpg", "b.webp", "--quality", "101"}},
    {"quality_zero", {"convert", "a.jpg", "b.webp", "--quality", "0"}},
    {"quality_custom_without_number", {"convert", "a.jpg", "b.webp", "--quality", "custom"}},
    {"flag_with_value", {"convert", "a.jpg", "b.webp", "--upscale=yes"}},
    {"size_without_unit", {"convert", "a.jpg", "b.webp", "--max-size", "500"}},
    {"size_in_gigabytes", {"convert", "a.jpg", "b.webp", "--max-size", "1GB"}},
    {"size_zero", {"convert", "a.jpg", "b.webp", "--max-size", "0KB"}},
    {"size_above_the_range", {"convert", "a.jpg", "b.webp", "--max-size", "1000001KB"}},
    {"size_unit_alone", {"convert", "a.jpg", "b.webp", "--max-size", "KB"}},
    {"size_with_a_space", {"convert", "a.jpg", "b.webp", "--max-size", "500 KB"}},
    {"size_limit_on_png", {"convert", "a.jpg", "b.png", "--format", "png", "--max-size", "50KB"}},
    {"batch_size_limit_on_png", {"batch", "--format", "png", "--max-size", "2MB", "a.jpg"}},
    {"lossless_jpeg", {"convert", "a.jpg", "b.jpg", "--format", "jpg", "--quality", "lossless"}},
    {"size_limit_with_lossless",
     {"convert", "a.jpg", "b.webp", "--quality", "lossless", "--max-size", "1MB"}},
    {"version_with_an_argument", {"--version", "a.jpg"}},
#ifdef TARNWICK_WITH_HEIF
    {"lossless_avif", {"convert", "a.jpg", "b.avif", "--format", "avif", "--quality", "lossless"}},
#else
    // Only a build that writes AVIF takes it.
    {"avif_not_written_here", {"convert", "a.jpg", "b.avif", "--format", "avif"}},
#endif
};

INSTANTIATE_TEST_SUITE_P(Table, CliUsage, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The build's one version (the CMake project's), in the usual form.
TEST_F(Cli, VersionPrintsTheProjectVersion) {
    const RunResult r = run({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    std::string out = r.out;
    std::erase(out, '\r');  // Windows' console text mode
    EXPECT_EQ(out, std::string("tarnwick-cli ") + TARNWICK_PROJECT_VERSION + "\n");
    // Three numbers with dots between them.
    const std::string version = TARNWICK_PROJECT_VERSION;
    // Walks the text once. A number is counted at its first digit, so "1.12.0" gives 3 and not 4.
    // A dot is allowed only straight after a digit, which rules out ".1.2" and "1..2".
    int numbers = 0;
    bool digit_before = false;
    bool well_formed = !version.empty();
    for (char c : version) {
        if (c >= '0' && c <= '9') {
            if (!digit_before) ++numbers;
            digit_before = true;
        } else {
            well_formed = well_formed && c == '.' && digit_before;
            digit_before = false;
        }
    }
    // digit_before has to be true at the end as well, otherwise "1.2.3." with its trailing dot
    // would pass.
    EXPECT_TRUE(well_formed && digit_before && numbers == 3) << version;
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, UsageErrorsWriteNothing) {
    test::write_image(dir_ / "a.png", "PNG", 8, 8);
    // The input exists and is readable, so the quality is the only thing wrong and the only reason
    // for no output.
    const RunResult r = run({"convert", p("a.png"), p("b.webp"), "--quality", "500"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_FALSE(fs::exists(dir_ / "b.webp"));
}

TEST_F(Cli, DoubleDashAllowsNamesThatLookLikeOptions) {
    test::write_image(dir_ / "-dash.png", "PNG", 8, 8);
    // The names are given bare because p() would put the folder in front and hide the dash. They
    // still refer to the fixtures since the program runs in the temporary folder.
    const RunResult r = run({"convert", "--format", "png", "--", "-dash.png", "-out.png"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "-out.png"));
}

// Both help texts come from one description of the options: each names every
// option either command takes, with the same lines, none wider than 80.
TEST_F(Cli, BothHelpTextsDescribeEveryOptionAlike) {
    const char* const options[] = {"--mode",       "--resolution",  "--max-width",
                                   "--max-height", "--long-side",   "--upscale",
                                   "--quality",    "--format",      "--keep-metadata",
                                   "--settings",   "--output",      "--preserve-structure",
                                   "--recursive",  "--skip-larger", "--log-dir",
                                   "--json",       "--jobs"};
    // Cuts out the text from the first option line up to the exit status section, so that two help
    // texts can be compared without their differing beginnings. If no "--mode" line is found,
    // substr throws and the test ends there.
    const auto options_block = [](const std::string& help) {
        const auto from = help.find("  --mode ");
        const auto to = help.find("\nExit status");
        EXPECT_NE(from, std::string::npos);
        EXPECT_NE(to, std::string::npos);
        std::string block = help.substr(from, to - from);
        // The headings between the groups differ; the option lines do not.
        for (const char* heading : {"Batch options (batch):\n", "Batch options:\n"}) {
            const auto at = block.find(heading);
            if (at != std::string::npos) block.erase(at, std::string(heading).size());
        }
        return block;
    };
    // Filled in the order of the runs: 0 is --help, 1 is -h and 2 is the batch help. The
    // comparison below relies on these positions, so a new run belongs at the end.
    std::vector<std::string> blocks;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"batch", "--help"}}) {
        const RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 0);
        // The console's line ends (CRLF on Windows) are no part of the text.
        std::string out = r.out;
        std::erase(out, '\r');
        for (const char* word : options) {
            // The two spaces before and the one after tie the match to an entry set apart in the
            // list, so a mention inside a sentence or a longer option with the same beginning
            // doesn't count.
            EXPECT_NE(out.find("  " + std::string(word) + " "), std::string::npos)
                << args.back() << " " << word;
        }
        std::istringstream lines(out);
        // Carriage returns are already gone here; otherwise a full line of 80 would count as 81 on
        // Windows.
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
        blocks.push_back(options_block(out));
    }
    EXPECT_EQ(blocks[0], blocks[2]) << "the top-level help and the batch help";
    const RunResult top = run({"--help"});
    for (const char* command : {"info FILE", "convert INPUT OUTPUT", "batch [options] PATH"})
        EXPECT_NE(top.out.find(command), std::string::npos) << command;
}

// The formats the help offers are the ones this build writes: AVIF only
// with libheif, and then it is named wherever a format list is.
TEST_F(Cli, HelpNamesAvifExactlyWhereItIsWritten) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"batch", "--help"}}) {
        const RunResult r = run(args);
        ASSERT_EQ(r.exit_code, 0);
        std::string out = r.out;
        std::erase(out, '\r');
#ifdef TARNWICK_WITH_HEIF
        // The space after the last format marks the end of the list, so a further format added
        // after it would be noticed.
        EXPECT_NE(out.find("--format keep|webp|jpg|png|avif "), std::string::npos) << out;
        EXPECT_NE(out.find("JPEG, WebP and AVIF"), std::string::npos) << out;
#else
        EXPECT_NE(out.find("--format keep|webp|jpg|png "), std::string::npos) << out;
        // Without libheif neither spelling may appear anywhere in the help, not only in the format
        // list.
        for (const char* word : {"avif", "AVIF"})
            EXPECT_EQ(out.find(word), std::string::npos) << out;
#endif
    }
}

// Both help texts name the formats read, each extension taken, and what
// "keep" writes for a format never written.
TEST_F(Cli, BothHelpTextsListTheFormatsRead) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"batch", "--help"}}) {
        // Names the run in a failure message, since both go through the same checks.
        SCOPED_TRACE(args.front());
        const RunResult r = run(args);
        std::string out = r.out;
        std::erase(out, '\r');
        const auto from = out.find("\nImages:\n");
        // The section is taken to end at the next "options", whatever heading that belongs to. The
        // word must therefore not appear in the list of formats itself, or the text is cut short.
        const auto to = out.find("options", from);
        ASSERT_NE(from, std::string::npos) << out;
        ASSERT_NE(to, std::string::npos);
        std::string images = out.substr(from, to - from);
        // The help is wrapped to fit the console, so a phrase may be split between two lines.
        // Turning line breaks into spaces lets the searches below find it.
        std::replace(images.begin(), images.end(), '\n', ' ');
        EXPECT_NE(images.find(std::string(readable_formats_text())), std::string::npos) << images;
        // Each extension must be followed by a comma, the last one by the closing bracket. This
        // keeps a short extension such as .tif from being found inside .tiff, and it fixes which
        // one ends the list.
        for (const std::string_view ext : SUPPORTED_EXTENSIONS)
            EXPECT_NE(
                images.find(std::string(ext) + (ext == SUPPORTED_EXTENSIONS.back() ? ")" : ",")),
                std::string::npos)
                << ext;
        EXPECT_NE(images.find("--format keep writes JPG"), std::string::npos) << images;
    }
}

TEST_F(Cli, BatchIsHandedToTheBatchCommand) {
    const RunResult r = run({"batch", "--help"});
    // Looks only at the wording on standard error; the help tests above check the exit code and
    // text for the same arguments.
    EXPECT_EQ(r.err.find("unknown command"), std::string::npos) << r.err;
}

TEST_F(Cli, KeepMetadataKeepsTheExifTheProfileGoesAnyway) {
    EmbeddedMetadata embed;
    embed.icc = test::icc_profile(test::Profile::DisplayP3);
    embed.exif = test::camera_exif(1);
    test::write_file(
        dir_ / "phone.jpg",
        encode_image(*test::make_gradient(PixelLayout::Rgb, 64, 48), JpegEncodeOptions{}, embed));
    // Each round writes to a name of its own, because the program refuses to replace an existing
    // output.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--keep-metadata" : "without");
        const std::string out = keep ? "kept.webp" : "plain.webp";
        std::vector<std::string> args = {"convert", p("phone.jpg"), p(out)};
        if (keep) args.push_back("--keep-metadata");
        const RunResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const ImagePtr written = decode_image(test::read_file(dir_ / out));
        // The colour profile has to come through unchanged in both rounds; a viewer needs it to
        // show Display P3 pixel values in the right colours.
        EXPECT_EQ(written->metadata().at("icc"), embed.icc);
        // Checks both directions: the Exif data is there with the option and gone without it.
        EXPECT_EQ(written->metadata().contains("exif"), keep);
    }
}

TEST_F(Cli, ConvertsIntoAndOutOfFoldersPastWindowsPathLimit) {
    std::string deep = "in";
    // Each level adds 28 characters, so twelve levels and the leading "in" make 338, well past the
    // classic Windows limit of 260. The remainder keeps every number to one digit; names that
    // repeat cause no clash because the folders are nested.
    for (int i = 0; i < 12; ++i) deep += "/a_folder_with_a_long_name_" + std::to_string(i % 10);
    fs::create_directories(dir_ / path_from_utf8(deep));
    test::write_image(dir_ / path_from_utf8(deep) / "photo.jpg", "JPEG", 40, 30);
    // Guards the test itself: if the names were shortened, it would otherwise pass without ever
    // reaching a long path.
    ASSERT_GT(p(deep + "/photo.jpg").size(), 300u);

    // "in" is relative to the temporary folder the program runs in. No output folder is given, so
    // the result is expected in "converted" beside the source, which makes the output path longer
    // still.
    const RunResult r = run({"batch", "--recursive", "in"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const fs::path output = dir_ / path_from_utf8(deep) / "converted" / "photo.webp";
    EXPECT_TRUE(fs::is_regular_file(output)) << r.out << r.err;
}

#ifdef _WIN32
// Windows lets a program use ordinary paths beyond the old limit only if its manifest asks for it,
// so this reads the manifest back out of the built executable.
TEST_F(Cli, CarriesTheLongPathManifest) {
    const std::wstring program = path_from_utf8(cli_).wstring();
    // Loaded as data only, so none of the program's code runs inside the test.
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr) << "no application manifest";
    HGLOBAL loaded = LoadResource(module, resource);
    // The copy needs the explicit size because resource data has no terminating zero, and it has
    // to be made before FreeLibrary, which unmaps the memory it points to.
    const std::string manifest(static_cast<const char*>(LockResource(loaded)),
                               SizeofResource(module, resource));
    FreeLibrary(module);
    // The opening tag is searched without its closing bracket, since it may carry a namespace
    // attribute. The value is then looked for only from that place on.
    const auto at = manifest.find("<longPathAware");
    ASSERT_NE(at, std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">true</longPathAware>", at), std::string::npos) << manifest;
}
#endif

}  // namespace
}  // namespace tarnwick
