// The options before the command word, with the real binary: what -h, -V
// and -v print, where -- ends them, and that an unknown one is refused
// before any file is opened, while every three-argument form stays as it
// always was.
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

const std::vector<const char*> WORDS =
    test::packing_words({"unlzss", "unlzssE", "decode1", "decode"});

TEST(Options, HelpListsEveryCommandWordAndOption) {
    TempDir dir;
    const auto help = run_tool({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Not the fixed text, which a failure prints, but what the tool does.
    EXPECT_EQ(help.out.find(USAGE), std::string::npos);
    const std::string& list = help.out;
    for (const char* form :
         {"lzsspack [OPTION]... COMMAND INPUT OUTPUT", "-m COMMAND FILE...", "-t COMMAND FILE...",
          "-l COMMAND FILE...", "Examples:", "no checksum"}) {
        EXPECT_NE(list.find(form), std::string::npos) << form;
    }
    for (const char* word : WORDS) {
        EXPECT_NE(list.find(std::string("\n  ") + word + " "), std::string::npos) << word;
    }
    for (const char* option :
         {"-h, --help", "-V, --version", "-v, --verbose", " --best ", "\n  -- ", "-m, --multiple",
          "-S, --suffix=SUF", " --output-dir=DIR ", "-f, --force", "-t, --test", "-l, --list",
          "-T, --threads=N", "-q, --quiet"}) {
        EXPECT_NE(list.find(option), std::string::npos) << option;
    }
    // The short form, before a command or alone, does the same.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-h"},
                                               {"-v", "--help"},
                                               {"--help", "lzss"},
                                               {"-h", "lzss", "in", "out"},
                                               {"--help", "--bogus"},
                                               {"-h", "-x", "lzss", "in", "out"},
                                               {"-vh"},
                                               {"-qhx"},
                                               {"--he"},
                                               {"-m", "--h", "lzss", "x"}}) {
        const auto run = run_tool(args, dir.path());
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_EQ(run.out, help.out) << args[0];
    }
#if defined(_WIN32)
    // The Windows way of asking.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"/?"}, {"-v", "/?"}, {"/?", "lzss", "in", "x"}}) {
        const auto run = run_tool(args, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, help.out);
    }
    EXPECT_NE(help.out.find("/? is --help"), std::string::npos);
#endif
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Options, VersionNamesTheVersion) {
    TempDir dir;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-V"},
                                               {"--version"},
                                               {"-v", "-V"},
                                               {"-V", "x", "y", "z"},
                                               {"--version", "--bogus"}}) {
        const auto run = run_tool(args, dir.path());
        EXPECT_EQ(run.out, "lzsspack " LZSSPACK_VERSION "\n") << args[0];
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
    // The first of the two wins.
    EXPECT_EQ(run_tool({"-V", "-h"}, dir.path()).out, "lzsspack " LZSSPACK_VERSION "\n");
}

TEST(Options, UnknownOptionsAreRefusedBeforeAnyFileIsOpened) {
    TempDir dir;
    write_file(dir / "in", text("abc"));
    write_file(dir / "out", text("kept"));
    std::string input = "in";
#if !defined(_WIN32)
    // A FIFO no one writes to: opening it for reading would wait, and the
    // time limit would end the run.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    input = "fifo";
#endif
    for (const std::string option :
         {"-x", "--bogus", "---", "--Help", "-?", "--bestest", "--verbose-"}) {
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{option, "lzss", input, "out"},
                                                   {"-v", option, "lzss", input, "out"},
                                                   {option, "--help"},
                                                   {option}}) {
            test::RunOptions o;
#if !defined(_WIN32)
            o.time_limit = 60;
#endif
            const auto run = run_tool(args, dir.path(), o);
            EXPECT_EQ(run.status, 1) << option << " (" << args.size() << " arguments)";
            EXPECT_EQ(run.out, USAGE) << option;
            EXPECT_EQ(run.err, "lzsspack: unknown option \"" + option + "\"\n" + test::TRY_HELP);
        }
    }
    EXPECT_EQ(read_file(dir / "out"), text("kept"));
}

TEST(Options, ThreeArgumentsAreACommandWhateverTheyLookLike) {
    // Before options there were, `lzsspack -v in out` was the unknown
    // command "-v": it still is, and every such form says what it said.
    TempDir dir;
    write_file(dir / "in", text("abc"));
    write_file(dir / "out", text("kept"));
    for (const char* word : {"-v", "--help", "-h", "--version", "--", "-x", "--verbose", "-m", "-t",
                             "-l", "-vq", "-T4", "/?"}) {
        auto run = run_tool({word, "in", "out"}, dir.path());
        EXPECT_EQ(run.out, std::string("Unknown command \"") + word + "\"\n" + USAGE);
        EXPECT_EQ(run.err, test::TRY_HELP);
        EXPECT_EQ(run.status, 1);
        // The input is opened first, as for any word.
        run = run_tool({word, "missing", "out"}, dir.path());
        EXPECT_EQ(run.out, "Can't open \"missing\"\n" + USAGE) << word;
        EXPECT_EQ(run.status, 1);
    }
    // And the options with no command word, or with too few arguments after
    // it, are a wrong argument count, which is the reason given, also where
    // "--" makes a command word of what looks like an option.
    struct Count {
        std::vector<std::string> args;
        int given;
    };
    for (const Count& c : std::vector<Count>{{{"-v"}, 0},
                                             {{"-v", "lzss"}, 1},
                                             {{"-v", "lzss", "in", "out", "x"}, 4},
                                             {{"--"}, 0},
                                             {{"--", "lzss"}, 1},
                                             {{"--", "--best", "lzss", "in", "out"}, 4},
                                             {{"--", "--help"}, 1},
                                             {{"--", "--", "lzss", "in", "out"}, 4},
                                             {{"-q", "--", "-v", "in"}, 2}}) {
        const auto run = run_tool(c.args, dir.path());
        EXPECT_EQ(run.out, USAGE) << c.args.size();
        EXPECT_EQ(run.err, "lzsspack: " + std::to_string(c.given) +
                               (c.given == 1 ? " argument" : " arguments") +
                               " after the options, where COMMAND INPUT OUTPUT are 3\n" +
                               test::TRY_HELP);
        EXPECT_EQ(run.status, 1);
    }
    // An option after the command word is not read there, and the reason
    // says where it goes.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"lzss", "in", "out", "-v"}, {"-v", "lzss", "in", "out", "--best"}, {"lzss", "-h"}}) {
        const auto run = run_tool(args, dir.path());
        EXPECT_EQ(run.out, USAGE);
        EXPECT_EQ(run.err, "lzsspack: \"" + args.back() +
                               "\": options go before the command word\n" + test::TRY_HELP);
        EXPECT_EQ(run.status, 1);
    }
    EXPECT_EQ(read_file(dir / "out"), text("kept"));
}

TEST(Options, DoubleDashEndsTheOptions) {
    TempDir dir;
    write_file(dir / "in", text("abc"));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--", "lzss", "in", "out"}, {"-v", "--", "lzss", "in", "out"}}) {
        const auto run = run_tool(args, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read_file(dir / "out"), test::hex("07 61 62 63"));
        fs::remove(dir / "out");
    }
    // After it, what looks like an option is the command word.
    const auto run = run_tool({"--", "-v", "in", "out"}, dir.path());
    EXPECT_EQ(run.out, "Unknown command \"-v\"\n" + USAGE);
    EXPECT_EQ(run.status, 1);
    // A file named like an option is reached after it, or as ./-v.
    write_file(dir / "-v", text("abc"));
    EXPECT_EQ(run_tool({"--", "lzss", "-v", "out"}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir / "out"), test::hex("07 61 62 63"));
}

TEST(Options, VerboseSaysWhatTheRunDid) {
    TempDir dir;
    write_file(dir / "ab", text("ab"));
    write_file(dir / "empty", {});
    // Both headers overflow: 70001 bytes of noise pack to more than 65535.
    const Bytes noise = test::random_bytes(70001, 41);
    write_file(dir / "noise", noise);
    const std::uint64_t noise_packed = lzss::pack(noise).bytes.size() + 2;
    const std::size_t noise_margin = lzss::in_place_margin(lzss::pack(noise).bytes).size;
    // Its size as a part of the input's, to a tenth of a percent.
    const std::uint64_t tenths = (noise_packed * 1000 + 70001 / 2) / 70001;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-v", "encode1E", "ab", "ab.lz"},
         "lzsspack: \"ab\" -> \"ab.lz\": 2 -> 6 bytes (300.0%), header 2, in-place margin 2\n"},
        {{"--verbose", "decode1", "ab.lz", "back"},
         "lzsspack: \"ab.lz\" -> \"back\": 6 -> 2 bytes (33.3%), header 2\n"},
        {{"-v", "lzssE", "ab", "bare"},
         "lzsspack: \"ab\" -> \"bare\": 2 -> 4 bytes (200.0%), in-place margin 2\n"},
        {{"-v", "unlzssE", "bare", "back"},
         "lzsspack: \"bare\" -> \"back\": 4 -> 2 bytes (50.0%)\n"},
        {{"-v", "encode", "empty", "e.lz"},
         "lzsspack: \"empty\" -> \"e.lz\": 0 -> 2 bytes, header 2, in-place margin 0\n"},
        {{"-v", "-v", "unlzss", "empty", "e"}, "lzsspack: \"empty\" -> \"e\": 0 -> 0 bytes\n"},
        // The warning of the overflow first, then the line that shows it.
        {{"-v", "encode1", "noise", "n.lz"},
         "lzsspack: warning: \"n.lz\": input size 70001 does not fit the 2-byte header, which "
         "holds 4465\n"
         "lzsspack: \"noise\" -> \"n.lz\": 70001 -> " +
             std::to_string(noise_packed) + " bytes (" + std::to_string(tenths / 10) + "." +
             std::to_string(tenths % 10) + "%), header 70001 (4465 in 16 bits), in-place margin " +
             std::to_string(noise_margin) + "\n"},
    };
    for (const Case& c : cases) {
        const auto run = run_tool(c.args, dir.path());
        EXPECT_EQ(run.status, 0) << c.args[1];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(read_file(dir / "back"), text("ab"));
    // A run that fails says why, and not what it did.
    const auto run = run_tool({"-v", "decode", "ab.lz", "x"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Bad header in \"ab.lz\"\n");
    EXPECT_EQ(run.err.find("->"), std::string::npos) << run.err;
}

TEST(Options, VerboseKeepsOutOfTheData) {
    // With the data on standard output, the line is on standard error; with
    // the data on standard error, it is on standard output.
    TempDir dir;
    write_file(dir / "ab", text("ab"));
    const Bytes framed = lzss::pack(text("ab"), Framing::input_size, true).bytes;
    auto run = run_tool({"-v", "encode1E", "ab", "-"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == framed);
    EXPECT_EQ(run.err,
              "lzsspack: \"ab\" -> \"-\": 2 -> 6 bytes (300.0%), header 2, in-place margin 2\n");
#if !defined(_WIN32)
    run = run_tool({"-v", "encode1E", "ab", "/proc/self/fd/2"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Bytes(run.err.begin(), run.err.end()) == framed);
    EXPECT_EQ(run.out,
              "lzsspack: \"ab\" -> \"/proc/self/fd/2\": 2 -> 6 bytes (300.0%), header 2, "
              "in-place margin 2\n");
    // With both on the data, nothing is said.
    run = run_tool({"-v", "encode1E", "ab", "-"}, dir.path(), {.errors_to_output = true});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == framed);
#endif
}

}  // namespace
