// SPDX-License-Identifier: GPL-3.0-or-later
// HEIF (HEIC photos of phones) and AVIF through libheif: both read, AVIF
// written (libheif's AV1 encoder, libaom). A picture read comes upright:
// libheif applies the file's own transformations (irot, imir, clap), which
// are what HEIF viewers follow; the EXIF block is kept with Orientation 1,
// so nothing turns the pixels a second time. A picture written is upright
// already and gets no transformation.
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
struct EncoderDeleter {
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct EncodingOptionsDeleter {
    void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};
struct NclxDeleter {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

void check(const heif_error& error) {
    if (error.code != heif_error_Ok)
        throw InvalidValueError(std::string("HEIF: ") +
                                (error.message ? error.message : "unknown error"));
}

bool is_avif(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "avi", 3) == 0;
}

struct OpenedFile {
    std::unique_ptr<heif_context, ContextDeleter> context;
    std::unique_ptr<heif_image_handle, HandleDeleter> handle;
};

OpenedFile open_primary(std::span<const std::uint8_t> bytes) {
    OpenedFile file;
    file.context.reset(heif_context_alloc());
    if (!file.context) throw std::bad_alloc();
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
    header.decoder_bytes = pixels * (header.transparency ? 7 : 5);
    return header;
}

std::string metadata_block(const heif_image_handle* handle, heif_item_id id) {
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    std::string data(size, '\0');
    if (size == 0) return data;
    check(heif_image_handle_get_metadata(handle, id, data.data()));
    return data;
}

void read_metadata(const heif_image_handle* handle, RasterImage& image) {
    const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(handle);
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
            const std::uint32_t offset = static_cast<std::uint8_t>(block[0]) << 24 |
                                         static_cast<std::uint8_t>(block[1]) << 16 |
                                         static_cast<std::uint8_t>(block[2]) << 8 |
                                         static_cast<std::uint8_t>(block[3]);
            if (offset > block.size() - 4) continue;
            const std::string_view tiff = std::string_view(block).substr(4 + offset);
            if (auto upright = exif_for_upright_output(tiff)) image.metadata()["exif"] = *upright;
        } else if (type == "mime" && content &&
                   std::string_view(content) == "application/rdf+xml" &&
                   !image.metadata().contains("xmp")) {
            image.metadata()["xmp"] = metadata_block(handle, id);
        }
    }
}

// What an encoder call failed with, as an IoError: the codec itself failed.
void check_encoding(const heif_error& error) {
    if (error.code != heif_error_Ok)
        throw IoError(std::string("AVIF encoding failed: ") +
                      (error.message ? error.message : "unknown error"));
}

// The encoder's threads for one picture. libaom splits a picture's rows
// among them (row-based multithreading, which it turns on for two threads
// or more); any count from two up gives the same bytes, one alone other
// bytes, so the count is fixed: the preview's estimate and the batch's file
// are always the same bytes. Two or more files of a batch run at once
// already, so more threads would only help the last one.
constexpr int kAvifThreads = 2;

heif_error append_bytes(heif_context*, const void* data, std::size_t size, void* out) {
    auto& bytes = *static_cast<std::vector<std::uint8_t>*>(out);
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), begin, begin + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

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
    check_declared_size(static_cast<std::uint64_t>(header.width > 0 ? header.width : 0),
                        static_cast<std::uint64_t>(header.height > 0 ? header.height : 0),
                        is_avif(bytes) ? "AVIF" : "HEIF");
    if (on_header) on_header(header);

    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    heif_image* decoded = nullptr;
    check(heif_decode_image(
        file.handle.get(), &decoded, heif_colorspace_RGB,
        header.transparency ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
        options.get()));
    const std::unique_ptr<heif_image, ImageDeleter> picture(decoded);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    if (width != header.width || height != header.height)
        throw InvalidValueError("HEIF: the decoder gave an unexpected picture size");
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    if (!plane) throw InvalidValueError("HEIF: the decoder gave no picture");

    ImagePtr image = RasterImage::create_for_overwrite(header.layout, width, height);
    const std::size_t row_bytes = static_cast<std::size_t>(width) * image->channels();
    for (int y = 0; y < height; ++y)
        std::memcpy(image->row(y), plane + static_cast<std::size_t>(y) * stride, row_bytes);
    read_metadata(file.handle.get(), *image);
    image->set_format_name(is_avif(bytes) ? "AVIF" : "HEIF");
    return image;
}

std::vector<std::uint8_t> encode_avif(const RasterImage& image, const AvifEncodeOptions& options,
                                      const EmbeddedMetadata& embed) {
    const bool alpha = image.layout() == PixelLayout::Rgba;
    if (!alpha && image.layout() != PixelLayout::Rgb)
        throw InvalidValueError("Cannot write mode " + image.mode() + " as AVIF");

    const std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context) throw std::bad_alloc();
    heif_encoder* made = nullptr;
    check_encoding(heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &made));
    const std::unique_ptr<heif_encoder, EncoderDeleter> encoder(made);
    check_encoding(heif_encoder_set_lossy_quality(encoder.get(), options.quality));
    check_encoding(heif_encoder_set_parameter_integer(encoder.get(), "speed", options.speed));
    check_encoding(heif_encoder_set_parameter_integer(encoder.get(), "threads", kAvifThreads));
    check_encoding(heif_encoder_set_parameter_string(encoder.get(), "chroma",
                                                     options.full_chroma ? "444" : "420"));

    heif_image* created = nullptr;
    check_encoding(heif_image_create(
        image.width(), image.height(), heif_colorspace_RGB,
        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &created));
    const std::unique_ptr<heif_image, ImageDeleter> picture(created);
    check_encoding(heif_image_add_plane(picture.get(), heif_channel_interleaved, image.width(),
                                        image.height(), 8));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    if (!plane) throw IoError("AVIF encoding failed: no picture plane");
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                    image.row(y), image.stride());

    // The samples are coded as YCbCr with the BT.601 matrix at full range,
    // which an nclx box says. Without a colour profile the box also names
    // sRGB's primaries and transfer; with one, those are left unspecified
    // and the profile, in a second box, says what the RGB is.
    const std::unique_ptr<heif_color_profile_nclx, NclxDeleter> nclx(
        heif_nclx_color_profile_alloc());
    if (!nclx) throw std::bad_alloc();
    const bool profiled = !embed.icc.empty();
    nclx->color_primaries =
        profiled ? heif_color_primaries_unspecified : heif_color_primaries_ITU_R_BT_709_5;
    nclx->transfer_characteristics = profiled ? heif_transfer_characteristic_unspecified
                                              : heif_transfer_characteristic_IEC_61966_2_1;
    nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
    nclx->full_range_flag = 1;
    check_encoding(heif_image_set_nclx_color_profile(picture.get(), nclx.get()));
    if (profiled)
        check_encoding(heif_image_set_raw_color_profile(picture.get(), "prof", embed.icc.data(),
                                                        embed.icc.size()));

    const std::unique_ptr<heif_encoding_options, EncodingOptionsDeleter> encoding(
        heif_encoding_options_alloc());
    if (!encoding) throw std::bad_alloc();
    encoding->save_alpha_channel = 1;
    encoding->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    heif_image_handle* handle = nullptr;
    check_encoding(heif_context_encode_image(context.get(), picture.get(), encoder.get(),
                                             encoding.get(), &handle));
    const std::unique_ptr<heif_image_handle, HandleDeleter> coded(handle);
    if (!embed.exif.empty())
        check_encoding(heif_context_add_exif_metadata(context.get(), coded.get(), embed.exif.data(),
                                                      static_cast<int>(embed.exif.size())));
    if (!embed.xmp.empty())
        check_encoding(heif_context_add_XMP_metadata(context.get(), coded.get(), embed.xmp.data(),
                                                     static_cast<int>(embed.xmp.size())));

    std::vector<std::uint8_t> bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = append_bytes;
    check_encoding(heif_context_write(context.get(), &writer, &bytes));
    return bytes;
}

}  // namespace tarnwick::detail
