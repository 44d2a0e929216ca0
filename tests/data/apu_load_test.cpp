// APU.Data.LOAD typed on a recording target: the load goes through the
// APU's memory service instead of target memory; without an APU the
// service's answer (error 46) ends the load with its warning and no
// result line; the next Data.LOAD writes the target again.
#include <fstream>

#include "core/msgtext.h"
#include "data/data_command_fixture.h"
#include "debug/emu_errors.h"
#include "loaders/load_job.h"
#include "symbols/symbols_fixture.h"

namespace ksx::test {
namespace {

constexpr command_record apu_data_fixture[] = {
    cmd_header(),
    cmd_include(data_tables<fixture_data>::apu_data_rows),
    cmd_end(),
};
constexpr command_record apu_rows_fixture[] = {
    cmd_header(),
    cmd_group({"D", "DATA"}, apu_data_fixture, "emu:apu.d"),
    cmd_end(),
};
constexpr command_record apu_top[] = {
    cmd_header(),
    cmd_include(data_tables<fixture_data>::group),
    cmd_group("APU", apu_rows_fixture, "emu:apu"),
    cmd_end(),
};

// An APU that takes writes into its own memory.
struct apu_unit {
    static inline std::vector<uint8_t> memory;
    static inline std::vector<std::pair<uint32_t, uint32_t>> writes;  // address, length
    static int write(debugger_state&, const address_value& a, int, uint32_t length, const uint8_t* data) {
        writes.push_back({a.offset, length});
        if (a.offset + length > memory.size()) return emu_err_bus_error;
        std::copy(data, data + length, memory.begin() + a.offset);
        return 1;
    }
};

struct apu_load_test : data_command_test {
    load_job job;
    std::unique_ptr<symdb_state> symbols;
    scratch_dir dir;
    void SetUp() override {
        data_command_test::SetUp();
        dev->commands = apu_top;
        device_activate_tables(dev);
        symbols = make_symdb();
        st.load = &job;
        st.symbols = symbols.get();
        job.symbols = symbols.get();
        apu_unit::memory.assign(0x2000, 0);
        apu_unit::writes.clear();
    }
    void TearDown() override {
        st.load = nullptr;
        st.symbols = nullptr;
        data_command_test::TearDown();
        symbols.reset();
    }
    std::vector<uint8_t> file(uint32_t n, std::string* path) {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(i * 5 + 3);
        *path = dir / "apu.bin";
        std::ofstream(*path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), n);
        return v;
    }
};

TEST_F(apu_load_test, without_an_apu_the_load_ends_with_the_services_error) {
    std::string path;
    file(300, &path);
    const size_t before = shown.size();
    run(("APU.Data.LOAD.Binary " + path + " 0x100").c_str());
    EXPECT_TRUE(target.writes.empty());
    bool warned = false, loaded = false;
    for (size_t i = before; i < shown.size(); ++i) {
        warned |= shown[i] == msgtext_find("#emu_errvnotexist")->text;
        loaded |= shown[i].find("loaded") != std::string::npos;
    }
    EXPECT_TRUE(warned);
    EXPECT_FALSE(loaded);
}

TEST_F(apu_load_test, the_apu_load_writes_through_the_apu_and_data_load_writes_the_target) {
    job.apu_write = apu_unit::write;
    std::string path;
    const auto bytes = file(300, &path);
    ASSERT_EQ(run(("APU.Data.LOAD.Binary " + path + " 0x100").c_str()), "");
    EXPECT_EQ(shown.back(), "file '" + path + "' (Binary) loaded.");
    EXPECT_TRUE(target.writes.empty());
    ASSERT_FALSE(apu_unit::writes.empty());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), apu_unit::memory.begin() + 0x100));
    // The parameter belongs to the command: Data.LOAD writes the target.
    apu_unit::writes.clear();
    ASSERT_EQ(run(("Data.LOAD.Binary " + path + " 0x200").c_str()), "");
    EXPECT_TRUE(apu_unit::writes.empty());
    EXPECT_FALSE(target.writes.empty());
    EXPECT_EQ(0, std::memcmp(target.bytes.data() + 0x200, bytes.data(), bytes.size()));
    // A write the APU refuses ends the load without its result line.
    job.apu_write = [](debugger_state&, const address_value&, int, uint32_t, const uint8_t*) {
        return int(emu_err_bus_error);
    };
    const size_t before = shown.size();
    run(("APU.Data.LOAD.Binary " + path + " 0x100").c_str());
    for (size_t i = before; i < shown.size(); ++i) EXPECT_EQ(shown[i].find("loaded"), std::string::npos) << shown[i];
}

}  // namespace
}  // namespace ksx::test
