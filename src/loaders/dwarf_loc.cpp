/*
 * Reads DWARF location expressions by matching the shapes compilers write, not by running a stack
 * machine. dwarf_eval_location takes a class and a value from the first operation, then tries the
 * forms in pieces, then folds the operations of the tail into the result. It returns the first
 * byte it did not take, or null for a shape it cannot use, so a result short of the end means a
 * tail left over. The frame base and static link readers are stricter and accept an expression if
 * it matches to its last byte. The LEB128 readers at the bottom serve all of them and move the
 * caller's pointer.
 */
#include "loaders/dwarf_loc.h"

#include <climits>
#include <cstddef>

#include "symbols/symdb_records.h"

namespace ksx {

namespace {

// The operations the shapes use.
enum : uint8_t {
    op_addr = 0x03,
    op_deref = 0x06,
    op_const1u = 0x08,
    op_const1s = 0x09,
    op_const2u = 0x0a,
    op_const2s = 0x0b,
    op_const4u = 0x0c,
    op_const4s = 0x0d,
    op_constu = 0x10,
    op_consts = 0x11,
    op_dup = 0x12,
    op_minus = 0x1c,
    op_mul = 0x1e,
    op_plus = 0x22,
    op_plus_uconst = 0x23,
    // The literal, register and based-register groups each span 32 consecutive codes, so the
    // number is the code minus the first of its group: 0x53 is register 3.
    op_lit0 = 0x30,
    op_lit31 = 0x4f,
    op_reg0 = 0x50,
    op_reg31 = 0x6f,
    op_breg0 = 0x70,
    op_breg31 = 0x8f,
    op_regx = 0x90,
    op_fbreg = 0x91,
    op_bregx = 0x92,
    op_piece = 0x93,
    op_nop = dwarf_op_nop,
    op_call_frame_cfa = 0x9c,
    op_implicit_value = 0x9e,
    op_stack_value = 0x9f,
    op_implicit_pointer = 0xa0,
    op_addrx = 0xa1,
    op_entry_value = 0xa3,
    op_gnu_implicit_pointer = 0xf2,
    op_gnu_entry_value = 0xf3,
    op_gnu_addr_index = 0xfb,
};

// A bounded reader with a sticky error: a failed read clears ok and gives 0, and nothing sets ok
// again. Callers can therefore read several operands and test ok once, before the values are used.
struct cursor {
    const uint8_t* p;
    const uint8_t* end;
    bool big;
    bool ok = true;

    bool more() const { return p < end; }
    // The 0 given at the end could also be a real byte, so callers test more() as well.
    uint8_t peek() const { return p < end ? *p : 0; }
    uint32_t fixed(int n) {
        // A short operand moves the cursor to the end, so loops over more() stop too.
        if (end - p < n) {
            ok = false;
            p = end;
            return 0;
        }
        const uint32_t v = uint32_t(dwarf_fixed(p, n, big));
        p += n;
        return v;
    }
    uint64_t uleb() {
        uint64_t v = 0;
        // dwarf_uleb writes the result only on success, so v is still 0 after a failure.
        if (!dwarf_uleb(p, end, &v)) ok = false;
        return v;
    }
    int64_t sleb() {
        int64_t v = 0;
        if (!dwarf_sleb(p, end, &v)) ok = false;
        return v;
    }
};

// An operation that gives a value rather than a place.
bool value_operation(uint8_t op) {
    return op == op_stack_value || op == op_implicit_value || op == op_implicit_pointer ||
           op == op_gnu_implicit_pointer || op == op_entry_value || op == op_gnu_entry_value;
}

// With frame_is_default set, the context's default register takes the place of the one from the
// frame base.
uint32_t frame_register(const dwarf_loc_context& ctx) {
    return ctx.frame_is_default ? ctx.default_frame_register : ctx.frame_register;
}

// After a based first operation: a 4-byte constant added when DW_OP_plus
// follows (the plus consumed), else passed over.
void based_constant(cursor& c, dwarf_location& out) {
    if (!c.more() || (c.peek() != op_const4s && c.peek() != op_addr)) return;
    ++c.p;
    // A constant cut short gives 0 and clears c.ok, which dwarf_eval_location tests after its
    // chain of first operations.
    const uint32_t v = c.fixed(4);
    if (c.more() && c.peek() == op_plus) {
        ++c.p;
        // The sum wraps at 32 bits, so a negative constant works: 16 plus 0xFFFFFFF8 gives 8.
        out.value += v;
    }
}

// Registers in pieces: reg piece [nop] reg piece ... packed into one word.
// Returns false when the expression needs another form.
bool packed_registers(cursor c, const dwarf_location& first, dwarf_location& out, const uint8_t** next) {
    // The cursor is a copy and out is written only on success, so the caller can fall back to the
    // piece list after a refusal.
    uint32_t regs[4];
    int n = 0;
    // Must be read before out is reset below: the caller passes the same object as first and out.
    regs[n++] = first.value;
    // c stands on the first DW_OP_piece.
    for (;;) {
        if (!c.more() || c.peek() != op_piece) return false;
        ++c.p;
        const uint64_t size = c.uleb();
        if (!c.ok || size > 4) return false;
        while (c.more() && c.peek() == op_nop) ++c.p;
        // The one successful way out of the loop is the end of the expression right after a piece.
        if (!c.more()) break;
        const uint8_t op = c.peek();
        if (op < op_reg0 || op > op_reg31 || n == 4) return false;
        ++c.p;
        regs[n++] = uint32_t(op - op_reg0);
    }
    // A single register with a piece has no packed form.
    if (n < 2) return false;
    // The lowest byte holds the first register, the next byte the second, and the top bits tell
    // the count. Registers 3 and 4 give 0x20000403; a first piece without location counts as 255,
    // so with register 4 it gives 0x200004FF.
    uint32_t v = regs[0] & 0xFF;
    if (n == 2) v |= regs[1] << 8 | 0x20000000u;
    else if (n == 3) v |= regs[1] << 8 | regs[2] << 16 | 0x40000000u;
    else {
        // The fourth register gets six bits, 24 to 29, which leaves the count mark in bit 31 clear
        // of it.
        v |= regs[1] << 8 | regs[2] << 16 | (regs[3] & 0x3F) << 24 | 0x80000000u;
        // Registers after the first are at most 31, so bit 23 is free; it keeps bits 16 to 29 from
        // being all zero when the third and fourth are both register 0.
        if (regs[2] == 0 && regs[3] == 0) v |= 0x800000u;
    }
    out = dwarf_location{};
    out.cls = dwl_register;
    out.value = v;
    *next = c.p;
    return true;
}

// The piece list of an expression in pieces, read from its start: each
// location (regN, bregN, regx, fbreg; a vendor operation 0xE0 and above,
// or a piece without location: unknown) with the size of its DW_OP_piece
// (4 without one); any other operation ends the list. The first byte not
// taken. Pieces that are all memory, each following the one before, are
// one place: then out is that place and the list stays empty.
const uint8_t* piece_list(cursor c, const dwarf_loc_context& ctx, std::vector<dwarf_piece>& pieces,
                          dwarf_location& out) {
    pieces.clear();
    while (c.more() && c.ok) {
        dwarf_piece e;
        const uint8_t op = c.peek();
        if (op >= op_reg0 && op <= op_reg31) {
            ++c.p;
            e.kind = dwl_register;
            e.reg = op - op_reg0;
        } else if (op >= op_breg0 && op <= op_breg31) {
            ++c.p;
            e.kind = dwl_based;
            e.reg = op - op_breg0;
            e.offset = int32_t(c.sleb());
        } else if (op == op_regx) {
            ++c.p;
            e.kind = dwl_register;
            e.reg = dwarf_map_register(c.uleb());
        } else if (op == op_fbreg) {
            ++c.p;
            e.kind = dwl_based;
            e.reg = frame_register(ctx);
            e.offset = int32_t(c.sleb());
        } else if (op >= 0xE0) {
            ++c.p;
        } else if (op != op_piece) {
            break;
        }
        // For a piece without location nothing was taken above, so op itself is the DW_OP_piece
        // read here, and e keeps its default kind.
        if (c.more() && c.peek() == op_piece) {
            ++c.p;
            e.size = uint32_t(c.uleb());
            while (c.more() && c.peek() == op_nop) ++c.p;
        }
        // On this and the other null returns, pieces may still hold the entries read so far.
        if (!c.ok) return nullptr;
        pieces.push_back(e);
        // At most 64 pieces are accepted, which bounds the list for a long or malformed
        // expression.
        if (pieces.size() > 64) return nullptr;
    }
    if (pieces.empty()) return nullptr;
    // Example: fbreg 8 piece 4, fbreg 12 piece 4 share a register and 8 + 4 is 12, so they become
    // one based place at offset 8. The sums are made in 64 bits and cannot overflow.
    bool one_place = true;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const dwarf_piece& e = pieces[i];
        if (e.kind != dwl_based ||
            (i && (e.reg != pieces[0].reg ||
                   int64_t(e.offset) != int64_t(pieces[i - 1].offset) + int64_t(pieces[i - 1].size))))
            one_place = false;
    }
    out = dwarf_location{};
    if (one_place) {
        out.cls = dwl_based;
        out.reg = pieces[0].reg;
        out.value = uint32_t(pieces[0].offset);
        pieces.clear();
    } else {
        out.cls = dwl_register;
        // With this flag set the places are in pieces, and out holds no register number of its
        // own.
        out.piece_list = true;
    }
    return c.p;
}

}  // namespace

// Takes at most ten bytes, seven bits each, lowest first: 0x90 0x01 is 16 + (1 << 7) = 144. On
// failure *v is untouched, but p has moved past the bytes read.
bool dwarf_uleb(const uint8_t*& p, const uint8_t* end, uint64_t* v) {
    uint64_t r = 0;
    for (int shift = 0; shift < 70; shift += 7) {
        if (p >= end) return false;
        const uint8_t b = *p++;
        if (shift < 64) r |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) {
            *v = r;
            return true;
        }
    }
    return false;
}

bool dwarf_sleb(const uint8_t*& p, const uint8_t* end, int64_t* v) {
    uint64_t r = 0;
    for (int shift = 0; shift < 70; shift += 7) {
        if (p >= end) return false;
        const uint8_t b = *p++;
        if (shift < 64) r |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) {
            // Bit 6 of the last byte is the sign and is copied into the higher bits: the single
            // byte 0x78 becomes -8. In a tenth byte the shift would be 70, which is undefined, and
            // bit 63 already comes from the data.
            if (shift + 7 < 64 && (b & 0x40)) r |= ~uint64_t(0) << (shift + 7);
            *v = int64_t(r);
            return true;
        }
    }
    return false;
}

// Maps a DWARF register number to the program's own numbering: 32 to 63 become 64 to 95, and 1124
// and up continue at 96. From 64 to 1123, every number but 108 falls together on 37 and cannot be
// told apart afterwards.
uint32_t dwarf_map_register(uint64_t n) {
    if (n < 32) return uint32_t(n);
    if (n < 64) return uint32_t(n + 32);
    if (n == 108) return 36;
    if (n <= 1123) return 37;
    return uint32_t(n - 1028);
}

// Walks the whole expression, so a value operation is found at any position. Each operand must be
// stepped over at its exact length, or an operand byte such as 0x9f would be taken for an
// operation.
bool dwarf_expression_is_value(const uint8_t* p, const uint8_t* end) {
    // The byte order does not matter here: the one fixed operand whose value is used is a single
    // byte.
    cursor c{p, end, true};
    while (c.ok && c.more()) {
        const uint8_t op = *c.p++;
        if (value_operation(op)) return true;
        if ((op >= 0x30 && op <= 0x6f) || (op >= 0x12 && op <= 0x14) || (op >= 0x16 && op <= 0x22) ||
            (op >= 0x24 && op <= 0x27) || (op >= 0x29 && op <= 0x2e) || op == 0x06 || op == 0x96 || op == 0x97 ||
            op == 0x9b || op == 0x9c || op == 0xe0 || op == 0xf0) {
            continue;   // no operands
        }
        switch (op) {
        case 0x08: case 0x09: case 0x15: case 0x94: case 0x95: c.fixed(1); break;
        case 0x0a: case 0x0b: case 0x28: case 0x2f: case 0x98: c.fixed(2); break;
        case 0x03: case 0x0c: case 0x0d: case 0x99: case 0x9a: case 0xfa: case 0xfd: c.fixed(4); break;
        // Eight operand bytes, passed in two steps because fixed returns 32 bits.
        case 0x0e: case 0x0f: c.fixed(4); c.fixed(4); break;
        case 0x10: case 0x23: case 0x90: case 0x93: case 0xa1: case 0xa2: case 0xa8: case 0xa9: case 0xf7:
        case 0xf9: case 0xfb: case 0xfc:
            c.uleb();
            break;
        case 0x11: case 0x91: c.sleb(); break;
        case 0x92: c.uleb(); c.sleb(); break;
        case 0x9d: case 0xa5: case 0xf5: c.uleb(); c.uleb(); break;
        case 0xa6: case 0xf6: c.fixed(1); c.uleb(); break;
        case 0xa4: case 0xf4: {   // const_type: type, size byte, that many bytes
            c.uleb();
            const uint32_t n = c.fixed(1);
            // Tested before the pointer moves, so p cannot go beyond end.
            if (uint64_t(c.end - c.p) < n) return false;
            c.p += n;
            break;
        }
        default:
            if (op >= 0x70 && op <= 0x8f) {
                c.sleb();   // bregN
                break;
            }
            // Without its length the next operation cannot be located, so the answer is no.
            return false;   // an operation of unknown length
        }
    }
    return false;
}

const uint8_t* dwarf_eval_location(const uint8_t* p, const uint8_t* end, const dwarf_loc_context& ctx,
                                   dwarf_location& out) {
    out = dwarf_location{};
    cursor c{p, end, ctx.big_endian};
    // Kept because piece_list reads the expression again from its first operation.
    const cursor start = c;
    if (!c.more()) {
        out.value_only = true;   // an empty expression: nothing known
        return end;
    }
    // A value rather than a place.
    if (value_operation(*p)) {
        out.value_only = true;
        return end;
    }
    const uint8_t op = *c.p++;
    if (op == op_addr || op == op_const4u) {
        out.cls = dwl_static;
        out.value = c.fixed(4);
    } else if (op == op_const1u || op == op_const2u) {
        out.cls = dwl_static;
        out.value = c.fixed(op == op_const1u ? 1 : 2);
    } else if (op == op_const4s) {
        out.cls = dwl_static;
        out.value = c.fixed(4);
        // const4s x, bregN y, plus is a place relative to register N: 0x1000 with breg9 8 gives
        // register 9 and value 0x1008. Without the closing plus two values would be left on the
        // stack, so the shape is refused.
        if (c.more() && c.peek() >= op_breg0 && c.peek() <= op_breg31) {
            const uint8_t b = *c.p++;
            out.value += uint32_t(c.sleb());
            out.cls = dwl_based;
            out.reg = b - op_breg0;
            if (!c.more() || *c.p++ != op_plus) return nullptr;
        }
    } else if (op == op_constu || op == op_consts) {
        out.cls = dwl_static;
        out.value = op == op_constu ? uint32_t(c.uleb()) : uint32_t(c.sleb());
        // A plus is let through here but not consumed; the tail loop stops on it and the returned
        // pointer stands there.
        if (c.ok && c.more() && c.peek() != op_plus) return nullptr;
    } else if (op == op_plus_uconst) {
        out.cls = dwl_static;
        out.value = uint32_t(c.uleb());
    } else if (op == op_dup) {
        // dup deref (litN | const1u x | consts x | constu x) (minus | plus)
        // deref plus; clang writes constu.
        if (!c.more() || *c.p++ != op_deref || !c.more()) return nullptr;
        const uint8_t k = *c.p++;
        int64_t x;
        if (k >= op_lit0 && k <= op_lit31) x = k - op_lit0;
        else if (k == op_const1u) x = c.fixed(1);
        else if (k == op_consts) x = c.sleb();
        else if (k == op_constu) x = int64_t(c.uleb() & 0x7FFFFFFF);
        else return nullptr;
        if (!c.more()) return nullptr;
        const uint8_t sign = *c.p++;
        // The sign goes into the stored offset: dup deref const1u 24 minus deref plus gives
        // vbase_offset -24.
        if (sign == op_minus) x = -x;
        else if (sign != op_plus) return nullptr;
        if (!c.more() || *c.p++ != op_deref || !c.more() || *c.p++ != op_plus) return nullptr;
        out.cls = dwl_static;
        out.deref = dwl_deref_vbase;
        out.vbase_offset = int32_t(x);
    } else if (op >= op_lit0 && op <= op_lit31) {
        out.cls = dwl_literal;
        out.value = op - op_lit0;
    } else if (op >= op_reg0 && op <= op_reg31) {
        out.cls = dwl_register;
        out.value = op - op_reg0;
    } else if (op >= op_breg0 && op <= op_breg31) {
        out.cls = dwl_based;
        out.value = uint32_t(c.sleb());
        // Under a default frame the register named by the operation is replaced, while its offset
        // is kept.
        out.reg = ctx.frame_is_default ? ctx.default_frame_register : uint32_t(op - op_breg0);
        based_constant(c, out);
    } else if (op == op_regx) {
        out.cls = dwl_register;
        out.value = dwarf_map_register(c.uleb());
    } else if (op == op_fbreg) {
        out.cls = dwl_based;
        out.value = uint32_t(c.sleb());
        out.reg = frame_register(ctx);
        based_constant(c, out);
    } else if (op == op_bregx) {
        // The register comes first in the encoding, so it must be read before the offset even when
        // it is then replaced.
        const uint64_t r = c.uleb();
        out.cls = dwl_based;
        out.reg = ctx.frame_is_default ? ctx.default_frame_register : dwarf_map_register(r);
        out.value = uint32_t(c.sleb());
    } else if (op == op_addrx || op == op_gnu_addr_index) {
        const uint64_t index = c.uleb();
        uint32_t a = 0;
        // The index is resolved through the context's callback; without a callback, or when it
        // fails, the expression is unusable.
        if (!c.ok || !ctx.address_at || !ctx.address_at(ctx.address_ctx, index, &a)) return nullptr;
        out.cls = dwl_static;
        out.value = a;
    } else if (op == op_piece) {
        out.cls = dwl_literal;
        // 255 stands for a missing register in the first byte of the packed form.
        out.value = 255;
        --c.p;   // the piece rules read it
    } else if (op == op_nop || op >= 0x97) {
        // The class stays; the rest is the tail.
        if (op == op_call_frame_cfa) return nullptr;
    } else {
        return nullptr;
    }
    // One test covers the operand reads of all the branches above.
    if (!c.ok) return nullptr;

    // Pieces.
    if (c.more() && c.peek() == op_piece) {
        if (out.cls == dwl_register || out.cls == dwl_literal) {
            const uint8_t* next = nullptr;
            // The packed word is tried first; other mixes need the caller's list, and without one
            // in ctx.pieces the expression is refused.
            if (packed_registers(c, out, out, &next)) return next;
            return ctx.pieces ? piece_list(start, ctx, *ctx.pieces, out) : nullptr;
        }
        if (out.cls == dwl_based) {
            // Two adjoining frame slots: fbreg o piece s fbreg o+s piece s.
            cursor d = c;
            ++d.p;
            const uint64_t size = d.uleb();
            if (d.ok && d.more() && *d.p == op_fbreg) {
                ++d.p;
                const int64_t second = d.sleb();
                // Example: fbreg -16 piece 8, fbreg -8 piece 8 adjoin, as -16 + 8 is -8, and out
                // already describes the place at -16. The value is made signed first, or a
                // negative offset would compare as a large positive one.
                if (d.ok && int64_t(int32_t(out.value)) + int64_t(size) == second && d.more() && *d.p == op_piece) {
                    ++d.p;
                    d.uleb();
                    // Anything after the second piece sends the expression to the piece list
                    // instead.
                    if (d.ok && !d.more()) return d.p;
                }
            }
        }
        return ctx.pieces ? piece_list(start, ctx, *ctx.pieces, out) : nullptr;
    }

    // Tail.
    while (c.more()) {
        const uint8_t t = c.peek();
        if (t == op_nop) {
            ++c.p;
        } else if (value_operation(t)) {
            // The class and value gathered so far stay in out, and the rest is not read.
            out.value_only = true;
            return end;
        } else if ((t == op_const4u || t == op_const4s || t == op_consts) && out.cls == dwl_register) {
            // Works on a copy, so when no plus follows the returned pointer still stands on the
            // constant.
            cursor d = c;
            ++d.p;
            const uint32_t v = t == op_consts ? uint32_t(d.sleb()) : d.fixed(4);
            if (!d.ok || !d.more() || *d.p != op_plus) break;
            ++d.p;
            // The register number sits in value until now and must move to reg before the constant
            // replaces it: reg13, const4u 0x20, plus becomes register 13 with offset 0x20.
            out.reg = out.value;
            out.value = v;
            out.cls = dwl_based;
            c = d;
        } else if (t == op_plus_uconst) {
            ++c.p;
            const uint32_t v = uint32_t(c.uleb());
            if (!c.ok) return nullptr;
            if (out.cls == dwl_static) out.value += v;
            else {
                out.cls = dwl_based;
                out.value = v;
            }
        } else if (t == op_deref) {
            ++c.p;
            out.deref = dwl_deref_address;
        } else if (t >= op_lit0 && t <= op_lit31 && c.end - c.p >= 2 && (c.p[1] == op_minus || c.p[1] == op_plus)) {
            const uint32_t n = t - op_lit0;
            out.value = c.p[1] == op_plus ? out.value + n : out.value - n;
            // Takes the literal and its operator together: a value of 16 followed by lit4 minus
            // becomes 12.
            c.p += 2;
        } else if (t == op_constu) {
            // constu a constu b mul plus: an index computation, passed over.
            cursor d = c;
            ++d.p;
            d.uleb();
            if (!d.ok || !d.more() || *d.p != op_constu) break;
            ++d.p;
            d.uleb();
            if (!d.ok || d.end - d.p < 2 || d.p[0] != op_mul || d.p[1] != op_plus) break;
            d.p += 2;
            c = d;
        } else {
            break;
        }
    }
    return c.p;
}

// The register and offset of a frame base. Both outputs may be written even when the result is
// false, so they count only after true.
bool dwarf_eval_frame_base(const uint8_t* p, const uint8_t* end, uint32_t default_register, uint32_t* reg,
                           int32_t* offset) {
    cursor c{p, end, true};
    if (!c.more()) return false;
    const uint8_t op = *c.p++;
    *offset = 0;
    if (op == op_call_frame_cfa) {
        *reg = dwarf_cfa_register;
    } else if (op >= op_reg0 && op <= op_reg31) {
        *reg = op - op_reg0;
    } else if (op >= op_breg0 && op <= op_breg31) {
        *reg = op - op_breg0;
        *offset = int32_t(c.sleb());
    } else if (op == op_regx) {
        *reg = dwarf_map_register(c.uleb());
    } else if (op == op_bregx) {
        *reg = dwarf_map_register(c.uleb());
        *offset = int32_t(c.sleb());
    } else {
        return false;
    }
    if (!c.ok) return false;
    // One zero byte after the operation is tolerated; any other remainder refuses the expression.
    if (c.more() && *c.p == 0) ++c.p;
    if (c.more()) return false;
    // Numbers above 255 give way to the default register and the offset is kept. The CFA marker is
    // exempt because it is not a register number.
    if (*reg > 255 && *reg != dwarf_cfa_register) *reg = default_register;
    return true;
}

// Matches a base, then optionally a deref, an added constant and another deref, in that order.
// fbreg 16, deref, plus_uconst 8, deref gives offset 16, add 8 and the flags slb_load, slb_add and
// slb_load_again.
bool dwarf_static_link_rule(const uint8_t* p, const uint8_t* end, uint32_t frame_register, dwarf_static_link* out) {
    // The base goes into the word unchanged, so the reader's CFA marker must equal the symbol
    // records' one.
    static_assert(dwarf_cfa_register == symdb_base_cfa);
    if (p >= end) return false;
    dwarf_static_link r{};
    int64_t n = 0;
    const uint8_t op = *p++;
    uint32_t base = 0;
    if (op == op_fbreg) {
        if (!dwarf_sleb(p, end, &n)) return false;
        base = frame_register;
    } else if (op >= op_breg0 && op <= op_breg31) {
        if (!dwarf_sleb(p, end, &n)) return false;
        base = dwarf_map_register(op - op_breg0);
    } else if (op == op_call_frame_cfa) {
        base = dwarf_cfa_register;
    } else {
        return false;
    }
    // A base wider than the mask would spill into the flag bits, and the offset has to fit its
    // 32-bit field.
    if (base > slb_base_mask || n < INT32_MIN || n > INT32_MAX) return false;
    r.word = slb_present | base;
    r.offset = int32_t(n);
    if (p < end && *p == op_deref) {
        ++p;
        r.word |= slb_load;
    }
    if (p < end && *p == op_plus_uconst) {
        ++p;
        uint64_t m = 0;
        if (!dwarf_uleb(p, end, &m) || m > INT32_MAX) return false;
        r.word |= slb_add;
        r.add = int32_t(m);
    }
    // Without an added constant this is the second of two derefs in a row; with one, it may be set
    // although slb_load is not.
    if (p < end && *p == op_deref) {
        ++p;
        r.word |= slb_load_again;
    }
    // The rule is built in r and copied out only when every byte was matched, so *out is unchanged
    // on failure.
    if (p != end) return false;
    *out = r;
    return true;
}

}  // namespace ksx
