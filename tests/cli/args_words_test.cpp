// Word and file-name arguments: words and quoted words, file names resolved
// with the default extension of their kind, left-out arguments by mode,
// failing positions, the file-selection dialog of a wildcard, completion of
// file names, and the default an argument prompt keeps.
#include <gtest/gtest.h>

#include "core/file_test_support.h"
#include "core/interp_fixture.h"
#include "core/screen_fixture.h"
#include "files/host_files.h"
#include "proto/input_items.h"

namespace ksx::test {
namespace {

struct arg_world {
    static inline std::vector<std::string> got;
    static void file_cmd(const cmd_call& call) {
        std::string name;
        const int n = args_file_name(name, int(call.rec.value));
        args_end();
        got.push_back(std::to_string(n) + ":" + name);
    }
    static void word_cmd(const cmd_call& call) {
        std::string a, b;
        const int flags = int(call.rec.value & 0xFFFF);
        if (call.rec.value & 0x10000)
            args_quoted_word(" <word>  ", flags, nullptr);
        else if (call.rec.value & 0x20000)
            args_backquoted_word(" <word>  ", flags, nullptr, nullptr);
        else
            args_word(" <word>  ", flags, nullptr);
        a = args_token();
        args_word_into(" <word>  ", b, 255, nullptr);
        args_end();
        got.push_back(a + "|" + b);
    }
    static void dir_cmd(const cmd_call&) {
        std::string d;
        const int n = args_dir_name_current(d);
        args_end();
        got.push_back(std::to_string(n) + ":" + d);
    }
    static constexpr command_record table[] = {
        cmd_command("FILE", file_cmd).param(file_kind_script),
        cmd_command("OFILE", file_cmd).param(file_kind_script | fname_optional),
        cmd_command("KSXF", file_cmd).param(file_kind_config | fname_default_ksx),
        cmd_command("LASTF", file_cmd).param(file_kind_none | fname_default_last),
        cmd_command("SAVEF", file_cmd).param(file_kind_log | fname_save),
        cmd_command("WORD", word_cmd).param(8),
        cmd_command("RWORD", word_cmd).param(8 | arg_required),
        cmd_command("QWORD", word_cmd).param(20 | 0x10000),
        cmd_command("BWORD", word_cmd).param(20 | 0x20000),
        cmd_command("DIR", dir_cmd),
        cmd_end(),
    };
};

struct args_words_test : screen_test {
    scratch_dir work;
    void SetUp() override {
        screen_test::SetUp();
        cmd_world::setup();
        cmd_world::dbg.commands = arg_world::table;
        arg_world::got.clear();
        file_conventions().current_dir = work.path;
    }
    // Runs a typed line: what the command got, or the key raised and its
    // column on the command line.
    std::string run(const std::string& line) {
        arg_world::got.clear();
        msg_reset();
        if (cmd_world::type(line) && !arg_world::got.empty()) return arg_world::got.back();
        return msg_state().text + "@" + std::to_string(interp().error_pos);
    }
};

TEST_F(args_words_test, FileNamesByKindAndMode) {
    const std::string d = work.path + "/";
    struct row {
        std::string line, expected;
    };
    const row rows[] = {
        {"FILE startup", "1:" + d + "startup.cmm"},          // the kind's extension
        {"FILE startup.txt", "1:" + d + "startup.txt"},      // an extension of its own
        {"FILE sub/x", "1:" + d + "sub/x.cmm"},
        {"FILE /abs/y.cmm", "1:/abs/y.cmm"},
        {"FILE (ram)", "1:(ram)"},                           // as it stands
        {"FILE \"a b\"", "1:" + d + "a b.cmm"},
        {"FILE \"q\"\"x\"", "1:" + d + "q\"x.cmm"},           // a doubled quote is one
        {"FILE", "##cbf_morearg@7"},                         // required and left out
        {"FILE ,", "##cbf_morearg@8"},                       // a lone comma counts as left out
        {"FILE a//b", "##file_errsyntax@10"},                // at the character
        {"FILE \"a//b\"", "##file_errsyntax@11"},
        {"FILE " + std::string(256, 'n'), "##cbf_toolongspec@8"},
        {"OFILE", "0:"},
        {"OFILE ,", "0:"},
        {"KSXF", "1:" + d + "ksx.ksx"},
        {"FILE one two", "##cbf_nomorearg@12"},
    };
    for (const row& r : rows) EXPECT_EQ(run(r.line), r.expected) << r.line;
    // The shared last name is the default of mode 0x300.
    run("FILE last");
    EXPECT_EQ(run("LASTF"), "1:" + d + "last.cmm");
}

TEST_F(args_words_test, WordsLeftOutQuotedAndTooLong) {
    struct row {
        const char* line;
        const char* expected;
    };
    const row rows[] = {
        {"WORD abc def", "abc|def"},
        {"WORD , def", "|def"},                       // a comma leaves it out
        {"RWORD , def", ",|def"},                     // not when required
        {"WORD abcdefgh", "abcdefgh|"},
        {"WORD abcdefghi", "##cbf_toolongspec@8"},    // at the word's start
        {"QWORD \"a b\" c", "a b|c"},
        {"QWORD \"a\"\"b\"", "a\"b|"},
        {"QWORD \"\"", "|"},
        {"BWORD `x y`z w", "x yz|w"},
        {"QWORD a\"b c\"d e", "ab cd|e"},
    };
    for (const row& r : rows) EXPECT_EQ(run(r.line), r.expected) << r.line;
}

TEST_F(args_words_test, DirectoryNames) {
    const std::string d = work.path;
    EXPECT_EQ(run("DIR sub/"), "1:" + d + "/sub");
    EXPECT_EQ(run("DIR ."), "1:" + d);
    EXPECT_EQ(run("DIR .."), "1:" + d.substr(0, d.rfind('/')));
    EXPECT_EQ(run("DIR ++"), "1:++");
    EXPECT_EQ(run("DIR -"), "1:-");
    EXPECT_EQ(run("DIR /"), "1:/");
    EXPECT_EQ(run("DIR"), "0:");
}

TEST_F(args_words_test, PreviewStopsInTheWordBeingTyped) {
    cmdline_event("FILE sta", 8, cmdline_sub_edit);
    const parse_element* top = parse_main_saved_top();
    EXPECT_EQ(arg_element_file_kind(top->element), 4);
    EXPECT_EQ(top->start, 3 + 5);
    EXPECT_TRUE(arg_world::got.empty());
    // The file kinds' softkey: the prompt alone when the name is required.
    std::vector<softkey_entry> labels;
    softkey_labels(labels);
    EXPECT_EQ(labels[0].text, " <file>  ");
    cmdline_event("OFILE ", 6, cmdline_sub_edit);
    softkey_labels(labels);
    EXPECT_EQ(labels[0].text, "  [ok]   ");
    EXPECT_EQ(labels[1].text, " <file>  ");
}

TEST_F(args_words_test, FileNameCompletionListsTheDirectory) {
    work.write("start.cmm", "");
    work.write("startup.cmm", "");
    work.write("stack.txt", "");
    std::filesystem::create_directory(work / "stdir");
    cmdline_event("FILE st", 7, cmdline_sub_edit);
    cmdline_event("FILE st", 7, cmdline_sub_complete);
    // Directories first, then the files of the kind's extension.
    ASSERT_EQ(completion().count, 3);
    EXPECT_EQ(choice_at(0), "stdir/");
    EXPECT_EQ(choice_at(1), "start.cmm");
    EXPECT_EQ(choice_at(2), "startup.cmm");
    cmdline_event("FILE st", 7, cmdline_sub_complete);
    EXPECT_EQ(cmdline().edit, "FILE stdir/");
    // One choice goes in at once.
    cmdline_event("FILE startu", 11, cmdline_sub_edit);
    cmdline_event("FILE startu", 11, cmdline_sub_complete);
    EXPECT_EQ(cmdline().edit, "FILE startup.cmm");
}

TEST_F(args_words_test, WildcardAsksForAFileAndRunsWithTheChoice) {
    EXPECT_TRUE(cmd_world::type("FILE st*"));
    // Nothing ran; the screen side was asked for the dialog.
    EXPECT_TRUE(arg_world::got.empty());
    ASSERT_TRUE(m.dialog_pending);
    EXPECT_EQ(m.dialog.mode, dialog_open);
    EXPECT_EQ(m.dialog.texts[0], "Browse Files");
    EXPECT_EQ(m.dialog.texts[1], work.path + "/st*.cmm");
    EXPECT_EQ(m.dialog.texts[3], "st*.cmm");
    EXPECT_TRUE(file_select().pending);
    // The answer replaces the wildcard word and the line runs again.
    std::vector<uint16_t> item;
    proto::item_request_answer(item, 1, "my file.cmm", true);
    window_events_reset();
    queue_deliver(item);
    event_take();
    window_event_dispatch();
    EXPECT_EQ(arg_world::got, std::vector<std::string>{"1:" + work.path + "/my file.cmm"});
    EXPECT_FALSE(file_select().pending);
    // A cancelled dialog runs nothing; a save name asks in save mode.
    arg_world::got.clear();
    cmd_world::type("SAVEF x?");
    EXPECT_EQ(m.dialog.mode, dialog_save);
    file_select_answer("");
    EXPECT_TRUE(arg_world::got.empty());
}

TEST_F(args_words_test, ArgumentPromptKeepsTheTextTypedForIt) {
    run("FILE first");
    EXPECT_STREQ(file_kind_last_name(file_kind_script).text, "first");
    // Lines run by program do not change it.
    cmd_execute("FILE second");
    EXPECT_STREQ(file_kind_last_name(file_kind_script).text, "first");
    // The prompt's softkey inserts it. A file name goes to none of the
    // argument histories (they hold expressions, addresses and ranges).
    static std::vector<std::string> added;
    added.clear();
    services().session.arg_history_add = [](int, const char* t) { added.emplace_back(t); };
    run("FILE \"third one\"");
    EXPECT_STREQ(file_kind_last_name(file_kind_script).text, "\"third one\"");
    EXPECT_EQ(added, std::vector<std::string>{});
    cmdline_event("FILE ", 5, cmdline_sub_edit);
    cmdline_event("FILE ", 5, cmdline_sub_softkey + 0);
    EXPECT_EQ(cmdline().edit, "FILE \"third one\"");
}

}  // namespace
}  // namespace ksx::test
