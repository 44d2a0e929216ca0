// The operations table every protocol decoder receives.
//
// A decoder, built in or loaded from an outside library, never calls the
// host directly: it gets a pointer to its decoder context, whose beginning
// is this table, and asks for memory, reads its arguments and samples,
// writes output and registers its callbacks only through the slots. The
// slot order is an interface that outside libraries depend on; the
// `proto_ops_*` call-throughs are how the built-in decoders reach the
// slots. Every slot function takes the table as its first argument.
//
// Callbacks registered through slots 10-15 work per level (1-15). They
// receive the level's whole event array, the event number and the event
// count, so that a display can look at neighbouring events.
#pragma once
#include <cstdarg>
#include <cstdint>

namespace ksx {

struct proto_ops;

// Level decoder: writes events of the registered size into out (at most
// capacity); input is the previous level's events (null for level 1,
// whose count is the number of samples). Returns the events written, -1
// when out is too small, -2 on a user break, another negative on failure.
using proto_decode_fn = int32_t (*)(proto_ops* ops, void* out, int32_t capacity, const void* input,
                                    int32_t input_count, void* data);
// Draws or exports one event through the output slots.
using proto_event_fn = void (*)(proto_ops* ops, const void* events, int32_t number, int32_t count, void* data);
// The statistic name of one event (static text) or null.
using proto_name_fn = const char* (*)(proto_ops* ops, const void* events, int32_t number, int32_t count,
                                      void* data);
// Chart values of one event: bit i of the answer set when values[i] holds one.
using proto_chart_fn = uint32_t (*)(proto_ops* ops, const void* events, int32_t number, int32_t count,
                                    void* data, uint32_t* values);
// 1 when the event is what a search looks for.
using proto_filter_fn = int32_t (*)(proto_ops* ops, const void* events, int32_t number, int32_t count,
                                    void* data);

// Argument kinds of slot 4 (kind & proto_arg_kind_mask) and their flags.
enum proto_arg_kind : uint32_t {
    proto_arg_channel = 0x100,
    proto_arg_int32 = 0x200,
    proto_arg_int64 = 0x300,
    proto_arg_time = 0x400,
    proto_arg_frequency = 0x500,
    proto_arg_choice = 0x600,
    proto_arg_string = 0x700,
    proto_arg_kind_mask = 0xF00,
    proto_arg_optional = 0x1000,
    proto_arg_ranged = 0x2000,
};

// Output control codes of slot 9.
enum proto_control : int32_t {
    pc_normal = 0,
    pc_level1 = 1,
    pc_level2 = 2,
    pc_level3 = 3,
    pc_level4 = 4,
    pc_level5 = 5,
    pc_plain = 16,
    pc_label = 17,
    pc_mark = 18,
    pc_error = 19,
    pc_text = 20,
    pc_line_end = 30,
    pc_indent = 31,
    pc_line_restart = 32,
    pc_zero_char = 33,
};

struct proto_ops {
    uintptr_t reserved;  // 0
    void* (*alloc)(proto_ops* ops, uint32_t size);
    void (*free)(proto_ops* ops, void* block);
    void (*set_level)(proto_ops* ops, int32_t level);
    // 1 when a value was read, 0 when an optional one was omitted.
    int32_t (*argument)(proto_ops* ops, void* out, const char* prompt, uint32_t kind);
    int32_t (*check_break)(proto_ops* ops);
    // The sample's time and the values of the declared channels, in the
    // order they were declared; 0 when read, negative when not.
    int32_t (*read_sample)(proto_ops* ops, int32_t index, int64_t* time, int32_t* values);
    void (*write_line)(proto_ops* ops, const char* text);
    void (*print)(proto_ops* ops, const char* format, va_list* arguments);
    void (*output)(proto_ops* ops, int32_t code);
    int32_t (*channel)(proto_ops* ops, proto_decode_fn fn, void* data, int32_t event_size, int32_t level);
    int32_t (*display)(proto_ops* ops, proto_event_fn fn, void* data, int32_t level);
    void (*sample_callback)(proto_ops* ops, proto_name_fn fn, void* data, int32_t level);
    void (*values_callback)(proto_ops* ops, proto_chart_fn fn, void* data, int32_t level, int32_t lines,
                            int32_t value2, int32_t value3);
    void (*search_filter)(proto_ops* ops, proto_filter_fn fn, void* data, int32_t level);
    void (*export_event)(proto_ops* ops, proto_event_fn fn, void* data, int32_t level);
    void* library;  // handle of a loaded protocol library
};

// The level a registration names: the low 4 bits, 0 meaning 1.
constexpr int32_t proto_level_of(int32_t n) {
    int32_t l = n & 0xF;
    return l == 0 ? 1 : l;
}

void* proto_ops_alloc(proto_ops* ops, uint32_t size);
void proto_ops_free(proto_ops* ops, void* block);
void proto_ops_set_level(proto_ops* ops, int32_t level);
int32_t proto_ops_argument(proto_ops* ops, void* out, const char* prompt, uint32_t kind);
int32_t proto_ops_break(proto_ops* ops);
int32_t proto_ops_read_sample(proto_ops* ops, int32_t index, int64_t* time, int32_t* values);
void proto_ops_write_line(proto_ops* ops, const char* text);
void proto_ops_print(proto_ops* ops, const char* format, ...) __attribute__((format(printf, 2, 3)));
void proto_ops_output(proto_ops* ops, int32_t code);
int32_t proto_ops_channel(proto_ops* ops, proto_decode_fn fn, void* data, int32_t event_size, int32_t level);
int32_t proto_ops_display(proto_ops* ops, proto_event_fn fn, void* data, int32_t level);
void proto_ops_sample_callback(proto_ops* ops, proto_name_fn fn, void* data, int32_t level);
void proto_ops_values_callback(proto_ops* ops, proto_chart_fn fn, void* data, int32_t level, int32_t lines,
                               int32_t value2, int32_t value3);
void proto_ops_search_filter(proto_ops* ops, proto_filter_fn fn, void* data, int32_t level);
void proto_ops_export(proto_ops* ops, proto_event_fn fn, void* data, int32_t level);

}  // namespace ksx
