/*
 * The tiny decoder on the machine it is for: every vector unpacked whole,
 * in chunks and in place, and checked against what the library's unpacker
 * gave on the host (vectors.h, written by .ci/embedded.sh). The platform
 * file supplies the output, the cycle counter and the end.
 */
#include "device.h"
#include "lzss_tiny.h"
#include "vectors.h"

/* Shared by the linear, timed streaming and in-place checks, each of which overwrites it, so a
   result has to be compared before the next check runs. */
static unsigned char buf[BUFFER_SIZE];
static lzss_tiny_stream state;

/* Mismatches, not vectors: one vector can add several. main turns zero into PASS. */
static int failures;

/* Only counts and prints; the caller must leave the check itself if going on makes no sense. */
static void fail(const char* name, const char* what) {
    ++failures;
    device_print("FAIL ");
    device_print(name);
    device_print(": ");
    device_print(what);
    device_print("\n");
}

/* Returns 1 for n = 0, so a call that gave no output passes. */
static int same(const unsigned char* a, const unsigned char* b, size_t n) {
    size_t k;
    for (k = 0; k < n; ++k) {
        if (a[k] != b[k]) return 0;
    }
    return 1;
}

static void print_number(unsigned long n);

/* The cycles a way of unpacking took, for the larger vectors. */
static void report(const struct vector* v, const char* way, unsigned long cycles) {
    /* Zero cycles means no counter or one that overflowed, so there is no figure to print. */
    if (v->expected_size <= 1000 || cycles == 0) return;
    device_print(v->name);
    device_print(", ");
    device_print(way);
    device_print(": ");
    print_number(v->expected_size);
    device_print(" bytes in ");
    print_number(cycles);
    device_print(" cycles\n");
}

/* Fills the array from its end: 907 stores 7, 0, 9 backwards before the terminator. The do loop
   makes 0 print as one digit. Eleven digits fit, and the largest 32-bit value needs ten. */
static void print_number(unsigned long n) {
    char digits[12];
    int k = (int)sizeof digits - 1;
    digits[k] = 0;
    do {
        digits[--k] = (char)('0' + n % 10);
        n /= 10;
    } while (n != 0);
    device_print(digits + k);
}

/* In chunks of 7 input bytes into chunks of 13 output bytes, each output
   chunk checked as it comes. */
static void check_streamed(const struct vector* v, const unsigned char* in, size_t in_size) {
    size_t at = 0;
    size_t made = 0;
    unsigned char out[13];

    lzss_tiny_stream_init(&state);
    while (at < in_size) {
        size_t chunk = in_size - at < 7 ? in_size - at : 7;
        int status;
        /* Repeats on the status, not on the input left, so output still held in the state is
           drained even once chunk has reached 0. */
        do {
            size_t used = 0;
            size_t got = 0;
            status = lzss_tiny_stream_unpack(&state, in + at, chunk, &used, out, sizeof out, &got);
            /* The size test comes before same(), which would otherwise read past the end of the
               expected bytes. */
            if (status < 0 || made + got > v->expected_size ||
                !same(out, v->expected + made, got)) {
                fail(v->name, "streamed");
                return;
            }
            made += got;
            at += used;
            chunk -= used;
        } while (status == LZSS_TINY_OUTPUT_FULL);
    }
    /* Too much output was caught in the loop; this catches a stream that ended early. */
    if (made != v->expected_size) fail(v->name, "streamed length");
}

/* Timed: chunks of 64 input bytes, each unpacked straight into the buffer
   where its bytes belong, as a display buffer is filled from flash. */
static void time_streamed(const struct vector* v, const unsigned char* in, size_t in_size) {
    size_t at = 0;
    size_t made = 0;

    device_cycles_start();
    lzss_tiny_stream_init(&state);
    while (at < in_size) {
        const size_t chunk = in_size - at < 64 ? in_size - at : 64;
        size_t used = 0;
        size_t got = 0;
        /* With the whole rest of buf as room, a full output is a failure here, not a reason to
           call again. */
        if (lzss_tiny_stream_unpack(&state, in + at, chunk, &used, buf + made, sizeof buf - made,
                                    &got) != LZSS_TINY_OK) {
            fail(v->name, "streamed into the buffer");
            return;
        }
        made += got;
        at += used;
    }
    /* The counter stops while the arguments are evaluated, before report prints, so printing is
       not timed. */
    report(v, "streaming", device_cycles_stop());
    if (made != v->expected_size || !same(buf, v->expected, made)) {
        fail(v->name, "streamed into the buffer");
    }
}

static void check_in_place(const struct vector* v, const unsigned char* in, size_t in_size) {
    size_t margin = 0;
    size_t size = 0;
    size_t k;

    if (lzss_tiny_margin(in, in_size, &margin, &size) != LZSS_TINY_OK || size != v->expected_size ||
        size + margin > sizeof buf) {
        fail(v->name, "margin");
        return;
    }
    /* Puts the input at the very end of the size + margin bytes, while output grows from buf[0].
       With size 100, margin 2 and 60 input bytes, it fills buf[42] to buf[101]. */
    for (k = 0; k < in_size; ++k) buf[size + margin - in_size + k] = in[k];
    device_cycles_start();
    /* k now holds the outcome, 1 or 0, so that the counter can stop before anything is compared. */
    k = lzss_tiny_unpack_in_place(buf, size + margin, in_size, &size) == LZSS_TINY_OK;
    report(v, "in place", device_cycles_stop());
    if (!k || size != v->expected_size || !same(buf, v->expected, size)) {
        fail(v->name, "in place");
        return;
    }
    /* Without a margin, or if the input would not fit the shorter span, there is no shorter case
       to try. */
    if (margin == 0 || size + margin - 1 < in_size) return;
    /* The input is copied again because unpacking in place wrote over it. */
    for (k = 0; k < in_size; ++k) buf[size + margin - 1 - in_size + k] = in[k];
    if (lzss_tiny_unpack_in_place(buf, size + margin - 1, in_size, &size) !=
        LZSS_TINY_OUTPUT_TOO_SMALL) {
        fail(v->name, "in place, one byte short");
    }
}

int main(void) {
    unsigned i;

    device_start();
    for (i = 0; i < sizeof vectors / sizeof vectors[0]; ++i) {
        const struct vector* v = &vectors[i];
        const unsigned char* in = v->file;
        size_t in_size = v->file_size;
        size_t size = 0;
        unsigned long cycles;

        /* A framing of 0 means the file is the bare stream; otherwise in and in_size are narrowed
           to the stream inside it, and all later checks use those. */
        if (v->framing != 0 &&
            lzss_tiny_framed(v->file, v->file_size, v->framing, &in, &in_size) != LZSS_TINY_OK) {
            fail(v->name, "header");
            continue;
        }
        device_cycles_start();
        if (lzss_tiny_unpack(in, in_size, buf, sizeof buf, &size) != LZSS_TINY_OK) {
            fail(v->name, "unpack status");
            continue;
        }
        cycles = device_cycles_stop();
        if (size != v->expected_size || !same(buf, v->expected, size)) fail(v->name, "unpack");
        report(v, "linear", cycles);
        /* The test for size > 0 keeps size - 1 from wrapping round to a huge limit. */
        if (size > 0 &&
            lzss_tiny_unpack(in, in_size, buf, size - 1, &size) != LZSS_TINY_OUTPUT_TOO_SMALL) {
            fail(v->name, "one byte short");
        }
        check_streamed(v, in, in_size);
        time_streamed(v, in, in_size);
        check_in_place(v, in, in_size);
    }
    /* Printed before device_end, which may ignore its argument, as the AVR one does, leaving this
       line as the only verdict. */
    device_print(failures == 0 ? "PASS\n" : "FAILED\n");
    device_end(failures == 0);
    return 0;
}
