#include "threaded/threaded_encoder.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "common/system.hpp"
#include "common/threads.hpp"
#include "common/worker_team.hpp"
#include "core/codec.hpp"
#include "core/output_groups.hpp"
#include "threaded/block_trees.hpp"
#include "threaded/hand_over.hpp"

namespace lzss {

namespace threaded {

namespace {

namespace tree = lzss::tree;

// Blocks in play at once, while block k is walked: k - 1 is parsed (and
// holds the deletions k starts with), k + 1 has been read and is sorted,
// k + 2 is read. The ring holds the bytes of all four, the indexes are
// needed for the first three.
constexpr int INDEXES = 3;
static_assert(threaded::RING / threaded::MAX_BLOCK >= 4);

}  // namespace

class Pipeline {
  public:
    // Allocated as it is, uninitialised: run() sets up what it reads.
    Pipeline() = default;

    ThreadedRun run(BlockSource in, BlockSink out, unsigned threads, const ThreadedLayout& layout,
                    const tree::ChainRules& rules);
    // encode() of the whole input on the calling thread, in this memory.
    std::int64_t encode_alone(BlockSource in, BlockSink out, const tree::ChainRules& rules) {
        source_ = in;
        read_total_ = 0;
        ended_ = false;
        rules_ = rules;
        return pack_alone(out);
    }

  private:
    BlockIndex& index(std::int64_t block) { return index_[(block + INDEXES) % INDEXES]; }
    const BlockIndex& index(std::int64_t block) const {
        return index_[(block + INDEXES) % INDEXES];
    }
    std::int64_t block_start(std::int64_t block) const { return block * block_size_; }
    // Positions in `block` among those read so far.
    int block_positions(std::int64_t block) const {
        const std::int64_t left = read_total_ - block_start(block);
        return static_cast<int>(std::clamp<std::int64_t>(left, 0, block_size_));
    }

    // Reads the next block into the ring, unless the input has ended.
    void read_next();
    // Once the input has ended: the bytes past its end as the window would
    // hold them, for the keys that reach there, before `block` is walked.
    void complete_tail(std::int64_t block);
    void sort(std::int64_t block);
    // Empties the trees and puts the positions before the data in them.
    void start();
    // How many positions a trial takes to judge whether threads gain, or 0
    // where they gain without one.
    int trial_size(unsigned threads) const;
    // Whether a trial of that size would cost more than threads could save.
    bool trial_too_dear(int trial_positions) const;
    // Whether threads gain on this input (ThreadedLayout::gain): `size` of
    // its positions are walked on the threads and packed alone, and the
    // times compared; then the trees start afresh.
    bool trial(WorkerTeam& team, int size, double gain);
    // Hands a block's trees to the team, biggest first, with the block
    // before, where its deletions start, and where its results go; and the
    // sorting of block `sort_block` unless it is -1.
    void publish(WorkerTeam& team, const BlockIndex& prev, const BlockIndex& cur,
                 std::uint32_t* results, std::int64_t sort_block);
    static void walk_item(void* packer, unsigned item);
    // Turns block k's results into units; false once a write has failed.
    bool parse(std::int64_t block, Group& group, BlockOutput& out);
    // encode() over the bytes already read and then the rest of the input:
    // for an input too short to share, or one threads would not speed up.
    // Returns the stream's length.
    std::int64_t pack_alone(BlockSink out);
    // Packs up to `positions` positions of the input from `from` on the
    // calling thread alone, into no sink, and keeps how long that took;
    // it stops early once `team` is done with its job. Returns how many
    // positions it packed.
    int time_sample(std::int64_t from, int positions, const WorkerTeam& team);
    // Once block k is walked: parses it and packs the rest of the input on
    // the calling thread alone, over the codec's window, from the trees as
    // they are (threaded/hand_over.hpp). The next block must be read whole.
    void hand_over(std::int64_t block, Group& group, BlockOutput& out);

    // Who touches each field while the team walks block k, as
    // threaded/block_trees.hpp tells: "the caller" is the calling thread,
    // "a tree" tree b's work on whichever thread takes it. Between blocks
    // every field is the caller's.
    //
    // The caller reads block k + 2 into its part; the rest is only read.
    threaded::TextRing text_;
    // Each tree its own nodes, slots and chunk links.
    threaded::NodeStore nodes_;
    threaded::ChunkPool pool_;  // the caller's, between blocks only
    // Each tree the store it takes; the free ones are shared (atomic).
    threaded::ChainStores chains_;
    tree::ChainRules rules_;  // set before the first job, then only read
    // k - 1 and k only read (the caller parses k - 1); k + 1 written by the
    // sorting item alone.
    BlockIndex index_[INDEXES];
    // results_[k & 1]: each tree its own run; the caller parses the other.
    std::uint32_t results_[2][threaded::MAX_BLOCK];
    // Each tree its own, but `thread`, which is the caller's.
    threaded::TreeState cursors_[256];

    // The rest is the caller's, but tree_time_ (each tree its own entry)
    // and the job's fields, which items only read.
    int block_size_ = 0;
    BlockSource source_{};
    std::int64_t read_total_ = 0;
    std::int64_t blocks_read_ = 0;
    bool ended_ = false;
    bool tail_done_ = false;
    std::int64_t next_unit_ = 0;  // where the next unit starts
    std::int64_t units_ = 0;      // units parsed so far
    unsigned helping_ = 0;        // the helpers that walk the next block's trees

    // In the trial: each tree's time, and the time one thread took, as
    // platform::thread_clock counts them.
    static constexpr int TRIAL = 16 * 1024;
    static constexpr std::int64_t BOUND_SPAN = 1 << 20;
    bool timing_ = false;
    std::int64_t tree_time_[256];
    // On every block: the running time of the tree with the most
    // insertions, the job's item `biggest_`.
    unsigned biggest_ = 0;
    std::int64_t biggest_time_ = 0;
    std::int64_t sample_time_ = 0;
    LzssCodec sample_codec_;

    // The job the team works on: trees (or SORT_ITEM, the sorting of block
    // sort_block_), and the thread each is meant for; written by the caller
    // before it publishes the job, then only read until the job is done.
    static constexpr unsigned SORT_ITEM = 256;
    std::uint16_t items_[257];
    std::uint8_t owners_[257];
    std::int64_t sort_block_ = -1;
    std::int64_t sort_from_ = 0;
    int sort_count_ = 0;
    const BlockIndex* prev_ = nullptr;
    const BlockIndex* cur_ = nullptr;
    std::uint32_t* job_results_ = nullptr;
};

void Pipeline::read_next() {
    if (ended_) return;
    const std::int64_t from = block_start(blocks_read_);
    std::uint8_t* const to = &text_.bytes[from & threaded::RING_MASK];
    const auto size = static_cast<std::size_t>(block_size_);
    const std::size_t got = std::min(source_(to, size), size);
    if (to == text_.bytes) {
        std::memcpy(&text_.bytes[threaded::RING], to, std::min<std::size_t>(got, MAX_MATCH - 1));
    }
    read_total_ += static_cast<std::int64_t>(got);
    ++blocks_read_;
    // A short block means the input has ended: the reader is not asked again.
    ended_ = got < size;
}

void Pipeline::complete_tail(std::int64_t block) {
    if (tail_done_ || !ended_) return;
    if (read_total_ >= block_start(block) + block_positions(block) + MAX_MATCH - 1) return;
    for (std::int64_t x = read_total_; x < read_total_ + MAX_MATCH - 1; ++x) {
        text_.put(x, *text_.at(x - WINDOW_SIZE));
    }
    tail_done_ = true;
}

void Pipeline::sort(std::int64_t block) {
    const std::int64_t from = block_start(block);
    index(block).sort(text_.at(from), from, block_positions(block));
}

void Pipeline::start() {
    pool_.init(nodes_);
    chains_.init();
    for (threaded::TreeState& tree : cursors_) tree = threaded::TreeState{};
    std::memset(nodes_.chain_ids, 0, sizeof nodes_.chain_ids);
    threaded::start_trees(nodes_, pool_, cursors_[0], text_);
}

int Pipeline::trial_size(unsigned threads) const {
    // Where a tree holds more than a quarter of the first block's
    // positions, its long chains may make it cost more than its share:
    // a longer trial lets them grow. Elsewhere, on four threads or more,
    // threads gain whatever the trees cost.
    const BlockIndex& first = index(0);
    for (unsigned b = 0; b < 256; ++b) {
        if (4 * first.count(b) > first.size) return 4 * TRIAL;
    }
    return threads < 4 ? TRIAL : 0;
}

bool Pipeline::trial_too_dear(int trial_positions) const {
    // The long trial packs its positions alone from a cold window, where
    // they cost one thread several times what they cost further on: on an
    // input shorter than three blocks it takes about what threads could save.
    return trial_positions > TRIAL && ended_;
}

bool Pipeline::trial(WorkerTeam& team, int size, double gain) {
    // `size` positions from the middle of what is read, where a file's head
    // weighs less, walked by the threads as a block of their own in trees
    // that start empty (block 1's index is free until block 0 is walked),
    // while the calling thread packs them alone, from an empty window too.
    // The trees' work is thrown away.
    const auto positions = static_cast<int>(std::min<std::int64_t>(read_total_, size));
    const std::int64_t from = (read_total_ - positions) / 2;
    complete_tail(1);
    BlockIndex& trial = index(1);
    trial.sort(text_.at(from), from, positions);
    std::fill(tree_time_, tree_time_ + 256, 0);
    timing_ = true;
    publish(team, index(-1), trial, results_[1], -1);
    const int sampled = time_sample(from, positions, team);
    team.help();
    team.wait();
    timing_ = false;
    if (!threads_gain(tree_time_, positions, sample_time_, sampled, team.threads(), gain)) {
        return false;
    }
    start();
    return true;
}

void Pipeline::publish(WorkerTeam& team, const BlockIndex& prev, const BlockIndex& cur,
                       std::uint32_t* results, std::int64_t sort_block) {
    prev_ = &prev;
    cur_ = &cur;
    job_results_ = results;
    // What the sorting needs, fixed now: the calling thread reads on
    // meanwhile.
    sort_block_ = sort_block;
    if (sort_block >= 0) {
        sort_from_ = block_start(sort_block);
        sort_count_ = block_positions(sort_block);
    }
    unsigned count = 0;
    // Every tree gives back what it has done with before any takes more.
    for (unsigned b = 0; b < 256; ++b) pool_.recycle(cursors_[b], cur_->count(b));
    chains_.settle(cursors_);
    for (unsigned b = 0; b < 256; ++b) {
        threaded::TreeState& tree = cursors_[b];
        const bool deletes = prev_->count(b) > tree.pending;
        pool_.reserve(tree, cur_->count(b));
        if (cur_->count(b) > 0 || deletes) {
            items_[count++] = static_cast<std::uint16_t>(b);
        } else {
            tree.pending = 0;  // where it starts in this block, with nothing to delete
        }
    }
    // Sorting the next block's positions is an item too, of about the cost
    // of a tree with a sixth of the positions (SORT_ITEM).
    const auto size = [this](unsigned item) {
        return item == SORT_ITEM ? cur_->size / 6 : cur_->count(item);
    };
    if (sort_block >= 0) items_[count++] = SORT_ITEM;
    // The tree with the most insertions bounds the block's time: it starts
    // first, and the small ones fill in around it.
    std::sort(items_, items_ + count, [&](unsigned a, unsigned b) { return size(a) > size(b); });
    // Each tree is meant for a helper, the one it had before while that one
    // has room, else the least loaded: its nodes then stay in one core's
    // cache. The calling thread, which has the parse to do, takes what is
    // left over.
    const unsigned helpers = helping_;
    if (helpers > 0) {
        std::int64_t load[WorkerTeam::MAX_HELPERS + 1] = {};
        const std::int64_t fair = cur_->size / static_cast<std::int64_t>(team.threads()) + 1;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned item = items_[i];
            const int weight = size(item) + 1;
            unsigned to = item == SORT_ITEM ? 0 : cursors_[item].thread;
            if (to < 1 || to > helpers || load[to] + weight > fair) {
                to = 1;
                for (unsigned t = 2; t <= helpers; ++t) {
                    if (load[t] < load[to]) to = t;
                }
            }
            load[to] += weight;
            if (item != SORT_ITEM) cursors_[item].thread = static_cast<std::uint8_t>(to);
            owners_[i] = static_cast<std::uint8_t>(to);
        }
    }
    biggest_ = count > 0 && items_[0] == SORT_ITEM ? 1 : 0;
    biggest_time_ = 0;
    team.publish(walk_item, this, count, helpers > 0 ? owners_ : nullptr, helpers);
}

void Pipeline::walk_item(void* packer, unsigned item) {
    auto& p = *static_cast<Pipeline*>(packer);
    const unsigned b = p.items_[item];
    if (b == SORT_ITEM) {
        p.index(p.sort_block_).sort(p.text_.at(p.sort_from_), p.sort_from_, p.sort_count_);
        return;
    }
    // In the trial each tree's own time is kept, on every block the biggest's.
    const bool timed = p.timing_ || item == p.biggest_;
    const std::int64_t start = timed ? platform::thread_clock() : 0;
    threaded::walk_block(p.nodes_, p.chains_, p.rules_, p.text_, *p.prev_, *p.cur_, p.cursors_[b],
                         b, p.job_results_);
    if (timed) {
        const std::int64_t time = platform::thread_clock() - start;
        if (p.timing_) p.tree_time_[b] = time;
        if (item == p.biggest_) p.biggest_time_ = time;
    }
}

bool Pipeline::parse(std::int64_t block, Group& group, BlockOutput& out) {
    const BlockIndex& ix = index(block);
    const std::uint32_t* const results = results_[block & 1];
    const std::int64_t end = ix.start + ix.size;
    while (next_unit_ < end) {
        const std::uint32_t r = results[ix.rank[next_unit_ - ix.start]];
        int len = threaded::result_length(r);
        // Only the last 17 positions of the input can see its end; until the
        // end is known, at least two blocks lie ahead.
        if (ended_ && len > read_total_ - next_unit_)
            len = static_cast<int>(read_total_ - next_unit_);
        if (len <= MATCH_THRESHOLD) {
            len = 1;
            group.add_literal(*text_.at(next_unit_));
        } else {
            group.add_pair(threaded::result_position(r), static_cast<unsigned>(len));
        }
        ++units_;
        if (group.complete() && !group.flush(out)) return false;
        next_unit_ += len;
    }
    return true;
}

namespace {

// What is left of the input for encode(), alone or after a hand-over: the
// ring's bytes from `pos` up to what was read (at most a ring's worth), then
// the reader's. The reader is not asked again once it has given a short
// block.
struct RingRest {
    const TextRing* text;
    std::int64_t pos;
    std::int64_t end;
    BlockSource source;
    bool ended;
};

std::size_t ring_rest_read(void* rest, std::uint8_t* to, std::size_t n) {
    auto& in = *static_cast<RingRest*>(rest);
    std::size_t got = 0;
    while (got < n && in.pos < in.end) {
        const std::int64_t run = std::min<std::int64_t>(
            {in.end - in.pos, static_cast<std::int64_t>(n - got), RING - (in.pos & RING_MASK)});
        std::memcpy(to + got, in.text->at(in.pos), static_cast<std::size_t>(run));
        got += static_cast<std::size_t>(run);
        in.pos += run;
    }
    if (got == n || in.ended) return got;
    const std::size_t more = in.source(to + got, n - got);
    in.ended = more < n - got;
    return got + more;
}

}  // namespace

std::int64_t Pipeline::pack_alone(BlockSink out) {
    RingRest rest{&text_, 0, read_total_, source_, ended_};
    new (&sample_codec_) LzssCodec{};
    sample_codec_.chain_rules = rules_;
    return sample_codec_.encode({ring_rest_read, &rest}, out);
}

namespace {

std::size_t discard_block(void*, const std::uint8_t*, std::size_t n) {
    return n;
}

}  // namespace

void Pipeline::hand_over(std::int64_t block, Group& group, BlockOutput& out) {
    if (!parse(block, group, out)) return;
    // The one-thread packer's record, fresh, as encode() would start it.
    LzssCodec& codec = sample_codec_;
    new (&codec) LzssCodec{};
    codec.chain_rules = rules_;
    const std::int64_t boundary = block_start(block + 1);
    threaded::hand_over_trees(nodes_, cursors_, text_, boundary, codec);
    const int r = threaded::catch_up(codec, text_, boundary, next_unit_);
    RingRest rest{&text_, next_unit_ + MAX_MATCH, read_total_, source_, ended_};
    codec.encode_on(r, group, out, {ring_rest_read, &rest});
}

namespace {

// The sample's bytes, until the team is done with the trial: threads that
// walk all of it before one thread has packed part of it gain, and the
// rest of the sample, the coldest part of one thread's work, is spared.
struct SampleBytes {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t pos;
    const WorkerTeam* team;
};

std::size_t sample_read(void* sample, std::uint8_t* to, std::size_t n) {
    auto& in = *static_cast<SampleBytes*>(sample);
    if (in.pos > 0 && in.team->helpers_done()) return 0;
    const std::size_t got = std::min(n, in.size - in.pos);
    std::memcpy(to, in.bytes + in.pos, got);
    in.pos += got;
    return got;
}

}  // namespace

int Pipeline::time_sample(std::int64_t from, int positions, const WorkerTeam& team) {
    SampleBytes in{text_.at(from), static_cast<std::size_t>(positions), 0, &team};
    new (&sample_codec_) LzssCodec{};
    sample_codec_.chain_rules = rules_;
    const std::int64_t start = platform::thread_clock();
    sample_codec_.encode({sample_read, &in}, {discard_block, nullptr});
    sample_time_ = platform::thread_clock() - start;
    return static_cast<int>(in.pos);
}

ThreadedRun Pipeline::run(BlockSource in, BlockSink sink, unsigned threads,
                          const ThreadedLayout& layout, const tree::ChainRules& rules) {
    // The same memory packs one input after the other: nothing of the last
    // run may be left (start() empties the trees).
    block_size_ = static_cast<int>(layout.block);
    source_ = in;
    rules_ = rules;
    read_total_ = 0;
    blocks_read_ = 0;
    ended_ = false;
    tail_done_ = false;
    next_unit_ = 0;
    units_ = 0;
    timing_ = false;
    sort_block_ = -1;
    // Zeros are the window's initial bytes, before the data (past its end,
    // complete_tail gives positions what the window holds there).
    std::memset(text_.bytes + threaded::RING - WINDOW_SIZE, 0, WINDOW_SIZE);

    // The first two blocks are read before anything else happens, so that
    // a short input can still go to encode().
    read_next();
    read_next();
    if (ended_ && static_cast<std::size_t>(read_total_) < layout.min_input) {
        return {pack_alone(sink), false};
    }
    if (read_total_ == 0) return {0, true};  // nothing to pack, nothing written
    complete_tail(0);
    index(-1).set_initial();
    sort(0);
    // Before a long trial a third block is read, the one the loop would
    // read first: whether the input is that short decides.
    if (layout.gain > 0 && trial_size(threads) > TRIAL) {
        read_next();
        if (trial_too_dear(trial_size(threads))) return {pack_alone(sink), false};
    }
    start();

    WorkerTeam team;
    team.start(threads - 1);
    // No helper could be started: one thread, which never gains, packs alone.
    if (team.threads() < 2 && layout.gain > 0) return {pack_alone(sink), false};
    helping_ = team.threads() - 1;
    const int trial_positions = layout.gain > 0 ? trial_size(team.threads()) : 0;
    if (trial_positions > 0 && !trial(team, trial_positions, layout.gain)) {
        team.let_go();
        return {pack_alone(sink), false};
    }
    Group group;
    BlockOutput out(sink);
    // Whether threads still gain is judged on each block they walk (the
    // running times compare with the steady clock's only where both count
    // nanoseconds).
    using Wall = std::chrono::steady_clock;
    const bool judged =
        layout.shrink > 0 && team.threads() > 1 && platform::THREAD_CLOCK_NANOSECONDS;
    int losses = 0;          // blocks in a row the threads lost
    int alone_for = 0;       // blocks still to walk on the calling thread alone
    int rest = 8;            // how many, the next time the threads lose
    bool trying = false;     // the threads are tried again on this block
    std::int64_t bound = 0;  // positions in a row whose blocks one tree's work bounded
    std::int64_t block = 0;
    for (; block_start(block) < read_total_; ++block) {
        complete_tail(block);
        helping_ = alone_for > 0 ? 0 : team.threads() - 1;
        const Wall::time_point wall_start = Wall::now();
        const std::int64_t cpu_start = platform::thread_clock();
        // The next block's positions, read already, are sorted by the team.
        publish(team, index(block - 1), index(block), results_[block & 1],
                block_positions(block + 1) > 0 ? block + 1 : -1);
        const std::int64_t units_before = units_;
        const bool written = block == 0 || parse(block - 1, group, out);
        // Block k - 1 in units of 16 positions and more, on average: long
        // repeats, which the one-thread packer takes at a few nanoseconds a
        // position (each key replaces the one a period back) and the trees'
        // replay at several times that.
        const bool repeats =
            block > 0 && 16 * (units_ - units_before) <= block_positions(block - 1);
        if (written && blocks_read_ < block + 3) read_next();
        team.help();
        const std::int64_t own = platform::thread_clock() - cpu_start;
        const Wall::time_point own_end = Wall::now();
        team.wait();
        // A failed write ends packing: nothing after it could reach the sink.
        if (!written) return {out.total(), true};
        // Where one tree alone takes longer than the one-thread packer would
        // for the whole block (whose tree work is at most `hand_over` times
        // cheaper than the threads'), threads cannot gain whatever the
        // machine. Once that has held over BOUND_SPAN positions in a row
        // (executables have stretches of a few blocks where it holds) the
        // calling thread packs on alone. So it does over long repeats.
        const std::int64_t replay = own + team.helpers_busy();
        bound = layout.hand_over > 0 &&
                        (repeats || static_cast<double>(biggest_time_) * layout.hand_over > replay)
                    ? bound + block_positions(block)
                    : 0;
        // The hand-over needs the next block whole.
        const bool can_hand_over = block_positions(block + 1) == block_size_;
        if ((bound >= BOUND_SPAN || block == layout.hand_over_after) && can_hand_over) {
            team.let_go();
            hand_over(block, group, out);
            return {out.total(), true};
        }
        if (!judged) continue;
        if (alone_for > 0) {
            trying = --alone_for == 0;
            continue;
        }
        const auto ns = [](Wall::duration d) {
            return static_cast<double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
        };
        // The calling thread's own pace: its running time against the time
        // that passed, which a busy machine makes longer.
        const double pace = own > 0 ? std::max(1.0, ns(own_end - wall_start) / own) : 1.0;
        const double alone = pace * static_cast<double>(own + team.helpers_busy());
        if (ns(Wall::now() - wall_start) > layout.shrink * alone) {
            if (trying) rest = std::min(2 * rest, 256);
            if (trying || ++losses >= 2) {
                alone_for = rest;
                losses = 0;
            }
        } else {
            losses = 0;
            if (trying) rest = 8;
        }
        trying = false;
    }
    if (parse(block - 1, group, out) && (group.ptr == 1 || group.flush(out))) out.finish();
    return {out.total(), true};
}

}  // namespace threaded

void ThreadedMemoryFree::operator()(threaded::Pipeline* packer) const {
    delete packer;
}

ThreadedMemory new_threaded_memory() {
    return ThreadedMemory(new (std::nothrow) threaded::Pipeline);
}

ThreadedRun encode_threaded(BlockSource in, BlockSink out, unsigned threads,
                            const ThreadedLayout& layout, threaded::Pipeline& memory,
                            const tree::ChainRules& rules) {
    assert(threads >= 1 && threads <= MOST_THREADS);
    const bool usable = layout.block >= static_cast<unsigned>(threaded::MIN_BLOCK) &&
                        layout.block <= static_cast<unsigned>(threaded::MAX_BLOCK) &&
                        std::has_single_bit(layout.block);
    // One thread never gains.
    if (!usable || (threads == 1 && layout.gain > 0)) {
        return {memory.encode_alone(in, out, rules), false};
    }
    return memory.run(in, out, threads, layout, rules);
}

}  // namespace lzss
