#include "support/colour_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>
#include <lcms2.h>

namespace tarnwick::test {

namespace {

std::string saved(cmsHPROFILE profile) {
    if (!profile) throw std::runtime_error("Little CMS made no profile");
    // Little CMS cannot tell the size of a profile built from a placeholder
    // beforehand; the header written says it.
    std::string bytes(std::size_t{1} << 20, '\0');
    cmsUInt32Number capacity = static_cast<cmsUInt32Number>(bytes.size());
    const bool ok = cmsSaveProfileToMem(profile, bytes.data(), &capacity);
    cmsCloseProfile(profile);
    const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    const std::uint32_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (!ok || size < 128 || size > bytes.size()) throw std::runtime_error("profile not saved");
    bytes.resize(size);
    return bytes;
}

void describe(cmsHPROFILE profile, const char* text, cmsTagSignature tag = cmsSigProfileDescriptionTag) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
}

cmsHPROFILE display_p3() {
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgb_curve[] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb_curve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(curve);
    describe(profile, "Display P3 (test)");
    return profile;
}

// Device CMYK to Lab: ink darkens; cyan pushes a* up (red), magenta down.
cmsInt32Number cyan_prints_red(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0,
                 k = in[3] / 65535.0;
    cmsCIELab lab;
    lab.L = 95.0 * (1.0 - k) * (1.0 - 0.35 * std::max({c, m, y}));
    lab.a = 75.0 * c - 75.0 * m;
    lab.b = 55.0 * c + 70.0 * y - 20.0 * m;
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

cmsHPROFILE cmyk_cyan_prints_red() {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
    cmsStageSampleCLut16bit(clut, cyan_prints_red, nullptr, 0);
    // Curves around the table, as the v4 lutAtoBType stores it.
    cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, clut);
    cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsPipelineFree(pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    describe(profile, "Cyan prints red (test)");
    return profile;
}

}  // namespace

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
            describe(profile, std::string(70000, 'c').c_str(), cmsSigCopyrightTag);
            return saved(profile);
        }
    }
    throw std::invalid_argument("unknown profile kind");
}

std::vector<std::uint8_t> cmyk_jpeg(int width, int height, const std::uint8_t (&ink)[4],
                                    const std::string& icc) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);  // fixtures are well-formed: libjpeg's exit is fine
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    cinfo.write_Adobe_marker = FALSE;  // plain samples: 255 is full ink
    jpeg_start_compress(&cinfo, TRUE);
    if (!icc.empty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(icc.data()),
                               static_cast<unsigned int>(icc.size()));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c) row[static_cast<std::size_t>(x) * 4 + c] = ink[c];
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

}  // namespace tarnwick::test
