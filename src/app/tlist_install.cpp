// The trace list's neighbours: the disassembler for instruction lines and
// the symbol database for labels and symbolic addresses.
#include "app/tlist_install.h"

#include "traceview/profile/eta.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <span>
#include <vector>

#include "app/cts_install.h"
#include "app/cts_list_install.h"
#include "app/marks_install.h"
#include "app/system_record.h"
#include "app/task_install.h"
#include "app/trace_install.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "hll/var_symbolic.h"
#include "screen/win_output.h"
#include "trace/art.h"
#include "trace/discfg.h"
#include "trace/trace_methods.h"
#include "expr/std_address.h"
#include "flow/marks/marks_commands.h"
#include "osaware/ext_program.h"
#include "osaware/task_model.h"
#include "osaware/taskdef.h"
#include "debug/target_memory.h"
#include "flow/record_expand.h"
#include "hll/var_format_dialog.h"
#include "hll/var_selection.h"
#include "disasm/dis_frame.h"
#include "symbols/source_reader.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symtext.h"
#include "traceview/list/tlist_window.h"
#include "traceview/search/trace_search.h"

namespace ksx {

namespace {

constexpr size_t text_room = 256;
constexpr size_t symbol_room = 4200;

bool decode(void*, uint32_t address, uint32_t access_class, const uint8_t* bytes, int n, tlist_instruction* out) {
    dis_state& lists = system_state().lists.disasm;
    dis_state own;
    // Compressed code: with the list windows' decompressor, which puts
    // branch targets at their compressed positions.
    const bool compressed = (access_class & dis_class_field_mask) == dis_class_compressed;
    dis_state& st = compressed ? lists : own;
    if (!compressed)
        dis_configure(own, lists.features, target_byte_order(system_state().debugger) == 1, lists.vle_supported);
    char plain[text_room], symbolic[text_room];
    int length = 0;
    dis_decode_instruction(st, dis_address{address, access_class}, std::span<const uint8_t>(bytes, size_t(n)), plain,
                           symbolic, &length, 100, dis_flag_by_class);
    if (length <= 0) return false;
    out->length = length;
    // The plain text is the mnemonic padded to the operand column and the
    // operands; the symbolic text the operands with symbols.
    const std::string text = plain;
    const size_t column = std::min(text.size(), size_t(dis_operand_column));
    out->mnemonic = text.substr(0, column);
    while (!out->mnemonic.empty() && out->mnemonic.back() == ' ') out->mnemonic.pop_back();
    out->operands = symbolic[0] ? std::string(symbolic) : text.substr(column);
    out->mnemonic_width = dis_operand_column;
    return true;
}

std::string label_at(void*, uint32_t address, uint32_t access_class) {
    symdb_state& sy = system_symbols();
    symdb_symbol* s = find_symbol_starting_at(sy, address, access_class);
    if (!s) return {};
    static char text[symbol_room];
    const int n = format_symbol_path(sy, text, s);
    return n > 0 ? std::string(text, size_t(n)) : std::string();
}

// A label line goes before an instruction a symbol starts at.
bool has_label(void*, uint32_t address, uint32_t access_class) {
    return find_symbol_starting_at(system_symbols(), address, access_class) != nullptr;
}

int source_lines_at(void*, uint32_t address, uint32_t access_class) {
    return int(source_text_at(address, access_class).size());
}

std::string source_line_text(void*, uint32_t address, uint32_t access_class, int line) {
    const std::vector<std::string> lines = source_text_at(address, access_class);
    return line >= 0 && size_t(line) < lines.size() ? lines[size_t(line)] : std::string();
}

// The expression marked in a source line, probed in the default context.
int probe_expression(void*, const std::string& text, std::string* value) {
    hll_state& h = system_hll();
    var_selection_reset(h);
    h.selection.text = text;
    char line[var_probe_text_size] = {};
    var_probe_output out;
    out.message_line = value != nullptr;
    out.text = line;
    const int probe = hll_evaluate_expression(h, out);
    if (value) *value = line;
    return probe;
}

// The source file of the line record holding an address, as the source
// views name it in their in-place field.
std::string source_position(void*, uint32_t address, uint32_t access_class) {
    const symdb_line* l = find_line_at_address(system_symbols(), address, access_class);
    if (!l || !l->file) return std::string();
    if (l->file->path[0]) return l->file->path;
    return std::string(l->file->name, size_t(l->file->name_length));
}

// The format of the variables' values that context tracking writes into
// its lines, in a dialog of the list window.
void variable_format(void*, window_record* owner) { var_format_dialog(system_hll(), &cts_value_format(), owner); }

std::string address_text(void*, uint32_t address, uint32_t) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", address);
    return b;
}

std::string symbol_text(void*, const trace_address& a, bool with_offset) {
    symdb_state& sy = system_symbols();
    static char text[symbol_room];
    if (with_offset) {
        const int n = format_address_symbolic(sy, text, a.offset, a.access_class);
        return n > 0 ? std::string(text, size_t(n)) : std::string();
    }
    return label_at(nullptr, a.offset, a.access_class);
}

// A flow source's records as the list's entries: the record's lanes as
// the flow layer expands them, each executed instruction an entry of its
// own, marked executed and linked to itself (the flow is decoded already;
// the list's reconstruction from fetches passes them by), its word in the
// block's byte area for the disassembler.
int expand_flow(void*, trace_source& s, int32_t first_number, trace_record* records, int count, trace_sub_entry* out,
                int capacity, uint8_t* bytes, int byte_capacity, int* status) {
    *status = 0;
    if (count <= 0 || capacity <= 0) return 0;
    static std::vector<expand_sub_entry> entries;
    entries.assign(size_t(capacity) + 1, expand_sub_entry{});
    // Instruction words in the first half of the byte area, lane bytes in
    // the second.
    const int code_room = byte_capacity / 2;
    const expand_result res =
        expand_trace_record(system_state().flow, s, first_number, first_number + count - 1,
                            std::span<expand_sub_entry>(entries), std::span<const trace_record>(records, size_t(count)),
                            std::span<uint8_t>(bytes, size_t(code_room)), 0);
    int n = 0, used = code_room;
    for (uint32_t i = 0; i < res.count && n < capacity; ++i) {
        const expand_sub_entry& e = entries[i];
        trace_sub_entry& x = out[n++];
        x = trace_sub_entry{};
        // The flow layer numbers entries record x 65,536 + index with the
        // record's 32 bits; the list's positions are signed.
        x.position = trace_position(int32_t(uint32_t(e.number >> 16)), int(e.number & 0xFFFF));
        x.time = e.time;
        x.address = e.address;
        x.access_class = e.access_class;
        x.record = const_cast<trace_record*>(e.record);
        if (e.kind == sek_instruction) {
            x.flags = tsb_executed;
            x.size = uint8_t(e.length & 0xFF);
            x.bytes = const_cast<uint8_t*>(e.code);
            x.link = &x;
            continue;
        }
        x.flags = e.cycle ? e.cycle : 0x40000000u;  // an entry is never 0 inside the array
        x.first = e.kind == sek_first ? 1 : 0;
        x.size = 1;
        x.data = e.data;
        if (used < byte_capacity) {
            bytes[used] = e.data;
            x.bytes = bytes + used++;
        }
    }
    if (res.status == expand_status_code_full) *status = tchart_status_full;
    return n;
}

// The address group holding an address: its index, -1 for none or the
// other addresses.
int group_of(void*, const trace_address& a, std::string* name) {
    group_store& g = system_marks().groups;
    const address_value at = std_address(a.offset, a.access_class);
    const int64_t index = group_index_at_address(g, at);
    if (index < 0) return -1;
    if (name) *name = group_name_at_address(g, at);
    return int(index);
}

// Whether the list shows the code of the group holding an address (the
// group's or the other addresses' hidden switch), with the group's index
// as group_of gives it.
int line_group_of(void*, uint32_t address, uint32_t access_class, bool* visible) {
    group_store& g = system_marks().groups;
    const address_value at = std_address(address, access_class);
    const int64_t index = group_index_at_address(g, at);
    if (visible) {
        const group_entry* e = index >= 0 ? group_find_entry(g, at) : nullptr;
        *visible = e ? !e->hidden : !(groups_exist(g) && g.other.hidden);
    }
    return index < 0 ? -1 : int(index);
}

// The address column: the access class and the offset, as the debugger's
// other address columns print them.
int print_address(void*, const trace_address& a) {
    print_address_column(system_debugger().addresses, std_address(a.offset, a.access_class));
    return output().column;
}

// The variable an access reaches, with the path down its type to the item
// of the access's size; nothing for code (a function's or a block's
// symbol).
std::string variable_text(void*, const trace_address& a, int size, bool) {
    const symdb_symbol* s = find_variable_at_address(system_symbols(), a.offset, a.access_class);
    if (!s || s->kind == symk_function || s->kind == symk_block || s->kind == symk_module) return std::string();
    char text[var_symbol_text_size];
    const int n = var_format_data_symbol(system_symbols(), text, size, a.offset, a.access_class);
    return n > 0 ? std::string(text, size_t(n)) : std::string();
}

// The name the bus-cycle decoding gives a decoded cycle type.
const char* bus_cycle_name(void*, int type) {
    static char name[8];
    return tdiscfg_cycle_name(system_trace().discfg, type, name);
}

// The kind of an ART step record (go, step, set ...).
const char* art_step_text(void*, const trace_record& r) {
    static char name[8];
    art_print_step_kind(name, r.transfer);
    name[7] = 0;
    return name;
}

column_services make_columns() {
    column_services c = column_services_default();
    c.print_address = print_address;
    c.symbol_text = symbol_text;
    c.variable_text = variable_text;
    c.bus_cycle_name = bus_cycle_name;
    c.art_step_text = art_step_text;
    c.group_of = group_of;
    c.energy_at = [](void*, int64_t time) -> int64_t {
        int64_t energy = 0;
        return eta_energy_at_time(time, &energy) == 0 ? energy : -1;
    };
    return c;
}
const column_services g_columns = make_columns();

// --- task-marker lines of the OS awareness ----------------------------------------------

// The record a list line shows, as a source of that one record: the OS
// awareness reads the record it is asked about through it.
struct one_record_source {
    int32_t number = 0;
    const trace_record* record = nullptr;
    trace_source source;
};

int read_one_record(trace_source& s, int32_t n, trace_record& out, uint32_t) {
    const one_record_source& o = *static_cast<const one_record_source*>(s.owner);
    if (n != o.number) return trr_no_access;
    out = *o.record;
    return trr_ok;
}

void one_record(one_record_source& o, int32_t n, const trace_record& r) {
    o.number = n;
    o.record = &r;
    o.source.first = o.source.last = &o.number;
    o.source.owner = &o;
    o.source.read_record = read_one_record;
}

// The task a record begins (0: none), with its value: from the
// task-definition file's trace hook, the extension's trace-list analysis
// or the ORTI file's running-task and service locations.
uint32_t task_of_list_record(int32_t n, const trace_record& r, one_record_source& o, uint32_t* value,
                             uint32_t* marker) {
    task_state& t = system_tasks();
    const bool by_code = taskdef_has_hook(t, tdh_trace);
    const bool by_extension = t.extension.has_list(t.extension.context);
    if (!by_code && !by_extension && !t.orti.loaded) return 0;
    one_record(o, n, r);
    // The analysis starts from its init once per configuration (a reset
    // empties the extension's image, a new file the hook's continuation).
    const bool started =
        by_code ? taskdef_has_continuation(t, tdh_trace) : !by_extension || !system_extension().list_analysis.image.empty();
    if (!started) {
        uint8_t work[16] = {};
        task_trace_init(t, &o.source, work, sizeof work);
        // A hook that ended without leaving its continuation answers
        // nothing.
        if (by_code && !taskdef_has_continuation(t, tdh_trace) && !by_extension && !t.orti.loaded) return 0;
    }
    uint32_t work[4] = {};
    return task_trace_of_record(t, n, o.source, work, value, marker);
}

int task_lines(void*, int32_t n, const trace_record& r) {
    one_record_source o;
    uint32_t value = 0, marker = 0;
    return task_of_list_record(n, r, o, &value, &marker) ? 1 : 0;
}

std::string task_line_text(void*, int32_t n, const trace_record& r, int line) {
    one_record_source o;
    uint32_t value = 0, marker = 0;
    if (!task_of_list_record(n, r, o, &value, &marker)) return std::string();
    const std::vector<std::string> lines = task_marker_lines(system_tasks(), n, o.source, 1, value, marker);
    return line >= 0 && size_t(line) < lines.size() ? lines[size_t(line)] : std::string();
}

// The task a record of a chart block switches to, by the same analysis:
// the task's id the analysis answers with its lines (0: none).
uint32_t chart_task_of_record(void*, int32_t n, const trace_record& r) {
    one_record_source o;
    uint32_t value = 0, marker = 0;
    return task_of_list_record(n, r, o, &value, &marker) ? value : 0;
}

// A place where the reconstruction lost the executed code (COVerage's
// diagnostic option), as an information message.
void flow_error(void*, const std::string& text) { msg_show_info(text.c_str()); }

// What the reconstruction from fetch cycles needs of the selected CPU.
// The MPC5xx and MPC8xx cores fetch ahead through an instruction queue
// and show the fetches on the bus, so fetches past a taken branch may
// never execute.
bool prefetch_queue_cpu(void*) {
    const cpu_profile& p = system_debugger().cpu;
    return cpu_has(p, cff_5xx) || cpu_has(p, cff_8xx);
}
// The 60x-bus cores (603, 7xx, 74xx, 82xx, 83xx, 52xx, 85xx) and the
// e200 cores of the MPC55xx move 64 bits per data beat.
bool bus_64bit(void*) { return system_debugger().cpu.bus_width == 8; }

// The e200 cores of the MPC55xx run VLE code: 16- and 32-bit instructions.
bool variable_length_code(void*) { return cpu_has_vle(system_debugger()); }

// The code line cache's line of target memory: 128 bytes at a program
// address of a recorded cycle, its class resolved as program code reaches
// it.
bool read_code_line(void*, uint32_t address, uint32_t access_class, uint8_t* out) {
    debugger_state& d = system_debugger();
    address_value a = std_address(address, access_class);
    resolve_program_class(a, d.registers.words[default_program_class_word], d.registers.words[default_data_class_word]);
    return mem_read_block(d, a, out, uint32_t(tchart_code_line)) == 1;
}

// How far ahead of a lost fetch stream's expected address the restart
// search looks for a function or line start: beyond the widest prefetch
// window (8 fetches of 4 bytes).
constexpr uint32_t code_start_reach = 64;

// The first symbol or source-line start at or after an address, within
// the reach; 0xFFFFFFFF when there is none. Instructions start on 2-byte
// boundaries at the least (VLE).
uint32_t code_start_after(void*, uint32_t address, uint32_t access_class) {
    symdb_state& sy = system_symbols();
    for (uint32_t a = address & ~1u; a - (address & ~1u) < code_start_reach; a += 2) {
        if (a < address) continue;
        if (find_symbol_starting_at(sy, a, access_class) || find_line_starting_at(sy, a, access_class)) return a;
        if (a > 0xFFFFFFFDu) break;
    }
    return 0xFFFFFFFFu;
}

}  // namespace

void tlist_install() {
    tlist_services sv = tlist_services_default();
    sv.decode = decode;
    sv.chart.expand_flow = expand_flow;
    sv.chart.task_of_record = chart_task_of_record;
    sv.chart.flow_error = flow_error;
    sv.chart.bus_64bit = bus_64bit;
    sv.chart.prefetch_queue_cpu = prefetch_queue_cpu;
    sv.chart.variable_length_code = variable_length_code;
    sv.chart.read_code_line = read_code_line;
    sv.chart.code_start_after = code_start_after;
    sv.label_at = label_at;
    sv.address_text = address_text;
    sv.columns = &g_columns;
    sv.lines.task_lines = task_lines;
    sv.lines.task_line_text = task_line_text;
    sv.lines.has_label = has_label;
    sv.lines.group_of = line_group_of;
    sv.lines.source_lines_at = source_lines_at;
    sv.lines.source_line_text = source_line_text;
    sv.probe_expression = probe_expression;
    sv.source_position = source_position;
    sv.variable_format = variable_format;
    tlist_install_services(sv);
    tsearch_list().open_findall = tlist_findall_open;
}

}  // namespace ksx
