// Shared set-up of the debugger tests, for every test of the debugger core:
//
// - `debug_test`: the core's modules at their start, the message texts
//   loaded, one `debugger_state` on a fake millisecond clock (a sleep moves
//   the clock on), the local answerer installed;
// - `request_recorder`: wraps the installed back-end and records every
//   request that reaches it (code, options, parameters, length word, the
//   bytes sent, the result and the reply length);
// - `fake_backend`: a scripted back-end: per request code a queue of
//   answers (result, reply data, reply length; the last one repeats), the
//   codes it serves, and every record it saw;
// - `fake_controller`: the probe link's controller request of a probe with
//   a controller: answers at a given time on the fake clock (or never), and
//   counts sends and status polls;
// - `ppc_program`: a PowerPC program built at test time from
//   tests/debug/programs/ with tools/ppcref.py, its `objcopy -O binary`
//   image and its symbols from powerpc-linux-gnu-nm;
// - `tool_output`: what an outside tool printed.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "debug/debugger_state.h"
#include "support/message_texts.h"
#include "support/scratch_dir.h"

namespace ksx::test {

// --- the clock ----------------------------------------------------------------------

struct debug_clock {
    static inline uint32_t now = 0;
    static inline int sleeps = 0;
    static inline int yields = 0;
    static inline int link_polls = 0;
    static uint32_t ticks() { return now; }
    // The core's sleep: n + 1 ms; 0 yields, which gives the processor
    // away for a millisecond.
    static void sleep(int ms) {
        if (ms == 0) {
            ++yields;
            ++now;
            return;
        }
        ++sleeps;
        now += uint32_t(ms) + 1;
    }
    static void link_poll() { ++link_polls; }
    static void reset() {
        now = 0;
        sleeps = yields = link_polls = 0;
    }
};

// --- recording ---------------------------------------------------------------------------

struct recorded_request {
    uint8_t code = 0, option = 0, core_select = 0, slot_byte = 0, header_length = 0;
    uint32_t params[5] = {};
    request_length_word length{};
    std::vector<uint8_t> data;  // the data bytes sent (beyond offset 144)
    uint8_t head[144] = {};     // the header as sent (option bytes, run options ...)
    uint8_t result = 0;         // as the back-end answered
    int reply_length = 0;
};

inline recorded_request record_of(const link_request& r, request_length_word length) {
    recorded_request e;
    e.code = link_request_code(r);
    e.option = link_request_option(r);
    e.core_select = link_core_select(r);
    e.slot_byte = link_slot_byte(r);
    e.header_length = link_header_length(r);
    for (int i = 0; i < 5; ++i) e.params[i] = link_param(r, i + 1);
    std::memcpy(e.head, r.bytes, sizeof e.head);
    e.length = length;
    const uint32_t sent = request_send_length(length);
    if (sent > link_field::data) e.data.assign(link_data(r), link_data(r) + (sent - link_field::data));
    return e;
}

struct request_recorder {
    target_handler inner;
    std::vector<recorded_request> log;

    static int handle(void* self, link_request& r, request_length_word length, uint32_t module_address) {
        auto& rec = *static_cast<request_recorder*>(self);
        recorded_request e = record_of(r, length);
        e.reply_length = rec.inner.fn(rec.inner.backend, r, length, module_address);
        e.result = link_result(r);
        rec.log.push_back(std::move(e));
        return rec.log.back().reply_length;
    }
    static bool serves(void* self, uint8_t code) {
        const target_handler& in = static_cast<request_recorder*>(self)->inner;
        return !in.serves || in.serves(in.backend, code);
    }
    // Wraps the back-end of a slot, so that a new selection installs the
    // recording again (a CPU change selects the back-end anew).
    void wrap_slot(debugger_state& d, backend_slot slot) {
        inner = d.backend.slots[slot];
        d.backend.slots[slot] = {handle, this, serves, "recording"};
        d.backend.installed = d.backend.slots[slot];
    }
    // Wraps the back-end that is installed now.
    void wrap(debugger_state& d) {
        inner = d.backend.installed;
        d.backend.installed = {handle, this, serves, "recording"};
    }
    // The probe mode code of a mode request.
    static int mode_of(const recorded_request& e) { return e.option | (e.core_select << 8); }
    std::vector<uint8_t> codes() const {
        std::vector<uint8_t> out;
        for (const recorded_request& e : log) out.push_back(e.code);
        return out;
    }
};

// --- a scripted back-end ---------------------------------------------------------------------

struct fake_reply {
    uint8_t result = link_result_done;
    std::vector<uint8_t> data = {};  // written at offset 144
    int reply_length = -1;           // -1: the length accepted
};

struct fake_backend {
    std::map<uint8_t, std::deque<fake_reply>> script;
    std::set<uint8_t> served;        // empty: every code
    std::vector<recorded_request> seen;

    void answer(uint8_t code, fake_reply reply) { script[code].push_back(std::move(reply)); }

    static int handle(void* self, link_request& r, request_length_word length, uint32_t) {
        auto& f = *static_cast<fake_backend*>(self);
        f.seen.push_back(record_of(r, length));
        fake_reply reply;
        auto it = f.script.find(link_request_code(r));
        if (it != f.script.end() && !it->second.empty()) {
            reply = it->second.front();
            if (it->second.size() > 1) it->second.pop_front();
        }
        link_set_result(r, reply.result);
        if (!reply.data.empty())
            std::memcpy(link_data(r), reply.data.data(), std::min(reply.data.size(), link_request_data_size));
        return reply.reply_length >= 0 ? reply.reply_length : int(request_reply_limit(length));
    }
    static bool serves(void* self, uint8_t code) {
        const auto& f = *static_cast<fake_backend*>(self);
        return f.served.empty() || f.served.count(code) != 0;
    }
    target_handler handler() { return {handle, this, serves, "fake"}; }
};

// A breakpoint handler of the core back-end (on-chip or hard comparators)
// that takes every list.
inline int take_all_breakpoints(debugger_state&, breakpoint_record* const*, int, int*) { return bhr_done; }

// --- a scripted probe controller ------------------------------------------------------------------

struct fake_controller {
    static constexpr uint32_t never = 0xFFFFFFFFu;
    uint8_t result = link_result_done;  // the answer
    uint32_t answer_at = 0;             // fake-clock time from which requests are answered
    int sends = 0;
    int polls = 0;
    std::vector<recorded_request> seen;

    static int handle(void* self, link_request& r, request_length_word length, uint32_t) {
        auto& c = *static_cast<fake_controller*>(self);
        if (link_slot_byte(r) & link_slot_status_poll) ++c.polls;
        else {
            ++c.sends;
            c.seen.push_back(record_of(r, length));
        }
        if (c.answer_at != never && debug_clock::now >= c.answer_at) link_set_result(r, c.result);
        return int(request_reply_limit(length));
    }
    target_handler handler() { return {handle, this, nullptr, "fake controller"}; }
};

// --- the fixture --------------------------------------------------------------------------------

struct debug_test : core_test {
    std::unique_ptr<debugger_state> state = std::make_unique<debugger_state>();
    debugger_state& d = *state;

    void SetUp() override {
        core_test::SetUp();
        testing_support::load_message_texts();
        debug_clock::reset();
        d.services.ticks_ms = debug_clock::ticks;
        d.services.sleep_ms = debug_clock::sleep;
        d.services.link_poll = debug_clock::link_poll;
        debugger_state_reset(d);
        request_ring_allocate(d, 1);
        shown.clear();
        host().area_line = [](const char* text, const char*, int, int) { shown.push_back(text); };
    }

    // Every line that entered message area 0 in this test (trailing blanks
    // dropped).
    static inline std::vector<std::string> shown;
    // The lines from position `from` of `shown` on.
    static std::vector<std::string> shown_since(size_t from) {
        return std::vector<std::string>(shown.begin() + long(from), shown.end());
    }

    // A probe with a controller: six slots, the controller handler over
    // the given controller, asynchronous requests.
    void controller_probe(fake_controller& c) {
        d.backend.controller_link = c.handler();
        request_ring_allocate(d, link_ring_slots);
        backend_select(d, bf_controller);
        d.ring.asynchronous = true;
    }

    static const std::vector<std::string>& area_lines() { return shown; }
};

// --- outside tools ---------------------------------------------------------------------------------

// The standard output of a shell command (its errors dropped); empty when
// it cannot be started.
inline std::string tool_output(const std::string& cmd) {
    FILE* f = popen((cmd + " 2>/dev/null").c_str(), "r");
    std::string out;
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

// --- a PowerPC program ------------------------------------------------------------------------------

struct ppc_program {
    std::string error;                       // why there is no program (tools missing ...)
    uint32_t base = 0;                       // address of the image's first byte
    std::vector<uint8_t> image;              // objcopy -O binary
    std::map<std::string, uint32_t> symbols; // powerpc-linux-gnu-nm

    // Builds tests/debug/programs/<name> once per test program.
    static const ppc_program& get(const std::string& name) {
        static std::map<std::string, std::unique_ptr<ppc_program>> built;
        auto& p = built[name];
        if (!p) {
            p = std::make_unique<ppc_program>();
            p->build(name);
        }
        return *p;
    }

private:
    static int run(const std::string& cmd, std::string* out = nullptr) {
        FILE* f = popen((cmd + " 2>&1").c_str(), "r");
        if (!f) return -1;
        char buf[512];
        std::string text;
        while (std::fgets(buf, sizeof buf, f)) text += buf;
        if (out) *out = text;
        return pclose(f);
    }

    void build(const std::string& name) {
        scratch_dir dir;
        const std::string src = std::string(KESTREL_SOURCE_TREE) + "/tests/debug/programs/" + name;
        const std::string elf = dir / "prog.elf", bin = dir / "prog.bin";
        std::string out;
        if (run("python3 '" + std::string(KESTREL_SOURCE_TREE) + "/tools/ppcref.py' build '" + src + "' -o '" + elf +
                "'", &out) != 0) {
            error = "ppcref.py build failed: " + out;
            return;
        }
        if (run("powerpc-linux-gnu-objcopy -O binary '" + elf + "' '" + bin + "'", &out) != 0) {
            error = "objcopy failed: " + out;
            return;
        }
        const std::string bytes = dir.read("prog.bin");
        image.assign(bytes.begin(), bytes.end());
        if (run("powerpc-linux-gnu-nm '" + elf + "'", &out) != 0) {
            error = "nm failed: " + out;
            return;
        }
        size_t at = 0;
        uint32_t lowest_text = 0xFFFFFFFFu;
        while (at < out.size()) {
            const size_t end = out.find('\n', at);
            const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? out.size() : end + 1;
            char type = 0;
            char sym[256];
            unsigned value = 0;
            if (std::sscanf(line.c_str(), "%x %c %255s", &value, &type, sym) == 3) {
                symbols[sym] = value;
                if ((type == 'T' || type == 't') && value < lowest_text) lowest_text = value;
            }
        }
        // The binary image starts at the lowest section, the text.
        base = lowest_text != 0xFFFFFFFFu ? lowest_text : 0;
        if (image.empty()) error = "empty image";
    }
};

}  // namespace ksx::test
