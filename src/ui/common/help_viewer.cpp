#include "ui/common/help_viewer.h"

#include <cstring>

#include "platform/pdf_link.h"
#include "proto/screen_proto.h"
#include "ui/common/gui_side.h"
#include "ui/common/input_events.h"

namespace ksx {

namespace {

// The NUL-terminated text at `at`; false when it runs past the end.
bool text_at(const std::vector<uint8_t>& b, size_t& at, std::string& out) {
    if (at >= b.size()) return false;
    const uint8_t* p = b.data() + at;
    const size_t n = strnlen(reinterpret_cast<const char*>(p), b.size() - at);
    if (at + n >= b.size()) return false;
    out.assign(reinterpret_cast<const char*>(p), n);
    at += n + 1;
    return true;
}

void report(gui_side& s, const std::string& text) {
    if (!text.empty()) event_message_text(s, text);
}

}  // namespace

bool help_viewer_decode(uint8_t op, const std::vector<uint8_t>& b, help_viewer_request& out) {
    out = help_viewer_request{};
    size_t at = 0;
    switch (op) {
    case proto::op_help_request:
        if (!text_at(b, at, out.manual)) return false;
        text_at(b, at, out.topic);
        out.link_message = pdf_msg_goto;
        break;
    case proto::op_help_request_at:
        at = 3;
        if (!text_at(b, at, out.manual)) return false;
        text_at(b, at, out.search);
        out.link_message = pdf_msg_find;
        break;
    case proto::op_viewer_start:
        if (!text_at(b, at, out.manual)) return false;
        text_at(b, at, out.plugin_dir);
        return true;
    case proto::op_help_print:
        if (b.size() < 2) return false;
        out.link_message = pdf_msg_print;
        break;
    case proto::op_help_find:
        at = 1;
        if (!text_at(b, at, out.manual)) return false;
        text_at(b, at, out.search);
        out.link_message = pdf_msg_find_at;
        break;
    default: return false;
    }
    out.data = b;
    return true;
}

void gui_help_viewer(gui_side& s, uint8_t op, const std::vector<uint8_t>& operands) {
    if (op == proto::op_viewer_dde) {
        report(s, pdf_no_viewer_text);
        return;
    }
    help_viewer_request r;
    if (!help_viewer_decode(op, operands, r)) return;
    pdf_link_state& link = pdf_link();
    link.last_report.clear();
    link.viewer_command = s.settings.pdf_viewer;
    if (!pdf_viewer_start(r.manual, r.plugin_dir, r.topic, r.search)) {
        // No viewer: nothing is sent, and the user hears it once (a help
        // request sends several messages) until a viewer is found.
        if (pdf_viewer_path().empty()) {
            if (!link.no_viewer_told) report(s, link.last_report);
            link.no_viewer_told = true;
            return;
        }
        // A viewer that did not start still gets the message (it may be
        // running already).
        report(s, link.last_report);
    }
    if (r.link_message < 0) return;
    // A viewer given the topic on its command line opened the manual there.
    if (!r.topic.empty() && pdf_viewer_takes_destination()) return;
    // One given the search text on its command line searched the manual.
    if (!r.search.empty() && pdf_viewer_takes_search()) return;
    if (pdf_link_open() != 0) {
        report(s, link.last_report);
        return;
    }
    pdf_link_send(uint8_t(r.link_message), r.data.data(), r.data.size());
    pdf_link_close();
}

}  // namespace ksx
