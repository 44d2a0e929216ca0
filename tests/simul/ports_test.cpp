// Port-change callbacks and the port history: what a write calls, with
// which values, what it records; the callback lists of many overlapping
// registrations against a brute-force reference; registration limits;
// several single-bit ports written at once.
#include <random>
#include <string>
#include <vector>

#include "simul_fixture.h"

namespace ksx::test {
namespace {

// Whether a line printed to area 0 after the mark holds text.
bool said_since(size_t mark, const std::string& text) {
    // mark is the number of lines there were before the tested action, which makes it the index of
    // the first new line.
    const auto& lines = area0_lines();
    for (size_t i = mark; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return true;
    return false;
}

// A model of this process that registers a port-change callback for each
// entry of `ranges` and logs every port change it gets.
struct port_model {
    // The state is static because the API takes plain functions as callbacks. Tests fill it
    // through reset() before the model is attached, since init() reads ranges while the model
    // loads.
    struct port_range {
        int port;
        uint32_t width;
        bool wide;
    };
    struct call {
        // Index into ranges, which init() passes as the user word of the registration.
        size_t reg;
        uint64_t now, before;
    };
    static inline std::vector<port_range> ranges;
    static inline std::vector<call> calls;
    static inline int answer = 0;
    static inline int answer_from = -1;  // the registration that answers `answer`

    static int changed(simul_processor_record*, simul_callback_record* r, simul_user user) {
        EXPECT_EQ(r->type, uint32_t(SIMUL_TYPE_PORT));
        // A wide registration gets its values in the port64 record as two words, low word first; a
        // narrow one gets single words in port. Reading the other layout would give wrong values.
        if (ranges[user].wide)
            calls.push_back({user, r->x.port64.new_value[0] | uint64_t(r->x.port64.new_value[1]) << 32,
                             r->x.port64.old_value[0] | uint64_t(r->x.port64.old_value[1]) << 32});
        else
            calls.push_back({user, r->x.port.new_value, r->x.port.old_value});
        // With answer_from at -1 no registration matches, so each callback answers 0 and the run
        // goes on.
        return int(user) == answer_from ? answer : 0;
    }
    static int init(simul_processor_record* p, simul_callback_record*) {
        for (size_t i = 0; i < ranges.size(); ++i) {
            const port_range& r = ranges[i];
            const int version = r.wide ? SIMUL_INTERFACE_NARROW + 1 : SIMUL_INTERFACE_NARROW;
            // The first refused registration fails the whole load, which RegistrationLimits sees
            // as a null model.
            if (!SIMUL_RegisterPortChangeCallback(p, changed, i, r.port, r.width, version)) return 0;
        }
        return 1;
    }
    static void reset(std::vector<port_range> s) {
        // Clears what an earlier test left in the static members, so that calls and answers start
        // fresh for each attached model.
        ranges = std::move(s);
        calls.clear();
        answer = 0;
        answer_from = -1;
    }
};

struct ports : simul_test {
    simul_model* attach(std::vector<port_model::port_range> ranges) {
        port_model::reset(std::move(ranges));
        return attach_model(*s, port_model::init, "ports");
    }
    int set(int port, uint32_t width, uint64_t v) { return simul_set_port(*s, port, width, 64, v); }
};

TEST_F(ports, AChangeCallsTheOverlappingRangesWithTheirOwnValuesAndAnUnchangedValueCallsNothing) {
    ASSERT_TRUE(attach({{0, 8, false}, {4, 8, false}, {20, 4, false}, {-2, 1, false}}));
    EXPECT_EQ(set(0, 16, 0xAB), 1);
    // Bits 0-7 of the field go to the first registration; bits 4-11 to the
    // second (0x0A); the third range did not change.
    ASSERT_EQ(port_model::calls.size(), 2u);
    EXPECT_EQ(port_model::calls[0].reg, 0u);
    EXPECT_EQ(port_model::calls[0].now, 0xABu);
    EXPECT_EQ(port_model::calls[0].before, 0u);
    EXPECT_EQ(port_model::calls[1].reg, 1u);
    EXPECT_EQ(port_model::calls[1].now, 0x0Au);
    port_model::calls.clear();
    // Writing the same value again still succeeds with 1, though no callback runs.
    EXPECT_EQ(set(0, 16, 0xAB), 1);
    EXPECT_TRUE(port_model::calls.empty());
    // A change only in the upper nibble of the second range.
    EXPECT_EQ(set(8, 4, 0x3), 1);
    ASSERT_EQ(port_model::calls.size(), 1u);
    EXPECT_EQ(port_model::calls[0].reg, 1u);
    EXPECT_EQ(port_model::calls[0].now, 0x3Au);
    EXPECT_EQ(port_model::calls[0].before, 0x0Au);
    // A core pin.
    port_model::calls.clear();
    EXPECT_EQ(simul_set_port_simple(*s, -2, 1, 1), 1);
    ASSERT_EQ(port_model::calls.size(), 1u);
    EXPECT_EQ(port_model::calls[0].reg, 3u);
    // Port -2 is bit 1 of the port image (see bit_of below), hence the value 2.
    EXPECT_EQ(s->continue_word, 2u);
}

TEST_F(ports, ANegativeResultEndsTheRunAndIsReturned) {
    ASSERT_TRUE(attach({{0, 4, false}, {0, 4, false}, {0, 4, false}}));
    port_model::answer_from = 1;
    port_model::answer = -7;
    EXPECT_EQ(set(0, 4, 5), -7);
    // The first registration answers 0 and the second -7, so the third, on the same range, is not
    // reached.
    EXPECT_EQ(port_model::calls.size(), 2u);
}

TEST_F(ports, RegistrationLimits) {
    // Narrow registrations take 1 to 32 bits, wide ones up to 64. Ports begin at -8 and sit 8 bits
    // up in an image of 65536 bits: port 65524 with width 4 ends exactly at bit 65536, with width
    // 5 one bit past it.
    struct {
        int port;
        uint32_t width;
        bool wide;
        const char* error;  // "" accepted
    } cases[] = {
        {0, 32, false, ""},
        {0, 33, false, "width out of range"},
        {0, 64, true, ""},
        {0, 65, true, "width out of range"},
        {0, 0, false, "width out of range"},
        {-8, 8, false, ""},
        {-9, 1, false, "offset out of range"},
        {65536 - 8 - 4, 4, false, ""},
        {65536 - 8 - 4, 5, false, "offset out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + "/" + std::to_string(c.width));
        const size_t mark = area0_lines().size();
        simul_model* m = attach({{c.port, c.width, c.wide}});
        EXPECT_EQ(m != nullptr, *c.error == 0);
        if (*c.error) {
            EXPECT_TRUE(said_since(mark, std::string("SIMUL_RegisterPortChangeCallback ") + c.error));
        }
        // Unloads an accepted model so that its range doesn't stay registered during the next
        // case.
        if (m) simul_model_unload(*s, m);
    }
    const size_t mark = area0_lines().size();
    // No model is being initialised here, so even a valid range is refused.
    EXPECT_EQ(SIMUL_RegisterPortChangeCallback(proc(), port_model::changed, 0, 0, 8, 4), nullptr);
    EXPECT_TRUE(said_since(mark, "SIMUL_RegisterPortChangeCallback called from outside SIMUL_Init"));
}

TEST_F(ports, ManyOverlappingRegistrationsGetTheListsAndValuesOfABruteForceReference) {
    // A fixed seed keeps the sequence of ranges and writes the same from run to run, so a failing
    // step can be repeated.
    std::mt19937 rng(23);
    std::vector<port_model::port_range> ranges;
    for (int i = 0; i < 60; ++i) {
        const bool wide = rng() % 2;
        const uint32_t width = 1 + rng() % (wide ? 64 : 32);
        ranges.push_back({int(rng() % 200) - 8, width, wide});
    }
    ASSERT_TRUE(attach(ranges));
    // Bit of a port in the image: -1 to -8 take bits 0 to 7 in descending port order, 0 and up
    // follow from bit 8. So -1 gives 0, -8 gives 7 and 0 gives 8.
    auto bit_of = [](int port) { return uint32_t(port < 0 ? -port - 1 : port + 8); };
    // One byte per port bit. The highest write starts at port 259, bit 267, and with 64 bits ends
    // below 331, so 400 entries are enough.
    std::vector<uint8_t> shadow(400, 0);
    auto range = [&](uint32_t start, uint32_t width) {
        uint64_t v = 0;
        for (uint32_t i = 0; i < width; ++i) v |= uint64_t(shadow[start + i]) << i;
        return v;
    };
    for (int step = 0; step < 3000; ++step) {
        const uint32_t width = 1 + rng() % 64;
        const int port = int(rng() % 260);
        const uint32_t start = bit_of(port);
        // The lists: every registration overlapping the field, in order.
        std::vector<const simul_registration*> expected;
        // Two half-open bit ranges overlap when each starts before the other ends. Walking
        // s->ports keeps the order of registration, which the compared list must have too.
        for (const auto& r : s->ports)
            if (uint32_t(r->port_bit) < start + width && start < uint32_t(r->port_bit + r->port_width))
                expected.push_back(r.get());
        ASSERT_EQ(simul_port_callbacks_of(*s, start, width), expected) << port << "/" << width;
        // The values each callback gets.
        const uint64_t v = (uint64_t(rng()) << 32) | rng();
        std::vector<uint8_t> before = shadow;
        for (uint32_t i = 0; i < width; ++i) shadow[start + i] = (v >> i) & 1;
        std::vector<port_model::call> want;
        for (size_t k = 0; k < ranges.size(); ++k) {
            const uint32_t b = bit_of(ranges[k].port), w = ranges[k].width;
            if (!(b < start + width && start < b + w)) continue;
            // range() reads shadow, so the old image is swapped in for one reading and swapped
            // back before the new value is taken.
            std::swap(before, shadow);
            const uint64_t old_value = range(b, w);
            std::swap(before, shadow);
            const uint64_t new_value = range(b, w);
            // An overlapping range whose own bits keep their value expects no call.
            if (old_value != new_value) want.push_back({k, new_value, old_value});
        }
        port_model::calls.clear();
        // Refilled for each write, so that a step doesn't start with what the earlier steps left
        // of it.
        s->budget = simul_callback_budget;
        ASSERT_EQ(set(port, width, v), 1);
        ASSERT_EQ(port_model::calls.size(), want.size()) << step;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(port_model::calls[i].reg, want[i].reg);
            EXPECT_EQ(port_model::calls[i].now, want[i].now) << step << " reg " << want[i].reg;
            EXPECT_EQ(port_model::calls[i].before, want[i].before) << step << " reg " << want[i].reg;
        }
    }
}

TEST_F(ports, UnloadingDropsTheRangesFromTheLists) {
    simul_model* a = attach({{0, 8, false}});
    ASSERT_TRUE(a);
    // The lists are asked by image bit, not by port: bit 8 is port 0.
    EXPECT_EQ(simul_port_callbacks_of(*s, 8, 8).size(), 1u);
    simul_model_unload(*s, a);
    EXPECT_TRUE(simul_port_callbacks_of(*s, 8, 8).empty());
    EXPECT_EQ(set(0, 8, 0xFF), 1);
}

TEST_F(ports, TheHistoryRecordsChangesOverwritesAtTheSameTimeAndStopsAtTheWrapInStopMode) {
    // Static, so that the lambdas can use them without a capture and still convert to plain
    // function pointers.
    static uint32_t records = 3;
    static int mode = 1;
    s->neighbours.port_trace_records = [](void*) { return records; };
    s->neighbours.port_trace_recording = [](void*) { return true; };
    s->neighbours.port_trace_mode = [](void*) { return mode; };
    simul_reset(*s, true);
    // A reference, so the checks below see the live history, also after the second reset.
    const simul_port_history& h = s->port_history;
    ASSERT_EQ(h.ring.size(), 3u);
    EXPECT_EQ(set(0, 8, 0x12), 1);
    EXPECT_EQ(set(0, 8, 0x12), 1);  // unchanged: no record
    EXPECT_EQ(h.written, 1u);
    EXPECT_EQ(set(0, 8, 0x34), 1);  // the same time: the record is updated
    EXPECT_EQ(h.written, 1u);
    // Port 0 starts at bit 8, so its value is in byte 1; byte 0 holds the core pins. Bits 0 to 15
    // make two bytes used.
    EXPECT_EQ(h.ring[0].bytes[1], 0x34);
    EXPECT_EQ(h.ring[0].used, (16u + 7) / 8);
    s->time.now = 100;
    EXPECT_EQ(set(-1, 1, 1), 1);
    EXPECT_EQ(h.written, 2u);
    EXPECT_EQ(h.ring[1].time, 100u);
    EXPECT_EQ(h.ring[1].bytes[0], 1);
    // A record holds the image, not just the change: the 0x34 written earlier is carried along.
    EXPECT_EQ(h.ring[1].bytes[1], 0x34);
    s->time.now = 200;
    // The third record fills the ring of three, which sets overflow and ends the recording; the
    // later write at time 300 adds nothing.
    EXPECT_EQ(set(0, 8, 0x56), 1);
    EXPECT_TRUE(h.overflow);
    EXPECT_FALSE(h.recording);
    s->time.now = 300;
    EXPECT_EQ(set(0, 8, 0x78), 1);
    EXPECT_EQ(h.written, 3u);
    // A wide image records at most 65 bytes.
    simul_reset(*s, true);
    // Port 1000 ends at bit 1016, which would need 127 bytes.
    EXPECT_EQ(set(1000, 8, 1), 1);
    EXPECT_EQ(h.ring[0].used, 65u);
}

TEST_F(ports, SeveralSingleBitPortsAreWrittenInFieldsWhenConsecutive) {
    ASSERT_TRUE(attach({{10, 3, false}}));
    const int consecutive[] = {10, 11, 12};
    const uint8_t values[] = {1, 0, 1};
    EXPECT_EQ(simul_set_port_bits(*s, consecutive, values, 3), 1);
    ASSERT_EQ(port_model::calls.size(), 1u);  // one field of three bits
    // Ports 10 and 12 are set and 11 is clear: 1 + 4 = 5.
    EXPECT_EQ(port_model::calls[0].now, 5u);
    port_model::calls.clear();
    const int scattered[] = {12, 10, 11};
    const uint8_t others[] = {0, 0, 1};
    EXPECT_EQ(simul_set_port_bits(*s, scattered, others, 3), 1);
    ASSERT_EQ(port_model::calls.size(), 3u);  // one bit at a time
    // The field goes from 5 to 1 (port 12 cleared), to 0 (port 10 cleared), to 2 (port 11 set),
    // one call for each step.
    EXPECT_EQ(port_model::calls[2].now, 2u);
    // More than 64 consecutive bits go in fields of 64.
    std::vector<int> many(100);
    std::vector<uint8_t> ones(100, 1);
    for (int i = 0; i < 100; ++i) many[i] = 100 + i;
    EXPECT_EQ(simul_set_port_bits(*s, many.data(), ones.data(), 100), 1);
    uint64_t v = 0;
    // The first field covers ports 100 to 163; the remaining 36 bits, 164 to 199, are read
    // separately below.
    EXPECT_EQ(simul_get_port(*s, 100, 64, 64, &v), 1);
    EXPECT_EQ(v, ~uint64_t(0));
    EXPECT_EQ(simul_get_port(*s, 164, 36, 64, &v), 1);
    EXPECT_EQ(v, (uint64_t(1) << 36) - 1);
}

}  // namespace
}  // namespace ksx::test
