// The TERM command group: settings for terminals opened later, opening and
// closing terminals, host-file and pipe attachments, data sent to the
// target, and the expression function TERM.LINE.
#include "hostcmd/term/term_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/functions.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "hostcmd/term/term.h"
#include "hostcmd/term/term_window.h"

namespace ksx {

namespace {

// The single state of the command group, handed out by term(). Its services are installed at
// start-up and outlive term_reset, while the settings and slots are replaced there.
term_state g_term_commands;

// Open flags for host_pipe_open. PREAD passes the read bit, PWRITE the write bit and PIPE both,
// and pipe_always goes along in each of the three calls.
enum : uint32_t {
    pipe_read = 0x1000000,
    pipe_write = 0x2000000,
    pipe_always = 0x80000000,
};

// --- method keywords -----------------------------------------------------------------------

// Positions in method_table (the offered state is switched by them).
enum method_row : int {
    // Counting starts at 1 because the header record takes position 0. The names must stay in step
    // with the rows below: mr_dcc4a is 17, the COMM4A row. A row inserted in the middle without
    // its name here would make offer_methods switch the wrong method.
    mr_singlee = 1,
    mr_buffere,
    mr_singlec,
    mr_bufferc,
    mr_singles,
    mr_buffers,
    mr_qsl,
    mr_qsl_special,
    mr_serial,
    mr_chorus,
    mr_sim,
    mr_virtio,
    mr_com,
    mr_jtag_special,
    mr_dcc,
    mr_dcc3,
    mr_dcc4a,
};

// The matched value becomes settings.method, and the rest of the code tests its tmb_ bits, so the
// word decides both the address scheme and the transport. QSL and SPECIAL occur in more than one
// row; these rows start inactive and offer_methods enables at most one of the QSL, QSL SPECIAL and
// SERIAL rows.
constexpr command_record method_table[] = {
    cmd_header(),
    cmd_value({"SE", "SINGLEE"}, tmw_singlee).label(" SingleE "),
    cmd_value({"BE", "BUFFERE"}, tmw_buffere).label(" BufferE "),
    cmd_value({"SC", "SINGLEC"}, tmw_singlec).label(" SingleC "),
    cmd_value({"BC", "BUFFERC"}, tmw_bufferc).label(" BufferC "),
    cmd_value({"SS", "SINGLES"}, tmw_singles).label(" SingleS "),
    cmd_value({"BS", "BUFFERS"}, tmw_buffers).label(" BufferS "),
    cmd_value("QSL", tmw_qsl).label("   QSL   ").starts_inactive(),
    cmd_value({"SPECIAL", "QSL"}, tmw_qsl_special).label("   QSL   ").starts_inactive(),
    cmd_value({"SPECIAL", "SERIAL"}, tmw_serial).label(" SERIAL  ").starts_inactive(),
    cmd_value("CHORUS", tmw_chorus).label(" CHORUS  ").starts_inactive(),
    cmd_value("SIM", tmw_sim).label("   SIM   ").starts_inactive(),
    cmd_value("VIRTIO", tmw_virtio).label(" VIRTIO  ").starts_inactive(),
    cmd_value("COM", tmw_com).label("   COM   "),
    cmd_value({"SPECIAL", "JTAG"}, 0x44A).starts_inactive(),
    // The debug data channel, one byte or four per word: offered where the
    // target back-end serves that channel.
    cmd_value({"COMM", "DCC"}, tmw_dcc).label("   DCC   ").starts_inactive(),
    cmd_value({"COMM3", "DCC3"}, 0x844E).starts_inactive(),
    cmd_value({"COMM4A", "DCC4A"}, tmw_dcc4a).label("  DCC4A  ").starts_inactive(),
    // Methods of probes this system does not drive: never offered.
    cmd_value({"COMM4B", "DCC4B"}, 0x444E).starts_inactive(),
    cmd_value({"COMM7", "DCC7"}, 0x1844C).starts_inactive(),
    cmd_value("ARMSWI", 0x100008).starts_inactive(),
    cmd_value("MMDSPIO", 0x200448).starts_inactive(),
    cmd_value("ZSPIO", 0x100008).starts_inactive(),
    cmd_value("MSLIO", 0x100008).param(0x100008).starts_inactive(),
    cmd_end(),
};

// The values are copied into each terminal when it opens, where they also decide between text and
// binary host files. The order of rows is free, but term_settings_text indexes its own name list
// by these values.
constexpr command_record mode_table[] = {
    cmd_value("ASCII", tdm_ascii),
    cmd_value("STRING", tdm_string),
    cmd_value("RAW", tdm_raw),
    cmd_value("HEX", tdm_hex),
    cmd_value("VT100", tdm_vt100),
    cmd_end(),
};

// First of four optional keyword tables that method_cmd tries in a fixed order after the baud
// rate. The number in each row is stored as it stands in the serial settings.
constexpr command_record data_bits_table[] = {
    cmd_header(),
    cmd_value("5", 5),
    cmd_value("6", 6),
    cmd_value("7", 7),
    cmd_value("8", 8),
    cmd_end(),
};
// The values double as indexes into the parity names in term_method_name, so 3 must remain SPACE
// and 4 MARK in both places.
constexpr command_record parity_table[] = {
    cmd_header(),
    cmd_value("NONE", 0),
    cmd_value("EVEN", 1),
    cmd_value("ODD", 2),
    cmd_value("SPACE", 3),
    cmd_value("MARK", 4),
    cmd_end(),
};
constexpr command_record stop_table[] = {
    cmd_header(),
    cmd_value("1STOP", 1),
    cmd_value("2STOP", 2),
    cmd_end(),
};
// XONXOFF is 4, not 3, so term_method_name compares the values one by one instead of indexing a
// list with them.
constexpr command_record handshake_table[] = {
    cmd_header(),
    cmd_value("NONE", 0),
    cmd_value("RTSCTS", 1),
    cmd_value("DTRDSR", 2),
    cmd_value("XONXOFF", 4),
    cmd_end(),
};

// False while a line is merely parsed for preview. Most handlers learn this from the result of
// args_end; the on/off handlers need this test because args_on_off_end finishes the line for them.
bool executing() { return interp().execute_mode != exec_preview; }

uint32_t hardware_flags(const term_state& s) { return s.services.hardware_flags(s.services.context); }

// CHORUS once TERM.METHOD was used; one of VIRTIO, SIM, QSL SPECIAL,
// SERIAL or QSL by the hardware-flag word.
void offer_methods(term_state& s) {
    // Read again on each call, since the rows offered must follow the present hardware and not the
    // state at an earlier command.
    const uint32_t hw = hardware_flags(s);
    cmd_table_set_invalid_at(method_table, mr_chorus, 0);
    // All five are withdrawn first, because the table keeps its state between calls and a method
    // offered for earlier hardware would otherwise stay selectable.
    for (int r : {mr_qsl, mr_qsl_special, mr_serial, mr_sim, mr_virtio}) cmd_table_set_invalid_at(method_table, r, 1);
    // The order sets the priority, and at most one row is enabled. With both thf_virtio and
    // thf_serial set, VIRTIO is offered and SERIAL stays withdrawn.
    if (hw & thf_virtio) cmd_table_set_invalid_at(method_table, mr_virtio, 0);
    else if (hw & thf_sim) cmd_table_set_invalid_at(method_table, mr_sim, 0);
    else if (hw & thf_qsl_special) cmd_table_set_invalid_at(method_table, mr_qsl_special, 0);
    else if (hw & thf_serial) cmd_table_set_invalid_at(method_table, mr_serial, 0);
    else if (hw & thf_qsl) cmd_table_set_invalid_at(method_table, mr_qsl, 0);
    // Independent of the chain above: DCC and DCC4A are switched together and can be offered
    // beside any of those methods. The DCC3 row is not touched and keeps its initial inactive
    // state.
    const bool channel = s.services.debug_channel_present(s.services.context);
    for (int r : {mr_dcc, mr_dcc4a}) cmd_table_set_invalid_at(method_table, r, channel ? 0 : 1);
}

// An address argument; false when left out.
bool read_address(address_value& out) {
    // Asks for an address but accepts an empty argument too. When nothing was given, the output is
    // left untouched, so callers that start from a zeroed address still hold it afterwards.
    const uint32_t type = args_value_checked(uint32_t(av_address) | uint32_t(tm_empty));
    if (!(type & tm_address)) return false;
    out = par_result().value.adr;
    return true;
}

// The addresses of a terminal for its method: the channel numbers, the
// given ones or the defaults.
void channel_addresses(const term_state&, address_value& receive, address_value& send) {
    // Receive is channel 0 and send is channel 1, both in the channel class. term_open stores the
    // same pair, which is why later commands can find the terminal without any address being
    // typed.
    receive = address_value{};
    send = address_value{};
    receive.offset = 0;
    send.offset = 1;
    receive.mode = send.mode = term_channel_class;
}

bool channels(const term_state& s) { return s.settings.method & tmb_channels; }

// Whether the next argument is a terminal address: never for channel
// methods or a quoted word; with default addresses only a word with an
// access class ("D:0x100"), so that the data or the file name may follow
// the command at once.
bool address_follows(const term_state& s) {
    // This only peeks at the line through a local pointer. The scan position stays where it is, so
    // whichever parser comes next still sees the whole word.
    if (channels(s)) return false;
    const char* p = interp().buffer + interp().scan;
    while (*p == ' ') ++p;
    if (*p == '"' || *p == '\'' || *p == 0) return false;
    if (!s.settings.defaults_present) return true;
    // Skips the leading letters and expects a colon after at least one of them. "D:0x100" stops at
    // the colon and counts as an address; "hello" has no colon and "0x100" starts with a digit, so
    // both are left for the data or file name and the defaults apply. The cast is needed because
    // isalpha is undefined for negative char values.
    const char* q = p;
    while (std::isalpha(static_cast<unsigned char>(*q))) ++q;
    return q > p && *q == ':';
}

// Offset and access class alone decide, so both sides must have gone through resolve_class or come
// from channel_addresses. An unresolved class would miss a terminal that was opened with the
// resolved one.
bool same_address(const address_value& a, const address_value& b) { return a.offset == b.offset && a.mode == b.mode; }

// [<send address>] of the attachment commands (default: the second
// default address).
term_record* terminal_by_send(term_state& s) {
    // The search also runs in preview, so a missing terminal is returned as null and not raised
    // here. Callers finish the line with args_end first and then call need().
    address_value a{};
    const bool given = address_follows(s) && read_address(a);
    if (!given) {
        if (channels(s)) {
            address_value r;
            channel_addresses(s, r, a);
        } else if (s.settings.defaults_present) {
            // No resolve_class here: method_cmd already resolved the defaults before storing them.
            a = s.settings.default_send;
        }
    } else {
        s.services.resolve_class(s.services.context, a);
    }
    term_record* t = term_find_by_send(s, a);
    return t;
}

// Mirror image of terminal_by_send for commands that deal with data coming from the target. The
// same address rules apply, but the default and the channel number are those of the receive side.
term_record* terminal_by_receive(term_state& s) {
    address_value a{};
    const bool given = address_follows(s) && read_address(a);
    if (!given) {
        if (channels(s)) {
            address_value w;
            channel_addresses(s, a, w);
        } else if (s.settings.defaults_present) {
            a = s.settings.default_receive;
        }
    } else {
        s.services.resolve_class(s.services.context, a);
    }
    return term_find_by_receive(s, a);
}

// Callers dereference the pointer straight afterwards, so they rely on raise_message not
// returning. It must come after the preview check, or a half-typed line would already raise the
// message.
void need(term_record* t) {
    if (!t) raise_message("#emu_nosuchterm");
}

// May be called any number of times: the hook is added just when it is not in the list yet. The
// direct call at the end polls at once, so a new attachment or terminal need not wait for the next
// round.
void install_hook(term_state& s) {
    if (poll_hook_find(term_poll_hook) < 0) poll_hook_add(term_poll_hook);
    s.hook_installed = true;
    term_poll_hook(0);
}

// Both nullptr and file_none stand for "no file" and must not reach file_close. Calling this with
// nothing attached is harmless, since each field is tested and then set back to its empty value.
void close_input(term_record& t) {
    if (t.input_file && t.input_file != file_none) file_close(t.input_file);
    t.input_file = nullptr;
    t.input_line.clear();
    if (t.input_pipe >= 0) {
        // A pipe opened by TERM.PIPE has one handle in both fields, and the output side owns it.
        // Here the input merely forgets the handle; close_output closes it, so it is closed once
        // whichever of the two runs first.
        if (!t.shared_pipe) pipe_close(t.input_pipe, 0);
        t.input_pipe = -1;
    }
}

void close_output(term_record& t) {
    if (t.log_file && t.log_file != file_none) {
        // Text collected for a line that has not ended yet is written out before the file closes;
        // otherwise the last, unfinished line of the log would be lost.
        if (!t.log_pending.empty()) file_write_line(t.log_file, t.log_pending.c_str());
        file_close(t.log_file);
    }
    t.log_pending.clear();
    t.log_file = nullptr;
    if (t.output_pipe >= 0) {
        pipe_close(t.output_pipe, 0);
        t.output_pipe = -1;
        // The input field held the same handle, which is now closed. Clearing it keeps later reads
        // and close_input away from a dead handle.
        if (t.shared_pipe) t.input_pipe = -1;
    }
    t.shared_pipe = false;
}

// RAW and HEX terminals get no text flag, so their files are opened as binary; the other modes use
// text files. The mode is the one the terminal was opened with, not the current TERM.Mode setting.
uint32_t text_or_binary(const term_record& t) { return t.mode == tdm_raw || t.mode == tdm_hex ? 0u : uint32_t(FILE_TEXT); }

// --- command handlers --------------------------------------------------------------------------

void open_cmd(const cmd_call& call) {
    term_state& s = term();
    address_value r{}, w{};
    bool have = false;
    // VIEW and GATE take both addresses or none; a receive address without a send address is an
    // error. Nothing follows the addresses on the line, so address_follows is not needed to tell
    // them from other words.
    if (!channels(s) && read_address(r)) {
        if (!read_address(w)) raise_cmd_error("##cbf_morearg");
        have = true;
    }
    if (args_end() == exec_preview) return;
    if (channels(s)) {
        term_open(s, nullptr, nullptr, call.rec.value == 1);
        return;
    }
    if (!have) {
        // Methods without channel numbers need addresses from somewhere: the line, or the pair
        // stored by TERM.METHOD. The record value, 1 for GATE and 0 for VIEW, becomes the gate
        // argument of term_open.
        if (!s.settings.defaults_present) raise_cmd_error("##cbf_morearg");
        r = s.settings.default_receive;
        w = s.settings.default_send;
    }
    term_open(s, &r, &w, call.rec.value == 1);
}

void read_cmd(const cmd_call& call) {
    term_state& s = term();
    // Looked up by send address because the file or pipe supplies what is sent to the target.
    term_record* t = terminal_by_send(s);
    std::string name;
    args_file_name(name, file_kind_plain | fname_required);
    if (args_end() == exec_preview) return;
    need(t);
    // The old source goes before the new one is opened, so a terminal has one input at a time. If
    // the new name cannot be opened, the earlier attachment is already gone.
    close_input(*t);
    if (call.rec.value == 1) {
        const int p = host_pipe_open(name.c_str(), pipe_read | pipe_always);
        if (p < 0) file_error_report(FILE_ABORT_ALL, name.c_str());
        t->input_pipe = p;
    } else {
        t->input_file = file_open(name.c_str(), FILE_READ | text_or_binary(*t) | FILE_ABORT_MASK);
    }
    install_hook(s);
}

void write_cmd(const cmd_call& call) {
    term_state& s = term();
    // Looked up by receive address, since the log takes what arrives from the target. The
    // remaining steps mirror read_cmd, with close_output also writing a pending partial line of
    // the previous log.
    term_record* t = terminal_by_receive(s);
    std::string name;
    args_file_name(name, file_kind_plain | fname_required | fname_save);
    if (args_end() == exec_preview) return;
    need(t);
    close_output(*t);
    if (call.rec.value == 1) {
        const int p = host_pipe_open(name.c_str(), pipe_write | pipe_always);
        if (p < 0) file_error_report(FILE_ABORT_ALL, name.c_str());
        t->output_pipe = p;
    } else {
        t->log_file =
            file_open(name.c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | text_or_binary(*t) | FILE_ABORT_MASK);
    }
    install_hook(s);
}

void pipe_cmd(const cmd_call&) {
    term_state& s = term();
    term_record* by_receive = nullptr;
    term_record* by_send = nullptr;
    address_value r{}, w{};
    if (address_follows(s) && read_address(r)) {
        s.services.resolve_class(s.services.context, r);
        by_receive = term_find_by_receive(s, r);
        // A second address selects the send side separately; with one address, the terminal found
        // by its receive address serves for both directions.
        if (read_address(w)) {
            s.services.resolve_class(s.services.context, w);
            by_send = term_find_by_send(s, w);
        } else {
            by_send = by_receive;
        }
    } else if (channels(s)) {
        channel_addresses(s, r, w);
        by_receive = term_find_by_receive(s, r);
        by_send = term_find_by_send(s, w);
    } else if (s.settings.defaults_present) {
        by_receive = term_find_by_receive(s, s.settings.default_receive);
        by_send = term_find_by_send(s, s.settings.default_send);
    }
    std::string name;
    args_file_name(name, file_kind_plain | fname_required);
    if (args_end() == exec_preview) return;
    // Both directions must belong to one terminal, because one handle will serve them. Two
    // addresses that name different open terminals give the same message as an unknown address.
    if (!by_receive || by_receive != by_send) raise_message("#emu_nosuchterm");
    term_record& t = *by_receive;
    // A handle shared by an earlier TERM.PIPE is closed through the output field alone, which
    // avoids closing it twice. Both fields are then set to -1 before the open, so a failure there
    // leaves no stale handles behind.
    if (t.input_pipe >= 0 && !t.shared_pipe) pipe_close(t.input_pipe, 0);
    if (t.output_pipe >= 0) pipe_close(t.output_pipe, 0);
    t.input_pipe = t.output_pipe = -1;
    const int p = host_pipe_open(name.c_str(), pipe_read | pipe_write | pipe_always);
    if (p < 0) file_error_report(FILE_ABORT_ALL, name.c_str());
    t.input_pipe = t.output_pipe = p;
    // Tells close_input and close_output that the two fields hold the same handle and that the
    // output side owns it.
    t.shared_pipe = true;
    install_hook(s);
}

void close_cmd(const cmd_call&) {
    term_state& s = term();
    address_value a{};
    const bool given = !channels(s) && read_address(a);
    if (args_end() == exec_preview) return;
    // Without an address the files and pipes of every open terminal are detached. The terminals
    // and their windows stay open in either case.
    if (!given) {
        for (auto& t : s.slots)
            if (t) term_detach_all(s, t.get());
        return;
    }
    s.services.resolve_class(s.services.context, a);
    // One address is tried in both roles. For a terminal receiving at 0x100 and sending at 0x200,
    // closing 0x200 ends its input and closing 0x100 ends its output; an address that matches
    // nothing is ignored silently.
    if (term_record* t = term_find_by_send(s, a)) close_input(*t);
    if (term_record* t = term_find_by_receive(s, a)) close_output(*t);
}

void vector_cmd(const cmd_call&) {
    term_settings& st = term().settings;
    // Starts from the stored pair, so omitted values stay as they are. The loop stops at the first
    // empty argument: a single number changes the receive vector and keeps the send vector.
    uint32_t v[2] = {st.receive_vector, st.send_vector};
    static constexpr const char* prompts[2] = {"<vector> ", "<vector> "};
    for (int i = 0; i < 2; ++i) {
        if (args_value(prompts[i]) == tm_empty) break;
        v[i] = uint32_t(args_value_number());
    }
    if (args_end() == exec_preview) return;
    st.receive_vector = v[0];
    st.send_vector = v[1];
}

void size_cmd(const cmd_call&) {
    term_settings& st = term().settings;
    int v[2] = {st.columns, st.lines};
    static constexpr const char* prompts[2] = {"<columns>", " <lines> "};
    for (int i = 0; i < 2; ++i) {
        // Remembered before the argument is read, so that an out-of-range value can put the scan
        // position back and the error points at that value.
        const int at = interp().scan;
        if (args_value(prompts[i]) == tm_empty) break;
        // Kept in 64 bits until the range 1 to 1000 is checked; narrowing first could turn a huge
        // number into one that passes.
        const int64_t n = args_value_number();
        if (n < 1) {
            interp().scan = at;
            raise_cmd_error("##cbf_valtoosmall");
        }
        if (n > 1000) {
            interp().scan = at;
            raise_cmd_error("##cbf_valtoolarge");
        }
        v[i] = int(n);
    }
    if (args_end() == exec_preview) return;
    st.columns = v[0];
    st.lines = v[1];
}

void mode_cmd(const cmd_call&) {
    args_need_keyword(mode_table);
    const int mode = int(cmd_last_match()->value);
    if (args_end() == exec_preview) return;
    term().settings.mode = mode;
}

void switch_cmd(const cmd_call& call) {
    term_settings& st = term().settings;
    // Shared by SCROLL, LocalEcho and PULSE; the order must match the values 0, 1 and 2 given to
    // these rows in term_root. The min keeps the index inside the array for larger values.
    bool* flags[3] = {&st.scroll, &st.local_echo, &st.pulse};
    bool& target = *flags[std::min<uint32_t>(call.rec.value, 2)];
    // The parser works on a byte preloaded with the present state, and the setting itself is
    // written only when the line is really executed.
    uint8_t v = target;
    args_on_off_end(&v);
    if (!executing()) return;
    target = v;
}

void host_commands_cmd(const cmd_call&) {
    uint8_t v = term().settings.host_commands;
    args_on_off_end(&v);
    if (!executing()) return;
    term().settings.host_commands = v;
}

void method_cmd(const cmd_call&) {
    term_state& s = term();
    // The offered rows must be brought up to date before the keyword is matched, as the match
    // below depends on them.
    offer_methods(s);
    s.method_used = true;
    args_need_keyword(method_table);
    const uint32_t word = cmd_last_match()->value;
    // All changes are collected in a copy. An error further down the line, or a preview, leaves
    // the active settings untouched, and settings unrelated to the method are carried over.
    term_settings next = s.settings;
    next.method = word;
    // Default addresses are dropped with every new method. TERM.METHOD BufferE without addresses
    // therefore leaves none, and a following TERM.VIEW must name both.
    next.defaults_present = false;
    if (word == tmw_com) {
        // An omitted device name keeps the one set earlier. The line parameters below do not carry
        // over: they go back to 9600 baud, 8 data bits, no parity, 1 stop bit and no handshake
        // before the words are read.
        if (args_word("  <dev>  ", 0x8000 | 31, nullptr)) next.serial.device = args_token();
        uint64_t baud = 0;
        if (args_frequency(&baud) != 0) next.serial.baud = uint32_t(baud);
        else next.serial.baud = 9600;
        next.serial.data_bits = 8;
        next.serial.parity = 0;
        next.serial.stop_bits = 1;
        next.serial.handshake = 0;
        // Each word may be left out, but the order is fixed: data bits, parity, stop bits,
        // handshake. "7 EVEN 2STOP" gives 7, 1 and 2, and the handshake stays 0.
        if (args_try_keyword(data_bits_table)) next.serial.data_bits = uint8_t(cmd_last_match()->value);
        if (args_try_keyword(parity_table)) next.serial.parity = uint8_t(cmd_last_match()->value);
        if (args_try_keyword(stop_table)) next.serial.stop_bits = uint8_t(cmd_last_match()->value);
        if (args_try_keyword(handshake_table)) next.serial.handshake = uint8_t(cmd_last_match()->value);
    } else if (!(word & tmb_channels)) {
        if (word == tmw_singlec || word == tmw_bufferc) {
            // SingleC and BufferC take their stop address ahead of the address pair; an omitted
            // one becomes 0 and does not keep the earlier value.
            next.stop_address = 0;
            if (args_value("<address>") != tm_empty) next.stop_address = uint32_t(args_value_number());
        }
        address_value r{}, w{};
        if (read_address(r)) {
            if (!read_address(w)) raise_cmd_error("##cbf_morearg");
            // Resolved before being stored, so that the defaults compare equal to the addresses
            // term_open records.
            s.services.resolve_class(s.services.context, r);
            s.services.resolve_class(s.services.context, w);
            next.defaults_present = true;
            next.default_receive = r;
            next.default_send = w;
        }
    }
    if (args_end() == exec_preview) return;
    s.settings = next;
}

void rate_cmd(const cmd_call&) {
    term_settings& st = term().settings;
    uint32_t rate = st.rate, buffer = st.buffer;
    int at = interp().scan;
    if (args_value(" <rate>  ") != tm_empty) {
        const int64_t n = args_value_number();
        if (n < 0) {
            interp().scan = at;
            raise_cmd_error("##cbf_valtoosmall");
        }
        if (n > 50000) {
            interp().scan = at;
            raise_cmd_error("##cbf_valtoolarge");
        }
        // A rate of 1 is stored as 0, the value that term_settings_text shows as polling.
        rate = n == 1 ? 0 : uint32_t(n);
        // Giving a rate also derives a new buffer size of at least 4096: rate 1000 gives 4096,
        // rate 10000 gives 10000. An explicit size of 256 to 10000000 bytes replaces it. With no
        // rate on the line, both old values stay.
        buffer = rate > 4095 ? rate : 4096;
        at = interp().scan;
        if (args_value("<buffer> ") != tm_empty) {
            const int64_t b = args_value_number();
            if (b < 256) {
                interp().scan = at;
                raise_cmd_error("##cbf_valtoosmall");
            }
            if (b > 10'000'000) {
                interp().scan = at;
                raise_cmd_error("##cbf_valtoolarge");
            }
            buffer = uint32_t(b);
        }
    }
    if (args_end() == exec_preview) return;
    st.rate = rate;
    st.buffer = buffer;
}

void out_cmd(const cmd_call&) {
    term_state& s = term();
    // An address comes first unless defaults exist and the first word
    // carries no access class (then the data begins at once).
    address_value a{};
    const bool given = address_follows(s) && read_address(a);
    arg_values_reset();
    const int n = args_data_list(dl_skip_blanks);
    if (args_end() == exec_preview) return;
    if (given) s.services.resolve_class(s.services.context, a);
    else if (channels(s)) {
        address_value r;
        channel_addresses(s, r, a);
    } else {
        a = s.settings.default_send;
    }
    term_record* t = term_find_by_send(s, a);
    // Checked before the byte count, so a missing terminal is reported even when there is no data
    // to send.
    need(t);
    if (n <= 0) return;
    // The parser's data list is shared, so the bytes are copied and the send works on a buffer of
    // its own.
    const std::vector<uint8_t> bytes(data_list().bytes, data_list().bytes + n);
    term_send_all(s, *t, bytes.data(), n);
}

void clear_cmd(const cmd_call&) {
    term_state& s = term();
    term_record* t = terminal_by_send(s);
    if (args_end() == exec_preview) return;
    need(t);
    // The cursor returns to the top left corner along with the wipe, and the record is then marked
    // as changed so that the cleared screen gets shown.
    t->cx = t->cy = 0;
    term_screen_clear(*t);
    term_mark_changed(*t);
}

void reset_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    term_reset_command(term());
}

void heap_cmd(const cmd_call&) {
    term_settings& st = term().settings;
    // Unlike VECTOR, this starts from zeros and not from the stored values. Giving just a heap
    // base sets the other three limits to 0.
    uint32_t v[4] = {};
    static constexpr const char* prompts[4] = {"<heap_base>", "<heap_limit>", "<stack_base>", "<stack_limit>"};
    for (int i = 0; i < 4; ++i) {
        if (args_value(prompts[i]) == tm_empty) break;
        v[i] = uint32_t(args_value_number());
    }
    if (args_end() == exec_preview) return;
    st.heap_base = v[0];
    st.heap_limit = v[1];
    st.stack_base = v[2];
    st.stack_limit = v[3];
}

void cmdline_cmd(const cmd_call&) {
    interp_state& in = interp();
    while (in.buffer[in.scan] == ' ' || in.buffer[in.scan] == '\t') ++in.scan;
    // Takes the rest of the line as it stands, with inner blanks and quotes, after skipping
    // leading blanks. The copy is made before the scan position moves past it.
    const std::string text = in.buffer + in.scan;
    args_push_prompt("<cmdline>", nullptr);
    // Moves behind the text so that args_end finds nothing left over to complain about.
    in.scan += int(text.size());
    if (args_end() == exec_preview) return;
    term_settings& st = term().settings;
    st.command_line = text;
    // The command without any text switches the command line off again.
    st.command_line_set = !text.empty();
}

// --- group ----------------------------------------------------------------------------------

enum term_row : int {
    // Positions in term_root, again after a header at 0. Rows up to RATE must keep this order,
    // because term_group locks by position; the rows after RATE have no name here and can be
    // extended freely.
    tr_view = 1,
    tr_gate,
    tr_read,
    tr_pread,
    tr_write,
    tr_pwrite,
    tr_pipe,
    tr_close,
    tr_vector,
    tr_size,
    tr_mode,
    tr_scroll,
    tr_echo,
    tr_method,
    tr_rate,
};

// The param value reaches the handler as call.rec.value and tells commands apart that share one:
// file or pipe, view or gate, and which switch to set.
constexpr command_record term_root[] = {
    cmd_header(),
    cmd_command("VIEW", open_cmd, "emu:term.").label("  view   ").param(0),
    cmd_command("GATE", open_cmd, "emu:term.gate").param(1),
    cmd_command("READ", read_cmd, "emu:term.read").param(0),
    cmd_command({"PREAD", "PIPEREAD"}, read_cmd, "emu:term.pread").param(1),
    cmd_command("WRITE", write_cmd, "emu:term.write").param(0),
    cmd_command({"PWRITE", "PIPEWRITE"}, write_cmd, "emu:term.pwrite").param(1),
    cmd_command("PIPE", pipe_cmd, "emu:term.pipe"),
    cmd_command("CLOSE", close_cmd, "emu:term.close"),
    cmd_command({"V", "VECTOR"}, vector_cmd, "emu:term.v"),
    cmd_command("SIZE", size_cmd, "emu:term.size"),
    cmd_command({"M", "MODE"}, mode_cmd, "emu:term.m"),
    cmd_command("SCROLL", switch_cmd, "emu:term.scroll").param(0),
    cmd_command({"LE", "LOCALECHO"}, switch_cmd, "emu:term.le").param(1),
    cmd_command("METHOD", method_cmd, "emu:term.method"),
    cmd_command({"R", "RATE"}, rate_cmd, "emu:term.r"),
    cmd_command({"O", "OUT"}, out_cmd, "emu:term.o"),
    cmd_command("CLEAR", clear_cmd, "emu:term.clear"),
    cmd_command("PULSE", switch_cmd, "emu:term.pulse").param(2),
    cmd_command({"RES", "RESET"}, reset_cmd, "emu:term.res"),
    cmd_command("P", method_cmd, "emu:term.method").no_softkey(),
    cmd_command("PROTOCOL", method_cmd, "emu:term.method").no_softkey(),
    // Settings no earlier record reached, and the switch for request 36.
    cmd_command("HEAP", heap_cmd, "emu:term.heap").no_softkey(),
    cmd_command("CMDLINE", cmdline_cmd, "emu:term.cmdline").no_softkey(),
    cmd_command({"HC", "HOSTCOMMANDS"}, host_commands_cmd, "emu:term.hc").no_softkey(),
    cmd_end(),
};

void term_group(const cmd_call& call) {
    term_state& s = term();
    const uint32_t hw = hardware_flags(s);
    // Locks are set again before every dispatch, since hardware and method may have changed since
    // the last command. VECTOR needs its own flag, while RATE is open with either the rate or the
    // vector flag.
    cmd_table_set_locked_at(term_root, tr_vector, !(hw & thf_vector));
    cmd_table_set_locked_at(term_root, tr_rate, !(hw & (thf_rate | thf_vector)));
    const uint32_t m = s.settings.method;
    // TERM.GATE is locked for SingleC, SingleS and SingleE. The method is the one in force before
    // this command runs.
    cmd_table_set_locked_at(term_root, tr_gate, m == tmw_singlec || m == tmw_singles || m == tmw_singlee);
    if (executing()) term_show_settings(s);
    cmd_record_dispatch_in(call.rec.table());
    // Shown a second time because the command just dispatched may have changed what the first
    // display said.
    if (executing()) term_show_settings(s);
}

constexpr command_record term_group_rows[] = {
    cmd_group("TERM", term_root, "emu:term").calls(term_group).no_softkey(),
    cmd_end(),
};


}  // namespace

term_state& term() { return g_term_commands; }

// TERM.LINE(<receive address>, <line>)
void fn_term_line(expr_value* result, void* const* args) {
    term_state& s = term();
    address_value a{};
    // A missing argument leaves the zeroed address. For channel methods the given address is
    // replaced by the fixed receive channel anyway.
    if (args[0]) std::memcpy(&a, args[0], sizeof a);
    if (channels(s)) {
        address_value w;
        channel_addresses(s, a, w);
    } else {
        s.services.resolve_class(s.services.context, a);
    }
    const int64_t line = fn_arg_int(args, 1);
    term_record* t = term_find_by_receive(s, a);
    // An unknown terminal or a line out of range yields an empty string, not an error, so a script
    // can test the result.
    if (!t) return fn_set_text(result, "");
    // Fetches waiting data first, so the line returned reflects what the target has written up to
    // now.
    term_poll(s, *t, 0);
    // Negative numbers are allowed down to minus the number of lines: with 25 lines the range is
    // -25 to 24.
    if (line >= t->lines || line < -int64_t(t->lines)) return fn_set_text(result, "");
    fn_set_text(result, term_screen_line(*t, int(line)).c_str());
}


void term_reset() {
    // The module reset drops the records without calling the file layer or
    // the window system, which reset themselves (their handles and windows
    // may be gone already); the windows find no record any more.
    for (auto& t : g_term_commands.slots) t.reset();
    // The services installed at start-up stay.
    g_term_commands.settings = term_settings{};
    g_term_commands.slot_count = g_term_commands.open_count = 0;
    // Clearing the hook flag cannot lead to a double entry later, because install_hook asks the
    // hook list itself before adding.
    g_term_commands.stop_based = g_term_commands.method_used = g_term_commands.hook_installed = false;
}

const command_record* term_command_rows() { return term_group_rows; }
const command_record* term_command_table() { return term_root; }

void term_settings_defaults(term_state& s) {
    const term_serial serial{};
    const uint32_t hw = hardware_flags(s);
    term_settings& st = s.settings;
    st = term_settings{};
    st.serial = serial;
    // The starting method is the probe channel where the target offers it, otherwise SingleE.
    // Hardware flags then override it, in the order VIRTIO, QSL SPECIAL, SERIAL. Simulator and
    // plain QSL flags do not change the default, though offer_methods makes those methods
    // selectable.
    st.method = s.services.data_channel_offered(s.services.context) ? tmw_probe_channel : tmw_singlee;
    if (hw & thf_virtio) st.method = tmw_virtio;
    else if (hw & thf_qsl_special) st.method = tmw_qsl_special;
    else if (hw & thf_serial) st.method = tmw_serial;
}

void term_reset_command(term_state& s) {
    term_settings_defaults(s);
    // Everything is detached before the first terminal closes, so unfinished log lines of all
    // terminals are written out first.
    for (auto& t : s.slots)
        if (t) term_detach_all(s, t.get());
    term_close_all(s);
}

std::string term_method_name(const term_state& s, uint32_t method) {
    const term_settings& st = s.settings;
    char text[160];
    switch (method) {
    case tmw_singlee: return "SINGLEE";
    case tmw_buffere: return "BUFFERE";
    case tmw_singles: return "SINGLES";
    case tmw_buffers: return "BUFFERS";
    case tmw_singlec:
    case tmw_bufferc: {
        // The stop address is stored in bytes. On word-addressed targets it is divided by 4 for
        // display, so 0x1000 appears as PC=400.
        const uint32_t pc = s.services.word_addressed(s.services.context) ? st.stop_address / 4 : st.stop_address;
        std::snprintf(text, sizeof text, "%s(PC=%X)", method == tmw_singlec ? "SINGLEC" : "BUFFERC", pc);
        return text;
    }
    case tmw_sim: return "SIM";
    case tmw_qsl:
    case tmw_qsl_special: return "QSL";
    case tmw_serial: return "SERIAL";
    // These method words are written as plain numbers and must stay distinct from the named
    // constants in this switch, or it no longer compiles. Words not listed are shown as SPECIAL.
    case 0x448:
    case 0x44A: return "DCC";
    case 0x44C: return "DCC2A";
    case 0x44E: return "DCC4A";
    case 0x444C: return "DCC2B";
    case 0x444E: return "DCC4B";
    case 0x844E: return "DCC3";
    case 0x1844E: return "DCC7";
    case tmw_chorus: return "CHORUS";
    case tmw_virtio: return "VIRTIO";
    case tmw_com: {
        static constexpr const char* parity[] = {"no", "even", "odd", "space", "mark"};
        // Indexed by the stop bit setting: 0 and 1 both read "1", 2 reads "2" and 3 reads "1.5".
        // The min in the call below keeps larger values on the last entry.
        static constexpr const char* stops[] = {"1", "1", "2", "1.5"};
        const char* hs = st.serial.handshake == 1   ? "rts/cts"
                         : st.serial.handshake == 2 ? "dtr/dsr"
                         : st.serial.handshake == 4 ? "xon/xoff"
                                                     : "no";
        // A very long device name is cut off at the buffer size; snprintf neither overruns the
        // buffer nor leaves it unterminated.
        std::snprintf(text, sizeof text, "COM %s, %u baud, %u bits, %s parity, %s stop bits, %s handshake",
                      st.serial.device.c_str(), st.serial.baud, unsigned(st.serial.data_bits),
                      parity[std::min<int>(st.serial.parity, 4)], stops[std::min<int>(st.serial.stop_bits, 3)], hs);
        return text;
    }
    default: return "SPECIAL";
    }
}

std::string term_settings_text(const term_state& s) {
    // Ordered by mode value and not by the rows of mode_table; the clamp below keeps any other
    // value inside the list.
    static constexpr const char* modes[] = {"ASCII", "RAW", "VT100", "STRING", "HEX"};
    const term_settings& st = s.settings;
    std::string text = "mode: ";
    text += modes[std::clamp(st.mode, 0, 4)];
    text += ", method: " + term_method_name(s, st.method);
    // Numbers carry a trailing dot, and the dot of the last one is supplied by the piece that
    // follows. 80 columns, 25 lines and vectors 3 and 4 give "size: 80.*25., vectors: 3./4., rate:
    // polling".
    text += ", size: " + std::to_string(st.columns) + ".*" + std::to_string(st.lines);
    if (st.receive_vector || st.send_vector)
        text += "., vectors: " + std::to_string(st.receive_vector) + "./" + std::to_string(st.send_vector);
    if (st.rate) text += "., rate: " + std::to_string(st.rate) + "./sec, buffer: " + std::to_string(st.buffer) + ". bytes";
    else text += "., rate: polling";
    if (st.pulse) text += ", PULSE";
    if (st.defaults_present) {
        text += ", default: " + s.services.format_address(s.services.context, st.default_receive) + ", " +
                s.services.format_address(s.services.context, st.default_send);
    }
    return text;
}

void term_show_settings(const term_state& s) { msg_show_command_info(term_settings_text(s).c_str()); }

// Returns the masked bit itself, so callers get zero or the bit's value and not 0 or 1.
uint32_t term_method_alt_path(const term_state& s) { return s.settings.method & tmb_alt_path; }

// The first match suffices, since term_open refuses an address that another terminal uses. Empty
// slots are skipped, as closing a terminal leaves gaps.
term_record* term_find_by_send(term_state& s, const address_value& a) {
    for (auto& t : s.slots)
        if (t && same_address(t->send, a)) return t.get();
    return nullptr;
}

term_record* term_find_by_receive(term_state& s, const address_value& a) {
    for (auto& t : s.slots)
        if (t && same_address(t->receive, a)) return t.get();
    return nullptr;
}

term_record* term_open(term_state& s, const address_value* receive, const address_value* send, bool gate) {
    const term_settings& st = s.settings;
    address_value r{}, w{};
    if (st.method & tmb_channels) {
        // Channel numbers are fixed, so a second terminal could not be told from the first. The
        // address pointers may be null on this path; on the other one they are dereferenced.
        if (s.open_count > 0) raise_message("#emu_tmterms");
        channel_addresses(s, r, w);
    } else {
        r = *receive;
        w = *send;
        s.services.resolve_class(s.services.context, r);
        s.services.resolve_class(s.services.context, w);
    }
    // An address may not be in use by another terminal in either direction. With one receiving at
    // 0x100 and sending at 0x200, a new one sending at 0x100 is refused. Using the same address
    // for both directions of one terminal is allowed.
    if (term_find_by_send(s, w) || term_find_by_receive(s, r) || term_find_by_send(s, r) ||
        term_find_by_receive(s, w))
        raise_message("#emu_termexist");
    int slot = -1;
    for (int i = 0; i < term_slots; ++i)
        if (!s.slots[size_t(i)]) {
            slot = i;
            break;
        }
    if (slot < 0) raise_message("#emu_tmterms");

    auto t = std::make_unique<term_record>();
    const uint32_t hw = hardware_flags(s);
    // The record takes its own copy of the settings, so later TERM commands affect new terminals
    // and not this one. The pulse switch is folded into the copied method word.
    t->method = st.method | (st.pulse ? uint32_t(tmb_pulse) : 0u);
    // On an emulator every method except the system-call ones goes through the probe, whether or
    // not its own probe bit is set. COM is taken out again on the next line, as it uses a serial
    // port instead.
    t->via_probe = (st.method & tmb_probe) || ((hw & thf_emulator) && !(st.method & tmb_syscall));
    if (st.method & tmb_com) t->via_probe = false;
    t->via_serial = st.method & tmb_com;
    t->via_syscall = st.method & tmb_syscall;
    t->via_sim = st.method & tmb_sim;
    t->via_virtio = st.method & tmb_virtio;
    t->receive = r;
    t->send = w;
    t->mode = st.mode;
    t->columns = std::max(1, st.columns);
    t->lines = std::max(1, st.lines);
    t->scroll = st.scroll;
    t->local_echo = st.local_echo;
    t->rate = st.rate;
    t->buffer_size = st.buffer;
    t->stop_address = st.stop_address;
    t->receive_vector = st.receive_vector;
    t->send_vector = st.send_vector;
    t->frame_mode = gate ? ((st.method & tmb_frame2) ? 2 : 1) : 0;
    t->blink_due = ticks_ms() + 500;
    // At least one full transfer must fit even when a small buffer was set; the second buffer has
    // a floor of 256 bytes.
    t->io.assign(std::max<uint32_t>(st.buffer, term_transfer_max), 0);
    t->vio.assign(std::max<uint32_t>(st.buffer, 256), 0);
    term_screen_setup(*t);
    t->slot = slot;
    // The plain pointer is taken before ownership moves into the slot, after which t is empty.
    term_record* rec = t.get();
    s.slots[size_t(slot)] = std::move(t);
    // One more than the highest slot in use, not the number of terminals: with slots 0 and 2 taken
    // it is 3, while open_count is 2.
    s.slot_count = std::max(s.slot_count, slot + 1);
    if (st.method & (tmb_stop_c | tmb_syscall)) s.stop_based = true;

    if (rec->via_probe) {
        const int h = s.services.channel_open(s.services.context, *rec, 1);
        if (h < 0) {
            // The record was already in its slot for the open call, so it is removed again and
            // slot_count recomputed from what remains. open_count needs no correction, as it is
            // raised further down.
            s.slots[size_t(slot)].reset();
            s.slot_count = 0;
            for (int i = 0; i < term_slots; ++i)
                if (s.slots[size_t(i)]) s.slot_count = i + 1;
            s.services.report_error(s.services.context);
            raise_message("#emu_errnoacc");
        }
        rec->channel_handle = h;
    } else if (rec->via_serial) {
        const std::vector<uint8_t> reply =
            s.services.serial_request(s.services.context, term_com_open_packet(st.serial, 1, 0));
        // A failed serial open gives a warning and the terminal still opens, unlike the probe
        // path, which raises an error. The handle is the third byte of the reply, hence the length
        // test.
        if (reply.size() < 3) msg_show_warning("!!terminal failed");
        else rec->channel_handle = reply[2];
    }
    ++s.open_count;
    term_window_open(s, *rec);
    // Comes last because it polls immediately, and by then the channel and the window must be in
    // place.
    install_hook(s);
    return rec;
}

// Ends the file and pipe attachments while the terminal itself stays open, as TERM.CLOSE needs.
void term_detach_all(term_state&, term_record* t) {
    close_input(*t);
    close_output(*t);
}

void term_close(term_state& s, term_record* t) {
    if (!t) return;
    // Files, attachments and the channel are released while the record is still alive, since each
    // of these calls reads from it.
    term_files_close(*t);
    term_detach_all(s, t);
    if (t->via_probe) s.services.channel_open(s.services.context, *t, 2);
    else if (t->via_serial) s.services.serial_request(s.services.context, term_com_open_packet(s.settings.serial, 2, t->channel_handle));
    const int slot = t->slot;
    // Goes on only if the slot really holds this record, so the counters cannot be lowered for a
    // terminal that is not listed.
    if (slot < 0 || slot >= term_slots || s.slots[size_t(slot)].get() != t) return;
    // The window pointer is saved and cut from the record first, because resetting the slot
    // destroys the record and t must not be used after that. The window is closed last, when its
    // record and slot are already gone.
    window_record* w = t->window;
    t->window = nullptr;
    s.slots[size_t(slot)].reset();
    --s.open_count;
    // Recomputed from the remaining slots: closing slot 2 while 0 is in use brings the count from
    // 3 to 1. stop_based stays set only if a remaining terminal uses a stop or system-call method.
    s.slot_count = 0;
    s.stop_based = false;
    for (int i = 0; i < term_slots; ++i)
        if (s.slots[size_t(i)]) {
            s.slot_count = i + 1;
            if (s.slots[size_t(i)]->method & (tmb_stop_c | tmb_syscall)) s.stop_based = true;
        }
    term_window_close(w);
}

// Closing inside the loop is fine because term_close empties a slot without moving the others.
void term_close_all(term_state& s) {
    for (auto& t : s.slots)
        if (t) term_close(s, t.get());
    s.slot_count = 0;
    s.open_count = 0;
}

}  // namespace ksx
