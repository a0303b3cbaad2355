// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/codec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include "core/imaging/codec_internal.h"
#include "core/platform/paths.h"
#include "core/platform/system_errors.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace detail {

// Keeps two failures apart: a zero side is an invalid value, while sides or a product too large
// raise the limit error. The sides come in as 64-bit values, so the decoder can test them before
// it narrows them. A BMP height of -2147483648, for example, arrives from read_layout as
// 2147483648, one more than an int holds, and is refused here ahead of the cast to int.
void check_declared_size(std::uint64_t width, std::uint64_t height, std::string_view codec) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width == 0 || height == 0) {
        throw InvalidValueError(std::string(codec) + ": invalid image size " + size);
    }
    constexpr auto int_max = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    // Both sides fit in 32 bits here, so the product cannot overflow.
    if (width > int_max || height > int_max || width * height > MAX_IMAGE_PIXELS) {
        throw PixelLimitError(std::string(codec) + ": image size " + size +
                              " exceeds the limit of " + std::to_string(MAX_IMAGE_PIXELS) +
                              " pixels");
    }
}

// Removes the prefix once at most; data shorter than six bytes or without it is copied unchanged,
// and data that is only the prefix gives an empty string.
std::string exif_without_prefix(const std::uint8_t* data, std::size_t size) {
    // Spelled as an array because a string literal would add a terminating zero, making sizeof 7
    // and the comparison one byte too long.
    static constexpr char prefix[] = {'E', 'x', 'i', 'f', '\0', '\0'};
    if (size >= sizeof prefix && std::memcmp(data, prefix, sizeof prefix) == 0) {
        data += sizeof prefix;
        size -= sizeof prefix;
    }
    // The size is passed explicitly since Exif data holds zero bytes, at which a plain C string
    // would end.
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Serves only the header callback: decode_image calls it just before decode_png, which gets the
// same bytes again and does not use this result.
ImageHeader probe_png(std::span<const std::uint8_t> bytes) {
    // Signature (8), IHDR length and type (8), then width, height, bit depth,
    // colour type. Nothing is refused here: a short file, a missing IHDR or a
    // size out of bounds is left to libpng and our size check, which name the
    // fault; such a header has zero sides.
    ImageHeader header;
    header.format = ImageFormat::Png;
    // 29 bytes are the 8 of the signature, 4 of length, 4 of type and the 13 of the IHDR data, so
    // every fixed offset read below lies inside the span.
    if (bytes.size() < 29 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return header;
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
               (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
    };
    const std::uint32_t width = be32(16);
    const std::uint32_t height = be32(20);
    // The sides are tested singly first, so both casts to int below keep their value; the product
    // is taken in 64 bits, where two 31-bit sides cannot overflow.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
        std::uint64_t{width} * height > MAX_IMAGE_PIXELS)
        return header;
    header.width = static_cast<int>(width);
    header.height = static_cast<int>(height);
    // The colour type alone decides here, so transparency is set just for the two types with an
    // alpha channel. Type 2, and any value PNG does not define, takes the default.
    switch (bytes[25]) {
        case 0:
            header.layout = PixelLayout::Grey;
            break;
        case 3:
            header.layout = PixelLayout::Palette;
            break;
        case 4:
            header.layout = PixelLayout::GreyAlpha;
            header.transparency = true;
            break;
        case 6:
            header.layout = PixelLayout::Rgba;
            header.transparency = true;
            break;
        default:
            header.layout = PixelLayout::Rgb;
            break;
    }
    return header;
}

}  // namespace detail

namespace {

// Returns false when the data ends before the signature does, so callers may pass spans of any
// length, an empty one included. The signature arrives as a string_view built from a literal,
// which stops at the first zero byte; one containing a zero would need its length given.
bool starts_with(std::span<const std::uint8_t> bytes, std::size_t offset,
                 std::string_view signature) {
    if (bytes.size() < offset + signature.size()) return false;
    return std::memcmp(bytes.data() + offset, signature.data(), signature.size()) == 0;
}

// The name a decoded image carries (HEIF names itself HEIF or AVIF).
std::string format_name_of(ImageFormat format) {
    switch (format) {
        case ImageFormat::Jpeg:
            return "JPEG";
        case ImageFormat::Png:
            return "PNG";
        case ImageFormat::Webp:
            return "WEBP";
        case ImageFormat::Bmp:
            return "BMP";
        case ImageFormat::Gif:
            return "GIF";
        case ImageFormat::Tiff:
            return "TIFF";
        case ImageFormat::Heif:
            return "HEIF";
        case ImageFormat::Unknown:
            break;
    }
    return {};
}

// The platform's own text for an errno value ("Permission denied").
std::string platform_text(int error_number, const char* fallback) {
    // Zero means that no call left a reason behind, and the category's text for zero would
    // describe a success, so the caller's own words are used.
    if (error_number == 0) return fallback;
    return std::generic_category().message(error_number);
}

// An errno of 0 becomes an empty error_code, so code that tests it sees that no system reason is
// known.
std::error_code errno_code(int error_number) {
    return error_number == 0 ? std::error_code()
                             : std::error_code(error_number, std::generic_category());
}

// IoError "{platform text}: {path}" for an errno value, with its code.
IoError errno_error(int error_number, const char* fallback, const std::filesystem::path& path) {
    return IoError(platform_text(error_number, fallback) + ": " + path_text(path),
                   errno_code(error_number));
}

}  // namespace

// The order is part of the result, as the first match wins. RIFF is a container shared with other
// kinds of file, so WEBP must also stand at offset 8. read_image_file passes only the first 32
// bytes, so a test added here must manage with those.
ImageFormat identify_format(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, 0, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
    if (starts_with(bytes, 0, "\x89PNG\r\n\x1A\n")) return ImageFormat::Png;
    if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return ImageFormat::Webp;
    if (starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a")) return ImageFormat::Gif;
    if (detail::is_tiff_signature(bytes)) return ImageFormat::Tiff;
    if (detail::is_bmp_signature(bytes)) return ImageFormat::Bmp;
#ifdef TARNWICK_WITH_HEIF
    if (detail::is_heif_brand(bytes)) return ImageFormat::Heif;
#endif
    return ImageFormat::Unknown;
}

namespace {

// Opens `path` for reading with the loader's error kinds.
std::ifstream open_for_reading(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Tested before ec, because a missing file may set ec as well and would then be reported as a
    // general I/O error.
    if (status.type() == std::filesystem::file_type::not_found) {
        throw NotFoundError(platform_text(ENOENT, "") + ": " + path_text(path), errno_code(ENOENT));
    }
    if (ec) throw_io_error(ec, path);
    // On Linux a directory can be opened for reading and fails only at the first read, so it is
    // turned away here with the fitting error.
    if (status.type() == std::filesystem::file_type::directory) {
        throw errno_error(EISDIR, "", path);
    }

    // Streams do not say why they failed. Clearing errno first means that a value found afterwards
    // comes from this attempt and not from an older call; if it is still 0, the fallback text is
    // used.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error_number = errno;
        // The file can vanish between the status call and the open, and callers should get the
        // same NotFoundError for it.
        if (error_number == ENOENT) {
            throw NotFoundError(platform_text(error_number, "") + ": " + path_text(path),
                                errno_code(error_number));
        }
        throw errno_error(error_number, "Cannot open file", path);
    }
    return in;
}

// Appends the rest of the stream to `bytes`, which already holds `have`
// bytes of a file of `size` bytes.
void read_rest(std::ifstream& in, const std::filesystem::path& path, std::uint64_t size,
               std::vector<std::uint8_t>& bytes) {
    const std::size_t have = bytes.size();
    // Covers a file already read whole by the signature check, and keeps the subtraction below
    // from wrapping around.
    if (size <= have) return;
    bytes.resize(static_cast<std::size_t>(size));
    errno = 0;
    in.read(reinterpret_cast<char*>(bytes.data() + have),
            static_cast<std::streamsize>(size - have));
    // A file that shrank since the size was taken keeps what was there.
    bytes.resize(have + static_cast<std::size_t>(in.gcount()));
    // Tests bad() and not fail(), since reaching the end early sets the fail bit too. With 32
    // bytes held of a declared 1000 and the file cut to 600, the read delivers 568, the vector
    // ends at 600 and no error is raised.
    if (in.bad()) {
        throw errno_error(errno, "Cannot read file", path);
    }
}

}  // namespace

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in = open_for_reading(path);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes;
    // An empty file gives an empty vector. A stream that cannot seek reports a size of -1 and has
    // failed, which leads to the error below.
    if (size > 0) {
        read_rest(in, path, static_cast<std::uint64_t>(size), bytes);
    } else if (!in) {
        throw errno_error(errno, "Cannot read file", path);
    }
    return bytes;
}

std::vector<std::uint8_t> read_image_file(const std::filesystem::path& path) {
    std::ifstream in = open_for_reading(path);
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (end < 0 || !in) throw errno_error(errno, "Cannot read file", path);
    const auto size = static_cast<std::uint64_t>(end);

    // Enough for every signature identify_format knows.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, 32)));
    errno = 0;
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw errno_error(errno, "Cannot read file", path);
    // Identified before the size is checked, so a huge file that is no image is reported as
    // unidentified and not as too large.
    if (identify_format(bytes) == ImageFormat::Unknown)
        throw UnidentifiedImageError("Cannot identify image data");
    // Has to come before read_rest, which allocates the full size at once.
    if (size > MAX_IMAGE_FILE_BYTES) {
        throw PixelLimitError("file of " + std::to_string(size) + " bytes exceeds the limit of " +
                              std::to_string(MAX_IMAGE_FILE_BYTES) + " bytes for an image file");
    }
    // The stream already stands behind the signature bytes, so reading goes on from there.
    read_rest(in, path, size, bytes);
    return bytes;
}

ImagePtr decode_image(std::span<const std::uint8_t> bytes) { return decode_image(bytes, {}); }

// For PNG and WebP the header is probed and reported here, before decoding starts; the other
// decoders are handed the callback. An exception thrown by the callback therefore stops a PNG or
// WebP before its pixels are decoded.
ImagePtr decode_image(std::span<const std::uint8_t> bytes, const HeaderCallback& on_header,
                      DecodeDepth depth) {
    ImagePtr image;
    const ImageFormat format = identify_format(bytes);
    switch (format) {
        case ImageFormat::Jpeg:
            // The JPEG decoder reads its header itself and may decode smaller.
            image = detail::decode_jpeg(bytes, on_header, depth);
            break;
        case ImageFormat::Png:
            if (on_header) on_header(detail::probe_png(bytes));
            image = detail::decode_png(bytes);
            break;
        case ImageFormat::Webp:
            if (on_header) on_header(detail::probe_webp(bytes));
            image = detail::decode_webp(bytes);
            break;
        case ImageFormat::Bmp:
            image = detail::decode_bmp(bytes, on_header);
            break;
        case ImageFormat::Gif:
            image = detail::decode_gif(bytes, on_header);
            break;
        case ImageFormat::Tiff:
            image = detail::decode_tiff(bytes, on_header);
            break;
        case ImageFormat::Heif:
#ifdef TARNWICK_WITH_HEIF
            // Returns directly, because the shared set_format_name below would replace the name
            // the decoder chose.
            return detail::decode_heif(bytes, on_header);  // names itself HEIF or AVIF
#endif
        // In a build without HEIF the case above has no statement of its own and falls through to
        // this error.
        case ImageFormat::Unknown:
            throw UnidentifiedImageError("Cannot identify image data");
    }
    image->set_format_name(format_name_of(format));
    return image;
}

int jpeg_scaled_dimension(int full, int denominator) {
    // Also keeps zero and negative denominators away from the division.
    if (denominator <= 1) return full;
    // libjpeg: ceil(full / denominator).
    return static_cast<int>((static_cast<long long>(full) + denominator - 1) / denominator);
}

std::vector<std::uint8_t> encode_image(const RasterImage& image, const EncoderOptions& options,
                                       const EmbeddedMetadata& embed) {
    if (image.released()) throw InvalidValueError("Cannot encode a released image");
    if (const auto* jpeg = std::get_if<JpegEncodeOptions>(&options)) {
        if (jpeg->quality < 0 || jpeg->quality > 100)
            throw InvalidValueError("Encoder option \"quality\" must be between 0 and 100, not " +
                                    std::to_string(jpeg->quality));
        return detail::encode_jpeg(image, *jpeg, embed);
    }
    if (const auto* png = std::get_if<PngEncodeOptions>(&options))
        return detail::encode_png(image, *png, embed);
    // The last alternative: std::get throws std::bad_variant_access should the variant ever hold
    // another type.
    const auto& webp = std::get<WebpEncodeOptions>(options);
    if (webp.method < 0 || webp.method > 6)
        throw InvalidValueError("Encoder option \"method\" must be between 0 and 6, not " +
                                std::to_string(webp.method));
    return detail::encode_webp(image, webp, embed);
}

// Opening truncates, so the previous content of the path is gone even if the write then fails.
void write_file_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw errno_error(errno, "Cannot create file", path);
    }
    errno = 0;
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Pushes the buffered bytes out now, so that a full disk shows up while errno still belongs to
    // this write.
    out.flush();
    int error_number = errno;
    bool failed = !out;
    out.close();
    // Closing can fail by itself. An earlier failure keeps its own errno, as close may have
    // changed the value since.
    if (!failed && out.fail()) {
        failed = true;
        error_number = errno;
    }
    if (failed) {
        // A half-written image is worse than none (a device such as a full
        // disk's special file is left alone).
        std::error_code ignored;
        // Errors of the removal are dropped, so the caller learns why the write failed and not why
        // the clean-up did.
        if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::remove(path, ignored);
        throw errno_error(error_number, "Cannot write file", path);
    }
}

}  // namespace tarnwick
