// SPDX-License-Identifier: GPL-3.0-or-later
// TARNWICK_ASSERT(condition): a promise one part of the program makes to
// another, checked where breaking it would otherwise corrupt an output
// silently (a plan that contradicts its settings, a buffer of the wrong
// size). On in debug builds and in the sanitizer and fuzz builds
// (TARNWICK_CHECK_INVARIANTS); a failure names the condition and its place
// on standard error and aborts. Compiled out otherwise: never a substitute
// for checking outside input, which gets a clear error instead. Any thread.
#pragma once

namespace tarnwick {

[[noreturn]] void invariant_failed(const char* condition, const char* file, int line) noexcept;

}  // namespace tarnwick

#if defined(TARNWICK_CHECK_INVARIANTS) || !defined(NDEBUG)
#define TARNWICK_ASSERT(condition)      \
    ((condition) ? static_cast<void>(0) \
                 : ::tarnwick::invariant_failed(#condition, __FILE__, __LINE__))
#else
#define TARNWICK_ASSERT(condition) static_cast<void>(0)
#endif
