/*
 * lzss_tiny.h: unpacking the lzsspack stream format on small machines.
 *
 * Two files, this one and lzss_tiny.c, to copy into a program that reads
 * what lzsspack packs: plain C89 (and C99 and C++), nothing but
 * <stddef.h>, no allocation, no global state, and int of 16 bits is fine.
 * Every stream unpacks to exactly the bytes the lzsspack library and the
 * unlzss command give (a cut stream to the units before the cut, a pad byte
 * to nothing); nothing is read outside the input nor written outside the
 * output, whatever the bytes.
 *
 * Three ways to unpack:
 *   lzss_tiny_unpack           the whole stream into a buffer of its own;
 *   lzss_tiny_stream_*         in chunks, through a state of some 4 KB that
 *                              the caller places, for output that does not
 *                              fit in memory;
 *   lzss_tiny_unpack_in_place  the stream at the end of the buffer it
 *                              unpacks into.
 *
 * MIT License. Copyright (c) 2026 The lzsspack authors. See the LICENSE
 * file that comes with lzsspack.
 */
#ifndef LZSS_TINY_H
#define LZSS_TINY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses: 0 or positive when the call did its work, negative when not.
   The values are those of the lzsspack library's statuses of the same
   meaning. */
#define LZSS_TINY_OK 0
/* lzss_tiny_stream_unpack filled the output before it used all the input:
   call it again with room for more and the rest of the input. */
#define LZSS_TINY_OUTPUT_FULL 1
/* The output does not fit (for in-place unpacking: the buffer is smaller
   than the unpacked length plus the stream's margin). */
#define LZSS_TINY_OUTPUT_TOO_SMALL (-1)
/* A framed file's header disagrees with its stream. */
#define LZSS_TINY_BAD_HEADER (-2)
/* A null pointer where one is needed, or an unknown framing. */
#define LZSS_TINY_BAD_ARGUMENT (-4)

/* The two framings of lzsspack's files, as the library numbers them. */
#define LZSS_TINY_INPUT_SIZE 1    /* encode1, encode1E files (decode1) */
#define LZSS_TINY_PACKED_LENGTH 2 /* encode, encodeE files (decode) */

/*
 * Unpacks the stream in[0..in_size) into out, which holds out_capacity
 * bytes. Returns LZSS_TINY_OK with *out_size the bytes unpacked, or
 * LZSS_TINY_OUTPUT_TOO_SMALL (out holds the first out_capacity bytes;
 * nothing is written past them) or LZSS_TINY_BAD_ARGUMENT (out_size null,
 * or in or out null with a nonzero size), with *out_size 0 when out_size is
 * not null. in and out must not overlap (see lzss_tiny_unpack_in_place).
 * Uses no memory beyond the two buffers and a few registers.
 */
int lzss_tiny_unpack(const unsigned char* in, size_t in_size, unsigned char* out,
                     size_t out_capacity, size_t* out_size);

/*
 * Checks the header of a framed file, file[0..file_size), as the lzsspack
 * tool's decode1 (LZSS_TINY_INPUT_SIZE) and decode (LZSS_TINY_PACKED_LENGTH)
 * do, and on success points *stream and *stream_size at the stream behind
 * it, to unpack by any of the ways here. An input-size header must hold the
 * unpacked length, a packed-length header the stream's length + 2 (where the
 * stream may be followed by one pad byte when its length is odd), both
 * modulo 65,536; a file shorter than a header is refused. Returns
 * LZSS_TINY_OK, LZSS_TINY_BAD_HEADER or LZSS_TINY_BAD_ARGUMENT (a null
 * pointer, file null with a nonzero size, another framing). The input-size
 * check walks the stream once, without writing.
 */
int lzss_tiny_framed(const unsigned char* file, size_t file_size, int framing,
                     const unsigned char** stream, size_t* stream_size);

/*
 * Streaming. The caller places the state (static, on a stack, in a struct
 * of its own), starts it with lzss_tiny_stream_init, then hands it the
 * stream in chunks of any size. Its fields are the decoder's own.
 */
typedef struct lzss_tiny_stream {
    unsigned char window[4096]; /* the last 4096 bytes unpacked */
    unsigned at;                /* where the next byte goes in the window */
    unsigned from;              /* where a pair being copied reads next */
    unsigned char flags;        /* the group's flag bits not yet used */
    unsigned char units;        /* units left in the group */
    unsigned char copy;         /* bytes of that pair still to copy */
    unsigned char half;         /* 1: b0 holds a pair's first byte */
    unsigned char b0;
} lzss_tiny_stream;

void lzss_tiny_stream_init(lzss_tiny_stream* state);

/*
 * Takes bytes from in[0..in_size) and writes what they unpack to into
 * out[0..out_capacity), storing in *in_used and *out_made how many of each.
 * Returns LZSS_TINY_OK once every input byte is used and all it gave is
 * written (a unit cut by the chunk's end is kept for the next chunk), or
 * LZSS_TINY_OUTPUT_FULL when the output filled first: call again with the
 * rest of the input (in + *in_used) and room for more. When the stream
 * ends, whatever unit it cut gives nothing, as in the other ways; the state
 * then needs lzss_tiny_stream_init before another stream. Returns
 * LZSS_TINY_BAD_ARGUMENT, with the counts that are not null 0, for a null
 * state or count, or in or out null with a nonzero size. A state that was
 * never started reads and writes only inside itself and the buffers, but
 * gives no meaningful bytes.
 */
int lzss_tiny_stream_unpack(lzss_tiny_stream* state, const unsigned char* in, size_t in_size,
                            size_t* in_used, unsigned char* out, size_t out_capacity,
                            size_t* out_made);

/*
 * In place: the stream's in_size bytes lie at the end of buf, which holds
 * buf_size bytes, and unpack to its start. Unpacking over the stream is
 * safe when buf_size is at least the unpacked length plus the stream's
 * margin, which the lzsspack library returns when it packs (lzsspack -v
 * prints it) and lzss_tiny_margin finds from the stream. Returns
 * LZSS_TINY_OK with *out_size the bytes unpacked; LZSS_TINY_OUTPUT_TOO_SMALL
 * when the buffer is smaller, found before any byte would be written over
 * a stream byte not yet read (the bytes already unpacked and the stream
 * bytes already read are lost then); LZSS_TINY_BAD_ARGUMENT for a null
 * out_size, buf null with a nonzero buf_size, or in_size greater than
 * buf_size. *out_size is 0 after a failure.
 */
int lzss_tiny_unpack_in_place(unsigned char* buf, size_t buf_size, size_t in_size,
                              size_t* out_size);

/*
 * Stores in *margin the smallest number of bytes beyond the stream's
 * unpacked length that a buffer needs for lzss_tiny_unpack_in_place, and in
 * *out_size that length, walking the stream without writing. Returns
 * LZSS_TINY_OK, or LZSS_TINY_OUTPUT_TOO_SMALL when the length does not fit
 * a size_t, or LZSS_TINY_BAD_ARGUMENT for a null pointer (in may be null
 * when in_size is 0).
 */
int lzss_tiny_margin(const unsigned char* in, size_t in_size, size_t* margin, size_t* out_size);

#ifdef __cplusplus
}
#endif

#endif
