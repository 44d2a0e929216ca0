// An extension program in kestrel-headless: EXTension.CONFIG loads it, its
// commands run as EXTension.name and TASK.name (a message, a message hook,
// a window that keeps the value its command read), its function answers in
// expressions, its task hooks feed the TASK windows, and EXTension.RESet
// takes it all away again.
#include <fstream>
#include <string>

#include "ext_fixture.h"
#include "support/headless_script.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

using namespace ppc;

// Builds the program in two passes. The assembler can put label addresses only into lis/ori pairs
// and branches, so the data blocks are laid down as zeros and their pointers are patched into the
// finished bytes. A command hook returns its init routine, that returns a display block, and the
// block holds the text or the hook that produces the output.
std::vector<uint8_t> demo_extension() {
    ext_asm a;
    a.label("entry");
    // Service 0x101 registers one command block per round, with its address in r3. The blocks come
    // much later in the code, which the fixups allow.
    for (const char* block : {"c_hello", "c_sum", "c_show", "c_bad"}) a.la(3, block).svc(0x101);
    a.la(3, "f_twice").svc(0x102);
    // Two task hooks: "list" returns the table of task ids, and "name" turns an id into a text.
    a.la(3, "list").svc(0x108).la(3, "name").svc(0x107);
    a.w(li(3, 0)).ret();
    // Command hooks: the argument phase returns the init routine.
    a.label("hello").la(3, "hello_init").ret();
    a.label("hello_init").la(3, "d_hello").ret();
    a.label("sum").la(3, "sum_init").ret();
    a.label("sum_init").la(3, "d_sum").ret();
    // Arguments follow printf: the format in r3 and the first value in r4. 20 + 22 makes the 42
    // that the test looks for.
    a.label("sum_msg").w(li(4, 20)).w(li(5, 22)).w(add(4, 4, 5)).la(3, "f_sum").svc(0x400).w(li(3, 0)).ret();
    // SHOWIT reads a value into a global of its copy; the window shows it.
    a.label("show").la(3, "p_value").svc(0x511).load(4, 0x10000).w(stw(3, 0, 4)).la(3, "show_init").ret();
    // Its window gets one menu entry, whose hook runs a command.
    a.label("show_init").la(3, "m_show").svc(0x713).la(3, "d_show").ret();
    // `c_menu` is a command line handed to service 0xa11, not a command block like the other c_
    // labels.
    a.label("menu_hook").la(3, "c_menu").svc(0xa11).w(li(3, 0)).ret();
    // Runs later than the command hook, whose registers are gone by then, so the value is read
    // back from 0x10000.
    a.label("draw").load(4, 0x10000).w(lwz(4, 0, 4)).la(3, "f_value").svc(0x400);
    // The two 0x441 calls pass the same ids that the task table holds, 0x100 and 0x200.
    a.w(li(3, 1)).svc(0x402).load(3, 0x100).w(li(4, 12)).svc(0x441);
    a.load(3, 0x200).w(li(4, 12)).svc(0x441).w(li(3, 0)).ret();
    a.label("bad").la(3, "bad_init").ret();
    a.label("bad_init").la(3, "d_bad").ret();
    // Argument and result share r3, so no move is needed: 21 comes back as 42.
    a.label("twice").w(add(3, 3, 3)).ret();
    a.label("list").la(3, "tasks").ret();
    // Only 0x100 is compared; every other id is named "beta task".
    a.label("name").w(cmpwi(3, 0x100)).beq("alpha").la(3, "n_beta").ret().label("alpha").la(3, "n_alpha").ret();
    // Two ids and a closing zero.
    a.label("tasks").w(0x100).w(0x200).w(0);
    // Texts and blocks come after the last `ret`, so control never runs into them. Padding keeps
    // the words that follow aligned.
    a.text("t_hello", "HELLO").text("t_sum", "SUM").text("t_show", "SHOWIT").text("t_bad", "BAD");
    a.text("t_twice", "EXT.TWICE");
    a.text("m_hello", "hello from the extension").text("f_sum", "sum is %d");
    a.text("f_value", "value=%d").text("h_show", "extension window").text("p_value", "value");
    a.text("n_alpha", "alpha").text("n_beta", "beta task");
    // Blocks: commands {name, abbreviation, label, help, hook}; displays
    // {type, size, header, hook}; the function {name, result, arg1, arg2, -, hook}.
    a.label("c_hello").w(0).w(0).w(0).w(0).w(0);
    a.label("c_sum").w(0).w(0).w(0).w(0).w(0);
    a.label("c_show").w(0).w(0).w(0).w(0).w(0);
    a.label("c_bad").w(0).w(0).w(0).w(0).w(0);
    // Type 2 is a message. It takes a fixed text in word 2, as here, or a hook in word 3, as d_sum
    // does.
    a.label("d_hello").w(2).w(0).w(0).w(0);
    a.label("d_sum").w(2).w(0).w(0).w(0);
    // Type 1 is the window; it uses both the header word and the draw hook.
    a.label("d_show").w(1).w(0).w(0).w(0);
    a.label("m_show").w(0).w(0).w(0);
    a.text("t_menu", "Again").text("c_menu", "PRINT \"menu entry ran\"");
    // A type the host does not know, put here to provoke its error message.
    a.label("d_bad").w(5).w(0).w(0).w(0);
    // The result and the one argument are typed ty_hex, which is why the script prints 0x2A and
    // not 42.
    a.label("f_twice").w(0).w(ty_hex).w(ty_hex).w(0).w(0).w(0);
    // A copy: the patches below change `text` and not the assembler, so a later a.bytes() would
    // not contain them.
    std::vector<uint8_t> text = a.bytes();
    // Stores a label's address, big-endian, in a word of a block. Word 4 of c_hello lies 16 bytes
    // after its label.
    auto patch = [&](const std::string& block, int word, const std::string& label) {
        const uint32_t at = a.labels.at(block) + 4 * uint32_t(word), v = a.labels.at(label);
        for (int i = 0; i < 4; ++i) text[at + uint32_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    // The same text serves as name and abbreviation. Words 2 and 3, label and help, stay zero.
    for (const auto& [block, name, hook] :
         {std::tuple{"c_hello", "t_hello", "hello"}, {"c_sum", "t_sum", "sum"}, {"c_show", "t_show", "show"},
          {"c_bad", "t_bad", "bad"}}) {
        patch(block, 0, name);
        patch(block, 1, name);
        patch(block, 4, hook);
    }
    patch("d_hello", 2, "m_hello");
    patch("d_sum", 3, "sum_msg");
    patch("d_show", 2, "h_show");
    patch("m_show", 0, "t_menu");
    patch("m_show", 1, "menu_hook");
    patch("d_show", 3, "draw");
    patch("f_twice", 0, "t_twice");
    patch("f_twice", 5, "twice");
    ext_file f;
    f.text = text;
    // One zero word at the default data address 0x10000: the global that "show" writes and "draw"
    // reads.
    f.data = {0, 0, 0, 0};
    f.entry = a.labels.at("entry");
    return f.bytes();
}

TEST(ext_headless, CommandsFunctionsAndWindowsOfAnExtension) {
    // The inner block closes the stream, so the whole file is on disk before the script loads it.
    scratch_dir dir;
    {
        const std::vector<uint8_t> b = demo_extension();
        std::ofstream o(dir / "demo.ksx", std::ios::binary);
        o.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    // One run covers both ways of loading: first EXTension.CONFIG and its reset, then TASK.CONFIG
    // and its reset. The printed AFTER and GONE divide the output, so that later checks can skip
    // what earlier commands wrote. A trailing dot marks a decimal number.
    const std::string out = run_headless_script(dir.path,
                                                "EXTension.CONFIG demo.ksx\n"
                                                "EXT.HELLO\n"
                                                "TASK.SUM\n"
                                                "EXT.SHOWIT 42.\n"
                                                "@dump\n"
                                                "@item 620A 0000 8000\n"
                                                "PRINT \"TWICE=\" EXT.TWICE(21.)\n"
                                                "EXT.BAD\n"
                                                "TASK.NAME\n"
                                                "@dump\n"
                                                "EXT.TimeOut\n"
                                                "EXT.DEBUG 5\n"
                                                "EXT.RESet\n"
                                                "EXT.HELLO\n"
                                                "PRINT \"AFTER\"\n"
                                                "TASK.CONFIG demo.ksx\n"
                                                "TASK.HELLO\n"
                                                "PRINT \"TWICE=\" EXT.TWICE(4.)\n"
                                                "TASK.RESet\n"
                                                "PRINT \"GONE\"\n"
                                                "EXT.HELLO\n",
                                                "input.cmm", 120);
    EXPECT_NE(out.find("hello from the extension"), std::string::npos) << out;
    EXPECT_NE(out.find("sum is 42"), std::string::npos) << out;
    // The value went from the command line through the command hook into the data copy, and from
    // there to the window.
    EXPECT_NE(out.find("value=42"), std::string::npos) << out;
    // The window's menu entry (its button) runs the entry's hook.
    EXPECT_NE(out.find("menu entry ran"), std::string::npos) << out;
    EXPECT_NE(out.find("alpha"), std::string::npos) << out;
    EXPECT_NE(out.find("TWICE=0x2A"), std::string::npos) << out;
    // Comes from d_bad, whose first word is 5.
    EXPECT_NE(out.find("PPCSIM: Unknown display type 00000005"), std::string::npos) << out;
    // Only the name hook can supply this text, for task 0x200.
    EXPECT_NE(out.find("beta task"), std::string::npos) << out;
    // Without an argument the command reports the setting, here 10000.
    EXPECT_NE(out.find("Extension timeout set to 10000."), std::string::npos) << out;
    // 5 is outside the allowed values, so the command answers with the list of them.
    EXPECT_NE(out.find("Allowed Debug Values: 0/1/2"), std::string::npos) << out;
    // After the reset the command is gone.
    EXPECT_NE(out.find("cbf_invcomm"), std::string::npos) << out;
    // TASK.CONFIG loads the same file; TASK.RESet unloads it.
    const size_t after = out.find("AFTER");
    // ASSERT and not EXPECT, because `after` is the starting point of the searches below.
    ASSERT_NE(after, std::string::npos) << out;
    // The same text was already printed in the first half; starting at `after` makes the second
    // load prove itself.
    EXPECT_NE(out.find("hello from the extension", after), std::string::npos) << out;
    EXPECT_NE(out.find("TWICE=0x8", after), std::string::npos) << out;
    const size_t gone = out.find("GONE", after);
    ASSERT_NE(gone, std::string::npos) << out;
    EXPECT_NE(out.find("cbf_invcomm", gone), std::string::npos) << out;
}

// An extension asking the host for system texts (0xa13), walking symbols
// (0x205), naming an enumeration constant (0x209) and translating an
// address (0x605).
std::vector<uint8_t> info_extension() {
    // Its single command shows one message, and info_msg builds that line piece by piece: call a
    // service, move the result out of r3, load a format into r3, print with 0x400. The move must
    // come first, since the format would overwrite the result.
    ext_asm a;
    a.label("entry").la(3, "c_info").svc(0x101).w(li(3, 0)).ret();
    a.label("info").la(3, "info_init").ret();
    a.label("info_init").la(3, "d_info").ret();
    a.label("info_msg");
    // CPUFAMILY() and the date's shape come back as texts.
    a.load(3, 0x10040).w(li(4, 4)).svc(0xa13).w(ori(5, 3, 0)).la(3, "f_family").load(4, 0x10040).svc(0x400);
    // Selector 9 is the failing case: the test expects -1 from it, where selector 4 gives 0 and a
    // text.
    a.load(3, 0x10040).w(li(4, 9)).svc(0xa13).w(ori(4, 3, 0)).la(3, "f_bad").svc(0x400);
    // The symbols named alpha*, and the first one's name.
    a.la(3, "p_alpha").w(li(4, 0)).la(5, "walk_hook").load(6, 0x10080).w(li(7, 32)).svc(0x205);
    // r4 takes the count and r5 the buffer that received the first name, matching "%d" and "%s" in
    // f_walk.
    a.w(ori(4, 3, 0)).la(3, "f_walk").load(5, 0x10080).svc(0x400);
    // An enumeration constant by value, and a missing type.
    a.load(3, 0x100c0).w(li(4, 32)).la(5, "t_color").w(li(6, 2)).svc(0x209);
    // Printed before the next call, which is given the same buffer at 0x100c0.
    a.w(ori(4, 3, 0)).la(3, "f_enum").load(5, 0x100c0).svc(0x400);
    a.load(3, 0x100c0).w(li(4, 32)).la(5, "t_none").w(li(6, 2)).svc(0x209);
    // Prints only the result and leaves the buffer out, as no constant is expected for a missing
    // type.
    a.w(ori(4, 3, 0)).la(3, "f_noenum").svc(0x400);
    // Without MMU translation an address is its own physical address.
    a.load(3, 0x1234).svc(0x605).w(ori(4, 3, 0)).la(3, "f_phys").svc(0x400);
    // The hook uses no `bl`, so the link register still holds the caller's address and no stack
    // frame is needed.
    a.w(li(3, 0)).ret();
    // Returns 0 for each symbol; with that answer the test expects both alpha symbols to be
    // counted.
    a.label("walk_hook").w(li(3, 0)).ret();
    a.text("t_info", "INFO").text("p_alpha", "alpha*").text("t_color", "enum color").text("t_none", "enum nosuch");
    // The space after each value lets the test match a whole number: "bad=-1 " would not match
    // -12.
    a.text("f_family", "family=%s/%d ").text("f_bad", "bad=%d ").text("f_walk", "walked=%d first=%s ");
    a.text("f_enum", "enum=%d:%s ").text("f_noenum", "noenum=%d ").text("f_phys", "phys=%x");
    a.label("c_info").w(0).w(0).w(0).w(0).w(0);
    a.label("d_info").w(2).w(0).w(0).w(0);
    std::vector<uint8_t> text = a.bytes();
    auto patch = [&](const std::string& block, int word, const std::string& label) {
        const uint32_t at = a.labels.at(block) + 4 * uint32_t(word), v = a.labels.at(label);
        for (int i = 0; i < 4; ++i) text[at + uint32_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    patch("c_info", 0, "t_info");
    patch("c_info", 1, "t_info");
    patch("c_info", 4, "info");
    // Word 3 takes the hook; the header word stays zero because the hook writes the entire
    // message.
    patch("d_info", 3, "info_msg");
    ext_file f;
    f.text = text;
    // Covers 0x10000 to 0x100ff, so the buffers at 0x10040, 0x10080 and 0x100c0 all lie inside the
    // data.
    f.data = std::vector<uint8_t>(0x100, 0);
    f.entry = a.labels.at("entry");
    return f.bytes();
}

TEST(ext_headless, SystemTextsSymbolWalkEnumerationsAndTranslation) {
    scratch_dir dir;
    {
        const std::vector<uint8_t> b = info_extension();
        std::ofstream o(dir / "info.ksx", std::ios::binary);
        o.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    // beta_f is there to be left out: only two of the three symbols match "alpha*". The script
    // prints CPUFAMILY() itself, so the test needs no fixed family name.
    const std::string out = run_headless_script(dir.path,
                                                "SYStem.CPU MPC565\n"
                                                "SYStem.Up\n"
                                                "sYmbol.NEW.Function alpha_f 0x1000--0x10FF\n"
                                                "sYmbol.NEW.Var alpha_v 0x2000\n"
                                                "sYmbol.NEW.Function beta_f 0x1100--0x11FF\n"
                                                "PRINT \"FAMILY \" CPUFAMILY()\n"
                                                "EXTension.CONFIG info.ksx\n"
                                                "EXT.INFO\n",
                                                "input.cmm", 120);
    // CPUFAMILY() as the expression gives it, and 0 for a known selector.
    const size_t fam = out.find("FAMILY ");
    ASSERT_NE(fam, std::string::npos) << out;
    // 7 is the length of "FAMILY ". If it starts at 10 and the line ends at 18, then 18 - 10 - 7
    // leaves a name of one character.
    const std::string family = out.substr(fam + 7, out.find('\n', fam) - fam - 7);
    EXPECT_NE(out.find("family=" + family + "/0 "), std::string::npos) << out;
    EXPECT_NE(out.find("bad=-1 "), std::string::npos) << out;
    // Stops at "alpha_" so that either alpha_f or alpha_v may come first.
    EXPECT_NE(out.find("walked=2 first=alpha_"), std::string::npos) << out;
    // No enumeration type in symbols made by command: -1.
    EXPECT_NE(out.find("noenum=-1 "), std::string::npos) << out;
    // The format is %x without a prefix, so address 0x1234 appears as plain digits.
    EXPECT_NE(out.find("phys=1234"), std::string::npos) << out;
}

TEST(ext_headless, BadFileShowsItsReason) {
    scratch_dir dir;
    {
        std::ofstream o(dir / "bad.ksx", std::ios::binary);
        // The explicit length 5 keeps the zero byte after the magic, which a plain C string would
        // lose. The magic is right and the version is not, so the version check is what must fail.
        o << std::string("KSXM\0", 5) << "004" << std::string(100, '\0');
    }
    // The second file is never created. Both messages are expected, so the script has to carry on
    // after the first error.
    const std::string out = run_headless_script(dir.path, "EXT.CONFIG bad.ksx\nEXT.CONFIG missing.ksx\n", "input.cmm", 60);
    EXPECT_NE(out.find("invalid extension file version"), std::string::npos) << out;
    EXPECT_NE(out.find("task_invmagic"), std::string::npos) << out;
}

}  // namespace
}  // namespace ksx::test
