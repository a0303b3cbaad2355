// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/colour_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>
#include <lcms2.h>

namespace tarnwick::test {

namespace {

// Turns a profile into its file bytes and takes ownership of the handle: it is closed here, before
// the result is checked, so callers must not use or close it afterwards. A null handle is refused
// first, which lets callers pass on a creation call's result directly.
std::string saved(cmsHPROFILE profile) {
    if (!profile) throw std::runtime_error("Little CMS made no profile");
    // Little CMS cannot tell the size of a profile built from a placeholder
    // beforehand; the header written says it.
    std::string bytes(std::size_t{1} << 20, '\0');
    // Tells Little CMS how much room there is; a profile over 1 MiB would not fit.
    cmsUInt32Number capacity = static_cast<cmsUInt32Number>(bytes.size());
    const bool ok = cmsSaveProfileToMem(profile, bytes.data(), &capacity);
    cmsCloseProfile(profile);
    const auto byte = [&](int i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    // An ICC file starts with its total size, high byte first: 00 00 02 0C means 524. Going
    // through unsigned char keeps bytes from 0x80 up from turning negative and spoiling the other
    // bits.
    const std::uint32_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    // 128 bytes is the length of the ICC header alone. The buffer began as zeros, so a size that
    // was never written reads as 0 and fails here too.
    if (!ok || size < 128 || size > bytes.size()) throw std::runtime_error("profile not saved");
    bytes.resize(size);
    return bytes;
}

// Writes one English text under the given tag. Little CMS stores its own copy, so the text object
// can be freed straight away.
void describe(cmsHPROFILE profile, const char* text,
              cmsTagSignature tag = cmsSigProfileDescriptionTag) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
}

cmsHPROFILE display_p3() {
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {
        {0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // Parameters g, a, b, c, d of curve type 4: (aX + b)^g from d upwards, cX below it. X = 1
    // gives 1; X = 0.04 lies under 0.04045 and gives 0.04 / 12.92, about 0.0031.
    const cmsFloat64Number srgb_curve[] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb_curve);
    // The three channels share one curve object. The profile copies it, so it is freed once, not
    // three times.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(curve);
    describe(profile, "Display P3 (test)");
    return profile;
}

// Device CMYK to Lab: ink darkens; cyan pushes a* up (red), magenta down.
cmsInt32Number cyan_prints_red(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
    // Inks arrive in the order C, M, Y, K, with 65535 as full ink.
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    cmsCIELab lab;
    // Bare paper gives L 95 with a and b at 0. Full cyan gives L 95 * 0.65 = 61.75, a 75 and b 55,
    // a red that no ordinary CMYK formula yields, so a red result shows that the profile was
    // applied. Full black brings L to 0.
    lab.L = 95.0 * (1.0 - k) * (1.0 - 0.35 * std::max({c, m, y}));
    lab.a = 75.0 * c - 75.0 * m;
    lab.b = 55.0 * c + 70.0 * y - 20.0 * m;
    cmsFloat2LabEncoded(out, &lab);
    // TRUE lets the sampling go on to the next grid point; FALSE would stop it.
    return TRUE;
}

// Carries a table from ink to Lab but none for the way back, so it serves as the source of a
// conversion, not as its target.
cmsHPROFILE cmyk_cyan_prints_red() {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    // Five grid points for each of four inks make 625 nodes, at 0, 25, 50, 75 and 100 percent. The
    // callback fills them; colours in between are interpolated.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
    cmsStageSampleCLut16bit(clut, cyan_prints_red, nullptr, 0);
    // Curves around the table, as the v4 lutAtoBType stores it.
    cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, clut);
    // Inserted at the beginning after the table, so it ends up in front: curves, table, curves.
    // Null stands for straight-line curves, which leave the values alone. The pipeline owns its
    // stages and frees them with itself.
    cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsPipelineFree(pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    describe(profile, "Cyan prints red (test)");
    return profile;
}

}  // namespace

// Each case builds a fresh handle and gives it to saved(), which closes it.
std::string icc_profile(Profile kind) {
    switch (kind) {
        case Profile::Srgb:
            return saved(cmsCreate_sRGBProfile());
        case Profile::DisplayP3:
            return saved(display_p3());
        case Profile::Grey: {
            cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
            cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
            cmsFreeToneCurve(gamma);
            return saved(profile);
        }
        case Profile::CmykCyanPrintsRed:
            return saved(cmyk_cyan_prints_red());
        case Profile::LargeP3: {
            cmsHPROFILE profile = display_p3();
            // Makes the profile larger than one JPEG APP2 segment can hold (under 64 KiB), so it
            // has to be split over several and joined again on reading.
            describe(profile, std::string(70000, 'c').c_str(), cmsSigCopyrightTag);
            return saved(profile);
        }
    }
    // Reached by a value outside the enumeration; each listed case returns.
    throw std::invalid_argument("unknown profile kind");
}

// Encodes a picture in which each pixel has the same four ink values, with the profile embedded
// unless the string is empty.
std::vector<std::uint8_t> cmyk_jpeg(int width, int height, const std::uint8_t (&ink)[4],
                                    const std::string& icc) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);  // fixtures are well-formed: libjpeg's exit is fine
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer makes libjpeg allocate and grow the memory itself; the caller
    // then has to free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // Reads in_color_space, so that must be set before. It also turns the Adobe marker on for
    // CMYK, so switching the marker off has to come after this call.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    cinfo.write_Adobe_marker = FALSE;  // plain samples: 255 is full ink
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg takes extra markers after the start of compression and before the first row, so the
    // profile can go in only here.
    if (!icc.empty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(icc.data()),
                               static_cast<unsigned int>(icc.size()));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c) row[static_cast<std::size_t>(x) * 4 + c] = ink[c];
    // next_scanline advances as libjpeg accepts rows; the same prepared row is sent each time.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Buffer and size are final once compression has finished, and destroying the compressor
    // leaves the buffer alone. Copy first, then free.
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

}  // namespace tarnwick::test

#ifdef TARNWICK_WITH_HEIF
#include <libheif/heif.h>

#include <cstring>

namespace tarnwick::test {

namespace {

// libheif reports failure through a returned struct; turning it into an exception lets heif_file
// release its objects in one place.
void checked(const heif_error& error) {
    if (error.code != heif_error_Ok) throw std::runtime_error(error.message);
}

// Write callback for libheif: out is the vector passed to heif_context_write, and each block is
// added at its end.
heif_error append(heif_context*, const void* data, size_t size, void* out) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(out);
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes->insert(bytes->end(), begin, begin + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

std::vector<std::uint8_t> heif_file(const RasterImage& image, int orientation,
                                    const std::string& icc, const std::string& exif, bool avif) {
    const bool alpha = image.layout() == PixelLayout::Rgba;
    // Checked before anything is allocated, so throwing here leaves nothing to release.
    if (!alpha && image.layout() != PixelLayout::Rgb) throw std::invalid_argument("RGB or RGBA");
    heif_context* context = heif_context_alloc();
    // Null until created, which is how the catch block knows what there is to release.
    heif_encoder* encoder = nullptr;
    heif_image* picture = nullptr;
    heif_encoding_options* options = heif_encoding_options_alloc();
    std::vector<std::uint8_t> bytes;
    try {
        checked(heif_context_get_encoder_for_format(
            context, avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder));
        checked(heif_encoder_set_lossy_quality(encoder, 90));
        checked(heif_image_create(
            image.width(), image.height(), heif_colorspace_RGB,
            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &picture));
        checked(heif_image_add_plane(picture, heif_channel_interleaved, image.width(),
                                     image.height(), 8));
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
        // Copied row by row because libheif may pad its rows: 21 RGB pixels take 63 bytes, but the
        // stride can be larger.
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(plane + static_cast<std::size_t>(y) * stride, image.row(y),
                        static_cast<std::size_t>(image.width()) * image.channels());
        if (!icc.empty())
            checked(heif_image_set_raw_color_profile(picture, "prof", icc.data(), icc.size()));
        // libheif numbers orientations 1 to 8 as EXIF does, so a cast is enough. The pixels are
        // stored as given and the turn is recorded beside them.
        options->image_orientation = static_cast<heif_orientation>(orientation);
        heif_image_handle* handle = nullptr;
        checked(heif_context_encode_image(context, picture, encoder, options, &handle));
        // EXIF is attached to the encoded image through its handle, so it has to wait for the
        // encoding, whereas the colour profile belongs to the picture and is set before.
        if (!exif.empty())
            checked(heif_context_add_exif_metadata(context, handle, exif.data(),
                                                   static_cast<int>(exif.size())));
        heif_image_handle_release(handle);
        heif_writer writer{};
        writer.writer_api_version = 1;
        writer.write = append;
        checked(heif_context_write(context, &writer, &bytes));
    } catch (...) {
        // Releases what exists so far and passes the error on. After success both pointers are
        // known to be set, so the same calls below need no tests.
        heif_encoding_options_free(options);
        if (picture) heif_image_release(picture);
        if (encoder) heif_encoder_release(encoder);
        heif_context_free(context);
        throw;
    }
    heif_encoding_options_free(options);
    heif_image_release(picture);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return bytes;
}

}  // namespace tarnwick::test
#endif
