// Core tests with a screen side that decodes the real stream: the screen
// driver describes a screen (version, size), decodes every packet into a
// ScreenModel, keeps the packets for byte checks and a trace in the
// kestrel-headless format, and answers with queued input items.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/window_pages.h"
#include "screen/screen_content.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "core_fixture.h"
#include "proto/screen_decode.h"

namespace ksx::test {

struct decoding_screen {
    static inline int version = 68;
    static inline int cols = 120, lines = 50;
    // Graphic mode of the description (0: one-byte graphic cells).
    static inline int graphic_mode = 8;
    static inline proto::ScreenModel* model = nullptr;
    static inline std::vector<std::vector<uint8_t>> packets;
    static inline std::string trace;
    static inline int bad = 0;
    static void driver(const driver_request& req, driver_reply& reply, uint32_t&) {
        reply.set_length(0);
        if (req.op() == drv_op_info) {
            uint8_t d[370] = {};
            d[1] = uint8_t(version);
            d[64] = uint8_t(cols);
            d[65] = uint8_t(lines);
            d[66] = 8;
            d[67] = 16;
            d[77] = uint8_t(graphic_mode);
            d[88] = d[90] = 8;
            d[89] = d[91] = 16;
            reply.set_data(d, 369);
            return;
        }
        if (req.op() != 35) return;
        std::vector<uint8_t> p(req.operands(), req.operands() + req.operand_size());
        static const char digits[] = "0123456789abcdef";
        trace += "> ";
        for (uint8_t b : p) {
            trace += digits[b >> 4];
            trace += digits[b & 15];
        }
        trace += "\n";
        if (model && !proto::screen_decode(*model, p.data(), p.size()).ok) ++bad;
        packets.push_back(std::move(p));
        uint32_t state = 0;
        scripted_screen::driver(req, reply, state);
    }
};

// Runs a tool of tools/ (python) on the trace so far with the arguments
// behind the trace's path; its standard output, or "(failed)".
inline std::string run_trace_tool(const std::string& tool, const std::string& args = "") {
    char path[] = "/tmp/kestrel_traceXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "(failed)";
    close(fd);
    {
        std::ofstream f(path);
        f << "# kestrel screen trace\n" << decoding_screen::trace;
    }
    const std::string cmd = std::string("python3 ") + KESTREL_SOURCE_TREE + "/tools/" + tool + " " + path + " " + args;
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (pclose(p) != 0) out = "(failed)";
    } else {
        out = "(failed)";
    }
    std::remove(path);
    return out;
}

struct screen_test : core_test {
    proto::ScreenModel m;
    void SetUp() override {
        core_test::SetUp();
        decoding_screen::version = 68;
        decoding_screen::cols = 120;
        decoding_screen::lines = 50;
        decoding_screen::graphic_mode = 8;
        decoding_screen::packets.clear();
        decoding_screen::trace.clear();
        decoding_screen::bad = 0;
        decoding_screen::model = &m;
        proto::model_reset(m);
        driver_install(drv_screen, decoding_screen::driver);
        connect();
    }
    void TearDown() override {
        decoding_screen::model = nullptr;
        core_test::TearDown();
    }
    void connect() {
        win_system_init();
        window_pages_init();
        decoding_screen::packets.clear();
    }
    // A text window with `lines` lines of content written through the sink.
    window_record* open_text(const std::vector<std::string>& text, int fixed_lines = 1, uint32_t flags = wo_text8) {
        window_record* w = win_open(flags, 0, fixed_lines, 0, fixed_lines ? 1 : 0, 0);
        if (!w) return nullptr;
        win_select_region(region_scroll_all);
        out_attribute(0x0000);
        for (size_t y = 0; y < text.size(); ++y) {
            out_position(0, int(y));
            out_cstring(text[y].c_str());
            win_clear_to_eol(' ');
        }
        w->content_height = int32_t(text.size());
        size_t width = 1;
        for (const std::string& t : text) width = t.size() > width ? t.size() : width;
        w->content_width = int32_t(width);
        win_output_done();
        return w;
    }
};

}  // namespace ksx::test
