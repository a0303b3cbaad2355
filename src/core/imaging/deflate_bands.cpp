// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/deflate_bands.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include "core/platform/thread_priority.h"
#include "core/vocabulary/errors.h"

namespace tarnwick::detail {

namespace {

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const noexcept {
        libdeflate_free_compressor(compressor);
    }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

Compressor compressor_at(int level) {
    Compressor compressor(libdeflate_alloc_compressor(level));
    if (!compressor) throw std::bad_alloc();  // the level is ours, so only memory fails
    return compressor;
}

// A stream beyond libdeflate's own worst-case bound would be a fault in
// libdeflate, not in the data: an IoError like any codec failure.
[[noreturn]] void beyond_bound() {
    throw IoError("PNG encoding failed: compressed data larger than libdeflate's bound");
}

std::vector<std::uint8_t> whole_zlib_stream(std::span<const std::uint8_t> data, int level) {
    const Compressor compressor = compressor_at(level);
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), data.size());
    if (bound < data.size()) throw std::bad_alloc();  // wrapped past SIZE_MAX
    std::vector<std::uint8_t> out(bound);
    const std::size_t size =
        libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), bound);
    if (size == 0) beyond_bound();
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> raw_deflate(std::span<const std::uint8_t> data, int level) {
    const Compressor compressor = compressor_at(level);
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), data.size());
    if (bound < data.size()) throw std::bad_alloc();
    std::vector<std::uint8_t> out(bound);
    const std::size_t size =
        libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data(), bound);
    if (size == 0) beyond_bound();
    out.resize(size);
    return out;
}

[[noreturn]] void unreadable_band() {
    throw IoError("PNG encoding failed: a band of the image data does not inflate to its rows");
}

struct InflateStream {
    z_stream z{};
    InflateStream() {
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    ~InflateStream() { inflateEnd(&z); }
};

// Makes a whole raw deflate stream one that another may follow: libdeflate
// marks its last block final and ends it wherever its last code ends, so that
// block is marked not final and an empty stored block (three zero bits, zero
// bits to the byte, then length 0 and its complement) brings the stream to a
// byte boundary. Where the last block's header lies and where its
// end-of-block code ends is known only by reading the stream: zlib inflates
// it, stopping at each block boundary (Z_BLOCK), where data_type tells the
// bits left unread in the last byte taken (below 8 there) and, with 64,
// that the block just ended was the final one. What comes out must be
// `original`, so a stream that would not decode to its rows is never written.
void leave_open(std::vector<std::uint8_t>& stream, std::span<const std::uint8_t> original) {
    InflateStream inflater;
    z_stream& z = inflater.z;
    std::vector<std::uint8_t> out(std::size_t{1} << 16);
    constexpr std::size_t kMostIn = std::size_t{1} << 30;  // avail_in is an unsigned int
    z.next_in = stream.data();
    const auto taken = [&] { return static_cast<std::size_t>(z.next_in - stream.data()); };

    std::size_t final_header = 0;  // bit offset of the header of the block being read
    std::size_t end = 0;           // bit offset just after the final end-of-block code
    std::size_t produced = 0;
    int idle = 0;  // calls in a row that took nothing and gave nothing
    for (;;) {
        if (z.avail_in == 0)
            z.avail_in = static_cast<uInt>(std::min(stream.size() - taken(), kMostIn));
        const std::size_t taken_before = taken();
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&z, Z_BLOCK);
        const std::size_t given = out.size() - z.avail_out;
        if (given > original.size() - produced ||
            std::memcmp(out.data(), original.data() + produced, given) != 0)
            unreadable_band();
        produced += given;
        if (result == Z_STREAM_END) break;
        // Z_BUF_ERROR only says that no byte went in or out: an end-of-block
        // code may still have been read from bits already taken.
        if (result != Z_OK && result != Z_BUF_ERROR) unreadable_band();
        idle = given == 0 && taken() == taken_before ? idle + 1 : 0;
        if (idle > 2) unreadable_band();  // the stream stops short of its end
        if ((z.data_type & 128) != 0) {
            const std::size_t at = 8 * taken() - static_cast<std::size_t>(z.data_type & 7);
            if ((z.data_type & 64) != 0)
                end = at;
            else
                final_header = at;
        }
    }
    if (produced != original.size() || taken() != stream.size() || end == 0 ||
        (end + 7) / 8 != stream.size())
        unreadable_band();

    stream[final_header / 8] &= static_cast<std::uint8_t>(~(1u << (final_header % 8)));
    const std::size_t unused = 8 * stream.size() - end;  // 0 to 7 high bits of the last byte
    stream.back() &= static_cast<std::uint8_t>(0xFFu >> unused);
    if (unused < 3) stream.push_back(0);  // the stored block's header spills into a new byte
    stream.insert(stream.end(), {0x00, 0x00, 0xFF, 0xFF});
}

// The zlib header for a stream at `level`, with the level group zlib's own
// header would name (libdeflate writes the same).
void put_zlib_header(std::vector<std::uint8_t>& out, int level) {
    const unsigned group = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    constexpr unsigned kDeflate32K = 0x78;  // method 8, a 32 KiB window
    unsigned flags = group << 6;
    flags += 31 - (kDeflate32K * 256 + flags) % 31;
    out.push_back(static_cast<std::uint8_t>(kDeflate32K));
    out.push_back(static_cast<std::uint8_t>(flags));
}

}  // namespace

std::vector<std::uint8_t> zlib_in_bands(std::span<const std::uint8_t> data, int level,
                                        std::size_t bands, std::size_t granule) {
    granule = std::max<std::size_t>(granule, 1);
    const std::size_t granules = data.size() / granule;
    bands = std::clamp<std::size_t>(bands, 1, std::max<std::size_t>(granules, 1));
    if (bands == 1) return whole_zlib_stream(data, level);

    // Band j starts at granule floor(granules * j / bands), without the product.
    std::vector<std::size_t> cuts(bands + 1);
    for (std::size_t j = 0; j < bands; ++j)
        cuts[j] = (granules / bands * j + granules % bands * j / bands) * granule;
    cuts[bands] = data.size();

    struct Piece {
        std::vector<std::uint8_t> stream;
        std::exception_ptr error;
    };
    std::vector<Piece> pieces(bands);
    const auto make = [&](std::size_t j) noexcept {
        try {
            const std::span<const std::uint8_t> band = data.subspan(cuts[j], cuts[j + 1] - cuts[j]);
            pieces[j].stream = raw_deflate(band, level);
            if (j + 1 < bands) leave_open(pieces[j].stream, band);
        } catch (...) {
            pieces[j].error = std::current_exception();
        }
    };

    // Threads inherit a lowered priority on Linux but not on Windows: each
    // helper takes its caller's.
    const bool lowered = current_thread_priority_is_lowered();
    std::vector<std::thread> helpers;
    helpers.reserve(bands - 1);
    for (std::size_t j = 1; j < bands; ++j) {
        try {
            helpers.emplace_back([&make, lowered, j] {
                if (lowered) lower_current_thread_priority();
                make(j);
            });
        } catch (...) {
            break;  // no thread to be had: the bands left are made here
        }
    }
    make(0);
    for (std::size_t j = helpers.size() + 1; j < bands; ++j) make(j);
    for (std::thread& helper : helpers) helper.join();
    for (const Piece& piece : pieces)
        if (piece.error) std::rethrow_exception(piece.error);

    std::size_t size = 2 + 4;
    for (const Piece& piece : pieces) size += piece.stream.size();
    std::vector<std::uint8_t> out;
    out.reserve(size);
    put_zlib_header(out, level);
    for (Piece& piece : pieces) {
        out.insert(out.end(), piece.stream.begin(), piece.stream.end());
        piece.stream = {};
    }
    const std::uint32_t check = libdeflate_adler32(1, data.data(), data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(check >> shift));
    return out;
}

}  // namespace tarnwick::detail
