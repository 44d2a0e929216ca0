// Applying recorded flow entries to the CTS context.
#include "cts/cts_replay.h"

#include "cts/cts_cache.h"
#include "cts/cts_events.h"

#include <cstring>

#include "sim/sim_core.h"
#include "sim/sim_services.h"

namespace ksx {

namespace {

// Replays recorded flow entries one at a time to rebuild registers, memory and call statistics at
// a chosen position of the recording. Each entry passes through fixed steps: register snapshot,
// target check, page fill or search test, recorded reads, simulated step, recorded writes, then
// bookkeeping for steps and backward searches. The shared cts_state carries the replay position,
// target, search kind and pending comparison between entries, so entries have to arrive in
// ascending position. Executing an entry gives 1 to go on and 0 to stop the feed. A separate check
// path runs the same snapshot, bus and simulator work without moving the replay position.
sim_engine& engine() { return sim_selected_core().engine; }
bool little_endian() { return sim_selected_core().services.cpu.little_endian; }

sim_address program_address(const cts_flow_entry& e) { return {e.address, e.access_class}; }

void flow_check(cts_state&, const cts_flow_entry& e) {
    sim_selected_core().services.hooks.set_flow_target(program_address(e), e.bytes);
}

void make_current(cts_state& c, const cts_flow_entry& e) {
    c.current = e.position;
    c.current_time = e.time;
}

bool line_starts(cts_state& c, const cts_flow_entry& e) { return c.services.line_starts_at(c, e.address); }

// A line the line steps stop at: one whose code no hidden group holds.
bool line_stop(cts_state& c, const cts_flow_entry& e) {
    return line_starts(c, e) && c.services.address_shown(c, e.address, e.access_class);
}

// The function holding an address: its start, or false.
bool function_of(cts_state& c, uint32_t address, uint32_t* start, uint32_t* end) {
    return c.services.function_at(c, address, start, end);
}

// A recorded byte against the reconstructed one: the byte becomes known
// with the recorded value; a known byte that differs is a disagreement.
void learn_byte(cts_state& c, const cts_bus_cycle& cycle) {
    // Pages hold 64 bytes, so the low six address bits select the byte and its access marks.
    cts_page* p = cts_page_lookup(c, cycle.address, true);
    uint8_t& m = p->access[cycle.address & 63];
    // A volatile byte is neither stored nor compared, because a changed value there is no
    // disagreement.
    if (m & cab_volatile) return;
    cts_pending_compare& pc = c.pending;
    // Old and recorded values are kept for the message before the store below overwrites the old
    // one. Only the first four bytes of an access are kept, but a later byte can still set the
    // mismatch.
    if (pc.count < 4) {
        pc.before[pc.count] = p->data[cycle.address & 63];
        pc.recorded[pc.count] = cycle.data;
        ++pc.count;
    }
    if ((m & cab_known) && p->data[cycle.address & 63] != cycle.data) pc.mismatch = true;
    // Recording a value also ends the lost state, so the byte counts as known from here on.
    m = uint8_t((m | cab_known) & ~cab_lost);
    p->data[cycle.address & 63] = cycle.data;
}

// Collects the data of one direction; the first cycle of the instruction
// gives the replay address. False when an address of 0 ended it.
bool collect(const cts_flow_entry& e, bool writes, std::vector<uint8_t>& data, uint32_t* replay_address) {
    data.clear();
    *replay_address = 0;
    bool first = true;
    for (int i = 0; i < e.cycle_count; ++i) {
        const cts_bus_cycle& y = e.cycles[i];
        if (((y.flags & ccf_write) != 0) != writes) continue;
        if (!(y.flags & ccf_no_data)) data.push_back(y.data);
        if (!(y.flags & ccf_other) && first) {
            first = false;
            // An entry flagged as having no data address still counts as collected: the result is
            // true with a replay address of 0. Only a recorded first address of 0 gives false and
            // drops the data.
            if (!(e.flow_flags & cff_no_data_address)) *replay_address = y.address;
            if (y.address == 0) {
                data.clear();
                *replay_address = 0;
                return false;
            }
        }
    }
    return true;
}

// The value the entry's recorded writes give the OS awareness's
// current-task word, when they write all of it.
bool task_written(cts_state& c, const cts_flow_entry& e, uint32_t* task) {
    uint32_t address = 0, size = 0;
    // The limit of four bytes keeps the shifts below within the 32-bit value.
    if (!c.services.task_word(c, &address, &size) || size == 0 || size > 4) return false;
    uint32_t value = 0, seen = 0;
    for (int i = 0; i < e.cycle_count; ++i) {
        const cts_bus_cycle& y = e.cycles[i];
        if (!(y.flags & ccf_write) || (y.flags & (ccf_other | ccf_no_data))) continue;
        // Subtracting first, instead of comparing with address + size, keeps the range test right
        // for a word at the top of the address space.
        if (y.address < address || y.address - address >= size) continue;
        const uint32_t at = y.address - address;
        // The lowest address holds the most significant byte. For a 4-byte word at 0x100, the byte
        // at 0x100 is shifted by 24 and the one at 0x103 by 0; seen must then reach 0xF, so a
        // partial write gives no task.
        value |= uint32_t(y.data) << (8 * (size - 1 - at));
        seen |= 1u << at;
    }
    if (seen != (1u << size) - 1) return false;
    *task = value;
    return true;
}

// Applies the cycles of one direction to reconstructed memory.
void apply_cycles(cts_state& c, const cts_flow_entry& e, bool writes, bool report) {
    c.pending = {};
    for (int i = 0; i < e.cycle_count; ++i) {
        const cts_bus_cycle& y = e.cycles[i];
        if (((y.flags & ccf_write) != 0) != writes) continue;
        if (y.flags & (ccf_other | ccf_no_data)) continue;
        // The first cycle of an access closes the comparison of the one before, so each message
        // covers one access. The last access has no successor and is reported after the loop.
        if (y.first) {
            if (report) cts_report_bus_cycle(c, writes ? -2 : -1);
            c.pending = {};
        }
        learn_byte(c, y);
    }
    if (report) cts_report_bus_cycle(c, writes ? -2 : -1);
    c.pending = {};
}

void refresh_access_classes(cts_state&) {
    // The simulator derives the default access classes from the MSR as it
    // steps; nothing to refresh in our register layout.
}

// Call-statistics recording (while a checkpoint interval is built).
void add_function_entry(cts_state& c, uint32_t address, uint32_t access_class, cts_position at, int64_t time,
                        uint32_t kind) {
    // A full list drops the entry and raises the overflow flag, which tells that the list is
    // incomplete.
    if (c.work_list.size() >= c.work_list_capacity) {
        c.work_list_overflow = true;
        return;
    }
    // The position is stored as a 32-bit distance from the interval's base. Kind bits as composed
    // in this code: 1 entry, 2 return, 4 entry reached by a jump out of another function, 8
    // exception return, 32 an entry without code bytes.
    c.work_list.push_back({address, access_class, int32_t(at - c.interval_base), time, kind});
}

// Decides whether the entry begins or ends a function and adds it to the work list. Hints from the
// previous entry arrive in pending_flags (1: a branch other than a call left its function, 2: a
// call was made from code outside any function) and are used up here. The counter of each depth
// holds how many returns must still pass before the last of them counts as leaving that level.
void record_functions(cts_state& c, const cts_flow_entry& e) {
    const uint32_t pending = c.pending_flags;
    c.pending_flags = 0;
    uint32_t branch = e.branch_flags;
    if (e.flow_flags & cff_not_taken) branch = 0;
    uint32_t start = 0, end = 0;
    const bool inside = function_of(c, e.address, &start, &end);
    // A loop that branches back to its function's first instruction lands on the start address
    // too; the flag set by that branch keeps it from counting as a new call.
    const bool entry = inside && start == e.address && !c.jump_to_own_start;
    c.jump_to_own_start = false;
    bool is_return = (branch & cbf_return) != 0;
    bool counted_entry = entry;
    uint8_t& counter = c.depth_counters[c.depth];
    if ((pending & 1) && !inside) {
        if (counter < 255) ++counter;
    } else if (!entry && (pending & 2) && counter != 0) {
        if (counter < 255) ++counter;
    }
    if (!inside && (branch & cbf_call)) c.pending_flags |= 2;
    const bool jump = (branch & (cbf_jump | cbf_jump_cond)) && !(branch & (cbf_call | cbf_return));
    if (jump) {
        if (inside) {
            // A jump that is the function's last instruction, or its first, is taken as leaving
            // the function. One in the middle may be an ordinary branch, so it is put aside until
            // the next entry shows where it went.
            if (e.address + uint32_t(e.length) >= end || entry) {
                is_return = true;
            } else {
                c.deferred_set = true;
                c.deferred_address = e.address;
                c.deferred_offset = int32_t(e.position - c.interval_base);
                c.deferred_time = e.time;
            }
        } else if (counter != 0) {
            c.deferred_set = true;
            c.deferred_address = e.address;
            c.deferred_offset = int32_t(e.position - c.interval_base);
            c.deferred_time = e.time;
        }
    }
    if (inside && (branch & (cbf_target | cbf_target_cond))) {
        const uint32_t t = e.branch_target;
        if ((branch & cbf_call) && t > start && t < end) {
            // A call into the function's own body will bring one extra return. From 0 the counter
            // goes to 2: the inner return lowers it to 1 and is not recorded, the outer one lowers
            // it to 0 and is.
            if (counter == 0) counter = 1;
            if (counter < 255) ++counter;
        } else if (!(branch & cbf_call) && (t < start || t > end)) {
            c.pending_flags |= 1;
        } else if (!(branch & cbf_call) && t == start) {
            c.jump_to_own_start = true;
        }
    }
    uint32_t entry_flags = 0;
    if (counted_entry) {
        entry_flags = 1;
        if (pending & 1) entry_flags |= 4;
        // The new level starts with a counter of 0. Depth stops at 199, so deeper nesting shares
        // the last level.
        if (c.depth < 199) ++c.depth;
        if (c.depth < 199) c.depth_counters[c.depth] = 0;
    }
    uint32_t return_code = 0;
    if (is_return && !counted_entry) {
        uint8_t& cur = c.depth_counters[c.depth];
        bool written = false;
        // With no returns outstanding, a return counts only when it lies inside a known function.
        if (cur == 0) {
            written = inside;
        } else {
            --cur;
            written = cur == 0;
        }
        if (written) {
            return_code = 1 | ((e.branch_flags & cbf_exception_return) ? 4 : 0);
            if (c.depth > 0) --c.depth;
        }
    } else if (is_return && counted_entry) {
        // An instruction that is both entry and return, such as a function of one instruction,
        // goes one level up and back down. Its kind is 1 | 2 = 3.
        return_code = 1 | ((e.branch_flags & cbf_exception_return) ? 4 : 0);
        if (c.depth > 0) --c.depth;
    }
    if (entry_flags || return_code)
        add_function_entry(c, e.address, e.access_class, e.position, e.time, (return_code * 2) | entry_flags);
    cts_context& x = c.run->context;
    x.function_address = e.address;
    x.function_class = e.access_class;
}

// An access condition of kind "execution" (flag 0x01) names the
// instruction about to run: the run-to targets of Go.Next, Go.Return and
// Go.BackEntry.
bool execution_condition_met(const cts_state& c, const cts_flow_entry& e) {
    // check_mode is the number of conditions in use, capped at 32; both ends of a condition's
    // range belong to it.
    for (int32_t i = 0; i < c.check_mode && i < 32; ++i) {
        const cts_state::access_condition& a = c.conditions[i];
        if ((a.flags & 0x01u) && e.address >= a.start && e.address <= a.end) return true;
    }
    return false;
}

// Step 6: does the entry end the running search?
bool search_matches(cts_state& c, const cts_flow_entry& e) {
    const bool at_start = c.seek_value_set && e.address == c.seek_value;
    switch (c.replay_state) {
    case csk_line:
        if (at_start) {
            c.seek_value_set = false;
            return false;
        }
        return line_stop(c, e);
    case csk_over:
        refresh_access_classes(c);
        if (at_start) {
            c.seek_value_set = false;
            // A call of length 4 at 0x1000 makes 0x1004 the return address, and everything in
            // between is passed. When the start is no call, no address is set and the next entry
            // tested ends the search.
            c.return_address_set = (e.branch_flags & cbf_call) != 0;
            c.return_address = e.address + uint32_t(e.length);
            return false;
        }
        return !c.return_address_set || e.address == c.return_address;
    case csk_line_over: {
        refresh_access_classes(c);
        uint32_t start = 0, end = 0;
        if (at_start) {
            c.seek_value_set = false;
            c.function_remembered = function_of(c, e.address, &start, &end);
            c.remembered_function = start;
            return false;
        }
        if (!line_stop(c, e)) return false;
        const bool has = function_of(c, e.address, &start, &end);
        // The line must lie in the function the step began in, so lines of called functions are
        // passed. If the step began outside any function, the line must be outside one as well.
        return has == c.function_remembered && (!has || start == c.remembered_function);
    }
    case csk_till:
        if (c.stop_request) return true;
        if (c.generation >= -1 && at_start) {
            // The instruction the run starts at is passed, as a go passes
            // a breakpoint at the PC.
            c.seek_value_set = false;
            return false;
        }
        return execution_condition_met(c, e);
    case csk_till_back:
        // A backward search still replays forward, so a match never stops it. Each match
        // overwrites the previous one, which leaves the latest match before the end of the run.
        if (c.stop_request || execution_condition_met(c, e)) {
            c.stop_request = false;
            c.last_match = e.position;
        }
        return false;
    default:
        return false;
    }
}

// Step 12.
void after_instruction(cts_state& c, const cts_flow_entry& e) {
    switch (c.replay_state) {
    case csk_step:
        // The next entry has a position of at least this target, so the run stops there before
        // executing it.
        c.target = e.position + 1;
        break;
    case csk_step_back:
        c.last_match = e.position;
        break;
    case csk_line_back:
        if (e.bytes && line_stop(c, e)) c.last_match = e.position;
        break;
    case csk_back_over:
        c.search_flags = e.branch_flags;
        c.last_match = e.position;
        // Remembers the branch whose following address is seek_value. With seek_value 0x1004, a
        // 4-byte call at 0x1000 qualifies, which allows going back over the whole call instead of
        // to the callee's last instruction.
        if ((e.branch_flags & (cbf_jump | cbf_jump_cond | cbf_call)) &&
            e.address + uint32_t(e.length) == c.seek_value)
            c.second_match = e.position;
        break;
    case csk_line_back_over: {
        if (!e.bytes) break;
        uint32_t start = 0, end = 0;
        if (!function_of(c, e.address, &start, &end)) break;
        if (!c.services.address_shown(c, e.address, e.access_class)) break;
        const bool line = line_starts(c, e);
        // Takes a line only if seek_value is in the same function, so lines of callees are left
        // out. A function start that begins no line is also taken.
        if ((line && c.seek_value >= start && c.seek_value <= end) || (!line && e.address == start))
            c.last_match = e.position;
        break;
    }
    default:
        break;
    }
}

// A register snapshot the recording holds for the entry's record: a known
// register that differs is reported, and every register takes the
// snapshot's value.
void take_register_snapshot(cts_state& c, const cts_flow_entry& e) {
    const uint32_t* snap = c.services.register_snapshot(c, cts_record_of(e.position));
    if (!snap) return;
    sim_engine& eng = engine();
    for (int w = 0; w < 79; ++w) {
        if (eng.ctx.known[w] == sim_known && eng.ctx.reg[w] != snap[w])
            cts_report_mismatch(c, "wrong register value", snap[w], eng.ctx.reg[w]);
        eng.ctx.reg[w] = snap[w];
        eng.ctx.known[w] = sim_known;
    }
}

// The recorded reads go into reconstructed memory (reporting bytes that
// disagree) and give the simulator the load address; the recorded writes
// become its store inputs. True when the writes are to be applied after
// the step.
bool take_bus_cycles(cts_state& c, const cts_flow_entry& e) {
    sim_engine& eng = engine();
    eng.replay_address = 0;
    if (c.settings.use_read_cycle) {
        uint32_t address = 0;
        if (collect(e, false, c.read_data, &address)) {
            eng.replay_address = address;
            apply_cycles(c, e, false, true);
        }
    }
    eng.replay_store_address = 0;
    eng.replay_store_count = 0;
    if (!c.settings.use_write_cycle) return false;
    uint32_t address = 0;
    if (!collect(e, true, c.write_data, &address)) return false;
    eng.replay_store_address = address;
    // At most four bytes are handed over, with unused ones zero, while the count gives the number
    // of bytes recorded.
    const size_t n = c.write_data.size() < 4 ? c.write_data.size() : 4;
    std::memset(eng.replay_store_data, 0, 4);
    if (n) std::memcpy(eng.replay_store_data, c.write_data.data(), n);
    eng.replay_store_count = int(c.write_data.size());
    return true;
}

}  // namespace

// Works on one entry without testing position or target and without statistics. An unknown opcode
// is reported and still gives 1; only a step result of -1 gives 0, and then the recorded writes
// are not applied.
int cts_check_flow_item(cts_state& c, const cts_flow_entry& e) {
    take_register_snapshot(c, e);
    const bool writes_ok = take_bus_cycles(c, e);
    if (c.settings.use_sim) {
        const int r = sim_selected_core().services.hooks.step_instruction(program_address(e), e.bytes, e.length);
        if (r == -1) return 0;
        if (r != 0) cts_report_inconsistency(c, "unknown opcode", e.address);
    }
    if (c.settings.use_write_cycle && writes_ok) apply_cycles(c, e, true, c.settings.use_sim);
    return 1;
}

// Reports the pending access once, since the mismatch flag is cleared first. The remaining pending
// data is left for the caller to clear.
void cts_report_bus_cycle(cts_state& c, int direction) {
    cts_pending_compare& p = c.pending;
    if (!p.mismatch) return;
    p.mismatch = false;
    std::string text = direction == -1 ? "bus read " : "bus write ";
    if (p.count == 1) text += "byte";
    if (p.count == 2) text += "word";
    if (p.count == 4) text += "long";
    text += " not as expected";
    const int n = p.count > 4 ? 4 : p.count;
    uint32_t value = 0, expected = 0;
    const bool le = little_endian();
    for (int i = 0; i < n; ++i) {
        // Bytes are in recorded order. For 0x34 followed by 0x12, little endian gives 0x1234 and
        // big endian 0x3412.
        const int shift = le ? 8 * i : 8 * (n - 1 - i);
        value |= uint32_t(p.recorded[i]) << shift;
        expected |= uint32_t(p.before[i]) << shift;
    }
    cts_report_mismatch(c, text.c_str(), value, expected);
}

int cts_execute_instruction(cts_state& c, const cts_flow_entry& e) {
    if (!c.run) return 0;
    // 1-2.
    if (e.position <= c.replay_position || (e.branch_flags & cbf_not_executed)) return 1;
    c.replay_position = e.position;
    c.replay_time = e.time;
    c.reached = e.position;
    if (c.replay_state < 0) return 0;
    sim_engine& eng = engine();
    // 3. Register snapshots of the recording.
    take_register_snapshot(c, e);
    // 4. A deferred jump becomes a return once this entry confirms it.
    if (c.deferred_set && c.recording) {
        uint32_t s1 = 0, e1 = 0, s2 = 0, e2 = 0;
        // The jump was a return if this entry lies inside another function but not at its start.
        // Landing on a start is counted as an entry by the statistics step instead. The return is
        // recorded at the jump's own position and time, not at this entry's.
        if (e.bytes && function_of(c, e.address, &s1, &e1) && s1 != e.address &&
            !(function_of(c, c.deferred_address, &s2, &e2) && s2 == s1))
            add_function_entry(c, c.deferred_address, e.access_class, c.interval_base + c.deferred_offset,
                               c.deferred_time, 2);
        c.deferred_set = false;
    }
    // 5. The target.
    if (e.position >= c.target) {
        make_current(c, e);
        flow_check(c, e);
        c.replay_state = crs_reached;
        // With a seek kind waiting, reaching the target only ends the approach: the search starts
        // at this same entry, with stop_position as its new limit.
        if (c.seek_kind == 0) return 0;
        c.replay_state = c.seek_kind;
        c.target = c.stop_position;
        c.seek_kind = 0;
        if (c.replay_state == csk_till || c.replay_state == csk_till_back) c.check_mode = c.caller_check_mode;
        if (e.position >= c.target) return 0;
        c.current = cts_current_none;
    }
    // 6. Refilling an event page: every instruction becomes a node.
    if (c.replay_state == csk_fill) {
        if (!e.bytes) {
            cts_mark_interrupt(c, e.position, 0, 0x80000000u);
        } else {
            uint16_t k = ceb_instruction;
            const bool line = line_starts(c, e);
            if (line) k |= ceb_line;
            if (const cts_function_entry* f = cts_function_entry_at(c, e.position)) {
                if (f->kind & 1) k |= ceb_call;
                if (f->kind & 2) k |= ceb_return;
            }
            cts_event_state& ev = cts_events(c);
            // Past the fill limit the run goes on while a source line is still open, up to the
            // next line start. That line gets a closing node, and the replay stops before
            // executing it.
            if (e.position >= c.fill_limit && (!ev.pending_line || line)) {
                if (line && ev.pending_line) {
                    flow_check(c, e);
                    const uint32_t record = uint32_t(cts_record_of(e.position));
                    cts_event_add_instruction(c, e.position, 0, 0x80000000u, e.address, e.access_class, e.bytes,
                                              e.length, uint16_t(eng.branch_override | 0x200), &record,
                                              e.cycle_count > 0 ? 1 : 0, k);
                }
                make_current(c, e);
                c.replay_state = crs_reached;
                return 0;
            }
            if (e.position < c.fill_limit) {
                // A change of group is marked; what a hidden group holds
                // gets no nodes.
                cts_context& x = c.run->context;
                const int32_t group = c.services.group_index(c, e.address, e.access_class);
                // Group and task marks are made before the instruction's node, so they precede it
                // on the page. A group index of -2 leaves the remembered group as it was, and the
                // instruction still gets a node.
                if (group != -2 && group != x.group_index) {
                    cts_mark_group_change(c, e.position, 0, 0x80000000u, e.address);
                    x.group_index = group;
                    x.group_enabled = c.services.address_shown(c, e.address, e.access_class) ? 1 : 0;
                }
                // A recorded write of the running task's word is a task
                // switch when it names another task.
                uint32_t task = 0;
                if (task_written(c, e, &task) && (!x.task_known || task != x.task)) {
                    cts_mark_task_switch(c, e.position, 0, 0x80000000u, reinterpret_cast<const void*>(uintptr_t(task)));
                    x.task = task;
                    x.task_known = 1;
                    ++x.task_switches;
                }
                if (group == -2 || x.group_enabled) {
                    const uint32_t record = uint32_t(cts_record_of(e.position));
                    if (k & (ceb_line | ceb_call | ceb_return)) flow_check(c, e);
                    cts_event_add_instruction(c, e.position, 0, 0x80000000u, e.address, e.access_class, e.bytes,
                                              e.length, uint16_t((eng.branch_override & 6) | 0x200), &record,
                                              e.cycle_count > 0 ? 1 : 0, k);
                }
            }
        }
    }
    // 6. Search kinds.
    if (e.bytes) {
        c.replay_class = e.access_class;
        if (search_matches(c, e)) {
            make_current(c, e);
            c.target = e.position;
            flow_check(c, e);
            c.replay_state = crs_stopped;
            return 0;
        }
    }
    // 7-8. Read cycles; write cycles as the simulator's store inputs.
    const bool writes_ok = take_bus_cycles(c, e);
    // 9. The instruction.
    if (c.simulate) {
        c.entry_branch_flags = e.branch_flags;
        c.entry_flow_flags = e.flow_flags;
        c.entry_time = e.time;
        cts_event_node* node = nullptr;
        if (c.cache_mode) {
            cts_event_state& ev = cts_events(c);
            // Cache information is kept only if the event just added belongs to this entry; a
            // hidden group's instruction has no node to take it.
            if (c.replay_state == csk_fill && ev.current_node && ev.current_node->position == e.position)
                node = ev.current_node;
            cts_record_marks_begin(c);
        }
        const int r = sim_selected_core().services.hooks.step_instruction(program_address(e), e.bytes, e.length);
        if (c.cache_mode && node) cts_record_marks_end(c, node->cache_information);
        // The simulator could not complete the step, so the replay stops at this entry and its
        // recorded writes stay unapplied.
        if (r == -1) {
            make_current(c, e);
            c.target = e.position;
            c.replay_state = crs_stopped;
            return 0;
        }
        if (r != 0) cts_report_inconsistency(c, "unknown opcode", e.address);
        ++c.run->context.instructions;
    }
    // 10. The recorded writes win over what the simulated store left.
    if (c.settings.use_write_cycle && writes_ok) apply_cycles(c, e, true, c.settings.use_sim);
    // 11. Call statistics.
    if (c.recording) {
        if (e.bytes)
            record_functions(c, e);
        else
            add_function_entry(c, e.address, e.access_class, e.position, e.time, 32);
    }
    // 12.
    after_instruction(c, e);
    return 1;
}

// Applies bus cycles that come without an instruction. The bytes go straight into memory with no
// comparison or message, and position, target and step handling follow the same rules as for
// instructions.
int cts_replay_bus_cycles(cts_state& c, cts_position position, const cts_bus_cycle* cycles, int count) {
    if (!c.run || position <= c.replay_position) return 1;
    c.replay_position = position;
    c.reached = position;
    if (c.replay_state < 0) return 0;
    if (position >= c.target) {
        c.current = position;
        c.replay_state = crs_reached;
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const cts_bus_cycle& y = cycles[i];
        const bool write = (y.flags & ccf_write) != 0;
        if (y.flags & ccf_no_data) continue;
        if (write ? !c.settings.use_write_cycle : !c.settings.use_read_cycle) continue;
        cts_page* p = cts_page_lookup(c, y.address, true);
        uint8_t& m = p->access[y.address & 63];
        if (m & cab_volatile) continue;
        m = uint8_t((m | cab_known) & ~cab_lost);
        p->data[y.address & 63] = y.data;
    }
    switch (c.replay_state) {
    case csk_step: case 5: c.target = position + 1; break;
    // With no instruction to examine, the position itself becomes the match for each of these
    // backward kinds.
    case csk_step_back: case csk_line_back: case csk_back_over: case csk_line_back_over: c.last_match = position; break;
    default: break;
    }
    return 1;
}

// Clears what the call statistics carry from one entry to the next. Otherwise a hint or deferred
// jump from the last entry replayed would be applied to the first entry of an unrelated stretch.
void cts_replay_flags_reset(cts_state& c) {
    c.pending_flags = 0;
    c.jump_to_own_start = false;
    c.deferred_set = false;
    c.depth = 0;
    std::memset(c.depth_counters, 0, sizeof c.depth_counters);
}

void cts_selective_trace_reset(cts_state& c) {
    if (!c.run) return;
    // The context is saved first, so the clearing below acts on the run's stored copy; installing
    // it afterwards puts the emptied state into use. In the other order the save could bring the
    // old register marks back.
    cts_save_context(c);
    cts_context& x = c.run->context;
    for (uint32_t& k : x.sim.known) k = 0;
    std::memset(x.directory, 0, sizeof x.directory);
    std::memset(x.units, 0, sizeof x.units);
    cts_install_context(c);
}

}  // namespace ksx
