// Packs one file into the shortest stream, bare, until the command line has
// its option: shortest_pack [-t THREADS] [-v] INPUT OUTPUT. With -v it
// prints the parse and the stream length on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shortest/shortest_packer.hpp"

namespace {

// With an item size of 1, fread returns a count of bytes. A short count can mean the end or an
// error, which main tells apart with ferror.
std::size_t read_file(void* file, std::uint8_t* to, std::size_t n) {
    return std::fread(to, 1, n, static_cast<std::FILE*>(file));
}

std::size_t write_file(void* file, const std::uint8_t* from, std::size_t n) {
    return std::fwrite(from, 1, n, static_cast<std::FILE*>(file));
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 1;
    bool verbose = false;
    int arg = 1;
    // A lone "-" ends the options, since it names a standard stream. With "-t 4 a b", arg stops at
    // 3 and leaves the two names; a final "-t" without a number falls through to the usage text.
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0'; ++arg) {
        if (std::strcmp(argv[arg], "-t") == 0 && arg + 1 < argc) {
            threads = static_cast<unsigned>(std::strtoul(argv[++arg], nullptr, 10));
        } else if (std::strcmp(argv[arg], "-v") == 0) {
            verbose = true;
        } else {
            break;
        }
    }
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: shortest_pack [-t THREADS] [-v] INPUT OUTPUT\n");
        return 2;
    }
    std::FILE* in = std::strcmp(argv[arg], "-") == 0 ? stdin : std::fopen(argv[arg], "rb");
    std::FILE* out =
        std::strcmp(argv[arg + 1], "-") == 0 ? stdout : std::fopen(argv[arg + 1], "wb");
    if (in == nullptr || out == nullptr) {
        std::fprintf(stderr, "shortest_pack: cannot open a file\n");
        return 1;
    }
    const lzss::shortest::Result r = lzss::shortest::pack(read_file, in, write_file, out, threads);
    // Flushing here brings out write errors still hidden in the buffer before the exit status is
    // chosen. It is skipped when packing or reading has already failed.
    const bool failed = r.status != lzss::shortest::Status::ok || std::ferror(in) ||
                        std::fflush(out) != 0 || std::ferror(out);
    // Printed after a failure too, and on standard error so that it cannot mix with a stream sent
    // to standard output.
    if (verbose) {
        std::fprintf(
            stderr, "%llu bytes in, %lld out: %llu literals, %llu pairs\n",
            static_cast<unsigned long long>(r.input_size), static_cast<long long>(r.packed_size),
            static_cast<unsigned long long>(r.literals), static_cast<unsigned long long>(r.pairs));
    }
    if (out != stdout) std::fclose(out);
    if (failed) std::fprintf(stderr, "shortest_pack: packing failed\n");
    return failed ? 1 : 0;
}
