// SPDX-License-Identifier: GPL-3.0-or-later
// The file list model: which offered paths enter the list, how the others are
// counted, duplicates under every spelling of a path, removal and clearing.
#include "ui/file_list_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/pipeline/image_loader.h"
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
    model.entries()[0].status = "실패";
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
    auto& entries = model.entries();
    entries[0].status = "완료";
    entries[0].output_size = 120;
    entries[0].reduction_rate = 40.0;
    entries[0].note = {"화질 76", "자동 화질 76 (점수 80.4)"};
    entries[1].status = "실패";
    entries[1].error_message = "Cannot identify image file";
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

}  // namespace
}  // namespace tarnwick
