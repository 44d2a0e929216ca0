// The EPROM-simulator device's S-record and TekHex formats (blocks through
// the job's write callback, no symbols, no entry address) and its unit
// requests over the module bus.
#include <map>
#include <string>
#include <vector>

#include "loaders/dev_srecord.h"
#include "loaders/hex_common.h"
#include "loaders/loader_fixture.h"
#include "loaders/qsl_units.h"

namespace ksx::test {
namespace {

// Drives the EPROM-simulator device's load and save formats, then the unit requests, with
// recording callbacks in place of hardware. A format test writes record text to a scratch file,
// loads it, and compares the blocks that reach the static write list; a save test runs the other
// way, from a stubbed block reader to a file that it parses or hands to objcopy. The write list is
// shared by the format tests, so it is emptied before each test and between the rows of a table.
// The unit tests need no files: a fake bus keeps the requests and sleeps in call order and answers
// with values the test sets.
struct device_writes {
    struct write {
        int kind;
        uint32_t offset;
        std::vector<uint8_t> data;
    };
    // Static because the callback has no parameter through which a recorder could be passed.
    static inline std::vector<write> writes;
    static int callback(load_job&, int kind, uint32_t offset, const uint8_t* data, uint32_t length) {
        // Copies the bytes, so the tests can compare them after the load has returned.
        writes.push_back({kind, offset, std::vector<uint8_t>(data, data + length)});
        return 1;
    }
};

// An S1 record of the bytes at the address, with its checksum.
std::string s1(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::string out = "S1";
    // The count covers two address bytes, the data and the checksum byte, so three data bytes give
    // 06. Two digits limit a record to 252 data bytes.
    const uint32_t count = uint32_t(bytes.size()) + 3;
    uint32_t sum = count + (address >> 8) + (address & 0xFF);
    hex_put_digits(out, count, 2);
    hex_put_digits(out, address, 4);
    for (uint8_t b : bytes) {
        hex_put_digits(out, b, 2);
        sum += b;
    }
    // Ones' complement of the low byte of the sum. For address 0x100 and bytes 1, 2, 3 the sum is
    // 6 + 1 + 0 + 6 = 0x0D, so the record ends in F2.
    hex_put_digits(out, ~sum & 0xFF, 2);
    return out;
}

// A TekHex data record: length, type 6, digit-sum check, address, data.
std::string tek(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::string addr;
    hex_put_digits(addr, address, 4);
    // The leading 4 is the number of address digits that follow, so it must change together with
    // the width used for the address.
    std::string body = "4" + addr;
    for (uint8_t b : bytes) hex_put_digits(body, b, 2);
    // The 5 stands for two length digits, the type digit and two check digits; the percent sign is
    // not counted. Address 0x40 with AA BB has a body of 9 characters, so the length is 0E.
    const uint32_t length = uint32_t(body.size()) + 5;
    std::string len;
    hex_put_digits(len, length, 2);
    uint32_t sum = 0;
    // Adds digit values, not bytes, and leaves out the check field itself. For the record of AA BB
    // at 0x40 that is 14 + 6 + 50 = 70, written as 46.
    for (char c : len + "6" + body) sum += uint32_t(hex_digit(c, false));
    std::string check;
    hex_put_digits(check, sum & 0xFF, 2);
    return "%" + len + "6" + check + body;
}

struct eprom_formats : loader_test {
    scratch_dir dir;
    void SetUp() override {
        loader_test::SetUp();
        device_writes::writes.clear();
        job.services.write_callback = device_writes::callback;
    }
    // Returns what the load returned: an empty string for success, otherwise text that contains
    // the error key. The offset is added to the record addresses on their way to the device.
    std::string run(int index, const std::string& text, uint32_t offset = 0) {
        const std::string path = dir / "in.txt";
        write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
        return load(dev_load_formats()[index], path, [&](load_job& j) { j.hex.offset = offset; });
    }
};

TEST_F(eprom_formats, SRecordsReachTheDeviceAsGatheredBlocks) {
    // The symbol lines, the S5 count and the S9 start address must leave no trace. The records at
    // 0x100 and 0x103 touch and are expected as one block of five bytes; the gap before 0x200
    // starts a second block.
    const std::string text = "S00600004844521B\n$$ module\n  sym $1000 \n" + s1(0x100, {1, 2, 3}) + "\n" +
                             s1(0x103, {4, 5}) + "\n" + s1(0x200, {6}) + "\nS5030003F9\nS9030100FB\n";
    EXPECT_EQ(run(lf_s1record, text, 0x8000), "");
    // An assertion, not an expectation, because the lines below index the list.
    ASSERT_EQ(device_writes::writes.size(), 2u);
    EXPECT_EQ(device_writes::writes[0].kind, load_kind_data);
    EXPECT_EQ(device_writes::writes[0].offset, 0x8100u);
    EXPECT_EQ(device_writes::writes[0].data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(device_writes::writes[1].offset, 0x8200u);
    // No symbols, no entry address.
    EXPECT_TRUE(fake_target::registers.empty());
    EXPECT_TRUE(loaded_symbols().empty());
}

TEST_F(eprom_formats, AnS7RecordSetsNothingAndCtrlZEnds) {
    // The S7 record comes first and the record after it still loads, so S7 neither sets an entry
    // address nor ends the file. The record behind the Ctrl-Z is well formed, yet it must not be
    // written.
    EXPECT_EQ(run(lf_s3record, "S70500001000EA\n" + s1(0x10, {9}) + "\x1A" + s1(0x20, {8}) + "\n"), "");
    ASSERT_EQ(device_writes::writes.size(), 1u);
    EXPECT_EQ(device_writes::writes[0].offset, 0x10u);
    EXPECT_TRUE(fake_target::registers.empty());
}

TEST_F(eprom_formats, MalformedRecordsStopWithTheirKeys) {
    // The first three rows carry correct checksums, so only the letter, the type or the count can
    // be what stops them. The last one announces four bytes and ends after two.
    struct row {
        const char* text;
        const char* key;
    } rows[] = {
        {"X1030000FC\n", "#load_wrongchar"},
        {"S4030000FC\n", "#load_wrongchar"},
        {"S1020000FD\n", "#load_wrongchar"},   // count below the address bytes
        {"S1040000", "#FILE_ERREOF"},
    };
    for (const row& r : rows) {
        device_writes::writes.clear();
        const std::string key = run(lf_s1record, r.text);
        // Skips the key's leading # and looks for the rest anywhere in the result.
        EXPECT_NE(key.find(r.key + 1), std::string::npos) << r.text << " gave " << key;
    }
}

TEST_F(eprom_formats, TekHexDataRecordsAreWrittenOneByOne) {
    // The second data record continues at 0x42 where the first ends, yet two writes are expected:
    // unlike S-records, these are not gathered. The type 3 record between them yields no write and
    // no error.
    const std::string text = tek(0x40, {0xAA, 0xBB}) + "\n%0E300000000000\n" + tek(0x42, {0xCC}) + "\n";
    EXPECT_EQ(run(lf_tekhex, text, 0x1000), "");
    ASSERT_EQ(device_writes::writes.size(), 2u);
    EXPECT_EQ(device_writes::writes[0].offset, 0x1040u);
    EXPECT_EQ(device_writes::writes[0].data, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(device_writes::writes[1].offset, 0x1042u);
    // The save list has an empty slot for TekHex, so callers must test the entry before they use
    // it.
    EXPECT_EQ(dev_save_formats()[lf_tekhex], nullptr);
}

TEST_F(eprom_formats, SavedRecordsHold32BytesAndTheirTerminator) {
    // Static, so that the lambda below can read it without a capture.
    static std::vector<uint8_t> memory;
    memory.assign(40, 0);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint8_t(i);
    job.services.read_block = [](load_job& j, int, uint32_t* address, uint8_t* buffer, uint32_t* length) {
        // The whole memory goes out in one block; the flag makes the next call answer 0, which is
        // how the save learns that there is no more data.
        if (j.save_done) return 0;
        j.save_done = true;
        *address = 0x100;
        *length = uint32_t(memory.size());
        std::copy(memory.begin(), memory.end(), buffer);
        return 1;
    };
    const std::string path = dir / "out.s2";
    job.file = file_open(path.c_str(), FILE_WRITE | FILE_CREATE | FILE_TEXT);
    ASSERT_TRUE(job.file && job.file != file_none);
    // Moves 0x100 to 0x10100, which needs more than 16 bits and so shows in the three-byte address
    // field of an S2 record.
    job.hex.offset = 0x10000;
    const load_format* f = dev_save_formats()[lf_s2record];
    while (f->save_write(job)) {
    }
    // Closing comes before reading back, so that buffered text is in the file.
    file_close(job.file);
    job.file = nullptr;
    const auto bytes = read_bytes(path);
    std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines;
    for (size_t p = 0; p < text.size();) {
        const size_t e = text.find('\n', p);
        lines.push_back(text.substr(p, e - p));
        // A last line without a newline makes find return npos; substr then takes the rest, and
        // the loop ends here.
        p = e == std::string::npos ? text.size() : e + 1;
    }
    // 40 bytes split into 32 and 8, plus the terminator.
    ASSERT_EQ(lines.size(), 3u);
    // Count 0x24 is 36: three address bytes, 32 data bytes and the checksum.
    EXPECT_EQ(lines[0].substr(0, 10), "S224010100");
    EXPECT_EQ(lines[0].size(), 2u + 2 + 6 + 64 + 2);
    // Count 0x0C is 3 + 8 + 1, and the address has moved on by 32 bytes to 0x10120.
    EXPECT_EQ(lines[1].substr(0, 10), "S20C010120");
    // The terminator carries address 0, so the offset is not applied to it.
    EXPECT_EQ(lines[2], "S804000000FB");
}

// objcopy's S-record and TekHex files reach the device byte for byte, and
// our saves read back through objcopy.
TEST_F(eprom_formats, FilesOfObjcopyAndOursAgree) {
    if (run_tool("powerpc-linux-gnu-objcopy --version") != 0) GTEST_SKIP() << "powerpc-linux-gnu-objcopy not installed";
    struct row {
        const char* format;
        int index;
        uint32_t address;
        size_t size;
    } rows[] = {{"srec", lf_s1record, 0x2000, 700}, {"srec", lf_s3record, 0x10000000, 9000}, {"tekhex", lf_tekhex, 0x4000, 333}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.format);
        device_writes::writes.clear();
        std::vector<uint8_t> bytes(r.size);
        // 7 is odd, so the pattern runs through all 256 byte values before it repeats, and bytes
        // stored a little off their place show up.
        for (size_t i = 0; i < r.size; ++i) bytes[i] = uint8_t(i * 7 + r.address);
        write_bytes(dir / "in.bin", bytes);
        std::string out;
        // A raw binary starts at address 0, so the address change puts it at the row's address,
        // here passed in decimal.
        ASSERT_EQ(run_tool("powerpc-linux-gnu-objcopy -I binary -O " + std::string(r.format) + " --change-addresses " +
                               std::to_string(r.address) + " '" + dir / "in.bin" + "' '" + dir / "in.txt" + "'",
                           &out),
                  0)
            << out;
        const auto text = read_bytes(dir / "in.txt");
        EXPECT_EQ(run(r.index, std::string(text.begin(), text.end())), "");
        // Flattens the writes into single bytes by address, so the test does not depend on how the
        // loader cuts its blocks.
        std::map<uint32_t, uint8_t> memory;
        for (const auto& w : device_writes::writes)
            for (size_t i = 0; i < w.data.size(); ++i) memory[w.offset + uint32_t(i)] = w.data[i];
        for (size_t i = 0; i < r.size; ++i) ASSERT_EQ(memory[r.address + uint32_t(i)], bytes[i]) << i;
    }
    // A save of the S3 kind read back by objcopy.
    static std::vector<uint8_t> image;
    image.assign(1000, 0);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13);
    // Larger than the 1000-byte image, which the reader below hands over in one block.
    job.block_size = 4096;
    job.services.read_block = [](load_job& j, int, uint32_t* address, uint8_t* buffer, uint32_t* length) {
        if (j.save_done) return 0;
        j.save_done = true;
        *address = 0x80000000u;
        *length = uint32_t(image.size());
        std::copy(image.begin(), image.end(), buffer);
        return 1;
    };
    job.file = file_open((dir / "out.s3").c_str(), FILE_WRITE | FILE_CREATE | FILE_TEXT);
    ASSERT_TRUE(job.file && job.file != file_none);
    while (dev_save_formats()[lf_s3record]->save_write(job)) {
    }
    file_close(job.file);
    job.file = nullptr;
    std::string out;
    // Raw output starts at the lowest loaded address, so the file holds just the 1000 bytes
    // although they lie at 0x80000000.
    ASSERT_EQ(run_tool("powerpc-linux-gnu-objcopy -I srec -O binary '" + dir / "out.s3" + "' '" + dir / "back.bin" + "'",
                       &out),
              0)
        << out;
    EXPECT_EQ(read_bytes(dir / "back.bin"), image);
}

// --- unit requests ------------------------------------------------------------------------------

struct bus {
    struct request {
        uint32_t address;
        std::vector<uint8_t> bytes;
    };
    std::vector<request> sent;
    std::vector<uint32_t> sleeps;
    // Returned in reply bytes 1 and 2; byte 0 is left as the caller had it.
    uint8_t running = 1, result = 1;
    bool fail = false;
    static int send(void* self, uint32_t address, const uint8_t* r, uint32_t n, uint8_t* reply, uint32_t rn) {
        auto& b = *static_cast<bus*>(self);
        // Recorded before the failure check, so a refused request still counts as sent.
        b.sent.push_back({address, std::vector<uint8_t>(r, r + n)});
        if (b.fail) return 0;
        if (reply && rn >= 3) {
            reply[1] = b.running;
            reply[2] = b.result;
        }
        return 1;
    }
    // Notes the time and returns at once, so the tests do not wait.
    static void sleep(void* self, uint32_t ms) { static_cast<bus*>(self)->sleeps.push_back(ms); }
};

struct qsl_requests : ::testing::Test {
    bus b;
    qsl_units q;
    void SetUp() override {
        q.send = bus::send;
        q.sleep = bus::sleep;
        // Comes back as the self argument of send and sleep, which cast it to the bus.
        q.link = &b;
        q.pulse[0] = 3 * uint64_t(qsl_pulse_units_per_ms);
        q.pulse[1] = 5 * uint64_t(qsl_pulse_units_per_ms);
    }
    // Fills slots 0 and 2 of four, so the code under test has to step over the gaps. Slot 0 has
    // the unit flag and the master's address, slot 2 has neither.
    void two_units() {
        q.slots.resize(4);
        q.slots[0].unit_word = 0x11 | qsl_unit_flag;
        q.slots[0].config_word = 0x20CF;
        q.slots[0].enabled = true;
        q.slots[2].unit_word = 0x12;
        q.slots[2].config_word = 0;
        q.slots[2].enabled = true;
        q.master_address = 0x11;
    }
};

TEST_F(qsl_requests, WithoutUnitsNothingIsSentAndThePollAnswersOne) {
    q.polling = true;
    EXPECT_EQ(qsl_units_present(q), 0);
    qsl_units_switch(q, 1);
    qsl_units_switch(q, 0);
    EXPECT_TRUE(b.sent.empty());
    // With no unit there is none to lose, so the answer is 1 even though polling is on.
    EXPECT_EQ(qsl_units_poll(q, 1, nullptr, nullptr), 1);
}

TEST_F(qsl_requests, SwitchingRunsTheResetSequence) {
    two_units();
    q.reset_polarity = 1;
    qsl_units_switch(q, 2);
    // configure x2, control x2, control x2.
    ASSERT_EQ(b.sent.size(), 6u);
    // Switching on sends three rounds of one request per unit, so indices 0, 2 and 4 belong to
    // slot 0 and 1, 3 and 5 to slot 2.
    EXPECT_EQ(b.sent[0].bytes.size(), qsl_configure_size);
    EXPECT_EQ(b.sent[0].bytes[0], 2);    // the master's mode
    EXPECT_EQ(b.sent[1].bytes[0], 0);    // configuration word 0: mode 0
    EXPECT_EQ(b.sent[1].address, 0x12u);
    EXPECT_TRUE(q.emulation_active);
    // On with the reset line inverted: polarity 1 toggled off; unit flag 0x20 / 0x40.
    EXPECT_EQ(b.sent[2].bytes[0], qsl_control_type);
    EXPECT_EQ(b.sent[2].bytes[1], 0x20);
    EXPECT_EQ(b.sent[3].bytes[1], 0x40);
    // Bit 0x10 is the reset line: clear in the first control round, back at its polarity of 1 in
    // the second.
    EXPECT_EQ(b.sent[4].bytes[1], 0x30);
    // The pulses are set to 3 and 5 ms, and each wait is one millisecond longer.
    EXPECT_EQ(b.sleeps, (std::vector<uint32_t>{4, 6}));
    EXPECT_EQ(q.mode, 2);

    b.sent.clear();
    // Switching off reverses the order: two control rounds first, then the configuration with mode
    // 0. With the second polarity at 1, bit 0x08 starts set and is cleared in the second round.
    q.second_polarity = 1;
    qsl_units_switch(q, 0);
    ASSERT_EQ(b.sent.size(), 6u);
    // When switching off, both units get all three upper bits, whatever their unit flag.
    for (int i : {0, 1, 2, 3}) EXPECT_EQ(b.sent[size_t(i)].bytes[1] & 0xE0, 0xE0) << i;
    EXPECT_EQ(b.sent[0].bytes[1], 0xE8);   // reset toggled off, second line on
    EXPECT_EQ(b.sent[2].bytes[1], 0xE0);   // both toggled
    EXPECT_EQ(b.sent[4].bytes[0], 0);
    EXPECT_EQ(q.mode, 0);
}

TEST_F(qsl_requests, TheMastersConfigurationWordCarriesTheSettings) {
    two_units();
    q.master = true;
    q.settings = (1u << 20) | (1u << 19) | (1u << 12);   // bit 11 clear
    const uint32_t w = qsl_config_word(q, q.slots[0], 1);
    // The low half comes to 0xF8CF: the slot's own word plus four added bits.
    EXPECT_EQ(w & 0xFFFF, 0x20CFu | 0x8000 | 0x4000 | 0x1000 | 0x800);
    EXPECT_EQ(w >> 16 & 1, 1u);                             // inverted bit 11
    // Settings bits 12 to 22 land in bits 17 to 27 of the word. Here bits 12, 19 and 20 are set,
    // which gives 0x181.
    EXPECT_EQ(w >> 17 & 0x7FF, (q.settings >> 12) & 0x7FF);
    EXPECT_EQ(qsl_config_word(q, q.slots[0], 3), 0x20CFu);  // mode 3: plain
    EXPECT_EQ(qsl_config_word(q, q.slots[2], 1), 0u);       // not the master
}

TEST_F(qsl_requests, PollingReportsALostUnit) {
    two_units();
    EXPECT_EQ(qsl_units_poll(q, 1, nullptr, nullptr), 1);
    EXPECT_TRUE(b.sent.empty());   // polling off
    q.polling = true;
    q.mode = 1;
    int lost = 0;
    // Has no captures; the count is reached through the user pointer.
    auto on_lost = [](void* user) { ++*static_cast<int*>(user); };
    EXPECT_EQ(qsl_units_poll(q, 1, on_lost, &lost), 1);
    EXPECT_EQ(lost, 0);
    ASSERT_EQ(b.sent.size(), 2u);
    EXPECT_EQ(b.sent[0].bytes[0], qsl_status_operation);
    b.running = 0;
    b.result = 0;
    // With 0 as the second argument the loss is still returned, but the callback is not called;
    // with 1, below, it is called once although both units answer alike.
    EXPECT_EQ(qsl_units_poll(q, 0, on_lost, &lost), 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(qsl_units_poll(q, 1, on_lost, &lost), 0);
    EXPECT_EQ(lost, 1);
    b.fail = true;
    b.sent.clear();
    // A failed send is not a lost unit: the poll stops after the first request and answers 1.
    EXPECT_EQ(qsl_units_poll(q, 1, on_lost, &lost), 1);
    EXPECT_EQ(b.sent.size(), 1u);
}

}  // namespace
}  // namespace ksx::test
