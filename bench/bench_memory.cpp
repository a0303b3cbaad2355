// SPDX-License-Identifier: GPL-3.0-or-later
// Working memory of one file against the size of its decoded image.
//
// Each case is a small file that declares a large image (made here with the
// codec libraries: flat colour compresses to almost nothing). A child process
// prepares it as the batch does (header, plan, decode, resize into Full HD,
// encode to WebP) and reports its peak resident memory above what it held
// before; the table shows that peak as a multiple of the decoded image's bytes
// (width x height x the channels the loader gives) and the admission estimate
// the batch budgets with.
//
//   build/dev/bench/bench_memory [SIDE]     (SIDE: the square cases' side, default 8192)
//
// The loader's bound (image_loader.h) is about twice the decoded image plus a
// constant; a progressive JPEG's coefficient store is the exception it names,
// and the colour spaces of a TIFF that libtiff's RGBA reader converts, which
// go through a raster of 4 bytes a pixel.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "core/imaging/codec.h"
#include "core/pipeline/conversion.h"
#include "core/vocabulary/models.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

// ----------------------------------------------------------------- crafting

struct JpegShape {
    // The cases in main fill these fields by position, as in {JCS_RGB, 3, true, false}, so their
    // order must stay as it is. components has to agree with space: 3 for RGB, 4 for CMYK, 1 for
    // grey.
    J_COLOR_SPACE space = JCS_RGB;  // input colour space
    int components = 3;
    bool progressive = false;
    bool full_chroma = false;  // 4:4:4 instead of libjpeg's 4:2:0
};

// Writes a flat JPEG of any shape by handing libjpeg the same row again and again, so the pixel
// input costs one row. The standard error manager ends the process on a libjpeg error; here that
// process is the child that craft forks.
void write_jpeg(const fs::path& path, int width, int height, const JpegShape& shape) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::exit(1);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = shape.components;
    cinfo.in_color_space = shape.space;
    // This reads in_color_space and resets the parameters, so the colour space must be set before
    // it and the quality, sampling and progression after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 50, TRUE);
    // By default libjpeg samples luma 2x2 against 1x1 chroma. Giving all components 1x1 keeps
    // chroma at full size, which doubles the samples from 1.5 to 3 a pixel.
    if (shape.full_chroma)
        for (int c = 0; c < cinfo.num_components; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    // Splits the data into several scans. A decoder must then keep the coefficients of the whole
    // picture until the last scan, which is the memory the progressive cases are there to show.
    if (shape.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // One interleaved row: 8192 pixels of 3 components take 24576 bytes.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * shape.components, 120);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.next_scanline < cinfo.image_height) jpeg_write_scanlines(&cinfo, rows, 1);
    // Flushes the last data through the stdio destination, so the file must stay open until after
    // it.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

// Writes a flat PNG from one repeated row. The depth must be 8 or 16, because the row's size is
// counted in whole bytes a sample.
void write_png(const fs::path& path, int width, int height, int color_type, int depth,
               bool interlaced) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::exit(1);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's default limit is 1,000,000 a side, exactly the long side of the two narrow cases.
    // Raising it to the format's maximum lets a larger SIDE through as well.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 depth, color_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(width) * channels * (depth / 8), 0x5A);
    // Gives 7 passes for Adam7 and 1 otherwise. With this handling on, libpng takes full rows on
    // each pass and picks the pixels that belong to it, so the loop below sends the whole picture
    // once per pass.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Appends the low bytes of value, least significant first, and drops the rest: 8191 (0x1FFF) in 3
// bytes becomes FF 1F 00.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Builds a RIFF chunk: tag, payload size, payload. The size leaves out the zero byte that pads an
// odd payload to an even length, as RIFF asks.
std::string chunk(const char* tag, const std::string& payload) {
    std::string out(tag, 4);
    put_le(out, static_cast<std::uint32_t>(payload.size()), 4);
    out += payload;
    if (payload.size() % 2) out.push_back('\0');
    return out;
}

// An animation of one 1x1 lossless frame on a canvas of width x height.
void write_animated_webp(const fs::path& path, int width, int height) {
    std::string vp8x;
    put_le(vp8x, 0x02 | 0x10, 4);  // animation, alpha
    // The canvas is stored as side minus one in 24 bits, so the case of width 16777216 just fits,
    // as FF FF FF.
    put_le(vp8x, static_cast<std::uint32_t>(width - 1), 3);
    put_le(vp8x, static_cast<std::uint32_t>(height - 1), 3);
    std::string anim;
    put_le(anim, 0, 4);  // background colour
    put_le(anim, 0, 2);  // loop count
    // VP8L: signature, 14-bit width-1 and height-1 (0), alpha hint, version 0;
    // then a one-pixel image coded with trivial prefix codes.
    const std::string vp8l("\x2f\x00\x00\x00\x10\x07\x10\x11\x11\x88\x88\xfe\x07\x00", 14);
    // The frame header takes 16 bytes: five 3-byte numbers (place, size, duration in milliseconds)
    // and a byte of flags. The image chunk follows inside the same payload.
    std::string anmf;
    put_le(anmf, 0, 3);  // x / 2
    put_le(anmf, 0, 3);  // y / 2
    put_le(anmf, 0, 3);  // width - 1
    put_le(anmf, 0, 3);  // height - 1
    put_le(anmf, 100, 3);
    anmf.push_back('\0');
    anmf += chunk("VP8L", vp8l);
    const std::string body =
        std::string("WEBP") + chunk("VP8X", vp8x) + chunk("ANIM", anim) + chunk("ANMF", anmf);
    std::string file("RIFF");
    // The RIFF size counts from "WEBP" on, without the 8 bytes before it. Here that is 4 + 18 + 14
    // + 46 = 82, so the file has 90 bytes whatever canvas it declares.
    put_le(file, static_cast<std::uint32_t>(body.size()), 4);
    file += body;
    std::ofstream(path, std::ios::binary)
        .write(file.data(), static_cast<std::streamsize>(file.size()));
}

// Unlike the writers that repeat a row, this one holds the whole picture in memory, 192 MiB for
// 8192x8192 RGB, which is why it matters that craft runs it in a child.
void write_webp(const fs::path& path, int width, int height, bool alpha) {
    auto image = RasterImage::create(alpha ? PixelLayout::Rgba : PixelLayout::Rgb, width, height);
    std::memset(image->data(), 90, image->byte_size());
    const auto bytes = encode_image(*image, WebpEncodeOptions{50.0f, 0});
    write_file_bytes(path, bytes);
}

// A bitmap of flat colour, row by row: 24-bit, or 8-bit with a grey table.
void write_bmp(const fs::path& path, int width, int height, int bits) {
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits need 15 bytes and take 16.
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) * bits / 8 + 3) / 4 * 4;
    const std::uint32_t table = bits == 8 ? 256 * 4 : 0;
    std::string head("BM");
    put_le(head, 0, 4);
    put_le(head, 0, 4);
    // Offset of the pixels, past the 14-byte file header, the 40-byte info header and the table:
    // 54 for 24-bit, 1078 for 8-bit.
    put_le(head, 14 + 40 + table, 4);
    put_le(head, 40, 4);
    put_le(head, static_cast<std::uint32_t>(width), 4);
    put_le(head, static_cast<std::uint32_t>(height), 4);
    put_le(head, 1, 2);
    put_le(head, static_cast<std::uint32_t>(bits), 2);
    // Compression, image size, the two resolutions and the two colour counts. Zero means
    // uncompressed and, for the colours used, the full 256-entry table of an 8-bit file.
    for (int i = 0; i < 6; ++i) put_le(head, 0, 4);
    // Multiplying by 0x010101 copies the index into blue, green and red, so entry 90 is 5A 5A 5A
    // 00. An even grey ramp is what lets the case count as one channel.
    for (std::uint32_t i = 0; i < table / 4; ++i) put_le(head, i * 0x010101, 4);
    std::ofstream out(path, std::ios::binary);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    const std::string row(stride, '\x5A');
    for (int y = 0; y < height; ++y)
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
}

// Output callback for giflib, which compares the returned count with the length it asked for.
// UserData is the FILE that write_gif passed to EGifOpen.
int write_to_file(GifFileType* gif, const GifByteType* data, int length) {
    return static_cast<int>(
        std::fwrite(data, 1, static_cast<std::size_t>(length), static_cast<FILE*>(gif->UserData)));
}

// One frame of frame_width x frame_height, flat colour, on a screen of
// width x height.
void write_gif(const fs::path& path, int width, int height, int frame_width, int frame_height) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::exit(1);
    int error = 0;
    GifFileType* gif = EGifOpen(file, write_to_file, &error);
    GifColorType colours[2] = {{10, 20, 30}, {200, 100, 50}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    // giflib copies the colour map here, so write_gif still owns its own map and frees it at the
    // end. The frame has no map of its own and uses this one.
    EGifPutScreenDesc(gif, width, height, 1, 0, map);
    EGifPutImageDesc(gif, 0, 0, frame_width, frame_height, false, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame_width), 1);
    for (int y = 0; y < frame_height; ++y) EGifPutLine(gif, line.data(), frame_width);
    // Writes the end of the GIF through the callback, so the FILE must still be open. giflib does
    // not close a FILE it reaches through a callback; that is done below.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    std::fclose(file);
}

// Filled by position in main, so the order of the fields matters. A tile side other than 0 takes
// precedence over rows_per_strip.
struct TiffShape {
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t samples = 3;
    std::uint16_t bits = 8;
    std::uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    std::uint32_t rows_per_strip = 16;  // 0: one strip for the whole picture
    std::uint32_t tile = 0;             // square tiles of this side instead of strips
};

// Writes a flat TIFF from one repeated row or tile, so that the layout, sample size and
// compression are what varies between cases.
void write_tiff(const fs::path& path, int width, int height, const TiffShape& shape) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) std::exit(1);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, shape.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, shape.bits);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, shape.compression);
    // The colour mode tag belongs to the JPEG codec and exists only once the compression is set,
    // hence the order. It lets the caller pass RGB rows while the file holds YCbCr;
    // shape.photometric is not used on this path.
    if (shape.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, shape.photometric);
    }
    // RGB accounts for three samples, so the fourth must be declared, here as unassociated alpha.
    // In the CMYK case all four samples are inks and nothing is declared.
    if (shape.samples == 4 && shape.photometric == PHOTOMETRIC_RGB) {
        const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    // Bytes of one interleaved pixel: 4 samples of 16 bits make 8.
    const std::size_t pixel = std::size_t{shape.samples} * shape.bits / 8;
    if (shape.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, shape.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, shape.tile);
        // Tiles are stored whole even where they pass the picture's edge, so one buffer serves
        // them all. A side of 8192 with 512-pixel tiles takes 16 x 16 = 256 writes.
        std::vector<std::uint8_t> tile(std::size_t{shape.tile} * shape.tile * pixel, 0x5A);
        for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(height); y += shape.tile)
            for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(width); x += shape.tile)
                TIFFWriteTile(tif, tile.data(), x, y, 0, 0);
    } else {
        // With 0 the single strip holds the whole picture: at 8192x8192 RGBA 16-bit it unpacks to
        // 512 MiB, the hard case for a reader that takes a strip at a time.
        TIFFSetField(
            tif, TIFFTAG_ROWSPERSTRIP,
            shape.rows_per_strip ? shape.rows_per_strip : static_cast<std::uint32_t>(height));
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * pixel, 0x5A);
        for (int y = 0; y < height; ++y)
            TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    // Writes the directory that describes the picture; without it the file could not be read.
    TIFFClose(tif);
}

// ----------------------------------------------------------------- measuring

long resident_kib() {
    // The second number in statm is the resident size in pages. It is turned into KiB, the unit of
    // ru_maxrss on Linux, so that measure can subtract one from the other.
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Travels through the pipe as raw bytes, so it must stay trivially copyable: the message is a
// fixed array, not a std::string. The defaults stand for a child that reported nothing.
struct Measure {
    long peak_kib = -1;
    bool ok = false;
    std::uint64_t estimate = 0;
    char error[200] = {};
};

// Runs one conversion in a forked child and returns what it reports. A process's peak resident
// size never goes down, so a fresh process per measurement keeps one case from hiding the next.
Measure measure(const fs::path& path, const ConversionSettings& settings) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        Measure m;
        // Taken before any work, so that the pages inherited from the parent are not charged to
        // the conversion.
        const long before = resident_kib();
        PreparedConversion prepared = prepare_conversion(
            path, settings, [&](const ImageHeader&, std::uint64_t bytes) { m.estimate = bytes; });
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        m.peak_kib = usage.ru_maxrss - before;
        // A conversion can fail in either of two places, and both are read here; the one that is
        // set is rethrown below just to get its message, cut to 199 characters.
        m.ok = !prepared.failure && !prepared.encode_failure;
        if (!m.ok) {
            try {
                std::rethrow_exception(prepared.failure ? prepared.failure
                                                        : prepared.encode_failure);
            } catch (const std::exception& e) {
                std::snprintf(m.error, sizeof m.error, "%s", e.what());
            }
        }
        // The struct is far smaller than a pipe's buffer, so this write finishes without waiting
        // for the parent to read.
        if (write(fds[1], &m, sizeof m) != sizeof m) _exit(1);
        // _exit skips the flush of stdio. The fork copied the parent's unflushed table text, and a
        // plain exit would print it a second time.
        _exit(0);
    }
    // The parent must give up its own write end, or the read below would wait for ever when the
    // child dies without reporting.
    close(fds[1]);
    Measure m;
    // A child killed midway, for example for lack of memory, leaves a short read. The row then
    // shows a peak of about 0, an estimate of 0 and an empty result instead of half a struct.
    if (read(fds[0], &m, sizeof m) != sizeof m) m = Measure{};
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return m;
}

// Makes the file in a child, so that the parent stays small for the next fork.
void craft(const std::function<void()>& make) {
    const pid_t child = fork();
    if (child == 0) {
        make();
        // Leaves without flushing the table text copied from the parent, so each writer has to
        // close its own file before it returns.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

// channels feeds the "decoded" column and the peak's multiple, and plays no part in making the
// file. A wrong count would skew the ratio without any error.
struct Case {
    std::string name;
    int width, height, channels;  // of the decoded image
    std::function<void(const fs::path&)> make;
};

}  // namespace

// For each case, makes the file in one child, then measures it in another child per setting that
// applies, and prints a row for each.
int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 8192;
    // 16383 is the longest side a WebP picture can be encoded with, so the WebP square cases stop
    // there when SIDE is larger.
    const int webp_side = std::min(side, 16383);
    const fs::path folder =
        fs::temp_directory_path() / ("tarnwick-bench-memory-" + std::to_string(getpid()));
    fs::create_directories(folder);

    // The lambdas hold side and webp_side by reference, so they must run while main's locals live,
    // as they do in the loop below.
    const std::vector<Case> cases = {
        {"JPEG baseline 4:2:0", side, side, 3,
         [&](const fs::path& p) { write_jpeg(p, side, side, {}); }},
        {"JPEG progressive 4:2:0", side, side, 3,
         [&](const fs::path& p) {
             write_jpeg(p, side, side, {JCS_RGB, 3, true, false});
         }},
        {"JPEG progressive 4:4:4", side, side, 3,
         [&](const fs::path& p) {
             // Full chroma doubles the coefficients: at 2 bytes each, 8192x8192 needs 384 MiB
             // against 192 MiB for 4:2:0.
             write_jpeg(p, side, side, {JCS_RGB, 3, true, true});
         }},
        {"JPEG progressive CMYK", side, side, 4,
         [&](const fs::path& p) {
             // Four full-size components need 8 coefficient bytes a pixel, 512 MiB at 8192x8192.
             // libjpeg already samples CMYK 1x1, so the last flag changes nothing here.
             write_jpeg(p, side, side, {JCS_CMYK, 4, true, true});
         }},
        {"JPEG progressive grey", side, side, 1,
         [&](const fs::path& p) {
             write_jpeg(p, side, side, {JCS_GRAYSCALE, 1, true, false});
         }},
        {"PNG RGBA 8-bit", side, side, 4,
         [&](const fs::path& p) { write_png(p, side, side, PNG_COLOR_TYPE_RGB_ALPHA, 8, false); }},
        {"PNG RGBA 16-bit", side, side, 4,
         [&](const fs::path& p) { write_png(p, side, side, PNG_COLOR_TYPE_RGB_ALPHA, 16, false); }},
        {"PNG RGB 16-bit interlaced", side, side, 3,
         [&](const fs::path& p) { write_png(p, side, side, PNG_COLOR_TYPE_RGB, 16, true); }},
        {"PNG RGBA 1000000x268", 1000000, 268, 4,
         [&](const fs::path& p) {
             // This and the next case hold the same 268 million pixels, but a row is 4,000,000
             // bytes here and 1072 there, which sets buffers that grow with the width apart from
             // those that grow with the height.
             write_png(p, 1000000, 268, PNG_COLOR_TYPE_RGB_ALPHA, 8, false);
         }},
        {"PNG RGBA 268x1000000", 268, 1000000, 4,
         [&](const fs::path& p) {
             write_png(p, 268, 1000000, PNG_COLOR_TYPE_RGB_ALPHA, 8, false);
         }},
        {"WebP RGB", webp_side, webp_side, 3,
         [&](const fs::path& p) { write_webp(p, webp_side, webp_side, false); }},
        {"WebP animation canvas", webp_side, webp_side, 4,
         [&](const fs::path& p) { write_animated_webp(p, webp_side, webp_side); }},
        {"WebP animation 16777216x16", 16777216, 16, 4,
         [&](const fs::path& p) { write_animated_webp(p, 16777216, 16); }},
        {"BMP 24-bit", side, side, 3, [&](const fs::path& p) { write_bmp(p, side, side, 24); }},
        {"BMP 8-bit palette", side, side, 1,
         [&](const fs::path& p) { write_bmp(p, side, side, 8); }},
        {"GIF frame", side, side, 3,
         [&](const fs::path& p) { write_gif(p, side, side, side, side); }},
        {"GIF 16x16 frame on the screen", side, side, 4,
         [&](const fs::path& p) { write_gif(p, side, side, 16, 16); }},
        {"TIFF RGB deflate strips", side, side, 3,
         [&](const fs::path& p) { write_tiff(p, side, side, {}); }},
        {"TIFF RGBA 16-bit one strip", side, side, 4,
         [&](const fs::path& p) {
             // The file's samples take 2 bytes each, while the decoded size counts one byte a
             // channel: 256 MiB at 8192x8192 against 512 MiB in the strip.
             write_tiff(p, side, side, {PHOTOMETRIC_RGB, 4, 16, COMPRESSION_ADOBE_DEFLATE, 0, 0});
         }},
        {"TIFF RGBA 16-bit uncompressed", side, side, 4,
         [&](const fs::path& p) {
             write_tiff(p, side, side, {PHOTOMETRIC_RGB, 4, 16, COMPRESSION_NONE, 64, 0});
         }},
        {"TIFF RGB 512-pixel tiles", side, side, 3,
         [&](const fs::path& p) {
             write_tiff(p, side, side, {PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW, 0, 512});
         }},
        {"TIFF CMYK LZW", side, side, 4,
         [&](const fs::path& p) {
             write_tiff(p, side, side, {PHOTOMETRIC_SEPARATED, 4, 8, COMPRESSION_LZW, 16, 0});
         }},
        {"TIFF JPEG YCbCr", side, side, 3,
         [&](const fs::path& p) {
             write_tiff(p, side, side, {PHOTOMETRIC_RGB, 3, 8, COMPRESSION_JPEG, 16, 0});
         }},
        {"TIFF CIE Lab (RGBA reader)", side, side, 3,
         [&](const fs::path& p) {
             write_tiff(p, side, side,
                        {PHOTOMETRIC_CIELAB, 3, 8, COMPRESSION_ADOBE_DEFLATE, 16, 0});
         }},
    };

    const ConversionSettings fitted;   // the defaults: WebP, fitted into Full HD
    ConversionSettings full = fitted;  // WebP at the original size (quality only)
    full.mode = ProcessMode::Quality;
    ConversionSettings measured = full;  // the automatic quality at the original size
    measured.quality = QualitySettings::of(QualityPreset::Auto, 85);
    ConversionSettings palette = full;  // "PNG 색상 줄이기" at the original size
    palette.output_format = OutputFormat::Png;
    palette.png_colors = true;

    std::printf("%-5s %-28s %12s %10s %9s %8s %9s  %s\n", "size", "file", "bytes", "decoded",
                "peak", "peak/dec", "estimate", "result");
    // The name's prefix picks the extension, and names that match none of the listed ones are
    // WebP. A new case therefore needs a name that starts with its format.
    for (const Case& c : cases) {
        const std::string ext = c.name.starts_with("JPEG")   ? ".jpg"
                                : c.name.starts_with("PNG")  ? ".png"
                                : c.name.starts_with("BMP")  ? ".bmp"
                                : c.name.starts_with("GIF")  ? ".gif"
                                : c.name.starts_with("TIFF") ? ".tif"
                                                             : ".webp";
        const fs::path path = folder / ("input" + ext);
        craft([&] { c.make(path); });
        const auto file_bytes = fs::file_size(path);
        // MiB of the decoded image, 192 for 8192x8192x3. The cast comes first so that the product
        // is worked out in double and cannot overflow an int.
        const double decoded =
            static_cast<double>(c.width) * c.height * c.channels / (1024.0 * 1024.0);
        for (const ConversionSettings* settings : std::initializer_list<const ConversionSettings*>{
                 &fitted, &full, &measured, &palette}) {
            // The other settings keep the original size, which WebP cannot encode beyond 16383 a
            // side; fitting shrinks the picture first. The check also drops the PNG palette run
            // for such sizes.
            if (settings != &fitted && (c.width > 16383 || c.height > 16383)) continue;
            if (settings == &palette && !c.name.starts_with("PNG")) continue;
            // The automatic quality is measured on one JPEG and one WebP case. It matches on the
            // names, so renaming those cases would silently drop their rows.
            if (settings == &measured && !c.name.starts_with("JPEG baseline") &&
                !c.name.starts_with("WebP RGB"))
                continue;
            const Measure m = measure(path, *settings);
            std::printf("%-5s %-28s %12ju %8.0f M %7.0f M %8.2f %7.0f M  %s\n",
                        settings == &fitted     ? "FHD"
                        : settings == &full     ? "full"
                        : settings == &measured ? "auto"
                                                : "P256",
                        c.name.c_str(), static_cast<std::uintmax_t>(file_bytes), decoded,
                        m.peak_kib / 1024.0, m.peak_kib / 1024.0 / decoded,
                        m.estimate / (1024.0 * 1024.0), m.ok ? "ok" : m.error);
            std::fflush(stdout);
        }
        // Removed before the next case, since cases of the same format share this path.
        fs::remove(path);
    }
    fs::remove_all(folder);
    return 0;
}
