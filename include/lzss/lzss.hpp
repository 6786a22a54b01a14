#pragma once

// Packing and unpacking with exactly the bytes of the lzsspack commands, in
// C++20:
//
//     #include <lzss/lzss.hpp>
//     lzss::Packed packed = lzss::pack(data, lzss::Framing::input_size);    // = encode1
//     if (!packed) { /* packed.status says why */ }
//     lzss::Unpacked back = lzss::unpack(packed.bytes, lzss::Framing::input_size);
//
// Input may be any contiguous bytes: a std::span, std::vector, std::array
// or std::string of char, unsigned char or std::byte, or a pointer and a
// size. lzss::Packer and lzss::Unpacker stream through callables in fixed
// memory (how much: the Memory section of the project's
// docs/performance.md). Nothing throws but what a caller's own callables throw, and the
// out-of-memory of a std::vector is a status, not an exception.
//
// With Options::best, packing gives the shortest stream whose pairs reach
// back at most 4,078 bytes instead of the commands' bytes (in the same
// framing, and never longer).
//
// All of it is written here over the C interface (lzss/lzss.h), which is
// what the library exports.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "lzss/lzss.h"

namespace lzss {

// How a packed stream is framed in its file.
enum class Framing {
    bare = LZSS_BARE,                    // the stream alone
    input_size = LZSS_INPUT_SIZE,        // 2-byte little-endian input length, then the stream
    packed_length = LZSS_PACKED_LENGTH,  // 2-byte big-endian stream length + 2, then the stream
};

inline constexpr int HEADER_SIZE = 2;

// The most bytes pack() gives for an input of `input_size` bytes, with any
// framing and pad byte: the longest stream is all literals, a flag byte for
// each eight; add the header, and the pad byte when that stream's length is
// odd (a shorter odd stream with its pad is no longer). Inputs whose bound
// would not fit a size_t get the largest size_t. LZSS_PACK_BOUND in C.
constexpr std::size_t max_packed_size(std::size_t input_size) {
    const std::size_t flags = input_size / 8 + (input_size % 8 != 0 ? 1 : 0);
    if (input_size > std::numeric_limits<std::size_t>::max() - flags - HEADER_SIZE - 1) {
        return std::numeric_limits<std::size_t>::max();
    }
    const std::size_t stream = input_size + flags;
    return HEADER_SIZE + stream + (stream & 1);
}

// Why a call did not do its work.
enum class Status {
    ok,
    bad_header,        // a framed file whose header disagrees with its stream, or no header
    out_of_memory,     // no room for the codec's state or the result
    output_too_small,  // the result does not fit the caller's buffer
    bad_argument,      // options no packer can have
    read_failed,       // a read callable reported a failure
    write_failed,      // a write callable reported a failure
};

namespace detail {

inline Status status_of(int status) {
    switch (status) {
        case LZSS_OK:
        case LZSS_HEADER_WRAPPED:
            return Status::ok;
        case LZSS_BAD_HEADER:
            return Status::bad_header;
        case LZSS_OUTPUT_TOO_SMALL:
            return Status::output_too_small;
        case LZSS_READ_FAILED:
            return Status::read_failed;
        case LZSS_WRITE_FAILED:
            return Status::write_failed;
        case LZSS_OUT_OF_MEMORY:
            return Status::out_of_memory;
        default:
            return Status::bad_argument;
    }
}

inline int c_status(Status status) {
    switch (status) {
        case Status::ok:
            return LZSS_OK;
        case Status::bad_header:
            return LZSS_BAD_HEADER;
        case Status::out_of_memory:
            return LZSS_OUT_OF_MEMORY;
        case Status::output_too_small:
            return LZSS_OUTPUT_TOO_SMALL;
        case Status::read_failed:
            return LZSS_READ_FAILED;
        case Status::write_failed:
            return LZSS_WRITE_FAILED;
        case Status::bad_argument:
            break;
    }
    return LZSS_BAD_ARGUMENT;
}

template <typename T>
concept byte_like = std::same_as < std::remove_cv_t<T>,
char > || std::same_as<std::remove_cv_t<T>, unsigned char> ||
    std::same_as<std::remove_cv_t<T>, signed char> || std::same_as<std::remove_cv_t<T>, std::byte>;

template <typename R>
concept byte_range = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
    byte_like<std::ranges::range_value_t<R>>;

template <typename R>
concept writable_byte_range =
    byte_range<R> && !std::is_const_v<std::remove_reference_t<std::ranges::range_reference_t<R>>>;

}  // namespace detail

// A short English text for a status, as lzss_status_string gives it.
inline const char* status_text(Status status) {
    return lzss_status_string(detail::c_status(status));
}

// Bytes to read: any contiguous range of char, unsigned char, signed char or
// std::byte, or a pointer and a size.
class InputSpan {
  public:
    constexpr InputSpan() = default;
    template <detail::byte_like T>
    constexpr InputSpan(const T* data, std::size_t size) : data_(data), size_(size) {}
    template <detail::byte_range R>
    requires(!std::same_as<std::remove_cvref_t<R>, InputSpan>) constexpr InputSpan(R&& range)
        : data_(std::ranges::data(range)), size_(std::ranges::size(range)) {}

    const void* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    const void* data_ = nullptr;
    std::size_t size_ = 0;
};

// A caller's buffer to write into, of the same kinds.
class OutputSpan {
  public:
    constexpr OutputSpan() = default;
    template <detail::byte_like T>
    requires(!std::is_const_v<T>) constexpr OutputSpan(T* data, std::size_t size)
        : data_(data), size_(size) {}
    template <detail::writable_byte_range R>
    requires(!std::same_as<std::remove_cvref_t<R>, OutputSpan>) constexpr OutputSpan(R&& range)
        : data_(std::ranges::data(range)), size_(std::ranges::size(range)) {}

    void* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// What a packer or unpacker does, beyond the framing of its bytes.
struct Options {
    Framing framing = Framing::bare;
    // Packing: the pad byte after an odd stream (the E commands).
    // Unpacking: one 0x00 byte after an odd number of unpacked bytes (unlzssE).
    bool even = false;
    // Packing: the most threads to pack on, the calling one included; 1
    // packs on the calling thread, 0 on as many as the process may run on
    // (never more than that, nor than 64). The bytes are the same whatever
    // the count.
    unsigned threads = 1;
    // Packing: the shortest stream whose pairs reach back at most 4,078
    // bytes, as the standard packer's do (never the 4,079..4,096 the format
    // also allows, which the unpacker accepts), not the commands' bytes.
    // The same decoders unpack it to the same data; it is never
    // longer than the standard stream, and its bytes are fixed by the data
    // alone (the same on every machine and for every thread count). The
    // framing, pad byte and header rules are the same. A packer then holds
    // the mode's memory, with a part per thread. Unpacking ignores it.
    bool best = false;
};

namespace detail {

inline lzss_options c_options(const Options& options) {
    lzss_options o = LZSS_OPTIONS_INIT;
    o.framing = static_cast<lzss_framing>(options.framing);
    o.even = options.even ? 1 : 0;
    o.threads = options.threads;
    o.best = options.best ? 1 : 0;
    return o;
}

}  // namespace detail

// Packed bytes, or the reason there are none.
struct Packed {
    std::vector<std::uint8_t> bytes;
    Status status = Status::ok;
    // The header's value did not fit its 2 bytes, which hold its low 16 bits
    // as the command line writes them (it warns): still a success.
    bool header_wrapped = false;

    explicit operator bool() const { return status == Status::ok; }
};

// Unpacked bytes, or the reason there are none.
struct Unpacked {
    std::vector<std::uint8_t> bytes;
    Status status = Status::ok;

    explicit operator bool() const { return status == Status::ok; }
};

// How many bytes a call wrote into a caller's buffer (or would need, for
// unpacked_size), or why it did not.
struct Result {
    std::size_t size = 0;
    Status status = Status::ok;
    bool header_wrapped = false;

    explicit operator bool() const { return status == Status::ok; }
};

// What a streaming call did.
struct Streamed {
    Status status = Status::ok;
    bool header_wrapped = false;
    std::uint64_t input_size = 0;   // bytes read
    std::uint64_t output_size = 0;  // bytes written
    // Packing with a header: the header, for the caller to place before the
    // bytes written; header_value is what it stands for before it is cut to
    // 16 bits. Unpacking a framed file: the header read.
    std::array<std::uint8_t, HEADER_SIZE> header{};
    std::size_t header_size = 0;
    std::uint64_t header_value = 0;

    explicit operator bool() const { return status == Status::ok; }
};

namespace detail {

inline Streamed streamed(int status, const lzss_stream_info& info) {
    Streamed s;
    s.status = status_of(status);
    s.header_wrapped = status == LZSS_HEADER_WRAPPED;
    s.input_size = info.input_size;
    s.output_size = info.output_size;
    s.header = {info.header[0], info.header[1]};
    s.header_size = info.header_size;
    s.header_value = info.header_value;
    return s;
}

inline Result result(int status, std::size_t size) {
    return {size, status_of(status), status == LZSS_HEADER_WRAPPED};
}

// Resizes without letting bad_alloc out.
inline bool try_resize(std::vector<std::uint8_t>& bytes, std::size_t size) {
#if defined(__cpp_exceptions)
    try {
        bytes.resize(size);
    } catch (...) {
        return false;
    }
#else
    bytes.resize(size);
#endif
    return true;
}

// A callable as the C interface's callback. An exception it throws is kept
// and thrown again once the C call has returned.
template <typename Read>
struct ReadCall {
    Read& read;
    std::exception_ptr thrown;

    static std::ptrdiff_t call(void* self, void* buffer, std::size_t size) {
        auto& r = *static_cast<ReadCall*>(self);
#if defined(__cpp_exceptions)
        try {
#endif
            return static_cast<std::ptrdiff_t>(
                r.read(std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), size)));
#if defined(__cpp_exceptions)
        } catch (...) {
            r.thrown = std::current_exception();
            return -1;
        }
#endif
    }
};

template <typename Write>
struct WriteCall {
    Write& write;
    std::exception_ptr thrown;

    static int call(void* self, const void* data, std::size_t size) {
        auto& w = *static_cast<WriteCall*>(self);
#if defined(__cpp_exceptions)
        try {
#endif
            return w.write(
                       std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size))
                       ? 0
                       : -1;
#if defined(__cpp_exceptions)
        } catch (...) {
            w.thrown = std::current_exception();
            return -1;
        }
#endif
    }
};

template <typename Read, typename Write, typename Run>
Streamed stream(Read& read, Write& write, Run run) {
    ReadCall<Read> r{read, nullptr};
    WriteCall<Write> w{write, nullptr};
    lzss_stream_info info{};
    const int status = run(&ReadCall<Read>::call, &r, &WriteCall<Write>::call, &w, &info);
#if defined(__cpp_exceptions)
    if (r.thrown) std::rethrow_exception(r.thrown);
    if (w.thrown) std::rethrow_exception(w.thrown);
#endif
    return streamed(status, info);
}

}  // namespace detail

// Reads for a streaming call: called with a buffer, it stores up to
// buffer.size() bytes there and returns how many (fewer is fine: it is
// asked again), 0 at the end of the input, or a negative number when the
// input cannot be read.
template <typename F>
concept Reader = requires(F& f, std::span<std::uint8_t> buffer) {
    { f(buffer) } -> std::convertible_to<std::ptrdiff_t>;
};

// Writes for a streaming call: it takes all of `bytes` and returns true, or
// returns false when it could not.
template <typename F>
concept Writer = requires(F& f, std::span<const std::uint8_t> bytes) {
    { f(bytes) } -> std::convertible_to<bool>;
};

// Packs with fixed settings, in memory allocated once, any number of inputs
// one after the other: the streaming form of pack(). Check it (operator
// bool, status()) before use: a packer whose memory could not be had, or
// whose options are wrong, packs nothing and reports why. It serves one
// call at a time: a call from its own callables is refused (bad_argument).
// A callable may destroy or reassign the packer it runs for: the call runs
// on to its end as usual, and the memory goes when it returns.
class Packer {
  public:
    explicit Packer(const Options& options = {}) noexcept {
        const lzss_options o = detail::c_options(options);
        status_ = detail::status_of(lzss_packer_create(&packer_, &o));
    }
    ~Packer() { lzss_packer_free(packer_); }
    Packer(Packer&& other) noexcept
        : packer_(std::exchange(other.packer_, nullptr)),
          status_(std::exchange(other.status_, Status::bad_argument)) {}
    Packer& operator=(Packer&& other) noexcept {
        std::swap(packer_, other.packer_);
        std::swap(status_, other.status_);
        return *this;
    }
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    Status status() const { return status_; }
    explicit operator bool() const { return status_ == Status::ok; }

    // Packs what `read` delivers until it returns 0, through `write`: the
    // stream, then the pad byte. A header is not written: it is in the
    // result, for the caller to place before the bytes written (a file
    // leaves 2 bytes of room, then writes it there). Both callables run on
    // the calling thread only.
    template <Reader Read, Writer Write>
    Streamed pack(Read&& read, Write&& write) {
        if (packer_ == nullptr) return failed();
        return detail::stream(read, write,
                              [this](auto... args) { return lzss_pack_stream(packer_, args...); });
    }

    // Packs `input` into `output` with this packer's memory, the header in
    // place; output_too_small when it does not fit (max_packed_size always
    // fits), nothing ever written past its end.
    Result pack(InputSpan input, OutputSpan output) {
        if (packer_ == nullptr) return {0, status_, false};
        std::size_t size = 0;
        const int status = lzss_pack_with(packer_, input.data(), input.size(), output.data(),
                                          output.size(), &size);
        return detail::result(status, size);
    }

    // The in-place margin of the last stream this packer packed (see
    // in_place_margin()), counted as it was written; 0 before any.
    std::uint64_t in_place_margin() const {
        std::uint64_t margin = 0;
        if (packer_ != nullptr) lzss_packer_margin(packer_, &margin);
        return margin;
    }

    // Packs `input` into a new vector.
    Packed pack(InputSpan input) {
        Packed packed;
        if (packer_ == nullptr) {
            packed.status = status_;
            return packed;
        }
        if (!detail::try_resize(packed.bytes, max_packed_size(input.size()))) {
            packed.status = Status::out_of_memory;
            return packed;
        }
        const Result r = pack(input, packed.bytes);
        packed.status = r.status;
        packed.header_wrapped = r.header_wrapped;
        packed.bytes.resize(r ? r.size : 0);
        return packed;
    }

  private:
    Streamed failed() const {
        Streamed s;
        s.status = status_;
        return s;
    }

    lzss_packer* packer_ = nullptr;
    Status status_ = Status::ok;
};

// Unpacks with fixed settings (framing, and `even` as unlzssE), in memory
// allocated once: the streaming form of unpack(). Check it before use, and
// call or destroy it from its own callables, as a Packer.
class Unpacker {
  public:
    explicit Unpacker(const Options& options = {}) noexcept {
        const lzss_options o = detail::c_options(options);
        status_ = detail::status_of(lzss_unpacker_create(&unpacker_, &o));
    }
    ~Unpacker() { lzss_unpacker_free(unpacker_); }
    Unpacker(Unpacker&& other) noexcept
        : unpacker_(std::exchange(other.unpacker_, nullptr)),
          status_(std::exchange(other.status_, Status::bad_argument)) {}
    Unpacker& operator=(Unpacker&& other) noexcept {
        std::swap(unpacker_, other.unpacker_);
        std::swap(status_, other.status_);
        return *this;
    }
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    Status status() const { return status_; }
    explicit operator bool() const { return status_ == Status::ok; }

    // Unpacks the file `read` delivers, header first when the framing has
    // one, through `write`. A header can be checked only at the end:
    // bad_header then means the bytes written are not what the file claims,
    // and the caller discards them. A file shorter than its header is
    // refused before anything is written.
    template <Reader Read, Writer Write>
    Streamed unpack(Read&& read, Write&& write) {
        if (unpacker_ == nullptr) {
            Streamed s;
            s.status = status_;
            return s;
        }
        return detail::stream(
            read, write, [this](auto... args) { return lzss_unpack_stream(unpacker_, args...); });
    }

  private:
    lzss_unpacker* unpacker_ = nullptr;
    Status status_ = Status::ok;
};

// The output of lzsspack lzss (bare), encode1 (input_size) or encode
// (packed_length); with `even`, of lzssE, encode1E or encodeE; on up to
// `threads` threads as Options::threads says; with `best`, the shortest
// stream in that framing (Options::best). Headers hold the low 16 bits of
// their value, as the command line writes them; header_wrapped says when
// that cut something off.
inline Packed pack(InputSpan input, const Options& options) {
    return Packer(options).pack(input);
}

inline Packed pack(InputSpan input, Framing framing = Framing::bare, bool even = false,
                   unsigned threads = 1, bool best = false) {
    return pack(input, Options{framing, even, threads, best});
}

// pack() into a caller's buffer, never past its end.
inline Result pack_into(InputSpan input, OutputSpan output, const Options& options = {}) {
    return Packer(options).pack(input, output);
}

// How many bytes unpack() gives for `packed`, found without unpacking it:
// bad_header for a framed file that unpack() refuses.
inline Result unpacked_size(InputSpan packed, Framing framing = Framing::bare) {
    std::size_t size = 0;
    const int status =
        lzss_unpacked_size(packed.data(), packed.size(), static_cast<lzss_framing>(framing), &size);
    return detail::result(status, size);
}

// The fewest bytes beyond its unpacked length that a buffer needs to unpack
// `packed` in place: the bytes after its header at the buffer's end, the
// unpacked bytes from its start, none landing on a packed byte not yet read
// (lzss_tiny_unpack_in_place, the tiny decoder's in-place way). bad_header
// for a framed file that unpack() refuses.
inline Result in_place_margin(InputSpan packed, Framing framing = Framing::bare) {
    std::size_t margin = 0;
    const int status = lzss_in_place_margin(packed.data(), packed.size(),
                                            static_cast<lzss_framing>(framing), &margin);
    return detail::result(status, margin);
}

// unpack() into a caller's buffer: nothing is written unless the whole
// result fits (output_too_small).
inline Result unpack_into(InputSpan packed, OutputSpan output, Framing framing = Framing::bare) {
    std::size_t size = 0;
    const int status = lzss_unpack(packed.data(), packed.size(), output.data(), output.size(),
                                   &size, static_cast<lzss_framing>(framing));
    return detail::result(status, size);
}

// What lzsspack unlzss (bare), decode1 (input_size) or decode
// (packed_length) gives for a file: the bytes its stream unpacks to, once
// the header is found to agree with them. A bare stream unpacks up to its
// end (a trailing pad byte gives nothing). An input-size header must hold
// the unpacked length; a packed-length header the stream length + 2, where
// the stream may be followed by one pad byte when its length is odd.
// Headers hold the low 16 bits of their value.
inline Unpacked unpack(InputSpan packed, Framing framing = Framing::bare) {
    Unpacked result;
    const Result size = unpacked_size(packed, framing);
    if (!size) {
        result.status = size.status;
        return result;
    }
    if (!detail::try_resize(result.bytes, size.size)) {
        result.status = Status::out_of_memory;
        return result;
    }
    const Result written = unpack_into(packed, result.bytes, framing);
    result.status = written.status;
    result.bytes.resize(written ? written.size : 0);
    return result;
}

}  // namespace lzss
