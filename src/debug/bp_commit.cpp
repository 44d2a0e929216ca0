/*
 * Turns the main breakpoint list into what the target and its debug hardware carry out. bp_apply
 * drives it: the records are sorted, each enabled one gets one realisation, the on-chip and
 * hardware lists are derived from them and offered to the core's handlers, software breakpoints
 * are written into code, and the address index is rebuilt. The result stays in the store's
 * validity, negative for a refused commit. bp_apply_to_running comes after bp_apply, reads that
 * validity, and either takes removed breakpoints out of the running target or rolls the list back.
 * Code patches go through breakpoint_code_access, which also serves compressed code.
 */
#include "debug/bp_commit.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

#include "core/message.h"
#include "debug/core_backend.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/onchip_handlers.h"
#include "debug/run_control.h"
#include "debug/system_modes.h"
#include "debug/target_memory.h"

namespace ksx {
namespace {

// Bounds both check loops, so a handler that keeps answering bhr_again ends as bhr_no_comparator
// instead of holding the commit forever.
constexpr int handler_calls_max = 10;
constexpr uint32_t hw_onchip_program = bf_local_40000 | bf_local_100000;  // back-ends whose Program breakpoints go on-chip
constexpr uint64_t flash_families = cff_5xx | cff_8xx;
constexpr int flash_comparators = 4;

bool running(const debugger_state& d) { return d.target.run_state != run_stopped; }

// Silences only the messages that go through here; those bp_apply passes straight to
// msg_show_error_stop_script appear in the quiet modes too.
void show(int mode, const char* key) {
    if (!(mode & (bcm_quiet | bcm_quiet_try))) msg_show_error_stop_script(key);
}

uint32_t realisation_of(const breakpoint_record& r) { return r.state & bps_realisation; }

// Replaces the realisation bits as a group, so a record does not keep its former kind beside the
// new one; the other state bits stay as they were.
void set_realisation(breakpoint_record& r, uint8_t bits) {
    r.state = uint8_t((r.state & ~bps_realisation) | bits);
}

// A record flagged is_range does not count even when both ends are equal, so a range 0x100--0x100
// is treated as a range.
bool single_address(const breakpoint_record& r) { return !r.is_range && r.start.offset == r.end.offset; }

// --- classification ------------------------------------------------------------------------

void mark_used(breakpoint_store& s, const breakpoint_record& r) {
    if ((r.options & bpo_actions) || (r.types & bpt_markers)) s.columns |= bpc_actions;
    if (r.options & bpo_column_flags) s.columns |= bpc_options;
    if (r.options & bpo_task) s.columns |= bpc_task;
    // A negative index means the record has no entry, and an index past the table is ignored; the
    // same holds for the three tables below.
    if (r.counter >= 0 && size_t(r.counter) < s.counters.size()) {
        s.counters[size_t(r.counter)].in_use = 1;
        s.columns |= bpc_counter;
    }
    if (r.data_condition >= 0 && size_t(r.data_condition) < s.main.conditions.entries.size()) {
        data_value_condition& c = s.main.conditions.entries[size_t(r.data_condition)];
        c.used = 1;
        // A disabled record gets no realisation, so nothing later would mark its condition as
        // realised, and the last check of bp_apply would refuse the commit with #emu_noshard.
        if (bp_disabled(r)) c.realised = 1;
        s.columns |= bpc_data;
    }
    if (r.condition >= 0 && size_t(r.condition) < s.conditions.size()) {
        s.conditions[size_t(r.condition)].in_use = 1;
        s.columns |= bpc_condition;
    }
    if (r.command >= 0 && size_t(r.command) < s.commands.size()) {
        s.commands[size_t(r.command)].in_use = 1;
        s.columns |= bpc_command;
    }
}

// Only a Program breakpoint can become a code patch; other types get bps_mark, which software_side
// passes over.
uint8_t soft_or_mark(const breakpoint_record& r) { return (r.types & bpt_program) ? bps_soft : bps_mark; }

// The first rule that fits wins: the record's own options, then the store's choice per type, then
// actions, then what target, map and back-end demand. A Program record with bpo_soft therefore
// stays software even when select_onchip names Program. Such a choice is not tested for
// feasibility here: a range with bpo_soft becomes bps_soft, and step 9 of bp_apply refuses it with
// #emu_norsoft.
uint8_t classify(debugger_state& d, const breakpoint_record& r) {
    const breakpoint_store& s = d.bp;
    const uint32_t hw = d.backend.flags;
    if (r.options & bpo_onchip) return bps_onchip;
    if (r.options & bpo_hard) return bps_hard;
    if (r.options & bpo_soft) return soft_or_mark(r);
    if (r.types & s.select_onchip) return bps_onchip;
    if (r.types & s.select_hard) return bps_hard;
    if (r.types & s.select_soft) return soft_or_mark(r);
    if (r.options & bpo_actions) return bps_onchip;
    const bool program = r.types & bpt_program;
    if (program && running(d) && s.services.soft_sequences_on(d)) return bps_onchip;
    if (!(r.types & bpt_markers) && (s.services.map_attributes(d, r.start) & map_attr_breakpoints_onchip))
        return bps_onchip;
    if (r.types & s.forced_onchip_types) return bps_onchip;
    if (program) {
        // A software patch covers one address, so a Program range needs comparators.
        if (!single_address(r)) return bps_onchip;
        if ((r.options & bpo_run_control) && s.services.flash_state(d) == flash_state_auto && s.services.stepping(d))
            return bps_onchip;
        if (hw & hw_onchip_program) return bps_onchip;
        return bps_soft;
    }
    if (((r.types & bpt_markers) && (hw & bf_ice)) || (r.types & s.default_hard_types)) return bps_hard;
    if (r.types & bpt_markers) return bps_mark;
    return bps_onchip;
}

// Needs the sorted list of bp_sort_main, and collects on the way which columns, spot records and
// software or mark types are present. Step 7 of bp_apply uses soft_types.
void classify_all(debugger_state& d) {
    breakpoint_store& s = d.bp;
    s.columns = 0;
    s.spot_present = false;
    s.soft_types = s.mark_types = 0;
    const bool run = running(d);
    for (size_t i = 0; i < bp_count(s.main); ++i) {
        breakpoint_record& r = *s.main.sorted[i];
        // Comes before the disabled test, so that the texts, counters and conditions of disabled
        // records stay in use.
        mark_used(s, r);
        // On a running target a record that already has a realisation keeps it, because its patch
        // or comparator may be active. On a stopped target each enabled record is classified
        // afresh.
        if (!(run && realisation_of(r))) set_realisation(r, 0);
        if (bp_disabled(r)) {
            set_realisation(r, 0);
            continue;
        }
        if (r.options & bpo_spot) s.spot_present = true;
        if (!realisation_of(r)) set_realisation(r, classify(d, r));
        if (bp_is(r, bps_soft)) s.soft_types |= r.types;
        if (bp_is(r, bps_mark)) s.mark_types |= r.types;
    }
}

// Flash programming in AUTO mode: the software Program breakpoints go to
// the comparators when they all fit.
void flash_conversion(debugger_state& d) {
    breakpoint_store& s = d.bp;
    if (s.services.flash_state(d) != flash_state_auto || (d.cpu.bp_feature_word & bp_cap_no_flash_conversion))
        return;
    const bool family = cpu_has(d.cpu, flash_families);
    // With no comparators counted for other families, a single candidate already makes the test
    // below return, so they never convert.
    const int available = family ? flash_comparators : 0;
    int onchip = 0;
    std::vector<breakpoint_record*> soft;
    for (size_t i = 0; i < bp_count(s.main); ++i) {
        breakpoint_record& r = *s.main.sorted[i];
        if (bp_is(r, bps_onchip) && (!family || (r.types & bpt_program))) ++onchip;
        // Leaves out records whose software realisation was asked for, by the record or by the
        // type selection, and those whose flash shadow has changed. They stay software and do not
        // count against the comparators.
        if (bp_is(r, bps_soft) && (r.types & bpt_program) && !(r.options & bpo_soft) &&
            !(s.select_soft & bpt_program) && !s.services.flash_shadow_changed(d, r.start))
            soft.push_back(&r);
    }
    // All or none: with one on-chip Program breakpoint and three candidates, four fit and all
    // three move; with four candidates five would be needed and none moves.
    if (soft.empty() || available < onchip + int(soft.size())) return;
    for (breakpoint_record* r : soft) set_realisation(*r, bps_onchip);
}

// --- derived lists ---------------------------------------------------------------------------------

bool advanced_matches(bp_advanced_unit& u, const breakpoint_record& r) {
    const uint32_t spot = r.options & bpo_spot;
    // Without bpo_task the task field does not count, so a value left in it cannot make two
    // records differ.
    const uint32_t task = (r.options & bpo_task) ? r.task : 0;
    // The first record fills the unit and passes; each later one must agree in all five values.
    // bp_apply empties the unit before step 8 and then uses it for on-chip data accesses and for
    // hardware read and write breakpoints, so both kinds share one unit.
    if (!u.set) {
        u = {true, spot, r.command, r.condition, r.counter, task};
        return true;
    }
    return u.spot == spot && u.command == r.command && u.condition == r.condition && u.counter == r.counter &&
           u.task == task;
}

// Adds a record to a derived list, one copy per type bit (with the bits
// from 0x4000 up kept), the data-value condition copied into the list's own
// table when the core realises values with the range.
void add_split(debugger_state& d, breakpoint_list& out, const breakpoint_record& r) {
    breakpoint_store& s = d.bp;
    breakpoint_record copy = r;
    copy.link = nullptr;
    // Where this does not hold, the condition stays unrealised here, and a commit in which nothing
    // else marks it ends with #emu_noshard.
    if ((d.cpu.bp_feature_word & bp_cap_data_with_range) && (r.options & bpo_data) && r.data_condition >= 0 &&
        size_t(r.data_condition) < s.main.conditions.entries.size()) {
        data_value_condition& c = s.main.conditions.entries[size_t(r.data_condition)];
        c.realised = 1;
        // From here on the index counts in the table of the derived list, not in the main one;
        // datacond_store_shared gives the place.
        copy.data_condition = datacond_store_shared(out.conditions, c);
    } else if (&out != &s.main) {
        // An index into the main table would name a wrong entry in the derived list's table, so it
        // is dropped.
        copy.data_condition = -1;
    }
    const uint32_t low = r.types & (bpt_derived_from - 1);
    const uint32_t high = r.types & ~(bpt_derived_from - 1);
    // The common case needs no split. Types 0x4003 are not such a case: the loop below makes two
    // records, 0x4001 and 0x4002. With no low bit at all nothing is added.
    if (std::has_single_bit(low)) {
        out.slots[size_t(bp_list_take(out))] = copy;
        return;
    }
    for (uint32_t bit = 1; bit < bpt_derived_from; bit <<= 1)
        if (low & bit) {
            breakpoint_record piece = copy;
            piece.types = bit | high;
            out.slots[size_t(bp_list_take(out))] = piece;
        }
}

void sort_derived(debugger_state& d, breakpoint_list& l) {
    (void)d;
    // The sorted array points into slots, so it must be built again whenever slots are taken,
    // freed or replaced.
    l.sorted.clear();
    for (breakpoint_record& r : l.slots)
        if (r.state) l.sorted.push_back(&r);
    // Types come first, then space and address, which puts records that join_adjacent may join
    // next to each other.
    std::stable_sort(l.sorted.begin(), l.sorted.end(), [](const breakpoint_record* a, const breakpoint_record* b) {
        if (a->types != b->types) return a->types < b->types;
        if (a->start.mode != b->start.mode) return a->start.mode < b->start.mode;
        if (a->start.offset != b->start.offset) return a->start.offset < b->start.offset;
        return a->end.offset < b->end.offset;
    });
    // The closing null ends the array for the handlers, which get no count.
    l.sorted.push_back(nullptr);
    l.dirty = false;
}

// Joins neighbours of equal attributes that touch (the second starts one
// past the first's end). Overlapping pieces stay apart: the index cuts
// them into pieces that do not overlap, and the handlers' merged lists
// combine them for the comparators.
void join_adjacent(debugger_state& d, breakpoint_list& l, bool ranges_only) {
    sort_derived(d, l);
    for (size_t i = 0; i + 1 < bp_count(l); ++i) {
        breakpoint_record& a = *l.sorted[i];
        breakpoint_record& b = *l.sorted[i + 1];
        if (a.types != b.types || (a.options & bpo_action_bits) != (b.options & bpo_action_bits) ||
            a.data_condition != b.data_condition || a.command != b.command || a.counter != b.counter ||
            a.start.mode != b.start.mode)
            continue;
        // Computed in 64 bits, so a range ending at 0xFFFFFFFF does not wrap and touch one that
        // starts at 0.
        if (uint64_t(b.start.offset) != uint64_t(a.end.offset) + 1) continue;
        if (ranges_only && !(a.is_range && b.is_range)) continue;
        // The joined range is carried on in the second record, so a chain closes in one pass:
        // 0x00--0x0F and 0x10--0x1F become 0x00--0x1F, which then joins 0x20--0x2F to 0x00--0x2F.
        b.start.offset = std::min(a.start.offset, b.start.offset);
        b.end.offset = std::max(a.end.offset, b.end.offset);
        b.is_range = 1;
        bp_free(l, a);
    }
    sort_derived(d, l);
}

// Exclude records of equal types and options act as one set. Inverting each alone would be wrong:
// the inverse of the first covers the range of the second and the other way round, so together
// they would cover everything.
struct exclude_group {
    uint32_t types, options;
    std::vector<breakpoint_record> members;
};

// Builds the on-chip (hard false) or the hardware list; 1, or -1 / -2 with
// the message shown.
int build_derived(debugger_state& d, breakpoint_list& out, bool hard, int mode) {
    // Relies on classify_all having set the realisations, and starts from an empty list, so
    // nothing of the previous commit remains. Plain records go through add_split at once; exclude
    // records are collected first, because their gaps are known only when all members are.
    breakpoint_store& s = d.bp;
    bp_list_clear(out);
    const uint8_t kind = hard ? bps_hard : bps_onchip;
    std::vector<exclude_group> groups;
    for (size_t i = 0; i < bp_count(s.main); ++i) {
        const breakpoint_record& r = *s.main.sorted[i];
        if (!bp_is(r, kind)) continue;
        if (hard && (r.types & (bpt_read | bpt_write)) && !advanced_matches(s.advanced, r)) {
            show(mode, "#emu_onlyoneadvbp");
            return -1;
        }
        if (r.options & bpo_exclude) {
            auto g = std::find_if(groups.begin(), groups.end(), [&r](const exclude_group& e) {
                return e.types == r.types && e.options == r.options;
            });
            if (g == groups.end()) {
                // Ten is the limit of different type and option sets, not of excluded ranges; a
                // group may have more members than that.
                if (groups.size() == 10) {
                    show(mode, hard ? "#emu_toomhard" : "#emu_toomonchip");
                    return -2;
                }
                groups.push_back({r.types, r.options, {}});
                g = groups.end() - 1;
            }
            g->members.push_back(r);
        } else {
            add_split(d, out, r);
        }
    }
    for (exclude_group& g : groups) {
        // Such a core excludes one range itself, so the record goes over with bpo_exclude still
        // set. Two or more ranges, and hardware breakpoints, are turned into the gaps.
        if (!hard && g.members.size() == 1 && (d.cpu.bp_feature_word & bp_cap_single_exclude)) {
            add_split(d, out, g.members[0]);
            continue;
        }
        // The gaps between the excluded ranges.
        std::sort(g.members.begin(), g.members.end(), [](const breakpoint_record& a, const breakpoint_record& b) {
            return a.start.offset < b.start.offset;
        });
        // The first address not yet dealt with, in 64 bits so that a range ending at 0xFFFFFFFF
        // leaves 0x100000000 and no last gap. Excluding 0x1000--0x1FFF and 0x3000--0x3FFF gives
        // 0--0xFFF, 0x2000--0x2FFF and 0x4000--0xFFFFFFFF.
        uint64_t next = 0;
        auto gap = [&](uint64_t from, uint64_t to) {
            breakpoint_record piece = g.members[0];
            piece.start.offset = uint32_t(from);
            piece.end.offset = uint32_t(to);
            piece.end.mode = piece.start.mode;
            piece.is_range = 1;
            // The piece names the addresses to match; with the option kept, the exclusion would
            // apply twice.
            piece.options &= ~uint32_t(bpo_exclude);
            add_split(d, out, piece);
        };
        for (const breakpoint_record& m : g.members) {
            if (m.start.offset > next) gap(next, m.start.offset - 1);
            // The maximum keeps a member that lies inside an earlier one from moving next back and
            // opening a gap in an excluded range.
            next = std::max<uint64_t>(next, uint64_t(m.end.offset) + 1);
        }
        if (next <= 0xFFFFFFFFu) gap(next, 0xFFFFFFFFu);
    }
    // On-chip pieces join only range with range, so single addresses stay single. In the hardware
    // list 0x100 and 0x101 become the range 0x100--0x101.
    join_adjacent(d, out, !hard);
    return 1;
}

// --- handler calls -----------------------------------------------------------------------------------

breakpoint_record* const* array_of(breakpoint_list& l) {
    // Gives the handlers a null-ended array even when the list has not been sorted yet.
    static breakpoint_record* const empty[1] = {nullptr};
    return l.sorted.empty() ? empty : l.sorted.data();
}

// Kind 0 repeated while the handler answers 2 (at most ten calls, then -1).
int handler_check(debugger_state& d, bp_handler_fn h, breakpoint_record* const* list, int step) {
    int result = bhr_no_comparator;
    for (int calls = 0; calls < handler_calls_max; ++calls) {
        // Set anew for each call, since the handler gets its address and can change it.
        int word = step;
        result = h(d, list, bhk_check, &word);
        if (result != bhr_again) return result;
    }
    return bhr_no_comparator;
}

// Stops the running target for a change; false with error 6 when it cannot.
bool stop_for_change(debugger_state& d) {
    // Access is tested first, so a target that may not be stopped is left alone. After true the
    // target stays stopped: the caller notes this in a flag, stops no second time, and calls
    // restart_after_change at its end.
    if (d.system.cpu_access != cpu_access_enable || !run_stop_for_access(d)) {
        emu_set_error(d, emu_err_timeout);
        emu_error_report(d);
        return false;
    }
    return true;
}

void restart_after_change(debugger_state& d) {
    run_restart_after_access(d);
    run_fast_poll_for_access(d, fast_poll_restart, fast_poll_window_ms);
}

// Whether the breakpoint access mode lets code at the address be written
// while the target runs.
bool access_runtime(debugger_state& d, const address_value& a) {
    const breakpoint_store& s = d.bp;
    // Only this mode asks the map for the address; the others answer alike for all addresses.
    if (s.access_mode == bp_access_by_map) return (s.services.map_attributes(d, a) & map_runtime_write_bits) != 0;
    return s.access_mode != bp_access_never_runtime;
}

bool run_time_possible(debugger_state& d, const address_value& a) {
    return d.system.mem_access != mem_access_denied && access_runtime(d, a);
}

int report(debugger_state& d, int code) {
    // A code of 1 means success. An error already recorded is kept, because the place that found
    // it may have stored the exact address with it.
    if (d.error.code <= 1 && code > 1) emu_set_error(d, code);
    emu_error_report(d);
    return code;
}

// Saves the target bytes and writes the patch; 1 or the error.
int install_one(debugger_state& d, breakpoint_record& r, bool run_time) {
    // Works on a copy of the address, so the run-time bit does not get into the record.
    address_value a = r.start;
    if (run_time) a.mode |= acc_runtime;
    // Sets the patch width that both accesses below pass on, so it must come first.
    breakpoint_opcode_size(a, r);
    // The original bytes must be read before the pattern is written, otherwise the patch itself
    // would be saved as the original. When the read fails, nothing is written.
    int result = breakpoint_code_access(d, a, r.saved_code, r.patch_code, bcf_read, r.patch_width);
    if (result == 1)
        result = breakpoint_code_access(d, a, r.saved_code, r.patch_code, bcf_pattern | bcf_verify_write,
                                        r.patch_width);
    return result;
}

// Step 13 without a soft handler; false on an error.
bool software_side(debugger_state& d, bool& commit_stopped) {
    breakpoint_store& s = d.bp;
    breakpoint_list& l = s.main;
    // On a stopped target this is a trial: each changed software breakpoint is written, verified
    // and taken out again. An address that does not accept the patch fails the commit here, and
    // the code is left as it was.
    if (!running(d)) {
        for (size_t i = 0; i < bp_count(l); ++i) {
            breakpoint_record& r = *l.sorted[i];
            if (!bp_is(r, bps_soft) || !bp_is(r, bps_changed) || !single_address(r)) continue;
            int result = install_one(d, r, false);
            if (result == 1)
                result = breakpoint_code_access(d, r.start, r.saved_code, r.patch_code, bcf_verify_write,
                                                r.patch_width);
            if (result != 1) {
                report(d, result);
                return false;
            }
            // The original bytes are back in the target, so the record must not count as
            // installed.
            r.state &= uint8_t(~(bps_installed | bps_changed));
        }
        return true;
    }
    for (size_t i = 0; i < bp_count(l); ++i) {
        breakpoint_record& r = *l.sorted[i];
        if (!bp_is(r, bps_soft) || !bp_is(r, bps_changed)) continue;
        // For the last record this is the closing null of the sorted array, which the test below
        // allows for.
        const breakpoint_record* next = l.sorted[i + 1];
        // A neighbour at the same address already has its patch in the target. Reading there would
        // save the patch as original code, so this record takes over the neighbour's saved bytes,
        // patch and width without any access.
        if (next && bp_is(*next, bps_soft) && bp_is(*next, bps_installed) && next->start.offset == r.start.offset &&
            next->start.mode == r.start.mode) {
            std::memcpy(r.saved_code, next->saved_code, sizeof r.saved_code);
            std::memcpy(r.patch_code, next->patch_code, sizeof r.patch_code);
            r.patch_width = next->patch_width;
        } else if (bp_is(r, bps_installed)) {
            // Already in the target (kept its realisation while running).
        } else if (run_time_possible(d, r.start)) {
            const int result = install_one(d, r, true);
            if (result != 1) {
                report(d, result);
                return false;
            }
        } else {
            // The target is stopped at the first address that needs it and stays stopped until
            // bp_apply restarts it; later records see the flag and do not stop it again.
            if (!commit_stopped) {
                if (!stop_for_change(d)) return false;
                commit_stopped = true;
            }
            const int result = install_one(d, r, false);
            if (result != 1) {
                report(d, result);
                return false;
            }
        }
        r.state = uint8_t((r.state | bps_installed) & ~bps_changed);
    }
    return true;
}

// --- the index ------------------------------------------------------------------------------------------

uint32_t index_type_word(const breakpoint_record& r, bool* drop) {
    // Builds the word of types, action bits and display classes. Each record first gets a range
    // class, and a markable single address a mark class as well; disabled goes before conditional,
    // conditional before action, and the rest are plain. A disabled breakpoint with a condition
    // thus counts as disabled.
    uint32_t t = (r.types & bpt_index_types) | (r.options & bpo_action_bits);
    if (r.options & bpo_exclude) t |= bpi_exclude;
    const bool disabled = bp_disabled(r);
    const bool conditional = r.options & bpo_conditional;
    const bool action = (r.options & bpo_actions) || (r.types & bpt_markers);
    const uint32_t qualifiers = r.options & bpt_qualifiers;
    const bool markable = (r.types & bpt_program) ||
                          ((r.types & bpt_markers) && (!qualifiers || (qualifiers & bpo_qualifier_p)));
    if (single_address(r) && markable)
        t |= disabled ? bpi_mark_disabled : conditional ? bpi_mark_conditional : action ? bpi_mark_action : bpi_mark_plain;
    t |= disabled ? bpi_range_disabled : conditional ? bpi_range_conditional : action ? bpi_range_action : bpi_range_plain;
    if (r.options & bpo_nomark) {
        t &= ~bpi_classes;
        // A record that is not to be marked and carries an action other than spot gets no entry at
        // all.
        if (r.options & (bpo_actions & ~uint32_t(bpo_spot))) *drop = true;
    }
    return t;
}

void index_add(debugger_state& d, std::vector<breakpoint_record>& out, const breakpoint_record& r,
               const datacond_table& conditions) {
    bool drop = false;
    const uint32_t t = index_type_word(r, &drop);
    if (drop) return;
    breakpoint_record e = r;
    e.link = nullptr;
    // The breakpoint types of a disabled record must not show up in types, so only its classes
    // stay there and the full word moves to options.
    if (bp_disabled(r)) {
        e.types = t & bpi_classes;
        e.options = t;
    } else {
        e.types = t;
        e.options = 0;
    }
    // A disabled record with bpo_nomark ends here, since its classes were cleared and nothing is
    // left to find.
    if (!e.types) return;
    // The entry keeps the data-value condition in the index's own table.
    if (r.data_condition >= 0 && size_t(r.data_condition) < conditions.entries.size() &&
        conditions.entries[size_t(r.data_condition)].count > 0)
        e.data_condition = datacond_store_shared(d.bp.index.conditions, conditions.entries[size_t(r.data_condition)]);
    else e.data_condition = -1;
    out.push_back(e);
}

// On-chip and hardware entries come from the derived lists, whose ranges are those after exclusion
// and joining; the main list adds software, mark and disabled records. Call it after the lists are
// final, as bp_apply does at its end.
void index_rebuild(debugger_state& d) {
    breakpoint_store& s = d.bp;
    bp_list_clear(s.index);
    s.cache_hit = -1;
    std::vector<breakpoint_record> entries;
    for (size_t i = 0; i < bp_count(s.onchip); ++i)
        if (bp_is(*s.onchip.sorted[i], bps_onchip)) index_add(d, entries, *s.onchip.sorted[i], s.onchip.conditions);
    for (size_t i = 0; i < bp_count(s.hard); ++i)
        if (bp_is(*s.hard.sorted[i], bps_hard)) index_add(d, entries, *s.hard.sorted[i], s.hard.conditions);
    // With bf_ice the commit may leave the hardware list unbuilt, so hardware records are then
    // taken from the main list.
    const bool ice = d.backend.flags & bf_ice;
    for (size_t i = 0; i < bp_count(s.main); ++i) {
        const breakpoint_record& r = *s.main.sorted[i];
        if (bp_is(r, bps_soft | bps_mark) || bp_disabled(r) || (ice && bp_is(r, bps_hard)))
            index_add(d, entries, r, s.main.conditions);
    }
    // Attributes do not separate records here, so overlapping entries become pieces that an
    // address lookup finds once, per class while spaces count. The answer about conflicts is not
    // needed.
    bp_range_merge(d, entries, false);
    s.index.slots.reserve(entries.size());
    for (const breakpoint_record& e : entries) s.index.slots.push_back(e);
    // Pointers are taken only when slots has its final size, because adding records could move
    // them. The order by address comes from the merge.
    for (breakpoint_record& e : s.index.slots) {
        e.state |= bps_in_use;
        s.index.sorted.push_back(&e);
    }
    s.index.sorted.push_back(nullptr);
    if (bp_count(s.main) == 0) s.services.hit_address_clear(d);
}

// Types are not compared, so merged_of tests them itself before it joins two pieces.
bool same_attributes(const breakpoint_record& a, const breakpoint_record& b) {
    return (a.options & bpo_attributes) == (b.options & bpo_attributes) && a.data_condition == b.data_condition &&
           a.data_start.offset == b.data_start.offset && a.data_end.offset == b.data_end.offset &&
           a.task == b.task && a.counter == b.counter;
}

}  // namespace

// --- the range merge -----------------------------------------------------------------------------------

int bp_range_merge(const debugger_state& d, std::vector<breakpoint_record>& records, bool attribute_mode) {
    // When spaces do not count, records of all classes fall into one group and the sort below
    // looks at the address alone.
    const bool significant = bp_spaces_significant(d);
    // Groups: one class (while spaces count), and in attribute mode one set
    // of attributes.
    std::vector<std::vector<breakpoint_record>> groups;
    for (const breakpoint_record& r : records) {
        auto g = std::find_if(groups.begin(), groups.end(), [&](const std::vector<breakpoint_record>& v) {
            return (!significant || v[0].start.mode == r.start.mode) &&
                   (!attribute_mode || same_attributes(v[0], r));
        });
        if (g == groups.end()) groups.push_back({r});
        else g->push_back(r);
    }
    bool changed = false, conflict = false;
    std::vector<breakpoint_record> out;
    for (std::vector<breakpoint_record>& g : groups) {
        // Collects each start and each end plus one, in 64 bits for ranges up to 0xFFFFFFFF.
        // Between two neighbouring points the covering records cannot change. For 0x100--0x1FF and
        // 0x180--0x27F the points 0x100, 0x180, 0x200 and 0x280 give three pieces, the middle one
        // 0x180--0x1FF with the types of both.
        std::set<uint64_t> points;
        for (const breakpoint_record& r : g) {
            points.insert(r.start.offset);
            points.insert(uint64_t(r.end.offset) + 1);
        }
        std::vector<uint64_t> p(points.begin(), points.end());
        for (size_t k = 0; k + 1 < p.size(); ++k) {
            const uint64_t lo = p[k], hi = p[k + 1] - 1;
            breakpoint_record piece{};
            int covering = 0;
            const breakpoint_record* whole = nullptr;
            for (const breakpoint_record& r : g) {
                if (r.start.offset > hi || r.end.offset < lo) continue;
                if (covering == 0) {
                    piece = r;
                } else {
                    // In attribute mode the grouping has already separated different attributes,
                    // so this matters only without it.
                    if (!same_attributes(piece, r)) conflict = true;
                    piece.types |= r.types;
                    piece.options |= r.options;
                    piece.state |= r.state;
                    if (r.data_condition >= 0) piece.data_condition = r.data_condition;
                }
                ++covering;
                // Means something only when exactly one record covers the piece; a further record
                // overwrites it.
                whole = (r.start.offset == lo && r.end.offset == hi) ? &r : nullptr;
            }
            if (!covering) continue;
            // An uncut record is passed on untouched, so a single address keeps is_range clear.
            // Two records at 0x100, by contrast, become one range piece 0x100--0x100 and count as
            // a change.
            if (covering == 1 && whole) {
                out.push_back(*whole);
                continue;
            }
            changed = true;
            piece.start.offset = uint32_t(lo);
            piece.end.offset = uint32_t(hi);
            piece.end.mode = piece.start.mode;
            piece.is_range = 1;
            out.push_back(piece);
        }
    }
    std::stable_sort(out.begin(), out.end(), [significant](const breakpoint_record& a, const breakpoint_record& b) {
        if (significant && a.start.mode != b.start.mode) return a.start.mode < b.start.mode;
        return a.start.offset < b.start.offset;
    });
    // The pieces replace the input in every case, also when a conflict makes the answer -1.
    records = std::move(out);
    if (!attribute_mode && conflict) return -1;
    return changed ? 1 : 0;
}

namespace {

// The result lives in d.bp.merged, which bp_merged_onchip and bp_merged_hard share: the returned
// array holds only until the next call of either. The source list is copied and stays unchanged.
breakpoint_record* const* merged_of(debugger_state& d, const breakpoint_list& from, uint32_t types) {
    breakpoint_list& m = d.bp.merged;
    std::vector<breakpoint_record> v;
    for (size_t i = 0; i < bp_count(from); ++i)
        if (from.sorted[i]->types & types) v.push_back(*from.sorted[i]);
    bp_range_merge(d, v, true);
    // The merge cuts overlapping ranges into pieces; range pieces that touch
    // and ask for the same comparison are one range for the comparators (a
    // single address beside a range stays apart, as in the on-chip list).
    std::vector<breakpoint_record> joined;
    for (breakpoint_record& r : v) {
        if (!joined.empty()) {
            breakpoint_record& last = joined.back();
            // Two ranges of one type, 0x100--0x1FF and 0x140--0x17F, leave the merge as three
            // touching pieces and become 0x100--0x1FF again here.
            if (last.is_range && r.is_range && last.types == r.types && last.start.mode == r.start.mode &&
                same_attributes(last, r) &&
                uint64_t(r.start.offset) == uint64_t(last.end.offset) + 1) {
                last.end.offset = r.end.offset;
                last.is_range = 1;
                continue;
            }
        }
        joined.push_back(r);
    }
    m.slots = std::move(joined);
    sort_derived(d, m);
    return m.sorted.data();
}

}  // namespace

breakpoint_record* const* bp_merged_onchip(debugger_state& d, uint32_t types) { return merged_of(d, d.bp.onchip, types); }
breakpoint_record* const* bp_merged_hard(debugger_state& d, uint32_t types) { return merged_of(d, d.bp.hard, types); }
breakpoint_record* const* bp_onchip_array(debugger_state& d) { return array_of(d.bp.onchip); }

// --- the commit ----------------------------------------------------------------------------------------------

namespace {

// The ranges the comparators cover, kept in the main records whose on-chip
// or hardware piece a handler widened or narrowed, so that the list shows
// what the hardware compares.
void note_converted(breakpoint_store& s) {
    // Cleared first, so a record whose pieces are no longer converted loses its old bounds.
    for (breakpoint_record& r : s.main.slots) r.converted = 0;
    for (const breakpoint_list* l : {&s.onchip, &s.hard}) {
        const uint8_t kind = l == &s.onchip ? bps_onchip : bps_hard;
        for (size_t k = 0; k < bp_count(*l); ++k) {
            const breakpoint_record& c = *l->sorted[k];
            if (!c.converted) continue;
            for (size_t i = 0; i < bp_count(s.main); ++i) {
                breakpoint_record& r = *s.main.sorted[i];
                // A piece has no link back to its record, so the two are matched by realisation,
                // space, a common type and overlapping addresses.
                if (!bp_is(r, kind) || r.start.mode != c.start.mode || !(r.types & c.types & bpt_all)) continue;
                if (r.start.offset > c.end.offset || r.end.offset < c.start.offset) continue;
                if (!r.converted) {
                    r.converted = 1;
                    r.covered_start = c.start.offset;
                    r.covered_end = c.end.offset;
                    continue;
                }
                // Several pieces can belong to one record; the bounds then enclose them all.
                // Pieces 0x100--0x1FF and 0x300--0x3FF give 0x100--0x3FF.
                r.covered_start = std::min(r.covered_start, c.start.offset);
                r.covered_end = std::max(r.covered_end, c.end.offset);
            }
        }
    }
}

}  // namespace


// Returns nothing: the outcome is s.validity, 0 after a full pass and negative when a step
// refused. The order of the steps matters, since the derived lists need the classification, the
// handlers need the lists, and the index needs both.
void bp_apply(debugger_state& d, int mode) {
    breakpoint_store& s = d.bp;
    const bool poll = bp_count(s.main) > 10 || s.main.slots.size() > 10;
    auto poll_link = [&] {
        if (poll) d.services.link_poll();
    };
    // 1-3: counter, forgotten records, the tables' marks, the sorted list.
    ++s.change_counter;
    s.display_changed = true;
    s.hit = s.edited = nullptr;
    s.cache_hit = -1;
    // These marks are set again by mark_used and add_split further on; one left over would keep an
    // unused entry alive or hide an unrealised condition.
    for (data_value_condition& c : s.main.conditions.entries) c.used = c.realised = 0;
    for (bp_text_entry& e : s.conditions) e.in_use = 0;
    for (bp_text_entry& e : s.commands) e.in_use = 0;
    for (bp_counter_entry& e : s.counters) e.in_use = 0;
    bp_sort_main(d, true);
    // 4, 5: classification and the flash conversion.
    classify_all(d);
    flash_conversion(d);
    poll_link();
    bool commit_stopped = false;
    // Taken before any stop, so the later steps still know that the target was running when the
    // commit began.
    const bool run = running(d);
    // The steps sit in a lambda so that a refusing step can return at once, while the restart of a
    // stopped target and the index rebuild after it still take place.
    [&] {
        // 6: Nonstop access.
        if (d.system.cpu_access == cpu_access_nonstop)
            for (size_t i = 0; i < bp_count(s.main); ++i) {
                // Nonstop access leaves no room for a breakpoint that would halt the core, so an
                // enabled or disabled record of a plain kind without bpo_not_plain refuses the
                // commit.
                const breakpoint_record& r = *s.main.sorted[i];
                if ((r.types & bpt_plain_kinds) && !(r.options & bpo_not_plain)) {
                    msg_show_error_stop_script("#emu_nonstop");
                    s.validity = -1;
                    return;
                }
            }
        // 7: software breakpoints the instruction cache makes unusable.
        if (soft_breakpoint_cache_check(d, s.soft_types != 0) < 0) {
            s.validity = -1;
            return;
        }
        // 8: the on-chip list.
        s.advanced = {};
        s.validity = build_derived(d, s.onchip, false, mode);
        if (s.validity < 0) return;
        // 9: what software breakpoints cannot do.
        for (size_t i = 0; i < bp_count(s.main); ++i) {
            const breakpoint_record& r = *s.main.sorted[i];
            const char* key = nullptr;
            if (bp_is(r, bps_soft) && !single_address(r)) key = "#emu_norsoft";
            else if (bp_is(r, bps_soft | bps_mark) && (r.options & bpo_actions)) key = "#emu_nocsoft";
            if (key) {
                msg_show_error_stop_script(key);
                s.validity = -1;
                return;
            }
        }
        poll_link();
        // 10: on-chip allocation.
        bool changed_onchip = false;
        for (size_t i = 0; i < bp_count(s.main); ++i)
            if (bp_is(*s.main.sorted[i], bps_onchip) && bp_is(*s.main.sorted[i], bps_changed)) changed_onchip = true;
        // A stop is needed only when an on-chip record really changed and the comparators may not
        // be changed while running.
        if (run && !s.onchip_change_while_running && changed_onchip) {
            if (!stop_for_change(d)) {
                s.validity = -1;
                return;
            }
            commit_stopped = true;
        }
        const bp_handler_fn onchip = d.core_backend.onchip_bp_handler;
        int result = bhr_done;
        if (bp_count(s.onchip) && !d.tronchip.enabled) {
            result = bhr_switched_off;
        } else if (onchip) {
            // On-chip pieces are not written into code, so their first saved byte serves as a
            // mark: it is cleared before the handler runs, and step 11 exempts a piece whose byte
            // is no longer 0 from the advanced unit.
            for (size_t i = 0; i < bp_count(s.onchip); ++i) s.onchip.sorted[i]->saved_code[0] = 0;
            const bool still_running = run && !commit_stopped;
            result = handler_check(d, onchip, array_of(s.onchip), still_running ? bss_running : bss_stopped);
            // A stopped target is only checked here. One that runs, or was stopped for this
            // commit, gets its comparators programmed at once, and a failure of that call refuses
            // the commit as well.
            if (result > 0 && (commit_stopped || still_running)) {
                int word = commit_stopped ? bss_commit_stopped : bss_running;
                result = onchip(d, array_of(s.onchip), bhk_program, &word);
            }
        } else if (bp_count(s.onchip)) {
            result = bhr_none;
        }
        if (result < 0) {
            s.validity = result;
            show(mode, onchip_result_message(result));
            return;
        }
        // 11: the advanced unit.
        for (size_t i = 0; i < bp_count(s.onchip); ++i) {
            const breakpoint_record& r = *s.onchip.sorted[i];
            // Data accesses the handler left unmarked share the one advanced unit, so they must
            // all ask for the same command, condition, counter, task and spot setting.
            if ((r.types & bpt_data_access) && r.saved_code[0] == 0 && !advanced_matches(s.advanced, r)) {
                show(mode, "#emu_onlyoneadvbp");
                s.validity = -1;
                return;
            }
        }
        poll_link();
        // 12: the hardware.
        if ((d.backend.flags & bf_ice) && !onchip_mpc55xx_emulation_module(d)) {
            // The breakpoint memory takes the hardware breakpoints (the
            // MPC55xx emulation module has its hard channels instead).
            if (emulator_bp_memory_commit(d, commit_stopped) < 0) {
                s.validity = -1;
                return;
            }
        } else {
            if (build_derived(d, s.hard, true, mode) < 0) {
                s.validity = -1;
                return;
            }
            const bp_handler_fn hard = d.core_backend.hard_bp_handler;
            if (!hard && bp_count(s.hard)) {
                show(mode, "#emu_nohard");
                s.validity = -1;
                return;
            }
            if (hard) {
                int word = bss_stopped;
                result = bhr_no_comparator;
                for (int calls = 0; calls < handler_calls_max; ++calls) {
                    // Not handler_check, because the word the last check leaves behind is passed
                    // on to the programming call below unless the target was running.
                    word = bss_stopped;
                    result = hard(d, array_of(s.hard), bhk_check, &word);
                    if (result != bhr_again) break;
                    // Leaves a negative result when the last permitted call still asks for
                    // another.
                    result = bhr_no_comparator;
                }
                if (result < 0) {
                    s.validity = result;
                    show(mode, hard_result_message(result));
                    return;
                }
                if (run) word = bss_running;
                result = hard(d, array_of(s.hard), bhk_program, &word);
                if (result < 0) {
                    s.validity = result;
                    show(mode, hard_result_message(result));
                    return;
                }
            }
        }
        // 13: the software side.
        if (const bp_handler_fn soft = d.core_backend.soft_bp_handler) {
            int word = bss_stopped;
            s.validity = soft(d, array_of(s.main), bhk_check, &word);
            if (s.validity < 0) return;
        } else if (!software_side(d, commit_stopped)) {
            s.validity = -1;
            return;
        }
        if (!(mode & bcm_no_retranslate)) {
            // The bus analyser's program names breakpoint kinds by their
            // flag bits: translated again when the assignment changed; when
            // that fails the assignment starts afresh.
            if ((d.backend.flags & bf_ice) && d.emulator_bp.changed && s.services.bus_trigger_retranslate(d) < 0) {
                emulator_bp_assignment_reset(d);
                s.validity = -1;
                return;
            }
            if (s.services.onchip_trigger_retranslate(d) < 0) {
                s.validity = -1;
                return;
            }
        }
        s.validity = 0;
        for (data_value_condition& c : s.main.conditions.entries) {
            // An entry no record uses is given up by setting its count to 0, and index_add treats
            // such an entry as no condition.
            if (!c.used) c.count = 0;
            else if (!c.realised) {
                msg_show_error_stop_script("#emu_noshard");
                s.validity = -1;
                return;
            }
        }
    }();
    if (s.validity >= 0) note_converted(s);
    else
        for (breakpoint_record& r : s.main.slots) r.converted = 0;
    // Undoes the stop on refused commits too; without it the target would stay halted after an
    // error.
    if (commit_stopped) restart_after_change(d);
    // 14: the index.
    index_rebuild(d);
}

// --- the running target ------------------------------------------------------------------------------

namespace {

void roll_back(debugger_state& d) {
    breakpoint_store& s = d.bp;
    // Changed records are those of the refused edit. They are freed before the copies of the
    // removed ones go back into the main list.
    for (breakpoint_record& r : s.main.slots)
        if (r.state && bp_is(r, bps_changed)) bp_free(s.main, r);
    for (const breakpoint_record& copy : s.removed_while_running.slots) {
        if (!copy.state) continue;
        // The slot is taken first, since taking one may enlarge the array that is then indexed.
        const int k = bp_list_take(s.main);
        s.main.slots[size_t(k)] = copy;
    }
    bp_list_clear(s.removed_while_running);
    // Applying the earlier records again also brings the comparators back to them.
    bp_apply(d, bcm_quiet);
    // The second commit may have succeeded, but the caller must still see that its change was
    // refused.
    s.validity = -1;
}

}  // namespace

// Call after bp_apply. For a refused commit it rolls back and still returns 1, so the refusal
// shows only in validity; another return value is an error met while taking out removed
// breakpoints.
int bp_apply_to_running(debugger_state& d) {
    breakpoint_store& s = d.bp;
    if (!running(d)) {
        for (breakpoint_record& r : s.main.slots) r.state &= uint8_t(~bps_changed);
        return 1;
    }
    if (s.validity < 0) {
        roll_back(d);
        return 1;
    }
    bool stopped_here = false, comparators = false;
    int error = 1;
    // These copies hold the saved bytes of breakpoints no longer in the main list, the only record
    // of what to write back.
    std::vector<breakpoint_record>& copies = s.removed_while_running.slots;
    for (size_t k = copies.size(); k-- > 0 && error == 1;) {
        breakpoint_record& c = copies[k];
        if (!c.state) continue;
        if (bp_is(c, bps_onchip)) comparators = true;
        if (!bp_is(c, bps_soft) || !bp_is(c, bps_installed)) continue;
        if (d.core_backend.soft_bp_handler) {
            // The handler looks after its own patches, so only the mark is dropped.
            c.state &= uint8_t(~bps_installed);
            continue;
        }
        bool run_time = run_time_possible(d, c.start);
        // One stop serves all further copies and the comparators below.
        if (!run_time && !stopped_here) {
            if (!stop_for_change(d)) {
                error = emu_err_timeout;
                break;
            }
            stopped_here = true;
        }
        address_value a = c.start;
        if (run_time) a.mode |= acc_runtime;
        const int width = c.patch_width ? c.patch_width : 0;
        // No flags means a plain write of the saved bytes, without a verify pass.
        error = breakpoint_code_access(d, a, c.saved_code, c.patch_code, 0, width);
        if (error != 1) report(d, error);
        c.state &= uint8_t(~bps_installed);
    }
    // bp_apply built the on-chip list without the removed records, so programming it again
    // releases their comparators.
    if (error == 1 && comparators && d.core_backend.onchip_bp_handler) {
        if (!s.onchip_change_while_running && !stopped_here) {
            if (stop_for_change(d)) stopped_here = true;
            else error = emu_err_timeout;
        }
        if (error == 1) {
            const bp_handler_fn h = d.core_backend.onchip_bp_handler;
            const int result = handler_check(d, h, array_of(s.onchip), bss_running);
            if (result >= 1) {
                int word = stopped_here ? bss_commit_stopped : bss_running;
                h(d, array_of(s.onchip), bhk_program, &word);
            }
        }
    }
    // The restart comes before a rollback because roll_back runs bp_apply, which makes its own
    // stop and restart.
    if (stopped_here) restart_after_change(d);
    if (error != 1) {
        s.validity = -1;
        roll_back(d);
        return error;
    }
    return 1;
}

// --- code access ---------------------------------------------------------------------------------------------

int breakpoint_opcode_size(const address_value& a, breakpoint_record& r) {
    // A patch of compressed code rewrites up to four code words.
    if ((a.mode & acc_class_part & ~acc_variants) == class_cp) r.patch_width = bp_code_max;
    else r.patch_width = (a.mode & acc_variant_v) ? 2 : 4;
    return 1;
}

namespace {

// Breakpoint code in compressed code: the code words that hold the
// instruction are read, patched with the model's breakpoint code, and on
// removal only the patched bits are put back, so a second breakpoint in
// the same words stays.
int compressed_code_access(debugger_state& d, const address_value& at, uint8_t* data, uint8_t* buffer, int flags) {
    breakpoint_store& s = d.bp;
    address_value key{};
    int n = 0;
    int result = s.services.compressed_key(d, at, &key, &n);
    if (result != 1) return result;
    // The key is a newly computed address, so the run-time request must be carried over.
    key.mode |= at.mode & acc_runtime;
    // Holds bp_code_max bytes, so the n given by compressed_key must not exceed that.
    uint8_t now[bp_code_max] = {};
    if (flags & (bcf_verify | bcf_read)) {
        result = mem_read(d, key, uint32_t(n), 0, (flags & bcf_read) ? data : now);
        if (result != 1 || (flags & bcf_read)) return result;
        if (std::memcmp(now, buffer, size_t(n)) != 0) {
            emu_set_error_at(d, emu_err_bp_verify, at);
            return emu_err_bp_verify;
        }
        return 1;
    }
    const uint8_t* source = buffer;
    if (flags & bcf_pattern) {
        // Builds the patched words in buffer from the original words in data, which an earlier
        // bcf_read call must have filled.
        result = s.services.compressed_patch(d, at, data, buffer);
    } else {
        // The words are read again, since another breakpoint may have patched them since data was
        // saved.
        result = mem_read(d, key, uint32_t(n), 0, now);
        if (result == 1) result = s.services.compressed_restore(d, at, now, data);
        source = now;
    }
    if (result != 1) return result;
    s.services.soft_sequences_run(d, 0);
    result = mem_write(d, key, uint32_t(n), 0, source, mwm_write);
    s.services.soft_sequences_run(d, 1);
    if (result == 1 && (flags & bcf_verify_write)) result = mem_write(d, key, uint32_t(n), 0, source, mwm_verify);
    return result;
}

}  // namespace

// The flags are tested in a fixed order: bcf_verify compares the target with buffer, bcf_read
// fills data, bcf_pattern puts the breakpoint code into buffer and writes it, and without these
// three data is written back. bcf_verify_write adds a verify pass to a write. A width of 0 selects
// 2 bytes for VLE code and 4 otherwise. The answer is 1 or an error code.
int breakpoint_code_access(debugger_state& d, const address_value& at, uint8_t* data, uint8_t* buffer, int flags,
                           int width) {
    breakpoint_store& s = d.bp;
    address_value a = at;
    if (s.services.flash_state(d) != flash_state_auto) {
        if (access_runtime(d, a)) a.mode |= acc_runtime;
    }
    // Must come before the class test below, which needs the resolved class to recognise
    // compressed code.
    resolve_program_class(a, d.registers.words[default_program_class_word],
                          d.registers.words[default_data_class_word]);
    if ((a.mode & acc_class_part & ~acc_variants) == class_cp) return compressed_code_access(d, a, data, buffer, flags);
    const bool vle = a.mode & acc_variant_v;
    const uint32_t n = uint32_t(width ? width : (vle ? 2 : 4));
    if (flags & bcf_verify) {
        uint8_t got[bp_code_max];
        const int result = mem_read(d, a, n, 0, got);
        if (result != 1) return result;
        for (uint32_t i = 0; i < n; ++i)
            if (got[i] != buffer[i]) {
                // Names the first differing byte: a mismatch in the third byte of a patch at
                // 0x1000 is reported at 0x1002.
                address_value where = at;
                where.offset += i;
                emu_set_error_at(d, emu_err_bp_verify, where);
                return emu_err_bp_verify;
            }
        return 1;
    }
    if (flags & bcf_read) return mem_read(d, a, n, 0, data);
    const uint8_t* source = data;
    if (flags & bcf_pattern) {
        // Bit 1 of the address picks the pattern: 0x1000 takes entry 0 and 0x1002 entry 1.
        if (vle) std::memcpy(buffer, s.vle_pattern[(a.offset >> 1) & 1], 2);
        else std::memcpy(buffer, d.cpu.soft_bp_pattern, 4);
        source = buffer;
    }
    s.services.soft_sequences_run(d, 0);
    int result = mem_write(d, a, n, 0, source, mwm_write);
    // Runs after a failed write as well, so that each call with 0 is paired with one with 1.
    s.services.soft_sequences_run(d, 1);
    if (result == 1 && (flags & bcf_verify_write)) result = mem_write(d, a, n, 0, source, mwm_verify);
    return result;
}

// Programs the list without a check, so it relies on the last bp_apply having had it accepted.
void onchip_breakpoints_refresh(debugger_state& d) {
    if (const bp_handler_fn h = d.core_backend.onchip_bp_handler) {
        int word = bss_stopped;
        h(d, array_of(d.bp.onchip), bhk_program, &word);
    }
}

void bp_onchip_handler_call(debugger_state& d, int kind) {
    const bp_handler_fn h = d.core_backend.onchip_bp_handler;
    if (!h) return;
    int word = bss_stopped;
    // Only bhk_clear gets the list; any other kind is called with a null array, so checking and
    // programming go through the other functions.
    h(d, kind == bhk_clear ? array_of(d.bp.onchip) : nullptr, kind, &word);
}

}  // namespace ksx
