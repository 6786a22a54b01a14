// The C interface: its argument checks and statuses, over the in-memory and
// streaming steps. Nothing here throws: the steps below report every
// failure as a value.
#include "lzss/lzss.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "adapters/contexts.hpp"
#include "adapters/framing.hpp"
#include "adapters/in_memory.hpp"
#include "adapters/margin.hpp"
#include "adapters/streams.hpp"
// For the bound alone, which the C++ interface states.
#include "lzss/lzss.hpp"

namespace {

namespace adapters = lzss::adapters;
using adapters::Fill;
using adapters::Framing;

// A null pointer is an empty buffer, and only that.
bool is_buffer(const void* data, std::size_t size) {
    // Null with size 0 passes and null with size 5 fails. A pointer that is not null passes with
    // whatever size it comes with, as its extent cannot be checked from here.
    return data != nullptr || size == 0;
}

// Whether two buffers share a byte: coding from one into the other would
// read what it had already overwritten.
bool overlap(const void* a, std::size_t a_size, const void* b, std::size_t b_size) {
    if (a_size == 0 || b_size == 0) return false;
    const auto a_at = reinterpret_cast<std::uintptr_t>(a);
    const auto b_at = reinterpret_cast<std::uintptr_t>(b);
    return a_at < b_at ? b_at - a_at < a_size : a_at - b_at < b_size;
}

// A context serves one call at a time: a second call while one runs (from a
// callback of the first, or from another thread) is refused rather than
// left to corrupt the first. A free while a call runs only marks the
// context, and the call frees it as it returns: a callback may free its own
// context without the call then working in freed memory.
template <typename Context>
class InUse {
  public:
    explicit InUse(Context& context) : context_(context) {
        unsigned idle = 0;
        taken_ = context.use.compare_exchange_strong(idle, adapters::IN_USE);
    }
    ~InUse() {
        if (taken_ && (context_.use.exchange(0) & adapters::FREED) != 0) delete &context_;
    }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;
    bool taken() const { return taken_; }

  private:
    Context& context_;
    bool taken_;
};

// Frees a context now when no call uses it, else leaves that to the call.
// A second free while the call runs is seen and ignored.
template <typename Context>
void free_context(Context* context) {
    if (context == nullptr) return;
    unsigned use = context->use.load();
    for (;;) {
        if ((use & adapters::FREED) != 0) return;
        // Taken as a call takes it, so that no call starts on it while it
        // is deleted.
        const unsigned next = use == 0 ? adapters::IN_USE : use | adapters::FREED;
        if (context->use.compare_exchange_weak(use, next)) break;
    }
    if (use == 0) delete context;
}

// Callers run is_buffer first, so a null pointer gets here only with size 0, which makes a valid
// empty span.
std::span<const std::uint8_t> bytes_in(const void* data, std::size_t size) {
    return {static_cast<const std::uint8_t*>(data), size};
}

std::span<std::uint8_t> bytes_out(void* data, std::size_t size) {
    return {static_cast<std::uint8_t*>(data), size};
}

int status_of(Fill result, bool wrapped = false) {
    switch (result) {
        case Fill::ok:
            return wrapped ? LZSS_HEADER_WRAPPED : LZSS_OK;
        case Fill::too_small:
            return LZSS_OUTPUT_TOO_SMALL;
        case Fill::bad_header:
            return LZSS_BAD_HEADER;
        case Fill::out_of_memory:
            break;
    }
    return LZSS_OUT_OF_MEMORY;
}

int status_of(const adapters::Filled& filled) {
    return status_of(filled.result, filled.wrapped);
}

// Sets *size (when there is one) and passes the status on: every failure
// reports 0 bytes.
int report(int status, std::size_t* size, std::size_t value) {
    // The sign of the status decides: zero or above keeps the value, below zero drops it. Callers
    // can therefore pass the size a failed step left behind. The null test serves the argument
    // checks, which report through here even when the size pointer itself was the bad argument.
    if (size != nullptr) *size = status >= 0 ? value : 0;
    return status;
}

// A framing from the C side; false for a value that names none (a C
// caller can pass any int).
bool to_framing(lzss_framing value, Framing& framing) {
    lzss_options options = LZSS_OPTIONS_INIT;
    options.framing = value;
    lzss_options read;
    return adapters::read_options(&options, read, framing);
}

// Ends in the same delete as lzss_packer_free, so the packer of a one-call pack is released on
// each way out.
struct PackerFree {
    void operator()(lzss_packer* packer) const { delete packer; }
};

static_assert(lzss::HEADER_SIZE == adapters::HEADER_SIZE);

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
        !is_buffer(output, output_capacity) || !to_framing(framing, f) ||
        overlap(input, input_size, output, output_capacity)) {
        return report(LZSS_BAD_ARGUMENT, output_size, 0);
    }
    const std::unique_ptr<lzss_packer, PackerFree> packer(
        adapters::new_packer(f, even != 0, threads));
    if (!packer) return report(LZSS_OUT_OF_MEMORY, output_size, 0);
    return lzss_pack_with(packer.get(), input, input_size, output, output_capacity, output_size);
}

int lzss_unpacked_size(const void* packed, size_t packed_size, lzss_framing framing,
                       size_t* unpacked_size) noexcept {
    Framing f;
    if (unpacked_size == nullptr || !is_buffer(packed, packed_size) || !to_framing(framing, f)) {
        return report(LZSS_BAD_ARGUMENT, unpacked_size, 0);
    }
    const adapters::PackedFile file = adapters::open_packed(bytes_in(packed, packed_size), f);
    return report(status_of(file.status), unpacked_size, file.unpacked_size);
}

int lzss_unpack(const void* packed, size_t packed_size, void* output, size_t output_capacity,
                size_t* output_size, lzss_framing framing) noexcept {
    Framing f;
    if (output_size == nullptr || !is_buffer(packed, packed_size) ||
        !is_buffer(output, output_capacity) || !to_framing(framing, f) ||
        overlap(packed, packed_size, output, output_capacity)) {
        return report(LZSS_BAD_ARGUMENT, output_size, 0);
    }
    const adapters::PackedFile file = adapters::open_packed(bytes_in(packed, packed_size), f);
    if (file.status != Fill::ok) return report(status_of(file.status), output_size, 0);
    const adapters::Filled filled = adapters::unpack_into(file, bytes_out(output, output_capacity));
    return report(status_of(filled), output_size, filled.size);
}

int lzss_in_place_margin(const void* packed, size_t packed_size, lzss_framing framing,
                         size_t* margin) noexcept {
    Framing f;
    if (margin == nullptr || !is_buffer(packed, packed_size) || !to_framing(framing, f)) {
        return report(LZSS_BAD_ARGUMENT, margin, 0);
    }
    const adapters::PackedFile file = adapters::open_packed(bytes_in(packed, packed_size), f);
    if (file.status != Fill::ok) return report(status_of(file.status), margin, 0);
    adapters::InPlaceMargin counted;
    counted.add(file.stream.data(), file.stream.size());
    // Less than the stream's length and the unpacked length together, which
    // may pass a small size_t.
    const std::uint64_t value = counted.value();
    if (value > SIZE_MAX) return report(LZSS_OUT_OF_MEMORY, margin, 0);
    return report(LZSS_OK, margin, static_cast<std::size_t>(value));
}

int lzss_packer_create(lzss_packer** packer, const lzss_options* options) noexcept {
    if (packer == nullptr) return LZSS_BAD_ARGUMENT;
    *packer = nullptr;
    lzss_options o;
    Framing framing;
    if (!adapters::read_options(options, o, framing)) return LZSS_BAD_ARGUMENT;
    *packer = adapters::new_packer(framing, o.even != 0, o.threads, o.best != 0);
    return *packer != nullptr ? LZSS_OK : LZSS_OUT_OF_MEMORY;
}

void lzss_packer_free(lzss_packer* packer) noexcept {
    free_context(packer);
}

int lzss_pack_stream(lzss_packer* packer, lzss_read_fn read, void* source, lzss_write_fn write,
                     void* sink, lzss_stream_info* info) noexcept {
    if (packer == nullptr || read == nullptr || write == nullptr) return LZSS_BAD_ARGUMENT;
    const InUse in_use(*packer);
    if (!in_use.taken()) return LZSS_BAD_ARGUMENT;
    lzss_stream_info ignored;
    return adapters::pack_stream(*packer, read, source, write, sink,
                                 info != nullptr ? *info : ignored);
}

int lzss_pack_with(lzss_packer* packer, const void* input, size_t input_size, void* output,
                   size_t output_capacity, size_t* output_size) noexcept {
    if (packer == nullptr) return report(LZSS_BAD_ARGUMENT, output_size, 0);
    // Refused untouched: *output_size may be the running call's own.
    const InUse in_use(*packer);
    if (!in_use.taken()) return LZSS_BAD_ARGUMENT;
    if (output_size == nullptr || !is_buffer(input, input_size) ||
        !is_buffer(output, output_capacity) ||
        overlap(input, input_size, output, output_capacity)) {
        return report(LZSS_BAD_ARGUMENT, output_size, 0);
    }
    packer->margin = 0;
    const adapters::Filled filled = adapters::pack_into(*packer, bytes_in(input, input_size),
                                                        bytes_out(output, output_capacity));
    if (filled.result == Fill::ok) {
        // The bytes after the header, as they now lie in the output.
        const std::size_t header =
            adapters::has_header(packer->framing) ? adapters::HEADER_SIZE : 0;
        adapters::InPlaceMargin counted;
        counted.add(static_cast<const std::uint8_t*>(output) + header, filled.size - header);
        packer->margin = counted.value();
    }
    return report(status_of(filled), output_size, filled.size);
}

int lzss_packer_margin(lzss_packer* packer, uint64_t* margin) noexcept {
    if (packer == nullptr || margin == nullptr) return LZSS_BAD_ARGUMENT;
    const InUse in_use(*packer);
    if (!in_use.taken()) return LZSS_BAD_ARGUMENT;
    *margin = packer->margin;
    return LZSS_OK;
}

int lzss_unpacker_create(lzss_unpacker** unpacker, const lzss_options* options) noexcept {
    if (unpacker == nullptr) return LZSS_BAD_ARGUMENT;
    *unpacker = nullptr;
    lzss_options o;
    Framing framing;
    if (!adapters::read_options(options, o, framing)) return LZSS_BAD_ARGUMENT;
    *unpacker = adapters::new_unpacker(framing, o.even != 0);
    return *unpacker != nullptr ? LZSS_OK : LZSS_OUT_OF_MEMORY;
}

void lzss_unpacker_free(lzss_unpacker* unpacker) noexcept {
    free_context(unpacker);
}

int lzss_unpack_stream(lzss_unpacker* unpacker, lzss_read_fn read, void* source,
                       lzss_write_fn write, void* sink, lzss_stream_info* info) noexcept {
    if (unpacker == nullptr || read == nullptr || write == nullptr) return LZSS_BAD_ARGUMENT;
    const InUse in_use(*unpacker);
    if (!in_use.taken()) return LZSS_BAD_ARGUMENT;
    lzss_stream_info ignored;
    return adapters::unpack_stream(*unpacker, read, source, write, sink,
                                   info != nullptr ? *info : ignored);
}

// The strings are literals: they last as long as the program and must not be freed. An unlisted
// number still gets a string, never null.
const char* lzss_status_string(int status) noexcept {
    switch (status) {
        case LZSS_OK:
            return "ok";
        case LZSS_HEADER_WRAPPED:
            return "header wrapped";
        case LZSS_OUTPUT_TOO_SMALL:
            return "output too small";
        case LZSS_BAD_HEADER:
            return "bad header";
        case LZSS_OUT_OF_MEMORY:
            return "out of memory";
        case LZSS_BAD_ARGUMENT:
            return "bad argument";
        case LZSS_READ_FAILED:
            return "read failed";
        case LZSS_WRITE_FAILED:
            return "write failed";
        default:
            return "unknown status";
    }
}

const char* lzss_version() noexcept {
    // The macro is expanded when the library is built, so this tells the version of the library in
    // use, which may differ from the header a caller was compiled with.
    return LZSS_VERSION_STRING;
}

unsigned lzss_version_number() noexcept {
    return LZSS_VERSION_NUMBER;
}

}  // extern "C"
