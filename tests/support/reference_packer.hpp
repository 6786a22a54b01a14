#pragma once

#include "bytes.hpp"

namespace test {

// The packing steps done the plain way, one byte-wise tree walk per
// position and nothing run side by side: the oracle the fast encoder must
// match byte for byte.
Bytes reference_pack(const Bytes& input);

}  // namespace test
