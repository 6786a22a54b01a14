#pragma once

// The framing names every call of the extension takes: what a file holds
// ('bare', 'input_size', 'packed_length'), or a command word. A packing call
// takes the packing words, whose E asks for the pad byte; an unpacking call
// the unpacking words (unlzssE pads the output) and the plain packing words,
// whose framing it shares.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>

#include "lzss/lzss.h"

namespace framings {

struct Name {
    const char* name;
    lzss_framing framing;
    bool even;     // the word asks for the pad byte
    bool packs;    // a packing call takes it
    bool unpacks;  // an unpacking call takes it
};

inline constexpr Name NAMES[] = {
    {"bare", LZSS_BARE, false, true, true},
    {"input_size", LZSS_INPUT_SIZE, false, true, true},
    {"packed_length", LZSS_PACKED_LENGTH, false, true, true},
    {"lzss", LZSS_BARE, false, true, true},
    {"encode1", LZSS_INPUT_SIZE, false, true, true},
    {"encode", LZSS_PACKED_LENGTH, false, true, true},
    {"lzssE", LZSS_BARE, true, true, false},
    {"encode1E", LZSS_INPUT_SIZE, true, true, false},
    {"encodeE", LZSS_PACKED_LENGTH, true, true, false},
    {"unlzss", LZSS_BARE, false, false, true},
    {"unlzssE", LZSS_BARE, true, false, true},
    {"decode1", LZSS_INPUT_SIZE, false, false, true},
    {"decode", LZSS_PACKED_LENGTH, false, false, true},
};

// The framing for `name` in a packing or an unpacking call, and whether the
// word asks for the pad byte (an E word, unlzssE). False, with ValueError
// set, for a name the call does not take.
inline bool parse(const char* name, bool packing, lzss_framing* framing, bool* even) {
    for (const Name& entry : NAMES) {
        if (std::strcmp(name, entry.name) != 0) continue;
        if (packing ? !entry.packs : !entry.unpacks) {
            PyErr_Format(PyExc_ValueError,
                         packing ? "'%s' is an unpacking command: packing takes 'bare', "
                                   "'input_size', 'packed_length' or a packing command (lzss, "
                                   "lzssE, encode1, encode1E, encode, encodeE)"
                                 : "'%s' is a packing command: unpacking takes 'bare', "
                                   "'input_size', 'packed_length', lzss, encode1, encode or an "
                                   "unpacking command (unlzss, unlzssE, decode1, decode); "
                                   "even=True pads the output as unlzssE does",
                         name);
            return false;
        }
        *framing = entry.framing;
        *even = entry.even;
        return true;
    }
    PyErr_Format(PyExc_ValueError,
                 "unknown framing '%s' (expected 'bare', 'input_size' or 'packed_length', or a "
                 "command word: lzss, lzssE, encode1, encode1E, encode, encodeE, unlzss, "
                 "unlzssE, decode1, decode)",
                 name);
    return false;
}

// What a packing call does when a header holds only the low 16 bits of its
// value: warn (HeaderOverflowWarning), raise it instead of returning, or
// say nothing.
enum class OnWrap { warn, error, ignore };

// False, with ValueError set, for anything but "warn", "error", "ignore".
inline bool parse_on_wrap(const char* name, OnWrap* on_wrap) {
    static constexpr struct {
        const char* name;
        OnWrap value;
    } names[] = {{"warn", OnWrap::warn}, {"error", OnWrap::error}, {"ignore", OnWrap::ignore}};
    for (const auto& entry : names) {
        if (std::strcmp(name, entry.name) == 0) {
            *on_wrap = entry.value;
            return true;
        }
    }
    PyErr_Format(PyExc_ValueError, "on_wrap must be 'warn', 'error' or 'ignore', not '%s'", name);
    return false;
}

}  // namespace framings
