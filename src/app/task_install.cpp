#include "app/task_install.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "app/system_record.h"
#include "debug/forward_backend.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/mainloop.h"
#include "core/recovery.h"
#include "core/remote.h"
#include "core/services.h"
#include "core/timing.h"
#include "debug/bp_query.h"
#include "debug/break_commands.h"
#include "debug/run_services.h"
#include "debug/target_memory.h"
#include "expr/evaluator.h"
#include "expr/host_queries.h"
#include "expr/std_address.h"
#include "hll/hll_context.h"
#include "hll/hll_eval.h"
#include "hll/hll_value.h"
#include "osaware/ext_program.h"
#include "osaware/task_commands.h"
#include "osaware/task_model.h"
#include "symbols/symtext.h"
#include "symbols/symdb_lookup.h"
#include "symbols/name_lookup.h"
#include "symbols/symbol_windows.h"
#include "cpuviews/mmu_commands.h"
#include "cpuviews/register_images.h"
#include "data/flag_memory.h"
#include "debug/backend_select.h"
#include "debug/run_control.h"
#include "traceview/chart/tchart_window.h"
#include "debug/argument_reader.h"
#include "debug/address_classes.h"
#include "hll/hll_types.h"

namespace ksx {
namespace {

bool target_read(void*, uint32_t offset, uint32_t access_class, uint8_t* out, uint32_t length) {
    if (!length) return true;
    try {
        return mem_read(system_debugger(), std_address(offset, access_class), length, 0, out) == link_result_done;
    } catch (const command_abort&) {
        return false;
    }
}

bool target_write(void*, uint32_t offset, uint32_t access_class, const uint8_t* in, uint32_t length) {
    if (!length) return true;
    try {
        return mem_write(system_debugger(), std_address(offset, access_class), length, 0, in, 0) == link_result_done;
    } catch (const command_abort&) {
        return false;
    }
}

bool target_big_endian(void*) { return target_byte_order(system_debugger()) == 0; }
bool space_flag(void*) { return true; }
bool spaces_in_use(void*) { return false; }

bool stack_pointer(void*, uint32_t* sp) {
    const debugger_state& d = system_debugger();
    if (d.target.run_state != run_stopped || d.target.system_state < system_state_access_from) return false;
    *sp = d.registers.words[regw::r1];
    return true;
}

// One expression in a private context of the evaluator.
int evaluate(void*, const char* text, uint32_t, bool want_address, orti_value* out) {
    hll_state& h = system_state().hll;
    auto context = std::make_unique<hll_expression_context>();
    hll_context_owner owner(*context);
    hll_context_guard current(h, *context);
    if (!hll_set_text(h, text)) {
        out->error = "#hll_eolexp";
        return -1;
    }
    context->format = h.formats.current;
    if (!hll_init_context(h)) {
        out->error = "!out of memory";
        return 1;
    }
    try {
        hll_check_text_syntax(h);
    } catch (const hll_error&) {
        out->error = h.error.key ? h.error.key : "#hll_eolexp";
        hll_reset_context(h);
        return -1;
    }
    try {
        hll_context_clear(h);
        h.error.access_flags = 0;
        hll_value* v = want_address ? hll_evaluate_text_address(h) : hll_evaluate_text(h);
        h.current->result = v;
        out->read_target = (h.error.access_flags & (hll_access_memory | hll_access_registers)) != 0;
        uint32_t offset = 0, cls = 0;
        int32_t size = 0;
        out->lvalue = hll_result_address(h, &offset, &cls, &size);
        out->address = offset;
        out->access_class = cls;
        out->size = size > 0 ? size : 0;
        if (!want_address) out->value = uint64_t(hll_value_as_int64(h, v));
    } catch (const hll_error&) {
        out->error = h.error.key ? h.error.key : "#hll_eolexp";
        hll_reset_context(h);
        return 1;
    } catch (const command_abort&) {
        out->error = "#emu_ortiesynt";
        hll_reset_context(h);
        return 1;
    }
    hll_reset_context(h);
    return 0;
}

bool symbol(void* c, const char* name, uint32_t* start, uint32_t* size, uint32_t* cls) {
    orti_value v;
    if (evaluate(c, name, 0, true, &v) != 0 || !v.lvalue) return false;
    *start = v.address;
    *size = uint32_t(v.size);
    *cls = v.access_class;
    return true;
}

int32_t size_of(void* c, const char* text) {
    orti_value v;
    const std::string e = std::string("sizeof(") + text + ")";
    if (evaluate(c, e.c_str(), 0, false, &v) != 0) return -1;
    return int32_t(v.value);
}

std::string symbolic(void*, uint32_t address, int) {
    symdb_state& st = system_state().symbols;
    const symdb_symbol* s = find_symbol_at_address(st, address, task_class_data);
    if (!s) return task_hex8(address);
    char text[symtext_path_size];
    const int n = format_symbol_reference(st, text, s, address, task_class_data);
    return n > 0 ? std::string(text, size_t(n)) : task_hex8(address);
}

std::string symbol_name(void*, uint32_t address, int) {
    symdb_state& st = system_state().symbols;
    const symdb_symbol* s = find_symbol_starting_at(st, address, task_class_data);
    if (!s) return std::string();
    char text[symtext_path_size];
    const int n = format_symbol_reference(st, text, s, address, task_class_data);
    return n > 0 ? std::string(text, size_t(n)) : std::string();
}

// --- flag memory and target code ----------------------------------------------------------

// Stack coverage by write flags needs flags that are really kept: flag
// memory on the back-end and a range the map gives write flags (elsewhere
// every flag byte reads as set).
bool has_flag_memory(void*) {
    debugger_state& d = system_debugger();
    if (!flag_memory_present(d)) return false;
    for (const map_block& b : system_state().data.map.records)
        if (b.in_use && (b.attributes & map_write_flag)) return true;
    return false;
}

bool read_flags(void*, uint32_t offset, uint32_t access_class, uint8_t* out, uint32_t length) {
    if (!length) return true;
    try {
        return emu_read_flag_bytes(system_debugger(), out, std_address(offset, access_class), length) ==
               link_result_done;
    } catch (const command_abort&) {
        return false;
    }
}

// The coverage marks are the write flags; the read flags stay as they are.
void clear_flags(void*, uint32_t offset, uint32_t access_class, uint32_t length) {
    if (!length) return;
    const uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(offset) + length - 1, 0xFFFFFFFFu));
    flag_set_range(system_debugger(), 0, flag_bit_write, std_address(offset, access_class), last, 0);
}

// Target code from an address on the stopped target, its registers put
// back after its stop; with `no_wait` it is left running.
bool run_code(void*, uint32_t address, bool no_wait) {
    debugger_state& d = system_debugger();
    if (d.target.run_state != run_stopped || d.target.system_state < system_state_access_from) return false;
    try {
        int state = 0;
        target_routine_run(d, address, no_wait ? &state : nullptr);
    } catch (const command_abort&) {
        return false;
    }
    return true;
}

// --- the Break group's task answers ------------------------------------------------------

bool configured(const task_state& t) { return t.def.loaded || t.orti.loaded || t.extension.loaded(t.extension.context); }

bool break_resolve(debugger_state&, uint64_t value, uint32_t* magic) {
    if (!configured(system_tasks())) return false;
    *magic = uint32_t(value);
    return true;
}

bool break_pc(debugger_state&, uint32_t magic, address_value* where) {
    std::vector<task_register> regs;
    if (!task_matches(system_tasks(), magic, &regs)) return false;
    for (const task_register& r : regs)
        if (r.name == "pc" || r.name == "ip" || r.name == "PC" || r.name == "IP") {
            *where = std_address(uint32_t(r.value), task_class_data);
            return true;
        }
    return false;
}

bool break_variable(debugger_state&, address_value* where, int* size) {
    uint32_t address = 0;
    const int n = task_current_cached(system_tasks(), &address);
    if (n <= 0) return false;
    *where = std_address(address, task_class_data);
    *size = n;
    return true;
}

bool break_name(debugger_state&, uint32_t magic, std::string* name) {
    *name = task_name_of_id(system_tasks(), magic);
    return true;
}

uint32_t break_space(debugger_state&, uint32_t magic) { return task_space_id(system_tasks(), magic); }

bool break_registers(debugger_state&, uint32_t magic, std::vector<task_register_location>* out) {
    std::vector<task_register> regs;
    if (!task_matches(system_tasks(), magic, &regs)) return false;
    for (const task_register& r : regs) out->push_back({r.name, uint32_t(r.value), r.kind});
    return true;
}

// A breakpoint the byte code sets (its type bits from the file).
void set_breakpoint(void*, uint32_t address, uint32_t access_class, int type) {
    const address_value a = std_address(address, access_class);
    bp_add_simple(system_debugger(), uint32_t(type), bp_address_kind_single, a, a);
}

// The value the EVAL command left.
int64_t eval_value(void*) {
    uint64_t v = 0;
    eval_get_result(&v);
    return int64_t(v);
}

void refresh(void*) { system_debugger().device.line.valid = false; }

// --- what the extension programs read of the debugger ------------------------------------------

bool registers_valid() {
    const debugger_state& d = system_debugger();
    return d.target.run_state == run_stopped && d.target.system_state >= system_state_access_from;
}

bool register_word(void*, int index, uint32_t* out) {
    if (!registers_valid() || index < 0 || index > 78) return false;
    *out = system_debugger().registers.words[size_t(index)];
    return true;
}

// The CPU mode's data class while the register file is valid, else the
// run-time data class.
uint32_t ext_default_class(void*) { return registers_valid() ? 0x21100000u : 0xa1100000u; }

void ext_breakpoint(uint32_t address, uint32_t length, int type, bool add) {
    const uint32_t cls = ext_default_class(nullptr);
    const address_value a = std_address(address, cls), b = std_address(address + (length ? length - 1 : 0), cls);
    if (add)
        bp_add_simple(system_debugger(), uint32_t(type), bp_address_kind_range, a, b);
    else
        bp_delete_simple(system_debugger(), uint32_t(type), bp_address_kind_range, a, b);
}
void ext_add_breakpoint(void*, uint32_t address, uint32_t length, int type) { ext_breakpoint(address, length, type, true); }
void ext_delete_breakpoint(void*, uint32_t address, uint32_t length, int type) {
    ext_breakpoint(address, length, type, false);
}

int ext_target_state(void*) {
    const debugger_state& d = system_debugger();
    if (d.target.system_state < system_state_access_from) return 0;
    return d.target.run_state == run_stopped ? 2 : 3;
}

// A built-in function's value, evaluated as a typed argument would be.
bool function_value(const char* text, uint32_t mask, int64_t* number, std::string* string) {
    if (!parse_argument_from_text(system_debugger(), text, mask)) return false;
    const expr_result& r = par_result();
    if (string) *string = (r.type & tm_string) ? std::string(r.value.s, strnlen(r.value.s, size_t(expr_string_max))) : "";
    if (number) *number = r.value.i;
    return true;
}

// 0 the probe's serial number, 1 the host's IP address
// ("192.168.001.010"), 2 the host identification ("00:1A:2B:3C:4D:5E"),
// 3 the date (year-month-day), 4 CPUFAMILY().
bool ext_system_text(void*, int selector, std::string* out) {
    char text[32];
    int64_t v = 0;
    switch (selector) {
        case 0: return function_value("VERSION.SERIAL()", tm_string, nullptr, out);
        case 1: {
            if (!function_value("HOSTIP()", tm_int, &v, nullptr)) return false;
            const uint32_t ip = uint32_t(v);
            std::snprintf(text, sizeof text, "%03u.%03u.%03u.%03u", ip >> 24 & 0xFF, ip >> 16 & 0xFF, ip >> 8 & 0xFF,
                          ip & 0xFF);
            *out = text;
            return true;
        }
        case 2: {
            if (!function_value("HOSTID()", tm_int, &v, nullptr)) return false;
            const uint64_t id = uint64_t(v);
            std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned(id >> 40 & 0xFF),
                          unsigned(id >> 32 & 0xFF), unsigned(id >> 24 & 0xFF), unsigned(id >> 16 & 0xFF),
                          unsigned(id >> 8 & 0xFF), unsigned(id & 0xFF));
            *out = text;
            return true;
        }
        case 3: {
            const std::time_t now = std::time(nullptr);
            std::tm tm{};
            localtime_r(&now, &tm);
            *out = std::to_string(tm.tm_year + 1900) + "-" + std::to_string(tm.tm_mon + 1) + "-" +
                   std::to_string(tm.tm_mday);
            return true;
        }
        case 4: return function_value("CPUFAMILY()", tm_string, nullptr, out);
        default: return false;
    }
}

// Service 0x605: the physical address through the MMU translation.
bool ext_translate(void*, uint32_t address, uint32_t* physical) {
    const address_value a = std_address(address, 0x3f100000u);
    uint32_t count = 0;
    address_value out{};
    if (!mmu_translate_bounded(mmu_views().table, a, &out, &count)) return false;
    *physical = out.offset;
    return true;
}

// Service 0x205: the symbols of the name search, registers and based
// variables left out.
void ext_symbol_walk(void*, const char* pattern, const char* filter,
                     void (*each)(void* data, const char* name, uint32_t start), void* data) {
    symdb_state& st = system_state().symbols;
    for (const symdb_header* h : symbol_walk_matches(st, pattern, filter ? filter : "")) {
        if (h->flags & (symf_register | symf_based)) continue;
        const std::string name(h->name ? h->name : "", h->name ? h->name_length : 0);
        each(data, name.c_str(), h->start);
    }
}

// Service 0x209: the name of an enumeration constant.
int ext_enum_name(void*, const char* type_name, uint32_t value, std::string* out) {
    symdb_state& st = system_state().symbols;
    symdb_type* t = find_type_by_name(st, type_name);
    if (!t) return -1;
    if (t->code != symt_enum) return -2;
    const symdb_enumerator* e = symdb_enumerators_of(t);
    const int32_t count = int32_t(uint32_t(t->count) & ~hll_enum_unsigned_bit);
    for (int32_t i = 0; e && i < count; ++i)
        if (uint32_t(e[i].value) == value) {
            *out = std::string(e[i].name, e[i].name_length);
            return 0;
        }
    return -3;
}

// The tracked address of the windows and the default of the next Data command.
void ext_track_address(void*, uint32_t address, uint32_t access_class) {
    debugger_state& d = system_debugger();
    const address_value a = std_address(address, access_class);
    remember_track_address(d.addresses, a);
    remember_last_address(d.addresses, a);
}

bool ext_symbol_by_name(void* c, const char* name, uint32_t* start, uint32_t* cls) {
    uint32_t size = 0;
    return symbol(c, name, start, &size, cls);
}

void ext_set_eval(void*, uint32_t value) { eval_set_result(value, 0, ty_hex); }
void ext_execute(void*, const char* text) { cmd_execute(text); }
void ext_execute_in_window(void*, const char* text) { cmd_execute_in_window_device(text); }


// --- the state line, run control and the charts ask the task awareness ----------------------

// The magic of the running task, read where the configured source says it
// lives; false while the target runs or the place is unknown. The state
// line asks at every redraw: the answer is kept until the target runs, the
// configuration changes or memory is written.
bool running_task(task_state& t, uint32_t* magic) {
    if (!registers_valid()) t.running_valid = false;
    if (!configured(t) || !registers_valid()) return false;
    const uint32_t writes = system_debugger().memory.write_count;
    if (t.running_valid && t.running_generation == t.generation && t.running_writes == writes) {
        *magic = t.running_magic;
        return t.running_known;
    }
    t.running_valid = true;
    t.running_generation = t.generation;
    t.running_writes = writes;
    t.running_known = false;
    uint32_t address = 0;
    const int size = task_current_cached(t, &address);
    if (size <= 0 || size > 4) return false;
    uint8_t bytes[4] = {};
    if (!target_read(nullptr, address, task_default_class(t), bytes, uint32_t(size))) return false;
    uint32_t v = 0;
    const bool big = target_big_endian(nullptr);
    for (int i = 0; i < size; ++i) v |= uint32_t(bytes[big ? i : size - 1 - i]) << (8 * (size - 1 - i));
    t.running_magic = v;
    t.running_known = true;
    *magic = v;
    return true;
}

bool current_task_name(debugger_state&, std::string* name) {
    task_state& t = system_tasks();
    uint32_t magic = 0;
    if (!running_task(t, &magic)) return false;
    *name = task_name_cached(t, magic);
    return true;
}

// The task whose context the views show (Register.TASK).
bool selected_task_name(debugger_state& d, std::string* name) {
    if (!d.markers.task || d.markers.shown_task_name.empty()) return false;
    *name = d.markers.shown_task_name;
    return true;
}

// The space of the running task comes from the extension's space ids: the
// word that holds the running task's magic.
bool task_space_address(debugger_state&, uint32_t* address) {
    task_state& t = system_tasks();
    if (!extension_loaded(system_extension())) return false;
    if (task_current_cached(t, address) <= 0) return false;
    return true;
}

uint32_t run_task_space_id(debugger_state&, uint32_t word) { return task_space_id(system_tasks(), word); }

void run_task_cache_invalidate(debugger_state&) { task_cache_invalidate(system_tasks()); }

bool chart_task_awareness(void*) {
    const task_state& t = system_tasks();
    return task_awareness_active(t) || extension_loaded(system_extension());
}

// --- the MMU views and the symbol database ask the extension ----------------------------

// The space ids with their translation-table bases: the extension's
// translation list.
bool mmu_space_ids(void*, std::vector<std::pair<uint32_t, uint32_t>>& out) {
    extension_state& e = system_extension();
    if (!e.loaded || !e.hooks[exh_translation_list]) return false;
    std::vector<uint32_t> first, second;
    extension_translation_list(e, &first, &second);
    for (size_t i = 0; i < first.size() && i < second.size() && first[i] != 0xFFFFFFFFu; ++i)
        out.emplace_back(first[i], second[i]);
    return true;
}

bool mmu_tasks_known(void*) { return extension_loaded(system_extension()); }

// The pages of a space without a table base: the extension's space-page
// list of that space.
bool mmu_space_pages(void*, uint32_t space, std::vector<std::pair<uint32_t, uint32_t>>& out) {
    extension_state& e = system_extension();
    if (!extension_has_space_pages(e)) return false;
    std::vector<uint32_t> first, second;
    extension_space_page_list(e, space, &first, &second);
    for (size_t i = 0; i < first.size() && i < second.size() && first[i] != 0xFFFFFFFFu; ++i)
        out.emplace_back(first[i], second[i]);
    return true;
}

// A task argument of TaskPageTable: its space id through the extension.
uint32_t mmu_task_argument_space(void*) {
    const uint32_t magic = task_parse_argument(system_tasks());
    return extension_space_id_cached(system_extension(), magic);
}

// The processes and libraries the extension lists (its module list over
// every space). Its eight words per object: identifier, space, start,
// size, second address, two words of its own and the name.
bool os_object_keys(std::vector<uint32_t>& keys) {
    extension_state& e = system_extension();
    if (!e.loaded || !e.hooks[exh_get_modules]) return false;
    const std::vector<uint32_t>& table = extension_modules(e, 0);
    for (size_t i = 0; i + 1 < table.size(); i += 2) {
        if (table[i] == 0 || table[i] == 0xFFFFFFFFu) break;
        keys.push_back(table[i]);
    }
    keys.push_back(0xFFFFFFFFu);
    return true;
}

bool os_object_details(uint32_t key, symdb_os_object* out) {
    ext_module_info m;
    if (!extension_module_info(system_extension(), key, &m)) return false;
    out->identifier = m.w0;
    out->space = m.w1;
    out->start = m.address;
    out->size = m.w3;
    out->second = m.address2;
    out->name = m.name;
    return true;
}

bool os_objects_changed() { return extension_modules_changed(system_extension()) != 0; }


// --- the extension debugger of a peer (InterCom) ----------------------------------------

// The longest wait for a peer's debugger: a debugger that went away must
// not hold this instance for ever.
constexpr int debugger_wait_limit_ms = 10 * 60 * 1000;
constexpr int debugger_wait_slice_ms = 2000;
// A memory read answers at most this many bytes (one datagram).
constexpr size_t debugger_answer_max = 16 + 1024;

// A debugger request of a peer (message class 3 of the debugger unit):
// served on the current extension context and answered to the peer.
void hyper_debugger_receive(const uint8_t* message, int length, const intercom_sender& from) {
    ext_interp& in = system_extension().interp;
    uint8_t answer[debugger_answer_max];
    const size_t n = hyper_debugger_request(in, message, size_t(std::max(length, 0)), answer, sizeof answer);
    system_extension().debugger_waiting = in.waiting ? 1 : 0;
    if (n) services().intercom.send(from, answer, int(n));
}

// A forwarded request of a peer (class 3): the extension program's
// debugger answers it while an extension program is loaded; otherwise this
// instance's own back-end does, so a peer without a probe can share it.
void forwarded_request_receive(const uint8_t* message, int length, const intercom_sender& from) {
    if (extension_loaded(system_extension())) hyper_debugger_receive(message, length, from);
    else forward_serve(system_state().debugger, message, length, from);
}

// The interpreter stopped for the debugger: only the peers' requests are
// served until one of them lets it go on, the user breaks, or the limit
// passes.
bool wait_for_debugger(void*) {
    extension_state& e = system_extension();
    ext_interp& in = e.interp;
    e.debugger_waiting = 1;
    const uint32_t start = ticks_ms();
    while (in.waiting) {
        wait_while_flag(&e.debugger_waiting, debugger_wait_slice_ms, 0);
        if (!in.waiting) break;
        if (break_requested() || int32_t(ticks_ms() - start) >= debugger_wait_limit_ms) return false;
    }
    return true;
}

}  // namespace

task_state& system_tasks() { return system_state().tasks; }
extension_state& system_extension() { return system_state().extension; }

void task_install(system_record& s) {
    task_platform p = task_platform_none;
    p.read = target_read;
    p.write = target_write;
    p.big_endian = target_big_endian;
    p.space_flag = space_flag;
    p.spaces_in_use = spaces_in_use;
    p.stack_pointer = stack_pointer;
    p.symbol = symbol;
    p.size_of = size_of;
    p.symbolic_address = symbolic;
    p.symbol_name_at = symbol_name;
    p.evaluate = evaluate;
    p.set_breakpoint = set_breakpoint;
    p.eval_value = eval_value;
    p.refresh = refresh;
    p.has_flag_memory = has_flag_memory;
    p.read_flags = read_flags;
    p.clear_flags = clear_flags;
    p.run_code = run_code;
    s.tasks.platform = p;
    extension_state& e = s.extension;
    e.tasks = &s.tasks;
    e.function_handlers = ext_function_handler_table<system_extension>.data();
    e.command_handler = ext_tables<system_extension>::bind<extension_display_command>;
    ext_platform x = ext_platform_none;
    x.register_word = register_word;
    x.default_class = ext_default_class;
    x.add_breakpoint = ext_add_breakpoint;
    x.delete_breakpoint = ext_delete_breakpoint;
    x.target_state = ext_target_state;
    x.system_text = ext_system_text;
    x.translate = ext_translate;
    x.symbol_walk = ext_symbol_walk;
    x.enum_name = ext_enum_name;
    x.track_address = ext_track_address;
    x.symbol_by_name = ext_symbol_by_name;
    x.set_eval = ext_set_eval;
    x.execute = ext_execute;
    x.execute_in_window = ext_execute_in_window;
    e.platform = x;
    e.interp.services.wait_debugger = wait_for_debugger;
    s.debugger.device.services.intercom_units[2] = forwarded_request_receive;
    s.tasks.extension = extension_task_interface(e);
    s.debugger.breaks.tasks = {break_resolve, break_pc, break_variable, break_name, break_space, break_registers};
    mmu_views().os = {&s.extension, mmu_space_ids, mmu_tasks_known, mmu_task_argument_space, mmu_space_pages};
    e.changed = mmu_task_support_changed;
    s.symbols.services.os_object_keys = os_object_keys;
    s.symbols.services.os_object_details = os_object_details;
    s.symbols.services.os_objects_changed = os_objects_changed;
    extension_interp_bind(e);
    s.debugger.device.services.current_task_name = current_task_name;
    s.debugger.device.services.selected_task_name = selected_task_name;
    s.debugger.run.task_space_address = task_space_address;
    s.debugger.run.task_space_id = run_task_space_id;
    s.debugger.run.task_cache_invalidate = run_task_cache_invalidate;
    tchart_view_services charts = tchart_window_services();
    charts.task_awareness = chart_task_awareness;
    tchart_install_window_services(charts);
}

void task_reset(system_record& s) {
    extension_reset(s.extension);
    s.extension.debug_level = 0;
    s.extension.interp.timeout_ms = ext_default_timeout_ms;
    task_state_reset(s.tasks);
}

void task_run_notify(int kind) {
    if (kind == run_notify_go || kind == run_notify_mode_change) task_cache_invalidate(system_tasks());
}

}  // namespace ksx
