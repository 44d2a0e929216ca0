/*
 * Indexes the call-frame entries of .debug_frame and .eh_frame and replays one function's
 * instructions to learn where its CFA lies over a code range. dwarf_cfa_build_index walks both
 * sections, reads a CIE when an FDE first refers to it and leaves the FDEs sorted by start
 * address. dwarf_cfa_spans needs that index together with the same sections, since the index holds
 * offsets into them and not the bytes. It picks the FDE for an address, then runs the CIE's
 * instructions and after them the FDE's.
 */
#include "loaders/dwarf_cfa.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "loaders/dwarf_entries.h"
#include "loaders/dwarf_loc.h"

namespace ksx {

namespace {

// A cursor over one section, whose end is narrowed to the current entry once its length is known.
// A failed read clears ok and moves p to end, so several reads can follow one another and be
// tested once, and a loop on p still stops.
struct reader {
    const dwarf_section_view& v;
    bool big;
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;

    uint64_t fixed(int n) {
        if (end - p < n) {
            ok = false;
            p = end;
            return 0;
        }
        const uint64_t r = dwarf_fixed(p, n, big);
        p += n;
        return r;
    }
    uint64_t uleb() {
        uint64_t r = 0;
        if (!dwarf_uleb(p, end, &r)) ok = false, p = end;
        return r;
    }
    int64_t sleb() {
        int64_t r = 0;
        if (!dwarf_sleb(p, end, &r)) ok = false, p = end;
        return r;
    }
    // Counted from the start of the section, not of the entry; the index stores its instruction
    // ranges this way.
    uint32_t offset() const { return uint32_t(p - v.data); }

    // An encoded pointer of .eh_frame (pc-relative to its own place).
    uint32_t pointer(uint8_t enc) {
        // Taken before the value is read, because a pc-relative pointer counts from the address of
        // its own first byte.
        const uint32_t place = v.bias + offset();
        uint64_t r = 0;
        switch (enc & 0x0F) {
        case pe_absptr: case pe_udata4: r = fixed(4); break;
        case pe_uleb128: r = uleb(); break;
        case pe_udata2: r = fixed(2); break;
        case pe_udata8: r = fixed(8); break;
        case pe_sleb128: r = uint64_t(sleb()); break;
        // The narrow cast extends the sign, so a pc-relative distance can point backwards: 0xFFF0
        // stored at address 0x1000 is -16 and gives 0xFF0.
        case pe_sdata2: r = uint64_t(int64_t(int16_t(fixed(2)))); break;
        case pe_sdata4: r = uint64_t(int64_t(int32_t(fixed(4)))); break;
        case pe_sdata8: r = fixed(8); break;
        default: ok = false; return 0;
        }
        if ((enc & 0x70) == pe_pcrel) r += place;
        else if (enc & 0x70) ok = false;   // text-, data- and function-relative bases are not known here
        return uint32_t(r);
    }
};

// Reads one CIE at `offset` of the section.
bool read_cie(const dwarf_sections& sec, int id, uint32_t offset, dwarf_cie& cie) {
    // A false result can leave cie partly filled, so the caller has to drop it then; index_section
    // reads into a local and stores it only on success.
    const dwarf_section_view& v = sec.sec[id];
    if (offset >= v.size) return false;
    reader r{v, sec.big_endian, v.data + offset, v.data + v.size};
    uint64_t length = r.fixed(4);
    // The length leaves out its own four bytes and must fit in the section. Values from 0xFFFFFFF0
    // up, the 64-bit escape among them, are refused.
    if (!r.ok || length == 0 || length >= 0xFFFFFFF0u || length > uint64_t(r.end - r.p)) return false;
    r.end = r.p + length;
    const uint64_t id_word = r.fixed(4);
    if (id == dws_frame ? id_word != 0xFFFFFFFFu : id_word != 0) return false;
    cie = dwarf_cie{};
    cie.section = id;
    cie.offset = offset;
    const uint8_t version = uint8_t(r.fixed(1));
    const void* nul = std::memchr(r.p, 0, size_t(r.end - r.p));
    if (!nul) return false;
    const char* aug = reinterpret_cast<const char*>(r.p);
    r.p = static_cast<const uint8_t*>(nul) + 1;
    if (version >= 4) {
        const uint8_t address_size = uint8_t(r.fixed(1));
        r.fixed(1);   // segment selector size
        if (address_size != 4) return false;
    }
    cie.code_align = r.uleb();
    cie.data_align = r.sleb();
    // Version 1 stores the return register as one byte, later versions as ULEB128; the wrong
    // choice would shift the reads that follow.
    cie.return_register = uint32_t(version == 1 ? r.fixed(1) : r.uleb());
    // A leading 'z' means the augmentation data begins with its size. The loop can therefore stop
    // at a letter it does not know, as the cursor jumps to data_end however much was read.
    if (aug[0] == 'z') {
        const uint64_t n = r.uleb();
        if (!r.ok || n > uint64_t(r.end - r.p)) return false;
        const uint8_t* data_end = r.p + n;
        for (const char* a = aug + 1; *a; ++a) {
            if (*a == 'R') cie.pointer_encoding = uint8_t(r.fixed(1));
            else if (*a == 'L') r.fixed(1);
            else if (*a == 'P') {
                const uint8_t enc = uint8_t(r.fixed(1));
                // The pointer is read just to step over it, so that an 'R' later in the string
                // finds its own byte.
                r.pointer(enc);
            } else if (*a == 'S' || *a == 'B') {
            } else break;
        }
        r.p = data_end;
    } else if (aug[0]) {
        return false;   // an augmentation whose data we cannot skip
    }
    if (!r.ok) return false;
    cie.instructions = r.offset();
    cie.instructions_end = uint32_t(r.end - v.data);
    return true;
}

// Steps from entry to entry by length, so an unreadable entry costs only itself, while a bad
// length ends the walk because the next entry cannot be found. CIEs are passed over here and read
// when an FDE names them, which also allows a CIE that lies behind its FDE.
void index_section(const dwarf_sections& sec, int id, dwarf_cfa_index& index,
                   std::unordered_map<uint64_t, size_t>& cie_of) {
    const dwarf_section_view& v = sec.sec[id];
    if (!v.present || !v.data) return;
    uint32_t pos = 0;
    while (pos + 8 <= v.size) {
        reader r{v, sec.big_endian, v.data + pos, v.data + v.size};
        const uint64_t length = r.fixed(4);
        if (length == 0) {   // .eh_frame terminator (or padding)
            if (id == dws_eh_frame) break;
            pos += 4;
            continue;
        }
        if (length >= 0xFFFFFFF0u || length > uint64_t(r.end - r.p)) {
            index.malformed = true;
            break;
        }
        // An entry at 0x18 with length 0x14 ends at 0x30, as the length field itself is not
        // counted.
        const uint32_t next = pos + 4 + uint32_t(length);
        r.end = r.p + length;
        const uint32_t id_place = r.offset();
        const uint64_t id_word = r.fixed(4);
        const bool is_cie = id == dws_frame ? id_word == 0xFFFFFFFFu : id_word == 0;
        if (!is_cie) {
            // .debug_frame stores the CIE's section offset, .eh_frame the distance back from this
            // very field: a field at 0x1C holding 0x1C means the CIE at 0.
            const uint64_t cie_offset = id == dws_frame ? id_word : uint64_t(id_place) - id_word;
            // The section id in the upper half keeps equal offsets of the two sections apart in
            // the shared map.
            const uint64_t key = uint64_t(id) << 32 | (cie_offset & 0xFFFFFFFFu);
            auto it = cie_of.find(key);
            if (it == cie_of.end()) {
                dwarf_cie cie;
                if (read_cie(sec, id, uint32_t(cie_offset), cie)) {
                    index.cies.push_back(cie);
                    it = cie_of.emplace(key, index.cies.size() - 1).first;
                }
            }
            if (it == cie_of.end()) {
                index.malformed = true;
            } else {
                const dwarf_cie& cie = index.cies[it->second];
                dwarf_fde f;
                f.section = id;
                // Kept as an index and not as a pointer, since cies moves its elements when it
                // grows.
                f.cie = uint32_t(it->second);
                if (id == dws_frame) {
                    f.begin = uint32_t(r.fixed(4));
                    f.end = f.begin + uint32_t(r.fixed(4));
                } else {
                    f.begin = r.pointer(cie.pointer_encoding);
                    // The second value is a length, so the mask keeps just its format; with the
                    // pc-relative bit left in, the field's own address would be added to it.
                    f.end = f.begin + r.pointer(cie.pointer_encoding & 0x0F);
                    // Augmentation data of the FDE.
                    const uint64_t n = r.uleb();
                    if (r.ok && n <= uint64_t(r.end - r.p)) r.p += n;
                    else r.ok = false;
                }
                f.instructions = r.offset();
                f.instructions_end = next;
                // An empty or wrapped range is dropped silently; only a failed read marks the
                // index as malformed.
                if (r.ok && f.end > f.begin) index.fdes.push_back(f);
                else if (!r.ok) index.malformed = true;
            }
        }
        pos = next;
    }
}

}  // namespace

// Starts from an empty index, so it can be called again. The sort is required by the binary search
// in dwarf_cfa_spans.
void dwarf_cfa_build_index(const dwarf_sections& sec, dwarf_cfa_index& index) {
    index = dwarf_cfa_index{};
    std::unordered_map<uint64_t, size_t> cie_of;
    index_section(sec, dws_frame, index, cie_of);
    index_section(sec, dws_eh_frame, index, cie_of);
    std::stable_sort(index.fdes.begin(), index.fdes.end(), [](const dwarf_fde& a, const dwarf_fde& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.section < b.section;
    });
}

// On false, out may still hold spans found before the failure. On true it can be empty, when the
// CFA was an expression over the whole range.
bool dwarf_cfa_spans(const dwarf_sections& sec, const dwarf_cfa_index& index, uint32_t lo, uint32_t hi,
                     std::vector<dwarf_cfa_span>& out) {
    out.clear();
    // The FDE holding lo: .debug_frame before .eh_frame.
    auto it = std::upper_bound(index.fdes.begin(), index.fdes.end(), lo,
                               [](uint32_t a, const dwarf_fde& f) { return a < f.begin; });
    const dwarf_fde* fde = nullptr;
    // Candidates lie before the first FDE that begins after lo. Up to 64 are tried, because ranges
    // can overlap or appear in both sections; the strict comparison keeps, within one section, the
    // FDE that begins nearest to lo.
    for (auto k = it; k != index.fdes.begin() && it - k < 64;) {
        --k;
        if (lo >= k->begin && lo < k->end && (!fde || k->section < fde->section)) fde = &*k;
    }
    if (!fde) return false;
    const dwarf_cie& cie = index.cies[fde->cie];
    struct rule {
        uint32_t reg;
        int64_t offset;
    };
    // The rule in force until an instruction sets another one.
    rule cfa{1, 0};
    std::vector<rule> stack;
    uint32_t address = fde->begin;
    const uint32_t end = std::min(fde->end, hi);
    // Closes the stretch from address to `to` under the current rule, so it must run before
    // address moves. With code from 0x1000 to 0x1040 and code_align 4, an advance of 1 emits
    // [0x1000, 0x1004) with register 1 and offset 0; after a new offset of 16 the final call emits
    // [0x1004, 0x1040). Touching spans with equal rules are joined.
    auto emit = [&](uint32_t to) {
        to = std::min(to, end);
        if (to > address && address >= lo) {
            if (!out.empty() && out.back().end == address && out.back().reg == cfa.reg &&
                out.back().offset == int32_t(cfa.offset))
                out.back().end = to;
            else
                out.push_back({address, to, cfa.reg, int32_t(cfa.offset)});
        } else if (to > lo && address < lo) {
            out.push_back({lo, to, cfa.reg, int32_t(cfa.offset)});
        }
    };
    // The CIE's initial instructions, then the FDE's.
    for (int pass = 0; pass < 2; ++pass) {
        const dwarf_section_view& v = sec.sec[pass == 0 ? cie.section : fde->section];
        const uint32_t from = pass == 0 ? cie.instructions : fde->instructions;
        const uint32_t to = pass == 0 ? cie.instructions_end : fde->instructions_end;
        if (from > to || to > v.size) return false;
        reader r{v, sec.big_endian, v.data + from, v.data + to};
        while (r.ok && r.p < r.end) {
            const uint8_t op = uint8_t(r.fixed(1));
            // The top two bits select three packed instructions with an operand in the low six
            // bits; when they are 0, the whole byte is the opcode.
            const uint8_t high = op & 0xC0, low = op & 0x3F;
            uint64_t delta = 0;
            bool advance = false;
            if (high == cfa_advance_loc) {
                delta = low;
                advance = true;
            } else if (high == cfa_offset) {
                r.uleb();
            } else if (high == cfa_restore) {
            } else {
                switch (op) {
                case cfa_nop: case cfa_remember_state: case cfa_restore_state: break;
                case cfa_set_loc: {
                    const uint32_t a = fde->section == dws_eh_frame ? r.pointer(cie.pointer_encoding)
                                                                    : uint32_t(r.fixed(4));
                    emit(a);
                    address = a;
                    break;
                }
                case cfa_advance_loc1: delta = r.fixed(1); advance = true; break;
                case cfa_advance_loc2: delta = r.fixed(2); advance = true; break;
                case cfa_advance_loc4: delta = r.fixed(4); advance = true; break;
                // Rules for saved registers do not move the CFA, but their operands must be
                // consumed to reach the next instruction.
                case cfa_offset_extended: case cfa_register: case cfa_val_offset:
                case cfa_gnu_negative_offset_extended:
                    r.uleb();
                    r.uleb();
                    break;
                case cfa_offset_extended_sf: case cfa_val_offset_sf: r.uleb(); r.sleb(); break;
                case cfa_restore_extended: case cfa_undefined: case cfa_same_value: case cfa_gnu_args_size:
                    r.uleb();
                    break;
                case cfa_def_cfa:
                    cfa.reg = dwarf_map_register(r.uleb());
                    cfa.offset = int64_t(r.uleb());
                    break;
                case cfa_def_cfa_sf:
                    cfa.reg = dwarf_map_register(r.uleb());
                    // The signed forms hold the offset divided by data_align: -4 with a data_align
                    // of -4 is 16. The unsigned forms hold plain bytes.
                    cfa.offset = r.sleb() * cie.data_align;
                    break;
                case cfa_def_cfa_register: cfa.reg = dwarf_map_register(r.uleb()); break;
                case cfa_def_cfa_offset: cfa.offset = int64_t(r.uleb()); break;
                case cfa_def_cfa_offset_sf: cfa.offset = r.sleb() * cie.data_align; break;
                case cfa_def_cfa_expression: {
                    const uint64_t n = r.uleb();
                    if (n > uint64_t(r.end - r.p)) return false;
                    r.p += n;
                    // The marker keeps this stretch from being joined to a neighbour with a
                    // register rule; spans carrying it are removed after the walk.
                    cfa.reg = dwarf_cfa_register;   // not a register rule
                    break;
                }
                case cfa_expression: case cfa_val_expression: {
                    r.uleb();
                    const uint64_t n = r.uleb();
                    if (!r.ok || n > uint64_t(r.end - r.p)) return false;
                    r.p += n;
                    break;
                }
                // The operand length of an unknown opcode is unknown too, so nothing behind it can
                // be read.
                default: return false;
                }
                if (op == cfa_remember_state) stack.push_back(cfa);
                if (op == cfa_restore_state) {
                    if (stack.empty()) return false;
                    cfa = stack.back();
                    stack.pop_back();
                }
                if (stack.size() > 64) return false;
            }
            if (advance) {
                const uint32_t next = address + uint32_t(delta * cie.code_align);
                emit(next);
                address = next;
            }
        }
        if (!r.ok) return false;
    }
    // No instruction closes the last rule; it holds to the end of the range.
    emit(end);
    // Spans whose CFA is an expression are not places.
    out.erase(std::remove_if(out.begin(), out.end(), [](const dwarf_cfa_span& s) { return s.reg == dwarf_cfa_register; }),
              out.end());
    return true;
}

}  // namespace ksx
