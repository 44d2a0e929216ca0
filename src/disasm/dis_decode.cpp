// The PowerPC and VLE decoders: the family of the word, its record, the
// simplified form, suffixes, operands, access note and flow flags.
#include "disasm/dis_decode.h"

#include <cstring>

#include "base/bytes.h"
#include "disasm/dis_simplified.h"
#include "ppc/ppc_lists.h"

namespace ksx {

namespace {

// Adds at the current end of the mnemonic, so repeated calls build the name and its suffixes in
// order. Text beyond dis_mnemonic_max (19) characters is dropped silently, which keeps the last
// byte of the array for the terminator.
void append(dis_decoded& out, const char* s) {
    int n = out.mnemonic_length;
    while (*s && n < dis_mnemonic_max) out.mnemonic[n++] = *s++;
    out.mnemonic[n] = 0;
    out.mnemonic_length = uint8_t(n);
}

// Clears what an earlier step may have filled but leaves word and length alone: callers set those
// two first, and the frame prints the word of an undefined instruction.
void set_undefined(dis_decoded& out) {
    out.undefined = true;
    out.mnemonic[0] = 0;
    out.mnemonic_length = 0;
    out.operand_count = 0;
    out.note = {};
    out.flow = 0;
    out.record = nullptr;
}

void fill_operands(dis_decoded& out, ppc_form form, uint32_t w) {
    const ppc_form_desc& d = ppc_form_of(form);
    int n = 0;
    // A form with five operands needs no end marker, since the count stops the loop before ops is
    // read past its last entry.
    for (; n < dis_max_operands && d.ops[n].kind != ppc_opnd::end; ++n) {
        const ppc_operand_spec& op = d.ops[n];
        out.ops[n] = {op.kind, ppc_field_value(op.field, w), ppc_field_value(op.aux, w)};
    }
    out.operand_count = uint8_t(n);
}

dis_effect_note access_note(const dis_config& config, ppc_access a, uint32_t w) {
    constexpr uint8_t R = ppc_access_read, W = ppc_access_write;
    switch (a) {
    case ppc_access::none: return {};
    case ppc_access::r1: return {R, 1};
    case ppc_access::r2: return {R, 2};
    case ppc_access::r4: return {R, 4};
    case ppc_access::r8: return {R, 8};
    case ppc_access::w1: return {W, 1};
    case ppc_access::w2: return {W, 2};
    case ppc_access::w4: return {W, 4};
    case ppc_access::w8: return {W, 8};
    // The registers from rD up to r31 are moved, four bytes each: rD = 29 gives (32 - 29) * 4 =
    // 12, and rD = 0 gives 128, which still fits the byte.
    case ppc_access::r_multiple: return {R, uint8_t((32 - insn_rd(w)) * 4)};
    case ppc_access::w_multiple: return {W, uint8_t((32 - insn_rd(w)) * 4)};
    case ppc_access::r_nb: return {R, uint8_t(insn_rb(w))};
    case ppc_access::w_nb: return {W, uint8_t(insn_rb(w))};
    case ppc_access::spr_read:
    case ppc_access::spr_write: {
        if (!config.features.has(pf_spr_data_access)) return {};
        const uint32_t spr = insn_spr(w);
        // Only register 22 and the range 280 to 1021, both ends included, count as a data access;
        // other numbers give an empty note.
        if (spr != 22 && (spr < 280 || spr > 1021)) return {};
        return {a == ppc_access::spr_read ? R : W, 4};
    }
    }
    return {};
}

// Fills the result from the record a word decoded to.
void render_record(const dis_config& config, const ppc_insn_desc& r, uint32_t w, dis_decoded& out) {
    out.record = &r;
    out.flow = r.flow;
    ppc_form form = r.form;
    dis_alias alias;
    // A simplified form replaces both the name and the operand layout, while the suffix tests
    // below still use the flags of the underlying record.
    if (config.simplified && r.alias != ppc_alias::none && dis_simplified_form(config, r, w, alias)) {
        append(out, alias.name);
        form = alias.form;
        // Clearing comes before setting, so a flow bit named in both masks ends up set.
        out.flow = (out.flow & ~alias.flow_clear) | alias.flow_set;
    } else {
        append(out, r.name);
    }
    // The order of these tests is the spelling order of the suffixes: "o" stands before the dot,
    // "l" before "a", so a branch with both low bits set can read "bla".
    if ((r.suffix & sx_oe) && (w & 0x400)) append(out, "o");
    if ((r.suffix & sx_rc) && (w & 1)) append(out, ".");
    if ((r.suffix & sx_rc11) && (w & 0x800)) append(out, ".");
    if ((r.suffix & sx_lk) && (w & 1)) {
        append(out, "l");
        // A return that also sets the link register is a call, so it must lose its return flag.
        out.flow = (out.flow | pfl_link) & ~uint32_t(pfl_return);
    }
    if ((r.suffix & sx_aa) && (w & 2)) append(out, "a");
    fill_operands(out, form, w);
    out.note = access_note(config, r.access, w);
}

uint32_t assemble32(const dis_config& config, const uint8_t* p) {
    return config.little_endian ? get_u32le(p) : get_u32be(p);
}

uint32_t assemble16(const dis_config& config, const uint8_t* p) {
    return config.little_endian ? get_u16le(p) : get_u16be(p);
}

void decode_vle(const dis_config& config, std::span<const uint8_t> code, dis_decoded& out) {
    // Two bytes is the length of every result here, truncated input included, until four bytes are
    // known to be present.
    out.length = 2;
    if (code.size() < 2) {
        // The lone byte goes where a full halfword would have put it: 0x12 becomes 0x12000000 in
        // big-endian order and 0x00120000 in little-endian order.
        out.word = code.empty() ? 0 : uint32_t(code[0]) << (config.little_endian ? 16 : 24);
        set_undefined(out);
        return;
    }
    const uint32_t first = assemble16(config, code.data());
    if (!vle_is_32bit(first)) {
        out.word = first << 16;
        const ppc_insn_desc* r = ppc_family_find(ppc_family_vle16(), out.word, config.features);
        if (!r) return set_undefined(out);
        render_record(config, *r, out.word, out);
        return;
    }
    out.word = first << 16;
    if (code.size() < 4) return set_undefined(out);
    // Each halfword is swapped by itself and the first one stays on top. The little-endian bytes
    // 34 12 78 56 give 0x12345678, where assemble32 would give 0x56781234.
    const uint32_t w = (first << 16) | assemble16(config, code.data() + 2);
    out.word = w;
    out.length = 4;
    const uint32_t primary = insn_primary(w);
    if (primary == 4 || primary == 5) return dis_decode_classic(config, w, out);
    const ppc_family& f = primary == 31 ? ppc_family_vle31() : ppc_family_vle32();
    const ppc_insn_desc* r = ppc_family_find(f, w, config.features);
    if (!r) return set_undefined(out);
    render_record(config, *r, w, out);
}

}  // namespace

// Does not touch out.length, so the caller must have set it. A primary opcode without a family
// ends as undefined, just like a word that no record of its family matches.
void dis_decode_classic(const dis_config& config, uint32_t w, dis_decoded& out) {
    out.word = w;
    const ppc_family* f = ppc_classic_family(insn_primary(w), config.features);
    const ppc_insn_desc* r = f ? ppc_family_find(*f, w, config.features) : nullptr;
    if (!r) return set_undefined(out);
    render_record(config, *r, w, out);
}

dis_decoded dis_decode_word(const dis_config& config, std::span<const uint8_t> code) {
    dis_decoded out;
    if (config.isa == dis_isa::vle) {
        decode_vle(config, code, out);
        return out;
    }
    out.length = 4;
    if (code.size() < 4) {
        // The zero padding gives a short fetch a defined word to show: the big-endian bytes 7C 08
        // alone become 0x7C080000, with the length still 4.
        uint8_t bytes[4] = {};
        if (!code.empty()) std::memcpy(bytes, code.data(), code.size());
        out.word = assemble32(config, bytes);
        set_undefined(out);
        return out;
    }
    dis_decode_classic(config, assemble32(config, code.data()), out);
    return out;
}

}  // namespace ksx
