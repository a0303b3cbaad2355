// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/exif.h"
#include "core/pipeline/image_loader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/imaging/codec.h"
#include "core/platform/paths.h"
#include "core/vocabulary/errors.h"
#include "support/colour_fixtures.h"
#include "support/format_fixtures.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::TempDir;

// Exercises image loading end to end: in-memory files of several formats are written to a
// temporary folder, loaded back, and checked for size, mode, format name, metadata, pixels or the
// exact error text. Small builders at the top produce the bytes, and both the tables and the
// single tests draw on them. Failures and EXIF orientations run as parameterised suites fed from
// constant tables, while the other tables are looped over inside one test with a trace naming the
// row. Tests that touch the disk make their own TempDir, so they share no files and can run in any
// order. HEIF and AVIF cases exist only when TARNWICK_WITH_HEIF is defined.
Bytes encoded(PixelLayout layout, const std::string& format, int width = 16, int height = 12) {
    return test::encode_as(*test::make_gradient(layout, width, height), format);
}

// The formats read but never written, made by their fixtures from a
// gradient of `layout` (a GIF's of eight colours, transparent index 0 when
// asked; a TIFF's with `orientation` as its tag when given).
Bytes bmp_of(PixelLayout layout, int width = 16, int height = 12) {
    ImagePtr image = test::make_gradient(layout, width, height);
    test::BmpOptions options;
    if (layout == PixelLayout::Palette) {
        // Palette needs 8 bits so that a pixel is one index byte; layouts matched by neither
        // branch keep the fixture's default options.
        options.bits = 8;
    } else if (layout == PixelLayout::Rgba) {
        options.bits = 32;
        // Alpha in a BMP needs its own bit mask. The 108-byte header has a field for it, whereas
        // the plain 40-byte header with bitfields carries masks for red, green and blue alone.
        options.header_size = 108;
        options.compression = test::BmpCompression::Bitfields;
        // Red, green, blue, alpha in that order. Read as a little-endian 32-bit value, a pixel is
        // therefore stored as the bytes B, G, R, A.
        options.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    }
    return test::bmp_of(*image, options);
}

// Builds a GIF whose pixels run through the eight palette entries. `frames` above 1 gives an
// animation, and with `transparent` set every pixel of index 0 is see-through.
Bytes gif_of(bool transparent, int width = 16, int height = 12, int frames = 1) {
    test::GifFixture fixture{width, height, {}, {}};
    // Red steps by 32, from 0 to 224, so all eight entries are distinct and still fit a byte.
    for (int i = 0; i < 8; ++i)
        fixture.global_colours.push_back({static_cast<std::uint8_t>(i * 32), 90, 200});
    for (int f = 0; f < frames; ++f) {
        test::GifFrameFixture frame;
        frame.width = width;
        frame.height = height;
        // -1 stands for no transparent index; 0 cannot, because it is a valid palette entry.
        frame.transparent = transparent ? 0 : -1;
        // The pattern moves on by one index per frame, so neighbouring frames differ: frame 0
        // starts 0, 1, 2 and frame 1 starts 1, 2, 3.
        for (int i = 0; i < width * height; ++i)
            frame.indices.push_back(static_cast<std::uint8_t>((i + f) % 8));
        fixture.frames.push_back(frame);
    }
    return test::gif_file(fixture);
}

// Describes the raster in TIFF terms, then hands over its samples. `extra_pages` counts pages
// beyond the first, so 2 gives a file of three pages.
Bytes tiff_of(const RasterImage& image, int orientation = 0, int extra_pages = 0) {
    test::TiffFixture fixture;
    fixture.width = image.width();
    fixture.height = image.height();
    fixture.samples = image.channels();
    switch (image.layout()) {
        case PixelLayout::Grey:
            // In TIFF, photometric 1 means that zero is black, which matches how a grey raster is
            // stored.
            fixture.photometric = 1;
            break;
        case PixelLayout::GreyAlpha:
            fixture.photometric = 1;
            // Extra sample type 2 marks the additional channel as unassociated alpha: the colour
            // samples are not premultiplied by it.
            fixture.extra_sample_type = 2;
            break;
        case PixelLayout::Cmyk:
            // Photometric 5 is the separated, ink-based colour space, needed for four samples to
            // be read as CMYK instead of RGB plus one extra.
            fixture.photometric = 5;
            break;
        case PixelLayout::Rgba:
            fixture.extra_sample_type = 2;
            break;
        default:
            // Rgb ends up here and relies on the fixture's default photometric value, with no
            // extra sample declared.
            break;
    }
    fixture.data = test::tiff_samples_of(image);
    fixture.orientation = orientation;
    fixture.extra_pages = extra_pages;
    return test::tiff_file(fixture);
}

// Builds a 4x2 indexed PNG of two colours, red and green. The two variants differ just in the tRNS
// chunk, so a test can attribute any difference in the result to it.
Bytes palette_png(bool with_trns) {
    test::RawPng png;
    png.width = 4;
    png.height = 2;
    png.color_type = 3;
    png.bit_depth = 8;
    png.plte = {255, 0, 0, 0, 255, 0};
    // One alpha value for a two-entry palette: entry 0 becomes fully transparent, and entry 1
    // counts as opaque because PNG lets the list be shorter than the palette.
    if (with_trns) png.trns = {0};
    png.samples = {0, 1, 0, 1, 1, 0, 1, 0};
    return test::make_raw_png(png);
}

// ------------------------------------------------------------------ acceptance

TEST(IsSupportedImage, ByExistingFileAndExtensionOnly) {
    TempDir dir;
    test::write_file(dir / "photo.JPG", encoded(PixelLayout::Rgb, "JPEG"));
    test::write_file(dir / "notes.png", std::string_view("not an image at all"));
    test::write_file(dir / "a.webp", std::string_view(""));
    test::write_file(dir / "b.jpeg", std::string_view("x"));
    // Holds a real JPEG, yet false is expected: a name that is just a leading dot and letters has
    // no extension by std::filesystem's rules, so the contents cannot rescue it.
    test::write_file(dir / ".jpg", encoded(PixelLayout::Rgb, "JPEG"));
    test::write_file(dir / "photo.", std::string_view("x"));
    test::write_file(dir / "scan.bmp", std::string_view("x"));
    test::write_file(dir / "scan.TIF", std::string_view("x"));
    test::write_file(dir / "anim.gif", std::string_view("x"));
    test::write_file(dir / "layers.psd", std::string_view("x"));
    test::write_file(dir / "archive.png.zip", std::string_view("x"));
    // A folder with an accepted extension shows that the name alone is not enough; the path must
    // lead to a file.
    fs::create_directory(dir / "folder.jpg");
    if (test::symlinks_supported()) {  // else those two rows are left out below
        fs::create_symlink(dir / "photo.JPG", dir / "link.jpg");
        // The target is never created, so the link exists as a directory entry but leads nowhere.
        // It must be judged like a missing file, while link.jpg is judged by the file it reaches.
        fs::create_symlink(dir / "gone.png", dir / "dangling.png");
    }

    const struct {
        const char* name;
        bool expected;
    } cases[] = {
        {"photo.JPG", true},   {"notes.png", true},     {"a.webp", true},
        {"b.jpeg", true},      {"link.jpg", true},      {".jpg", false},
        {"photo.", false},     {"scan.bmp", true},      {"archive.png.zip", false},
        {"scan.TIF", true},    {"anim.gif", true},      {"layers.psd", false},
        {"folder.jpg", false}, {"dangling.png", false}, {"missing.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view name = c.name;
        // Without symlinks neither entry was created. dangling.png would pass as merely missing
        // and link.jpg would fail, so both are skipped.
        if (!test::symlinks_supported() && (name == "link.jpg" || name == "dangling.png")) continue;
        EXPECT_EQ(is_supported_image(dir / c.name), c.expected);
    }
}

TEST(HasTransparency, ByLayoutNeverByPixels) {
    // Makes a 2x2 image with every byte 255, so any alpha channel is fully opaque, and optionally
    // sets one metadata key. A true result can then come from the layout or the key, not from a
    // see-through pixel.
    const auto make = [](PixelLayout layout, const char* key) {
        auto image = RasterImage::create(layout, 2, 2);
        std::fill(image->data(), image->data() + image->byte_size(), std::uint8_t{255});
        if (key) image->metadata()[key] = "1";
        return image;
    };
    // The "transparency" key counts for Palette alone. On Rgb and Grey the same key must still
    // give false, as must an unrelated key on Palette.
    const struct {
        const char* name;
        ImagePtr image;
        bool expected;
    } cases[] = {
        {"rgba_all_opaque", make(PixelLayout::Rgba, nullptr), true},
        {"la_all_opaque", make(PixelLayout::GreyAlpha, nullptr), true},
        {"palette_with_transparency", make(PixelLayout::Palette, "transparency"), true},
        {"palette_without", make(PixelLayout::Palette, nullptr), false},
        {"palette_with_other_metadata", make(PixelLayout::Palette, "exif"), false},
        {"rgb_naming_a_transparent_colour", make(PixelLayout::Rgb, "transparency"), false},
        {"grey_naming_a_transparent_colour", make(PixelLayout::Grey, "transparency"), false},
        {"cmyk", make(PixelLayout::Cmyk, nullptr), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_transparency(*c.image), c.expected);
    }
}

// ------------------------------------------------------------------ loading failures

enum class Kind { NotFound, Value, CannotIdentify, FailedToLoad };

// One row of the failure table. `content` is a function so that the bytes are made when the test
// runs and not while the static table is initialised; an empty function means that no file is
// written.
struct FailureCase {
    const char* file_name;  // written under the temporary folder unless `missing`
    std::function<Bytes()> content;
    Kind kind;
    std::string message_after_path;  // NotFound / loader texts: what follows the path
    // The empty default is found in every string, so rows that leave it out put no demand on the
    // cause's text.
    const char* cause_contains = "";
};
// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter. Without it a failing row would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.file_name; }

// Gives words for the test names; the suite's name generator later turns the spaces into
// underscores.
std::string kind_name(Kind kind) {
    switch (kind) {
        case Kind::NotFound:
            return "not found";
        case Kind::Value:
            return "value";
        case Kind::CannotIdentify:
            return "cannot identify";
        case Kind::FailedToLoad:
            return "failed to load";
    }
    return "?";
}

class LoadImageFailure : public ::testing::TestWithParam<FailureCase> {};

// Runs one row: writes the file if there is one, loads it, and lets the type of the caught
// exception select which message is expected. Each handler first checks that its type is the one
// the row asks for, so a wrong type fails even where the texts might agree.
TEST_P(LoadImageFailure, RaisesTheKindAndTextOfTheTable) {
    const FailureCase& c = GetParam();
    TempDir dir;
    // The char8_t cast makes std::filesystem read the name as UTF-8. With plain char, Windows
    // would use its native narrow encoding and garble the row with the Korean file name.
    const fs::path path = dir / fs::path(reinterpret_cast<const char8_t*>(c.file_name));
    if (c.content) test::write_file(path, c.content());
    const std::string shown = path_text(path);

    try {
        load_image(path);
        // Reached when nothing was thrown. FAIL returns from the test at once, so a load that
        // succeeds cannot pass unnoticed.
        FAIL() << "loaded";
    } catch (const NotFoundError& error) {
        ASSERT_EQ(c.kind, Kind::NotFound) << error.what();
        EXPECT_EQ(std::string(error.what()), "Image file not found: " + shown);
    } catch (const InvalidValueError& error) {
        ASSERT_EQ(c.kind, Kind::Value) << error.what();
        // The extension is quoted as written, so LAYERS.PSD expects ".PSD" in capitals. For names
        // without an extension the message ends right after the colon and space.
        EXPECT_EQ(std::string(error.what()),
                  "Unsupported image extension: " + c.message_after_path);
    } catch (const ImageLoadError& error) {
        // Loader errors carry the original exception as an exception_ptr. It has to be present,
        // because std::rethrow_exception must not be given a null pointer.
        ASSERT_NE(error.cause(), nullptr);
        std::string cause_text;
        bool unidentified = false, io_or_value = false;
        try {
            // Rethrowing is the way to learn the stored exception's type. A type not listed below
            // leaves the test body, since the outer handlers do not cover code inside one of them,
            // and GoogleTest reports it as a failure.
            std::rethrow_exception(error.cause());
        } catch (const UnidentifiedImageError& cause) {
            unidentified = true;
            cause_text = cause.what();
        } catch (const IoError& cause) {
            io_or_value = true;
            cause_text = cause.what();
        } catch (const InvalidValueError& cause) {
            io_or_value = true;
            cause_text = cause.what();
        }
        // An unrecognised file gets a fixed message without the cause. A recognised but damaged
        // one must repeat the cause's text in brackets, so the expected string is built from the
        // cause just caught.
        if (c.kind == Kind::CannotIdentify) {
            EXPECT_TRUE(unidentified);
            EXPECT_EQ(std::string(error.what()), "Cannot identify image file: " + shown);
        } else {
            ASSERT_EQ(c.kind, Kind::FailedToLoad) << error.what();
            EXPECT_TRUE(io_or_value);
            EXPECT_EQ(std::string(error.what()),
                      "Failed to load image file: " + shown + " (" + cause_text + ")");
            EXPECT_NE(cause_text.find(c.cause_contains), std::string::npos) << cause_text;
        }
    }
}

Bytes truncated_half_jpeg() {
    // 64x48 instead of the default 16x12 gives the file more image data, so that half of its bytes
    // still starts with intact headers and breaks off later.
    const Bytes jpeg = encoded(PixelLayout::Rgb, "JPEG", 64, 48);
    return Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
}

Bytes png_with_damaged_idat() {
    Bytes png = encoded(PixelLayout::Rgb, "PNG", 30, 20);
    // IEND takes 12 bytes (length 4, type 4, CRC 4), so size - 13 is the byte just before it.
    // Flipping one bit there leaves the chunk layout and compressed data intact and makes the
    // checksum alone wrong.
    png[png.size() - 12 - 1] ^= 0x40;  // last byte of the CRC before IEND
    return png;
}

Bytes png_declaring_100000_squared() {
    // Declares 100000 x 100000, which is 10,000,000,000 pixels, and supplies no samples to match.
    // The table expects the complaint to be about the size limit, not about missing data.
    test::RawPng png;
    png.width = 100000;
    png.height = 100000;
    return test::make_raw_png(png);
}

Bytes random_bytes() {
    // The seed is fixed and the output of mt19937 is laid down by the C++ standard, so the same
    // 500 bytes come out on every run and platform.
    std::mt19937 rng(3);
    Bytes bytes(500);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
}

// A Photoshop document's signature: a format Tarnwick does not read.
Bytes psd_bytes() {
    // The explicit length 14 is needed because the text contains zero bytes; without it the string
    // would end after "8BPS".
    const std::string psd("8BPS\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03", 14);
    return Bytes(psd.begin(), psd.end());
}

// The rows come in contrasting pairs. A valid PNG named .psd is refused for its extension, while
// .psd bytes named .png pass that check and fail at identification. Files cut or damaged after a
// readable header are recognised first and then fail to load.
const FailureCase kFailureCases[] = {
    {"missing.jpg", nullptr, Kind::NotFound, ""},
    {"layers.psd", [] { return encoded(PixelLayout::Rgb, "PNG"); }, Kind::Value, ".psd"},
    {"LAYERS.PSD", [] { return encoded(PixelLayout::Rgb, "PNG"); }, Kind::Value, ".PSD"},
    {".webp", [] { return encoded(PixelLayout::Rgb, "WEBP"); }, Kind::Value, ""},
    {"no_extension", [] { return encoded(PixelLayout::Rgb, "PNG"); }, Kind::Value, ""},
    {"empty.jpg", [] { return Bytes{}; }, Kind::CannotIdentify, ""},
    {"random_bytes.png", random_bytes, Kind::CannotIdentify, ""},
    {"psd_content.png", psd_bytes, Kind::CannotIdentify, ""},
    {"truncated_half.jpg", truncated_half_jpeg, Kind::FailedToLoad, "",
     "Premature end of JPEG file"},
    {"damaged_idat_crc.png", png_with_damaged_idat, Kind::FailedToLoad, "", "CRC error"},
    {"header_100000x100000.png", png_declaring_100000_squared, Kind::FailedToLoad, "",
     "exceeds the limit"},
    {"truncated_사진.webp",
     [] {
         const Bytes webp = encoded(PixelLayout::Rgb, "WEBP", 64, 48);
         // 40 bytes keep the RIFF and WEBP signature, so the format is recognised, but drop nearly
         // all of the picture data.
         return Bytes(webp.begin(), webp.begin() + 40);
     },
     Kind::FailedToLoad, "", "WebP"},
#ifdef TARNWICK_WITH_HEIF
    {"truncated_phone.heic",
     [] {
         auto image = RasterImage::create(PixelLayout::Rgb, 64, 48);
         const Bytes heic = test::heif_file(*image, 1);
         return Bytes(heic.begin(), heic.begin() + static_cast<std::ptrdiff_t>(heic.size() / 2));
     },
     Kind::FailedToLoad, "", "HEIF"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Table, LoadImageFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them unique. The index provides the uniqueness:
                             // empty.jpg, sixth in the table, becomes cannot_identify_5. Inserting
                             // a row renumbers those after it.
                             std::string name =
                                 kind_name(info.param.kind) + "_" + std::to_string(info.index);
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

TEST(LoadImage, FolderIsNotFound) {
    TempDir dir;
    // The accepted extension matters: with another one the load could be refused for its name, and
    // the folder would not be what is tested.
    fs::create_directory(dir / "album.png");
    try {
        load_image(dir / "album.png");
        FAIL() << "loaded a folder";
    } catch (const NotFoundError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Image file not found: " + path_text(dir / "album.png"));
    }
}

TEST(LoadImage, MessagesShowThePathAsGiven) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    // The ".." is kept on purpose. If the loader normalised the path before reporting it, the
    // message would lose the "sub/.." part and the comparison would fail.
    const fs::path unresolved = dir / "sub" / ".." / "missing.jpg";
    try {
        load_image(unresolved);
        FAIL() << "loaded";
    } catch (const NotFoundError& error) {
        EXPECT_EQ(std::string(error.what()), "Image file not found: " + path_text(unresolved));
    }
}

// ------------------------------------------------------------------ loading

TEST(LoadImage, DecoderIsChosenByContent) {
    TempDir dir;
    // In several rows the extension contradicts the bytes. The expected name follows the bytes in
    // each of them, and the common 16x12 size confirms that a real decode took place.
    const struct {
        const char* name;
        Bytes bytes;
        const char* format;
    } cases[] = {
        {"photo.JPG", encoded(PixelLayout::Rgb, "JPEG"), "JPEG"},
        {"png_with_jpeg_extension.jpg", encoded(PixelLayout::Rgba, "PNG"), "PNG"},
        {"jpeg_with_png_extension.png", encoded(PixelLayout::Rgb, "JPEG"), "JPEG"},
        {"webp_with_jpeg_extension.jpeg", encoded(PixelLayout::Rgb, "WEBP"), "WEBP"},
        {"scan.BMP", bmp_of(PixelLayout::Rgb), "BMP"},
        {"gif_with_png_extension.png", gif_of(false), "GIF"},
        {"tiff_with_jpg_extension.jpg", tiff_of(*test::make_gradient(PixelLayout::Rgb, 16, 12)),
         "TIFF"},
        {"jpeg_with_tif_extension.tif", encoded(PixelLayout::Rgb, "JPEG"), "JPEG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir / c.name, c.bytes);
        const ImagePtr image = load_image(dir / c.name);
        EXPECT_EQ(image->format_name(), c.format);
        EXPECT_EQ(image->width(), 16);
        EXPECT_EQ(image->height(), 12);
    }
}

TEST(LoadImage, ImageOutlivesItsFile) {
    TempDir dir;
    const ImagePtr source = test::make_gradient(PixelLayout::Rgb, 20, 10);
    test::write_file(dir / "gone.png", test::encode_as(*source, "PNG"));
    const ImagePtr image = load_image(dir / "gone.png");
    // Deleting the file before touching the pixels shows that nothing is read lazily. PNG is
    // lossless, so the bytes can be compared exactly with the source.
    fs::remove(dir / "gone.png");
    ASSERT_FALSE(image->released());
    EXPECT_EQ(std::vector<std::uint8_t>(image->data(), image->data() + image->byte_size()),
              std::vector<std::uint8_t>(source->data(), source->data() + source->byte_size()));
}

// Quadrants of distinct colour: top-left red, top-right green, bottom-left
// blue, bottom-right white. Sampled at quadrant centres so lossy coding does
// not matter.
enum Quadrant { TL, TR, BL, BR };
// Indexed by Quadrant, so the rows must stay in the order TL, TR, BL, BR.
const std::uint8_t kQuadrantColour[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

ImagePtr quadrant_image(int width, int height) {
    auto image = RasterImage::create(PixelLayout::Rgb, width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The lower half adds 2 and the right half adds 1, which gives the enum's values. In a
            // 64x32 image the pixel (40, 20) is in both, so q = 3, BR.
            const int q = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
            std::copy(kQuadrantColour[q], kQuadrantColour[q] + 3, image->row(y) + x * 3);
        }
    }
    return image;
}

// Names the quadrant whose colour is at a pixel, or gives -1 if none is near. Two reference
// colours differ by 255 in at least one channel, so a tolerance of 40 absorbs lossy coding and can
// never match two of them.
int quadrant_at(const RasterImage& image, int x, int y) {
    const std::uint8_t* px = image.row(y) + x * image.channels();
    for (int q = 0; q < 4; ++q) {
        if (std::abs(px[0] - kQuadrantColour[q][0]) < 40 &&
            std::abs(px[1] - kQuadrantColour[q][1]) < 40 &&
            std::abs(px[2] - kQuadrantColour[q][2]) < 40)
            return q;
    }
    return -1;
}

// Two corners are enough: the eight pairs in the table are all different, so a wrong turn or
// mirroring shows up in at least one of them.
struct OrientedCase {
    int orientation;
    Quadrant top_left, top_right;  // where the upright corners come from
};
void PrintTo(const OrientedCase& c, std::ostream* os) { *os << "orientation " << c.orientation; }

// For orientation 6 the picture is turned a quarter clockwise: the stored bottom-left (blue) comes
// to the top left and the stored top-left (red) to the top right, hence {BL, TL}.
const OrientedCase kOrientedCases[] = {
    {1, TL, TR}, {2, TR, TL}, {3, BR, BL}, {4, BL, BR},
    {5, TL, BL}, {6, BL, TL}, {7, BR, TR}, {8, TR, BR},
};

class LoadOriented : public ::testing::TestWithParam<OrientedCase> {};

// Puts the same orientation into each container in turn and expects the same upright picture from
// all of them, so the formats cannot drift apart in how they treat the tag.
TEST_P(LoadOriented, EachContainerComesUpUpright) {
    const OrientedCase& c = GetParam();
    TempDir dir;
    const ImagePtr source = quadrant_image(64, 32);
    // The second argument alternates with odd and even orientations, so both of its settings are
    // met across the eight cases.
    const std::string exif = test::exif_with_orientation(c.orientation, c.orientation % 2 == 0);
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {
        {"app1.jpg", test::jpeg_with_exif(test::encode_as(*source, "JPEG", 95), exif)},
        {"exif_chunk.png", test::png_with_exif(test::encode_as(*source, "PNG"), exif)},
        {"exif_chunk.webp", test::webp_with_exif(test::encode_as(*source, "WEBP", 95), exif)},
        // A TIFF's own Orientation tag, as EXIF borrowed it.
        {"orientation_tag.tif", tiff_of(*source, c.orientation)},
#ifdef TARNWICK_WITH_HEIF
        // The file's own irot/imir say how to turn it, and its EXIF says the
        // same as phones write it: turned once, not twice.
        {"irot.heic", test::heif_file(*source, c.orientation, {}, exif)},
#endif
    };
    // Orientations 5 to 8 include a quarter turn, so the 64x32 source must come out as 32x64; 1 to
    // 4 keep the size.
    const bool swaps = c.orientation >= 5;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        test::write_file(dir / f.name, f.bytes);
        const ImagePtr image = load_image(dir / f.name);
        ASSERT_EQ(image->width(), swaps ? 32 : 64);
        ASSERT_EQ(image->height(), swaps ? 64 : 32);
        EXPECT_EQ(image->mode(), "RGB");
        // The EXIF block stays, saying the pixels need no more turning.
        ASSERT_EQ(image->metadata().count("exif"), 1u);
        EXPECT_EQ(read_exif_orientation(image->metadata().at("exif")), 1);
        EXPECT_FALSE(image->format_name().empty());
        const int w = image->width(), h = image->height();
        // A quarter and three quarters of the width, at a quarter of the height, are the centres
        // of the upper quadrants, far from the edges where lossy coding blends colours.
        EXPECT_EQ(quadrant_at(*image, w / 4, h / 4), c.top_left);
        EXPECT_EQ(quadrant_at(*image, w * 3 / 4, h / 4), c.top_right);
    }
}

INSTANTIATE_TEST_SUITE_P(Orientations, LoadOriented, ::testing::ValuesIn(kOrientedCases),
                         [](const auto& info) { return std::to_string(info.param.orientation); });

TEST(LoadImage, FullHdPortraitPhotoTakenSideways) {
    TempDir dir;
    const Bytes jpeg = test::jpeg_with_exif(test::encode_as(*quadrant_image(1920, 1080), "JPEG"),
                                            test::exif_with_orientation(6));
    test::write_file(dir / "sideways.jpg", jpeg);
    const ImagePtr image = load_image(dir / "sideways.jpg");
    EXPECT_EQ(image->width(), 1080);
    EXPECT_EQ(image->height(), 1920);
    EXPECT_EQ(image->format_name(), "JPEG");
    // The whole block is compared, not just the tag: after loading it must equal a block built
    // with orientation 1, so nothing else in it may have changed.
    EXPECT_EQ(image->metadata().at("exif"), test::exif_with_orientation(1));
    const LoadedImageInfo info = read_image_info(dir / "sideways.jpg");
    // The info must give the size after turning, 1080x1920, and not the 1920x1080 stored in the
    // JPEG header.
    EXPECT_EQ(info.width, 1080);
    EXPECT_EQ(info.height, 1920);
}

#ifdef TARNWICK_WITH_HEIF
TEST(LoadImage, HeifAndAvifNameThemselvesAndKeepProfileAndExif) {
    TempDir dir;
    const std::string p3 = test::icc_profile(test::Profile::DisplayP3);
    const struct {
        const char* name;
        bool avif;
        const char* format;
    } cases[] = {{"phone.heic", false, "HEIF"}, {"phone.avif", true, "AVIF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir / c.name, test::heif_file(*quadrant_image(64, 32), 6, p3,
                                                       test::camera_exif(6), c.avif));
        const ImagePtr image = load_image(dir / c.name);
        EXPECT_EQ(image->format_name(), c.format);
        EXPECT_EQ(image->width(), 32);
        EXPECT_EQ(image->height(), 64);
        EXPECT_EQ(image->metadata().at("icc"), p3);
        EXPECT_EQ(read_exif_orientation(image->metadata().at("exif")), 1);
        // Finding the camera's name shows that the EXIF block was kept and had its orientation
        // reset, and was not replaced by a minimal new one.
        EXPECT_NE(image->metadata().at("exif").find("TarnwickCam"), std::string::npos);
        EXPECT_EQ(original_format_of(*image), std::nullopt);  // read, never written
        const LoadedImageInfo info = read_image_info(dir / c.name);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.width, 32);
        EXPECT_TRUE(is_supported_image(dir / c.name));
    }
}

TEST(LoadImage, HeifDeclaringTooManyPixelsIsRefusedBeforeDecoding) {
    TempDir dir;
    // Starts from a valid file and enlarges only its declared size, so the size is the one thing
    // that can be refused.
    Bytes heic = test::heif_file(*quadrant_image(64, 32), 1);
    // Every ispe box: 4 bytes of version and flags, then width and height.
    const std::string text(reinterpret_cast<const char*>(heic.data()), heic.size());
    int patched = 0;
    for (auto at = text.find("ispe"); at != std::string::npos; at = text.find("ispe", at + 4)) {
        // `at` points to the box type. Skipping its 4 bytes and the 4 of version and flags puts
        // the width at +8 and the height at +12.
        for (const std::size_t field : {at + 8, at + 12}) {
            const std::uint32_t side = 20000;
            // Writes the number big-endian, as the format requires: 20000 is 0x4E20, stored as 00
            // 00 4E 20. The search runs on `text`, a copy, so patching does not disturb it.
            for (int i = 0; i < 4; ++i)
                heic[field + i] = static_cast<std::uint8_t>(side >> (24 - 8 * i));
        }
        ++patched;
    }
    // Had no box been found, the file would still be the intact 64x32 image and the test would say
    // nothing about the limit.
    ASSERT_GT(patched, 0);
    test::write_file(dir / "huge.heic", heic);
    try {
        load_image(dir / "huge.heic");
        FAIL() << "loaded";
    } catch (const ImageLoadError& error) {
        EXPECT_NE(std::string(error.what()).find("exceeds the limit"), std::string::npos)
            << error.what();
    }
}
#endif

TEST(LoadImage, AnimatedWebpGivesTheFirstFrame) {
    TempDir dir;
    // Encodes a single-colour frame from its red and blue values. The two frames swap these
    // values, so a look at one pixel tells which frame was returned.
    const auto solid = [](std::uint8_t r, std::uint8_t b) {
        auto image = RasterImage::create(PixelLayout::Rgb, 20, 10);
        for (std::size_t i = 0; i < image->byte_size(); i += 3) {
            image->data()[i] = r;
            image->data()[i + 2] = b;
        }
        return test::encode_as(*image, "WEBP", 95);
    };
    test::write_file(dir / "anim.webp",
                     test::make_animated_webp({solid(230, 10), solid(10, 230)}, 20, 10));
    const ImagePtr image = load_image(dir / "anim.webp");
    EXPECT_EQ(image->format_name(), "WEBP");
    ASSERT_EQ(image->width(), 20);
    // Offset 30 is the red byte of pixel 10 in an RGB row, and 32 is its blue byte. The first
    // frame has 230 and 10 there and the second the reverse; the margin of 10 allows for lossy
    // coding.
    EXPECT_NEAR(image->row(5)[30], 230, 10);
    EXPECT_NEAR(image->row(5)[32], 10, 10);
    // How many frames the file holds goes along, so the row can say that
    // only the first was converted.
    ASSERT_TRUE(image->metadata().contains("frames"));
    EXPECT_EQ(image->metadata().at("frames"), "2");
}

TEST(LoadImage, AnimatedGifAndAMultiPageTiffGiveTheirFirstFrame) {
    TempDir dir;
    const ImagePtr page = test::make_gradient(PixelLayout::Rgb, 20, 10);
    const struct {
        const char* name;
        Bytes bytes;
        const char* frames;  // nullptr: a still
    } cases[] = {
        {"anim.gif", gif_of(false, 20, 10, 5), "5"},
        {"still.gif", gif_of(false, 20, 10, 1), nullptr},
        {"pages.tif", tiff_of(*page, 0, 2), "3"},
        {"page.tif", tiff_of(*page), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir / c.name, c.bytes);
        const ImagePtr image = load_image(dir / c.name);
        ASSERT_EQ(image->width(), 20);
        ASSERT_EQ(image->height(), 10);
        // The key must be absent for stills, not set to "1", so its mere presence tells that a
        // file holds more frames or pages.
        EXPECT_EQ(image->metadata().contains("frames"), c.frames != nullptr);
        if (c.frames) {
            EXPECT_EQ(image->metadata().at("frames"), c.frames);
        }
    }
}

TEST(LoadImage, SameFileFromSeveralThreadsAtOnce) {
    TempDir dir;
    test::write_file(dir / "shared.jpg", encoded(PixelLayout::Rgb, "JPEG", 200, 150));
    const ImagePtr reference = load_image(dir / "shared.jpg");
    // Sized before any thread starts, so the vector never reallocates while they run, and each
    // thread writes a slot of its own without a lock.
    std::vector<ImagePtr> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = load_image(dir / "shared.jpg"); });
    // All threads must be joined before the results are read, both to see their writes and because
    // destroying a joinable std::thread ends the program.
    for (auto& t : threads) t.join();
    for (const auto& image : results) {
        ASSERT_TRUE(image);
        EXPECT_EQ(std::vector<std::uint8_t>(image->data(), image->data() + image->byte_size()),
                  std::vector<std::uint8_t>(reference->data(),
                                            reference->data() + reference->byte_size()));
    }
}

// ------------------------------------------------------------------ facts about files

TEST(ReadImageInfo, ReportsTheLoadedImage) {
    TempDir dir;
    // A greyscale PNG of two pixels, 7 and 8, whose tRNS chunk names the 16-bit grey value 0x0007
    // as transparent. That colour key has to become a real alpha channel, so the table expects
    // mode LA.
    test::RawPng keyed;
    keyed.width = 2;
    keyed.color_type = 0;
    keyed.samples = {7, 8};
    keyed.trns = {0, 7};
    // Palette PNG and BMP files keep mode P, whereas GIFs are expected as RGB, or RGBA when an
    // index is transparent.
    const struct {
        const char* name;
        Bytes bytes;
        const char* format;
        const char* mode;
        bool transparent;
    } cases[] = {
        {"rgba.png", encoded(PixelLayout::Rgba, "PNG"), "PNG", "RGBA", true},
        {"palette_trns.png", palette_png(true), "PNG", "P", true},
        {"palette.png", palette_png(false), "PNG", "P", false},
        {"grey_colour_key.png", test::make_raw_png(keyed), "PNG", "LA", true},
        {"grey.jpg", encoded(PixelLayout::Grey, "JPEG"), "JPEG", "L", false},
        {"rgb.webp", encoded(PixelLayout::Rgb, "WEBP"), "WEBP", "RGB", false},
        {"rgba.webp", encoded(PixelLayout::Rgba, "WEBP"), "WEBP", "RGBA", true},
        {"palette.bmp", bmp_of(PixelLayout::Palette), "BMP", "P", false},
        {"rgba.bmp", bmp_of(PixelLayout::Rgba), "BMP", "RGBA", true},
        {"opaque.gif", gif_of(false), "GIF", "RGB", false},
        {"transparent.gif", gif_of(true), "GIF", "RGBA", true},
        {"cmyk.tif", tiff_of(*test::make_gradient(PixelLayout::Cmyk, 16, 12)), "TIFF", "CMYK",
         false},
        {"grey_alpha.tif", tiff_of(*test::make_gradient(PixelLayout::GreyAlpha, 16, 12)), "TIFF",
         "LA", true},
        {"sideways.tif", tiff_of(*test::make_gradient(PixelLayout::Rgb, 16, 12), 6), "TIFF", "RGB",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        test::write_file(path, c.bytes);
        const ImagePtr image = load_image(path);
        const LoadedImageInfo info = read_image_info(path);
        EXPECT_EQ(info.path, path);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.mode, c.mode);
        EXPECT_EQ(info.has_transparency, c.transparent);
        // Compared with the loaded image instead of a constant, so sideways.tif, turned from 16x12
        // by its orientation tag, needs no special row.
        EXPECT_EQ(info.width, image->width());
        EXPECT_EQ(info.height, image->height());
        EXPECT_EQ(info.file_size, static_cast<std::int64_t>(c.bytes.size()));
    }
}

TEST(ReadImageInfo, FailsAsLoadImageDoes) {
    TempDir dir;
    fs::create_directory(dir / "folder.png");
    try {
        read_image_info(dir / "folder.png");
        FAIL() << "no error";
    } catch (const NotFoundError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Image file not found: " + path_text(dir / "folder.png"));
    }
    test::write_file(dir / "empty.webp", std::string_view(""));
    EXPECT_THROW(read_image_info(dir / "empty.webp"), ImageLoadError);

    // The check decodes a JPEG at 1/8 scale: damage anywhere in its
    // entropy-coded data must still fail it, as the full decode fails.
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const Bytes whole =
            encode_image(*quadrant_image(600, 400), JpegEncodeOptions{.progressive = progressive});
        // Keeps the first third and then appends FF D9, the JPEG end marker. The file looks
        // properly finished, so the missing data has to be noticed in the scan itself.
        Bytes cut_with_end(whole.begin(),
                           whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 3));
        cut_with_end.push_back(0xFF);
        cut_with_end.push_back(0xD9);
        // The opposite case: nearly all the data is there, but the last 40 bytes are gone,
        // including the end marker.
        Bytes truncated(whole.begin(), whole.end() - 40);
        for (const Bytes* damaged : {&cut_with_end, &truncated}) {
            test::write_file(dir / "damaged.jpg", *damaged);
            // Both functions are checked on the same file, so the cheaper check may not accept a
            // JPEG that the full load refuses.
            EXPECT_THROW(load_image(dir / "damaged.jpg"), ImageLoadError);
            EXPECT_THROW(read_image_info(dir / "damaged.jpg"), ImageLoadError);
        }
    }
}

TEST(LoadImageInfos, InOrderAndStopsAtTheFirstFailure) {
    TempDir dir;
    test::write_file(dir / "a.png", encoded(PixelLayout::Grey, "PNG", 5, 3));
    test::write_file(dir / "b.jpg", encoded(PixelLayout::Rgb, "JPEG", 7, 2));
    // The files are passed in reverse alphabetical order, so results sorted by name would be
    // noticed.
    const auto infos = load_image_infos({dir / "b.jpg", dir / "a.png"});
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].path, dir / "b.jpg");
    EXPECT_EQ(infos[0].width, 7);
    EXPECT_EQ(infos[1].path, dir / "a.png");
    EXPECT_EQ(infos[1].mode, "L");
    EXPECT_TRUE(load_image_infos({}).empty());
    // The missing file stands between two good ones. The error must reach the caller, who gets no
    // partial list even though a.png could be read.
    EXPECT_THROW(load_image_infos({dir / "a.png", dir / "missing.png", dir / "b.jpg"}),
                 NotFoundError);
}

// ------------------------------------------------------------------ format names

TEST(FormatNameToOutputFormat, TableAndCase) {
    // Letter case is ignored, but otherwise the name must match in full: "JPEG " with a trailing
    // space gives nothing. An absent name is valid input and gives an absent result.
    const struct {
        std::optional<std::string_view> name;
        std::optional<std::string> expected;
    } cases[] = {
        {"JPEG", "jpg"},
        {"jpeg", "jpg"},
        {"JPG", "jpg"},
        {"Jpg", "jpg"},
        {"PNG", "png"},
        {"png", "png"},
        {"WEBP", "webp"},
        {"WebP", "webp"},
        {"GIF", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"JPEG ", std::nullopt},
        {"MPO", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? std::string(*c.name) : "(absent)");
        EXPECT_EQ(format_name_to_output_format(c.name), c.expected);
    }
}

// The formats read but never written have none: "keep" gives JPG for them.
TEST(OriginalFormatOf, MapsTheDecoderNameAndFallsBackToWebp) {
    // Two kinds of unwritable name are kept apart: known read-only formats give nullopt, while an
    // unknown or empty name gives Webp. MPO is in the second group, though
    // format_name_to_output_format gives nothing for it.
    const struct {
        const char* name;
        std::optional<OutputFormat> expected;
    } cases[] = {
        {"JPEG", OutputFormat::Jpg}, {"PNG", OutputFormat::Png}, {"WEBP", OutputFormat::Webp},
        {"MPO", OutputFormat::Webp}, {"", OutputFormat::Webp},   {"GIF", std::nullopt},
        {"BMP", std::nullopt},       {"TIFF", std::nullopt},     {"HEIF", std::nullopt},
        {"AVIF", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A single pixel is enough, as the rows differ only in the format name set on the image.
        auto image = RasterImage::create(PixelLayout::Rgb, 1, 1);
        image->set_format_name(c.name);
        EXPECT_EQ(original_format_of(*image), c.expected);
    }
}

}  // namespace
}  // namespace tarnwick
