/*
 * Couples this instance's go, step and break with those of its peers by short InterCom messages,
 * and holds the SYNCH commands, their window and their stored form. All of it works on one global
 * state. As master, synch_master_notify sends the action's letter and synch_master_wait waits for
 * the acknowledgements, then sends X; the last X acknowledgement triggers synch_master_release,
 * which tells the peers A. As slave, synch_message_receive prepares an acknowledgement before it
 * starts the action, so that a go started there can send it and wait for X. The waits end only
 * through flags that the receiver clears while they run.
 */
#include "debug/synch.h"

#include <cstring>

#include "base/bytes.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/services.h"
#include "core/timing.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/probe_scan.h"
#include "debug/run_commands.h"
#include "debug/run_control.h"
#include "debug/system_modes.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {
namespace {

synch_state g_synch;

constexpr int synch_error_timeout = 118;
// A pending exchange that did not finish in time.
constexpr int synch_error_not_done = 2;

debugger_state* debugger() { return debugger_of(debugger_device()); }

void send_to(const intercom_sender& to, const uint8_t* m, int n) {
    services().intercom.send(to, m, n);
    ++g_synch.sent;
}

// Each peer's acknowledged mark is cleared before its message goes out, so the acknowledgements of
// one letter are never counted for the next. X therefore starts a fresh round after G, H or T.
void send_master(char letter) {
    const uint8_t m[4] = {synch_message_tag, synch_message_class, 'M', uint8_t(letter)};
    for (synch_peer& p : g_synch.peers) {
        p.acknowledged = false;
        send_to(p.to, m, 4);
    }
}

// The slot of the first argument may be 0, which matches any slot. The order of the arguments
// matters: peer_of passes the stored peer first and the sender of the message second.
bool same_sender(const intercom_sender& a, const intercom_sender& b) {
    return std::memcmp(a.address, b.address, 4) == 0 && a.port == b.port && (!a.slot || a.slot == b.slot);
}

// The first match wins. The pointer leads into the peer vector and holds only until CONNECT
// changes that list.
synch_peer* peer_of(const intercom_sender& from) {
    for (synch_peer& p : g_synch.peers)
        if (same_sender(p.to, from)) return &p;
    return nullptr;
}

// True for an empty list too. The receiver asks only after it has found and marked a peer, so
// there the list has at least one entry.
bool all_acknowledged() {
    for (const synch_peer& p : g_synch.peers)
        if (!p.acknowledged) return false;
    return true;
}

// Waits while the flag is set, serving InterCom and remote requests; a user
// break ends the wait. False on time-out or break.
bool wait_flag(volatile int* flag) {
    // The difference is taken unsigned and then read as signed, so a wrap of the tick counter does
    // no harm: a start of 0xFFFFFFF0 and a present 0x10 give 32 ms. The flag is looked at again
    // before the time, so an answer that came during the last wait still counts as success.
    const uint32_t start = ticks_ms();
    while (*flag) {
        wait_while_flag(flag, 100, 0);
        if (!*flag) break;
        if (int32_t(ticks_ms() - start) >= synch_wait_ms) return false;
        if (check_user_break_noshow()) return false;
    }
    return true;
}

// Brings changed settings into effect. The applied words are updated even without a debugger; run
// options go out only while the system state allows access. The step settings have no applied word
// and are read straight from the state.
void apply(debugger_state* d) {
    synch_state& s = g_synch;
    const bool on = s.enabled;
    s.applied[0] = on ? s.master_go : 0;
    s.applied[1] = on ? s.master_break : 0;
    s.applied[2] = on ? s.slave_go : 0;
    s.applied[3] = on ? s.slave_break : 0;
    if (!d) return;
    if (d->target.system_state >= system_state_access_from) emu_send_run_options(*d);
    apply_system_settings(*d);
}

// This instance's entry of the status exchange: the number and the
// address of the module that releases its go (the controller, else the
// debug module).
void own_status(const debugger_state& d, uint8_t* number, uint16_t* address) {
    // The number is the position, 0 to 15, whose module address equals the releasing module. It
    // stays 0 when no position matches, and the last match wins.
    const uint32_t module = d.scan.controller != module_none ? d.scan.controller : d.scan.debug_module;
    *number = 0;
    *address = uint16_t(module);
    for (int i = 0; i < 16; ++i)
        if (module_position_address(i) == module) *number = uint8_t(i);
}

// The hardware requests of the exchange; false when the probe refused
// (the error is set).
bool hardware_request(debugger_state& d, uint8_t code, uint8_t option, const std::vector<uint8_t>& data,
                      uint32_t reply) {
    // The run options are filled in first and the data is copied afterwards, so given data has the
    // last word where the two overlap. Without data the request is as long as the run options;
    // with data it reaches from the header to the end of the data. The request code is cleared on
    // success and on refusal.
    link_request& r = link_request_new(d, code);
    link_set_request_option(r, option);
    run_options_fill(d, r);
    if (!data.empty()) std::memcpy(link_data(r), data.data(), std::min(data.size(), size_t(link_request_data_size)));
    const uint32_t length = data.empty() ? uint32_t(run_options_length) : uint32_t(link_field::data + data.size());
    const uint8_t result = link_request_send(d, r, request_length(length, reply), run_options_length);
    link_set_request_code(r, 0);
    if (result == link_result_done) return true;
    emu_set_error_from_reply(d, result, &r);
    return false;
}

// Request 62: arm (1) or give (0) the hardware release.
void hardware_release(debugger_state& d, uint8_t arm) {
    if (!hardware_request(d, link_code_synch_status_2, arm, {}, 40)) emu_raise_pending_error(d);
}

// The prepared acknowledgement becomes 8 bytes with the status byte and
// word (hardware kind 2: byte 0).
void ack_status(const debugger_state& d) {
    synch_state& s = g_synch;
    uint8_t number = 0;
    uint16_t address = 0;
    own_status(d, &number, &address);
    // Bytes 0 to 3 must already hold the acknowledgement, as only the status part is written here.
    // The address is stored low byte first: 0x1234 becomes 0x34, 0x12, which the master reads back
    // as one little-endian word.
    s.ack[4] = s.hardware_kind == 1 ? number : 0;
    s.ack[5] = 0;
    s.ack[6] = uint8_t(address);
    s.ack[7] = uint8_t(address >> 8);
    s.ack_length = 8;
}

// What a slave checks before it takes a go or step: a target that already runs, or a system that
// is not up, is left alone.
bool target_stopped_and_up(const debugger_state& d) {
    return d.target.run_state == run_stopped && d.target.system_state >= system_state_access_from;
}

// --- commands ---------------------------------------------------------------

void show_settings() { msg_show_command_info(synch_settings_text().c_str()); }

void setting_command(const cmd_call& call) {
    // The order of this array is fixed by the parameters 0 to 5 in synch_table. The argument is
    // parsed into a copy, so a preview changes nothing. On execution the settings are shown before
    // and after the change.
    uint8_t* flags[] = {&g_synch.master_go, &g_synch.master_break, &g_synch.master_step,
                        &g_synch.slave_go,  &g_synch.slave_break,  &g_synch.slave_step};
    uint8_t* flag = flags[call.rec.value % 6];
    uint8_t v = *flag;
    args_on_off(&v);
    if (args_end() == exec_preview) return;
    show_settings();
    *flag = v;
    show_settings();
    apply(debugger());
}

void connect_command(const cmd_call&) {
    // Names are collected first, at most synch_peer_max of them, so that a preview leaves the
    // present connection alone. Without a name the command disconnects and keeps the enabled flag.
    // With names the connected flag is set only after the loop has resolved them, and the coupling
    // is switched on as well.
    std::vector<std::string> names;
    while (names.size() < size_t(synch_peer_max)) {
        std::string name;
        if (!args_word_into(" <peer>  ", name, synch_name_max, nullptr)) break;
        names.push_back(name);
    }
    if (args_end() == exec_preview) return;
    synch_state& s = g_synch;
    s.peers.clear();
    s.connected = false;
    if (names.empty()) return;
    for (const std::string& n : names) {
        synch_peer p;
        p.name = n;
        if (!services().intercom.resolve(n.c_str(), &p.to)) raise_message("#win_icnnf");
        s.peers.push_back(std::move(p));
    }
    s.connected = true;
    s.enabled = true;
    apply(debugger());
}

void on_off_command(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    g_synch.enabled = call.rec.value != 0;
    apply(debugger());
}

void reset_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    // Clears the six settings and switches the coupling off, but keeps the peers and the connected
    // flag. A later SYNCH.ON therefore works with the same peers once settings are made again.
    synch_state& s = g_synch;
    s.master_go = s.master_break = s.master_step = 0;
    s.slave_go = s.slave_break = s.slave_step = 0;
    s.enabled = false;
    apply(debugger());
}

// Builds the window text anew from the state at each draw. The line with this instance's own port
// appears only when InterCom reports a port above 0.
std::vector<std::string> window_lines() {
    const synch_state& s = g_synch;
    auto on = [](uint8_t f) { return f ? "ON " : "OFF"; };
    std::vector<std::string> l;
    l.push_back(std::string("MasterGo    ") + on(s.master_go) + "   SlaveGo    " + on(s.slave_go));
    l.push_back(std::string("MasterBreak ") + on(s.master_break) + "   SlaveBreak " + on(s.slave_break));
    l.push_back(std::string("MasterStep  ") + on(s.master_step) + "   SlaveStep  " + on(s.slave_step));
    l.push_back(std::string("synch       ") + (s.enabled ? "ON" : "OFF"));
    std::string names;
    for (const synch_peer& p : s.peers) names += (names.empty() ? "" : " ") + p.name;
    l.push_back("connect     " + names);
    const int64_t own = services().intercom.own_port();
    if (own > 0) l.push_back("localhost:" + std::to_string(own));
    return l;
}

int synch_window_draw(window_record* w) {
    const std::vector<std::string> lines = window_lines();
    win_select_region(region_scroll_all);
    out_attribute(0);
    // Clearing to the end of the line removes what is left of a longer text from the draw before,
    // for example after a peer was dropped from the connect line.
    for (size_t i = 0; i < lines.size(); ++i) {
        out_position(0, int(i));
        out_text(lines[i].data(), int(lines[i].size()));
        win_clear_to_eol(' ');
    }
    w->content_height = int(lines.size());
    w->content_width = 40;
    return 1;
}

void view_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, 0);
    if (!w) return;
    w->on_draw = synch_window_draw;
    synch_window_draw(w);
    win_output_done();
}

// The parameters of the six settings index the flag array in setting_command, so both must change
// together. SLAVEBRK is a further spelling of SLAVEBREAK and shares its parameter 4.
constexpr command_record synch_table[] = {
    cmd_header(),
    cmd_command("VIEW", view_command, "emu:sy.c").no_softkey(),
    cmd_command({"MG", "MASTERGO"}, setting_command, "emu:sy.mg").param(0),
    cmd_command({"MB", "MASTERBREAK"}, setting_command, "emu:sy.mb").param(1),
    cmd_command({"MS", "MASTERSTEP"}, setting_command, "emu:sy.ms").param(2),
    cmd_command({"SG", "SLAVEGO"}, setting_command, "emu:sy.sg").param(3),
    cmd_command({"SB", "SLAVEBREAK"}, setting_command, "emu:sy.sb").param(4),
    cmd_command("SLAVEBRK", setting_command, "emu:sy.sb").param(4).no_softkey(),
    cmd_command({"SS", "SLAVESTEP"}, setting_command, "emu:sy.ss").param(5),
    cmd_command({"C", "CONNECT"}, connect_command, "emu:sy.c"),
    cmd_command("ON", on_off_command, "emu:sy.on").param(1),
    cmd_command("OFF", on_off_command, "emu:sy.off").param(0),
    cmd_command({"RES", "RESET"}, reset_command, "emu:sy.res"),
    cmd_end(),
};

// The group name alone opens the window; otherwise the next keyword selects a command of the
// group's table.
void synch_group_command(const cmd_call& call) {
    parse_push(call.rec.table());
    if (interp().token == tok_final) {
        view_command(call);
        return;
    }
    cmd_dispatch_keyword_in(call.rec.table());
}

}  // namespace

synch_state& synch() { return g_synch; }

void synch_reset_state() {
    g_synch = synch_state{};
}

// Decides by letter which setting must be on. H needs both MasterGo and MasterStep: with MasterGo
// alone a G goes out and an H does not. Returns 0 when nothing was sent.
int synch_master_notify(char letter) {
    synch_state& s = g_synch;
    if (!s.enabled || !s.connected || s.peers.empty()) return 0;
    bool wanted = false;
    switch (letter) {
        case 'G': case 'g': wanted = s.master_go; break;
        case 'H': case 'h': wanted = s.master_go && s.master_step; break;
        case 'T': case 't': wanted = s.master_step; break;
        case 'B': wanted = s.master_break; break;
        default: break;
    }
    if (!wanted) return 0;
    if (letter != 'B') {
        // Set before the letter is sent, because the receiver clears the wait flag at the last
        // acknowledgement; setting it afterwards could cover an answer already taken. A break is
        // sent without any wait.
        s.waiting_acks = 1;
        s.notified = letter;
    }
    send_master(letter);
    return 1;
}

void synch_master_wait(debugger_state& d, uint32_t flags) {
    synch_state& s = g_synch;
    // A prepared acknowledgement together with the no-notify flag marks a go that a master's
    // message started. Without it, and without a letter sent by synch_master_notify, there is
    // nothing to wait for.
    const bool slave = (flags & go_no_synch_notify) && s.ack_length > 0;
    if (!slave && !s.notified) return;
    if (s.hardware_kind == 2 && (flags & go_synchronous)) {
        hardware_release(d, 1);
        s.run_state = synch_armed;
    }
    s.exchange_pending = true;
    if (slave) {
        // A slave's go waits for the master's X.
        s.run_state = s.hardware_kind ? synch_waiting : synch_released;
        // The flag must be up before the acknowledgement leaves, since the master may answer it
        // with X at once. On time-out or break the flags are taken back before the error is
        // raised, so no later go finds a stale wait.
        s.waiting_x = 1;
        synch_flush();
        if (!wait_flag(&s.waiting_x)) {
            s.waiting_x = 0;
            s.exchange_pending = false;
            emu_raise_error(d, synch_error_timeout);
        }
        return;
    }
    // The letter is used up here, so the next go does not wait again unless it was notified
    // itself. X goes out only after every peer has acknowledged the letter.
    s.notified = 0;
    if (!wait_flag(&s.waiting_acks)) {
        s.waiting_acks = 0;
        s.exchange_pending = false;
        emu_raise_error(d, synch_error_timeout);
    }
    send_master('X');
}

// Returns at once when no coupled step is awaiting its release. The flag is cleared by
// synch_master_release, or here when the wait fails.
void synch_release_wait(debugger_state& d) {
    synch_state& s = g_synch;
    if (!s.awaiting_release) return;
    if (!wait_flag(&s.awaiting_release)) {
        s.awaiting_release = 0;
        emu_raise_error(d, synch_error_not_done);
    }
}

void synch_master_release() {
    synch_state& s = g_synch;
    s.exchange_pending = false;
    s.awaiting_release = 0;
    debugger_state* d = debugger();
    if (d && s.hardware_kind == 1) {
        // The status list: every peer's entry, then this instance's, then 0.
        std::vector<uint8_t> list;
        // Each entry takes four bytes: number, 0 and the address, low byte first. Two peers thus
        // give 8 bytes, this instance 4 and the end mark 1, 13 in all.
        for (const synch_peer& p : s.peers) list.insert(list.end(), {p.status_byte, 0, uint8_t(p.status_word), uint8_t(p.status_word >> 8)});
        uint8_t number = 0;
        uint16_t address = 0;
        own_status(*d, &number, &address);
        list.insert(list.end(), {number, 0, uint8_t(address), uint8_t(address >> 8), 0});
        s.run_state = synch_released;
        if (!hardware_request(*d, link_code_synch_status, 1, list, 16)) emu_error_report(*d);
    } else if (d && s.hardware_kind == 2) {
        // The peers' status data, this instance's trace status while it
        // waits for the release, and 4 zero bytes.
        std::vector<uint8_t> blocks;
        for (const synch_peer& p : s.peers) blocks.insert(blocks.end(), p.data.begin(), p.data.end());
        blocks.insert(blocks.end(), 4, 0);
        if (!hardware_request(*d, link_code_synch_status, 2, blocks, 40)) emu_raise_pending_error(*d);
        // The release is given after the peers' status has reached the probe. Both requests belong
        // to hardware kind 2.
        hardware_release(*d, 0);
        s.run_state = synch_released;
    }
    s.run_state = synch_released;
    // Sent directly and not through send_master, so the peers' acknowledged marks stay as they
    // are; this letter is not acknowledged.
    const uint8_t m[4] = {synch_message_tag, synch_message_class, 'M', 'A'};
    for (synch_peer& p : s.peers) send_to(p.to, m, 4);
}

void synch_flush(bool force) {
    synch_state& s = g_synch;
    if (!s.ack_length) return;
    // A forced flush sends all 8 bytes. Those beyond a short acknowledgement are 0, as the
    // receiver clears the buffer before filling it. The length is reset after sending, so a second
    // flush sends nothing.
    const int n = force && s.ack_length < 8 ? 8 : s.ack_length;
    send_to(s.ack_to, s.ack, n);
    s.ack_length = 0;
}

// Takes both sides of the protocol. A master's letter prepares the acknowledgement, runs the
// action and flushes; when the go has already sent the acknowledgement in synch_master_wait, the
// last flush finds nothing to do. A slave that is disabled or refuses the action still
// acknowledges, so the master does not wait for it in vain.
void synch_message_receive(const uint8_t* m, int length, const intercom_sender& from) {
    synch_state& s = g_synch;
    if (length < 4 || m[0] != synch_message_tag || m[1] != synch_message_class) return;
    if (length == 8 && m[2] == 'C') return;
    const char kind = char(m[2]);
    const char letter = char(m[3]);
    if (kind == 'M' && letter == 'A') {
        // Only an instance that waits for the release reacts, so a repeated A has no effect.
        if (s.run_state == synch_waiting) {
            s.run_state = synch_released;
            if (s.hardware_kind == 2)
                if (debugger_state* d = debugger()) hardware_release(*d, 0);
        }
        return;
    }
    if (kind == 'M' && std::strchr("BGHTXght", letter)) {
        std::memset(s.ack, 0, sizeof s.ack);
        s.ack[0] = synch_message_tag;
        s.ack[1] = synch_message_class;
        s.ack[2] = 'A';
        s.ack[3] = uint8_t(letter);
        s.ack_length = 4;
        s.ack_to = from;
        debugger_state* d = debugger();
        if (s.enabled && d) {
            switch (letter) {
                case 'B':
                    // The break is taken only after the coupled run was released, and only while
                    // the target is up and not stopped.
                    if (s.slave_break && s.run_state == synch_released &&
                        d->target.system_state >= system_state_access_from && d->target.run_state != run_stopped)
                        emu_break(*d, 0);
                    break;
                case 'G':
                case 'H':
                    if (s.slave_go && target_stopped_and_up(*d)) emu_go(*d, go_no_synch_notify | go_slaves_notified);
                    break;
                case 'T':
                    if (s.slave_step && target_stopped_and_up(*d))
                        emu_go(*d, go_no_synch_notify | go_slaves_notified | go_mode_asm_step);
                    break;
                case 'g':
                case 'h':
                case 't': {
                    // A go the probes release together: the acknowledgement
                    // names the module that releases this instance's go.
                    const bool step = letter == 't';
                    // Small letters are checked against the same slave settings as the capitals.
                    // With probe hardware the acknowledgement is extended by the status before the
                    // go starts, because the go sends it; without hardware the go is flagged like
                    // one from a capital letter.
                    if (!(step ? s.slave_step : s.slave_go) || !target_stopped_and_up(*d)) break;
                    uint32_t flags = go_no_synch_notify | (step ? uint32_t(go_mode_asm_step) : 0u);
                    if (s.hardware_kind) {
                        ack_status(*d);
                        flags |= go_synchronous;
                    } else {
                        flags |= go_slaves_notified;
                    }
                    emu_go(*d, flags);
                    break;
                }
                case 'X':
                    // X ends the wait in synch_master_wait. Only then does the answer grow to 8
                    // bytes, with the module's status for hardware kind 1 and zeros otherwise; an
                    // X that nobody waits for gets the plain 4 bytes.
                    if (s.waiting_x) {
                        s.waiting_x = 0;
                        s.ack_length = 8;
                        if (s.hardware_kind == 1) ack_status(*d);
                    }
                    break;
                default: break;
            }
        }
        synch_flush();
        return;
    }
    if (kind != 'A') return;
    synch_peer* p = peer_of(from);
    if (letter == 'X') {
        if (!p) return;
        p->acknowledged = true;
        if (length >= 8) {
            if (length - 8 > synch_status_max) {
                if (debugger_state* d = debugger()) emu_raise_error(*d, emu_err_fatal_memory);
                return;
            }
            // Status data starts at byte 8, so a message of 20 bytes leaves 12 for the peer. A
            // 4-byte acknowledgement keeps the peer's earlier status.
            p->status_byte = m[4];
            p->status_word = get_u16le(m + 6);
            p->data.assign(m + 8, m + length);
        }
        if (all_acknowledged()) synch_master_release();
        return;
    }
    // Acknowledgements of B are not listed, as the master does not wait for them. The wait flag
    // falls with the last peer, in whatever order they answer.
    if (std::strchr("GHTght", letter)) {
        if (!p) return;
        p->acknowledged = true;
        if (all_acknowledged()) s.waiting_acks = 0;
    }
}

// Only settings that are on are named: MasterGo and SlaveGo give "synch: MasterGo SlaveGo ".
// Whether the coupling is enabled does not show here.
std::string synch_settings_text() {
    const synch_state& s = g_synch;
    std::string t = "synch: ";
    const std::pair<uint8_t, const char*> rows[] = {
        {s.master_go, "MasterGo "},   {s.master_break, "MasterBreak "}, {s.master_step, "MasterStep "},
        {s.slave_go, "SlaveGo "},     {s.slave_break, "SlaveBreak "},   {s.slave_step, "SlaveStep "},
    };
    for (const auto& r : rows)
        if (r.first) t += r.second;
    return t;
}

std::vector<std::string> synch_store_lines() {
    const synch_state& s = g_synch;
    auto line = [](const char* name, uint8_t f) { return std::string(name) + (f ? " ON" : " OFF"); };
    std::vector<std::string> l = {
        line("SYNCH.MASTERGO", s.master_go),   line("SYNCH.MASTERBREAK", s.master_break),
        line("SYNCH.MASTERSTEP", s.master_step), line("SYNCH.SLAVEGO", s.slave_go),
        line("SYNCH.SLAVEBREAK", s.slave_break), line("SYNCH.SLAVESTEP", s.slave_step),
    };
    // CONNECT with names switches the coupling on, so the ON or OFF line must come after it to
    // restore a disabled coupling. When not connected the line carries no names and disconnects
    // when it is run.
    std::string connect = "SYNCH.CONNECT";
    if (s.connected)
        for (const synch_peer& p : s.peers) connect += " " + p.name;
    l.push_back(connect);
    l.push_back(s.enabled ? "SYNCH.ON" : "SYNCH.OFF");
    l.push_back("");
    return l;
}

constexpr command_record synch_group_record[] = {
    cmd_group({"SY", "SYNCH"}, synch_table, "emu:sy.").calls(synch_group_command).no_softkey(),
    cmd_end(),
};

}  // namespace ksx
