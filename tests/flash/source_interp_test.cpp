// The source interpreter: STAPL and Jam 1 programs played on the simulated
// chain.
#include <gtest/gtest.h>

#include <cstdio>

#include "flash/player_fixture.h"
#include "flash/source_interp.h"

namespace ksx {
namespace {

using test::player_fixture;
using test::rec;

// The exports of a run as "NAME=value" texts.
std::vector<std::string> exports(const player_state& p) {
    // Values are printed as signed decimals, so an IDCODE with its top bit set comes out negative;
    // expected texts need the same int32_t cast.
    std::vector<std::string> out;
    for (const export_entry& e : p.exports) out.push_back(e.name + "=" + std::to_string(e.value));
    return out;
}

// Calls the interpreter directly, so a test sees the error code and version that play_source turns
// into messages. It therefore has to do the setup itself: keep the text in fx.image, since the
// player gets a bare pointer, leave the padding out of the size, and clear the exports. Exports
// made before an error survive here, while player_run empties them.
player_run_result run(player_fixture& fx, const std::string& text, const player_run_params& params = {}) {
    fx.image.assign(text.begin(), text.end());
    fx.image.insert(fx.image.end(), 16, 0xFF);
    fx.player.image = fx.image.data();
    fx.player.size = text.size();
    fx.player.exports.clear();
    return source_run(fx.player, params);
}

player_run_params act(const char* action, std::vector<std::string> init = {"DO_PROGRAM=1", "DO_VERIFY=1"}) {
    return player_fixture::action(action, std::move(init));
}

TEST(SourceInterp, ReadsIdcodesAndExports) {
    player_fixture fx;
    const std::string text =
        "NOTE \"CREATOR\" \"kestrel tests\";\n"
        "ACTION READ_ID \"read the chain\" = GET_ID;\n"
        "PROCEDURE GET_ID;\n"
        "  BOOLEAN ID[64];\n"
        "  IRSCAN 18, $00406;   ' IDCODE in both devices\n"
        "  DRSCAN 64, $0000000000000000, CAPTURE ID[63..0];\n"
        "  EXPORT \"CPLD\", INT(ID[31..0]);\n"
        "  EXPORT \"MCU\", INT(ID[63..32]);\n"
        "  EXIT 0;\n"
        "ENDPROC;\n";
    // The action is declared as READ_ID, so this also shows that action names match without regard
    // to case.
    fx.play_source(text, act("read_id"));
    EXPECT_EQ(fx.all_warnings(), "");
    EXPECT_EQ(fx.last_notice(), "Exit code = 0 ... Success");
    // Bits leave the chain starting with device 0, so its IDCODE fills elements 31..0 and that of
    // device 1 the upper half.
    EXPECT_EQ(exports(fx.player),
              (std::vector<std::string>{"CPLD=" + std::to_string(int32_t(fx.chain.devices[0].idcode)),
                                        "MCU=" + std::to_string(int32_t(fx.chain.devices[1].idcode))}));
    // An index below zero reads entry 0, while one past the end gives an empty name and the value
    // 0.
    EXPECT_EQ(player_export_value(fx.player, -4), int32_t(fx.chain.devices[0].idcode));
    EXPECT_EQ(player_export_string(fx.player, 1), "MCU");
    EXPECT_EQ(player_export_string(fx.player, 99), "");
    EXPECT_EQ(player_export_value(fx.player, 99), 0);
}

TEST(SourceInterp, JamOneProgramWithLabelsCallsAndInitialValues) {
    player_fixture fx;
    // ADD3 and DONE are used before they are defined, so the interpreter has to search ahead for
    // them. The two calls bring COUNT to 6; a RETURN to the wrong place would miss that and end in
    // EXIT 1.
    const std::string text =
        "INTEGER COUNT = 0;\n"
        "INTEGER DO_PROGRAM = 0;\n"
        "CALL ADD3;\n"
        "CALL ADD3;\n"
        "IF COUNT == 6 THEN GOTO DONE;\n"
        "EXIT 1;\n"
        "ADD3: LET COUNT = COUNT + 3;\n"
        "RETURN;\n"
        "DONE: EXIT DO_PROGRAM + 40;\n";
    // The initial value replaces the 0 in the declaration: 2 + 40 = 42, where an ignored list
    // would give 40.
    const player_run_result r = run(fx, text, act("", {"DO_PROGRAM=2"}));
    EXPECT_EQ(r.error, 0);
    // The text has no ACTION and counts as version 1; the programs with actions report 2.
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.exit_code, 42);
    // A label defined twice at different statements.
    EXPECT_EQ(run(fx, "A: INTEGER X;\nA: INTEGER Y;\nEXIT 0;\n").error, pe_redefined_symbol);
    // An unknown label shows up as an undefined symbol, once the search for it has failed.
    EXPECT_EQ(run(fx, "GOTO NOWHERE;\nEXIT 0;\n").error, pe_undefined_symbol);
    EXPECT_EQ(run(fx, "RETURN;\n").error, pe_return_unexpected);
}

TEST(SourceInterp, EndWithoutExitFailsAtTheLastLine) {
    player_fixture fx;
    fx.play_source("INTEGER X;\nINTEGER Y;\n");
    EXPECT_EQ(fx.all_warnings(), "!!Error on line|!!Error on line 2: unexpected end of file.|");
    EXPECT_EQ(fx.player.last_exit_code, -1);
}

TEST(SourceInterp, StaplAssignsWithoutLet) {
    player_fixture fx;
    // Leaves the procedure open, so each case adds its statements and ENDPROC.
    const std::string head = "ACTION A = P;\nPROCEDURE P;\nINTEGER X;\nINTEGER EXITCODE;\n";
    // LET belongs to the older language and is a syntax error inside a procedure.
    EXPECT_EQ(run(fx, head + "LET X = 1;\nENDPROC;\n", act("A")).error, pe_syntax);
    player_run_result r = run(fx, head + "X = 1;\nEXPORT \"X\", X;\nENDPROC;\n", act("A"));
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.version, 2);
    EXPECT_EQ(exports(fx.player), std::vector<std::string>{"X=1"});
    // The keyword is the run of leading letters.
    EXPECT_EQ(run(fx, head + "EXIT_CODE = 1;\nENDPROC;\n", act("A")).error, pe_syntax);
    // EXITCODE is one run of letters and matches no keyword, so it is a variable. EXIT_CODE stops
    // at the underscore and is taken for EXIT.
    r = run(fx, head + "EXITCODE = 1;\nEXPORT \"E\", EXITCODE;\nENDPROC;\n", act("A"));
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(exports(fx.player), std::vector<std::string>{"E=1"});
}

TEST(SourceInterp, ForLoopsRunTheirBodyAtLeastOnce) {
    player_fixture fx;
    // S goes 1, 12, 123 in the first loop, which proves the order of the passes. The second loop
    // starts beyond its limit and still adds 1, for 124. The third adds 10 + 6 + 2 - 2 = 16, for
    // 140.
    const std::string text =
        "ACTION A = P;\nPROCEDURE P;\nINTEGER I;\nINTEGER S = 0;\n"
        "FOR I = 1 TO 3;\nS = S * 10 + I;\nNEXT I;\nEXPORT \"S\", S;\n"
        "FOR I = 5 TO 1;\nS = S + 1;\nNEXT I;\nEXPORT \"S\", S;\n"
        "FOR I = 10 TO 1 STEP -4;\nS = S + I;\nNEXT I;\nEXPORT \"S\", S;\n"
        "ENDPROC;\n";
    const player_run_result r = run(fx, text, act("A"));
    EXPECT_EQ(r.error, 0);
    // NEXT tests the limit before it steps: 10, 6, 2 and -2 run.
    EXPECT_EQ(exports(fx.player), (std::vector<std::string>{"S=123", "S=124", "S=140"}));
    // NEXT needs an open FOR on the stack, even when its variable is declared.
    EXPECT_EQ(run(fx, "ACTION A = P;\nPROCEDURE P;\nINTEGER I;\nNEXT I;\nENDPROC;\n", act("A")).error,
              pe_next_unexpected);
    // A step of 0 could never reach the limit, so FOR refuses it.
    EXPECT_EQ(run(fx, "ACTION A = P;\nPROCEDURE P;\nINTEGER I;\nFOR I = 1 TO 2 STEP 0;\nENDPROC;\n", act("A")).error,
              pe_syntax);
}

TEST(SourceInterp, DeclarationsInAProcedureCalledTwice) {
    player_fixture fx;
    // P1 calls P2 twice, so each declaration added to P2 is executed twice in one run.
    const std::string head = "ACTION A = P1;\nPROCEDURE P1 USES P2;\nCALL P2;\nCALL P2;\nENDPROC;\nPROCEDURE P2;\n";
    player_run_result r = run(fx, head + "INTEGER B[4];\nB[0] = B[0] + 1;\nEXPORT \"B\", B[0];\nENDPROC;\n", act("A"));
    EXPECT_EQ(r.error, 0);
    // Both passes export 1, so the second declaration clears the array. Had it kept its contents,
    // the second value would be 2.
    EXPECT_EQ(exports(fx.player), (std::vector<std::string>{"B=1", "B=1"}));
    r = run(fx, head + "BOOLEAN C[8] = #10101010;\nENDPROC;\n", act("A"));
    // With initial data the second execution is an error, unlike the plain array above.
    EXPECT_EQ(r.error, pe_redefined_symbol);
    // The result's exit code stays 0 after this error, so callers must look at the error first.
    // The -1 that users see is set in player_run.
    EXPECT_EQ(r.exit_code, 0);
    // The error line is that of the declaration.
    fx.play_source(head + "BOOLEAN C[8] = #10101010;\nENDPROC;\n", act("A"));
    EXPECT_EQ(fx.all_warnings(), "!!Error on line|!!Error on line 7: redefined symbol.|");
    // A constant array cannot be assigned.
    EXPECT_EQ(run(fx, "ACTION A = P;\nPROCEDURE P;\nBOOLEAN C[8] = #10101010;\nC[0] = 1;\nENDPROC;\n", act("A")).error,
              pe_assign_to_constant);
}

TEST(SourceInterp, ScopeFollowsUsesLists) {
    player_fixture fx;
    // P1 lists D and may read SHARED. P2 has no USES list, and being called from P1 does not lend
    // it that access, so its EXPORT fails.
    const std::string text =
        "ACTION A = P1;\n"
        "DATA D;\nINTEGER SHARED = 7;\nENDDATA;\n"
        "PROCEDURE P1 USES D, P2;\nEXPORT \"D\", SHARED;\nCALL P2;\nENDPROC;\n"
        "PROCEDURE P2;\nEXPORT \"P2\", SHARED;\nENDPROC;\n";
    const player_run_result r = run(fx, text, act("A"));
    EXPECT_EQ(r.error, pe_scope);
    // The export made before the failure is still in the list, which shows how far the run got.
    EXPECT_EQ(exports(fx.player), std::vector<std::string>{"D=7"});
    // A procedure not on the USES list cannot be called.
    EXPECT_EQ(run(fx, "ACTION A = P1;\nPROCEDURE P1;\nCALL P2;\nENDPROC;\nPROCEDURE P2;\nENDPROC;\n", act("A")).error,
              pe_scope);
}

// A state in front of the count is where the cycles are spent, and one behind it is where the
// chain is left. With none in front the wait happens in IDLE, and entering IDLE costs a cycle even
// from IDLE itself, the single 0 that opens the second and third tails. From IDLE, 1010 leads to
// DRPAUSE and 11010 to IRPAUSE. The time of 100 USEC adds no cycles.
TEST(SourceInterp, WaitStatesAndEndStates) {
    struct row {
        const char* wait;
        jtag_sim_state end;
        const char* tail;  // the TMS levels behind the reset
    } rows[] = {
        {"WAIT DRPAUSE, 10 CYCLES, IDLE;", jss_pause_dr, "1010" "0000000000"},
        {"WAIT 10 CYCLES, DRPAUSE;", jss_pause_dr, "0" "0000000000" "1010"},
        {"WAIT IDLE, 3 CYCLES, 100 USEC, IRPAUSE;", jss_pause_ir, "0" "000" "11010"},
        {"STATE DRSHIFT, IRPAUSE;", jss_pause_ir, "100" "1111010"},
    };
    for (const row& r : rows) {
        player_fixture fx;
        player_run_params p = act("A");
        // A reset at the end would move the chain out of the state under test and add TMS levels
        // to the trail.
        p.reset_at_end = false;
        const player_run_result res = run(fx, std::string("ACTION A = P;\nPROCEDURE P;\n") + r.wait + "\nENDPROC;\n", p);
        // The last cycles are still buffered, and until they are sent the simulated chain has not
        // reached its end state.
        jtag_flush(fx.player);
        EXPECT_EQ(res.error, 0) << r.wait;
        EXPECT_EQ(fx.chain.state, r.end) << r.wait;
        // Five cycles with TMS 1 reset the chain from any state, and the 0 enters IDLE.
        EXPECT_EQ(fx.tms_trail(), std::string("111110") + r.tail) << r.wait;
    }
    player_fixture fx;
    // A wait needs a cycle count or a time; a state alone is not enough.
    EXPECT_EQ(run(fx, "ACTION A = P;\nPROCEDURE P;\nWAIT IDLE;\nENDPROC;\n", act("A")).error, pe_syntax);
    // Only one end state may follow the count.
    EXPECT_EQ(run(fx, "ACTION A = P;\nPROCEDURE P;\nWAIT 1 CYCLES, IDLE, IDLE;\nENDPROC;\n", act("A")).error, pe_syntax);
    EXPECT_EQ(run(fx, "ACTION A = P;\nPROCEDURE P;\nSTATE NOWHERE;\nENDPROC;\n", act("A")).error, pe_syntax);
}

TEST(SourceInterp, OptionalAndRecommendedProcedures) {
    // An OPTIONAL procedure runs only when the initial values switch it on, a RECOMMENDED one
    // unless they switch it off, and P3 runs regardless.
    const std::string text =
        "ACTION A = P1 OPTIONAL, P2 RECOMMENDED, P3;\n"
        "PROCEDURE P1;\nEXPORT \"P1\", 1;\nENDPROC;\n"
        "PROCEDURE P2;\nEXPORT \"P2\", 1;\nENDPROC;\n"
        "PROCEDURE P3;\nEXPORT \"P3\", 1;\nENDPROC;\n";
    // The last row shows that names match in any case and that values other than 1, here 5 and 3,
    // also switch a procedure on.
    struct row {
        std::vector<std::string> init;
        std::vector<std::string> ran;
    } rows[] = {
        {{}, {"P2=1", "P3=1"}},
        {{"P1=1"}, {"P1=1", "P2=1", "P3=1"}},
        {{"P1=0", "P2=0"}, {"P3=1"}},
        {{"p1=5", "P2=3"}, {"P1=1", "P2=1", "P3=1"}},
    };
    for (const row& r : rows) {
        player_fixture fx;
        const player_run_result res = run(fx, text, act("A", r.init));
        EXPECT_EQ(res.error, 0);
        EXPECT_EQ(exports(fx.player), r.ran);
    }
}

TEST(SourceInterp, ActionsAndPhases) {
    player_fixture fx;
    const std::string text = "ACTION A = P;\nACTION B = P;\nPROCEDURE P;\nEXPORT \"P\", 1;\nENDPROC;\n";
    EXPECT_EQ(run(fx, text, act("B")).error, 0);
    EXPECT_EQ(run(fx, text, act("C")).error, pe_action_not_found);
    // An empty action name is treated like an unknown one; there is no default action.
    EXPECT_EQ(run(fx, text, player_run_params{}).error, pe_action_not_found);
    fx.play_source(text, act("C"));
    // A missing action has its own message and does not produce the pair of lines with a line
    // number.
    EXPECT_EQ(fx.all_warnings(), "!!Action \"C\" is not supported for this Jam file. Program terminated.|");
    // Statements outside their phase.
    EXPECT_EQ(run(fx, "ACTION A = P;\nPROCEDURE P;\nNOTE \"X\" \"Y\";\nENDPROC;\n", act("A")).error, pe_phase);
    // Action Z does not exist either, yet the phase error wins: the misplaced NOTE is met before
    // the search for the action has ended.
    EXPECT_EQ(run(fx, "NOTE \"X\" \"Y\";\nACTION A = P;\nNOTE \"X\" \"Y\";\n", act("Z")).error, pe_phase);
    // LET and ACTION belong to different versions of the language, and a text that mixes them is
    // refused.
    EXPECT_EQ(run(fx, "INTEGER X;\nLET X = 1;\nACTION A = P;\n", act("A")).error, pe_syntax);
}

TEST(SourceInterp, CrcStatement) {
    // One line ends in CR LF and the other in LF, so the test covers both endings.
    std::string body = "INTEGER X = 3;\r\nEXIT X;\n";
    // Starts at all ones, skips carriage returns and is inverted at the end. Leaving CR out keeps
    // the value the same when a file's line endings are converted.
    uint16_t crc = 0xFFFF;
    for (char c : body)
        if (c != '\r') crc = crc16_x25_update(crc, uint8_t(c));
    crc = uint16_t(~crc);
    char line[32];
    std::snprintf(line, sizeof line, "CRC %04X;\n", crc);
    {
        player_fixture fx;
        fx.play_source(body + line);
        EXPECT_EQ(fx.all_warnings(), "");
        // EXIT ends the program before the CRC line is executed, so the check is a separate pass
        // over the text.
        EXPECT_EQ(fx.player.last_exit_code, 3);
        uint16_t stored = 0, computed = 0;
        EXPECT_EQ(source_check_crc(fx.player, &stored, &computed), pe_unexpected_eof);  // image released
    }
    {
        player_fixture fx;
        // One flipped bit is enough for the warning, but the program still plays and returns 3.
        std::snprintf(line, sizeof line, "CRC %04X;\n", uint16_t(crc ^ 1));
        fx.play_source(body + line);
        EXPECT_EQ(fx.all_warnings(), "!!CRC Error|");
        EXPECT_EQ(fx.player.last_exit_code, 3);
    }
    {
        // Reaching the CRC statement is a phase error.
        player_fixture fx;
        // There is no EXIT here, so execution runs into the CRC statement.
        EXPECT_EQ(run(fx, "INTEGER X;\nCRC 1234;\n").error, pe_phase);
        // No CRC statement at all: nothing is reported.
        fx.play_source("EXIT 0;\n");
        EXPECT_EQ(fx.all_warnings(), "");
    }
}

TEST(SourceInterp, VectorHasNoHardware) {
    player_fixture fx;
    // VECTOR is understood but cannot be carried out, hence an internal error and not a syntax
    // error. VMAP alone is accepted, so a program that just names pins still plays.
    EXPECT_EQ(run(fx, "ACTION A = P;\nPROCEDURE P;\nVECTOR 0, #1;\nENDPROC;\n", act("A")).error, pe_internal);
    EXPECT_EQ(run(fx, "ACTION A = P;\nPROCEDURE P;\nVMAP \"TDI\", \"TMS\";\nEXIT 0;\nENDPROC;\n", act("A")).error, 0);
}

// Six-bit characters of the compressed form: literal groups only.
std::string aca_text(const std::vector<uint8_t>& bytes) {
    std::vector<int> bits;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bits.push_back(int((v >> i) & 1));
    };
    // The byte count comes first, as 32 bits with the lowest first. It tells the reader where the
    // data ends, since the last group may be padded.
    put(uint32_t(bytes.size()), 32);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // A 0 bit marks a group of three literal bytes. Two bytes of data make 32 + 1 + 24 = 57
        // bits, or ten characters.
        put(0, 1);
        for (size_t k = i; k < i + 3; ++k) put(k < bytes.size() ? bytes[k] : 0, 8);
    }
    const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@";
    std::string s;
    for (size_t i = 0; i < bits.size(); i += 6) {
        int v = 0;
        // The first of the six bits is the lowest; bits missing at the end count as 0.
        for (size_t k = 0; k < 6 && i + k < bits.size(); ++k) v |= bits[i + k] << k;
        s += digits[v];
    }
    return s;
}

// The two languages fill arrays from opposite ends. In Jam 1 the first character is element 0, so
// 1011 0000 sets elements 0, 2 and 3, which is 0x0D, and HEX 5A puts the 5 in the low four bits,
// giving 0xA5. In STAPL the last character holds element 0, so the same digits read as the plain
// number 0xB0.
TEST(SourceInterp, BooleanArrayDataFormats) {
    struct row {
        const char* decl;
        int32_t value;  // INT(X[size-1..0])
    } jam1[] = {
        {"BOOLEAN X[8] = BIN 10110000;", 0x0D},
        {"BOOLEAN X[8] = bin 1011 0000;", 0x0D},
        {"BOOLEAN X[8] = HEX 5A;", 0xA5},
        {"BOOLEAN X[12] = RLC IAA2;", 0x3FF},
        {"BOOLEAN X[12] = RLC QC@1;", 0x07F},  // 12 literal bits: 63, then 1
        {"BOOLEAN X[3] = 1, 0, 1;", 0x5},
    };
    for (const row& r : jam1) {
        player_fixture fx;
        // Index 10 is the first digit of the size, behind the ten characters of BOOLEAN X[; the
        // remaining case, a 1, means 12.
        const int size = r.decl[10] == '8' ? 8 : r.decl[10] == '3' ? 3 : 12;
        const player_run_result res =
            run(fx, std::string(r.decl) + "\nEXPORT \"V\", INT(X[" + std::to_string(size - 1) + "..0]);\nEXIT 0;\n");
        EXPECT_EQ(res.error, 0) << r.decl;
        EXPECT_EQ(exports(fx.player), std::vector<std::string>{"V=" + std::to_string(r.value)}) << r.decl;
    }
    const std::string aca = aca_text({0xB0, 0x01});
    const row stapl[] = {
        {"BOOLEAN X[8] = #10110000;", 0xB0},
        {"BOOLEAN X[8] = $B0;", 0xB0},
        {"BOOLEAN X[8] = $b0;", 0xB0},
    };
    for (const row& r : stapl) {
        player_fixture fx;
        const player_run_result res = run(
            fx, std::string("ACTION A = P;\nPROCEDURE P;\n") + r.decl + "\nEXPORT \"V\", INT(X[7..0]);\nENDPROC;\n",
            act("A"));
        EXPECT_EQ(res.error, 0) << r.decl;
        EXPECT_EQ(exports(fx.player), std::vector<std::string>{"V=" + std::to_string(r.value)}) << r.decl;
    }
    player_fixture fx;
    player_run_result res = run(
        fx, "ACTION A = P;\nPROCEDURE P;\nBOOLEAN X[16] = @" + aca + ";\nEXPORT \"V\", INT(X[15..0]);\nENDPROC;\n",
        act("A"));
    EXPECT_EQ(res.error, 0);
    // Byte 0 of the unpacked data fills elements 7..0, so B0 01 reads as 0x01B0.
    EXPECT_EQ(exports(fx.player), std::vector<std::string>{"V=" + std::to_string(0x01B0)});
    // Case matters in the compressed characters: a changed case is other data.
    std::string changed = aca;
    // Bits 36 to 41 of this data hold 54, the character s. As S it would be 28, which changes the
    // array.
    for (char& c : changed)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (changed != aca) {
        res = run(fx, "ACTION A = P;\nPROCEDURE P;\nBOOLEAN X[16] = @" + changed +
                          ";\nEXPORT \"V\", INT(X[15..0]);\nENDPROC;\n", act("A"));
        // The order of the two tests matters: after an error the export list may be empty, and
        // at(0) would throw.
        EXPECT_TRUE(res.error != 0 || fx.player.exports.at(0).value != 0x01B0);
    }
    EXPECT_EQ(run(fx, "BOOLEAN X[8] = RLC Z1;\nEXIT 0;\n").error, pe_syntax);
    // One hexadecimal digit supplies four bits for eight elements.
    EXPECT_EQ(run(fx, "BOOLEAN X[8] = HEX 5;\nEXIT 0;\n").error, pe_bounds);
}

TEST(SourceInterp, ScansCheckTheirLengths) {
    player_fixture fx;
    const std::string head = "ACTION A = P;\nPROCEDURE P;\nBOOLEAN D[8];\nBOOLEAN C[4];\nBOOLEAN OK;\n";
    // A slice must be exactly as long as the scan. The next case fails although D has more than
    // enough elements, and a capture range has to fit in the same way.
    EXPECT_EQ(run(fx, head + "DRSCAN 8, D[7..0];\nENDPROC;\n", act("A")).error, 0);
    EXPECT_EQ(run(fx, head + "DRSCAN 4, D[7..0];\nENDPROC;\n", act("A")).error, pe_bounds);
    // A literal that is too short is not filled up with zeros.
    EXPECT_EQ(run(fx, head + "DRSCAN 12, $FF;\nENDPROC;\n", act("A")).error, pe_bounds);
    EXPECT_EQ(run(fx, head + "DRSCAN 4, $F, CAPTURE D[7..0];\nENDPROC;\n", act("A")).error, pe_bounds);
    // A capture needs an array to write to, so a literal is a syntax error and not a length error.
    EXPECT_EQ(run(fx, head + "DRSCAN 4, $F, CAPTURE $F;\nENDPROC;\n", act("A")).error, pe_syntax);
    EXPECT_EQ(run(fx, head + "DRSCAN 8, D[8..0];\nENDPROC;\n", act("A")).error, pe_bounds);
    // COMPARE: the chain's IDCODE of the CPLD, low byte 0x93, under a mask.
    const player_run_result r = run(fx, head +
        "IRSCAN 18, $00406;\nDRSCAN 8, $00, COMPARE $93, $FF, OK;\nEXPORT \"OK\", OK;\n"
        "DRSCAN 8, $00, COMPARE $92, $FE, OK;\nEXPORT \"OK\", OK;\n"
        "DRSCAN 8, $00, COMPARE $92, $FF, OK;\nEXPORT \"OK\", OK;\nENDPROC;\n", act("A"));
    EXPECT_EQ(r.error, 0);
    // 0x93 and 0x92 differ in bit 0. Mask $FE ignores that bit and gives 1, mask $FF gives 0. A
    // mismatch only sets the variable; the run goes on.
    EXPECT_EQ(exports(fx.player), (std::vector<std::string>{"OK=1", "OK=1", "OK=0"}));
}

TEST(SourceInterp, PushPopAndPrint) {
    player_fixture fx;
    // POP takes the latest value first, so B gets 1 and N[1] gets 5. The third POP finds the stack
    // empty and ends the run, after PRINT has delivered its line.
    const player_run_result r = run(fx,
        "ACTION A = P;\nPROCEDURE P;\nINTEGER N[2];\nBOOLEAN B;\n"
        "PUSH 5;\nPUSH 1;\nPOP B;\nPOP N[1];\n"
        "PRINT \"N1=\", N[1], \" B=\", B, CHR$(33), CHR$(0);\n"
        "POP B;\nENDPROC;\n", act("A"));
    EXPECT_EQ(r.error, pe_pop_unexpected);
    ASSERT_EQ(rec().notices.size(), 1u);
    // One PRINT makes one notice. Character 0 would end the text early and comes out as 0x7F
    // instead.
    EXPECT_EQ(rec().notices[0], "N1=5 B=1!\x7F");
    // Only 0 and 1 fit a Boolean, so popping 2 is a type mismatch.
    EXPECT_EQ(run(fx, "ACTION A = P;\nPROCEDURE P;\nBOOLEAN B;\nPUSH 2;\nPOP B;\nENDPROC;\n", act("A")).error,
              pe_type_mismatch);
    EXPECT_EQ(run(fx, "ACTION A = P;\nPROCEDURE P;\nINTEGER N[2];\nPUSH 2;\nPOP N[2];\nENDPROC;\n", act("A")).error,
              pe_bounds);
}

TEST(SourceInterp, ControlStackAndWorkspaceLimits) {
    player_fixture fx;
    std::string pushes = "ACTION A = P;\nPROCEDURE P;\n";
    // Values pushed without a POP pile up on the control stack until it is full, which is reported
    // as out of memory.
    for (int i = 0; i < 129; ++i) pushes += "PUSH 1;\n";
    EXPECT_EQ(run(fx, pushes + "ENDPROC;\n", act("A")).error, pe_out_of_memory);
    std::vector<uint8_t> ws(8000);
    player_run_params p = act("A");
    p.workspace = ws.data();
    p.workspace_size = ws.size();
    // The interpreter takes its fixed part from the workspace before any statement runs, so even a
    // lone EXIT fails.
    EXPECT_EQ(run(fx, "EXIT 0;\n", p).error, pe_out_of_memory);
    // Room for exactly two variables, so a third is the first thing that does not fit. The
    // assignment may move the buffer, so the pointer and size are set again below.
    ws.assign(source_workspace_fixed + 2 * source_symbol_record, 0);
    p.workspace = ws.data();
    p.workspace_size = ws.size();
    EXPECT_EQ(run(fx, "INTEGER A;\nINTEGER B;\nEXIT 0;\n", p).error, 0);
    EXPECT_EQ(run(fx, "INTEGER A;\nINTEGER B;\nINTEGER C;\nEXIT 0;\n", p).error, pe_out_of_memory);
    // Without a workspace the host heap runs out the same way.
    fx.player.heap_limit = 2000;
    EXPECT_EQ(run(fx, "INTEGER A[1000];\nEXIT 0;\n").error, pe_out_of_memory);
    // A failed run gives back all that it took, or repeated runs would use up the limit.
    EXPECT_EQ(fx.player.heap_used, 0u);
}

TEST(SourceInterp, PaddingFramesScans) {
    player_fixture fx;
    // BIN 1000 sets element 0 alone, so the single 1 in the data shows which end is shifted first.
    const player_run_result r =
        run(fx, "PADDING 2, 0, 0, 0;\nBOOLEAN D[4] = BIN 1000;\nDRSCAN 4, D[0..3];\nEXIT 0;\n");
    jtag_flush(fx.player);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.version, 1);
    // Reset and a cycle in IDLE, then IDLE -> DRSHIFT (3), then the preamble of two 1 bits, the data
    // element 0 first.
    std::string tdi;
    // The scan starts after 7 + 3 = 10 cycles and takes 2 + 4 = 6, the padding included.
    for (size_t k = 7 + 3; k < 7 + 3 + 6; ++k) tdi += (rec().cycles[k] & jtag_bit_tdi) ? '1' : '0';
    EXPECT_EQ(tdi, "11" "1000");
    EXPECT_EQ(run(fx, "PADDING 1001, 0, 0, 0;\nEXIT 0;\n").error, pe_syntax);
}

}  // namespace
}  // namespace ksx
