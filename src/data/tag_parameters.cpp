/*
 * Works out which arguments and return values of a function can be stored by plain word stores,
 * and produces those stores. tag_function_values_of gathers the values from the symbol records,
 * tag_plan_slots gives the storable ones consecutive slots, and tag_store_words turns slots into
 * instructions. tag_slot_variable_of then describes a filled slot as a typed address range. The
 * slots point into the tag_function_values they were planned from, so that object must stay in
 * place while the plan is used.
 */
#include "data/tag_parameters.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "data/tag_words.h"
#include "symbols/register_location.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {
namespace {

// Type codes read here: aliases followed to the type itself; reals are
// the floating kind.
constexpr uint8_t type_signed = 2, type_unsigned = 3, type_real = 8, type_char = 18, type_boolean = 19;
constexpr uint8_t type_modifier = 28;
// The loaders' convention bit: arguments in registers.
constexpr uint32_t convention_register_arguments = 0x1;
constexpr uint32_t general_registers = 32;
constexpr int type_chain_limit = 64;

// Rounds up to whole words: 0 stays 0, 5 becomes 8.
uint32_t round4(uint32_t n) { return (n + 3) & ~3u; }

// Follows aliases and modifiers to the type beneath. The step limit ends the walk on a chain that
// loops, and an alias without a base is returned as it is.
const symdb_type* resolved(const symdb_type* t) {
    for (int guard = 0; t && guard < type_chain_limit; ++guard) {
        if ((t->code != symt_indirect && t->code != type_modifier) || !t->base) return t;
        t = static_cast<const symdb_type*>(t->base);
    }
    return t;
}

// The function the record belongs to, through its blocks.
const symdb_header* owning_function(const symdb_header* s) {
    // Only blocks are climbed through; if the first other ancestor is not a function, the result
    // is null.
    const symdb_header* p = s->parent;
    while (p && p->kind == symk_block) p = p->parent;
    return p && p->kind == symk_function ? p : nullptr;
}

// Compares by stored length, so "returned" does not pass for "return".
bool named(const symdb_header* s, const char* name) {
    const size_t n = std::strlen(name);
    return s->name && s->name_length == n && std::memcmp(s->name, name, n) == 0;
}

// The general registers that hold the variable, one per word; empty when
// it is not wholly in general registers.
std::vector<uint32_t> registers_of(symdb_state& st, const symdb_symbol& s, uint32_t size) {
    // Based or memory variables are refused even when the register flag is set too.
    if ((s.flags & (symf_register | symf_based | symf_memory)) != symf_register || s.form != symform_full) return {};
    if (s.start < register_location_base) {
        // A value wider than a register goes on in the next ones (a long
        // long in r3:r4).
        const uint32_t last = s.start + (size > 4 ? (size - 1) / 4 : 0);
        // For size 8 in r3, last is 3 + 7 / 4 = 4, giving r3 and r4. A run that would go past r31
        // is refused as a whole.
        if (last >= general_registers) return {};
        std::vector<uint32_t> out;
        for (uint32_t r = s.start; r <= last; ++r) out.push_back(r);
        return out;
    }
    // Starts from register_location_base on stand for a composed location, not a register number.
    // Each piece must be one full general register, since every entry later becomes one word
    // store.
    register_location_piece pieces[8];
    const size_t n = symdb_register_location(st, s.start, pieces, std::size(pieces));
    std::vector<uint32_t> out;
    for (size_t i = 0; i < n; ++i) {
        if (pieces[i].kind != rlk_register || pieces[i].size != 4 || pieces[i].reg >= general_registers) return {};
        out.push_back(pieces[i].reg);
    }
    return out;
}

tag_value value_of(symdb_state& st, const symdb_symbol& s) {
    tag_value v;
    v.name.assign(s.name ? s.name : "", s.name_length);
    v.type = s.type;
    const symdb_type* t = resolved(s.type);
    // A missing type or one without a positive size counts as one word, so the size is never 0.
    v.size = t && t->size > 0 ? uint32_t(t->size) : 4;
    v.floating = t && t->code == type_real;
    // Floating values keep an empty register list, which also bars them from the plan.
    if (!v.floating) v.registers = registers_of(st, s, v.size);
    return v;
}

bool live_at(const symdb_symbol& s, uint32_t pc) {
    // Records without a register or based range hold for the whole function. Otherwise both ends
    // of the range are included.
    if (s.form != symform_full || !(s.flags & (symf_register | symf_based))) return true;
    return pc >= s.location1 && pc <= s.location2;
}

// The calling convention of the language of the function's loaded file.
bool register_convention(const symdb_state& st, const symdb_symbol& function) {
    // The nearest enclosing module decides which loaded file is asked. Without a module the
    // current file is used, and an index outside the file table means no register convention.
    uint32_t file = st.files.current;
    for (const symdb_header* p = function.parent; p; p = p->parent)
        if (p->kind == symk_module || p->kind == symk_inc_module) {
            file = static_cast<const symdb_module*>(p)->loaded_file;
            break;
        }
    if (!st.files.entries || file >= st.files.count) return false;
    return (st.files.entries[file].word & convention_register_arguments) != 0;
}

}  // namespace

// A 4-byte result with parameters of 1 byte, 8 bytes floating and 8 bytes integer needs 4 + 4 + 4
// + 8 = 20 bytes.
uint32_t tag_parameter_need(const tag_function_values& f) {
    auto need = [](const tag_value& v) { return v.floating ? 4 : round4(v.size); };
    uint32_t n = f.has_result ? need(f.result) : 0;
    for (const tag_value& p : f.parameters) n += need(p);
    return n;
}

// From area 0x100, an int in r3 takes 0x100, a long long in r5:r6 takes 0x104 to 0x10B, and an int
// result takes 0x10C, so used is 16.
tag_slot_plan tag_plan_slots(const tag_function_values& f, uint32_t area) {
    tag_slot_plan plan;
    uint32_t at = area;
    if (f.register_convention) {
        int index = 0;
        for (const tag_value& p : f.parameters) {
            if (p.floating) continue;
            // Stack parameters count towards the eight as well; floating ones were skipped above
            // and do not.
            if (index++ >= tag_parameters_max) break;
            // The registers may not hold more words than the slot, or the stores would run into
            // the next slot.
            bool in_registers = !p.registers.empty() && p.registers.size() * 4 <= round4(p.size);
            for (uint32_t r : p.registers)
                if (r < tag_first_argument_register || r > tag_last_argument_register) in_registers = false;
            // Passed on the stack: nothing to store at the entry.
            if (!in_registers) continue;
            tag_slot s;
            s.address = at;
            s.size = round4(p.size);
            s.registers = p.registers;
            s.value = &p;
            plan.parameters.push_back(s);
            at += s.size;
        }
    }
    // The result follows the parameters and depends neither on the register convention nor on the
    // r3 to r10 range.
    if (f.has_result && !f.result.floating && !f.result.registers.empty() &&
        f.result.registers.size() * 4 <= round4(f.result.size)) {
        plan.has_result = true;
        plan.result.address = at;
        plan.result.size = round4(f.result.size);
        plan.result.registers = f.result.registers;
        plan.result.value = &f.result;
        at += plan.result.size;
    }
    plan.used = at - area;
    return plan;
}

// The base field stays 0, so the processor sign-extends the 16-bit address: slots must lie in the
// lowest or highest 32 KB of a 32-bit address space. Storing r5 at 0x104 gives 0x90A00104.
std::vector<uint32_t> tag_store_words(const std::vector<tag_slot>& slots) {
    std::vector<uint32_t> words;
    for (const tag_slot& s : slots)
        for (size_t i = 0; i < s.registers.size(); ++i)
            words.push_back(ppc_stw | s.registers[i] << 21 | ((s.address + 4 * uint32_t(i)) & 0xFFFFu));
    return words;
}

tag_slot_variable tag_slot_variable_of(symdb_state& st, const tag_slot& slot, bool little_endian) {
    tag_slot_variable v;
    const symdb_type* t = resolved(slot.value ? slot.value->type : nullptr);
    const uint32_t size = std::min(slot.value && slot.value->size ? slot.value->size : 4, slot.size);
    // In a big-endian slot at 0x100 a 2-byte value lies at 0x102 to 0x103; in a little-endian one
    // it starts at 0x100. The end address is inclusive.
    v.start = slot.address + (size < 4 && !little_endian ? 4 - size : 0);
    v.end = v.start + size - 1;
    symdb_type h{};
    const bool scalar = t && (t->code == type_signed || t->code == type_unsigned || t->code == type_real ||
                              t->code == type_char || t->code == type_boolean);
    if (scalar) {
        h.code = t->code;
        h.size = int32_t(size);
        v.type = symdb_add_type(st, h, t->name ? t->name : "", t->name ? t->name_length : 0);
        return v;
    }
    static constexpr const char* unsigned_names[] = {"unsigned char", "unsigned short", "unsigned int", "unsigned int",
                                                     "unsigned long long"};
    h.code = type_unsigned;
    h.size = int32_t(size);
    // The name goes by size while h.size keeps the true byte count: 3 bytes are called "unsigned
    // int" with size 3.
    const char* name = size <= 4 ? unsigned_names[size - 1] : unsigned_names[4];
    v.type = symdb_add_type(st, h, name, int(std::strlen(name)));
    return v;
}

tag_function_values tag_function_values_of(symdb_state& st, const symdb_symbol& function) {
    tag_function_values f;
    f.register_convention = register_convention(st, function);
    // A parameter with a location list has a record per range: the one
    // live at the entry says where the caller put it.
    std::vector<const symdb_symbol*> chosen;
    for (uint32_t i = 0; i < st.tables.locals.count; ++i) {
        const auto* s = st.tables.locals.at<symdb_symbol>(i);
        if (!s || s->kind != symk_variable || s->form == symform_minimal) continue;
        const symdb_header* fn = owning_function(s);
        // Functions are matched by start address, not by record identity.
        if (!fn || fn->start != function.start) continue;
        if (named(s, "return")) {
            // The first "return" record wins; later ones are ignored.
            if (!f.has_result) {
                f.has_result = true;
                f.result = value_of(st, *s);
            }
            continue;
        }
        if (!(s->flags & 0x80)) continue;
        bool replaced = false;
        for (const symdb_symbol*& c : chosen)
            if (c->name_length == s->name_length && std::memcmp(c->name, s->name, s->name_length) == 0) {
                // A record live at the entry takes the place of one that is not, in the same
                // position, so declaration order survives.
                if (!live_at(*c, function.start) && live_at(*s, function.start)) c = s;
                replaced = true;
            }
        if (!replaced) chosen.push_back(s);
    }
    for (const symdb_symbol* s : chosen) {
        tag_value v = value_of(st, *s);
        // Registers valid only later in the function say nothing about the entry. Clearing them
        // keeps the parameter out of the plan, while tag_parameter_need still counts it.
        if (!live_at(*s, function.start)) v.registers.clear();
        f.parameters.push_back(std::move(v));
    }
    return f;
}

}  // namespace ksx
