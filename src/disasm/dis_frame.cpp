// The disassembler frame: decoder selection, rendering passes, analysis
// mode and the address-walking entries.
#include "disasm/dis_frame.h"

#include <algorithm>
#include <string>
#include <cstring>

#include "base/bytes.h"
#include "disasm/dis_render.h"
#include "disasm/vm_decode.h"

namespace ksx {

namespace {

// The two ppc paths share a decoder; they differ in whether an address with bit 1 set is accepted
// or shown as an "align" line.
enum class isa_path : uint8_t { ppc, ppc_unaligned_ok, vle, data };

bool is_compressed(dis_address at) { return (at.access_class & dis_class_field_mask) == dis_class_compressed; }
bool is_second_family(dis_address at) {
    return (at.access_class & dis_class_field_mask) == dis_class_second_family;
}

// The order settles conflicts: compressed code wins over both length bits, fixed length wins over
// VLE if both are set, and a class with neither bit is decoded as fixed-length PowerPC.
isa_path path_by_class(dis_address at) {
    if (is_compressed(at)) return isa_path::ppc_unaligned_ok;
    if (at.access_class & dis_class_fixed_length) return isa_path::ppc;
    if (at.access_class & dis_class_vle) return isa_path::vle;
    return isa_path::ppc;
}

// Falls through from the strongest source to the weakest: the caller's by-class flags, then the
// user's mode, then the section of the symbol file. The symbols are asked in automatic mode only,
// and a section without a known kind leaves the choice to the class.
isa_path choose_path(const dis_state& st, dis_address at, int flags) {
    if (flags & (dis_flag_by_class | dis_flag_by_class2)) return path_by_class(at);
    switch (st.mode) {
    case dis_mode::access: return path_by_class(at);
    case dis_mode::fle: return isa_path::ppc;
    case dis_mode::vle: return isa_path::vle;
    case dis_mode::automatic: break;
    }
    const int section = st.symbols->find_section_at_address(at);
    // This must precede the bit tests, because a negative number such as -1 has the flag bits set
    // too and would pass for a data section.
    if (section < 0) return path_by_class(at);
    if (section & dis_section_data) return isa_path::data;
    // VLE is tested before code, so a section carrying both flags is decoded as VLE.
    if (section & dis_section_vle) return isa_path::vle;
    if (section & dis_section_code) return isa_path::ppc;
    return path_by_class(at);
}

// A value of n bytes at the start of code in the target's byte order;
// missing bytes read as 0.
uint32_t read_value(const dis_state& st, std::span<const uint8_t> code, int n) {
    uint8_t b[4] = {};
    // The copy is limited by both the bytes at hand and n, which must not exceed 4. With the
    // single byte 0x12 and n = 4, big-endian order gives 0x12000000.
    if (!code.empty()) std::memcpy(b, code.data(), std::min(code.size(), size_t(n)));
    if (n == 2) return st.little_endian ? get_u16le(b) : get_u16be(b);
    return st.little_endian ? get_u32le(b) : get_u32be(b);
}

// A line of one mnemonic and one raw value (align, dcw, dcd, undef).
void single_word(dis_decoded& d, const char* mnemonic, uint32_t value, int length) {
    // These three survive the reset below. Without them an "undef" line would lose its undefined
    // flag, and dis_decode_instruction would not report pfl_undefined for it.
    const uint32_t flow = d.flow;
    const bool undefined = d.undefined;
    const uint32_t word = d.word;
    d = dis_decoded{};
    d.flow = flow;
    d.undefined = undefined;
    d.word = word;
    // There is no length check here: the mnemonic must fit in dis_mnemonic_max characters.
    std::strcpy(d.mnemonic, mnemonic);
    d.mnemonic_length = uint8_t(std::strlen(mnemonic));
    d.operand_count = 1;
    d.ops[0] = {ppc_opnd::word, value, 0};
    d.length = uint8_t(length);
}

// Leaves a complete line in st.decoded for each path: words that do not decode and raw data become
// one mnemonic with one word operand, so the rendering needs no special case for them.
void decode_path(dis_state& st, isa_path path, dis_address at, std::span<const uint8_t> code) {
    dis_config config;
    config.features = st.features;
    config.simplified = st.settings.style != 0;
    config.little_endian = st.little_endian;
    dis_decoded& d = st.decoded;
    switch (path) {
    case isa_path::data:
        d = dis_decoded{};
        // A halfword at an odd halfword address brings the walk back to a word boundary: 0x1002
        // gives a two-byte "dcw", and 0x1004 then a four-byte "dcd".
        if (at.offset & 2) single_word(d, "dcw", read_value(st, code, 2), 2);
        else single_word(d, "dcd", read_value(st, code, 4), 4);
        return;
    case isa_path::ppc:
        // Fixed-length instructions start on word boundaries, so the two bytes before the next one
        // are shown by themselves. The line is not marked undefined.
        if (at.offset & 2) {
            d = dis_decoded{};
            single_word(d, "align", read_value(st, code, 2), 2);
            return;
        }
        [[fallthrough]];
    case isa_path::ppc_unaligned_ok:
        config.isa = dis_isa::ppc;
        d = dis_decode_word(config, code);
        if (d.undefined) single_word(d, "undef", d.word, 4);
        return;
    case isa_path::vle:
        config.isa = dis_isa::vle;
        d = dis_decode_word(config, code);
        // The length drops to 2 even if four bytes were decoded, so the walk tries again at the
        // next halfword; the shift brings that first halfword down from the upper half of the
        // word.
        if (d.undefined) single_word(d, "undef", d.word >> 16, 2);
        return;
    }
}

// Prints one entry of the decoded operand list.
void print_operand(dis_state& st, int entry, const void*) { dis_format_operand(st, entry); }

}  // namespace

void dis_settings_install(dis_state& st, const dis_settings_copy& copy) { st.settings = copy; }

// Only stores the values; the last decoded instruction, its result and the column widths stay
// until dis_reset_caches.
void dis_configure(dis_state& st, cpu_feature_flags features, bool little_endian, bool vle_supported) {
    st.features = features;
    st.little_endian = little_endian;
    st.vle_supported = vle_supported;
}

void dis_reset_caches(dis_state& st) {
    st.decoded = dis_decoded{};
    st.result = dis_result{};
    st.widths = dis_width_table{};
}

// The buffer needs 16 bytes: longer text is cut to 15 characters and a terminator follows. The
// return value is the length after the cut.
int dis_lookup_symbol_cache(dis_state& st, char* out, uint32_t symbol_start, uint32_t address, uint32_t access_class) {
    const std::string text = ccomp_format_offset(st.ccomp, symbol_start, address, access_class);
    const size_t n = std::min<size_t>(text.size(), 15);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return int(n);
}

// The common path of the walking and analysis entries. It decodes into st.decoded, copies length
// and flow to st.result, and then either stops at the branch target (analysis) or renders the
// text. The return value is therefore a target address in one mode and the result of
// dis_render_operands in the other.
uint32_t dis_decode_instruction(dis_state& st, dis_address at, std::span<const uint8_t> code, std::span<char> plain,
                                std::span<char> symbolic, int* length_out, int width, int flags) {
    // The second family has a decoder that does its own rendering, so it branches off before this
    // frame's render state is set up.
    if (is_second_family(at)) return uint32_t(vm_decode_instruction(st, at, code, plain, symbolic, length_out, width, flags));

    dis_render_begin(st, at, plain, symbolic);
    decode_path(st, choose_path(st, at, flags), at, code);
    dis_decoded& d = st.decoded;
    if (d.undefined) {
        d.flow |= pfl_undefined;
        d.note.kind = 0;
    }
    // Length and flow are published before the analysis branch, so both modes deliver them. The
    // length pointer may be null.
    if (length_out) *length_out = d.length;
    st.result.length = d.length;
    st.result.flow = d.flow;

    if (flags & dis_flag_analysis) {
        if (d.flow & (pfl_direct | pfl_direct_cond | dis_flow_direct_other)) {
            for (int j = 0; j < d.operand_count; ++j) {
                uint32_t target = 0;
                // Operands such as a condition bit can stand before the target, so the list is
                // searched and the first entry that yields a target ends it.
                if (!dis_operand_target(st, j, &target)) continue;
                st.result.has_target = true;
                st.result.target = {target, at.access_class};
                return target;
            }
            // A direct branch without a target operand has its low two flow bits moved up by two,
            // with the low four cleared first: low bits 1 become 4, and 2 become 8.
            st.result.flow = (d.flow & ~0xFu) | ((d.flow & 3u) << 2);
        }
        // Zero can also be a real target address, so a found one is recognised by
        // st.result.has_target.
        return 0;
    }

    // The mnemonic, padded to the operand column (one blank after a longer one).
    st.plain.put(d.mnemonic, d.mnemonic_length);
    dis_render_pad_mnemonic(st, dis_operand_column);
    return uint32_t(dis_render_operands(st, st.plain.len, width, d.operand_count, print_operand, nullptr));
}

// Decodes one instruction and moves the address to the next. Returns 1 on success; on any other
// value the address and bytes_out are unchanged. The text goes to local buffers and is dropped:
// what remains for the caller is in st.decoded and st.result.
int dis_decode_at_address(dis_state& st, dis_address& at, int flags, uint8_t* bytes_out) {
    if (is_compressed(at)) {
        // The block at the address gives the instruction word and the form
        // it is decoded under; the next entry is where the walk goes on.
        if (st.ccomp.generation == 0) {
            // Without a model there is nothing to translate the block with, so the error is both
            // reported to the target and returned.
            st.target->set_error(dis_error_decompression);
            return dis_error_decompression;
        }
        const int rc = dis_fetch_code_cached(st.ccomp, {at.offset, at.access_class}, 4);
        if (rc != 1) return rc;
        const ccomp_entry first = st.ccomp.table[0];
        const ccomp_entry next = st.ccomp.table[1];
        const uint8_t code[4] = {uint8_t(first.word >> 24), uint8_t(first.word >> 16), uint8_t(first.word >> 8),
                                 uint8_t(first.word)};
        char plain[256], symbolic[256];
        int length = 0;
        st.decoded.note.kind = 0;
        // The instruction is decoded under the entry's alternate offset rather than the address
        // passed in, so branch targets are computed from that form.
        dis_decode_instruction(st, {first.alternate, at.access_class}, std::span<const uint8_t>(code),
                               std::span<char>(plain), std::span<char>(symbolic), &length, 1, flags);
        if (bytes_out) std::memcpy(bytes_out, code, 4);
        // Compressed instructions vary in size, so the decoded length of 4 cannot advance the
        // address; the next entry says where the following instruction starts.
        at.offset = next.alternate;
        return 1;
    }
    if (st.target->java_is_bytecode_address(at)) return dis_decode_second_at_address(st, at, flags, bytes_out);
    uint8_t code[4] = {};
    const int rc = st.target->read_code(at, code, 4);
    if (rc != 1) return rc;
    st.decoded.note.kind = 0;
    char plain[256], symbolic[256];
    int length = 0;
    dis_decode_instruction(st, at, std::span<const uint8_t>(code), std::span<char>(plain), std::span<char>(symbolic), &length, 1, flags);
    // The clamp keeps the copy within the four bytes read, whatever length was reported.
    if (bytes_out) std::memcpy(bytes_out, code, size_t(std::clamp(length, 0, 4)));
    at.offset += uint32_t(length);
    return 1;
}

namespace {

// Reads up to length bytes at an address: all of them, or, when that read
// fails, as many as can be read one by one from the start. Returns the
// count read (0 when not even the first byte is readable; rc then holds
// the read's error).
int read_prefix(dis_state& st, dis_address at, uint8_t* buf, int length, int& rc) {
    // One block read serves the normal case; single bytes are tried only after it has failed, to
    // find where readable memory ends.
    rc = st.target->read_code(at, buf, length);
    if (rc == 1) return length;
    for (int i = 0; i < length; ++i) {
        const int r = st.target->read_code({at.offset + uint32_t(i), at.access_class}, buf + i, 1);
        if (r != 1) {
            // A failure at a later byte leaves rc with the error of the block read although bytes
            // were delivered, so callers must test the count and not rc.
            if (i == 0) rc = r;
            return i;
        }
    }
    return length;
}

}  // namespace

int dis_decode_second_at_address(dis_state& st, dis_address& at, int flags, uint8_t* bytes_out) {
    // Most instructions fit in the first read; a switch says how many bytes
    // it needs and is decoded again over them. Bytes that cannot be read
    // leave the instruction "unused", one byte long.
    uint8_t code[vm_max_instruction];
    constexpr int first_read = 8;
    int rc = 1;
    int have = read_prefix(st, at, code, first_read, rc);
    if (have == 0) return rc;
    char plain[256], symbolic[256];
    int length = 0;
    vm_decode_instruction(st, at, std::span<const uint8_t>(code, size_t(have)), std::span<char>(plain), std::span<char>(symbolic), &length, 1, flags);
    // A switch needs its head first, then its table: at most two more reads.
    for (int again = 0; again < 2 && st.result.needed > have && st.result.needed <= vm_max_instruction; ++again) {
        // The new read starts again at the instruction's first byte and replaces the buffer. If 8
        // bytes were read and 20 are needed, all 20 are fetched, and the decoder may then ask once
        // more after seeing the head.
        const int want = st.result.needed;
        const int got = read_prefix(st, at, code, want, rc);
        // No more bytes than before means memory ends here; a further decode would give the same
        // answer, so the earlier result stands.
        if (got <= have) break;
        have = got;
        vm_decode_instruction(st, at, std::span<const uint8_t>(code, size_t(have)), std::span<char>(plain), std::span<char>(symbolic), &length, 1, flags);
    }
    // At most four bytes are handed out even for a long switch, while the address below moves by
    // the full length.
    if (bytes_out) std::memcpy(bytes_out, code, size_t(std::clamp(length, 0, 4)));
    at.offset += uint32_t(length);
    return 1;
}

int dis_get_operand_accesses(dis_state& st, dis_address at, std::span<const uint8_t> code, dis_access* out) {
    char plain[8], symbolic[8];
    // In analysis mode the PowerPC and VLE paths return before writing the mnemonic or operands,
    // so tiny text buffers suffice; the operands stay in st.decoded for the loop below.
    dis_decode_instruction(st, at, code, plain, symbolic, nullptr, 1, dis_flag_analysis);
    int n = 0;
    // Up to four operands with at most two descriptors each are written one after another, so the
    // caller's array needs room for eight.
    for (int j = 0; j < std::min<int>(4, st.decoded.operand_count); ++j) n += dis_operand_access(st, j, out + n);
    return n;
}

// Writes the choice of mode or section into the class bits, so that a later decode by class alone
// follows it. Processors without VLE and addresses of the second family keep their class.
void dis_apply_isa_choice(const dis_state& st, dis_address& at) {
    if (!st.vle_supported || is_second_family(at)) return;
    uint32_t& c = at.access_class;
    switch (st.mode) {
    // The opposite bit is cleared as well, because path_by_class prefers fixed length when both
    // are set and would ignore the VLE bit.
    case dis_mode::vle: c = (c | dis_class_vle) & ~dis_class_fixed_length; break;
    case dis_mode::fle: c = (c | dis_class_fixed_length) & ~dis_class_vle; break;
    case dis_mode::access: break;
    case dis_mode::automatic: {
        const int section = st.symbols->find_section_at_address(at);
        if (section < 0) break;
        if (section & dis_section_data) c &= ~(dis_class_vle | dis_class_fixed_length);
        else if (section & dis_section_vle) c = (c | dis_class_vle) & ~dis_class_fixed_length;
        else if (section & dis_section_code) c = (c | dis_class_fixed_length) & ~dis_class_vle;
        break;
    }
    }
    // An address left with neither bit gets fixed length, including one in a data section whose
    // bits were just cleared.
    if (!(c & (dis_class_vle | dis_class_fixed_length))) c |= dis_class_fixed_length;
}

}  // namespace ksx
