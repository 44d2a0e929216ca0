#include "ui/headless/headless_side.h"

#include <cstring>
#include <iostream>

#include "core/bytes.h"
#include "core/host.h"
#include "core/input_queue.h"
#include "ui/proto/input_items.h"
#include "ui/proto/screen_decode.h"

namespace ksx {
namespace {

headless_state g_hl;

constexpr int headless_version = 68;
constexpr int headless_cols = 120;
constexpr int headless_lines = 50;

// Moves the pending items into a reply.
void reply_items(driver_reply& reply) {
    const size_t max_words = reply.capacity / 2;
    const size_t n = g_hl.pending.size() < max_words ? g_hl.pending.size() : max_words;
    for (size_t i = 0; i < n; ++i) put_u16le(reply.data() + 2 * i, g_hl.pending[i]);
    reply.set_length(2 * n);
    g_hl.pending.erase(g_hl.pending.begin(), g_hl.pending.begin() + long(n));
}

void describe(driver_reply& reply) {
    uint8_t d[400] = {};
    d[1] = headless_version;
    d[64] = headless_cols;
    d[65] = headless_lines;
    d[66] = 8;
    d[67] = 16;
    d[88] = 8;
    d[89] = 16;
    d[90] = 8;
    d[91] = 16;
    const char text[] = "headless";
    std::memcpy(d + 369, text, sizeof text);
    reply.set_data(d, 369 + sizeof text);
}

// Reads the next input line; at the end of the input the main window is
// closed, which ends the system once no script runs.
int headless_wait(int) {
    if (!g_hl.pending.empty()) return 1;
    std::string line;
    while (g_hl.input && !g_hl.input_ended) {
        if (!std::getline(*g_hl.input, line)) {
            g_hl.input_ended = true;
            break;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '@') {
            if (!headless_directive(line)) *g_hl.err << "kestrel-headless: unknown directive " << line << "\n";
            if (!g_hl.pending.empty()) return 1;
            continue;
        }
        headless_type_line(line);
        return 1;
    }
    if (g_hl.input_ended && !g_hl.quit_sent) {
        g_hl.quit_sent = true;
        g_hl.pending.push_back(item_quit_request);
    }
    return 1;
}

int headless_pump() { return 1; }

void headless_area_line(const char* text, const char* key, int mark_begin, int) {
    std::ostream& o = *g_hl.out;
    if (g_hl.options.keys && key) {
        o << key;
        if (mark_begin >= 0) o << " @" << mark_begin;
        o << "\n";
    } else {
        o << text << "\n";
    }
    o.flush();
}

void headless_box(const char* text) { *g_hl.err << text << "\n"; }

}  // namespace

const char* const headless_usage =
    "usage: kestrel-headless [--keys] [--trace FILE] [--input FILE] [-c config.ksx] [startup.cmm [args...]]\n"
    "\n"
    "Runs KESTREL without a window system. Every line of message area 0 goes\n"
    "to standard output. Input lines (standard input, or FILE) are typed into\n"
    "the command line and executed; the program ends at the end of the input\n"
    "once no script is running, or at QUIT.\n"
    "\n"
    "  --keys     show message keys instead of their texts (with @column for\n"
    "             command-line errors)\n"
    "  --trace F  write every screen packet to F: one line per packet, '>'\n"
    "             and the bytes behind the operation byte in hex; '#' lines\n"
    "             are comments (each @dump is marked)\n"
    "  --input F  read the input lines from F\n"
    "\n"
    "Directives:\n"
    "  @dump      print the screen model: message line, status fields,\n"
    "             softkeys and command line when set, and every open window\n"
    "             with its title, size and visible lines\n";

headless_state& headless() { return g_hl; }

void headless_reset() {
    g_hl = headless_state{};
    g_hl.input = &std::cin;
    g_hl.out = &std::cout;
    g_hl.err = &std::cerr;
}

void headless_type_line(const std::string& text) {
    // 0x6202: text length, caret at the end, sub-code 1 (execute).
    proto::item_command_text(g_hl.pending, text, uint16_t(text.size()), 1);
}

bool headless_directive(const std::string& line) {
    const std::string word = line.substr(0, line.find(' '));
    if (word == "@dump") {
        if (g_hl.trace) *g_hl.trace << "# @dump\n";
        *g_hl.out << proto::model_dump(g_hl.model);
        g_hl.out->flush();
        return true;
    }
    return false;
}

void headless_screen_packet(const uint8_t* messages, size_t size) {
    if (g_hl.trace) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(size * 2 + 2);
        hex += "> ";
        for (size_t i = 0; i < size; ++i) {
            hex += digits[messages[i] >> 4];
            hex += digits[messages[i] & 15];
        }
        *g_hl.trace << hex << "\n";
    }
    const proto::decode_result r = proto::screen_decode(g_hl.model, messages, size);
    if (!r.ok) {
        ++g_hl.bad_packets;
        *g_hl.err << "kestrel-headless: screen packet dropped: " << r.what << " (opcode " << r.opcode << " at offset "
                  << r.offset << ")\n";
    }
}

void headless_install_hooks() {
    host_interface& h = host();
    h.wait_message = headless_wait;
    h.pump_messages = headless_pump;
    h.area_line = headless_area_line;
    h.warning_box = headless_box;
    h.config_error_box = headless_box;
}

void headless_screen_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    reply.set_length(0);
    switch (req.op()) {
        case 0:
        case 1:
        case 2: return;
        case 3: describe(reply); return;
        case 35:
            headless_screen_packet(req.operands(), req.operand_size());
            reply_items(reply);
            return;
        case 32:
        case 33: reply_items(reply); return;
        case 254: {
            const char* t = reinterpret_cast<const char*>(req.operands());
            *g_hl.err << std::string(t, strnlen(t, req.operand_size())) << "\n";
            return;
        }
        case 255: {
            const char* t = reinterpret_cast<const char*>(req.operands());
            *g_hl.err << std::string(t, strnlen(t, req.operand_size())) << "\n";
            return;
        }
        default: return;
    }
}

}  // namespace ksx
