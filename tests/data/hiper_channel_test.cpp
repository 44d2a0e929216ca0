// Data.LOAD /HIPERLOAD typed on a recording target, with an in-process
// channel driver that decodes the records into the target's memory and
// acknowledges their sequence numbers by script: the golden bytes of the
// start message and of a 2,100-byte block, a resend after one missing
// acknowledgement, five failed sends, sequence numbers across loads, a
// long fill, the option's and the load's errors.
#include <deque>
#include <fstream>

#include "base/bytes.h"
#include "core/msgtext.h"
#include "data/data_command_fixture.h"
#include "data/data_load.h"
#include "data/hiper_channel.h"
#include "loaders/load_job.h"
#include "symbols/symbols_fixture.h"

namespace ksx::test {
namespace {

// What the receiver answers to one send.
enum : int {
    ack_all = -1,
    ack_nothing = -2,   // status 0
};

struct receiver {
    std::vector<uint8_t>* memory = nullptr;
    bool present = true;         // the driver answers its state request
    bool refuse_open = false;
    std::string node;
    std::vector<std::vector<uint8_t>> messages;
    std::vector<uint32_t> values;
    // Per send: ack_all, ack_nothing, an emulator error code (>= 2 as
    // status, given as 1000 + code), or k >= 0: the k-th record of the
    // message is not acknowledged. The last entry repeats; empty: ack_all.
    std::deque<int> script;

    static int status(void* self) { return static_cast<receiver*>(self)->present ? 0 : -1; }
    static int open(void* self, const char* name, uint32_t* handle, uint32_t* port) {
        auto& r = *static_cast<receiver*>(self);
        if (r.refuse_open) return -2;
        r.node = name;
        *handle = 7;
        *port = 0x4C;
        return 0;
    }
    static int send(void* self, const uint8_t* data, uint32_t length, uint32_t value, hiper_reply_fn reply,
                    void* user) {
        auto& r = *static_cast<receiver*>(self);
        r.messages.emplace_back(data, data + length);
        r.values.push_back(value);
        std::vector<hiper_record> records;
        EXPECT_TRUE(hiper_message_records(data, length, records));
        int what = ack_all;
        if (!r.script.empty()) {
            what = r.script.front();
            if (r.script.size() > 1) r.script.pop_front();
        }
        std::vector<uint8_t> answer(hiper_reply_list_at, 0);
        if (what == ack_nothing) {
            answer[hiper_reply_status_at] = hiper_status_none;
        } else if (what >= 1000) {
            answer[hiper_reply_status_at] = uint8_t(what - 1000);
        } else {
            answer[hiper_reply_status_at] = hiper_status_acknowledged;
            for (size_t k = 0; k < records.size(); ++k) {
                if (int(k) == what) continue;
                const hiper_record& rec = records[k];
                if (rec.type & hiper_type_data)
                    std::memcpy(r.memory->data() + (rec.address & 0xFFFF), rec.data, rec.data_length);
                uint8_t w[4];
                put_u32be(w, rec.sequence);
                answer.insert(answer.end(), w, w + 4);
            }
        }
        reply(user, answer.data(), uint32_t(answer.size()));
        return 1;
    }
    hiper_driver driver() { return {status, open, send, this}; }
    // The first sequence number of each message.
    std::vector<uint32_t> first_sequences() const {
        std::vector<uint32_t> out;
        for (const auto& m : messages) out.push_back(get_u32be(m.data() + 4));
        return out;
    }
};

struct hiper_channel_test : data_command_test {
    load_job job;
    std::unique_ptr<symdb_state> symbols;
    scratch_dir dir;
    receiver rx;
    void SetUp() override {
        data_command_test::SetUp();
        symbols = make_symdb();
        st.load = &job;
        st.symbols = symbols.get();
        job.symbols = symbols.get();
        rx.memory = &target.bytes;
        job.hiper.driver = rx.driver();
    }
    void TearDown() override {
        st.load = nullptr;
        st.symbols = nullptr;
        data_command_test::TearDown();
        symbols.reset();
    }
    std::vector<uint8_t> file(const std::string& name, uint32_t n, std::string* path) {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 1);
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), n);
        *path = dir / name;
        return v;
    }
    static std::string text_of(const char* key) { return msgtext_find(key)->text; }
    bool shown_line(const std::string& line, size_t from) const {
        for (size_t i = from; i < shown.size(); ++i)
            if (shown[i] == line) return true;
        return false;
    }
};

TEST_F(hiper_channel_test, a_block_goes_as_records_and_arrives_in_memory) {
    std::string path;
    const auto bytes = file("p.bin", 2100, &path);
    const uint32_t first = job.hiper.sequence;
    ASSERT_EQ(run(("Data.LOAD.Binary " + path + " 0x1000 /HIPERLOAD fpga0").c_str()), "");
    EXPECT_EQ(shown.back(), "file '" + path + "' (Binary) loaded.");
    EXPECT_EQ(rx.node, "fpga0");
    EXPECT_TRUE(target.writes.empty());   // nothing went as memory-write requests
    EXPECT_EQ(0, std::memcmp(target.bytes.data() + 0x1000, bytes.data(), bytes.size()));
    ASSERT_EQ(rx.messages.size(), 2u);
    EXPECT_EQ(rx.values, (std::vector<uint32_t>{0x4C, 0x4C}));

    // The start message: length 8, type 0x80, its number, four zeros, end.
    std::vector<uint8_t> start = {0x00, 0x08, 0x80, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00};
    put_u32be(start.data() + 4, first);
    EXPECT_EQ(rx.messages[0], start);

    // 2,100 bytes: records of 1,012, 1,012 and 76 bytes, the last marked.
    const std::vector<uint8_t>& m = rx.messages[1];
    ASSERT_EQ(m.size(), 3 * hiper_header_size + 2100 + 2);
    const struct {
        uint32_t at, length, address;
        uint8_t type;
    } rows[] = {{0, 1012, 0x1000, 0x01}, {1024, 1012, 0x13F4, 0x01}, {2048, 76, 0x17E8, 0x81}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const uint8_t* r = m.data() + rows[k].at;
        EXPECT_EQ(get_u16be(r), rows[k].length + 12);
        EXPECT_EQ(r[2], rows[k].type);
        EXPECT_EQ(r[3], 0);
        EXPECT_EQ(get_u32be(r + 4), first + 1 + uint32_t(k));
        EXPECT_EQ(get_u32be(r + 8), rows[k].address);
        EXPECT_EQ(0, std::memcmp(r + 12, bytes.data() + (rows[k].address - 0x1000), rows[k].length));
    }
    EXPECT_EQ(m[m.size() - 2], 0);
    EXPECT_EQ(m[m.size() - 1], 0);
}

TEST_F(hiper_channel_test, one_missing_acknowledgement_resends_the_whole_message) {
    std::string path;
    const auto bytes = file("p.bin", 2100, &path);
    rx.script = {ack_all, 1, ack_all};   // start acknowledged, the data's second record missing once
    ASSERT_EQ(run(("Data.LOAD.Binary " + path + " 0x1000 /HIPERLOAD n").c_str()), "");
    EXPECT_EQ(shown.back(), "file '" + path + "' (Binary) loaded.");
    ASSERT_EQ(rx.messages.size(), 3u);
    EXPECT_EQ(rx.messages[1], rx.messages[2]);   // the same records, the same numbers
    EXPECT_EQ(0, std::memcmp(target.bytes.data() + 0x1000, bytes.data(), bytes.size()));
}

TEST_F(hiper_channel_test, five_unacknowledged_sends_end_the_load_with_a_warning) {
    std::string path;
    file("p.bin", 300, &path);
    rx.script = {ack_all, ack_nothing};
    const size_t from = shown.size();
    run(("Data.LOAD.Binary " + path + " 0x1000 /HIPERLOAD n").c_str());
    EXPECT_EQ(rx.messages.size(), 1u + hiper_send_tries);
    EXPECT_TRUE(shown_line(text_of("#emu_hiperfail"), from));
    for (size_t i = from; i < shown.size(); ++i) EXPECT_EQ(shown[i].find("loaded"), std::string::npos) << shown[i];
    EXPECT_TRUE(job.with_warnings);

    // An emulator error from the receiver ends the load the same way, at
    // its first send.
    rx.messages.clear();
    rx.script = {ack_all, 1000 + emu_err_bus_error};
    const size_t again = shown.size();
    run(("Data.LOAD.Binary " + path + " 0x1000 /HIPERLOAD n").c_str());
    EXPECT_EQ(rx.messages.size(), 2u);
    for (size_t i = again; i < shown.size(); ++i) EXPECT_EQ(shown[i].find("loaded"), std::string::npos) << shown[i];
    EXPECT_GT(shown.size(), again);
}

TEST_F(hiper_channel_test, sequence_numbers_continue_across_loads) {
    std::string path;
    file("p.bin", 2100, &path);
    ASSERT_EQ(run(("Data.LOAD.Binary " + path + " 0x1000 /HIPERLOAD n").c_str()), "");
    ASSERT_EQ(run(("Data.LOAD.Binary " + path + " 0x2000 /HIPERLOAD n").c_str()), "");
    // Start (1 record) and data (3 records) per load.
    const uint32_t s = rx.first_sequences()[0];
    EXPECT_EQ(rx.first_sequences(), (std::vector<uint32_t>{s, s + 1, s + 4, s + 5}));
    // A load without the option sends nothing through the channel.
    ASSERT_EQ(run(("Data.LOAD.Binary " + path + " 0x3000").c_str()), "");
    EXPECT_EQ(rx.messages.size(), 4u);
    EXPECT_FALSE(target.writes.empty());
}

TEST_F(hiper_channel_test, a_long_fill_arrives_whole) {
    job.debugger = &d;
    job.symbols = nullptr;   // no program is being built
    load_settings_reset(job.settings);
    load_job_init(job, false, link_transfer_max);
    job.hiper.open = true;
    hiper_start(job);
    address_value a{};
    a.offset = 0x2000;
    a.mode = 0x21100000;
    ASSERT_EQ(load_fill_block(job, a, 10000, 0x5A), 1);
    for (uint32_t i = 0; i < 10000; ++i) ASSERT_EQ(target.bytes[0x2000 + i], 0x5A) << i;
    EXPECT_EQ(target.bytes[0x2000 + 10000], 0);
    EXPECT_EQ(job.bytes_written, 10000u);
    EXPECT_TRUE(target.writes.empty());
    EXPECT_EQ(rx.messages.size(), 2u);   // the start, then one message of 10 records
    hiper_finish(job);
}

TEST_F(hiper_channel_test, the_option_and_the_load_report_a_missing_or_refusing_driver) {
    std::string path;
    file("p.bin", 64, &path);
    const std::string load = "Data.LOAD.Binary " + path + " 0x1000 /HIPERLOAD n";
    rx.refuse_open = true;
    EXPECT_EQ(run(load.c_str()), "#emu_hipernnf");
    rx.refuse_open = false;
    rx.present = false;
    EXPECT_EQ(run(load.c_str()), "#emu_hipernotav");
    job.hiper.driver = no_hiper_driver;
    EXPECT_EQ(run(load.c_str()), "#emu_hipernotav");
    EXPECT_TRUE(rx.messages.empty());
    EXPECT_TRUE(target.writes.empty());

    // A driver that opened the node but is gone when the load starts.
    static receiver* vanishing = nullptr;
    vanishing = &rx;
    rx.present = true;
    job.hiper.driver = {[](void*) { return vanishing->node.empty() ? 0 : -1; }, receiver::open, receiver::send, &rx};
    EXPECT_EQ(run(load.c_str()), "#emu_hiperhost");
    EXPECT_TRUE(rx.messages.empty());
    // Without a name, or in a preview, the option does nothing.
    job.hiper.driver = no_hiper_driver;
    EXPECT_EQ(run(("Data.LOAD.Binary " + path + " 0x1000 /HIPERLOAD").c_str()), "");
}

TEST(hiper_records, malformed_messages_are_refused) {
    uint8_t m[64] = {};
    const uint8_t data[4] = {1, 2, 3, 4};
    const uint32_t n = hiper_put_record(m, hiper_type_data | hiper_type_last, 9, 0x100, data, 4);
    std::vector<hiper_record> out;
    EXPECT_TRUE(hiper_message_records(m, n + 2, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].sequence, 9u);
    EXPECT_EQ(out[0].data_length, 4u);
    EXPECT_FALSE(hiper_message_records(m, n + 1, out));   // no end mark
    EXPECT_FALSE(hiper_message_records(m, n - 1, out));   // record cut
    m[1] = 5;                                              // length below the header
    EXPECT_FALSE(hiper_message_records(m, n + 2, out));
    EXPECT_FALSE(hiper_message_records(m, 2, out));        // an empty message
    const uint8_t reply[] = {0, 0, 1, 0, 0, 0, 0, 9, 0, 0, 0, 11};
    EXPECT_FALSE(hiper_reply_acknowledges(reply, sizeof reply, 9, 11));
    EXPECT_TRUE(hiper_reply_acknowledges(reply, sizeof reply, 11, 11));
    EXPECT_FALSE(hiper_reply_acknowledges(reply, 3, 9, 9));
}

}  // namespace
}  // namespace ksx::test
