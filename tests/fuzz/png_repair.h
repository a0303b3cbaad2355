// SPDX-License-Identifier: GPL-3.0-or-later
// Mends the checksums of a mutated PNG so that the mutation reaches the
// decoder's logic instead of its first CRC test. Our PNG reader quits on any
// damaged chunk (PNG_CRC_ERROR_QUIT) and zlib rejects a wrong Adler-32, so
// without this nearly every change to PLTE, tRNS, IHDR or the image data dies
// at a checksum the fuzzer cannot guess. Used by fuzz_decode's mutator only;
// one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <zlib.h>

namespace tarnwick::fuzz {

namespace png_repair_detail {

inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

struct Chunk {
    std::size_t at;      // start of the length field
    std::uint32_t size;  // payload bytes
    bool idat;
};

// Where the Adler-32 of the image data's zlib stream sits, as offsets into
// the IDAT payloads taken together, when the deflate data is sound and only
// the check value is wrong. Inflates through a small window: the output is
// only counted, never kept.
inline bool find_bad_adler(const std::vector<std::uint8_t>& stream, std::size_t& at,
                           std::uint32_t& adler) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    std::uint8_t window[16384];
    std::size_t produced = 0;
    int status = Z_OK;
    // Z_OK while it progresses; Z_STREAM_END, an error, or Z_BUF_ERROR once
    // the input runs out. Far more output than any image within the fuzz
    // limit needs ends it too.
    while (status == Z_OK && produced <= (64u << 20)) {
        z.next_out = window;
        z.avail_out = sizeof window;
        status = inflate(&z, Z_NO_FLUSH);
        produced += sizeof window - z.avail_out;
    }
    const bool bad_check = status == Z_DATA_ERROR && z.msg &&
                           std::strcmp(z.msg, "incorrect data check") == 0 && z.total_in >= 4;
    at = bad_check ? static_cast<std::size_t>(z.total_in) - 4 : 0;
    adler = static_cast<std::uint32_t>(z.adler);  // the check of all the data inflated
    inflateEnd(&z);
    return bad_check;
}

}  // namespace png_repair_detail

// Recomputes the Adler-32 of the image data and the CRC of every complete
// chunk of a PNG in place. Anything that is no PNG is left alone.
inline void repair_png_checksums(std::uint8_t* data, std::size_t size) {
    using namespace png_repair_detail;
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return;

    std::vector<Chunk> chunks;
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::uint32_t length = load_be32(data + at);
        if (length > size - at - 12) break;
        chunks.push_back({at, length, std::memcmp(data + at + 4, "IDAT", 4) == 0});
        at += 12 + std::size_t{length};
    }

    // The zlib stream runs through the IDAT payloads in order.
    std::vector<std::uint8_t> stream;
    for (const Chunk& c : chunks)
        if (c.idat) stream.insert(stream.end(), data + c.at + 8, data + c.at + 8 + c.size);
    std::size_t adler_at = 0;
    std::uint32_t adler = 0;
    if (!stream.empty() && find_bad_adler(stream, adler_at, adler)) {
        std::uint8_t value[4];
        store_be32(value, adler);
        std::size_t offset = 0;  // of the current IDAT payload within the stream
        for (const Chunk& c : chunks) {
            if (!c.idat) continue;
            for (int k = 0; k < 4; ++k) {
                const std::size_t want = adler_at + static_cast<std::size_t>(k);
                if (want >= offset && want < offset + c.size)
                    data[c.at + 8 + (want - offset)] = value[k];
            }
            offset += c.size;
        }
    }

    for (const Chunk& c : chunks) {
        const uLong crc = crc32(0L, data + c.at + 4, static_cast<uInt>(c.size) + 4);
        store_be32(data + c.at + 8 + c.size, static_cast<std::uint32_t>(crc));
    }
}

}  // namespace tarnwick::fuzz
