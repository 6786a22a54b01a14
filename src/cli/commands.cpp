/*
 * Maps a command word to the handler that runs it: find_command searches a constant table whose
 * entries fix the framing and the pad flag given to pack, unpack or unpack_framed.
 */
#include "commands.hpp"

#include <cstring>

namespace cli {

namespace {

using lzss::Framing;

// The lambdas capture nothing, so each converts to the plain function pointer Handler.
constexpr Command COMMANDS[] = {
    {"encode1", [](const Job& job) { return pack(job, Framing::input_size, false); }, true},
    {"encode1E", [](const Job& job) { return pack(job, Framing::input_size, true); }, true},
    {"encode", [](const Job& job) { return pack(job, Framing::packed_length, false); }, true},
    {"encodeE", [](const Job& job) { return pack(job, Framing::packed_length, true); }, true},
    {"lzss", [](const Job& job) { return pack(job, Framing::bare, false); }, true},
    {"lzssE", [](const Job& job) { return pack(job, Framing::bare, true); }, true},
    {"unlzss", [](const Job& job) { return unpack(job, false); }, false},
    {"unlzssE", [](const Job& job) { return unpack(job, true); }, false},
    {"decode1", [](const Job& job) { return unpack_framed(job, Framing::input_size); }, false},
    {"decode", [](const Job& job) { return unpack_framed(job, Framing::packed_length); }, false},
};

}  // namespace

// The result points into the static table: it stays valid for the whole run and must not be freed.
const Command* find_command(const char* word) {
    for (const Command& command : COMMANDS) {
        if (std::strcmp(command.word, word) == 0) return &command;
    }
    return nullptr;
}

}  // namespace cli
