// libFuzzer target of the protocol decoders: the input is a recording of
// sampled lines. Byte 0 picks the decoder (JTAG, USB, CAN, I2C, ASYNC),
// byte 1 its options; then every sample is three bytes: a time step (16
// bits, little-endian; 0xFFFF steps back, so times need not rise) and the
// line levels (bit n is line n). Whatever the lines hold, the decode ends,
// and every event it gives draws, names, exports, searches and steps
// within its buffers. The seeds are recordings of good frames and cuts of
// them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/recovery.h"
#include "fuzz/fuzz_fixture.h"
#include "trace/protocol.h"

namespace {

struct recording {
    std::vector<int64_t> times;
    std::vector<uint8_t> lines;

    static bool parse(void*, const char* word, int32_t* channel) {
        if (word[0] < '0' || word[0] > '7' || word[1]) return false;
        *channel = word[0] - '0';
        return true;
    }
    static int32_t read(void* object, ksx::trace_source*, int32_t record, const int32_t* channels, int32_t count,
                        int64_t* time, int32_t* out) {
        auto* r = static_cast<recording*>(object);
        if (record < 0 || size_t(record) >= r->times.size()) return ksx::trr_no_access;
        *time = r->times[size_t(record)];
        for (int32_t i = 0; i < count; ++i) out[i] = (r->lines[size_t(record)] >> channels[i]) & 1;
        return 0;
    }
};

bool sink_write(void* object, const char* bytes, size_t n) {
    static_cast<std::string*>(object)->append(bytes, n);
    return static_cast<std::string*>(object)->size() < (1u << 22);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 2) return 0;
    static const char* const selections[][4] = {
        {"JTAG 0 1 2 3", "JTAG 0 1 2 3 4", "JTAG 0 1 2 3 Shift-DR", "JTAG 0 1 2 3 4 Run-Test/Idle"},
        {"USB 0 1", "USB 0 1", "USB 1 0", "USB 0 1"},
        {"CAN 0", "CAN 0 ALL", "CAN 0 125kHz ALL", "CAN 1 1000 ALL"},
        {"I2C 0 1", "I2C 1 0", "I2C 0 1", "I2C 0 1"},
        {"ASYNC 0", "ASYNC 0 115200Hz - EVEN 7 2STOP STRING", "ASYNC 0 1000000Hz + ODD 5", "ASYNC 0 1000 + NONE 8 1STOP STRING"},
    };
    const int decoder = data[0] % 5;
    const int variant = data[1] & 3;
    recording rec;
    int64_t t = 0;
    for (size_t i = 2; i + 3 <= size; i += 3) {
        uint16_t dt = uint16_t(data[i] | data[i + 1] << 8);
        t += dt == 0xFFFF ? -1000 : dt;
        rec.times.push_back(t);
        rec.lines.push_back(data[i + 2]);
    }
    ksx::test::fuzz_with<ksx::test::core_test>([&](auto&) {
        protocol_context ctx;
        protocol_args args = protocol_args_from_text(selections[decoder][variant]);
        int32_t mode = (data[1] >> 2) & 1 ? pm_find : pm_list;
        if (mode == pm_find) {
            if (decoder == 0) args.words.push_back(variant >= 2 ? "Update-IR" : "");
            if (decoder == 0 && variant < 2) args.words.push_back("Update-IR");
            if (decoder == 1) args.words.push_back("ERRORS");
            if (decoder == 3) args.words.push_back("5A");
        }
        try {
            protocol_select_on(ctx, args, {&rec, recording::parse}, {&rec, recording::read}, mode);
        } catch (const command_abort&) {
            protocol_context_free(ctx);  // an argument the decoder refused: its message was shown
            return;
        }
        const int32_t n = int32_t(rec.times.size());
        if (protocol_decode_record(ctx, nullptr, 1, n + 17, 0, n) == 1) {
            protocol_output out;
            ctx.window = &out;
            for (int32_t l = 1; l <= ctx.level_count; ++l)
                for (int32_t e = 0; e < ctx.levels[l].count && e < 5000; ++e) {
                    protocol_draw_event(ctx, e, l);
                    protocol_event_name(ctx, e, nullptr);
                    uint32_t values[16];
                    protocol_chart_values(ctx, e, nullptr, values);
                }
            std::string text;
            protocol_export(ctx, trace_record_unset, trace_record_unset, {&text, sink_write});
            int32_t record = -1;
            protocol_search_event(ctx, &record, n, false);
            protocol_step s;
            for (int guard = 0; guard < 2000 && s.record <= ctx.last; ++guard) protocol_event_next(ctx, s, 1);
        }
        protocol_context_free(ctx);
    });
    return 0;
}
