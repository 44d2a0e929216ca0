// Call-throughs of the decoder operations table: each calls its slot with
// the table and its own arguments unchanged.
#include "trace/proto_ops.h"

namespace ksx {

// Forwards a built-in decoder's request to the host function in the matching slot of the table,
// passing the table along so that the host can find its context. Results come back unchanged, and
// no slot is tested for null, so the table must be filled before a decoder runs. A few names
// differ from their slots: proto_ops_break calls check_break and proto_ops_export calls
// export_event.
void* proto_ops_alloc(proto_ops* ops, uint32_t size) { return ops->alloc(ops, size); }
void proto_ops_free(proto_ops* ops, void* block) { ops->free(ops, block); }
void proto_ops_set_level(proto_ops* ops, int32_t level) { ops->set_level(ops, level); }
int32_t proto_ops_argument(proto_ops* ops, void* out, const char* prompt, uint32_t kind) {
    return ops->argument(ops, out, prompt, kind);
}
int32_t proto_ops_break(proto_ops* ops) { return ops->check_break(ops); }
int32_t proto_ops_read_sample(proto_ops* ops, int32_t index, int64_t* time, int32_t* values) {
    return ops->read_sample(ops, index, time, values);
}
void proto_ops_write_line(proto_ops* ops, const char* text) { ops->write_line(ops, text); }
void proto_ops_print(proto_ops* ops, const char* format, ...) {
    va_list a;
    va_start(a, format);
    // The slot takes a pointer to a va_list instead of variadic arguments, so they are collected
    // here. The list ends when the slot returns, so the slot must not keep the pointer.
    ops->print(ops, format, &a);
    va_end(a);
}
void proto_ops_output(proto_ops* ops, int32_t code) { ops->output(ops, code); }
int32_t proto_ops_channel(proto_ops* ops, proto_decode_fn fn, void* data, int32_t event_size, int32_t level) {
    return ops->channel(ops, fn, data, event_size, level);
}
int32_t proto_ops_display(proto_ops* ops, proto_event_fn fn, void* data, int32_t level) {
    return ops->display(ops, fn, data, level);
}
void proto_ops_sample_callback(proto_ops* ops, proto_name_fn fn, void* data, int32_t level) {
    ops->sample_callback(ops, fn, data, level);
}
void proto_ops_values_callback(proto_ops* ops, proto_chart_fn fn, void* data, int32_t level, int32_t lines,
                               int32_t value2, int32_t value3) {
    ops->values_callback(ops, fn, data, level, lines, value2, value3);
}
void proto_ops_search_filter(proto_ops* ops, proto_filter_fn fn, void* data, int32_t level) {
    ops->search_filter(ops, fn, data, level);
}
void proto_ops_export(proto_ops* ops, proto_event_fn fn, void* data, int32_t level) {
    ops->export_event(ops, fn, data, level);
}

}  // namespace ksx
