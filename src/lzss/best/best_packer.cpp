#include "best/best_packer.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#include "best/match_finder.hpp"
#include "best/parse.hpp"
#include "common/threads.hpp"
#include "common/worker_team.hpp"
#include "core/constants.hpp"
#include "core/output_groups.hpp"

namespace lzss::best {

namespace {

// Inputs shorter than this pack on the calling thread: threads would cost
// more than they save.
constexpr std::uint64_t MIN_THREADED_INPUT = 256 * 1024;
// Bytes of the text buffer before the window: a finder afresh takes its
// first position at most MAX_DISTANCE before a round, which then lies past
// MAX_DISTANCE in the buffer, as MatchFinder needs (its EMPTY is never a
// position).
constexpr std::size_t FRONT = WINDOW_SIZE;
// Bytes past the data that key loads may read.
constexpr std::size_t BACK = MAX_MATCH + 24;

}  // namespace

// The packer's record: the text of two chunks with the window before them,
// the matches of both, one match finder per thread, and the parse's state.
// Its memory is taken once, by allocate(); each run() starts its state
// afresh, so one record packs any number of inputs one after the other.
//
// Round k is the k-th chunk of positions, [k * chunk, (k + 1) * chunk). While
// the caller parses round k's positions (a segment that ends near the end of
// round k), the threads find the matches of round k + 1. The text buffer
// holds round k at `history` bytes from its start (after FRONT), the window
// and the cut window's bytes before it, and round k + 1 after it, with
// MAX_MATCH - 1 bytes of round k + 2 for the last keys. Each round's matches
// have room for the cut window's last positions of the round before, which
// the segment there left to this one.
class Pipeline {
  public:
    bool allocate(const Layout& layout, unsigned threads);
    Summary run(BlockSource in, BlockSink sink);

  private:
    // Text buffer index of absolute position x, for the round in front.
    std::uint32_t at(std::int64_t x) const {
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(FRONT + history_) + x - base_);
    }
    // The matches of round `round` at absolute position x (from the start
    // of the cut window before it).
    Match* matches_at(std::int64_t round, std::int64_t x) {
        return &matches_[round & 1][static_cast<std::size_t>(
            x - round * static_cast<std::int64_t>(chunk_) + static_cast<std::int64_t>(cut_))];
    }

    // Reads up to `n` bytes at the end of the data; false once it has ended.
    void read_more(std::size_t n);
    // Finds the matches of round `round` on all threads.
    void publish(WorkerTeam* team, std::int64_t round);
    static void find_item(void* packer, unsigned item);
    void find(std::int64_t from, std::int64_t to, std::int64_t round);
    // Where the segment that starts at seg_start_ ends, in round `round`.
    std::int64_t cut(std::int64_t round);

    std::size_t chunk_ = 0;
    std::size_t cut_ = 0;
    std::size_t history_ = 0;
    unsigned threads_ = 1;  // the finders, and the most threads a run packs on
    unsigned active_ = 1;   // the threads this run packs on
    std::unique_ptr<std::uint8_t[]> text_;
    std::size_t text_size_ = 0;
    std::unique_ptr<Match[]> matches_[2];
    std::unique_ptr<MatchFinder[]> finders_;
    std::atomic<std::uint64_t> free_finders_{0};

    BlockSource source_{};
    std::int64_t base_ = 0;        // absolute position of the round in front
    std::int64_t read_total_ = 0;  // bytes read
    bool ended_ = false;
    // One thread: the one finder goes on from round to round.
    std::int64_t finder_next_ = -1;

    // The published round.
    std::int64_t job_round_ = 0;
    unsigned job_items_ = 0;

    std::int64_t seg_start_ = 0;  // where the next segment starts
    std::int64_t greedy_ = 0;     // the standard parse's next unit start
};

bool Pipeline::allocate(const Layout& layout, unsigned threads) {
    chunk_ = layout.chunk;
    cut_ = layout.cut_window;
    history_ = WINDOW_SIZE + cut_;
    threads_ = threads;
    text_size_ = FRONT + history_ + 2 * chunk_ + MAX_MATCH + BACK;
    text_.reset(new (std::nothrow) std::uint8_t[text_size_]);
    for (auto& m : matches_) m.reset(new (std::nothrow) Match[cut_ + chunk_]);
    finders_.reset(new (std::nothrow) MatchFinder[threads]);
    static_assert(MOST_THREADS <= 64, "free_finders_ has a bit per finder");
    free_finders_ = threads == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << threads) - 1;
    return text_ && matches_[0] && matches_[1] && finders_;
}

void Pipeline::read_more(std::size_t n) {
    if (ended_) return;
    std::uint8_t* const to = &text_[at(read_total_)];
    const std::size_t got = std::min(source_(to, n), n);
    read_total_ += static_cast<std::int64_t>(got);
    if (got < n) {
        ended_ = true;
        // What key loads read past the end is never counted, but is defined.
        std::memset(to + got, 0, BACK);
    }
}

void Pipeline::find(std::int64_t from, std::int64_t to, std::int64_t round) {
    Match* const out = matches_at(round, from);
    const std::uint8_t* const text = text_.get();
    // Full keys end before the data does; the last positions' keys are cut
    // short by its end and are searched one distance at a time.
    const std::int64_t tree_end =
        ended_ ? std::clamp<std::int64_t>(read_total_ - (MAX_MATCH - 1), from, to) : to;
    if (from < tree_end) {
        // A finder from the free ones; there are as many as threads.
        std::uint64_t free = free_finders_.load();
        unsigned slot = 0;
        for (;;) {
            slot = static_cast<unsigned>(std::countr_zero(free));
            if (free_finders_.compare_exchange_weak(free, free & ~(std::uint64_t{1} << slot))) {
                break;
            }
        }
        MatchFinder& finder = finders_[slot];
        if (finder_next_ != from) {
            // Afresh: the window before `from`. Keys from MAX_MATCH before
            // the data on are all zeros, so the newest of them stands for all.
            finder.reset();
            finder.insert(text, at(std::max<std::int64_t>(from - MAX_DISTANCE, -MAX_MATCH)),
                          at(from), nullptr);
        }
        finder.insert(text, at(from), at(tree_end), out);
        if (active_ == 1) finder_next_ = tree_end;
        free_finders_.fetch_or(std::uint64_t{1} << slot);
    }
    for (std::int64_t x = tree_end; x < to; ++x) {
        out[x - from] = search_near_end(text, at(x), static_cast<unsigned>(read_total_ - x));
    }
}

void Pipeline::find_item(void* packer, unsigned item) {
    auto& p = *static_cast<Pipeline*>(packer);
    const std::int64_t start = p.job_round_ * static_cast<std::int64_t>(p.chunk_);
    const std::int64_t end = std::min(start + static_cast<std::int64_t>(p.chunk_), p.read_total_);
    const std::int64_t size = end - start;
    const std::int64_t from = start + size * item / p.job_items_;
    const std::int64_t to = start + size * (item + 1) / p.job_items_;
    if (from < to) p.find(from, to, p.job_round_);
}

void Pipeline::publish(WorkerTeam* team, std::int64_t round) {
    job_round_ = round;
    job_items_ = active_ == 1 ? 1 : 2 * active_;
    if (team != nullptr) {
        team->publish(find_item, this, job_items_);
    } else {
        for (unsigned i = 0; i < job_items_; ++i) find_item(this, i);
    }
}

std::int64_t Pipeline::cut(std::int64_t round) {
    const std::int64_t end = (round + 1) * static_cast<std::int64_t>(chunk_);
    const std::int64_t from = end - static_cast<std::int64_t>(cut_);
    const auto length = [&](std::int64_t x) {
        return static_cast<std::int64_t>(match_length(*matches_at(round, x)));
    };
    // The standard parse's first unit boundary from `from` on.
    while (greedy_ < from) {
        const std::int64_t len = length(greedy_);
        greedy_ += len > MATCH_THRESHOLD ? len : 1;
    }
    // The first position from `from` on that no match crosses: every parse,
    // the standard one too, has a unit boundary there.
    std::int64_t reach = 0;
    for (std::int64_t x = from - (MAX_MATCH - 1); x < from; ++x) {
        const std::int64_t len = length(x);
        if (len > MATCH_THRESHOLD) reach = std::max(reach, x + len);
    }
    for (std::int64_t x = from; x < end; ++x) {
        if (reach <= x) {
            greedy_ = x;
            return x;
        }
        const std::int64_t len = length(x);
        if (len > MATCH_THRESHOLD) reach = std::max(reach, x + len);
    }
    return greedy_;
}

Summary Pipeline::run(BlockSource in, BlockSink sink) {
    // Nothing of the run before may be left; the finders are started
    // afresh where a round needs it (finder_next_ says none goes on).
    source_ = in;
    base_ = 0;
    read_total_ = 0;
    ended_ = false;
    finder_next_ = -1;
    seg_start_ = 0;
    greedy_ = 0;
    active_ = threads_;
    Summary result;
    Group group;
    BlockOutput out(sink);

    // The window's zeros before the data.
    std::memset(text_.get(), 0, FRONT + history_);
    read_more(chunk_ + MAX_MATCH - 1);
    result.input_size = static_cast<std::uint64_t>(read_total_);
    if (read_total_ == 0) return result;

    if (ended_ && static_cast<std::uint64_t>(read_total_) < MIN_THREADED_INPUT) active_ = 1;
    // The helpers are the run's own; a thread the system cannot give is
    // one helper fewer, and the bytes are the same.
    WorkerTeam helpers;
    WorkerTeam* team = nullptr;
    if (active_ > 1) {
        helpers.start(active_ - 1);
        team = &helpers;
    }
    publish(team, 0);
    if (team) {
        team->help();
        team->wait();
    }

    const auto chunk = static_cast<std::int64_t>(chunk_);
    bool written = true;
    for (std::int64_t round = 0;; ++round) {
        const std::int64_t round_end = (round + 1) * chunk;
        read_more(chunk_);
        const bool last = ended_ && read_total_ <= round_end;
        if (!last) publish(team, round + 1);

        const std::int64_t seg_end = last ? read_total_ : cut(round);
        written = parse_segment(matches_at(round, seg_start_), &text_[at(seg_start_)], seg_start_,
                                seg_end - seg_start_, group, out, result);
        seg_start_ = seg_end;
        if (team) {
            team->help();
            team->wait();
        }
        if (last || !written) break;

        // What this round's segment left goes to the next round's matches;
        // then the text moves a chunk towards the buffer's start.
        const std::int64_t left = round_end - seg_end;
        std::memcpy(matches_at(round + 1, seg_end), matches_at(round, seg_end),
                    static_cast<std::size_t>(left) * sizeof(Match));
        std::memmove(text_.get(), text_.get() + chunk_, text_size_ - chunk_);
        base_ += chunk;
        if (active_ == 1) finders_[0].shift(static_cast<std::uint32_t>(chunk_));
        // Reading stops after a failed write: nothing more could reach the sink.
    }
    if (written && group.ptr > 1) written = group.flush(out);
    if (written) written = out.finish();
    result.packed_size = out.total();
    result.input_size = static_cast<std::uint64_t>(read_total_);
    if (!written) result.outcome = Outcome::write_failed;
    return result;
}

void PipelineFree::operator()(Pipeline* packer) const {
    delete packer;
}

Outcome new_pipeline(PipelineMemory& packer, unsigned threads, const Layout& layout) {
    packer.reset();
    if (layout.cut_window < 64 || layout.chunk < 2 * layout.cut_window ||
        layout.chunk > (std::size_t{1} << 30)) {
        return Outcome::bad_layout;
    }
    assert(threads >= 1 && threads <= MOST_THREADS);
    PipelineMemory made(new (std::nothrow) Pipeline);
    if (!made || !made->allocate(layout, threads)) return Outcome::out_of_memory;
    packer = std::move(made);
    return Outcome::ok;
}

Summary pack(Pipeline& packer, BlockSource in, BlockSink out) {
    return packer.run(in, out);
}

Summary pack(BlockSource in, BlockSink out, unsigned threads, const Layout& layout) {
    PipelineMemory packer;
    Summary result;
    result.outcome = new_pipeline(packer, threads, layout);
    if (result.outcome != Outcome::ok) return result;
    return packer->run(in, out);
}

}  // namespace lzss::best
