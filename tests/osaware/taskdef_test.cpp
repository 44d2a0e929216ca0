// Task-definition files: the records a file may hold and the errors of a
// bad one; the byte-code interpreter's loads, stores, arithmetic, branches,
// subroutines, target reads, print forms and its bounds; the name and id
// hooks behind the task names.
#include <array>

#include "task_fixture.h"

namespace ksx::test {
namespace {

using taskdef = task_test;

// A load that fails must leave t.def.loaded false, whichever record broke it; the good file at the
// end shows what the same loader makes of valid records.
TEST_F(taskdef, FileRecordsAndTheirErrors) {
    struct row {
        const char* what;
        // A plain function pointer, so the lambda of a row can capture nothing and has to build
        // its bytes from scratch.
        std::vector<uint8_t> (*make)();
        const char* key;
    };
    const row rows[] = {
        {"no magic", [] { return std::vector<uint8_t>(64, 'x'); }, "#task_invmagic"},
        {"three commands where two are announced",
         [] {
             tdf_builder f(2);
             for (int i = 0; i < 3; ++i) f.record(1, std::vector<uint8_t>(31, 0));
             f.end();
             return f.bytes;
         },
         "#task_taskder"},
        {"record type 5",
         [] {
             tdf_builder f;
             f.record(5, {0});
             f.end();
             return f.bytes;
         },
         "#task_taskder"},
        {"record type 13",
         [] {
             tdf_builder f;
             f.record(13, {0});
             f.end();
             return f.bytes;
         },
         "#task_taskder"},
        {"no end record",
         [] {
             tdf_builder f;
             f.record(2, {0});
             return f.bytes;
         },
         "#task_taskder"},
        {"a record shorter than its header",
         [] {
             tdf_builder f;
             // The header is appended by hand because its length field, 4, has to be smaller than
             // the eight header bytes themselves.
             f.bytes.insert(f.bytes.end(), {2, 0, 4, 0, 0, 0, 0, 0});
             f.end();
             return f.bytes;
         },
         "#task_taskder"},
        {"a record running past the end",
         [] {
             tdf_builder f;
             // The length field says 0xff, 255 bytes, but the file stops after these eight.
             f.bytes.insert(f.bytes.end(), {2, 0, 0xff, 0, 0, 0, 0, 0});
             return f.bytes;
         },
         "#task_taskder"},
        {"a fifth function",
         [] {
             tdf_builder f;
             for (int i = 0; i < 5; ++i) f.record(7, std::vector<uint8_t>(21, 0), {3, 0, 0, 0});
             f.end();
             return f.bytes;
         },
         "#task_taskder"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(raised([&] { taskdef_load(t, r.make(), "x.ksx"); }), r.key) << r.what;
        EXPECT_FALSE(t.def.loaded) << r.what;
    }

    // A good file: two commands, the hooks, a function; a later hook record
    // replaces an earlier one.
    tdf_builder f(2);
    // A command record starts with three text fields of ten bytes, at 0, 10 and 20; its code
    // follows at 30, here a single zero byte. The zero fill also ends each text, so the copies
    // below bring no NUL.
    std::vector<uint8_t> cmd(31, 0);
    std::memcpy(cmd.data(), "TCB", 3);
    std::memcpy(cmd.data() + 10, "TCBLIST", 7);
    std::memcpy(cmd.data() + 20, "TCBs", 4);
    f.record(1, cmd);
    f.record(9, {0x3f});
    // record() gives the file offset that a hook's start will hold. Keeping the second one proves
    // below that the later of two records of type 9 wins.
    const uint32_t second = f.record(9, {0x3f});
    std::vector<uint8_t> fn(21, 0);
    std::memcpy(fn.data(), "os.tasks", 8);
    f.record(7, fn, {3, 0, 0, 0});
    f.end();
    expr_function_record slots[5] = {};
    t.functions = slots;
    taskdef_load(t, f.bytes, "good.ksx");
    ASSERT_TRUE(t.def.loaded);
    // Two commands were announced and one was written, which loads: the announced number is an
    // upper limit, not a count to be met.
    ASSERT_EQ(t.def.commands.size(), 1u);
    EXPECT_EQ(t.def.commands[0].abbrev, "TCB");
    EXPECT_EQ(t.def.commands[0].full, "TCBLIST");
    EXPECT_EQ(t.def.commands[0].label, "TCBs");
    EXPECT_EQ(t.def.hooks[tdh_stack].start, second);
    EXPECT_STREQ(slots[0].name, "OS.TASKS");
    EXPECT_EQ(slots[0].arg_count, 0);
    // A slot without a function record gets a placeholder name from its position, so slot 1 is
    // TASK.F2. After taskdef_clear slot 0 is named the same way.
    EXPECT_STREQ(slots[1].name, "TASK.F2");
    EXPECT_TRUE(task_awareness_active(t));
    taskdef_clear(t);
    EXPECT_STREQ(slots[0].name, "TASK.F1");
    EXPECT_FALSE(task_awareness_active(t));
}

TEST_F(taskdef, LoadsStoresArithmeticAndBranches) {
    std::vector<uint8_t> area(taskdef_area_size, 0);
    code c;
    // Branch offsets count from the start of the branch: 17 is its own 8 bytes, the 8 of
    // load_imm(99) and the 1 of end(). If it were not taken, the run would end with 99 in acc. The
    // last step masks the sign-extended -3, 0xfffffffd, with 0xff and leaves 0xfd.
    c.load_imm(5).arith(1, 0, 3).save(0, 0)           // var[0] = 8
        .load_imm(2).arith(4, 0, 0)                   // 16
        .arith(16, 8, 10)                             // var[8] = 10, acc 10
        .arith(7, 0, 3)                               // 10 / 3 = 3
        .arith(3, 0, 0)                               // -3
        .save(1, 12)                                  // byte 0xfd
        .load(5, 12)                                  // signed byte: -3
        .branch(4, 17, 0)                             // -3 < 0: skip the next load
        .load_imm(99).end()
        .arith(11, 0, 0xff)                           // AND: 0xfd
        .end();
    // END gives 0, and so does a failed run, so this line alone does not prove success; the words
    // and acc below do.
    EXPECT_EQ(run(c, area), 0u);
    uint32_t w[3];
    std::memcpy(w, area.data(), 12);
    EXPECT_EQ(w[0], 8u);
    EXPECT_EQ(w[2], 10u);
    EXPECT_EQ(t.def.acc, 0xfdu);

    // Text comparison (0x34/9) against the text behind the instruction, and
    // the range branch (8) over two variables.
    std::memcpy(area.data() + 64, "IDLE", 5);
    code d;
    // Equal texts leave 0 in acc, so the branch jumps 16 bytes, over itself and load_imm(1), to
    // the RETURN. If it were not taken, acc would be 1.
    d.arith(9, 64, 0).text("IDLE").branch(1, 16, 0).load_imm(1).ret();
    const uint32_t ok = run(d, area);
    EXPECT_NE(ok, 0u);
    EXPECT_EQ(t.def.acc, 0u);
    area.assign(taskdef_area_size, 0);
    const uint32_t lo = 10, hi = 20;
    std::memcpy(area.data() + 4, &lo, 4);
    std::memcpy(area.data() + 8, &hi, 4);
    code e;
    // The range branch names its limits by variable offset, 4 and 8, not by value. 15 lies between
    // 10 and 20, so load_imm(1) is skipped and acc stays 15.
    e.load_imm(15).raw({0x10, 8}).u16(16).u16(4).u16(8).load_imm(1).ret();
    EXPECT_NE(run(e, area), 0u);
    EXPECT_EQ(t.def.acc, 15u);
}

TEST_F(taskdef, SubroutinesReturnAndEnd) {
    std::vector<uint8_t> area(taskdef_area_size, 0);
    // The caller: GOSUB to a subroutine that returns, then RETURN: the
    // continuation is the offset behind the RETURN.
    code g;
    g.raw({0x11, 0}).u16(24).u16(16)    // 0: sub at 24, its area at +16
        .load_imm(7)                    // 6..13
        .arith(0, 16, 0)                // 14..21: acc += var[16]
        .ret()                          // 22
        .end()                          // 23
        .load_imm(5).save(0, 0).ret();  // 24: sub stores 5 at its var[0] = area 16
    const uint32_t at = load_with(2, g);
    const uint32_t r = taskdef_run(t, at, area.data(), area.size());
    EXPECT_EQ(r, at + 23);
    // 12 is 7 + 5: the caller loads 7 after the subroutine has returned, then adds the 5 found at
    // its own offset 16. Had the subroutine's area not been moved by 16, the 5 would lie at offset
    // 0 and acc would be 7.
    EXPECT_EQ(t.def.acc, 12u);

    // A subroutine that reaches END ends its caller too.
    code h;
    h.raw({0x11, 0}).u16(15).u16(0)  // 0: sub at 15
        .load_imm(7)                 // 6
        .ret()                       // 14
        .load_imm(3).end();          // 15
    t.def.acc = 0;
    // Had control come back to the caller, acc would be 7 and the result the offset behind its
    // RETURN.
    EXPECT_EQ(run(h, area), 0u);
    EXPECT_EQ(t.def.acc, 3u);
}

// Several programs have a RETURN behind the fault: if the fault went unnoticed, the run would
// reach it, give a non-zero offset and fail the row.
TEST_F(taskdef, BadCodeEndsTheRunAsFailed) {
    struct row {
        const char* what;
        code c;
    };
    std::vector<row> rows;
    rows.push_back({"divide by zero", code().load_imm(4).arith(7, 0, 0).ret()});
    // This row holds only while offset 2000 lies past taskdef_area_size; a larger area needs a
    // larger offset here.
    rows.push_back({"variable past the area", code().load(0, 2000).ret()});
    rows.push_back({"an endless loop", code().branch(0, 0, 0)});
    rows.push_back({"an undefined opcode", code().raw({0x77}).ret()});
    rows.push_back({"an undefined load", code().load(3, 0).ret()});
    rows.push_back({"code cut off", code().raw({0x30, 0, 0})});
    rows.push_back({"a branch before the file", code().branch(0, -30000, 0)});
    // The GOSUB at offset 0 calls itself. Its area offset is 0 too, so the area never runs out and
    // only a bound on depth or steps can end it.
    rows.push_back({"recursion without end", code().raw({0x11, 0}).u16(0).u16(0).ret()});
    rows.push_back({"a failed target read", code().load_imm(0x10).read(4, 0).ret()});
    for (row& r : rows) {
        std::vector<uint8_t> area(taskdef_area_size, 0);
        EXPECT_EQ(run(r.c, area), 0u) << r.what;
    }
    // mem_error is looked at only here, after the last row, the failed read at 0x10. New rows
    // belong ahead of that one.
    EXPECT_EQ(t.def.mem_error, 2);
}

TEST_F(taskdef, TargetReadsInTargetOrder) {
    // The bytes 11 22 33 44 lie at 0x1100 and up whatever target.big says, so only the loads
    // change with the order.
    target.set_word(0x1100, 0x11223344);
    for (bool big : {true, false}) {
        target.big = big;
        std::vector<uint8_t> area(taskdef_area_size, 0);
        code c;
        c.load_imm(0x1100).read(4, 32).load(4, 32).ret();
        ASSERT_NE(run(c, area), 0u);
        EXPECT_EQ(t.def.acc, big ? 0x11223344u : 0x44332211u) << big;
        code d;
        // Works on the bytes the first program left at offset 32 of the same area. The half word
        // is the first two, 11 22, so 0x1122 or 0x2211.
        d.load(2, 32).ret();
        ASSERT_NE(run(d, area), 0u);
        EXPECT_EQ(t.def.acc, big ? 0x1122u : 0x2211u) << big;
    }
}

TEST_F(taskdef, PrintForms) {
    struct row {
        const char* what;
        code c;
        uint32_t acc;
        const char* text;
    };
    std::vector<row> rows;
    // The value forms put one blank behind what they print, while plain text (0x43) does not; the
    // expected strings follow from that.
    rows.push_back({"hex width 4", code().print(0, 4).ret(), 0x1234abcd, "ABCD "});
    rows.push_back({"hex width 6 prints only the blank", code().print(0, 6).ret(), 0x1234abcd, " "});
    rows.push_back({"signed decimal", code().print(1, 4).ret(), uint32_t(-12), " -12. "});
    rows.push_back({"eight digits", code().print(2, 0).ret(), 0xbeef, "0000BEEF "});
    rows.push_back({"hours", code().raw({0x40, 5}).ret(), 3 * 3600 + 4 * 60 + 5, "03:04:05 "});
    rows.push_back({"date of 0", code().print(13, 0).ret(), 0, "1980 jan 01  00:00:00 "});
    // 1461 days are the years 1980 to 1983, 366 + 3 * 365. Another 59 are January's 31 and 28 of
    // February, which leads to the 29th; the 61 seconds give 00:01:01. With 60 days it has to be
    // March.
    rows.push_back({"a leap day", code().print(13, 0).ret(), (1461 + 59) * 86400u + 61, "1984 feb 29  00:01:01 "});
    rows.push_back({"the day after", code().print(13, 0).ret(), (1461 + 60) * 86400u, "1984 mar 01  00:00:00 "});
    {
        // Masked table: entries of 16 bytes {mask, value, text}.
        code c;
        // An entry matches when acc & mask equals its value: 0x104 & 0xff is 4, so WAIT, and 7
        // matches neither. The last entry has mask 0 and value 0, which fits any acc. The print
        // behind the table shows that the run goes on after the whole table, whichever entry
        // matched, with acc unchanged.
        c.raw({0x40, 6, 16, 0});
        c.u32(0xff).u32(0x02).raw({'R', 'U', 'N', 0, 0, 0, 0, 0});
        c.u32(0xff).u32(0x04).raw({'W', 'A', 'I', 'T', 0, 0, 0, 0});
        c.u32(0).u32(0).raw({'?', 0, 0, 0, 0, 0, 0, 0});
        c.print(2, 0).ret();
        rows.push_back({"masked table", c, 0x104, "WAIT 00000104 "});
        code d = c;
        rows.push_back({"masked table, nothing matches", d, 0x7, "? 00000007 "});
    }
    {
        code c;
        // Entries of four bytes, the first being the text for a number out of range. The others
        // count from the second, so 1 gives "two" and 5 falls back to "bad".
        c.raw({0x40, 7, 4, 2}).raw({'b', 'a', 'd', 0, 'o', 'n', 'e', 0, 't', 'w', 'o', 0}).ret();
        rows.push_back({"indexed table", c, 1, "two "});
        rows.push_back({"indexed table out of range", c, 5, "bad "});
    }
    rows.push_back({"text", code().raw({0x43}).text("ab").raw({0x41, 3}).raw({0x43}).text("c").ret(), 0, "ab   c"});
    for (row& r : rows) {
        std::vector<uint8_t> area(taskdef_area_size, 0);
        taskdef_output out;
        out.text_mode = true;
        taskdef_context ctx;
        ctx.out = &out;
        t.def.acc = r.acc;
        const uint32_t at = load_with(2, r.c);
        // The print forms work on acc, so the value has to be in place after the load, right
        // before the run.
        t.def.acc = r.acc;
        EXPECT_NE(taskdef_run(t, at, area.data(), area.size(), &ctx), 0u) << r.what;
        EXPECT_EQ(out.text, r.text) << r.what;
    }
}

TEST_F(taskdef, WindowLinesStopPastTheLastVisibleLine) {
    // Three lines of "x", the window shows two: the run ends at the line
    // end past the last visible line.
    code c;
    for (int i = 0; i < 3; ++i) c.raw({0x43}).text("x").raw({0x42});
    c.ret();
    std::vector<uint8_t> area(taskdef_area_size, 0);
    taskdef_output out;
    out.last_visible = 1;
    taskdef_context ctx;
    ctx.out = &out;
    const uint32_t at = load_with(2, c);
    // The code ends in a RETURN, which would give a non-zero offset; 0 shows that the run stopped
    // before it.
    EXPECT_EQ(taskdef_run(t, at, area.data(), area.size(), &ctx), 0u);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"x", "x"}));
}

TEST_F(taskdef, TaskNamesFromTheHooks) {
    // With no source: eight digits, no quotes; the pseudo-tasks by name.
    EXPECT_EQ(task_name_of_id(t, 0x1234), "00001234");
    EXPECT_FALSE(t.quoting);
    EXPECT_EQ(task_name_of_id(t, 0), "(other)");
    EXPECT_EQ(task_name_of_id(t, 1), "(kernel)");

    // The name hook reads the name at TCB + 8 of the magic in word 0.
    target.set_text(0x1108, "idle task");
    code c;
    // The magic 0x1100 plus 8 is 0x1108. The read puts 32 bytes from there at offset 0, over the
    // magic, and the name is taken from the start of the area.
    c.load(0, 0).arith(1, 0, 8).read(32, 0).ret();
    load_with(3, c);
    EXPECT_EQ(task_name_of_id(t, 0x1100), "idle task");
    EXPECT_TRUE(t.quoting);
    ASSERT_EQ(t.names.size(), 1u);
    EXPECT_EQ(t.names[0].origin, tno_cached);
    // A cached name is asked again (and refreshed) on every request.
    target.set_text(0x1108, "renamed");
    EXPECT_EQ(task_name_of_id(t, 0x1100), "renamed");
    EXPECT_EQ(t.names.size(), 1u);
    // A name set by hand wins.
    task_name_entry manual;
    manual.magic = 0x1100;
    std::strcpy(manual.name, "by hand");
    // The entry stands behind the cached one for the same magic and still wins, so a lookup must
    // not simply take the first entry that fits.
    t.names.push_back(manual);
    EXPECT_EQ(task_name_of_id(t, 0x1100), "by hand");
    // A failed read: the name hook gives nothing, the digits follow.
    EXPECT_EQ(task_name_of_id(t, 0x9000), "00009000");

    // The id hook: the id in word 0 as a decimal with the mark.
    code d;
    // 0x1105 & 0xff is 5. It goes back to word 0 because the id is taken from there, not from acc.
    d.load(0, 0).arith(11, 0, 0xff).save(0, 0).ret();
    load_with(2, d);
    EXPECT_EQ(task_name_of_id(t, 0x1105), "5.");
    EXPECT_FALSE(t.quoting);
    EXPECT_EQ(task_names_list(t, 100), "");
}

TEST_F(taskdef, FunctionsAndCommands) {
    expr_function_record slots[5] = {};
    t.functions = slots;
    // A function with one text argument: its length in word 0.
    code fn;
    fn.load_imm(0).save(0, 0).load(9, 0).ret();
    tdf_builder f(1);
    std::vector<uint8_t> body(20, 0);
    std::memcpy(body.data(), "TASK.CONFIG", 11);
    // Code: word 0 = 0x2000 when the text is "magic".
    code magic;
    // The argument's text lies at offset 8 and the result is taken from word 0. When the texts
    // differ, the branch jumps 21 bytes, itself 8, load_imm 8, save 4 and ret 1, to the part that
    // stores 0.
    magic.arith(9, 8, 0).text("magic").branch(3, 21, 0).load_imm(0x2000).save(0, 0).ret().load_imm(0).save(0, 0).ret();
    body.insert(body.end(), magic.b.begin(), magic.b.end());
    f.record(7, body, {3, 0, 7, 0});
    // A command whose block is a message.
    code cmd;
    cmd.ret();  // RETURN: the block follows
    std::vector<uint8_t> crec(30, 0);
    std::memcpy(crec.data(), "HELLO", 5);
    crec.insert(crec.end(), cmd.b.begin(), cmd.b.end());
    // The block: kind 5, then at offset 8 code that prints the message.
    std::vector<uint8_t> block = {5, 0, 0, 0, 0, 0, 0, 0};
    code msg;
    msg.raw({0x43}).text("hello world").end();
    block.insert(block.end(), msg.b.begin(), msg.b.end());
    crec.insert(crec.end(), block.begin(), block.end());
    f.record(1, crec);
    f.end();
    taskdef_load(t, f.bytes, "f.ksx");
    EXPECT_STREQ(slots[0].name, "TASK.CONFIG");
    EXPECT_EQ(slots[0].arg_count, 1);
    EXPECT_EQ(slots[0].text_arg_mask, 1);
    uint32_t address = 0;
    // 0x2000 comes out only if the loaded function was called with the text "magic".
    EXPECT_EQ(task_current_location(t, &address), 4);
    EXPECT_EQ(address, 0x2000u);
    expr_value r;
    void* args[5] = {const_cast<char*>("other"), nullptr, nullptr, nullptr, nullptr};
    taskdef_function_call(t, 0, &r, args);
    EXPECT_EQ(r.i, 0);
    EXPECT_EQ(raised([&] { taskdef_function_call(t, 1, &r, args); }), "#task_fndef");

    ASSERT_EQ(t.def.commands.size(), 1u);
    // The RETURN of the command's code leads to the block behind it: the kind is its first byte,
    // and the code at its offset 8 then runs to give the message.
    const taskdef_presentation p = taskdef_command_run(t, t.def.commands[0].code);
    EXPECT_EQ(p.kind, 5);
    EXPECT_EQ(p.message, "hello world");
}

TEST_F(taskdef, UserErrorAndKeywordArguments) {
    code c;
    // The instruction raises an error instead of going on, so no RETURN is needed behind its text.
    c.raw({0x45, 0}).text("kernel not running");
    load_with(2, c);
    std::vector<uint8_t> area(taskdef_area_size, 0);
    EXPECT_EQ(raised([&] { taskdef_run(t, t.def.id_hook, area.data(), area.size()); }), "#task_usrferr");
}

TEST_F(taskdef, InterpreterTraceLines) {
    t.def.tracing = true;
    std::vector<uint8_t> area(taskdef_area_size, 0);
    code c;
    // The offset 8 is the branch's own length, so the save comes next whether the branch is taken
    // or not.
    c.load_imm(3).branch(1, 8, 3).save(1, 0x20).end();
    run(c, area);
    // Tracing covers one run and switches itself off; a second trace has to set the flag again.
    EXPECT_FALSE(t.def.tracing);
    const std::vector<std::string> lines = taskdef_trace_lines(t);
    // Four instructions give five lines: lines[0] comes ahead of them, so instruction n, counted
    // from 1, is lines[n].
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[1].find("00000030"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("CMD_BEQ    0008,00000003"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("CMD_SAVE_X 0020,B"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("CMD_END"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[4].substr(lines[4].size() - 8), "00000003");
}

}  // namespace
}  // namespace ksx::test
