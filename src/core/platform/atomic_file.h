// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file in one step, so that neither a reader nor a crash or a
// power cut at any moment finds it half-written: the old file complete, or
// the new one complete. Used by every save that replaces a file (the images
// a conversion writes, the settings file). Reentrant; any thread.
//
// The durability is one and the same for every caller:
//   1. the bytes go to a temporary file in the target's folder, created anew
//      (never opened over an existing file);
//   2. they are flushed to the disk (fsync / FlushFileBuffers) and the file
//      is closed;
//   3. the caller's check, if any, looks at the written file;
//   4. the temporary file is moved over the target in one step (rename /
//      MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
//      on POSIX the folder's entry is then flushed too, so that the rename
//      itself survives a power cut (a failure of that last flush is not
//      reported: the replacement has happened by then).
// On any failure the temporary file is removed and the target is untouched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

// Looks at the temporary file once its bytes are on the disk, before it
// replaces the target (the settings save reads its file back and parses it);
// throws to refuse it.
using CheckWritten = std::function<void(const std::filesystem::path& temporary)>;

struct AtomicWriteOptions {
    // The temporary file, in the target's folder; something already there is
    // an error (a caller with a fixed name clears a leftover first). Empty: a
    // name of its own there, "{unique_prefix}{12 hex digits}.tmp", another
    // one tried while a name is taken.
    std::filesystem::path temporary;
    std::string unique_prefix = ".tarnwick.";
    CheckWritten check;
};

// Replaces (or creates) `target` with `bytes` as described above. The folder
// must exist. Failures: IoError "{system text}: {temporary}" while writing,
// "{system text}: {temporary} -> {target}" for the move, or whatever `check`
// threw.
void write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                           const AtomicWriteOptions& options = {});
void write_file_atomically(const std::filesystem::path& target, std::string_view text,
                           const AtomicWriteOptions& options = {});

}  // namespace tarnwick
