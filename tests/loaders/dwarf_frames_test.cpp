// The call-frame stage on .debug_frame sections written byte by byte: the
// rule byte code of each instruction, rows, CIE records and the malformed
// cases. The compilers' sections are compared with readelf by
// tests/loaders/dwarf/frames_check.py.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "loaders/dwarf_frames.h"
#include "loaders/loader_fixture.h"
#include "symbols/frame_rules.h"
#include "symbols/symdb_build.h"

namespace ksx::test {
namespace {

// Builds a big-endian section; each method returns the object, so entries are written as one
// chain.
struct bytes {
    std::vector<uint8_t> b;
    bytes& u8(uint32_t v) { b.push_back(uint8_t(v)); return *this; }
    // u8 keeps just the low byte of its argument, so the high half can be passed shifted and the
    // low half unmasked.
    bytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    bytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    // LEB128, low seven bits first, with the top bit set while more follow: 300 becomes 0xAC 0x02.
    // The test sits at the end of the loop so that 0 still gives one byte.
    bytes& uleb(uint64_t v) {
        do {
            uint8_t c = v & 0x7F;
            v >>= 7;
            if (v) c |= 0x80;
            b.push_back(c);
        } while (v);
        return *this;
    }
    bytes& sleb(int64_t v) {
        for (;;) {
            uint8_t c = v & 0x7F;
            v >>= 7;
            // Ends when the remaining bits merely repeat the sign bit 0x40 of this byte. -4 fits
            // in 0x7C, while 64 needs 0xC0 0x00, since 0x40 alone would read back as -64.
            const bool done = (v == 0 && !(c & 0x40)) || (v == -1 && (c & 0x40));
            if (!done) c |= 0x80;
            b.push_back(c);
            if (done) return *this;
        }
    }
    bytes& add(const bytes& o) {
        b.insert(b.end(), o.b.begin(), o.b.end());
        return *this;
    }
};

// A CIE (code alignment 4, data alignment -4, return register 65) with
// initial instructions DW_CFA_def_cfa r1, 0.
bytes cie() {
    bytes body;
    // The id 0xFFFFFFFF marks a CIE where an FDE has its CIE pointer. The body comes to 12 bytes;
    // with the length word the entry takes 16, already a multiple of 4.
    body.u32(0xFFFFFFFFu).u8(1).u8(0).uleb(4).sleb(-4).u8(65).u8(0x0c).uleb(1).uleb(0);
    while ((body.b.size() + 4) % 4) body.u8(0);
    bytes e;
    // The length word doesn't count itself.
    e.u32(uint32_t(body.b.size())).add(body);
    return e;
}

// cie_offset is the CIE's offset in the section, 0 where the CIE comes first. The instructions are
// added unpadded, so the entry ends at the last operand.
bytes fde(uint32_t cie_offset, uint32_t begin, uint32_t range, const bytes& instructions) {
    bytes body;
    body.u32(cie_offset).u32(begin).u32(range).add(instructions);
    bytes e;
    e.u32(uint32_t(body.b.size())).add(body);
    return e;
}

struct row {
    uint32_t address;
    std::vector<uint8_t> data;
    bool operator==(const row& o) const { return address == o.address && data == o.data; }
};
// Lets a failed comparison print the rule bytes in hex; without the int cast they would come out
// as characters.
std::ostream& operator<<(std::ostream& os, const row& r) {
    os << std::hex << r.address << ":";
    for (uint8_t c : r.data) os << " " << int(c);
    return os << std::dec;
}

// A 4-byte little-endian operand.
std::vector<uint8_t> le(int32_t v) {
    // Shifting the unsigned value gives the two's complement bytes: -8 becomes f8 ff ff ff.
    const uint32_t u = uint32_t(v);
    return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}
// Joins rule bytes and operands, so that an expected row can be written rule by rule.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct DwarfFrames : loader_test {
    bytes frame;
    std::string key;

    // Loads one section into a new symbol base, so the cases of a loop don't see each other's
    // rows. An abort is swallowed here; tests recognize it by key and by the rows that are left.
    std::vector<row> run(const bytes& section, bool zerosym = false) {
        // The section table gets a raw pointer, so the bytes must live in the fixture and not in
        // the caller's temporary.
        frame = section;
        st = make_symdb();
        job.symbols = st.get();
        job.elf = elf_state{};
        job.elf.options.zero_symbols = zerosym;
        // The message state outlives a run; an uncleared key would let one case's error appear in
        // the next.
        msg_state().last_key.clear();
        symdb_new_program(*st);
        job.elf.dwarf.sections.big_endian = true;
        job.elf.dwarf.sections.sec[dws_frame] = {frame.b.data(), uint32_t(frame.b.size()), 0, true};
        try {
            // The stage works in steps and is called until it returns false.
            while (dwarf_read_frames(job, job.elf.dwarf, job.elf.frames)) {
            }
        } catch (const command_abort&) {
        }
        key = msg_state().last_key;
        std::vector<row> out;
        for (const symdb_frame_record* f = st->build.current->frames.head; f; f = f->link.next)
            out.push_back({f->address, std::vector<uint8_t>(f->data, f->data + f->length)});
        return out;
    }
    // The CIE record the first row refers to.
    std::vector<uint8_t> cie_record(const std::vector<row>& rows) const {
        // An initial row is frop_initial and a four-byte little-endian reference to the CIE
        // record; anything else gives an empty result.
        if (rows.empty() || rows[0].data.size() < 5 || rows[0].data[0] != frop_initial) return {};
        const uint32_t ref = uint32_t(rows[0].data[1]) | uint32_t(rows[0].data[2]) << 8 |
                             uint32_t(rows[0].data[3]) << 16 | uint32_t(rows[0].data[4]) << 24;
        const symdb_frame_record* f = symdb_frame_at(*st, ref);
        return f ? std::vector<uint8_t>(f->data, f->data + f->length) : std::vector<uint8_t>{};
    }
};

TEST_F(DwarfFrames, RulesOfTheInstructions) {
    bytes ins;
    // In 0x41, 0x9f and 0xdf the top two bits are the opcode and the low six its operand: advance
    // by 1, offset of r31, restore of r31. The CIE's factors scale advances by 4 and factored
    // offsets by -4.
    ins.u8(0x41)                                 // advance_loc 1: 4 bytes
        .u8(0x0e).uleb(32)                       // def_cfa_offset 32
        .u8(0x40)                                // advance_loc 0: no row
        .u8(0x9f).uleb(2)                        // offset r31, 2 -> -8
        .u8(0x09).uleb(65).uleb(0)               // register LR in r0
        .u8(0x02).u8(2)                          // advance_loc1 2: 8 bytes
        .u8(0x12).uleb(1).sleb(-2)               // def_cfa_sf r1, -2 -> 8
        .u8(0x0d).uleb(31)                       // def_cfa_register r31
        .u8(0x11).uleb(109).sleb(1)              // offset_extended_sf CTR, 1 -> -4
        .u8(0x0a).u8(0x0b)                       // remember, restore state
        .u8(0x07).uleb(40).u8(0x08).uleb(3)      // undefined f8, same_value r3
        .u8(0x2e).uleb(16)                       // GNU_args_size: no rule
        .u8(0xdf).u8(0x06).uleb(66)              // restore r31, restore_extended CTR
        .u8(0x00);
    bytes section;
    section.add(cie()).add(fde(0, 0x1000, 0x40, ins));
    const std::vector<row> rows = run(section);
    // One row each for the start, the two non-zero advances and the end. The zero advance opens
    // none, so the rules behind it join the row at 0x1004.
    ASSERT_EQ(rows.size(), 4u) << key;
    EXPECT_EQ(rows[0].address, 0x1000u);
    EXPECT_EQ(rows[0].data[0], frop_initial);
    EXPECT_EQ(rows[0].data.size(), 5u);
    // DWARF register 65 is index 36 in the rules, hence LR held in r0 reads 36, 0.
    EXPECT_EQ(rows[1], (row{0x1004, cat({{frop_cfa_offset}, le(32), {frop_offset, 31}, le(-8),
                                         {frop_register, 36, 0}})}));
    // The address is 0x1004 + 2 * 4. The factored values give -2 * -4 = 8 and 1 * -4 = -4. CTR is
    // index 37 under both its numbers, 109 and 66, and f8, number 40, is index 72.
    EXPECT_EQ(rows[2], (row{0x100C, cat({{frop_cfa, 1}, le(8), {frop_cfa_register, 31, frop_offset, 37}, le(-4),
                                         {frop_push, frop_pop, frop_used, 72, frop_unchanged, 3, frop_restore, 31,
                                          frop_restore, 37}})}));
    // The rules stop short of the range: its end gets the end row.
    EXPECT_EQ(rows[3], (row{0x1040, {frop_end}}));
    EXPECT_EQ(cie_record(rows), cat({{frop_return_register, 36, frop_cfa, 1}, le(0)}));
    EXPECT_EQ(key, "");
}

TEST_F(DwarfFrames, EntriesAndRanges) {
    // section is a function, so each case builds its bytes when it runs; an empty key expects no
    // message.
    struct entry_case {
        const char* what;
        std::function<bytes()> section;
        bool zerosym;
        std::vector<uint32_t> addresses;   // of the rows
        const char* key;
    };
    const std::vector<entry_case> cases = {
        {"an FDE before its CIE reads the CIE first",
         [] {
             bytes ins;
             // Two units of 4 bytes put the second row at 0x2008.
             ins.u8(0x42).u8(0x0e).uleb(16);
             bytes s;
             // Built just to learn the entry's size: the CIE pointer has a fixed width, so the
             // real entry below is equally long.
             const bytes f = fde(0, 0x2000, 0x10, ins);
             // The CIE follows the FDE; the FDE's pointer names its offset.
             s.add(fde(uint32_t(f.b.size()), 0x2000, 0x10, ins)).add(cie());
             return s;
         },
         false, {0x2000, 0x2008, 0x2010}, ""},
        {"an FDE at address 0 is dropped code",
         [] { return bytes{}.add(cie()).add(fde(0, 0, 0x10, bytes{})); }, false, {}, ""},
        {"ZEROSYM keeps it", [] { return bytes{}.add(cie()).add(fde(0, 0, 0x10, bytes{})); }, true, {0, 0x10}, ""},
        {"an FDE of range 0 makes nothing",
         [] { return bytes{}.add(cie()).add(fde(0, 0x3000, 0, bytes{})); }, false, {}, ""},
        {"adjoining FDEs: the next one's start takes over the end",
         [] {
             // Both entries meet at 0x3010, which must give one row and not an end row beside a
             // start row.
             return bytes{}.add(cie()).add(fde(0, 0x3000, 0x10, bytes{})).add(fde(0, 0x3010, 0x10, bytes{}));
         },
         false, {0x3000, 0x3010, 0x3020}, ""},
        {"an expression the rules cannot hold",
         [] {
             bytes ins;
             // The CFA is given as an expression, here a block of one byte.
             ins.u8(0x0f).uleb(1).u8(0x71);
             return bytes{}.add(cie()).add(fde(0, 0x3000, 0x10, ins));
         },
         false, {}, "#load_wrongitem"},
        {"a CIE pointer outside the section",
         [] { return bytes{}.add(cie()).add(fde(0x7FFFFFF0, 0x3000, 0x10, bytes{})); }, false, {},
         "#load_wrongitem"},
        {"an operand running past the entry",
         [] {
             bytes ins;
             // 0x81 announces another LEB128 byte, but the entry ends there.
             ins.u8(0x0c).u8(0x81);
             return bytes{}.add(cie()).add(fde(0, 0x3000, 0x10, ins));
         },
         false, {}, "#load_wrongitem"},
    };
    // Compares addresses only; RulesOfTheInstructions checks the rule bytes.
    for (const entry_case& c : cases) {
        const std::vector<row> rows = run(c.section(), c.zerosym);
        std::vector<uint32_t> at;
        for (const row& r : rows) at.push_back(r.address);
        EXPECT_EQ(at, c.addresses) << c.what;
        EXPECT_EQ(key, c.key) << c.what;
    }
}

// The rows interpreted as the unwinder does.
TEST_F(DwarfFrames, RowsGiveTheRulesAtAnAddress) {
    bytes ins;
    // Rows start at 0x1004, with CFA offset 32, and at 0x100C, with r31 at 1 * -4 and LR at -1 *
    // -4.
    ins.u8(0x41).u8(0x0e).uleb(32).u8(0x42).u8(0x9f).uleb(1).u8(0x11).uleb(65).sleb(-1);
    run(bytes{}.add(cie()).add(fde(0, 0x1000, 0x20, ins)));
    symdb_finish_load(*st);
    frame_rule_set set;
    // Rules accumulate: the CFA offset 32 comes from the row before, and register and return
    // register from the CIE.
    ASSERT_EQ(frame_rules_at_address(*st, 0x100C, job.classes.program, set), 1);
    EXPECT_EQ(set.cfa_register, 1u);
    EXPECT_EQ(set.cfa_offset, 32);
    EXPECT_EQ(set.return_register, 36u);
    EXPECT_EQ(set.rules[31], -4);
    EXPECT_EQ(set.rules[36], 4);
    // Before the first advance the CIE's initial rules hold alone, so the offset is 0.
    ASSERT_EQ(frame_rules_at_address(*st, 0x1002, job.classes.program, set), 1);
    EXPECT_EQ(set.cfa_offset, 0);
    // The range is half open: 0x1000 + 0x20 is already outside.
    EXPECT_EQ(frame_rules_at_address(*st, 0x1020, job.classes.program, set), 0);
}

TEST(DwarfFrameRegisters, Mapping) {
    // Numbers 32 to 63 move up by 32, and 1124 and 1200 down by 1028. LR has two numbers, 65 and
    // 108; 70 and 9999 share index 37 with CTR.
    const std::pair<uint64_t, uint32_t> cases[] = {{0, 0},     {31, 31},  {32, 64},   {63, 95},   {65, 36},
                                                   {108, 36},  {66, 37},  {109, 37},  {70, 37},   {1124, 96},
                                                   {1200, 172}, {9999, 37}};
    for (auto [dwarf, index] : cases) EXPECT_EQ(dwarf_frame_register(dwarf), index) << dwarf;
}

}  // namespace
}  // namespace ksx::test
