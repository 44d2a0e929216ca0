// The help viewer's link: the datagrams to the viewer's plug-in, their
// receipt check, the rendezvous file's port field, a loopback exchange
// between the sending and the listening end, the plug-in installed once
// without overwriting, and the screen side's decoding of the viewer
// messages into link messages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/pdf_link.h"
#include "proto/screen_proto.h"
#include "support/scratch_dir.h"
#include "proto/input_items.h"
#include "ui/common/gui_side.h"
#include "ui/common/help_viewer.h"
#include "ui/common/gui_pump.h"
#include "ui/common/input_events.h"

namespace ksx::test {
namespace {

using bytes = std::vector<uint8_t>;

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

struct pdf_link_test : ::testing::Test {
    scratch_dir dir;
    std::string old_temp;
    void SetUp() override {
        pdf_link_reset();
        if (const char* t = getenv("TEMP")) old_temp = t;
        setenv("TEMP", dir.path.c_str(), 1);
    }
    void TearDown() override {
        pdf_link_reset();
        if (old_temp.empty()) unsetenv("TEMP");
        else setenv("TEMP", old_temp.c_str(), 1);
    }
};

TEST_F(pdf_link_test, DatagramsCarryIdLengthDataAndCrc) {
    // Message 10 with path "a" and an empty destination: 3 data bytes, 20 in all.
    const bytes data = {'a', 0, 0};
    const bytes p = pdf_link_packet(pdf_msg_goto, data.data(), data.size());
    ASSERT_EQ(p.size(), 20u);
    EXPECT_EQ(bytes(p.begin(), p.begin() + 8), bytes(pdf_link_identifier, pdf_link_identifier + 8));
    EXPECT_EQ(p[8], pdf_msg_goto);
    EXPECT_EQ(bytes(p.begin() + 9, p.begin() + 13), (bytes{3, 0, 0, 0}));
    // The CRC-32 of "a\0\0" as zlib computes it (0x6B3E2A67... checked below
    // against the standard value of "123456789").
    const bytes nine = text_bytes("123456789");
    const bytes q = pdf_link_packet(1, nine.data(), nine.size());
    EXPECT_EQ(bytes(q.end() - 4, q.end()), (bytes{0x26, 0x39, 0xF4, 0xCB}));  // 0xCBF43926
    // 4,095 data bytes go, 4,096 do not.
    const bytes big(4096, 'x');
    EXPECT_EQ(pdf_link_packet(1, big.data(), 4095).size(), 4095u + 17u);
    EXPECT_TRUE(pdf_link_packet(1, big.data(), 4096).empty());
}

TEST_F(pdf_link_test, ReceiptCheckNamesWhatIsWrong) {
    const bytes data = text_bytes("path");
    bytes p = pdf_link_packet(12, data.data(), data.size());
    uint8_t id = 0;
    bytes got;
    EXPECT_EQ(pdf_link_check(p.data(), p.size(), &id, &got), pdf_check_ok);
    EXPECT_EQ(id, 12);
    EXPECT_EQ(got, data);
    bytes bad = p;
    bad[0] ^= 1;
    EXPECT_EQ(pdf_link_check(bad.data(), bad.size(), nullptr, nullptr), pdf_check_identifier);
    EXPECT_EQ(pdf_link_check(p.data(), p.size() - 1, nullptr, nullptr), pdf_check_length);
    bad = p;
    bad[13] ^= 1;
    EXPECT_EQ(pdf_link_check(bad.data(), bad.size(), nullptr, nullptr), pdf_check_crc);
    bad = p;
    bad[9] = 0xFF;  // a length beyond the datagram
    EXPECT_EQ(pdf_link_check(bad.data(), bad.size(), nullptr, nullptr), pdf_check_length);
    EXPECT_EQ(pdf_link_check(p.data(), 5, nullptr, nullptr), pdf_check_identifier);
}

TEST_F(pdf_link_test, RendezvousPortFieldIsTheNetworkOrderWord) {
    EXPECT_EQ(pdf_port_field_text(5000), "34835");
    EXPECT_EQ(pdf_port_from_field_text("34835"), 5000);
    EXPECT_EQ(pdf_port_from_field_text("348350000000"), 0);  // more than 16 bits in its first 10 characters
    EXPECT_EQ(pdf_port_from_field_text("junk"), 0);
    EXPECT_EQ(pdf_link_rendezvous_dir(), dir.path + "/");
}

TEST_F(pdf_link_test, SendingEndReachesTheListeningEndOnLoopback) {
    ASSERT_EQ(pdf_link_listen(0, pdf_link_rendezvous_name), 0);
    const uint16_t port = pdf_link().port;
    ASSERT_NE(port, 0);
    EXPECT_EQ(dir.read(pdf_link_rendezvous_name), pdf_port_field_text(port));
    // The listening end's socket is kept aside while a second state sends.
    pdf_link_state listener = pdf_link();
    pdf_link().socket = pdf_link().second = -1;
    ASSERT_EQ(pdf_link_open(), 0);
    EXPECT_EQ(pdf_link().port, port);
    const bytes data = text_bytes(std::string("/m/a.pdf") + '\0' + "dest" + '\0');
    EXPECT_EQ(pdf_link_send(pdf_msg_goto, data.data(), data.size()), int(data.size() + 17));
    pdf_link_close();
    pdf_link() = listener;
    uint8_t buf[8192];
    const int n = pdf_link_receive(buf, sizeof buf, 2000);
    ASSERT_EQ(n, int(data.size() + 17));
    uint8_t id = 0;
    bytes got;
    EXPECT_EQ(pdf_link_check(buf, size_t(n), &id, &got), pdf_check_ok);
    EXPECT_EQ(id, pdf_msg_goto);
    EXPECT_EQ(got, data);
    EXPECT_EQ(pdf_link_receive(buf, sizeof buf, 10), 0);  // time-out
}

TEST_F(pdf_link_test, MissingRendezvousFileDropsTheMessageWithAReport) {
    pdf_link().rendezvous_attempts = 2;
    pdf_link().rendezvous_wait_ms = 1;
    EXPECT_EQ(pdf_link_open(), -1);
    EXPECT_EQ(pdf_link().last_report,
              "Communication with the PDF viewer failed - check if plugin <kestrel.api> is started correctly!");
    EXPECT_EQ(pdf_link_send(pdf_msg_goto, nullptr, 0), -1);
}

TEST_F(pdf_link_test, PluginIsCopiedOnceAndNeverOverAnExistingOne) {
    std::filesystem::create_directories(dir / "src");
    std::filesystem::create_directories(dir / "viewer/plug_ins");
    dir.write("src/kestrel.api", "new plug-in");
    pdf_link().plugin_source = dir / "src";
    EXPECT_TRUE(pdf_plugin_install(dir / "viewer"));
    EXPECT_EQ(dir.read("viewer/plug_ins/kestrel.api"), "new plug-in");
    // Not again in this process, even into another folder.
    pdf_link().plugin_source = dir / "src";
    EXPECT_FALSE(pdf_plugin_install(dir / "other"));
    EXPECT_FALSE(std::filesystem::exists(dir / "other/plug_ins/kestrel.api"));
    // A fresh process does not overwrite what is there.
    pdf_link_reset();
    dir.write("viewer/plug_ins/kestrel.api", "old plug-in");
    pdf_link().plugin_source = dir / "src";
    EXPECT_FALSE(pdf_plugin_install(dir / "viewer"));
    EXPECT_EQ(dir.read("viewer/plug_ins/kestrel.api"), "old plug-in");
}

TEST_F(pdf_link_test, ViewerIsStartedWithoutAShell) {
    // A viewer that records its arguments: a file name with a quote and a
    // ';' reaches it as one argument and runs nothing.
    const std::string viewer = dir / "viewer.sh";
    dir.write("viewer.sh", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + dir.path + "/args.txt\"\n");
    std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
    setenv("KSX_PDF_VIEWER", viewer.c_str(), 1);
    const std::string manual = dir.path + "/a'b;touch " + dir.path + "/pwned.pdf";
    ASSERT_TRUE(pdf_viewer_start(manual, ""));
    // The viewer runs beside us: a busy machine may take seconds to start it.
    for (int i = 0; i < 3000 && dir.read("args.txt").empty(); ++i) usleep(10000);
    EXPECT_EQ(dir.read("args.txt"), "1\n" + manual + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned.pdf"));
    setenv("KSX_PDF_VIEWER", (dir / "missing-viewer").c_str(), 1);
    EXPECT_FALSE(pdf_viewer_start(manual, ""));
    EXPECT_EQ(pdf_link().last_report, pdf_no_viewer_text);
    // A viewer named in the configuration comes first.
    pdf_link().viewer_command = viewer;
    EXPECT_EQ(pdf_viewer_path(), viewer);
    pdf_link().viewer_command.clear();
    unsetenv("KSX_PDF_VIEWER");
}

TEST_F(pdf_link_test, ViewerCommandPlacesTheManualAndTheTopic) {
    using words = std::vector<std::string>;
    struct row {
        const char* command;
        const char* destination;
        const char* search;
        words expected;
    };
    const row rows[] = {
        {"evince", "", "", {"/m/a b.pdf"}},
        {"evince --named-dest=%d %f", "cmd.Break", "", {"--named-dest=cmd.Break", "/m/a b.pdf"}},
        {"evince --named-dest=%d %f", "", "", {"/m/a b.pdf"}},
        {"okular %f#%d", "x", "", {"/m/a b.pdf#x"}},
        {"\"/opt/pdf viewer/run\" -p \"two words\"", "x", "", {"-p", "two words", "/m/a b.pdf"}},
        {"show 100%% %f", "", "", {"100%", "/m/a b.pdf"}},
        // A search text is one argument, blanks and all; without a search
        // the word that holds it is left out.
        {"evince --named-dest=%d --find=%s %f", "", "break point", {"--find=break point", "/m/a b.pdf"}},
        {"evince --find=%s %f", "", "", {"/m/a b.pdf"}},
    };
    for (const row& r : rows) {
        pdf_link().viewer_command = r.command;
        EXPECT_EQ(pdf_viewer_arguments("/m/a b.pdf", r.destination, r.search), r.expected) << r.command;
        EXPECT_EQ(pdf_viewer_takes_destination(), std::string(r.command).find("%d") != std::string::npos)
            << r.command;
        EXPECT_EQ(pdf_viewer_takes_search(), std::string(r.command).find("%s") != std::string::npos) << r.command;
    }
    // The program is the first word, quoted when it holds blanks.
    const std::string viewer = dir / "my viewer";
    dir.write("my viewer", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir.path + "/args.txt\"\n");
    std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
    pdf_link().viewer_command = "\"" + viewer + "\" --named-dest=%d %f";
    EXPECT_EQ(pdf_viewer_path(), viewer);
    ASSERT_TRUE(pdf_viewer_start("/m/a.pdf", "", "cmd.Go"));
    for (int i = 0; i < 3000 && dir.read("args.txt").empty(); ++i) usleep(10000);
    EXPECT_EQ(dir.read("args.txt"), "--named-dest=cmd.Go\n/m/a.pdf\n");
    pdf_link().viewer_command.clear();
}

TEST_F(pdf_link_test, ViewerMessagesBecomeLinkMessages) {
    help_viewer_request r;
    const std::string goto_ops = std::string("/m/a.pdf") + '\0' + "dest" + '\0';
    ASSERT_TRUE(help_viewer_decode(proto::op_help_request, text_bytes(goto_ops), r));
    EXPECT_EQ(r.manual, "/m/a.pdf");
    EXPECT_EQ(r.topic, "dest");
    EXPECT_EQ(r.link_message, pdf_msg_goto);
    EXPECT_EQ(r.data, text_bytes(goto_ops));
    const std::string find_ops = std::string("\0\3\0", 3) + "/m/b.pdf" + '\0' + "text" + '\0';
    ASSERT_TRUE(help_viewer_decode(proto::op_help_request_at, text_bytes(find_ops), r));
    EXPECT_EQ(r.manual, "/m/b.pdf");
    EXPECT_EQ(r.search, "text");
    EXPECT_EQ(r.link_message, pdf_msg_find);
    const std::string at_ops = std::string("\4", 1) + "/m/c.pdf" + '\0' + "t" + '\0' + "p12" + '\0';
    ASSERT_TRUE(help_viewer_decode(proto::op_help_find, text_bytes(at_ops), r));
    EXPECT_EQ(r.manual, "/m/c.pdf");
    EXPECT_EQ(r.search, "t");
    EXPECT_EQ(r.link_message, pdf_msg_find_at);
    const std::string start_ops = std::string("/m/a.pdf") + '\0' + "/sys/" + '\0';
    ASSERT_TRUE(help_viewer_decode(proto::op_viewer_start, text_bytes(start_ops), r));
    EXPECT_EQ(r.plugin_dir, "/sys/");
    EXPECT_EQ(r.link_message, -1);
    ASSERT_TRUE(help_viewer_decode(proto::op_help_print, bytes{0, 1}, r));
    EXPECT_EQ(r.manual, "");
    EXPECT_EQ(r.link_message, pdf_msg_print);
    // Texts that run past the operands are refused.
    EXPECT_FALSE(help_viewer_decode(proto::op_help_request, text_bytes("/m/a.pdf"), r));
    EXPECT_FALSE(help_viewer_decode(proto::op_help_request_at, bytes{0, 1}, r));
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST_F(pdf_link_test, MissingViewerIsToldOnceUntilOneStarts) {
    // A help request sends several viewer messages; the user reads the
    // missing viewer once, in words that say how to choose one.
    gui_side s;
    s.pump.deliver = input_deliver_as_reply;
    s.gui.dispatch_state = dispatch_core_waits;
    s.settings.pdf_viewer = dir / "missing-viewer";
    const bytes goto_ops = text_bytes(std::string("/m/a.pdf") + '\0' + "dest" + '\0');
    auto told = [&] {
        int n = 0;
        for (const std::vector<uint16_t>& b : s.pending) n += !b.empty() && b[0] == proto::in_message_text;
        return n;
    };
    gui_help_viewer(s, proto::op_help_request, goto_ops);
    gui_help_viewer(s, proto::op_viewer_start, text_bytes(std::string("/m/a.pdf") + '\0'));
    EXPECT_EQ(told(), 1);
    EXPECT_EQ(pdf_link().last_report, pdf_no_viewer_text);
}

}  // namespace
}  // namespace ksx::test
