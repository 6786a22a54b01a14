/*
 * Words what a run has to say: usage, help, failures, refusals and summaries. Two streams shared
 * by the whole program carry it: `messages` holds the fixed lines that scripts match, `warnings`
 * the details in prose. A path goes through Shown, which escapes it if its stream is a terminal,
 * and then to say(), which prints nothing on a null stream. A long line is built from several
 * say() calls, and the one whose format ends in a newline closes it. Streams are chosen with
 * route_messages() and flushing with say_line_by_line(), so both take effect on what is printed
 * after them.
 */
#include "messages.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "lzss/version.h"
#include "options.hpp"

namespace cli {

namespace {

// Either stream may be null, which silences it: the printing functions test for that before they
// write.
std::FILE* messages = stdout;
std::FILE* warnings = stderr;
// Changed only by say_line_by_line(), which switches the buffering of standard error along with
// it; the two have to agree, as this flag is what makes line_ended() flush.
bool line_by_line = false;

// A line just ended on `stream`: with say_line_by_line(), it is written now.
void line_ended(std::FILE* stream) {
    if (line_by_line) std::fflush(stream);
}

// Callers build one line from several calls, so a format without a final newline leaves the line
// open and unflushed.
void say(std::FILE* stream, const char* format, ...) {
    if (stream == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
    // The end of a line is read from the format, not from the text printed: "%s" given a text that
    // ends in a newline does not count as one.
    const std::size_t length = std::strlen(format);
    if (length > 0 && format[length - 1] == '\n') line_ended(stream);
}

// The start of a well-formed UTF-8 sequence at `text`: its length, or 0.
// Strictly: no overlong form (which could hide a control character), no
// surrogate, nothing above U+10FFFF.
std::size_t utf8_length(const unsigned char* text) {
    // Needs a NUL-terminated text, and does not read past the NUL: a NUL is no valid continuation
    // byte, so a sequence cut short returns 0 there. ASCII gives 0 as well, so the caller must
    // take bytes below 0x80 first.
    const unsigned char lead = text[0];
    // C0 and C1 could only begin overlong forms, and F5 and up only code points beyond U+10FFFF,
    // so neither range is a lead. Bytes 80 to BF are continuations and cannot start a sequence.
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    // The second byte's range, which the lead narrows.
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    // After E0, a second byte below A0 would be overlong, as would one below 90 after F0. After
    // ED, A0 and up would be a surrogate; after F4, 90 and up would pass U+10FFFF. So ED A0 80
    // gives 0, while E2 82 AC gives 3.
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (length > 0 && (text[1] < low || text[1] > high)) return 0;
    // The lead narrows the second byte alone; later ones need just the continuation pattern
    // 10xxxxxx.
    for (std::size_t i = 2; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
    }
    return length;
}

// Writes `byte` as C writes it in a string, and returns past it.
char* put_escaped(char* to, unsigned char byte) {
    // Indexed by the distance from '\a' (7), in the order of the codes 7 to 13: a newline, 10,
    // takes index 3, 'n'.
    static const char LETTERS[] = "abtnvfr";
    *to++ = '\\';
    // Other bytes become three octal digits, even when fewer would do, so that a digit following
    // in the name is not read as part of the escape: 0x1B gives \033. No terminator is written;
    // the caller adds it after the last byte.
    if (byte == '\\') {
        *to++ = '\\';
    } else if (byte >= '\a' && byte <= '\r') {
        *to++ = LETTERS[byte - '\a'];
    } else {
        *to++ = static_cast<char>('0' + (byte >> 6));
        *to++ = static_cast<char>('0' + ((byte >> 3) & 7));
        *to++ = static_cast<char>('0' + (byte & 7));
    }
    return to;
}

// A name (or a word of the command line) as a message on `stream` shows
// it: as it is to a file or a pipe; on a terminal with its control
// characters escaped, so that no name can set the title or the colours,
// move the cursor or split the line. Those are C0, DEL, and C1 as UTF-8;
// every byte outside a well-formed UTF-8 sequence is escaped too, as the
// terminal might take it for one. So is a backslash, so that an escape
// and the same characters typed tell apart, but not where it separates
// the names of a path (Windows).
class Shown {
  public:
    // Until something needs escaping, text_ is the caller's own pointer, so `text` must outlive
    // this object. The stream given here must be the one the message is printed on, since it
    // decides whether to escape.
    Shown(std::FILE* stream, const char* text) : text_(text) {
        if (stream == nullptr || !has_controls(text) || !os::is_terminal(stream)) return;
        // At most four characters for each byte.
        const std::size_t room = std::strlen(text) * 4 + 1;
        // Names of up to 63 bytes fit the array (63 * 4 + 1 = 253); from 64 on, 257 are needed and
        // the heap is used.
        char* to = room <= sizeof near_ ? near_ : static_cast<char*>(std::malloc(room));
        // Without memory the message still goes out, with a fixed phrase for the name: printing it
        // raw would let its control characters through to the terminal.
        if (to == nullptr) {
            text_ = "(a name with control characters)";
            return;
        }
        // Only a heap buffer is recorded, because the destructor frees owned_ and near_ must not
        // be freed.
        if (to != near_) owned_ = to;
        // Taken now, while `to` is still at the start of the buffer; the loop moves it on.
        text_ = to;
        const auto* from = reinterpret_cast<const unsigned char*>(text);
        while (*from != 0) {
            // A length of 0 marks a malformed byte. It is escaped alone and the scan resumes at
            // the next byte, so a valid character right after it is still shown as it is.
            const std::size_t length = *from < 0x80 ? 1 : utf8_length(from);
            // U+0080 to U+009F are encoded as C2 80 to C2 9F. Both bytes are escaped, so C2 9B,
            // which a terminal may take as the start of a control sequence, shows as \302\233.
            const bool c1 = length == 2 && from[0] == 0xC2 && from[1] <= 0x9F;
            if (length == 0 || c1 || *from < 0x20 || *from == 0x7F ||
                (*from == '\\' && ESCAPE_BACKSLASH)) {
                for (std::size_t i = 0; i < (length == 0 ? 1 : length); ++i) {
                    to = put_escaped(to, from[i]);
                }
            } else {
                to = std::copy(from, from + length, to);
            }
            from += length == 0 ? 1 : length;
        }
        *to = 0;
    }
    ~Shown() { std::free(owned_); }
    // A copy would free owned_ twice, or point into the near_ of an object already gone.
    Shown(const Shown&) = delete;
    Shown& operator=(const Shown&) = delete;

    // Valid while this object lives. A temporary Shown among the arguments of say() lasts until
    // that call has returned, which is why the callers need no variable for it.
    const char* c_str() const { return text_; }

  private:
#if defined(_WIN32)
    static constexpr bool ESCAPE_BACKSLASH = false;
#else
    static constexpr bool ESCAPE_BACKSLASH = true;
#endif

    // What might need escaping: C0, DEL, a backslash, or any byte of
    // UTF-8 beyond ASCII.
    static bool has_controls(const char* text) {
        // A coarse test that spares plain names the terminal check and the copy. It also answers
        // true for harmless UTF-8 such as an accented letter, which the constructor then copies
        // unchanged.
        for (const char* p = text; *p != 0; ++p) {
            const auto byte = static_cast<unsigned char>(*p);
            if (byte < 0x20 || byte >= 0x7F || (byte == '\\' && ESCAPE_BACKSLASH)) return true;
        }
        return false;
    }

    const char* text_;
    char* owned_ = nullptr;
    char near_[256];
};

}  // namespace

// Keeps the pointers without owning them: nothing here closes the streams, so they must stay open
// as long as anything is printed. Null for either silences that kind of text.
void route_messages(std::FILE* messages_to, std::FILE* warnings_to) {
    messages = messages_to;
    warnings = warnings_to;
}

// Byte for byte the text the tool has always printed, ".exe", long line,
// odd spacing and date included, and never to be mended: it is part of
// what the three-argument form does when it fails, which scripts read and
// match. What the tool has learned since goes in print_help().
void print_usage() {
    // Adjacent literals join with nothing between them, so a line break in the source is one in
    // the output only where \n is written: the "lzss - lzss" part continues the line above it.
    say(messages, "%s",
        "  Usage:\n"
        "    .exe command input.bin output.bin\n"
        "\n"
        "  commands:    encode1 - lzss + original kef header    encode - lzss + lzss hack header"
        "    lzss - lzss    unlzss - unpack lzss  option \"E\" for example encode1E makes output"
        " size even\n"
        "  packed by lzsspack\n"
        "  last update 25.08.10\n");
}

void print_help() {
    // One text passed as an argument to "%s", so that a percent sign in it would be printed and
    // not taken as a conversion.
    say(messages, "%s",
        "lzsspack packs files into LZSS streams and unpacks them: the same bytes on every\n"
        "machine, for the programs that read this stream format.\n"
        "\n"
        "Usage:\n"
        "  lzsspack [OPTION]... COMMAND INPUT OUTPUT   one file into another\n"
        "  lzsspack [OPTION]... -m COMMAND FILE...     each FILE into FILE.lzss, or back\n"
        "  lzsspack [OPTION]... -t COMMAND FILE...     unpack into nothing: is each one whole?\n"
        "  lzsspack [OPTION]... -l COMMAND FILE...     list each one's framing and sizes\n"
        "  lzsspack -h | --help | -V | --version\n"
        "\n"
        "Packing commands (S is the length of the packed stream, U of the input):\n"
        "  lzss       the stream alone\n"
        "  lzssE      the stream, and a pad byte when S is odd\n"
        "  encode1    U in 2 bytes (little-endian), then the stream\n"
        "  encode1E   the same, and a pad byte when S is odd\n"
        "  encode     S + 2 in 2 bytes (big-endian), then the stream\n"
        "  encodeE    the same, and a pad byte when S is odd\n"
        "Unpacking commands:\n"
        "  unlzss     a bare stream (made by lzss or lzssE)\n"
        "  unlzssE    the same, and a 0x00 byte when the bytes unpacked are odd in number\n"
        "  decode1    an encode1 or encode1E file, once its header is checked\n"
        "  decode     an encode or encodeE file, once its header is checked\n"
        "\n"
        "Options, before COMMAND (short ones may be bundled: -vq; long ones abbreviated):\n"
        "  -m, --multiple      each FILE on its own, in parallel: packing writes FILE plus\n"
        "                      the suffix, unpacking FILE without it (others are skipped)\n"
        "  -S, --suffix=SUF    the suffix for -m (default .lzss)\n"
        "      --output-dir=DIR  -m writes its outputs into DIR, by their base names\n"
        "  -f, --force         -m replaces outputs that exist (they are refused otherwise)\n"
        "  -t, --test          unpack each FILE into nothing; status 1 if any is bad\n"
        "  -l, --list          per FILE: framing, header, packed and unpacked size, ratio\n"
        "  -T, --threads=N     pack on at most N threads (0: every core)\n"
        "  -v, --verbose       say on standard error what the run did: sizes, ratio, header\n"
        "  -q, --quiet         no warnings (a header that holds only its low 16 bits)\n"
        "      --best          pack the shortest stream with pairs up to 4,078 bytes back,\n"
        "                      not the standard bytes (packing only)\n"
        "  -h, --help          print this text\n"
        "  -V, --version       print the version\n"
        "  --                  end the options\n"
        "\n"
        "A test checks each header against its stream. decode finds bytes cut off or\n"
        "added, but for one pad byte after a stream of odd length (added, or cut off).\n"
        "decode1 finds a stream that unpacks to another length: a cut, but not one byte\n"
        "added at the end, nor a pad cut off. unlzss has no header: every stream\n"
        "passes. The format has no checksum: a changed byte that keeps the lengths\n"
        "passes.\n"
        "With several files at once, -v's lines come as the files end (-T1: in order).\n"
        "Exactly three arguments are always COMMAND INPUT OUTPUT: with one FILE, put \"--\"\n"
        "before COMMAND (lzsspack -t -- decode1 level.lz).\n"
        "\n"
        "Examples:\n"
        "  lzsspack encode1E level.bin level.lz      pack, with a header and a pad byte\n"
        "  lzsspack decode1 level.lz level.bin       check that header, then unpack\n"
        "  lzsspack -m -- lzss assets/*.bin          pack each into NAME.bin.lzss\n"
        "  lzsspack -m --output-dir=out -- unlzss *.lzss  unpack them all into out\n"
        "  lzsspack -t -- decode1 *.lz               check them all (one or more)\n"
        "\n"
        "\"-\" as INPUT is standard input, as OUTPUT standard output. LZSSPACK_THREADS=N\n"
        "is -T N. Exit status: 0 on success, 1 on any failure.\n");
#if defined(_WIN32)
    say(messages, "%s", "On Windows, /? is --help, and NUL is the file that keeps nothing.\n");
#endif
}

// The tool is released with its library: one version, the project's.
void print_version() {
    say(messages, "lzsspack %s\n", LZSS_VERSION_STRING);
}

void report_cant_open_input(const char* path) {
    say(messages, "Can't open \"%s\"\n", Shown(messages, path).c_str());
}

// The output message has never had an apostrophe; scripts match it as it is.
void report_cant_open_output(const char* path) {
    say(messages, "Cant open \"%s\"\n", Shown(messages, path).c_str());
}

void report_unknown_command(const char* word) {
    say(messages, "Unknown command \"%s\"\n", Shown(messages, word).c_str());
}

void report_cant_read(const char* path) {
    say(messages, "Can't read \"%s\"\n", Shown(messages, path).c_str());
}

void report_cant_write(const char* path) {
    say(messages, "Can't write \"%s\"\n", Shown(messages, path).c_str());
}

// Gives only the fixed line; the numbers behind it come from explain_bad_header(), on the other
// stream.
void report_bad_header(const char* path) {
    say(messages, "Bad header in \"%s\"\n", Shown(messages, path).c_str());
}

void report_out_of_memory() {
    say(messages, "Out of memory\n");
}

// Says nothing when no reason was recorded, so it can be called after any failure.
void explain(const char* path, const os::Reason& reason) {
    if (!reason.known()) return;
    say(warnings, "lzsspack: \"%s\": %s\n", Shown(warnings, path).c_str(), os::describe(reason));
}

// Works out what the header should have held from the sizes the unpacker counted, and prints it
// beside what it does hold. The framing tells which size that is: the unpacked length, or the
// packed length.
void explain_bad_header(const char* path, const Summary& summary) {
    if (!summary.header) {
        say(warnings, "lzsspack: \"%s\": %" PRIu64 " %s, too short for the 2-byte header\n",
            Shown(warnings, path).c_str(), summary.input_bytes,
            summary.input_bytes == 1 ? "byte" : "bytes");
        return;
    }
    if (summary.framing == lzss::Framing::input_size) {
        const std::uint64_t count = summary.output_bytes;
        say(warnings,
            "lzsspack: \"%s\": the header holds %" PRIu64 ", but the stream unpacks to %" PRIu64
            " bytes",
            Shown(warnings, path).c_str(), summary.header_value, count);
        // The header keeps 16 bits, so the value to compare it with is the cut one: a stream that
        // unpacks to 70000 bytes wants a header of 4464.
        if (count > 0xFFFF) say(warnings, ", %" PRIu64 " in 16 bits", count & 0xFFFF);
        say(warnings, "\n");
        return;
    }
    // The packed length: S + 2 for the S bytes after the header, or one
    // less when the last of an even number of them is a pad byte.
    const std::uint64_t rest = summary.input_bytes - lzss::HEADER_SIZE;
    say(warnings,
        "lzsspack: \"%s\": the header holds %" PRIu64 ", but %" PRIu64
        " bytes follow it, for a header of %" PRIu64,
        Shown(warnings, path).c_str(), summary.header_value, rest,
        (rest + lzss::HEADER_SIZE) & 0xFFFF);
    // Padding makes an odd stream even, so only an even count can end in a pad byte. With 100
    // bytes after the header, 102 is expected, or 101 if the last is a pad; with 99, only 101.
    if (rest > 0 && rest % 2 == 0) {
        say(warnings, " (or %" PRIu64 ", the last being a pad byte)",
            (rest + lzss::HEADER_SIZE - 1) & 0xFFFF);
    }
    say(warnings, "\n");
}

void warn_output_refused(const char* output_path, os::OpenFailure why) {
    const char* reason = nullptr;
    // Each refusal needs its own case: `reason` starts as null, and null must not reach "%s".
    // There is no default, so a compiler that checks switches over enums can point out a value
    // left out.
    switch (why) {
        case os::OpenFailure::is_input:
            reason = "is the input file; the output must be another file";
            break;
        case os::OpenFailure::planted:
            reason =
                "belongs to another user, in a folder others can write to; it is not written "
                "through";
            break;
        case os::OpenFailure::others_file:
            reason = "belongs to another user, in a sticky folder; it cannot be replaced";
            break;
        case os::OpenFailure::immutable:
            reason = "cannot be replaced: it, or its folder, is immutable or append-only";
            break;
        case os::OpenFailure::mount_point:
            reason = "is a mount point; it cannot be replaced";
            break;
        case os::OpenFailure::planted_link:
            reason =
                "leads through another user's link in a folder others can write to; it is not "
                "followed";
            break;
        case os::OpenFailure::planted_file:
            reason = "belongs to another user, in a folder others can write to; it is not replaced";
            break;
        case os::OpenFailure::fixed_folder:
            reason = "is in an append-only or immutable folder; no new file can be put there";
            break;
        // Neither is a refusal with a cause to name, so nothing is printed.
        case os::OpenFailure::none:
        case os::OpenFailure::cannot:
            return;
    }
    say(warnings, "lzsspack: \"%s\" %s\n", Shown(warnings, output_path).c_str(), reason);
}

void warn_packed_to_terminal(const char* output_path) {
    say(warnings, "lzsspack: \"%s\" is a terminal; packed data is not written to one\n",
        Shown(warnings, output_path).c_str());
}

void warn_packed_from_terminal(const char* input_path) {
    say(warnings, "lzsspack: \"%s\" is a terminal; packed data is not read from one\n",
        Shown(warnings, input_path).c_str());
}

void warn_bad_thread_limit(const char* text) {
    say(warnings,
        "lzsspack: LZSSPACK_THREADS must be a number, the most threads to pack with (0 for "
        "every core), not \"%s\"\n",
        Shown(warnings, text).c_str());
}

void warn_unknown_option(const char* option) {
    say(warnings, "lzsspack: unknown option \"%s\"\n", Shown(warnings, option).c_str());
}

void warn_option_after_command(const char* option) {
    say(warnings, "lzsspack: \"%s\": options go before the command word\n",
        Shown(warnings, option).c_str());
}

void warn_best_unpacks(const char* word) {
    say(warnings, "lzsspack: --best is for the packing commands, not \"%s\"\n",
        Shown(warnings, word).c_str());
}

// `value` comes in uncut, so that both numbers can be shown: 65536 is reported as held as 0.
// `what` names the quantity, as Summary::overflow does.
void warn_header_overflow(const char* output_path, const char* what, std::uint64_t value) {
    say(warnings,
        "lzsspack: warning: \"%s\": %s %" PRIu64
        " does not fit the 2-byte header, which holds %" PRIu64 "\n",
        Shown(warnings, output_path).c_str(), what, value, value & 0xFFFF);
}

void report_summary(const char* input_path, const char* output_path, const Summary& summary) {
    const std::uint64_t in = summary.input_bytes;
    const std::uint64_t out = summary.output_bytes;
    say(warnings, "lzsspack: \"%s\" -> \"%s\": %" PRIu64 " -> %" PRIu64 " bytes",
        Shown(warnings, input_path).c_str(), Shown(warnings, output_path).c_str(), in, out);
    // An empty input has no ratio, and would be a division by zero.
    if (in > 0) {
        // The output's size as a part of the input's, to a tenth of a
        // percent, in integers so that it reads the same everywhere.
        std::uint64_t whole = in;
        std::uint64_t part = out;
        // Halving both keeps their ratio while bringing them to 2^40 at most, so that part * 1000
        // stays near 2^50 and cannot overflow 64 bits.
        while (whole > (std::uint64_t{1} << 40) || part > (std::uint64_t{1} << 40)) {
            whole >>= 1;
            part >>= 1;
        }
        // Adding half the divisor rounds to nearest: 3 bytes into 2 gives (2000 + 1) / 3 = 667,
        // shown as 66.7%. `whole` can have been shifted down to 0 when a small input gave a huge
        // output, hence the 1.
        const std::uint64_t tenths = (part * 1000 + whole / 2) / (whole > 0 ? whole : 1);
        say(warnings, " (%" PRIu64 ".%" PRIu64 "%%)", tenths / 10, tenths % 10);
    }
    if (summary.header) {
        say(warnings, ", header %" PRIu64, summary.header_value);
        // Only packing gets here, where the value is kept before it is cut; one read from a file
        // already fits 16 bits.
        if (summary.header_value > 0xFFFF) {
            say(warnings, " (%" PRIu64 " in 16 bits)", summary.header_value & 0xFFFF);
        }
    }
    // A margin of 0 is a real result and is shown; -1 marks a run that did not pack.
    if (summary.margin >= 0) say(warnings, ", in-place margin %" PRId64, summary.margin);
    say(warnings, "\n");
}

void print_try_help() {
    say(warnings, "Try 'lzsspack --help'\n");
}

// The fault decides which other fields of `settings` are read: `option` for a misused option,
// `value` for a bad argument, `candidates` for an ambiguous name, and the two forms for a clash.
void warn_option_fault(const Settings& settings) {
    using Fault = Settings::Fault;
    const char* option = settings.option;
    switch (settings.fault) {
        case Fault::none:
            return;
        case Fault::unknown:
            warn_unknown_option(option);
            return;
        case Fault::ambiguous:
            say(warnings, "lzsspack: option \"%s\" is ambiguous; it may be",
                Shown(warnings, option).c_str());
            // The list ends at the first null, or at the end of the array when every slot is
            // taken, so both are tested, the bound first. Two names come out as "it may be --one,
            // --two".
            for (const char* const* name = settings.candidates;
                 name < std::end(settings.candidates) && *name != nullptr; ++name) {
                say(warnings, "%s --%s", name == settings.candidates ? "" : ",", *name);
            }
            say(warnings, "\n");
            return;
        case Fault::needs_value:
            say(warnings, "lzsspack: option \"%s\" needs a value\n",
                Shown(warnings, option).c_str());
            return;
        case Fault::takes_no_value:
            say(warnings, "lzsspack: option \"%s\" takes no value\n",
                Shown(warnings, option).c_str());
            return;
        case Fault::bad_threads:
            say(warnings,
                "lzsspack: -T takes the most threads to pack with, a number (0 for every core), "
                "not \"%s\"\n",
                Shown(warnings, settings.value).c_str());
            return;
        case Fault::huge_threads:
            say(warnings, "lzsspack: -T: \"%s\" is more threads than a count can hold\n",
                Shown(warnings, settings.value).c_str());
            return;
        case Fault::empty_suffix:
            say(warnings, "lzsspack: the suffix (-S) must not be empty\n");
            return;
        case Fault::slash_in_suffix:
            say(warnings, "lzsspack: the suffix (-S) must not hold a slash, as \"%s\" does\n",
                Shown(warnings, settings.value).c_str());
            return;
        // The braces give the constants a scope of their own; without them, the jump to the next
        // case would cross their initialization, which C++ forbids.
        case Fault::forms_clash: {
            using Form = Settings::Form;
            const Form a = settings.form;
            const Form b = settings.other_form;
            // The two forms differ. If neither is -m they are -t and -l; otherwise one is -m, and
            // it is enough to look for -t to know the other, in whichever order they were given.
            if (a != Form::multiple && b != Form::multiple) {
                say(warnings, "lzsspack: -t tests and -l lists: give one of them\n");
            } else {
                const bool test = a == Form::test || b == Form::test;
                say(warnings, "lzsspack: -m writes files and %s: give one of them\n",
                    test ? "-t tests" : "-l lists");
            }
            return;
        }
        case Fault::needs_multiple:
            say(warnings, "lzsspack: %s names the outputs of -m, and goes with it\n", option);
            return;
    }
}

void warn_argument_count(int given) {
    say(warnings, "lzsspack: %d %s after the options, where COMMAND INPUT OUTPUT are 3\n", given,
        given == 1 ? "argument" : "arguments");
}

// Adds the prefix and the newline itself, so `format` carries neither. Names among the arguments
// are not escaped here: the caller passes them through shown_as_warning() first.
void warn_about(const char* format, ...) {
    if (warnings == nullptr) return;
    std::fputs("lzsspack: ", warnings);
    va_list args;
    va_start(args, format);
    std::vfprintf(warnings, format, args);
    va_end(args);
    std::fputc('\n', warnings);
    // Called directly, since the newline is not in the format and say() is not used.
    line_ended(warnings);
}

// The counterpart of warn_about() on `messages`, without the prefix; names for it go through
// shown_as_message().
void print_line(const char* format, ...) {
    if (messages == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(messages, format, args);
    va_end(args);
    std::fputc('\n', messages);
    line_ended(messages);
}

// Returns a copy, because the escaped text may lie inside the temporary Shown, which is gone once
// this returns.
std::string shown_as_warning(const char* text) {
    return Shown(warnings, text).c_str();
}

std::string shown_as_message(const char* text) {
    return Shown(messages, text).c_str();
}

void say_line_by_line(bool on) {
    // A repeated call must not touch the buffering again.
    if (on == line_by_line) return;
    line_by_line = on;
    // Buffered while on, so that a line said in parts is still one write;
    // flushed as each line ends. Off, standard error is as it was, for a
    // caller that goes on (the Python module).
    std::fflush(stderr);
    // This concerns standard error itself, wherever `warnings` points: another stream keeps its
    // own buffering, and line_ended() still flushes it while the flag is on.
    if (on) {
        std::setvbuf(stderr, nullptr, _IOFBF, BUFSIZ);
    } else {
        std::setvbuf(stderr, nullptr, _IONBF, 0);
    }
}

}  // namespace cli
