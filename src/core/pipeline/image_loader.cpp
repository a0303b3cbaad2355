// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/pipeline/image_loader.h"

#include <system_error>

#include "core/imaging/codec.h"
#include "core/imaging/exif.h"
#include "core/pipeline/plan.h"
#include "core/platform/paths.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace {

// Opens image files for the pipeline and gathers the facts the file list shows. A path passes two
// checks, for a regular file and for a supported extension; then its bytes are read whole, decoded
// and turned upright by the EXIF orientation kept in the metadata. read_image_info takes the same
// route with a header callback that asks for a small JPEG decode. The helpers at the end turn a
// decoder's format name, compared in upper case, into the output format that planning starts from.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The error_code overload answers false when the status cannot be read, where the other overload
// would throw, so such a path counts as no file.
bool names_regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Turns a decoded image upright. The decoded image already holds no tie to
// the file, so it is returned as it is unless the orientation asks for new
// pixels: no pixel is copied without need.
ImagePtr upright(ImagePtr image) {
    const auto exif = image->metadata().find("exif");
    if (exif == image->metadata().end()) return image;
    const std::optional<int> orientation = read_exif_orientation(exif->second);
    // EXIF orientation 1 is upright already and values outside 1 to 8 have no meaning, so both
    // keep the pixels they have.
    if (!orientation || *orientation < 2 || *orientation > 8) return image;

    ImagePtr upright = apply_orientation(*image, *orientation);
    // The turned image must carry the format name, because read_image_info and original_format_of
    // read it from whichever image load_image returns.
    upright->set_format_name(image->format_name());
    image->release();
    return upright;
}

}  // namespace

bool is_supported_image(const std::filesystem::path& path) {
    // The extension alone is not enough: a directory named photo.png fails the first test.
    return names_regular_file(path) && is_supported_extension(lower_suffix(path));
}

bool has_transparency(const RasterImage& image) {
    switch (image.layout()) {
        case PixelLayout::Rgba:
        case PixelLayout::GreyAlpha:
            return true;
        case PixelLayout::Palette:
            return image.metadata().contains("transparency");
        default:
            return false;
    }
}

ImagePtr load_image(const std::filesystem::path& path) { return load_image(path, {}); }

ImagePtr load_image(const std::filesystem::path& path, const HeaderCallback& on_header,
                    DecodeDepth depth) {
    const std::string shown = path_text(path);
    // Existence is tested first, so a missing file with an unsupported extension is reported as
    // missing.
    if (!names_regular_file(path)) throw NotFoundError("Image file not found: " + shown);
    if (!is_supported_extension(lower_suffix(path))) {
        throw UnsupportedFormatError("Unsupported image extension: " +
                                     name_suffix(path_text(path.filename())));
    }

    // Both checks above stay outside the try block, so their errors reach the caller with their
    // own types and are not wrapped in ImageLoadError.
    try {
        ImagePtr image;
        {
            // The inner block frees the file's bytes before upright may allocate a second image;
            // without it the file and both images would be held at once.
            const std::vector<std::uint8_t> bytes = read_image_file(path);
            image = decode_image(bytes, on_header, depth);
        }
        // The turn happens inside the try block, so an IoError or InvalidValueError raised by it
        // is wrapped like a decoding error.
        return upright(std::move(image));
    } catch (const UnidentifiedImageError&) {
        // Tested first: it is an IoError too.
        throw ImageLoadError("Cannot identify image file: " + shown, std::current_exception());
    } catch (const IoError& error) {
        throw ImageLoadError("Failed to load image file: " + shown + " (" + error.what() + ")",
                             std::current_exception());
    } catch (const InvalidValueError& error) {
        throw ImageLoadError("Failed to load image file: " + shown + " (" + error.what() + ")",
                             std::current_exception());
    }
}

LoadedImageInfo read_image_info(const std::filesystem::path& path) {
    std::int64_t file_size = 0;
    // The size stays 0 when it cannot be read; a path that is no regular file then makes
    // load_image below throw NotFoundError.
    if (names_regular_file(path)) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec) file_size = static_cast<std::int64_t>(size);
    }
    // Every byte is decoded, so damage anywhere is found; a JPEG only at
    // 1/8 scale, which still reads all of its entropy-coded data but spares
    // the full inverse DCT. Its size is then the header's, turned upright.
    std::optional<ImageHeader> jpeg_header;
    const ImagePtr image = load_image(path, [&](const ImageHeader& header) {
        if (header.format != ImageFormat::Jpeg) return 1;
        jpeg_header = header;
        return 8;
    });
    // A JPEG read at 1/8 knows its full size from the header.
    const PixelSize size =
        jpeg_header ? upright_size(*jpeg_header) : PixelSize{image->width(), image->height()};
    // The facts are taken from the image before it is released; mode and transparency come from
    // the decoded image even when the size came from the header.
    LoadedImageInfo info{path,          image->format_name(),     size.width, size.height,
                         image->mode(), has_transparency(*image), file_size};
    image->release();
    return info;
}

std::vector<LoadedImageInfo> load_image_infos(const std::vector<std::filesystem::path>& paths) {
    std::vector<LoadedImageInfo> infos;
    infos.reserve(paths.size());
    // Results keep the order of the paths, duplicates included. An exception from one file ends
    // the loop, and no list is returned.
    for (const auto& path : paths) infos.push_back(read_image_info(path));
    return infos;
}

std::optional<std::string> format_name_to_output_format(std::optional<std::string_view> name) {
    if (!name || name->empty()) return std::nullopt;
    const std::string upper = upper_ascii(*name);
    if (upper == "JPEG" || upper == "JPG") return "jpg";
    if (upper == "PNG") return "png";
    if (upper == "WEBP") return "webp";
    return std::nullopt;
}

// facts_of_header in plan.cpp makes the same choice from the header alone. The two must agree,
// since plan_for_decoded reuses a header plan only when this gives JPG.
std::optional<OutputFormat> original_format_of(const RasterImage& image) {
    switch (image_format_from_name(image.format_name())) {
        case ImageFormat::Heif:
        case ImageFormat::Bmp:
        case ImageFormat::Gif:
        case ImageFormat::Tiff:
            return std::nullopt;  // read, never written
        default:
            break;
    }
    const auto value = format_name_to_output_format(image.format_name());
    if (value) {
        if (const auto format = try_parse_enum<OutputFormat>(*value)) return *format;
    }
    return OutputFormat::Webp;
}

}  // namespace tarnwick
