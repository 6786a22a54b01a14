/*
 * Makes the byte vectors the tests work on, from hex listings, from text, or from a size and a
 * seed. The generators that draw numbers start their own mt19937 from the seed, so no state is
 * shared and calls can come in any order with the same result. They build on each other: machine
 * code has strings from the prose generator in it, the mixed data joins the two, and the repeating
 * data starts from random bytes. Many append whole pieces until there is enough and then cut to
 * size, so the last piece may be incomplete. Changing the number or order of draws changes the
 * data for every seed.
 */
#include "bytes.hpp"

#include <cstdio>
#include <random>

namespace test {

// Digits are paired across blanks, so "0 7" is the byte 07 too. A single digit left at the end
// gives no byte.
Bytes hex(const std::string& listing) {
    Bytes out;
    std::string digits;
    for (char c : listing) {
        if (c == ' ') continue;
        digits += c;
        if (digits.size() == 2) {
            out.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::string to_hex(const Bytes& bytes) {
    std::string out;
    // Room for a blank, two digits and the closing zero.
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", b);
        out += buf;
    }
    return out;
}

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    return alphabet_bytes(size, 256, seed);
}

// mt19937 is the same sequence everywhere; the standard's distributions are
// not, so the draw is reduced by hand.
Bytes alphabet_bytes(std::size_t size, int alphabet, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    // The alphabet must be at least 1. With 4 the bytes run from 0 to 3, with 256 over the full
    // range.
    for (auto& b : out) b = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(alphabet));
    return out;
}

Bytes prose(std::size_t size, std::uint32_t seed) {
    static const char* const WORDS[] = {
        "the",    "of",    "and",     "to",      "in",       "a",      "is",     "that",
        "for",    "it",    "as",      "with",    "be",       "on",     "not",    "this",
        "by",     "are",   "or",      "from",    "file",     "data",   "window", "stream",
        "packed", "bytes", "header",  "length",  "position", "match",  "tree",   "node",
        "output", "input", "command", "version", "program",  "system", "error",  "value"};
    std::mt19937 rng(seed);
    Bytes out;
    std::size_t line = 0;
    while (out.size() < size) {
        const std::string word = WORDS[rng() % (sizeof WORDS / sizeof WORDS[0])];
        out.insert(out.end(), word.begin(), word.end());
        // Counts the separator along with the word.
        line += word.size() + 1;
        // One draw serves twice: it moves the point where a line ends, between 64 and 79
        // characters, and a 0 puts a comma in place of the blank.
        const unsigned r = rng() % 16;
        if (line > 64 + r) {
            out.push_back('.');
            out.push_back('\n');
            line = 0;
        } else {
            out.push_back(r == 0 ? ',' : ' ');
        }
    }
    out.resize(size);
    return out;
}

Bytes machine_code(std::size_t size, std::uint32_t seed) {
    // Short opcodes with small operands, zero padding, little-endian
    // addresses that climb, and a table of strings: what executables hold.
    std::mt19937 rng(seed);
    Bytes out;
    std::uint32_t address = 0x401000;
    while (out.size() < size) {
        // Zeros, addresses and strings come up once in eight draws each, opcodes in the other
        // five.
        switch (rng() % 8) {
            case 0:
                out.insert(out.end(), 1 + rng() % 24, 0);
                break;
            case 1:
                // The steps are 4 to 67 bytes, so neighbouring addresses share their high bytes.
                // The first could be 0x401004, stored as 04 10 40 00.
                address += 4 + rng() % 64;
                for (int k = 0; k < 4; ++k)
                    out.push_back(static_cast<std::uint8_t>(address >> (8 * k)));
                break;
            case 2: {
                // One draw per statement: the order in which a call's
                // arguments are evaluated differs between compilers' targets.
                const std::uint32_t name_seed = rng();
                const Bytes name = prose(4 + rng() % 12, name_seed);
                out.insert(out.end(), name.begin(), name.end());
                out.push_back(0);
                break;
            }
            default: {
                static const std::uint8_t OPCODES[] = {0x48, 0x89, 0x8B, 0xE8, 0x0F, 0x85, 0xC3,
                                                       0x55, 0x5D, 0x83, 0xC4, 0xEC, 0x74, 0x31};
                out.push_back(OPCODES[rng() % sizeof OPCODES]);
                // A multiple of 8 from 0 to 120.
                out.push_back(static_cast<std::uint8_t>(rng() % 16 * 8));
                if (rng() % 2) out.push_back(static_cast<std::uint8_t>(rng()));
            }
        }
    }
    out.resize(size);
    return out;
}

Bytes text_and_code(std::size_t size, std::uint32_t seed) {
    Bytes out = prose(size / 2, seed);
    // Takes what the prose left, so an odd size is still met: 5 bytes are 2 of prose and 3 of
    // code.
    const Bytes code = machine_code(size - out.size(), seed + 1);
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

// Each new byte copies the one `distance` before it. The distance must be at least 1, and no more
// than size if the result is to be size bytes long.
Bytes repeats_at(std::size_t size, std::size_t distance, std::uint32_t seed) {
    Bytes out = random_bytes(distance, seed);
    while (out.size() < size) out.push_back(out[out.size() - distance]);
    return out;
}

// Width 2 from 1 gives 00 01 00 02. The width must be 1 to 8, as the shift reaches over the 64
// bits of n.
Bytes counters(std::size_t size, int width, std::uint64_t start, std::int64_t step) {
    Bytes out;
    // The last counter may run past size by less than its width.
    out.reserve(size + static_cast<std::size_t>(width));
    // A negative step becomes a large unsigned one, and the sum wraps round to the smaller number.
    for (std::uint64_t n = start; out.size() < size; n += static_cast<std::uint64_t>(step)) {
        for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }
    out.resize(size);
    return out;
}

Bytes sorted_lines(std::size_t size, unsigned start) {
    Bytes out;
    char line[16];
    for (unsigned n = start; out.size() < size; ++n) {
        // The remainder keeps the number to eight digits, so a line is always 9 characters. After
        // 99999999 the order starts again at zero.
        std::snprintf(line, sizeof line, "%08u\n", n % 100000000);
        out.insert(out.end(), line, line + 9);
    }
    out.resize(size);
    return out;
}

Bytes all_literals(std::size_t n) {
    Bytes out;
    // Only the low 16 bits are stored, so the counters are distinct up to 65535, which is 131070
    // bytes. A longer result begins to repeat.
    for (unsigned c = 1; out.size() < n; ++c) {
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c));
    }
    out.resize(n);
    return out;
}

}  // namespace test
