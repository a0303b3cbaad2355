// SPDX-License-Identifier: GPL-3.0-or-later
// The one pipeline and what is built on it: its seams (a decode, a
// transformed image or an encoded size the caller already has), the file
// prepared ahead of its save, saving through the partial file, the one-file
// conversion, and the colour profile and metadata that go along.
#include "core/pipeline/conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/exif.h"
#include "core/imaging/pixel_convert.h"
#include "core/pipeline/execute.h"
#include "core/pipeline/image_loader.h"
#include "core/pipeline/png_colours.h"
#include "core/pipeline/size_limit.h"
#include "core/platform/paths.h"
#include "core/vocabulary/errors.h"
#include "support/colour_fixtures.h"
#include "support/format_fixtures.h"
#include "support/test_support.h"

namespace tarnwick {

// googletest looks this up by argument-dependent lookup, so it stands in tarnwick itself, outside
// the unnamed namespace that holds the tests. With it a failed size comparison prints as
// 1620x1080; without it the report would fall back to a dump of the object's bytes.
void PrintTo(const PixelSize& s, std::ostream* os) { *os << s.width << "x" << s.height; }

namespace {

using test::make_gradient;
using test::TempDir;
using L = PixelLayout;

// The preset must be Custom for the two maxima to count. The aspect ratio setting keeps its
// default, so the box is a bound to fit inside: 600x400 in a 300x300 box takes the smaller factor
// 0.5 and becomes 300x200.
ResolutionSettings box(int w, int h, bool upscale = false) {
    ResolutionSettings s;
    s.preset = ResolutionPreset::Custom;
    s.upscale_small = upscale;
    s.max_width = w;
    s.max_height = h;
    return s;
}

// The custom box with the aspect ratio not kept.
ResolutionSettings stretched(int w, int h, bool upscale = false) {
    // Differs from box() in one flag, so both sides are met exactly: 3200x1200 becomes 600x600
    // here, where box() would give 600x225.
    ResolutionSettings s = box(w, h, upscale);
    s.keep_aspect_ratio = false;
    return s;
}

// ---------------------------------------------------------------- saving

TEST(PartialPath, StemDotPartialSuffix) {
    // The suffix goes in before the last dot and the extension keeps its case. A name without a
    // real extension gets it at the end: this covers no dot at all, a lone leading dot, and a
    // trailing dot, where "trail." counts as a whole stem and gives "trail..partial".
    const std::pair<const char*, const char*> rows[] = {
        {"photo.webp", "photo.partial.webp"}, {"photo_1.jpg", "photo_1.partial.jpg"},
        {"a.b.png", "a.b.partial.png"},       {"photo", "photo.partial"},
        {".hidden", ".hidden.partial"},       {"trail.", "trail..partial"},
        {"사진.JPG", "사진.partial.JPG"},
    };
    // The parent folder must come through unchanged. The partial file then lies beside its target,
    // and the final move stays within one folder instead of crossing to another volume.
    const fs::path folder = fs::path("out") / "sub";
    for (const auto& [name, partial] : rows) {
        EXPECT_EQ(path_text(partial_path_for(folder / path_from_utf8(name))),
                  path_text(folder / path_from_utf8(partial)))
            << name;
    }
}

// The encoder as a save runs it, once the folders and the partial file are seen to.
std::function<std::vector<std::uint8_t>()> encoding(const ImagePtr& image, EncoderOptions options) {
    // Both captures are copies, so the returned function stays usable after the caller's
    // temporaries are gone. Several tests pass make_gradient() straight in, and the encoder runs
    // later, inside safe_save_bytes.
    return [image, options] { return encode_image(*image, options); };
}

// Shared by the save tests, where the quality itself does not matter. PNG has no quality to set,
// so its options are asked for with nullopt.
const EncoderOptions kWebp = encoder_options_for(OutputFormat::Webp, 80);
const EncoderOptions kPng = encoder_options_for(OutputFormat::Png, std::nullopt);

// Three folder levels are missing at once, so creating just the last one would not do. The path
// returned is the final one, not that of the partial file.
TEST(SafeSaveBytes, CreatesMissingFoldersAndWritesTheFile) {
    TempDir dir;
    const fs::path out = dir / "a" / "b" / "c" / "photo.webp";
    const auto image = make_gradient(L::Rgb, 32, 24);
    EXPECT_EQ(safe_save_bytes(out, encoding(image, kWebp)), out);
    const auto decoded = decode_image(test::read_file(out));
    EXPECT_EQ(decoded->format_name(), "WEBP");
    EXPECT_EQ(decoded->width(), 32);
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "c" / "photo.partial.webp"));
}

// The leftover has the very name this save uses for its own partial file, so it must not block the
// write, and none of its text may end up in the output.
TEST(SafeSaveBytes, LeftoverPartialIsReplacedAndRemoved) {
    TempDir dir;
    test::write_file(dir / "photo.partial.webp", "half-written leftover");
    safe_save_bytes(dir / "photo.webp", encoding(make_gradient(L::Rgb, 8, 8), kWebp));
    std::vector<std::string> names;
    // The whole folder is listed rather than one name looked up, so a stray file under any other
    // name would fail the test too.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(path_text(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{"photo.webp"});
}

// Decoding the file as PNG shows that the old text was replaced as a whole: neither appended to
// nor left in place because the name was taken.
TEST(SafeSaveBytes, ReplacesAnExistingFile) {
    TempDir dir;
    const fs::path out = dir / "photo.png";
    test::write_file(out, "old contents");
    safe_save_bytes(out, encoding(make_gradient(L::Rgb, 8, 8), kPng));
    EXPECT_EQ(decode_image(test::read_file(out))->format_name(), "PNG");
}

// identify_format is given the bytes alone and cannot be misled by the .jpg in the name. The
// encoder function carries the options; safe_save_bytes receives a path and a function and has no
// format of its own to choose.
TEST(SafeSaveBytes, FormatComesFromTheOptionsNotTheName) {
    TempDir dir;
    const fs::path out = dir / "really_webp.jpg";
    safe_save_bytes(out, encoding(make_gradient(L::Rgb, 8, 8), kWebp));
    EXPECT_EQ(identify_format(test::read_file(out)), ImageFormat::Webp);
}

// The encoder runs inside the save, after the folders were made and a
// leftover partial removed: its refusal leaves no partial file and the
// earlier output as it was.
TEST(SafeSaveBytes, EncoderFailureLeavesNoPartialAndKeepsTheTarget) {
    TempDir dir;
    const fs::path out = dir / "new" / "photo.jpg";
    // The folder exists beforehand here, so an earlier output and a leftover partial can both be
    // in place. The second half of the test covers the folder that has to be created first.
    fs::create_directories(out.parent_path());
    test::write_file(out, "earlier output");
    test::write_file(dir / "new" / "photo.partial.jpg", "left over");
    const ImagePtr cmyk = RasterImage::create(L::Cmyk, 4, 4);  // JPEG takes no CMYK from us
    EXPECT_THROW(safe_save_bytes(out, encoding(cmyk, JpegEncodeOptions{})), InvalidValueError);
    EXPECT_EQ(test::read_text(out), "earlier output");
    EXPECT_FALSE(fs::exists(dir / "new" / "photo.partial.jpg"));

    // A folder that did not exist is there: it was made before the encoder ran.
    const fs::path fresh = dir / "fresh" / "photo.jpg";
    // The image is refused as before, but with nothing on disk to begin with. The new folder stays
    // behind after the failure, and it must be empty: neither a target nor a partial file.
    EXPECT_THROW(safe_save_bytes(fresh, encoding(cmyk, JpegEncodeOptions{})), InvalidValueError);
    EXPECT_TRUE(fs::is_directory(dir / "fresh"));
    EXPECT_TRUE(fs::is_empty(dir / "fresh"));
}

// An encoder that returns no bytes without throwing must still count as a failed save. The message
// names the partial file, so the check comes before the move, and that is why the earlier output
// survives.
TEST(SafeSaveBytes, EmptyResultIsRefused) {
    TempDir dir;
    const fs::path out = dir / "photo.webp";
    test::write_file(out, "earlier output");
    try {
        safe_save_bytes(out, [] { return std::vector<std::uint8_t>{}; });
        // FAIL() records the failure and returns from the test; it does not throw. The catch below
        // therefore sees just what safe_save_bytes threw.
        FAIL() << "an empty output was saved";
    } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Saved file is missing or empty: " + path_text(dir / "photo.partial.webp"));
    }
    EXPECT_EQ(test::read_text(out), "earlier output");
    EXPECT_FALSE(fs::exists(dir / "photo.partial.webp"));
}

// A plain file stands where the parent folder should be, so the folder step fails. The error must
// name that path, as it is the thing the user has to move out of the way.
TEST(SafeSaveBytes, FolderThatIsAFileGivesIoErrorBeforeWriting) {
    TempDir dir;
    test::write_file(dir / "not_a_folder", "x");
    const auto image = make_gradient(L::Rgb, 8, 8);
    // Set from inside the encoder function, this shows the order of steps: the folder is dealt
    // with first, so no time goes into encoding a picture that has nowhere to go.
    bool encoded = false;
    try {
        safe_save_bytes(dir / "not_a_folder" / "photo.webp", [&] {
            encoded = true;
            return encode_image(*image, kWebp);
        });
        FAIL() << "expected IoError";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find(path_text(dir / "not_a_folder")), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(encoded);
    EXPECT_EQ(test::read_text(dir / "not_a_folder"), "x");
}

TEST(SafeSaveBytes, FailedMoveGivesIoErrorAndRemovesThePartial) {
    TempDir dir;
    const fs::path out = dir / "taken.webp";  // a folder: the move cannot replace it
    // The subfolder makes the target a folder with contents. Finding it again at the end shows
    // that the failed move did not clear the target to make room.
    fs::create_directories(out / "inside");
    try {
        safe_save_bytes(out, encoding(make_gradient(L::Rgb, 8, 8), kWebp));
        FAIL() << "expected IoError";
    } catch (const IoError& e) {
        // The platform's reason, and both ends of the move.
        EXPECT_NE(std::string(e.what()).find(path_text(dir / "taken.partial.webp") + " -> " +
                                             path_text(out)),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(fs::is_directory(out / "inside"));
    EXPECT_FALSE(fs::exists(dir / "taken.partial.webp"));
}

// ---------------------------------------------------------------- one-file conversion

ConversionSettings app_defaults() {
    // Only the mode is set; the tests rely on the remaining defaults. Those are WebP output,
    // quality 85 and a limit that takes 2400x1600 down to 1620x1080, so a change of defaults shows
    // up here as failed expectations.
    ConversionSettings s;
    s.mode = ProcessMode::Both;
    return s;
}

// The two things that differ between failures before the transform. The size is 0 when there was
// no file to measure and the real byte count when the file was there but could not be loaded.
struct FailureExpectation {
    std::string message;
    std::int64_t original_size;
};

// Besides the message and the size, this checks that every fact learned later is still unset. A
// format, a resolution or an output path on such a result would claim work that did not happen.
void expect_failed_before_transform(const ConversionResult& r, const fs::path& input,
                                    const FailureExpectation& e) {
    EXPECT_EQ(r.status, ProcessingStatus::Failed);
    EXPECT_EQ(r.input_path, input);
    EXPECT_EQ(r.error_message, e.message);
    EXPECT_EQ(r.original_size, e.original_size);
    EXPECT_EQ(r.original_format, std::nullopt);
    EXPECT_EQ(r.original_resolution, std::nullopt);
    EXPECT_EQ(r.output_format, std::nullopt);
    EXPECT_EQ(r.output_path, std::nullopt);
    EXPECT_EQ(r.output_size, 0);
}

TEST(ConvertFile, MissingInputOrFolderFailsWithoutWritingAnything) {
    TempDir dir;
    // A folder with an image's name passes an exists check and an extension check, so it takes a
    // regular-file check to turn it away. It gets the same message and size 0 as a missing path.
    fs::create_directories(dir / "folder.jpg");
    for (const fs::path& input : {dir / "missing.jpg", dir / "folder.jpg"}) {
        // The output lies in a folder that does not exist. As saving creates missing folders, the
        // absence of "never" afterwards shows that the conversion stopped before the save began.
        const fs::path out = dir / "never" / "out.webp";
        const ConversionResult r = convert_file(input, out, app_defaults());
        expect_failed_before_transform(r, input, {"Input file not found: " + path_text(input), 0});
        EXPECT_FALSE(fs::exists(dir / "never"));
    }
}

TEST(ConvertFile, LoaderFailuresKeepTheSizeAndTheLoadersText) {
    TempDir dir;
    // Two different refusals: .psd is turned down by its extension, while the .png passes that and
    // is turned down by its contents. The texts are 15 and 20 bytes long, the sizes expected
    // below, so the file is measured before either refusal.
    test::write_file(dir / "layers.psd", "8BPS not really");
    test::write_file(dir / "text.png", "plain text, no image");
    const auto jpeg = test::encode_as(*make_gradient(L::Rgb, 64, 64), "JPEG");
    // Half of a real JPEG keeps its beginning, so the file is still recognised and the failure
    // comes later, from the decode. The text in parentheses is the decoder's own, which is why the
    // test compares the prefix and the closing bracket and leaves out what lies between.
    const std::string truncated(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    test::write_file(dir / "truncated_half.jpg", truncated);

    const ConversionResult psd = convert_file(dir / "layers.psd", dir / "o1.webp", app_defaults());
    expect_failed_before_transform(psd, dir / "layers.psd",
                                   {"Unsupported image extension: .psd", 15});

    const ConversionResult text = convert_file(dir / "text.png", dir / "o2.webp", app_defaults());
    expect_failed_before_transform(
        text, dir / "text.png", {"Cannot identify image file: " + path_text(dir / "text.png"), 20});

    const ConversionResult cut =
        convert_file(dir / "truncated_half.jpg", dir / "o3.webp", app_defaults());
    EXPECT_EQ(cut.status, ProcessingStatus::Failed);
    EXPECT_EQ(cut.original_size, static_cast<std::int64_t>(truncated.size()));
    const std::string prefix =
        "Failed to load image file: " + path_text(dir / "truncated_half.jpg") + " (";
    EXPECT_EQ(cut.error_message.substr(0, prefix.size()), prefix) << cut.error_message;
    EXPECT_EQ(cut.error_message.back(), ')');
    for (const char* name : {"o1.webp", "o2.webp", "o3.webp"}) EXPECT_FALSE(fs::exists(dir / name));
}

TEST(ConvertFile, UnkeptAspectRatioStretchesToTheCustomBox) {
    TempDir dir;
    // Large enough for a reduced JPEG decode: the scale must cover both sides.
    test::write_image(dir / "wide.jpg", "JPEG", 3200, 1200);
    auto s = app_defaults();
    // The two sides allow different decode scales: 3200 to 600 is a factor of 5.3, but 1200 to 600
    // is just 2. A quarter-size decode would give 800x300, and its 300 rows would have to be blown
    // up to 600, so the height decides.
    s.resolution = stretched(600, 600);
    for (const auto format : {OutputFormat::Webp, OutputFormat::Jpg, OutputFormat::Png}) {
        s.output_format = format;
        const fs::path out = dir / ("out." + std::string(to_value(format)));
        const ConversionResult r = convert_file(dir / "wide.jpg", out, s);
        ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
        EXPECT_EQ(r.output_resolution, (PixelSize{600, 600}));
        const auto written = decode_image(test::read_file(out));
        EXPECT_EQ(written->width(), 600);
        EXPECT_EQ(written->height(), 600);
    }
}

// The target is a folder with contents, so everything works up to the move. What the transform
// found is kept on the failed result, while the path, size and reduction, which describe a written
// file, stay unset.
TEST(ConvertFile, FailedSaveKeepsTheTransformFields) {
    TempDir dir;
    test::write_image(dir / "photo.png", "PNG", 600, 400, L::Rgba);
    const fs::path out = dir / "taken.webp";
    fs::create_directories(out / "inside");
    auto s = app_defaults();
    s.resolution = box(300, 300);
    const ConversionResult r = convert_file(dir / "photo.png", out, s);
    EXPECT_EQ(r.status, ProcessingStatus::Failed);
    EXPECT_FALSE(r.error_message.empty());
    EXPECT_EQ(r.original_format, OutputFormat::Png);
    EXPECT_EQ(r.original_resolution, (PixelSize{600, 400}));
    // convert_file reports the planned output even though the save failed. finish_conversion,
    // tested further down, behaves differently: there a failed save leaves these fields empty.
    EXPECT_EQ(r.output_format, OutputFormat::Webp);
    EXPECT_EQ(r.output_resolution, (PixelSize{300, 200}));
    EXPECT_EQ(r.applied_quality, 85);
    EXPECT_EQ(r.output_path, std::nullopt);
    EXPECT_EQ(r.output_size, 0);
    EXPECT_EQ(r.reduction_rate, std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "taken.partial.webp"));
}

TEST(ConvertFile, SuccessFillsTheResult) {
    TempDir dir;
    test::write_image(dir / "photo.jpg", "JPEG", 2400, 1600);
    const fs::path out = dir / "converted" / "photo.webp";
    const ConversionResult r = convert_file(dir / "photo.jpg", out, app_defaults());
    ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
    const auto original = static_cast<std::int64_t>(fs::file_size(dir / "photo.jpg"));
    const auto written = static_cast<std::int64_t>(fs::file_size(out));
    EXPECT_EQ(r.output_path, out);
    EXPECT_EQ(r.original_size, original);
    EXPECT_EQ(r.output_size, written);
    ASSERT_TRUE(r.reduction_rate.has_value());
    // The rate is the share saved in percent: 1,000,000 bytes written as 250,000 give 75. It would
    // be negative for an output larger than its source. The cast keeps the division from being
    // done in integers, where the quotient would be cut to 0.
    EXPECT_DOUBLE_EQ(*r.reduction_rate, (1.0 - static_cast<double>(written) / original) * 100.0);
    EXPECT_EQ(r.original_format, OutputFormat::Jpg);
    EXPECT_EQ(r.output_format, OutputFormat::Webp);
    EXPECT_EQ(r.original_resolution, (PixelSize{2400, 1600}));
    // The height sets the factor: 1080 / 1600 is 0.675, and 2400 times 0.675 is 1620.
    EXPECT_EQ(r.output_resolution, (PixelSize{1620, 1080}));
    EXPECT_EQ(r.applied_quality, 85);
    EXPECT_EQ(r.error_message, "");
    const auto decoded = decode_image(test::read_file(out));
    EXPECT_EQ(decoded->width(), 1620);
    EXPECT_EQ(decoded->height(), 1080);
}

// convert_file follows the settings, not the output path: the default WebP is written under the
// .jpg name it was given. Picking an extension that matches is up to whoever builds the path.
TEST(ConvertFile, OutputNameDoesNotChooseTheFormat) {
    TempDir dir;
    test::write_image(dir / "photo.png", "PNG", 40, 30);
    const ConversionResult r = convert_file(dir / "photo.png", dir / "out.jpg", app_defaults());
    ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
    EXPECT_EQ(identify_format(test::read_file(dir / "out.jpg")), ImageFormat::Webp);
}

// BMP, GIF and TIFF are read, never written: "keep" gives JPEG, a
// transparent picture flattened onto white as for any JPEG output.
TEST(ConvertFile, KeepGivesJpegForTheFormatsReadButNeverWritten) {
    TempDir dir;
    // Two palette colours, a red at index 0 and a green at index 1. Index 0 is then made the
    // transparent one, so red in the output would mean that transparency was ignored.
    test::GifFixture gif{16, 16, {{200, 10, 10}, {10, 200, 10}}, {}};
    test::GifFrameFixture frame;
    frame.width = 16;
    frame.height = 16;
    // i runs through 16x16 pixels row by row, so i % 16 is the column and i / 16 the row. Both are
    // below 8 in the top-left quarter, which gets index 0; the rest gets index 1.
    for (int i = 0; i < 256; ++i) frame.indices.push_back(i % 16 < 8 && i / 16 < 8 ? 0 : 1);
    frame.transparent = 0;  // the top-left quarter shows through
    gif.frames.push_back(frame);
    test::TiffFixture tiff;
    tiff.width = 8;
    tiff.height = 6;
    tiff.bits = 16;
    // Three samples for each of the 8x6 pixels. 40000 does not fit in 8 bits, so the source really
    // needs its 16-bit samples read and brought down for JPEG.
    tiff.data.assign(8 * 6 * 3, 40000);
    test::write_file(dir / "scan.bmp",
                     test::bmp_of(*make_gradient(L::Rgb, 8, 6), test::BmpOptions{}));
    test::write_file(dir / "icon.gif", test::gif_file(gif));
    test::write_file(dir / "scan.tif", test::tiff_file(tiff));
    auto s = app_defaults();
    s.output_format = OutputFormat::Keep;
    for (const char* name : {"scan.bmp", "icon.gif", "scan.tif"}) {
        SCOPED_TRACE(name);
        // The source's extension stays in the output name because scan.bmp and scan.tif share a
        // stem and would otherwise write to the same file.
        const fs::path out = dir / (std::string(name) + ".jpg");
        const ConversionResult r = convert_file(dir / name, out, s);
        ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
        // An unset original format is no sign of failure: OutputFormat is the type of this field,
        // and the result leaves it empty for sources read from a format that is not written.
        EXPECT_EQ(r.original_format, std::nullopt);
        EXPECT_EQ(r.output_format, OutputFormat::Jpg);
        EXPECT_EQ(r.applied_quality, 85);
        const ImagePtr written = decode_image(test::read_file(out));
        EXPECT_EQ(written->format(), ImageFormat::Jpeg);
        if (std::string(name) == "icon.gif") {
            // Column 2 of row 2, at three bytes a pixel, lies inside the transparent quarter. The
            // limit is 235 and not 255 because JPEG does not return exact values; unflattened red
            // would have green and blue near 10.
            const std::uint8_t* px = written->row(2) + 2 * 3;  // white where it is transparent
            EXPECT_GT(px[0], 235);
            EXPECT_GT(px[1], 235);
            EXPECT_GT(px[2], 235);
        } else {
            EXPECT_EQ(written->width(), 8);
        }
    }
}

// Only the first frame of an animation, the first page of a TIFF, is
// converted: the result's warning (the log line's) says how many there were.
TEST(ConvertFile, AnAnimationOrSeveralPagesGoAsTheFirstWithAWarning) {
    TempDir dir;
    // Builds a GIF of the given number of frames. Each frame fills all 48 pixels (8x6) with one
    // index, and f % 2 alternates between the two colours, so neighbouring frames differ.
    const auto gif_of = [](int frames) {
        test::GifFixture gif{8, 6, {{200, 10, 10}, {10, 200, 10}}, {}};
        for (int f = 0; f < frames; ++f) {
            test::GifFrameFixture frame;
            frame.width = 8;
            frame.height = 6;
            frame.indices.assign(48, static_cast<std::uint8_t>(f % 2));
            gif.frames.push_back(frame);
        }
        return test::gif_file(gif);
    };
    test::TiffFixture tiff;
    tiff.width = 8;
    tiff.height = 6;
    tiff.data.assign(8 * 6 * 3, 99);
    const auto webp_frame = test::encode_as(*make_gradient(L::Rgb, 8, 6), "WEBP");
    test::write_file(dir / "anim.gif", gif_of(3));
    test::write_file(dir / "still.gif", gif_of(1));
    test::write_file(dir / "anim.webp", test::make_animated_webp({webp_frame, webp_frame}, 8, 6));
    test::write_file(dir / "page.tif", test::tiff_file(tiff));
    // Extra pages come on top of the first, so 3 makes a file of 4 pages, the number the warning
    // gives. The same fixture is reused, so page.tif has to be written before this line.
    tiff.extra_pages = 3;
    test::write_file(dir / "pages.tif", test::tiff_file(tiff));
    // A single picture has an unset frame count, not a count of 1, and an empty warning. The flag
    // for pages is set just where there were several, so page.tif has it false although it is a
    // TIFF.
    const struct {
        const char* name;
        const char* warning;
        std::optional<int> frames;
        bool pages;
    } cases[] = {
        {"anim.gif", "only the first of 3 frames converted", 3, false},
        {"still.gif", "", std::nullopt, false},
        {"anim.webp", "only the first of 2 frames converted", 2, false},
        {"pages.tif", "only the first of 4 pages converted", 4, true},
        {"page.tif", "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConversionResult r =
            convert_file(dir / c.name, dir / (std::string(c.name) + ".webp"), app_defaults());
        ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
        EXPECT_EQ(r.warning, c.warning);
        // The row's words come from these, not from the log's text.
        EXPECT_EQ(r.source_frames, c.frames);
        EXPECT_EQ(r.frames_are_pages, c.pages);
    }
}

// Under "keep" a PNG stays PNG, in contrast to the formats that fall back to JPEG. No quality was
// applied, so the result must not report the default 85, and the alpha channel has to survive as
// RGBA.
TEST(ConvertFile, KeepWritesThePngSourceAsPngWithoutQuality) {
    TempDir dir;
    test::write_image(dir / "icon.png", "PNG", 40, 30, L::Rgba);
    auto s = app_defaults();
    s.output_format = OutputFormat::Keep;
    const ConversionResult r = convert_file(dir / "icon.png", dir / "icon_out.png", s);
    ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
    EXPECT_EQ(r.output_format, OutputFormat::Png);
    EXPECT_EQ(r.applied_quality, std::nullopt);
    EXPECT_EQ(decode_image(test::read_file(dir / "icon_out.png"))->mode(), "RGBA");
}

// "PNG 색상 줄이기": a graphic is written as the palette the result says it
// scored, smaller than its full colours; noise, which no palette keeps, is
// written exactly as without the setting, and the result says why.
TEST(ConvertFile, PngColoursWritesThePaletteOnlyWhereItKeepsTheLook) {
    TempDir dir;
    test::write_file(dir / "graphic.png",
                     test::encode_as(*test::make_flat_graphic(L::Rgb, 320, 200), "PNG"));
    test::write_file(dir / "noise.png",
                     test::encode_as(*test::make_noise(L::Rgb, 160, 120), "PNG"));
    // The two settings differ in one flag, so a difference in size or bytes between their outputs
    // comes from the palette step alone.
    auto full = app_defaults();
    full.output_format = OutputFormat::Png;
    auto reduced = full;
    reduced.png_colors = true;

    const ConversionResult plain = convert_file(dir / "graphic.png", dir / "plain.png", full);
    ASSERT_EQ(plain.status, ProcessingStatus::Done) << plain.error_message;
    // An unset palette means that the reduction was not asked for. When it was asked for and
    // turned down, as for the noise below, the field is set with kept false and the score that
    // fell short.
    EXPECT_EQ(plain.palette, std::nullopt);
    const ConversionResult graphic =
        convert_file(dir / "graphic.png", dir / "graphic_out.png", reduced);
    ASSERT_EQ(graphic.status, ProcessingStatus::Done) << graphic.error_message;
    ASSERT_TRUE(graphic.palette.has_value());
    EXPECT_TRUE(graphic.palette->kept);
    // A score equal to the threshold counts as keeping the look; the noise has to be strictly
    // below it. Both outcomes are compared with the constant, so the test goes along if the
    // threshold is changed.
    EXPECT_GE(graphic.palette->score, kPngColoursScore);
    const ImagePtr written = decode_image(test::read_file(dir / "graphic_out.png"));
    EXPECT_EQ(written->layout(), L::Palette);
    EXPECT_EQ(written->palette().size(), static_cast<std::size_t>(graphic.palette->colours));
    EXPECT_LT(graphic.output_size, plain.output_size);
    EXPECT_EQ(graphic.applied_quality, std::nullopt);

    const ConversionResult noise_plain = convert_file(dir / "noise.png", dir / "np.png", full);
    const ConversionResult noise = convert_file(dir / "noise.png", dir / "noise_out.png", reduced);
    ASSERT_EQ(noise.status, ProcessingStatus::Done) << noise.error_message;
    ASSERT_TRUE(noise.palette.has_value());
    EXPECT_FALSE(noise.palette->kept);
    EXPECT_LT(noise.palette->score, kPngColoursScore);
    // Comparing whole files shows that a rejected palette leaves no trace: the output is the one
    // the full-colour settings produce, byte for byte.
    EXPECT_EQ(test::read_file(dir / "noise_out.png"), test::read_file(dir / "np.png"));
    EXPECT_EQ(noise.output_size, noise_plain.output_size);
}

// "무손실": the WebP written holds the transformed picture exactly, and the
// result says it was lossless, without a quality.
TEST(ConvertFile, LosslessWebpHoldsThePictureExactly) {
    TempDir dir;
    // At 300x200 the picture is small enough to pass the default size limit unresized. That is why
    // the decoded output can be compared with this very image.
    const ImagePtr graphic = test::make_flat_graphic(L::Rgb, 300, 200);
    test::write_file(dir / "shot.png", test::encode_as(*graphic, "PNG"));
    auto s = app_defaults();
    s.output_format = OutputFormat::Webp;
    s.quality = QualitySettings::of(QualityPreset::Lossless, 85);
    const ConversionResult r = convert_file(dir / "shot.png", dir / "shot.webp", s);
    ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
    EXPECT_TRUE(r.lossless);
    EXPECT_EQ(r.applied_quality, std::nullopt);
    const ImagePtr written = decode_image(test::read_file(dir / "shot.webp"));
    ASSERT_EQ(written->layout(), L::Rgb);
    // Stops the test if the sizes differ. std::equal below takes its length from graphic alone and
    // would read past the end of a smaller decoded image.
    ASSERT_EQ(written->byte_size(), graphic->byte_size());
    EXPECT_TRUE(
        std::equal(graphic->data(), graphic->data() + graphic->byte_size(), written->data()));
    // And smaller than our own lossless PNG of it.
    s.output_format = OutputFormat::Png;
    const ConversionResult png = convert_file(dir / "shot.png", dir / "shot_out.png", s);
    EXPECT_LT(r.output_size, png.output_size);
    EXPECT_FALSE(png.lossless);  // PNG is lossless anyway; the flag tells of WebP
}

// "용량 제한" through the whole conversion: a file that fits is written at
// the quality found and the result says so; one that cannot fit (its
// resolution kept) fails with the smallest size reached and writes nothing.
TEST(ConvertFile, ASizeLimitWritesWhatFitsOrFailsWithTheSmallestReached) {
    TempDir dir;
    test::write_file(dir / "noise.png",
                     test::encode_as(*test::make_noise(L::Rgb, 400, 300), "PNG"));
    auto s = app_defaults();
    s.output_format = OutputFormat::Jpg;
    const ConversionResult plain = convert_file(dir / "noise.png", dir / "plain.jpg", s);
    ASSERT_EQ(plain.status, ProcessingStatus::Done) << plain.error_message;

    // The limit is half of what the unlimited run produced, rounded down at each division: 100,000
    // bytes give 97, then 48 KB. It is derived from that run and not fixed, so it still forces a
    // lower quality if the encoder's sizes shift.
    s.size_limit = {true, static_cast<int>(plain.output_size / 1024 / 2), SizeUnit::Kb, false};
    const ConversionResult half = convert_file(dir / "noise.png", dir / "half.jpg", s);
    ASSERT_EQ(half.status, ProcessingStatus::Done) << half.error_message;
    ASSERT_TRUE(half.size_limit.has_value());
    EXPECT_TRUE(half.size_limit->fits);
    EXPECT_LE(static_cast<std::uint64_t>(half.output_size), s.size_limit.bytes());
    // The outcome is held in two places, the size limit's own record and the general result
    // fields. Quality and byte count must agree between them, as both describe the same encoded
    // file.
    EXPECT_EQ(half.applied_quality, half.size_limit->quality);
    EXPECT_LT(half.size_limit->quality, 85);
    EXPECT_EQ(static_cast<std::uint64_t>(half.output_size), half.size_limit->bytes);
    EXPECT_EQ(half.output_resolution, (PixelSize{400, 300}));

    s.size_limit.amount = 1;  // 1 KB: not at quality 30 either
    const ConversionResult failed = convert_file(dir / "noise.png", dir / "tiny.jpg", s);
    EXPECT_EQ(failed.status, ProcessingStatus::Failed);
    ASSERT_TRUE(failed.size_limit.has_value());
    EXPECT_FALSE(failed.size_limit->fits);
    // The error text is built from the recorded outcome, so the test makes it the same way and
    // does not repeat the wording. The quality recorded is the lowest tried, the one that gave the
    // smallest size.
    EXPECT_EQ(failed.error_message, size_limit_failure(*failed.size_limit));
    EXPECT_EQ(failed.size_limit->quality, kSizeLimitLowestQuality);
    EXPECT_FALSE(fs::exists(dir / "tiny.jpg"));
    EXPECT_FALSE(fs::exists(dir / "tiny.partial.jpg"));

    s.size_limit.shrink_resolution = true;  // now it shrinks until it fits
    // Writes to the path the failed run was given. That run was shown to have left nothing there,
    // so the file decoded below comes from this conversion.
    const ConversionResult shrunk = convert_file(dir / "noise.png", dir / "tiny.jpg", s);
    ASSERT_EQ(shrunk.status, ProcessingStatus::Done) << shrunk.error_message;
    EXPECT_TRUE(shrunk.size_limit->resized);
    EXPECT_LE(shrunk.output_size, 1024);
    // Shrinking changes the size after the plan was made, so the result has to report the
    // resolution finally used. The decoded width confirms it against the file itself.
    EXPECT_EQ(shrunk.output_resolution, shrunk.size_limit->resolution);
    const ImagePtr written = decode_image(test::read_file(dir / "tiny.jpg"));
    EXPECT_EQ(written->width(), shrunk.size_limit->resolution.width);
}

// ---------------------------------------------------------------- the file prepared ahead

// Mean squared error between two RGB images of one size, as PSNR in dB.
double psnr(const RasterImage& a, const RasterImage& b) {
    // These are EXPECT and not ASSERT because ASSERT needs a function that returns void. The loop
    // therefore runs on after a mismatch, and it goes by a's byte count: b has to hold at least as
    // many bytes, in the same layout.
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    double sum = 0;
    for (std::size_t i = 0; i < a.byte_size(); ++i) {
        const double d = double(a.data()[i]) - double(b.data()[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.byte_size());
    // Identical images have no error to divide by, so 99 stands for a perfect match. Otherwise
    // higher is closer: the 38 dB asked for below corresponds to a mean squared error of about 10,
    // or some 3 levels out of 255 per channel value.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A large JPEG with an orientation tag, reduced a lot: it is decoded at a
// reduced scale, turned upright after the decode, and comes out at the
// planned size, looking like the full-size path.
TEST(PrepareConversion, LargeJpegIsDecodedSmallerAndStillLooksTheSame) {
    TempDir dir;
    const ImagePtr source = make_gradient(PixelLayout::Rgb, 4000, 2000);
    const auto jpeg = test::encode_as(*source, "JPEG", 95);
    // Orientation 6: stored landscape, shown portrait.
    test::write_file(dir / "turned.jpg",
                     test::jpeg_with_exif(jpeg, test::exif_with_orientation(6)));
    ConversionSettings settings;
    // The upright picture is 2000x4000, and its long side goes to 1280: a factor of 0.32, which
    // gives 640x1280.
    settings.resolution.preset = ResolutionPreset::Hd;
    settings.output_format = OutputFormat::Png;  // lossless: compares the pixels themselves

    const PreparedConversion prepared = prepare_conversion(dir / "turned.jpg", settings);
    ASSERT_FALSE(prepared.failure);
    ASSERT_FALSE(prepared.encode_failure);
    ASSERT_TRUE(prepared.plan);
    // Half scale gives 1000x2000 upright, still above the 640x1280 target. A quarter would give
    // 500x1000, and the transform would have to enlarge it.
    EXPECT_EQ(prepared.plan->decode_scale, 2);
    EXPECT_EQ(prepared.result.original_resolution, (PixelSize{2000, 4000}));
    EXPECT_EQ(prepared.plan->target_size, (PixelSize{640, 1280}));
    EXPECT_EQ(prepared.result.original_size,
              static_cast<std::int64_t>(fs::file_size(dir / "turned.jpg")));

    const ImagePtr scaled = decode_image(prepared.encoded);
    // The reference for the comparison: load_image gets no header callback, so nothing asks for a
    // reduced scale and the whole reduction is done by the transform.
    const ImagePtr full =
        transform_image(load_image(dir / "turned.jpg"), settings, OutputFormat::Jpg).image;
    ASSERT_EQ(scaled->width(), 640);
    ASSERT_EQ(scaled->height(), 1280);
    EXPECT_GT(psnr(*scaled, *full), 38.0);
}

TEST(PrepareConversion, FailuresAreKeptNotThrown) {
    TempDir dir;
    // The first three bytes are those of a JPEG, so the extension and the signature agree and the
    // failure comes from loading the data. The space after the last \xFF also ends that hex
    // escape, which would otherwise take in any hex digits that follow.
    test::write_file(dir / "broken.jpg", std::string_view("\xFF\xD8\xFF not really"));
    const PreparedConversion missing =
        prepare_conversion(dir / "missing.jpg", ConversionSettings{});
    // prepare_conversion returns normally in both cases and stores the exception for the caller to
    // rethrow. The size tells the two apart: 0 where no file was found, the real size where the
    // file was read and then failed to load.
    EXPECT_TRUE(missing.failure);
    EXPECT_EQ(missing.result.original_size, 0);
    const PreparedConversion broken = prepare_conversion(dir / "broken.jpg", ConversionSettings{});
    ASSERT_TRUE(broken.failure);
    EXPECT_THROW(std::rethrow_exception(broken.failure), ImageLoadError);
    EXPECT_GT(broken.result.original_size, 0);
    EXPECT_FALSE(broken.result.original_format.has_value());
}

// The admission callback sees the file's header and a byte estimate before
// any pixel memory is taken, and can abandon the file.
TEST(PrepareConversion, AdmissionSeesTheHeaderAndMayAbandon) {
    TempDir dir;
    test::write_image(dir / "a.png", "PNG", 300, 200, PixelLayout::Rgba);
    // A plain type that does not derive from std::exception. Getting it back unchanged shows that
    // whatever the callback throws is kept, not just the library's own errors.
    struct Abandon {};
    ImageHeader seen;
    std::uint64_t bytes = 0;
    const PreparedConversion p = prepare_conversion(
        dir / "a.png", ConversionSettings{}, [&](const ImageHeader& header, std::uint64_t b) {
            seen = header;
            bytes = b;
            // Throwing is how a callback says no. The exception does not leave prepare_conversion:
            // it ends up in failure, and no encoded bytes are produced.
            throw Abandon{};
        });
    EXPECT_EQ(seen.format, ImageFormat::Png);
    EXPECT_EQ(seen.width, 300);
    EXPECT_EQ(seen.height, 200);
    EXPECT_EQ(seen.layout, PixelLayout::Rgba);
    EXPECT_TRUE(seen.transparency);
    // The least it can be: 300x200 pixels at 4 bytes are 240,000 bytes. The estimate may be
    // higher, since it can count more than one image.
    EXPECT_GE(bytes, 300u * 200u * 4u);
    ASSERT_TRUE(p.failure);
    EXPECT_THROW(std::rethrow_exception(p.failure), Abandon);
    EXPECT_TRUE(p.encoded.empty());
}

// A progressive JPEG decoded at 1/8 still holds libjpeg's full-size
// coefficient store while it decodes: the batch must budget for it, where a
// baseline file of the same size needs little more than its small image.
TEST(PrepareConversion, AdmissionCountsTheDecodersOwnMemory) {
    TempDir dir;
    const ImagePtr image = test::make_gradient(PixelLayout::Rgb, 1600, 1200);
    test::write_file(dir / "baseline.jpg", encode_image(*image, JpegEncodeOptions{}));
    test::write_file(dir / "progressive.jpg",
                     encode_image(*image, JpegEncodeOptions{.progressive = true}));
    ConversionSettings settings;
    settings.resolution.preset = ResolutionPreset::Custom;
    // Fitting 1600x1200 into 150x150 needs a factor of about 0.094, so the width becomes 150. An
    // eighth-size decode gives 200x150, which still covers that, hence the scale of 8 expected for
    // both files.
    settings.resolution.max_width = 150;
    settings.resolution.max_height = 150;
    // Here the callback returns instead of throwing, which admits the file and lets the
    // preparation run to its end. The header and estimate it saw are copied out, since the header
    // is passed by reference.
    const auto admitted = [&](const char* name) {
        std::pair<ImageHeader, std::uint64_t> seen;
        const PreparedConversion p = prepare_conversion(
            dir / name, settings, [&](const ImageHeader& header, std::uint64_t b) {
                seen = {header, b};
            });
        EXPECT_FALSE(p.failure);
        EXPECT_EQ(p.plan->decode_scale, 8);
        return seen;
    };
    const auto [baseline, baseline_bytes] = admitted("baseline.jpg");
    const auto [progressive, progressive_bytes] = admitted("progressive.jpg");
    EXPECT_EQ(baseline.decoder_bytes, 0u);
    // 4:2:0: a 16x16 luma block of four and a block per chroma component.
    EXPECT_EQ(progressive.decoder_bytes, 100u * 75u * 6u * 128u);
    // The small RGB image both files are decoded to, 90,000 bytes. Next to it the coefficient
    // store is large: 1600/16 by 1200/16 units of 6 blocks at 128 bytes each make 5,760,000 bytes.
    const std::uint64_t eighth = 200u * 150u * 3u;
    EXPECT_GE(progressive_bytes, progressive.decoder_bytes + eighth);
    // The gap between the estimates has to be essentially the whole coefficient store. One small
    // image of slack is allowed, so the two estimates need not agree exactly on their other parts.
    EXPECT_GE(progressive_bytes - baseline_bytes, progressive.decoder_bytes - eighth);
}

// ---------------------------------------------------------------- the pipeline's seams

ImagePtr solid(PixelLayout layout, PixelSize size, std::uint8_t value) {
    // Fills by bytes, so each channel gets the same value: RGB comes out as an even grey.
    ImagePtr image = RasterImage::create(layout, size.width, size.height);
    std::fill(image->data(), image->data() + image->byte_size(), value);
    return image;
}

// Without seams the pipeline is the batch's preparation, and lets go of the pixels.
TEST(RunPipeline, WithoutSeamsItPreparesTheFileAsTheBatchDoes) {
    TempDir dir;
    test::write_image(dir / "photo.jpg", "JPEG", 2400, 1600);
    ConversionSettings settings;
    settings.mode = ProcessMode::Both;
    const PipelineRun run = run_pipeline(dir / "photo.jpg", settings);
    const PreparedConversion prepared = prepare_conversion(dir / "photo.jpg", settings);
    ASSERT_FALSE(run.prepared.failure);
    ASSERT_FALSE(run.prepared.encode_failure);
    // Both image pointers are empty because keep_images was not set. A batch holding many prepared
    // files then keeps their encoded bytes but not their pixels.
    EXPECT_FALSE(run.source);
    EXPECT_FALSE(run.transformed);
    // A comparison byte for byte, which relies on the encoder giving the same output for the same
    // input. It shows that the two entry points do the same work, not just similar work.
    EXPECT_EQ(run.prepared.encoded, prepared.encoded);
    EXPECT_EQ(run.encoded_size, prepared.encoded.size());
    EXPECT_EQ(run.prepared.source_size, fs::file_size(dir / "photo.jpg"));
    EXPECT_EQ(run.prepared.result.original_resolution, (PixelSize{2400, 1600}));
    ASSERT_TRUE(run.prepared.plan);
    EXPECT_EQ(run.prepared.plan->target_size, (PixelSize{1620, 1080}));
}

// The decode seam gives the pixels and the file's size; the header callback it
// is handed chooses the JPEG's scale as the file's own decode would.
TEST(RunPipeline, DecodeSeamSuppliesThePixelsAndTheSize) {
    TempDir dir;
    test::write_image(dir / "big.jpg", "JPEG", 4000, 2000);
    ConversionSettings settings;
    settings.mode = ProcessMode::Both;
    settings.resolution.preset = ResolutionPreset::Hd;
    settings.output_format = OutputFormat::Png;
    ImagePtr given;
    int decodes = 0;
    PipelineSeams seams;
    // A seam that replaces the load has to pass on_header along. The plan and the JPEG's decode
    // scale are settled in that callback; without it load_image would not be told to decode
    // smaller.
    seams.decode = [&](const fs::path& path, const HeaderCallback& on_header) {
        ++decodes;
        given = load_image(path, on_header);
        // 4242 is an invented size, not the file's. Finding it in source_size and original_size
        // shows that the pipeline takes the seam's word and does not measure the file again.
        return DecodedSource{given, 4242};
    };
    seams.keep_images = true;
    const PipelineRun run = run_pipeline(dir / "big.jpg", settings, seams);
    ASSERT_FALSE(run.prepared.failure);
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(run.source, given);
    EXPECT_EQ(given->width(), 2000);  // decoded at half scale, as the plan allows
    EXPECT_EQ(run.prepared.plan->decode_scale, 2);
    EXPECT_EQ(run.prepared.source_size, 4242u);
    EXPECT_EQ(run.prepared.result.original_size, 4242);
    // Still the full size of the file although the seam returned pixels of half that. The original
    // resolution has to come from the header, not from the decoded image.
    EXPECT_EQ(run.prepared.result.original_resolution, (PixelSize{4000, 2000}));
    ASSERT_TRUE(run.transformed);
    EXPECT_EQ(run.transformed->width(), 1280);
    // The caller may still need the image it supplied, to show it for example, so with keep_images
    // set its pixels must be left in place after the run.
    EXPECT_FALSE(given->released());
    // The bytes are the batch's for the same file.
    EXPECT_EQ(run.prepared.encoded, prepare_conversion(dir / "big.jpg", settings).encoded);
}

// A transformed image the caller kept is what the encoder is given; the plan
// is not executed again.
TEST(RunPipeline, ReusedTransformedImageGoesToTheEncoder) {
    TempDir dir;
    test::write_image(dir / "photo.png", "PNG", 300, 200);
    ConversionSettings settings;
    settings.mode = ProcessMode::Both;
    settings.resolution = box(150, 150);
    settings.output_format = OutputFormat::Png;
    std::optional<ConversionPlan> asked;
    // The size has to be the plan's target: 300x200 in a 150x150 box is 150x100. The single value
    // 77 marks the image, so a gradient in the output would mean that the plan was executed after
    // all.
    const ImagePtr kept = solid(PixelLayout::Rgb, {150, 100}, 77);
    PipelineSeams seams;
    seams.reuse_transformed = [&](const ConversionPlan& plan) {
        asked = plan;
        return kept;
    };
    seams.keep_images = true;
    const PipelineRun run = run_pipeline(dir / "photo.png", settings, seams);
    ASSERT_FALSE(run.prepared.failure);
    ASSERT_FALSE(run.prepared.encode_failure);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->target_size, (PixelSize{150, 100}));
    // The same object is handed back, not a copy of equal content.
    EXPECT_EQ(run.transformed, kept);
    // One colour: the writer stores it as a palette image; its pixels are the same.
    const ImagePtr written = convert_layout(*decode_image(run.prepared.encoded), PixelLayout::Rgb);
    ASSERT_EQ(written->byte_size(), kept->byte_size());
    EXPECT_TRUE(std::equal(written->data(), written->data() + written->byte_size(), kept->data()));

    // Nothing kept (null): the plan is executed, as without the seam.
    seams.reuse_transformed = [](const ConversionPlan&) { return ImagePtr(); };
    EXPECT_EQ(run_pipeline(dir / "photo.png", settings, seams).prepared.encoded,
              prepare_conversion(dir / "photo.png", settings).encoded);
}

// A size measured before spares the encoder: here one that would refuse the
// image (wider than WebP can hold), so a run of the encoder could not go unseen.
TEST(RunPipeline, KnownEncodedSizeSparesTheEncoderWhoseFailureIsKeptApart) {
    TempDir dir;
    // WebP holds at most 16383 pixels a side, so 16400 is just over. The mode set below leaves the
    // size alone; a resize would bring the strip within the limit and the encoder would accept it.
    test::write_image(dir / "strip.png", "PNG", 16400, 2);
    ConversionSettings settings;
    settings.mode = ProcessMode::Quality;
    settings.output_format = OutputFormat::Webp;

    const PipelineRun encoded = run_pipeline(dir / "strip.png", settings);
    // Two separate failures: this one would mean that the file could not be read or planned. It is
    // empty because the trouble came later, and a caller can still show the source's format and
    // resolution.
    EXPECT_FALSE(encoded.prepared.failure);
    ASSERT_TRUE(encoded.prepared.encode_failure);
    EXPECT_THROW(std::rethrow_exception(encoded.prepared.encode_failure), InvalidValueError);
    // The facts found before the encoder stay.
    EXPECT_EQ(encoded.prepared.result.original_format, OutputFormat::Png);
    EXPECT_EQ(encoded.prepared.result.original_resolution, (PixelSize{16400, 2}));

    PipelineSeams seams;
    int asked = 0;
    seams.known_encoded_size = [&](const ConversionPlan& plan) -> std::optional<std::uint64_t> {
        ++asked;
        // A stored size is valid just for the options it was measured with, so the plan handed to
        // the seam has to carry the complete encoder options, here WebP at the default quality 85.
        EXPECT_EQ(plan.encoder, encoder_options_for(OutputFormat::Webp, 85));
        return 777;
    };
    const PipelineRun known = run_pipeline(dir / "strip.png", settings, seams);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(known.prepared.failure);
    EXPECT_FALSE(known.prepared.encode_failure);
    // The size is reported with no bytes behind it: encoded stays empty because nothing was
    // encoded. A caller that uses this seam gets a number to show, not a file to save.
    EXPECT_EQ(known.encoded_size, 777u);
    EXPECT_TRUE(known.prepared.encoded.empty());
}

TEST(RunPipeline, ADecodeSeamsFailureIsTheFilesFailure) {
    PipelineSeams seams;
    // The return type is spelled out because the body just throws. It would be deduced as void
    // otherwise, and the lambda would not fit a seam that returns a DecodedSource.
    seams.decode = [](const fs::path& path, const HeaderCallback&) -> DecodedSource {
        throw NotFoundError("Image file not found: " + path_text(path));
    };
    seams.keep_images = true;
    const PipelineRun run =
        run_pipeline(path_from_utf8("nowhere.jpg"), ConversionSettings{}, seams);
    ASSERT_TRUE(run.prepared.failure);
    EXPECT_THROW(std::rethrow_exception(run.prepared.failure), NotFoundError);
    // There is no plan because the header callback was not called. The images stay empty too, even
    // though keep_images is set, since there was nothing to keep.
    EXPECT_FALSE(run.prepared.plan);
    EXPECT_FALSE(run.source);
    EXPECT_FALSE(run.transformed);
}

#if defined(TARNWICK_CHECK_INVARIANTS) || !defined(NDEBUG)
// A kept image off the plan would be written as it is, at the wrong size.
TEST(RunPipelineDeathTest, AReusedImageOffThePlanIsABrokenPromise) {
    // In this style the child process starts the test program anew and runs this test up to the
    // death statement, instead of carrying on from a fork. That is the reliable choice when other
    // threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    test::write_image(dir / "photo.png", "PNG", 300, 200);
    ConversionSettings settings;
    settings.mode = ProcessMode::Quality;
    settings.output_format = OutputFormat::Png;
    PipelineSeams seams;
    seams.reuse_transformed = [](const ConversionPlan&) {
        // The plan asks for 300x200, as this mode does not resize. One column less is the smallest
        // possible mismatch, so a check with any tolerance would miss it.
        return solid(PixelLayout::Rgb, {299, 200}, 0);
    };
    EXPECT_DEATH(run_pipeline(dir / "photo.png", settings, seams), "broken invariant");
}
#endif

// The output facts enter a prepared file's result with its save: a failed
// save leaves them out (the batch shows the source's facts alone).
TEST(FinishConversion, OutputFactsComeWithTheSave) {
    TempDir dir;
    test::write_image(dir / "photo.png", "PNG", 600, 400);
    ConversionSettings settings;
    settings.mode = ProcessMode::Both;
    settings.resolution = box(300, 300);
    // A folder with contents where the first save wants to put its file, so that the save fails at
    // the move, after a preparation that went well.
    fs::create_directories(dir / "taken.webp" / "inside");

    PreparedConversion blocked = prepare_conversion(dir / "photo.png", settings);
    EXPECT_THROW(
        finish_conversion(blocked, [&](const ConversionPlan&) { return dir / "taken.webp"; }),
        IoError);
    EXPECT_EQ(blocked.result.original_resolution, (PixelSize{600, 400}));
    // The plan knows these values already, but they describe a file that was not written.
    // finish_conversion must enter them after the save has succeeded, not before.
    EXPECT_FALSE(blocked.result.output_format);
    EXPECT_FALSE(blocked.result.output_resolution);
    EXPECT_FALSE(blocked.result.applied_quality);

    PreparedConversion saved = prepare_conversion(dir / "photo.png", settings);
    // Starts at a value the test does not expect. Reading WebP afterwards shows that the path
    // callback ran and was given the resolved format, which is what it needs to pick an extension.
    OutputFormat chosen_for = OutputFormat::Keep;
    finish_conversion(saved, [&](const ConversionPlan& plan) {
        chosen_for = plan.output_format;
        return dir / "out.webp";
    });
    EXPECT_EQ(chosen_for, OutputFormat::Webp);
    EXPECT_EQ(saved.result.status, ProcessingStatus::Done);
    EXPECT_EQ(saved.result.output_format, OutputFormat::Webp);
    EXPECT_EQ(saved.result.output_resolution, (PixelSize{300, 200}));
    EXPECT_EQ(saved.result.applied_quality, 85);
    EXPECT_EQ(saved.result.output_size, static_cast<std::int64_t>(fs::file_size(dir / "out.webp")));
}

// ---------------------------------------------------------------- colour and metadata

// A phone photo in miniature: a Display P3 JPEG taken sideways, with the
// camera's EXIF (date, make, a thumbnail) and an XMP packet.
fs::path write_phone_photo(const fs::path& path, const std::string& xmp) {
    // Stored as 64x32 landscape while the EXIF says orientation 6, so the upright picture is
    // 32x64. The pixels are written as they are and just the tag tells of the turn, as cameras do
    // it.
    const ImagePtr pixels = make_gradient(L::Rgb, 64, 32);
    EmbeddedMetadata embed;
    embed.icc = test::icc_profile(test::Profile::DisplayP3);
    embed.exif = test::camera_exif(6);
    embed.xmp = xmp;
    test::write_file(path, encode_image(*pixels, JpegEncodeOptions{.quality = 90}, embed));
    return path;
}

TEST(ColourAndMetadata, TheProfileAlwaysGoesAlongExifAndXmpOnlyWhenKept) {
    TempDir dir;
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">rating 5</x:xmpmeta>";
    const fs::path source = write_phone_photo(dir / "phone.jpg", xmp);
    const std::string p3 = test::icc_profile(test::Profile::DisplayP3);
    for (const bool keep : {false, true}) {
        for (const auto format : {OutputFormat::Webp, OutputFormat::Jpg, OutputFormat::Png}) {
            SCOPED_TRACE(std::string(to_value(format)) + (keep ? " kept" : " dropped"));
            auto settings = app_defaults();
            settings.output_format = format;
            settings.keep_metadata = keep;
            const fs::path out =
                dir / ((keep ? "kept." : "dropped.") + std::string(to_value(format)));
            const ConversionResult r = convert_file(source, out, settings);
            ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
            EXPECT_EQ(r.warning, "");
            const ImagePtr written = decode_image(test::read_file(out));
            // Upright pixels: the sideways 64x32 photo is 32x64.
            EXPECT_EQ(written->width(), 32);
            EXPECT_EQ(written->height(), 64);
            const auto& metadata = written->metadata();
            ASSERT_TRUE(metadata.contains("icc"));
            // The Display P3 profile must arrive byte for byte in each format. The pixels are not
            // converted to sRGB, so without their profile they would be shown with the wrong
            // colours.
            EXPECT_EQ(metadata.at("icc"), p3);
            EXPECT_EQ(metadata.contains("exif"), keep);
            EXPECT_EQ(metadata.contains("xmp"), keep);
            if (!keep) continue;
            const std::string& exif = metadata.at("exif");
            // The pixels were turned upright, so the tag has to be reset to 1. If the source's 6
            // were kept, a viewer would turn the picture a second time.
            EXPECT_EQ(read_exif_orientation(exif), 1);
            EXPECT_NE(exif.find("2024:05:17 10:30:00"), std::string::npos);
            EXPECT_NE(exif.find("TarnwickCam"), std::string::npos);
            // The block ends exactly where the fixture's thumbnail began. The old thumbnail would
            // show the picture as it was before the conversion.
            EXPECT_EQ(exif.size(), test::kExifThumbnailOffset);  // no thumbnail
            EXPECT_EQ(metadata.at("xmp"), xmp);
        }
    }
}

// A CMYK TIFF's inks, 8 or 16 bits, with `icc` as its profile.
std::vector<std::uint8_t> cmyk_tiff(const std::uint8_t (&ink)[4], const std::string& icc,
                                    int bits) {
    test::TiffFixture fixture;
    fixture.width = 16;
    fixture.height = 16;
    fixture.photometric = 5;
    fixture.samples = 4;
    fixture.bits = bits;
    // Multiplying by 257 spreads 8 bits over 16 exactly: 255 becomes 65535 and 0 stays 0. The
    // 16-bit file therefore holds the same inks as the 8-bit one, and both should give the same
    // colours.
    for (int i = 0; i < 16 * 16; ++i)
        for (const std::uint8_t v : ink)
            fixture.data.push_back(static_cast<std::uint16_t>(bits == 16 ? v * 257 : v));
    fixture.icc = icc;
    return test::tiff_file(fixture);
}

TEST(ColourAndMetadata, CmykGoesThroughItsOwnProfileAndWithoutOneThroughTheFormula) {
    TempDir dir;
    const std::uint8_t cyan[4] = {255, 0, 0, 0};
    // The profile is wrong on purpose: it renders cyan ink as red. A realistic one would give a
    // cyan close to the formula's, and the test could not tell which way the colours had gone.
    const std::string profile = test::icc_profile(test::Profile::CmykCyanPrintsRed);
    test::write_file(dir / "profiled.jpg", test::cmyk_jpeg(16, 16, cyan, profile));
    test::write_file(dir / "plain.jpg", test::cmyk_jpeg(16, 16, cyan, ""));
    // A TIFF's inks go the same way as a JPEG's.
    test::write_file(dir / "profiled.tif", cmyk_tiff(cyan, profile, 8));
    test::write_file(dir / "plain.tif", cmyk_tiff(cyan, "", 8));
    test::write_file(dir / "profiled_16bit.tif", cmyk_tiff(cyan, profile, 16));
    const std::pair<const char*, const char*> sources[] = {
        {"profiled.jpg", "plain.jpg"},
        {"profiled.tif", "plain.tif"},
        {"profiled_16bit.tif", "plain.tif"},
    };
    for (const auto& [profiled_source, plain_source] : sources)
        for (const auto format : {OutputFormat::Jpg, OutputFormat::Png, OutputFormat::Webp}) {
            SCOPED_TRACE(std::string(profiled_source) + " to " + std::string(to_value(format)));
            auto settings = app_defaults();
            settings.output_format = format;
            settings.quality = QualitySettings::of(QualityPreset::Best, 85);
            const auto centre = [&](const char* name) {
                const fs::path out =
                    dir / (std::string(name) + ".out." + std::string(to_value(format)));
                std::error_code ignored;
                // plain.tif appears in two rows and so writes to the same name twice. Removing the
                // earlier output makes sure that the file decoded below comes from this run; the
                // error code is ignored because there is usually nothing to remove.
                fs::remove(out, ignored);
                const ConversionResult r = convert_file(dir / name, out, settings);
                EXPECT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
                const ImagePtr decoded = decode_image(test::read_file(out));
                // sRGB now: the CMYK profile describes nothing in the output.
                EXPECT_FALSE(decoded->metadata().contains("icc"));
                // A PNG of one colour is written as a palette image.
                EXPECT_EQ(decoded->layout(),
                          format == OutputFormat::Png ? PixelLayout::Palette : PixelLayout::Rgb);
                const ImagePtr written = convert_layout(*decoded, PixelLayout::Rgb);
                // Row 8, column 8 of a 16x16 picture, at three bytes a pixel. The values go out as
                // int so that a failed check prints numbers and not characters.
                const std::uint8_t* p = written->row(8) + 8 * 3;
                return std::array<int, 3>{p[0], p[1], p[2]};
            };
            const auto profiled = centre(profiled_source);
            const auto plain = centre(plain_source);
            // The profile prints cyan ink as a warm red; the formula gives cyan.
            EXPECT_GT(profiled[0], profiled[1] + 80) << profiled[0] << "," << profiled[1];
            EXPECT_GT(profiled[0], profiled[2] + 60) << profiled[0] << "," << profiled[2];
            // The formula takes the ink away from white: full cyan without black leaves red at 0
            // and green and blue at 255. The limits of 30 and 220 leave room for the losses of
            // JPEG and WebP.
            EXPECT_LT(plain[0], 30);
            EXPECT_GT(plain[1], 220);
            EXPECT_GT(plain[2], 220);
        }
}

// A bad profile does not cost the user the picture: the conversion is Done, and the warning alone
// tells that something was dropped. Passing the damaged bytes on would hand the problem to
// whatever opens the output.
TEST(ColourAndMetadata, DamagedProfileIsLeftOutWithAWarning) {
    TempDir dir;
    const ImagePtr pixels = make_gradient(L::Rgb, 40, 30);
    EmbeddedMetadata embed;
    std::string profile = test::icc_profile(test::Profile::DisplayP3);
    profile.resize(profile.size() - 10);  // the header still says the full size
    embed.icc = profile;
    test::write_file(dir / "damaged.jpg", encode_image(*pixels, JpegEncodeOptions{}, embed));
    const ConversionResult r = convert_file(dir / "damaged.jpg", dir / "out.webp", app_defaults());
    ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
    EXPECT_EQ(r.warning, "damaged colour profile left out");
    EXPECT_FALSE(decode_image(test::read_file(dir / "out.webp"))->metadata().contains("icc"));
}

TEST(ColourAndMetadata, AProfileGoesOnlyWhereItDescribesThePixels) {
    TempDir dir;
    // A grey PNG with a grey profile stays grey as PNG (profile kept) and
    // becomes RGB as WebP (a grey profile would misdescribe it: left out).
    const ImagePtr grey = make_gradient(L::Grey, 40, 30);
    EmbeddedMetadata embed;
    embed.icc = test::icc_profile(test::Profile::Grey);
    test::write_file(dir / "grey.png", encode_image(*grey, PngEncodeOptions{}, embed));
    const struct {
        OutputFormat format;
        bool kept;
    } cases[] = {{OutputFormat::Png, true}, {OutputFormat::Webp, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(to_value(c.format));
        auto settings = app_defaults();
        settings.output_format = c.format;
        const fs::path out = dir / ("grey." + std::string(to_value(c.format)) + ".out");
        const ConversionResult r = convert_file(dir / "grey.png", out, settings);
        ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
        // Leaving out a profile that no longer fits the layout is normal and gives no warning,
        // unlike the damaged profile above.
        EXPECT_EQ(r.warning, "");
        const ImagePtr written = decode_image(test::read_file(out));
        EXPECT_EQ(written->metadata().contains("icc"), c.kept);
        if (c.kept) {
            EXPECT_EQ(written->metadata().at("icc"), embed.icc);
        }
    }
}

#ifdef TARNWICK_WITH_HEIF
TEST(ColourAndMetadata, PhoneHeicConvertsUprightWithItsProfileAndKeepGivesJpeg) {
    TempDir dir;
    const std::string p3 = test::icc_profile(test::Profile::DisplayP3);
    // The pixels are stored as 640x480 landscape, with an EXIF block that says orientation 6. The
    // picture has to be turned once in all, and the tag has to read 1 afterwards.
    test::write_file(dir / "IMG_0001.heic", test::heif_file(*make_gradient(L::Rgb, 640, 480), 6, p3,
                                                            test::camera_exif(6)));
    // HEIC is read but not written, so "keep" falls back to JPEG in the second row. Both rows
    // expect the same size, profile and orientation.
    const struct {
        OutputFormat requested, written;
        const char* name;
    } cases[] = {{OutputFormat::Webp, OutputFormat::Webp, "out.webp"},
                 {OutputFormat::Keep, OutputFormat::Jpg, "out.jpg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = app_defaults();
        settings.output_format = c.requested;
        settings.resolution = box(400, 400);
        settings.keep_metadata = true;
        const ConversionResult r = convert_file(dir / "IMG_0001.heic", dir / c.name, settings);
        ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
        EXPECT_EQ(r.original_format, std::nullopt);
        EXPECT_EQ(r.output_format, c.written);
        EXPECT_EQ(r.original_resolution, (PixelSize{480, 640}));  // upright
        // The box applies to the upright picture: 480x640 in 400x400 takes the factor 0.625 from
        // the height and gives 300x400. Fitting before the turn and not swapping the sides would
        // give 400x300.
        EXPECT_EQ(r.output_resolution, (PixelSize{300, 400}));
        const ImagePtr written = decode_image(test::read_file(dir / c.name));
        EXPECT_EQ(written->format_name(), c.written == OutputFormat::Jpg ? "JPEG" : "WEBP");
        EXPECT_EQ(written->width(), 300);
        EXPECT_EQ(written->height(), 400);
        EXPECT_EQ(written->metadata().at("icc"), p3);
        EXPECT_EQ(read_exif_orientation(written->metadata().at("exif")), 1);
    }
}
#endif

}  // namespace
}  // namespace tarnwick
