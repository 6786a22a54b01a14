/*
 * lzss.h: the codec as a C99 interface, for C and for any language with a C
 * foreign-function interface.
 *
 * Packing gives exactly the bytes of the lzsspack commands; unpacking checks
 * headers as decode1 and decode do. A packer made with the option `best`
 * packs the shortest stream instead (see lzss_options). Two ways to use it:
 *
 * In memory, the caller owning every buffer:
 *
 *     size_t size;
 *     unsigned char *packed = malloc(lzss_pack_bound(n));
 *     int status = lzss_pack(data, n, packed, lzss_pack_bound(n), &size,
 *                            LZSS_INPUT_SIZE, 1);               (= encode1E)
 *     if (status < 0) puts(lzss_status_string(status));
 *
 * Streaming, in fixed memory whatever the input's size, through a packer or
 * an unpacker that the caller creates once and frees (see "Streaming"
 * below): the bytes come from a read callback and go to a write callback.
 * How much memory each takes is in the Memory section of the project's
 * docs/performance.md.
 *
 * Statuses: every function that can fail returns an int status. LZSS_OK (0)
 * and LZSS_HEADER_WRAPPED (positive) mean the work was done; every failure
 * is negative, so `status < 0` tests for one.
 *
 * Threads: there is no global state. Any number of threads may call the
 * in-memory functions at once, and use distinct packers and unpackers at
 * once, as long as no call writes a buffer another call reads or writes;
 * one packer or unpacker serves one call at a time: a call on one that is
 * in use (from inside its own callbacks, or from another thread) returns
 * LZSS_BAD_ARGUMENT and touches nothing (for freeing one in use, see
 * lzss_packer_free). Input and output buffers must not
 * overlap: buffers that do are refused with LZSS_BAD_ARGUMENT. No function
 * throws (the library is C++ inside; no exception crosses this interface)
 * or prints.
 *
 * Pointers may be null where their size is 0.
 */
#ifndef LZSS_LZSS_H
#define LZSS_LZSS_H

#include <stddef.h>
#include <stdint.h>

#include "lzss/export.h"
#include "lzss/version.h"

/* C++ before C++11 has neither noexcept nor enums of a chosen type: the
   declarations are the same without them. */
#if defined(__cplusplus) && \
    (__cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L))
#define LZSS_CPP11 1
#endif
#ifdef LZSS_CPP11
#define LZSS_NOEXCEPT noexcept
#else
#define LZSS_NOEXCEPT
#endif
#ifdef __cplusplus
extern "C" {
#endif

/* How a packed stream is framed in its file. A C caller may pass any int,
   which the library refuses; for C++, where an enum holds only the values
   of its enumerators' range, the type says that every int is a value. */
#ifdef LZSS_CPP11
#define LZSS_ANY_INT : int
#else
#define LZSS_ANY_INT
#endif
typedef enum LZSS_ANY_INT {
    LZSS_BARE = 0,         /* the stream alone: lzss, lzssE, unlzss */
    LZSS_INPUT_SIZE = 1,   /* 2-byte little-endian input length first: encode1, decode1 */
    LZSS_PACKED_LENGTH = 2 /* 2-byte big-endian stream length + 2 first: encode, decode */
} lzss_framing;

/* What the functions return. */
enum {
    LZSS_OK = 0,
    /* Packed, but the header's value does not fit its 2 bytes (an input of
       65,536 bytes or more with LZSS_INPUT_SIZE, a stream of 65,534 or more
       with LZSS_PACKED_LENGTH): the header holds its low 16 bits, exactly as
       the commands write it. Not a failure. */
    LZSS_HEADER_WRAPPED = 1,
    LZSS_OUTPUT_TOO_SMALL = -1, /* the result does not fit output_capacity */
    LZSS_BAD_HEADER = -2,       /* a framed file's header disagrees with its stream */
    LZSS_OUT_OF_MEMORY = -3,    /* no memory for the codec's working state */
    LZSS_BAD_ARGUMENT = -4,     /* a null pointer where one is needed, an unknown framing, ... */
    LZSS_READ_FAILED = -5,      /* the read callback reported a failure */
    LZSS_WRITE_FAILED = -6      /* the write callback reported a failure */
};

/*
 * The most bytes lzss_pack can write for an input of n bytes, with any
 * framing and pad byte, as a constant expression for buffers whose size is
 * known when compiling: unsigned char out[LZSS_PACK_BOUND(100)]. It is the
 * longest stream (all literals, a flag byte for each eight), the header, and
 * a pad byte when that stream's length is odd. It does not guard against
 * overflow: for sizes known at run time use lzss_pack_bound.
 */
#define LZSS_PACK_BOUND(n) \
    (2 + (size_t)(n) + ((size_t)(n) + 7) / 8 + (((size_t)(n) + ((size_t)(n) + 7) / 8) & 1))

/*
 * LZSS_PACK_BOUND(input_size), or SIZE_MAX for inputs whose bound does not
 * fit a size_t: an output buffer this large never gets
 * LZSS_OUTPUT_TOO_SMALL.
 */
LZSS_API size_t lzss_pack_bound(size_t input_size) LZSS_NOEXCEPT;

/* ---- In memory ---------------------------------------------------------- */

/*
 * Packs input[0..input_size) into output, which holds output_capacity
 * bytes, and stores the number of bytes written in *output_size. The bytes
 * are those of the command lzss (LZSS_BARE), encode1 (LZSS_INPUT_SIZE) or
 * encode (LZSS_PACKED_LENGTH), or with even nonzero of lzssE, encode1E or
 * encodeE.
 *
 * Returns LZSS_OK or LZSS_HEADER_WRAPPED with *output_size the bytes
 * written; on any failure *output_size is 0 (when output_size is not null)
 * and the output buffer's contents are unspecified:
 *   LZSS_OUTPUT_TOO_SMALL  it does not fit; nothing is ever written past
 *                          output_capacity (lzss_pack_bound always fits)
 *   LZSS_OUT_OF_MEMORY     no memory for the codec's state
 *   LZSS_BAD_ARGUMENT      output_size null, input or output null with a
 *                          nonzero size, or an unknown framing
 */
LZSS_API int lzss_pack(const void* input, size_t input_size, void* output, size_t output_capacity,
                       size_t* output_size, lzss_framing framing, int even) LZSS_NOEXCEPT;

/*
 * lzss_pack on up to `threads` threads, the calling one included (0: as many
 * as the process may run on; 1: lzss_pack itself), never more than the
 * process may run on (its CPU affinity) nor than 64. The bytes are the same
 * whatever the count; inputs too small to gain are packed on the calling
 * thread. The threads are the call's own and have ended when it returns.
 * Statuses as lzss_pack; LZSS_OUT_OF_MEMORY also when the threads' state
 * cannot be had.
 */
LZSS_API int lzss_pack_threaded(const void* input, size_t input_size, void* output,
                                size_t output_capacity, size_t* output_size, lzss_framing framing,
                                int even, unsigned threads) LZSS_NOEXCEPT;

/*
 * Stores in *unpacked_size the number of bytes lzss_unpack gives for the
 * same packed file, without unpacking it. Returns LZSS_OK, LZSS_BAD_HEADER
 * for a framed file that lzss_unpack refuses, LZSS_OUT_OF_MEMORY when that
 * number would not fit a size_t, or LZSS_BAD_ARGUMENT (unpacked_size null,
 * packed null with a nonzero size, an unknown framing). *unpacked_size is 0
 * after a failure.
 */
LZSS_API int lzss_unpacked_size(const void* packed, size_t packed_size, lzss_framing framing,
                                size_t* unpacked_size) LZSS_NOEXCEPT;

/*
 * Unpacks packed[0..packed_size) into output, which holds output_capacity
 * bytes, and stores the number of bytes written in *output_size: what
 * unlzss (LZSS_BARE), decode1 (LZSS_INPUT_SIZE) or decode
 * (LZSS_PACKED_LENGTH) gives. A bare stream unpacks up to its end; a cut
 * stream gives the units before the cut, and a trailing pad byte nothing.
 *
 * A framed file must agree with its header, or the result is
 * LZSS_BAD_HEADER: an input-size header holds the unpacked length, a
 * packed-length header the stream length + 2, where the stream may be
 * followed by one pad byte when its length is odd; both hold only the low
 * 16 bits. A file shorter than its header is refused the same way.
 *
 * Returns LZSS_OK with *output_size the bytes written, which are exactly
 * the bytes the stream unpacks to, or a failure with *output_size 0 (when
 * output_size is not null): LZSS_BAD_HEADER, LZSS_OUTPUT_TOO_SMALL
 * (lzss_unpacked_size gives the capacity needed) or LZSS_BAD_ARGUMENT as
 * lzss_pack; never LZSS_OUT_OF_MEMORY, since without its working memory
 * it unpacks in smaller blocks on the stack. After a failure nothing has
 * been written, unless the packed bytes changed during the call (another
 * thread writing them); even then *output_size counts only bytes this call
 * wrote.
 */
LZSS_API int lzss_unpack(const void* packed, size_t packed_size, void* output,
                         size_t output_capacity, size_t* output_size,
                         lzss_framing framing) LZSS_NOEXCEPT;

/*
 * Stores in *margin the in-place margin of a packed file: the fewest bytes
 * beyond its unpacked length that a buffer needs so that the bytes after
 * the header (the stream, and its pad byte if there is one), placed at the
 * buffer's end, can be unpacked into its start without a byte unpacked
 * landing on a packed byte not yet read. lzss_tiny_unpack_in_place, the
 * tiny decoder that comes with the library, unpacks in place that way.
 * Returns LZSS_OK, LZSS_BAD_HEADER for a framed file that lzss_unpack
 * refuses, LZSS_OUT_OF_MEMORY when the margin does not fit a size_t, or
 * LZSS_BAD_ARGUMENT as lzss_unpacked_size; *margin is 0 after a failure.
 */
LZSS_API int lzss_in_place_margin(const void* packed, size_t packed_size, lzss_framing framing,
                                  size_t* margin) LZSS_NOEXCEPT;

/* ---- Streaming ---------------------------------------------------------- */

/*
 * Options for packers and unpackers. Set `size` to sizeof(lzss_options)
 * and the rest to their defaults with LZSS_OPTIONS_INIT, then change what
 * you need:
 *
 *     lzss_options options = LZSS_OPTIONS_INIT;
 *     options.framing = LZSS_PACKED_LENGTH;
 *
 * Fields are only ever added at the end, each past the end of the struct
 * as it was before (never in its padding, which a caller may have left
 * holding anything). `size` tells the library which ones a caller knows: a
 * program built against an older header passes a smaller size, and the
 * fields past it take their defaults.
 */
typedef struct lzss_options {
    size_t size;          /* sizeof(lzss_options) */
    lzss_framing framing; /* default LZSS_BARE */
    /* Packing: nonzero appends the pad byte after an odd stream (the E
       commands). Unpacking: nonzero appends one 0x00 byte after an odd
       number of unpacked bytes (unlzssE). Default 0. */
    int even;
    /* Packing: the most threads to pack on, the calling one included: 1
       (the default) packs on the calling thread, 0 on as many as the
       process may run on. Never more than the process may run on when the
       packer is created, nor than 64: the count and its memory are fixed
       then, whatever the affinity later. The bytes are the same for every
       count. Unpacking ignores it. */
    unsigned threads;

    /* Fields added after the first version, which ended here. */

    /* Never read; 0. Where size_t has 8 bytes, the first version's struct
       ends in these 4 bytes of padding, which an older caller may have
       left holding anything: `best` starts past them. */
    unsigned reserved;
    /* Packing: nonzero packs the shortest stream whose pairs reach back at
       most 4,078 bytes, as the standard packer's do (never the 4,079..4,096
       the format also allows, which the unpacker accepts), instead of the
       commands' bytes: the same decoders unpack it to the same data,
       and it is never longer than the standard stream (about 2% shorter on
       ordinary data), but it is not the standard bytes. Its bytes are fixed
       by the data alone, the same on every machine and for every thread
       count. Framing, pad byte and headers follow the same rules (a
       packed-length header holds its stream's length + 2). The packer then
       holds the mode's memory, with a part per thread. Default 0.
       Unpacking ignores it. */
    int best;
} lzss_options;

#define LZSS_OPTIONS_INIT \
    { sizeof(lzss_options), LZSS_BARE, 0, 1u, 0u, 0 }

/*
 * Reads up to `size` bytes into `buffer`. Returns how many it stored, from
 * 1 to size (fewer than size is fine: the library asks again), 0 at the end
 * of the input, or a negative number when the input cannot be read. After
 * 0 or a negative number, or more than size, the call that uses it reads
 * no more.
 */
typedef ptrdiff_t (*lzss_read_fn)(void* source, void* buffer, size_t size);

/*
 * Writes all `size` bytes of `data`; returns 0 when they were all written,
 * anything else when not. After a failure the call that uses it writes no
 * more.
 */
typedef int (*lzss_write_fn)(void* sink, const void* data, size_t size);

/*
 * What a streaming call did. It is filled on every status but
 * LZSS_BAD_ARGUMENT, the counts saying how far the call got. Its layout
 * stays as it is: anything a later version tells will have calls of its
 * own.
 */
typedef struct lzss_stream_info {
    uint64_t input_size;  /* bytes the read callback delivered */
    uint64_t output_size; /* bytes the write callback took */
    /* Packing with a header: the header, which the caller places before
       the bytes written (see lzss_pack_stream), and the value it stands for
       (the input size, or the stream length + 2) before it is cut to 16
       bits. Unpacking a framed file: the header read, and its value. */
    uint64_t header_value;
    unsigned char header[2];
    unsigned char header_size; /* 2 when there is a header, else 0 */
} lzss_stream_info;

/*
 * A packer: the codec's state (and the threaded packer's memory for
 * threads; with `best`, that mode's, with a part per thread) allocated
 * once, for any number of packings one after the other, each in fixed
 * memory whatever the input's size. The codec's memory is all allocated by
 * lzss_packer_create; the threads, when there are several, are started by
 * each call (the system takes a little memory for each) and have ended when
 * it returns, and a thread the system refuses leaves its share to the
 * others, with the same bytes.
 *
 * lzss_packer_create stores a new packer in *packer for the options given
 * (null: the defaults). Returns LZSS_OK, LZSS_OUT_OF_MEMORY, or
 * LZSS_BAD_ARGUMENT (packer null; options with a size too small for the
 * first fields or larger than this library knows; an unknown framing).
 * *packer is null after a failure.
 */
typedef struct lzss_packer lzss_packer;

LZSS_API int lzss_packer_create(lzss_packer** packer, const lzss_options* options) LZSS_NOEXCEPT;

/*
 * Frees a packer; null is ignored. A packer freed while a call uses it (from
 * that call's own callbacks, or from another thread) is freed when the call
 * returns: the call runs on to its end as usual (a callback that wants it to
 * stop returns a failure), refusing any other call on the packer meanwhile,
 * and a second free meanwhile is ignored. Once that call has returned, the
 * packer is gone.
 */
LZSS_API void lzss_packer_free(lzss_packer* packer) LZSS_NOEXCEPT;

/*
 * Packs everything read(source, ...) delivers until it returns 0, and
 * writes the stream, then the pad byte when the options ask for it, through
 * write(sink, ...). The callbacks are called on the calling thread only,
 * even when helper threads pack.
 *
 * A header is known only at the end, so it is not written: on success
 * info->header holds it (info->header_size = 2) and the caller places it
 * before the written bytes, for example by leaving 2 bytes of room at the
 * start of a file, packing, then writing the header there:
 *
 *     fseek(out, 2, SEEK_SET);
 *     status = lzss_pack_stream(packer, read_file, in, write_file, out, &info);
 *     if (status >= 0) { fseek(out, 0, SEEK_SET); fwrite(info.header, 1, 2, out); }
 *
 * Returns LZSS_OK or LZSS_HEADER_WRAPPED; LZSS_READ_FAILED when read
 * reported a failure (what came before it is packed and handed to write,
 * without the pad byte; this status wins when write failed too, and
 * info->output_size then says how much write took); LZSS_WRITE_FAILED
 * when write failed and read did not, after which nothing more
 * is read than the packer had read ahead (with `best`, up to the 2 MiB
 * chunk after the one it was writing, and 17 bytes); LZSS_BAD_ARGUMENT
 * when packer, read or write is null. info may be null.
 */
LZSS_API int lzss_pack_stream(lzss_packer* packer, lzss_read_fn read, void* source,
                              lzss_write_fn write, void* sink,
                              lzss_stream_info* info) LZSS_NOEXCEPT;

/*
 * lzss_pack with a packer's options and memory, so it allocates nothing:
 * the same bytes, statuses and *output_size, the header in place; with
 * `best`, the shortest stream in the same framing, and lzss_pack_bound
 * still fits. LZSS_BAD_ARGUMENT also when packer is null, and when it is in
 * use, which leaves *output_size as it was.
 */
LZSS_API int lzss_pack_with(lzss_packer* packer, const void* input, size_t input_size, void* output,
                            size_t output_capacity, size_t* output_size) LZSS_NOEXCEPT;

/*
 * Stores in *margin the in-place margin (see lzss_in_place_margin) of the
 * stream that the packer's last successful lzss_pack_stream or
 * lzss_pack_with packed, counted from the bytes as they were written, the
 * pad byte included and the header not; 0 before any. Returns LZSS_OK, or
 * LZSS_BAD_ARGUMENT for a null pointer or a packer in use.
 */
LZSS_API int lzss_packer_margin(lzss_packer* packer, uint64_t* margin) LZSS_NOEXCEPT;

/*
 * An unpacker: the decoder's state, allocated once, for any
 * number of unpackings one after the other in fixed memory. Created and
 * freed as packers are; of the options it uses the framing and `even`.
 */
typedef struct lzss_unpacker lzss_unpacker;

LZSS_API int lzss_unpacker_create(lzss_unpacker** unpacker,
                                  const lzss_options* options) LZSS_NOEXCEPT;

LZSS_API void lzss_unpacker_free(lzss_unpacker* unpacker) LZSS_NOEXCEPT;

/*
 * Unpacks the packed file read(source, ...) delivers, its header first when
 * the framing has one, and writes the unpacked bytes through write(sink,
 * ...), then the 0x00 pad byte when the options ask for it.
 *
 * The header can be checked only at the end: LZSS_BAD_HEADER then means
 * that the bytes already written are not what the file claims, and the
 * caller discards them. A file shorter than its header gives
 * LZSS_BAD_HEADER before anything is written.
 *
 * Returns LZSS_OK, LZSS_BAD_HEADER, LZSS_READ_FAILED, LZSS_WRITE_FAILED, or
 * LZSS_BAD_ARGUMENT when unpacker, read or write is null. info may be null.
 */
LZSS_API int lzss_unpack_stream(lzss_unpacker* unpacker, lzss_read_fn read, void* source,
                                lzss_write_fn write, void* sink,
                                lzss_stream_info* info) LZSS_NOEXCEPT;

/* ---- Texts and versions ------------------------------------------------- */

/*
 * A short English text for a status ("output too small"), and one for
 * values that are no status. The text is static: never free it.
 */
LZSS_API const char* lzss_status_string(int status) LZSS_NOEXCEPT;

/*
 * The library's version as "MAJOR.MINOR.PATCH", and as LZSS_VERSION_NUMBER
 * gives it (MAJOR * 10000 + MINOR * 100 + PATCH), for callers that load the
 * library at run time and cannot see the macros. The text is static.
 */
LZSS_API const char* lzss_version(void) LZSS_NOEXCEPT;
LZSS_API unsigned lzss_version_number(void) LZSS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* LZSS_LZSS_H */
