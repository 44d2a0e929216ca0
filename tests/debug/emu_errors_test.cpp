// The emulator error codes and the current error: keys, short texts and
// details by code, reply texts, the access-log error, showing and raising.
#include "debug/emu_errors.h"

#include "core/recovery.h"
#include "debug_fixture.h"

namespace ksx::test {
namespace {

using emu_errors = debug_test;

// Builds a standard address from a class word and an offset. In the expected texts below, class
// word 0x11100000 prints as P: and 0x21100000 as D:.
address_value at(uint32_t cls, uint32_t offset) {
    address_value a;
    a.kind = adr_kind_std;
    a.mode = cls;
    a.offset = offset;
    return a;
}

TEST_F(emu_errors, NoErrorIsStoredAsOneAndShowsNothing) {
    // Time-out 6 goes in first so that there are texts to keep: storing 0 turns into code 1, the
    // no-error code, and must leave that key in place.
    emu_set_error(d, 6);
    EXPECT_EQ(emu_set_error(d, 0), 1);
    EXPECT_EQ(d.error.code, 1);
    EXPECT_EQ(d.error.key, "#emu_errtime") << "the texts stay as they were";
    const size_t lines = area_lines().size();
    EXPECT_EQ(emu_error_report(d), 1);
    EXPECT_EQ(area_lines().size(), lines);
    emu_raise_pending_error(d);  // returns: nothing to raise
}

TEST_F(emu_errors, CodesWithoutARowAreFatalWithTheCodeAsDetail) {
    // The codes take both ends of the gaps 56 to 99 and 102 to 116, the lone gap 39, and values
    // past the last row, 165. None exceeds 255, so two hex digits and the terminator fit in hex.
    for (int code : {39, 56, 77, 99, 102, 116, 166, 200, 255}) {
        emu_set_error(d, code);
        EXPECT_EQ(d.error.key, "#emu_errfatal") << code;
        EXPECT_EQ(d.error.short_text, "emulator fatal error") << code;
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", code);
        EXPECT_EQ(d.error.detail, hex) << code;
    }
    emu_set_error(d, 77);
    EXPECT_EQ(d.error.detail, "4D");
    // The shown line is the short text, one blank and the detail; 77 is 0x4D.
    emu_error_report(d);
    EXPECT_EQ(area_lines().back(), "emulator fatal error 4D");
}

TEST_F(emu_errors, EveryDefinedCodeHasItsKeyAndText) {
    int count = 0;
    const emu_error_info* table = emu_error_table(&count);
    std::set<int> defined;
    for (int i = 0; i < count; ++i) {
        const emu_error_info& e = table[i];
        defined.insert(e.code);
        // Addresses are compared, not contents: the lookup must return this very row, so a code
        // entered in two rows fails for one of them.
        EXPECT_EQ(&emu_error_lookup(e.code), &e);
        // These rows take their text from the probe's reply, so they need neither a message text
        // nor a short text of their own.
        if (e.detail == emu_detail_reply_text) continue;
        EXPECT_NE(msgtext_find(e.key), nullptr) << e.key;
        EXPECT_NE(std::string(e.short_text), "") << int(e.code);
    }
    // Codes 2 to 165 less 39, 56-99 and 102-116.
    for (int code = 2; code <= 165; ++code) {
        // The test works both ways: a missing row fails, and so does a row added inside a gap. The
        // gaps hold 1 + 44 + 15 = 60 of the 164 codes, which leaves 104 to be defined.
        const bool gap = code == 39 || (code >= 56 && code <= 99) || (code >= 102 && code <= 116);
        EXPECT_EQ(defined.count(code) == 1, !gap) << code;
    }
    // Texts other parts rely on.
    const struct {
        int code;
        const char* key;
        const char* text;
    } known[] = {{6, "#emu_errtime", "emulator timeout"},
                 {10, "#emu_errnotimp", "emulator error not implemented"},
                 {26, "#emu_errmnresp", "monitor not responding"},
                 {100, "#itim_nosync", "sornix no soc sync"},
                 {123, "#emu_errlock", "emulator access locked"},
                 {147, "#emu_errnodev", "emulator no debug device error"},
                 {154, "#emu_errqxishr", "emulator zembal sharing conflict"},
                 {165, "#emu_errnocore", "emulator multicore config error"}};
    for (const auto& k : known) {
        emu_set_error(d, k.code);
        EXPECT_EQ(d.error.key, k.key);
        EXPECT_EQ(d.error.short_text, k.text);
    }
}

TEST_F(emu_errors, AddressCodesCarryTheAddressInColumnForm) {
    for (int code : {15, 18, 20, 22, 42}) {
        emu_set_error_at(d, code, at(0x11100000, 0x1000));
        EXPECT_EQ(d.error.detail, "  P:00001000") << code;
        EXPECT_EQ(emu_error_address(d).offset, 0x1000u);
    }
    // The loop ends with code 42, so this is its text. The detail's own two blanks follow the
    // separating one, which gives three in the line.
    emu_error_report(d);
    EXPECT_EQ(area_lines().back(), "emulator breakpoint verify error   P:00001000");
    // Code 1 keeps the address of the last error.
    emu_set_error_at(d, 1, at(0x21100000, 0x2000));
    EXPECT_EQ(emu_error_address(d).offset, 0x1000u);
}

TEST_F(emu_errors, DebugPortErrorCarriesTheDetailByte) {
    link_request r{};
    link_set_detail(r, 0x3C);
    // In a reply, parameter 1 is the offset of the address and parameter 2 its class word.
    link_set_param(r, 1, 0x4000);
    link_set_param(r, 2, 0x21100000);
    emu_set_error_from_reply(d, 158, &r);
    EXPECT_EQ(d.error.detail, "3C");
    EXPECT_EQ(d.error.detail_byte, 0x3C);
    EXPECT_EQ(emu_error_address(d).offset, 0x4000u);
    EXPECT_EQ(emu_error_address(d).mode, 0x21100000u);
    // A null reply is accepted and counts as detail byte 0, still written with two digits.
    emu_set_error_from_reply(d, 158, nullptr);
    EXPECT_EQ(d.error.detail, "00");
}

TEST_F(emu_errors, ReplyTextsAreShownLiterally) {
    for (int code : {120, 149, 153}) {
        link_request r{};
        // The text holds something that looks like a message key. It must come out unchanged,
        // which the "!!" in front of the stored key goes with. The copy includes the terminator.
        const char text[] = "Target says <no> #emu_errtime";
        std::memcpy(link_data(r), text, sizeof text);
        emu_set_error_from_reply(d, code, &r);
        EXPECT_EQ(d.error.key, std::string("!!") + text) << code;
        EXPECT_EQ(d.error.short_text, text);
        const size_t before = area_lines().size();
        emu_error_report(d);
        // Of the three codes only 120 is printed by the report; 149 and 153 add no line there.
        // Showing the error prints the text whatever the code.
        if (code <= 127) EXPECT_EQ(area_lines().back(), text);
        else EXPECT_EQ(area_lines().size(), before);
        emu_error_show(d);
        EXPECT_EQ(area_lines().back(), text);
    }
    // A long text is cut; control characters never reach the message layer.
    link_request r{};
    std::memset(link_data(r), 'x', 300);
    link_data(r)[3] = 12;
    emu_set_error_from_reply(d, 149, &r);
    EXPECT_EQ(d.error.short_text.size(), emu_probe_text_max);
    EXPECT_EQ(d.error.short_text[3], ' ');
}

TEST_F(emu_errors, ResetAndTimeoutLeaveTheAccessLogError) {
    // Code 16 is recorded for the access log. Codes 4 and 6 then replace the current error but not
    // that record; 22, an ordinary access error, replaces both.
    emu_set_error(d, 16);
    EXPECT_EQ(d.error.access_log_error, 16);
    emu_set_error(d, 4);
    emu_set_error(d, 6);
    EXPECT_EQ(d.error.access_log_error, 16);
    EXPECT_EQ(d.error.code, 6);
    emu_set_error(d, 22);
    EXPECT_EQ(d.error.access_log_error, 22);
}

TEST_F(emu_errors, ReportShowsCodesBelow128AndRaiseAbandonsTheCommand) {
    // 128 is the first code the report leaves out; it still returns the code, so a caller can act
    // on it.
    emu_set_error(d, 128);
    const size_t lines = area_lines().size();
    EXPECT_EQ(emu_error_report(d), 128);
    EXPECT_EQ(area_lines().size(), lines) << "fatal codes are shown by the request layer";
    emu_set_error(d, 27);
    EXPECT_EQ(emu_error_report(d), 27);
    EXPECT_EQ(area_lines().back(), "emulator dual-port busy");
    emu_set_error_at(d, 22, at(0x21100000, 0x80));
    // Raising prints the error with its detail and leaves its key in the message state before the
    // exception ends the command.
    EXPECT_THROW(emu_raise_pending_error(d), command_abort);
    EXPECT_EQ(msg_state().text, "#emu_errnomem");
    EXPECT_EQ(area_lines().back(), "emulator no memory mapped   D:00000080");
    // These two need no pending error: each stores its own code, here over the pending 22, before
    // it throws.
    EXPECT_THROW(emu_raise_cts_active(d), command_abort);
    EXPECT_EQ(d.error.code, 38);
    EXPECT_THROW(emu_raise_vm_active(d), command_abort);
    EXPECT_EQ(d.error.code, 45);
}

TEST_F(emu_errors, ResetClearsTheTextsAndCreatesTheRing) {
    emu_set_error(d, 6);
    // The valid words are set and the ring is emptied beforehand, so the checks below can pass
    // only if the reset itself clears the words and builds the ring.
    d.registers.words[regw::valid] = 1;
    d.registers.words[regw::fpu_valid] = 1;
    d.ring = request_ring{};
    emu_error_reset(d);
    EXPECT_EQ(d.error.key, "");
    EXPECT_EQ(d.error.short_text, "");
    EXPECT_EQ(d.registers.words[regw::valid], 0u);
    EXPECT_EQ(d.registers.words[regw::fpu_valid], 0u);
    EXPECT_EQ(d.ring.count, 1) << "the scan found no controller";
}

}  // namespace
}  // namespace ksx::test
