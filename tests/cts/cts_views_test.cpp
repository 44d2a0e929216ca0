// The trace views over context tracking, on a real program's recorded flow
// (a C program cross-compiled at test time and recorded on the simulator):
// the views' question whether CTS can serve the source processes it slice
// by slice until every interval holds its recorded steps; the steps are the
// calls and returns the program made; and the evaluation engine in
// context-tracking mode turns them into the function statistic the program
// has: the call counts and the call times of an independent walk over the
// recording. Skipped without the cross compiler.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/core_fixture.h"
#include "cts/cts_views.h"
#include "cts_recording.h"
#include "traceview/eval/teval.h"
#include "traceview/eval/teval_cts.h"
#include "traceview/teval_fixture.h"

namespace ksx::test {
namespace {

constexpr uint32_t blr_word = 0x4E800020u;

// What the program did, from the recording alone: per function the calls
// (executions of its first instruction) and the returns (its blr), and the
// time of every call up to its return (records are 10 time units apart).
struct call_model {
    std::map<uint32_t, int> calls, returns;
    std::map<uint32_t, int64_t> time;
};

call_model model_of(const recording& rec) {
    call_model m;
    std::vector<std::pair<uint32_t, int32_t>> open;
    for (int32_t i = 0; i < int32_t(rec.entries.size()); ++i) {
        const rec_entry& e = rec.entries[size_t(i)];
        if (rec.functions.count(e.address)) {
            ++m.calls[e.address];
            open.push_back({e.address, i});
        }
        if (get_u32be(e.bytes) == blr_word && !open.empty()) {
            auto it = rec.functions.upper_bound(e.address);
            if (it != rec.functions.begin() && (--it)->first == open.back().first && e.address < it->second) {
                ++m.returns[it->first];
                m.time[it->first] += int64_t(i - open.back().second) * 10;
                open.pop_back();
            }
        }
    }
    return m;
}

// A clock that moves with the work: one tick per replayed record.
uint64_t g_now = 0;
uint64_t work_clock(cts_state&) { return g_now; }
int timed_process(cts_state& c, int32_t first, int32_t last) {
    g_now += uint64_t(last - first + 1);
    return rt_process(c, first, last);
}

cts_state* g_views_cts = nullptr;

int test_prepare(const trace_source&, int64_t position, int* progress) {
    return cts_source_state(*g_views_cts, position, 1000000, progress);
}

struct step_forward {
    teval_cts_step_fn fn;
    void* context;
};

int forward_step(void* context, const cts_replayed_step& s) {
    const step_forward& f = *static_cast<const step_forward*>(context);
    teval_cts_step out;
    out.position = s.position;
    out.time = s.time;
    out.address = trace_address{s.address, trace_class_program};
    if (s.kind & csb_entry) out.flags |= tcs_entry;
    if (s.kind & csb_return) out.flags |= tcs_exit;
    if (s.kind & csb_jump_entry) out.flags |= tcs_jump;
    return f.fn(f.context, out);
}

int test_replay(int32_t record, int32_t* next, teval_cts_step_fn fn, void* context) {
    step_forward f{fn, context};
    return cts_for_each_function_entry(*g_views_cts, record, next, forward_step, &f);
}

class cts_views : public core_test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::filesystem::temp_directory_path() / ("cts_views_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        rec_ = new recording;
        have_ = record_program(dir_.string(), *rec_, {});
    }
    static void TearDownTestSuite() {
        delete rec_;
        rec_ = nullptr;
        std::filesystem::remove_all(dir_);
    }
    void SetUp() override {
        core_test::SetUp();
        if (!have_) GTEST_SKIP() << "powerpc-linux-gnu-gcc not installed (tools/install-deps.sh)";
        sim_services_reset();
        sim_engine_reset();
        sim_configure(sim_cpu_config{0, false, 0x000C0209});
        rt_install(c, t, *rec_);
        c.settings.use_sim = true;
        c.settings.incremental = false;
        cts_apply_settings(c);
        saved_ = teval_cts();
        g_views_cts = &c;
    }
    void TearDown() override {
        teval_cts_install(saved_);
        g_views_cts = nullptr;
        teval_free(st);
        cts_shutdown(c);
        cts_module_reset();
        sim_services_reset();
        sim_engine_reset();
        core_test::TearDown();
    }
    int32_t records() const { return int32_t(rec_->entries.size()); }
    uint32_t function(const char* name) const { return rec_->symbols.at(name); }

    static inline std::filesystem::path dir_;
    static inline recording* rec_ = nullptr;
    static inline bool have_ = false;
    cts_state c;
    replay_target t;
    teval_state st;
    teval_cts_services saved_ = teval_cts_default_services;
};

TEST_F(cts_views, TheViewsQuestionProcessesInSlicesUntilReady) {
    ASSERT_GT(records(), 3 << c.interval_shift) << "the recording spans several intervals";
    c.services.now_ms = work_clock;
    c.services.process_records = timed_process;
    int progress = -5, answer = csa_not_ready, calls = 0;
    while ((answer = cts_source_state(c, cts_no_position, 1000, &progress)) == csa_not_ready) {
        ASSERT_LT(++calls, 10000) << "processing never completes";
        EXPECT_GE(progress, 0);
        EXPECT_LE(progress, 200);
    }
    EXPECT_GT(calls, 2) << "a slice shorter than the work leaves it for the next questions";
    EXPECT_EQ(answer, csa_ready);
    // Ready stays ready without processing again.
    const uint64_t done = g_now;
    EXPECT_EQ(cts_source_state(c, cts_no_position, 1, nullptr), csa_ready);
    EXPECT_EQ(g_now, done);
    // A new recording (generation) must be processed again.
    ++t.generation;
    const uint64_t before = g_now;
    EXPECT_EQ(cts_source_state(c, cts_no_position, 1000000, nullptr), csa_ready);
    EXPECT_GE(g_now - before, uint64_t(records())) << "the whole recording is replayed again";
    EXPECT_EQ(c.ready_generation, t.generation);
    cts_invalidate_sources(c);
    EXPECT_EQ(c.ready_generation, -1);
}

TEST_F(cts_views, TheReplayedStepsAreTheCallsAndReturnsOfTheProgram) {
    ASSERT_EQ(cts_source_state(c, cts_no_position, 1000000, nullptr), csa_ready);
    const call_model m = model_of(*rec_);
    std::map<uint32_t, int> entries, returns;
    cts_position last = -1;
    int32_t intervals = 0;
    for (int32_t r = 0; r < records(); ++intervals) {
        int32_t next = r;
        struct tally {
            std::map<uint32_t, int>* entries;
            std::map<uint32_t, int>* returns;
            cts_position* last;
            int32_t first, end;
        } ctx{&entries, &returns, &last, r, 0};
        ASSERT_EQ(cts_for_each_function_entry(c, r, &next,
                                              [](void* p, const cts_replayed_step& s) {
                                                  tally& x = *static_cast<tally*>(p);
                                                  EXPECT_GT(s.position, *x.last) << "steps come in replay order";
                                                  *x.last = s.position;
                                                  EXPECT_EQ(s.time, int64_t(cts_record_of(s.position)) * 10);
                                                  if (s.kind & csb_entry) ++(*x.entries)[s.address];
                                                  if (s.kind & csb_return) {
                                                      uint32_t start = 0, end = 0;
                                                      EXPECT_TRUE(rt_function(*g_views_cts, s.address, &start, &end));
                                                      ++(*x.returns)[start];
                                                  }
                                                  return 0;
                                              },
                                              &ctx),
                  0);
        EXPECT_EQ(next, r + (1 << c.interval_shift)) << "the next interval starts there";
        r = next;
    }
    EXPECT_GT(intervals, 3);
    for (const char* name : {"fill", "mix", "search"}) {
        const uint32_t f = function(name);
        EXPECT_EQ(entries[f], m.calls.at(f)) << name;
        EXPECT_EQ(returns[f], m.returns.at(f)) << name;
    }
    EXPECT_EQ(m.calls.at(function("fill")), 24);
    EXPECT_EQ(m.calls.at(function("mix")), 24 * 48);
    // A callback's answer ends the walk with it.
    int32_t next = 0;
    EXPECT_EQ(cts_for_each_function_entry(c, 0, &next, [](void*, const cts_replayed_step&) { return 7; }, nullptr), 7);
    // Before the window: nothing, the walk goes on at its start.
    EXPECT_EQ(cts_for_each_function_entry(c, -5, &next, [](void*, const cts_replayed_step&) { return 7; }, nullptr), 0);
    EXPECT_EQ(next, 0);
}

TEST_F(cts_views, AWindowedRunIsBusyAndItsStepsLieInTheWindow) {
    // Incremental processing around a position in the middle: a window of
    // a few intervals, which the views are told is all there is for now.
    c.settings.incremental = true;
    c.interval_shift = 10;  // short intervals: the window is a small part
    const int32_t middle = records() / 2;
    const int k = c.interval_shift;
    ASSERT_GT(records() >> k, 16) << "the recording must span more than a window";
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(middle), 0), 1);
    ASSERT_TRUE(c.run && c.run->busy);
    EXPECT_EQ(cts_source_state(c, cts_at_record(middle), 1000000, nullptr), csa_busy);
    const int32_t start = c.run->window_start, end = c.run->window_end;
    EXPECT_GT(start, 0);
    EXPECT_LT(end, records());
    struct bounds {
        int32_t start, end;
        int steps;
    } b{start, end, 0};
    int calls = 0;
    for (int32_t r = 0; r < records(); ++calls) {
        int32_t next = r;
        cts_for_each_function_entry(c, r, &next,
                                    [](void* p, const cts_replayed_step& s) {
                                        bounds& x = *static_cast<bounds*>(p);
                                        EXPECT_GE(cts_record_of(s.position), x.start);
                                        EXPECT_LT(cts_record_of(s.position), x.end);
                                        ++x.steps;
                                        return 0;
                                    },
                                    &b);
        ASSERT_GT(next, r);
        r = next;
    }
    EXPECT_GT(b.steps, 0);
    EXPECT_LE(calls, 2 + ((end - start) >> k)) << "before and after the window the walk jumps";
}

TEST_F(cts_views, TheFunctionStatisticInContextTrackingModeIsTheProgramsOwn) {
    teval_cts_install(teval_cts_services{test_prepare, test_replay});
    teval_settings_reset();
    // The trace records themselves say nothing: every record is a plain
    // fetch without marks, so what the statistic finds comes from CTS.
    fake_source fs;
    for (int32_t i = 0; i < records(); ++i) fs.add(rec_->entries[size_t(i)].address, 0, int64_t(i) * 10);
    ASSERT_EQ(teval_cts().prepare_position(fs.src, teval_cts_any_position, nullptr), tca_ready);
    teval_init(st, &fs.cell, tem_function, false, 1, -1, -1);
    ASSERT_EQ(st.cts_mode, 1);
    teval_restart(st, true);
    int r = ter_more;
    for (int i = 0; i < 1000 && r == ter_more; ++i) r = teval_run(fs.src, st, false);
    ASSERT_EQ(r, ter_done);
    EXPECT_EQ(st.status, tes_ok);
    EXPECT_EQ(st.total_time, int64_t(records() - 1) * 10);
    const call_model m = model_of(*rec_);
    for (const char* name : {"fill", "mix", "search"}) {
        const uint32_t f = function(name);
        const teval_entry* e = nullptr;
        for (int32_t i = 0; i < st.entry_count; ++i)
            if (teval_entry_live(st, i) && st.entries[size_t(i)].key_address == f) e = &st.entries[size_t(i)];
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->call_count, m.calls.at(f)) << name;
        EXPECT_EQ(e->time, m.time.at(f)) << name;
        EXPECT_EQ(e->open_count, 0) << name;
    }

    // The ordinary evaluation of the same records finds no function.
    teval_free(st);
    teval_init(st, &fs.cell, tem_function, false, 0, -1, -1);
    teval_settings().function_marking = true;
    teval_restart(st, true);
    r = ter_more;
    for (int i = 0; i < 1000 && r == ter_more; ++i) r = teval_run(fs.src, st, false);
    ASSERT_EQ(r, ter_done);
    for (int32_t i = 0; i < st.entry_count; ++i)
        if (teval_entry_live(st, i)) EXPECT_NE(st.entries[size_t(i)].key_address, function("fill"));
    teval_free(st);  // before the source goes
}

TEST(cts_views_defaults, WithoutContextTrackingNothingIsReplayed) {
    fake_source fs;
    int progress = 0;
    EXPECT_EQ(teval_cts_default_services.prepare_position(fs.src, teval_cts_any_position, &progress), tca_not_ready);
    EXPECT_EQ(progress, -1);
    int32_t next = 0;
    EXPECT_EQ(teval_cts_default_services.replay_step(5, &next, nullptr, nullptr), 0);
    EXPECT_EQ(next, 6);
    cts_state c;
    EXPECT_EQ(cts_source_state(c, cts_no_position, 100, nullptr), csa_not_ready) << "no source to replay";
    EXPECT_EQ(cts_for_each_function_entry(c, 0, &next, nullptr, nullptr), 0) << "nothing processed";
    EXPECT_EQ(next, 1);
}

}  // namespace
}  // namespace ksx::test
