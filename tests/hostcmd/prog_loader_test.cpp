// The loader of definition programs with a small test language (lines
// "ITEM <number>", "ERROR" raises): CRLF and LF sources compile alike,
// the result codes of a missing name, a default file, a supplied text, a
// "(" block behind the script line, an edit buffer, a compile error (the
// interpreter's line as before, the error's line and column kept) and a
// quietly missing file.
#include <gtest/gtest.h>

#include "cli/args.h"
#include "hostcmd/edit.h"
#include "hostcmd/prog_loader.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "session_fixture.h"

namespace ksx::test {
namespace {

std::vector<long> g_items;
std::string g_compiled_name;

// The test language: every line read through the argument scanner.
void compile_items(const char* name) {
    g_compiled_name = name;
    const std::string& text = prog_source_text();
    size_t at = 0;
    int number = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
        at = end + 1;
        ++number;
        if (line.empty()) continue;
        prog_scan_line(line, number);
        if (line == "ERROR") raise_cmd_error("##cbf_serror");
        if (line.compare(0, 5, "ITEM ") != 0) {
            // The failing place: the word behind the keyword's blank.
            interp().scan = int(line.find(' ') + 1);
            raise_cmd_error("##cbf_serror");
        }
        const char* p = interp().buffer + 5;
        g_items.push_back(long(text_scan_number(&p, 10)));
    }
}

bool supplied(std::string& text) {
    text = "ITEM 7\nITEM 8";
    return true;
}

struct prog_loader_test : session_test {
    static inline int g_kind = 0;
    static inline int g_result = -9;
    static inline const char* g_default = nullptr;
    static inline prog_source_fn g_source = nullptr;
    static inline int g_block_use = 0;
    // Runs the loader as a command with `args` as its arguments.
    int load(const std::string& args, int kind = 0, const char* default_file = nullptr, prog_source_fn source = nullptr,
             int block_use = 0) {
        g_items.clear();
        g_compiled_name = "(none)";
        g_kind = kind;
        g_default = default_file;
        g_source = source;
        g_block_use = block_use;
        g_result = -9;
        msg_state().last_key.clear();
        interp_state& ip = interp();
        std::snprintf(ip.buffer, sizeof ip.buffer, "%s", args.c_str());
        ip.scan = 0;
        ip.prompt_len = 0;
        ip.execute_mode = exec_run;
        cmd_guarded_call(
            [](const command_record*) {
                editor_params ep;
                ep.file_kind = 1;
                g_result = prog_compile(g_kind, g_default, ep, compile_items, g_source, g_block_use);
            },
            nullptr);
        return g_result;
    }
};

TEST_F(prog_loader_test, LineEndsDoNotMatter) {
    write("lf.txt", "ITEM 1\nITEM 22\n\nITEM 333");
    write("crlf.txt", "ITEM 1\r\nITEM 22\r\n\r\nITEM 333\r\n");
    EXPECT_EQ(load("lf.txt"), prog_from_file);
    const std::vector<long> want = {1, 22, 333};
    EXPECT_EQ(g_items, want);
    EXPECT_EQ(g_compiled_name, dir / "lf.txt");
    EXPECT_EQ(load("crlf.txt"), prog_from_file);
    EXPECT_EQ(g_items, want);
    // A line longer than one read of the file layer stays one line.
    write("long.txt", "ITEM 5" + std::string(5000, ' ') + "\nITEM 6\n");
    EXPECT_EQ(load("long.txt"), prog_from_file);
    EXPECT_EQ(g_items, (std::vector<long>{5, 6}));
}

TEST_F(prog_loader_test, ResultCodes) {
    EXPECT_EQ(load("", 1, "x.txt"), prog_nothing);
    EXPECT_EQ(g_compiled_name, "(none)");
    EXPECT_EQ(load("", 0, nullptr), prog_nothing);
    EXPECT_EQ(load("", 0, nullptr, supplied), prog_from_block);
    EXPECT_EQ(g_items, (std::vector<long>{7, 8}));
    // Kind 3 reads no name (bit 0x02): its default file is missing, quietly.
    EXPECT_EQ(load("", 3, "missing.txt"), prog_not_opened);
    EXPECT_EQ(msg_state().last_key, "");
    write("d.txt", "ITEM 4\n");
    EXPECT_EQ(load("", 2, (dir / "d.txt").c_str()), prog_from_default);
    EXPECT_EQ(g_items, (std::vector<long>{4}));
    EXPECT_EQ(load("missing.txt", 0), -9);  // the file error is raised
    EXPECT_NE(msg_state().last_key, "");
}

TEST_F(prog_loader_test, CompileErrorLeavesTheLineAsItWas) {
    write("e.txt", "ITEM 1\nERROR\nITEM 2\n");
    EXPECT_EQ(load("e.txt  "), prog_compile_error);
    EXPECT_EQ(g_items, (std::vector<long>{1}));
    EXPECT_STREQ(interp().buffer, "e.txt  ");
    EXPECT_EQ(prog_last_compile().error_line, 2);
    // The error's line counts empty lines; its column is the element's.
    write("e2.txt", "ITEM 1\n\n\nBAD 77\n");
    EXPECT_EQ(load("e2.txt"), prog_compile_error);
    EXPECT_EQ(prog_last_compile().error_line, 4);
    EXPECT_EQ(prog_last_compile().error_column, 5);
    // A good compile leaves no error position behind.
    EXPECT_EQ(load("", 0, nullptr, supplied), prog_from_block);
    EXPECT_EQ(prog_last_compile().error_line, 0);
}

TEST_F(prog_loader_test, ScriptBlockAndEditBufferAreSources) {
    // The "(" block behind the running script line.
    run("blk.cmm", "STOP\n(\n  ITEM 9\n  ITEM 10\n)\nPRINT \"after\"\n");
    ASSERT_TRUE(script_loaded());
    script_state().run = true;
    EXPECT_EQ(load("", 0, nullptr, nullptr, 1), prog_from_block);
    EXPECT_EQ(g_items, (std::vector<long>{9, 10}));
    EXPECT_EQ(g_compiled_name, "");
    script_state().run = false;
    // Without a block the named file is read as before.
    write("f.txt", "ITEM 3\n");
    EXPECT_EQ(load("f.txt", 0, nullptr, nullptr, 1), prog_from_file);
    EXPECT_EQ(g_items, (std::vector<long>{3}));
    // An edit buffer's text through a source function; a source function
    // without a text of its own leaves the named file.
    edit_reset();
    write("buf.txt", "ITEM 41\r\nITEM 42");
    const int b = edit_find_buffer(dir / "buf.txt", editor_params{}, edit_ask);
    ASSERT_EQ(b, 0);
    edit_buffer_append_line(b, "ITEM 43");
    EXPECT_EQ(load("", 0, nullptr, [](std::string& text) {
                  text = edit().buffers[0].text;
                  return true;
              }),
              prog_from_block);
    EXPECT_EQ(g_items, (std::vector<long>{41, 42, 43}));
    EXPECT_EQ(load("f.txt", 0, nullptr, [](std::string&) { return false; }), prog_from_file);
    EXPECT_EQ(g_items, (std::vector<long>{3}));
    EXPECT_EQ(load("", 0, nullptr, [](std::string&) { return false; }), prog_nothing);
    edit_reset();
}

// The editor of a compiling language: a panel-capable window whose set-up
// may put a panel above the text, the language's softkeys on its softkey
// line (sent by the next update), a softkey press that compiles, and the
// status line with the caret's line and column that the reports carry.
const panel_element g_header_panel[] = {
    panel_element_make(1, 10, -1, 0, 0, 9, nullptr, 0, "Check"),
    panel_element_make(1, 30, -1, 12, 0, 0, nullptr, 0, "items of the test language"),
    panel_element{},
};
void header_setup(window_record* w) {
    w->view.panel_list = g_header_panel;
    w->view.panel_mode = 1;
}
constexpr editor_params g_items_editor{"ITEMS", 1, compile_items, ":items.p", header_setup};

TEST_F(prog_loader_test, CompilingLanguageEditorHasPanelAndCompileSoftkeys) {
    edit_reset();
    write("p.txt", "ITEM 5\nITEM 6\n");
    interp_state& ip = interp();
    std::snprintf(ip.buffer, sizeof ip.buffer, "%s", (dir / "p.txt").c_str());
    ip.scan = 0;
    ip.prompt_len = 0;
    ip.execute_mode = exec_run;
    cmd_guarded_call([](const command_record*) { edit_open_window(g_items_editor); }, nullptr);
    window_record* w = nullptr;
    for (window_record* x : windows().list)
        if (x->open_flags & wo_editor) w = x;
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->open_flags & wo_panel);
    EXPECT_EQ(w->view.panel_list, static_cast<const void*>(g_header_panel));
    EXPECT_EQ(w->panel_header_height, 1) << "one line of elements";
    EXPECT_EQ(w->local_softkeys, (std::vector<std::string>{"Compile", "Save+Comp"}));
    EXPECT_TRUE(w->local_softkeys_changed);
    // A report of line 12, column 3 (from 0): the status line says so.
    edit_line_report(w, "ITEM 6", 3, editor_line_caret, 12);
    EXPECT_EQ(windows().status_owner, w);
    ASSERT_NE(w->on_status_text, nullptr);
    char text[512] = {};
    win_select_text_buffer(text, int(sizeof text) - 1);
    out_position(0, 0);
    w->on_status_text(w);
    const std::string status(text, size_t(output().column));
    EXPECT_NE(status.find("  mode: ITEMS  line: 12 col: 4"), std::string::npos) << status;
    // Softkey 0 ("Compile") compiles the buffer's text.
    g_items.clear();
    edit_line_report(w, "ITEM 6", 0, editor_line_softkey + 0, 0);
    EXPECT_EQ(g_items, (std::vector<long>{5, 6}));
    EXPECT_EQ(last(), "compiled successfully.");
    // A softkey the line does not have does nothing.
    g_items.clear();
    edit_line_report(w, "ITEM 6", 0, editor_line_softkey + 2, 0);
    EXPECT_TRUE(g_items.empty());
    win_close(w);
    edit_reset();
}

}  // namespace
}  // namespace ksx::test
