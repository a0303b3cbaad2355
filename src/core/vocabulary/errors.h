// SPDX-License-Identifier: GPL-3.0-or-later
// The error kinds of the core. Failures travel as these exceptions inside a
// subsystem and become data (a failed ConversionResult, a status text) at its
// edge. Any thread may throw and catch them.
//
//   IoError                  file-system and encoder failures
//     NotFoundError          a path that names no regular file
//     UnidentifiedImageError no decoder recognises the bytes
//   InvalidValueError               bad values: unsupported extension, damaged data,
//                            invalid form input
//   ImageLoadError           an accepted file that cannot be opened or decoded;
//                            deliberately neither of the others, carries its cause
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/vocabulary/enums.h"

namespace tarnwick {

class IoError : public std::runtime_error {
  public:
    // `code`: the failed system call's, where one is known (it tells a full
    // disk or a missing permission from other failures).
    explicit IoError(const std::string& message, std::error_code code = {})
        : std::runtime_error(message), code_(code) {}
    const std::error_code& code() const noexcept { return code_; }

  private:
    std::error_code code_;
};

class NotFoundError : public IoError {
  public:
    using IoError::IoError;
};

class UnidentifiedImageError : public IoError {
  public:
    using IoError::IoError;
};

class InvalidValueError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A declared image beyond MAX_IMAGE_PIXELS, or a file beyond the largest an
// image of that many pixels needs.
class PixelLimitError : public InvalidValueError {
  public:
    using InvalidValueError::InvalidValueError;
};

// A file whose extension names no format the program reads.
class UnsupportedFormatError : public InvalidValueError {
  public:
    using InvalidValueError::InvalidValueError;
};

// A size limit the file could not be brought within.
class SizeLimitError : public InvalidValueError {
  public:
    using InvalidValueError::InvalidValueError;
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

// The stable English code of the error kind, as the command line reports it:
// "not_found", "unidentified_image", "io", "invalid_value", "image_load";
// "error" for any other exception.
const char* error_kind_code(const std::exception& error) noexcept;

// What kind of failure an error is, as the window words it: a loading
// failure by its cause, a system failure by its code.
FailureKind failure_kind_of(const std::exception& error) noexcept;

}  // namespace tarnwick
