// SPDX-License-Identifier: GPL-3.0-or-later
// Large working buffers without zero-filling, and a small per-thread pool of them.
//
// A decoder or a resampling pass writes every byte of its output, so clearing
// the memory first only costs a pass over it and, for a fresh block, a page
// fault per page. PooledArray hands out such memory uninitialised. A thread that
// converts one photo after another can also keep the large blocks it frees for
// its next photo (ThreadBufferPool): the kernel then does not map, fault in and
// unmap the same amounts of memory again for every file.
//
// The pool belongs to its thread alone (thread_local): a block freed on a thread
// without an active pool goes back to the heap, whichever thread took it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace tarnwick {

// Blocks smaller than this come from the heap and go back to it: the heap
// already reuses small blocks well, and keeping them would only fragment the cap.
inline constexpr std::size_t POOLED_BLOCK_MIN_BYTES = std::size_t{256} << 10;

// `bytes` of uninitialised memory, from the calling thread's pool when it has
// a block that fits closely (at most an eighth larger), else from the heap.
// `capacity` receives the block's real size, which release_block needs back.
// Throws std::bad_alloc like operator new.
void* acquire_block(std::size_t bytes, std::size_t& capacity);

// Gives a block from acquire_block back: into the calling thread's pool when
// it has one and the block fits within its cap (older blocks make room), else
// to the heap. Never throws.
void release_block(void* block, std::size_t capacity) noexcept;

// While alive, the constructing thread keeps up to `cap_bytes` of freed large
// blocks for its own later allocations; on destruction they are freed. One per
// thread at a time (a nested one changes nothing); a cap of 0 keeps nothing.
class ThreadBufferPool {
  public:
    explicit ThreadBufferPool(std::size_t cap_bytes);
    ~ThreadBufferPool();
    ThreadBufferPool(const ThreadBufferPool&) = delete;
    ThreadBufferPool& operator=(const ThreadBufferPool&) = delete;

    // Bytes the calling thread's pool holds right now, free for reuse.
    static std::size_t held_bytes();

    // Between two files: frees the blocks that were already in the pool when
    // the file just finished began and that it did not take, so the pool holds
    // only what the last file gave back, the sizes the next one likely takes.
    void next_file();

  private:
    bool owner_ = false;
};

// An array of trivially copyable T, uninitialised when made with a size: for
// buffers that are written whole before they are read. Copies copy the
// elements.
template <class T>
class PooledArray {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    PooledArray() = default;
    explicit PooledArray(std::size_t count) { allocate(count); }
    PooledArray(const PooledArray& other) {
        allocate(other.size_);
        if (size_) std::memcpy(data_, other.data_, size_ * sizeof(T));
    }
    PooledArray(PooledArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    PooledArray& operator=(PooledArray other) noexcept {
        swap(other);
        return *this;
    }
    ~PooledArray() { reset(); }

    void swap(PooledArray& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    void reset() noexcept {
        if (data_) release_block(data_, capacity_);
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

  private:
    void allocate(std::size_t count) {
        if (count == 0) return;
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        data_ = static_cast<T*>(acquire_block(count * sizeof(T), capacity_));
        size_ = count;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace tarnwick
