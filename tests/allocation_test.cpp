// Running out of memory, staged: this program's allocator can be told to
// fail the n-th allocation from now on. Every call that allocates is run
// with the first, the second, ... allocation failing until it succeeds: each
// failure must be reported as out of memory, with nothing left allocated,
// and the success must be right.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include "allocator.hpp"
#include "bytes.hpp"
#include "lzss/lzss.h"
#include "lzss/lzss.hpp"

namespace {

using test::Bytes;
using test::allocator::allocator_reaches_library;
using test::allocator::asked;
using test::allocator::failing_in;
using test::allocator::live;
using test::allocator::tried;

// Runs `call` with the n-th allocation failing, n = 0, 1, ..., until it
// returns something other than out of memory, which must then be `done`.
// Returns how many allocations the successful call made at most.
template <typename Call>
int fail_each_allocation(Call call, int done, const char* what) {
    for (int n = 0; n < 1000; ++n) {
        const long before = live.load();
        failing_in = n;
        const int status = call();
        failing_in = -1;
        EXPECT_EQ(live.load(), before)
            << what << ": left allocated when allocation " << n << " failed";
        if (status != LZSS_OUT_OF_MEMORY) {
            EXPECT_EQ(status, done) << what << " with allocation " << n << " failing";
            return n;
        }
    }
    ADD_FAILURE() << what << " never got its memory";
    return -1;
}

// Makes a packer and frees it; a packer that could not be made is null.
int create_and_free(const lzss_options& options) {
    lzss_packer* packer = nullptr;
    const int status = lzss_packer_create(&packer, &options);
    if (status != LZSS_OK) {
        EXPECT_EQ(packer, nullptr);
    }
    lzss_packer_free(packer);
    return status;
}

TEST(OutOfMemory, EveryCallSaysSo) {
    if (!allocator_reaches_library()) GTEST_SKIP() << "the library has its own allocator here";
    const Bytes input = test::text_and_code(300000, 1);
    Bytes packed(lzss_pack_bound(input.size()));
    std::size_t size = 0;
    ASSERT_GE(lzss_pack(input.data(), input.size(), packed.data(), packed.size(), &size,
                        LZSS_INPUT_SIZE, 1),
              0);
    packed.resize(size);
    Bytes out(lzss_pack_bound(input.size()));

    // At least one allocation each, so the first failure is seen.
    EXPECT_GE(fail_each_allocation(
                  [&] {
                      return lzss_pack(input.data(), input.size(), out.data(), out.size(), &size,
                                       LZSS_BARE, 0);
                  },
                  LZSS_OK, "lzss_pack"),
              1);
    for (const unsigned threads : {1u, 0u, 4u}) {
        Bytes again(packed.size());
        EXPECT_GE(fail_each_allocation(
                      [&] {
                          return lzss_pack_threaded(input.data(), input.size(), again.data(),
                                                    again.size(), &size, LZSS_INPUT_SIZE, 1,
                                                    threads);
                      },
                      LZSS_HEADER_WRAPPED, "lzss_pack_threaded"),
                  1);
        EXPECT_TRUE(again == packed) << threads;
        lzss_options options = LZSS_OPTIONS_INIT;
        options.threads = threads;
        EXPECT_GE(fail_each_allocation([&] { return create_and_free(options); }, LZSS_OK,
                                       "lzss_packer_create"),
                  1);
    }
    // Unpacking in memory needs nothing it cannot do without: with its
    // working memory refused it unpacks in smaller blocks, the same bytes.
    EXPECT_EQ(fail_each_allocation(
                  [&] {
                      return lzss_unpack(packed.data(), packed.size(), out.data(), out.size(),
                                         &size, LZSS_INPUT_SIZE);
                  },
                  LZSS_OK, "lzss_unpack"),
              0);
    EXPECT_TRUE(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size)) == input);
    EXPECT_GE(fail_each_allocation(
                  [&] {
                      lzss_unpacker* unpacker = nullptr;
                      const int status = lzss_unpacker_create(&unpacker, nullptr);
                      lzss_unpacker_free(unpacker);
                      return status;
                  },
                  LZSS_OK, "lzss_unpacker_create"),
              1);

    // The C++ results, vectors included.
    const auto cpp = [](lzss::Status status) {
        return status == lzss::Status::out_of_memory ? LZSS_OUT_OF_MEMORY
               : status == lzss::Status::ok          ? LZSS_OK
                                                     : -99;
    };
    bool right = false;
    EXPECT_GE(fail_each_allocation(
                  [&] {
                      const lzss::Packed got =
                          lzss::pack(input, lzss::Framing::input_size, true, 2);
                      right = got.bytes == packed;
                      return cpp(got.status);
                  },
                  LZSS_OK, "lzss::pack"),
              2);
    EXPECT_TRUE(right);
    // Only its vector can fail it.
    EXPECT_EQ(fail_each_allocation(
                  [&] {
                      const lzss::Unpacked got = lzss::unpack(packed, lzss::Framing::input_size);
                      right = got.bytes == input;
                      return cpp(got.status);
                  },
                  LZSS_OK, "lzss::unpack"),
              1);
    EXPECT_TRUE(right);
}

// Once made, a packer packs without allocating: on threads it starts, a
// thread the system cannot give is one fewer helper, never a failure.
TEST(OutOfMemory, PackingAllocatesNothing) {
    if (!allocator_reaches_library()) GTEST_SKIP() << "the library has its own allocator here";
    const Bytes input = test::text_and_code(700000, 2);
    const Bytes expected = lzss::pack(input, lzss::Framing::packed_length).bytes;
    for (const unsigned threads : {1u, 4u}) {
        lzss_options options = LZSS_OPTIONS_INIT;
        options.framing = LZSS_PACKED_LENGTH;
        options.threads = threads;
        lzss_packer* packer = nullptr;
        ASSERT_EQ(lzss_packer_create(&packer, &options), LZSS_OK);
        Bytes out(lzss_pack_bound(input.size()));
        std::size_t size = 0;
        failing_in = 0;
        const int status =
            lzss_pack_with(packer, input.data(), input.size(), out.data(), out.size(), &size);
        failing_in = -1;
        EXPECT_EQ(status, LZSS_HEADER_WRAPPED) << threads;
        out.resize(size);
        EXPECT_TRUE(out == expected) << threads;
        lzss_packer_free(packer);
    }
}

// The shortest-stream mode takes all its memory, and none of the threaded
// packer's, when its packer is made: running out is reported there, and
// packing, in memory or streaming, allocates nothing.
TEST(OutOfMemory, TheShortestStreamModeTakesItsMemoryFirst) {
    if (!allocator_reaches_library()) GTEST_SKIP() << "the library has its own allocator here";
    const Bytes input = test::text_and_code(700000, 3);
    const Bytes expected = lzss::pack(input, lzss::Framing::packed_length, false, 1, true).bytes;
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(expected != lzss::pack(input, lzss::Framing::packed_length).bytes);
    struct Memory {
        const Bytes* in = nullptr;
        std::size_t at = 0;
        Bytes out;
        std::size_t size = 0;
        static std::ptrdiff_t read(void* self, void* buffer, std::size_t n) {
            auto& m = *static_cast<Memory*>(self);
            n = std::min(n, m.in->size() - m.at);
            std::copy_n(m.in->begin() + static_cast<std::ptrdiff_t>(m.at), n,
                        static_cast<std::uint8_t*>(buffer));
            m.at += n;
            return static_cast<std::ptrdiff_t>(n);
        }
        static int write(void* self, const void* data, std::size_t n) {
            auto& m = *static_cast<Memory*>(self);
            if (n > m.out.size() - m.size) return -1;
            std::copy_n(static_cast<const std::uint8_t*>(data), n, m.out.begin() + m.size);
            m.size += n;
            return 0;
        }
    };
    for (const unsigned threads : {1u, 4u}) {
        lzss_options options = LZSS_OPTIONS_INIT;
        options.framing = LZSS_PACKED_LENGTH;
        options.threads = threads;
        options.best = 1;
        EXPECT_GE(fail_each_allocation([&] { return create_and_free(options); }, LZSS_OK,
                                       "lzss_packer_create with best"),
                  1);

        const std::size_t before = asked.load();
        lzss_packer* packer = nullptr;
        ASSERT_EQ(lzss_packer_create(&packer, &options), LZSS_OK);
        const std::size_t taken = asked.load() - before;
        EXPECT_GT(taken, std::size_t{12} << 20) << threads;
        EXPECT_LT(taken, std::size_t{14} << 20) << threads;

        Bytes out(lzss_pack_bound(input.size()));
        std::size_t size = 0;
        const long tries = tried.load();
        failing_in = 0;
        const int status =
            lzss_pack_with(packer, input.data(), input.size(), out.data(), out.size(), &size);
        failing_in = -1;
        // Not even tried on one thread; with helpers, only for the threads
        // the system starts.
        if (threads == 1) {
            EXPECT_EQ(tried.load(), tries);
        }
        EXPECT_EQ(status, LZSS_HEADER_WRAPPED) << threads;
        out.resize(size);
        EXPECT_TRUE(out == expected) << threads;

        Memory memory;
        memory.in = &input;
        memory.out.resize(out.size());
        lzss_stream_info info;
        failing_in = 0;
        const int streamed =
            lzss_pack_stream(packer, Memory::read, &memory, Memory::write, &memory, &info);
        failing_in = -1;
        EXPECT_EQ(streamed, LZSS_HEADER_WRAPPED) << threads;
        ASSERT_EQ(memory.size + 2, expected.size());
        EXPECT_TRUE(std::equal(memory.out.begin(),
                               memory.out.begin() + static_cast<std::ptrdiff_t>(memory.size),
                               expected.begin() + 2))
            << threads;
        EXPECT_TRUE(std::equal(info.header, info.header + 2, expected.begin())) << threads;
        lzss_packer_free(packer);
    }
    bool right = false;
    EXPECT_GE(fail_each_allocation(
                  [&] {
                      const lzss::Packed got =
                          lzss::pack(input, lzss::Framing::packed_length, false, 0, true);
                      right = got.bytes == expected;
                      return got.status == lzss::Status::ok              ? LZSS_OK
                             : got.status == lzss::Status::out_of_memory ? LZSS_OUT_OF_MEMORY
                                                                         : -99;
                  },
                  LZSS_OK, "lzss::pack with best"),
              2);
    EXPECT_TRUE(right);
}

// On a process that may run on one core, packing on "every core" is packing
// on the calling thread: no memory for the threaded packer is taken.
TEST(OutOfMemory, OneCoreTakesNoThreadedMemory) {
#if !defined(__linux__)
    GTEST_SKIP() << "needs sched_setaffinity";
#elif defined(LZSS_PORTABLE)
    GTEST_SKIP() << "the portable build counts the machine's cores, not the process's";
#else
    if (!allocator_reaches_library()) GTEST_SKIP() << "the library has its own allocator here";
    const auto bytes_for = [](unsigned threads) {
        lzss_options options = LZSS_OPTIONS_INIT;
        options.threads = threads;
        lzss_packer* packer = nullptr;
        const std::size_t before = asked.load();
        EXPECT_EQ(lzss_packer_create(&packer, &options), LZSS_OK);
        const std::size_t taken = asked.load() - before;
        lzss_packer_free(packer);
        return taken;
    };
    const std::size_t one = bytes_for(1);
    EXPECT_LT(one, std::size_t{1} << 20);
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) > 1) {
        EXPECT_GT(bytes_for(0), std::size_t{4} << 20);
    }
    cpu_set_t single;
    CPU_ZERO(&single);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &single);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof single, &single), 0);
    const std::size_t on_one_core = bytes_for(0);
    const std::size_t four_on_one_core = bytes_for(4);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(on_one_core, one);
    EXPECT_EQ(four_on_one_core, one);
#endif
}

}  // namespace
