/*
 * lzss.h: the codec as a C99 interface, for C and for any language with a C
 * foreign-function interface.
 *
 * Packing gives exactly the bytes of the lzsspack commands; unpacking checks
 * headers as decode1 and decode do:
 *
 *     size_t size;
 *     unsigned char *packed = malloc(lzss_pack_bound(n));
 *     int status = lzss_pack(data, n, packed, lzss_pack_bound(n), &size,
 *                            LZSS_INPUT_SIZE, 1);               (= encode1E)
 *     if (status != LZSS_OK) puts(lzss_status_string(status));
 *
 * Every function works on the caller's buffers alone: there is no global
 * state, so any number of threads may call any function at once, as long as
 * no call writes a buffer another call reads or writes. Nothing is kept
 * between calls. Input and output buffers must not overlap. No function
 * throws (the library is C++ inside; no exception crosses this interface)
 * or prints, and none writes outside the output buffer it was given.
 *
 * Pointers may be null where their size is 0. Every status but LZSS_OK is
 * negative; on any of them *output_size (or *unpacked_size) is set to 0 when
 * that pointer is not null, and the output buffer's contents are
 * unspecified.
 */
#ifndef LZSS_LZSS_H
#define LZSS_LZSS_H

#include <stddef.h>

#include "lzss/export.h"
#include "lzss/version.h"

#ifdef __cplusplus
#define LZSS_NOEXCEPT noexcept
extern "C" {
#else
#define LZSS_NOEXCEPT
#endif

/* How a packed stream is framed in its file. */
typedef enum {
    LZSS_BARE = 0,         /* the stream alone: lzss, lzssE, unlzss */
    LZSS_INPUT_SIZE = 1,   /* 2-byte little-endian input length first: encode1, decode1 */
    LZSS_PACKED_LENGTH = 2 /* 2-byte big-endian stream length + 2 first: encode, decode */
} lzss_framing;

/* What the functions return. */
enum {
    LZSS_OK = 0,
    LZSS_OUTPUT_TOO_SMALL = -1, /* the result does not fit output_capacity */
    LZSS_BAD_HEADER = -2,       /* a framed file's header disagrees with its stream */
    LZSS_OUT_OF_MEMORY = -3,    /* no memory for the codec's working state */
    LZSS_BAD_ARGUMENT = -4      /* a null pointer with a nonzero size, or an unknown framing */
};

/*
 * The most bytes lzss_pack can write for an input of input_size bytes, with
 * any framing and pad byte: an output buffer this large never gets
 * LZSS_OUTPUT_TOO_SMALL. It is about input_size * 9 / 8 + 3. Inputs whose
 * bound does not fit a size_t get SIZE_MAX.
 */
LZSS_API size_t lzss_pack_bound(size_t input_size) LZSS_NOEXCEPT;

/*
 * Packs input[0..input_size) into output, which holds output_capacity
 * bytes, and stores the number of bytes written in *output_size. The bytes
 * are those of the command lzss (LZSS_BARE), encode1 (LZSS_INPUT_SIZE) or
 * encode (LZSS_PACKED_LENGTH), or with even nonzero of lzssE, encode1E or
 * encodeE. Headers hold the low 16 bits of their value, as the commands
 * write them.
 *
 * Never writes past output_capacity: an output that does not fit gives
 * LZSS_OUTPUT_TOO_SMALL (lzss_pack_bound(input_size) always fits). Returns
 * LZSS_OK, LZSS_OUTPUT_TOO_SMALL, LZSS_OUT_OF_MEMORY, or LZSS_BAD_ARGUMENT
 * when output_size is null, input or output is null with a nonzero size, or
 * framing is not one of the three.
 */
LZSS_API int lzss_pack(const void* input, size_t input_size, void* output, size_t output_capacity,
                       size_t* output_size, lzss_framing framing, int even) LZSS_NOEXCEPT;

/*
 * lzss_pack on up to `threads` threads, the calling one included (0: as many
 * as the process has cores; 1: lzss_pack itself). The bytes are the same
 * whatever the count; inputs too small to gain are packed on the calling
 * thread. The threads are the call's own and have ended when it returns.
 */
LZSS_API int lzss_pack_threaded(const void* input, size_t input_size, void* output,
                                size_t output_capacity, size_t* output_size, lzss_framing framing,
                                int even, unsigned threads) LZSS_NOEXCEPT;

/*
 * Stores in *unpacked_size the number of bytes lzss_unpack gives for the
 * same packed file, without unpacking it. Returns LZSS_OK, LZSS_BAD_HEADER
 * for a framed file that lzss_unpack refuses, LZSS_OUT_OF_MEMORY when that
 * number would not fit a size_t, or LZSS_BAD_ARGUMENT (unpacked_size null,
 * packed null with a nonzero size, an unknown framing).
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
 * A framed file must agree with its header, or nothing is unpacked and the
 * result is LZSS_BAD_HEADER: an input-size header holds the unpacked length,
 * a packed-length header the stream length + 2, where the stream may be
 * followed by one pad byte when its length is odd; both hold only the low
 * 16 bits. A file shorter than its header is refused the same way.
 *
 * Writes nothing unless the whole result fits: LZSS_OUTPUT_TOO_SMALL
 * otherwise (lzss_unpacked_size gives the capacity needed). Also returns
 * LZSS_OK, LZSS_OUT_OF_MEMORY, or LZSS_BAD_ARGUMENT as lzss_pack does.
 */
LZSS_API int lzss_unpack(const void* packed, size_t packed_size, void* output,
                         size_t output_capacity, size_t* output_size,
                         lzss_framing framing) LZSS_NOEXCEPT;

/*
 * A short English text for a status ("output too small"), and one for
 * values that are no status. The text is static: never free it.
 */
LZSS_API const char* lzss_status_string(int status) LZSS_NOEXCEPT;

/*
 * The library's version as "MAJOR.MINOR.PATCH", for callers that load it at
 * run time and cannot see LZSS_VERSION_STRING. The text is static.
 */
LZSS_API const char* lzss_version(void) LZSS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* LZSS_LZSS_H */
