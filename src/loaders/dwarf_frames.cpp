/*
 * Translates call-frame instructions into frame records of the symbol database, one FDE after
 * another. dwarf_read_frames picks the section and builds its index on the first call, then
 * resumes at the saved position until its time slice or the FDEs run out. For each FDE it sets up
 * a translator, whose run() walks the instructions and collects byte code in one buffer; a
 * callback writes that buffer out as a record when the location moves. A CIE goes through the same
 * run() first, because the first row of an FDE stores the reference of the CIE's record.
 * Unreadable or inexpressible input ends the load.
 */
#include "loaders/dwarf_frames.h"

#include <vector>

#include "base/bytes.h"
#include "core/timing.h"
#include "loaders/dwarf_loc.h"
#include "loaders/load_frame.h"
#include "loaders/load_job.h"
#include "symbols/frame_rules.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

// Works for a single FDE and its CIE: the alignment factors and the pointer encoding must be set
// from that CIE before run(), since operands are scaled and decoded with them. The buffer is
// emptied by the caller, not by run(), so whatever was put in beforehand becomes the head of the
// next record.
struct translator {
    load_job& job;
    const dwarf_section_view& v;
    bool big;
    uint64_t code_align = 1;
    int64_t data_align = 1;
    uint8_t pointer_encoding = 0;
    // Set for .eh_frame, where the operand of cfa_set_loc follows the CIE's pointer encoding. In
    // .debug_frame it is a plain 4-byte address.
    bool eh = false;
    std::vector<uint8_t> rule{};  // the row being built

    [[noreturn]] void bad() { load_error_wrong_item(job); }

    // Compares the bytes left with n before reading, so a truncated operand ends the load instead
    // of being read past `end`. On success p stands on the byte after the operand.
    uint64_t fixed(const uint8_t*& p, const uint8_t* end, int n) {
        if (end - p < n) bad();
        const uint64_t r = dwarf_fixed(p, n, big);
        p += n;
        return r;
    }
    uint64_t uleb(const uint8_t*& p, const uint8_t* end) {
        uint64_t r = 0;
        if (!dwarf_uleb(p, end, &r)) bad();
        return r;
    }
    int64_t sleb(const uint8_t*& p, const uint8_t* end) {
        int64_t r = 0;
        if (!dwarf_sleb(p, end, &r)) bad();
        return r;
    }

    // The cast to one byte loses nothing, as dwarf_frame_register returns at most 255.
    void reg(uint64_t n) { rule.push_back(uint8_t(dwarf_frame_register(n))); }
    // Keeps the low 32 bits in two's complement, so -8 is stored as F8 FF FF FF whatever the byte
    // order of the program.
    void word(int64_t value) {
        uint8_t b[4];
        put_u32le(b, uint32_t(value));
        rule.insert(rule.end(), b, b + 4);
    }
    void op(frame_op o) { rule.push_back(o); }

    // Translates instructions [p, end); `row` is called with the address
    // the rules so far hold from whenever the location moves (null for a
    // CIE, whose advances are ignored). Returns the final address.
    template <class Row>
    uint32_t run(const uint8_t* p, const uint8_t* end, uint32_t address, Row row) {
        // The row is written with the old address before the address moves, because the collected
        // rules hold from there. A delta of 0 writes nothing, so rules on both sides of it end up
        // in one row. With code_align 4, a delta of 2 moves the address by 8.
        auto advance = [&](uint64_t delta) {
            if (delta == 0) return;
            row(address);
            address += uint32_t(delta * code_align);
        };
        while (p < end) {
            const uint8_t b = *p++;
            const uint8_t low = b & 0x3F;
            // The top two bits select the three instructions that carry an operand in their low
            // six bits. When both are 0 the whole byte is the opcode, and the second switch
            // decodes it.
            switch (b & 0xC0) {
            case cfa_advance_loc: advance(low); continue;
            case cfa_offset:
                op(frop_offset);
                reg(low);
                // The factored offset is multiplied here, so the stored operand is in bytes: an
                // operand of 2 with data_align -4 gives -8.
                word(int64_t(uleb(p, end)) * data_align);
                continue;
            case cfa_restore:
                op(frop_restore);
                reg(low);
                continue;
            default: break;
            }
            switch (b) {
            case cfa_nop: break;
            case cfa_set_loc: {
                // The opcode byte is already consumed, so this is the address of the operand
                // itself, the base a pc-relative value counts from. It has to be taken before
                // fixed() moves p.
                const uint32_t place = v.bias + uint32_t(p - v.data);
                uint32_t to = 0;
                if (!eh) {
                    to = uint32_t(fixed(p, end, 4));
                } else {
                    const uint8_t form = pointer_encoding & 0x0F;
                    if (form != pe_absptr && form != pe_udata4 && form != pe_sdata4) bad();
                    to = uint32_t(fixed(p, end, 4));
                    // The sum wraps at 32 bits, which makes negative displacements work:
                    // 0xFFFFFFF0 leads 16 bytes back from the operand.
                    if ((pointer_encoding & 0x70) == pe_pcrel) to += place;
                    else if (pointer_encoding & 0x70) bad();
                }
                row(address);
                address = to;
                break;
            }
            case cfa_advance_loc1: advance(fixed(p, end, 1)); break;
            case cfa_advance_loc2: advance(fixed(p, end, 2)); break;
            case cfa_advance_loc4: advance(fixed(p, end, 4)); break;
            case cfa_offset_extended: {
                const uint64_t r = uleb(p, end);
                op(frop_offset);
                reg(r);
                word(int64_t(uleb(p, end)) * data_align);
                break;
            }
            case cfa_offset_extended_sf: {
                const uint64_t r = uleb(p, end);
                op(frop_offset);
                reg(r);
                word(sleb(p, end) * data_align);
                break;
            }
            case cfa_gnu_negative_offset_extended: {
                const uint64_t r = uleb(p, end);
                op(frop_offset);
                reg(r);
                // The operand is the size of a negative factored offset, so it is negated before
                // scaling: 4 with data_align -4 gives 16.
                word(-int64_t(uleb(p, end)) * data_align);
                break;
            }
            case cfa_restore_extended:
                op(frop_restore);
                reg(uleb(p, end));
                break;
            case cfa_undefined:
                op(frop_used);
                reg(uleb(p, end));
                break;
            case cfa_same_value:
                op(frop_unchanged);
                reg(uleb(p, end));
                break;
            case cfa_register: {
                const uint64_t a = uleb(p, end);
                const uint64_t r = uleb(p, end);
                op(frop_register);
                reg(a);
                reg(r);
                break;
            }
            case cfa_remember_state: op(frop_push); break;
            case cfa_restore_state: op(frop_pop); break;
            case cfa_def_cfa: {
                const uint64_t r = uleb(p, end);
                op(frop_cfa);
                reg(r);
                // The unsigned CFA offset is in bytes already and must not be scaled. Only the _sf
                // variants are factored: -4 with data_align -4 gives 16.
                word(int64_t(uleb(p, end)));
                break;
            }
            case cfa_def_cfa_sf: {
                const uint64_t r = uleb(p, end);
                op(frop_cfa);
                reg(r);
                word(sleb(p, end) * data_align);
                break;
            }
            case cfa_def_cfa_register:
                op(frop_cfa_register);
                reg(uleb(p, end));
                break;
            case cfa_def_cfa_offset:
                op(frop_cfa_offset);
                word(int64_t(uleb(p, end)));
                break;
            case cfa_def_cfa_offset_sf:
                op(frop_cfa_offset);
                word(sleb(p, end) * data_align);
                break;
            // The operand has no counterpart in the records but must still be read, or its bytes
            // would be taken for the next instructions.
            case cfa_gnu_args_size: uleb(p, end); break;
            default: bad();   // expressions, val_offset and unknown instructions
            }
        }
        return address;
    }
};

}  // namespace

// Registers 0 to 31 keep their number and 32 to 63 move up by 32, so 33 becomes 65. Numbers
// without an index of their own share 37.
uint32_t dwarf_frame_register(uint64_t n) {
    if (n < 32) return uint32_t(n);
    if (n < 64) return uint32_t(n + 32);
    if (n == 65 || n == 108) return 36;   // LR
    if (n < 1124) return 37;              // CTR (66, 109) and the other special registers
    // From 1124 on the index is the number less 1028: 1124 gives 96 and 1283 gives 255. Larger
    // numbers would not fit the one-byte operand and fall back to 37.
    return n - 1028 < 256 ? uint32_t(n - 1028) : 37;
}

int dwarf_read_frames(load_job& job, const dwarf_state& d, dwarf_frame_stage& s) {
    symdb_state& st = *job.symbols;
    if (!s.started) {
        s.started = true;
        s.section = d.sections.sec[dws_frame].present ? dws_frame : dws_eh_frame;
        if (!d.sections.sec[s.section].present) return 0;
        // The index is built from a set that holds the chosen section alone, so entries of the
        // other frame section cannot mix in.
        s.one = dwarf_sections{};
        s.one.big_endian = d.sections.big_endian;
        s.one.sec[s.section] = d.sections.sec[s.section];
        dwarf_cfa_build_index(s.one, s.index);
        if (s.index.malformed) load_error_wrong_item(job);
    }
    const dwarf_section_view& v = s.one.sec[s.section];
    // Taken after the index is built, so that work does not count against the slice. The signed
    // difference in the loop keeps the test right when the millisecond counter wraps.
    const uint32_t deadline = ticks_ms() + job.time_slice_ms;
    const uint32_t program_class = job.classes.program;
    while (s.next < s.index.fdes.size()) {
        if (int32_t(ticks_ms() - deadline) > 0) return 1;
        const dwarf_fde& f = s.index.fdes[s.next++];
        // An FDE at address 0 makes no rows unless zero_symbols is set. The skip comes before the
        // CIE lookup, so a CIE used by such FDEs alone gets no record.
        if (f.begin == 0 && !job.elf.options.zero_symbols) continue;
        const dwarf_cie& cie = s.index.cies[f.cie];
        translator t{job, v, s.one.big_endian};
        t.code_align = cie.code_align;
        t.data_align = cie.data_align;
        t.pointer_encoding = cie.pointer_encoding;
        t.eh = s.section == dws_eh_frame;
        // The CIE's record, made on its first use.
        auto ref = s.cie_refs.find(f.cie);
        if (ref == s.cie_refs.end()) {
            t.op(frop_return_register);
            t.reg(cie.return_register);
            // The row callback does nothing here, so an advance cannot split the CIE's
            // instructions: they stay together in one record behind the return register.
            t.run(v.data + cie.instructions, v.data + cie.instructions_end, 0, [](uint32_t) {});
            symdb_frame_record* r =
                symdb_new_frame_record(st, 0, program_class, t.rule.data(), int(t.rule.size()));
            ref = s.cie_refs.emplace(f.cie, r->ref).first;
            t.rule.clear();
        }
        // This operation starts the first row, so even an FDE without instructions gets a record
        // at its start address.
        t.op(frop_initial);
        t.word(int64_t(ref->second));
        // Clearing the buffer after each record means a row holds just the changes since the row
        // before. An empty buffer, as after two advances in a row, writes nothing.
        auto row = [&](uint32_t at) {
            if (t.rule.empty()) return;
            symdb_add_frame_record(st, at, program_class, t.rule.data(), int(t.rule.size()));
            ++s.rows;
            t.rule.clear();
        };
        const uint32_t last = t.run(v.data + f.instructions, v.data + f.instructions_end, f.begin, row);
        // Instructions after the last advance have not been handed to the callback yet; without
        // this call they would be lost.
        row(last);
        // The rules end with the range, unless the next FDE takes over there.
        const bool next_starts_there = s.next < s.index.fdes.size() && s.index.fdes[s.next].begin == f.end;
        // For a range of 0x1000 to 0x1040 whose last advance led to 0x1008, the end row goes to
        // 0x1040. It is left out when the following FDE begins there, since its own first row
        // takes that address.
        if (last < f.end && !next_starts_there) {
            const uint8_t end_row = frop_end;
            symdb_add_frame_record(st, f.end, program_class, &end_row, 1);
        }
    }
    return 0;
}

}  // namespace ksx
