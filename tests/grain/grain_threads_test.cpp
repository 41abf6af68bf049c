// The three passes, and the bands of a banded run as smart render runs them,
// on the host's thread pool through GrainRow: the same buffers on any number
// of threads, and a cancel from the host ending the pass.
// Narrow a failure with --gtest_filter='Threads.*' (or Cancel).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "effect/grain_rows.h"
#include "grain/uv_pass.h"
#include "minihost/thread_pool.h"

namespace velora {
namespace {

using test::grainy_pass;
using test::UVPass;

void run_directly(GrainCleaner& g) {
    for (int32_t r = 0; r < g.seed_height; ++r) g.seed_row(r);
    for (int32_t r = 0; r < g.median_height; ++r) g.median_row(r);
    for (int32_t r = 0; r < g.height; ++r) g.fit_row(r);
}

template <typename A, typename B>
bool same_bits(const std::vector<float, A>& a, const std::vector<float, B>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The host's side of one render: an in-data whose abort callback cancels at
// its n-th poll (0 = never) and notes any poll off the calling thread.
struct Host {
    std::thread::id caller = std::this_thread::get_id();
    int64_t cancel_at = 0;
    int64_t polls = 0;  // only ever touched by the calling thread
    std::atomic<int> foreign_polls{0};
    PF_InData in{};

    Host() {
        in.inter.abort = [](PF_ProgPtr ref) -> PF_Err {
            auto* host = reinterpret_cast<Host*>(ref);
            if (std::this_thread::get_id() != host->caller) {
                host->foreign_polls.fetch_add(1);
                return PF_Err_NONE;
            }
            return ++host->polls == host->cancel_at ? PF_Interrupt_CANCEL : PF_Err_NONE;
        };
        in.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
    }
};

// The passes in order over the pool, stopping at the first that fails.
PF_Err run_on_pool(minihost::ThreadPool& pool, Host& host, GrainCleaner& g, int32_t& passes_run) {
    const int32_t rows[3] = {g.seed_height, g.median_height, g.height};
    passes_run = 0;
    for (int32_t pass = 0; pass < 3; ++pass) {
        GrainRowContext ctx{&host.in, &g, static_cast<GrainPass>(pass)};
        ++passes_run;
        const PF_Err err = pool.run(rows[pass], &ctx, GrainRow);
        if (err != PF_Err_NONE) return err;
    }
    return PF_Err_NONE;
}

class Threads : public ::testing::TestWithParam<int> {};

TEST_P(Threads, GiveTheBuffersOfOneThread) {
    const UVPass pass = grainy_pass();
    for (const int32_t radius : {1, 3, 8}) {
        SCOPED_TRACE("radius " + std::to_string(radius));
        GrainCleaner reference, threaded;
        reference.prepare(pass.source(), Settings{}, radius, 0, 10, 140, 118);
        threaded.prepare(pass.source(), Settings{}, radius, 0, 10, 140, 118);
        run_directly(reference);

        minihost::ThreadPool pool(GetParam());
        Host host;
        int32_t passes_run = 0;
        ASSERT_EQ(run_on_pool(pool, host, threaded, passes_run), PF_Err_NONE);
        EXPECT_EQ(host.foreign_polls.load(), 0);
        EXPECT_TRUE(reference.seed_valid == threaded.seed_valid);
        EXPECT_TRUE(same_bits(reference.seed_u, threaded.seed_u) && same_bits(reference.seed_v, threaded.seed_v));
        EXPECT_TRUE(same_bits(reference.median_u, threaded.median_u) &&
                    same_bits(reference.median_v, threaded.median_v));
        EXPECT_TRUE(same_bits(reference.clean_u, threaded.clean_u) && same_bits(reference.clean_v, threaded.clean_v));

        // The same output from bands of a few rows, as many at once as the
        // pool has threads, each taking whichever scratch is free.
        GrainCleaner banded;
        banded.prepare_bands(pass.source(), Settings{}, radius, 0, 10, 140, 118, 3);
        GrainRowContext bands{&host.in, &banded, GrainPass::Band};
        ASSERT_EQ(pool.run(banded.bands, &bands, GrainRow), PF_Err_NONE);
        EXPECT_EQ(host.foreign_polls.load(), 0);
        EXPECT_TRUE(same_bits(reference.clean_u, banded.clean_u) && same_bits(reference.clean_v, banded.clean_v));
    }
}

INSTANTIATE_TEST_SUITE_P(Pool, Threads, ::testing::Values(1, 2, 4, 7),
                         [](const auto& info) { return std::to_string(info.param) + "Threads"; });

// Whether a seed-grid row is exactly as the reference has it or untouched;
// a row the reference leaves without seeds is both and counts as Unknown.
enum class RowState { Done, Untouched, Unknown, Mixed };

RowState seed_row_state(const GrainCleaner& g, const GrainCleaner& reference, int32_t row) {
    bool done = true, untouched = true, seeded = false;
    for (int32_t c = 0; c < g.seed_width; ++c) {
        const std::size_t i = static_cast<std::size_t>(row) * g.seed_width + c;
        if (g.seed_valid[i] != reference.seed_valid[i] || std::memcmp(&g.seed_u[i], &reference.seed_u[i], 4) != 0)
            done = false;
        if (g.seed_valid[i] != 0 || g.seed_u[i] != 0.0f) untouched = false;
        if (reference.seed_valid[i] != 0) seeded = true;
    }
    if (!seeded) return RowState::Unknown;
    return done ? RowState::Done : (untouched ? RowState::Untouched : RowState::Mixed);
}

// GrainRow behind a gate that holds the other threads until thread 0 has
// taken a row: the pool promises thread 0 no rows at all (on a busy machine
// the workers may drain a pass before the caller wakes), but a cancel test
// needs thread 0 to poll.
struct Gate {
    GrainRowContext* ctx = nullptr;
    std::atomic<bool> open{false};
};

PF_Err GatedRow(void* refcon, A_long thread_index, A_long row, A_long iterations) {
    auto* gate = static_cast<Gate*>(refcon);
    if (thread_index == 0) gate->open.store(true);
    else
        while (!gate->open.load()) std::this_thread::yield();
    return GrainRow(gate->ctx, thread_index, row, iterations);
}

struct CancelCase {
    const char* name;
    int threads;
    int32_t pass;       // the pass during which the cancel comes
    int64_t cancel_at;  // poll number within that pass
};

class Cancel : public ::testing::TestWithParam<CancelCase> {};

// A cancel on thread 0 ends its pass with the host's code once the rows in
// hand are finished; the later passes never run.
TEST_P(Cancel, EndsThePassWithTheHostsCode) {
    const CancelCase& c = GetParam();
    const UVPass pass = grainy_pass();
    GrainCleaner reference, g;
    reference.prepare(pass.source(), Settings{}, 2, 0, 10, 140, 118);
    g.prepare(pass.source(), Settings{}, 2, 0, 10, 140, 118);
    run_directly(reference);

    minihost::ThreadPool pool(c.threads);
    Host host;
    // The passes in order, as smart render runs them, stopping at the first
    // error; the cancel comes at thread 0's n-th poll within the chosen pass.
    const int32_t rows[3] = {g.seed_height, g.median_height, g.height};
    PF_Err result = PF_Err_NONE;
    int32_t passes_run = 0;
    for (int32_t p = 0; p < 3 && result == PF_Err_NONE; ++p) {
        if (p == c.pass) host.cancel_at = host.polls + c.cancel_at;
        GrainRowContext ctx{&host.in, &g, static_cast<GrainPass>(p)};
        Gate gate;
        gate.ctx = &ctx;
        result = pool.run(rows[p], &gate, GatedRow);
        ++passes_run;
    }
    EXPECT_EQ(result, PF_Interrupt_CANCEL);
    EXPECT_EQ(passes_run, c.pass + 1);
    EXPECT_EQ(host.foreign_polls.load(), 0);

    // Nothing after the cancelled pass was written.
    if (c.pass < 1) {
        for (float f : g.median_u) ASSERT_EQ(f, 0.0f);
    }
    if (c.pass < 2) {
        for (float f : g.clean_u) ASSERT_EQ(f, 0.0f);
    }
    if (c.pass == 0) {
        // Every seed row is finished or untouched; on one thread exactly the
        // rows up to the cancelling poll are finished.
        int32_t done = 0;
        for (int32_t r = 0; r < g.seed_height; ++r) {
            const RowState s = seed_row_state(g, reference, r);
            ASSERT_NE(s, RowState::Mixed) << "seed row " << r;
            if (s == RowState::Done) ++done;
            if (c.threads == 1 && s != RowState::Unknown) {
                EXPECT_EQ(s == RowState::Done, r < c.cancel_at) << "seed row " << r;
            }
        }
        if (c.threads == 1) {
            EXPECT_GT(done, 0);
        }
    }
}

const CancelCase kCancels[] = {
    {"OneThreadSeedPass", 1, 0, 30},
    {"OneThreadMedianPass", 1, 1, 5},
    {"OneThreadFitPass", 1, 2, 1},
    // Thread 0's first poll: which rows thread 0 gets beyond its first is up
    // to the pool and the machine's load.
    {"FourThreadsSeedPass", 4, 0, 1},
    {"FourThreadsMedianPass", 4, 1, 1},
    {"FourThreadsFitPass", 4, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Pool, Cancel, ::testing::ValuesIn(kCancels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora
