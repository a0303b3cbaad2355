// SPDX-License-Identifier: GPL-3.0-or-later
// WebP through libwebp (still images), libwebpdemux (the first frame of an
// animation and the EXIF chunk). libwebp reports failures as status codes, so
// no jumps are needed here; the handles are owned by small RAII holders.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/imaging/codec_internal.h"
#include "core/imaging/pixel_convert.h"
#include "core/vocabulary/errors.h"

namespace tarnwick::detail {

namespace {

// The VP8 and VP8L bitstreams store each side in 14 bits.
constexpr int kWebpMaxDimension = 16383;

std::string status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OK:
            return "ok";
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported feature";
        case VP8_STATUS_SUSPENDED:
            return "suspended";
        case VP8_STATUS_USER_ABORT:
            return "aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "not enough data (truncated file)";
    }
    return "unknown error";
}

std::string encoder_error_text(WebPEncodingError error) {
    switch (error) {
        case VP8_ENC_OK:
            return "ok";
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "out of memory while flushing the bitstream";
        case VP8_ENC_ERROR_NULL_PARAMETER:
            return "a pointer parameter is missing";
        case VP8_ENC_ERROR_INVALID_CONFIGURATION:
            return "invalid configuration";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "bad picture dimension";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
            return "partition #0 is too big";
        case VP8_ENC_ERROR_PARTITION_OVERFLOW:
            return "a partition is too big";
        case VP8_ENC_ERROR_BAD_WRITE:
            return "cannot write the output";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "file is bigger than 4 GiB";
        case VP8_ENC_ERROR_USER_ABORT:
            return "aborted";
        case VP8_ENC_ERROR_LAST:
            break;
    }
    return "unknown error";
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

// The metadata chunks are optional: a container the demuxer cannot read
// simply has none.
void read_metadata_chunks(const WebPData& data, RasterImage& image) {
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    if (!demux) return;
    const struct {
        const char* fourcc;
        const char* key;
    } kinds[] = {{"EXIF", "exif"}, {"ICCP", "icc"}, {"XMP ", "xmp"}};
    for (const auto& kind : kinds) {
        WebPChunkIterator chunk;
        if (!WebPDemuxGetChunk(demux.get(), kind.fourcc, 1, &chunk)) continue;
        if (chunk.chunk.size > 0) {
            image.metadata()[kind.key] =
                kind.key == std::string_view("exif")
                    ? exif_without_prefix(chunk.chunk.bytes, chunk.chunk.size)
                    : std::string(reinterpret_cast<const char*>(chunk.chunk.bytes),
                                  chunk.chunk.size);
        }
        WebPDemuxReleaseChunkIterator(&chunk);
    }
}

struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// The encoded file again as an extended one with the metadata chunks (the
// muxer writes VP8X with their flags and puts each chunk in its place).
std::vector<std::uint8_t> with_metadata(const std::uint8_t* bytes, std::size_t size,
                                        const EmbeddedMetadata& embed) {
    const WebPData encoded{bytes, size};
    std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&encoded, 0));
    if (!mux) throw IoError("WebP encoding failed: cannot add metadata");
    const struct {
        const char* fourcc;
        const std::string& payload;
    } chunks[] = {{"ICCP", embed.icc}, {"EXIF", embed.exif}, {"XMP ", embed.xmp}};
    for (const auto& chunk : chunks) {
        if (chunk.payload.empty()) continue;
        const WebPData payload{reinterpret_cast<const std::uint8_t*>(chunk.payload.data()),
                               chunk.payload.size()};
        if (WebPMuxSetChunk(mux.get(), chunk.fourcc, &payload, 1) != WEBP_MUX_OK)
            throw IoError(std::string("WebP encoding failed: cannot add the ") + chunk.fourcc +
                          " chunk");
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
        throw IoError("WebP encoding failed: cannot add metadata");
    std::vector<std::uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return out;
}

// The first frame as composed on the canvas. An animation starts from a
// transparent canvas and its first frame is drawn without blending, so the
// frame is decoded straight into our image at its offset, and the rest stays
// zero (transparent, or black without alpha). libwebp's animation decoder
// would hold two canvases of its own besides; this holds only our image and
// the frame decoder's buffers.
ImagePtr decode_first_frame(const WebPData& data, bool has_alpha) {
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    if (!demux) throw InvalidValueError("WebP: cannot read the animation (damaged or truncated)");
    const std::uint32_t canvas_width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t canvas_height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    check_declared_size(canvas_width, canvas_height, "WebP");

    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
        throw InvalidValueError("WebP: cannot decode the first animation frame");
    struct FrameRelease {
        WebPIterator* it;
        ~FrameRelease() { WebPDemuxReleaseIterator(it); }
    } release{&frame};
    if (frame.width <= 0 || frame.height <= 0 || frame.x_offset < 0 || frame.y_offset < 0 ||
        static_cast<std::uint64_t>(frame.x_offset) + static_cast<std::uint64_t>(frame.width) >
            canvas_width ||
        static_cast<std::uint64_t>(frame.y_offset) + static_cast<std::uint64_t>(frame.height) >
            canvas_height)
        throw InvalidValueError("WebP: the first animation frame lies outside the canvas");

    auto image =
        RasterImage::create(has_alpha ? PixelLayout::Rgba : PixelLayout::Rgb,
                            static_cast<int>(canvas_width), static_cast<int>(canvas_height));
    std::memset(image->data(), 0, image->byte_size());
    const std::size_t channels = static_cast<std::size_t>(image->channels());
    std::uint8_t* origin = image->row(frame.y_offset) + frame.x_offset * channels;

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw IoError("WebP: decoder version mismatch");
    config.output.colorspace = has_alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = origin;
    config.output.u.RGBA.stride = static_cast<int>(image->stride());
    config.output.u.RGBA.size =
        static_cast<std::size_t>(image->data() + image->byte_size() - origin);
    const VP8StatusCode decoded = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (decoded != VP8_STATUS_OK)
        throw InvalidValueError("WebP: cannot decode the first animation frame (" +
                                status_text(decoded) + ")");
    const std::uint32_t frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
    if (frames > 1) image->metadata()["frames"] = std::to_string(frames);
    return image;
}

struct PictureHolder {
    WebPPicture picture;
    WebPMemoryWriter writer;
    bool picture_ready = false;

    PictureHolder() { WebPMemoryWriterInit(&writer); }
    PictureHolder(const PictureHolder&) = delete;
    PictureHolder& operator=(const PictureHolder&) = delete;
    ~PictureHolder() {
        if (picture_ready) WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
    }
};

}  // namespace

ImageHeader probe_webp(std::span<const std::uint8_t> bytes) {
    ImageHeader header;
    header.format = ImageFormat::Webp;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return header;
    if (features.width <= 0 || features.height <= 0 ||
        static_cast<std::uint64_t>(features.width) * static_cast<std::uint64_t>(features.height) >
            MAX_IMAGE_PIXELS)
        return header;  // the decoder names the fault
    header.width = features.width;
    header.height = features.height;
    header.transparency = features.has_alpha != 0;
    header.layout = header.transparency ? PixelLayout::Rgba : PixelLayout::Rgb;
    const auto pixels =
        static_cast<std::uint64_t>(features.width) * static_cast<std::uint64_t>(features.height);
    // The lossless decoder builds the whole image as 32-bit ARGB before it
    // hands rows over; the lossy one decodes a transparency plane of a byte
    // per pixel; an animation's first frame may be either, as large as the
    // canvas.
    if (features.has_animation || features.format == 2) {
        header.decoder_bytes = pixels * 4;
    } else if (features.has_alpha) {
        header.decoder_bytes = pixels;
    }
    return header;
}

ImagePtr decode_webp(std::span<const std::uint8_t> bytes) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) throw InvalidValueError("WebP: " + status_text(status));
    // For an animation these are the canvas sides; refused before the
    // animation decoder allocates its canvas.
    check_declared_size(static_cast<std::uint64_t>(std::max(features.width, 0)),
                        static_cast<std::uint64_t>(std::max(features.height, 0)), "WebP");

    const WebPData data{bytes.data(), bytes.size()};
    ImagePtr image;
    if (features.has_animation) {
        image = decode_first_frame(data, features.has_alpha != 0);
    } else {
        image = RasterImage::create(features.has_alpha ? PixelLayout::Rgba : PixelLayout::Rgb,
                                    features.width, features.height);
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) throw IoError("WebP: decoder version mismatch");
        config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = image->data();
        config.output.u.RGBA.stride = static_cast<int>(image->stride());
        config.output.u.RGBA.size = image->byte_size();
        const VP8StatusCode decoded = WebPDecode(bytes.data(), bytes.size(), &config);
        WebPFreeDecBuffer(&config.output);
        if (decoded != VP8_STATUS_OK) throw InvalidValueError("WebP: " + status_text(decoded));
    }
    read_metadata_chunks(data, *image);
    return image;
}

std::vector<std::uint8_t> encode_webp(const RasterImage& image, const WebpEncodeOptions& options,
                                      const EmbeddedMetadata& embed) {
    const bool alpha = image.layout() == PixelLayout::Rgba;
    if (!alpha && image.layout() != PixelLayout::Rgb) {
        throw InvalidValueError("Cannot write mode " + image.mode() + " as WebP");
    }
    if (image.width() > kWebpMaxDimension || image.height() > kWebpMaxDimension) {
        throw InvalidValueError("WebP cannot store " + std::to_string(image.width()) + "x" +
                                std::to_string(image.height()) +
                                " pixels: each side is limited to " +
                                std::to_string(kWebpMaxDimension));
    }

    WebPConfig config;
    if (!WebPConfigInit(&config)) throw IoError("WebP: encoder version mismatch");
    config.quality = options.quality;
    config.method = options.method;
    config.lossless = options.lossless ? 1 : 0;
    if (!WebPValidateConfig(&config)) throw InvalidValueError("WebP: invalid encoder settings");

    PictureHolder holder;
    if (!WebPPictureInit(&holder.picture)) throw IoError("WebP: encoder version mismatch");
    holder.picture_ready = true;
    WebPPicture& picture = holder.picture;
    picture.width = image.width();
    picture.height = image.height();
    // Lossless works on the RGB samples themselves; imported as YUV they
    // would already have lost their exact values.
    picture.use_argb = options.lossless ? 1 : 0;
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &holder.writer;
    // What alpha hides goes before a lossless encoding would spend bits on it.
    ImagePtr cleaned;
    if (alpha && options.lossless && options.clean_transparent)
        cleaned = with_visible_colour_only(image);
    const RasterImage& pixels = cleaned ? *cleaned : image;
    const int stride = static_cast<int>(pixels.stride());
    const int imported = alpha ? WebPPictureImportRGBA(&picture, pixels.data(), stride)
                               : WebPPictureImportRGB(&picture, pixels.data(), stride);
    if (!imported) {
        throw IoError("WebP encoding failed: " + encoder_error_text(picture.error_code));
    }
    if (!WebPEncode(&config, &picture)) {
        throw IoError("WebP encoding failed: " + encoder_error_text(picture.error_code));
    }
    if (!embed.empty()) return with_metadata(holder.writer.mem, holder.writer.size, embed);
    return std::vector<std::uint8_t>(holder.writer.mem, holder.writer.mem + holder.writer.size);
}

}  // namespace tarnwick::detail
