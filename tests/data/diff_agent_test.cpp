// The differential transfer on the simulator with our agent, driven
// in process: a data area in a word-addressed class (the agent is given
// its address in words, this side writes and reads it in bytes), and the
// full fallback of a run too complex for segments, whose progress goes on
// from where the differential part left it.
#include <cstring>
#include <vector>

#include "app/debugger_install.h"
#include "core/input_queue.h"
#include "core/screen_state.h"
#include "data/diff_download.h"
#include "debug/address_classes.h"
#include "debug/backend_select.h"
#include "debug/debugger_start.h"
#include "debug/debug_fixture.h"
#include "debug/system_modes.h"
#include "debug/target_memory.h"
#include "loaders/load_frame.h"
#include "loaders/load_job.h"
#include "sim/sim_backend.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"

namespace ksx::test {
namespace {

constexpr uint32_t page = 16384;

// Between the debugger and the simulator: memory requests of a
// word-addressed class (offset = unit number x 4) reach the simulator's
// data memory at base / 4 + (offset - base), where the agent reads and
// writes them through R3; every write request is counted with the
// progress shown when it was sent.
struct word_window {
    target_handler inner;
    uint32_t base = 0;
    int window_requests = 0;
    std::vector<int> progress_at_write;
    std::vector<std::string> text_at_write;

    static int handle(void* self, link_request& r, request_length_word length, uint32_t module_address) {
        auto& w = *static_cast<word_window*>(self);
        const uint8_t code = link_request_code(r);
        const bool memory = code == link_code_read_memory || code == link_code_write_memory;
        if (code == link_code_write_memory) {
            w.progress_at_write.push_back(queue().progress);
            w.text_at_write.push_back(queue().progress_text);
        }
        if (!memory || !class_word_addressed(link_access_class(r)))
            return w.inner.fn(w.inner.backend, r, length, module_address);
        ++w.window_requests;
        const uint32_t address = link_address(r), cls = link_access_class(r);
        const uint8_t space = r.bytes[link_field::space];
        put_u32le(r.bytes + link_field::address, w.base / 4 + (address - w.base));
        put_u32le(r.bytes + link_field::access_class, class_d);
        r.bytes[link_field::space] = 0;
        const int n = w.inner.fn(w.inner.backend, r, length, module_address);
        put_u32le(r.bytes + link_field::address, address);
        put_u32le(r.bytes + link_field::access_class, cls);
        r.bytes[link_field::space] = space;
        return n;
    }
    static bool serves(void* self, uint8_t code) {
        const target_handler& in = static_cast<word_window*>(self)->inner;
        return !in.serves || in.serves(in.backend, code);
    }
};

struct diff_agent_sim : debug_test {
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    word_window window;
    diff_state st;
    load_job job;

    void SetUp() override {
        debug_test::SetUp();
        sim_services_reset();
        sim_install_model_services(simul_sim_services(*target));
        sim_engine_reset();
        sim_backend_reset();
        debugger_backends_install(d);
        interface_line_parse(d, "SIM");
        debugger_startup(d);
        system_cpu_select(d, 128);  // MPC7400
        ASSERT_EQ(system_up(d), 1);
        window.inner = d.backend.installed;
        d.backend.installed = {word_window::handle, &window, word_window::serves, "window"};
        job.debugger = &d;
        load_settings_reset(job.settings);
        load_job_init(job, false, link_transfer_max);
        job.address.mode = class_d;
    }
    void TearDown() override {
        sim_services_reset();
        debug_test::TearDown();
    }
    static address_value at(uint32_t offset, uint32_t cls = class_d) {
        address_value a{};
        a.kind = adr_kind_std;
        a.offset = offset;
        a.mode = cls;
        return a;
    }
    void write(uint32_t offset, const std::vector<uint8_t>& bytes) {
        for (uint32_t done = 0; done < bytes.size(); done += 4096) {
            const uint32_t n = std::min<uint32_t>(4096, uint32_t(bytes.size()) - done);
            ASSERT_EQ(mem_write(d, at(offset + done), n, 0, bytes.data() + done, mwm_write), 1);
        }
    }
    std::vector<uint8_t> read(uint32_t offset, uint32_t length) {
        std::vector<uint8_t> out(length);
        for (uint32_t done = 0; done < length; done += 4096) {
            const uint32_t n = std::min<uint32_t>(4096, length - done);
            EXPECT_EQ(mem_read(d, at(offset + done), n, 0, out.data() + done), 1);
        }
        return out;
    }
    // The transfer in mode 2 with the agent at `agent` (8 KB) and its data
    // area given.
    int transfer(uint32_t agent, const address_value& data, uint32_t data_size) {
        load_settings& s = job.settings;
        s.diff_mode = 2;
        s.diff_agent_given = true;
        s.diff_agent = at(agent);
        s.diff_agent_size = 0x2000;
        s.diff_data_given = true;
        s.diff_data = data;
        s.diff_data_size = data_size;
        return diff_download(st, job);
    }
    static std::vector<uint8_t> pattern(uint32_t n, uint32_t seed) {
        std::vector<uint8_t> v(n);
        uint32_t x = seed;
        for (auto& b : v) {
            x = x * 1103515245u + 12345u;
            b = uint8_t(x >> 16);
        }
        return v;
    }
};

TEST_F(diff_agent_sim, a_word_addressed_data_area_reaches_the_agent_in_words) {
    constexpr uint32_t program = 0x00100000, agent = 0x00200000, seen_at = 0x00300000;
    // The area as this side addresses it: four bytes per unit.
    window.base = seen_at * 4;
    const auto old_bytes = pattern(2 * page, 1);
    auto new_bytes = old_bytes;
    for (uint32_t i = 100; i < 140; ++i) new_bytes[i] ^= 0x5A;
    new_bytes[page + 7] = 0;
    write(program, old_bytes);
    diff_image_store(st, program, uint32_t(old_bytes.size()), old_bytes.data());
    diff_commit(st);
    diff_image_store(st, program, uint32_t(new_bytes.size()), new_bytes.data());

    EXPECT_EQ(transfer(agent, at(window.base, class_spr), 0x4000), 0);
    EXPECT_EQ(read(program, uint32_t(new_bytes.size())), new_bytes);
    // Requests, checksums and blocks went through the word-addressed area.
    EXPECT_GT(window.window_requests, 0);
}

TEST_F(diff_agent_sim, a_run_too_complex_for_segments_goes_in_full_and_its_progress_goes_on) {
    // The first run goes as differences and moves the bar; the second has
    // 1,025 pages whose checksums alternate between equal and different,
    // one segment more than a run may have, so every run goes in full.
    constexpr uint32_t first = 0x00100000, second = 0x00800000, agent = 0x00600000, data = 0x00610000;
    constexpr uint32_t first_pages = 64, second_pages = 1025;
    const auto old_first = pattern(first_pages * page, 2);
    auto new_first = old_first;
    for (uint32_t p = 0; p < first_pages; ++p) new_first[p * page + 9] ^= 1;
    write(first, old_first);
    const auto old_second = pattern(second_pages * page, 3);
    auto held = old_second;
    for (uint32_t p = 1; p < second_pages; p += 2) held[p * page] ^= 0xFF;
    write(second, held);
    diff_image_store(st, first, uint32_t(old_first.size()), old_first.data());
    diff_image_store(st, second, uint32_t(old_second.size()), old_second.data());
    diff_commit(st);
    diff_image_store(st, first, uint32_t(new_first.size()), new_first.data());
    diff_image_store(st, second, uint32_t(old_second.size()), old_second.data());

    window.progress_at_write.clear();
    window.text_at_write.clear();
    screen().version = 68;  // a screen side that shows the bar
    EXPECT_EQ(transfer(agent, at(data), 0x8000), 0);
    screen().version = 0;
    EXPECT_EQ(read(first, uint32_t(new_first.size())), new_first);
    EXPECT_EQ(read(second, uint32_t(old_second.size())), old_second);
    // The second run's check showed the share the first run moved; every
    // full write shows at least that much.
    int checked = -1;
    std::vector<int> full;
    for (size_t i = 0; i < window.text_at_write.size(); ++i) {
        if (window.text_at_write[i] == "checking differential...") checked = window.progress_at_write[i];
        if (window.text_at_write[i] == "loading full...") full.push_back(window.progress_at_write[i]);
    }
    EXPECT_GT(checked, 0);
    ASSERT_GT(full.size(), 1u);
    for (const int p : full) EXPECT_GE(p, checked);
}

}  // namespace
}  // namespace ksx::test
