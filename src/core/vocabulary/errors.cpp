// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/vocabulary/errors.h"

#include <cerrno>
#include <filesystem>

namespace tarnwick {

// Sorts exceptions into kinds in two ways. error_kind_code goes by the type alone, while
// failure_kind_of also looks inside: at the cause of a loading error and at the error code of a
// file-system one, which system_failure_kind translates. dynamic_cast also matches derived
// classes, so in both functions a derived type must be tested before its base. Here
// PixelLimitError, UnsupportedFormatError and SizeLimitError have no test of their own and give
// "invalid_value".
const char* error_kind_code(const std::exception& error) noexcept {
    // Most specific kinds first.
    if (dynamic_cast<const NotFoundError*>(&error)) return "not_found";
    if (dynamic_cast<const UnidentifiedImageError*>(&error)) return "unidentified_image";
    if (dynamic_cast<const IoError*>(&error)) return "io";
    if (dynamic_cast<const InvalidValueError*>(&error)) return "invalid_value";
    if (dynamic_cast<const ImageLoadError*>(&error)) return "image_load";
    return "error";
}

namespace {

FailureKind system_failure_kind(const std::error_code& code) noexcept {
    // An IoError made without a code carries an empty one, which says nothing beyond a general I/O
    // failure.
    if (!code) return FailureKind::Io;
    // Comparing with std::errc goes through the category's mapping, so a system code that maps to
    // the same condition matches too.
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
        code == std::errc::read_only_file_system)
        return FailureKind::NoPermission;
    if (code == std::errc::no_space_on_device) return FailureKind::DiskFull;
#ifdef _WIN32
    // Windows' own codes, where the library maps them to no generic one:
    // ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT, ERROR_HANDLE_DISK_FULL,
    // ERROR_DISK_FULL.
    if (code.category() == std::system_category()) {
        switch (code.value()) {
            case 5:
            case 19:
                return FailureKind::NoPermission;
            case 39:
            case 112:
                return FailureKind::DiskFull;
        }
    }
#else
    // std::errc has no name for a used-up quota, so the errno value itself is compared; it counts
    // as a full disk.
    if (code.category() == std::generic_category() && code.value() == EDQUOT)
        return FailureKind::DiskFull;
#endif
    return FailureKind::Io;
}

}  // namespace

FailureKind failure_kind_of(const std::exception& error) noexcept {
    if (const auto* load = dynamic_cast<const ImageLoadError*>(&error)) {
        // A file that opened but could not be decoded is damaged unless its
        // cause says more.
        if (!load->cause()) return FailureKind::Damaged;
        // An exception_ptr does not reveal its type, so the cause is rethrown and sorted by the
        // handlers.
        try {
            std::rethrow_exception(load->cause());
        } catch (const ImageLoadError&) {
            // A loading error inside another is not followed further, which keeps the recursion
            // below to one level.
            return FailureKind::Damaged;
        } catch (const PixelLimitError&) {
            return FailureKind::PixelLimit;
        } catch (const std::exception& cause) {
            const FailureKind kind = failure_kind_of(cause);
            // A cause that is itself unclear still means an undecodable file: a plain
            // InvalidValueError gives Other and becomes Damaged, while an IoError for a full disk
            // stays DiskFull.
            return kind == FailureKind::Other ? FailureKind::Damaged : kind;
        } catch (...) {
            // Catches causes not derived from std::exception; one escaping this noexcept function
            // would end the program.
            return FailureKind::Damaged;
        }
    }
    // This and the next test must precede IoError, their base, or both would be sorted by their
    // code alone.
    if (dynamic_cast<const NotFoundError*>(&error)) return FailureKind::NotFound;
    if (dynamic_cast<const UnidentifiedImageError*>(&error)) return FailureKind::Unsupported;
    if (const auto* io = dynamic_cast<const IoError*>(&error))
        return system_failure_kind(io->code());
    if (dynamic_cast<const PixelLimitError*>(&error)) return FailureKind::PixelLimit;
    if (dynamic_cast<const UnsupportedFormatError*>(&error)) return FailureKind::Unsupported;
    if (dynamic_cast<const SizeLimitError*>(&error)) return FailureKind::SizeLimit;
    // The standard library's own file-system exception is no IoError, so it needs a separate test
    // to reach the same code table.
    if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
        return system_failure_kind(fs_error->code());
    return FailureKind::Other;
}

}  // namespace tarnwick
