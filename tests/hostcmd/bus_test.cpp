// The module-bus diagnostic commands over a bus stand-in that records
// every access and keeps the bytes written.
#include <map>

#include "core/message.h"
#include "expr/functions.h"
#include "hostcmd/bus/bus.h"
#include "hostcmd/bus/bus_commands.h"
#include "hostcmd/bus/bus_window.h"
#include "hostcmd/diag_commands.h"
#include "script/script_fixture.h"
#include "support/message_texts.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

struct bus_access {
    bool write;
    int family, sub;
    uint32_t offset, length;
    int width;
    std::vector<uint8_t> data;
    bool operator==(const bus_access&) const = default;
};

struct bus_standin {
    static inline std::vector<bus_access> log;
    static inline std::map<uint64_t, uint8_t> memory;  // (family, sub, offset)
    static inline uint8_t stuck_mask = 0;              // bits that read as 0
    // The family sits from bit 40 up, sub in bits 32 to 39 and the offset in the low 32. The cast
    // to uint8_t turns the sub of -1 that EE uses into 0xFF; sign-extended, it would overwrite the
    // family bits.
    static uint64_t key(int family, int sub, uint32_t offset) {
        return (uint64_t(family) << 40) | (uint64_t(uint8_t(sub)) << 32) | offset;
    }
    // Bytes neither written nor seeded read as 0, and find keeps the lookup from adding them to
    // the map. The log entry of a read has no data, so an expected read ends in {}.
    static bool read(void*, int family, int sub, uint32_t offset, uint8_t* buffer, uint32_t length, int width) {
        for (uint32_t i = 0; i < length; ++i) {
            const auto it = memory.find(key(family, sub, offset + i));
            // The mask works on reads only: memory keeps the byte as written, and 0x80 under a
            // mask of 0x80 comes back as 0x00.
            buffer[i] = uint8_t((it == memory.end() ? 0 : it->second) & ~stuck_mask);
        }
        log.push_back({false, family, sub, offset, length, width, {}});
        return true;
    }
    static bool write(void*, int family, int sub, uint32_t offset, const uint8_t* data, uint32_t length, int width) {
        for (uint32_t i = 0; i < length; ++i) memory[key(family, sub, offset + i)] = data[i];
        log.push_back({true, family, sub, offset, length, width, std::vector<uint8_t>(data, data + length)});
        return true;
    }
};

struct bus_command_test : script_test {
    scratch_dir scratch;
    void SetUp() override {
        script_test::SetUp();
        testing_support::load_message_texts();
        bus_standin::log.clear();
        bus_standin::memory.clear();
        bus_standin::stuck_mask = 0;
        bus().hooks = {nullptr, bus_standin::read, bus_standin::write};
        // The PRINT lines that call BUS_DATA and BUS_FDREAD depend on this table; TearDown takes
        // it out again.
        expr_set_main_table(bus_function_rows());
    }
    void TearDown() override {
        expr_set_main_table(nullptr);
        bus().hooks = bus_default_hooks;
        bus_reset();
        script_test::TearDown();
    }
    // Clearing the key first ties the result to this one line: an empty string means that it set
    // no message key.
    static std::string key_of(const std::string& line) {
        msg_state().last_key.clear();
        type(line);
        return msg_state().last_key;
    }
    // back() on an empty vector is undefined, hence the check for no output yet.
    static std::string last() { return area0_lines().empty() ? "" : area0_lines().back(); }
};

TEST_F(bus_command_test, AddressFormsAndPrefixes) {
    EXPECT_EQ(zembal_print_address({0x1234, zc_fi}), "FI:000001234");
    EXPECT_EQ(zembal_format_address({0x1234, zc_fi}), "FI:0x1234");
    EXPECT_EQ(zembal_print_address({0x10, 0}), " M:000000010");
    EXPECT_EQ(zembal_cycle_of("sx"), int(zc_sx));
    // Cycle 0 prints as M, yet the prefix lookup does not know M and gives -1.
    EXPECT_EQ(zembal_cycle_of("M"), -1);
    EXPECT_EQ(key_of("BUSGET XX:0x10"), "##wrong_cycle");
    EXPECT_EQ(key_of("BUSGET"), "#notimp");
    // Both refused lines above stop before they touch the bus.
    EXPECT_TRUE(bus_standin::log.empty());
}

TEST_F(bus_command_test, GetReadsWithTheCycleOfItsPrefix) {
    bus_standin::memory[bus_standin::key(zbf_controller, 1, 0x10)] = 0xA5;
    EXPECT_EQ(key_of("BUSGET FI:0x10"), "");
    EXPECT_EQ(bus_standin::log, (std::vector<bus_access>{{false, zbf_controller, 1, 0x10, 1, 1, {}}}));
    EXPECT_EQ(last(), "A5");  // the message line drops the last blank
    // Without a prefix (cycle 0) nothing reaches the bus.
    bus_standin::log.clear();
    EXPECT_EQ(key_of("BUSGET 0x10"), "");
    EXPECT_TRUE(bus_standin::log.empty());
    // A range shows at most what an 80-character text holds.
    EXPECT_EQ(key_of("BUSGET FT:0x0--0xff"), "");
    EXPECT_EQ(bus_standin::log.back().family, zbf_module);
    EXPECT_EQ(bus_standin::log.back().sub, 2);
    // The whole range is read in one access, although the line shows only its beginning.
    EXPECT_EQ(bus_standin::log.back().length, 256u);
    // Three characters a byte make 26 * 3 = 78, and the dropped last blank leaves 77.
    EXPECT_EQ(last().size(), 77u);  // 26 bytes
}

TEST_F(bus_command_test, RoutesEveryCycleToItsHook) {
    struct row {
        const char* prefix;
        int family, sub;
    };
    // The prefix decides both numbers that the hook receives; EE is the row with a sub of -1.
    const row rows[] = {{"FI", zbf_controller, 1}, {"FM", zbf_controller, 2}, {"FC", zbf_controller, 3},
                        {"EE", zbf_config, -1},    {"PB", zbf_probe, 0},      {"FD", zbf_module, 0},
                        {"FR", zbf_module, 1},     {"FT", zbf_module, 2},     {"FB", zbf_module, 3},
                        {"PA", zbf_probe, 1},      {"TR", zbf_trace, 0},      {"PS", zbf_probe, 2},
                        {"SX", zbf_probe, 3}};
    for (const row& r : rows) {
        bus_standin::log.clear();
        type(std::string("BUSGET ") + r.prefix + ":0x20");
        // ASSERT ends the test here, so the checks on log[0] never index an empty log.
        ASSERT_EQ(bus_standin::log.size(), 1u) << r.prefix;
        EXPECT_EQ(bus_standin::log[0].family, r.family) << r.prefix;
        EXPECT_EQ(bus_standin::log[0].sub, r.sub) << r.prefix;
    }
}

TEST_F(bus_command_test, FillsRunThePatternWithoutASeam) {
    EXPECT_EQ(key_of("BUSSET FD:0x100--0x1ff 0x12 0x34"), "");
    ASSERT_EQ(bus_standin::log.size(), 1u);
    EXPECT_EQ(bus_standin::log[0].length, 256u);
    EXPECT_EQ(bus_standin::log[0].width, 1);
    // The two bytes alternate over the range: even indexes hold 0x12, odd ones 0x34.
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(bus_standin::log[0].data[i], i % 2 ? 0x34 : 0x12);
    bus_standin::log.clear();
    type("BUSSET FD:0x101--0x1ff %Word 0x1234");
    EXPECT_EQ(bus_standin::log[0].width, 1);  // odd start
    bus_standin::log.clear();
    type("BUSSET FD:0x100--0x1ff %Word 0x1234");
    EXPECT_EQ(bus_standin::log[0].width, 2);
    // Long fills go in pieces of whole copies of the data.
    bus_standin::log.clear();
    const uint8_t data[3] = {1, 2, 3};
    // 4999 is the last offset, not the length: 5000 bytes are written.
    ASSERT_TRUE(zembal_fill({0, zc_fm}, 4999, data, 3, 1));
    ASSERT_EQ(bus_standin::log.size(), 2u);
    // 4095 is 1365 whole copies of the three bytes, so the second piece starts at data[0] again
    // and byte i stays data[i % 3] across the join. The remaining 905 bytes end in a partial copy.
    EXPECT_EQ(bus_standin::log[0].length, 4095u);
    EXPECT_EQ(bus_standin::log[1].offset, 4095u);
    EXPECT_EQ(bus_standin::log[1].length, 905u);
    for (uint32_t i = 0; i < 5000; ++i)
        ASSERT_EQ(bus_standin::memory[bus_standin::key(zbf_controller, 2, i)], data[i % 3]) << i;
}

TEST_F(bus_command_test, ConfigurationMemoryIsWrittenOnlyInTheHiddenMode) {
    type("BUSSET EE:0x4 0x55");
    EXPECT_TRUE(bus_standin::log.empty());
    diag_hooks().hidden_mode = true;
    type("BUSSET EE:0x4 0x55");
    EXPECT_EQ(bus_standin::log.size(), 1u);
    // The flag is global and SetUp does not reset it. The checks above are EXPECTs, so this line
    // is reached even when one fails.
    diag_hooks().hidden_mode = false;
}

TEST_F(bus_command_test, RecorderReplaysAndShowsItsResults) {
    EXPECT_EQ(key_of("BUSREPEAT"), "#bus_notdef");
    type("PRINT BUS_DATA(0,0)");
    // All 64 bits set is the answer when there is no recorded result.
    EXPECT_EQ(last(), "0xFFFFFFFFFFFFFFFF");
    type("BUSBEGIN");
    type("BUSSET FI:0 1");
    // Seeded straight into the map, so the log stays empty for the check that recording makes no
    // access.
    bus_standin::memory[bus_standin::key(zbf_module, 0, 7)] = 0x77;
    type("BUSGET FD:0x7");
    EXPECT_TRUE(bus_standin::log.empty());  // recorded only
    // Remembers where the output stood, so that only the lines added by BUSREPEAT are compared.
    const size_t lines = area0_lines().size();
    EXPECT_EQ(key_of("BUSREPEAT 3"), "");
    // Three rounds of two recorded commands make six accesses, yet the output below has one line
    // for each command, not for each round.
    EXPECT_EQ(bus_standin::log.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(area0_lines().begin() + long(lines), area0_lines().end()),
              (std::vector<std::string>{"SET: 01", "GET: 77"}));
    type("PRINT BUS_DATA(1,0)");
    // The first argument picks the recorded command and the second the byte: command 1 is the
    // BUSGET, which read the single byte 0x77. Byte 1 is past its end and gives all ones again.
    EXPECT_EQ(last(), "0x77");
    type("PRINT BUS_DATA(1,1)");
    EXPECT_EQ(last(), "0xFFFFFFFFFFFFFFFF");
    type("BUSEND");
    bus_standin::log.clear();
    type("BUSSET FI:0 1");
    // After BUSEND the same command goes straight to the bus.
    EXPECT_EQ(bus_standin::log.size(), 1u);
    type("PRINT BUS_FDREAD(7)");
    EXPECT_EQ(last(), "0x77");
}

TEST_F(bus_command_test, SaveWritesTheRange) {
    for (uint32_t i = 0; i < 16; ++i) bus_standin::memory[bus_standin::key(zbf_module, 3, 0x20 + i)] = uint8_t('a' + i);
    const std::string path = scratch / "bus.bin";
    EXPECT_EQ(key_of("BUSSAVE \"" + path + "\" FB:0x20--0x25"), "");
    // Both ends of the range count: 0x20 to 0x25 are six of the sixteen seeded bytes.
    EXPECT_EQ(scratch.read("bus.bin"), "abcdef");
}

TEST_F(bus_command_test, PatternTest) {
    // 1 to 0x10 is 16 bytes, an even length, so it is the odd start that does not suit words.
    EXPECT_EQ(key_of("BUSTEST FI:1--0x10 /WORD"), "##cbf_serror");
    EXPECT_EQ(key_of("BUSTEST FI:0--0xfff /WORD"), "");
    EXPECT_EQ(last(), "test passed.");
    EXPECT_EQ(bus_standin::log[0].width, 2);
    EXPECT_EQ(bus_standin::log[0].data[5], 5);  // the ramp
    bus_standin::log.clear();
    EXPECT_EQ(key_of("BUSTEST FI:0--0xf /REPEAT 0"), "");
    EXPECT_TRUE(bus_standin::log.empty());
    // Zero repeats touch nothing and still report a pass.
    EXPECT_EQ(last(), "test passed.");
    // PRANDOM writes the same pattern every run, RANDOM a new one.
    auto first_write = [](const std::string& line) {
        bus_standin::log.clear();
        type(line);
        // Returns a copy, because the next call clears the log; at(0) throws if the command made
        // no access.
        return bus_standin::log.at(0).data;
    };
    EXPECT_EQ(first_write("BUSTEST FM:0--0xff /PRANDOM"), first_write("BUSTEST FM:0--0xff /PRANDOM"));
    EXPECT_NE(first_write("BUSTEST FM:0--0xff /RANDOM"), first_write("BUSTEST FM:0--0xff /RANDOM"));
    // A stuck bit fails at the first byte that has it.
    bus_standin::stuck_mask = 0x80;
    EXPECT_EQ(key_of("BUSTEST FC:0--0x1ff /TOGGLE"), "");
    // The first number is the byte expected and the second the byte read, since a read can't have
    // bit 7 set here. Bytes below offset 0x80 match.
    EXPECT_EQ(last(), "fail 80/00 at FC:000000080");
    // READONLY reads only.
    bus_standin::stuck_mask = 0;
    bus_standin::log.clear();
    type("BUSTEST FC:0--0xf /READONLY");
    for (const bus_access& a : bus_standin::log) EXPECT_FALSE(a.write);
}

TEST_F(bus_command_test, DumpLayoutAndTheOfferedCommand) {
    bus_window_settings s;
    s.start = {0x1234, zc_fi};
    s.unit_bytes = 2;
    bus_window_layout(s, 80);
    EXPECT_EQ(s.bytes_per_line, 16);  // 8 words and 16 characters fit 80 columns, 16 words do not
    // The start is rounded down to a multiple of the 16 bytes in a line.
    EXPECT_EQ(s.first, 0x1230u);
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(0x41 + i % 26);
    // Little-endian words show the byte at the higher address first.
    EXPECT_EQ(bus_window_line(s, bytes.data(), 0).substr(0, 23), "FI:000001230  4241 4443");
    s.big_endian = true;
    EXPECT_EQ(bus_window_line(s, bytes.data(), 0).substr(0, 23), "FI:000001230  4142 4344");
    s.selected = 0x1236;
    int cursor = 0;
    EXPECT_EQ(bus_window_set_command(s, &cursor), "BUSSET FI:000001236 %BE %WORD ");
    s.selected_ascii = true;
    EXPECT_EQ(bus_window_set_command(s, &cursor), "BUSSET FI:000001236 \"\" ");
    // The command and its blank take 7 characters, the address and its blank 13 and the quote 1,
    // which puts the cursor at 21, between the quotes.
    EXPECT_EQ(cursor, 21);
    // A narrow window takes fewer units; a width that fits is kept.
    s.units_asked = 4;
    bus_window_layout(s, 80);
    // Four units of two bytes each.
    EXPECT_EQ(s.bytes_per_line, 8);
}

}  // namespace
}  // namespace ksx::test
