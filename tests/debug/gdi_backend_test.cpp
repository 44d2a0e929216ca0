// The GDI back-end against the tests' own GDI libraries
// (tests/debug/libs/fake_gdi.c): the open sequence as the library sees it,
// memory, the register image, slice mode with the poll callback, the
// resource and message callbacks, and the failures with the library's text.
#include "core/config.h"
#include "debug/debug_fixture.h"
#include "debug/gdi_backend.h"
#include "platform/posix_library.h"

namespace ksx::test {
namespace {

// The back-end looks for the configured library in config().system_dir, which SetUp points here,
// so a bare "fake_gdi.so" in a configuration line and the path built in use() name the same file.
const std::string libs_dir = KESTREL_TEST_DEBUG_LIBS;

// One record, r, carries both the request and its answer: the helpers fill it, gdi_link_request
// overwrites it in place, and link_result, link_data and text() then read the reply. A reply must
// therefore be checked before the next helper runs.
struct gdi_test : debug_test {
    gdi_backend g;
    link_request r{};
    // The test's own reference to the library, so its state is the one
    // the back-end drives and its knobs reach it.
    void* knobs = nullptr;

    // The configuration words have to be in place before a test calls open(), since the back-end
    // loads its library only then. Nothing is loaded into g here; use() only takes the test's own
    // reference.
    void SetUp() override {
        debug_test::SetUp();
        config().system_dir = libs_dir;
        g.debugger = &d;
        g.host = posix_library_services;
        gdi_config_words(d.backend.gdi, "fake_gdi.so jtag.so cfg");
        d.backend.diag_option = true;
        use("fake_gdi");
    }
    // The back-end closes first, while the debugger it points to and the library are both still
    // there. The test's own reference goes after it.
    void TearDown() override {
        gdi_backend_close(g);
        if (knobs) posix_library_close(knobs);
        debug_test::TearDown();
    }
    // The name must match the library in the current configuration words. Otherwise log() and the
    // knobs would act on a different library from the one the back-end calls.
    void use(const std::string& name) {
        if (knobs) posix_library_close(knobs);
        std::string error;
        knobs = posix_library_open((libs_dir + "/" + name + ".so").c_str(), &error);
        ASSERT_NE(knobs, nullptr) << error;
        // A library that is still loaded keeps its static data, so the state of earlier use is
        // reset by hand.
        knob<void (*)()>("fake_gdi_reset")();
    }
    // F cannot be deduced and is given by the caller; it must match the C signature in the
    // library, as the cast checks nothing. A missing symbol is reported with EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    template <typename F>
    F knob(const char* name) {
        std::string error;
        void* p = posix_library_symbol(knobs, name, &error);
        EXPECT_NE(p, nullptr) << error;
        return reinterpret_cast<F>(p);
    }
    std::string log() { return knob<const char* (*)()>("fake_gdi_log")(); }
    void clear_log() { knob<void (*)()>("fake_gdi_log_clear")(); }
    void set(const char* key, uint32_t v) { knob<void (*)(const char*, uint32_t)>("fake_gdi_set")(key, v); }
    // Makes the named library entry fail with the code and text. A null text stands for a library
    // that gives no explanation.
    void fail(const char* entry, uint32_t code, const char* text) {
        knob<void (*)(const char*, uint32_t, const char*)>("fake_gdi_fail")(entry, code, text);
    }
    // Points into the library's own memory for one space, so a test can check or prepare bytes
    // without going through the back-end.
    uint8_t* memory(uint32_t space) { return knob<uint8_t* (*)(uint32_t)>("fake_gdi_memory")(space); }

    // Only the code is set; address, length and data stay as the caller left them in r. The return
    // value is the reply length: 16 for a bare header, 144 plus the data bytes when data follows.
    int request(uint8_t code, uint32_t send = 16, uint32_t accept = 0) {
        link_set_request_code(r, code);
        return gdi_link_request(&g, r, request_length(send, accept), 0);
    }
    // Mode 8 is Up, 4 attaches and 0 is Down. The text goes with its terminating zero, so "hello"
    // makes a request of 144 + 6 = 150 bytes.
    int open(uint16_t mode = 8, const std::string& text = "hello") {
        std::memset(r.bytes, 0, 4096);
        link_set_mode_code(r, mode);
        std::memcpy(link_data(r), text.c_str(), text.size() + 1);
        return request(link_code_system_mode, uint32_t(link_field::data + text.size() + 1));
    }
    // Data for a write must already be in link_data(r) before the call; filling the header leaves
    // it alone. Only a write sends the data area, a read sends 32 bytes of header.
    int memory_request(uint8_t code, uint32_t address, uint32_t n, uint32_t cls = 0) {
        link_request_fill(r, code, 0, address, 0, n, 1);
        link_set_u32(r, link_field::access_class, cls);
        return request(code, code == link_code_write_memory ? uint32_t(link_field::data + n) : 32);
    }
    std::string text() { return reinterpret_cast<const char*>(link_data(r)); }
};

TEST_F(gdi_test, open_calls_the_library_in_order) {
    EXPECT_EQ(open(8), 16);
    EXPECT_EQ(link_result(r), link_result_done);
    // The 35 registers are R0 to R31 followed by CR, MSR and IAR, numbered from 1 in the library's
    // calls.
    EXPECT_EQ(log(),
              "DiGdiOpen(0x129, 0x124, 1, hello)\n"
              "DiGdiVersion\n"
              "DiGdiAddCallback(0x1000)\n"
              "DiGdiAddCallback(0x10)\n"
              "DiGdiSetConfig(cfg)\n"
              "DiGdiInitRegisterMap(35, R0..IAR, 35)\n"
              "DiGdiInitIO(0)\n"
              "DiExecResetChild\n"
              "DiExecGetStatus\n");
    EXPECT_TRUE(g.open);
    // The log lines of DIAG.
    const auto& lines = area_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DiGdiOpen => DI_OK"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  dsccause: 55"), lines.end());
    // Without a text the library gets no argument; a second open does not
    // open the library again.
    clear_log();
    open(8, "");
    EXPECT_EQ(log().find("DiGdiOpen"), std::string::npos);
    // Down closes and frees it.
    clear_log();
    open(0);
    EXPECT_EQ(log(), "DiGdiClose(1)\n");
    EXPECT_EQ(g.library, nullptr);
    open(8, "");
    // "DiGdiClose(1)\n" is 14 characters long, so position 14 means that the reopening is the very
    // next call after the close.
    EXPECT_EQ(log().find("DiGdiOpen(0x129, 0x124, 0, )"), 14u) << log();
}

// The state is read, the target stopped, and the state read again. A reset would lose the state of
// the program being attached to, so it must not appear in the log.
TEST_F(gdi_test, attach_skips_the_reset_and_stops_a_running_target) {
    set("running", 1);
    open(4);
    const std::string l = log();
    EXPECT_EQ(l.find("DiExecResetChild"), std::string::npos);
    EXPECT_NE(l.find("DiExecGetStatus\nDiExecStop\nDiExecGetStatus\n"), std::string::npos) << l;
    EXPECT_EQ(knob<int (*)()>("fake_gdi_running")(), 0);
}

TEST_F(gdi_test, libraries_with_entries_missing) {
    // Without the six optional entries it still opens; the direct command
    // then answers 10.
    gdi_config_words(d.backend.gdi, "fake_gdi_minimal.so jtag.so cfg");
    use("fake_gdi_minimal");
    open(8);
    EXPECT_EQ(link_result(r), link_result_done);
    EXPECT_EQ(log(), "DiGdiOpen(0x129, 0x124, 1, hello)\nDiGdiInitRegisterMap(35, R0..IAR, 35)\n"
                     "DiExecResetChild\nDiExecGetStatus\n");
    // The direct command travels as text in the data area: "reset" and its zero make 144 + 6 = 150
    // bytes.
    std::strcpy(reinterpret_cast<char*>(link_data(r)), "reset");
    request(link_code_backend_command, 150);
    EXPECT_EQ(link_result(r), 10);
    // An open back-end keeps the library it has, so it must be closed before the new configuration
    // line can take effect.
    gdi_backend_close(g);

    // DiMemoryGetMap is required although no request calls it.
    gdi_config_words(d.backend.gdi, "fake_gdi_no_getmap.so");
    use("fake_gdi_no_getmap");
    EXPECT_GT(open(8), 144);
    EXPECT_EQ(link_result(r), 153);
    EXPECT_EQ(text(), "GDI API not found");
    // A library that lacks a required entry is not kept, which lets the next open try another name
    // without a close.
    EXPECT_EQ(g.library, nullptr);

    gdi_config_words(d.backend.gdi, "nope.so");
    open(8);
    EXPECT_EQ(link_result(r), 153);
    EXPECT_EQ(text(), "GDI driver " + libs_dir + "/nope.so not found");

    // Requests before a library is loaded are answered on the host.
    request(link_code_go);
    EXPECT_EQ(link_result(r), link_result_done);
}

// The library stays loaded through the test's own reference, so its log can prove that no call
// arrived.
TEST_F(gdi_test, requests_after_the_close_are_answered_on_the_host) {
    // SYStem.Down closes the library, then polls the state and may read
    // memory: none of that reaches the library or fails.
    open(8);
    open(0);
    ASSERT_EQ(g.library, nullptr);
    clear_log();
    // Compared at the end: the host's answers must not print any line either.
    const size_t before = shown.size();
    const struct {
        uint8_t code;
        uint32_t send, accept;
    } requests[] = {
        {link_code_status, 16, 148},         {link_code_state_poll, 16, 16},
        {link_code_read_registers, 16, 512}, {link_code_write_register, 20, 16},
        {link_code_go, 16, 16},              {link_code_break, 16, 16},
    };
    for (const auto& q : requests) {
        request(q.code, q.send, q.accept);
        EXPECT_EQ(link_result(r), link_result_done) << int(q.code);
    }
    // The read still answers with its full length, 144 + 4, so a caller that expects data finds
    // the usual reply shape.
    EXPECT_EQ(memory_request(link_code_read_memory, 0x100, 4), int(link_field::data) + 4);
    EXPECT_EQ(link_result(r), link_result_done);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(shown.size(), before) << shown.back();
}

TEST_F(gdi_test, memory_round_trips_in_the_space_of_the_access_class) {
    open(8);
    std::vector<uint8_t> bytes(4096);
    // The pattern repeats only every 256 bytes and neighbours differ, so a shift by a few bytes or
    // a piece left out shows up in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 1);
    std::memcpy(link_data(r), bytes.data(), bytes.size());
    memory_request(link_code_write_memory, 0x2000, 4096);
    EXPECT_EQ(link_result(r), link_result_done);
    EXPECT_EQ(std::vector<uint8_t>(memory(0) + 0x2000, memory(0) + 0x3000), bytes);
    // Wipes the written bytes from the shared record; without this a read that copied nothing
    // would still compare equal.
    std::memset(link_data(r), 0, 4096);
    EXPECT_EQ(memory_request(link_code_read_memory, 0x2000, 4096), int(link_field::data + 4096));
    EXPECT_EQ(std::vector<uint8_t>(link_data(r), link_data(r) + 4096), bytes);

    // The rows show which bits decide: 0x00010000 selects space 2, even together with 0x40000000,
    // but adding 0x00800000 to it gives space 0 again. 0x41000000, without 0x00010000, gives space
    // 1.
    const struct {
        uint32_t cls;
        uint32_t space;
    } spaces[] = {{0x21000000u, 0}, {0x00010000u, 2}, {0x00810000u, 0}, {0x41000000u, 1}, {0x40010000u, 2}};
    for (const auto& s : spaces) {
        clear_log();
        memory_request(link_code_read_memory, 0x40, 2, s.cls);
        EXPECT_EQ(log(), "DiMemoryRead(" + std::to_string(s.space) + ", 0x40, 2)\n") << std::hex << s.cls;
    }
    // More than the transfer buffer is refused.
    clear_log();
    // One byte above the 4,096 that passed before; the refusal comes before any library call.
    memory_request(link_code_read_memory, 0, 4097);
    EXPECT_EQ(link_result(r), link_result_not_served);
    EXPECT_EQ(log(), "");
}

TEST_F(gdi_test, the_register_image_comes_from_registers_and_sprs) {
    open(8);
    auto set_register = knob<void (*)(uint32_t, uint32_t)>("fake_gdi_set_register");
    // Each value carries its register number in the top and bottom byte, so a misplaced register
    // can be recognised: number 35 holds 0x23000023.
    for (uint32_t n = 1; n <= 35; ++n) set_register(n, 0x01000000u * n + n);
    // Special register n lies at byte 4 * n of space 2, most significant byte first.
    auto spr = [&](uint32_t n, uint32_t v) { put_u32be(memory(2) + 4 * n, v); };
    spr(8, 0x11111111u);    // LR
    spr(48, 0x48484848u);   // word 74
    spr(276, 0x27627600u);  // word 64
    // The marker shows which of the 89 words the back-end leaves untouched.
    std::memset(link_data(r), 0xAA, 89 * 4);
    // 144 bytes before the data and 89 words of 4 bytes make 500.
    EXPECT_EQ(request(link_code_read_registers, 28, 1168), 500);
    const uint8_t* w = link_data(r);
    // The library counts from 1, so word n of the image comes from library register n + 1.
    for (int n = 0; n < 32; ++n) EXPECT_EQ(get_u32be(w + 4 * n), 0x01000000u * uint32_t(n + 1) + uint32_t(n + 1));
    EXPECT_EQ(get_u32be(w + 4 * 32), 0xAAAAAAAAu);  // left as it was
    EXPECT_EQ(get_u32be(w + 4 * 33), 0x23000023u);  // IAR
    EXPECT_EQ(get_u32be(w + 4 * 34), 0x21000021u);  // CR
    EXPECT_EQ(get_u32be(w + 4 * 35), 0x22000022u);  // MSR
    EXPECT_EQ(get_u32be(w + 4 * 36), 0x11111111u);
    EXPECT_EQ(get_u32be(w + 4 * 64), 0x27627600u);
    EXPECT_EQ(get_u32be(w + 4 * 74), 0x48484848u);
    EXPECT_EQ(get_u32be(w + 4 * 39), 0xAAAAAAAAu);
    EXPECT_EQ(get_u32be(w + 4 * 88), 0xAAAAAAAAu);
}

TEST_F(gdi_test, register_writes_go_to_the_spr_space_or_the_library_register) {
    open(8);
    // byte is the offset in the register image, four times the word number. The log is cleared
    // first, so the result holds just the calls of this one write.
    auto write = [&](uint32_t byte, uint32_t value, uint32_t n = 4) {
        clear_log();
        link_request_fill(r, link_code_write_register, 0, byte, 0, n, 4);
        put_u32be(link_data(r), value);
        request(link_code_write_register, 150);
        return log();
    };
    // Word 36 is LR, special register 8, hence address 8 * 4 = 0x20 in space 2.
    EXPECT_EQ(write(36 * 4, 0xCAFEF00Du), "DiMemoryWrite(2, 0x20, 4)\n");
    EXPECT_EQ(get_u32be(memory(2) + 32), 0xCAFEF00Du);
    EXPECT_EQ(write(3 * 4, 0x12345678u), "DiRegisterWrite(4, 0x12345678)\n");
    // The last registers do not follow the n + 1 rule: word 33, the pc, is library register 35.
    EXPECT_EQ(write(33 * 4, 0x100u), "DiRegisterWrite(35, 0x00000100)\n");
    // Word 32 has no register behind it and a length of 0 writes nothing; both end without a
    // library call.
    EXPECT_EQ(write(32 * 4, 1), "");
    EXPECT_EQ(write(3 * 4, 1, 0), "");
    // "DI_ERR_NONFATAL" counts as done; another failure as 153.
    set("register_write_result", gdi_err_nonfatal);
    // Byte 4 is word 1, a register written through DiRegisterWrite, so the result set above
    // applies to it.
    write(4, 5);
    EXPECT_EQ(link_result(r), link_result_done);
    set("register_write_result", gdi_err_communication);
    write(4, 5);
    EXPECT_EQ(link_result(r), 153);
    EXPECT_EQ(text(), "fake failure");
}

TEST_F(gdi_test, slice_mode_runs_the_target_until_the_deadline) {
    // Naming the library alone is what puts the back-end in slice mode, where the target runs only
    // inside the state polls.
    gdi_config_words(d.backend.gdi, "fake_gdi.so");
    // Every reading of the clock moves it on by 1 ms, so the 50 ms deadline comes after about 50
    // readings and the test never really waits.
    d.services.ticks_ms = [] { return ++debug_clock::now; };
    g.update_interval_ms = 50;
    open(8);
    set("continue_polls", 1);
    clear_log();
    request(link_code_go);
    EXPECT_EQ(log(), "DiBreakpointClearAll\n");  // the target runs at the state polls
    EXPECT_EQ(request(link_code_status, 16, 149), 149);
    // The target still counts as running although the slice ended with DiExecStop; the stop only
    // hands control back until the next poll.
    EXPECT_EQ(link_data(r)[0], 1);
    EXPECT_EQ(link_data(r)[4], 1);
    const int polls = knob<int (*)()>("fake_gdi_polls")();
    // The range leaves room for clock readings that are not paired with a poll.
    EXPECT_GE(polls, 45);
    EXPECT_LE(polls, 60);
    EXPECT_EQ(log(), "DiBreakpointClearAll\nDiExecContinue\nDiExecStop\nDiExecGetStatus\n");
    // A break ends the running; the next poll does not run the target.
    request(link_code_break);
    clear_log();
    request(link_code_status, 16, 149);
    EXPECT_EQ(link_data(r)[0], 0);
    // Once the break is noted, the state is answered without asking the library at all.
    EXPECT_EQ(log(), "");
}

TEST_F(gdi_test, state_without_slice_mode_follows_the_stop_cause) {
    open(8);
    set("running", 1);
    request(link_code_status, 16, 149);
    EXPECT_EQ(link_data(r)[0], 1);
    request(link_code_break);
    request(link_code_status, 16, 149);
    EXPECT_EQ(link_data(r)[0], 0);
    clear_log();
    request(link_code_no_operation);
    // In spite of its name, this code resets the target and then clears the breakpoints.
    EXPECT_EQ(log(), "DiExecResetChild\nDiExecGetStatus\nDiBreakpointClearAll\n");
    clear_log();
    EXPECT_EQ(request(link_code_single_step), 16);
    EXPECT_EQ(log(), "DiBreakpointClearAll\nDiExecSingleStep(1)\n");
}

TEST_F(gdi_test, resources_answer_by_name_with_the_gdiconfig_overrides) {
    open(8);
    // The library passes the name to the resource callback it received during the open, so this
    // works only after open(). The second argument is the default, returned for an unknown name.
    auto resource = knob<const char* (*)(const char*, const char*)>("fake_gdi_resource");
    EXPECT_STREQ(resource("MaxWaitCycles", "x"), "10000");
    EXPECT_STREQ(resource("JtagDriver", "x"), "jtag.so");
    EXPECT_STREQ(resource("jtag_dll", "x"), "jtag.so");
    EXPECT_STREQ(resource("SupervisorMode", "x"), "Yes");
    EXPECT_STREQ(resource("config_etc_dir", "x"), libs_dir.c_str());
    EXPECT_STREQ(resource("Unknown", "as passed"), "as passed");
    // Names are compared with case.
    EXPECT_STREQ(resource("maxwaitcycles", "as passed"), "as passed");
    // A name must match as a whole: "XMaxWaitCycles:7" ends in the wanted name but is passed over,
    // and 500 is found. The text is set after the open, so it is looked up at each query.
    d.backend.gdi_config_text = "XMaxWaitCycles:7 MaxWaitCycles:500 Other:on";
    EXPECT_STREQ(resource("MaxWaitCycles", "x"), "500");
    EXPECT_STREQ(resource("Other", "x"), "on");
    const auto& lines = area_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    GetResource: Other"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    Returning: on"), lines.end());
}

TEST_F(gdi_test, library_messages_are_formatted_into_the_diagnostic_lines) {
    open(8);
    knob<void (*)(const char*, int)>("fake_gdi_message")("from the library", 42);
    EXPECT_EQ(area_lines().back(), "from the library-42");
    std::string long_text(3000, 'm');
    knob<void (*)(const char*, int)>("fake_gdi_message")(long_text.c_str(), 1);
    // Formatted into 1,000 characters at most, then shown.
    EXPECT_EQ(area_lines().back().substr(0, 100), std::string(100, 'm'));
    EXPECT_LE(area_lines().back().size(), 1000u);
}

TEST_F(gdi_test, failures_carry_the_library_text) {
    open(8);
    fail("DiExecContinue", gdi_err_communication, "target lost");
    request(link_code_go);
    // A failed go answers 120, whereas the same library code from a register write answers 153:
    // the result depends on the request, not just on the error.
    EXPECT_EQ(link_result(r), 120);
    EXPECT_EQ(text(), "target lost");
    fail("DiMemoryRead", gdi_err_fatal, "bus error");
    memory_request(link_code_read_memory, 0, 4);
    EXPECT_EQ(link_result(r), 153);
    EXPECT_EQ(text(), "bus error");
    fail("DiMemoryRead", gdi_err_fatal, nullptr);
    memory_request(link_code_read_memory, 0, 4);
    EXPECT_EQ(text(), "generic GDI error");
    fail("DiGdiOpen", gdi_err_state, "no target");
    // Without the close, the next open would reuse the library and never reach DiGdiOpen.
    gdi_backend_close(g);
    open(8);
    EXPECT_EQ(link_result(r), 153);
    EXPECT_EQ(text(), "no target");
    EXPECT_FALSE(g.open);
}

TEST_F(gdi_test, the_configuration_line_words) {
    // Rows in order on one record: a line with the library alone keeps
    // the driver and the text of the line before.
    const struct {
        const char* line;
        const char* library;
        const char* jtag;
        const char* config;
        bool library_only;
        // The offset where parsing stopped, past the spaces after the last word taken: "a.so j.so
        // c.txt" is 15 characters, and two spaces bring it to 17, the start of "rest". A tab does
        // not separate words, so "a.so\tj.so" is one word of 9.
        size_t end;
    } cases[] = {
        {"lib.so jtag.so cfg", "lib.so", "jtag.so", "cfg", false, 18},
        {"other.so", "other.so", "jtag.so", "cfg", true, 8},
        {" lib.so  jtag.so ", "lib.so", "jtag.so", "", false, 17},
        {"a.so j.so c.txt  rest of line", "a.so", "j.so", "c.txt", false, 17},
        {"a.so\tj.so", "a.so\tj.so", "j.so", "c.txt", true, 9},
        {"   ", "", "j.so", "c.txt", true, 3},
        {"x.so y.so z ", "x.so", "y.so", "z", false, 12},
    };
    // Shared by all rows on purpose, so their order matters. Two words clear the configuration
    // text, while one word or none keeps it; a blank line still empties the library name.
    gdi_words w;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(gdi_config_words(w, c.line), c.end);
        EXPECT_EQ(w.library, c.library);
        EXPECT_EQ(w.jtag_driver, c.jtag);
        EXPECT_EQ(w.config_text, c.config);
        EXPECT_EQ(w.library_only, c.library_only);
    }
}

}  // namespace
}  // namespace ksx::test
