// Shared pieces of the flow tests: target memory as a map of bytes behind
// the flow services, and a raw source over a vector of records.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "flow/flow_source.h"

namespace ksx::test {

// Stands in for the target and the trace hardware in the flow tests. services() hands out the
// object itself as the context, and the static callbacks turn it back through of(), so a test
// changes an answer by writing a field. The vector source works the same way through source.owner.
// Both give out pointers to themselves, so they must stay at one address for as long as a flow
// layer uses them. init() comes before set() or generate(), because it replaces the source and its
// load counter.
struct flow_memory {
    std::map<uint32_t, uint8_t> bytes;
    uint32_t core = 0;
    int reads = 0;
    int error = 4;  // the read error of a missing byte
    uint32_t markers = 0, markers_here = 0;
    uint32_t marker_address = 0xFFFFFFFF;
    int sample_layout = fsl_parent;
    int groups = 1;
    std::vector<std::vector<uint8_t>> samples;
    std::string data_trace_symbol_at;  // "" none; else "ADDR" in hex
    uint32_t data_trace_address = 0xFFFFFFFF;
    std::map<uint32_t, std::string> symbols;  // names of symbols starting at an address
    int changes = 0;
    void* owner = nullptr;  // the test that installed these services

    void put_words(uint32_t at, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            // Big-endian, as PowerPC code is fetched: 0x48000100 at 0x4000 is stored as 48 00 01
            // 00.
            for (int i = 0; i < 4; ++i) bytes[at + uint32_t(i)] = uint8_t(w >> (24 - 8 * i));
            at += 4;
        }
    }
    void put_bytes(uint32_t at, const std::vector<uint8_t>& b) {
        for (uint8_t v : b) bytes[at++] = v;
    }

    static flow_memory& of(void* c) { return *static_cast<flow_memory*>(c); }
    static uint32_t core_of(void* c) { return of(c).core; }
    static cpu_feature_flags features(void* c) {
        cpu_feature_flags f;
        if (of(c).core & fcb_ppc4xx) f.bits |= pf_ppc4xx;
        return f;
    }
    static int read(void* c, uint32_t a, uint32_t, uint8_t* out, uint32_t n) {
        flow_memory& m = of(c);
        ++m.reads;
        for (uint32_t i = 0; i < n; ++i) {
            auto it = m.bytes.find(a + i);
            // One missing byte fails the whole read, with the bytes before it already in out.
            // Tests therefore fill a whole code line before placing their few words.
            if (it == m.bytes.end()) return m.error;
            out[i] = it->second;
        }
        return 1;
    }
    static void report(void*) {}
    static uint32_t marker_types(void* c) { return of(c).markers; }
    static uint32_t markers_in(void* c, uint32_t a, uint32_t, uint32_t) {
        return a == of(c).marker_address ? of(c).markers_here : 0;
    }
    static bool symbol(void* c, uint32_t a, const char* prefix) {
        if (a == of(c).data_trace_address) return true;
        auto it = of(c).symbols.find(a);
        return it != of(c).symbols.end() && it->second.rfind(prefix, 0) == 0;
    }
    static int layout(void* c) { return of(c).sample_layout; }
    static int group_count(void* c) { return of(c).groups; }
    static const uint8_t* sample(void* c, int32_t k) {
        flow_memory& m = of(c);
        // The pointer leads into samples, so it holds only until that sample's vector is changed.
        return k >= 0 && size_t(k) < m.samples.size() ? m.samples[size_t(k)].data() : nullptr;
    }
    static const uint8_t* no_bus(void*, int32_t) { return nullptr; }
    static void changed(void* c) { ++of(c).changes; }
    flow_services services() {
        // Filled by position: core_of and marker_types, or layout and group_count, have the same
        // signature and would swap without a compile error.
        return {this,   core_of,    features, read,         report,      marker_types, markers_in,
                symbol, layout,     group_count, sample, no_bus, changed};
    }
};

// A raw source over records held in a vector, numbered from `first`.
struct flow_vector_source {
    std::vector<trace_record> records;
    int32_t first = 0, last = -1, reference = 0;
    uint32_t capacity = 0;
    int reads = 0;
    int32_t generated = 0;  // records made on reading: fetches at 0x1000 + 4n
    trace_source source;

    void generate(int32_t n) {
        records.clear();
        generated = n;
        first = 0;
        last = n - 1;
        capacity = uint32_t(n);
        ++source.load_counter;
    }

    void init() {
        source = trace_source{};
        source.live = 0;
        source.first = &first;
        source.last = &last;
        source.reference = &reference;
        source.capacity = &capacity;
        source.owner = this;
        source.state = [](trace_source& s, int* a) {
            if (a) *a = 0;
            const flow_vector_source& v = *static_cast<flow_vector_source*>(s.owner);
            return v.records.empty() && !v.generated ? int(tss_not_readable) : int(tss_unchanged);
        };
        source.read_record = [](trace_source& s, int32_t n, trace_record& out, uint32_t) {
            flow_vector_source& v = *static_cast<flow_vector_source*>(s.owner);
            ++v.reads;
            // Both ends are inclusive; this check also keeps the index into records below within
            // bounds.
            if (n < v.first || n > v.last) return int(trr_no_access);
            if (v.generated) {
                out = trace_record{};
                out.cycle = tcy_fetch;
                out.address = {0x1000 + 4 * uint32_t(n), trace_class_program};
                if (n == 0) out.sample_status = 0x40;
                return int(trr_ok);
            }
            // Record numbers need not start at 0: with first = -2, record -2 is element 0.
            out = v.records[size_t(n - v.first)];
            return int(trr_ok);
        };
    }
    void set(std::vector<trace_record> r, int32_t from = 0) {
        records = std::move(r);
        // Must be cleared, since read_record looks at it first and would go on making fetches
        // instead of using the vector.
        generated = 0;
        first = from;
        // Three records from -2 give last = 0; an empty vector gives last = from - 1, a range that
        // holds no record.
        last = from + int32_t(records.size()) - 1;
        capacity = uint32_t(records.size());
        ++source.load_counter;
    }
};

}  // namespace ksx::test
