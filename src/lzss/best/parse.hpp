#pragma once

// The shortest parse of one segment, and the stream it goes out as.

#include <cstdint>

#include "best/best_packer.hpp"
#include "best/match_finder.hpp"
#include "core/output_groups.hpp"

namespace lzss::best {

// Chooses the units for the `length` positions from `start` on, whose
// matches are m[0 .. length) (overwritten with the choice) and whose bytes
// are text[0 .. length), writes them to `out` in groups, the last one left
// unfinished in `group`, and counts them in `result`. Units end by start +
// length. False once a write has failed: nothing more may then be written.
bool parse_segment(Match* m, const std::uint8_t* text, std::int64_t start, std::int64_t length,
                   Group& group, BlockOutput& out, Summary& result);

}  // namespace lzss::best
