// SPDX-License-Identifier: GPL-3.0-or-later
// GIF through giflib, decoding only: the first frame, composed as a viewer
// shows it before the animation moves on. giflib reports failures as error
// codes, so no jumps are needed; its handle is owned by a small RAII holder.
//
// The picture is the logical screen (widened where the first frame reaches
// beyond it, so none of its pixels are lost) with the first frame at its
// place and transparent elsewhere: "RGBA" when the frame has a transparent
// colour or leaves part of the screen uncovered, else "RGB". Like a viewer,
// the screen's background colour is not painted. The rest of the file is
// walked without decoding, to count its frames ("frames" in the metadata)
// and to find damage: a file cut inside a later frame fails as any other
// truncated file does, and so does one whose first frame is incomplete.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/imaging/codec_internal.h"
#include "core/vocabulary/errors.h"

namespace tarnwick::detail {

namespace {

struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

int read_from_memory(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    if (length <= 0) return 0;
    const std::size_t n =
        std::min(static_cast<std::size_t>(length), reader->bytes.size() - reader->position);
    std::memcpy(out, reader->bytes.data() + reader->position, n);
    reader->position += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

[[noreturn]] void fail(const std::string& text) { throw InvalidValueError("GIF: " + text); }

[[noreturn]] void fail_with_code(int code) {
    // Reading from memory fails only at the end of the bytes.
    if (code == D_GIF_ERR_READ_FAILED) fail("the file ends too soon (truncated)");
    const char* text = GifErrorString(code);
    fail(text ? text : "unknown error " + std::to_string(code));
}

// The first frame's place and what its header says, before any pixel.
struct FirstFrame {
    int left = 0, top = 0, width = 0, height = 0;
    int canvas_width = 0, canvas_height = 0;
    bool interlaced = false;
    int transparent_index = NO_TRANSPARENT_COLOR;
    const ColorMapObject* colours = nullptr;

    bool covers_canvas() const {
        return left == 0 && top == 0 && width == canvas_width && height == canvas_height;
    }
    PixelLayout layout() const {
        return transparent_index != NO_TRANSPARENT_COLOR || !covers_canvas() ? PixelLayout::Rgba
                                                                             : PixelLayout::Rgb;
    }
};

// Skips an extension's sub-blocks after the first, keeping the graphic
// control block that governs the next image.
void read_extension(GifFileType* gif, FirstFrame& frame) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) fail_with_code(gif->Error);
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
            frame.transparent_index = control.TransparentColor;
    }
    while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) fail_with_code(gif->Error);
    }
}

FirstFrame read_to_first_frame(GifFileType* gif) {
    FirstFrame frame;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) fail_with_code(gif->Error);
        if (record == EXTENSION_RECORD_TYPE) {
            read_extension(gif, frame);
            continue;
        }
        if (record == TERMINATE_RECORD_TYPE) fail("the file holds no image");
        if (record != IMAGE_DESC_RECORD_TYPE) fail("damaged data before the first image");
        if (DGifGetImageDesc(gif) == GIF_ERROR) fail_with_code(gif->Error);
        break;
    }
    const GifImageDesc& desc = gif->Image;
    frame.left = desc.Left;
    frame.top = desc.Top;
    frame.width = desc.Width;
    frame.height = desc.Height;
    frame.interlaced = desc.Interlace;
    if (frame.width <= 0 || frame.height <= 0)
        fail("the first frame is empty (" + std::to_string(frame.width) + "x" +
             std::to_string(frame.height) + ")");
    // Sides of 16 bits each: the sums fit in int.
    frame.canvas_width = std::max(gif->SWidth, frame.left + frame.width);
    frame.canvas_height = std::max(gif->SHeight, frame.top + frame.height);
    check_declared_size(static_cast<std::uint64_t>(frame.canvas_width),
                        static_cast<std::uint64_t>(frame.canvas_height), "GIF");
    frame.colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!frame.colours || frame.colours->ColorCount <= 0 || !frame.colours->Colors)
        fail("the first frame has no colour table");
    return frame;
}

ImageHeader header_of(const FirstFrame& frame) {
    ImageHeader header;
    header.format = ImageFormat::Gif;
    header.width = frame.canvas_width;
    header.height = frame.canvas_height;
    header.layout = frame.layout();
    header.transparency = header.layout == PixelLayout::Rgba;
    return header;  // giflib decodes a row at a time into ours
}

// Decodes the frame's rows onto the canvas (all zero: transparent, or black
// where nothing shows through).
void read_frame(GifFileType* gif, const FirstFrame& frame, RasterImage& image) {
    const int channels = image.channels();
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width));
    const auto put_row = [&](int row) {
        if (DGifGetLine(gif, line.data(), frame.width) == GIF_ERROR) fail_with_code(gif->Error);
        std::uint8_t* out = image.row(frame.top + row) + std::size_t(frame.left) * channels;
        const GifColorType* colours = frame.colours->Colors;
        const int count = frame.colours->ColorCount;
        for (int x = 0; x < frame.width; ++x, out += channels) {
            const int index = line[static_cast<std::size_t>(x)];
            if (index == frame.transparent_index) continue;  // stays 0, alpha 0
            // An index beyond the table shows black, as most viewers draw it.
            if (index < count) {
                out[0] = colours[index].Red;
                out[1] = colours[index].Green;
                out[2] = colours[index].Blue;
            }
            if (channels == 4) out[3] = 255;
        }
    };
    if (!frame.interlaced) {
        for (int y = 0; y < frame.height; ++y) put_row(y);
        return;
    }
    // The four passes of an interlaced image: every 8th row from 0, every
    // 8th from 4, every 4th from 2, every 2nd from 1.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < frame.height; y += kStep[pass]) put_row(y);
}

// Walks the records after the first frame without decoding them: the number
// of frames the file holds (the first one included). The trailer may be
// missing at the very end; a record cut short or an unknown one is damage.
int count_frames(std::span<const std::uint8_t> bytes, std::size_t position) {
    int frames = 1;
    const auto need = [&](std::size_t n) {
        if (bytes.size() - position < n) fail("truncated after frame " + std::to_string(frames));
    };
    const auto skip_sub_blocks = [&] {
        for (;;) {
            need(1);
            const std::size_t size = bytes[position++];
            if (size == 0) return;
            need(size);
            position += size;
        }
    };
    while (position < bytes.size()) {
        const std::uint8_t record = bytes[position++];
        if (record == 0x3B) break;  // the trailer
        if (record == 0x21) {       // an extension: its label, then sub-blocks
            need(1);
            ++position;
            skip_sub_blocks();
        } else if (record == 0x2C) {  // an image: descriptor, colour table, data
            need(9);
            const std::uint8_t flags = bytes[position + 8];
            position += 9;
            if (flags & 0x80) {
                const std::size_t table = 3 * (std::size_t{2} << (flags & 7));
                need(table);
                position += table;
            }
            need(1);
            ++position;  // the LZW code size
            skip_sub_blocks();
            ++frames;
        } else {
            fail("damaged data after frame " + std::to_string(frames));
        }
    }
    return frames;
}

}  // namespace

ImagePtr decode_gif(std::span<const std::uint8_t> bytes, const HeaderCallback& on_header) {
    MemoryReader reader{bytes};
    int error = 0;
    GifHandle gif(DGifOpen(&reader, read_from_memory, &error));
    if (!gif) fail_with_code(error);

    const FirstFrame frame = read_to_first_frame(gif.get());
    if (on_header) on_header(header_of(frame));
    ImagePtr image = RasterImage::create(frame.layout(), frame.canvas_width, frame.canvas_height);
    read_frame(gif.get(), frame, *image);

    const int frames = count_frames(bytes, reader.position);
    if (frames > 1) image->metadata()["frames"] = std::to_string(frames);
    return image;
}

}  // namespace tarnwick::detail
