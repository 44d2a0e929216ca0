/*
 * Patches PowerPC code in target memory so that entering or leaving a function writes to a tag
 * address. tag_patch_function replaces the first instruction, and on request the plain returns, by
 * branches to stubs that store the tag, optionally store parameters or the result, and run the
 * displaced instruction. The range command places the areas, patches function by function, adds
 * labels and breakpoints, and keeps the old bytes in st.tags for a later untag. The single-address
 * command uses the same patcher without that undo list. Rerouting is separate and rewrites the
 * targets of existing branches in place.
 */
#include "data/function_tags.h"

#include <algorithm>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/recovery.h"
#include "core/timing.h"
#include "data/data_state.h"
#include "data/range_access.h"
#include "data/tag_parameters.h"
#include "debug/address_classes.h"
#include "debug/breakpoints.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/step_services.h"
#include "debug/target_memory.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_delete.h"
#include "symbols/symdb_state.h"
#include "symbols/symdb_user.h"

namespace ksx {
namespace {

constexpr uint32_t read_piece = 4096;
// A function with more direct branch targets than this is refused as not taggable, which bounds
// the check against the patched regions.
constexpr size_t branch_targets_max = 1000;
constexpr uint32_t tag_scan_max = 100;  // Data.TAG scans and stubs at most this much
// Stubs below far_low or above far_high are reached by absolute branches, those between by
// relative ones. An absolute branch holds a signed 26-bit address, so it covers the lowest and the
// highest 32 MB.
constexpr uint32_t far_low = 0x2000000u, far_high = 0xFDFFFFFFu;
// The combined type is 128 + 32, so it contains the bit of bp_alpha.
constexpr uint32_t bp_alpha = 32, bp_beta = 64, bp_alpha_charly = 160;
constexpr const char* tags_program = "(tags)";
constexpr const char* tags_program_name = "tags";

// Byte order 1 takes the first byte as the lowest: 12 34 56 78 reads as 0x78563412, and as
// 0x12345678 otherwise. store_word is the exact reverse, so instruction words can be handled as
// numbers in between.
uint32_t load_word(debugger_state& d, const uint8_t* p) {
    return target_byte_order(d) == 1 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                                     : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void store_word(debugger_state& d, uint8_t* p, uint32_t w) {
    for (int i = 0; i < 4; ++i) p[target_byte_order(d) == 1 ? i : 3 - i] = uint8_t(w >> (8 * i));
}

// Whole words read in pieces of at most 4 KB, aligned to 8.
int read_code(debugger_state& d, const address_value& a, uint32_t length, std::vector<uint8_t>& out) {
    // The buffer is zeroed to full size first; after a failed read the part not reached stays
    // zero, so the result has to be checked before the bytes are used.
    out.assign(length, 0);
    uint32_t done = 0;
    while (done < length) {
        const uint32_t at = a.offset + done;
        // The first piece is shortened so that the next starts on a multiple of 8: from 0x1004 it
        // takes 4092 bytes and ends at 0x2000.
        const uint32_t to_boundary = read_piece - (at & 7);
        const uint32_t n = std::min(length - done, to_boundary);
        address_value p = a;
        p.offset = at;
        const int r = mem_read(d, p, n, 4, out.data() + done);
        if (r != link_result_done) return r;
        done += n;
    }
    return link_result_done;
}

int write_code(debugger_state& d, const address_value& a, const std::vector<uint8_t>& bytes) {
    link_request* failed = mem_write_checked(d, a, uint32_t(bytes.size()), 4, bytes.data());
    // The checked write hands back the failed request, or null on success; its error is recorded
    // here so that a caller can raise it later.
    if (failed) emu_set_error_from_reply(d, link_result(*failed), failed);
    return failed ? int(link_result(*failed)) : link_result_done;
}

// An instruction whose meaning depends on where it stands (or that the
// decoder does not know) cannot be moved into a stub.
bool special(const step_decoded& x) {
    return x.length == 0 || (x.flow & (sfl_branch | sfl_return | sfl_call | sfl_unknown)) != 0;
}
// Conditional returns and returns that also call are left out. An exit stub has nothing behind the
// return, so a return that is not taken would run past the stub's end.
bool plain_return(const step_decoded& x) {
    return x.length == 4 && (x.flow & sfl_return) && !(x.flow & (sfl_indirect_cond | sfl_direct_cond | sfl_call));
}

struct scanned {
    uint32_t address;
    uint32_t word;
    step_decoded decoded;
};

// One stretch of the function to overwrite, with the instruction words of the stub that runs in
// its place.
struct region_plan {
    uint32_t start, end;  // [start, end)
    bool entry;
    std::vector<uint32_t> stub;
};

// The relative form relies on 32-bit wrap: a stub below the patched address gives a large unsigned
// difference whose masked bits are the negative displacement.
uint32_t branch_to(uint32_t from, uint32_t to, bool absolute) {
    return absolute ? ppc_branch | ppc_branch_absolute | (to & ppc_branch_field)
                    : ppc_branch | ((to - from) & ppc_branch_field);
}

}  // namespace

// Forgets the saved bytes without writing them back, so untag calls it last.
void function_tags_reset(function_tag_state& t) { t = function_tag_state{}; }

bool reroute_word(uint32_t word, uint32_t at, uint32_t to, uint32_t* out) {
    // Conditional branches have another opcode and are refused, and *out is left untouched on
    // either refusal.
    if ((word & 0xFC000000u) != ppc_branch) return false;
    // Addresses wrap: the displacement is the 32-bit difference.
    const int64_t displacement = int32_t(to - at);
    // The limits are those of a signed 26-bit displacement that is a multiple of 4.
    if (displacement < -0x2000000 || displacement > 0x1FFFFFC) return false;
    *out = (uint32_t(displacement) & ppc_branch_field) | (word & 0xFC000001u);
    // The opcode and the link bit are kept and the absolute bit is dropped, so the result is
    // relative. 0x48000101 at 0x1000 sent to 0x3000 becomes 0x48002001, still a call.
    return true;
}

// Reads and decodes the function, plans the regions, checks them and only then writes, so a
// refusal other than a memory error leaves the target unchanged. A memory error midway leaves the
// earlier regions patched. r.code moves past each finished stub, which tells the caller where the
// next may start.
int tag_patch_function(debugger_state& d, tag_request& r, std::vector<tag_region>* regions, int* patched) {
    const bool absolute = r.code < far_low || r.code > far_high;
    // The store word takes just the low 16 bits of a tag address, so addresses it cannot express
    // are refused first.
    if (!tag_address_reachable(r.entry_tag) || (r.exit_tags && !tag_address_reachable(r.exit_tag)))
        return tag_unreachable;
    if (r.end < r.start.offset) return tag_not_taggable;
    // The end is inclusive and is rounded up to a whole word: a difference of 0x0D becomes 0x0F,
    // giving a length of 16.
    const uint32_t length = ((r.end - r.start.offset) | 3) + 1;
    std::vector<uint8_t> code;
    if (read_code(d, r.start, length, code) != link_result_done) return tag_memory_error;
    std::vector<scanned> insns;
    std::vector<uint32_t> targets;
    for (uint32_t at = 0; at + 4 <= length; at += 4) {
        scanned s{r.start.offset + at, load_word(d, code.data() + at), {}};
        s.decoded = d.steps.decode(d, s.address, r.start.mode, code.data() + at, 4);
        if (s.decoded.length == 0) s.decoded.flow |= sfl_unknown;
        // Direct targets are gathered for the later check that none of them points into the middle
        // of a patched region.
        if ((s.decoded.flow & (sfl_direct | sfl_direct_cond)) && s.decoded.target) {
            if (targets.size() >= branch_targets_max) return tag_not_taggable;
            targets.push_back(s.decoded.target);
        }
        insns.push_back(s);
    }
    // The first instruction moves into the stub and runs at another address, so one that branches,
    // returns, calls or is unknown rules the function out.
    if (insns.empty() || special(insns.front().decoded)) return tag_not_taggable;
    std::vector<region_plan> plans;
    const uint32_t entry_end = r.start.offset + 4;
    {
        region_plan p{r.start.offset, entry_end, true, {}};
        // At entry the tag is stored before the parameters, and the displaced instruction runs
        // after both, so the stores see the registers as the caller left them. Without parameters
        // the stub is three words, 12 bytes.
        p.stub.push_back(ppc_stb_r0 | (r.entry_tag & 0xFFFF));
        p.stub.insert(p.stub.end(), r.entry_stores.begin(), r.entry_stores.end());
        p.stub.push_back(insns.front().word);
        p.stub.push_back(ppc_branch | ppc_branch_absolute | (entry_end & ppc_branch_field));
        plans.push_back(p);
    }
    if (r.exit_tags) {
        // The search starts at the second instruction, since the first already belongs to the
        // entry region.
        for (size_t i = 1; i < insns.size(); ++i) {
            if (!plain_return(insns[i].decoded)) continue;
            // The region reaches back to an instruction boundary 4 bytes
            // before the return's end: the return itself.
            const uint32_t start = insns[i].address;
            if (start < entry_end) return tag_not_taggable;
            region_plan p{start, start + 4, false, {}};
            // At exit the result is stored before the tag, so it is in its slot when the tag is
            // written. The moved return ends the stub, and no branch back is needed.
            p.stub = r.exit_stores;
            p.stub.push_back(ppc_stb_r0 | (r.exit_tag & 0xFFFF));
            p.stub.push_back(insns[i].word);
            plans.push_back(p);
        }
    }
    uint64_t needed = 0;
    for (const region_plan& p : plans) needed += p.stub.size() * 4;
    // code_end is inclusive: 12 bytes at 0x1000 fit when it is 0x100B, as 0x100C does not exceed
    // 0x100C. The 64-bit sums keep an area at the top of memory from wrapping.
    if (uint64_t(r.code) + needed > uint64_t(r.code_end) + 1) return tag_overflow;
    for (const region_plan& p : plans)
        for (uint32_t t : targets)
            if (t > p.start && t < p.end) return tag_not_taggable;
    for (const region_plan& p : plans) {
        address_value stub_at = r.start;
        stub_at.offset = r.code;
        std::vector<uint8_t> stub(p.stub.size() * 4);
        for (size_t i = 0; i < p.stub.size(); ++i) store_word(d, stub.data() + 4 * i, p.stub[i]);
        // The stub is written before the branch that leads to it, so a failure here leaves this
        // region of the function as it was.
        if (write_code(d, stub_at, stub) != link_result_done) return tag_memory_error;
        address_value region_at = r.start;
        region_at.offset = p.start;
        std::vector<uint8_t> old(code.begin() + (p.start - r.start.offset), code.begin() + (p.end - r.start.offset));
        // The old bytes are saved before the patch is written, so a write that fails halfway can
        // still be undone by untag.
        if (regions) regions->push_back({region_at, old});
        std::vector<uint8_t> patch(p.end - p.start, 0);
        store_word(d, patch.data(), branch_to(p.start, r.code, absolute));
        if (write_code(d, region_at, patch) != link_result_done) return tag_memory_error;
        r.code += uint32_t(stub.size());
        if (patched) ++*patched;
    }
    return tag_patched;
}

namespace {

struct tag_options {
    bool intr = false;
    bool parameter = false;
};

// The values 1 and 2 are what take_tag_option tests; a new option needs an entry here and a case
// there.
constexpr command_record tag_option_table[] = {
    cmd_header(),
    cmd_value("INTR", 1),
    cmd_value({"P", "PARAMETER"}, 2),
    cmd_end(),
};

void take_tag_option(void* c, uint32_t v) {
    auto& o = *static_cast<tag_options*>(c);
    if (v == 1) o.intr = true;
    if (v == 2) o.parameter = true;
}

// Undoes the patches of the "(tags)" program, newest first.
void untag(data_state& st, debugger_state& d) {
    // The order matters when two functions share code: the bytes saved by the later patch may
    // contain the earlier one, so the earliest saved bytes must be written last.
    function_tag_state& t = st.tags;
    for (auto it = t.regions.rbegin(); it != t.regions.rend(); ++it) {
        link_request* failed = mem_write_checked(d, it->address, uint32_t(it->bytes.size()), 4, it->bytes.data());
        // A failed write is recorded and the loop goes on, so the other regions are still
        // restored.
        if (failed) emu_set_error_from_reply(d, link_result(*failed), failed);
        link_poll_throttled();
    }
    if (t.active && st.symbols) symdb_delete_user_program(*st.symbols, tags_program_name);
    function_tags_reset(t);
}

std::string function_name(const symdb_symbol* f) {
    return f->name ? std::string(f->name, f->name_length) : std::string();
}

// The functions whose start lies in [first, last] (same space as the range).
std::vector<const symdb_symbol*> functions_in(const symdb_state& sy, const address_span& s) {
    // Both ends of the range count. The result is sorted by start address, so tags are handed out
    // in rising code order whatever the order of the symbol table.
    std::vector<const symdb_symbol*> out;
    const symtab_table& t = sy.tables.functions;
    for (uint32_t i = 0; i < t.count; ++i) {
        const auto* f = t.at<symdb_symbol>(i);
        if (f->start >= s.start.offset && f->start <= s.end.offset) out.push_back(f);
    }
    std::sort(out.begin(), out.end(), [](const symdb_symbol* a, const symdb_symbol* b) { return a->start < b->start; });
    return out;
}

// The function that starts at the address; null when none.
const symdb_symbol* function_starting_at(const symdb_state& sy, uint32_t address) {
    const symtab_table& t = sy.tables.functions;
    for (uint32_t i = 0; i < t.count; ++i) {
        const auto* f = t.at<symdb_symbol>(i);
        if (f->start == address) return f;
    }
    return nullptr;
}

}  // namespace

namespace {

// Where the tags and the parameter area go (the tag areas hold two bytes
// per function, the parameter area its size).
struct tag_areas {
    // Both ends of the code area are inclusive, and parameters stays 0 when no parameter area is
    // placed.
    uint32_t code = 0, code_end = 0;
    uint32_t entry_tag = 0, exit_tag = 0;
    uint32_t parameters = 0;
};

// Without an entry area the tags and parameters are cut from the end of the code area, and
// code_end shrinks to just before them. With one, tags go there and the code area stays whole. An
// exit area moves the exit tags out, otherwise each follows its entry tag. An area that is too
// small raises an error before any patching starts.
tag_areas place_tag_areas(const address_span& code_area, const std::vector<address_span>& entry_area,
                          const std::vector<address_span>& exit_area, const std::vector<address_span>& parameter_area,
                          uint32_t count, uint32_t parameter_size) {
    tag_areas a;
    a.code = (code_area.start.offset + 3) & ~3u;
    a.code_end = code_area.end.offset;
    const uint64_t tags = 2ull * count;
    // The parameter area at the end of a range, rounded down to 4.
    auto at_end = [&](uint32_t first, uint32_t last, uint64_t below) {
        // Signed 64-bit arithmetic makes a size larger than the range come out below `first`,
        // where unsigned values would wrap and pass the test. `below` reserves room for tags at
        // the range's start.
        const int64_t p = (int64_t(last) - int64_t(parameter_size) + 1) & ~int64_t(3);
        if (p < int64_t(first) + int64_t(below)) raise_message("#emu_dtagover");
        return uint32_t(p);
    };
    const bool explicit_parameters = !parameter_area.empty();
    if (explicit_parameters) {
        a.parameters = parameter_area.front().start.offset;
        if (parameter_area.front().length() < parameter_size) raise_message("#emu_dtagover");
    }
    if (entry_area.empty()) {
        // For code 0x1000 to 0x1FFF and 10 functions, 20 tag bytes and 8 more are taken off and
        // the result is rounded down to 0x1FE0. Exit tags then start at 0x1FE1 and code_end
        // becomes 0x1FDF.
        int64_t e = (int64_t(a.code_end) - int64_t(tags) - 8) & ~int64_t(3);
        if (!explicit_parameters) {
            e -= parameter_size;
            if (parameter_size) a.parameters = at_end(a.code, a.code_end, 0);
        }
        if (e < int64_t(a.code)) raise_message("#emu_dtagover");
        a.entry_tag = uint32_t(e);
        a.exit_tag = a.entry_tag + 1;
        a.code_end = a.entry_tag - 1;
        return a;
    }
    const address_span& entries = entry_area.front();
    a.entry_tag = entries.start.offset;
    const bool interleaved = exit_area.empty();
    if (entries.length() < tags) raise_message("#emu_dtagover");
    if (interleaved) {
        a.exit_tag = a.entry_tag + 1;
    } else {
        a.exit_tag = exit_area.front().start.offset;
        // Separate exit tags need the full two bytes per function as well, because both tag
        // addresses advance by 2.
        if (exit_area.front().length() < tags) raise_message("#emu_dtagover");
    }
    // The parameters share the entry area from its other end, and the bytes used by tags are kept
    // free.
    if (!explicit_parameters && parameter_size) a.parameters = at_end(entries.start.offset, entries.end.offset, tags);
    return a;
}

// First and last byte of each slot are tested, as a slot could begin inside the reachable
// addresses and end outside them.
bool slots_reachable(const tag_slot_plan& plan) {
    for (const tag_slot& s : plan.parameters)
        if (!tag_address_reachable(s.address) || !tag_address_reachable(s.address + s.size - 1)) return false;
    return !plan.has_result ||
           (tag_address_reachable(plan.result.address) && tag_address_reachable(plan.result.address + plan.result.size - 1));
}

// Records of the stored values in "(tags)": "function.parameter" and
// "function.return".
void add_slot_records(data_state& st, debugger_state& d, const std::string& function, const tag_slot& slot,
                      uint32_t access_class) {
    // The variable's bounds depend on the byte order, since a value smaller than its slot lies at
    // a different end of it.
    const tag_slot_variable v = tag_slot_variable_of(*st.symbols, slot, target_byte_order(d) == 1);
    const std::string name = function + "." + slot.value->name;
    symdb_user_add_variable(*st.symbols, v.start, access_class, v.end, v.type, name.c_str());
}

}  // namespace

void data_tagfunc_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    // The five lists are positional, so they must be read in this order; functions and code are
    // required, the others may be empty.
    const std::vector<address_span> functions = read_address_ranges(d);
    const std::vector<address_span> code_area = read_address_ranges(d);
    const std::vector<address_span> entry_area = read_address_ranges(d);
    const std::vector<address_span> exit_area = read_address_ranges(d);
    const std::vector<address_span> parameter_area = read_address_ranges(d);
    tag_options o;
    read_slash_options(tag_option_table, take_tag_option, &o);
    if (args_end() == exec_preview) return;
    if (functions.empty() || code_area.empty()) raise_cmd_error("##cbf_nomorearg");
    if (!st.symbols) raise_message("##notimp");
    // The old patches must go first: a function still patched begins with a branch, which
    // tag_patch_function refuses to move.
    untag(st, d);
    const address_span& range = functions.front();
    const std::vector<const symdb_symbol*> list = functions_in(*st.symbols, range);
    const uint32_t count = uint32_t(list.size());
    // With parameters: what the symbols say of each function, and the area
    // all of them could need.
    std::vector<tag_function_values> values;
    uint32_t parameter_size = 0;
    if (o.parameter) {
        uint32_t needs = 0;
        for (const symdb_symbol* f : list) {
            values.push_back(tag_function_values_of(*st.symbols, *f));
            needs += tag_parameter_need(values.back());
        }
        parameter_size = tag_parameter_area_size(needs);
    }
    const tag_areas areas = place_tag_areas(code_area.front(), entry_area, exit_area, parameter_area, count,
                                            parameter_size);
    uint32_t code = areas.code;
    const uint32_t code_end = areas.code_end;
    uint32_t entry_tag = areas.entry_tag, exit_tag = areas.exit_tag;
    const uint32_t exit_step = 2;
    uint32_t parameter_at = areas.parameters;
    // From here on the symbol program is open, so the error exits in the loop finish it before
    // they raise.
    symdb_user_begin(*st.symbols, tags_program);
    // Set before the first patch, so that the next untag also removes the program of a run that
    // was aborted.
    st.tags.active = true;
    int regions = 0, failed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const symdb_symbol* f = list[i];
        // A function inside the range is tagged only when it starts 64
        // bytes or more before the range's end.
        if (uint64_t(f->start) + 64 > range.end.offset) continue;
        tag_request r;
        r.start = range.start;
        r.start.offset = f->start;
        r.end = f->end;
        r.code = code;
        r.code_end = code_end;
        r.entry_tag = entry_tag;
        r.exit_tag = exit_tag;
        tag_slot_plan plan;
        int result = tag_patched;
        if (o.parameter) {
            // Slots are planned from the current position, but the position moves on only after a
            // successful patch, so a refused function uses no parameter space.
            plan = tag_plan_slots(values[i], parameter_at);
            if (!slots_reachable(plan)) result = tag_unreachable;
            r.entry_stores = tag_store_words(plan.parameters);
            if (plan.has_result) r.exit_stores = tag_store_words({plan.result});
        }
        if (result == tag_patched) result = tag_patch_function(d, r, &st.tags.regions, &regions);
        // The command stops here, but regions patched so far remain in st.tags and can be undone.
        if (result == tag_memory_error) {
            symdb_finish_program(*st.symbols);
            emu_raise_pending_error(d);
            emu_raise_error(d, emu_err_bus_error);
        }
        if (result == tag_overflow || result == tag_unreachable) {
            symdb_finish_program(*st.symbols);
            raise_message(result == tag_overflow ? "#emu_dtagover" : "#emu_dtagaddr");
        }
        // This concerns one function alone, so it is counted and the loop goes on, while a full
        // area or an unreachable address ends the command.
        if (result == tag_not_taggable) {
            msg_set_param(0, function_name(f));
            msg_show_warning("#emu_dtagnots");
            ++failed;
        } else {
            code = r.code;
            address_value at = range.start;
            at.offset = entry_tag;
            const std::string name = function_name(f);
            // The label gives the tag address the function's name, so a recorded write to it can
            // be read as that function.
            symdb_user_add_label(*st.symbols, entry_tag, range.start.mode, name.c_str());
            for (const tag_slot& s : plan.parameters) add_slot_records(st, d, name, s, class_d);
            if (plan.has_result) add_slot_records(st, d, name, plan.result, class_d);
            parameter_at += plan.used;
            // A failing breakpoint does not stop the command.
            try {
                bp_add_types(d, at, at, o.intr ? bp_alpha_charly : bp_alpha);
            } catch (const command_abort&) {
            }
            try {
                address_value e = at;
                e.offset = exit_tag;
                bp_add_types(d, e, e, bp_beta);
            } catch (const command_abort&) {
            }
        }
        // Tags advance even for a refused function, in line with the two bytes reserved for each.
        // With entry tags from 0x2000, the first function has 0x2000 and 0x2001 and the next
        // 0x2002 and 0x2003.
        entry_tag += 2;
        exit_tag += exit_step;
        if (check_user_break()) {
            symdb_finish_program(*st.symbols);
            print_interrupted();
            raise_message(nullptr);
        }
    }
    symdb_finish_program(*st.symbols);
    if (o.parameter) {
        st.tags.parameters = true;
        // An area without used slots gets no breakpoint. parameter_at points behind the last slot,
        // so the inclusive end is one less.
        if (parameter_at > areas.parameters) {
            st.tags.parameter_first = areas.parameters;
            st.tags.parameter_last = parameter_at - 1;
            address_value first = range.start, last = range.start;
            first.mode = last.mode = class_d;
            first.offset = st.tags.parameter_first;
            last.offset = st.tags.parameter_last;
            try {
                bp_add_types(d, first, last, bp_alpha);
            } catch (const command_abort&) {
            }
        }
    }
    msg_show_info(("program patched at " + std::to_string(regions) + " locations, failed for " +
                   std::to_string(failed) + " functions.")
                      .c_str());
}

void data_untagfunc_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    if (args_end() == exec_preview) return;
    untag(st, d);
}

void data_tag_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    address_value at{}, code{}, tag{};
    const bool a = read_optional_address(d, at);
    const bool c = read_optional_address(d, code);
    const bool t = read_optional_address(d, tag);
    tag_options o;
    read_slash_options(tag_option_table, take_tag_option, &o);
    if (args_end() == exec_preview) return;
    if (!a || !c || !t) raise_cmd_error("##cbf_nomorearg");
    tag_request r;
    r.start = at;
    // The scan covers 100 bytes, 25 instruction words, unless the parameter option replaces this
    // end by the function's own.
    r.end = at.offset + tag_scan_max - 1;
    // The start is rounded up but the end counts from the address given: 0x1002 allows stubs from
    // 0x1004 to 0x1065.
    r.code = (code.offset + 3) & ~3u;
    r.code_end = code.offset + tag_scan_max - 1;
    r.entry_tag = tag.offset;
    r.exit_tag = tag.offset + 1;
    r.exit_tags = false;
    // With parameters: the function that starts at the address stores its
    // register parameters in slots after the tag; its returns are patched
    // too, storing the return value into its slot and the byte of the exit
    // tag (the tag address + 1) before they return.
    const symdb_symbol* function = nullptr;
    tag_function_values values;
    tag_slot_plan plan;
    if (o.parameter) {
        if (!st.symbols) raise_message("##notimp");
        function = function_starting_at(*st.symbols, at.offset);
        if (!function) raise_message("##sym_notfunc");
        values = tag_function_values_of(*st.symbols, *function);
        // The two tag bytes come first and the slots follow at the next multiple of 4: a tag at
        // 0x2000 puts them at 0x2004.
        plan = tag_plan_slots(values, (tag.offset + 2 + 3) & ~3u);
        if (!slots_reachable(plan)) raise_message("#emu_dtagaddr");
        r.entry_stores = tag_store_words(plan.parameters);
        // A symbol whose end lies before its start gives no usable extent, so the returns are then
        // left alone.
        if (function->end >= function->start) {
            r.end = function->end;
            r.exit_tags = true;
            if (plan.has_result) r.exit_stores = tag_store_words({plan.result});
        }
    }
    // No undo list is passed, so Data.TAG patches are not among the regions that untag restores.
    const int result = tag_patch_function(d, r, nullptr, nullptr);
    if (result == tag_memory_error) {
        emu_raise_pending_error(d);
        emu_raise_error(d, emu_err_bus_error);
    }
    if (result == tag_overflow) raise_message("#emu_dtagover");
    if (result == tag_unreachable) raise_message("#emu_dtagaddr");
    if (result == tag_not_taggable) {
        msg_set_param(0, "user defined");
        msg_show_warning("#emu_dtagnots");
        return;
    }
    // Without slots there is nothing to record, and the symbol program is not opened.
    if (!function || (plan.parameters.empty() && !plan.has_result)) return;
    // The slots' variable records join the "(tags)" program.
    if (st.tags.active) symdb_user_open(*st.symbols, tags_program);
    else symdb_user_begin(*st.symbols, tags_program);
    st.tags.active = true;
    const std::string name = function_name(function);
    for (const tag_slot& slot : plan.parameters) add_slot_records(st, d, name, slot, class_d);
    if (plan.has_result) add_slot_records(st, d, name, plan.result, class_d);
    symdb_finish_program(*st.symbols);
    const uint32_t first = plan.parameters.empty() ? plan.result.address : plan.parameters.front().address;
    const uint32_t last = first + plan.used - 1;
    if (!st.tags.parameters) {
        st.tags.parameter_first = first;
        st.tags.parameter_last = last;
    } else {
        // A further call widens the known area to span both: 0x2004 to 0x200B and 0x3000 to 0x3007
        // give 0x2004 to 0x3007, the gap included.
        st.tags.parameter_first = std::min(st.tags.parameter_first, first);
        st.tags.parameter_last = std::max(st.tags.parameter_last, last);
    }
    st.tags.parameters = true;
}

void data_reroute_command(data_state&, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    const std::vector<address_span> range = read_address_ranges(d);
    address_value from{}, to{};
    const bool f = read_optional_address(d, from);
    const bool t = read_optional_address(d, to);
    const std::vector<address_span> excluded = read_address_ranges(d);
    if (args_end() == exec_preview) return;
    if (range.empty() || !f || !t) raise_cmd_error("##cbf_nomorearg");
    const address_span& s = range.front();
    int patched = 0, failed = 0;
    // The start is rounded down to a word. Both ends are held in 64 bits so that last + 1 does not
    // wrap for a range that reaches 0xFFFFFFFF.
    const uint64_t first = s.start.offset & ~3u, last = s.end.offset;
    const uint64_t total = last >= first ? last - first + 1 : 0;
    std::vector<uint8_t> code;
    for (uint64_t at = first; at + 4 <= last + 1;) {
        // Whole words only: with 7 bytes left, n is 4 and the rest is not examined.
        const uint32_t n = uint32_t(std::min<uint64_t>(read_piece, (last + 1 - at) & ~uint64_t(3)));
        if (!n) break;
        address_value a = s.start;
        a.offset = uint32_t(at);
        if (read_code(d, a, n, code) != link_result_done) raise_transfer_error(d);
        progress_show_and_poll(progress_percent(at - first, total), "Patching code...");
        for (uint32_t i = 0; i + 4 <= n; i += 4) {
            const uint32_t address = uint32_t(at) + i;
            // Branches in the excluded range keep their target, for example those of a wrapper
            // that must still reach the old routine. Just the first range given is used.
            if (!excluded.empty() && address >= excluded.front().start.offset &&
                address <= excluded.front().end.offset)
                continue;
            const step_decoded x = d.steps.decode(d, address, s.start.mode, code.data() + i, 4);
            // The decoded target must equal the old address exactly; a branch to any other place
            // in that routine is left alone.
            if (!(x.flow & sfl_branch) || x.target != from.offset) continue;
            uint32_t word = load_word(d, code.data() + i), replaced = 0;
            // Conditional branches and targets out of reach cannot be rewritten in one word, so
            // they are reported and counted while the search continues.
            if (!reroute_word(word, address, to.offset, &replaced)) {
                msg_set_param(0, hex_digits(address, 8));
                msg_show_warning("#emu_dredirnots");
                ++failed;
                continue;
            }
            std::vector<uint8_t> bytes(4);
            store_word(d, bytes.data(), replaced);
            address_value w = s.start;
            w.offset = address;
            // Each branch is written as soon as it is found, so an error or a break leaves the
            // earlier ones rerouted.
            if (write_code(d, w, bytes) != link_result_done) raise_transfer_error(d);
            ++patched;
        }
        at += n;
        stop_on_user_break();
    }
    std::string text = "program patched at " + std::to_string(patched) + " locations";
    if (failed) text += ", failed for " + std::to_string(failed) + " locations";
    msg_show_info((text + ".").c_str());
}

}  // namespace ksx
