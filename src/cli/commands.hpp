#pragma once

#include "handlers.hpp"

namespace cli {

struct Command {
    const char* word;
    Handler handler;
    bool packs;
};

// The entry whose word equals `word` exactly (case-sensitive), or nullptr.
const Command* find_command(const char* word);

}  // namespace cli
