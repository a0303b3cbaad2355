// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG through libjpeg-turbo's classic API. libjpeg reports errors by calling
// error_exit, which must not return: ours keeps the library's text and longjmps
// back into the one function per direction that called setjmp. Everything with
// a destructor lives in a state object owned by the caller, so the jump skips
// no C++ cleanup, and the state's destructor is the single cleanup path.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// jpeglib.h first: jerror.h lists some codes only for the configuration
// that jpeglib.h brings in.
#include <jpeglib.h>

#include <jerror.h>

#include "core/imaging/codec_internal.h"
#include "core/imaging/exif.h"
#include "core/vocabulary/errors.h"

namespace tarnwick::detail {

namespace {

struct JpegErrorManager {
    jpeg_error_mgr pub;  // first member: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jump_with_message(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void on_error_exit(j_common_ptr cinfo) { jump_with_message(cinfo); }

// libjpeg reports damaged image data as warnings and goes on with grey or
// repeated blocks; such a file must fail instead of converting half blank.
// Each warning is decided here: those that mean missing or damaged image data
// fail the decode; those about stray bytes between segments, unknown
// revisions or odd but complete headers do not (real files often carry them).
bool warning_damages_pixels(const jpeg_error_mgr& err) {
    switch (err.msg_code) {
        case JWRN_JPEG_EOF:       // the file ends inside the image data
        case JWRN_HIT_MARKER:     // a marker where entropy-coded data should be
        case JWRN_HUFF_BAD_CODE:  // undecodable Huffman data
#if JPEG_LIB_VERSION >= 70 || defined(D_ARITH_CODING_SUPPORTED)
        case JWRN_ARITH_BAD_CODE:  // undecodable arithmetic-coded data
#endif
        case JWRN_MUST_RESYNC:        // a restart marker lost: rows are skipped
        case JWRN_NOT_SEQUENTIAL:     // a scan the decoder cannot apply
        case JWRN_BOGUS_PROGRESSION:  // scans that leave coefficients undefined
            return true;
        case JWRN_EXTRANEOUS_DATA: {
            // Stray bytes between segments are harmless; entropy-coded data
            // left over before a restart or the end marker means the decoder
            // lost its way in damaged data and filled blocks with noise.
            const int marker = err.msg_parm.i[1];
            return marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7);
        }
        case JWRN_ADOBE_XFORM:    // unknown transform code; the default applies
        case JWRN_JFIF_MAJOR:     // a newer JFIF revision
        case JWRN_TOO_MUCH_DATA:  // ours to avoid; never the file's fault
        // (and a damaged ICC profile: the colour, not the pixels)
        default:
            return false;
    }
}

void on_emit_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace output
    cinfo->err->num_warnings++;
    if (warning_damages_pixels(*cinfo->err)) jump_with_message(cinfo);
}

void install_error_manager(JpegErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error_exit;
    err.pub.emit_message = on_emit_message;
    err.message[0] = '\0';
}

// ------------------------------------------------------------------ decoding

// A file of several scans (progressive, or sequential with one scan per
// component) is decoded by collecting every block's coefficients first: libjpeg
// keeps a full-size array of them (jdcoefct.c), 128 bytes per 8x8 block of each
// component, padded to whole MCUs. A single-scan file streams.
std::uint64_t coefficient_store_bytes(j_decompress_ptr cinfo) {
    if (!jpeg_has_multiple_scans(cinfo)) return 0;
    std::uint64_t bytes = 0;
    for (int c = 0; c < cinfo->num_components; ++c) {
        const jpeg_component_info& comp = cinfo->comp_info[c];
        const auto round_up = [](std::uint64_t value, std::uint64_t step) {
            return (value + step - 1) / step * step;
        };
        bytes += round_up(comp.width_in_blocks, static_cast<std::uint64_t>(comp.h_samp_factor)) *
                 round_up(comp.height_in_blocks, static_cast<std::uint64_t>(comp.v_samp_factor)) *
                 sizeof(JBLOCK);
    }
    return bytes;
}

struct JpegDecoder {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager err{};
    bool created = false;
    ImagePtr image;
    std::string exif;
    std::string xmp;
    std::string icc;
    bool adobe_inverted = false;

    JpegDecoder() = default;
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;
    ~JpegDecoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// The steps of one decode, in order, each called by run_decode after its
// setjmp. A libjpeg error in any of them longjmps straight back there, past
// their frames: so none of them may hold an object with a destructor across
// a libjpeg call; whatever needs cleaning up lives in the JpegDecoder.

// Reads the header, keeping the APP1 (EXIF, XMP) and APP2 (colour profile)
// segments for gather_metadata.
void read_header(JpegDecoder& d, std::span<const std::uint8_t> bytes) {
    d.created = true;  // the zeroed struct is safe to destroy even if creation fails
    jpeg_create_decompress(&d.cinfo);
    jpeg_mem_src(&d.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
}

// The saved markers go with the image pool at the end of decoding: keeps
// EXIF, XMP and the colour profile now (the first of each). Out of line:
// inlined, its strings' temporaries would share run_decode's frame with the
// setjmp, where GCC warns that a longjmp may clobber them.
[[gnu::noinline]] void gather_metadata(JpegDecoder& d) {
    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1) continue;
        if (d.exif.empty() && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            d.exif = exif_without_prefix(m->data, m->data_length);
        } else if (d.xmp.empty() && m->data_length > kJpegXmpSignature.size() &&
                   std::memcmp(m->data, kJpegXmpSignature.data(), kJpegXmpSignature.size()) == 0) {
            d.xmp.assign(reinterpret_cast<const char*>(m->data) + kJpegXmpSignature.size(),
                         m->data_length - kJpegXmpSignature.size());
        }
    }
    // A profile whose segments do not add up is left out (libjpeg warns,
    // which damages no pixel).
    JOCTET* icc = nullptr;
    unsigned int icc_size = 0;
    if (jpeg_read_icc_profile(&d.cinfo, &icc, &icc_size) && icc) {
        d.icc.assign(reinterpret_cast<const char*>(icc), icc_size);
    }
    std::free(icc);
}

// Tells libjpeg which colour space to give and returns the layout it makes.
PixelLayout choose_output_colour(JpegDecoder& d) {
    switch (d.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            d.cinfo.out_color_space = JCS_GRAYSCALE;
            return PixelLayout::Grey;
        case JCS_CMYK:
        case JCS_YCCK:
            d.cinfo.out_color_space = JCS_CMYK;
            // Adobe's writers store 255 - ink; keep ink so CMYK means the same everywhere.
            d.adobe_inverted = d.cinfo.saw_Adobe_marker;
            return PixelLayout::Cmyk;
        case JCS_UNKNOWN:
            // No colour conversion known: take the components as they are.
            d.cinfo.out_color_space = JCS_UNKNOWN;
            if (d.cinfo.num_components == 1) return PixelLayout::Grey;
            if (d.cinfo.num_components == 3) return PixelLayout::Rgb;
            if (d.cinfo.num_components == 4) return PixelLayout::Cmyk;
            throw InvalidValueError("Unsupported JPEG colour space with " +
                                    std::to_string(d.cinfo.num_components) + " components");
        default:
            d.cinfo.out_color_space = JCS_RGB;
            return PixelLayout::Rgb;
    }
}

// The scaled IDCT does the first part of a large reduction almost for free;
// the caller knows how much of it the final size can take. Returns the
// denominator of the scale: 1, 2, 4 or 8.
unsigned int choose_scale(JpegDecoder& d, PixelLayout layout, const HeaderCallback& on_header) {
    if (!on_header) return 1;
    ImageHeader header;
    header.format = ImageFormat::Jpeg;
    header.width = static_cast<int>(d.cinfo.image_width);
    header.height = static_cast<int>(d.cinfo.image_height);
    header.layout = layout;
    if (!d.exif.empty()) header.orientation = read_exif_orientation(d.exif);
    header.decoder_bytes = coefficient_store_bytes(&d.cinfo);
    header.progressive = d.cinfo.progressive_mode;
    const int asked = on_header(header);
    if (asked == 2 || asked == 4 || asked == 8) return static_cast<unsigned>(asked);
    return 1;
}

// Sets the scale and takes the image's memory at the size it gives.
void make_image(JpegDecoder& d, PixelLayout layout, unsigned int denominator) {
    d.cinfo.scale_num = 1;
    d.cinfo.scale_denom = denominator;
    jpeg_calc_output_dimensions(&d.cinfo);
    d.image = RasterImage::create(layout, static_cast<int>(d.cinfo.output_width),
                                  static_cast<int>(d.cinfo.output_height));
}

// Whether every coefficient the scaled IDCTs take has had its first scan.
bool glance_coefficients_known(j_decompress_ptr cinfo) {
    for (int c = 0; c < cinfo->num_components; ++c) {
        const jpeg_component_info& comp = cinfo->comp_info[c];
#if JPEG_LIB_VERSION >= 70
        const bool dc_only = comp.DCT_h_scaled_size == 1 && comp.DCT_v_scaled_size == 1;
#else
        const bool dc_only = comp.DCT_scaled_size == 1;
#endif
        const int used = dc_only ? 1 : DCTSIZE2;
        for (int k = 0; k < used; ++k)
            if (cinfo->coef_bits[c][k] < 0) return false;
    }
    return true;
}

// At 1/8 the scaled IDCT of a full-resolution component takes nothing but
// each block's DC coefficient (subsampled chroma is scaled by a 2x2 IDCT
// instead of being upsampled, which takes its AC coefficients too). A
// progressive file sends the coefficients in scans, DC first and the bulk
// of the luma's AC last: a glance (partial) stops once every coefficient the
// IDCTs take has had its first scan, and spares the rest of the file.
void start_decompress(JpegDecoder& d, bool partial) {
    if (partial) {
        d.cinfo.buffered_image = TRUE;
        d.cinfo.do_block_smoothing = FALSE;
    }
    jpeg_start_decompress(&d.cinfo);
    if (!partial) return;
    for (;;) {
        const int status = jpeg_consume_input(&d.cinfo);
        if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED) break;
        if (status == JPEG_SCAN_COMPLETED && glance_coefficients_known(&d.cinfo)) break;
    }
    jpeg_start_output(&d.cinfo, d.cinfo.input_scan_number);
}

// Decodes the rows into the image, sixteen at a time.
void read_rows(JpegDecoder& d) {
    if (static_cast<int>(d.cinfo.output_width) != d.image->width() ||
        static_cast<int>(d.cinfo.output_height) != d.image->height() ||
        d.cinfo.output_components != d.image->channels()) {
        throw InvalidValueError("JPEG decoder gave an unexpected output shape");
    }
    RasterImage& image = *d.image;
    JSAMPROW rows[16];
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        const JDIMENSION first = d.cinfo.output_scanline;
        JDIMENSION count = d.cinfo.output_height - first;
        if (count > 16) count = 16;
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = image.row(static_cast<int>(first + i));
        jpeg_read_scanlines(&d.cinfo, rows, count);
    }
}

void finish_decompress(JpegDecoder& d, bool partial) {
    if (partial) {
        // Not jpeg_finish_output: it reads on to the next scan's header.
        jpeg_abort_decompress(&d.cinfo);  // the rest of the file stays unread
    } else {
        jpeg_finish_decompress(&d.cinfo);
    }
}

// The only place that calls setjmp for decoding. False after a libjpeg error,
// with its text in d.err.message; C++ errors (size refused, no memory) are
// thrown as usual and the caller's state object still cleans up.
bool run_decode(JpegDecoder& d, std::span<const std::uint8_t> bytes,
                const HeaderCallback& on_header, DecodeDepth depth) {
    d.cinfo.err = &d.err.pub;
    install_error_manager(d.err);
    if (setjmp(d.err.jump)) return false;

    read_header(d, bytes);
    gather_metadata(d);
    const PixelLayout layout = choose_output_colour(d);
    check_declared_size(d.cinfo.image_width, d.cinfo.image_height, "JPEG");
    const unsigned int denominator = choose_scale(d, layout, on_header);
    make_image(d, layout, denominator);
    const bool partial =
        depth == DecodeDepth::Glance && denominator == 8 && d.cinfo.progressive_mode;
    start_decompress(d, partial);
    read_rows(d);
    finish_decompress(d, partial);
    return true;
}

// ------------------------------------------------------------------ encoding

// How a quality becomes quantisation tables. Each choice here was measured
// with bench_quality: the bytes the corpus photos (fitted into Full HD) need
// for perceptual scores of 70, 80 and 90, checked with the published scorer.
//
// Below kFullChromaFrom both tables are the one below, scaled by the quality
// as libjpeg scales its own, with chroma at half resolution (4:2:0). Against
// libjpeg's standard tables (the JPEG standard's Annex K) the photos need
// 11 % fewer bytes for a score of 70, 9 % for 80 and 6 % for 90 (11, 8 and
// 5 % by the published scorer), and each preset's quality scores higher on
// average in fewer bytes. The table spends more on the lowest frequencies,
// where skies and gradients band, and far less on the highest, so finely
// textured photos gain least: the corpus's one such photo needs 3-6 % more
// bytes than with the standard tables for 90. The
// other published tables tried (Robidoux's for ImageMagick, Watson's DCTune
// tables, Ahumada's and Peterson's), a separate or coarser chroma table, and
// 4:2:2 or 4:4:4 all needed more bytes at those scores.
//
// The table of S. A. Klein, A. D. Silverstein and T. Carney, "Relevance of
// human vision to JPEG-DCT compression", Proc. SPIE 1666, Human Vision,
// Visual Processing, and Digital Display III (1992); natural (row) order, for
// quality 50.
constexpr unsigned int kKleinSilversteinCarney[DCTSIZE2] = {
    10, 12, 14,  19,  26,  38,  57,  86,   //
    12, 18, 21,  28,  35,  41,  54,  76,   //
    14, 21, 25,  32,  44,  63,  92,  136,  //
    19, 28, 32,  41,  54,  75,  107, 157,  //
    26, 35, 44,  54,  70,  95,  132, 190,  //
    38, 41, 63,  75,  95,  125, 170, 239,  //
    57, 54, 92,  107, 132, 170, 227, 312,  //
    86, 76, 136, 157, 190, 239, 312, 419,
};

// Near the top, 4:2:0 runs out of fidelity: past a score of about 93 even
// quality 100 adds little. From here on the chroma keeps full resolution
// (4:4:4) with libjpeg's standard tables, which reach the scores above 93 in
// 3-10 % fewer bytes (the tuned table at 4:4:4 costs more). Below 98 they
// need more bytes at equal score than the tuned table at 4:2:0; at 97 the
// two are even.
constexpr int kFullChromaFrom = 98;

// Called after jpeg_set_defaults, before jpeg_start_compress. Every entry is
// kept within 1..255, so the file stays baseline-compatible (8-bit tables)
// for any decoder.
void set_quantisation(jpeg_compress_struct& cinfo, int quality) {
    if (quality >= kFullChromaFrom) {
        jpeg_set_quality(&cinfo, quality, TRUE);
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
        return;
    }
    const int scale = jpeg_quality_scaling(quality);
    jpeg_add_quant_table(&cinfo, 0, kKleinSilversteinCarney, scale, TRUE);
    jpeg_add_quant_table(&cinfo, 1, kKleinSilversteinCarney, scale, TRUE);
}

struct JpegEncoder {
    jpeg_compress_struct cinfo{};
    JpegErrorManager err{};
    bool created = false;
    unsigned char* buffer = nullptr;  // malloc'ed by jpeg_mem_dest
    unsigned long size = 0;

    JpegEncoder() = default;
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;
    ~JpegEncoder() {
        if (created) jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

// An APP1 segment holds at most 65533 bytes after its length field.
constexpr std::size_t kMaxSegmentData = 65533;

void write_segment(j_compress_ptr cinfo, std::string_view signature, const std::string& payload) {
    std::string data(signature);
    data += payload;
    jpeg_write_marker(cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(data.data()),
                      static_cast<unsigned int>(data.size()));
}

// The only place that calls setjmp for encoding; see run_decode.
bool run_encode(JpegEncoder& e, const RasterImage& image, const JpegEncodeOptions& options,
                const EmbeddedMetadata& embed) {
    e.cinfo.err = &e.err.pub;
    install_error_manager(e.err);
    if (setjmp(e.err.jump)) return false;

    e.created = true;
    jpeg_create_compress(&e.cinfo);
    jpeg_mem_dest(&e.cinfo, &e.buffer, &e.size);
    e.cinfo.image_width = static_cast<JDIMENSION>(image.width());
    e.cinfo.image_height = static_cast<JDIMENSION>(image.height());
    const bool grey = image.layout() == PixelLayout::Grey;
    e.cinfo.input_components = grey ? 1 : 3;
    e.cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&e.cinfo);
    set_quantisation(e.cinfo, options.quality);
    e.cinfo.optimize_coding = options.optimize ? TRUE : FALSE;
    if (options.progressive) jpeg_simple_progression(&e.cinfo);

    jpeg_start_compress(&e.cinfo, TRUE);
    if (!embed.exif.empty()) write_segment(&e.cinfo, std::string_view("Exif\0\0", 6), embed.exif);
    if (!embed.icc.empty())
        jpeg_write_icc_profile(&e.cinfo, reinterpret_cast<const JOCTET*>(embed.icc.data()),
                               static_cast<unsigned int>(embed.icc.size()));
    if (!embed.xmp.empty()) write_segment(&e.cinfo, kJpegXmpSignature, embed.xmp);
    JSAMPROW rows[16];
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        const JDIMENSION first = e.cinfo.next_scanline;
        JDIMENSION count = e.cinfo.image_height - first;
        if (count > 16) count = 16;
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(image.row(static_cast<int>(first + i)));
        jpeg_write_scanlines(&e.cinfo, rows, count);
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

}  // namespace

ImagePtr decode_jpeg(std::span<const std::uint8_t> bytes, const HeaderCallback& on_header,
                     DecodeDepth depth) {
    if (bytes.size() > std::numeric_limits<unsigned long>::max()) {
        throw InvalidValueError("JPEG data too large");
    }
    JpegDecoder d;
    if (!run_decode(d, bytes, on_header, depth)) throw InvalidValueError(d.err.message);

    if (!d.exif.empty()) d.image->metadata()["exif"] = std::move(d.exif);
    if (!d.xmp.empty()) d.image->metadata()["xmp"] = std::move(d.xmp);
    if (!d.icc.empty()) d.image->metadata()["icc"] = std::move(d.icc);
    if (d.adobe_inverted) {
        std::uint8_t* p = d.image->data();
        const std::size_t n = d.image->byte_size();
        for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(255 - p[i]);
    }
    return d.image;
}

std::vector<std::uint8_t> encode_jpeg(const RasterImage& image, const JpegEncodeOptions& options,
                                      const EmbeddedMetadata& embed) {
    if (image.layout() != PixelLayout::Rgb && image.layout() != PixelLayout::Grey) {
        throw InvalidValueError("Cannot write mode " + image.mode() + " as JPEG");
    }
    if (embed.exif.size() + 6 > kMaxSegmentData)
        throw InvalidValueError("EXIF block of " + std::to_string(embed.exif.size()) +
                                " bytes is too large for a JPEG");
    if (embed.xmp.size() + kJpegXmpSignature.size() > kMaxSegmentData)
        throw InvalidValueError("XMP packet of " + std::to_string(embed.xmp.size()) +
                                " bytes is too large for a JPEG");
    JpegEncoder e;
    if (!run_encode(e, image, options, embed)) {
        throw IoError(std::string("JPEG encoding failed: ") + e.err.message);
    }
    return std::vector<std::uint8_t>(e.buffer, e.buffer + e.size);
}

}  // namespace tarnwick::detail
