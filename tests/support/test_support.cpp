#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>

namespace tarnwick::test {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() /
                             ("tarnwick-test-" + std::to_string(rd()) + "-" +
                              std::to_string(stamp % 100000) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = fs::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code perm_ec;
        if (it->is_directory(perm_ec) && !it->is_symlink(perm_ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, perm_ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const fs::path& path) {
    auto bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

ImagePtr make_gradient(PixelLayout layout, int width, int height) {
    auto image = RasterImage::create(layout, width, height);
    const int channels = image->channels();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image->row(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = row + static_cast<std::size_t>(x) * channels;
            const int fx = width > 1 ? x * 255 / (width - 1) : 0;
            const int fy = height > 1 ? y * 255 / (height - 1) : 0;
            for (int c = 0; c < channels; ++c) {
                int v = (fx * (c + 1) + fy * (3 - c % 3)) % 256;
                px[c] = static_cast<std::uint8_t>(v);
            }
            const bool has_alpha = layout == PixelLayout::RGBA || layout == PixelLayout::LA;
            if (has_alpha) px[channels - 1] = static_cast<std::uint8_t>(fx);
        }
    }
    if (layout == PixelLayout::P) {
        auto& palette = image->palette();
        palette.resize(256);
        for (int i = 0; i < 256; ++i)
            palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                          static_cast<std::uint8_t>((i * 7) % 256), 255};
    }
    return image;
}

std::vector<std::uint8_t> encode_as(const RasterImage& image, const std::string& format,
                                    int quality) {
    SaveOptions options{{"format", format}};
    if (format != "PNG") options["quality"] = quality;
    return encode_image(image, options);
}

void write_image(const fs::path& path, const std::string& format, int width, int height,
                 PixelLayout layout) {
    auto image = make_gradient(layout, width, height);
    write_file(path, encode_as(*image, format));
}

}  // namespace tarnwick::test
