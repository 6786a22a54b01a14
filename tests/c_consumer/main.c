/*
 * A C99 program built against the installed library with pkg-config's
 * flags alone.
 *
 *     c_consumer generate SIZE SEED FILE   writes SIZE bytes made from SEED
 *                                          (FILE - is standard output)
 *     c_consumer pack INPUT DIR            writes DIR/<command> for the six
 *                                          packing commands in memory, and
 *                                          checks that each unpacks back to
 *                                          INPUT
 *     c_consumer stream WORD THREADS SIZE SEED FILE
 *                                          packs the SIZE bytes of SEED into
 *                                          FILE as the command WORD does,
 *                                          through the streaming interface
 *                                          on up to THREADS threads, unpacks
 *                                          FILE the same way and compares;
 *                                          fails if the process ever used
 *                                          16 MB of memory or more
 *     c_consumer memory-limit              creates packers and unpackers
 *                                          under a cap on the address space
 *                                          until memory runs out, which
 *                                          must be reported as such
 *
 * Exits 0 when every check passes.
 */
#define _XOPEN_SOURCE 600

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if !defined(_WIN32)
/* Memory use and limits, which Windows measures otherwise. */
#include <sys/resource.h>
#endif
#include <unistd.h>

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
   bytes on every machine, with the repeats real files have, made a block
   at a time so that any size needs no memory. */
struct generator {
    unsigned long state;
    unsigned long left; /* bytes still to make */
    const char* word;   /* the rest of the word being made */
    size_t word_left;
};

static void generator_start(struct generator* g, unsigned long size, unsigned long seed) {
    g->state = seed;
    g->left = size;
    g->word = NULL;
    g->word_left = 0;
}

static size_t generate_some(struct generator* g, unsigned char* to, size_t n) {
    static const char* const words[] = {"the ",   "packer ", "window ", "stream ", "of ",
                                        "bytes ", "and ",    "a ",      "match ",  "\n"};
    size_t made = 0;
    while (made < n && g->left > 0) {
        if (g->word_left == 0) {
            g->state = (g->state * 1103515245UL + 12345UL) & 0x7FFFFFFFUL;
            if ((g->state >> 8) % 7 == 0) {
                to[made++] = (unsigned char)((g->state >> 3) & 0xFF);
                --g->left;
                continue;
            }
            g->word = words[(g->state >> 16) % 10];
            g->word_left = strlen(g->word);
            if (g->word_left > g->left) g->word_left = g->left;
        }
        to[made++] = (unsigned char)*g->word++;
        --g->word_left;
        --g->left;
    }
    return made;
}

static int generate(unsigned long size, unsigned long seed, const char* path) {
    unsigned char block[65536];
    struct generator g;
    size_t n;
    FILE* file = strcmp(path, "-") == 0 ? stdout : fopen(path, "wb");
    if (file == NULL) return 1;
    generator_start(&g, size, seed);
    while ((n = generate_some(&g, block, sizeof block)) > 0) {
        if (fwrite(block, 1, n, file) != n) return 1;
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
    static unsigned char fixed[LZSS_PACK_BOUND(2)];
    unsigned char out[16];
    size_t size = 99;
    check(lzss_pack(ab, 2, out, sizeof out, &size, LZSS_PACKED_LENGTH, 1) == LZSS_OK &&
              size == sizeof encode_e && memcmp(out, encode_e, size) == 0,
          "encodeE of ab");
    check(lzss_pack(ab, 2, fixed, sizeof fixed, &size, LZSS_PACKED_LENGTH, 1) == LZSS_OK &&
              sizeof fixed == lzss_pack_bound(2),
          "a buffer of LZSS_PACK_BOUND bytes");
    check(lzss_pack(ab, 2, out, 5, &size, LZSS_PACKED_LENGTH, 1) == LZSS_OUTPUT_TOO_SMALL &&
              size == 0,
          "a capacity one short");
    check(lzss_pack(ab, 2, out, sizeof out, &size, (lzss_framing)7, 0) == LZSS_BAD_ARGUMENT,
          "an unknown framing");
    check(lzss_unpack(encode_e, 6, out, sizeof out, &size, LZSS_INPUT_SIZE) == LZSS_BAD_HEADER,
          "a header that disagrees");
    check(strcmp(lzss_version(), LZSS_VERSION_STRING) == 0, "the version");
    check(lzss_version_number() == LZSS_VERSION_NUMBER, "the version number");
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
        if (status < 0) {
            printf("c_consumer: %s: %s\n", packings[i].word, lzss_status_string(status));
            ++failures;
            continue;
        }
        /* The header wraps exactly when the commands warn. */
        check((status == LZSS_HEADER_WRAPPED) ==
                  ((packings[i].framing == LZSS_INPUT_SIZE && size > 0xFFFF) ||
                   (packings[i].framing == LZSS_PACKED_LENGTH && packed_size > 0xFFFF + 1)),
              "the header wrapped status");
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

/* The streaming callbacks: bytes made by a generator, a file, and a
   comparison against a second generator. */
static ptrdiff_t read_generated(void* source, void* buffer, size_t size) {
    return (ptrdiff_t)generate_some((struct generator*)source, (unsigned char*)buffer, size);
}

static int write_file(void* sink, const void* data, size_t size) {
    return fwrite(data, 1, size, (FILE*)sink) == size ? 0 : -1;
}

static ptrdiff_t read_file(void* source, void* buffer, size_t size) {
    FILE* file = (FILE*)source;
    const size_t got = fread(buffer, 1, size, file);
    if (got > 0) return (ptrdiff_t)got;
    return ferror(file) ? -1 : 0;
}

struct comparison {
    struct generator expected;
    int differs;
};

static int write_compared(void* sink, const void* data, size_t size) {
    struct comparison* c = (struct comparison*)sink;
    const unsigned char* bytes = (const unsigned char*)data;
    unsigned char block[4096];
    while (size > 0) {
        const size_t n = size < sizeof block ? size : sizeof block;
        if (generate_some(&c->expected, block, n) != n || memcmp(block, bytes, n) != 0) {
            c->differs = 1;
        }
        bytes += n;
        size -= n;
    }
    return 0;
}

#if defined(_WIN32)
static long peak_kilobytes(void) {
    return -1;
}
#else
static long peak_kilobytes(void) {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
#if defined(__APPLE__)
    return usage.ru_maxrss / 1024; /* bytes there */
#else
    return usage.ru_maxrss;
#endif
}
#endif

static int stream(const char* word, unsigned threads, unsigned long size, unsigned long seed,
                  const char* path) {
    lzss_options options = LZSS_OPTIONS_INIT;
    lzss_packer* packer = NULL;
    lzss_unpacker* unpacker = NULL;
    lzss_stream_info info;
    struct generator input;
    struct comparison comparison;
    size_t i;
    int status;
    long peak;
    FILE* file;
    for (i = 0; i < sizeof packings / sizeof packings[0]; ++i) {
        if (strcmp(packings[i].word, word) == 0) break;
    }
    if (i == sizeof packings / sizeof packings[0]) return 2;
    options.framing = packings[i].framing;
    options.even = packings[i].even;
    options.threads = threads;

    file = fopen(path, "wb");
    check(file != NULL, "opening the output");
    if (file == NULL) return 1;
    /* Room for the header, which is known only at the end. */
    if (options.framing != LZSS_BARE) check(fseek(file, 2, SEEK_SET) == 0, "seeking");
    check(lzss_packer_create(&packer, &options) == LZSS_OK, "creating a packer");
    generator_start(&input, size, seed);
    status = lzss_pack_stream(packer, read_generated, &input, write_file, file, &info);
    check(status >= 0, lzss_status_string(status));
    check(info.input_size == size, "the bytes read");
    check(info.header_size == (options.framing == LZSS_BARE ? 0 : 2), "the header's size");
    if (info.header_size == 2) {
        check(fseek(file, 0, SEEK_SET) == 0 && fwrite(info.header, 1, 2, file) == 2,
              "writing the header");
    }
    check(fclose(file) == 0, "closing the output");
    lzss_packer_free(packer);

    /* Unpacking, `even` would add unlzssE's pad byte: the bytes are wanted as
       they were. */
    options.even = 0;
    check(lzss_unpacker_create(&unpacker, &options) == LZSS_OK, "creating an unpacker");
    file = fopen(path, "rb");
    check(file != NULL, "opening the packed file");
    if (file == NULL) return 1;
    generator_start(&comparison.expected, size, seed);
    comparison.differs = 0;
    status = lzss_unpack_stream(unpacker, read_file, file, write_compared, &comparison, &info);
    fclose(file);
    lzss_unpacker_free(unpacker);
    check(status == LZSS_OK, lzss_status_string(status));
    check(!comparison.differs && comparison.expected.left == 0 && info.output_size == size,
          "the unpacked bytes");

    peak = peak_kilobytes();
    printf("c_consumer: %s of %lu bytes on up to %u threads: peak %ld KB\n", word, size, threads,
           peak);
    /* Where the system does not tell (peak -1), there is nothing to check. */
    check(peak < 0 || peak < 16 * 1024, "the memory used: 16 MB or more");
    return failures == 0 ? 0 : 1;
}

#if defined(_WIN32)
static int memory_limit(void) {
    puts("c_consumer: memory-limit skipped: no address-space limit here");
    return 0;
}
#else
/* The address space this process has mapped, in bytes, or 0 where the
   system does not tell. */
static unsigned long mapped_bytes(void) {
    unsigned long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == NULL) return 0;
    if (fscanf(statm, "%lu", &pages) != 1) pages = 0;
    fclose(statm);
    return pages * (unsigned long)sysconf(_SC_PAGESIZE);
}

/* Creates packers until one cannot be had; that one must be refused with
   LZSS_OUT_OF_MEMORY and no other status, and once the rest are freed one
   can be had again. */
static void exhaust_packers(unsigned threads, const char* what) {
    enum { MOST = 4096 };
    static lzss_packer* made[MOST];
    lzss_options options = LZSS_OPTIONS_INIT;
    int n;
    int status = LZSS_OK;
    options.threads = threads;
    for (n = 0; n < MOST; ++n) {
        status = lzss_packer_create(&made[n], &options);
        if (status != LZSS_OK) break;
    }
    check(n < MOST && status == LZSS_OUT_OF_MEMORY && made[n] == NULL, what);
    while (n-- > 0) lzss_packer_free(made[n]);
    check(lzss_packer_create(&made[0], &options) == LZSS_OK, what);
    lzss_packer_free(made[0]);
}

static void exhaust_unpackers(const char* what) {
    enum { MOST = 4096 };
    static lzss_unpacker* made[MOST];
    int n;
    int status = LZSS_OK;
    for (n = 0; n < MOST; ++n) {
        status = lzss_unpacker_create(&made[n], NULL);
        if (status != LZSS_OK) break;
    }
    check(n < MOST && status == LZSS_OUT_OF_MEMORY && made[n] == NULL, what);
    while (n-- > 0) lzss_unpacker_free(made[n]);
    check(lzss_unpacker_create(&made[0], NULL) == LZSS_OK, what);
    lzss_unpacker_free(made[0]);
}

static int memory_limit(void) {
    struct rlimit limit;
    unsigned long mapped;
    /* Standard output's buffer, before memory is short. */
    puts("c_consumer: memory-limit");
    fflush(stdout);
    mapped = mapped_bytes();
    if (mapped == 0) {
        puts("c_consumer: memory-limit skipped: no /proc/self/statm");
        return 0;
    }
    /* 64 MB more than is mapped now: room for a few hundred packers. */
    limit.rlim_cur = limit.rlim_max = (rlim_t)(mapped + 64UL * 1024 * 1024);
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        puts("c_consumer: memory-limit skipped: setrlimit refused");
        return 0;
    }
    exhaust_packers(1, "packers on one thread");
    exhaust_packers(0, "packers on every core");
    exhaust_unpackers("unpackers");
    {
        /* With every byte taken, the in-memory packing calls cannot have
           the codec's state either. */
        enum { MOST = 1 << 16 };
        static void* held[MOST];
        static const unsigned char abc[] = {'a', 'b', 'c'};
        static const unsigned char stream[] = {0x07, 'a', 'b', 'c'};
        unsigned char out[16];
        size_t size = 1;
        size_t each;
        int n = 0;
        lzss_packer* packer = NULL;
        for (each = 1 << 20; each >= 64; each /= 4) {
            while (n < MOST && (held[n] = malloc(each)) != NULL) ++n;
        }
        check(lzss_pack(abc, 3, out, sizeof out, &size, LZSS_BARE, 0) == LZSS_OUT_OF_MEMORY &&
                  size == 0,
              "lzss_pack without memory");
        /* Unpacking does without: it works in smaller blocks on the stack. */
        check(lzss_unpack(stream, 4, out, sizeof out, &size, LZSS_BARE) == LZSS_OK && size == 3 &&
                  memcmp(out, abc, 3) == 0,
              "lzss_unpack without memory");
        check(lzss_packer_create(&packer, NULL) == LZSS_OUT_OF_MEMORY && packer == NULL,
              "lzss_packer_create without memory");
        while (n-- > 0) free(held[n]);
        check(lzss_pack(abc, 3, out, sizeof out, &size, LZSS_BARE, 0) == LZSS_OK && size == 4,
              "lzss_pack with memory again");
    }
    puts(failures == 0 ? "c_consumer: memory-limit: ok" : "c_consumer: memory-limit: failed");
    return failures == 0 ? 0 : 1;
}
#endif

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "generate") == 0) {
        return generate(strtoul(argv[2], NULL, 10), strtoul(argv[3], NULL, 10), argv[4]);
    }
    if (argc == 4 && strcmp(argv[1], "pack") == 0) return pack_all(argv[2], argv[3]);
    if (argc == 7 && strcmp(argv[1], "stream") == 0) {
        return stream(argv[2], (unsigned)strtoul(argv[3], NULL, 10), strtoul(argv[4], NULL, 10),
                      strtoul(argv[5], NULL, 10), argv[6]);
    }
    if (argc == 2 && strcmp(argv[1], "memory-limit") == 0) return memory_limit();
    puts(
        "usage: c_consumer generate SIZE SEED FILE | pack INPUT DIR |"
        " stream WORD THREADS SIZE SEED FILE | memory-limit");
    return 2;
}
