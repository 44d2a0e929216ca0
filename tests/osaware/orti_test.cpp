// ORTI files: the grammar and its errors, comments and long lines, values
// as constants and expressions, the task services over the RUNNINGTASK
// enumeration, task contexts, stacks, the trace services and the display
// window's lines.
#include "support/message_texts.h"
#include "task_fixture.h"

namespace ksx::test {
namespace {

// Feeds ORTI text to orti_read_text and checks what the task services then answer, with a fake
// memory and evaluator in place of a target. SetUp places the symbols and their words before
// load() reads the demo text, because expressions such as "current_task" are resolved through
// them. The parsed result stays in the task_state t, from which the queries for names, contexts,
// stacks and display lines answer. The trace tests add hand-made records and carry a state array
// from call to call. The last test needs no ORTI text and starts from a default task_state.
const char* const demo_orti = R"(/* A demo kernel */
VERSION {
    KOIL = "2.1"
    OSSEMANTICS = "ORTI", "2.1";
};
IMPLEMENTATION demo_os {
    OS {
        TOTRACE ENUM UINT32 [
            "Idle" = 0x1100,      // comments may stand here
            "Worker" = "0x1200",
            "NO_TASK" = 0
        ] RUNNINGTASK, "Running task";
        ENUM [ "Start" = 2, "Stop" = 4 ] SERVICETRACE, "Service";
        CTYPE "unsigned int" TICKS, "ticks";
    };
    TASK {
        ENUM [ "RUNNING" = 0, "READY" = 1,
               /* across
                  lines */ "WAITING" = 2, "SUSPENDED" = 3 ] STATE, "State";
        UINT32 PRIORITY, "Priority";
        STRING NAME;
        ENUM [ "ctx_idle" : idle_regs = 1, "ctx_worker" : worker_regs = 2 ] CONTEXT;
        UINT32 VALID;
    }, "Tasks";
    STACK { ADDRESS STARTADDRESS; UINT32 SIZE; UINT32 FILLPATTERN; };
    CONTEXTREGS { UINT32 pc; UINT32 sp; UINT32 VALID; };
};
OS os1 { RUNNINGTASK = "current_task"; SERVICETRACE = "service_trace"; TICKS = "12"; };
TASK Idle { STATE = "idle_state"; PRIORITY = 0x1F; NAME = "idle // kept"; CONTEXT = "1"; VALID = "1"; };
TASK Worker { STATE = "worker_state"; PRIORITY = "3"; NAME = "worker"; CONTEXT = "2"; VALID = "0"; };
STACK stack_idle { STARTADDRESS = "0x1400"; SIZE = "0x100"; FILLPATTERN = "0xAA"; };
CONTEXTREGS idle_regs { pc = "0x4000"; sp = "0x1480"; VALID = "1"; };
CONTEXTREGS worker_regs { pc = "0x5000"; sp = "0x1580"; VALID = "0"; };
)";

// Loading is left to load() rather than SetUp, so that tests with their own text start from a t
// that holds no ORTI data yet.
struct orti : task_test {
    void SetUp() override {
        task_test::SetUp();
        target.symbols["current_task"] = {0x1000, 4};
        target.symbols["service_trace"] = {0x1004, 4};
        target.symbols["idle_state"] = {0x1010, 4};
        target.symbols["worker_state"] = {0x1014, 4};
        // The words follow the demo enumerations: current_task holds 0x1200 (Worker), idle_state 1
        // (READY), worker_state 2 (WAITING). service_trace is not set and stays 0.
        target.set_word(0x1000, 0x1200);
        target.set_word(0x1010, 1);
        target.set_word(0x1014, 2);
        // These two ids come back as "(other)" and "(kernel)" in the name lookups, and the first
        // also ends the task list.
        t.other_magic = task_other_orti;
        t.kernel_magic = task_kernel_orti;
    }
    void load() { orti_read_text(t, demo_orti); }
    // Gives the item index of the first declared type with exactly this name; 0 means that none
    // matched.
    int type_named(const char* name) {
        for (int i : orti_types(t))
            if (t.orti.items[size_t(i)].name == name) return i;
        return 0;
    }
};

TEST_F(orti, ReadsTheDemoFile) {
    load();
    ASSERT_TRUE(t.orti.loaded);
    std::vector<std::string> types;
    for (int i : orti_types(t)) types.push_back(t.orti.items[size_t(i)].name);
    EXPECT_EQ(types, (std::vector<std::string>{"OS", "TASK", "STACK", "CONTEXTREGS"}));
    EXPECT_TRUE(t.orti.running.present);
    EXPECT_EQ(t.orti.running.address, 0x1000u);
    EXPECT_EQ(t.orti.running.size, 4);
    EXPECT_TRUE(t.orti.service_trace.present);
    // The demo OS section declares RUNNINGTASK, SERVICETRACE and TICKS, so nothing can fill this
    // one.
    EXPECT_FALSE(t.orti.current_service.present);
    EXPECT_TRUE(t.orti.context_available);
    uint32_t address = 0;
    // The return value is the size in bytes; the address comes back through the pointer.
    EXPECT_EQ(task_current_location(t, &address), 4);
    EXPECT_EQ(address, 0x1000u);
    EXPECT_EQ(orti_config_function(t, "magic"), 0x1000u);
    EXPECT_EQ(orti_config_function(t, "magicsize"), 4u);
    EXPECT_EQ(orti_config_function(t, "magic_service"), 0x1004u);
    // An unknown keyword yields 0 and raises no error.
    EXPECT_EQ(orti_config_function(t, "other"), 0u);
}

TEST_F(orti, TaskServicesOverTheEnumeration) {
    load();
    uint32_t list[task_list_max];
    ASSERT_EQ(task_list(t, list), 3);
    EXPECT_EQ(list[0], 0x1100u);
    EXPECT_EQ(list[1], 0x1200u);
    // NO_TASK has the value 0 and is an ordinary entry, so 0 cannot mark the end of the list. The
    // entry after the last one holds task_other_orti instead.
    EXPECT_EQ(list[2], 0u);
    EXPECT_EQ(list[3], task_other_orti);
    EXPECT_EQ(task_name_of_id(t, 0x1200), "Worker");
    // An id without an enumeration element falls back to its eight hex digits.
    EXPECT_EQ(task_name_of_id(t, 0x4444), "0x00004444");
    EXPECT_EQ(task_name_of_id(t, 0x80000000), "(other)");
    EXPECT_EQ(task_name_of_id(t, 0x80000001), "(kernel)");
    uint32_t magic = 0;
    EXPECT_TRUE(task_by_name(t, "Idle", &magic));
    EXPECT_EQ(magic, 0x1100u);
    EXPECT_FALSE(task_by_name(t, "Nobody", &magic));
    // Names are quoted and separated by a 0x01 byte. The whole list takes 6 + 1 + 8 + 1 + 9 = 25
    // characters. With the limit of 12 used below, "Idle" takes 6 and Worker would need 9 more, 15
    // in all, so the list ends after the first name.
    EXPECT_EQ(task_names_list(t, 200), "\"Idle\"\x01\"Worker\"\x01\"NO_TASK\"");
    // The list stops before a name that leaves fewer than three bytes.
    EXPECT_EQ(task_names_list(t, 12), "\"Idle\"");
    EXPECT_EQ(task_service_name(t, 4), "Stop");
}

TEST_F(orti, ConstantsAreNeverEvaluated) {
    load();
    // Both tasks have a PRIORITY value, so the search also compares the text to pick Idle's
    // unquoted 0x1F. Index 0 again means not found.
    int priority = 0;
    for (size_t i = orti_first_item; i < t.orti.items.size(); ++i)
        if (t.orti.items[i].kind == ok_value && t.orti.items[i].name == "PRIORITY" && t.orti.items[i].text == "0x1F")
            priority = int(i);
    ASSERT_NE(priority, 0);
    // Taken after load(), so that evaluations made while reading the file do not count. An
    // unchanged counter afterwards shows that 0x1F became 31 without a call to the evaluator.
    const int before = target.evaluations;
    uint64_t v = 0;
    int size = 0;
    EXPECT_EQ(orti_value_of(t, priority, &v, &size), 0);
    EXPECT_EQ(v, 31u);
    EXPECT_EQ(target.evaluations, before);
    EXPECT_TRUE(t.orti.items[size_t(priority)].state & ovs_constant);
}

TEST_F(orti, TaskContexts) {
    load();
    std::vector<task_register> regs;
    // 0x1100 is Idle, whose CONTEXT value 1 selects the element "ctx_idle" and through it the
    // object idle_regs. Its VALID attribute is not returned as a register, which leaves pc and sp.
    ASSERT_EQ(task_matches(t, 0x1100, &regs), 1);
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(regs[0].name, "pc");
    EXPECT_EQ(regs[0].value, 0x4000u);
    EXPECT_EQ(regs[1].name, "sp");
    EXPECT_EQ(regs[1].value, 0x1480u);
    // The worker's context is marked invalid; an unknown task has none.
    EXPECT_EQ(task_matches(t, 0x1200, &regs), 0);
    EXPECT_EQ(task_matches(t, 0x7777, &regs), 0);
}

TEST_F(orti, StacksAndTheirPattern) {
    load();
    const std::vector<int> stacks = orti_stack_objects(t);
    ASSERT_EQ(stacks.size(), 1u);
    uint32_t start = 0, end = 0;
    ASSERT_TRUE(orti_stack_of(t, stacks[0], &start, &end));
    EXPECT_EQ(start, 0x1400u);
    // The end is exclusive: STARTADDRESS 0x1400 plus SIZE 0x100 gives 0x1500.
    EXPECT_EQ(end, 0x1500u);
    // FILLPATTERN is not among the outputs of the call but ends up in t; 0xAA makes a pattern of
    // one byte.
    EXPECT_EQ(t.pattern_length, 1);
    EXPECT_EQ(t.pattern[0], 0xAA);
}

TEST_F(orti, DisplayWindowLines) {
    load();
    std::string error;
    const std::vector<std::string> lines = orti_window_lines(t, type_named("TASK"), &error);
    EXPECT_EQ(error, "");
    // One header line, then one line for each TASK object in file order.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("state"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("priority"), std::string::npos) << lines[0];
    // Idle: the state through the enumeration, the unquoted priority shows
    // nothing, the STRING text without quotes (its slashes kept).
    EXPECT_NE(lines[1].find("READY"), std::string::npos) << lines[1];
    // The two slashes stand inside a quoted value, so the reader must not take them for the start
    // of a comment.
    EXPECT_NE(lines[1].find("idle // kept"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("0x0000001F"), std::string::npos) << lines[1];
    // Worker: VALID 0.
    EXPECT_NE(lines[2].find("(invalid)"), std::string::npos) << lines[2];
    // worker_state holds 2, which would read WAITING; an invalid object must not show it.
    EXPECT_EQ(lines[2].find("WAITING"), std::string::npos) << lines[2];

    const std::vector<std::string> os = orti_window_lines(t, type_named("OS"), &error);
    ASSERT_EQ(os.size(), 2u);
    // current_task holds 0x1200, which the RUNNINGTASK enumeration turns into the name.
    EXPECT_NE(os[1].find("Worker"), std::string::npos) << os[1];
    // The CTYPE attribute shows its text like a STRING.
    EXPECT_NE(os[1].find("12 "), std::string::npos) << os[1];
    // The service word is 0, which matches neither Start (2) nor Stop (4), so the number itself is
    // shown. Its lowest bit is clear, which reads as a service that was left.
    EXPECT_NE(os[1].find("0x00000000 (exited) "), std::string::npos) << os[1];
}

TEST_F(orti, GrammarErrors) {
    // A key that begins with "!!" is the expected message text itself; other keys are compared
    // with the raised message key. param, when set, must occur in the message: the line number of
    // the error or the attribute's name.
    struct row {
        const char* what;
        const char* text;
        const char* key;
        const char* param;
    };
    // Line numbers count from 1: BYTE stands after two line ends, so its row expects "3". The last
    // row relies on the fake evaluator, which rejects a text with an opening parenthesis as a
    // syntax error.
    const row rows[] = {
        {"empty file", "  /* nothing */\n", "!!ORTI file contains no statements", nullptr},
        {"no implementation", "OS os1 { };", "!!First ORTI statement is not IMPLEMENTATION", nullptr},
        {"version then something else", "VERSION { KOIL = \"2\"; }; TASK", "!!First ORTI statement is not IMPLEMENTATION",
         nullptr},
        {"ends inside the declarations", "IMPLEMENTATION x {\n OS {\n UINT8 A;", "#emu_ortiend", nullptr},
        {"unknown base type", "IMPLEMENTATION x {\n OS {\n BYTE A;\n };\n};", "#emu_ortisynt", "3"},
        {"instance of an undeclared type", "IMPLEMENTATION x { OS { UINT8 A; }; };\n\nTASK t1 { };", "#emu_ortisynt",
         "3"},
        {"undeclared attribute", "IMPLEMENTATION x { OS { UINT8 A; }; };\nOS o {\n B = 1; };", "#emu_ortisynt", "3"},
        {"element without a value", "IMPLEMENTATION x { OS { ENUM [ \"a\" ] A; }; };", "#emu_ortisynt", "1"},
        {"RUNNINGTASK that does not compile",
         "IMPLEMENTATION x { OS { UINT32 RUNNINGTASK; }; };\nOS o { RUNNINGTASK = \"f(\"; };", "#emu_ortiesynt",
         "RUNNINGTASK"},
    };
    // The rows look into the message texts and not only at the keys, so the texts are loaded
    // before the first one.
    testing_support::load_message_texts();
    for (const row& r : rows) {
        const std::string key = raised([&] { orti_read_text(t, r.text); });
        // A text of its own ("!!...") leaves no key: the message line shows it.
        if (r.key[0] == '!')
            EXPECT_EQ(msg_current_text(), r.key + 2) << r.what;
        else
            EXPECT_EQ(key, r.key) << r.what;
        if (r.param) {
            EXPECT_NE(msg_current_text().find(r.param), std::string::npos) << r.what << ": " << msg_current_text();
        }
        // A failed read must leave nothing behind. The same t serves the next row without a reset,
        // and the valid file after the loop as well.
        EXPECT_FALSE(t.orti.loaded) << r.what;
        EXPECT_TRUE(t.orti.items.empty()) << r.what;
    }
    // A file that starts directly with IMPLEMENTATION is read.
    EXPECT_EQ(raised([&] { orti_read_text(t, "IMPLEMENTATION x { OS { UINT8 A; }; };\nOS o { A = 3; };"); }), "");
    EXPECT_TRUE(t.orti.loaded);
}

TEST_F(orti, LongLinesAndExpressionsWarn) {
    std::string text = "IMPLEMENTATION x { OS { STRING A; }; };\n";
    // A comment line of 1,103 characters must not stop the reader.
    text += "// " + std::string(1100, 'x') + "\n";
    // A quoted value over 17 lines of 1,000 characters.
    text += "OS o { A = \"";
    for (int i = 0; i < 17; ++i) text += std::string(1000, 'y') + "\n";
    text += "\"; };\n";
    // An empty result means that no command_abort was thrown; it does not say whether a warning
    // was given.
    EXPECT_EQ(raised([&] { orti_read_text(t, text); }), "");
    ASSERT_TRUE(t.orti.loaded);
    bool found = false;
    for (const orti_item& i : t.orti.items)
        if (i.kind == ok_value) {
            found = true;
            // The 17,000 y's are cut to exactly orti_quoted_max characters; the value is neither
            // dropped nor kept whole.
            EXPECT_EQ(i.text.size(), size_t(orti_quoted_max));
        }
    EXPECT_TRUE(found);
}

TEST_F(orti, TraceServices) {
    load();
    fake_trace tr;
    tr.write(0x1000, 0x1200, 4);  // 0: RUNNINGTASK = Worker
    // The lowest bit of the service word tells entry from exit and the rest is the service: 3 is
    // service 2 with the bit set, 4 is service 4 with it clear.
    tr.write(0x1004, 3, 4);       // 1: service 2 entered
    tr.write(0x1004, 4, 4);       // 2: service 4 left
    tr.write(0x1014, 0, 4);       // 3: Worker's STATE = RUNNING
    tr.write(0x2000, 9, 4);       // 4: another address
    uint32_t state[4] = {};
    uint32_t magic = 0;
    EXPECT_EQ(task_of_address(t, 0, tr.source, state, &magic), 1);
    EXPECT_EQ(magic, 0x1200u);
    // Record 4 writes to an address that is not RUNNINGTASK, so no task is found.
    EXPECT_EQ(task_of_address(t, 4, tr.source, state, &magic), 0);

    uint32_t value = 0;
    int kind = -1;
    EXPECT_EQ(task_service_of_record(t, 1, tr.source, &value, &kind), 1);
    EXPECT_EQ(value, 2u);
    // Kind 16 stands for an entry and 32, checked below, for an exit.
    EXPECT_EQ(kind, 16);
    EXPECT_EQ(task_service_of_record(t, 2, tr.source, &value, &kind), 1);
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(kind, 32);
    EXPECT_EQ(task_service_of_record(t, 0, tr.source, &value, &kind), 0);

    // Preset to a value that is not expected, so that the check proves st was written.
    uint32_t st = 9;
    uint32_t work[4] = {};
    EXPECT_EQ(task_state_of_record(t, 3, tr.source, work, &magic, &st), 1);
    EXPECT_EQ(magic, 0x1200u);
    // The record holds the ORTI value 0 (RUNNING), yet the service reports 1: st uses the
    // numbering of the task services, not that of the file.
    EXPECT_EQ(st, 1u);

    // With 2 as the fourth argument the service marker is built, here from the record's value 3:
    // service 2, "Start", with the entry bit. With 1, as below, it is the task marker for the id
    // passed next.
    const std::vector<std::string> lines = task_marker_lines(t, 1, tr.source, 2, 0, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "\x10--- SERVICE = Start entry ---");
    EXPECT_EQ(lines[1], "\x10");
    EXPECT_EQ(task_marker_lines(t, 0, tr.source, 1, 0x1200, 0)[0], "\x10--- TASK = Worker ---");
}

TEST_F(orti, ValueSpreadOverRecordsInTargetOrder) {
    load();
    for (bool big : {true, false}) {
        // The services ask for the byte order through the platform callback, so the change takes
        // effect without another load().
        target.big = big;
        fake_trace tr;
        tr.write(0x1000, 0x1122, 2);
        tr.write(0x1002, 0x3344, 2);
        uint32_t state[4] = {};
        uint32_t magic = 0;
        // The lookup starts at record 0 and must go on to record 1 for the other half of the
        // four-byte variable.
        ASSERT_EQ(task_of_address(t, 0, tr.source, state, &magic), 1);
        // The bytes inside a record stay most significant first; only the place of the halves
        // depends on the target. In little-endian order the half at the higher address, 0x3344,
        // becomes the upper one: 0x33441122.
        EXPECT_EQ(magic, big ? 0x11223344u : 0x33441122u) << big;
    }
}

TEST(task_marks, TraceHardwareMarksWithoutASource) {
    // With no configuration loaded, the default ids apply instead of the ORTI ones, and the tasks
    // come from the cycle kinds of the records.
    task_state t;
    fake_trace tr;
    tr.mark(4, 0, 0);            // 0: kernel entry
    tr.mark(7, 0, 0x4242);       // 1: a task value
    tr.mark(6, 0, 0);            // 2: kernel exit
    tr.mark(1, 0, 0);            // 3: nothing
    // Carries the kernel mode and the remembered task between the calls, so the records must be
    // passed in order: the 0x4242 of record 1 is only reported at the kernel exit in record 2.
    uint32_t state[4] = {};
    uint32_t magic = 0;
    EXPECT_EQ(task_of_address(t, 0, tr.source, state, &magic), 1);
    EXPECT_EQ(magic, task_kernel_default);
    // In kernel mode the task value is remembered and the other task shown.
    EXPECT_EQ(task_of_address(t, 1, tr.source, state, &magic), 1);
    EXPECT_EQ(magic, task_other_default);
    EXPECT_EQ(task_of_address(t, 2, tr.source, state, &magic), 1);
    EXPECT_EQ(magic, 0x4242u);
    EXPECT_EQ(task_of_address(t, 3, tr.source, state, &magic), 0);

    uint32_t value = 0, marker = 7, work[4] = {};
    EXPECT_EQ(task_trace_of_record(t, 0, tr.source, work, &value, &marker), 1u);
    EXPECT_EQ(value, task_kernel_default);
    EXPECT_EQ(marker, 0u);
    EXPECT_EQ(task_trace_of_record(t, 1, tr.source, work, &value, &marker), 1u);
    // Unlike task_of_address, this service reports the task value at once, even after a kernel
    // entry.
    EXPECT_EQ(value, 0x4242u);
    // Without a name for the id the marker shows eight hex digits, and it lacks the leading \x10
    // of the ORTI markers.
    EXPECT_EQ(task_marker_lines(t, 1, tr.source, 1, 0x4242, 0)[0], "--- TASK = 00004242 ---");
}

}  // namespace
}  // namespace ksx::test
