// Extension programs for the tests: a small PowerPC assembler with labels,
// a builder of "KSXM" files, and a fixture that joins an extension state to
// a task state over the fake target memory.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "osaware/ext_program.h"
#include "support/message_texts.h"
#include "task_fixture.h"

namespace ksx::test {

// PowerPC instruction words.
namespace ppc {
// Masking the immediate keeps a negative offset out of the register fields: -8 becomes 0xfff8.
// Register numbers are not masked, so they must stay below 32.
inline uint32_t d_form(unsigned op, unsigned rt, unsigned ra, uint32_t d) {
    return op << 26 | rt << 21 | ra << 16 | (d & 0xffff);
}
// The first argument lands in the field at bit 21, whether the instruction reads or writes that
// register. For example add(4, 4, 5) gives 0x7c842a14.
inline uint32_t x_form(unsigned rt, unsigned ra, unsigned rb, unsigned xo, bool rc = false) {
    return 31u << 26 | rt << 21 | ra << 16 | rb << 11 | xo << 1 | (rc ? 1 : 0);
}
inline uint32_t addi(unsigned rd, unsigned ra, int v) { return d_form(14, rd, ra, uint32_t(v)); }
// With ra 0 addi takes the value zero and not r0. The immediate is sign-extended, so only -32768
// to 32767 fit; ext_asm::load takes any 32-bit value.
inline uint32_t li(unsigned rd, int v) { return addi(rd, 0, v); }
inline uint32_t addis(unsigned rd, unsigned ra, int v) { return d_form(15, rd, ra, uint32_t(v)); }
// Logical and shift instructions hold their source in the first register field, so the two
// registers change places on the way to the encoder.
inline uint32_t ori(unsigned ra, unsigned rs, uint32_t v) { return d_form(24, rs, ra, v); }
inline uint32_t lwz(unsigned rd, int d, unsigned ra) { return d_form(32, rd, ra, uint32_t(d)); }
inline uint32_t lbz(unsigned rd, int d, unsigned ra) { return d_form(34, rd, ra, uint32_t(d)); }
inline uint32_t stw(unsigned rs, int d, unsigned ra) { return d_form(36, rs, ra, uint32_t(d)); }
inline uint32_t stwu(unsigned rs, int d, unsigned ra) { return d_form(37, rs, ra, uint32_t(d)); }
inline uint32_t lfd(unsigned rd, int d, unsigned ra) { return d_form(50, rd, ra, uint32_t(d)); }
// The condition field number takes the upper three bits of a five-bit slot, hence the shift by 2.
// The default, cr0, is the one that beq and bne test.
inline uint32_t cmpwi(unsigned ra, int v, unsigned crf = 0) { return d_form(11, crf << 2, ra, uint32_t(v)); }
inline uint32_t add(unsigned rd, unsigned ra, unsigned rb) { return x_form(rd, ra, rb, 266); }
// 512 is the overflow-enable bit just above the nine-bit opcode of add.
inline uint32_t addo(unsigned rd, unsigned ra, unsigned rb) { return x_form(rd, ra, rb, 266 + 512); }
inline uint32_t divw(unsigned rd, unsigned ra, unsigned rb) { return x_form(rd, ra, rb, 491); }
inline uint32_t slw(unsigned ra, unsigned rs, unsigned rb) { return x_form(rs, ra, rb, 24); }
inline uint32_t srw(unsigned ra, unsigned rs, unsigned rb) { return x_form(rs, ra, rb, 536); }
inline uint32_t sraw(unsigned ra, unsigned rs, unsigned rb) { return x_form(rs, ra, rb, 792); }
inline uint32_t mr(unsigned ra, unsigned rs) { return x_form(rs, ra, rs, 444); }
// The SPR number is stored with its five-bit halves swapped: 268 goes in as 12 and then 8. The
// link register, 8, has an upper half of zero.
inline uint32_t mfspr(unsigned rd, unsigned spr) { return x_form(rd, spr & 31, spr >> 5, 339); }
inline uint32_t mtspr(unsigned spr, unsigned rs) { return x_form(rs, spr & 31, spr >> 5, 467); }
inline uint32_t mflr(unsigned rd) { return mfspr(rd, 8); }
inline uint32_t mtlr(unsigned rs) { return mtspr(8, rs); }
inline uint32_t mfxer(unsigned rd) { return mfspr(rd, 1); }
inline uint32_t rlwinm(unsigned ra, unsigned rs, unsigned sh, unsigned mb, unsigned me) {
    return 21u << 26 | rs << 21 | ra << 16 | sh << 11 | mb << 6 | me << 1;
}
inline constexpr uint32_t trap = 0x7fe00008u;  // tw 31,0,0: always
inline constexpr uint32_t blr = 0x4e800020u;
}  // namespace ppc

// Code with labels: `la` loads a label's address (lis/ori), `b`/`bl`/`bc`
// branch to one; the addresses are filled in by `words()`.
struct ext_asm {
    // One entry per word. The code is taken to start at address 0, so index times 4 is the
    // address.
    std::vector<uint32_t> code;
    std::map<std::string, uint32_t> labels;
    // `at` is a word index and not a byte address. Kind 0 also covers the word after it.
    struct fixup {
        size_t at;
        std::string label;
        int kind;  // 0 lis/ori pair, 1 b, 2 bl, 3 bc (bo, bi in the word)
    };
    std::vector<fixup> fixups;

    ext_asm& w(uint32_t word) {
        code.push_back(word);
        return *this;
    }
    uint32_t here() const { return uint32_t(code.size() * 4); }
    // Fixups are resolved at the end, so a name may be used before it is placed. Placing it twice
    // moves it for earlier uses too.
    ext_asm& label(const std::string& name) {
        labels[name] = here();
        return *this;
    }
    // Loads a 32-bit value.
    ext_asm& load(unsigned rd, uint32_t v) {
        // ori does not sign-extend, so the upper half needs no correction: 0x12348000 splits into
        // 0x1234 and 0x8000.
        w(ppc::addis(rd, 0, int(v >> 16)));
        return w(ppc::ori(rd, rd, v & 0xffff));
    }
    ext_asm& la(unsigned rd, const std::string& name) {
        // Record the position before emitting, while code.size() is still the index of the first
        // word of the pair.
        fixups.push_back({code.size(), name, 0});
        w(ppc::addis(rd, 0, 0));
        return w(ppc::ori(rd, rd, 0));
    }
    // The service number travels in r2, which is overwritten; r3 and up stay free for arguments.
    // li sign-extends, so keep numbers below 0x8000.
    ext_asm& svc(uint32_t number) {
        w(ppc::li(2, int(number)));
        return w(ppc::trap);
    }
    ext_asm& b(const std::string& name) {
        fixups.push_back({code.size(), name, 1});
        return w(18u << 26);
    }
    // The low bit sets the link register, so a routine that uses `bl` must save it before its own
    // `ret`.
    ext_asm& bl(const std::string& name) {
        fixups.push_back({code.size(), name, 2});
        return w(18u << 26 | 1);
    }
    // bc with BO and BI.
    ext_asm& bc(unsigned bo, unsigned bi, const std::string& name) {
        fixups.push_back({code.size(), name, 3});
        return w(16u << 26 | bo << 21 | bi << 16);
    }
    // BO 12 branches when the condition bit is set and BO 4 when it is clear; bit 2 is "equal" in
    // cr0.
    ext_asm& beq(const std::string& name) { return bc(12, 2, name); }
    ext_asm& bne(const std::string& name) { return bc(4, 2, name); }
    ext_asm& ret() { return w(ppc::blr); }
    // A text or a word table in the text region (aligned to 4).
    ext_asm& text(const std::string& name, const std::string& s) {
        label(name);
        std::vector<uint8_t> b(s.begin(), s.end());
        // The terminating zero goes in before the padding, so a text whose length is a multiple of
        // 4 gets a whole extra word. "HELLO" takes 8 bytes.
        b.push_back(0);
        while (b.size() % 4) b.push_back(0);
        for (size_t i = 0; i < b.size(); i += 4)
            w(uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3]);
        return *this;
    }
    // Addresses are ORed into `code` itself. Calling this again is harmless while labels stay put,
    // but bits of an old address would remain if one had moved. A label that was never placed
    // throws.
    std::vector<uint8_t> bytes() {
        for (const fixup& f : fixups) {
            const auto it = labels.find(f.label);
            if (it == labels.end()) throw std::runtime_error("no label " + f.label);
            const uint32_t target = it->second;
            const uint32_t pc = uint32_t(f.at * 4);
            if (f.kind == 0) {
                code[f.at] |= target >> 16;
                code[f.at + 1] |= target & 0xffff;
            } else if (f.kind == 1 || f.kind == 2) {
                // Displacements count from the branch itself. Going back from 8 to 0 wraps to
                // 0xfffffff8, and the mask leaves 0x03fffff8, which is -8 in 26 bits. It also
                // keeps the opcode and link bit intact.
                code[f.at] |= (target - pc) & 0x03fffffc;
            } else {
                code[f.at] |= (target - pc) & 0xfffc;
            }
        }
        std::vector<uint8_t> out;
        for (uint32_t v : code)
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (24 - 8 * i)));
        return out;
    }
};

// A "KSXM" file.
struct ext_file {
    std::string version = "003";
    std::string name = "test";
    std::vector<uint8_t> text;
    std::vector<uint8_t> data;
    // Only the long form stores this address; the short form has no field for it.
    uint32_t data_address = 0x10000;
    uint32_t entry = 0;
    uint32_t heap = 0;     // 0: data address + data length + 4096
    bool short_forms = false;  // "TL", "DL", "EP"

    // Writes the low n bytes, highest first; anything above them is dropped.
    static void be(std::vector<uint8_t>& b, uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    }
    static void tag(std::vector<uint8_t>& b, const char* t) { b.insert(b.end(), t, t + std::strlen(t)); }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b = {'K', 'S', 'X', 'M', 0};
        tag(b, version.c_str());
        b.resize(ext_name_offset, 0);
        std::vector<uint8_t> n(18, 0);
        // At most 17 characters are copied into the 18 bytes, so the name always ends in a zero.
        std::memcpy(n.data(), name.data(), std::min<size_t>(name.size(), 17));
        b.insert(b.end(), n.begin(), n.end());
        if (short_forms) {
            tag(b, "TL");
            be(b, uint32_t(text.size()), 2);
            tag(b, "DL");
            be(b, uint32_t(data.size()), 2);
            tag(b, "EP");
            be(b, entry, 2);
        } else {
            tag(b, "tl");
            be(b, uint32_t(text.size()), 4);
            tag(b, "dl");
            be(b, uint32_t(data.size()), 4);
            be(b, 0, 2);
            be(b, data_address, 4);
            tag(b, "ep");
            be(b, entry, 4);
        }
        // Comparing as text works because versions are three digits with leading zeros; "002" gets
        // no heap record.
        if (version >= "003") {
            tag(b, "hs");
            // With 4 data bytes at 0x10000 the default comes to 0x11004.
            be(b, heap ? heap : data_address + uint32_t(data.size()) + 4096, 4);
            be(b, 0, 2);
        }
        tag(b, "TEXT");
        b.insert(b.end(), text.begin(), text.end());
        tag(b, "DATA");
        b.insert(b.end(), data.begin(), data.end());
        tag(b, "KSXE");
        return b;
    }
};

struct ext_test : task_test {
    extension_state e;

    void SetUp() override {
        task_test::SetUp();
        testing_support::load_message_texts();
        // The link runs both ways: `e` finds the tasks through this pointer, and `t` gets an
        // interface made from `e`.
        e.tasks = &t;
        t.extension = extension_task_interface(e);
        e.interp.timeout_ms = 2000;
        // The fixture's clock stands still: each reading moves it 1 ms on, so
        // that the time-out of a looping hook comes.
        e.interp.services.ticks = [](void*) { return ++ticks; };
        // `shown` is static so that the lambda below can fill it without a capture; it therefore
        // outlives a test and must be emptied here.
        shown.clear();
        host().area_line = [](const char* text, const char*, int, int) { shown.push_back(text); };
    }
    void TearDown() override {
        // Undo in reverse order: the extension goes while the base fixture is still set up.
        extension_reset(e);
        task_test::TearDown();
    }
    static inline std::vector<std::string> shown;
    static inline uint32_t ticks = 0;
    // Looks inside one recorded line at a time, so a text split over two calls is not found.
    static bool was_shown(const std::string& s) {
        for (const std::string& l : shown)
            if (l.find(s) != std::string::npos) return true;
        return false;
    }
    // Loads code whose entry point is the label "entry" (or 0).
    void load(ext_asm& a, std::vector<uint8_t> data = {}, uint32_t heap = 0) {
        ext_file f;
        f.text = a.bytes();
        f.data = std::move(data);
        f.heap = heap;
        // bytes() has already run, but labels keep their addresses. The count() check stops
        // operator[] from adding an "entry" label.
        f.entry = a.labels.count("entry") ? a.labels["entry"] : 0;
        extension_load_bytes(e, f.bytes(), nullptr, 0);
    }
    // Calls a label of the loaded program on a data copy.
    uint32_t call(ext_asm& a, const std::string& label, const char* signature = "",
                  std::vector<ext_arg> args = {}, bool* ok = nullptr, int site = exs_task_id) {
        ext_call c;
        // Each call starts from a new snapshot, so values a hook stored during one call are not
        // carried to the next through `c`.
        extension_data_snapshot(e, c);
        bool good = false;
        // The result is returned even when the run failed; pass `ok` to tell the two apart. An
        // unknown label throws from at().
        const uint32_t r = ext_run(e, c, site, a.labels.at(label), signature, args.data(), int(args.size()), &good);
        if (ok) *ok = good;
        return r;
    }
};

}  // namespace ksx::test
