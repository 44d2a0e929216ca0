/*
 * Runs the core's pending dialog request, or the actions deferred until no request is pending, and
 * turns the outcome into input events. gui_run_pending_request folds the request's mode into a run
 * kind, calls the matching function of the request_dialogs table and posts what the answer_
 * functions build. File and folder requests first pass through file_request_of, which works out
 * directory, name and filters. The view's dialogs are reached through that table alone, so the
 * rules here need no toolkit.
 */
#include "ui/common/ui_requests.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/bytes.h"
#include "proto/input_items.h"
#include "ui/common/gui_side.h"
#include "ui/common/input_events.h"

namespace ksx {
namespace {

// Texts of a file request (message 22, kinds 1/2/8 and their forms).
enum : int { text_title = 0, text_path = 1, text_default_ext = 2, text_ext = 3 };

std::string without_dot(const std::string& e) { return !e.empty() && e[0] == '.' ? e.substr(1) : e; }
// An empty extension stays empty, so the pattern built from it is "*" and not "*.".
std::string with_dot(const std::string& e) { return e.empty() || e[0] == '.' ? e : "." + e; }

// The error_code form reports failure without throwing; the result is then empty.
std::string working_dir() {
    std::error_code ec;
    const std::string d = std::filesystem::current_path(ec).string();
    return ec ? std::string() : d;
}

}  // namespace

file_request file_request_of(const proto::msg_dialog_request& d, const std::string& working_dir) {
    file_request r;
    r.title = d.texts[text_title];
    const std::string& path = d.texts[text_path];
    // With working directory "/home/u", "src/a.cmm" gives directory "/home/u/src/" and name
    // "a.cmm", and a bare "a.cmm" gives "/home/u/". The slash stays with the directory, so
    // "/a.cmm" still yields "/".
    const size_t cut = path.rfind('/');
    std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    r.name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (dir.empty() || dir[0] != '/') {
        std::string base = working_dir;
        // An empty base gets no slash, as that would turn the relative "src/" into "/src/".
        if (!base.empty() && base.back() != '/') base += '/';
        dir = base + dir;
    }
    r.directory = dir;
    r.default_extension = without_dot(d.texts[text_default_ext]);
    // The last text is an extension or already a pattern ("*.cmm").
    const std::string& last = d.texts[text_ext];
    const std::string ext = !last.empty() && last[0] == '*' ? last : "*" + with_dot(last);
    const std::string def = "*" + with_dot(d.texts[text_default_ext]);
    // The name itself, the extension asked for, the default one, and every
    // file ("*": "*.*" would miss names without a dot here).
    r.filters.push_back({"Current (" + r.name + ")", r.name});
    r.filters.push_back({"Extension (" + ext + ")", ext});
    r.filters.push_back({"Default (" + def + ")", def});
    r.filters.push_back({"All Files (*)", "*"});
    return r;
}

std::string file_filter_text(const file_request& r) {
    std::string t;
    for (const auto& f : r.filters) {
        if (!t.empty()) t += ";;";
        // Only the label is joined, since Qt takes the pattern from its parentheses.
        t += f.first;
    }
    return t;
}

uint8_t request_run_kind(uint8_t mode) {
    switch (mode) {
        case request_save:
        case request_save_alt: return request_save;
        case request_yes_no_cancel:
        case request_colour:
        case request_print:
        case request_yes_no:
        case request_warning: return mode;
        case request_folder:
        case request_folder_alt: return request_folder;
        default: return request_open;  // 1, 17 and every other kind
    }
}

std::vector<uint16_t> answer_path(uint8_t run_kind, const std::string& path) {
    std::vector<uint16_t> ev;
    proto::item_request_answer(ev, run_kind, path.substr(0, 254), true);
    return ev;
}

std::vector<uint16_t> answer_box(uint8_t box) {
    std::vector<uint16_t> ev;
    // The answer kind is 3 for every box, also when the request was of kind 6 or 7.
    proto::item_request_answer(ev, request_yes_no_cancel, std::string(1, char(box)), false);
    return ev;
}

std::vector<uint16_t> answer_colour(uint8_t index, uint32_t rgb) {
    // Byte 0 is the index, then each colour part takes four bytes, low byte first: 1 + 3 * 4 = 13.
    // For 0x004080 the parts 0x00, 0x40 and 0x80 land at offsets 1, 5 and 9.
    uint8_t data[13] = {};
    data[0] = index;
    put_u32le(data + 1, (rgb >> 16) & 0xFF);
    put_u32le(data + 5, (rgb >> 8) & 0xFF);
    put_u32le(data + 9, rgb & 0xFF);
    std::vector<uint16_t> ev;
    // The explicit length matters: the data holds zero bytes, at which a plain C string would end.
    proto::item_request_answer(ev, request_colour, std::string(reinterpret_cast<const char*>(data), sizeof data), false);
    return ev;
}

std::vector<uint16_t> answer_print(bool ok, const uint8_t metrics[8]) {
    std::string data(1, char(ok ? 1 : 0));
    if (ok) data.append(reinterpret_cast<const char*>(metrics), 8);
    std::vector<uint16_t> ev;
    proto::item_request_answer(ev, request_print, data, false);
    return ev;
}

uint8_t box_answer_for(uint8_t run_kind, uint8_t pressed) {
    if (run_kind == request_warning) return answer_cancel;  // OK answers 1
    if (pressed == answer_yes || pressed == answer_no) return pressed;
    return answer_cancel;
}

void page_metrics_bytes(int columns, int lines, uint8_t out[8]) {
    // Clamps before narrowing, as a bare cast would turn 300 columns into 44.
    auto cap = [](int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    const uint8_t rest[6] = {24, 24, 24, 1, 24, 24};
    out[0] = cap(columns);
    out[1] = cap(lines);
    for (int i = 0; i < 6; ++i) out[2 + i] = rest[i];
}

void gui_run_pending_request(gui_side& s, request_deferred& deferred, const request_dialogs& d) {
    // While the link is waited for, the flag stays set and a later call sends the event.
    if (s.update_ack && !s.link_wait_service) {
        s.update_ack = false;
        event_update_done(s);
    }
    if (!s.model.dialog_pending) {
        // Each deferred action is cleared before it runs, so a nested call made from inside it
        // does not repeat it. While a request is pending they all stay in deferred for a later
        // call.
        if (deferred.redraw != redraw_none) {
            const bool full = deferred.redraw == redraw_full;
            deferred.redraw = redraw_none;
            // The size report goes out for both redraw values and precedes the full redraw.
            d.report_size(s);
            if (full) d.redraw_all(s);
        }
        if (deferred.editor_window >= 0) {
            const int w = deferred.editor_window;
            deferred.editor_window = -1;
            d.editor_text(s, w);
        }
        if (deferred.focus_command_line) {
            deferred.focus_command_line = false;
            d.focus_command_line(s);
        }
        if (deferred.viewer_message_pending) {
            deferred.viewer_message_pending = false;
            event_message_text(s, deferred.viewer_message);
        }
        return;
    }
    // One request at a time: taken away before its dialog runs, so a wait
    // inside the dialog's loop does not run it again.
    const proto::msg_dialog_request req = s.model.dialog;
    // req is a copy, so it stays intact if a new request overwrites s.model.dialog while the
    // dialog is up.
    s.model.dialog_pending = false;
    const uint8_t kind = request_run_kind(req.mode);
    std::vector<uint16_t> ev;
    switch (kind) {
        case request_yes_no_cancel:
        case request_yes_no:
        case request_warning: {
            // Texts: the caption first (empty: the main window's), the
            // question last.
            const uint8_t pressed = d.box(s, kind, req.texts[3], req.texts[0]);
            ev = answer_box(box_answer_for(kind, pressed));
            break;
        }
        case request_colour: {
            // The palette entry travels as its decimal text.
            const int index = std::atoi(req.texts[0].c_str()) & 0xFF;
            const bool has = index < palette_size;
            uint32_t rgb = 0;
            if (d.colour(s, index, has, has ? s.settings.palette.entries[index].colour : 0, rgb))
                ev = answer_colour(uint8_t(index), rgb);
            break;
        }
        case request_print: {
            uint8_t metrics[8] = {};
            const bool ok = d.print(s, metrics);
            ev = answer_print(ok, metrics);
            break;
        }
        case request_folder: {
            const file_request r = file_request_of(req, working_dir());
            std::string path;
            // An empty path is what tells the core of a cancel, so anything the dialog left in it
            // is removed.
            if (!d.folder(s, r, path)) path.clear();
            ev = answer_path(kind, path);
            break;
        }
        // Only open and save get here, because request_run_kind turns unknown modes into open.
        default: {
            const file_request r = file_request_of(req, working_dir());
            std::string path;
            if (!d.file(s, r, kind == request_save, path)) path.clear();
            ev = answer_path(kind, path);
            d.focus_command_line(s);
            break;
        }
    }
    // A cancelled colour dialog leaves ev empty and posts nothing; the other kinds build an answer
    // on cancel too.
    if (!ev.empty()) input_post(s, ev);
    d.idle_timer_stop(s);
}

void editor_send_text(gui_side& s, int window, const std::string& text, bool changed) {
    if (!changed) {
        event_edit_text(s, window, 0xFFFFFFFFu, "");
        return;
    }
    std::string t;
    t.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before LF goes; a lone CR, or one at the very end, is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        t += text[i];
    }
    // Offsets count bytes after the CRs are gone. 10,000 bytes travel as pieces at 0 and 4096, a
    // remainder of 1,808 at 8192 and the empty end piece at 10000; empty text sends just the end
    // piece, at 0.
    size_t at = 0;
    for (; t.size() - at >= editor_piece_bytes; at += editor_piece_bytes)
        event_edit_text(s, window, uint32_t(at), t.substr(at, editor_piece_bytes));
    if (at < t.size()) event_edit_text(s, window, uint32_t(at), t.substr(at));
    event_edit_text(s, window, uint32_t(t.size()), "");
}

}  // namespace ksx
