// The trace methods' protocol decoders over a source: an outside decoder
// without channels reads the first data bytes of each record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "teval_fixture.h"
#include "trace/protocol.h"
#include "trace/trace_fixture.h"
#include "traceview/protocol/tproto.h"

namespace ksx::test {
namespace {

// A library "bytes.so" whose decoder keeps every value it reads.
struct byte_decoder {
    static inline std::vector<std::vector<int32_t>> seen;
    static int32_t decode(proto_ops* ops, void* out, int32_t capacity, const void*, int32_t n, void*) {
        if (capacity < n) return -1;
        for (int32_t i = 0; i < n; ++i) {
            int64_t t = 0;
            std::vector<int32_t> v(tproto_sample_bytes, -1);
            proto_ops_read_sample(ops, i, &t, v.data());
            seen.push_back(v);
            std::memcpy(static_cast<uint8_t*>(out) + 16 * i, &t, 8);
        }
        return n;
    }
    static int32_t entry(proto_ops* ops, int32_t) {
        proto_ops_channel(ops, decode, nullptr, 16, 0);
        return 1;
    }
    static void* open(const char* path, std::string* error) {
        if (std::string(path) == "bytes.so") return &seen;
        *error = "cannot open shared object file";
        return nullptr;
    }
    static void* symbol(void*, const char* name, std::string* error) {
        if (std::string(name) == "PROTO_Interface") return reinterpret_cast<void*>(entry);
        *error = "undefined symbol";
        return nullptr;
    }
    static void close(void*) {}
};
constexpr library_services byte_libraries = {byte_decoder::open, byte_decoder::open, byte_decoder::symbol,
                                             byte_decoder::close};

struct tproto_test : trace_test {
    fake_source fs;
    void SetUp() override {
        trace_test::SetUp();
        tproto_install_libraries(byte_libraries);
        byte_decoder::seen.clear();
    }
    void TearDown() override {
        tproto_install_libraries(library_services_none);
        tproto_reset();
        trace_test::TearDown();
    }
};

TEST_F(tproto_test, ADecoderWithoutChannelsReadsTheFirstDataBytes) {
    for (int i = 0; i < 3; ++i) {
        fs.add(0x100, 0, 100 * i);
        for (int k = 0; k < trace_record_data_bytes; ++k) fs.records.back().data[k] = uint8_t(16 * i + k);
    }
    std::unique_ptr<tproto_selection> p = tproto_select(t, fs.src, "bytes.so", pm_list);
    ASSERT_EQ(tproto_decode(*p), 1);
    // The decode covers the records first .. last - 1.
    ASSERT_EQ(byte_decoder::seen.size(), 2u);
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < tproto_sample_bytes; ++k) EXPECT_EQ(byte_decoder::seen[size_t(i)][size_t(k)], 16 * i + k);
    EXPECT_EQ(tproto_decode(*p), 0) << "the same recording is not decoded again";
}

}  // namespace
}  // namespace ksx::test
