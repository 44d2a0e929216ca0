// Shared pieces of the trace tests: a store on a scripted on-chip ring, so
// that the methods can be driven without a simulated target.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/recovery.h"
#include "traceview/trace_tables.h"

namespace ksx::test {

// A ring as the simulator's bus trace keeps it: the target "runs" by
// feeding entries, which land only while recording is on.
struct fake_ring {
    int family = ocf_simulator;
    bool accessible = true;
    bool running = false;
    std::vector<onchip_entry> ring;
    uint32_t next = 0;
    bool wrapped = false;
    bool recording = false;
    int mode = 0;
    int record_calls = 0;
    int clears = 0;

    void feed(const onchip_entry& e) {
        if (!recording || ring.empty()) return;
        ring[next] = e;
        if (++next == ring.size()) {
            next = 0;
            wrapped = true;
            if (mode >= 1) recording = false;
        }
    }
    // n fetches at 0x1000, 0x1004 ... with times 1000 ps apart.
    void run_fetches(int n, uint32_t from = 0x1000) {
        for (int i = 0; i < n; ++i) feed({uint64_t(i + 1) * 1000, from + 4 * uint32_t(i), 0x38600000u + uint32_t(i), 4, occ_fetch});
    }

    static fake_ring& of(void* c) { return *static_cast<fake_ring*>(c); }
    static int fam(void* c) { return of(c).family; }
    static bool acc(void* c) { return of(c).accessible; }
    static bool run(void* c) { return of(c).running; }
    static void record(void* c, bool on, uint32_t size, int mode) {
        fake_ring& f = of(c);
        ++f.record_calls;
        if (!on) {
            f.recording = false;
            return;
        }
        if (f.ring.size() != size) {
            f.ring.assign(size, onchip_entry{});
            f.next = 0;
            f.wrapped = false;
        }
        f.mode = mode;
        f.recording = !(mode >= 1 && f.wrapped);
    }
    static void clear(void* c) {
        fake_ring& f = of(c);
        ++f.clears;
        f.next = 0;
        f.wrapped = false;
    }
    static onchip_ring_status status(void* c) {
        const fake_ring& f = of(c);
        return {uint32_t(f.ring.size()), f.next, f.wrapped};
    }
    static bool entry(void* c, uint32_t i, onchip_entry* out) {
        const fake_ring& f = of(c);
        if (i >= f.ring.size()) return false;
        *out = f.ring[i];
        return true;
    }
    onchip_target_services services() { return {this, fam, acc, run, record, clear, status, entry}; }
};

struct trace_test : core_test {
    static inline trace_store* current = nullptr;
    static trace_store& store_fn() { return *current; }

    trace_store t;
    fake_ring ring;

    void SetUp() override {
        core_test::SetUp();
        current = &t;
        trace_store_reset(t);
        t.method_keywords = trace_tables<store_fn>::method_keywords;
        t.onchip.target = ring.services();
    }
    void TearDown() override {
        current = nullptr;
        core_test::TearDown();
    }
    // Runs f and gives the message key it raised ("" when none).
    template <typename F>
    std::string raised(F f) {
        msg_state().last_key.clear();
        try {
            f();
        } catch (const command_abort&) {
            return msg_state().last_key.empty() ? "(abort)" : msg_state().last_key;
        }
        return "";
    }
    trace_record read(trace_source& s, int32_t n) {
        trace_record r;
        EXPECT_EQ(trace_source_read(s, n, r, trf_all), 0);
        return r;
    }
};

}  // namespace ksx::test
