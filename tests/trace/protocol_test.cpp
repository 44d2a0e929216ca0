// The protocol-analysis framework and its built-in decoders, driven by
// synthesized recordings of known frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/core_fixture.h"
#include "core/message.h"
#include "core/recovery.h"
#include "trace/protocol.h"
#include "trace/protocol_waves.h"

namespace ksx::test {
namespace {

using protocol_test = core_test;

// Runs f and turns the outcome into one string that a table of cases can compare: the message key
// if there is one, else the message text, else "(abort)". An empty result means f came back
// without an abort. Exceptions other than command_abort pass through and fail the test.
std::string raised_key(const std::function<void()>& f) {
    try {
        f();
    } catch (const command_abort&) {
        if (!msg_state().last_key.empty()) return msg_state().last_key;
        std::string t = msg_current_text();
        return t.empty() ? "(abort)" : t;
    }
    return "";
}

// Walks the context's linked list of blocks. The tests compare counts before and after a call, so
// a leak or a lost unlink shows up as a difference.
int block_count(const protocol_context& c) {
    int n = 0;
    for (auto* b = c.blocks; b; b = b->next) ++n;
    return n;
}

// ---- the operations table -------------------------------------------------------

int32_t noop_decode(proto_ops*, void*, int32_t, const void*, int32_t, void*) { return 0; }

// Expected levels follow from given & 15, with 0 turned into 1: 18 & 15 is 2, 16 & 15 is 0 and
// becomes 1, and -16 ends in four zero bits, so it becomes 1 too.
TEST_F(protocol_test, RegistrationsTakeTheLowFourBitsWithZeroMeaningOne) {
    wave w({"A"});
    decoded d(w);
    d.select("ASYNC A");
    proto_ops* ops = &d.ctx.ops;
    struct {
        int32_t given, level;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {15, 15}, {16, 1}, {17, 1}, {18, 2}, {-16, 1}};
    // Both registration calls return the level they settled on, so one table checks the channel
    // and the display path together.
    for (auto c : cases) {
        EXPECT_EQ(proto_ops_channel(ops, noop_decode, nullptr, 16, c.given), c.level) << c.given;
        EXPECT_EQ(proto_ops_display(ops, nullptr, nullptr, c.given), c.level) << c.given;
    }
}

// The count is taken after the select because a decoder may hold blocks of its own; what matters
// here is the change, plus 2 for the two allocations and minus 1 for the free. Freeing null must
// leave the list alone.
TEST_F(protocol_test, BlocksAreZeroedOwnedByTheContextAndUnlinkedWhenFreed) {
    wave w({"A"});
    decoded d(w);
    d.select("ASYNC A");
    int before = block_count(d.ctx);
    auto* a = static_cast<uint8_t*>(proto_ops_alloc(&d.ctx.ops, 64));
    auto* b = static_cast<uint8_t*>(proto_ops_alloc(&d.ctx.ops, 32));
    ASSERT_TRUE(a && b);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], 0);
    EXPECT_EQ(block_count(d.ctx), before + 2);
    proto_ops_free(&d.ctx.ops, a);
    EXPECT_EQ(block_count(d.ctx), before + 1);
    proto_ops_free(&d.ctx.ops, nullptr);
    EXPECT_EQ(block_count(d.ctx), before + 1);
}

// JTAG holds one block per selection. A second select that kept the first one's block would give a
// count of 2.
TEST_F(protocol_test, SelectingAgainFreesTheFirstContextsBlocks) {
    jtag_wave w;
    decoded d(w);
    d.select("JTAG TCK TMS TDI TDO");
    EXPECT_EQ(block_count(d.ctx), 1);
    d.select("JTAG TCK TMS TDI TDO");
    EXPECT_EQ(block_count(d.ctx), 1);
}

TEST_F(protocol_test, OutputControlsSetAttributesAndLineStructure) {
    wave w({"A"});
    decoded d(w);
    d.select("ASYNC A");
    protocol_output out;
    d.ctx.window = &out;
    proto_ops* ops = &d.ctx.ops;
    proto_ops_output(ops, pc_error);
    proto_ops_print(ops, "ab%d", 7);
    EXPECT_EQ(out.lines[0][0].attribute, 0x7800);
    proto_ops_output(ops, pc_line_end);
    proto_ops_output(ops, pc_level3);
    proto_ops_write_line(ops, "next");
    proto_ops_print(ops, "xyz");
    proto_ops_output(ops, pc_line_restart);
    proto_ops_print(ops, "q");
    EXPECT_EQ(out.text(0), "ab7");
    EXPECT_EQ(out.text(1), "next");
    EXPECT_EQ(out.lines[1][0].attribute, 0x2400);
    EXPECT_EQ(out.text(2), "qyz");  // cleared from the cursor on, then back to the start
}

// ---- arguments and selection ------------------------------------------------------

TEST_F(protocol_test, ArgumentErrorsRaiseTheirKeys) {
    // Only L and M exist as channels, so a name such as NOSUCH cannot resolve. The mode is part of
    // each case because it decides which arguments are required: "I2C L M" is complete for a list
    // but lacks the byte for a find.
    wave w({"L", "M"});
    decoded d(w);
    struct {
        const char* text;
        int32_t mode;
        const char* key;
    } cases[] = {
        {"CAN", pm_list, "##cbf_serror"},               // the line is required
        {"CAN NOSUCH", pm_list, "##cbf_serror"},        // not a channel
        {"CAN L 999Hz", pm_list, "##cbf_valtoosmall"},  // below 1,000
        {"CAN L 200MHz", pm_list, "##cbf_valtoolarge"},
        {"I2C L M", pm_find, "##cbf_serror"},           // find needs the byte
        {"USB L M", pm_draw, "##cbf_serror"},           // draw needs a position
        {"JTAG L M L M", pm_find, "##cbf_serror"},      // find needs a state
        {"", pm_list, "##cbf_morearg"},
        {"dec?.so", pm_list, "##cbf_serror"},
    };
    for (auto c : cases) EXPECT_EQ(raised_key([&] { d.select(c.text, c.mode); }), c.key) << c.text;
}

// The parsed arguments are read straight from levels[1].decode_data as 32-bit words, so these
// checks pin the order in which the ASYNC and CAN decoders store them. A change of that order has
// to be made here as well.
TEST_F(protocol_test, OptionalArgumentsKeepDefaultsAndChoicesTakeAbbreviations) {
    wave w({"RX"});
    decoded d(w);
    d.select("ASYNC RX");
    auto* a = static_cast<const uint32_t*>(d.ctx.levels[1].decode_data);
    EXPECT_EQ(a[0], 9600u);
    // Lower-case names and choices are accepted, and "-" selects the inverted line, which is
    // stored as 0 in the third word.
    d.select("async RX 115200Hz - even 7 2stop string");
    EXPECT_EQ(a = static_cast<const uint32_t*>(d.ctx.levels[1].decode_data), a);
    const auto* v = static_cast<const int32_t*>(d.ctx.levels[1].decode_data);
    EXPECT_EQ(uint32_t(v[0]), 115200u);
    EXPECT_EQ(v[1], 7);  // data bits
    EXPECT_EQ(v[2], 0);  // inverted
    EXPECT_EQ(v[3], 2);  // even
    EXPECT_EQ(v[4], 2);  // stop bits
    EXPECT_EQ(v[5], 1);  // STRING
    d.select("CAN RX 500kHz ALL");
    // Fetched again after the select, since a new selection brings its own decode data and the
    // earlier pointer must not be used any more.
    v = static_cast<const int32_t*>(d.ctx.levels[1].decode_data);
    EXPECT_EQ(uint32_t(v[0]), 500000u);
    EXPECT_EQ(v[1], 1);
    // DEF in place of the rate keeps the default of 1 Mbit/s, and without ALL the second word goes
    // back to 0.
    d.select("CAN RX DEF");
    v = static_cast<const int32_t*>(d.ctx.levels[1].decode_data);
    EXPECT_EQ(uint32_t(v[0]), 1000000u);
    EXPECT_EQ(v[1], 0);
}

// An outside decoder behind fake library services.
struct fake_library {
    // The services are plain function pointers with no object behind them, so the state has to be
    // static. It outlives a test, which is why the user of this struct resets the counters and the
    // answer itself.
    static inline int32_t answer = 1;
    static inline int opened = 0, closed = 0;
    static inline proto_ops* seen = nullptr;
    // Writes one 16-byte event per sample with the time in its first 8 bytes, and leaves the other
    // 8 untouched. The result is the number of events, or -1 while the buffer is too small;
    // nothing has been written at that point, so the caller can simply call again.
    static int32_t decode(proto_ops* ops, void* out, int32_t capacity, const void*, int32_t n, void*) {
        // Asks for more room until it has one event per sample.
        if (capacity < n) return -1;
        for (int32_t i = 0; i < n; ++i) {
            // One value is enough because entry takes a single line argument; a decoder with more
            // channels would need a longer array here.
            int64_t t;
            int32_t v[1];
            proto_ops_read_sample(ops, i, &t, v);
            std::memcpy(static_cast<uint8_t*>(out) + 16 * i, &t, 8);
        }
        return n;
    }
    // Stands for the library's entry point. It takes its line argument, registers decode and
    // returns the answer the test has set, so one function plays both the working and the failing
    // library.
    static int32_t entry(proto_ops* ops, int32_t) {
        seen = ops;
        int32_t ch = 0;
        if (proto_ops_argument(ops, &ch, "<line>", proto_arg_channel) < 0) return -1;
        // Level 0 is stored as level 1, which is why the test looks for the events in levels[1].
        proto_ops_channel(ops, decode, nullptr, 16, 0);
        return answer;
    }
    // Knows a single path. Any other name fills in the error and returns null without counting.
    // The handle is the address of the counter: it is not null, and the test can recognize it in
    // ctx.ops.library.
    static void* open(const char* path, std::string* error) {
        if (std::string(path) != "proto.so") {
            *error = "cannot open shared object file";
            return nullptr;
        }
        ++opened;
        return &opened;
    }
    // Hands out entry under the one expected name, cast to void* in the way dlsym returns
    // functions.
    static void* symbol(void*, const char* name, std::string* error) {
        if (std::string(name) == "PROTO_Interface") return reinterpret_cast<void*>(entry);
        *error = "undefined symbol";
        return nullptr;
    }
    static void close(void*) { ++closed; }
};
constexpr library_services fake_services = {fake_library::open, fake_library::open, fake_library::symbol,
                                            fake_library::close};

// Takes one outside decoder through its life: load, register, decode with a growing buffer,
// unload. After that come a library that reports a failure and one that cannot be opened, with the
// open and close counts checked along the way.
TEST_F(protocol_test, OutsideLibrariesGetTheTableAndAreUnloadedWithTheContext) {
    wave w({"A"});
    // Gives 100 samples that alternate between 0 and 1, 10 ticks apart, so event i can be matched
    // to sample i by its time.
    for (int i = 0; i < 100; ++i) {
        w.set(0, i & 1);
        w.sample();
        w.step(10);
    }
    // Built without the decoded helper, so the test has to call protocol_context_free itself, and
    // the close count depends on that call.
    protocol_context ctx;
    fake_library::opened = fake_library::closed = 0;
    fake_library::answer = 1;
    protocol_args a = protocol_args_from_text("proto.so A");
    EXPECT_EQ(protocol_select_on(ctx, a, {&w, wave::parse}, {&w, wave::read}, pm_list, fake_services), 1);
    EXPECT_EQ(fake_library::seen, &ctx.ops);
    EXPECT_EQ(ctx.ops.library, &fake_library::opened);
    // The sample capacity gives 16 events at first: the decoder's -1
    // doubles the buffer until everything fits.
    EXPECT_EQ(protocol_decode_record(ctx, nullptr, 1, 20, 0, w.size()), 1);
    // Starting from 16 events, the doublings go through 32 and 64 to 128, the first size that
    // holds 100. The test asks for at least 100 and so does not depend on the exact steps.
    EXPECT_EQ(ctx.levels[1].count, 100);
    EXPECT_GE(ctx.levels[1].capacity, 100);
    EXPECT_EQ(ctx.index_count, 100);
    // Each event carries the time of its own sample, so the index leads from event 99 back to
    // record 99.
    EXPECT_EQ(ctx.index[99].record, 99);
    protocol_context_free(ctx);
    EXPECT_EQ(fake_library::closed, 1);

    // A library result below zero is the parse failure; 0 unloads it.
    fake_library::answer = -1;
    // The arguments are built anew because a selection reads through them and moves their position
    // forward.
    a = protocol_args_from_text("proto.so A");
    EXPECT_EQ(raised_key([&] { protocol_select_on(ctx, a, {&w, wave::parse}, {&w, wave::read}, 0, fake_services); }),
              "Proctol API failed to parse");
    // The library was opened before its entry point failed, so the failing select has to close it
    // as well: two opens, two closes.
    EXPECT_EQ(fake_library::closed, 2);
    a = protocol_args_from_text("missing.so A");
    EXPECT_THROW(protocol_select_on(ctx, a, {&w, wave::parse}, {&w, wave::read}, 0, fake_services), command_abort);
    // The missing library adds nothing to the count, which stays at the two successful opens of
    // proto.so.
    EXPECT_EQ(fake_library::opened, 2);
    // Puts the shared answer back to its initial value, so a later user of fake_library starts
    // from a working library.
    fake_library::answer = 1;
    protocol_context_free(ctx);
}

// The first decode returns 1 for new work and the second returns 0 because source, key and range
// are the same. The return value alone would not prove that the buffer was left alone, so a byte
// is changed in between and must survive.
TEST_F(protocol_test, ADecodeForTheSameKeyLeavesEverythingAsItWas) {
    i2c_wave w;
    w.start();
    w.byte(0xA0, 0);
    w.stop();
    decoded d(w);
    d.select("I2C SCL SDA");
    ASSERT_EQ(protocol_decode_record(d.ctx, nullptr, 7, w.size() + 17, 0, w.size()), 1);
    int32_t n = d.count(2);
    uint8_t* events = d.ctx.levels[2].events;
    events[8] = 0x77;  // a mark that a new decode would clear
    EXPECT_EQ(protocol_decode_record(d.ctx, nullptr, 7, w.size() + 17, 0, w.size()), 0);
    EXPECT_EQ(d.count(2), n);
    EXPECT_EQ(d.ctx.levels[2].events[8], 0x77);
}

// I2C has two levels and detail starts at the highest. One step up stays at 2, three steps down
// give 1, 0 and 0, and the next step up gives 1, so steps past an end are not saved up.
TEST_F(protocol_test, DetailLevelStaysBetweenZeroAndTheLevelCount) {
    i2c_wave w;
    w.start();
    w.stop();
    decoded d(w);
    d.select("I2C SCL SDA");
    EXPECT_EQ(d.ctx.detail, 2);
    ASSERT_EQ(d.decode(), 1);
    EXPECT_EQ(protocol_change_detail(d.ctx, true), 2);
    EXPECT_EQ(protocol_change_detail(d.ctx, false), 1);
    EXPECT_EQ(protocol_change_detail(d.ctx, false), 0);
    EXPECT_EQ(protocol_change_detail(d.ctx, false), 0);
    EXPECT_EQ(protocol_change_detail(d.ctx, true), 1);
}

// ---- JTAG -------------------------------------------------------------------------

TEST_F(protocol_test, JtagStatesAndScansOfATapWalk) {
    jtag_wave w;
    w.reset();
    w.scan(true, bits_lsb(0x2A, 6), bits_lsb(0x01, 6));
    w.scan(false, bits_lsb(0x12345678, 32), bits_lsb(0x87654321, 32));
    decoded d(w);
    d.select("JTAG TCK TMS TDI TDO");
    ASSERT_EQ(d.decode(), 1);
    // The state shown is the one after the clock edge: event 5 has TMS 0 and already names
    // Run-Test/Idle, the state that Test-Logic-Reset leaves to.
    EXPECT_EQ(d.line(1, 0), "  TMS=1 TDI=0 TDO=0      Test-Logic-Reset");
    EXPECT_EQ(d.line(1, 5), "  TMS=0 TDI=0 TDO=0      Run-Test/Idle");
    ASSERT_EQ(d.count(2), 2);
    protocol_output out;
    d.ctx.window = &out;
    protocol_draw_record_lines(d.ctx, 0, 2, 0, 2);
    EXPECT_EQ(out.text(0), "IR_IN (006)=0x2a");
    EXPECT_EQ(out.text(1), "IR_OUT(006)=0x01");
    protocol_draw_record_lines(d.ctx, 1, 2, 0, 2);
    EXPECT_EQ(out.text(0), "DR_IN (032)=0x12345678");
    EXPECT_EQ(out.text(1), "DR_OUT(032)=0x87654321");
    EXPECT_STREQ(protocol_event_name(d.ctx, 5, nullptr), "Run-Test/Idle");

    // The sink is an object pointer with a plain function, so write is static and gets its
    // sink_text back through the void pointer.
    struct sink_text {
        std::string s;
        static bool write(void* o, const char* b, size_t n) {
            static_cast<sink_text*>(o)->s.append(b, n);
            return true;
        }
    } text;
    // Two unset limits stand for the whole recording, so both scans are expected in the text.
    ASSERT_TRUE(protocol_export(d.ctx, trace_record_unset, trace_record_unset, {&text, sink_text::write}));
    // A row holds 1 for an instruction scan or 0 for a data scan, the bit count, then the in and
    // out bits as bytes with the lowest first and a closing 0x00. So 0x12345678 becomes 0x78,
    // 0x56, 0x34, 0x12, 0x00.
    EXPECT_EQ(text.s,
              "\t { 1, 6, { 0x2a, 0x00 }, {0x01, 0x00 } },\n"
              "\t { 0, 32, { 0x78, 0x56, 0x34, 0x12, 0x00 }, {0x21, 0x43, 0x65, 0x87, 0x00 } },\n");
}

TEST_F(protocol_test, JtagStartStateDetectionAndTheGivenState) {
    // No instruction scan: detection starts in Run-Test/Idle.
    jtag_wave w;
    // TMS 1 tells the two start states apart: it leads from Run-Test/Idle to Select-DR-Scan but
    // stays in Test-Logic-Reset.
    w.clock(1);
    w.clock(0);
    decoded d(w);
    d.select("JTAG TCK TMS TDI TDO");
    ASSERT_EQ(d.decode(), 1);
    // Byte 12 of a 16-byte level 1 event holds the state's number.
    EXPECT_EQ(d.event<uint8_t[16]>(1, 0)[12], 7);  // Select-DR-Scan
    // Given as a choice: Test-Logic-Reset with TMS 1 stays.
    d.select("JTAG TCK TMS TDI TDO Test-Logic-Reset");
    ASSERT_EQ(d.decode(), 1);
    EXPECT_EQ(d.event<uint8_t[16]>(1, 0)[12], 15);

    // Shifting without a reset: the candidate that finds the IR and the
    // long DR scan is Run-Test/Idle here (all candidates that get there
    // agree, the highest wins the tie).
    jtag_wave s;
    s.scan(true, bits_lsb(0x3F, 8));
    s.scan(false, bits_lsb(0xF0F0, 16));
    decoded e(s);
    e.select("JTAG TCK TMS TDI TDO");
    ASSERT_EQ(e.decode(), 1);
    ASSERT_EQ(e.count(2), 2);
    EXPECT_EQ(e.line(2, 0), "IR_IN (008)=0x3f");
    EXPECT_EQ(e.line(2, 1), "DR_IN (016)=0xf0f0");
}

TEST_F(protocol_test, JtagTrstForcesResetAtEveryEdge) {
    jtag_wave w(true);
    // Channel 4 is TRST, which is active low, and it stays low for the whole recording.
    w.set(4, 0);
    w.clock(0);
    w.clock(1);
    decoded d(w);
    d.select("JTAG TCK TMS TDI TDO TRST");
    ASSERT_EQ(d.decode(), 1);
    ASSERT_EQ(d.count(1), 2);
    // TMS 0 alone would lead from Test-Logic-Reset to Run-Test/Idle. Two clocks must give two
    // events, both still in reset, so TRST has to win without swallowing the edges.
    EXPECT_EQ(d.line(1, 0), "  TMS=0 TDI=0 TDO=0 TRST Test-Logic-Reset");
    EXPECT_EQ(d.line(1, 1), "  TMS=1 TDI=0 TDO=0 TRST Test-Logic-Reset");
}

TEST_F(protocol_test, JtagLongScansSplitAtTheLimitAndPausedScansStayWhole) {
    jtag_wave w;
    w.reset();
    std::vector<int> bits(300);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = int(i % 3 == 0);
    // 300 bits are more than twice the 128 that one event holds, so this scan comes out as 128 +
    // 128 + 44.
    w.scan(false, bits);
    // 3 bits, Pause-DR twice, back through Exit2 to Shift, 5 more bits.
    w.clock(1);
    w.clock(0);
    w.clock(0);  // Shift-DR
    w.clock(0, 1);
    w.clock(0, 1);
    w.clock(1, 0);  // third bit, Exit1-DR
    w.clock(0);     // Pause-DR
    w.clock(0);
    w.clock(1);  // Exit2-DR
    w.clock(0);  // Shift-DR
    // The fifth bit is shifted on the edge that leaves Shift-DR, so TMS goes to 1 together with
    // the last bit and not after it.
    for (int i = 0; i < 5; ++i) w.clock(i == 4, 1);
    w.clock(1);  // Update-DR
    w.clock(0);
    decoded d(w);
    d.select("JTAG TCK TMS TDI TDO Run-Test/Idle");
    ASSERT_EQ(d.decode(), 1);
    ASSERT_EQ(d.count(2), 4);
    // Word 3 of the 80-byte scan event is its number of bits.
    EXPECT_EQ(d.event<int32_t[20]>(2, 0)[3], 128);
    EXPECT_EQ(d.event<int32_t[20]>(2, 1)[3], 128);
    EXPECT_EQ(d.event<int32_t[20]>(2, 2)[3], 44);
    EXPECT_EQ(d.event<int32_t[20]>(2, 3)[3], 8);
    // The bits arrive lowest first: 1, 1, 0 before the pause and five ones after it, which is
    // binary 11111011 or 0xfb. A decoder that also shifted during the pause would give more than 8
    // bits.
    EXPECT_EQ(d.line(2, 3), "DR_IN (008)=0xfb");
}

TEST_F(protocol_test, JtagFindSearchesTheState) {
    jtag_wave w;
    w.reset();
    w.scan(false, bits_lsb(5, 4));
    decoded d(w);
    d.select("JTAG TCK TMS TDI TDO Run-Test/Idle Update-DR", pm_find);
    ASSERT_EQ(d.decode(), 1);
    int32_t record = 0;
    ASSERT_EQ(protocol_search_event(d.ctx, &record, w.size(), false), 1);
    // From record to state takes three steps: protocol_find_event gives a position in the index,
    // the index entry gives the event number, and 16 times that number plus 12 is the state byte.
    // Update-DR is number 5.
    EXPECT_EQ(d.ctx.levels[1].events[16 * d.ctx.index[protocol_find_event(d.ctx, record, false)].event + 12], 5);
    int32_t again = record;
    // A forward search begins behind the record it is given, so repeating it from the hit does not
    // find the same Update-DR again.
    EXPECT_EQ(protocol_search_event(d.ctx, &again, w.size(), false), 0);
    EXPECT_EQ(protocol_search_event(d.ctx, &again, 0, true), 0);
}

// ---- USB --------------------------------------------------------------------------

std::vector<std::string> usb_lines(decoded& d) {
    // Strips the leading blanks, so the expected lists do not depend on indentation. A line of
    // blanks becomes an empty string and keeps its place in the list.
    std::vector<std::string> v;
    for (std::string s : d.lines(1)) {
        size_t b = s.find_first_not_of(' ');
        v.push_back(b == std::string::npos ? "" : s.substr(b));
    }
    return v;
}

TEST_F(protocol_test, UsbPacketsDecodeIntoSyncIdentifierDataAndEop) {
    usb_wave w;
    w.packet({0x69, 0x81, 0x0A});  // IN, address 1 endpoint 0 + CRC5
    w.packet({0xD2});              // ACK
    w.finish();
    decoded d(w);
    d.select("USB DP DM");
    ASSERT_EQ(d.decode(), 1);
    // The stretches before, between and behind the packets are events of their own, so two packets
    // give three gaps. Data bytes are numbered from 00 within their packet.
    std::vector<std::string> want = {"gap",        "-- 80 sync", "-- 69 #in", "00 81",      "01 0a", "eop",
                                     "gap",        "-- 80 sync", "-- d2 #ack", "eop", "gap"};
    EXPECT_EQ(usb_lines(d), want);
    EXPECT_STREQ(protocol_event_name(d.ctx, 3, nullptr), "#in");  // data counts under its identifier
    EXPECT_STREQ(protocol_event_name(d.ctx, 0, nullptr), "gap");
}

TEST_F(protocol_test, UsbStuffingIsRemovedAndAMissingStuffBitIsAnError) {
    usb_wave w;
    // Sent lowest bit first, 0xC3 ends in two ones, 0xFF adds eight and 0x7F seven: a run of 17
    // ones with a stuffed zero behind the 6th and the 12th. Leaving either in would shift the
    // bytes that follow.
    w.packet({0xC3, 0xFF, 0x7F});
    // The third argument switches stuffing off, so the seventh one of 0x7F stands where the
    // stuffed zero belongs.
    w.packet({0x4B, 0x7F}, 2, false);
    w.finish();
    decoded d(w);
    d.select("USB DP DM");
    ASSERT_EQ(d.decode(), 1);
    std::vector<std::string> l = usb_lines(d);
    ASSERT_GE(l.size(), 8u);
    EXPECT_EQ(l[2], "-- c3 #data0");
    EXPECT_EQ(l[3], "00 ff");
    EXPECT_EQ(l[4], "01 7f");
    bool stuffing_error = false;
    for (size_t i = 6; i < l.size(); ++i) stuffing_error = stuffing_error || l[i] == "error:stuffing";
    EXPECT_TRUE(stuffing_error);
}

TEST_F(protocol_test, UsbEndOfPacketLengthsResetsAndSyncErrors) {
    usb_wave w;
    w.line(0, 0);  // the recording starts inside an SE0
    w.t += 200 * w.bit;
    w.idle(20);
    // The second argument is the length of the end of packet in bit times. Two is the proper
    // length; one and three are the short and the long case.
    w.packet({0x5A}, 1);
    w.packet({0x5A}, 3);
    w.packet({0x5A}, 2);
    w.finish();
    decoded d(w);
    d.select("USB DP DM");
    ASSERT_EQ(d.decode(), 1);
    std::vector<std::string> l = usb_lines(d);
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], "BUS RESET");
    int eop = 0, eop_errors = 0;
    for (const std::string& s : l) {
        eop += s == "eop";
        eop_errors += s == "error:eop";
    }
    // Each end of packet gives its event; 1 and 3 bit times also an error.
    EXPECT_EQ(eop, 3);
    EXPECT_EQ(eop_errors, 2);

    usb_wave b;
    b.packet({0x69}, 2, true, 0xC0);
    b.packet({0x77});
    b.finish();
    decoded e(b);
    e.select("USB DP DM");
    ASSERT_EQ(e.decode(), 1);
    std::vector<std::string> m = usb_lines(e);
    ASSERT_GE(m.size(), 8u);
    EXPECT_EQ(m[1], "-- c0 error:sync");
    // The high half of a USB identifier is the complement of the low half. 0x77 has 7 in both, so
    // it matches no packet type.
    EXPECT_EQ(m[6], "-- 77 error:illegal packet");
}

TEST_F(protocol_test, UsbShortPulseInsideIdleDoesNotSplitIt) {
    // Builds the same packet with or without a pulse of 300 ticks in the idle time before it. The
    // glitch version idles longer, which does not matter because the compared lines carry no
    // times.
    auto build = [](bool glitch) {
        usb_wave w;
        if (glitch) {
            w.t += 3 * w.bit;
            w.line(0, 1);
            w.t += 300;
            w.line(1, 0);
            w.t += 3 * w.bit - 300;
        }
        w.packet({0x69, 0x81, 0x0A});
        w.finish();
        return w;
    };
    usb_wave a = build(false), b = build(true);
    decoded da(a), db(b);
    da.select("USB DP DM");
    db.select("USB DP DM");
    ASSERT_EQ(da.decode(), 1);
    ASSERT_EQ(db.decode(), 1);
    EXPECT_EQ(usb_lines(db), usb_lines(da));
}

TEST_F(protocol_test, UsbFindClassesAndChartPositions) {
    usb_wave w;
    w.packet({0x69, 0x81, 0x0A});
    w.packet({0xC3, 0x11, 0x22});
    w.finish();
    decoded d(w);
    d.select("USB DP DM #DATA0", pm_find);
    ASSERT_EQ(d.decode(), 1);
    // The search starts behind the given record, so -1 lets record 0 take part.
    int32_t record = -1;
    ASSERT_EQ(protocol_search_event(d.ctx, &record, w.size(), false), 1);
    int32_t pos = protocol_find_event(d.ctx, record, false);
    EXPECT_EQ(d.event<uint8_t[16]>(1, d.ctx.index[pos].event)[10], 0xC3);

    // Positions count the bytes of a packet from its identifier: 1 is the identifier and 2 the
    // first data byte. The third bytes, 0x0A and 0x22, must not show up in the chart.
    d.select("USB DP DM 1 2", pm_draw);
    ASSERT_EQ(d.decode(), 1);
    int32_t lines, lo, hi;
    protocol_chart_info(d.ctx, &lines, &lo, &hi);
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(hi, 255);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (int32_t i = 0; i < d.count(1); ++i) {
        uint32_t v[16] = {};
        // Each bit of the mask tells whether this event has a value for that chart line; without
        // it, v keeps the 0 from its initialization and must not be taken for a data byte.
        uint32_t mask = protocol_chart_values(d.ctx, i, nullptr, v);
        if (mask & 1) got.push_back({1, v[0]});
        if (mask & 2) got.push_back({2, v[1]});
    }
    std::vector<std::pair<uint32_t, uint32_t>> want = {{1, 0x69}, {2, 0x81}, {1, 0xC3}, {2, 0x11}};
    EXPECT_EQ(got, want);
}

// ---- CAN --------------------------------------------------------------------------

constexpr int64_t can_bit = 12800;  // 1 Mbit/s

std::vector<std::string> can_lines(decoded& d) {
    std::vector<std::string> v;
    for (const std::string& s : d.lines(1)) v.push_back(without_marks(s));
    return v;
}

// Puts 11 recessive bits in front, the idle time after which a CAN node may take the bus as free,
// and 4 behind each frame, one more than the three-bit interframe space.
bit_wave can_recording(const std::vector<can_frame>& frames) {
    bit_wave w("CAN", can_bit);
    w.hold(1, 11);
    for (const can_frame& f : frames) {
        w.bits(can_bits(f));
        w.hold(1, 4);
    }
    w.end();
    return w;
}

TEST_F(protocol_test, CanStandardFrameShowsOnlyTheMainFieldsByDefault) {
    bit_wave w = can_recording({can_frame{}});
    decoded d(w);
    d.select("CAN CAN");
    ASSERT_EQ(d.decode(), 1);
    std::vector<std::string> want = {" 0  Start of Frame", "  123 Ident. 11 bit", "    0 RTR -> Data Frame",
                                     "   a5 Data #0", "   3c Data #1"};
    EXPECT_EQ(can_lines(d), want);
}

TEST_F(protocol_test, CanAllAddsControlCrcAcknowledgeAndTheEndFields) {
    can_frame f;
    uint32_t crc = 0;
    // Called just for the checksum it stores through the pointer; the recording builds the frame's
    // bits again.
    can_bits(f, &crc);
    bit_wave w = can_recording({f});
    decoded d(w);
    d.select("CAN CAN 1MHz ALL");
    ASSERT_EQ(d.decode(), 1);
    char crc_line[64];
    // The 15-bit CRC and its recessive delimiter are shown as one 16-bit number, so a CRC of
    // 0x1234 would appear as 2469.
    std::snprintf(crc_line, sizeof crc_line, " %04x CRC-Code + Delimiter", (crc << 1) | 1);
    std::vector<std::string> want = {" 0  Start of Frame", "  123 Ident. 11 bit", "    0 RTR -> Data Frame",
                                     "    0 IDE -> Standard CAN", "    2 DLC -> 2 data bytes", "   a5 Data #0",
                                     "   3c Data #1", crc_line, "    1 acknowledged Frame", "   7f End of Frame",
                                     "    7 Interframe Space"};
    EXPECT_EQ(can_lines(d), want);
}

TEST_F(protocol_test, CanExtendedRemoteLongDlcAndMissingAcknowledge) {
    can_frame ext;
    ext.extended = true;
    ext.id = 0x1AB;
    ext.id_ext = 0x2CDEF;
    ext.dlc = 1;
    ext.data = {0x00};  // five dominant bits in a row: stuffing
    can_frame remote;
    remote.remote = true;
    // A remote frame's length code tells how much data is requested, and the frame carries none.
    // The count of data lines below relies on this.
    remote.dlc = 4;
    remote.acknowledged = false;
    can_frame long_dlc;
    // Classic CAN allows length codes above 8, but they still mean 8 data bytes. The code is shown
    // as sent, and the last byte is number 7.
    long_dlc.dlc = 15;
    long_dlc.data = {1, 2, 3, 4, 5, 6, 7, 8};
    bit_wave w = can_recording({ext, remote, long_dlc});
    decoded d(w);
    d.select("CAN CAN 1000000. ALL");
    ASSERT_EQ(d.decode(), 1);
    std::vector<std::string> l = can_lines(d);
    auto has = [&](const std::string& s) { return std::find(l.begin(), l.end(), s) != l.end(); };
    EXPECT_TRUE(has("    1 IDE -> Extended CAN"));
    EXPECT_TRUE(has("  1ab Ident. 11 bit"));
    EXPECT_TRUE(has("2cdef Ident. 18 bit"));
    EXPECT_TRUE(has("   00 Data #0"));
    EXPECT_TRUE(has("    1 RTR -> Remote Frame"));
    EXPECT_TRUE(has("Error: No Acknowledge"));
    // The acknowledge slot and its delimiter are shown as two bits: 1 when a receiver pulled the
    // slot low, 3 when both stayed recessive.
    EXPECT_TRUE(has("    3 not acknowledged Frame"));
    EXPECT_TRUE(has("    f DLC -> f data bytes"));
    EXPECT_TRUE(has("   08 Data #7"));
    for (const std::string& s : l) EXPECT_EQ(s.find("Bitstuffing"), std::string::npos) << s;
    int data_lines = 0;
    for (const std::string& s : l) data_lines += s.find("Data #") != std::string::npos;
    EXPECT_EQ(data_lines, 1 + 0 + 8);  // the remote frame has none
}

TEST_F(protocol_test, CanBusStartsAndStuffingErrors) {
    bit_wave dom("CAN", can_bit);
    // Nine dominant bits at the start are no valid start of frame, and the 11 recessive bits
    // behind them let the decoder find the real one.
    dom.hold(0, 9);
    dom.hold(1, 11);
    dom.bits(can_bits(can_frame{}));
    dom.hold(1, 4);
    dom.end();
    decoded d(dom);
    d.select("CAN CAN");
    ASSERT_EQ(d.decode(), 1);
    std::vector<std::string> l = can_lines(d);
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], "Error: Start of Frame Error");
    EXPECT_EQ(l[1], " 0  Start of Frame");

    // Six dominant bits inside the identifier break the stuffing rule.
    bit_wave bad("CAN", can_bit);
    bad.hold(1, 11);
    bad.bits({0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1});
    bad.hold(1, 30);
    bad.end();
    decoded e(bad);
    e.select("CAN CAN");
    ASSERT_EQ(e.decode(), 1);
    std::vector<std::string> m = can_lines(e);
    bool stuffing = false;
    for (const std::string& s : m) stuffing = stuffing || s.find("Bitstuffing Error") != std::string::npos;
    EXPECT_TRUE(stuffing);
}

// ---- I2C --------------------------------------------------------------------------

TEST_F(protocol_test, I2cWriteAndReadTransfers) {
    i2c_wave w;
    w.start();
    w.byte(0xA0, 0);
    w.byte(0x12, 0);
    w.stop();
    w.start();
    w.byte(0xA1, 0);
    w.byte(0x55, 1);  // the master's not-acknowledge before the stop
    w.stop();
    w.start();
    w.byte(0xA0, 1);  // nobody answers
    w.restart();
    w.byte(0xA1, 0);
    w.stop();
    decoded d(w);
    d.select("I2C SCL SDA");
    ASSERT_EQ(d.decode(), 1);
    std::vector<std::string> l;
    for (const std::string& s : d.lines(2)) l.push_back(without_marks(s));
    // The byte number runs on through all transfers. A missing acknowledge right before a stop is
    // the normal end of a read, so 55 has no remark, while a0 followed by a repeated start is
    // reported as an error.
    std::vector<std::string> want = {"  Start Condition", "a0 Data #0  ack", "12 Data #1  ack", "  Stop Condition",
                                     "  Start Condition", "a1 Data #2  ack", "55 Data #3",      "  Stop Condition",
                                     "  Start Condition", "a0 Data #4  Error: Missed Ack",     "  Start Condition",
                                     "a1 Data #5  ack",  "  Stop Condition"};
    EXPECT_EQ(l, want);
    EXPECT_EQ(d.line(1, 0), "SCL : 1   SDA : 1");

    struct sink_text {
        std::string s;
        static bool write(void* o, const char* b, size_t n) {
            static_cast<sink_text*>(o)->s.append(b, n);
            return true;
        }
    } text;
    ASSERT_TRUE(protocol_export(d.ctx, trace_record_unset, trace_record_unset, {&text, sink_text::write}));
    // The first transfer takes 24 + 17 + 17 + 24 = 82 characters, line ends included.
    EXPECT_EQ(text.s.substr(0, 82), "-- Start Condition ----\na0 Data #0 - ack\n12 Data #1 - ack\n-- Stop Condition -----\n");
    EXPECT_NE(text.s.find("55 Data #3\n"), std::string::npos);
    EXPECT_NE(text.s.find("a0 Data #4 - Error: Missed Ack \n"), std::string::npos);
}

TEST_F(protocol_test, I2cGlitchesAreFilteredAndSearchFindsTheByte) {
    i2c_wave w;
    // 300 ns low pulse on SDA while SCL is high: neither start nor stop.
    w.set(1, 0);
    w.sample();
    w.step(3840);
    w.set(1, 1);
    w.sample();
    w.step(i2c_wave::quarter);
    w.start();
    w.byte(0x3C, 0);
    w.byte(0x5A, 0);
    w.stop();
    decoded d(w);
    d.select("I2C SCL SDA 5A", pm_find);
    ASSERT_EQ(d.decode(), 1);
    std::vector<std::string> l;
    for (const std::string& s : d.lines(2)) l.push_back(without_marks(s));
    // Start, two bytes and stop make four events; a pulse taken for a start or stop condition
    // would add more.
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], "  Start Condition");
    int32_t record = 0;
    ASSERT_EQ(protocol_search_event(d.ctx, &record, w.size(), false), 1);
    int32_t pos = protocol_find_event(d.ctx, record, false);
    ASSERT_GE(pos, 0);
    const void* e = protocol_event_at(d.ctx, record, 2, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(e)[12], 0x5A);
    // The byte 5A occurs once, so a search backward from the end must stop at the same record as
    // the forward one.
    int32_t back = w.size();
    ASSERT_EQ(protocol_search_event(d.ctx, &back, 0, true), 1);
    EXPECT_EQ(back, record);
}

TEST_F(protocol_test, I2cStepsThroughTheEventsOfARecord) {
    i2c_wave w;
    w.start();
    w.byte(0x42, 0);
    w.stop();
    decoded d(w);
    d.select("I2C SCL SDA");
    ASSERT_EQ(d.decode(), 1);
    // Walk forward from the first record through every event of level 2.
    protocol_step s;
    s.record = 0;
    s.position = 0;
    std::vector<std::string> seen;
    // The guard ends the walk after 1000 steps, so a step that fails to move on gives a wrong list
    // and not an endless loop.
    for (int guard = 0; guard < 1000 && s.record <= d.ctx.last; ++guard) {
        // A step may move on without giving an event, so only positive results are collected, with
        // the level and event number that the call left in s.
        if (protocol_event_next(d.ctx, s, 2) > 0) seen.push_back(without_marks(d.line(s.level, s.event)));
    }
    std::vector<std::string> want = {"  Start Condition", "42 Data #0  ack", "  Stop Condition"};
    EXPECT_EQ(seen, want);
    // And back again.
    s.record = d.ctx.last;
    // The backward walk starts at the last index entry, so record and position both name the end
    // of the recording.
    s.position = d.ctx.index_count - 1;
    seen.clear();
    for (int guard = 0; guard < 1000 && s.record >= d.ctx.first; ++guard) {
        if (protocol_event_prev(d.ctx, s, 2) > 0) seen.push_back(without_marks(d.line(s.level, s.event)));
    }
    std::reverse(seen.begin(), seen.end());
    EXPECT_EQ(seen, want);
}

// ---- ASYNC ------------------------------------------------------------------------

constexpr int64_t uart_bit = 12'800'000'000 / 115200;

std::vector<std::string> async_lines(decoded& d) {
    std::vector<std::string> v;
    for (const std::string& s : d.lines(1)) v.push_back(without_marks(s));
    return v;
}

TEST_F(protocol_test, AsyncCharactersWithParityAndStopErrors) {
    bit_wave w("RX", uart_bit);
    w.hold(1, 14);
    w.bits(uart_bits('H', 8, 2));
    // The flag behind the stop bit count spoils the parity bit, and the one behind that, used for
    // the next character, spoils the stop bit. Both characters must still appear with their
    // values.
    w.bits(uart_bits('i', 8, 2, 1, true));
    w.bits(uart_bits('!', 8, 2, 1, false, true));
    w.hold(1, 14);
    w.end();
    decoded d(w);
    d.select("ASYNC RX 115200Hz + EVEN");
    ASSERT_EQ(d.decode(), 1);
    std::vector<std::string> want = {"Hex: 48 -- 'H' -- Data #0x0", "Hex: 69 -- 'i' -- Data #0x1 Parity Error",
                                     "Hex: 21 -- '!' -- Data #0x2 Stop Bit Error"};
    EXPECT_EQ(async_lines(d), want);
}

TEST_F(protocol_test, AsyncInvertedLineAndSevenBitsTwoStops) {
    bit_wave w("RX", uart_bit);
    auto inv = [](std::vector<int> b) {
        for (int& v : b) v = !v;
        return b;
    };
    // With the line inverted, low is the idle level, so the idle time is held at 0 and the data,
    // parity and stop bits are turned over with it.
    w.hold(0, 14);
    for (char c : std::string("OK")) w.bits(inv(uart_bits(uint8_t(c), 7, 0, 2)));
    w.hold(0, 14);
    w.end();
    decoded d(w);
    d.select("ASYNC RX 115200Hz - NONE 7 2STOP");
    ASSERT_EQ(d.decode(), 1);
    std::vector<std::string> want = {"Hex: 4f -- 'O' -- Data #0x0", "Hex: 4b -- 'K' -- Data #0x1"};
    EXPECT_EQ(async_lines(d), want);
}

TEST_F(protocol_test, AsyncStringsBreakAtFortyAndAtLineFeeds) {
    bit_wave w("RX", uart_bit);
    w.hold(1, 14);
    std::string text(45, 'x');
    for (int i = 0; i < 45; ++i) text[size_t(i)] = char('a' + i % 26);
    text += "\nend";
    for (char c : text) w.bits(uart_bits(uint8_t(c)));
    w.hold(1, 14);
    w.end();
    decoded d(w);
    d.select("ASYNC RX 115200Hz + NONE 8 1STOP STRING");
    ASSERT_EQ(d.decode(), 1);
    std::vector<std::string> l = async_lines(d);
    ASSERT_EQ(l.size(), 3u);
    // The 45 letters pass the limit of 40 and split into 40 and 5. The line feed then opens a new
    // string and stays its first character.
    EXPECT_EQ(l[0], text.substr(0, 40));
    EXPECT_EQ(l[1], text.substr(40, 5));
    EXPECT_EQ(l[2], "\nend");
}

TEST_F(protocol_test, AsyncLineBreakAtTheStartAndALongSpaceLater) {
    bit_wave w("RX", uart_bit);
    // The recording begins low, so there is no falling edge to start a character and the time
    // counts as a line break. The same 20 bits after 'A' do begin with an edge and are read as
    // character 00 with its stop bit low.
    w.hold(0, 20);
    w.hold(1, 14);
    w.bits(uart_bits('A'));
    w.hold(0, 20);
    w.hold(1, 14);
    w.end();
    decoded d(w);
    d.select("ASYNC RX 115200Hz");
    ASSERT_EQ(d.decode(), 1);
    std::vector<std::string> l = async_lines(d);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], " Line Break");
    EXPECT_EQ(l[1], "Hex: 41 -- 'A' -- Data #0x0");
    EXPECT_EQ(l[2].substr(0, 10), "Hex: 00 --");
    EXPECT_NE(l[2].find("Stop Bit Error"), std::string::npos);
}

TEST_F(protocol_test, BitChannelsReadTraceRecordSampleBits) {
    int32_t ch = 0;
    EXPECT_TRUE(protocol_bit_channel(nullptr, "17", &ch));
    EXPECT_EQ(ch, 17);
    // A sample bit number has to be below 512, and text that does not start as a number is refused
    // too.
    EXPECT_FALSE(protocol_bit_channel(nullptr, "512", &ch));
    EXPECT_FALSE(protocol_bit_channel(nullptr, "x1", &ch));
    trace_source none;
    int64_t t;
    int32_t v[1];
    // An empty source has no record to read, and the nonzero result passes that on.
    EXPECT_NE(protocol_bit_samples(nullptr, &none, 0, &ch, 1, &t, v), 0);
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// A recorded source whose sample bits 0 and 1 carry SCL and SDA.
struct wave_source {
    // Static because the callbacks below are lambdas without captures and cannot hold a wave. A
    // second wave_source would redirect the first one too, so just one may be in use at a time.
    static inline wave* w = nullptr;
    int32_t first = 0, last = 0;
    trace_source s;
    explicit wave_source(wave& wv) {
        w = &wv;
        last = wv.size() - 1;
        // The source points into this object, so a wave_source must stay where it was built and
        // must not be copied while s is in use.
        s.first = &first;
        s.last = &last;
        s.load_counter = 3;
        s.state = [](trace_source&, int*) { return int(tss_unchanged); };
        s.read_record = [](trace_source&, int32_t n, trace_record& r, uint32_t) {
            trace_record_clear(r);
            // The record is cleared before the range check, so a failed read leaves no values of
            // an earlier record behind.
            if (n < 0 || n >= w->size()) return int(trr_no_access);
            r.time = w->times[size_t(n)];
            // SCL goes to bit 0 and SDA to bit 1, which is what "I2C 0 1" refers to; both lines
            // high give 3.
            r.samples[0] = uint8_t(w->values[size_t(n)][0] | w->values[size_t(n)][1] << 1);
            return 0;
        };
    }
};

TEST_F(protocol_test, ExportCommandDecodesTheSourceAndWritesTheRange) {
    i2c_wave w;
    w.start();
    w.byte(0x11, 0);
    w.stop();
    w.start();
    w.byte(0x22, 0);
    w.stop();
    wave_source src(w);
    std::string path = ::testing::TempDir() + "proto_export.txt";
    protocol_args a = protocol_args_from_text("I2C 0 1");
    auto select = [&] {
        // A selection moves the position in the arguments forward, so it is set back before they
        // are used again. The export takes the active context over, and each export therefore
        // needs a new selection.
        a.next = 0;
        protocol_select(a, {nullptr, protocol_bit_channel}, {nullptr, protocol_bit_samples}, pm_export);
    };
    select();
    protocol_export_command(src.s, path, trace_record_unset, trace_record_unset);
    auto read_file = [&] {
        // A file that cannot be opened gives an empty string, so a missing export fails in the
        // comparison.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        std::string s;
        if (!f) return s;
        char b[512];
        size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
        std::fclose(f);
        return s;
    };
    EXPECT_EQ(read_file(),
              "-- Start Condition ----\n11 Data #0 - ack\n-- Stop Condition -----\n"
              "-- Start Condition ----\n22 Data #1 - ack\n-- Stop Condition -----\n");
    // The active context was taken over and is empty now.
    EXPECT_EQ(protocol_active().levels[1].decode, nullptr);

    // A range that holds the second transfer only.
    int32_t second_start = 0;
    // Looks in the second half of the recording for SDA falling while SCL is high, which is the
    // start condition of the second transfer. Setting i to the size ends the loop at the first
    // match.
    for (int32_t i = 1; i < w.size(); ++i)
        if (w.values[size_t(i)][1] == 0 && w.values[size_t(i - 1)][1] == 1 && w.values[size_t(i)][0] == 1 &&
            i > w.size() / 2)
            second_start = i, i = w.size();
    select();
    protocol_export_command(src.s, path, second_start, w.size() - 1);
    // The byte keeps its number 1 from the whole recording: the range limits what is written, not
    // what is decoded and counted.
    EXPECT_EQ(read_file(), "-- Start Condition ----\n22 Data #1 - ack\n-- Stop Condition -----\n");
}

}  // namespace
}  // namespace ksx::test
