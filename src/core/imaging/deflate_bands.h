// SPDX-License-Identifier: GPL-3.0-or-later
// One zlib stream (RFC 1950) deflated in bands at once. libdeflate's slow
// levels spend a core for seconds on a large picture, and the batch's last
// file would keep one core busy while the others wait; cut into bands, the
// picture's rows are deflated on as many threads, and the pieces are joined
// into a single stream that any inflater reads as if made in one go.
//
// Each band is deflated on its own, so matches cannot reach back into the band
// before it: a band costs a few hundred bytes of a large picture's stream.
// Private to src/core/imaging. Reentrant; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick::detail {

// The zlib stream of `data` at libdeflate's `level` (1-12), deflated as
// `bands` pieces (at least 1) on as many threads, the calling thread among
// them. The cuts fall on multiples of `granule` (a row of scanlines; 1 for
// anywhere), so that fewer granules than bands give fewer bands. The same
// arguments give the same bytes on every machine. Helper threads run at the
// caller's priority. IoError when a codec fails, std::bad_alloc without
// memory.
std::vector<std::uint8_t> zlib_in_bands(std::span<const std::uint8_t> data, int level,
                                        std::size_t bands, std::size_t granule = 1);

}  // namespace tarnwick::detail
