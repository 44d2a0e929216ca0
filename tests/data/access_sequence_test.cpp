// Access sequences run by the host and handed to the probe, the user access
// routine and flag memory, driven through their commands against a 64 KB
// big-endian target that also plays the probe's side of requests 59 and 71
// and runs a user access routine when the target is started; the state
// windows of the sequences with their controls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/access_commands.h"
#include "data/access_sequence_window.h"
#include "data/data_command_fixture.h"
#include "debug/backend_select.h"
#include "debug/debugger_functions.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/target_memory.h"
#include "screen/panel.h"
#include "screen/window.h"

namespace ksx::test {
namespace {

// Points at the state of the running test. SetUp fills it before it installs the command tables
// and TearDown clears it, so a table command is valid only between the two; outside them
// access_fixture_data would dereference null.
inline data_state* access_data = nullptr;
data_state& access_fixture_data() { return *access_data; }

// The tables take the accessor function as a template argument, so one constant table serves every
// test and still reaches the state of the fixture that is alive when a command runs.
constexpr command_record access_top[] = {
    cmd_header(),
    cmd_include(data_tables<access_fixture_data>::group),
    cmd_include(access_tables<access_fixture_data>::flag_group),
    cmd_end(),
};

// One recorded flag request. The address is kept in full, not cut to the probe's 16 bits, so tests
// can check pieces at the top of the 32-bit space. The count is a number of addresses, not of
// payload bytes.
struct flag_write {
    uint32_t address, access_class, count;
    uint8_t value, mask, sub_code;
};

// What the command block held when the target was started. It is recorded before the routine
// answers, so runs that end in an error are listed as well.
struct usr_run {
    uint32_t command, address, length;
};

// The probe: memory, requests 59 and 71 recorded, a routine that serves the
// user access command block at `usr_data` when the target is started.
struct probe {
    // The request handler wraps only the start address to 16 bits, so a test must keep address
    // plus length of a memory transfer within these 0x10000 bytes.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    std::vector<std::vector<uint8_t>> sequences;  // request 59 as sent, up to its length
    std::vector<flag_write> flag_writes;
    std::vector<uint8_t> flags = std::vector<uint8_t>(0x10000);  // flag bytes of request 70
    uint32_t query_runs = 0;
    uint8_t query_error = 0;
    bool query_fails = false;  // the state query ends with a bus error
    // Must equal the data address declared with Data.USRACCESS. While it is 0 a start of the
    // target is only counted and no routine runs.
    uint32_t usr_data = 0;
    uint32_t usr_answer = 0;  // 0 serve the block; else leave this in the command word
    // Takes precedence over usr_answer: the routine returns without touching the block, as if it
    // had not run at all.
    bool usr_leave_command = false;
    std::vector<usr_run> usr_runs;
    int goes = 0;

    uint32_t be32(uint32_t a) const {
        // Each byte is widened before its shift; otherwise it would be promoted to int, and a
        // first byte of 0x80 or more would be shifted into the sign bit.
        return uint32_t(bytes[a]) << 24 | uint32_t(bytes[a + 1]) << 16 | uint32_t(bytes[a + 2]) << 8 | bytes[a + 3];
    }
    void put_be32(uint32_t a, uint32_t v) {
        // The shifts are 24, 16, 8 and 0, so 0x11223344 is stored as 11 22 33 44 and be32 reads
        // the same value back.
        for (int i = 0; i < 4; ++i) bytes[a + i] = uint8_t(v >> (24 - 8 * i));
    }
    // Plays the target's side of the command block: address at +16, length at +20, command at +28,
    // data from +32. The host reads the outcome from the command word: 0 is success, another value
    // is an error code with the failing address at +16, and an unchanged command means that the
    // routine did not answer.
    void routine() {
        const uint32_t block = usr_data;
        const uint32_t command = be32(block + 28), address = be32(block + 16), length = be32(block + 20);
        usr_runs.push_back({command, address, length});
        if (usr_leave_command) return;
        if (usr_answer) {
            put_be32(block + 28, usr_answer);
            put_be32(block + 16, 0xBAD0);
            return;
        }
        // A read fills the data area with the low byte of each address, which lets a test tell
        // from one byte which address it came from. Other commands leave the area alone, so data
        // sent by a write can still be inspected afterwards.
        if (command == 5)
            for (uint32_t i = 0; i < length; ++i) bytes[block + 32 + i] = uint8_t(address + i);
        put_be32(block + 28, 0);
    }

    // Serves the requests of the debugger through the installed backend; `self` is the fixture's
    // probe. Answers are written into the request itself, and the return value covers the answer,
    // so a read returns the data offset plus the bytes read.
    static int handle(void* self, link_request& r, request_length_word length, uint32_t) {
        auto& p = *static_cast<probe*>(self);
        // Success is set in advance; only the failing state query replaces it. A request code
        // without a case therefore also succeeds, with no data.
        link_set_result(r, link_result_done);
        const uint32_t a = link_address(r) & 0xFFFF, n = link_length(r);
        switch (link_request_code(r)) {
            case link_code_write_memory:
                std::memcpy(p.bytes.data() + a, link_data(r), n);
                return 16;
            case link_code_read_memory:
                std::memcpy(link_data(r), p.bytes.data() + a, n);
                return int(link_field::data + n);
            case seq_request_code:
                // The copy must be taken before a query's answer is written, because the answer
                // overwrites the payload of the same buffer. State queries are recorded too, so
                // tests that count sequences have to allow for them.
                p.sequences.emplace_back(r.bytes, r.bytes + request_send_length(length));
                // With the query bit the request asks for the state instead of transferring
                // operations: the run count goes back in the first four payload bytes and the
                // error code in the byte after them.
                if (link_request_option(r) & seq_query_bit) {
                    if (p.query_fails) {
                        link_set_result(r, emu_err_bus_error);
                        return 16;
                    }
                    link_set_u32(r, seq_req_payload, p.query_runs);
                    link_set_byte(r, seq_req_payload + 4, p.query_error);
                    return int(link_field::data + 16);
                }
                return 32;
            case flag_write_request_code:
                p.flag_writes.push_back({link_address(r), link_u32(r, link_field::access_class), n,
                                         link_byte(r, link_field::data), link_byte(r, link_field::data + 1),
                                         link_request_option(r)});
                return 28;
            case link_code_flag_memory: {
                // Literal runs of at most 127 bytes.
                uint32_t out = 0;
                // Each run is a count byte followed by that many flag bytes. For n = 300 the runs
                // are 127, 127 and 46, which makes 303 bytes of answer. The flag address is
                // wrapped again for every run.
                for (uint32_t done = 0; done < n;) {
                    const uint32_t k = std::min<uint32_t>(127, n - done);
                    link_data(r)[out++] = uint8_t(k);
                    std::memcpy(link_data(r) + out, p.flags.data() + ((a + done) & 0xFFFF), k);
                    out += k;
                    done += k;
                }
                return int(link_field::data + out);
            }
            case link_code_go:
                ++p.goes;
                // The routine runs to its end inside the start request. The next status request
                // can therefore report a stopped target at once, and a host that waits for the
                // stop needs no real time.
                if (p.usr_data) p.routine();
                return 16;
            case link_code_status:
                std::memset(link_data(r), 0, 8);  // stopped
                return int(link_field::data + 8);
            default:
                return 16;
        }
    }
};

// Connects the debugger of the base fixture to the simulated probe. Tests type commands with cmd,
// trigger runs with run_kind or the timer tick, and then look at the probe's memory, its recorded
// requests or the state windows.
struct access_test : data_command_test {
    probe p;
    access_state& acc() { return st.access; }
    void SetUp() override {
        data_command_test::SetUp();
        access_data = &st;
        st.flag.group_table = access_tables<access_fixture_data>::flag_group;
        // Kept so that TearDown can put the device's own function table back; the replacement
        // below must not outlast the test.
        saved_functions = dev->functions;
        // The condition is also evaluated as an expression: D.W and the
        // other memory functions.
        dev->functions = memory_function_rows(debugger_function_table());
        dev->commands = access_top;
        // Comes after the command and function tables are assigned, so that it is the new tables
        // that are activated.
        device_activate_tables(dev);
        d.backend.installed = {probe::handle, &p, nullptr, "probe"};
    }
    const expr_function_record* saved_functions = nullptr;
    void TearDown() override {
        // The function table is restored and the state pointer cleared while the base fixture is
        // still set up; its own TearDown comes last.
        dev->functions = saved_functions;
        access_data = nullptr;
        data_command_test::TearDown();
    }
    // Returns the message key that the command left behind. The key is cleared first, so an empty
    // result means that this command reported nothing, and a key from an earlier failure cannot be
    // mistaken for a new one.
    std::string cmd(const char* line) {
        msg_state().last_key.clear();
        cmd_execute(line);
        return msg_state().last_key;
    }
    // Calls the host's runner directly, without the event or timer that would otherwise lead to
    // it.
    void run_kind(seq_kind k) { seq_run_kind(acc(), d, k); }
    uint32_t be32(uint32_t a) const { return p.be32(a); }

    // The open state window of a kind: the one whose state field is
    // labelled with it.
    static window_record* state_window(seq_kind k) {
        // Element 2 follows the OFF and ON buttons in each state window, and its label has to
        // match the kind's row exactly, leading blanks included. Null means that no window of that
        // kind is open.
        for (window_record* w : windows().list)
            if (const panel_element* e = panel_element_at(w, 2);
                e && e->label && std::string(e->label) == seq_kind_rows[k].label)
                return w;
        return nullptr;
    }
    static void draw(window_record* w) {
        windows().current = w;
        w->on_draw(w);
    }
    // Turns an element pointer into the number that panel_on_text takes; -1 if the window does not
    // hold the element. As in the other searches, the first null element ends the list.
    static int number_of(window_record* w, const panel_element* e) {
        for (int n = 0; panel_element_at(w, n); ++n)
            if (panel_element_at(w, n) == e) return n;
        return -1;
    }
    static int element_count(window_record* w) {
        int n = 0;
        while (panel_element_at(w, n)) ++n;
        return n;
    }
    // The index-th shown element of a kind, or the one with that label.
    static const panel_element* of_kind(window_record* w, int kind, int index = 0) {
        // The index is counted down only on elements of the wanted kind, because && skips the
        // decrement for the others. With index 1 the first match lowers it to 0 and the second
        // match is returned.
        for (int n = 0; const panel_element* e = panel_element_at(w, n); ++n)
            if (e->kind == kind && index-- == 0) return e;
        return nullptr;
    }
    static const panel_element* labelled(window_record* w, const char* label) {
        for (int n = 0; const panel_element* e = panel_element_at(w, n); ++n)
            if (e->label && std::string(e->label) == label) return e;
        return nullptr;
    }
    static std::string text_of(window_record* w, const panel_element* e) {
        // The callback is given no window, so the window has to be made current before the call.
        windows().current = w;
        // The buffer is zeroed and only 4095 of its 4096 bytes are offered, so the text is
        // terminated even when the callback fills all it was given.
        char text[4096] = {};
        e->callback(e, text, 4095, panel_cb_text);
        return text;
    }
    static int state_of(window_record* w, const panel_element* e) {
        windows().current = w;
        return e->callback(e, nullptr, 0, panel_cb_state);
    }
    // The state field, and the radio buttons' states as "OFF ON".
    static std::string count_of(window_record* w) { return text_of(w, of_kind(w, 11)); }
    // "1 0" is off and "0 1" is on. A sequence stopped by an error gives "0 0", as neither button
    // applies.
    static std::string radios_of(window_record* w) {
        return std::to_string(state_of(w, labelled(w, "OFF"))) + " " + std::to_string(state_of(w, labelled(w, "ON")));
    }
    // Types a text into an edit field: the field runs its command.
    std::string type_into(window_record* w, const panel_element* e, const std::string& text) {
        msg_state().last_key.clear();
        panel_on_text(w, number_of(w, e), text);
        return msg_state().last_key;
    }
    std::string press(window_record* w, const char* label) {
        msg_state().last_key.clear();
        panel_activate(w, labelled(w, label));
        return msg_state().last_key;
    }
};

// --- host runs ----------------------------------------------------------------------

TEST_F(access_test, seti_adds_the_increment_per_run_and_starts_again_after_a_transfer) {
    // SETI takes a start value and then an increment. The byte starts at 0x10 and grows by 2, the
    // long starts at 0x1000 and grows by 0x100.
    ASSERT_EQ(cmd("Data.TIMER.SEQuence SETI D:0x100 %Byte 0x10 2 SETI D:0x200 %Long 0x1000 %Long 0x100"), "");
    ASSERT_EQ(cmd("Data.TIMER.ON"), "");
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        run_kind(seq_timer);
        seen.push_back(p.bytes[0x100]);
    }
    EXPECT_EQ(seen, (std::vector<int>{0x10, 0x12, 0x14}));
    // The first run writes the start value unchanged, so three runs add the increment twice:
    // 0x1000 + 2 * 0x100.
    EXPECT_EQ(be32(0x200), 0x1200u);
    // Any command of the kind transfers it: the run counter starts again.
    ASSERT_EQ(cmd("Data.TIMER.ON"), "");
    run_kind(seq_timer);
    EXPECT_EQ(p.bytes[0x100], 0x10);
    EXPECT_EQ(be32(0x200), 0x1000u);
}

// Bits set in the mask come from memory, the others from the data: 0x5A & 0xF0 is 0x50, 0x03 &
// 0x0F is 3, together 0x53. The record is built by hand, so its state must be set to on here as
// well.
TEST_F(access_test, a_masked_set_keeps_the_masked_bits_of_memory) {
    p.bytes[0x300] = 0x5A;
    auto r = std::make_unique<access_sequence>();
    r->state = seq_on;
    seq_operation op;
    op.type = seq_op_set;
    op.width = 1;
    op.masked = 1;
    op.address = {adr_kind_std, 0x300, 0x21100000, {}};
    op.data[0] = 0x03;
    op.mask[0] = 0xF0;
    r->operations.push_back(op);
    acc().kinds[seq_epilog] = std::move(r);
    run_kind(seq_epilog);
    EXPECT_EQ(p.bytes[0x300], 0x53);
}

TEST_F(access_test, sets_restores_the_saved_value_and_the_users_later_write) {
    p.put_be32(0x400, 0x11223344);
    ASSERT_EQ(cmd("Data.STARTUP.SEQ GETS D:0x400 %Long"), "");
    ASSERT_EQ(cmd("Data.STARTUP.ON"), "");
    run_kind(seq_startup);
    // SET clears the location first, so the old value can only reappear through the SETS behind
    // it. 0x500 has no GETS, and its SETS must leave memory as it is.
    ASSERT_EQ(cmd("Data.EPILOG.SEQ SET D:0x400 %Long 0 SETS D:0x400 %Long SETS D:0x500 %Long"), "");
    ASSERT_EQ(cmd("Data.EPILOG.ON"), "");
    p.put_be32(0x500, 0x55555555);
    run_kind(seq_epilog);
    EXPECT_EQ(be32(0x400), 0x11223344u);
    EXPECT_EQ(be32(0x500), 0x55555555u) << "nothing was saved for 0x500";
    // The user writes into the saved location: SETS brings that back.
    const uint8_t user[6] = {0xAA, 0xCA, 0xFE, 0xBA, 0xBE, 0xBB};
    // The six bytes start at 0x3FF, one below the saved long. Bytes 1 to 4, CA FE BA BE, overlap
    // it; AA and BB fall outside and must be ignored. Memory itself is not written here, so the
    // value found after the next run comes from the saved copy.
    seq_saved_update_on_write(acc(), address_value{adr_kind_std, 0x3FF, 0x21100000, {}}, 6, user);
    run_kind(seq_epilog);
    EXPECT_EQ(be32(0x400), 0xCAFEBABEu);
    // PROLOG's commands drop the saved values.
    ASSERT_EQ(cmd("Data.PROLOG.SEQ SET D:0x600 %Byte 1"), "");
    EXPECT_TRUE(acc().saved.empty());
}

TEST_F(access_test, a_condition_gates_the_operations) {
    ASSERT_EQ(cmd("Data.EPILOG.SEQ SET D:0x700 %Byte 0x77"), "");
    ASSERT_EQ(cmd("Data.EPILOG.COND (D.W(D:0x100)&0xFF00)!=0x1200"), "");
    ASSERT_EQ(cmd("Data.EPILOG.ON"), "");
    struct row {
        uint8_t high, low;
        bool runs;
    };
    // The word is read big-endian. 12 34 gives 0x1234 & 0xFF00 = 0x1200, so "!=" is false and
    // nothing runs. 00 12 gives 0x0012, masked to 0, so the operation runs; with swapped bytes it
    // would not.
    for (const row& c : {row{0x12, 0x34, false}, row{0x12, 0xFF, false}, row{0x13, 0x00, true}, row{0x00, 0x12, true}}) {
        p.bytes[0x100] = c.high;
        p.bytes[0x101] = c.low;
        p.bytes[0x700] = 0;
        run_kind(seq_epilog);
        EXPECT_EQ(p.bytes[0x700] == 0x77, c.runs) << int(c.high) << " " << int(c.low);
    }
    // The expression is broken down into width, sense, mask and value. Sense is 0 for "!=" and 1
    // for "==".
    const seq_condition& k = acc().kinds[seq_epilog]->condition;
    EXPECT_EQ(k.width, 2);
    EXPECT_EQ(k.sense, 0);
    EXPECT_EQ(k.mask, 0xFF00u);
    EXPECT_EQ(k.value, 0x1200u);
}

TEST_F(access_test, malformed_arguments_leave_the_record_as_it_was) {
    ASSERT_EQ(cmd("Data.EPILOG.SEQ SET D:0x700 %Byte 0x77"), "");
    // In turn: an unknown access width, an unsupported comparison, text after a complete
    // condition, SET without data, SETS without a width and SET without an address. Each must be
    // refused before the stored record is changed.
    for (const char* line : {"Data.EPILOG.COND (D.X(D:0x100)&0xFF00)!=0x1200", "Data.EPILOG.COND (D.B(D:0x100)&0xFF)>0x12",
                             "Data.EPILOG.COND (D.L(D:0x100)&0xFF)==0x12 junk", "Data.EPILOG.SEQ SET D:0x700 %Byte",
                             "Data.EPILOG.SEQ SETS D:0x700", "Data.EPILOG.SEQ SET"}) {
        EXPECT_EQ(cmd(line), "##cbf_serror") << line;
    }
    // The list ends at the first word that is no operation.
    EXPECT_EQ(cmd("Data.EPILOG.SEQ SET D:0x700 %Byte 1 2"), "##cbf_nomorearg");
    // The refused lines would have stored 1 or a condition; the byte 0x77 and the width 0, which
    // stands for no condition, show that nothing of them was taken over.
    const access_sequence& r = *acc().kinds[seq_epilog];
    EXPECT_EQ(r.condition.width, 0);
    ASSERT_EQ(r.operations.size(), 1u);
    EXPECT_EQ(r.operations[0].data[0], 0x77);
    // A SETI without an increment ends the list there, without it.
    ASSERT_EQ(cmd("Data.EPILOG.SEQ SET D:0x700 %Byte 1 SETI D:0x701 %Byte 2"), "");
    EXPECT_EQ(acc().kinds[seq_epilog]->operations.size(), 1u);
    EXPECT_EQ(acc().kinds[seq_epilog]->operations[0].data[0], 1);
}

TEST_F(access_test, the_timer_period_is_one_millisecond_to_ten_seconds) {
    struct row {
        const char* line;
        const char* key;
        int64_t ms;
    };
    // The rows build on each other. A refused period keeps the one before it: 0.5ms leaves the
    // initial 1000 ms, 11s leaves the 10000 ms set by the row ahead of it. RESet goes back to 1000
    // ms.
    for (const row& c : {row{"Data.TIMER.Time 0.5ms", "##cbf_valtoosmall", 1000}, row{"Data.TIMER.Time 10s", "", 10000},
                         row{"Data.TIMER.Time 11s", "##cbf_valtoolarge", 10000}, row{"Data.TIMER.Time 1ms", "", 1},
                         row{"Data.TIMER.RESet", "", 1000}}) {
        EXPECT_EQ(cmd(c.line), c.key) << c.line;
        EXPECT_EQ(acc().timer_period, c.ms * seq_units_per_ms) << c.line;
    }
}

TEST_F(access_test, the_host_timer_schedules_on_its_first_tick_and_runs_every_period) {
    ASSERT_EQ(cmd("Data.TIMER.SEQ SETI D:0x100 %Byte 0 1"), "");
    ASSERT_EQ(cmd("Data.TIMER.Time 10ms"), "");
    ASSERT_EQ(cmd("Data.TIMER.ON"), "");
    d.target.system_state = system_state_up;
    d.target.run_state = run_stopped;
    // The sequence starts by writing 0, so a filler other than 0 is needed to tell a first run
    // from no run. With a period of 10 ms, the tick at 1000 sets the due time to 1010; the tick at
    // 1005 is too early, and those at 1010 and 1020 write 0 and 1.
    p.bytes[0x100] = 0xEE;
    debug_clock::now = 1000;
    seq_timer_tick(acc(), d);
    EXPECT_EQ(p.bytes[0x100], 0xEE) << "the first tick only schedules";
    debug_clock::now = 1005;
    seq_timer_tick(acc(), d);
    EXPECT_EQ(p.bytes[0x100], 0xEE);
    debug_clock::now = 1010;
    seq_timer_tick(acc(), d);
    EXPECT_EQ(p.bytes[0x100], 0x00);
    debug_clock::now = 1020;
    seq_timer_tick(acc(), d);
    EXPECT_EQ(p.bytes[0x100], 0x01);
    // A running target without the run-time bit on the address: nothing.
    d.target.run_state = run_running;
    // Well past the due time, so only the running target can hold the sequence back. The schedule
    // is dropped as well: timer_due returns to 0.
    debug_clock::now = 1100;
    seq_timer_tick(acc(), d);
    EXPECT_EQ(p.bytes[0x100], 0x01);
    EXPECT_EQ(acc().timer_due, 0u);
}

TEST_F(access_test, a_failing_access_stops_the_sequence_with_its_error) {
    // Reports every address as not accessible, which makes the first operation of the sequence
    // fail.
    d.memory.services.map_lookup = [](debugger_state&, const address_value&, uint32_t*) -> uint32_t {
        return map_attr_no_access;
    };
    ASSERT_EQ(cmd("Data.EPILOG.SEQ SET D:0x100 %Byte 1"), "");
    ASSERT_EQ(cmd("Data.EPILOG.ON"), "");
    run_kind(seq_epilog);
    const access_sequence& r = *acc().kinds[seq_epilog];
    EXPECT_EQ(r.state, seq_stopped);
    EXPECT_EQ(r.result, uint32_t(emu_err_no_memory));
    ASSERT_EQ(cmd("Data.EPILOG"), "");
    window_record* w = state_window(seq_epilog);
    ASSERT_NE(w, nullptr);
    draw(w);
    EXPECT_EQ(count_of(w), "stopped error");
    EXPECT_EQ(radios_of(w), "0 0");
    // The next SYStem mode change arms it again.
    seq_resend_all(acc(), d);
    EXPECT_EQ(acc().kinds[seq_epilog]->state, seq_on);
}

// --- transfer to the probe ---------------------------------------------------------------

TEST_F(access_test, a_probe_that_runs_sequences_gets_them_as_request_59) {
    // This backend flag makes the host hand a sequence over as a request instead of running it
    // itself.
    d.backend.flags |= bf_controller_new;
    ASSERT_EQ(cmd("Data.PROLOG.SEQ SET D:0x100 %Long 0x11223344 SETI D:0x104 %Word 0x10 2"), "");
    ASSERT_EQ(p.sequences.size(), 1u);
    EXPECT_EQ(p.sequences[0][8], 59);
    // Byte 9 carries the number of the kind: 1 for TIMER, 2 for PROLOG, 3 for EPILOG. In a state
    // query it is combined with the query bit.
    EXPECT_EQ(p.sequences[0][9], 2);
    EXPECT_EQ(get_u32le(p.sequences[0].data() + 16), 0u) << "off: no operations";
    EXPECT_EQ(p.sequences[0].size(), 176u);
    ASSERT_EQ(cmd("Data.PROLOG.COND (D.B(D:0x20)&0xF)==0x3"), "");
    ASSERT_EQ(cmd("Data.PROLOG.ON"), "");
    const std::vector<uint8_t>& q = p.sequences.back();
    // A header of 176 bytes is followed by 40 bytes for each operation, so the two operations
    // start at 176 and 216. A kind that is off is sent as the header alone, with an operation
    // count of 0.
    ASSERT_EQ(q.size(), 176u + 2 * 40u);
    EXPECT_EQ(get_u32le(q.data() + 16), 2u);
    // The condition sits in the header: width at 144, sense at 145, address at 152, mask at 160
    // and value at 168.
    EXPECT_EQ(q[144], 1);
    EXPECT_EQ(q[145], 1);
    EXPECT_EQ(get_u32le(q.data() + 152), 0x20u);
    EXPECT_EQ(get_u32le(q.data() + 160), 0xFu);
    EXPECT_EQ(get_u32le(q.data() + 168), 0x3u);
    const uint8_t* op0 = q.data() + 176;
    EXPECT_EQ(op0[0], seq_op_set);
    EXPECT_EQ(op0[1], 4);
    EXPECT_EQ(get_u32le(op0 + 8), 0x100u);
    // Header fields are little-endian, but operation data is in the byte order of the target, here
    // big-endian. The same holds for the SETI increment at +32 of its operation.
    EXPECT_EQ(std::vector<uint8_t>(op0 + 16, op0 + 20), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    const uint8_t* op1 = q.data() + 216;
    EXPECT_EQ(op1[0], seq_op_seti);
    EXPECT_EQ(std::vector<uint8_t>(op1 + 32, op1 + 34), (std::vector<uint8_t>{0x00, 0x02}));
    EXPECT_EQ(acc().kinds[seq_prolog]->executor, seq_by_probe);
    // The probe runs it: the host does not.
    run_kind(seq_prolog);
    // Had the host run the sequence as well, 0x11223344 would be here.
    EXPECT_EQ(be32(0x100), 0u);
    // OFF sends the kind without operations.
    ASSERT_EQ(cmd("Data.PROLOG.OFF"), "");
    EXPECT_EQ(get_u32le(p.sequences.back().data() + 16), 0u);
    EXPECT_EQ(p.sequences.back().size(), 176u);
    // A TARGET routine keeps the kind on the host.
    const size_t sent = p.sequences.size();
    ASSERT_EQ(cmd("Data.PROLOG.TARGET D:0x8000--0x8FFF"), "");
    EXPECT_EQ(p.sequences.size(), sent);
    EXPECT_EQ(acc().kinds[seq_prolog]->executor, seq_by_host);
    const seq_target& t = acc().kinds[seq_prolog]->target;
    // The range holds 0x1000 bytes. Its last 256 become the work area at 0x8F00, which leaves
    // 0xF00 for the code.
    EXPECT_EQ(t.code_size, 0x1000u - 256);
    EXPECT_EQ(t.work.offset, 0x8F00u);
    EXPECT_EQ(t.work_size, 256u);
}

TEST_F(access_test, a_simple_timer_goes_in_the_short_form) {
    d.backend.flags |= seq_hw_simple_timer;
    ASSERT_EQ(cmd("Data.TIMER.Time 20ms"), "");
    ASSERT_EQ(cmd("Data.TIMER.SEQ SETI D:0x120 %Byte 0x7 3"), "");
    ASSERT_EQ(cmd("Data.TIMER.ON"), "");
    ASSERT_FALSE(p.sequences.empty());
    const std::vector<uint8_t>& q = p.sequences.back();
    // The short form has 44 bytes and room for a single SETI: address at 16, increment at 32,
    // period in milliseconds at 36 and start value at 40.
    ASSERT_EQ(q.size(), 44u);
    EXPECT_EQ(q[8], 59);
    EXPECT_EQ(q[9], 1);
    EXPECT_EQ(get_u32le(q.data() + 16), 0x120u);
    EXPECT_EQ(get_u32le(q.data() + 32), 3u);
    EXPECT_EQ(get_u32le(q.data() + 36), 20u);
    EXPECT_EQ(get_u32le(q.data() + 40), 7u);
    EXPECT_EQ(acc().kinds[seq_timer]->executor, seq_by_probe_timer);
    // Two operations: the general form (which this probe cannot take).
    ASSERT_EQ(cmd("Data.TIMER.SEQ SETI D:0x120 %Byte 0x7 3 SET D:0x121 %Byte 1"), "");
    EXPECT_EQ(acc().kinds[seq_timer]->executor, seq_by_host);
}

TEST_F(access_test, a_probe_stopped_sequence_shows_stopped_error_and_is_rearmed) {
    d.backend.flags |= bf_controller_new;
    ASSERT_EQ(cmd("Data.EPILOG.SEQ SET D:0x100 %Byte 1"), "");
    ASSERT_EQ(cmd("Data.EPILOG.ON"), "");
    p.query_runs = 41;
    ASSERT_EQ(cmd("Data.EPILOG"), "");
    window_record* w = state_window(seq_epilog);
    ASSERT_NE(w, nullptr);
    // Every draw asks the probe once.
    const size_t asked = p.sequences.size();
    draw(w);
    ASSERT_EQ(p.sequences.size(), asked + 1);
    EXPECT_EQ(p.sequences.back()[9], 3 | seq_query_bit);
    EXPECT_EQ(count_of(w), "41");
    EXPECT_EQ(radios_of(w), "0 1");
    // A nonzero error in the answer means that the probe gave up on the sequence; the draw then
    // moves the host's record to stopped too.
    p.query_error = 16;
    draw(w);
    EXPECT_EQ(count_of(w), "stopped error");
    EXPECT_EQ(radios_of(w), "0 0");
    EXPECT_EQ(acc().kinds[seq_epilog]->state, seq_stopped);
    const size_t sent = p.sequences.size();
    seq_resend_all(acc(), d);
    EXPECT_EQ(acc().kinds[seq_epilog]->state, seq_on);
    ASSERT_GT(p.sequences.size(), sent);
    // One operation in the last request shows that the sequence was sent as switched on; an off
    // kind would carry 0.
    EXPECT_EQ(get_u32le(p.sequences.back().data() + 16), 1u);
}

TEST_F(access_test, soft_and_flash_kinds_only_set_their_enable_flags) {
    d.backend.flags |= bf_controller_new;
    ASSERT_EQ(cmd("Data.SOFTPROLOG.SEQ SET D:0x100 %Byte 9"), "");
    // Defining a sequence does not enable it; only ON does. Nothing is sent even though this probe
    // takes sequences, and seq_enabled_run carries the operations out from the host.
    EXPECT_FALSE(acc().enabled[seq_softprolog]);
    ASSERT_EQ(cmd("Data.SOFTPROLOG.ON"), "");
    EXPECT_TRUE(acc().enabled[seq_softprolog]);
    EXPECT_TRUE(p.sequences.empty());
    seq_enabled_run(acc(), d, seq_softprolog);
    EXPECT_EQ(p.bytes[0x100], 9);
    ASSERT_EQ(cmd("Data.SOFTPROLOG.RESet"), "");
    EXPECT_FALSE(acc().enabled[seq_softprolog]);
}

// --- state windows -------------------------------------------------------------------------

TEST(access_sequence_window, each_field_runs_its_kinds_command_with_the_typed_text) {
    struct row {
        seq_kind kind;
        seq_window_field field;
        const char* typed;
        const char* command;
    };
    const row rows[] = {
        {seq_timer, seq_field_time, "20ms", "D.TIMER.T 20ms"},
        {seq_prolog, seq_field_condition, "(D.B(D:0x20)&0xF)==0x3", "D.PROLOG.COND (D.B(D:0x20)&0xF)==0x3"},
        {seq_epilog, seq_field_target, "D:0x8000--0x8FFF", "D.EPILOG.TARGET D:0x8000--0x8FFF"},
        {seq_startup, seq_field_sequence, "SET D:0 %Byte 1", "D.STARTUP.SEQ SET D:0 %Byte 1"},
        // Line breaks typed into the sequence: CR LF, LF and CR are one
        // blank each; an empty line keeps its own.
        {seq_softprolog, seq_field_sequence, "SET D:0 %Byte 1\r\nSET D:1 %Byte 2\nGETS D:4 %Long\rSETS D:4 %Long",
         "D.SOFTPROLOG.SEQ SET D:0 %Byte 1 SET D:1 %Byte 2 GETS D:4 %Long SETS D:4 %Long"},
        {seq_softepilog, seq_field_sequence, "a\r\n\r\nb", "D.SOFTEPILOG.SEQ a  b"},
        {seq_flash_prolog, seq_field_sequence, "SET D:0 %Byte 1\r\n", "FLASH.PROLOG.SEQ SET D:0 %Byte 1 "},
        // Only the sequence turns line breaks into blanks.
        {seq_flash_epilog, seq_field_condition, "x\ny", "FLASH.EPILOG.COND x\ny"},
    };
    // Needs no fixture, as the command line is only put together here and not executed.
    for (const row& r : rows) EXPECT_EQ(seq_field_command(r.kind, r.field, r.typed), r.command) << r.typed;
}

TEST_F(access_test, each_kinds_window_shows_its_own_groups) {
    struct row {
        seq_kind kind;
        int elements;  // OFF, ON, the state field's frame, label and text, ...
        bool time, target;
    };
    // Nine elements are common to all windows. The time group and the TARGET group add two each,
    // which gives 13 for TIMER, 11 for PROLOG and EPILOG and 9 for the rest.
    const row rows[] = {
        {seq_timer, 13, true, true},         {seq_prolog, 11, false, true},
        {seq_epilog, 11, false, true},       {seq_startup, 9, false, false},
        {seq_softprolog, 9, false, false},   {seq_softepilog, 9, false, false},
        {seq_flash_prolog, 9, false, false}, {seq_flash_epilog, 9, false, false},
    };
    for (const row& r : rows) {
        window_record* w = seq_window_open(acc(), d, r.kind);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(state_window(r.kind), w);
        EXPECT_EQ(element_count(w), r.elements) << seq_kind_rows[r.kind].prefix;
        EXPECT_EQ(labelled(w, "   Time   ") != nullptr, r.time) << seq_kind_rows[r.kind].prefix;
        EXPECT_EQ(labelled(w, "   TARGET") != nullptr, r.target) << seq_kind_rows[r.kind].prefix;
        EXPECT_NE(labelled(w, "   CONDition"), nullptr);
        EXPECT_NE(labelled(w, "   SEQuence"), nullptr);
        draw(w);
        // No sequence has been defined for these kinds, so a window must also draw without a
        // record: a count of 0 and OFF selected.
        EXPECT_EQ(count_of(w), "0");
        EXPECT_EQ(radios_of(w), "1 0");
    }
    EXPECT_STREQ(seq_kind_rows[seq_flash_epilog].label, "  flashepilog");
    // One window per kind: opening it again replaces it.
    const size_t open = windows().list.size();
    seq_window_open(acc(), d, seq_epilog);
    EXPECT_EQ(windows().list.size(), open);
}

TEST_F(access_test, the_timer_window_runs_its_commands_and_shows_what_they_set) {
    ASSERT_EQ(cmd("Data.TIMER"), "");
    window_record* w = state_window(seq_timer);
    ASSERT_NE(w, nullptr);
    draw(w);
    // Kind 10 is the one-line edit field. The timer window has three, in the order time,
    // condition, target; a kind without a time field would number them differently. The sequence
    // has its own kind, 29.
    const panel_element* time = of_kind(w, 10, 0);
    const panel_element* condition = of_kind(w, 10, 1);
    const panel_element* target = of_kind(w, 10, 2);
    const panel_element* sequence = of_kind(w, 29);
    ASSERT_TRUE(time && condition && target && sequence);
    EXPECT_EQ(text_of(w, time), "   1.000s ");
    EXPECT_EQ(text_of(w, sequence), "");
    // ON without a record changes nothing.
    EXPECT_EQ(press(w, "ON"), "");
    EXPECT_EQ(acc().kinds[seq_timer], nullptr);

    ASSERT_EQ(type_into(w, sequence, "SETI D:0x100 %Byte 0x10 2\r\nSET D:0x101 %Byte 1\nSET D:0x102 %Byte 2"), "");
    ASSERT_NE(acc().kinds[seq_timer], nullptr);
    // The reference stays in use to the end of the test. It relies on the later commands changing
    // this record in place; one that replaced the record would leave it dangling.
    const access_sequence& r = *acc().kinds[seq_timer];
    EXPECT_EQ(r.text, "SETI D:0x100 %Byte 0x10 2 SET D:0x101 %Byte 1 SET D:0x102 %Byte 2");
    EXPECT_EQ(r.operations.size(), 3u);
    // The record keeps the text on one line with blanks, and the window starts a new line at each
    // operation when it shows it.
    EXPECT_EQ(text_of(w, sequence), "SETI D:0x100 %Byte 0x10 2\nSET D:0x101 %Byte 1\nSET D:0x102 %Byte 2");

    ASSERT_EQ(type_into(w, time, "20ms"), "");
    EXPECT_EQ(acc().timer_period, 20 * seq_units_per_ms);
    EXPECT_EQ(text_of(w, time), "  20.000ms");
    EXPECT_EQ(type_into(w, time, "11s"), "##cbf_valtoolarge");
    EXPECT_EQ(acc().timer_period, 20 * seq_units_per_ms);

    ASSERT_EQ(type_into(w, condition, "(D.B(D:0x20)&0xF)==0x3"), "");
    EXPECT_EQ(r.condition.width, 1);
    EXPECT_EQ(text_of(w, condition), "(D.B(D:0x20)&0xF)==0x3");
    // A refused entry leaves the stored condition, so the field shows the old text again instead
    // of what was typed.
    EXPECT_EQ(type_into(w, condition, "bogus"), "##cbf_serror");
    EXPECT_EQ(text_of(w, condition), "(D.B(D:0x20)&0xF)==0x3");

    ASSERT_EQ(type_into(w, target, "D:0x8000--0x8FFF"), "");
    EXPECT_EQ(r.target.code_size, 0x1000u - 256);
    const std::string shown = text_of(w, target);
    EXPECT_NE(shown.find("0x8000"), std::string::npos) << shown;
    EXPECT_NE(shown.find("0x8F00"), std::string::npos) << shown;
    // An empty entry runs the command without an argument, which removes the target routine.
    ASSERT_EQ(type_into(w, target, ""), "");
    EXPECT_FALSE(r.target.set());
    EXPECT_EQ(text_of(w, target), "");

    // The radio buttons follow the state at the next draw.
    ASSERT_EQ(press(w, "ON"), "");
    EXPECT_EQ(r.state, seq_on);
    draw(w);
    EXPECT_EQ(radios_of(w), "0 1");
    ASSERT_EQ(press(w, "OFF"), "");
    EXPECT_EQ(r.state, seq_off);
    draw(w);
    EXPECT_EQ(radios_of(w), "1 0");
}

TEST_F(access_test, a_failed_state_query_shows_its_error_in_the_window) {
    d.backend.flags |= bf_controller_new;
    ASSERT_EQ(cmd("Data.STARTUP.SEQ SET D:0x100 %Byte 1"), "");
    ASSERT_EQ(cmd("Data.STARTUP.ON"), "");
    // Only a kind executed by the probe is queried when its window is drawn; on the host the
    // failure set below would not be reached.
    ASSERT_EQ(acc().kinds[seq_startup]->executor, seq_by_probe);
    ASSERT_EQ(cmd("Data.STARTUP"), "");
    window_record* w = state_window(seq_startup);
    ASSERT_NE(w, nullptr);
    // Here the query itself fails, unlike an answer that reports a stopped sequence. The window
    // shows the error text in place of the count, and the sequence still counts as on.
    p.query_fails = true;
    msg_state().last_key.clear();
    draw(w);
    EXPECT_FALSE(msg_state().last_key.empty());
    EXPECT_EQ(count_of(w), d.error.short_text);
    EXPECT_FALSE(count_of(w).empty());
    // The state stays as it was.
    EXPECT_EQ(radios_of(w), "0 1");
    p.query_fails = false;
    p.query_runs = 3;
    draw(w);
    EXPECT_EQ(count_of(w), "3");
}

// --- user access routine -------------------------------------------------------------------

struct usr_test : access_test {
    uint8_t buffer[10000] = {};
    address_value usr(uint32_t offset) { return {adr_kind_std, offset, 0x000F0000, {}}; }
};

TEST_F(usr_test, a_long_read_runs_the_routine_per_transfer_piece) {
    ASSERT_EQ(cmd("Data.USRACCESS D:0x1000 D:0x2000 4096."), "");
    // Tells the simulated routine where the block lies; it is the data address of the declaration
    // above. The point in "4096." marks a decimal number.
    p.usr_data = 0x2000;
    ASSERT_EQ(st.usr.state, usr_ready);
    ASSERT_EQ(usr_access_read(st.usr, d, usr(0x100000), buffer, 10000, 1), link_result_done);
    ASSERT_EQ(p.usr_runs.size(), 3u);
    EXPECT_EQ(p.usr_runs[0].length, 4096u);
    EXPECT_EQ(p.usr_runs[1].length, 4096u);
    // 10000 bytes in pieces of 4096 leave 10000 - 8192 = 1808 for the last run. Each run uses the
    // same block, so its data must be fetched before the next one starts.
    EXPECT_EQ(p.usr_runs[2].length, 1808u);
    EXPECT_EQ(p.usr_runs[2].address, 0x100000u + 8192);
    EXPECT_EQ(p.usr_runs[0].command, usr_cmd_read);
    EXPECT_EQ(buffer[0], 0x00);
    // The last address is 0x10270F, whose low byte is 0x0F. A piece run with a wrong address or
    // copied to a wrong place would show another value.
    EXPECT_EQ(buffer[9999], uint8_t(0x100000 + 8192 + 1807));
    EXPECT_EQ(st.usr.state, usr_ready);
}

TEST_F(usr_test, a_short_write_sends_whole_words_and_its_length) {
    ASSERT_EQ(cmd("Data.USRACCESS D:0x1000 D:0x2000"), "");
    p.usr_data = 0x2000;
    // A filler that shows where the write ends: three data bytes are padded with a 0 to a full
    // word, and the next byte must still be 0xEE. The length in the block stays 3, so the routine
    // can ignore the padding.
    std::memset(p.bytes.data() + 0x2020, 0xEE, 8);
    const uint8_t data[3] = {1, 2, 3};
    ASSERT_EQ(usr_access_write(st.usr, d, usr(0x40), data, 3, 1), link_result_done);
    ASSERT_EQ(p.usr_runs.size(), 1u);
    EXPECT_EQ(p.usr_runs[0].command, usr_cmd_write);
    EXPECT_EQ(p.usr_runs[0].length, 3u);
    EXPECT_EQ(std::vector<uint8_t>(p.bytes.begin() + 0x2020, p.bytes.begin() + 0x2025),
              (std::vector<uint8_t>{1, 2, 3, 0, 0xEE}));
    EXPECT_EQ(be32(0x2004), 1u);
    EXPECT_EQ(be32(0x2008), 1u);
}

TEST_F(usr_test, failures_answer_their_emulator_errors) {
    ASSERT_EQ(cmd("Data.USRACCESS D:0x1000 D:0x2000"), "");
    p.usr_data = 0x2000;
    // The command word still holds the command after the run, which the host takes as a routine
    // that did not run.
    p.usr_leave_command = true;
    EXPECT_EQ(usr_access_read(st.usr, d, usr(0), buffer, 4, 4), emu_err_not_running);
    // The failed access leaves the routine disabled until it is declared again.
    EXPECT_EQ(usr_access_read(st.usr, d, usr(0), buffer, 4, 4), usr_err_disabled);
    ASSERT_EQ(cmd("Data.USRACCESS D:0x1000 D:0x2000"), "");
    p.usr_leave_command = false;
    // A code left in the command word is translated to an emulator error, and the address the
    // routine stored at +16 of the block, 0xBAD0, becomes the error address.
    p.usr_answer = 9;
    EXPECT_EQ(usr_access_read(st.usr, d, usr(0), buffer, 4, 4), emu_err_no_cpu_access);
    EXPECT_EQ(emu_error_address(d).offset, 0xBAD0u);
    // A mode change disables a ready routine; without arguments it is off.
    ASSERT_EQ(cmd("Data.USRACCESS D:0x1000 D:0x2000"), "");
    usr_access_disable(st.usr);
    EXPECT_EQ(usr_access_read(st.usr, d, usr(0), buffer, 4, 4), usr_err_disabled);
    ASSERT_EQ(cmd("Data.USRACCESS"), "");
    EXPECT_EQ(usr_access_read(st.usr, d, usr(0), buffer, 4, 4), 0);
}

TEST_F(usr_test, the_declaration_checks_its_sizes) {
    EXPECT_EQ(cmd("Data.USRACCESS D:0x1000 D:0x2000 15."), "##cbf_valtoosmall");
    EXPECT_EQ(cmd("Data.USRACCESS D:0x1000 D:0x2000 15361."), "##cbf_valtoolarge");
    ASSERT_EQ(cmd("Data.USRACCESS D:0x1000--0x1FFF"), "");
    EXPECT_TRUE(st.usr.run_mode);
    // No data range: half the code range (at most 4096) is code, the rest
    // data with a 256-byte stack.
    EXPECT_EQ(st.usr.data.offset, 0x1800u);
    EXPECT_EQ(st.usr.transfer_size, 0x800u - 256);
    EXPECT_EQ(st.usr.return_point.offset, 0x1000u + 0x1000 - 16);
    EXPECT_EQ(cmd("Data.USRACCESS D:0x1000--0x10FF D:0x2000--0x20FF"), "##cbf_serror");
}

// --- flag memory ---------------------------------------------------------------------------

struct flag_test : access_test {
    void SetUp() override {
        access_test::SetUp();
        // The flag must be set before flag_reset, because that call decides from it whether the
        // FLAG commands are locked.
        d.backend.flags |= bf_ice;
        flag_reset(st, d);
    }
};

TEST_F(flag_test, the_filter_picks_the_flags_set_or_cleared) {
    struct row {
        const char* line;
        uint8_t mask, value;
    };
    // Read is bit 0 and Write is bit 1 of the mask. Both together, no filter, or a filter word
    // such as NoRead that selects neither give 255. Set sends the mask as the value as well,
    // Delete sends 0.
    for (const row& c : {row{"FLAG.Set D:0x100 /FLAG Read", 1, 1}, row{"FLAG.Set D:0x100 /FLAG Read Write", 255, 255},
                         row{"FLAG.Delete D:0x100--0x1FF /FLAG Write", 2, 0}, row{"FLAG.Set D:0x100", 255, 255},
                         row{"FLAG.Set D:0x100 /FLAG NoRead", 255, 255}}) {
        p.flag_writes.clear();
        ASSERT_EQ(cmd(c.line), "") << c.line;
        ASSERT_EQ(p.flag_writes.size(), 1u) << c.line;
        EXPECT_EQ(p.flag_writes[0].mask, c.mask) << c.line;
        EXPECT_EQ(p.flag_writes[0].value, c.value) << c.line;
        EXPECT_EQ(p.flag_writes[0].address, 0x100u) << c.line;
    }
    p.flag_writes.clear();
    // Without an address Set does nothing and reports nothing, unlike Delete, which then works on
    // whole memory blocks.
    ASSERT_EQ(cmd("FLAG.Set"), "");
    EXPECT_TRUE(p.flag_writes.empty());
    EXPECT_EQ(cmd("FLAG.Set D:0x100 /FLAG Often"), "##cbf_invkeyw");
}

TEST_F(flag_test, ranges_go_in_pieces_of_4096_addresses) {
    // "++9999." gives the offset of the last address, so the range has 10000 addresses: 4096 +
    // 4096 + 1808.
    ASSERT_EQ(cmd("FLAG.Delete D:0x1000++9999."), "");
    ASSERT_EQ(p.flag_writes.size(), 3u);
    EXPECT_EQ(p.flag_writes[0].count, 4096u);
    EXPECT_EQ(p.flag_writes[1].count, 4096u);
    EXPECT_EQ(p.flag_writes[2].count, 1808u);
    EXPECT_EQ(p.flag_writes[2].address, 0x1000u + 8192);
    p.flag_writes.clear();
    address_value start{adr_kind_std, 0, 0x21100000, {}};
    // The length is again the last offset, so this is the full 32-bit space: 2^32 / 4096 = 1048576
    // pieces. The end would wrap to 0 in 32 bits, so the loop must neither stop early nor start
    // over after 0xFFFFF000.
    flag_set_range(d, 0, 255, start, 0xFFFFFFFFu, 0);
    ASSERT_EQ(p.flag_writes.size(), 1048576u);
    EXPECT_EQ(p.flag_writes.back().address, 0xFFFFF000u);
    EXPECT_EQ(p.flag_writes.back().count, 4096u);
}

TEST_F(flag_test, delete_without_address_clears_the_emulation_memory_blocks) {
    // Emulation memory at 0x20000-0x3FFFF (0x20000 addresses) and
    // 0x100000-0x100FFF; the rest of the space has no flags.
    map_clear(st.map);
    map_block b;
    b.first = 0x20000;
    b.last = 0x3FFFF;
    b.first_class = b.last_class = 0;
    b.attributes = 0x2000;
    map_add_block(st.map, b);
    b.first = 0x100000;
    b.last = 0x100FFF;
    b.attributes = 0x4000;
    map_add_block(st.map, b);
    // The blocks were added one by one; the index is rebuilt once they are all in the map and
    // before a command looks them up.
    map_rebuild_index(st.map);
    ASSERT_EQ(cmd("FLAG.Delete /FLAG Read"), "");
    uint64_t cleared = 0;
    for (const flag_write& w : p.flag_writes) {
        // The ends are exclusive, so a piece may touch the end of its block but not cross it.
        // Together with the sum of all counts this checks both that nothing outside is cleared and
        // that no part is left out.
        const bool first = w.address >= 0x20000 && w.address + w.count <= 0x40000;
        const bool second = w.address >= 0x100000 && w.address + w.count <= 0x101000;
        EXPECT_TRUE(first || second) << std::hex << w.address;
        EXPECT_EQ(w.mask, 1);
        EXPECT_EQ(w.value, 0);
        cleared += w.count;
    }
    EXPECT_EQ(cleared, 0x20000u + 0x1000u);
    // FLAG.Init clears both flags of the same blocks.
    p.flag_writes.clear();
    ASSERT_EQ(cmd("FLAG.Init"), "");
    ASSERT_FALSE(p.flag_writes.empty());
    EXPECT_EQ(p.flag_writes[0].mask, 255);
}

TEST_F(flag_test, without_flag_memory_the_group_is_locked) {
    d.backend.flags &= ~bf_ice;
    // Changing the backend flag alone has no effect on the commands; flag_reset has to run again
    // to lock the group, and once more below to unlock it.
    flag_reset(st, d);
    EXPECT_EQ(cmd("FLAG.List"), "##cbf_lockcomm");
    EXPECT_EQ(cmd("FLAG.Set D:0x100"), "##cbf_lockcomm");
    d.backend.flags |= bf_ice;
    flag_reset(st, d);
    EXPECT_EQ(cmd("FLAG.Set D:0x100"), "");
}

TEST_F(flag_test, the_settings_writer_stores_one_line_per_flagged_run) {
    // Limits the search to 64 KB, the size of the probe's flag array.
    d.memory.services.probe_address_mask = [](debugger_state&) -> uint32_t { return 0xFFFF; };
    // Cuts the length down to the end of the stretch that shares one attribute, and keeps a
    // smaller length asked for by the caller. From address 0, for example, at most 0x1000 is
    // reported, so the search can step to the next stretch at once.
    d.memory.services.map_lookup = [](debugger_state&, const address_value& a, uint32_t* length) -> uint32_t {
        // Flag memory at 0x1000-0x2FFF only.
        if (a.offset < 0x1000) {
            *length = std::min<uint32_t>(*length, 0x1000 - a.offset);
            return 0;
        }
        if (a.offset < 0x3000) {
            *length = std::min<uint32_t>(*length, 0x3000 - a.offset);
            return map_attr_flag_memory;
        }
        *length = std::min<uint32_t>(*length, 0x10000 - a.offset);
        return 0;
    };
    for (uint32_t a = 0x1000; a < 0x3000; ++a) p.flags[a] = 0;
    for (uint32_t a = 0x1100; a < 0x1110; ++a) p.flags[a] = 1;                // read
    // These bytes are 0x31. Only the read and write bits count when runs are compared, so they
    // continue the run from 0x1100 and one line covers 0x1100 to 0x111F.
    for (uint32_t a = 0x1110; a < 0x1120; ++a) p.flags[a] = 1 | 0x10 | 0x20;  // read, flags not kept: same run
    // This run reaches the last address with flag memory. No differing flag follows that could
    // close it, so the end of the stretch has to.
    for (uint32_t a = 0x2FF0; a < 0x3000; ++a) p.flags[a] = 3;                // read and write up to the end
    const std::vector<std::string> lines = store_flag_settings(d);
    // The reset line, one line for each of the two runs and an empty line at the end. Addresses
    // with both flags clear produce no line, as the reset restores them already.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "FLAG.RESET");
    EXPECT_NE(lines[1].find("F.S "), std::string::npos);
    EXPECT_NE(lines[1].find("1100--"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("111F /FLAG READ"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("2FF0--"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("2FFF /FLAG READ WRITE"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "");
    d.backend.flags &= ~bf_ice;
    // Without flag memory even the reset line is left out.
    EXPECT_TRUE(store_flag_settings(d).empty());
}

}  // namespace
}  // namespace ksx::test
