// The error kinds of the core. Failures travel as these exceptions inside a
// subsystem and become data (a failed ConversionResult, a status text) at its
// edge. Any thread may throw and catch them.
//
//   IoError                  file-system and encoder failures
//     NotFoundError          a path that names no regular file
//     UnidentifiedImageError no decoder recognises the bytes
//   ValueError               bad values: unsupported extension, damaged data,
//                            invalid form input
//   ImageLoadError           an accepted file that cannot be opened or decoded;
//                            deliberately neither of the others, carries its cause
#pragma once

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarnwick {

class IoError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class NotFoundError : public IoError {
  public:
    using IoError::IoError;
};

class UnidentifiedImageError : public IoError {
  public:
    using IoError::IoError;
};

class ValueError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ImageLoadError : public std::runtime_error {
  public:
    ImageLoadError(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), cause_(std::move(cause)) {}

    // The underlying error of the image library; never null when thrown by the loader.
    const std::exception_ptr& cause() const noexcept { return cause_; }

  private:
    std::exception_ptr cause_;
};

// The platform's description of a failed system call, as UTF-8 (on Windows
// through FormatMessageW, not the ANSI code page of error_code::message()).
std::string system_error_text(const std::error_code& ec);

// IoError "{platform text}: {path}" (and " -> {to}" for a move).
[[noreturn]] void throw_io_error(const std::error_code& ec, const std::filesystem::path& path);
[[noreturn]] void throw_io_error(const std::error_code& ec, const std::filesystem::path& from,
                                 const std::filesystem::path& to);
// The same text for an error that std::filesystem threw.
IoError io_error_from(const std::filesystem::filesystem_error& error);

// The class name of the error kind, as the command line reports it
// ("ImageLoadError", "NotFoundError", ...). Unknown kinds give "Error".
const char* error_kind_name(const std::exception& error) noexcept;

}  // namespace tarnwick
