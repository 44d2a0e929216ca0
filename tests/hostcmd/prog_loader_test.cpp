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

struct loader_test : session_test {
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

TEST_F(loader_test, LineEndsDoNotMatter) {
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

TEST_F(loader_test, ResultCodes) {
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

TEST_F(loader_test, CompileErrorLeavesTheLineAsItWas) {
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

TEST_F(loader_test, ScriptBlockAndEditBufferAreSources) {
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

}  // namespace
}  // namespace ksx::test
