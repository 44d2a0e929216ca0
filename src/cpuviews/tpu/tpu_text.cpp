/*
 * Turns a 32-bit micro-instruction or a 16-bit entry word into assembler text. The top two bits of
 * an instruction, with bit 29 when both are set, pick one of five format functions, which add
 * their items in a fixed order to one item_list. Field values index the string tables directly.
 * For an optional field the all-ones value means there is nothing to print, and single-bit items
 * are active low: a clear bit prints them. No state is kept between calls.
 */
#include "cpuviews/tpu/tpu_text.h"

#include <cstdio>

namespace ksx {
namespace {

// Indexed by bits 25-28. There is no entry for 15, which au_text takes as "no A operand" before it
// looks here.
constexpr const char* a_sources[] = {"p_low", "p_high", "dec", "chan",  "0",    "[abs=5]", "[abs=6]", "byte_0",
                                     "p",     "a",      "sr",  "diob",  "tcr1", "tcr2",    "ert"};
constexpr const char* destinations[] = {"a",        "sr",  "ert",      "diob", "phi",  "[abd=5]",  "plo", "p",
                                        "link",     "chan_reg", "dec", "chan_dec", "tcr1", "tcr2", "[abd=14]", "nil"};
constexpr const char* shifts[] = {" :=<< ", " :=>> ", " :=R> ", " := "};
// The first four stand before a lone B operand, the last four between A and B: index 0 gives "-a",
// index 4 gives "chan - a".
constexpr const char* operators[] = {"-", "", "!", "", " - ", " + ", " + !", " + "};
constexpr const char* b_sources[] = {"p", "a", "sr", "diob", "[bbs=4]", "[bbs=5]", "[bbs=6]", "0"};
constexpr const char* pin_actions[] = {"pac := no_change", "pac := high", "pac := low", "pac := toggle",
                                       "pac := [4]",       "pac := [5]",  "pac := [6]", "pac := [7]"};
constexpr const char* pins[] = {"PIN := PAC", "PIN := high", "PIN := low"};
constexpr const char* flag_controls[] = {"clr cflg0", "set cflg0", "clr cflg1", "set cflg1",
                                         "clr cflg2", "set cflg2", "[flc=6]"};
// Value 3 has no entry, so end_item tests for none2 before it indexes; flag_controls needs the
// same care with none3.
constexpr const char* ends[] = {"dec_return", "repeat", "end"};
constexpr const char* branch_kinds[] = {"goto", "call", "return"};
constexpr const char* service_modes[] = {"enable_mtsr", "disable_mtsr", "[mtd=2]"};
constexpr const char* channel_compares[] = {"chan ge", "chan eq", "chan [=3]"};
constexpr const char* transitions[] = {
    "tbs := in_m1_c1",  "tbs := in_m1_c2",  "tbs := in_m2_c1",  "tbs := in_m2_c2", "tbs := out_m1_c1",
    "tbs := out_m1_c2", "tbs := out_m2_c1", "tbs := out_m2_c2", "[tbs=8]",         "neg_mrl, neg_tdl",
    "[tbs=10]",         "neg_tdl",          "[tbs=12]",         "neg_mrl",         "[tbs=14]"};
// Two entries per condition, polarity 0 first: condition 5 with polarity 1 is index 11, "Z".
// Condition 15 has no entry.
constexpr const char* conditions[] = {"GREATER", "LESS_THEN", "HIGHER",  "LOW_SAME", "!V",      "V",
                                      "!N",      "N",         "!C",      "C",        "!Z",      "Z",
                                      "CFLG1=0", "CFLG1=1",   "CFLG0=0", "CFLG0=1",  "TDL=0",   "TDL=1",
                                      "MRL=0",   "MRL=1",     "LSL=0",   "LSL=1",    "SEQ1=0",  "SEQ1=1",
                                      "SEQ0=0",  "SEQ0=1",    "PSL=0",   "PSL=1",    "CFLG2=0", "CFLG2=1"};

// The shift binds tighter than the &, so the field is moved down first and then masked:
// field(0x1E00, 9, 4) is 15. The width must stay below 32.
constexpr uint32_t field(uint32_t f, int low, int width) { return f >> low & ((1u << width) - 1); }
constexpr bool bit(uint32_t f, int n) { return (f >> n & 1) != 0; }

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", unsigned(v));
    return b;
}

// The items of one instruction, joined by "; ".
struct item_list {
    std::string text;
    // The separator goes in only once there is text, so an instruction without items leaves the
    // string empty, which tpu_instruction_text turns into "nop".
    void add(const std::string& item) {
        if (!text.empty()) text += "; ";
        text += item;
    }
};

constexpr int none3 = 7;  // a 3-bit field's "none"
constexpr int none2 = 3;  // a 2-bit field's "none"

std::string au_text(uint32_t f, bool immediate) {
    std::string t = destinations[field(f, 21, 4)];
    t += shifts[field(f, 19, 2)];
    uint32_t op = field(f, 12, 2);
    const uint32_t a = field(f, 25, 4);
    const bool with_a = a != 15;
    if (with_a) {
        t += a_sources[a];
        op += 4;
    }
    if (immediate) {
        // The | 3 forces index 3 or 7: nothing before the constant when there is no A operand, " +
        // " when there is one.
        t += operators[op | 3];
        t += hex(field(f, 9, 8));
    } else {
        switch (field(f, 12, 5)) {
            case 0x1C: t += with_a ? " + 0x8000" : "0x8000"; break;
            case 0x1D: t += with_a ? " + 1" : "1"; break;
            case 0x1E: t += with_a ? " - 1" : "0xffff"; break;
            default:
                t += operators[op];
                t += bit(f, 16) ? "reserved" : b_sources[field(f, 14, 3)];
        }
    }
    if (op == 1 || op == 5) t += " + 1";
    return t;
}

// The AU item of formats 1 and 5 (with the ccl and shift marks).
void au_with_marks(item_list& out, uint32_t f, bool immediate) {
    // The mask covers the destination (bits 21-24) and bit 17. An AU operation is dropped only if
    // its destination is nil and it has no ccl mark; with ccl it is still printed.
    if ((f & 0x1E20000u) == 0x1E20000u) return;
    std::string t = "au " + au_text(f, immediate);
    if (!bit(f, 17)) t += ", ccl";
    if (!bit(f, 18)) t += ", shift";
    out.add(t);
}

void read_mer(item_list& out, uint32_t f) {
    // True when bits 25-28 hold 4, the "0" entry of a_sources.
    if ((f & 0x1E000000u) == 0x08000000u) out.add("read_mer");
}

void end_item(item_list& out, uint32_t f) {
    if (field(f, 0, 2) != none2) out.add(ends[field(f, 0, 2)]);
}

// The field's position depends on the format: bit 3 in formats 2 and 5, bit 13 in format 3.
void flag_control(item_list& out, uint32_t f, int low) {
    if (field(f, low, 3) != none3) out.add(flag_controls[field(f, low, 3)]);
}

void ram_text(item_list& out, uint32_t f, int direction_bit, int type) {
    // Bits 9-10 give the address mode and bit 11 picks diob or p, but all three set together mean
    // no RAM access.
    if (field(f, 9, 3) == none3) return;
    const bool out_dir = bit(f, direction_bit);
    std::string t = "ram ";
    std::string address;
    switch (field(f, 9, 2)) {
        case 0: address = "prm" + std::to_string(field(f, 2, 3)); break;
        case 1: address = "by_diob"; break;
        case 2: address = hex(field(f, 2, 7)); break;
        default: address = "[3]";
    }
    // Bit 8 set with bit 10 clear makes the data a zero. Bit 10 must be clear because in mode 2
    // bit 8 is the top bit of the 7-bit address.
    if (type >= tpu_type2 && (f & 0x500u) == 0x100u) {
        if (out_dir) {
            t += "#0 -> " + address;
        } else {
            t += bit(f, 11) ? "diob " : "p ";
            t += "<- #0";
        }
    } else {
        t += bit(f, 11) ? "diob " : "p ";
        t += out_dir ? "-> " : "<- ";
        t += address;
    }
    out.add(t);
}

void format1(item_list& out, uint32_t f, int type) {
    au_with_marks(out, f, false);
    read_mer(out, f);
    ram_text(out, f, 29, type);
    end_item(out, f);
}

void format2(item_list& out, uint32_t f) {
    // Bits 17 and 18 are neg_mrl and neg_tdl here, so there are no ccl or shift marks and a nil
    // destination alone drops the AU item.
    if (field(f, 21, 4) != 15) out.add("au " + au_text(f, false));
    read_mer(out, f);
    if (field(f, 9, 3) != none3) out.add(pin_actions[field(f, 9, 3)]);
    if (field(f, 6, 2) != none2) out.add(pins[field(f, 6, 2)]);
    flag_control(out, f, 3);
    if (!bit(f, 18)) out.add("neg_tdl");
    if (!bit(f, 17)) out.add("neg_mrl");
    if (!bit(f, 8)) out.add("neg_lsl");
    if (!bit(f, 29)) out.add("write_mer");
    if (!bit(f, 2)) out.add("cir");
    end_item(out, f);
}

void format3(item_list& out, uint32_t f, int type) {
    const uint32_t kind = field(f, 26, 2);
    if (kind != 3) {
        std::string t = branch_kinds[kind];
        // Only goto and call carry the 9-bit address; return is printed bare and kind 3 prints no
        // branch.
        if (kind <= 1) t += " " + hex(field(f, 16, 9));
        out.add(t);
    }
    if (!bit(f, 25)) out.add("flush");
    flag_control(out, f, 13);
    if (!bit(f, 12)) out.add("neg_lsl");
    ram_text(out, f, 28, type);
    end_item(out, f);
}

void format4(item_list& out, uint32_t f) {
    const uint32_t condition = field(f, 26, 4);
    const bool polarity = bit(f, 8);
    // Condition 15 with polarity set means no branch; with polarity clear it is a goto without an
    // "if".
    if (!(condition == 15 && polarity)) {
        std::string t;
        if (condition != 15) t = std::string("if ") + conditions[condition * 2 + (polarity ? 1 : 0)] + " then ";
        out.add(t + "goto " + hex(field(f, 16, 9)));
    }
    if (!bit(f, 25)) out.add("flush");
    // The channel items: "chan " before the first, ", " between them.
    std::string chan;
    auto add = [&](const std::string& s) {
        chan += chan.empty() ? "chan " : ", ";
        chan += s;
    };
    if (field(f, 12, 4) != 0xF) add(transitions[field(f, 12, 4)]);
    if (field(f, 9, 3) != none3) add(pin_actions[field(f, 9, 3)]);
    if (field(f, 6, 2) != none2) add(pins[field(f, 6, 2)]);
    if (field(f, 3, 3) != none3) add(flag_controls[field(f, 3, 3)]);
    if (!bit(f, 2)) add("config := p");
    if (field(f, 0, 2) != none2) add(service_modes[field(f, 0, 2)]);
    if (!chan.empty()) out.add(chan);
}

void format5(item_list& out, uint32_t f, int type) {
    au_with_marks(out, f, true);
    read_mer(out, f);
    if (!bit(f, 8)) out.add("neg_lsl");
    // On a type 1 module bits 6-7 are ignored.
    if (type >= tpu_type2 && field(f, 6, 2) != none2) out.add(channel_compares[field(f, 6, 2)]);
    flag_control(out, f, 3);
    if (!bit(f, 2)) out.add("cir");
    end_item(out, f);
}

}  // namespace

std::string tpu_instruction_text(uint32_t f, int type) {
    item_list out;
    switch (f >> 30) {
        case 0: format1(out, f, type); break;
        case 1: format2(out, f); break;
        case 2: format4(out, f); break;
        default:
            // Bit 29 is used up here as part of the format, so format 3 has its RAM direction in
            // bit 28 where format 1 has it in bit 29.
            if (bit(f, 29))
                format5(out, f, type);
            else
                format3(out, f, type);
    }
    // 0xFFFFFFFF is format 5 with each optional item absent and gives "nop.".
    return (out.text.empty() ? std::string("nop") : out.text) + ".";
}

// Bits 0-10 are the address, bit 11 the register, bit 12 the match mark, bits 13-15 the parameter:
// 0xB123 gives "0123  p := prm5; me".
std::string tpu_entry_text(uint16_t e) {
    char b[40];
    std::snprintf(b, sizeof b, "%04X  %s := prm%u%s", unsigned(e & 0x7FF), (e & 0x800) ? "diob" : "p",
                  unsigned(e >> 13 & 7), (e & 0x1000) ? "; me" : "");
    return b;
}

}  // namespace ksx
