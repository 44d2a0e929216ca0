// The trigger unit's counters by the names the trigger program declared,
// the analyser's script values that read them, and PLOAD.
#include <cstdio>
#include <cstring>
#include <vector>

#include <algorithm>

#include "core/message.h"
#include "files/file_layer.h"
#include "trace/analyzer/anahw.h"

namespace ksx {

namespace {

constexpr int token_event = 304;
constexpr int token_other = 375;
constexpr int token_time = 402;

void read_counters(anahw_state& a) {
    if (a.read_statistic_counters) a.read_statistic_counters(a.statistic_context, a.counters);
}

// A 64-bit counter takes two words, low word first: counter 1 is counters[2] and counters[3].
// Counters 0 to 3 thus fill words 0 to 7, ahead of the state in word 8 and the flags in word 9.
uint64_t pair(const anahw_state& a, int i) { return a.counters[2 * i] | uint64_t(a.counters[2 * i + 1]) << 32; }

// The low half carries the kind and the high half repeats the value's upper 32 bits, so a caller
// must cut the result to 32 bits to get the kind, as trace_counter_lookup does. The whole value
// goes out through the pointer.
uint64_t result(int kind, uint64_t value) { return uint32_t(kind) | (value & 0xFFFFFFFF00000000ull); }

}  // namespace

uint64_t trace_counter_value(anahw_state& a, int index, uint64_t* value) {
    read_counters(a);
    *value = 0;
    // The first source present decides how an index is read: trigger unit, then auxiliary probe,
    // then emulator. An index outside its range returns 0 with *value already cleared.
    if (a.trigger_unit_counters) {
        if (index >= 0 && index <= 3) {
            *value = pair(a, index);
            const int k = size_t(index) < a.counter_names.size() ? a.counter_names[size_t(index)].kind : 0;
            return result(k == token_time || k == token_other ? ack_time : ack_event, *value);
        }
        // Indexes 4 and 5 follow the four counters and read bits 0 and 1 of word 9: with
        // counters[9] = 2, index 4 gives 0 and index 5 gives 1.
        if (index == 4 || index == 5) {
            *value = (a.counters[9] >> (index - 4)) & 1;
            return result(ack_flag, *value);
        }
        return 0;
    }
    if (a.hw.aux_probe) {
        if (index >= 0 && index <= 2) {
            *value = pair(a, index);
            const bool time = size_t(index) < a.counter_names.size() && a.counter_names[size_t(index)].kind == token_time;
            return result(time ? ack_time : ack_event, *value);
        }
        if (index == 3 || index == 4) {
            *value = (a.counters[9] >> (index - 3)) & 1;
            return result(ack_flag, *value);
        }
        return 0;
    }
    if (a.env.hw_flags & ahf_emulator) {
        if (index >= 0 && index <= 3) {
            *value = pair(a, index);
            return result(index <= 1 ? ack_time : ack_event, *value);
        }
        return 0;
    }
    return 0;
}

int trace_counter_lookup(anahw_state& a, const std::string& name, uint64_t* value) {
    if (name.size() > 39) return ack_none;
    int index = -1;
    read_counters(a);
    if (a.trigger_unit_counters) {
        // Counters are searched before flags and the first match ends both loops, so a counter
        // wins over a flag of the same name. Slots without a name are skipped, which keeps an
        // empty request from matching one of them.
        for (size_t i = 0; i < a.counter_names.size() && i < 4 && index < 0; ++i)
            if (!a.counter_names[i].name.empty() && a.counter_names[i].name == name) index = int(i);
        for (size_t j = 0; j < a.flag_names.size() && j < 2 && index < 0; ++j)
            if (!a.flag_names[j].name.empty() && a.flag_names[j].name == name) index = int(j) + 4;
    } else if (a.hw.aux_probe) {
        for (size_t i = 0; i < a.counter_names.size() && i < 3; ++i)
            if (a.counter_names[i].name == name) {
                index = int(i);
                break;
            }
        if (index < 0)
            for (size_t j = 0; j < a.flag_names.size() && j < 2; ++j)
                if (a.flag_names[j].name == name) {
                    index = int(j) + 3;
                    break;
                }
    } else if (a.env.hw_flags & ahf_emulator) {
        for (size_t i = 0; i < a.counter_names.size(); ++i)
            if (a.counter_names[i].name == name) {
                index = int(i);
                break;
            }
    }
    if (index < 0) return ack_none;
    const uint64_t r = trace_counter_value(a, index, value);
    const int kind = int(uint32_t(r));
    return kind == 0 ? ack_none : kind;
}

int trace_counter_code(const anahw_state& a, const std::string& name) {
    if (name.empty()) return 261;
    for (size_t i = 0; i < a.counter_names.size(); ++i)
        if (a.counter_names[i].name == name) {
            const int k = a.counter_names[i].kind;
            // The position is added to a base chosen by kind: position 2 gives 514 for token_other
            // and 258 for token_event. A time counter gives 0, the same as an unknown name.
            return k == token_other ? int(i) + 512 : k == token_event ? int(i) + 256 : 0;
        }
    return 0;
}

void trace_counters_read(anahw_state& a) { read_counters(a); }

uint32_t trace_counter_state(const anahw_state& a) { return a.counters[8]; }
uint32_t trace_counter_flags(const anahw_state& a) { return a.counters[9]; }

uint64_t trace_counter_function(anahw_state& a, const std::string& name, int kind) {
    uint64_t v = 0;
    if (trace_counter_lookup(a, name, &v) != kind) raise_message("##ANA_CTRNFD");
    return v;
}

void trace_pload_bytes(anahw_state& a, const uint8_t* data, size_t length) {
    if (!a.hw.module_path || !a.hw.present) return;
    if (a.env.hw_flags & ahf_emulator) return;  // the emulator's table layout belongs to its own layer
    // This check has to end the load before length - 5 is formed below, because that unsigned
    // difference would wrap to a huge number for a shorter image.
    if (length < 5) raise_message("#sapod_filefail");
    if (a.filter.empty()) trace_filter_alloc(a);
    const size_t need = a.hw.filter_size;
    if (need == 0 || length - 5 < need) raise_message("#sapod_filefail");
    // Five header bytes precede the filter image: byte 0 the selective-trace setting, bytes 1 and
    // 2 the values of control bits 4 and 5; bytes 3 and 4 are skipped.
    a.selective_trace = data[0];
    trace_hw_control_bit(a, 4, data[1]);
    trace_hw_control_bit(a, 5, data[2]);
    std::memcpy(a.filter.data(), data + 5, need);
    a.filter_changed = true;
}

void trace_pload(anahw_state& a, const std::string& path) {
    // The file layer raises its own message when the file cannot be opened.
    file_handle* h = file_open(path.c_str(), FILE_READ | FILE_ABORT_MASK);
    const uint64_t size = file_get_size64(h);
    // No filter image is longer than the module's filter memory and header.
    const uint64_t take = std::min<uint64_t>(size, uint64_t(a.hw.filter_size) + 5 + 1);
    std::vector<uint8_t> bytes(size_t(take), 0);
    const int got = take ? file_read(h, bytes.data(), bytes.size()) : 0;
    file_close(h);
    if (got < 0) raise_message("#sapod_filefail");
    // A short read shrinks the buffer, so the length checks in trace_pload_bytes see the bytes
    // that really arrived.
    bytes.resize(size_t(got));
    trace_pload_bytes(a, bytes.data(), bytes.size());
    trace_analyzer_abort(a);
}

}  // namespace ksx
