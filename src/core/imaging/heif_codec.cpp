// SPDX-License-Identifier: GPL-3.0-or-later
// HEIF (HEIC photos of phones) and AVIF through libheif, decoding only. The
// picture comes upright: libheif applies the file's own transformations
// (irot, imir, clap), which are what HEIF viewers follow; the EXIF block is
// kept with Orientation 1, so nothing turns the pixels a second time.
#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/imaging/codec_internal.h"
#include "core/imaging/exif.h"
#include "core/vocabulary/errors.h"

namespace tarnwick::detail {

namespace {

// unique_ptr calls a deleter only for a non-null pointer, so these need no null test even when
// opening or decoding stops halfway.
struct ContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// libheif returns its errors by value, so a result that does not pass through here goes unnoticed.
// Throwing is fine at every call because the objects already obtained sit in unique_ptrs.
void check(const heif_error& error) {
    if (error.code != heif_error_Ok)
        throw InvalidValueError(std::string("HEIF: ") +
                                (error.message ? error.message : "unknown error"));
}

// Compares three bytes of the major brand at offset 8, so both "avif" and "avis" match. The answer
// only picks the name used in messages and in the image, not how the file is decoded; a file
// branded "mif1" is called HEIF whatever it holds.
bool is_avif(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "avi", 3) == 0;
}

// Members are destroyed in reverse order, so the handle is released before the context it came
// from.
struct OpenedFile {
    std::unique_ptr<heif_context, ContextDeleter> context;
    std::unique_ptr<heif_image_handle, HandleDeleter> handle;
};

OpenedFile open_primary(std::span<const std::uint8_t> bytes) {
    OpenedFile file;
    file.context.reset(heif_context_alloc());
    if (!file.context) throw std::bad_alloc();
    // The context reads straight from the caller's bytes, which must therefore stay alive and
    // unchanged for as long as the returned OpenedFile.
    check(heif_context_read_from_memory_without_copy(file.context.get(), bytes.data(), bytes.size(),
                                                     nullptr));
    heif_image_handle* handle = nullptr;
    check(heif_context_get_primary_image_handle(file.context.get(), &handle));
    file.handle.reset(handle);
    return file;
}

ImageHeader header_of(const heif_image_handle* handle) {
    ImageHeader header;
    header.format = ImageFormat::Heif;
    // The size after the file's transformations: what the picture will be.
    header.width = heif_image_handle_get_width(handle);
    header.height = heif_image_handle_get_height(handle);
    header.transparency = heif_image_handle_has_alpha_channel(handle) != 0;
    header.layout = header.transparency ? PixelLayout::Rgba : PixelLayout::Rgb;
    // The coded planes (4:2:0 at most 1.5 bytes a pixel, alpha beside) and
    // libheif's interleaved copy before ours.
    const auto pixels = static_cast<std::uint64_t>(header.width > 0 ? header.width : 0) *
                        static_cast<std::uint64_t>(header.height > 0 ? header.height : 0);
    // Without alpha 1.5 + 3 bytes a pixel are rounded up to 5, with alpha 1.5 + 1 + 4 up to 7: a
    // 4000x3000 photo without alpha counts as 60,000,000 bytes. Sides below zero were taken as 0
    // above, since the cast would turn them into huge numbers.
    header.decoder_bytes = pixels * (header.transparency ? 7 : 5);
    return header;
}

// An empty block gives an empty string, but a block that cannot be read throws and so fails the
// whole decode, unlike a colour profile, which read_metadata then leaves out.
std::string metadata_block(const heif_image_handle* handle, heif_item_id id) {
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    std::string data(size, '\0');
    if (size == 0) return data;
    check(heif_image_handle_get_metadata(handle, id, data.data()));
    return data;
}

void read_metadata(const heif_image_handle* handle, RasterImage& image) {
    const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(handle);
    // Only these two types carry ICC bytes; a profile given as nclx code numbers is not kept.
    if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
        std::string icc(heif_image_handle_get_raw_color_profile_size(handle), '\0');
        if (!icc.empty() &&
            heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok)
            image.metadata()["icc"] = std::move(icc);
    }
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    if (count <= 0) return;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
    for (const heif_item_id id : ids) {
        const char* kind = heif_image_handle_get_metadata_type(handle, id);
        const std::string type = kind ? kind : "";
        const char* content = heif_image_handle_get_metadata_content_type(handle, id);
        if (type == "Exif" && !image.metadata().contains("exif")) {
            // A 4-byte offset from its end to the TIFF header comes first.
            const std::string block = metadata_block(handle, id);
            if (block.size() < 4) continue;
            // The offset is big-endian: 00 00 00 06 gives 6, which skips an "Exif\0\0" prefix. The
            // casts keep bytes from 0x80 up from being sign-extended where char is signed.
            const std::uint32_t offset = static_cast<std::uint8_t>(block[0]) << 24 |
                                         static_cast<std::uint8_t>(block[1]) << 16 |
                                         static_cast<std::uint8_t>(block[2]) << 8 |
                                         static_cast<std::uint8_t>(block[3]);
            // The size is at least 4 here, so the subtraction cannot wrap. An offset equal to it
            // leaves an empty view, which is still a valid substr.
            if (offset > block.size() - 4) continue;
            const std::string_view tiff = std::string_view(block).substr(4 + offset);
            // A block that gives nothing leaves "exif" unset, so a later Exif block can still fill
            // it.
            if (auto upright = exif_for_upright_output(tiff)) image.metadata()["exif"] = *upright;
        } else if (type == "mime" && content &&
                   std::string_view(content) == "application/rdf+xml" &&
                   !image.metadata().contains("xmp")) {
            image.metadata()["xmp"] = metadata_block(handle, id);
        }
    }
}

}  // namespace

// Needs 12 bytes: the box size, "ftyp" and the major brand. The compatible brands that follow are
// not looked at.
bool is_heif_brand(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0) return false;
    static constexpr const char* kBrands[] = {"heic", "heix", "heim", "heis", "hevc",
                                              "hevx", "mif1", "msf1", "avif", "avis"};
    for (const char* brand : kBrands)
        if (std::memcmp(bytes.data() + 8, brand, 4) == 0) return true;
    return false;
}

ImagePtr decode_heif(std::span<const std::uint8_t> bytes, const HeaderCallback& on_header) {
    const OpenedFile file = open_primary(bytes);
    const ImageHeader header = header_of(file.handle.get());
    // Checked before the callback and before libheif decodes, so a refused size costs no pixel
    // memory.
    check_declared_size(static_cast<std::uint64_t>(header.width > 0 ? header.width : 0),
                        static_cast<std::uint64_t>(header.height > 0 ? header.height : 0),
                        is_avif(bytes) ? "AVIF" : "HEIF");
    // The callback's answer is not used: there is no reduced decoding here as decode_jpeg has.
    if (on_header) on_header(header);

    // The default options leave the file's transformations on, which the size in the header counts
    // on.
    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    heif_image* decoded = nullptr;
    check(heif_decode_image(
        file.handle.get(), &decoded, heif_colorspace_RGB,
        header.transparency ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
        options.get()));
    const std::unique_ptr<heif_image, ImageDeleter> picture(decoded);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    // The size check and the callback relied on the header's size, so a picture of another size is
    // refused.
    if (width != header.width || height != header.height)
        throw InvalidValueError("HEIF: the decoder gave an unexpected picture size");
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    if (!plane) throw InvalidValueError("HEIF: the decoder gave no picture");

    ImagePtr image = RasterImage::create(header.layout, width, height);
    const std::size_t row_bytes = static_cast<std::size_t>(width) * image->channels();
    // Rows are copied one by one because libheif may pad them: stride can exceed row_bytes, which
    // is 300 for 100 RGB pixels.
    for (int y = 0; y < height; ++y)
        std::memcpy(image->row(y), plane + static_cast<std::size_t>(y) * stride, row_bytes);
    read_metadata(file.handle.get(), *image);
    image->set_format_name(is_avif(bytes) ? "AVIF" : "HEIF");
    return image;
}

}  // namespace tarnwick::detail
