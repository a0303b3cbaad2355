// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/buffer_pool.h"

#include <array>

namespace tarnwick {

namespace {

struct Block {
    void* data = nullptr;
    std::size_t capacity = 0;
    std::uint64_t age = 0;  // when it was given back: the oldest makes room first
};

// Plain data only, so that the thread_local needs no destructor of its own
// (ThreadBufferPool frees the blocks) and release_block never allocates.
struct Pool {
    bool active = false;
    std::size_t cap = 0;
    std::size_t held = 0;
    std::uint64_t clock = 0;
    std::uint64_t file_started = 0;  // the clock when the current file began
    // A photo's conversion frees a handful of large buffers (the decoded
    // image, the resized one, the encoder's copy, the resampler's rows).
    std::array<Block, 8> blocks{};
};

thread_local Pool t_pool;

void free_block(Block& block) noexcept {
    ::operator delete(block.data);
    t_pool.held -= block.capacity;
    block = Block{};
}

}  // namespace

void* acquire_block(std::size_t bytes, std::size_t& capacity) {
    if (t_pool.active && bytes >= POOLED_BLOCK_MIN_BYTES) {
        // The closest fit, and only a close one: a much larger block would
        // hold memory that the file's admission estimate does not count.
        Block* best = nullptr;
        for (Block& block : t_pool.blocks) {
            if (block.data && block.capacity >= bytes && block.capacity - bytes <= bytes / 8 &&
                (!best || block.capacity < best->capacity))
                best = &block;
        }
        if (best) {
            void* data = best->data;
            capacity = best->capacity;
            t_pool.held -= best->capacity;
            *best = Block{};
            return data;
        }
    }
    void* data = ::operator new(bytes);
    capacity = bytes;
    return data;
}

void release_block(void* block, std::size_t capacity) noexcept {
    if (!block) return;
    if (!t_pool.active || capacity < POOLED_BLOCK_MIN_BYTES || capacity > t_pool.cap) {
        ::operator delete(block);
        return;
    }
    for (;;) {
        Block* empty = nullptr;
        Block* oldest = nullptr;
        for (Block& b : t_pool.blocks) {
            if (!b.data) {
                if (!empty) empty = &b;
            } else if (!oldest || b.age < oldest->age) {
                oldest = &b;
            }
        }
        if (empty && t_pool.held + capacity <= t_pool.cap) {
            *empty = Block{block, capacity, ++t_pool.clock};
            t_pool.held += capacity;
            return;
        }
        free_block(*oldest);  // non-null: the pool is full or over its cap, so it holds a block
    }
}

ThreadBufferPool::ThreadBufferPool(std::size_t cap_bytes) {
    if (t_pool.active) return;
    owner_ = true;
    t_pool.active = cap_bytes > 0;
    t_pool.cap = cap_bytes;
}

ThreadBufferPool::~ThreadBufferPool() {
    if (!owner_) return;
    for (Block& block : t_pool.blocks)
        if (block.data) free_block(block);
    t_pool = Pool{};
}

std::size_t ThreadBufferPool::held_bytes() { return t_pool.held; }

void ThreadBufferPool::next_file() {
    if (!owner_) return;
    // What the file just done did not take back was given back before it
    // began: another file's size, which only keeps memory from the heap.
    for (Block& block : t_pool.blocks)
        if (block.data && block.age <= t_pool.file_started) free_block(block);
    t_pool.file_started = t_pool.clock;
}

}  // namespace tarnwick
