// Shared set-up of the model-service tests: the core with the file layer on
// a scratch directory, a fresh simulator instance that loads libraries
// through the host's dlopen, and the tests' own models (tests/simul/models,
// built as .so files) loaded with arguments.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/file_test_support.h"
#include "platform/posix_library.h"
#include "simul/simul_bus.h"
#include "simul/simul_instance.h"
#include "simul/simul_models.h"
#include "simul/simul_ports.h"
#include "simul/simul_run.h"
#include "simul/simul_services.h"
#include "simul/simul_time.h"
#include "support/simul_doubles.h"

namespace ksx::test {

// What the tests' neighbours of the model side answer.
struct test_neighbours {
    // The lambdas in table() capture nothing and ignore their context pointer, so what they answer
    // has to live in statics. A test fills these before it runs the simulator; the answers are
    // read at the time of each call, so a change in the middle of a test takes effect at once.
    static inline std::vector<simul_map_block> map;
    static inline std::vector<simul_address_range> channels;
    static inline std::vector<simul_data_breakpoint> breakpoints;
    static inline std::vector<uint32_t> hit_at;  // data-breakpoint hits at these addresses
    // One entry for each data-breakpoint query, in decimal and in the order of the callback's
    // arguments: address 0x100 with value 5, w 4 and d 1 is kept as "256:5:4:1".
    static inline std::vector<std::string> checks;
    static inline uint32_t trace_records = 0;
    static inline bool trace_recording = false;
    static inline int trace_mode = 0;
    static inline int starts = 0;
    // Statics outlive the fixture object, so SetUp calls this before each test. A static added
    // above has to be cleared here too, or one test's answers leak into the next.
    static void reset() {
        map.clear();
        channels.clear();
        breakpoints.clear();
        hit_at.clear();
        checks.clear();
        trace_records = 0;
        trace_recording = false;
        trace_mode = 0;
        starts = 0;
    }
    static simul_neighbours table() {
        // Starts from the full default table, so an entry not replaced below keeps the answer
        // simul_no_neighbours gives it.
        simul_neighbours n = simul_no_neighbours();
        n.memory_map = [](void*) { return map; };
        n.channel_addresses = [](void*) { return channels; };
        n.data_breakpoints = [](void*) { return breakpoints; };
        // The query is logged before the address is compared, so misses show up in checks as well.
        // Only the address decides about a hit; value, w and d are just recorded.
        n.data_breakpoint_hit = [](void*, uint32_t a, uint32_t v, int w, int d) {
            checks.push_back(std::to_string(a) + ":" + std::to_string(v) + ":" + std::to_string(w) + ":" +
                             std::to_string(d));
            for (uint32_t h : hit_at)
                if (h == a) return true;
            return false;
        };
        // Nothing is started here; a test sees from the counter how often a start was asked for.
        n.start_target = [](void*) { ++starts; };
        n.bus_trace_records = [](void*) { return trace_records; };
        n.bus_trace_recording = [](void*) { return trace_recording; };
        n.bus_trace_mode = [](void*) { return trace_mode; };
        return n;
    }
};

struct simul_test : file_test {
    std::unique_ptr<simul_instance> s;

    void SetUp() override {
        // The base fixture comes first and the instance is built on top of it; TearDown undoes
        // this in reverse.
        file_test::SetUp();
        test_neighbours::reset();
        s = std::make_unique<simul_instance>();
        s->libraries = posix_library_services;
        s->neighbours = test_neighbours::table();
    }
    void TearDown() override {
        // The instance is destroyed while the base fixture is still set up, so its destructor runs
        // before file_test takes its own state down.
        s.reset();
        file_test::TearDown();
    }

    // The SIMUL_ functions take this record instead of the instance. It points into *s and is
    // valid only until TearDown.
    simul_processor_record* proc() { return &s->processor.record; }

    static std::string model_path(const std::string& name) {
        return std::string(KESTREL_TEST_MODELS) + "/" + name + ".so";
    }

    // The arguments of a SIM.LOAD as the record carries them (values 0).
    struct load_record {
        // The record holds raw pointers into the members below, so this object has to outlive each
        // use of the record. A copy would still point into its source.
        std::vector<std::string> texts;
        std::vector<char*> argv;
        std::string line;
        std::vector<simul_word> zeros32;
        std::vector<uint64_t> zeros64;
        simul_callback_record record{};
        explicit load_record(std::vector<std::string> words) : texts(std::move(words)) {
            // By reference, because argv needs the address of the stored string; a loop copy would
            // leave dangling pointers.
            for (auto& t : texts) {
                argv.push_back(t.data());
                // Words are joined by single blanks without quoting: "m.so", "a", "b" become "m.so
                // a b". A word that itself contains a blank is still one argv entry.
                line += (line.empty() ? "" : " ") + t;
            }
            // One zero for each word, so the value arrays can be indexed like argv.
            zeros32.assign(texts.size(), 0);
            zeros64.assign(texts.size(), 0);
            simul_command_record& c = record.x.command;
            c.command_line = line.c_str();
            c.argc = simul_word(texts.size());
            c.argv = argv.data();
            // The five 32-bit fields share one array, and the three 64-bit ones below share
            // another; a write through one field would show in its siblings.
            c.value32 = c.address32 = c.integer32 = c.zero32 = c.number32 = zeros32.data();
            c.address64 = c.number64 = c.time64 = zeros64.data();
        }
    };

    // Loads one of the tests' models with arguments.
    simul_model* load(const std::string& name, std::vector<std::string> args = {}) {
        // As in a main function, word 0 is the path of the library and the caller's arguments
        // count from 1, so argc is one more than args.size().
        args.insert(args.begin(), model_path(name));
        load_record r(std::move(args));
        // The record and its strings end with this function, so a model that needs an argument
        // later has to copy it while it loads.
        return simul_model_load(*s, model_path(name).c_str(), r.record);
    }

    // An exported function of a loaded model.
    template <class F>
    static F entry(simul_model* m, const char* name) {
        // The cast checks nothing: F has to match the exported function's real signature.
        return reinterpret_cast<F>(posix_library_symbol(m->library, name, nullptr));
    }

    static std::string last_area0() { return area0_lines().empty() ? std::string() : area0_lines().back(); }
    // Looks for a part of a line in all the lines, where last_area0 gives only the newest.
    static bool area0_has(const std::string& text) {
        for (const std::string& l : area0_lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// The probe model's exported functions.
struct probe {
    // Not owned. Each call below looks its symbol up again through this pointer, so the model has
    // to stay loaded while the probe is used.
    simul_model* model;
    const char* log() const { return simul_test::entry<const char* (*)()>(model, "probe_log")(); }
    void clear() const { simul_test::entry<void (*)()>(model, "probe_clear")(); }
    simul_handle timer() const { return simul_test::entry<simul_handle (*)()>(model, "probe_timer")(); }
    void* block() const { return simul_test::entry<void* (*)()>(model, "probe_block")(); }
    simul_handle file() const { return simul_test::entry<simul_handle (*)()>(model, "probe_file")(); }
    simul_handle last_handle() const { return simul_test::entry<simul_handle (*)()>(model, "probe_last_handle")(); }
    void answer(int result, simul_word data, int wait) const {
        simul_test::entry<void (*)(int, simul_word, int)>(model, "probe_answer")(result, data, wait);
    }
    void command_answer(int a) const { simul_test::entry<void (*)(int)>(model, "probe_command_answer")(a); }
    bool logged(const std::string& text) const { return std::string(log()).find(text) != std::string::npos; }
};

}  // namespace ksx::test
