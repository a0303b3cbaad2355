// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/color_profile.h"

#include <lcms2.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace tarnwick {

namespace {

// Classifies an ICC profile from its fixed header fields and uses a CMYK profile to turn CMYK
// pixels into 8-bit sRGB through Little CMS. The conversion runs the header check first, so the
// library is handed only bytes whose declared size and signature hold. Profiles and the transform
// sit in owning pointers, which lets each early return release what was opened. A null image means
// no conversion took place.
std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
    // Each char goes through uint8_t first: where char is signed, 0x80 would otherwise widen to
    // 0xFFFFFF80 and swamp the higher bytes. Bytes 00 00 02 0C give 524.
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3]));
}

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

// Little CMS reports through a global handler; a profile it cannot use only
// means the fallback, so nothing is printed.
void quiet_errors(cmsContext, cmsUInt32Number, const char*) {}

}  // namespace

IccColourSpace icc_colour_space(std::string_view icc) {
    constexpr std::size_t kHeaderSize = 128;
    // Must precede the fixed-offset reads below, which reach byte 39; an empty profile ends here
    // too.
    if (icc.size() < kHeaderSize) return IccColourSpace::Damaged;
    if (big_endian_u32(icc, 0) != icc.size()) return IccColourSpace::Damaged;
    if (icc.substr(36, 4) != "acsp") return IccColourSpace::Damaged;
    const std::string_view space = icc.substr(16, 4);
    // The signature is four bytes, so the trailing space is part of it.
    if (space == "RGB ") return IccColourSpace::Rgb;
    if (space == "GRAY") return IccColourSpace::Grey;
    if (space == "CMYK") return IccColourSpace::Cmyk;
    return IccColourSpace::Other;
}

bool icc_fits_layout(IccColourSpace space, PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Rgb:
        case PixelLayout::Rgba:
        case PixelLayout::Palette:
            return space == IccColourSpace::Rgb;
        case PixelLayout::Grey:
        case PixelLayout::GreyAlpha:
            return space == IccColourSpace::Grey;
        case PixelLayout::Cmyk:
            return space == IccColourSpace::Cmyk;
    }
    return false;
}

ImagePtr cmyk_to_srgb(const RasterImage& cmyk, std::string_view icc) {
    // The layout test matters for memory as well: TYPE_CMYK_8 reads four bytes a pixel.
    if (cmyk.layout() != PixelLayout::Cmyk || icc_colour_space(icc) != IccColourSpace::Cmyk)
        return nullptr;
    cmsSetLogErrorHandler(quiet_errors);
    // The size cast loses nothing, because the header check matched the length to a 32-bit field.
    Profile source(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!source || cmsGetColorSpace(source.get()) != cmsSigCmykData) return nullptr;
    Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return nullptr;
    Transform transform(cmsCreateTransform(source.get(), TYPE_CMYK_8, srgb.get(), TYPE_RGB_8,
                                           INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
    // Past this point nothing returns null, so a failed setup never costs the output's pixel
    // memory.
    if (!transform) return nullptr;
    // Every row is transformed into below.
    ImagePtr out = RasterImage::create_for_overwrite(PixelLayout::Rgb, cmyk.width(), cmyk.height());
    out->metadata() = cmyk.metadata();
    out->metadata().erase("icc");  // sRGB now: untagged means sRGB
    // The count is in pixels, not bytes: a width of 100 reads 400 bytes and writes 300 per row.
    for (int y = 0; y < cmyk.height(); ++y)
        cmsDoTransform(transform.get(), cmyk.row(y), out->row(y),
                       static_cast<cmsUInt32Number>(cmyk.width()));
    return out;
}

}  // namespace tarnwick
