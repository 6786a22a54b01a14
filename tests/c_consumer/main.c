/*
 * A C99 program built against the installed library with pkg-config's
 * flags alone.
 *
 *     c_consumer generate SIZE SEED FILE   writes SIZE bytes made from SEED
 *     c_consumer pack INPUT DIR            writes DIR/<command> for the six
 *                                          packing commands, and checks that
 *                                          each unpacks back to INPUT
 *
 * Exits 0 when every check passes.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lzss/lzss.h>

static const struct {
    const char* word;
    lzss_framing framing;
    int even;
} packings[] = {
    {"lzss", LZSS_BARE, 0},
    {"lzssE", LZSS_BARE, 1},
    {"encode1", LZSS_INPUT_SIZE, 0},
    {"encode1E", LZSS_INPUT_SIZE, 1},
    {"encode", LZSS_PACKED_LENGTH, 0},
    {"encodeE", LZSS_PACKED_LENGTH, 1},
};

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        printf("c_consumer: %s\n", what);
        ++failures;
    }
}

/* Words and stray bytes from a linear congruential generator: the same
   bytes on every machine, with the repeats real files have. */
static int generate(unsigned long size, unsigned long seed, const char* path) {
    static const char* const words[] = {"the ",   "packer ", "window ", "stream ", "of ",
                                        "bytes ", "and ",    "a ",      "match ",  "\n"};
    unsigned long state = seed;
    unsigned long written = 0;
    FILE* file = fopen(path, "wb");
    if (file == NULL) return 1;
    while (written < size) {
        const char* word;
        size_t n;
        state = (state * 1103515245UL + 12345UL) & 0x7FFFFFFFUL;
        word = words[(state >> 16) % 10];
        n = strlen(word);
        if ((state >> 8) % 7 == 0) {
            fputc((int)(state >> 3) & 0xFF, file);
            ++written;
            continue;
        }
        if (n > size - written) n = size - written;
        fwrite(word, 1, n, file);
        written += n;
    }
    return fclose(file) == 0 ? 0 : 1;
}

static unsigned char* read_all(const char* path, size_t* size) {
    unsigned char* data = NULL;
    size_t capacity = 0;
    FILE* file = fopen(path, "rb");
    *size = 0;
    if (file == NULL) return NULL;
    for (;;) {
        if (*size == capacity) {
            unsigned char* more;
            capacity = capacity * 2 + 4096;
            more = (unsigned char*)realloc(data, capacity);
            if (more == NULL) break;
            data = more;
        }
        {
            const size_t got = fread(data + *size, 1, capacity - *size, file);
            if (got == 0) break;
            *size += got;
        }
    }
    fclose(file);
    return data;
}

/* What a plain C caller sees, whatever the input. */
static void check_interface(void) {
    static const unsigned char ab[] = {'a', 'b'};
    static const unsigned char encode_e[] = {0x00, 0x05, 0x03, 0x61, 0x62, 0x03};
    unsigned char out[16];
    size_t size = 99;
    check(lzss_pack(ab, 2, out, sizeof out, &size, LZSS_PACKED_LENGTH, 1) == LZSS_OK &&
              size == sizeof encode_e && memcmp(out, encode_e, size) == 0,
          "encodeE of ab");
    check(lzss_pack(ab, 2, out, 5, &size, LZSS_PACKED_LENGTH, 1) == LZSS_OUTPUT_TOO_SMALL &&
              size == 0,
          "a capacity one short");
    check(lzss_pack(ab, 2, out, sizeof out, &size, (lzss_framing)7, 0) == LZSS_BAD_ARGUMENT,
          "an unknown framing");
    check(lzss_unpack(encode_e, 6, out, sizeof out, &size, LZSS_INPUT_SIZE) == LZSS_BAD_HEADER,
          "a header that disagrees");
    check(strcmp(lzss_version(), LZSS_VERSION_STRING) == 0, "the version");
    check(strcmp(lzss_status_string(LZSS_BAD_HEADER), "bad header") == 0, "a status text");
}

static int pack_all(const char* input_path, const char* dir) {
    size_t size;
    size_t i;
    unsigned char* input = read_all(input_path, &size);
    const size_t bound = lzss_pack_bound(size);
    unsigned char* packed = (unsigned char*)malloc(bound);
    unsigned char* back = (unsigned char*)malloc(size + 1);
    if ((input == NULL && size != 0) || packed == NULL || back == NULL) {
        puts("c_consumer: no memory");
        return 1;
    }
    check_interface();
    for (i = 0; i < sizeof packings / sizeof packings[0]; ++i) {
        char path[4096];
        size_t packed_size = 0;
        size_t unpacked_size = 0;
        size_t back_size = 0;
        FILE* file;
        int status = lzss_pack(input, size, packed, bound, &packed_size, packings[i].framing,
                               packings[i].even);
        /* LZSS_HEADER_WRAPPED, for the large inputs, is a success. */
        if (status < 0) {
            printf("c_consumer: %s: %s\n", packings[i].word, lzss_status_string(status));
            ++failures;
            continue;
        }
        snprintf(path, sizeof path, "%s/%s", dir, packings[i].word);
        file = fopen(path, "wb");
        check(file != NULL && fwrite(packed, 1, packed_size, file) == packed_size &&
                  fclose(file) == 0,
              "writing a packed file");

        status = lzss_unpacked_size(packed, packed_size, packings[i].framing, &unpacked_size);
        check(status == LZSS_OK && unpacked_size == size, packings[i].word);
        status = lzss_unpack(packed, packed_size, back, size + 1, &back_size, packings[i].framing);
        check(
            status == LZSS_OK && back_size == size && (size == 0 || memcmp(back, input, size) == 0),
            packings[i].word);
    }
    free(input);
    free(packed);
    free(back);
    return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "generate") == 0) {
        return generate(strtoul(argv[2], NULL, 10), strtoul(argv[3], NULL, 10), argv[4]);
    }
    if (argc == 4 && strcmp(argv[1], "pack") == 0) return pack_all(argv[2], argv[3]);
    puts("usage: c_consumer generate SIZE SEED FILE | c_consumer pack INPUT DIR");
    return 2;
}
