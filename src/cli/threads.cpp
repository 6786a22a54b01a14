/*
 * Turns a failed thread start's exception into a false return.
 */
#include "threads.hpp"

#include <exception>

namespace cli {

bool start_thread(std::thread& thread, void (*work)(void* context), void* context) {
    try {
        // `thread` must not be joinable here: assigning over it would call std::terminate.
        thread = std::thread(work, context);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace cli
