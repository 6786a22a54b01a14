#include "commands.hpp"

#include <cstring>

namespace cli {

namespace {

using lzss::Framing;

constexpr Command COMMANDS[] = {
    {"encode1", [](const Job& job) { return pack(job, Framing::input_size, false); }},
    {"encode1E", [](const Job& job) { return pack(job, Framing::input_size, true); }},
    {"encode", [](const Job& job) { return pack(job, Framing::packed_length, false); }},
    {"encodeE", [](const Job& job) { return pack(job, Framing::packed_length, true); }},
    {"lzss", [](const Job& job) { return pack(job, Framing::bare, false); }},
    {"lzssE", [](const Job& job) { return pack(job, Framing::bare, true); }},
    {"unlzss", [](const Job& job) { return unpack(job, false); }},
    {"unlzssE", [](const Job& job) { return unpack(job, true); }},
    {"decode1", [](const Job& job) { return unpack_framed(job, Framing::input_size); }},
    {"decode", [](const Job& job) { return unpack_framed(job, Framing::packed_length); }},
};

}  // namespace

const Command* find_command(const char* word) {
    for (const Command& command : COMMANDS) {
        if (std::strcmp(command.word, word) == 0) return &command;
    }
    return nullptr;
}

}  // namespace cli
