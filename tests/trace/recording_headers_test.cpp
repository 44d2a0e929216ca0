// Damaged recording headers, one table for every loader of the shared
// recording layout (ONCHIP, SNOOPer, ART, LOGGER, LA): record numbers that
// leave the range the views walk are refused, numbers at its edges load.
// And a record's time beyond the time range reads as no time, so that the
// views subtract any two times without overflow.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "trace/la.h"
#include "trace/method_file.h"
#include "trace/onchip_file.h"
#include "trace_fixture.h"

namespace ksx::test {
namespace {

struct recording_headers : trace_test {
    // A file of the shared layout: the magic, the record size word, count,
    // last record number and reference, then `count` zero records.
    static std::vector<uint8_t> file(const uint8_t* magic, size_t data_start, uint32_t size_word, uint32_t count,
                                     int64_t last) {
        // The sizes given here are plain byte counts (LA's flag bits above
        // its size byte stay clear).
        const uint32_t record_size = size_word;
        std::vector<uint8_t> b(data_start + size_t(count) * record_size, 0);
        std::memcpy(b.data(), magic, 32);
        put_u32le(b.data() + 40, size_word);
        put_u32le(b.data() + 44, count);
        put_u32le(b.data() + 48, uint32_t(last));
        return b;
    }
};

TEST_F(recording_headers, NumbersBeyondTheRecordRangeAreRefused) {
    struct loader {
        const char* name;
        std::function<const char*(uint32_t count, int64_t last)> take;
    };
    const loader loaders[] = {
        {"ONCHIP",
         [&](uint32_t count, int64_t last) {
             uint8_t m[onchip_magic_size];
             onchip_file_magic(m);
             return onchip_file_take(t.onchip_file, file(m, onchip_data_start, onchip_record_size, count, last));
         }},
        {"SNOOPer",
         [&](uint32_t count, int64_t last) {
             uint8_t m[method_file_magic_size];
             method_file_magic(snoop_magic_text, m);
             return method_file_take(t.snoop_file, file(m, method_file_data_start, snoop_record_size, count, last),
                                     snoop_magic_text, snoop_record_size);
         }},
        {"ART",
         [&](uint32_t count, int64_t last) {
             uint8_t m[method_file_magic_size];
             method_file_magic(art_magic_text, m);
             return method_file_take(t.art_file, file(m, method_file_data_start, art_record_size, count, last),
                                     art_magic_text, art_record_size);
         }},
        {"LA",
         [&](uint32_t count, int64_t last) {
             uint8_t m[la_magic_size];
             la_file_magic(laf_load, m);
             return la_file_take(t.la.file, laf_load, file(m, la_data_start, la_record_min, count, last));
         }},
    };
    struct header {
        const char* what;
        uint32_t count;
        int64_t last;
        bool loads;
    };
    const int64_t max = trace_record_number_max;
    const header headers[] = {
        {"plain", 4, 3, true},
        {"empty", 0, -1, true},
        {"last at the range's end", 1, max, true},
        {"first at the range's start", 2, -max + 1, true},
        {"last at the largest number", 1, 0x7FFFFFFF, false},
        {"three ending at the largest number", 3, 0x7FFFFFFF, false},
        {"empty, ending at the largest number", 0, 0x7FFFFFFF, false},
        {"last just past the range", 1, max + 1, false},
        {"first just before the range", 2, -max, false},
        {"first at the smallest number", 2, -0x7FFFFFFF + 1, false},
    };
    for (const loader& l : loaders) {
        for (const header& h : headers) {
            SCOPED_TRACE(std::string(l.name) + ": " + h.what);
            const char* key = l.take(h.count, h.last);
            if (h.loads) {
                EXPECT_EQ(key, nullptr);
            } else {
                EXPECT_STREQ(key, "#ana_invformat");
            }
        }
    }
}

TEST_F(recording_headers, TimesBeyondTheTimeRangeReadAsNoTime) {
    const int64_t times[] = {-0x7000000000000000, -trace_time_max, 5, trace_time_max, trace_time_max + 1,
                             0x7FFFFFFFFFFFFFFF};
    const uint32_t count = uint32_t(std::size(times));
    uint8_t m[method_file_magic_size];
    method_file_magic(snoop_magic_text, m);
    std::vector<uint8_t> b = file(m, method_file_data_start, snoop_record_size, count, count - 1);
    for (uint32_t i = 0; i < count; ++i)
        put_u64le(b.data() + method_file_data_start + i * snoop_record_size + 24, uint64_t(times[i]));
    ASSERT_EQ(method_file_take(t.snoop_file, b, snoop_magic_text, snoop_record_size), nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        trace_record r;
        ASSERT_EQ(trace_source_read(t.snoop_file.source, int32_t(i), r, trf_all), trr_ok);
        const bool inside = times[i] >= -trace_time_max && times[i] <= trace_time_max;
        EXPECT_EQ(trace_time_valid(r.time), inside) << i;
        if (inside) {
            EXPECT_EQ(r.time, times[i]) << i;
        }
    }
}

}  // namespace
}  // namespace ksx::test
