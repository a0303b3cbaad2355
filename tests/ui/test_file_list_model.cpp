// SPDX-License-Identifier: GPL-3.0-or-later
// The file list model: which offered paths enter the list, how the others are
// counted, duplicates under every spelling of a path, removal and clearing,
// the folder column, the numbers, sorting, and adds prepared elsewhere.
#include "ui/file_list_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/pipeline/image_loader.h"
#include "core/platform/paths.h"
#include "core/vocabulary/errors.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;
using test::write_image;

// Restores the process's current folder when a test changed it.
class CurrentFolder {
  public:
    explicit CurrentFolder(const fs::path& folder) : saved_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~CurrentFolder() { fs::current_path(saved_); }

  private:
    fs::path saved_;
};

class FileListModelTest : public ::testing::Test {
  protected:
    fs::path image(const std::string& name, const std::string& format = "JPEG", int width = 40,
                   int height = 30) {
        const fs::path path = dir / name;
        write_image(path, format, width, height);
        return path;
    }

    static std::vector<std::string> names(const FileListModel& model) {
        std::vector<std::string> result;
        for (const auto& entry : model.get_entries()) result.push_back(entry.name);
        return result;
    }

    TempDir dir;
    FileListModel model;
};

void expect_counts(const AddResult& result, int added, int duplicates, int unsupported,
                   int errors) {
    EXPECT_EQ(result.added, added);
    EXPECT_EQ(result.duplicates, duplicates);
    EXPECT_EQ(result.unsupported, unsupported);
    EXPECT_EQ(result.errors, errors);
    EXPECT_EQ(result.total_requested(), added + duplicates + unsupported + errors);
}

TEST_F(FileListModelTest, NewEntriesCarryTheFactsOfTheirFiles) {
    const auto jpeg = image("photo.jpg", "JPEG", 64, 48);
    const auto png = image("shot.png", "PNG", 20, 10);
    const auto webp = image("clip.webp", "WEBP", 8, 6);

    expect_counts(model.add_files({jpeg, png, webp}), 3, 0, 0, 0);

    const auto entries = model.get_entries();
    ASSERT_EQ(entries.size(), 3u);
    struct Expected {
        fs::path path;
        const char* name;
        const char* format;
        int width, height;
    } expected[] = {{jpeg, "photo.jpg", "JPEG", 64, 48},
                    {png, "shot.png", "PNG", 20, 10},
                    {webp, "clip.webp", "WEBP", 8, 6}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i].path, expected[i].path);
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].original_format, expected[i].format);
        EXPECT_EQ(entries[i].width, expected[i].width);
        EXPECT_EQ(entries[i].height, expected[i].height);
        EXPECT_EQ(entries[i].file_size, static_cast<std::int64_t>(fs::file_size(expected[i].path)));
        EXPECT_EQ(entries[i].status, "대기");
    }
    EXPECT_EQ(model.get_paths(), (std::vector<fs::path>{jpeg, png, webp}));
    EXPECT_EQ(model.get_count(), 3);
    EXPECT_TRUE(model.has_files());
}

TEST_F(FileListModelTest, FormatComesFromTheContentNotTheExtension) {
    const auto png_as_jpg = image("png_with_jpeg_extension.jpg", "PNG");
    const auto upper = image("UPPER.JPG", "JPEG");
    expect_counts(model.add_files({png_as_jpg, upper}), 2, 0, 0, 0);
    const auto entries = model.get_entries();
    EXPECT_EQ(entries[0].original_format, "PNG");
    EXPECT_EQ(entries[1].original_format, "JPEG");
}

TEST_F(FileListModelTest, SameFileTwiceInOneRequestIsOneEntry) {
    const auto jpeg = image("a.jpg");
    expect_counts(model.add_files({jpeg, jpeg}), 1, 1, 0, 0);
    EXPECT_EQ(model.get_count(), 1);
}

TEST_F(FileListModelTest, OtherSpellingsOfAListedPathAreDuplicates) {
    TARNWICK_REQUIRE_SYMLINKS();
    const auto jpeg = image("sub/a.jpg");
    fs::create_directories(dir / "other");
    fs::create_symlink(jpeg, dir / "link.jpg");
    ASSERT_EQ(model.add_files({jpeg}).added, 1);

    CurrentFolder here(dir.path());
    const std::vector<fs::path> spellings = {
        "sub/a.jpg",           // relative to the current folder
        "./sub/./a.jpg",       // with "." parts
        "other/../sub/a.jpg",  // with ".." parts
        dir / "sub" / ".." / "sub" / "a.jpg",
        dir / "link.jpg",  // a symbolic link to the listed file
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.string());
        expect_counts(model.add_files({spelling}), 0, 1, 0, 0);
    }
    ASSERT_EQ(model.get_count(), 1);
    EXPECT_EQ(model.get_paths().front(), jpeg);
}

TEST_F(FileListModelTest, RelativePathIsStoredResolved) {
    image("rel.png", "PNG");
    CurrentFolder here(dir.path());
    ASSERT_EQ(model.add_files({"rel.png"}).added, 1);
    EXPECT_EQ(model.get_paths().front(), dir / "rel.png");
    EXPECT_TRUE(model.get_paths().front().is_absolute());
}

TEST_F(FileListModelTest, UnsupportedPathsAreCountedAndSkipped) {
    write_file(dir / "layers.psd", "8BPS");
    fs::create_directories(dir / "folder.jpg");  // a folder, even with an image-like name
    const auto good = image("good.webp", "WEBP");
    expect_counts(
        model.add_files({dir / "layers.psd", dir / "folder.jpg", dir / "nothing.png", good}), 1, 0,
        3, 0);
    EXPECT_EQ(names(model), (std::vector<std::string>{"good.webp"}));
}

TEST_F(FileListModelTest, UndecodableFilesAreErrorsEveryTimeTheyAreOffered) {
    write_file(dir / "not_an_image.jpg", "these bytes are no image");
    write_file(dir / "truncated_half.png", std::string_view("\x89PNG\r\n\x1a\n\0\0", 10));
    const auto bad = dir / "not_an_image.jpg";
    expect_counts(model.add_files({bad, dir / "truncated_half.png", bad}), 0, 0, 0, 3);
    EXPECT_FALSE(model.has_files());
}

TEST_F(FileListModelTest, ListedFileDeletedFromDiskCountsAsUnsupported) {
    const auto jpeg = image("gone.jpg");
    ASSERT_EQ(model.add_files({jpeg}).added, 1);
    fs::remove(jpeg);
    expect_counts(model.add_files({jpeg}), 0, 0, 1, 0);
    EXPECT_EQ(model.get_count(), 1);  // the listed entry stays until removed
}

TEST_F(FileListModelTest, NumbersFollowTheOrderAdded) {
    model.add_files({image("a.jpg"), image("b.jpg")});
    model.add_files({image("c.jpg")});
    std::vector<int> numbers;
    for (const auto& entry : model.get_entries()) numbers.push_back(entry.number);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
}

TEST_F(FileListModelTest, AddFolderScansAndHonoursSubfoldersAndOutputFolder) {
    image("top/b.jpg");
    image("top/a.png", "PNG");
    image("top/inner/c.webp", "WEBP");
    image("top/out/d.jpg");
    write_file(dir / "top" / "notes.txt", "text");

    FileListModel flat;
    expect_counts(flat.add_folder(dir / "top"), 2, 0, 0, 0);
    EXPECT_EQ(names(flat), (std::vector<std::string>{"a.png", "b.jpg"}));

    FileListModel deep;
    expect_counts(deep.add_folder(dir / "top", true, dir / "top" / "out"), 3, 0, 0, 0);
    EXPECT_EQ(names(deep), (std::vector<std::string>{"a.png", "b.jpg", "c.webp"}));
    // The folder column: each file's place below the folder added.
    std::vector<std::string> folders;
    for (const auto& entry : deep.get_entries()) folders.push_back(entry.folder);
    EXPECT_EQ(folders, (std::vector<std::string>{".", ".", "inner"}));

    // A second scan of the same folder finds only duplicates.
    expect_counts(deep.add_folder(dir / "top", true, dir / "top" / "out"), 0, 3, 0, 0);
}

TEST_F(FileListModelTest, FolderThatCannotBeScannedGivesZeros) {
    const auto jpeg = image("keep.jpg");
    ASSERT_EQ(model.add_files({jpeg}).added, 1);
    expect_counts(model.add_folder(dir / "missing"), 0, 0, 0, 0);
    expect_counts(model.add_folder(jpeg), 0, 0, 0, 0);  // a file, not a folder
    EXPECT_EQ(model.get_count(), 1);
}

TEST_F(FileListModelTest, RemovingKeepsTheOrderOfTheRest) {
    const auto a = image("a.jpg");
    const auto b = image("b.jpg");
    const auto c = image("c.jpg");
    model.add_files({a, b, c});

    EXPECT_EQ(model.remove_paths({dir / "nope.jpg"}), 0);
    EXPECT_EQ(model.remove_paths({}), 0);
    EXPECT_EQ(model.get_count(), 3);

    CurrentFolder here(dir.path());
    EXPECT_EQ(model.remove_paths({"./b.jpg"}), 1);  // any spelling of the listed path
    EXPECT_EQ(model.get_paths(), (std::vector<fs::path>{a, c}));
    // The numbers close up: c, third before, is second now.
    EXPECT_EQ(model.at(1).number, 2);

    // The removed file can be added again, at the end.
    EXPECT_EQ(model.add_files({b}).added, 1);
    EXPECT_EQ(model.get_paths(), (std::vector<fs::path>{a, c, b}));
    EXPECT_EQ(model.remove_paths({a, c, a}), 2);
    EXPECT_EQ(model.get_paths(), (std::vector<fs::path>{b}));
}

TEST_F(FileListModelTest, ClearAllEmptiesTheListAndForgetsThePaths) {
    const auto a = image("a.jpg");
    model.add_files({a});
    model.clear_all();
    EXPECT_EQ(model.get_count(), 0);
    EXPECT_FALSE(model.has_files());
    EXPECT_TRUE(model.get_paths().empty());
    expect_counts(model.add_files({a}), 1, 0, 0, 0);
}

TEST_F(FileListModelTest, StatusChangesThroughTheOwnerAccessOnly) {
    const auto a = image("a.jpg");
    model.add_files({a});
    auto copy = model.get_entries();
    copy[0].status = "완료";
    EXPECT_EQ(model.get_entries()[0].status, "대기");  // get_entries hands out copies
    model.at(0).status = "실패";
    EXPECT_EQ(model.get_entries()[0].status, "실패");
}

// What the loader says about a file it cannot read, as the user will see it.
std::string loader_message(const fs::path& path) {
    try {
        read_image_info(path);
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// Every file an add leaves out is kept with its reason: those sorted out
// before decoding (unsupported, already listed) first, then the ones that
// failed to decode or turned out twice in the same offer, each in the order
// offered; an unreadable file carries the loader's own message.
TEST_F(FileListModelTest, RejectedFilesKeepTheirReasons) {
    const auto listed = image("listed.jpg");
    ASSERT_EQ(model.add_files({listed}).added, 1);
    write_file(dir / "layers.psd", "8BPS");
    write_file(dir / "not_an_image.jpg", "these bytes are no image");
    const auto fresh = image("fresh.png", "PNG");
    const fs::path broken = dir / "not_an_image.jpg";

    const AddResult result =
        model.add_files({broken, dir / "layers.psd", fresh, listed, fresh, dir / "nothing.webp"});
    expect_counts(result, 1, 2, 2, 1);
    struct Expected {
        fs::path path;
        RejectReason reason;
    } expected[] = {{dir / "layers.psd", RejectReason::Unsupported},
                    {listed, RejectReason::Duplicate},
                    {dir / "nothing.webp", RejectReason::Unsupported},
                    {broken, RejectReason::Unreadable},
                    {fresh, RejectReason::Duplicate}};
    ASSERT_EQ(result.rejected.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(result.rejected[i].path, expected[i].path);
        EXPECT_EQ(result.rejected[i].reason, expected[i].reason);
        if (expected[i].reason != RejectReason::Unreadable) {
            EXPECT_EQ(result.rejected[i].message, "");
        }
    }
    const std::string message = loader_message(broken);
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(result.rejected[3].message, message);
    EXPECT_EQ(rejection_reason_text(result.rejected[3]), "읽을 수 없음: " + message);

    // Nothing left out, nothing listed.
    EXPECT_TRUE(model.add_files({image("late.jpg")}).rejected.empty());
}

TEST(RejectionReasonText, OneTextPerReason) {
    EXPECT_EQ(rejection_reason_text({"/a.psd", RejectReason::Unsupported, ""}),
              "지원하지 않는 파일");
    EXPECT_EQ(rejection_reason_text({"/a.jpg", RejectReason::Duplicate, ""}), "이미 목록에 있음");
    EXPECT_EQ(rejection_reason_text({"/a.jpg", RejectReason::Unreadable, "Cannot decode"}),
              "읽을 수 없음: Cannot decode");
    EXPECT_EQ(rejection_reason_text({"/a.jpg", RejectReason::Unreadable, ""}), "읽을 수 없음");
}

TEST_F(FileListModelTest, ClearResultsForgetsTheOutcomesOnly) {
    model.add_files({image("a.jpg"), image("b.jpg")});
    model.at(0).status = "완료";
    model.at(0).output_size = 120;
    model.at(0).reduction_rate = 40.0;
    model.at(0).note = {"화질 76", "자동 화질 76 (점수 80.4)"};
    model.at(1).status = "실패";
    model.at(1).error_message = "Cannot identify image file";
    model.clear_results();
    for (const FileEntry& entry : model.get_entries()) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.output_size, std::nullopt);
        EXPECT_EQ(entry.reduction_rate, std::nullopt);
        EXPECT_EQ(entry.note, OutputNote{});
        EXPECT_EQ(entry.error_message, "");
    }
    // The statuses are the batch's to reset.
    EXPECT_EQ(model.get_entries()[0].status, "완료");
    EXPECT_EQ(model.get_entries()[1].status, "실패");
}

struct ReductionCase {
    const char* label;
    double percent;
    const char* text;
};

class FormatReductionTest : public ::testing::TestWithParam<ReductionCase> {};

TEST_P(FormatReductionTest, OneDecimalAndPercent) {
    EXPECT_EQ(format_reduction(GetParam().percent), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatReductionTest,
                         ::testing::Values(ReductionCase{"saved", 71.2, "71.2%"},
                                           ReductionCase{"rounded_half_up", 71.25001, "71.3%"},
                                           ReductionCase{"grew", -125.2, "-125.2%"},
                                           ReductionCase{"nothing", 0.0, "0.0%"},
                                           ReductionCase{"tiny_growth_has_no_sign", -0.04, "0.0%"},
                                           ReductionCase{"tiny_saving", 0.04, "0.0%"},
                                           ReductionCase{"small_growth", -0.05, "-0.1%"},
                                           ReductionCase{"everything", 100.0, "100.0%"}),
                         [](const auto& info) { return std::string(info.param.label); });

struct SavingsCase {
    const char* label;
    std::int64_t original, output;
    const char* text;
};

class SavingsTextTest : public ::testing::TestWithParam<SavingsCase> {};

TEST_P(SavingsTextTest, SizeAndShareOfTheOriginals) {
    EXPECT_EQ(savings_text(GetParam().original, GetParam().output), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, SavingsTextTest,
                         ::testing::Values(
                             // 17,276,000 bytes in, 4,975,000 out: 12,301,000 saved (11.7 MiB).
                             SavingsCase{"saved", 17'276'000, 4'975'000, "총 11.7 MB 절약 (71.2%)"},
                             SavingsCase{"grew", 24'576, 25'805, "총 1.2 KB 증가 (-5.0%)"},
                             SavingsCase{"even", 1000, 1000, "총 0 B 절약 (0.0%)"},
                             SavingsCase{"nothing_to_compare", 0, 0, ""},
                             SavingsCase{"no_originals", 0, 10, ""}),
                         [](const auto& info) { return std::string(info.param.label); });

// What a converted row says beside its size: the automatic quality's choice,
// or what the palette try came to; a plain conversion says nothing.
struct OutputNoteCase {
    const char* label;
    std::optional<int> applied_quality;
    std::optional<double> measured_score;
    std::optional<PaletteTry> palette;
    OutputNote expected;
    std::optional<SizeLimitOutcome> size_limit = std::nullopt;
    bool lossless = false;
    std::optional<int> frames = std::nullopt;
    bool pages = false;
};

constexpr SizeLimitOutcome kFitted{
    .limit = 500 * 1024, .fits = true, .quality = 72, .resolution = {1920, 1080}, .bytes = 498'688};

class OutputNoteTest : public ::testing::TestWithParam<OutputNoteCase> {};

TEST_P(OutputNoteTest, BriefAndDetail) {
    const OutputNoteCase& c = GetParam();
    ConversionResult result;
    result.applied_quality = c.applied_quality;
    result.measured_score = c.measured_score;
    result.palette = c.palette;
    result.size_limit = c.size_limit;
    result.lossless = c.lossless;
    result.source_frames = c.frames;
    result.frames_are_pages = c.pages;
    EXPECT_EQ(output_note(result), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputNoteTest,
    ::testing::Values(
        OutputNoteCase{"plain_quality", 85, std::nullopt, std::nullopt, {}},
        OutputNoteCase{"nothing", std::nullopt, std::nullopt, std::nullopt, {}},
        OutputNoteCase{
            "automatic_quality", 76, 80.44, std::nullopt, {"화질 76", "자동 화질 76 (점수 80.4)"}},
        OutputNoteCase{"palette_written",
                       std::nullopt,
                       std::nullopt,
                       PaletteTry{212, 88.06, true},
                       {"212색", "PNG 색상 줄이기: 212색 (점수 88.1)"}},
        OutputNoteCase{"palette_refused",
                       std::nullopt,
                       std::nullopt,
                       PaletteTry{256, 73.13, false},
                       {"색상 유지",
                        "색상을 줄이면 원본과 달라 보여 원래 색상으로 저장했습니다 "
                        "(점수 73.1, 기준 85)."}},
        OutputNoteCase{
            "palette_larger",
            std::nullopt,
            std::nullopt,
            PaletteTry{.colours = 128, .score = 91.04, .larger = true},
            {"색상 유지",
             "색상을 줄이면 파일이 더 커져 원래 색상으로 저장했습니다 (128색, 점수 91.0)."}},
        OutputNoteCase{"lossless",
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       {"무손실", "무손실 WEBP: 모든 픽셀을 그대로 담았습니다."},
                       std::nullopt,
                       true},
        OutputNoteCase{"first_frame_only",
                       85,
                       std::nullopt,
                       std::nullopt,
                       {"첫 프레임만", "프레임 3개 중 첫 프레임만 변환했습니다."},
                       std::nullopt,
                       false,
                       3},
        OutputNoteCase{"first_page_at_the_automatic_quality",
                       76,
                       80.44,
                       std::nullopt,
                       {"화질 76, 첫 페이지만",
                        "자동 화질 76 (점수 80.4)\n페이지 2개 중 첫 페이지만 변환했습니다."},
                       std::nullopt,
                       false,
                       2,
                       true},
        OutputNoteCase{"size_limit_met",
                       72,
                       std::nullopt,
                       std::nullopt,
                       {"품질 72", "목표 500.0 KB → 품질 72, 487.0 KB"},
                       kFitted},
        OutputNoteCase{"size_limit_met_smaller",
                       30,
                       std::nullopt,
                       std::nullopt,
                       {"품질 30, 1555x875", "목표 500.0 KB → 품질 30, 487.0 KB (1555x875로 줄임)"},
                       SizeLimitOutcome{.limit = 500 * 1024,
                                        .fits = true,
                                        .quality = 30,
                                        .resolution = {1555, 875},
                                        .resized = true,
                                        .bytes = 498'688}}),
    [](const auto& info) { return std::string(info.param.label); });

// A failed row's tooltip: a limit that could not be met in Korean with the
// smallest reached, any other failure as the core said it.
TEST(FailureText, ALimitNotMetIsToldInKorean) {
    ConversionResult result;
    result.mark_failure("Cannot fit within 20.0 KB: the smallest output was 36.9 KB",
                        FailureKind::SizeLimit);
    result.size_limit = SizeLimitOutcome{.limit = 20 * 1024,
                                         .fits = false,
                                         .quality = 30,
                                         .resolution = {1440, 1080},
                                         .bytes = 37'786};
    EXPECT_EQ(failure_text(result),
              "용량 제한 20.0 KB에 맞출 수 없습니다 (가장 작게 36.9 KB, 품질 30, 1440x1080).");
    result.size_limit.reset();
    EXPECT_EQ(failure_text(result),
              "용량 제한에 맞출 수 없습니다.\nCannot fit within 20.0 KB: the smallest output was "
              "36.9 KB");
}

// Every kind has a plain Korean sentence first and the core's detail on the
// second line; a skip names both sizes; a result without a kind keeps the
// core's words.
TEST(FailureText, EachKindHasItsSentenceAndTheDetail) {
    const struct {
        FailureKind kind;
        const char* sentence;
    } cases[] = {
        {FailureKind::NotFound, "파일을 찾을 수 없습니다. 옮겨졌거나 지워졌을 수 있습니다."},
        {FailureKind::NoPermission, "파일을 읽거나 쓸 권한이 없습니다."},
        {FailureKind::Damaged, "파일이 손상되어 읽을 수 없습니다."},
        {FailureKind::Unsupported, "지원하지 않는 형식의 파일입니다."},
        {FailureKind::PixelLimit, "이미지가 너무 커서 처리할 수 없습니다 (최대 268메가픽셀)."},
        {FailureKind::DiskFull, "디스크 공간이 부족해 저장하지 못했습니다."},
        {FailureKind::Io, "파일을 읽거나 쓰지 못했습니다."},
        {FailureKind::Other, "변환하지 못했습니다."},
    };
    for (const auto& c : cases) {
        ConversionResult result;
        result.mark_failure("detail text", c.kind);
        EXPECT_EQ(failure_text(result), std::string(c.sentence) + "\ndetail text");
        EXPECT_EQ(failure_sentence(c.kind), c.sentence);
    }
    ConversionResult skipped;
    skipped.original_size = 70 * 1024;
    skipped.mark_skipped("Output would be larger than the source", 232 * 1024);
    EXPECT_EQ(failure_text(skipped), "원본보다 커서 건너뜀 (232.0 KB > 70.0 KB)");
    ConversionResult plain;
    plain.error_message = "as the core said it";
    EXPECT_EQ(failure_text(plain), "as the core said it");
}

// ---------------------------------------------------------------- the folder column

struct FolderTextCase {
    const char* label;
    const char* file;          // generic notation, below the root
    const char* added_folder;  // empty: offered by itself
    const char* expected;      // generic notation
};

class FolderTextTest : public ::testing::TestWithParam<FolderTextCase> {};

// Below the folder added, the file's folder relative to it; by itself (or,
// which a walk never gives, outside the folder), the name of its folder.
TEST_P(FolderTextTest, RelativeToWhatWasAdded) {
    const fs::path root = fs::path("/photos").make_preferred();
    const FolderTextCase& c = GetParam();
    const fs::path file = (root / path_from_utf8(c.file)).make_preferred();
    const fs::path added = std::string(c.added_folder).empty()
                               ? fs::path()
                               : (root / path_from_utf8(c.added_folder)).make_preferred();
    EXPECT_EQ(folder_text(file, added), path_text(path_from_utf8(c.expected).make_preferred()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderTextTest,
    ::testing::Values(FolderTextCase{"in_the_folder_added", "2023/a.jpg", "2023", "."},
                      FolderTextCase{"one_below", "2023/summer/a.jpg", "2023", "summer"},
                      FolderTextCase{"two_below", "2023/여름/바다/a.jpg", "2023", "여름/바다"},
                      FolderTextCase{"by_itself", "2023/여름/a.jpg", "", "여름"},
                      FolderTextCase{"outside_what_was_added", "2024/a.jpg", "2023", "2024"},
                      FolderTextCase{"a_sibling_with_a_longer_name", "2023x/a.jpg", "2023",
                                     "2023x"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FolderText, AFileInARootShowsTheRoot) {
    const fs::path root = fs::path("/").make_preferred();
    EXPECT_EQ(folder_text(root / "a.jpg", {}), path_text(root));
}

// Files offered from a folder carry the folder column from the plan to the
// entry; files offered by themselves in the same add their folder's name.
TEST_F(FileListModelTest, OfferedFoldersGiveTheFolderColumn) {
    const auto loose = image("loose/x.jpg");
    const auto top = image("album/top.jpg");
    const fs::path deep = dir / "album" / path_from_utf8("2023/여름/deep.png");
    write_image(deep, "PNG", 4, 4);
    const PendingAdd pending =
        model.plan_add({{loose, {}}, {top, dir / "album"}, {deep, dir / "album" / "."}});
    ASSERT_EQ(pending.candidates.size(), 3u);
    EXPECT_EQ(pending.folders,
              (std::vector<std::string>{"loose", ".",
                                        path_text(path_from_utf8("2023/여름").make_preferred())}));
    std::vector<CheckedFile> checked;
    for (const auto& path : pending.candidates) checked.push_back(check_file(path));
    expect_counts(model.finish_add(pending, checked), 3, 0, 0, 0);
    EXPECT_EQ(model.at(0).folder, "loose");
    EXPECT_EQ(model.at(2).folder, path_text(path_from_utf8("2023/여름").make_preferred()));
}

// ---------------------------------------------------------------- adds prepared elsewhere

// The plan runs against a snapshot of the listed paths, which stays as it
// was whatever the list does next; the prepared entries join in one step.
TEST_F(FileListModelTest, AnAddPreparedElsewhereJoinsInOneStep) {
    const auto a = image("a.jpg");
    const auto b = image("b.jpg");
    const auto c = image("c.jpg");
    model.add_files({a});
    const auto snapshot = model.listed_keys();
    ASSERT_EQ(snapshot->size(), 1u);

    const PendingAdd pending = plan_add({{a, {}}, {b, {}}, {c, {}}, {b, {}}}, *snapshot);
    expect_counts(pending.counted, 0, 1, 0, 0);  // a is listed
    std::vector<CheckedFile> checked;
    for (const auto& path : pending.candidates) checked.push_back(check_file(path));
    PreparedAdd prepared = prepare_add(pending, checked);
    expect_counts(prepared.result, 2, 2, 0, 0);  // b's second offer is a duplicate
    ASSERT_EQ(prepared.files.size(), 2u);
    EXPECT_EQ(prepared.keys.size(), 2u);
    EXPECT_EQ(model.get_count(), 1);  // nothing joined yet

    model.add_files({c});             // listed meanwhile: the prepared c becomes a duplicate
    EXPECT_EQ(snapshot->size(), 1u);  // the snapshot did not change with the list
    const AddResult result = model.append(std::move(prepared));
    expect_counts(result, 1, 3, 0, 0);
    EXPECT_EQ(result.rejected.back().path, c);
    EXPECT_EQ(result.rejected.back().reason, RejectReason::Duplicate);
    EXPECT_EQ(model.get_paths(), (std::vector<fs::path>{a, c, b}));
    EXPECT_EQ(model.at(2).number, 3);
    EXPECT_EQ(model.listed_keys()->size(), 3u);
    // The keys follow removal and clearing too, without touching old snapshots.
    const auto before_removal = model.listed_keys();
    model.remove_paths({c});
    EXPECT_EQ(model.listed_keys()->size(), 2u);
    EXPECT_EQ(before_removal->size(), 3u);
    expect_counts(model.add_files({c}), 1, 0, 0, 0);
    model.clear_all();
    EXPECT_TRUE(model.listed_keys()->empty());
}

// ---------------------------------------------------------------- sorting

FileEntry sortable(int number, std::string name, std::string folder = "",
                   std::string format = "JPEG", int width = 10, int height = 10,
                   std::int64_t size = 100, std::string status = "대기",
                   std::optional<std::int64_t> output = std::nullopt,
                   std::optional<double> reduction = std::nullopt) {
    FileEntry entry;
    entry.path = "/x/" + name;
    entry.name = std::move(name);
    entry.folder = std::move(folder);
    entry.original_format = std::move(format);
    entry.width = width;
    entry.height = height;
    entry.file_size = size;
    entry.status = std::move(status);
    entry.output_size = output;
    entry.reduction_rate = reduction;
    entry.number = number;
    return entry;
}

struct SortCase {
    const char* label;
    std::vector<FileEntry> entries;
    ListSort sort;
    std::vector<int> expected;  // the numbers, in the sorted order
};

class SortedOrderTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortedOrderTest, PutsTheEntriesInTheColumnsOrder) {
    const SortCase& c = GetParam();
    const auto order = sorted_order(c.entries, c.sort);
    std::vector<int> numbers;
    for (const std::size_t index : order) numbers.push_back(c.entries[index].number);
    EXPECT_EQ(numbers, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SortedOrderTest,
    ::testing::Values(
        SortCase{"number_up",
                 {sortable(3, "a"), sortable(1, "b"), sortable(2, "c")},
                 {FileColumn::Number, false},
                 {1, 2, 3}},
        SortCase{"number_down",
                 {sortable(3, "a"), sortable(1, "b"), sortable(2, "c")},
                 {FileColumn::Number, true},
                 {3, 2, 1}},
        // Digits by their value, letters without case, ties by number.
        SortCase{"name_naturally",
                 {sortable(1, "img10.jpg"), sortable(2, "IMG2.jpg"), sortable(3, "img1.jpg"),
                  sortable(4, "Img2.jpg"), sortable(5, "img02.jpg"), sortable(6, "가.jpg"),
                  sortable(7, "b.jpg")},
                 {FileColumn::Name, false},
                 {7, 3, 2, 4, 5, 1, 6}},
        SortCase{"name_down_keeps_ties_in_the_order_added",
                 {sortable(1, "a.jpg"), sortable(2, "B.jpg"), sortable(3, "b.jpg")},
                 {FileColumn::Name, true},
                 {2, 3, 1}},
        SortCase{
            "folder_then_name",
            {sortable(1, "b.jpg", "여름"), sortable(2, "a.jpg", "."), sortable(3, "a.jpg", "여름"),
             sortable(4, "z.jpg", "2023/10"), sortable(5, "z.jpg", "2023/9")},
            {FileColumn::Folder, false},
            {2, 5, 4, 3, 1}},
        SortCase{"format",
                 {sortable(1, "a", "", "WEBP"), sortable(2, "b", "", "JPEG"),
                  sortable(3, "c", "", "PNG"), sortable(4, "d", "", "JPEG")},
                 {FileColumn::Format, false},
                 {2, 4, 3, 1}},
        // By the pixels, not the text; equal pixels, the narrower first; no
        // size at all first.
        SortCase{"resolution_by_pixels",
                 {sortable(1, "a", "", "JPEG", 1920, 1080), sortable(2, "b", "", "JPEG", 640, 480),
                  sortable(3, "c", "", "JPEG", 1080, 1920), sortable(4, "d", "", "JPEG", 0, 0)},
                 {FileColumn::Resolution, false},
                 {4, 2, 3, 1}},
        SortCase{"size_down",
                 {sortable(1, "a", "", "JPEG", 1, 1, 500), sortable(2, "b", "", "JPEG", 1, 1, 9000),
                  sortable(3, "c", "", "JPEG", 1, 1, 70)},
                 {FileColumn::Size, true},
                 {2, 1, 3}},
        // In the order a file passes through a batch; an unknown text last.
        SortCase{"status",
                 {sortable(1, "a", "", "JPEG", 1, 1, 1, "실패"),
                  sortable(2, "b", "", "JPEG", 1, 1, 1, "완료"),
                  sortable(3, "c", "", "JPEG", 1, 1, 1, "대기"),
                  sortable(4, "d", "", "JPEG", 1, 1, 1, "건너뜀"),
                  sortable(5, "e", "", "JPEG", 1, 1, 1, "처리 중"),
                  sortable(6, "f", "", "JPEG", 1, 1, 1, "?")},
                 {FileColumn::Status, false},
                 {3, 5, 2, 4, 1, 6}},
        // Files without an output go last, up or down.
        SortCase{"output_size_up",
                 {sortable(1, "a"), sortable(2, "b", "", "JPEG", 1, 1, 1, "완료", 300),
                  sortable(3, "c", "", "JPEG", 1, 1, 1, "완료", 100), sortable(4, "d")},
                 {FileColumn::OutputSize, false},
                 {3, 2, 1, 4}},
        SortCase{"output_size_down",
                 {sortable(1, "a"), sortable(2, "b", "", "JPEG", 1, 1, 1, "완료", 300),
                  sortable(3, "c", "", "JPEG", 1, 1, 1, "완료", 100), sortable(4, "d")},
                 {FileColumn::OutputSize, true},
                 {2, 3, 1, 4}},
        // A converted file with no share (its original was empty) has none to
        // sort by either; a share kept from before a failure does not count.
        SortCase{"reduction_down",
                 {sortable(1, "a", "", "JPEG", 1, 1, 1, "완료", 50, -20.0),
                  sortable(2, "b", "", "JPEG", 1, 1, 1, "완료", 50, std::nullopt),
                  sortable(3, "c", "", "JPEG", 1, 1, 1, "완료", 50, 71.5),
                  sortable(4, "d", "", "JPEG", 1, 1, 1, "실패", std::nullopt, 10.0),
                  sortable(5, "e", "", "JPEG", 1, 1, 1, "완료", 50, 3.0)},
                 {FileColumn::Reduction, true},
                 {3, 5, 1, 2, 4}}),
    [](const auto& info) { return std::string(info.param.label); });

struct NaturalKeyCase {
    const char* label;
    const char* a;
    const char* b;
    int expected;  // the sign of a's key against b's
};

class NaturalSortKeyTest : public ::testing::TestWithParam<NaturalKeyCase> {};

TEST_P(NaturalSortKeyTest, OrdersAsPeopleRead) {
    const NaturalKeyCase& c = GetParam();
    const int got = natural_sort_key(c.a).compare(natural_sort_key(c.b));
    EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.a << " / " << c.b;
    const int back = natural_sort_key(c.b).compare(natural_sort_key(c.a));
    EXPECT_EQ((back > 0) - (back < 0), -c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NaturalSortKeyTest,
    ::testing::Values(NaturalKeyCase{"value_not_text", "img2.jpg", "img10.jpg", -1},
                      NaturalKeyCase{"case_folded", "IMG_7.JPG", "img_7.jpg", 0},
                      NaturalKeyCase{"fewer_zeros_first", "img2.jpg", "img002.jpg", -1},
                      NaturalKeyCase{"zeros_count_after_the_value", "img002.jpg", "img3.jpg", -1},
                      NaturalKeyCase{"all_zeros", "img0.jpg", "img00.jpg", -1},
                      NaturalKeyCase{"zero_before_one", "img00.jpg", "img1.jpg", -1},
                      NaturalKeyCase{"prefix_first", "img2", "img2a", -1},
                      NaturalKeyCase{"digits_where_zero_sorts", "a1", "a_1", -1},
                      NaturalKeyCase{"dot_before_digits", "a.jpg", "a1.jpg", -1},
                      NaturalKeyCase{"runs_one_by_one", "2023-9-30", "2023-10-1", -1},
                      NaturalKeyCase{"long_numbers", "12345678901234567890", "9", 1},
                      // Full-width digits count by their value too.
                      NaturalKeyCase{"other_scripts_digits", "img\xEF\xBC\x92", "img10", -1},
                      NaturalKeyCase{"korean_after_latin", "\xEA\xB0\x80", "z", 1},
                      NaturalKeyCase{"empty_first", "", "0", -1}),
    [](const auto& info) { return std::string(info.param.label); });

// The list keeps the order it was sorted into: later adds take their places
// in it, and the old places of the moved entries come back for the view.
TEST_F(FileListModelTest, TheListKeepsItsSort) {
    const auto b = image("b.jpg");
    const auto a = image("a.jpg");
    const auto c = image("c.jpg");
    model.add_files({b, a, c});
    const auto moved = model.sort_by({FileColumn::Name, false});
    EXPECT_EQ(moved, (std::vector<std::size_t>{1, 0, 2}));
    EXPECT_EQ(model.get_paths(), (std::vector<fs::path>{a, b, c}));
    EXPECT_EQ(model.sort(), (ListSort{FileColumn::Name, false}));
    const auto ab = image("ab.jpg");
    model.add_files({ab});
    EXPECT_EQ(names(model), (std::vector<std::string>{"a.jpg", "ab.jpg", "b.jpg", "c.jpg"}));
    // Equal statuses keep the order added; a status change moves nothing
    // until the list is sorted again.
    model.sort_by({FileColumn::Status, false});
    EXPECT_EQ(names(model), (std::vector<std::string>{"b.jpg", "a.jpg", "c.jpg", "ab.jpg"}));
    model.at(0).status = "완료";
    EXPECT_EQ(names(model), (std::vector<std::string>{"b.jpg", "a.jpg", "c.jpg", "ab.jpg"}));
    model.sort_by({FileColumn::Status, false});
    EXPECT_EQ(names(model), (std::vector<std::string>{"a.jpg", "c.jpg", "ab.jpg", "b.jpg"}));
}

}  // namespace
}  // namespace tarnwick
