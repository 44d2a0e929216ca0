/*
 * Connects the debugger to a loaded library that drives the unit. While it loads, the library
 * registers entry functions through the service table; afterwards `apu_call` runs them with an
 * `apu_request`, whose words carry arguments in and answers out. The service functions receive no
 * unit, so they work on `g_apu_unit`, which has to be set before library code runs. Memory access,
 * address printing, breakpoints and run control build on these calls, with 1 as the answer for
 * success. New breakpoints are first recorded and reach the unit's memory only in
 * `apu_breakpoints_commit`.
 */
#include "cpuviews/apu/apu_unit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ksx {
namespace {

// Null until a unit is made current, so the services test it before use.
apu_unit* g_apu_unit = nullptr;

// The access class of a memory-class code the library passes for host
// memory and in mapping answers: 1 program, 2 data, others the default
// data class (bit 7 is the write's verify flag, not part of the code).
uint32_t host_class_of(uint32_t code) {
    // The mask takes the verify flag off first: 0x82 is class code 2, data.
    switch (code & 0x7F) {
        case 1: return apu_program_class;
        case 2: return apu_data_class;
        default: return 0;
    }
}

std::string vformat(const char* format, va_list ap) {
    // Longer texts are cut to 4096 characters, and a null format gives an empty string.
    char b[4097];
    std::vsnprintf(b, sizeof b, format ? format : "", ap);
    return b;
}

int svc_print(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string t = vformat(format, ap);
    va_end(ap);
    // Only one closing newline is taken off, so blank lines the library adds on purpose remain.
    if (!t.empty() && t.back() == '\n') t.pop_back();
    if (g_apu_unit && g_apu_unit->host.print) g_apu_unit->host.print(t);
    return 1;
}

int svc_warning(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string t = vformat(format, ap);
    va_end(ap);
    if (g_apu_unit && g_apu_unit->host.warning) g_apu_unit->host.warning("!!" + t);
    return 1;
}

int svc_execute(const char* command) {
    if (!g_apu_unit || !g_apu_unit->host.execute || !command) return -1;
    // The library sees just 1 or -1; other answers of the host count as failure.
    return g_apu_unit->host.execute(command) == 1 ? 1 : -1;
}

int svc_target_state(int* state) {
    // Without a host function the state is reported as -1, while the service itself still answers
    // 1.
    const int s = g_apu_unit && g_apu_unit->host.target_state ? g_apu_unit->host.target_state() : -1;
    if (state) *state = s;
    return 1;
}

int svc_dump_mode(int flag) {
    // Stored and returned inverted: flag 0 gives 1, and any other flag gives 0.
    const int v = !flag;
    if (g_apu_unit) g_apu_unit->dump_flag = v;
    return v;
}

int svc_define_class(int index, const char* name, int unit_size, int access_width) {
    // An index outside the table is ignored, but the library still gets 1.
    if (!g_apu_unit || index < 0 || index >= apu_class_count) return 1;
    apu_memory_class& c = g_apu_unit->classes[index];
    c.name = name ? name : "";
    // Offsets are multiplied and divided by the unit size elsewhere, so it is kept at 1 or more.
    c.unit_size = unit_size > 0 ? unit_size : 1;
    c.access_width = c.access_width_copy = access_width;
    // Only the exact name "P" makes a program class; other names, such as "PX", are treated as
    // data.
    const bool program = name && name[0] == 'P' && name[1] == '\0';
    c.class_word = program ? apu_program_class : apu_data_class;
    if (program) g_apu_unit->program_class_index = index;
    return 1;
}

int svc_breakpoint_code(int length, const uint8_t* bytes) {
    // Refuses a code that is too long or has no bytes behind its length. Length 0 is accepted and
    // empties the code; breakpoints are then marked as planted without a write to memory.
    if (!g_apu_unit || length < 0 || length > apu_breakpoint_code_max || (length > 0 && !bytes)) return 0;
    g_apu_unit->breakpoint_code.assign(bytes, bytes + length);
    return 1;
}

int svc_read_host(uint32_t address, uint32_t code, void* buffer, uint32_t length, uint32_t width) {
    // A null buffer is accepted only together with length 0.
    if (!g_apu_unit || !g_apu_unit->host.read || (!buffer && length)) return apu_err_no_entry;
    return g_apu_unit->host.read(address, host_class_of(code), static_cast<uint8_t*>(buffer), length, int(width));
}

int svc_read_host_record(const apu_host_access* a) {
    if (!a) return apu_err_no_entry;
    return svc_read_host(a->address, a->memory_class, a->buffer, a->length, a->width);
}

int svc_write_host(uint32_t address, uint32_t code, const void* data, uint32_t length, uint32_t width) {
    if (!g_apu_unit || !g_apu_unit->host.write || (!data && length)) return apu_err_no_entry;
    // The class and the verify flag come out of the same code: 0x81 writes to the program class
    // with verify on.
    return g_apu_unit->host.write(address, host_class_of(code), static_cast<const uint8_t*>(data), length,
                                 int(width), (code & 0x80) != 0);
}

int svc_write_host_record(const apu_host_access* a) {
    if (!a) return apu_err_no_entry;
    return svc_write_host(a->address, a->memory_class, a->buffer, a->length, a->width);
}

// The library passes only its function and a context, so each slot needs a service function of its
// own to know where to store them. Registering again replaces the earlier entry.
template <apu_entry_slot slot>
int svc_register(apu_entry entry, apu_word context) {
    if (g_apu_unit) g_apu_unit->entries[slot] = {entry, context};
    return apu_first_register_slot + slot;
}

int svc_register_disassemble(apu_entry entry, apu_word context, int default_length, apu_word extra) {
    if (g_apu_unit) {
        g_apu_unit->entries[apu_entry_disassemble] = {entry, context};
        // The default length and the extra word are kept because they go into each disassemble
        // request later on.
        g_apu_unit->default_insn_length = default_length;
        g_apu_unit->disassemble_extra = extra;
    }
    return apu_first_register_slot + apu_entry_disassemble;
}

// The table is filled by position, so the order must match the members of `apu_service_table`. The
// null pointers hold their places; removing one would shift the services behind it.
const apu_service_table g_services = {
    1,
    svc_print,
    svc_warning,
    nullptr,
    nullptr,
    svc_execute,
    svc_target_state,
    svc_dump_mode,
    svc_define_class,
    svc_breakpoint_code,
    nullptr,
    nullptr,
    nullptr,
    svc_read_host,
    svc_read_host_record,
    svc_write_host,
    svc_write_host_record,
    svc_register<apu_entry_state>,
    svc_register<apu_entry_unload>,
    svc_register<apu_entry_command>,
    svc_register<apu_entry_notify>,
    svc_register<apu_entry_step>,
    svc_register<apu_entry_go>,
    svc_register<apu_entry_break>,
    svc_register<apu_entry_read>,
    svc_register<apu_entry_write>,
    svc_register_disassemble,
    svc_register<apu_entry_map>,
};

apu_request simple_request(int code) {
    // The words not set by the caller are zero, so an entry never sees leftovers of an earlier
    // request.
    apu_request r{};
    r.word[0] = code;
    return r;
}

// Pointers travel as plain words. Many lead to local buffers of the calling function, so they hold
// only for the length of the call.
apu_word ptr_word(const void* p) { return reinterpret_cast<apu_word>(p); }

}  // namespace

const apu_service_table& apu_services() { return g_services; }
void apu_make_current(apu_unit* u) { g_apu_unit = u; }
apu_unit* apu_current_unit() { return g_apu_unit; }
void apu_unit_module_reset() {
    if (g_apu_unit) apu_reset(*g_apu_unit);
}

// --- library -----------------------------------------------------------------

bool apu_has_entry(const apu_unit& u, apu_entry_slot slot) { return u.entries[slot].fn != nullptr; }

int apu_call(apu_unit& u, apu_entry_slot slot, apu_request& request) {
    // Taken as a copy, since the library can register or drop entries while this one is still
    // running.
    const apu_entry_record e = u.entries[slot];
    if (!e.fn) return -1;
    apu_unit* before = g_apu_unit;
    // Services called from inside the entry must find this unit. The earlier unit is put back
    // afterwards; when there was none, this one stays current.
    g_apu_unit = &u;
    const int answer = e.fn(&g_services, &request, e.context);
    g_apu_unit = before ? before : &u;
    return answer;
}

bool apu_load_library(apu_unit& u, const char* file, apu_request& request) {
    // These three words are set here for every caller, so only the argument words depend on how
    // the request was prepared.
    request.word[0] = APU_REQ_LOAD;
    request.word[1] = 1;
    request.word[2] = ptr_word(file);
    // Has to come before the load, because the library registers its entries while it is being
    // loaded and they would otherwise miss the unit.
    apu_make_current(&u);
    void* handle = u.host.load ? u.host.load(&g_services, &request, file) : nullptr;
    if (!handle) {
        // What the library registered before it failed is gone with it.
        for (apu_entry_record& e : u.entries) e = {};
        return false;
    }
    u.library = handle;
    u.loaded = true;
    return true;
}

void apu_library_unload(apu_unit& u) {
    // The library is told first, while its code is still loaded and its entries are valid.
    if (apu_has_entry(u, apu_entry_unload)) {
        apu_request r = simple_request(APU_REQ_UNLOAD);
        apu_call(u, apu_entry_unload, r);
    }
    // Cleared before the library is freed, so no entry is left pointing into code that is gone.
    // Calling this again without a library does nothing further.
    for (apu_entry_record& e : u.entries) e = {};
    if (u.library && u.host.free) u.host.free(u.library);
    u.library = nullptr;
    u.loaded = false;
}

void apu_library_reset(apu_unit& u) {
    if (!apu_has_entry(u, apu_entry_notify)) return;
    apu_request r = simple_request(APU_REQ_NOTIFY);
    apu_call(u, apu_entry_notify, r);
}

// Keeps the lists equally long, as the library indexes them with one count. The 32-bit lists take
// the low half of the value: 0x100000002 is stored there as 2.
void apu_arguments::add(const std::string& text, uint64_t value) {
    texts.push_back(text);
    values32a.push_back(uint32_t(value));
    values32b.push_back(uint32_t(value));
    values32c.push_back(uint32_t(value));
    values64a.push_back(value);
    values64b.push_back(value);
}

void apu_fill_arguments(apu_request& r, int code, const char* file, apu_arguments& a) {
    // The pointers are collected anew each time, since adding a text may have moved the earlier
    // strings. The closing null is not part of the count in word 4. From here on `a` must neither
    // change nor go away until the request has been used.
    a.text_pointers.clear();
    for (const std::string& t : a.texts) a.text_pointers.push_back(t.c_str());
    a.text_pointers.push_back(nullptr);
    // Words 7 and 10 are filled for commands only, while words 8 and 11 carry the same lists for a
    // load as well.
    const bool command = code == APU_REQ_COMMAND;
    r = apu_request{};
    r.word[0] = code;
    r.word[1] = 1;
    r.word[2] = code == APU_REQ_LOAD ? ptr_word(file) : 0;
    r.word[3] = ptr_word(a.command_text.c_str());
    r.word[4] = apu_word(a.texts.size());
    r.word[5] = ptr_word(a.text_pointers.data());
    r.word[6] = ptr_word(a.values32a.data());
    r.word[7] = command ? ptr_word(a.values32b.data()) : 0;
    r.word[8] = ptr_word(a.values32b.data());
    r.word[9] = ptr_word(a.values64a.data());
    r.word[10] = command ? ptr_word(a.values32c.data()) : 0;
    r.word[11] = ptr_word(a.values32c.data());
    r.word[12] = ptr_word(a.values64b.data());
}

int apu_command(apu_unit& u, apu_request& request) {
    // A missing entry gets its own error here, so it is not mixed up with the -1 that `apu_call`
    // would give.
    if (!apu_has_entry(u, apu_entry_command)) return apu_err_not_implemented;
    request.word[0] = APU_REQ_COMMAND;
    return apu_call(u, apu_entry_command, request);
}

// --- state ---------------------------------------------------------------------

int apu_query_state(apu_unit& u) {
    // Without a state entry the known state and pc stand, and that counts as success.
    if (!apu_has_entry(u, apu_entry_state)) return 1;
    char text[16] = {};
    apu_request r = simple_request(APU_REQ_STATE);
    // The words start with the present pc and state, so a library that leaves them alone changes
    // nothing.
    r.word[1] = apu_word(u.pc);
    r.word[2] = u.state;
    r.word[3] = ptr_word(text);
    const int answer = apu_call(u, apu_entry_state, r);
    // The end is forced in case the library filled all 16 bytes.
    text[sizeof text - 1] = '\0';
    u.state_text = text;
    if (answer != 1) {
        // A failed query marks the unit as not accessible but keeps the last pc; the run commands
        // then refuse until a later query succeeds.
        u.state = apu_no_access;
        return answer;
    }
    u.state = int(r.word[2]);
    u.pc = uint32_t(r.word[1]);
    return 1;
}

std::string apu_state_text(const apu_unit& u, int* colour) {
    std::string t;
    int c = 0;
    switch (u.state) {
        case apu_no_access: t = "noaccess "; c = 3; break;
        case apu_idle: t = "idle     "; break;
        case apu_stopped: t = "stopped  "; break;
        case apu_running: t = "running  "; c = 2; break;
        default: t = "         ";
    }
    // A text from the library replaces the standard word if it starts with a printable ASCII
    // character; the colour still follows the state.
    if (!u.state_text.empty() && uint8_t(u.state_text[0]) >= 0x20 && uint8_t(u.state_text[0]) < 0x7F) {
        std::string own;
        for (char ch : u.state_text) {
            // Stops at a control character or after nine characters, and the rest is filled with
            // blanks: "halt" gets five of them.
            if (uint8_t(ch) < 0x20 || own.size() == 9) break;
            own += ch;
        }
        t = own + std::string(9 - own.size(), ' ');
    }
    if (colour) *colour = c;
    return t;
}

// Notices that a run or step started here has ended, then removes the temporary breakpoints that
// served it.
void apu_step_hook(apu_unit& u) {
    apu_query_state(u);
    if (u.run_kind != apu_run_none && u.state == apu_stopped) {
        // Cleared first, so the clean-up happens once per run and not on every later call.
        u.run_kind = apu_run_none;
        apu_breakpoints_delete(u, 0, 0xFFFFFFFFu, true);
    }
}

void apu_reset(apu_unit& u) {
    apu_library_unload(u);
    // The unload has just cleared the write entry, so saved code cannot be put back any more;
    // deleting would fail on the first planted breakpoint, and the records are dropped instead.
    apu_breakpoints_forget(u);
    u.state = apu_stopped;
    u.state_text.clear();
    u.run_kind = apu_run_none;
    u.next_set_valid = false;
    u.tracked_valid = false;
}

// --- memory ---------------------------------------------------------------------

int apu_class_index(const apu_unit& u, uint32_t class_word) {
    // Classes that were never defined have class word 0 and are skipped. A class that is not found
    // falls back to index 0, so callers cannot tell it from a match there.
    for (int i = 0; i < apu_class_count; ++i)
        if (u.classes[i].class_word && (u.classes[i].class_word & apu_class_mask) == (class_word & apu_class_mask))
            return i;
    return 0;
}

static const apu_memory_class* class_of(const apu_unit& u, uint32_t class_word) {
    for (const apu_memory_class& c : u.classes)
        if (c.class_word && (c.class_word & apu_class_mask) == (class_word & apu_class_mask)) return &c;
    return nullptr;
}

int apu_class_unit_size(const apu_unit& u, uint32_t class_word) {
    const apu_memory_class* c = class_of(u, class_word);
    // An unknown class counts in single bytes, which leaves its offsets unchanged.
    return c ? c->unit_size : 1;
}

int apu_class_access_width(const apu_unit& u, uint32_t class_word) {
    const apu_memory_class* c = class_of(u, class_word);
    return c ? c->access_width : 1;
}

static int memory_request(apu_unit& u, apu_entry_slot slot, int code, const address_value& a, uint32_t length,
                          int width, const void* buffer) {
    // A missing entry and a failed one give different errors; the library's own failure code is
    // not passed on. Offset and length go out in bytes, whatever the unit size.
    if (!apu_has_entry(u, slot)) return apu_err_no_entry;
    apu_request r = simple_request(code);
    r.word[1] = apu_word(a.offset);
    r.word[2] = apu_class_index(u, a.mode);
    r.word[3] = apu_word(length);
    r.word[4] = width;
    r.word[5] = ptr_word(buffer);
    return apu_call(u, slot, r) == 1 ? 1 : apu_err_entry_failed;
}

int apu_read_memory(apu_unit& u, const address_value& a, uint32_t length, int width, uint8_t* buffer) {
    return memory_request(u, apu_entry_read, APU_REQ_READ, a, length, width, buffer);
}

int apu_write_memory(apu_unit& u, const address_value& a, uint32_t length, int width, const uint8_t* data) {
    return memory_request(u, apu_entry_write, APU_REQ_WRITE, a, length, width, data);
}

int apu_fill_memory(apu_unit& u, const address_value& start, uint32_t end, uint32_t pattern_length, int width,
                    const uint8_t* pattern) {
    // An empty pattern has nothing to write and would also divide by zero in the piece arithmetic
    // below.
    if (pattern_length == 0) return 1;
    // Counted in 64 bits so that the loop ends when the fill reaches 0xFFFFFFFF: the next position
    // is 0x100000000, which is greater than `last`, where 32 bits would wrap to 0.
    uint64_t at = start.offset;
    const uint64_t last = end;
    std::vector<uint8_t> piece_bytes;
    while (at <= last) {
        uint64_t piece = std::min<uint64_t>(last - at + 1, apu_fill_piece);
        // Pieces are cut to whole patterns because each one starts again at pattern byte 0. With
        // 10 bytes left and a pattern of 3, a piece of 9 is written and then the last byte, which
        // again takes pattern byte 0.
        if (pattern_length < piece) piece -= piece % pattern_length;
        // A piece smaller than one access ends the fill with a warning, and the answer is still 1.
        if (piece < uint64_t(std::max(width, 0))) {
            if (u.host.warning) u.host.warning("#emu_erralign");
            return 1;
        }
        piece_bytes.resize(size_t(piece));
        for (size_t i = 0; i < piece_bytes.size(); ++i) piece_bytes[i] = pattern[i % pattern_length];
        // The unit's own access width only for aligned pieces of whole units.
        const bool whole = width > 0 && at % uint64_t(width) == 0 && (piece & uint64_t(width - 1)) == 0;
        address_value a = start;
        a.offset = at;
        // Width 0 goes out with pieces that do not fit the requested width.
        const int rc = apu_write_memory(u, a, uint32_t(piece), whole ? width : 0, piece_bytes.data());
        if (rc != 1) return rc;
        at += piece;
        // Asked between pieces only, so a long fill can be stopped; what has been written stays,
        // and the answer is 1.
        if (at <= last && u.host.user_break && u.host.user_break()) return 1;
    }
    return 1;
}

static uint32_t in_units(const apu_unit& u, uint32_t class_word, uint32_t offset) {
    const int unit = apu_class_unit_size(u, class_word);
    return unit > 1 ? offset / uint32_t(unit) : offset;
}

std::string apu_print_address(const apu_unit& u, const address_value& a) {
    char b[24];
    // Bit 28 of the mode marks program classes. The offset is shown in units: byte offset 0x40 in
    // a program class of 4-byte units prints as "P:00000010".
    std::snprintf(b, sizeof b, "%s%08X", (a.mode & 0x10000000u) ? "P:" : "D:",
                  unsigned(in_units(u, a.mode, uint32_t(a.offset))));
    return b;
}

std::string apu_print_range(const apu_unit& u, const address_value& start, uint32_t end) {
    const int unit = apu_class_unit_size(u, start.mode);
    address_value e = start;
    // Turns the inclusive last byte into the last unit: with 4-byte units, 0x7F gives 0x80 / 4 - 1
    // = 0x1F. The 64-bit sum keeps an end of 0xFFFFFFFF from wrapping to 0.
    e.offset = unit > 1 ? (uint64_t(end) + 1) / uint64_t(unit) - 1 : end;
    char b[24];
    std::snprintf(b, sizeof b, "%s%08X", (e.mode & 0x10000000u) ? "P:" : "D:", unsigned(uint32_t(e.offset)));
    return apu_print_address(u, start) + "--" + b;
}

static bool map_address(apu_unit& u, uint32_t offset, int class_index, int direction, uint32_t* out_offset,
                        int* out_index) {
    // Without a mapping entry there are no symbols at all, as both symbol printers start here. The
    // outputs are written only on success. Direction 0 goes from the unit's address to the host's,
    // 1 the other way, and the answer replaces words 1 and 2.
    if (!apu_has_entry(u, apu_entry_map)) return false;
    apu_request r = simple_request(APU_REQ_MAP);
    r.word[1] = apu_word(offset);
    r.word[2] = class_index;
    r.word[3] = direction;
    if (apu_call(u, apu_entry_map, r) != 1) return false;
    *out_offset = uint32_t(r.word[1]);
    *out_index = int(r.word[2]);
    return true;
}

std::string apu_print_address_symbolic(apu_unit& u, const address_value& a, int width,
                                       const apu_symbol_finder& find) {
    uint32_t mapped = 0;
    int index = 0;
    if (width <= 0 || !find || !map_address(u, uint32_t(a.offset), apu_class_index(u, a.mode), 0, &mapped, &index))
        return {};
    address_value at{};
    at.offset = mapped;
    // The library answers with a class code, which has to become an access class before the symbol
    // search.
    at.mode = host_class_of(uint32_t(index));
    std::string name;
    address_value sym{};
    if (!find(at, &name, &sym)) return {};
    std::string text = name;
    // A symbol that starts below the address gets the distance added: address 0x108 and symbol at
    // 0x100 give "+0x8" behind the name.
    if (mapped > sym.offset) {
        char b[24];
        std::snprintf(b, sizeof b, "+0x%x", unsigned(mapped - uint32_t(sym.offset)));
        text += b;
    }
    uint32_t back = 0;
    int back_index = 0;
    // Only the success of the way back matters here: a symbol that does not map into the unit
    // gives no text.
    if (!map_address(u, uint32_t(sym.offset), apu_class_index(u, sym.mode), 1, &back, &back_index)) return {};
    if (int(text.size()) <= width) return text + std::string(size_t(width) - text.size(), ' ');
    // A text that is too long keeps its end, where the distance stands, behind one mark character:
    // for a width of 60 that is the mark and the last 59 characters.
    return std::string(1, char(29)) + text.substr(text.size() - size_t(width - 1));
}

std::string apu_print_symbol(apu_unit& u, const address_value& a, int width, const apu_symbol_finder& find) {
    uint32_t mapped = 0;
    int index = 0;
    // One column is needed for the colon, so a width of 1 leaves no room for a name.
    if (width <= 1 || !find || !map_address(u, uint32_t(a.offset), apu_class_index(u, a.mode), 0, &mapped, &index))
        return {};
    address_value at{};
    at.offset = mapped;
    at.mode = host_class_of(uint32_t(index));
    std::string name;
    address_value sym{};
    // Only a symbol that starts at the address labels it.
    if (!find(at, &name, &sym) || uint32_t(sym.offset) != mapped || name.empty()) return {};
    if (u.host.demangle) name = u.host.demangle(name);
    if (int(name.size()) <= width - 1) return name + ":";
    // Unlike the symbolic address, a label keeps its beginning. With width 10 a name of 12
    // characters is cut to 8, and the mark and colon bring it to 10.
    return name.substr(0, size_t(std::max(width - 2, 0))) + char(29) + ":";
}

int apu_disassemble(apu_unit& u, const address_value& a, const uint8_t* code, apu_disassembly* out) {
    *out = apu_disassembly{};
    out->access_class = a.mode;
    // The output is already emptied and has its class, so the caller can read it even when there
    // is no entry.
    if (!apu_has_entry(u, apu_entry_disassemble)) return apu_err_no_entry;
    char mnemonic[64] = {};
    char operands[128] = {};
    apu_request r = simple_request(APU_REQ_DISASSEMBLE);
    r.word[1] = apu_word(a.offset);
    r.word[2] = apu_class_index(u, a.mode);
    r.word[3] = ptr_word(code);
    r.word[4] = ptr_word(mnemonic);
    r.word[5] = ptr_word(operands);
    // Words 6 to 8 work both ways: the default length, the operand buffer's size and the
    // registered extra word go in; the instruction's length, flags and extra value come out.
    r.word[6] = u.default_insn_length;
    r.word[7] = 128;
    r.word[8] = u.disassemble_extra;
    const int answer = apu_call(u, apu_entry_disassemble, r);
    // Both texts are ended by force, so an entry that fills a buffer completely cannot make the
    // string copies below run past it.
    mnemonic[sizeof mnemonic - 1] = operands[sizeof operands - 1] = '\0';
    out->length = int(r.word[6]);
    out->mnemonic = mnemonic;
    out->operands = operands;
    out->flags = int(r.word[7]);
    out->extra = r.word[8];
    return answer;
}

// --- breakpoints -----------------------------------------------------------------

void apu_breakpoint_add(apu_unit& u, const address_value& start, const address_value& end, uint32_t options) {
    // Only records the breakpoint. Nothing is written to the unit, and the sorted list does not
    // show it, until the next commit.
    apu_breakpoint b;
    b.start = start;
    b.end = end;
    if (!b.start.mode) b.start.mode = apu_program_class;
    if (!b.end.mode) b.end.mode = b.start.mode;
    b.type = apu_bp_program;
    b.options = options;
    b.flags = apu_bp_in_use | apu_bp_to_plant;
    b.range = start.offset != end.offset;
    // The growing number tells the commit which of two equal breakpoints came later.
    b.serial = u.next_serial++;
    // Emptied records are used again in place, so the indexes of the other records stay valid.
    for (apu_breakpoint& free_record : u.breakpoints)
        if (free_record.flags == 0) {
            free_record = b;
            return;
        }
    // Grows in larger steps: room for at least 16, then 48, then 112 records. Growing moves the
    // records, so pointers obtained earlier from `apu_breakpoint_at` or `apu_breakpoint_list` no
    // longer hold.
    if (u.breakpoints.size() == u.breakpoints.capacity()) u.breakpoints.reserve(u.breakpoints.capacity() * 2 + 16);
    u.breakpoints.push_back(b);
}

static void sort_in_use(apu_unit& u) {
    // Holds indexes and not pointers, so growth of the record vector does not spoil it.
    u.sorted.clear();
    for (int i = 0; i < int(u.breakpoints.size()); ++i)
        if (u.breakpoints[size_t(i)].flags & apu_bp_in_use) u.sorted.push_back(i);
    std::sort(u.sorted.begin(), u.sorted.end(), [&](int x, int y) {
        const apu_breakpoint& a = u.breakpoints[size_t(x)];
        const apu_breakpoint& b = u.breakpoints[size_t(y)];
        if (a.start.offset != b.start.offset) return a.start.offset < b.start.offset;
        if (a.start.mode != b.start.mode) return a.start.mode < b.start.mode;
        if (a.type != b.type) return a.type < b.type;
        // Options are compared before the end, so two equal places need not be neighbours; the
        // commit therefore compares each record with all that follow it.
        if (a.options != b.options) return a.options < b.options;
        return a.end.offset < b.end.offset;
    });
}

static bool same_place(const apu_breakpoint& a, const apu_breakpoint& b) {
    // Options are left out on purpose: a temporary and a lasting breakpoint at the same place
    // count as one and get merged.
    return a.start.offset == b.start.offset && a.start.mode == b.start.mode && a.end.offset == b.end.offset &&
           a.type == b.type && a.range == b.range;
}

int apu_breakpoints_commit(apu_unit& u) {
    // Works in three passes over the records: merge equal places, settle the kind of each, then
    // plant the soft ones that are waiting. It may be called at any time, as records already
    // planted are not written again.
    if (u.host.breakpoints_changed) u.host.breakpoints_changed();
    sort_in_use(u);
    for (size_t i = 0; i < u.sorted.size(); ++i) {
        apu_breakpoint& a = u.breakpoints[size_t(u.sorted[i])];
        if (!(a.flags & apu_bp_in_use)) continue;
        for (size_t j = i + 1; j < u.sorted.size(); ++j) {
            apu_breakpoint& b = u.breakpoints[size_t(u.sorted[j])];
            if (!(b.flags & apu_bp_in_use) || !same_place(a, b)) continue;
            apu_breakpoint& newer = a.serial > b.serial ? a : b;
            apu_breakpoint& older = a.serial > b.serial ? b : a;
            // Normally the newer record is still waiting and goes, while the older one may already
            // be in memory. If the newer one has been planted, the older goes instead.
            const bool drop_newer = (newer.flags & apu_bp_to_plant) != 0;
            apu_breakpoint& dropped = drop_newer ? newer : older;
            apu_breakpoint& kept = drop_newer ? older : newer;
            // Lasting wins over temporary. When Break.Set names a place that holds a temporary
            // breakpoint, the old record stays but loses its temporary option, so it survives the
            // end of the run.
            if (!(dropped.options & apu_bp_temporary)) kept.options &= ~uint32_t(apu_bp_temporary);
            // A dropped record that was planted hands its saved code on.
            if ((dropped.flags & apu_bp_planted) && !(kept.flags & apu_bp_planted)) {
                // Without this the kept record would be planted again and would save the
                // breakpoint code already in memory as if it were the program's own.
                kept.flags = uint8_t((kept.flags & ~apu_bp_to_plant) | apu_bp_planted);
                kept.saved = dropped.saved;
            }
            dropped = apu_breakpoint{};
            // When the outer record itself was dropped, there is nothing left to compare with.
            if (!(a.flags & apu_bp_in_use)) break;
        }
    }
    // The merge emptied some records, so the list is built again before the passes that use it.
    sort_in_use(u);
    for (int i : u.sorted) {
        apu_breakpoint& b = u.breakpoints[size_t(i)];
        // An on-chip request gets the error kind, and the next pass skips it, because only soft
        // breakpoints are planted.
        b.flags = uint8_t((b.flags & ~apu_bp_kind_mask) |
                          ((b.options & apu_bp_onchip) ? apu_bp_kind_error : apu_bp_kind_soft));
    }
    for (int i : u.sorted) {
        apu_breakpoint& b = u.breakpoints[size_t(i)];
        if ((b.flags & apu_bp_kind_mask) != apu_bp_kind_soft || !(b.flags & apu_bp_to_plant)) continue;
        const uint32_t n = uint32_t(u.breakpoint_code.size());
        if (n) {
            // The original code is read before it is overwritten, since deleting writes it back.
            // For a range, too, the code is planted only at the start address.
            b.saved.assign(n, 0);
            int rc = apu_read_memory(u, b.start, n, 0, b.saved.data());
            // A failure ends the commit with this record still waiting, so the next commit tries
            // it again; records further on have not been touched.
            if (rc != 1) return rc;
            rc = apu_write_memory(u, b.start, n, 0, u.breakpoint_code.data());
            if (rc != 1) return rc;
        }
        b.flags = uint8_t((b.flags & ~apu_bp_to_plant) | apu_bp_planted);
    }
    return 1;
}

int apu_breakpoints_delete(apu_unit& u, uint32_t start, uint32_t end, bool temporary_only) {
    for (size_t k = u.breakpoints.size(); k-- > 0;) {
        apu_breakpoint& b = u.breakpoints[k];
        if (!(b.flags & apu_bp_in_use) || !(b.type & apu_bp_program)) continue;
        if (temporary_only && !(b.options & apu_bp_temporary)) continue;
        // Both spans are inclusive, so sharing a single byte is enough: a breakpoint on 0x100 to
        // 0x10F is deleted by the address 0x108.
        if (b.end.offset < start || b.start.offset > end) continue;
        // Only a breakpoint that has put code into memory has something to restore.
        if ((b.flags & apu_bp_planted) && (b.flags & apu_bp_kind_mask) == apu_bp_kind_soft && !b.saved.empty()) {
            const int rc = apu_write_memory(u, b.start, uint32_t(b.saved.size()), 0, b.saved.data());
            // The record is kept when the write fails, so the saved code is not lost and deleting
            // can be tried again.
            if (rc != 1) return rc;
        }
        b = apu_breakpoint{};
    }
    // Rebuilds the sorted list without the deleted records and lets the host know of the change.
    return apu_breakpoints_commit(u);
}

void apu_breakpoints_forget(apu_unit& u) {
    u.breakpoints.clear();
    u.breakpoints.shrink_to_fit();
    // With no records left, the commit just empties the sorted list and notifies the host. Without
    // it the old indexes would point past the end of the vector.
    apu_breakpoints_commit(u);
}

const apu_breakpoint* apu_breakpoint_at(const apu_unit& u, uint32_t offset) {
    // Compares offsets only, not classes, and includes both ends. With overlapping breakpoints the
    // first in storage order is returned, which need not be the first in the list window.
    for (const apu_breakpoint& b : u.breakpoints)
        if ((b.flags & apu_bp_in_use) && b.start.offset <= offset && offset <= b.end.offset) return &b;
    return nullptr;
}

std::vector<const apu_breakpoint*> apu_breakpoint_list(const apu_unit& u) {
    std::vector<const apu_breakpoint*> out;
    // Follows the order of the last commit, so records added since then do not appear. The
    // pointers lead into the unit and hold until its records change.
    for (int i : u.sorted)
        if (u.breakpoints[size_t(i)].flags & apu_bp_in_use) out.push_back(&u.breakpoints[size_t(i)]);
    return out;
}

// --- run control -------------------------------------------------------------------

apu_run_result apu_run(apu_unit& u, int kind) {
    // Refusals carry code 1 and a message key, so callers have to look at both fields.
    if (u.state == apu_running) return {1, "#emu_apuisrun"};
    if (u.state != apu_stopped) return {1, "#emu_apuisidle"};
    // Without the entry nothing starts: the unit keeps its state (else a
    // unit without a state entry would count as running for good).
    const apu_entry_slot slot = kind == apu_run_step ? apu_entry_step : apu_entry_go;
    if (!apu_has_entry(u, slot)) return {apu_err_not_implemented, nullptr};
    // The old pc no longer holds once the unit moves; the query after the call brings the new one.
    u.pc = 0;
    u.run_kind = kind;
    // Set before the call, so the state query that follows starts from "running" and a library
    // without a state entry leaves the unit in that state.
    u.state = apu_running;
    apu_request r = simple_request(kind == apu_run_step ? APU_REQ_STEP : APU_REQ_GO);
    const int answer = apu_call(u, slot, r);
    if (answer != 1) return {answer, nullptr};
    // A step may already be over at this point, and the query then records the stop and the new
    // pc.
    apu_query_state(u);
    return {};
}

apu_run_result apu_go(apu_unit& u, const address_value* to) {
    // Asks anew, because the unit may have stopped or started since the last query.
    if (const int rc = apu_query_state(u); rc != 1) return {rc, nullptr};
    if (u.state == apu_running) return {1, "#emu_apuisrun"};
    if (to) {
        // Start and end are the same, so this is a single address; `apu_step_hook` removes it
        // after the stop.
        apu_breakpoint_add(u, *to, *to, apu_bp_temporary);
        if (const int rc = apu_breakpoints_commit(u); rc != 1) return {rc, nullptr};
    }
    // When the unit stands on a breakpoint, one step takes it off before the free run. This
    // includes the temporary one just set, so going to the present pc leaves it first and stops
    // when it is reached again.
    if (apu_breakpoint_at(u, u.pc)) {
        const apu_run_result s = apu_run(u, apu_run_step);
        // The key is tested as well, since a refused step has code 1 and would otherwise pass as
        // done.
        if (s.code != 1 || s.key) return s;
    }
    return apu_run(u, apu_run_go);
}

apu_run_result apu_step(apu_unit& u) {
    if (const int rc = apu_query_state(u); rc != 1) return {rc, nullptr};
    if (u.state == apu_running) return {1, "#emu_apuisrun"};
    if (u.state != apu_stopped) return {1, "#emu_apuisidle"};
    return apu_run(u, apu_run_step);
}

apu_run_result apu_break_now(apu_unit& u) {
    if (const int rc = apu_query_state(u); rc != 1) return {rc, nullptr};
    // The reverse of the run checks: only a running unit can be stopped, and the other states have
    // messages of their own.
    if (u.state == apu_stopped) return {1, "#emu_apuisstop"};
    if (u.state != apu_running) return {1, "#emu_apuisidle"};
    if (!apu_has_entry(u, apu_entry_break)) return {apu_err_not_implemented, nullptr};
    apu_request r = simple_request(APU_REQ_BREAK);
    if (const int answer = apu_call(u, apu_entry_break, r); answer != 1) return {answer, nullptr};
    // Picks up the state and pc that the stop has left.
    apu_query_state(u);
    return {};
}

}  // namespace ksx
