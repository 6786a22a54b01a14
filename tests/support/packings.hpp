#pragma once

// The six packing commands, the one table every test that goes over them
// uses: each word with its framing as the C and the C++ interfaces name it,
// its pad flag and the word that unpacks it; and the framing rules written
// out plainly.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <vector>

#include "lzss/lzss.h"
#include "lzss/lzss.hpp"

namespace test {

struct Packing {
    const char* word;
    lzss_framing framing;
    int even;
    lzss::Framing same;    // `framing` in the C++ interface
    const char* unpacker;  // the word that reads it back
};

inline constexpr Packing PACKINGS[] = {
    {"lzss", LZSS_BARE, 0, lzss::Framing::bare, "unlzss"},
    {"lzssE", LZSS_BARE, 1, lzss::Framing::bare, "unlzss"},
    {"encode1", LZSS_INPUT_SIZE, 0, lzss::Framing::input_size, "decode1"},
    {"encode1E", LZSS_INPUT_SIZE, 1, lzss::Framing::input_size, "decode1"},
    {"encode", LZSS_PACKED_LENGTH, 0, lzss::Framing::packed_length, "decode"},
    {"encodeE", LZSS_PACKED_LENGTH, 1, lzss::Framing::packed_length, "decode"},
};

// The four with a header.
inline constexpr std::span<const Packing> FRAMED_PACKINGS{PACKINGS + 2, 4};
static_assert(PACKINGS[1].framing == LZSS_BARE && PACKINGS[2].framing != LZSS_BARE);

// The packing commands' words, then `more`.
inline std::vector<const char*> packing_words(std::initializer_list<const char*> more = {}) {
    std::vector<const char*> words;
    for (const Packing& p : PACKINGS) words.push_back(p.word);
    words.insert(words.end(), more);
    return words;
}

// A test parameter's name, as GoogleTest prints it.
inline void PrintTo(const Packing& p, std::ostream* out) {
    *out << p.word;
}

// A file from its bare stream and the input's length, and whether its
// header's value does not fit 16 bits; for any table with a packing's
// framing and pad flag.
struct Framed {
    std::vector<std::uint8_t> file;
    bool wrapped = false;
};

template <class P>
Framed frame(const std::vector<std::uint8_t>& stream, std::size_t input_size, const P& p) {
    Framed f;
    const std::size_t s = stream.size();
    if (p.framing == LZSS_INPUT_SIZE) {
        f.file.push_back(static_cast<std::uint8_t>(input_size));
        f.file.push_back(static_cast<std::uint8_t>(input_size >> 8));
        f.wrapped = input_size > 0xFFFF;
    } else if (p.framing == LZSS_PACKED_LENGTH) {
        f.file.push_back(static_cast<std::uint8_t>((s + 2) >> 8));
        f.file.push_back(static_cast<std::uint8_t>(s + 2));
        f.wrapped = s + 2 > 0xFFFF;
    }
    for (const std::uint8_t b : stream) f.file.push_back(b);
    if (p.even && s % 2 == 1) f.file.push_back(static_cast<std::uint8_t>(s));
    return f;
}

}  // namespace test
