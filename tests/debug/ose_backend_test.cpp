// The OSE back-end against an in-process OSE debug client of the test's
// own (the client's operations with discovered targets, processes with
// states, memory, registers with invalid marks, breakpoint ids, and
// termination, errors and hits through the callbacks), with a log of every
// call.
#include <map>
#include <set>

#include "debug/debug_fixture.h"
#include "debug/ose_backend.h"

namespace ksx::test {
namespace {

// One discoverable target. Its place in the list gives its id: entry 0 is announced as target 1,
// entry 1 as target 2.
struct fake_target {
    std::string name, address;
    int port = 0;
    // Compared for equality with the running poll count, so a target is announced on that one poll
    // and not on later ones. A test that wants it discovered again has to set `polls` back to 0.
    int appears_at_poll = 1;
};

// The client's table holds plain function pointers, so the operations are static and reach their
// state through `current`. Tests steer the answers by changing the fields between requests and
// check the back-end by the order of lines in `calls`.
struct fake_osedb {
    std::vector<fake_target> targets;
    std::vector<osedb_process> processes;
    std::map<int32_t, uint32_t> registers;
    // Register numbers that a read hands back with the number replaced by -1 and the value left as
    // it came in.
    std::set<int32_t> invalid;
    // Keyed by address alone: the space of a read or write goes to the log but does not separate
    // contents. Bytes never written read as 0.
    std::map<uint32_t, uint8_t> memory;
    // Operations that fail while named here: start, define, connect, scope, intercept, read, write
    // and registers, the last covering both register directions. Other names have no effect.
    std::set<std::string> failing;
    // One line per logged call, in order. `get_address` writes none, so an address lookup does not
    // show in the expected lists, and a register write logs one line per register.
    std::vector<std::string> calls;
    // Ids count up from 1 and are not reused after a removal, so "clear_bp 2" in the log means the
    // second breakpoint placed.
    uint32_t next_bp = 1;
    int polls = 0;
    // Id of a target made by `define_target`. It has to stay above the number of discovered
    // targets, because `get_address` tests for it first and would otherwise hide one of them.
    int defined_id = 100;
    std::string defined_host;
    // The flags are not reset by delivery: each further notification request delivers the same
    // event until the test clears them.
    int defined_port = 0;
    // What the next notification request delivers.
    bool terminate_at_notify = false, error_at_notify = false, hit_at_notify = false;

    // Set by the fixture for the length of one test. An operation called while it is null would
    // dereference a null pointer.
    static inline fake_osedb* current = nullptr;
    static fake_osedb& f() { return *current; }
    void log(const std::string& s) { calls.push_back(s); }
    // Only the first scope string reaches the log, and an empty scope list gives an empty text.
    static std::string scope_text(const char* const* s, int n) { return n ? s[0] : ""; }

    static int start(ose_client_place* place, int timeout) {
        f().log("start " + std::to_string(timeout));
        if (f().failing.count("start")) return -1;
        place->client = current;
        return 0;
    }
    static void end(ose_client_place* place) {
        f().log("end");
        place->client = nullptr;
    }
    // Announces the targets due on this poll through the callback before returning, so the
    // back-end must be ready to record them while its own call is still in progress.
    static int poll(ose_client_place* place, int port, int age) {
        f().log("poll " + std::to_string(port) + " " + std::to_string(age));
        ++f().polls;
        for (size_t i = 0; i < f().targets.size(); ++i)
            if (f().targets[i].appears_at_poll == f().polls)
                place->callbacks->osecb_new_target(place, int(i + 1), f().targets[i].name.c_str());
        return 0;
    }
    // The new target is announced as "host:port" before its id is returned, so the callback runs
    // before the caller knows the id. A null name is logged as "-". When the call is set to fail,
    // the previously defined host and port stay as they were.
    static int define_target(ose_client_place* place, const char* name, const char* host, int port) {
        f().log(std::string("define ") + (name ? name : "-") + " " + host + ":" + std::to_string(port));
        if (f().failing.count("define")) return -1;
        f().defined_host = host;
        f().defined_port = port;
        const std::string shown = std::string(host) + ":" + std::to_string(port);
        place->callbacks->osecb_new_target(place, f().defined_id, shown.c_str());
        return f().defined_id;
    }
    static std::optional<osedb_target_description> connect(ose_client_place*, int target) {
        f().log("connect " + std::to_string(target));
        if (f().failing.count("connect")) return std::nullopt;
        return osedb_target_description{"t", "5.0"};
    }
    // Ids of discovered targets start at 1, so id 2 reads `targets[1]`. Zero, negative and too
    // large ids give no address.
    static std::optional<osedb_address> get_address(ose_client_place*, int target) {
        if (target == f().defined_id) return osedb_address{f().defined_host, f().defined_port};
        if (target < 1 || size_t(target) > f().targets.size()) return std::nullopt;
        return osedb_address{f().targets[size_t(target - 1)].address, f().targets[size_t(target - 1)].port};
    }
    static std::optional<std::vector<osedb_process>> list_processes(ose_client_place*, int) {
        f().log("list");
        return f().processes;
    }
    static int scope(ose_client_place*, int, const char* const* s, int n) {
        f().log("scope " + scope_text(s, n));
        return f().failing.count("scope") ? -1 : 0;
    }
    static int intercept(ose_client_place*, int, const char* const* s, int n) {
        f().log("intercept " + scope_text(s, n));
        return f().failing.count("intercept") ? -1 : 0;
    }
    static int resume(ose_client_place*, int, const char* const* s, int n) {
        f().log("resume " + scope_text(s, n));
        return 0;
    }
    // Logs the process id in decimal, unlike the hexadecimal scope texts: process 0x1a2 appears as
    // 418. The process state is left unchanged.
    static int single_step(ose_client_place*, int, uint32_t pid, int kind, int, int) {
        f().log("step " + std::to_string(pid) + " " + std::to_string(kind));
        return 0;
    }
    static int set_bp(ose_client_place*, int, const char* const* s, int n, const char* const*, int, uint32_t bid,
                      uint32_t address, void*, int, uint32_t* id) {
        char line[96];
        std::snprintf(line, sizeof line, "set_bp %s %u %x", scope_text(s, n).c_str(), unsigned(bid), unsigned(address));
        f().log(line);
        *id = f().next_bp++;
        return 0;
    }
    static int clear_bp(ose_client_place*, int, uint32_t id) {
        f().log("clear_bp " + std::to_string(id));
        return 0;
    }
    static std::optional<std::vector<uint8_t>> read_memory(ose_client_place*, int, uint32_t space, uint32_t address,
                                                           uint32_t length) {
        char line[96];
        std::snprintf(line, sizeof line, "read %x %x %u", unsigned(space), unsigned(address), unsigned(length));
        f().log(line);
        if (f().failing.count("read")) return std::nullopt;
        std::vector<uint8_t> out(length);
        for (uint32_t i = 0; i < length; ++i) out[i] = f().memory[address + i];
        return out;
    }
    static int write_memory(ose_client_place*, int, uint32_t space, uint32_t address, uint32_t length,
                            const uint8_t* data) {
        char line[96];
        std::snprintf(line, sizeof line, "write %x %x %u", unsigned(space), unsigned(address), unsigned(length));
        f().log(line);
        if (f().failing.count("write")) return -1;
        for (uint32_t i = 0; i < length; ++i) f().memory[address + i] = data[i];
        return 0;
    }
    // An invalid register does not fail the call; the caller has to look for the -1 in each entry,
    // as the value there is not meaningful.
    static int read_registers(ose_client_place*, int, uint32_t pid, osedb_register* regs, int count) {
        f().log("read_registers " + std::to_string(pid) + " " + std::to_string(count));
        if (f().failing.count("registers")) return -1;
        for (int i = 0; i < count; ++i) {
            if (f().invalid.count(regs[i].number)) regs[i].number = -1;
            else regs[i].value = f().registers[regs[i].number];
        }
        return 0;
    }
    // The failure check comes before the loop, so a failing write logs nothing and changes no
    // register.
    static int write_registers(ose_client_place*, int, uint32_t, const osedb_register* regs, int count) {
        if (f().failing.count("registers")) return -1;
        for (int i = 0; i < count; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "write_register %d=%x", int(regs[i].number), unsigned(regs[i].value));
            f().log(line);
            f().registers[regs[i].number] = regs[i].value;
        }
        return 0;
    }
    // Callbacks run inside the request, with termination last: the back-end still gets a 0 return
    // from a client whose target has just ended.
    static int notify(ose_client_place* place, int target, int) {
        f().log("notify");
        if (f().error_at_notify) place->callbacks->osecb_error(place, "a", "b", "c");
        if (f().hit_at_notify) place->callbacks->osecb_bp_hit(place, target, 7, 0x33);
        if (f().terminate_at_notify) place->callbacks->osecb_target_terminated(place, target);
        return 0;
    }

    // Filled by position, so the order must follow the members of `osedb_client`. `scope`,
    // `intercept` and `resume` have the same signature; exchanging them would compile and show up
    // only in the logs.
    static constexpr osedb_client ops = {start,       end,          poll,          define_target, connect,
                                         get_address, list_processes, scope,       intercept,     resume,
                                         single_step, set_bp,       clear_bp,      read_memory,   write_memory,
                                         read_registers, write_registers, notify};
};

// Joins the debugger of the base fixture, the back-end and the fake client. `r` serves as both
// request and reply buffer, so after `request` the data area holds the answer, and a test must
// fill it again before sending other data.
struct ose_test : debug_test {
    fake_osedb fake;
    ose_backend o;
    link_request r{};

    void SetUp() override {
        debug_test::SetUp();
        fake_osedb::current = &fake;
        o.debugger = &d;
        o.client = fake_osedb::ops;
        fake.targets = {{"alpha", "10.0.0.1", 1111}, {"beta", "10.0.0.2", 2222}};
        // The second process is named "#0x1a2", which is also the written form of the first one's
        // id, so a lookup by that text has two candidates. States 0x40, 0 and 0x41 differ so that
        // stepping and polling can be told apart.
        fake.processes = {{0x1a2, 7, 0x40, "worker"}, {0x55, 8, 0, "#0x1a2"}, {0x60, 9, 0x41, "blocked"}};
    }
    void TearDown() override {
        fake_osedb::current = nullptr;
        debug_test::TearDown();
    }
    int request(uint8_t code, uint32_t send = 16) {
        link_set_request_code(r, code);
        return ose_link_request(&o, r, request_length(send), 0);
    }
    // Sends the connection text with its terminating zero, which is counted in both the copy and
    // the request length. The buffer is cleared first so that no text of an earlier reply remains
    // behind it.
    int open(uint16_t mode, const std::string& text = "") {
        std::memset(r.bytes, 0, 1024);
        link_set_mode_code(r, mode);
        std::memcpy(link_data(r), text.c_str(), text.size() + 1);
        return request(link_code_system_mode, uint32_t(link_field::data + text.size() + 1));
    }
    std::string text() { return reinterpret_cast<const char*>(link_data(r)); }
    // `from` is a log size taken earlier. The log must not be cleared in between, or the start
    // would lie beyond its end.
    std::vector<std::string> calls_since(size_t from) {
        return std::vector<std::string>(fake.calls.begin() + long(from), fake.calls.end());
    }
    // Compares whole lines, so a line that merely contains the text does not count.
    bool shown_line(const std::string& line) {
        const auto& lines = area_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    using calls = std::vector<std::string>;
};

TEST_F(ose_test, the_connection_text_chooses_the_target) {
    // Name and port define the target; nothing is waited for, and no
    // discovery (no broadcast socket) is needed.
    open(2, "board:1234");
    EXPECT_EQ(link_result(r), link_result_done);
    EXPECT_EQ(fake.calls, (calls{"start 5", "define - board:1234", "connect 100", "scope *:*:*"}));
    EXPECT_EQ(debug_clock::sleeps, 0);
    EXPECT_TRUE(shown_line("connected to target board"));

    // No name: the first target discovered, after a wait of 2 s.
    fake.calls.clear();
    // Both targets are due on poll 1; without the reset the count would pass them by and nothing
    // would be discovered.
    fake.polls = 0;
    open(2, "");
    EXPECT_EQ(link_result(r), link_result_done);
    EXPECT_EQ(o.target_id, 1);
    // The leading "end" closes the session left open by the first part. Both polls are made
    // although the target is known after the first, and it is connected by its discovered id
    // without a define.
    EXPECT_EQ(fake.calls, (calls{"end", "start 5", "poll 50000 20", "poll 50000 20", "connect 1", "scope *:*:*"}));
    EXPECT_EQ(debug_clock::now, 2000u);
    EXPECT_TRUE(shown_line("connected to target 10.0.0.1"));

    // A name alone: the discovered target of that name gives its port.
    fake.polls = 0;
    // Due on the second poll, so its port is found only if polling goes on after the first round.
    fake.targets[1].appears_at_poll = 2;
    fake.calls.clear();
    open(2, "10.0.0.2");
    // Index 4 follows the end, the start and two polls. The text is matched with the target's
    // address, since its announced name is "beta", and port 2222 comes from there.
    EXPECT_EQ(fake.calls[4], "define - 10.0.0.2:2222");

    // None found.
    fake.polls = 0;
    fake.targets.clear();
    EXPECT_EQ(open(2, ""), 200);
    EXPECT_EQ(link_result(r), 149);
    EXPECT_EQ(text(), "No OSE target found");
}

TEST_F(ose_test, open_failures_answer_149_with_their_texts) {
    const struct {
        const char* failing;
        const char* text;
        const char* expected;
    } cases[] = {
        {"start", "board:1", "Cannot start OSE debug client"},
        {"define", "board:1", "Cannot define target board"},
        {"connect", "board:1", "Cannot connect to target board:1"},
        {"scope", "board:1", "Could not set scope to global"},
    };
    // Each case replaces the whole set of failures, so the steps before the named one succeed and
    // the text belongs to that step. For "board:1" the define message shows the host alone, the
    // connect message the full text.
    for (const auto& c : cases) {
        fake.failing = {c.failing};
        open(2, c.text);
        EXPECT_EQ(link_result(r), 149) << c.failing;
        EXPECT_EQ(text(), c.expected);
    }
    fake.failing.clear();
    open(8, "board:1");
    EXPECT_EQ(link_result(r), 149);
    EXPECT_EQ(text(), "SYStem.Up not available.");
}

TEST_F(ose_test, attach_finds_the_process_by_id_or_name) {
    // This text fits process 0x1a2 by id and process 0x55 by name. The expected result is the
    // first, so the id reading takes precedence.
    d.system.process_name = "#0x1a2";
    open(4, "board:1");
    EXPECT_EQ(link_result(r), link_result_done);
    EXPECT_EQ(o.process_id, 0x1a2u);
    EXPECT_EQ(o.block_id, 7u);
    // Skips the start, define and connect lines. The process must be looked up before the scope,
    // which is written with its id even when a name was given.
    EXPECT_EQ(calls_since(3), (calls{"list", "scope *:*:#0x1a2", "intercept *:*:#0x1a2"}));
    EXPECT_FALSE(o.running);

    d.system.process_name = "blocked";
    open(4, "board:1");
    EXPECT_EQ(o.process_id, 0x60u);

    // With the name empty the numeric id selects the process, and 0x55 becomes the scope
    // "*:*:#0x55".
    d.system.process_name.clear();
    d.system.process_id = 0x55;
    open(4, "board:1");
    EXPECT_EQ(o.scope, "*:*:#0x55");

    // Unknown: the command is abandoned with the text (no raise here).
    d.system.process_id = 0;
    d.system.process_name = "nope";
    open(4, "board:1");
    EXPECT_EQ(link_result(r), 120);
    EXPECT_EQ(text(), "OSE process nope not found.");

    // The process exists but cannot be stopped, which answers 149; the unknown process above
    // answers 120.
    d.system.process_name = "worker";
    fake.failing = {"intercept"};
    open(4, "board:1");
    EXPECT_EQ(link_result(r), 149);
    EXPECT_EQ(text(), "Could not intercept process worker (0x1a2)");
}

TEST_F(ose_test, state_polls_ask_the_target_every_fourth_time) {
    open(2, "board:1");
    request(link_code_go);
    const size_t from = fake.calls.size();
    // Three polls are answered from the back-end's own running state, with a first data byte of 1
    // and no client call. The fourth sends the notification request, whose hit turns that byte to
    // 0.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(request(link_code_status), 152);
        EXPECT_EQ(link_data(r)[0], 1);
    }
    EXPECT_EQ(fake.calls.size(), from);
    fake.hit_at_notify = true;
    request(link_code_status);
    EXPECT_EQ(calls_since(from), calls{"notify"});
    EXPECT_EQ(link_data(r)[0], 0);
    EXPECT_TRUE(shown_line("halted at process id 0x33"));
}

TEST_F(ose_test, a_debugged_process_polls_its_state_from_the_process_list) {
    d.system.process_name = "worker";
    open(4, "board:1");
    // The back-end believes the process halted after the attach; four polls are needed before it
    // reads the list and reports 1.
    fake.processes[0].state = 0;  // runs
    for (int i = 0; i < 4; ++i) request(link_code_status);
    EXPECT_EQ(link_data(r)[0], 1);
    fake.processes.erase(fake.processes.begin());
    for (int i = 0; i < 4; ++i) request(link_code_status);
    EXPECT_EQ(link_result(r), 120);
    EXPECT_EQ(text(), "OSE process 0x1a2 not found.");
}

TEST_F(ose_test, breakpoints_are_brought_in_line_in_order) {
    open(2, "board:1");
    // Rewrites the wanted list from the start; nothing reaches the client until a later go or
    // status request compares it with the placed list.
    auto want = [&](std::initializer_list<uint32_t> addresses) {
        o.wanted.count = 0;
        for (uint32_t a : addresses) o.wanted.entries[o.wanted.count++] = {a, 4};
    };
    want({0xA0, 0xB0, 0xC0});
    request(link_code_go);
    EXPECT_EQ(o.placed_count, 3);
    size_t from = fake.calls.size();
    // A0, B0 and C0 hold ids 1, 2 and 3. B0 is dropped, so id 2 is cleared before D0 is set as id
    // 4, and C0 moves from index 2 to 1 in the placed list.
    want({0xA0, 0xC0, 0xD0});
    for (int i = 0; i < 4; ++i) request(link_code_status);
    EXPECT_EQ(calls_since(from), (calls{"notify", "clear_bp 2", "set_bp *:*:* 0 d0"}));
    ASSERT_EQ(o.placed_count, 3);
    EXPECT_EQ(o.placed[0].address, 0xA0u);
    EXPECT_EQ(o.placed[1].address, 0xC0u);
    EXPECT_EQ(o.placed[2].address, 0xD0u);
    // Nothing changes: nothing is called.
    from = fake.calls.size();
    for (int i = 0; i < 4; ++i) request(link_code_status);
    EXPECT_EQ(calls_since(from), calls{"notify"});
    // Down: every breakpoint removed, the whole system resumed, then the end.
    from = fake.calls.size();
    open(0);
    EXPECT_EQ(calls_since(from), (calls{"clear_bp 1", "clear_bp 3", "clear_bp 4", "resume *:*:*", "end"}));
    EXPECT_FALSE(o.started);
}

TEST_F(ose_test, registers_in_the_target_byte_order) {
    open(2, "board:1");
    // Each value carries its register number, so a word in the reply shows which register it came
    // from: 0x101F is register 31.
    for (int32_t n = 0; n < 100; ++n) fake.registers[n] = 0x1000u + uint32_t(n);
    fake.invalid = {5};
    // The reply is 144 bytes of header and 36 words: 144 + 36 * 4 = 288. Words 0 to 31 are the
    // registers of the same number, word 32 repeats register 1, word 33 is register 96, word 34
    // stays 0 and word 35 is register 99.
    EXPECT_EQ(request(link_code_read_registers), 288);
    const uint8_t* w = link_data(r);
    EXPECT_EQ(get_u32be(w + 0), 0x1000u);
    EXPECT_EQ(get_u32be(w + 4 * 5), 0u);  // invalid
    EXPECT_EQ(get_u32be(w + 4 * 31), 0x101Fu);
    EXPECT_EQ(get_u32be(w + 4 * 32), 0x1001u);
    EXPECT_EQ(get_u32be(w + 4 * 33), 0x1000u + 96);
    EXPECT_EQ(get_u32be(w + 4 * 34), 0u);
    EXPECT_EQ(get_u32be(w + 4 * 35), 0x1000u + 99);

    // `byte` is an offset into the same 36-word layout, so 140 / 4 = word 35 selects register 99
    // and 132 / 4 = word 33 selects register 96. Returns the log of this one write.
    auto write = [&](uint8_t byte, uint32_t value) {
        fake.calls.clear();
        link_request_fill(r, link_code_write_register, 0, byte, 0, 4, 4);
        if (d.system.little_endian) put_u32le(link_data(r), value);
        else put_u32be(link_data(r), value);
        request(link_code_write_register, 150);
        return fake.calls;
    };
    // Bit 0x400 does not reach the target: 0x8400 is written as 0x8000.
    EXPECT_EQ(write(140, 0x8400), calls{"write_register 99=8000"});
    EXPECT_EQ(write(12, 0x1234), calls{"write_register 3=1234"});
    EXPECT_EQ(write(128, 0x77), calls{"write_register 1=77"});
    EXPECT_EQ(write(132, 0x3000), calls{"write_register 96=3000"});
    // Offset 136 is word 34, which has no register behind it, so no client call is made.
    EXPECT_EQ(write(136, 0x1), calls{});
    d.system.little_endian = true;
    EXPECT_EQ(write(12, 0xAABBCCDD), calls{"write_register 3=aabbccdd"});
    request(link_code_read_stop_registers);
    // The first word is register 96, which the write at offset 132 set to 0x3000; it now comes in
    // little-endian order.
    EXPECT_EQ(get_u32le(link_data(r)), 0x3000u);

    // Floating-point registers as halves.
    d.system.little_endian = false;
    // Floating-point register 2 is split over client registers 34 and 66. In the reply it takes 8
    // bytes from 2 * 8 = 16, the half from register 34 first.
    fake.registers[32 + 2] = 0x40090000;
    fake.registers[64 + 2] = 0x12345678;
    EXPECT_EQ(request(link_code_read_fpu_registers), 400);
    EXPECT_EQ(get_u32be(link_data(r) + 16), 0x40090000u);
    EXPECT_EQ(get_u32be(link_data(r) + 20), 0x12345678u);
    fake.calls.clear();
    // The buffer still holds the values just read. Only the first half of register 3, at 3 * 8 =
    // 24, is changed, so writing all 32 registers back must leave the others as they were.
    put_u32be(link_data(r) + 24, 0xDEAD0000u);
    request(link_code_write_fpu_registers, 144 + 256);
    EXPECT_EQ(fake.registers[32 + 3], 0xDEAD0000u);
    EXPECT_EQ(fake.registers[64 + 2], 0x12345678u);

    fake.failing = {"registers"};
    request(link_code_read_registers);
    EXPECT_EQ(link_result(r), 151);
    request(link_code_read_stop_registers);
    EXPECT_EQ(link_result(r), 120);
    EXPECT_EQ(text(), "reading pc failed");
}

TEST_F(ose_test, memory_in_the_client_space_with_the_failed_read_rule) {
    open(2, "board:1");
    link_request_fill(r, link_code_write_memory, 0, 0x4000, 0, 3, 1);
    std::memcpy(link_data(r), "\x01\x02\x03", 3);
    request(link_code_write_memory, 147);
    EXPECT_EQ(link_result(r), link_result_done);
    link_request_fill(r, link_code_read_memory, 0, 0x4000, 0, 3, 1);
    EXPECT_EQ(request(link_code_read_memory), 147);
    EXPECT_EQ(link_data(r)[2], 3);
    EXPECT_EQ(fake.calls.back(), "read 10001 4000 3");

    // The failed read covers 0x5000 to 0x503F. The next one asks for 0x5010 to 0x5013, inside it,
    // and must get the same answer 16 from memory of the failure.
    fake.failing = {"read"};
    link_request_fill(r, link_code_read_memory, 0, 0x5000, 0, 64, 1);
    EXPECT_EQ(request(link_code_read_memory), 16);
    EXPECT_EQ(link_result(r), 16);
    // Inside the failed range with another length: at once, no call.
    const size_t from = fake.calls.size();
    link_request_fill(r, link_code_read_memory, 0, 0x5010, 0, 4, 1);
    request(link_code_read_memory);
    EXPECT_EQ(link_result(r), 16);
    EXPECT_EQ(fake.calls.size(), from);

    // The read failure is still set, so an answer of not served instead of 16 shows that the
    // length is refused without trying the client.
    link_request_fill(r, link_code_read_memory, 0, 0, 0, 4097, 1);
    request(link_code_read_memory);
    EXPECT_EQ(link_result(r), link_result_not_served);
}

TEST_F(ose_test, step_go_and_break) {
    d.system.process_name = "worker";
    open(4, "board:1");
    o.wanted.count = 1;
    o.wanted.entries[0] = {0x100, 4};
    size_t from = fake.calls.size();
    request(link_code_single_step);
    EXPECT_EQ(link_result(r), link_result_done);
    // The state is checked through the list before the step, and the wanted breakpoint is not
    // placed for a step.
    EXPECT_EQ(calls_since(from), (calls{"list", "step 418 2"}));

    from = fake.calls.size();
    request(link_code_go);
    // The breakpoint must be in place before the process resumes, or it could run past it. The 7
    // is the block id found at the attach.
    EXPECT_EQ(calls_since(from), (calls{"set_bp *:*:#0x1a2 7 100", "resume *:*:#0x1a2"}));
    EXPECT_TRUE(o.running);
    from = fake.calls.size();
    request(link_code_break);
    // Breakpoints are removed only after the intercept, when the process has stopped.
    EXPECT_EQ(calls_since(from), (calls{"list", "intercept *:*:#0x1a2", "clear_bp 1"}));
    EXPECT_FALSE(o.running);

    // State 0 is a running process and 0x42 a blocked one. Each refuses the step with its own
    // text, whereas 0x40 above allowed it.
    fake.processes[0].state = 0;
    request(link_code_single_step);
    EXPECT_EQ(link_result(r), 120);
    EXPECT_EQ(text(), "process not intercepted");
    fake.processes[0].state = 0x42;
    request(link_code_single_step);
    EXPECT_EQ(link_result(r), 120);
    EXPECT_EQ(text(), "process blocked - single step not available");

    // The same text as for a failed attach, but under a break request the result is 120 instead of
    // 149.
    fake.failing = {"intercept"};
    request(link_code_break);
    EXPECT_EQ(link_result(r), 120);
    EXPECT_EQ(text(), "Could not intercept process worker (0x1a2)");
}

TEST_F(ose_test, a_terminated_target_ends_the_session_without_further_calls) {
    open(2, "board:1");
    o.wanted.count = 1;
    o.wanted.entries[0] = {0x100, 4};
    request(link_code_go);
    fake.terminate_at_notify = true;
    const size_t from = fake.calls.size();
    int reply = 0;
    // The first three polls do not ask the client, so only the fourth reply carries the
    // termination.
    for (int i = 0; i < 4; ++i) reply = request(link_code_status);
    EXPECT_EQ(reply, 194);
    EXPECT_EQ(link_result(r), 153);
    EXPECT_EQ(text(), "debuggee terminated");
    // No breakpoint removal, no resume; the client context is ended after
    // the callback returned.
    EXPECT_EQ(calls_since(from), (calls{"notify", "end"}));
    EXPECT_FALSE(o.started);
    // The next poll is an ordinary one again.
    request(link_code_status);
    EXPECT_EQ(link_result(r), link_result_done);
}

TEST_F(ose_test, the_client_errors_are_shown) {
    open(2, "board:1");
    fake.error_at_notify = true;
    for (int i = 0; i < 4; ++i) request(link_code_status);
    EXPECT_TRUE(shown_line("OSECB Error: a, b, c."));
    // A debug request from the client is answered with -1, here called directly through the
    // callback table.
    EXPECT_EQ(ose_callbacks.osecb_debug_request(&o.handle, 1, 0, "x", "y", "z"), -1);
}

TEST_F(ose_test, codes_not_served_and_no_client) {
    request(link_code_backend_command);
    EXPECT_EQ(link_result(r), link_result_not_served);
    EXPECT_FALSE(ose_link_serves(&o, link_code_backend_command));
    EXPECT_TRUE(ose_link_serves(&o, link_code_read_fpu_registers));
    // A back-end whose client table was never filled in has to answer like a client that cannot
    // start, without calling through it.
    ose_backend without;
    without.debugger = &d;
    link_set_mode_code(r, 2);
    std::memset(link_data(r), 0, 8);
    link_set_request_code(r, link_code_system_mode);
    ose_link_request(&without, r, request_length(150), 0);
    EXPECT_EQ(link_result(r), 149);
    EXPECT_EQ(text(), "Cannot start OSE debug client");
}

}  // namespace
}  // namespace ksx::test
