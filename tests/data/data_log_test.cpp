// Data.LOG's ring, file lines and window lines.
#include <string>
#include <vector>

#include "data/data_log.h"
#include "debug/debug_fixture.h"
#include "expr/access_classes.h"

namespace ksx::test {
namespace {

// Drives the data log directly, without a link: the tests record accesses, hand over their bytes,
// then compare the text produced for the window and for the file. Each access takes two calls,
// data_log_record_access to open an entry and data_log_complete to supply its bytes, so the order
// of these calls matters. The window tests share the fixture's log, while the file-line test fills
// a data_log_record by hand and bypasses the ring. The debug state d comes from the base fixture
// and is passed wherever bytes are completed or formatted.
struct data_log_test : debug_test {
    data_log_state log;
    static address_value at(uint32_t offset) {
        address_value a{};
        a.kind = adr_kind_std;
        a.offset = offset;
        a.mode = 0x21100000;
        return a;
    }
};

// The ring holds 64 entries, so 70 accesses push out the first six and i = 7 to 70 remain. The
// access number serves as address, first data byte and time, which ties each line to one access.
TEST_F(data_log_test, a_full_ring_shows_the_last_entries_oldest_first) {
    for (uint32_t i = 1; i <= 70; ++i) {
        const address_value a = at(i * 0x10);
        data_log_record_access(log, &a, 4, 4, dlk_read, i * 1001);
        const uint8_t bytes[4] = {uint8_t(i), 0, 0, 0};
        data_log_complete(log, d, bytes, 4);
    }
    const auto lines = data_log_window_lines(log, d, 100);
    ASSERT_EQ(lines.size(), 64u);
    for (size_t k = 0; k < lines.size(); ++k) {
        const uint32_t i = uint32_t(k) + 7;
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02x ", i);
        EXPECT_EQ(lines[k].rfind("READ   ", 0), 0u) << lines[k];
        EXPECT_NE(lines[k].find(hex), std::string::npos) << lines[k];
        char time[32];
        // Times are in milliseconds and shown as seconds: access 7 at 7007 gives 7.007. Ten
        // digits, the point and three digits make the 14 characters compared at the line's end.
        std::snprintf(time, sizeof time, "%10u.%03u", (i * 1001) / 1000, (i * 1001) % 1000);
        EXPECT_EQ(lines[k].substr(lines[k].size() - 14), time) << lines[k];
    }
    // At most as many as fit.
    EXPECT_EQ(data_log_window_lines(log, d, 10).size(), 10u);
    data_log_clear(log);
    EXPECT_TRUE(data_log_window_lines(log, d, 100).empty());
}

TEST_F(data_log_test, entries_show_kind_width_data_and_the_continuation_mark) {
    const address_value a = at(0x100);
    data_log_record_access(log, &a, 12, 4, dlk_write, 0);
    const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    data_log_complete(log, d, bytes, 12);
    // An access without address or data still takes an entry; its width shows as 0 and its data
    // column stays blank.
    data_log_record_access(log, nullptr, 0, 0, dlk_go, 0);
    data_log_complete(log, d, nullptr, 0);
    data_log_record_access(log, &a, 2, 2, dlk_read, 0);  // never completed
    // A planted software breakpoint: the instruction written, no width.
    const address_value b = at(0x2000);
    data_log_record_access(log, &b, 4, 4, dlk_softbp, 0);
    const uint8_t trap[4] = {0x7F, 0xE0, 0x00, 0x08};
    data_log_complete(log, d, trap, 4);
    const auto lines = data_log_window_lines(log, d, 10);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3].rfind("SOFTBP", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find("        7f e0 00 08             "), std::string::npos) << lines[3];
    EXPECT_EQ(lines[0].rfind("WRITE ", 0), 0u);
    // Eight bytes fit the data column. The other four of this 12-byte write are dropped from the
    // window and the mark \x1d stands in their place.
    EXPECT_NE(lines[0].find("    4. 01 02 03 04 05 06 07 08 \x1d"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("GO    ", 0), 0u);
    EXPECT_NE(lines[1].find("    0.                          "), std::string::npos) << lines[1];
    // The entry appears as soon as it is recorded, so an access that never completes keeps its
    // width but has blank data.
    EXPECT_NE(lines[2].find("    2.                          "), std::string::npos) << lines[2];
}

TEST_F(data_log_test, an_emulator_error_stops_logging_until_cleared) {
    const address_value a = at(0x100);
    // Codes 4 and 6 leave logging on, as the return value 1 below shows; code 16 stops it, and
    // later calls return that code instead.
    data_log_stop_on_error(log, 4, "reset");
    data_log_stop_on_error(log, 6, "running");
    EXPECT_EQ(data_log_record_access(log, &a, 1, 1, dlk_read, 0), 1);
    data_log_stop_on_error(log, 16, "bus error");
    EXPECT_EQ(data_log_record_access(log, &a, 1, 1, dlk_read, 0), 16);
    // The refused access completes; the entry before it stays as it was.
    const uint8_t byte = 0xAB;
    data_log_complete(log, d, &byte, 1);
    auto lines = data_log_window_lines(log, d, 10);
    ASSERT_EQ(lines.size(), 2u);
    // Completion must not fall back on the latest entry when its own access was refused, or 0xAB
    // would show up in the earlier read.
    EXPECT_EQ(lines[0].find("ab "), std::string::npos) << lines[0];
    // While logging is stopped, the reason follows the entries as an extra last line, hence two
    // lines for one entry.
    EXPECT_EQ(lines.back(), "bus error");
    log.state = data_log_stopped;
    EXPECT_EQ(data_log_window_lines(log, d, 10).back(), "stopped");
    data_log_clear(log);
    EXPECT_EQ(data_log_record_access(log, &a, 1, 1, dlk_read, 0), 1);
}

TEST_F(data_log_test, file_lines_per_kilobyte_in_the_units_of_the_width) {
    // A line holds at most 256 units (more would not fit a command line
    // and its argument stack); a length that is no multiple of the width
    // goes in bytes.
    struct row {
        int width;
        uint32_t length;
        const char* format;
        size_t lines;
        uint32_t step;
    } rows[] = {{4, 5000, " %L ", 5, 1024}, {1, 600, " ", 3, 256},  {2, 1100, " %W ", 3, 512},
                {8, 16, " %Q ", 1, 1024},   {3, 6, " %TB ", 1, 768}, {4, 6, " ", 1, 256}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.width);
        std::vector<uint8_t> data(r.length);
        for (uint32_t i = 0; i < r.length; ++i) data[i] = uint8_t(i * 7 + 1);
        data_log_record e;
        e.offset = 0x1000;
        e.class_word = 0x21100000;
        e.width = uint32_t(r.width);
        // A record stores its kind as the enumerator plus one.
        e.kind = dlk_write + 1;
        const auto lines = data_log_file_lines(d, e, data.data(), r.length);
        ASSERT_EQ(lines.size(), r.lines);
        for (size_t k = 0; k < lines.size(); ++k) {
            const std::string& l = lines[k];
            EXPECT_EQ(l.rfind(k ? "  D.S " : " D.S ", 0), 0u) << l;
            EXPECT_NE(l.find(r.format), std::string::npos) << l;
            EXPECT_EQ(l.substr(l.size() - 9), " // write");
            // Every byte of the access is in the lines once.
            if (k + 1 == lines.size()) {
                size_t units = 0;
                // Data units carry the 0x prefix and the address does not, so counting " 0x" over
                // all lines gives the number of units.
                for (const std::string& x : lines)
                    for (size_t at = x.find(" 0x"); at != std::string::npos; at = x.find(" 0x", at + 3)) ++units;
                const uint32_t unit = r.length % uint32_t(r.width) || r.width == 1 ? 1 : uint32_t(r.width);
                EXPECT_EQ(units, r.length / unit);
            }
            char addr[16];
            std::snprintf(addr, sizeof addr, "%X", unsigned(0x1000 + r.step * k));
            EXPECT_NE(l.find(addr), std::string::npos) << l;
        }
    }
    // Units in the target's byte order: big-endian here.
    data_log_record e;
    e.offset = 0x10;
    e.class_word = 0x21100000;
    e.width = 4;
    e.kind = dlk_read + 1;
    // Read as big-endian, the first four bytes give 0x12345678; the other order would give
    // 0x78563412.
    const uint8_t bytes[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    const auto one = data_log_file_lines(d, e, bytes, 8);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NE(one[0].find(" %L 0x12345678 0x9abcdef0 "), std::string::npos) << one[0];
    EXPECT_EQ(one[0].find("// write"), std::string::npos);
}

}  // namespace
}  // namespace ksx::test
