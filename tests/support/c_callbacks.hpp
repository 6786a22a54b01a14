#pragma once

// Callbacks over memory for the C interface's streaming calls, that fail
// where a test asks and count the calls made after they said they were
// done.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "bytes.hpp"

namespace test {

// A source over memory that hands out at most `chunk` bytes a call (cycling
// through smaller amounts too) and fails, when asked to, once `fail_at`
// bytes are out. It counts its calls, and those made after it said it was
// done.
struct Source {
    Source() = default;
    explicit Source(const Bytes* from) : data(from) {}

    const Bytes* data = nullptr;
    std::size_t chunk = SIZE_MAX;
    std::size_t fail_at = SIZE_MAX;
    std::size_t pos = 0;
    int calls = 0;
    int calls_after_end = 0;
    bool done = false;
    std::thread::id thread = std::this_thread::get_id();
    bool other_thread = false;

    static std::ptrdiff_t read(void* self, void* buffer, std::size_t size) {
        auto& s = *static_cast<Source*>(self);
        ++s.calls;
        if (s.thread != std::this_thread::get_id()) s.other_thread = true;
        if (s.done) ++s.calls_after_end;
        if (s.pos >= s.fail_at) {
            s.done = true;
            return -1;
        }
        // Varying amounts, below the chunk: 1, 2, 3, ... of it in turn.
        std::size_t n = std::min({size, s.data->size() - s.pos, s.fail_at - s.pos, s.chunk});
        if (s.chunk != SIZE_MAX && n > 1) n -= static_cast<std::size_t>(s.calls) % n;
        std::copy_n(s.data->begin() + static_cast<std::ptrdiff_t>(s.pos), n,
                    static_cast<std::uint8_t*>(buffer));
        s.pos += n;
        if (n == 0) s.done = true;
        return static_cast<std::ptrdiff_t>(n);
    }
};

// A sink into a vector that refuses the write that would take it past
// `fail_at` bytes, and counts calls after that.
struct Sink {
    Bytes bytes;
    std::size_t fail_at = SIZE_MAX;
    bool failed = false;
    int calls_after_failure = 0;
    int reads_at_failure = -1;
    const Source* source = nullptr;
    std::thread::id thread = std::this_thread::get_id();
    bool other_thread = false;

    static int write(void* self, const void* data, std::size_t size) {
        auto& s = *static_cast<Sink*>(self);
        if (s.thread != std::this_thread::get_id()) s.other_thread = true;
        if (s.failed) ++s.calls_after_failure;
        if (size == 0) ADD_FAILURE() << "a write of no bytes";
        if (s.bytes.size() + size > s.fail_at) {
            s.failed = true;
            if (s.source != nullptr) s.reads_at_failure = s.source->calls;
            return -1;
        }
        const auto* p = static_cast<const std::uint8_t*>(data);
        s.bytes.insert(s.bytes.end(), p, p + size);
        return 0;
    }
};

}  // namespace test
