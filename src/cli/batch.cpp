// lzsspack -m | -t | -l COMMAND FILE...: each file on its own, through the
// same steps as a run on one file, several at a time.
#include "batch.hpp"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "commands.hpp"
#include "messages.hpp"
#include "one_file.hpp"
#include "os.hpp"
#include "os_limits.hpp"
#include "os_names.hpp"
#include "progress.hpp"
#include "thread_limit.hpp"
#include "threads.hpp"

namespace cli {

namespace {

using Form = Settings::Form;

// No more files are worked on at once than the signal handler has slots.
constexpr unsigned MOST_AT_ONCE = 64;

// The descriptors a file under way may hold: its input, its temporary
// output, the folders they are opened through; and those the run keeps
// besides (the standard streams and the library's own).
constexpr unsigned FILES_EACH = 4;
constexpr unsigned FILES_KEPT = 8;

// As many files at once as the open files allowed leave room for, and at
// least one.
unsigned fit_open_files(unsigned at_once) {
    const unsigned limit = os::open_file_limit();
    if (limit == 0) return at_once;
    const unsigned room = limit > FILES_KEPT + FILES_EACH ? (limit - FILES_KEPT) / FILES_EACH : 1;
    return std::max(1u, std::min(at_once, room));
}

const char* flag_of(Form form) {
    return form == Form::test ? "-t" : form == Form::list ? "-l" : "-m";
}

bool is_separator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// Where a path's last name starts.
std::size_t base_start(const std::string& path) {
    std::size_t start = path.size();
    while (start > 0 && !is_separator(path[start - 1])) --start;
    return start;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct File {
    const char* input = nullptr;
    std::string output;
    bool skipped = false;
    // What names it, to tell two names of one file apart from two files.
    os::FileId id;
    os::FileId folder;  // the output's
};

// The output of each file for -m: FILE + suffix, or FILE without it, in
// the folder of FILE or --output-dir. A file to unpack whose name does not
// end with the suffix is skipped.
void name_outputs(const Settings& settings, bool packs, std::vector<File>& files) {
    const std::string suffix = settings.suffix;
    std::string dir = settings.output_dir != nullptr ? settings.output_dir : "";
    if (!dir.empty() && !is_separator(dir.back())) dir += '/';
    for (File& file : files) {
        std::string name = file.input;
        if (!packs) {
            // A name that is the suffix alone leaves no name to write.
            if (!ends_with(name, suffix) || name.size() - suffix.size() <= base_start(name)) {
                file.skipped = true;
                continue;
            }
            name.resize(name.size() - suffix.size());
        } else {
            name += suffix;
        }
        file.output = settings.output_dir != nullptr ? dir + name.substr(base_start(name)) : name;
    }
}

using Key = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

Key key_of(const os::FileId& id) {
    return {id.device, id.file, id.file_high};
}

// Refuses, before any work, a file given twice, two files whose outputs
// are one, and an output that is another file's input.
bool refuse_clashes(std::vector<File>& files) {
    std::vector<std::tuple<Key, std::string, std::size_t>> inputs;
    std::vector<std::tuple<Key, std::string, std::size_t>> outputs;
    for (std::size_t i = 0; i < files.size(); ++i) {
        File& file = files[i];
        file.id = os::identify(file.input);
        // A file that names nothing fails alone, when it is opened.
        if (file.id.known) inputs.emplace_back(key_of(file.id), "", i);
        if (file.skipped || file.output.empty()) continue;
        const std::size_t base = base_start(file.output);
        const std::string folder = base == 0 ? "." : file.output.substr(0, base);
        file.folder = os::identify(folder.c_str());
        std::string name = file.output.substr(base);
#if defined(_WIN32)
        // Names that differ only in case are one file there.
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
#endif
        if (file.folder.known) outputs.emplace_back(key_of(file.folder), name, i);
    }
    std::sort(inputs.begin(), inputs.end());
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        if (std::get<0>(inputs[i]) != std::get<0>(inputs[i - 1])) continue;
        const char* first = files[std::get<2>(inputs[i - 1])].input;
        const char* second = files[std::get<2>(inputs[i])].input;
        if (std::strcmp(first, second) == 0) {
            warn_about("\"%s\" is given twice", shown_as_warning(first).c_str());
        } else {
            warn_about("\"%s\" and \"%s\" are one file, given twice",
                       shown_as_warning(first).c_str(), shown_as_warning(second).c_str());
        }
        return false;
    }
    std::sort(outputs.begin(), outputs.end());
    for (std::size_t i = 1; i < outputs.size(); ++i) {
        if (std::get<0>(outputs[i]) != std::get<0>(outputs[i - 1]) ||
            std::get<1>(outputs[i]) != std::get<1>(outputs[i - 1])) {
            continue;
        }
        const File& first = files[std::get<2>(outputs[i - 1])];
        const File& second = files[std::get<2>(outputs[i])];
        warn_about("\"%s\" and \"%s\" would both be written to \"%s\"",
                   shown_as_warning(first.input).c_str(), shown_as_warning(second.input).c_str(),
                   shown_as_warning(second.output.c_str()).c_str());
        return false;
    }
    for (const File& file : files) {
        if (file.skipped || file.output.empty()) continue;
        const os::FileId id = os::identify(file.output.c_str());
        if (!id.known) continue;
        for (const File& other : files) {
            if (other.id.known && key_of(other.id) == key_of(id)) {
                const std::string input = shown_as_warning(file.input);
                const std::string output = shown_as_warning(file.output.c_str());
                if (file.output == other.input) {
                    warn_about("\"%s\" would be written to \"%s\", which is given as a file",
                               input.c_str(), output.c_str());
                } else {
                    // Another name of it: a hard link, or a link.
                    warn_about("\"%s\" would be written to \"%s\", the file given as \"%s\"",
                               input.c_str(), output.c_str(),
                               shown_as_warning(other.input).c_str());
                }
                return false;
            }
        }
    }
    return true;
}

const char* framing_name(lzss::Framing framing) {
    switch (framing) {
        case lzss::Framing::bare:
            return "bare";
        case lzss::Framing::input_size:
            return "input size";
        case lzss::Framing::packed_length:
            return "packed length";
    }
    return "";
}

// The space a packing saves, as gzip -l shows it: a tenth of a percent,
// negative when it grew; empty with nothing unpacked.
std::string saved(std::uint64_t packed, std::uint64_t unpacked) {
    if (unpacked == 0) return "-";
    while (packed > (std::uint64_t{1} << 40) || unpacked > (std::uint64_t{1} << 40)) {
        packed >>= 1;
        unpacked >>= 1;
    }
    const auto whole = static_cast<std::int64_t>(unpacked > 0 ? unpacked : 1);
    const std::int64_t diff =
        static_cast<std::int64_t>(unpacked) - static_cast<std::int64_t>(packed);
    // Rounded half away from zero, in integers so that it reads the same
    // everywhere.
    const std::int64_t tenths = (diff * 1000 + (diff >= 0 ? whole / 2 : -whole / 2)) / whole;
    const std::int64_t magnitude = tenths < 0 ? -tenths : tenths;
    return std::string(tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." +
           std::to_string(magnitude % 10) + "%";
}

// The bytes of all the files, when each is a regular file, else -1: the
// progress line shows what part of them is done.
std::int64_t total_size(const std::vector<File>& files) {
    std::int64_t total = 0;
    for (const File& file : files) {
        if (file.skipped) continue;
        const std::int64_t size = os::regular_size(file.input);
        if (size < 0) return -1;
        total += size;
    }
    return total;
}

class Batch {
  public:
    Batch(const Settings& settings, const Command& command, std::vector<File>& files)
        : settings_(settings),
          command_(command),
          files_(files),
          // A line drawn amid -l's table would cut its rows apart.
          progress_(settings.form != Form::list && os::is_terminal(stderr) && !os::was_closed(2)
                        ? stderr
                        : nullptr,
                    total_size(files)) {}

    int run() {
        const unsigned limit = settings_.thread_limit;
        const unsigned threads = limit == 0 ? os::usable_cores() : limit;
        unsigned at_once =
            fit_open_files(std::min({threads, MOST_AT_ONCE, static_cast<unsigned>(files_.size())}));
        // A list is one table, in the files' order.
        if (settings_.form == Form::list) at_once = 1;
        one_at_a_time_ = at_once == 1;
        if (settings_.form == Form::multiple) os::expect_outputs(at_once);
        // Each file packed at once gets its share of the threads: on one
        // thread each when there are as many files as threads. The bytes
        // are the same on any number.
        threads_each_ = std::max(1u, threads / at_once);
        if (settings_.form == Form::list) {
            print_line("%10s %10s %7s  %-13s %6s  %s", "packed", "unpacked", "saved", "framing",
                       "header", "name");
        }
        // As many helpers as the system gives: with none, the calling
        // thread works through every file alone.
        std::thread helpers[MOST_AT_ONCE];
        unsigned started = 0;
        while (
            started + 1 < at_once &&
            start_thread(
                helpers[started], [](void* batch) { static_cast<Batch*>(batch)->work(); }, this)) {
            ++started;
        }
        work();
        for (unsigned i = 0; i < started; ++i) helpers[i].join();
        progress_.erase();
        route(os::message_streams(nullptr, nullptr));
        const unsigned listed = done_ - failed_;
        if (settings_.form == Form::list && listed > 1) {
            print_line("%10" PRIu64 " %10" PRIu64 " %7s  %-13s %6s  %s", total_in_, total_out_,
                       saved(total_in_, total_out_).c_str(), "", "", "(total)");
        }
        // The table is -l's whole result, as --help's text is its own.
        if (settings_.form == Form::list && !table_written()) return EXIT_FAILURE;
        if (settings_.verbose && settings_.form != Form::list) report_total();
        return failed_ > 0 ? EXIT_FAILURE : EXIT_SUCCESS;
    }

  private:
    // Takes the next file until none is left.
    void work() {
        for (;;) {
            const std::size_t i = next_.fetch_add(1);
            if (i >= files_.size()) return;
            const File& file = files_[i];
            if (!file.skipped) one(file);
        }
    }

    void one(const File& file) {
        const bool writes_files = settings_.form == Form::multiple;
        const char* const output_path = writes_files ? file.output.c_str() : os::null_device();
        os::Input input;
        if (!os::open_input(file.input, input)) {
            const std::lock_guard<std::mutex> lock(saying_);
            say_from(file.input, nullptr);
            explain(file.input, input.reason);
            report_cant_open_input(file.input);
            ++done_;
            ++failed_;
            return;
        }
        // Packed data is never typed, as in a run on one file.
        if (!command_.packs && os::is_terminal(input.file)) {
            os::close_input(input);
            const std::lock_guard<std::mutex> lock(saying_);
            say_from(file.input, nullptr);
            warn_packed_from_terminal(file.input);
            ++done_;
            ++failed_;
            return;
        }
        // The peers' rule for the names they make: nothing is replaced
        // unless asked.
        if (writes_files && !settings_.force && os::exists(output_path)) {
            os::close_input(input);
            const std::lock_guard<std::mutex> lock(saying_);
            say_from(file.input, output_path);
            warn_about("\"%s\" exists; -f replaces it", shown_as_warning(output_path).c_str());
            report_cant_open_output(output_path);
            ++done_;
            ++failed_;
            return;
        }
        os::Output output;
        const os::OpenFailure failure = os::open_output(output_path, input, output);
        if (failure != os::OpenFailure::none) {
            os::close_input(input);
            const std::lock_guard<std::mutex> lock(saying_);
            say_from(file.input, output_path);
            warn_output_refused(output_path, failure);
            if (failure == os::OpenFailure::cannot) explain(output_path, output.reason);
            report_cant_open_output(output_path);
            ++done_;
            ++failed_;
            return;
        }
        Summary summary;
        Outcome outcome;
        // The batch's line shows the progress: as the bytes are read when
        // one file is worked on at a time, else file by file.
        const bool live =
            one_at_a_time_ && !os::is_terminal(input.file) && !os::is_terminal(output.file);
        {
            Progress unseen(nullptr, input.size);
            outcome = command_.handler(
                {input, output, summary, live ? progress_ : unseen, settings_.best, threads_each_});
        }
        const std::lock_guard<std::mutex> lock(saying_);
        os::MessageStreams streams = os::message_streams(file.input, output_path);
        os::narrow(streams, input, &output);
        progress_.erase();
        route(streams);
        // One file among many: "Out of memory" alone would not say which.
        if (outcome == Outcome::out_of_memory) {
            warn_about("\"%s\": out of memory; -T 1 works on one file at a time",
                       shown_as_warning(file.input).c_str());
        }
        const bool ok = finish(input, file.input, output, output_path, outcome, summary,
                               settings_.verbose && writes_files, settings_.quiet);
        ++done_;
        if (!ok) {
            ++failed_;
        } else {
            total_in_ += summary.input_bytes;
            total_out_ += summary.output_bytes;
            if (settings_.form == Form::list) list(file, summary);
            if (settings_.form == Form::test && settings_.verbose) {
                warn_about("\"%s\": ok, %" PRIu64 " bytes unpack to %" PRIu64,
                           shown_as_warning(file.input).c_str(), summary.input_bytes,
                           summary.output_bytes);
            }
        }
        if (!live) progress_.read(summary.input_bytes);
    }

    // Routes the messages of a file that failed before its work.
    void say_from(const char* input_path, const char* output_path) {
        progress_.erase();
        route(os::message_streams(input_path, output_path));
    }

    void list(const File& file, const Summary& summary) {
        const std::string header = summary.header ? std::to_string(summary.header_value) : "-";
        print_line("%10" PRIu64 " %10" PRIu64 " %7s  %-13s %6s  %s", summary.input_bytes,
                   summary.output_bytes, saved(summary.input_bytes, summary.output_bytes).c_str(),
                   framing_name(summary.framing), header.c_str(),
                   shown_as_message(file.input).c_str());
    }

    // Whether all of -l's table reached standard output; if not, says why.
    static bool table_written() {
        if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
        explain("-", os::c_library_error());
        return false;
    }

    void report_total() {
        std::string line =
            std::to_string(done_ - failed_) + " of " + std::to_string(files_.size()) + " files " +
            (settings_.form == Form::test ? "tested" : "done") + ": " + std::to_string(total_in_) +
            " -> " + std::to_string(total_out_) + " bytes";
        warn_about("%s", line.c_str());
    }

    const Settings& settings_;
    const Command& command_;
    std::vector<File>& files_;
    std::atomic<std::size_t> next_{0};
    // Everything said, and the counts, one file at a time.
    std::mutex saying_;
    Progress progress_;
    bool one_at_a_time_ = false;
    // The threads each file packs on.
    unsigned threads_each_ = 1;
    unsigned done_ = 0;
    unsigned failed_ = 0;
    std::uint64_t total_in_ = 0;
    std::uint64_t total_out_ = 0;
};

}  // namespace

// Each line said whole and at once while a run on many files lasts.
struct LineByLine {
    LineByLine() { say_line_by_line(true); }
    ~LineByLine() { say_line_by_line(false); }
    LineByLine(const LineByLine&) = delete;
    LineByLine& operator=(const LineByLine&) = delete;
};

int run_files(Settings& settings, int count, char* const args[]) {
    const char* flag = flag_of(settings.form);
    const bool writes_files = settings.form == Form::multiple;
    const LineByLine lines;
    auto refuse = [] {
        print_try_help();
        return EXIT_FAILURE;
    };
    if (count < 1) {
        warn_about("%s needs a command word, then the files", flag);
        return refuse();
    }
    const Command* command = find_command(args[0]);
    if (command == nullptr) {
        warn_about("unknown command \"%s\"", shown_as_warning(args[0]).c_str());
        return refuse();
    }
    if (!writes_files && command->packs) {
        warn_about("%s reads packed files: \"%s\" is a packing command", flag,
                   shown_as_warning(args[0]).c_str());
        return refuse();
    }
    if (settings.best && !command->packs) {
        warn_best_unpacks(args[0]);
        return refuse();
    }
    if (count < 2) {
        warn_about("%s needs files after the command word", flag);
        return refuse();
    }
    std::vector<File> files;
    for (int i = 1; i < count; ++i) {
        // The usual slip: an option put after the command word, as other
        // tools allow. A file so named is reached as ./-name.
        // After "--" nothing is an option.
        if (!settings.ended && args[i][0] == '-' && args[i][1] != '\0') {
            warn_option_after_command(args[i]);
            return refuse();
        }
        if (writes_files && std::strcmp(args[i], "-") == 0) {
            warn_about(
                "-m writes files named after its inputs: \"-\" (standard input) has no name; "
                "use COMMAND - OUTPUT");
            return refuse();
        }
        File file;
        file.input = args[i];
        files.push_back(file);
    }
    if (settings.output_dir != nullptr && !os::is_folder(settings.output_dir)) {
        warn_about(os::exists(settings.output_dir) ? "--output-dir \"%s\" is not a folder"
                                                   : "--output-dir \"%s\" does not exist",
                   shown_as_warning(settings.output_dir).c_str());
        return refuse();
    }
    if (!settle_thread_limit(settings)) return EXIT_FAILURE;
    // The table has nowhere to go.
    if (settings.form == Form::list && os::was_closed(1)) {
        warn_about("-l prints its table on standard output, which is closed");
        return EXIT_FAILURE;
    }
    if (writes_files) {
        name_outputs(settings, command->packs, files);
        if (!refuse_clashes(files)) return refuse();
        if (!settings.quiet) {
            for (const File& file : files) {
                if (!file.skipped) continue;
                const std::string name = shown_as_warning(file.input);
                const std::string suffix = shown_as_warning(settings.suffix);
                if (ends_with(file.input, settings.suffix)) {
                    warn_about("\"%s\" is named only the suffix \"%s\": skipped", name.c_str(),
                               suffix.c_str());
                } else {
                    warn_about("\"%s\" does not end with \"%s\": skipped", name.c_str(),
                               suffix.c_str());
                }
            }
        }
    }
    return Batch(settings, *command, files).run();
}

}  // namespace cli
