// The task services over the three sources and the trace hardware's marks.
#include "osaware/task_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "osaware/orti.h"
#include "osaware/taskdef.h"
#include "trace/trace_source.h"

namespace ksx {

namespace {

// --- the platform's defaults: nothing to read --------------------------------------

bool no_read(void*, uint32_t, uint32_t, uint8_t*, uint32_t) { return false; }
bool no_write(void*, uint32_t, uint32_t, const uint8_t*, uint32_t) { return false; }
// With no platform installed the target counts as big-endian, so task_decode_written puts the
// bytes of the first record highest.
bool no_big_endian(void*) { return true; }
bool no_space_flag(void*) { return true; }
bool no_spaces(void*) { return false; }
bool no_stack_pointer(void*, uint32_t*) { return false; }
bool no_flag_memory(void*) { return false; }
void no_clear_flags(void*, uint32_t, uint32_t, uint32_t) {}
bool no_run_code(void*, uint32_t, bool) { return false; }
void no_breakpoint(void*, uint32_t, uint32_t, int) {}
bool no_symbol(void*, const char*, uint32_t*, uint32_t*, uint32_t*) { return false; }
int32_t no_size_of(void*, const char*) { return -1; }
std::string plain_address(void*, uint32_t address, int) { return task_hex8(address); }
std::string no_symbol_name(void*, uint32_t, int) { return std::string(); }
int64_t no_eval_value(void*) { return 0; }
int no_evaluate(void*, const char*, uint32_t, bool, orti_value* out) {
    out->error = "#hll_eolexp";
    return -1;
}
void no_refresh(void*) {}

// --- the extension's defaults: no hook defined -----------------------------------------

bool ext_not_loaded(void*) { return false; }
// The one extension default that raises a message: a load that cannot happen must be reported,
// while the lookups below answer "not known" and let the services go on to their next source.
void ext_no_load(void*, const char*, const uint32_t*, int) { raise_not_implemented_msg(); }
void ext_no_reset(void*) {}
bool ext_no_by_id(void*, uint32_t, uint32_t*) { return false; }
bool ext_no_by_name(void*, const char*, uint32_t*) { return false; }
// A negative count tells task_list that there is no list; it then writes just the terminator and
// reports zero tasks.
int ext_no_list(void*, uint32_t*, int) { return -1; }
bool ext_no_name(void*, uint32_t, std::string*) { return false; }
bool ext_no_id(void*, uint32_t, int32_t*) { return false; }
bool ext_no_magic(void*, uint32_t*, int*) { return false; }
bool ext_no_stack(void*, uint32_t, uint32_t*, uint32_t*, uint32_t*) { return false; }
bool ext_no_context(void*, uint32_t, std::vector<task_register>*) { return false; }
uint32_t ext_no_space(void*, uint32_t) { return 0; }
const command_record* ext_no_commands(void*) { return nullptr; }
bool ext_no_stat(void*) { return false; }
void ext_no_list_init(void*) {}
uint32_t ext_no_list_record(void*, int32_t, trace_source&, uint32_t*) { return 0; }
void ext_no_list_column(void*, int32_t, trace_source&, int, uint32_t, std::vector<std::string>*) {}
bool ext_no_stat_init(void*, uint32_t*) { return false; }
int ext_no_stat_record(void*, int32_t, trace_source&, uint32_t*) { return 0; }

// strnlen bounds the search for the terminator, so a hook that fills its whole area without a zero
// byte is not read past the end. The result is then cut to task_name_max characters.
std::string cut_name(const char* text, size_t n) {
    std::string s(text, strnlen(text, n));
    if (s.size() > size_t(task_name_max)) s.resize(task_name_max);
    return s;
}

// Keeps at most one cached entry per magic: an existing one is overwritten, otherwise a new one is
// appended. Entries of another origin stay as they are. The append can move the vector's storage,
// so no reference into t.names may be held across this call.
void cache_name(task_state& t, uint32_t magic, const std::string& name) {
    for (task_name_entry& e : t.names)
        if (e.magic == magic && e.origin == tno_cached) {
            std::snprintf(e.name, sizeof e.name, "%s", name.c_str());
            return;
        }
    task_name_entry e;
    e.magic = magic;
    e.origin = tno_cached;
    std::snprintf(e.name, sizeof e.name, "%s", name.c_str());
    t.names.push_back(e);
}

// The point at the end marks the number as decimal: id 12 gives "12.", which cannot be mistaken
// for a hexadecimal magic.
std::string decimal_id(int32_t id) { return std::to_string(id) + "."; }

// The first word of a 1,024-byte area after a hook run.
uint32_t area_word(const std::vector<uint8_t>& a, int i) {
    uint32_t v;
    // The index counts words, so i = 2 reads bytes 8 to 11, in the host's byte order. Copying
    // avoids any demand on the buffer's alignment.
    std::memcpy(&v, a.data() + 4 * i, 4);
    return v;
}

// The record is cleared first, so a field the source leaves alone holds nothing from an earlier
// read. Any result other than trr_ok counts as unreadable.
bool read_record(trace_source& s, int32_t n, trace_record& r) {
    trace_record_clear(r);
    return trace_source_read(s, n, r, trf_all) == trr_ok;
}

// Matches on the exact start address only: with a location at 0x1000, an access at 0x1002 does not
// count. A location that is not present never matches, whatever address it holds.
bool orti_write_at(const trace_record& r, const orti_location& l) {
    return l.present && (r.cycle & task_rec_data_access) && r.address.offset == l.address;
}

}  // namespace

// Initialized by position, so the entries must keep the order of the members of task_platform. The
// leading null is the context, which the defaults ignore.
const task_platform task_platform_none{nullptr,          no_read,        no_write,        no_big_endian, no_space_flag,
                                       no_spaces,        no_stack_pointer, no_flag_memory, no_read,       no_clear_flags,
                                       no_run_code,      no_breakpoint,  no_symbol,       no_size_of,    plain_address,
                                       no_symbol_name,   no_eval_value,  no_evaluate,     no_refresh};

// Also filled by position. ext_no_stat stands in two slots, once for has_stat and once for
// has_list, so both groups of trace hooks report themselves as absent.
const task_extension task_extension_none{nullptr,     ext_not_loaded, ext_no_load,  ext_no_reset,   ext_no_by_id,
                                         ext_no_by_name, ext_no_list, ext_no_name,  ext_no_id,      ext_no_magic,
                                         ext_no_stack,   ext_no_context, ext_no_space, ext_no_commands,
                                         ext_no_stat,    ext_no_stat_init, ext_no_stat_record,
                                         ext_no_stat,    ext_no_list_init, ext_no_list_record,
                                         ext_no_list_column};

std::string task_hex8(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Counting the generation makes values stored under the old one stale, since task_name_cached and
// task_current_cached compare it. The pseudo-task magics return to their defaults, so that lookups
// and lists no longer compare against those of the former configuration.
void task_extension_reset(task_state& t) {
    t.extension.reset(t.extension.context);
    t.extension_by_config = false;
    ++t.generation;
    t.other_magic = task_other_default;
    t.kernel_magic = task_kernel_default;
    t.current_valid = false;
    t.running_valid = false;
    t.name_cache_valid = false;
}

// Drops manual names as well as cached ones. Zeroing switch_record turns off the address filter in
// task_of_address, which applies only while its first word is nonzero. The platform services stay
// installed.
void task_config_reset(task_state& t) {
    taskdef_clear(t);
    orti_clear(t);
    t.names.clear();
    t.access_class = 0;
    task_extension_reset(t);
    std::memset(t.switch_record, 0, sizeof t.switch_record);
    ++t.window_generation;
}

void task_state_reset(task_state& t) {
    const task_platform p = t.platform;
    const task_extension e = t.extension;
    expr_function_record* f = t.functions;
    // The counters go on from their old values instead of starting at zero: a holder that
    // remembers generation 7 must see 8 after the reset, not a small number it might have seen
    // before.
    const uint32_t generation = t.generation + 1, window_generation = t.window_generation + 1;
    t = task_state{};
    t.platform = p;
    t.extension = e;
    t.functions = f;
    t.generation = generation;
    t.window_generation = window_generation;
    // Runs after the services and the function rows are back in the state, because the assignment
    // above has emptied those pointers.
    taskdef_clear(t);
}

uint32_t task_default_class(const task_state& t) { return taskdef_initial_class(t); }

bool task_by_id(task_state& t, uint32_t id, uint32_t* magic) {
    // A source that answers with the other-task magic counts as not having found the task. Use
    // *magic only when the result is true, as a rejected answer may already be stored there.
    return t.extension.task_by_id(t.extension.context, id, magic) && *magic != t.other_magic;
}

bool task_by_name(task_state& t, const char* name, uint32_t* magic) {
    if (t.extension.task_by_name(t.extension.context, name, magic) && *magic != t.other_magic) return true;
    // The ORTI lookup has no separate success flag; the other-task magic as its answer means that
    // the name is unknown.
    if (t.orti.loaded) {
        *magic = orti_task_by_name(t, name);
        return *magic != t.other_magic;
    }
    return false;
}

// Only tm_integer goes through the id lookup. The other integer forms that the tm_int mask lets in
// reach the last branch and are taken as the magic. An empty argument leaves the other-task magic
// as the result.
uint32_t task_parse_argument(task_state& t) {
    const uint32_t type = args_value_checked(tm_int | tm_address | tm_string | tm_empty | av_no_reuse);
    const expr_result& r = par_result();
    uint32_t magic = t.other_magic;
    if (type == tm_address) {
        magic = r.value.adr.offset;
    } else if (type == tm_string) {
        if (!task_by_name(t, r.value.s, &magic)) raise_cmd_error_at_element("##task_nstask");
    } else if (type == tm_integer) {
        if (!task_by_id(t, uint32_t(r.value.i), &magic)) raise_cmd_error_at_element("##task_nstask");
    } else if (type != tm_empty) {
        magic = uint32_t(r.value.i);
    }
    t.last_parsed = magic;
    return magic;
}

std::string task_name_of_id(task_state& t, uint32_t magic) {
    // Starts true and is cleared on the paths that return a number: id 12 comes back as "12."
    // without quoting, while a name from a hook or the extension keeps the flag. Each call sets it
    // anew, so a caller must read it before asking for the next name.
    t.quoting = true;
    // Manual names are looked up before anything else, so they also replace "(other)" and
    // "(kernel)".
    for (const task_name_entry& e : t.names)
        if (e.magic == magic && e.origin == tno_manual) return e.name;
    if (magic == t.other_magic) return "(other)";
    if (magic == t.kernel_magic) return "(kernel)";
    // The running flag guards against recursion: if the hook itself asks for a task name, the
    // nested call skips the hook and goes on to the next source.
    if (t.def.loaded && t.def.name_hook && !t.def.name_hook_running) {
        std::vector<uint8_t> area(taskdef_area_size, 0);
        std::memcpy(area.data(), &magic, 4);
        t.def.name_hook_running = true;
        try {
            taskdef_run(t, t.def.name_hook, area.data(), area.size());
        } catch (...) {
            // The flag must be cleared on this path too, or later calls would skip the name hook
            // for good.
            t.def.name_hook_running = false;
            throw;
        }
        t.def.name_hook_running = false;
        // The hook returns the name in the same bytes that passed the magic in. An empty string or
        // a mem_error above 1 is no answer, and the search goes on with the id hook.
        if (t.def.mem_error <= 1 && area[0]) {
            const std::string name = cut_name(reinterpret_cast<const char*>(area.data()), area.size());
            // This entry is not read back by this function, whose loop accepts manual entries
            // only.
            cache_name(t, magic, name);
            return name;
        }
    }
    if (t.def.loaded && t.def.id_hook) {
        std::vector<uint8_t> area(taskdef_area_size, 0);
        std::memcpy(area.data(), &magic, 4);
        taskdef_run(t, t.def.id_hook, area.data(), area.size());
        t.quoting = false;
        return decimal_id(int32_t(area_word(area, 0)));
    }
    std::string name;
    if (t.extension.display_name(t.extension.context, magic, &name)) return cut_name(name.c_str(), name.size());
    int32_t id = 0;
    if (t.extension.task_id(t.extension.context, magic, &id)) {
        t.quoting = false;
        return decimal_id(id);
    }
    if (t.orti.loaded) return orti_task_name(t, magic);
    t.quoting = false;
    return task_hex8(magic);
}

std::string task_name_cached(task_state& t, uint32_t magic) {
    if (!t.name_cache_valid || t.name_cache_magic != magic || t.name_cache_generation != t.generation) {
        // The key is stored after the lookup has returned. If the lookup throws, the cache still
        // holds the former name together with its own magic and generation.
        t.name_cache = task_name_of_id(t, magic);
        t.name_cache_magic = magic;
        t.name_cache_generation = t.generation;
        t.name_cache_valid = true;
    }
    return t.name_cache;
}

std::string task_service_name(task_state& t, uint32_t value) {
    if (t.orti.loaded) return orti_service_name(t, value);
    return task_hex8(value);
}

// `out` must have room for task_list_max words. The ORTI branch asks for one task less than that,
// which leaves the last place for the terminator.
int task_list(task_state& t, uint32_t* out) {
    if (t.orti.loaded) {
        int n = orti_task_list(t, out, task_list_max - 1);
        out[n] = t.other_magic;
        return n;
    }
    uint32_t words[task_list_max];
    // The filler must differ from the terminator, so that a word the extension did not write
    // cannot end the list: with an other-task magic of 0 the words are filled with 1, otherwise
    // with 0.
    std::fill(words, words + task_list_max, t.other_magic == 0 ? 1u : 0u);
    if (t.extension.task_list(t.extension.context, words, task_list_max) < 0) {
        out[0] = t.other_magic;
        return 0;
    }
    // The position of the terminator is the count. Three magics followed by the other-task magic
    // stop the loop at i = 3; four words are copied and 3 is returned. Without a terminator the
    // list is treated as empty.
    for (int i = 0; i < task_list_max; ++i)
        if (words[i] == t.other_magic) {
            std::memcpy(out, words, sizeof(uint32_t) * size_t(i + 1));
            return i;
        }
    out[0] = t.other_magic;
    return 0;
}

int task_list_checked(task_state& t, uint32_t* out) {
    const int n = task_list(t, out);
    if (n >= task_list_max - 1) msg_show_warning("!!Max number of tasks reached.");
    return n;
}

std::string task_names_list(task_state& t, size_t length) {
    uint32_t magics[task_list_max];
    const int n = task_list(t, magics);
    std::string out;
    for (int i = 0; i < n; ++i) {
        std::string name = task_name_of_id(t, magics[i]);
        // With length 10 and two quoted names of two letters, the first needs 0 + 4 + 3 = 7 and
        // fits; the second needs 5 + 4 + 3 = 12 and ends the list. A name that does not fit is not
        // skipped in favour of a shorter one behind it.
        if (t.quoting) name = "\"" + name + "\"";
        // Room for the name, its separator and a terminator.
        if (out.size() + name.size() + 3 > length) break;
        out += name;
        out += '\x01';
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// Here the ORTI location comes first, then the extension, the byte code and finally the first
// configuration argument. An ORTI location without a size counts as one byte, because 0 is the
// answer for "unknown".
int task_current_location(task_state& t, uint32_t* address) {
    if (t.orti.loaded && t.orti.running.present) {
        *address = t.orti.running.address;
        return t.orti.running.size > 0 ? t.orti.running.size : 1;
    }
    int size = 0;
    if (t.extension.magic_info(t.extension.context, address, &size)) return size;
    if (t.def.loaded) {
        const int r = taskdef_config_function(t, "magic", address);
        // A negative result means that the file gives no such value, and the search goes on. A
        // value of zero is an answer, namely that the location is unknown, and ends the search. A
        // missing or zero magicsize means 4 bytes.
        if (r >= 0) {
            if (*address == 0) return 0;
            uint32_t s = 0;
            taskdef_config_function(t, "magicsize", &s);
            return s ? int(s) : 4;
        }
    }
    if (t.config_args[0]) {
        *address = t.config_args[0];
        return 4;
    }
    return 0;
}

int task_current_cached(task_state& t, uint32_t* address) {
    // An unknown location is not kept: while the size is 0 or less, each call asks again, so a
    // location that becomes known later is picked up without a new generation.
    if (!t.current_valid || t.current_generation != t.generation || t.current_size <= 0) {
        t.current_size = task_current_location(t, &t.current_address);
        t.current_generation = t.generation;
        t.current_valid = true;
    }
    *address = t.current_address;
    return t.current_size;
}

// Leaves the generation alone: the cached values are dropped, but the configuration does not count
// as changed.
void task_cache_invalidate(task_state& t) {
    t.current_valid = false;
    t.running_valid = false;
    t.name_cache_valid = false;
}

// An extension alone does not make the awareness active; it takes the stack hook of the byte code
// or loaded ORTI data.
bool task_awareness_active(const task_state& t) { return taskdef_has_hook(t, tdh_stack) || t.orti.loaded; }

// --- trace ----------------------------------------------------------------------------

uint64_t task_record_value(const trace_record& r) {
    uint64_t v = 0;
    // Bytes that are not present close up instead of leaving zeros: data[0] = 0x12 and data[2] =
    // 0x34 with data_present = 5 give 0x1234. With no byte present the value is 0.
    for (int i = 0; i < 8; ++i)
        if (r.data_present & (1u << i)) v = v << 8 | r.data[i];
    return v;
}

// A status of 0x45 gives kind 4; the top bit is masked off, so 0xC5 gives 4 as well.
int task_record_kind(const trace_record& r) { return (r.status >> 4) & 7; }

// Joins records until `size` bytes are gathered. For size 4 and two 2-byte records 0x1234 and
// 0x5678, a big-endian target gives 0x12345678 and a little-endian one 0x56781234. An unreadable
// or empty record before the end gives 0, not a partial value.
uint32_t task_decode_written(task_state& t, trace_source& s, int32_t n, int size) {
    const bool big = t.platform.big_endian(t.platform.context);
    uint64_t value = 0;
    int have = 0;
    for (int32_t k = n; have < size; ++k) {
        trace_record r;
        if (!read_record(s, k, r) || r.cycle == 0) return 0;
        // A record without a size counts as one byte, so every pass makes progress towards `size`.
        int width = r.size ? r.size : 1;
        if (width > 8) width = 8;
        // Width 8 is handled apart because shifting a 64-bit value by 64 bits is undefined; the
        // big-endian shift below makes the same distinction.
        const uint64_t part = task_record_value(r) & (width == 8 ? ~0ull : ((1ull << (8 * width)) - 1));
        if (big)
            value = (width == 8 ? 0 : value << (8 * width)) | part;
        else
            value |= have < 8 ? part << (8 * have) : 0;
        have += width;
        if (k - n > 64) return 0;
    }
    return uint32_t(value);
}

// Fills switch_record for task_of_address, which reads word 0 as the length of an address range,
// word 1 as its start, and words 2 and 3 as two single addresses. When neither source answers, the
// former record stays.
void task_stack_range_update(task_state& t) {
    std::vector<uint8_t> area(taskdef_area_size, 0);
    area[0] = 2;
    if (taskdef_hook_start(t, tdh_stack, area.data(), area.size())) {
        std::memcpy(t.switch_record, area.data(), sizeof t.switch_record);
        return;
    }
    uint32_t words[4] = {};
    if (t.extension.stat_init(t.extension.context, words)) std::memcpy(t.switch_record, words, sizeof words);
}

void task_trace_init(task_state& t, trace_source* s, uint8_t* record, size_t size) {
    if (!taskdef_has_hook(t, tdh_trace)) {
        if (t.extension.has_list(t.extension.context)) t.extension.list_init(t.extension.context);
        return;
    }
    std::vector<uint8_t> area(taskdef_area_size, 0);
    // The caller's record is copied in and out, so the hook can start from it and leave its state
    // there. Both copies are limited to the smaller of the two sizes.
    std::memcpy(area.data(), record, std::min(size, area.size()));
    taskdef_context c;
    c.reader = s;
    taskdef_hook_start(t, tdh_trace, area.data(), area.size(), &c);
    std::memcpy(record, area.data(), std::min(size, area.size()));
}

uint32_t task_trace_of_record(task_state& t, int32_t n, trace_source& s, uint32_t* work, uint32_t* value,
                              uint32_t* marker) {
    *marker = 0;
    // `work` must hold at least four words. They carry the byte code's state from one record to
    // the next: after the run, word 0 is the result and word 1 the value.
    if (taskdef_has_continuation(t, tdh_trace)) {
        std::vector<uint8_t> area(taskdef_area_size, 0);
        std::memcpy(area.data(), work, 16);
        taskdef_context c;
        c.reader = &s;
        c.record = n;
        *marker = taskdef_hook_continue(t, tdh_trace, area.data(), area.size(), &c);
        std::memcpy(work, area.data(), 16);
        *value = work[1];
        return work[0];
    }
    if (t.extension.has_list(t.extension.context)) return t.extension.list_record(t.extension.context, n, s, value);
    trace_record r;
    if (t.orti.loaded) {
        if (!read_record(s, n, r) || !(r.cycle & task_rec_data_access)) return 0;
        if (orti_write_at(r, t.orti.running)) {
            *value = task_decode_written(t, s, n, t.orti.running.size);
            return 1;
        }
        // The service trace variable takes precedence; the current service variable is watched
        // only when the first is not present.
        const orti_location& service = t.orti.service_trace.present ? t.orti.service_trace : t.orti.current_service;
        if (orti_write_at(r, service)) {
            *value = uint32_t(task_record_value(r));
            return 1;
        }
        return 0;
    }
    if (!read_record(s, n, r)) return 0;
    switch (task_record_kind(r)) {
    case 4: *value = t.kernel_magic; return 1;
    case 7: *value = uint32_t(task_record_value(r)); return 1;
    default: return 0;
    }
}

int task_of_address(task_state& t, int32_t n, trace_source& s, uint32_t* state, uint32_t* magic) {
    trace_record r;
    const bool by_hook = taskdef_has_hook(t, tdh_stack);
    if (by_hook || t.extension.has_stat(t.extension.context)) {
        // With the record {0x20, 0x1000, 0x2000, 0x2004}, address 0x1010 reports the other task
        // and 0x2000 goes on to the hook or extension. The unsigned subtraction checks both bounds
        // at once: 0x0FF0 wraps to 0xFFFFFFF0 and lies outside.
        if (t.switch_record[0]) {
            if (!read_record(s, n, r) || (r.cycle & task_rec_no_switch)) return 0;
            const uint32_t a = r.address.offset;
            if (a != t.switch_record[2] && a != t.switch_record[3]) {
                if (a - t.switch_record[1] < t.switch_record[0]) {
                    *magic = t.other_magic;
                    return 1;
                }
                return 0;
            }
        }
        if (taskdef_has_continuation(t, tdh_stack)) {
            std::vector<uint8_t> area(taskdef_area_size, 0);
            taskdef_context c;
            c.reader = &s;
            c.record = n;
            taskdef_hook_continue(t, tdh_stack, area.data(), area.size(), &c);
            *magic = area_word(area, 0);
            return int(t.def.acc);
        }
        // Once the byte code has a stack hook, the extension is not asked, even when there is no
        // continuation to run.
        if (by_hook) return 0;
        return t.extension.stat_record(t.extension.context, n, s, magic);
    }
    if (t.orti.loaded) {
        if (!read_record(s, n, r) || (r.cycle & task_rec_no_switch)) return 0;
        if (!t.orti.running.present || r.address.offset != t.orti.running.address) return 0;
        *magic = task_decode_written(t, s, n, t.orti.running.size);
        return 1;
    }
    if (!read_record(s, n, r)) return 0;
    // The first byte of `state` is the mode and state[2] the last magic seen, so the caller must
    // keep at least three words between records. Example: kind 4 reports the kernel and sets mode
    // 1; kind 7 with 0x100 then stores 0x100 but reports the other task; kind 6 reports 0x100 and
    // clears the mode.
    uint8_t& mode = *reinterpret_cast<uint8_t*>(state);
    switch (task_record_kind(r)) {
    case 4:
        mode = 1;
        *magic = t.kernel_magic;
        return 1;
    case 6:
        if (!mode) return 0;
        *magic = state[2];
        if (mode == 1) mode = 0;
        return 1;
    case 7: {
        const uint32_t v = uint32_t(task_record_value(r));
        if (mode) {
            state[2] = v;
            *magic = mode == 1 ? t.other_magic : v;
        } else {
            *magic = v;
        }
        return 1;
    }
    default: return 0;
    }
}

int task_service_of_record(task_state& t, int32_t n, trace_source& s, uint32_t* value, int* kind) {
    if (!t.orti.loaded) return 0;
    trace_record r;
    if (!read_record(s, n, r) || !(r.cycle & task_rec_data_access)) return 0;
    const uint32_t v = uint32_t(task_record_value(r));
    // Bit 0 of the service trace value tells entry from exit and is not part of the service: 0x15
    // gives value 0x14 with kind 16, and 0x14 gives the same value with kind 32.
    if (orti_write_at(r, t.orti.service_trace)) {
        *value = v & ~1u;
        *kind = (v & 1) ? 16 : 32;
        return 1;
    }
    if (orti_write_at(r, t.orti.current_service)) {
        *value = v;
        *kind = 0;
        return 1;
    }
    return 0;
}

void task_state_trace_init(task_state& t, trace_source* s) {
    std::vector<uint8_t> area(taskdef_area_size, 0);
    taskdef_context c;
    c.reader = s;
    // A hook that starts takes over the state trace, so the ORTI table is not prepared. Otherwise
    // it is built here in advance; task_state_of_record builds it on demand if this call was left
    // out.
    if (taskdef_hook_start(t, tdh_state, area.data(), area.size(), &c)) return;
    if (t.orti.loaded) orti_build_state_table(t);
}

int task_state_of_record(task_state& t, int32_t n, trace_source& s, uint32_t* work, uint32_t* magic,
                         uint32_t* state) {
    if (taskdef_has_continuation(t, tdh_state)) {
        std::vector<uint8_t> area(taskdef_area_size, 0);
        // `work` carries two words of byte code state between records; after the run they are also
        // the magic and the state.
        std::memcpy(area.data(), work, 8);
        taskdef_context c;
        c.reader = &s;
        c.record = n;
        taskdef_hook_continue(t, tdh_state, area.data(), area.size(), &c);
        std::memcpy(work, area.data(), 8);
        *magic = work[0];
        *state = work[1];
        return int(t.def.acc);
    }
    trace_record r;
    if (t.orti.loaded) {
        if (!read_record(s, n, r) || !(r.cycle & task_rec_data_access)) return 0;
        if (orti_write_at(r, t.orti.running)) {
            *magic = task_decode_written(t, s, n, t.orti.running.size);
            *state = 1;
            return 1;
        }
        if (!t.orti.state_table_built) orti_build_state_table(t);
        for (const orti_stack_state_entry& e : t.orti.state_table)
            if (e.address == r.address.offset) {
                *magic = e.magic;
                // States are recognized by the text that the ORTI type gives the value, not by the
                // number, since the numbers are up to the file. A text outside these four gives 0,
                // and the record still counts as a state event.
                const std::string text = orti_format_value(t, task_record_value(r), t.orti.state_type, 0);
                *state = text == "RUNNING" ? 1 : text == "READY" ? 2 : text == "WAITING" ? 3 : text == "SUSPENDED" ? 4 : 0;
                return 1;
            }
        return 0;
    }
    // Without a configured source the address offset stands in for the magic and the cycle kind
    // for the state; kind 0 is no event.
    if (!read_record(s, n, r)) return 0;
    const int kind = task_record_kind(r);
    if (!kind) return 0;
    *magic = r.address.offset;
    *state = uint32_t(kind);
    return 1;
}

int task_relocation(task_state& t, std::vector<uint32_t>* triples) {
    std::vector<uint8_t> area(2048, 0);
    uint32_t r;
    if (taskdef_has_continuation(t, tdh_reloc))
        r = taskdef_hook_continue(t, tdh_reloc, area.data(), area.size());
    else
        r = taskdef_hook_start(t, tdh_reloc, area.data(), area.size());
    (void)r;
    triples->clear();
    // The area holds at most 170 triples of 12 bytes, and the last 8 bytes stay unused. A triple
    // of three zeros ends the list; one with some zero words is kept.
    for (size_t i = 0; i + 12 <= area.size(); i += 12) {
        uint32_t w[3];
        std::memcpy(w, area.data() + i, 12);
        if (!w[0] && !w[1] && !w[2]) break;
        triples->insert(triples->end(), w, w + 3);
    }
    return int(triples->size() / 3);
}

std::vector<std::string> task_marker_lines(task_state& t, int32_t n, trace_source& s, int lines, uint32_t magic,
                                           uint32_t marker) {
    std::vector<std::string> out(size_t(std::max(lines, 0)));
    if (lines <= 0) return out;
    // A marker from the byte code takes precedence over the extension, which in turn comes before
    // ORTI.
    const bool by_extension = !marker && t.extension.has_list(t.extension.context);
    if (marker || by_extension || t.orti.loaded) {
        const std::string separator(1, '\x10');
        for (std::string& l : out) l = separator;
        if (by_extension) {
            std::vector<std::string> written;
            t.extension.list_column(t.extension.context, n, s, lines, magic, &written);
            for (size_t i = 0; i < out.size() && i < written.size(); ++i) out[i] += written[i];
            return out;
        }
        if (marker) {
            // The output starts with the separator lines and at column 1, so that the byte code
            // writes behind the separator. It finds the number of lines and the magic in the first
            // two words of its area.
            taskdef_output o;
            o.lines.assign(out.begin(), out.end());
            o.column = 1;
            o.last_visible = lines - 1;
            std::vector<uint8_t> area(taskdef_area_size, 0);
            const uint32_t w[2] = {uint32_t(lines), magic};
            std::memcpy(area.data(), w, 8);
            taskdef_context c{&s, &o, n};
            taskdef_run(t, marker, area.data(), area.size(), &c);
            for (size_t i = 0; i < out.size() && i < o.lines.size(); ++i) out[i] = o.lines[i];
            return out;
        }
        trace_record r;
        // Such a record still gets its lines, holding the separator alone.
        if (!read_record(s, n, r) || (r.cycle & task_rec_no_switch)) return out;
        const uint32_t v = uint32_t(task_record_value(r));
        if (orti_write_at(r, t.orti.service_trace))
            out[0] += "--- SERVICE = " + orti_service_name(t, v & ~1u) + ((v & 1) ? " entry ---" : " exit ---");
        else if (orti_write_at(r, t.orti.current_service))
            out[0] += "--- SERVICE = " + orti_service_name(t, v) + " ---";
        else
            out[0] += "--- TASK = " + task_name_of_id(t, magic) + " ---";
        return out;
    }
    out[0] = "--- TASK = " + task_hex8(magic) + " ---";
    return out;
}

bool task_context_available(const task_state& t) { return t.orti.loaded && t.orti.context_available; }

int task_matches(task_state& t, uint32_t magic, std::vector<task_register>* out) {
    // Cleared first, so the registers of a previously asked task cannot remain when no source
    // knows this one.
    out->clear();
    if (t.extension.task_context(t.extension.context, magic, out)) return 1;
    if (t.orti.loaded) return orti_task_context(t, magic, out);
    return 0;
}

uint32_t task_space_id(task_state& t, uint32_t magic) { return t.extension.space_id(t.extension.context, magic); }

std::vector<uint8_t> task_read_file(const std::string& name) {
    file_handle* h = file_open(name.c_str(), FILE_READ);
    if (h == file_none) {
        const size_t slash = name.rfind('/');
        // Only the part after the last slash is tried in the system directory: "a/b/os.cfg"
        // becomes "os.cfg", and a name without a slash is used whole.
        h = file_open_system(name.c_str() + (slash == std::string::npos ? 0 : slash + 1), FILE_READ);
    }
    // The third attempt repeats the first name with the abort flag, so that the error concerns the
    // name the caller gave and not the shortened one.
    if (h == file_none) h = file_open(name.c_str(), FILE_READ | FILE_ABORT_MASK);
    std::vector<uint8_t> bytes;
    uint8_t buf[16384];
    for (;;) {
        const int n = file_read(h, buf, sizeof buf);
        if (n <= 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
        // A block shorter than the buffer is taken as the end of the file, which saves a further
        // read.
        if (n < int(sizeof buf)) break;
    }
    file_close(h);
    return bytes;
}

}  // namespace ksx
