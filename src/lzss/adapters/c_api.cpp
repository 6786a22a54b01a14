// The C interface over the in-memory coding steps. Nothing here throws:
// the steps below report every failure as a value.
#include "lzss/lzss.h"

#include <cstdint>
#include <span>

#include "adapters/framing.hpp"
#include "adapters/in_memory.hpp"
#include "lzss/lzss.hpp"

namespace {

using lzss::Fill;
using lzss::Framing;

// The framing a caller asked for; false for a value that names none (a C
// caller can pass any int).
bool to_framing(lzss_framing value, Framing& framing) {
    switch (static_cast<int>(value)) {
        case LZSS_BARE:
            framing = Framing::bare;
            return true;
        case LZSS_INPUT_SIZE:
            framing = Framing::input_size;
            return true;
        case LZSS_PACKED_LENGTH:
            framing = Framing::packed_length;
            return true;
        default:
            return false;
    }
}

// A null pointer is an empty buffer, and only that.
bool is_buffer(const void* data, std::size_t size) {
    return data != nullptr || size == 0;
}

std::span<const std::uint8_t> bytes_in(const void* data, std::size_t size) {
    return {static_cast<const std::uint8_t*>(data), size};
}

std::span<std::uint8_t> bytes_out(void* data, std::size_t size) {
    return {static_cast<std::uint8_t*>(data), size};
}

int status_of(Fill fill) {
    switch (fill) {
        case Fill::ok:
            return LZSS_OK;
        case Fill::too_small:
            return LZSS_OUTPUT_TOO_SMALL;
        case Fill::out_of_memory:
            break;
    }
    return LZSS_OUT_OF_MEMORY;
}

int status_of(lzss::Status status) {
    switch (status) {
        case lzss::Status::ok:
            return LZSS_OK;
        case lzss::Status::bad_header:
            return LZSS_BAD_HEADER;
        case lzss::Status::out_of_memory:
            break;
    }
    return LZSS_OUT_OF_MEMORY;
}

// Sets *size (when there is one) and passes the status on: every failure
// reports 0 bytes.
int report(int status, std::size_t* size, std::size_t value) {
    if (size != nullptr) *size = status == LZSS_OK ? value : 0;
    return status;
}

}  // namespace

extern "C" {

size_t lzss_pack_bound(size_t input_size) noexcept {
    return lzss::max_packed_size(input_size);
}

int lzss_pack(const void* input, size_t input_size, void* output, size_t output_capacity,
              size_t* output_size, lzss_framing framing, int even) noexcept {
    return lzss_pack_threaded(input, input_size, output, output_capacity, output_size, framing,
                              even, 1);
}

int lzss_pack_threaded(const void* input, size_t input_size, void* output, size_t output_capacity,
                       size_t* output_size, lzss_framing framing, int even,
                       unsigned threads) noexcept {
    Framing f;
    if (output_size == nullptr || !is_buffer(input, input_size) ||
        !is_buffer(output, output_capacity) || !to_framing(framing, f)) {
        return report(LZSS_BAD_ARGUMENT, output_size, 0);
    }
    const lzss::Filled filled = lzss::pack_into(bytes_in(input, input_size), f, even != 0,
                                                bytes_out(output, output_capacity), threads);
    return report(status_of(filled.result), output_size, filled.size);
}

int lzss_unpacked_size(const void* packed, size_t packed_size, lzss_framing framing,
                       size_t* unpacked_size) noexcept {
    Framing f;
    if (unpacked_size == nullptr || !is_buffer(packed, packed_size) || !to_framing(framing, f)) {
        return report(LZSS_BAD_ARGUMENT, unpacked_size, 0);
    }
    const lzss::PackedFile file = lzss::open_packed(bytes_in(packed, packed_size), f);
    return report(status_of(file.status), unpacked_size, file.unpacked_size);
}

int lzss_unpack(const void* packed, size_t packed_size, void* output, size_t output_capacity,
                size_t* output_size, lzss_framing framing) noexcept {
    Framing f;
    if (output_size == nullptr || !is_buffer(packed, packed_size) ||
        !is_buffer(output, output_capacity) || !to_framing(framing, f)) {
        return report(LZSS_BAD_ARGUMENT, output_size, 0);
    }
    const lzss::PackedFile file = lzss::open_packed(bytes_in(packed, packed_size), f);
    if (file.status != lzss::Status::ok) return report(status_of(file.status), output_size, 0);
    const Fill fill = lzss::unpack_into(file, bytes_out(output, output_capacity));
    return report(status_of(fill), output_size, file.unpacked_size);
}

const char* lzss_status_string(int status) noexcept {
    switch (status) {
        case LZSS_OK:
            return "ok";
        case LZSS_OUTPUT_TOO_SMALL:
            return "output too small";
        case LZSS_BAD_HEADER:
            return "bad header";
        case LZSS_OUT_OF_MEMORY:
            return "out of memory";
        case LZSS_BAD_ARGUMENT:
            return "bad argument";
        default:
            return "unknown status";
    }
}

const char* lzss_version() noexcept {
    return LZSS_VERSION_STRING;
}

}  // extern "C"
