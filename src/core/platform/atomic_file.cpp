// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include "core/platform/paths.h"
#include "core/platform/system_errors.h"

#ifdef _WIN32
#include "core/platform/windows_api.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Twelve hex digits that two saves at the same moment, in this process or
// another, are unlikely to share; a name that is taken all the same is
// simply followed by another.
std::string random_hex() {
    static std::atomic<std::uint64_t> counter{0};
    std::random_device device;
    std::uint64_t value =
        (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (counter++ * 0x9E3779B97F4A7C15ULL);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (int k = 0; k < 12; ++k, value >>= 4) text += kHex[value & 0xF];
    return text;
}

// The temporary file of one write: removed when the write fails, kept once
// it has been moved over the target.
class TemporaryFile {
  public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (path_.empty()) return;
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const fs::path& path() const { return path_; }
    void moved_into_place() { path_.clear(); }

  private:
    fs::path path_;
};

#ifdef _WIN32

struct OpenFile {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~OpenFile() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

std::error_code last_error() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

bool names_taken(const std::error_code& ec) {
    return ec.value() == ERROR_FILE_EXISTS || ec.value() == ERROR_ALREADY_EXISTS;
}

std::error_code open_new(const fs::path& path, OpenFile& file) {
    file.h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    return file.h == INVALID_HANDLE_VALUE ? last_error() : std::error_code();
}

void write_all(OpenFile& file, std::span<const std::uint8_t> bytes, const fs::path& path) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(file.h, bytes.data() + written, chunk, &done, nullptr))
            throw_io_error(last_error(), path);
        written += done;
    }
}

void flush_and_close(OpenFile& file, const fs::path& path) {
    if (!FlushFileBuffers(file.h)) throw_io_error(last_error(), path);
    const HANDLE h = std::exchange(file.h, INVALID_HANDLE_VALUE);
    if (!CloseHandle(h)) throw_io_error(last_error(), path);
}

void move_over(const fs::path& from, const fs::path& to) {
    // std::filesystem::rename refuses an existing target on Windows; the
    // write-through flag returns only once the move is on the disk.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw_io_error(last_error(), from, to);
}

#else

struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

std::error_code errno_code(int error) { return std::error_code(error, std::generic_category()); }

bool names_taken(const std::error_code& ec) { return ec.value() == EEXIST; }

std::error_code open_new(const fs::path& path, OpenFile& file) {
    file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return file.fd < 0 ? errno_code(errno) : std::error_code();
}

void write_all(OpenFile& file, std::span<const std::uint8_t> bytes, const fs::path& path) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t done = ::write(file.fd, bytes.data() + written, bytes.size() - written);
        if (done < 0) {
            if (errno == EINTR) continue;
            throw_io_error(errno_code(errno), path);
        }
        written += static_cast<std::size_t>(done);
    }
}

void flush_and_close(OpenFile& file, const fs::path& path) {
    if (::fsync(file.fd) != 0) throw_io_error(errno_code(errno), path);
    const int fd = std::exchange(file.fd, -1);
    if (::close(fd) != 0) throw_io_error(errno_code(errno), path);
}

void move_over(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw_io_error(errno_code(errno), from, to);
    // The new entry in the folder is what a power cut could still lose.
    const fs::path folder = to.parent_path();
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

#endif

}  // namespace

void write_file_atomically(const fs::path& target, std::span<const std::uint8_t> bytes,
                           const AtomicWriteOptions& options) {
    const bool unique = options.temporary.empty();
    for (int attempt = 0;; ++attempt) {
        const fs::path path = unique ? target.parent_path() / path_from_utf8(options.unique_prefix +
                                                                             random_hex() + ".tmp")
                                     : options.temporary;
        // Declared before the open file, so that the file is closed before
        // it is removed (Windows removes no open file).
        std::optional<TemporaryFile> temporary;
        OpenFile file;
        if (const std::error_code ec = open_new(path, file)) {
            if (unique && names_taken(ec) && attempt < 100) continue;
            throw_io_error(ec, path);
        }
        temporary.emplace(path);
        write_all(file, bytes, path);
        flush_and_close(file, path);
        if (options.check) options.check(path);
        move_over(path, target);
        temporary->moved_into_place();
        return;
    }
}

void write_file_atomically(const fs::path& target, std::string_view text,
                           const AtomicWriteOptions& options) {
    write_file_atomically(target,
                          std::span<const std::uint8_t>(
                              reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                          options);
}

}  // namespace tarnwick
