// Expansion of trace records into sub-entries.
#include "flow/record_expand.h"

#include <cstring>

#include "flow/code_lines.h"
#include "flow/default_flow.h"
#include "flow/flow_source.h"
#include "flow/packed_records.h"

namespace ksx {

namespace {

// Cycle bits that belong to the record as a whole: the second and later lane entries drop them, so
// that they appear once per record.
constexpr uint32_t lane_first_only = 0x20000 | 0x2000000 | 0x20000000;
// Cycle bits the instruction entries inherit where a record can hold several instructions; a
// record of one instruction also passes on 0x4000000.
constexpr uint32_t history_cycle_keep = 0x100000;
constexpr uint32_t single_cycle_keep = 0x4100000;

uint32_t get32le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One instruction of a record: its bytes, length, flow and next address.
struct step {
    uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    int length = 4;
    bool change = false;   // a change-of-flow instruction
    bool taken = false, not_taken = false;
    uint32_t next = 0;
};

// Reads the instructions of a record one by one, from the caches or from
// the record's attached code.
struct code_cursor {
    flow_layer& f;
    const trace_source& s;
    const trace_record& r;
    uint32_t pc;
    // Branch outcomes, the next one in bit 0, joined from two flow words: 0x0001 and 0x0002 give
    // 0x00020001. After 32 outcomes only zeros are left, so further changes of flow read as not
    // taken.
    uint32_t history;
    const uint8_t* attached;
    const uint8_t* attached_end;
    bool file;
    bool history_form;
    // Must stay declared after f and history_form: members are initialised in declaration order,
    // and this one reads both.
    bool vle_line;

    code_cursor(flow_layer& fl, const trace_source& src, const trace_record& rec)
        : f(fl), s(src), r(rec), pc(rec.program.offset),
          history(uint32_t(rec.flow_words[1]) | uint32_t(rec.flow_words[2]) << 16),
          attached(rec.code), attached_end(rec.code ? rec.code + rec.code_bytes : nullptr), file((src.flags & tsf_carries_code) && rec.code),
          history_form(src.mode_flags & tmf_branch_history),
          vle_line(history_form || (f.services.core(f.services.context) & fcb_nexus_port2)) {}

    // Fills out with the instruction at pc and moves pc to the one after it in execution order; on
    // false pc has not moved, and the caller ends the record there.
    bool next(step& out) {
        out = step{};
        if (file) return next_attached(out);
        if ((r.program.access_class & 0xFFFFFF00u) == packed_compressed_class) {
            // Compressed code: the instructions of the decompressed list.
            uint32_t word = 0, next_address = 0;
            // The list also gives the address of the following instruction, which cannot be had by
            // adding a length to pc; out.length keeps its preset 4 because the decompressed word
            // is stored.
            const int32_t word_class =
                code_list_lookup(f.pool, f.services, pc, r.program.access_class, nullptr, &next_address, nullptr, &word);
            if (word_class < 0) return false;
            out.bytes[0] = uint8_t(word >> 24), out.bytes[1] = uint8_t(word >> 16);
            out.bytes[2] = uint8_t(word >> 8), out.bytes[3] = uint8_t(word);
            out.change = word_class == ccl_cond || word_class == ccl_branch || word_class == ccl_bclr ||
                         word_class == ccl_bclr_link || word_class == ccl_bcctr || word_class == ccl_bcctr_link ||
                         word_class == ccl_rfi;
            out.next = next_address;
            pc = out.next;
            return true;
        }
        if (!vle_line) {
            uint32_t target = 0;
            const int flags = code_fetch_info(f.pool, f.services, pc, r.program.access_class, out.bytes, nullptr, &target);
            if (flags < 0) return false;
            out.change = flags & cff_change_mask;
            // Sequential even after a change of flow: without branch history the instructions of a
            // record are taken as one straight run.
            out.next = pc + 4;
            pc = out.next;
            return true;
        }
        const code_line_entry* line = code_line_lookup_vle(f.pool, f.services, pc, r.program.access_class);
        if (!line) return false;
        const bool vle_page = (r.program.access_class & code_class_vle) && (f.services.core(f.services.context) & fcb_vle);
        uint32_t word = 0, target = 0;
        if (vle_page) {
            // One slot per halfword, so pc and pc + 2 lie in neighbouring slots; the modulo wraps
            // the address to its place within the line.
            const int slot = int(pc / 2 % (2 * code_line_words));
            word = line->half_raw[slot];
            // A slot without a length counts as 4, so that pc and the callers' byte counts advance
            // with each step and their loops end.
            out.length = line->half_lengths[slot] ? line->half_lengths[slot] : 4;
            out.change = line->half_classes[slot] & ccl_change_of_flow;
            target = line->half_targets[slot];
        } else {
            const int slot = int(pc / 4 % code_line_words);
            word = line->raw[slot];
            out.change = history_form ? (line->classes[slot] & ccl_change_of_flow) : (line->flags[slot] & cff_change_mask);
            target = line->targets[slot];
        }
        out.bytes[0] = uint8_t(word >> 24), out.bytes[1] = uint8_t(word >> 16);
        out.bytes[2] = uint8_t(word >> 8), out.bytes[3] = uint8_t(word);
        out.next = pc + uint32_t(out.length);
        if (history_form && out.change) {
            // Each change of flow uses up one outcome, so a skipped or doubled one would shift all
            // later branches. With history 0b01 the first goes to its target and the second falls
            // through to pc + length.
            if (history & 1) {
                out.taken = true;
                out.next = target;
            } else {
                out.not_taken = true;
            }
            history >>= 1;
        }
        pc = out.next;
        return true;
    }

    // Takes the next instruction from the record's own code. Sizes are checked before anything is
    // read, so truncated code ends the record instead of running past attached_end.
    bool next_attached(step& out) {
        const size_t left = size_t(attached_end - attached);
        if (history_form) {
            if (left < 1) return false;
            const uint8_t h = attached[0];
            out.length = h & pch_length;
            // The header tells how much must be present: 0x64 is length 4, taken and a change of
            // flow, so 1 + 4 + 4 = 9 bytes; 0x52 is length 2 and not taken, so 3 bytes.
            if (out.length == 0 || out.length > 4 || left < size_t(1 + out.length + ((h & pch_taken) ? 4 : 0)))
                return false;
            // Clears the preset 0xFF, so that a 2-byte instruction is followed by zeros.
            std::memset(out.bytes, 0, 4);
            std::memcpy(out.bytes, attached + 1, size_t(out.length));
            out.change = h & pch_change;
            out.taken = h & pch_taken;
            out.not_taken = h & pch_not_taken;
            out.next = pc + uint32_t(out.length);
            attached += 1 + out.length;
            if (out.taken) {
                out.next = get32le(attached);
                attached += 4;
            }
            pc = out.next;
            return true;
        }
        const bool compressed = r.program.access_class == packed_compressed_class;
        if (left < (compressed ? 8u : 4u)) return false;
        std::memcpy(out.bytes, attached, 4);
        attached += 4;
        out.next = pc + 4;
        // Compressed code keeps a 32-bit next address behind each word, hence the 8 bytes asked
        // for above.
        if (compressed) {
            out.next = get32le(attached);
            attached += 4;
        }
        // A word of all ones stands for code that could not be read; it ends the record like a
        // failed fetch from the caches.
        if (out.bytes[0] == 0xFF && out.bytes[1] == 0xFF && out.bytes[2] == 0xFF && out.bytes[3] == 0xFF) return false;
        pc = out.next;
        return true;
    }
};

}  // namespace

// Writes for each record its lane entries, then its instruction entries, and copies the
// instruction bytes to code, where the entries point; both buffers must outlive the entries' use.
// When room runs out, the caller resumes at next_record with fresh buffers.
expand_result expand_trace_record(flow_layer& f, const trace_source& s, int32_t first, int32_t last,
                                  std::span<expand_sub_entry> out, std::span<const trace_record> records,
                                  std::span<uint8_t> code, uint32_t flags) {
    expand_result res;
    res.next_record = first;
    size_t e = 0, c = 0;
    const bool multi = s.mode_flags & (tmf_multi_instruction | tmf_branch_history);
    for (int32_t n = first; n <= last; ++n) {
        const size_t k = size_t(n - first);
        if (k >= records.size()) break;
        const trace_record& r = records[k];
        const bool executed = r.cycle & fcy_executed;
        // The record is expanded whole or not at all, so that a further
        // call begins with it.
        const size_t need_entries = 8 + 1 + (executed ? (multi ? r.instruction_bytes / 2u + 1 : 1u) : 0u) + 1;
        if ((executed && code.size() - c < r.instruction_bytes) || out.size() - e < need_entries) {
            res.status = expand_status_code_full;
            break;
        }
        // The cast to 32 bits keeps the sign of a negative record number out of the top 16 bits:
        // record -1 starts at 0xFFFFFFFF0000.
        const uint64_t base = uint64_t(uint32_t(n)) << 16;
        uint32_t cycle = r.cycle;
        uint32_t mask = r.lanes & 0xFF;
        if (cycle & fcy_show_cycle) {
            cycle = (cycle & ~uint32_t(fcy_show_cycle)) | 0x80000;
            // Without lanes the record gets a single entry, whatever its lane bits say.
            mask = 0;
        }
        // Taken before instructions are copied, so the lane entries point at the first instruction
        // of their own record.
        const uint8_t* code_position = code.data() + c;
        const size_t first_lane = e;
        if (!mask) {
            expand_sub_entry& x = out[e++];
            x = expand_sub_entry{cycle, sek_first, 1, r.data[0], base, r.time, r.second.offset, r.second.access_class,
                                &r, code_position};
        } else {
            // Counts the lanes in use, not bit positions: mask 0b1010 gives data[1] at the second
            // address and data[3] one byte above it, numbered base and base + 1.
            uint32_t written = 0;
            for (int b = 0; b < 8; ++b) {
                if (!(mask & (1u << b))) continue;
                expand_sub_entry& x = out[e++];
                x = expand_sub_entry{written ? cycle & ~lane_first_only : cycle,
                                    uint8_t(written ? sek_lane : sek_first),
                                    1,
                                    r.data[b],
                                    base + written,
                                    r.time,
                                    r.second.offset + written,
                                    r.second.access_class,
                                    &r,
                                    code_position};
                ++written;
            }
        }
        // Both mark bits must be set, and r.cycle is tested because the local copy may have been
        // changed. The entry at first_lane exists in either case above.
        if ((r.cycle & record_gap_mark) == record_gap_mark && !executed) {
            expand_sub_entry& g = out[first_lane];
            g.gap = true;
            g.gap_word = r.flow_words[0];
            g.gap_target = r.second.offset;
            g.gap_target_class = r.second.access_class;
        }
        if (executed) {
            const size_t first_instruction = e;
            code_cursor cursor(f, s, r);
            uint32_t address = r.program.offset;
            uint32_t index = 0;
            // Counts bytes, not instructions, since the lengths may differ within one record.
            for (uint32_t bytes = 0; bytes < r.instruction_bytes;) {
                step st;
                const bool ok = cursor.next(st);
                if (!ok) {
                    // Leaves 0xFF where the unread word would have gone, for entries that already
                    // point there; c stays put, so the next record writes over it.
                    if (!cursor.file && !cursor.vle_line && c + 4 <= code.size()) std::memset(code.data() + c, 0xFF, 4);
                    break;
                }
                // The last free entry is held back for the end of the list.
                if (c + size_t(st.length) > code.size() || e + 1 >= out.size()) break;
                expand_sub_entry& x = out[e++];
                x = expand_sub_entry{};
                x.kind = sek_instruction;
                // Instructions count from 0x8000, clear of the lane numbers: the second one of
                // record 3 is 3 x 65,536 + 32,768 + 1 = 229,377.
                x.number = base + sub_entry_instruction_index + index;
                x.time = r.time;
                x.address = address;
                x.access_class = r.program.access_class;
                x.record = &r;
                x.code = code.data() + c;
                x.length = uint16_t(st.length);
                std::memcpy(code.data() + c, st.bytes, size_t(st.length));
                c += size_t(st.length);
                bytes += uint32_t(st.length);
                if (s.mode_flags & tmf_branch_history) {
                    x.cycle = (r.cycle & history_cycle_keep) | fcy_show_cycle;
                    if (st.taken) x.length |= sel_taken;
                    if (st.not_taken) {
                        x.length |= sel_not_taken;
                        x.cycle |= fcy_not_taken;
                    }
                } else if (s.mode_flags & tmf_multi_instruction) {
                    x.cycle = (r.cycle & history_cycle_keep) | fcy_show_cycle;
                    // bytes already includes this instruction. If the record goes on after a
                    // change of flow, that branch was not taken: in a record of 12 bytes this
                    // holds for a branch in the second word (8 < 12), while for one in the third
                    // word the outcome stays open.
                    if (st.change && bytes < r.instruction_bytes) x.cycle |= fcy_not_taken;
                } else {
                    x.cycle = (r.cycle & single_cycle_keep) | fcy_show_cycle;
                    x.length = 4;
                    break;
                }
                // The cursor's next address rather than address + length, so that taken branches
                // and compressed code are listed where they ran.
                address = st.next;
                ++index;
            }
            const size_t count = e - first_instruction;
            // Divides the time up to the next executed record evenly: from 100 to 140 with four
            // instructions gives 100, 110, 120 and 130. The search covers all of records, even
            // past last; if none follows, the instructions share the record's time.
            if ((flags & expand_interpolate) && count > 1) {
                int64_t next_time = r.time;
                for (size_t j = k + 1; j < records.size(); ++j)
                    if (records[j].cycle & fcy_executed) {
                        next_time = records[j].time;
                        break;
                    }
                const uint64_t span = (uint64_t(next_time) - uint64_t(r.time)) / count;
                for (size_t i = 0; i < count; ++i)
                    out[first_instruction + i].time = int64_t(uint64_t(r.time) + i * span);
            }
        }
        // Reached only by a record that fitted, so after a break above next_record still names the
        // one to repeat.
        res.next_record = n + 1;
    }
    res.count = uint32_t(e);
    if (e < out.size()) out[e] = expand_sub_entry{};
    return res;
}

// The result differs by source: a recording returns the number of bytes copied, 0 if there were
// none, without the 0x200 bit; a live source returns one instruction's length or -1.
int record_code_fetch(flow_layer& f, const trace_source& s, const trace_record& r, std::span<uint8_t> code) {
    if ((s.flags & tsf_carries_code) && r.code) {
        code_cursor cursor(f, s, r);
        size_t c = 0;
        for (uint32_t bytes = 0; bytes < r.instruction_bytes;) {
            step st;
            // Stops before an instruction that does not fit, so the count covers whole
            // instructions.
            if (!cursor.next(st) || c + size_t(st.length) > code.size()) break;
            std::memcpy(code.data() + c, st.bytes, size_t(st.length));
            c += size_t(st.length);
            bytes += uint32_t(st.length);
        }
        return int(c);
    }
    // In this case -1 comes back with nothing stored, since the buffer cannot hold even the 0xFF
    // word.
    if (code.size() < 4) return -1;
    code_cursor cursor(f, s, r);
    step st;
    if (!cursor.next(st)) {
        std::memset(code.data(), 0xFF, 4);
        return -1;
    }
    std::memcpy(code.data(), st.bytes, size_t(st.length));
    // A 2-byte branch returns 0x202, a plain 4-byte instruction 4.
    return st.length + (st.change ? 0x200 : 0);
}

}  // namespace ksx
