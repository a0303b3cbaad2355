// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/assert.h"

#include <cstdio>
#include <cstdlib>

namespace tarnwick {

void invariant_failed(const char* condition, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: broken invariant: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace tarnwick
