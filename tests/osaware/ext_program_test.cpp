// Extension programs: the file reader and its checks, the interpreter's
// instructions and errors, the service calls, the hooks the task model
// calls, and the commands, functions and windows an extension defines.
#include <string>
#include <vector>

#include "ext_fixture.h"

namespace ksx::test {
namespace {

using namespace ppc;

// --- the file ----------------------------------------------------------------------------------

ext_file minimal() {
    ext_file f;
    ext_asm a;
    a.w(li(3, 7)).ret();
    f.text = a.bytes();
    f.data = {1, 2, 3, 4};
    return f;
}

TEST_F(ext_test, ReaderRejectsBadHeadersWithTheirReason) {
    struct bad {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<bad> cases;
    {
        auto b = minimal().bytes();
        b[4] = '0';  // the four letters followed by a digit
        cases.push_back({"fifth byte", b, "wrong file magic"});
    }
    {
        ext_file f = minimal();
        f.version = "004";
        cases.push_back({"version 4", f.bytes(), "invalid extension file version"});
        f.version = "010";  // 256
        cases.push_back({"version 256", f.bytes(), "invalid extension file version"});
    }
    {
        auto b = minimal().bytes();
        b[72] = 'X';
        cases.push_back({"text tag", b, "wrong text length magic"});
    }
    {
        ext_file f = minimal();
        f.data_address = 4096 + uint32_t(f.text.size()) - 1;  // one byte into the text
        cases.push_back({"overlap", f.bytes(), "data segment overlaps text segment"});
        f.data_address = 100;  // below the stack's size: must not wrap
        cases.push_back({"low data address", f.bytes(), "data segment overlaps text segment"});
    }
    {
        ext_file f = minimal();
        f.heap = f.data_address + 2;  // the data does not fit below the heap start
        cases.push_back({"data past heap", f.bytes(), "data segment exceeds heap start"});
        f.heap = 0xfff00000u;  // an image of gigabytes from a file of bytes
        cases.push_back({"huge image", f.bytes(), "data segment too large"});
    }
    {
        auto b = minimal().bytes();
        b.resize(b.size() - 6);  // ends inside the data
        cases.push_back({"truncated in the data", b, "wrong file end magic"});
        b.resize(b.size() - 6);  // ends inside "DATA"
        cases.push_back({"truncated in the tag", b, "wrong data start magic"});
        b.resize(80);
        cases.push_back({"truncated header", b, "wrong entry point magic"});
    }
    {
        ext_file f = minimal();
        f.version = "003";
        auto b = f.bytes();
        // "hs" is read in lower case only.
        for (size_t i = 72; i + 1 < b.size(); ++i)
            if (b[i] == 'h' && b[i + 1] == 's') {
                b[i] = 'H';
                b[i + 1] = 'S';
                break;
            }
        cases.push_back({"upper-case heap tag", b, "wrong heap start magic"});
    }
    for (const bad& c : cases) {
        shown.clear();
        EXPECT_EQ(raised([&] { extension_load_bytes(e, c.bytes, nullptr, 0); }), "#task_invmagic") << c.what;
        EXPECT_TRUE(was_shown(c.reason)) << c.what;
        EXPECT_FALSE(e.loaded) << c.what;
    }
}

TEST_F(ext_test, ReaderBuildsTheLayoutOfEachForm) {
    // Version 2: no heap item, the heap starts 4096 bytes above the data.
    ext_file f = minimal();
    f.version = "002";
    f.data_address = 0x20000;
    extension_load_bytes(e, f.bytes(), nullptr, 0);
    ASSERT_TRUE(e.loaded);
    EXPECT_EQ(e.heap_start, 0x21000u);
    EXPECT_EQ(e.layout.data_start, 0x1f000u);
    EXPECT_EQ(e.layout.stack, 0x20000u);
    EXPECT_EQ(e.data.size(), 0x2000u);
    // The data bytes at image offset 4096, zeros everywhere else (the stack too).
    for (size_t i = 0; i < e.data.size(); ++i)
        EXPECT_EQ(e.data[i], i >= 4096 && i < 4100 ? uint8_t(i - 4095) : 0) << i;

    // The short forms: "DL" gives the data address 0x10000.
    f = minimal();
    f.short_forms = true;
    f.data_address = 0x55555;  // not written in the short form
    extension_load_bytes(e, f.bytes(), nullptr, 0);
    ASSERT_TRUE(e.loaded);
    EXPECT_EQ(e.data_address, 0x10000u);

    // The stack may end exactly where the text ends.
    f = minimal();
    f.data_address = 4096 + uint32_t(f.text.size());
    extension_load_bytes(e, f.bytes(), nullptr, 0);
    EXPECT_TRUE(e.loaded);
}

TEST_F(ext_test, DebugLevelReportsTheHeader) {
    e.debug_level = 1;
    ext_file f = minimal();
    f.name = "rtos";
    f.data_address = 0x12340;
    extension_load_bytes(e, f.bytes(), nullptr, 0);
    EXPECT_TRUE(was_shown("Loaded Extension: rtos, Version: 003"));
    EXPECT_TRUE(was_shown("Data Address: 00012340"));
    EXPECT_TRUE(was_shown("Text Length:  00000008"));
}

// --- the interpreter --------------------------------------------------------------------------

// One hook: code that leaves a value in r3.
struct interp_case {
    const char* what;
    std::vector<uint32_t> code;
    uint32_t r3;
};

TEST_F(ext_test, InstructionsComputeAsThePowerPcDoes) {
    const std::vector<interp_case> cases = {
        {"add", {li(4, 40), li(5, 2), add(3, 4, 5)}, 42},
        {"slw by 32 gives 0", {li(4, -1), li(5, 32), slw(3, 4, 5)}, 0},
        {"srw by 32 gives 0", {li(4, -1), li(5, 32), srw(3, 4, 5)}, 0},
        {"srw by 4", {li(4, 0x100), li(5, 4), srw(3, 4, 5)}, 0x10},
        {"sraw keeps the sign", {li(4, -64), li(5, 2), sraw(3, 4, 5)}, uint32_t(-16)},
        {"divw by 0 leaves rD", {li(3, 9), li(4, 5), li(5, 0), divw(3, 4, 5)}, 9},
        {"divw", {li(4, -21), li(5, 4), divw(3, 4, 5)}, uint32_t(-5)},
        {"divw overflow leaves rD", {li(3, 1), addis(4, 0, int16_t(0x8000)), li(5, -1), divw(3, 4, 5)}, 1},
        {"rlwinm extracts", {li(4, 0x1234), rlwinm(3, 4, 28, 24, 31)}, 0x23},
        {"addo adds and goes on", {li(4, 1), li(5, 2), addo(3, 4, 5), addi(3, 3, 10)}, 13},
        // sraw of a negative value with 1-bits shifted out sets CA (mfxer).
        {"sraw sets CA", {li(4, -3), li(5, 1), sraw(6, 4, 5), mfxer(3), rlwinm(3, 3, 3, 31, 31)}, 1},
    };
    for (const interp_case& c : cases) {
        ext_asm a;
        a.label("entry").ret().label("hook");
        for (uint32_t w : c.code) a.w(w);
        a.ret();
        load(a);
        ASSERT_TRUE(e.loaded) << c.what;
        bool ok = false;
        EXPECT_EQ(call(a, "hook", "", {}, &ok), c.r3) << c.what;
        EXPECT_TRUE(ok) << c.what;
    }
    EXPECT_TRUE(was_shown("PPCSIM: cmd not implemented: 7C642E14"));
}

TEST_F(ext_test, ErrorsEndTheRunWithTheirMessage) {
    struct error_case {
        const char* what;
        std::vector<uint32_t> code;
        const char* message;
    };
    const std::vector<error_case> cases = {
        {"mfspr SRR0", {mfspr(3, 26)}, "PPCSIM: register invalid in cmd: 7C7A02A6"},
        {"floating-point load", {lfd(1, 0, 1)}, "PPCSIM: unknown cmd: C8210000"},
        {"store into the text", {li(4, 0), stw(3, 0, 4)}, "PPCSIM: data address exceeded: 00000008"},
        {"load outside both regions", {addis(4, 0, 0x900), lwz(3, 0, 4)}, "PPCSIM: data address exceeded: 00000008"},
        {"branch past the text", {18u << 26 | ((0x1000 - 4) & 0x03fffffc)}, "PPCSIM: code address exceeded: 00000004"},
        {"run off the end", {li(3, 1)}, "PPCSIM: code address exceeded: 00000008"},
        {"word 0", {0}, "PPCSIM: unknown cmd: 00000000"},
    };
    for (const error_case& c : cases) {
        ext_asm a;
        a.label("entry").ret().label("hook");
        for (uint32_t w : c.code) a.w(w);
        if (std::string(c.what) != "run off the end") a.ret();
        load(a);
        shown.clear();
        bool ok = true;
        call(a, "hook", "", {}, &ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_TRUE(was_shown(c.message)) << c.what << ": " << (shown.empty() ? "" : shown.back());
    }
}

TEST_F(ext_test, LoopsEndAtTheTimeOut) {
    ext_asm a;
    a.label("entry").ret().label("hook").label("loop").b("loop");
    load(a);
    e.interp.timeout_ms = 100;
    bool ok = true;
    call(a, "hook", "", {}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(was_shown("PPCSIM: timeout: 00000004"));
}

TEST_F(ext_test, LoadsReadTheTextsConstants) {
    ext_asm a;
    a.label("entry").ret().label("hook").la(4, "constant").w(lwz(3, 0, 4)).ret();
    a.label("constant").w(0xcafef00d);
    load(a);
    EXPECT_EQ(call(a, "hook"), 0xcafef00du);
}

TEST_F(ext_test, SignatureLettersFillRegistersAndTheStack) {
    // r3 = the text's address, r4 = the word, r5 = the block, r6 where
    // the hook stores them with r1.
    ext_asm a;
    a.label("entry").ret();
    a.label("hook").w(stw(3, 0, 6)).w(stw(4, 4, 6)).w(stw(5, 8, 6)).w(stw(1, 12, 6)).w(li(3, 0)).ret();
    load(a);
    ext_call c;
    extension_data_snapshot(e, c);
    std::vector<ext_arg> args(5);
    args[0].text = "abcde";
    args[1].word = 77;
    args[2].word = 0x11111111;  // 't2': the block, last-to-first in memory
    args[3].word = 0x22222222;
    args[4].word = 0x10000 + 64;  // where the hook stores the registers
    bool ok = false;
    ext_run(e, c, exs_task_id, a.labels["hook"], "sit2di", args.data(), int(args.size()), &ok);
    // 'd' is no letter of the signature: skipped without an argument, so
    // the last 'i' takes the fifth.
    ASSERT_TRUE(ok);
    const uint32_t base = 0x10000 + 64 - e.layout.data_start;
    auto word = [&](uint32_t at) {
        const uint8_t* p = c.copy.data() + base + at;
        return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    };
    // A text of 5 characters lowers r1 by 6, then to a multiple of 4.
    EXPECT_EQ(word(0), 0x10000u - 6);
    EXPECT_EQ(word(4), 77u);
    const uint32_t block = word(8);
    EXPECT_EQ(block, 0x10000u - 8 - 8);
    EXPECT_EQ(word(12), block - 8);
    EXPECT_EQ(c.copy[0x10000 - 6 - e.layout.data_start], 'a');
    const uint8_t* b = c.copy.data() + (block - e.layout.data_start);
    EXPECT_EQ(b[0], 0x22);
    EXPECT_EQ(b[4], 0x11);
}

// --- services -------------------------------------------------------------------------------

TEST_F(ext_test, GlobalsOfAHookLastOnlyWhenCopiedBack) {
    // The hook adds 1 to a global and returns it; "keep" also copies the
    // global back into the persistent image with 0xa31.
    ext_asm a;
    a.label("entry").ret();
    a.label("count").load(4, 0x10000).w(lwz(3, 0, 4)).w(addi(3, 3, 1)).w(stw(3, 0, 4)).ret();
    a.label("keep").load(4, 0x10000).w(lwz(5, 0, 4)).w(addi(5, 5, 1)).w(stw(5, 0, 4));
    a.w(mr(3, 4)).w(li(4, 4)).svc(0xa31).w(mr(3, 5)).ret();
    load(a, {0, 0, 0, 5});
    EXPECT_EQ(call(a, "count"), 6u);
    EXPECT_EQ(call(a, "count"), 6u);
    EXPECT_EQ(call(a, "keep"), 6u);
    EXPECT_EQ(call(a, "keep"), 7u);
    EXPECT_EQ(call(a, "count"), 8u);
}

TEST_F(ext_test, FailedTargetReadEndsTheHookWithMinusOne) {
    target.set_word(0x1100, 0x12345678);
    // A stub that reads, then the caller goes on and would return 99.
    ext_asm a;
    a.label("entry").ret();
    a.label("read").w(mflr(0)).w(stwu(1, -16, 1)).w(stw(0, 20, 1)).bl("stub");
    a.w(li(3, 99)).w(lwz(0, 20, 1)).w(mtlr(0)).w(addi(1, 1, 16)).ret();
    a.label("stub").svc(0x303).ret();
    load(a);
    EXPECT_EQ(call(a, "read", "i", {ext_arg{0x1100, nullptr}}), 99u);
    EXPECT_EQ(call(a, "read", "i", {ext_arg{0x9000, nullptr}}), 0xffffffffu);
}

TEST_F(ext_test, FormattedOutputInWindowsAndTexts) {
    struct format_case {
        const char* format;
        uint32_t service;  // 0x400 window form, 0x40f text form
        std::vector<uint32_t> args;
        const char* expected;
    };
    const std::vector<format_case> cases = {
        {"%5d|", 0x400, {1234567}, "12345|"},
        {"%5d|", 0x40f, {1234567}, "5d|"},
        {"%d %x %x", 0x400, {uint32_t(-5), 0xab, 0x1f}, "-5 0AB 1F"},
        {"%4x %2x", 0x40f, {0x12345678, 0xabcd}, "5678 CD"},
        {"%3x", 0x400, {0x12345678}, "678"},
        {"%c%c", 0x400, {'o', 'k'}, "ok"},
        {"%c", 0x40f, {'o'}, "c"},
        {"100%%", 0x400, {}, "100%"},
        // A 64-bit value takes the next pair at an odd register: r5:r6.
        {"%16x", 0x400, {0x11111111, 0xdeadbeef, 0x01234567}, "DEADBEEF01234567"},
    };
    for (const format_case& c : cases) {
        ext_asm code;
        code.label("entry").ret().label("hook");
        if (c.service == 0x400) {
            for (size_t i = 0; i < c.args.size(); ++i) code.load(unsigned(4 + i), c.args[i]);
            code.la(3, "fmt").svc(0x400);
        } else {
            // Into a buffer, then the buffer into the window.
            for (size_t i = 0; i < c.args.size(); ++i) code.load(unsigned(5 + i), c.args[i]);
            code.la(4, "fmt").load(3, 0x10100).svc(0x40f).load(3, 0x10100).svc(0x401);
        }
        code.w(li(3, 0)).ret();
        code.text("fmt", c.format);
        load(code);
        ext_output out;
        e.out = &out;
        call(code, "hook");
        e.out = nullptr;
        EXPECT_EQ(out.lines[0], c.expected) << c.format << " " << std::hex << c.service;
    }
}

TEST_F(ext_test, LineEndOnTheLastLineEndsTheRun) {
    ext_asm a;
    a.label("entry").ret().label("hook");
    a.la(3, "one").svc(0x401).w(li(3, 1)).svc(0x402);
    a.la(3, "two").svc(0x401).w(li(3, 1)).svc(0x402);
    a.la(3, "three").svc(0x401).w(li(3, 0)).ret();
    a.text("one", "one").text("two", "two").text("three", "three");
    load(a);
    ext_output out;
    out.last_line = 1;
    e.out = &out;
    call(a, "hook");
    e.out = nullptr;
    EXPECT_EQ(out.lines[0], "one");
    EXPECT_EQ(out.lines[1], "two");
    EXPECT_EQ(out.lines.size(), 2u);  // "three" never written
}

TEST_F(ext_test, AccessClassSelectors) {
    t.access_class = 0x43000000u;
    ext_asm a;
    a.label("entry").ret();
    a.label("select").svc(0x321).ret();
    a.label("space").svc(0x323).ret();
    load(a);
    e.access_class = 0;
    call(a, "select", "i", {ext_arg{8, nullptr}});
    EXPECT_EQ(e.access_class, 0x11000000u);
    call(a, "select", "i", {ext_arg{2, nullptr}});
    EXPECT_EQ(e.access_class, 0x11000000u);  // 2 changes nothing
    call(a, "select", "i", {ext_arg{0, nullptr}});
    EXPECT_EQ(e.access_class, 0x43000000u);  // the TASK.ACCESS class
    EXPECT_EQ(call(a, "space", "i", {ext_arg{0x10000, nullptr}}), 0xffffffffu);
    EXPECT_EQ(e.access_class, 0x43000000u);
    call(a, "space", "i", {ext_arg{0x12, nullptr}});
    EXPECT_EQ(e.access_class, 0x43000012u);
}

TEST_F(ext_test, ByteOrderHelpersFollowTheTarget) {
    ext_asm a;
    a.label("entry").ret();
    a.label("swap32").svc(0x601).ret();
    a.label("swap16").svc(0x602).ret();
    load(a);
    EXPECT_EQ(call(a, "swap32", "i", {ext_arg{0x11223344, nullptr}}), 0x11223344u);
    EXPECT_EQ(call(a, "swap16", "i", {ext_arg{0x11223344, nullptr}}), 0x3344u);
    target.big = false;
    EXPECT_EQ(call(a, "swap32", "i", {ext_arg{0x11223344, nullptr}}), 0x44332211u);
    EXPECT_EQ(call(a, "swap16", "i", {ext_arg{0x11223344, nullptr}}), 0x4433u);
}

TEST_F(ext_test, UnknownServiceIsReportedAndTheRunGoesOn) {
    ext_asm a;
    a.label("entry").ret().label("hook").w(li(3, 5)).svc(0x777).w(addi(3, 3, 1)).ret();
    load(a);
    EXPECT_EQ(call(a, "hook"), 6u);
    EXPECT_TRUE(was_shown("PPCSIM: Trap #0777"));
}

// --- hooks the task model calls -----------------------------------------------------------------

// An RTOS whose task control blocks are in target memory at 0x1100, 0x1140,
// 0x1180: the list hook returns their addresses from a table in extension
// memory, the name hook reads the name at TCB + 32 through 0x311.
ext_asm rtos(int tasks) {
    ext_asm a;
    a.label("entry");
    a.la(3, "list").svc(0x108).la(3, "name").svc(0x107).la(3, "stack").svc(0x109);
    a.la(3, "id").svc(0x106).la(3, "magic").svc(0x10e);
    a.w(li(3, 0)).ret();
    // The list: magics 0x1100 + 0x40 * i, then the other-task magic 0.
    a.label("list").load(4, 0x10100).w(li(5, 0)).load(6, 0x1100);
    a.label("fill").w(stw(6, 0, 4)).w(addi(4, 4, 4)).w(addi(6, 6, 0x40)).w(addi(5, 5, 1));
    a.w(cmpwi(5, tasks)).bne("fill");
    a.w(li(6, 0)).w(stw(6, 0, 4)).load(3, 0x10100).ret();
    // The name: 16 bytes from TCB + 32 into a buffer.
    a.label("name").w(addi(4, 3, 32)).load(3, 0x10200).w(li(5, 16)).svc(0x311).load(3, 0x10200).ret();
    // The stack: {magic, sp, high, low} from the TCB's words 0-2.
    a.label("stack").w(mr(7, 3)).load(8, 0x10300).w(stw(7, 0, 8));
    a.w(mr(3, 7)).svc(0x303).w(stw(3, 4, 8));
    a.w(addi(3, 7, 4)).svc(0x303).w(stw(3, 8, 8));
    a.w(addi(3, 7, 12)).svc(0x303).w(stw(3, 12, 8)).w(mr(3, 8)).ret();
    // The id: TCB word at +24.
    a.label("id").w(addi(3, 3, 24)).svc(0x303).ret();
    // The running task's word: {0x1400, 4}.
    a.label("magic").la(3, "where").ret();
    a.label("where").w(0x1400).w(4);
    return a;
}

void fill_tcbs(task_fake_target& f) {
    const char* names[] = {"idle", "worker", "timer task"};
    for (int i = 0; i < 3; ++i) {
        const uint32_t tcb = 0x1100 + 0x40 * uint32_t(i);
        f.set_word(tcb, 0x2000 + 0x100 * uint32_t(i));  // sp
        f.set_word(tcb + 4, 0x2100 + 0x100 * uint32_t(i));  // high
        f.set_word(tcb + 12, 0x2000 + 0x100 * uint32_t(i) - 0x80);  // low
        f.set_text(tcb + 32, names[i]);
        f.set_word(tcb + 24, uint32_t(i + 1));
    }
}

TEST_F(ext_test, TaskServicesAnswerFromTheHooks) {
    fill_tcbs(target);
    ext_asm a = rtos(3);
    load(a, {}, 0x10000 + 0x1000);
    ASSERT_TRUE(e.loaded);
    uint32_t list[task_list_max];
    ASSERT_EQ(task_list(t, list), 3);
    EXPECT_EQ(list[0], 0x1100u);
    EXPECT_EQ(list[2], 0x1180u);
    EXPECT_EQ(list[3], 0u);
    EXPECT_EQ(task_name_of_id(t, 0x1140), "worker");
    EXPECT_EQ(task_name_of_id(t, 0x1180), "timer task");
    EXPECT_EQ(task_name_of_id(t, 0), "(other)");
    uint32_t magic = 0;
    EXPECT_TRUE(task_by_name(t, "timer task", &magic));
    EXPECT_EQ(magic, 0x1180u);
    EXPECT_TRUE(task_by_id(t, 2, &magic));
    EXPECT_EQ(magic, 0x1140u);
    EXPECT_FALSE(task_by_name(t, "nobody", &magic));
    uint32_t address = 0;
    EXPECT_EQ(task_current_location(t, &address), 4);
    EXPECT_EQ(address, 0x1400u);
    uint32_t low = 0, high = 0, sp = 0;
    ASSERT_TRUE(t.extension.task_stack(t.extension.context, 0x1140, &low, &high, &sp));
    EXPECT_EQ(sp, 0x2100u);
    EXPECT_EQ(high, 0x2200u);
    EXPECT_EQ(low, 0x2080u);
}

TEST_F(ext_test, TaskListStopsAt255) {
    ext_asm a = rtos(300);
    load(a, {}, 0x10000 + 0x1000);
    uint32_t list[task_list_max];
    EXPECT_EQ(task_list(t, list), 255);
    EXPECT_EQ(list[254], 0x1100u + 0x40 * 254);
    EXPECT_EQ(list[255], 0u);
}

TEST_F(ext_test, ReloadAndResetDropEverything) {
    ext_asm a = rtos(3);
    load(a, {}, 0x10000 + 0x1000);
    const uint32_t generation = e.generation;
    ASSERT_TRUE(e.hooks[exh_task_list]);
    ext_asm plain;
    plain.label("entry").w(li(3, 0)).ret();
    load(plain);
    EXPECT_TRUE(e.loaded);
    EXPECT_FALSE(e.hooks[exh_task_list]);
    EXPECT_GT(e.generation, generation);
    uint32_t list[task_list_max];
    EXPECT_EQ(task_list(t, list), 0);
    // An entry run that fails leaves nothing registered.
    ext_asm failing;
    failing.label("entry").la(3, "hook").svc(0x108).w(0).label("hook").ret();
    load(failing);
    EXPECT_FALSE(e.loaded);
    EXPECT_FALSE(e.hooks[exh_task_list]);
}

TEST_F(ext_test, SpaceIdOfAHookThatAnswersTooMuchIsZero) {
    ext_asm a;
    a.label("entry").la(3, "space").svc(0x111).w(li(3, 0)).ret();
    a.label("space").w(cmpwi(3, 1)).beq("big").w(li(3, 7)).ret().label("big").load(3, 0xffff).ret();
    load(a);
    EXPECT_TRUE(extension_loaded(e));
    EXPECT_EQ(extension_call(e, 0), 7u);
    EXPECT_EQ(extension_call(e, 1), 0u);
}

TEST_F(ext_test, TraceListAnalysisKeepsItsVariablesFromRecordToRecord) {
    fake_trace tr;
    tr.write(0x1400, 0x1140, 4);
    tr.write(0x1500, 0x99, 4);
    // The init returns {record hook, column hook}; the record hook counts in
    // a global and answers {address of the record, count}.
    ext_asm a;
    a.label("entry").la(3, "block").svc(0x103).w(li(3, 0)).ret();
    a.label("block").w(0).w(0);  // word 1 patched below through a label
    a.label("init").la(3, "hooks").ret();
    a.label("hooks").w(0).w(0);
    a.label("record").load(4, 0x10000).w(lwz(5, 0, 4)).w(addi(5, 5, 1)).w(stw(5, 0, 4));
    a.w(li(3, 1)).svc(0x801).load(4, 0x10010).w(stw(3, 0, 4)).w(stw(5, 4, 4)).w(mr(3, 4)).ret();
    std::vector<uint8_t> bytes = a.bytes();
    auto patch = [&](const std::string& at, uint32_t v) {
        const uint32_t o = a.labels[at];
        for (int i = 0; i < 4; ++i) bytes[o + uint32_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    // block word 1 = init; hooks = {record, 0}.
    const uint32_t block = a.labels["block"];
    for (int i = 0; i < 4; ++i) bytes[block + 4 + uint32_t(i)] = uint8_t(a.labels["init"] >> (24 - 8 * i));
    patch("hooks", a.labels["record"]);
    ext_file f;
    f.text = bytes;
    f.data = {0, 0, 0, 0};
    f.entry = a.labels["entry"];
    extension_load_bytes(e, f.bytes(), nullptr, 0);
    ASSERT_TRUE(e.loaded);
    ext_analysis an;
    extension_analyzer_list_init(e, an);
    ASSERT_EQ(an.record_hook, a.labels["record"]);
    uint32_t out = 0;
    EXPECT_EQ(extension_analyzer_list_record(e, an, 0, &tr.source, &out), 0x1400u);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(extension_analyzer_list_record(e, an, 1, &tr.source, &out), 0x1500u);
    EXPECT_EQ(out, 2u);
    // A new init starts from the entry run's image again.
    extension_analyzer_list_init(e, an);
    extension_analyzer_list_record(e, an, 0, &tr.source, &out);
    EXPECT_EQ(out, 1u);
}

// --- functions and commands ----------------------------------------------------------------------

TEST_F(ext_test, FunctionsReturnNumbersAndTexts) {
    expr_function_record rows[2] = {};
    std::snprintf(rows[0].name, sizeof rows[0].name, "TASK.F1");
    static const expr_function_record rest[1] = {};
    rows[1].data = rest;
    t.functions = rows;
    // DOUBLE(x) = 2x; NAME() = a text longer than 256 characters.
    ext_asm a;
    a.label("entry").la(3, "f1").svc(0x102).la(3, "f2").svc(0x102).w(li(3, 0)).ret();
    a.label("twice").w(add(3, 3, 3)).ret();
    a.label("name").la(3, "long").ret();
    a.text("n1", "ext.double").text("n2", "ext.name").text("long", std::string(300, 'x'));
    a.label("f1").w(0).w(ty_hex).w(ty_hex).w(0).w(0).w(0);
    a.label("f2").w(0).w(ty_string).w(0).w(0).w(0).w(0);
    std::vector<uint8_t> bytes = a.bytes();
    auto patch = [&](uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + uint32_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    patch(a.labels["f1"], a.labels["n1"]);
    patch(a.labels["f1"] + 20, a.labels["twice"]);
    patch(a.labels["f2"], a.labels["n2"]);
    patch(a.labels["f2"] + 20, a.labels["name"]);
    ext_file f;
    f.text = bytes;
    f.entry = a.labels["entry"];
    extension_load_bytes(e, f.bytes(), nullptr, 0);
    ASSERT_EQ(e.functions.size(), 2u);
    // The rows hang off the end record of the host table.
    const auto* table = static_cast<const expr_function_record*>(rows[1].data);
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table[0].name, "EXT.DOUBLE");
    EXPECT_EQ(table[0].arg_count, 1);
    EXPECT_EQ(table[2].data, rest);
    expr_value r;
    int64_t x = 21;
    void* args[5] = {&x};
    extension_function_call(e, 0, &r, args);
    EXPECT_EQ(r.i, 42);
    extension_function_call(e, 1, &r, args);
    EXPECT_EQ(std::string(r.s), std::string(256, 'x'));
    // A reset unhooks them.
    extension_reset(e);
    EXPECT_EQ(rows[1].data, rest);
}

TEST_F(ext_test, FunctionTableGrowsByTen) {
    expr_function_record rows[1] = {};
    t.functions = rows;
    ext_asm a;
    a.label("entry");
    for (int i = 0; i < 11; ++i) a.la(3, "f" + std::to_string(i)).svc(0x102);
    a.w(li(3, 0)).ret();
    for (int i = 0; i < 11; ++i) {
        a.text("n" + std::to_string(i), "F" + std::to_string(i));
        a.label("f" + std::to_string(i)).w(0).w(ty_hex).w(0).w(0).w(0).w(0);
    }
    std::vector<uint8_t> bytes = a.bytes();
    for (int i = 0; i < 11; ++i) {
        const uint32_t at = a.labels["f" + std::to_string(i)], name = a.labels["n" + std::to_string(i)];
        for (int k = 0; k < 4; ++k) bytes[at + uint32_t(k)] = uint8_t(name >> (24 - 8 * k));
    }
    ext_file f;
    f.text = bytes;
    f.entry = a.labels["entry"];
    extension_load_bytes(e, f.bytes(), nullptr, 0);
    EXPECT_EQ(e.functions.size(), 11u);
    EXPECT_EQ(e.function_capacity, 20u);
    extension_reset(e);
    EXPECT_EQ(rows[0].data, nullptr);
}

}  // namespace
}  // namespace ksx::test
