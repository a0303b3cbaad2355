// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/buffer_pool.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/imaging/raster_image.h"

namespace tarnwick {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Gives a block of `give` bytes back to the pool, then asks for `take`:
// whether the pool took the block over from the heap, and whether it was
// handed out again (the heap may hand back the same address by itself, so
// only the pool's own count tells).
struct Reuse {
    bool kept = false;
    bool reused = false;
};

Reuse give_back_and_take(std::size_t give, std::size_t take) {
    Reuse r;
    { PooledArray<std::uint8_t> a(give); }
    r.kept = ThreadBufferPool::held_bytes() == give;
    const PooledArray<std::uint8_t> b(take);
    r.reused = r.kept && ThreadBufferPool::held_bytes() == 0;
    return r;
}

TEST(ThreadBufferPool, WithoutAPoolNothingIsKept) {
    {
        PooledArray<std::uint8_t> a(4 * kMiB);
        a[0] = 1;
    }
    EXPECT_EQ(ThreadBufferPool::held_bytes(), 0u);
}

struct ReuseCase {
    const char* name;
    std::size_t give;
    std::size_t take;
    bool kept;
    bool reused;
};

class PoolReuse : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(PoolReuse, TakesOnlyAClosefit) {
    const ReuseCase& c = GetParam();
    const ThreadBufferPool pool(64 * kMiB);
    const Reuse r = give_back_and_take(c.give, c.take);
    EXPECT_EQ(r.kept, c.kept);
    EXPECT_EQ(r.reused, c.reused);
}

const ReuseCase kReuseCases[] = {
    {"same_size", 4 * kMiB, 4 * kMiB, true, true},
    {"an_eighth_larger", 4 * kMiB + kMiB / 2, 4 * kMiB, true, true},
    {"more_than_an_eighth_larger", 4 * kMiB + kMiB / 2 + 1, 4 * kMiB, true, false},
    {"smaller_than_asked", 4 * kMiB - 1, 4 * kMiB, true, false},
    // Small blocks are left to the heap, which reuses them well by itself.
    {"below_the_pooled_size", POOLED_BLOCK_MIN_BYTES - 1, POOLED_BLOCK_MIN_BYTES - 1, false, false},
    {"at_the_pooled_size", POOLED_BLOCK_MIN_BYTES, POOLED_BLOCK_MIN_BYTES, true, true},
    // A block larger than the whole cap is never kept.
    {"larger_than_the_cap", 65 * kMiB, 65 * kMiB, false, false},
};

INSTANTIATE_TEST_SUITE_P(Sizes, PoolReuse, ::testing::ValuesIn(kReuseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadBufferPool, HoldsNoMoreThanItsCapAndTheOldestMakeRoom) {
    const ThreadBufferPool pool(10 * kMiB);
    std::vector<void*> order;
    for (int i = 0; i < 4; ++i) {
        PooledArray<std::uint8_t> a(3 * kMiB + static_cast<std::size_t>(i));
        order.push_back(a.data());
    }
    // 4 x 3 MiB given back under a 10 MiB cap: the first went to make room.
    EXPECT_LE(ThreadBufferPool::held_bytes(), 10 * kMiB);
    EXPECT_EQ(ThreadBufferPool::held_bytes(), 3 * (3 * kMiB) + 1 + 2 + 3);
    PooledArray<std::uint8_t> newest(3 * kMiB + 3);
    EXPECT_EQ(newest.data(), order[3]);  // the closest fit
    EXPECT_EQ(ThreadBufferPool::held_bytes(), 2 * (3 * kMiB) + 1 + 2);
}

TEST(ThreadBufferPool, KeepsAtMostEightBlocks) {
    const ThreadBufferPool pool(64 * kMiB);
    for (int i = 0; i < 12; ++i) PooledArray<std::uint8_t> a(POOLED_BLOCK_MIN_BYTES);
    // Each given back block was taken again by the next: one held.
    EXPECT_EQ(ThreadBufferPool::held_bytes(), POOLED_BLOCK_MIN_BYTES);
    {
        std::vector<PooledArray<std::uint8_t>> many;
        for (int i = 0; i < 12; ++i) many.emplace_back(POOLED_BLOCK_MIN_BYTES);
    }
    EXPECT_EQ(ThreadBufferPool::held_bytes(), 8 * POOLED_BLOCK_MIN_BYTES);
}

TEST(ThreadBufferPool, FreesEverythingWhenItEndsAndANestedOneChangesNothing) {
    {
        const ThreadBufferPool pool(64 * kMiB);
        { PooledArray<std::uint8_t> a(2 * kMiB); }
        {
            const ThreadBufferPool nested(1);  // not the owner: the cap stays
            { PooledArray<std::uint8_t> b(5 * kMiB); }
            EXPECT_EQ(ThreadBufferPool::held_bytes(), 7 * kMiB);
        }
        EXPECT_EQ(ThreadBufferPool::held_bytes(), 7 * kMiB);
    }
    EXPECT_EQ(ThreadBufferPool::held_bytes(), 0u);
    { PooledArray<std::uint8_t> c(2 * kMiB); }
    EXPECT_EQ(ThreadBufferPool::held_bytes(), 0u);  // no pool any more
}

// Between files the pool lets go of what the file just done did not take
// back: sizes of an earlier photo keep memory that the codecs could use.
TEST(ThreadBufferPool, NextFileFreesWhatTheLastFileDidNotTake) {
    ThreadBufferPool pool(64 * kMiB);
    {  // the first file
        PooledArray<std::uint8_t> a(2 * kMiB);
        PooledArray<std::uint8_t> b(3 * kMiB);
    }
    pool.next_file();
    EXPECT_EQ(ThreadBufferPool::held_bytes(), 5 * kMiB);  // all the first file gave back
    {  // the second takes the 2 MiB block again and frees a new 4 MiB one
        PooledArray<std::uint8_t> a(2 * kMiB);
        EXPECT_EQ(ThreadBufferPool::held_bytes(), 3 * kMiB);
        PooledArray<std::uint8_t> c(4 * kMiB);
    }
    EXPECT_EQ(ThreadBufferPool::held_bytes(), 9 * kMiB);
    pool.next_file();
    EXPECT_EQ(ThreadBufferPool::held_bytes(), 6 * kMiB);  // the 3 MiB block went
    pool.next_file();                                     // a file that took nothing
    EXPECT_EQ(ThreadBufferPool::held_bytes(), 0u);
}

TEST(ThreadBufferPool, ACapOfZeroKeepsNothing) {
    const ThreadBufferPool pool(0);
    { PooledArray<std::uint8_t> a(2 * kMiB); }
    EXPECT_EQ(ThreadBufferPool::held_bytes(), 0u);
}

TEST(ThreadBufferPool, BelongsToItsThreadAlone) {
    const ThreadBufferPool pool(64 * kMiB);
    // Taken here, freed on a thread without a pool: back to the heap, and
    // this thread's pool never sees it.
    auto moved = std::make_unique<PooledArray<std::uint8_t>>(3 * kMiB);
    std::size_t held_there = 1;
    std::thread([&] {
        moved.reset();
        held_there = ThreadBufferPool::held_bytes();
    }).join();
    EXPECT_EQ(held_there, 0u);
    EXPECT_EQ(ThreadBufferPool::held_bytes(), 0u);
    // A pool on another thread keeps what that thread frees, not this one.
    std::thread([] {
        const ThreadBufferPool other(64 * kMiB);
        { PooledArray<std::uint8_t> a(3 * kMiB); }
        EXPECT_EQ(ThreadBufferPool::held_bytes(), 3 * kMiB);
    }).join();
    EXPECT_EQ(ThreadBufferPool::held_bytes(), 0u);
}

TEST(PooledArray, CopiesTheElementsAndMovesTheBlock) {
    PooledArray<float> a(100);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i) * 0.5f;
    const PooledArray<float> copy(a);
    ASSERT_EQ(copy.size(), 100u);
    EXPECT_NE(copy.data(), a.data());
    EXPECT_EQ(std::memcmp(copy.data(), a.data(), 100 * sizeof(float)), 0);
    const float* block = a.data();
    PooledArray<float> moved(std::move(a));
    EXPECT_EQ(moved.data(), block);
    EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move): moved from is empty
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(PooledArray<float>().data(), nullptr);
}

// create() promises zeros even when the pool hands back a dirty block; the
// unfilled creation takes that very block.
TEST(RasterImageCreation, ZeroFilledEvenFromAReusedDirtyBlock) {
    const ThreadBufferPool pool(64 * kMiB);
    const void* block = nullptr;
    {
        const ImagePtr used = RasterImage::create_for_overwrite(PixelLayout::Rgb, 700, 500);
        std::memset(used->data(), 0xab, used->byte_size());
        block = used->data();
    }
    const ImagePtr zeroed = RasterImage::create(PixelLayout::Rgb, 700, 500);
    EXPECT_EQ(zeroed->data(), block);
    for (std::size_t i = 0; i < zeroed->byte_size(); ++i) ASSERT_EQ(zeroed->data()[i], 0) << i;

    std::memset(zeroed->data(), 0xcd, zeroed->byte_size());
    const ImagePtr copy = zeroed->copy();
    EXPECT_EQ(copy->data()[copy->byte_size() - 1], 0xcd);
    zeroed->release();  // the block goes back now, not when the last handle goes
    EXPECT_EQ(ThreadBufferPool::held_bytes(), static_cast<std::size_t>(700 * 500 * 3));
    const ImagePtr unfilled = RasterImage::create_for_overwrite(PixelLayout::Rgb, 700, 500);
    EXPECT_EQ(unfilled->data(), block);
    EXPECT_EQ(unfilled->byte_size(), static_cast<std::size_t>(700 * 500 * 3));
}

}  // namespace
}  // namespace tarnwick
