/*
 * lzss_tiny.c: unpacking the lzsspack stream format on small machines (see
 * lzss_tiny.h).
 *
 * The stream is groups of a flag byte and up to eight units; bit k of the
 * flag byte tells the k-th unit: 1 a literal byte, 0 a pair of two bytes
 * B0 B1 that copies (B1 >> 4) + 3 bytes from window position
 * B0 | (B1 & 15) << 8. The window is the last 4096 bytes made, byte n at
 * position n % 4096, and all zeros before the first. Input that ends inside
 * a unit ends the stream; that unit gives nothing.
 *
 * MIT License. Copyright (c) 2026 The lzsspack authors.
 */
#include "lzss_tiny.h"

#define WINDOW_MASK 0xFFFu

/*
 * How far back from output byte n the pair's window position lies: the most
 * recent earlier byte there is n - distance, 1 <= distance <= 4096. A
 * distance past the start of the output stands for the window's initial
 * zeros. The mask keeps this right when n wraps (size_t's range is a
 * multiple of 4096).
 */
static size_t pair_distance(size_t n, const unsigned char* pair) {
    return ((n - 1 - (pair[0] | (unsigned)(pair[1] & 0x0F) << 8)) & WINDOW_MASK) + 1;
}

/*
 * Both ways of unpacking into one buffer make out[n], the n-th byte, as a
 * copy: of one byte from the input for a literal (distance 0), of 3 to 18
 * bytes from `distance` back in the output for a pair, where a distance
 * past the output's start reads the window's initial zeros. One byte at a
 * time, a pair that overlaps its own output repeats it.
 */

int lzss_tiny_unpack(const unsigned char* in, size_t in_size, unsigned char* out,
                     size_t out_capacity, size_t* out_size) {
    size_t n = 0;
    unsigned char flags = 0;
    unsigned char units = 0;

    if (out_size == NULL) return LZSS_TINY_BAD_ARGUMENT;
    *out_size = 0;
    if ((in == NULL && in_size != 0) || (out == NULL && out_capacity != 0)) {
        return LZSS_TINY_BAD_ARGUMENT;
    }
    for (;;) {
        size_t distance = 0;
        unsigned char length = 1;

        if (in_size == 0) break;
        if (units == 0) {
            flags = *in++;
            units = 8;
            if (--in_size == 0) break;
        }
        --units;
        if ((flags & 1) == 0) {
            if (in_size < 2) break;
            distance = pair_distance(n, in);
            length = (unsigned char)((in[1] >> 4) + 3);
            ++in;
            --in_size;
        }
        flags >>= 1;
        do {
            if (n == out_capacity) return LZSS_TINY_OUTPUT_TOO_SMALL;
            out[n] = distance == 0 ? *in : distance > n ? 0 : out[n - distance];
            ++n;
        } while (--length != 0);
        ++in;
        --in_size;
    }
    *out_size = n;
    return LZSS_TINY_OK;
}

/* As lzss_tiny_unpack, where the bytes made may reach no further than the
   next stream byte to read. The loop is written out again, not shared, so
   that a program using one way links that way's code alone. */
int lzss_tiny_unpack_in_place(unsigned char* buf, size_t buf_size, size_t in_size,
                              size_t* out_size) {
    const unsigned char* in;
    size_t n = 0;
    unsigned char flags = 0;
    unsigned char units = 0;

    if (out_size == NULL) return LZSS_TINY_BAD_ARGUMENT;
    *out_size = 0;
    if ((buf == NULL && buf_size != 0) || in_size > buf_size) return LZSS_TINY_BAD_ARGUMENT;
    if (buf_size == 0) return LZSS_TINY_OK;
    in = buf + (buf_size - in_size);
    for (;;) {
        size_t distance = 0;
        size_t room;
        unsigned char length = 1;

        if (in_size == 0) break;
        if (units == 0) {
            flags = *in++;
            units = 8;
            if (--in_size == 0) break;
        }
        --units;
        if ((flags & 1) == 0) {
            if (in_size < 2) break;
            distance = pair_distance(n, in);
            length = (unsigned char)((in[1] >> 4) + 3);
            ++in;
            --in_size;
        }
        flags >>= 1;
        /* Up to and over the unit's last byte, now read. */
        room = (size_t)(in + 1 - buf);
        do {
            if (n == room) return LZSS_TINY_OUTPUT_TOO_SMALL;
            buf[n] = distance == 0 ? *in : distance > n ? 0 : buf[n - distance];
            ++n;
        } while (--length != 0);
        ++in;
        --in_size;
    }
    *out_size = n;
    return LZSS_TINY_OK;
}

/*
 * Walks the stream as unpacking does, without writing: *out_size gets the
 * unpacked length modulo size_t's range and *ahead the most by which the
 * bytes made have run ahead of the bytes read, at the end of any unit
 * (never less than 0). Returns nonzero when the length wrapped.
 */
static int walk(const unsigned char* in, size_t in_size, size_t* out_size, size_t* ahead) {
    int wrapped = 0;
    size_t n = 0;
    size_t used = 0;
    size_t most = 0;
    unsigned flags = 0;

    for (;;) {
        unsigned length;

        flags >>= 1;
        if ((flags & 0x100) == 0) {
            if (used == in_size) break;
            flags = in[used++] | 0xFF00u;
        }
        if (flags & 1) {
            if (used == in_size) break;
            ++used;
            length = 1;
        } else {
            if (in_size - used < 2) break;
            length = (unsigned)(in[used + 1] >> 4) + 3;
            used += 2;
        }
        if ((size_t)-1 - n < length) wrapped = 1;
        n += length;
        if (n > used && n - used > most) most = n - used;
    }
    *out_size = n;
    *ahead = most;
    return wrapped;
}

int lzss_tiny_margin(const unsigned char* in, size_t in_size, size_t* margin, size_t* out_size) {
    size_t ahead;

    if (margin == NULL || out_size == NULL) return LZSS_TINY_BAD_ARGUMENT;
    *margin = 0;
    *out_size = 0;
    if (in == NULL && in_size != 0) return LZSS_TINY_BAD_ARGUMENT;
    if (walk(in, in_size, out_size, &ahead)) {
        *out_size = 0;
        return LZSS_TINY_OUTPUT_TOO_SMALL;
    }
    /* The buffer must hold the stream, the output, and the stream's end must
       stay ahead of every byte written: buf_size - in_size + used > n for
       each byte n written once `used` stream bytes are read, that is
       buf_size >= in_size + ahead, never less than the output's length.
       ahead < *out_size, as every unit reads a byte. */
    if (in_size > *out_size - ahead) *margin = in_size - (*out_size - ahead);
    return LZSS_TINY_OK;
}

int lzss_tiny_framed(const unsigned char* file, size_t file_size, int framing,
                     const unsigned char** stream, size_t* stream_size) {
    size_t rest;
    unsigned header;
    size_t unpacked;
    size_t ahead;

    if (stream == NULL || stream_size == NULL) return LZSS_TINY_BAD_ARGUMENT;
    *stream = NULL;
    *stream_size = 0;
    if ((file == NULL && file_size != 0) ||
        (framing != LZSS_TINY_INPUT_SIZE && framing != LZSS_TINY_PACKED_LENGTH)) {
        return LZSS_TINY_BAD_ARGUMENT;
    }
    if (file_size < 2) return LZSS_TINY_BAD_HEADER;
    rest = file_size - 2;
    if (framing == LZSS_TINY_INPUT_SIZE) {
        header = file[0] | (unsigned)file[1] << 8;
        /* Only the low 16 bits count, and size_t keeps them even when the
           length wraps it. */
        walk(file + 2, rest, &unpacked, &ahead);
        if ((unpacked & 0xFFFFu) != header) return LZSS_TINY_BAD_HEADER;
    } else {
        header = file[1] | (unsigned)file[0] << 8;
        /* The stream's length + 2, or one less than the rest's + 2 when a
           pad byte follows an odd stream. */
        if (((rest + 2) & 0xFFFFu) != header &&
            !(rest > 0 && (rest & 1) == 0 && ((rest + 1) & 0xFFFFu) == header)) {
            return LZSS_TINY_BAD_HEADER;
        }
    }
    *stream = file + 2;
    *stream_size = rest;
    return LZSS_TINY_OK;
}

void lzss_tiny_stream_init(lzss_tiny_stream* state) {
    unsigned k;

    if (state == NULL) return;
    for (k = 0; k < sizeof state->window; ++k) state->window[k] = 0;
    state->at = 0;
    state->from = 0;
    state->flags = 0;
    state->units = 0;
    state->copy = 0;
    state->half = 0;
    state->b0 = 0;
}

int lzss_tiny_stream_unpack(lzss_tiny_stream* state, const unsigned char* in, size_t in_size,
                            size_t* in_used, unsigned char* out, size_t out_capacity,
                            size_t* out_made) {
    size_t i = 0;
    size_t o = 0;
    int status = LZSS_TINY_OK;
    unsigned char* window;
    /* The state in locals while the loop runs, which small machines keep
       in registers. */
    unsigned at, from;
    unsigned char flags, units, copy, half;

    if (in_used != NULL) *in_used = 0;
    if (out_made != NULL) *out_made = 0;
    if (in_used == NULL || out_made == NULL) return LZSS_TINY_BAD_ARGUMENT;
    if (state == NULL || (in == NULL && in_size != 0) || (out == NULL && out_capacity != 0)) {
        return LZSS_TINY_BAD_ARGUMENT;
    }
    window = state->window;
    /* Masked, so that even a state never started stays in its window. */
    at = state->at & WINDOW_MASK;
    from = state->from & WINDOW_MASK;
    flags = state->flags;
    units = state->units;
    copy = state->copy;
    half = state->half;
    for (;;) {
        unsigned char c;

        /* A pair goes on where the last call's output filled. */
        if (copy != 0) {
            if (o == out_capacity) {
                status = LZSS_TINY_OUTPUT_FULL;
                break;
            }
            c = window[from];
            from = (from + 1) & WINDOW_MASK;
            --copy;
        } else {
            if (i == in_size) break;
            if (units == 0) {
                flags = in[i++];
                units = 8;
                continue;
            }
            if ((flags & 1) == 0) {
                if (!half) {
                    state->b0 = in[i++];
                    half = 1;
                    continue;
                }
                from = state->b0 | (unsigned)(in[i] & 0x0F) << 8;
                copy = (unsigned char)((in[i] >> 4) + 3);
                ++i;
                half = 0;
                flags >>= 1;
                --units;
                continue;
            }
            if (o == out_capacity) {
                status = LZSS_TINY_OUTPUT_FULL;
                break;
            }
            c = in[i++];
            flags >>= 1;
            --units;
        }
        window[at] = c;
        at = (at + 1) & WINDOW_MASK;
        out[o++] = c;
    }
    state->at = at;
    state->from = from;
    state->flags = flags;
    state->units = units;
    state->copy = copy;
    state->half = half;
    *in_used = i;
    *out_made = o;
    return status;
}
