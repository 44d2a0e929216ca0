// SETUP.DIS, SETUP.StepTrace and Java.VMTYPE typed on the debugger's
// command line (the real interpreter and argument scanner), the keyword
// rules of the number formats, the copy a window keeps, and the
// step-trace ring.
#include <gtest/gtest.h>

#include <string>

#include "disasm/dis_frame.h"
#include "lists/list_commands.h"
#include "script/script_fixture.h"

namespace ksx::test {
namespace {

// Types commands through the inherited script fixture against a code_lists that belongs to the
// test. SetUp swaps the device's command table for one holding just the list groups and the Java
// subtable, and TearDown puts the old one back. googletest builds a new fixture object for each
// test, so settings changed by one test do not reach the next.
struct list_settings_test : script_test {
    static inline code_lists* lists = nullptr;
    // The command tables take this function as a template argument and are constexpr, so they
    // cannot hold the address of a fixture member. The static pointer leads them to the running
    // test's object and must be set before a command is typed.
    static code_lists& the_lists() { return *lists; }
    static constexpr command_record top[] = {
        cmd_include(list_tables<the_lists>::groups),
        // The system puts VMTYPE into its JAVA group.
        cmd_subtable({"J", "JAVA"}, list_tables<the_lists>::java),
        cmd_end(),
    };
    code_lists l;
    const command_record* saved = nullptr;

    void SetUp() override {
        lists = &l;
        script_test::SetUp();
        // Read after the base SetUp, so TearDown restores the table that was in place when the
        // test began.
        saved = debugger_device()->commands;
        debugger_device()->commands = top;
    }
    void TearDown() override {
        script_test::TearDown();
        // The old table goes back before lists becomes null; the installed table reaches its
        // settings through that pointer.
        debugger_device()->commands = saved;
        lists = nullptr;
    }
    // Returns the message key the command left, or "" for none. The key is cleared first so that
    // an earlier refusal cannot show through. An empty key does not mean silence: SETUP.StepTrace
    // leaves "" and still sets a message text.
    static std::string key_of(const std::string& line) {
        msg_state().last_key.clear();
        type(line);
        return msg_state().last_key;
    }
    // Joins the numbers in the order of the command's places, with a blank after each, which is
    // why the expected strings end in one.
    std::string fields() const {
        std::string s;
        for (int v : l.setup.setup.field) s += std::to_string(v) + " ";
        return s;
    }
    dis_settings_copy formats() const { return l.setup.setup.formats; }
};

using nf = dis_number_format;

TEST_F(list_settings_test, NumbersInTheirPlacesAndRanges) {
    EXPECT_EQ(fields(), "4 10 25 60 20 40 ");
    // Only the third place: only the mnemonic width changes (numbers are
    // hexadecimal unless written with a point).
    EXPECT_EQ(key_of("SETUP.DIS ,,30."), "");
    EXPECT_EQ(fields(), "4 10 30 60 20 40 ");
    EXPECT_EQ(key_of("SETUP.DIS 8,,,,10.,30."), "");
    EXPECT_EQ(fields(), "8 10 30 60 10 30 ");
    // Out of range: refused, every setting kept (also the valid ones before it).
    struct refused {
        const char* line;
        const char* key;
    };
    // The case "2,33." shows that nothing is stored until every place has passed: 2 alone would be
    // valid, yet the first field stays 8.
    for (const refused& r : {refused{"SETUP.DIS 17.", "##cbf_valtoolarge"}, refused{"SETUP.DIS 2,33.", "##cbf_valtoolarge"},
                             refused{"SETUP.DIS ,,4", "##cbf_valtoosmall"}, refused{"SETUP.DIS ,,,9.", "##cbf_valtoosmall"},
                             refused{"SETUP.DIS ,,,101.", "##cbf_valtoolarge"},
                             refused{"SETUP.DIS ,,,,,51.", "##cbf_valtoolarge"}}) {
        EXPECT_EQ(key_of(r.line), r.key) << r.line;
        EXPECT_EQ(fields(), "8 10 30 60 10 30 ") << r.line;
    }
    // The edges of the ranges are accepted.
    EXPECT_EQ(key_of("SETUP.DIS 16.,32.,50.,100.,50.,50."), "");
    EXPECT_EQ(fields(), "16 32 50 100 50 50 ");
    EXPECT_EQ(key_of("SETUP.DIS 0,0,5,10.,0,0"), "");
    EXPECT_EQ(fields(), "0 0 5 10 0 0 ");
    EXPECT_EQ(key_of("SETUP.DIS 10"), "");  // 0x10
    // Only the first place is given, so the 0, 5 and 10 of the command before remain.
    EXPECT_EQ(fields(), "16 0 5 10 0 0 ");
}

TEST_F(list_settings_test, KeywordsKeepTheOtherHalf) {
    struct step {
        const char* line;
        nf primary, secondary;
        uint32_t is_signed;
    };
    // The order matters, as each command starts from the formats the one before left. Unsigned
    // after Hex gives hex with unsigned_decimal; Decimal then swaps the two and stays unsigned. In
    // the last row six commas skip the number places to reach the keyword.
    const step steps[] = {
        {"SETUP.DIS Hex", nf::signed_hex, nf::signed_decimal, 1},
        {"SETUP.DIS Unsigned", nf::hex, nf::unsigned_decimal, 0},
        {"SETUP.DIS Decimal", nf::unsigned_decimal, nf::hex, 0},
        {"SETUP.DIS Signed", nf::signed_decimal, nf::signed_hex, 1},
        {"SETUP.DIS Hex Unsigned", nf::hex, nf::unsigned_decimal, 0},
        {"SETUP.DIS Decimal Signed", nf::signed_decimal, nf::signed_hex, 1},
        {"SETUP.DIS ,,,,,, Hex", nf::signed_hex, nf::signed_decimal, 1},
    };
    for (const step& s : steps) {
        EXPECT_EQ(key_of(s.line), "") << s.line;
        EXPECT_EQ(formats().primary, s.primary) << s.line;
        EXPECT_EQ(formats().secondary, s.secondary) << s.line;
        EXPECT_EQ(formats().is_signed, s.is_signed) << s.line;
    }
    EXPECT_EQ(key_of("SETUP.DIS sYmbol GENERIC"), "");
    EXPECT_EQ(formats().absolute, 0u);
    EXPECT_EQ(formats().style, 0u);
    EXPECT_EQ(key_of("SETUP.DIS ,,20. Absolut SIMPLE"), "");
    EXPECT_EQ(formats().absolute, 1u);
    EXPECT_EQ(formats().style, 1u);
    EXPECT_EQ(l.setup.setup.field[dsf_mnemo], 20);
    // Two of one pair: refused, nothing changed.
    EXPECT_NE(key_of("SETUP.DIS Hex Decimal"), "");
    // signed_hex is left from the last table row; had Decimal been applied, it would be
    // signed_decimal.
    EXPECT_EQ(formats().primary, nf::signed_hex);
}

TEST_F(list_settings_test, AWindowKeepsTheFormatsOfItsOpening) {
    // Both windows share this one decoder state, so a window's copy has to be installed before its
    // rows are decoded.
    dis_state& st = l.disasm;
    const dis_settings_copy before = dis_settings_save(l.setup.setup);
    EXPECT_EQ(key_of("SETUP.DIS Decimal Generic"), "");
    const dis_settings_copy after = dis_settings_save(l.setup.setup);
    // addi r3,r3,-16 in both windows' formats.
    const uint8_t word[] = {0x38, 0x63, 0xFF, 0xF0};
    char plain[64], symbolic[64];
    dis_settings_install(st, before);
    dis_decode_instruction(st, {0x1000, 0}, word, plain, symbolic, nullptr, 40, 0);
    EXPECT_STREQ(plain, "subi      r3,r3,0x10");
    dis_settings_install(st, after);
    dis_decode_instruction(st, {0x1000, 0}, word, plain, symbolic, nullptr, 40, 0);
    EXPECT_STREQ(plain, "addi      r3,r3,-16");
}

TEST_F(list_settings_test, StepTraceSwitchAndRing) {
    step_trace_ring& r = l.setup.ring;
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(key_of("SETUP.StepTrace OFF"), "");
    EXPECT_FALSE(r.enabled);
    EXPECT_EQ(msg_current_text(), step_trace_message(false));
    EXPECT_EQ(key_of("SETUP.ST ON"), "");
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(msg_current_text(), "show stepping trace in list window ON");

    // Only a pending step records; six steps overwrite the oldest.
    dis_push_recent_pc(r, 0x100, 0, 1);
    EXPECT_EQ(dis_step_trace_age(r, 0x100), -1);
    // Six addresses, 0x100 to 0x114, go into five slots, and each push needs its own pending mark.
    // Only the last has kind 2, so the newest entry can be told apart.
    for (uint32_t pc = 0x100; pc <= 0x114; pc += 4) {
        dis_mark_step_pending(r);
        dis_push_recent_pc(r, pc, 0x11100000, pc == 0x114 ? 2 : 1);
    }
    EXPECT_EQ(dis_step_trace_age(r, 0x100), -1);  // the oldest of six is gone
    EXPECT_EQ(dis_step_trace_age(r, 0x114), 0);
    // 0x104 was pushed second of six, so four newer steps give it age 4, the highest a ring of
    // five can hold.
    EXPECT_EQ(dis_step_trace_age(r, 0x104), 4);
    // index is the slot written next, so the newest entry lies one before it, modulo 5. After six
    // pushes index is 1 and the newest is in slot (1 + 4) % 5 = 0.
    EXPECT_EQ(r.entries[(r.index + 4) % 5].kind, 2);
    EXPECT_EQ(r.index, 1);
    // The same address twice: the newer age.
    dis_mark_step_pending(r);
    dis_push_recent_pc(r, 0x104, 0, 1);
    EXPECT_EQ(dis_step_trace_age(r, 0x104), 0);
    // Off: no shading; clearing forgets every position.
    r.enabled = false;
    EXPECT_EQ(dis_step_trace_age(r, 0x104), -1);
    r.enabled = true;
    // The ring is switched on again before this, so the -1 below comes from the clearing and not
    // from the switch.
    dis_clear_recent_targets(r);
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(dis_step_trace_age(r, 0x104), -1);
}

TEST_F(list_settings_test, VmTypeChoosesTheSecondFamilysMachine) {
    EXPECT_EQ(l.disasm.vm_type, vm_machine::j2me);
    EXPECT_EQ(key_of("Java.VMTYPE PEARL90"), "");
    // VMTYPE writes straight into the decoder state, so the decode below needs no
    // dis_settings_install.
    EXPECT_EQ(l.disasm.vm_type, vm_machine::pearl90);
    const uint8_t call[] = {18, 0xC0, 0x00, 0x01, 0x23, 0x40};
    char plain[64], symbolic[64];
    int length = 0;
    dis_decode_instruction(l.disasm, {0x400, dis_class_second_family}, call, plain, symbolic, &length, 40, 0);
    // All six bytes belong to one instruction: the opcode 18 and five bytes after it.
    EXPECT_EQ(length, 6);
    EXPECT_EQ(key_of("J.VMTYPE J2ME"), "");
    EXPECT_EQ(l.disasm.vm_type, vm_machine::j2me);
    EXPECT_NE(key_of("Java.VMTYPE K"), "");
    // A refused word leaves the machine chosen before it.
    EXPECT_EQ(l.disasm.vm_type, vm_machine::j2me);
}

}  // namespace
}  // namespace ksx::test
