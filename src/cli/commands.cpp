#include "commands.hpp"

#include <cstring>

namespace cli {

namespace {

constexpr Command COMMANDS[] = {
    {"unlzss", [](const Job& job) { return unpack(job, false); }},
    {"unlzssE", [](const Job& job) { return unpack(job, true); }},
};

}  // namespace

const Command* find_command(const char* word) {
    for (const Command& command : COMMANDS) {
        if (std::strcmp(command.word, word) == 0) return &command;
    }
    return nullptr;
}

}  // namespace cli
