/*
 * Sends command lines to another instance and waits for the answer, and opens, reads, writes and
 * closes numbered host pipes. Command handlers parse their arguments first, stop at args_end() in
 * preview, and only then send or touch a pipe. Requests and answers meet in g_intercom_commands: a
 * sender records the peer and raises a flag, then waits on it, and the intercom_on_ functions drop
 * the flag when a matching answer comes in. The same object holds the pipe handles, with -1 for a
 * closed slot.
 */
#include "hostcmd/intercom_commands.h"

#include <cstring>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/remote.h"
#include "core/services.h"
#include "core/timing.h"
#include "base/bytes.h"
#include "proto/intercom_datagram.h"
#include "expr/expr_result.h"
#include "expr/host_queries.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "script/script_commands.h"
#include "script/script_engine.h"
#include "script/script_io.h"
#include "script/script_output.h"

namespace ksx {
namespace {

intercom_state g_intercom_commands;

constexpr int peer_max = 80;
constexpr int done_wait_ms = 2000;
constexpr int ping_wait_ms = 1000;
constexpr int pipe_read_max = 4198;
constexpr int pipe_word_max = 9;

// Each answer awaited is its request's number plus one: 0 gives 1, 4 gives 5, 8 gives 9.
enum : uint8_t {
    ic_ping = 0,
    ic_execute_nowait = 2,
    ic_evaluate = 4,
    ic_execute = 8,
    // The answers a wait takes.
    ic_ping_answer = 1,
    ic_evaluate_answer = 5,
    ic_done_answer = 9,
};

bool same_peer(const intercom_sender& a, const intercom_sender& b) {
    return std::memcmp(a.address, b.address, sizeof a.address) == 0 && a.port == b.port;
}

// Whether an answer of this type from this sender is the one awaited.
bool awaited_answer(uint8_t type, const intercom_sender& from) {
    return g_intercom_commands.awaited == type && same_peer(g_intercom_commands.asked, from);
}

enum : uint32_t {
    pipe_flag_read = 0x1000000,
    pipe_flag_write = 0x2000000,
    pipe_flag_create = 0x4000000,
    pipe_flag_always = 0x80000000,
};

bool executing() { return interp().execute_mode != exec_preview; }

constexpr command_record text_prompt[] = {cmd_prompt("<command>", ":intercom."), cmd_end()};

// The peer word; "#win_icnnf" when no instance of that name is known.
intercom_sender read_peer(bool resolve) {
    // In preview the name is only parsed, not resolved, so the returned sender is not usable;
    // callers must return at args_end() before sending to it.
    std::string peer;
    args_word_into(" <peer>  ", peer, arg_required | peer_max, nullptr);
    intercom_sender to;
    if (resolve && !services().intercom.resolve(peer.c_str(), &to)) raise_message("#win_icnnf");
    return to;
}

// Builds the message as type byte, text and closing zero, so the text may hold at most
// intercom_message_max - 2 bytes. With wait set it returns only after a successful answer; a
// timeout or a failure at the peer raises a message instead.
void send_and_wait(uint8_t type, const intercom_sender& to, const std::string& text, bool wait) {
    std::vector<uint8_t> message(1, type);
    message.insert(message.end(), text.begin(), text.end());
    message.push_back(0);
    // A peer takes one input item of a message.
    if (message.size() > intercom_message_max) raise_message("#win_iclong");
    // The whole wait state is set before the send, because the answer handlers compare against
    // asked and awaited and would drop an answer that came in earlier. Clearing remote_error keeps
    // a former failure from being charged to this request.
    g_intercom_commands.waiting = wait ? 1 : 0;
    g_intercom_commands.remote_error = 0;
    g_intercom_commands.asked = to;
    g_intercom_commands.awaited = type == ic_evaluate ? ic_evaluate_answer : ic_done_answer;
    services().intercom.send(to, message.data(), int(message.size()));
    if (!wait) return;
    const int timed_out = wait_while_flag(&g_intercom_commands.waiting, done_wait_ms, 0);
    // Zero matches neither answer type 5 nor 9, so an answer arriving after the timeout is dropped
    // and cannot end a later wait.
    g_intercom_commands.awaited = 0;
    if (timed_out) {
        g_intercom_commands.waiting = 0;
        raise_message("#win_ictimeout");
    }
    if (g_intercom_commands.remote_error) raise_message("#win_icrerror");
}

// EXECUTE (0), executeNoWait (2), Evaluate (1).
enum : uint32_t { ic_kind_execute = 0, ic_kind_evaluate = 1, ic_kind_nowait = 2 };

// Serves all three forms; the table entry's param value selects the message type and whether to
// wait.
void execute_cmd(const cmd_call& call) {
    const bool run = executing();
    const intercom_sender to = read_peer(run);
    const std::string text = script_arg_rest_of_line(text_prompt);
    if (args_end() == exec_preview) return;
    switch (call.rec.value) {
        case ic_kind_nowait: send_and_wait(ic_execute_nowait, to, text, false); return;
        case ic_kind_evaluate: send_and_wait(ic_evaluate, to, text, true); return;
        default: send_and_wait(ic_execute, to, text, true); return;
    }
}

// Sends a PING and waits up to a second for its reply; true when it came.
bool ping_peer(const intercom_sender& to) {
    g_intercom_commands.ping_waiting = 1;
    g_intercom_commands.ping_sent = ticks_ms();
    g_intercom_commands.ping_asked = to;
    const uint8_t ping = ic_ping;
    services().intercom.send(to, &ping, 1);
    // A nonzero result means the time ran out with the flag still up. Lowering it makes
    // intercom_on_ping_reply ignore a late reply.
    if (wait_while_flag(&g_intercom_commands.ping_waiting, ping_wait_ms, 0)) {
        g_intercom_commands.ping_waiting = 0;
        return false;
    }
    return true;
}

void ping_cmd(const cmd_call&) {
    const bool run = executing();
    const intercom_sender to = read_peer(run);
    if (args_end() == exec_preview) return;
    if (!ping_peer(to)) {
        msg_show_info("InterCom PING no response");
        return;
    }
    msg_show_info(("InterCom PING response received, round trip delay " + std::to_string(g_intercom_commands.round_trip) + "ms")
                      .c_str());
}

// A pipe number: "#n" or "#n." with n 0-4, or the hexadecimal form "#0x4".
int read_pipe() {
    args_word(" <pipe>  ", arg_required | pipe_word_max, nullptr);
    const std::string w = args_token();
    auto pipe_digit = [](char c) { return c >= '0' && c <= '4'; };
    const bool plain = w.size() >= 2 && w[0] == '#' && pipe_digit(w[1]) && (w.size() == 2 || (w.size() == 3 && w[2] == '.'));
    const bool hex = w.size() == 4 && w[0] == '#' && w[1] >= '0' && w[1] <= '9' && (w[2] == 'x' || w[2] == 'X') &&
                     pipe_digit(w[3]);
    if (!plain && !hex) raise_syntax_error_at_element();
    // The digit is at index 1 in "#3" and "#3." and at index 3 in "#0x3"; all give 3. The checks
    // above limit it to 0-4, so callers index pipes[] with it directly.
    return w[plain ? 1 : 3] - '0';
}

// Callers count on this not returning: pipe_open_cmd would otherwise store a negative handle.
void raise_file_error() { file_error_report(FILE_ABORT_ALL, "pipe"); }

// The PipeOPEN options: each adds its bit.
void open_option(const cmd_call& call) { g_intercom_commands.open_flags |= call.rec.value; }
constexpr command_record open_options[] = {
    cmd_header(),
    cmd_command({"R", "READ"}, open_option, ":intercom.popen").param(pipe_flag_read),
    cmd_command({"W", "WRITE"}, open_option, ":intercom.popen").param(pipe_flag_write),
    cmd_command({"C", "CREATE"}, open_option, ":intercom.popen").param(pipe_flag_create),
    cmd_end(),
};

void pipe_open_cmd(const cmd_call&) {
    const int n = read_pipe();
    std::string name;
    args_file_name(name, file_kind_plain | fname_required);
    // The option handlers only OR their bits in, so bits left from an earlier command must be
    // cleared before parsing.
    g_intercom_commands.open_flags = 0;
    cmd_parse_options(open_options);
    uint32_t flags = g_intercom_commands.open_flags;
    if (args_end() == exec_preview) return;
    // Without READ or WRITE the pipe is opened for both: CREATE alone becomes 0x7000000, and
    // 0x87000000 with the bit added next.
    if (!(flags & (pipe_flag_read | pipe_flag_write))) flags |= pipe_flag_read | pipe_flag_write;
    flags |= pipe_flag_always;
    if (g_intercom_commands.pipes[n] != -1) raise_message("#pra_pipeopen");
    const int h = host_pipe_open(name.c_str(), flags);
    if (h < 0) raise_file_error();
    g_intercom_commands.pipes[n] = h;
}

void pipe_close_cmd(const cmd_call&) {
    const int n = read_pipe();
    if (args_end() == exec_preview) return;
    if (g_intercom_commands.pipes[n] == -1) raise_message("#pra_pipenopen");
    const int h = g_intercom_commands.pipes[n];
    // The slot is freed before the close, so it counts as closed even when the host reports an
    // error.
    g_intercom_commands.pipes[n] = -1;
    if (pipe_close(h, 0) < 0) raise_file_error();
}

void pipe_read_cmd(const cmd_call&) {
    const int n = read_pipe();
    std::string names[19];
    bool whole[19] = {};
    const int count = script_arg_macro_names(names, whole, 19);
    if (args_end() == exec_preview) return;
    if (g_intercom_commands.pipes[n] == -1) raise_message("#pra_pipenopen");
    // One byte more than the read limit, so that a full read of 4198 bytes still has room for the
    // zero at text[got]. A read of 0 bytes passes on an empty string.
    char text[pipe_read_max + 1];
    const int got = host_pipe_read(g_intercom_commands.pipes[n], text, pipe_read_max);
    if (got < 0) raise_file_error();
    text[got] = 0;
    script_split_into_macros(names, whole, count, text);
    script_set_line(text);
}

void pipe_write_cmd(const cmd_call&) {
    const int n = read_pipe();
    // Pipe n is output channel out_pipe_base + n. The open check is not made here;
    // intercom_pipe_write_text returns false for a closed pipe.
    script_output(out_pipe_base + n);
}

}  // namespace

intercom_state& intercom() { return g_intercom_commands; }

void intercom_reset() {
    // Handles are closed before the assignment below, which sets the slots back to -1 and would
    // lose them. Close errors are ignored.
    for (int& p : g_intercom_commands.pipes)
        if (p != -1) pipe_close(p, 0);
    g_intercom_commands = intercom_state{};
}

// The EXECUTE entry must stay at index 1, right after the header, because intercom_cmd picks it by
// that index.
constexpr command_record intercom_table[] = {
    cmd_header(),
    cmd_command("EXECUTE", execute_cmd, ":intercom.").label(" execute ").param(ic_kind_execute),
    cmd_command({"NW", "EXECUTENOWAIT"}, execute_cmd, ":intercom.nw").param(ic_kind_nowait),
    cmd_command({"E", "EVALUATE"}, execute_cmd, ":intercom.e").param(ic_kind_evaluate),
    cmd_command("PING", ping_cmd, ":intercom.ping"),
    cmd_command("WAIT", intercom_wait_cmd, ":intercom.wait"),
    cmd_command({"POPEN", "PIPEOPEN"}, pipe_open_cmd, ":intercom.popen"),
    cmd_command({"PCLOSE", "PIPECLOSE"}, pipe_close_cmd, ":intercom.pclose"),
    cmd_command({"PREAD", "PIPEREAD"}, pipe_read_cmd, ":intercom.pread"),
    cmd_command({"PWRITE", "PIPEWRITE"}, pipe_write_cmd, ":intercom.pwrite"),
    cmd_end(),
};

void intercom_cmd(const cmd_call& call) {
    if (call.interp.token != tok_group) {
        // Without a group token the rest of the line is taken as EXECUTE's arguments, so the call
        // is rebuilt with that entry and its param value.
        execute_cmd(cmd_call{intercom_table[1], call.interp, call.device});
        return;
    }
    parse_push(call.rec.table());
    cmd_dispatch_keyword_in(call.rec.table());
}

// Unlike the PING command, an unknown peer is returned as a value and raises no message.
int intercom_ping(const char* peer) {
    intercom_sender to;
    if (!services().intercom.resolve(peer, &to)) return -1;
    return ping_peer(to) ? 1 : 0;
}

void intercom_on_ping_reply(const intercom_sender& from) {
    if (!g_intercom_commands.ping_waiting || !same_peer(g_intercom_commands.ping_asked, from)) return;
    // Stored before the flag drops, since ping_cmd reads it once the wait ends. The unsigned
    // difference holds across a tick wrap: sent at 0xFFFFFFF0 and answered at 0x10 gives 32.
    g_intercom_commands.round_trip = ticks_ms() - g_intercom_commands.ping_sent;
    g_intercom_commands.ping_waiting = 0;
}

// A nonzero byte 1 reports failure; otherwise bytes 2-5 carry the value. A shorter answer without
// an error still ends the wait but leaves the last result as it was.
void intercom_on_evaluate_reply(const uint8_t* message, int n, const intercom_sender& from) {
    if (!awaited_answer(ic_evaluate_answer, from)) return;
    g_intercom_commands.awaited = 0;
    if (n >= 2 && message[1]) {
        g_intercom_commands.remote_error = 1;
    } else if (n >= 6) {
        const int32_t v = int32_t(get_u32le(message + 2));
        // Widening the signed value extends its sign into the upper word: 0xFFFFFFFE is -2 and is
        // stored as low 0xFFFFFFFE, high 0xFFFFFFFF.
        const int64_t wide = v;
        eval_set_result(uint32_t(wide), uint32_t(uint64_t(wide) >> 32), tm_hex);
    }
    g_intercom_commands.waiting = 0;
}

void intercom_on_done(const uint8_t* message, int n, const intercom_sender& from) {
    if (!awaited_answer(ic_done_answer, from)) return;
    g_intercom_commands.awaited = 0;
    g_intercom_commands.waiting = 0;
    if (n >= 2 && message[1]) g_intercom_commands.remote_error = 1;
}

bool intercom_pipe_write_text(int pipe, const char* text, size_t n) {
    if (pipe < 0 || pipe >= intercom_pipes || g_intercom_commands.pipes[pipe] == -1) return false;
    // The host may take only part of the text: with n 10 and a first write of 4, the next offers 6
    // bytes from text + 4. A count of 0 is treated as an error too, since the loop would otherwise
    // never advance.
    for (size_t done = 0; done < n;) {
        const int w = pipe_write(g_intercom_commands.pipes[pipe], text + done, int(n - done));
        if (w <= 0) raise_file_error();
        done += size_t(w);
    }
    return true;
}

}  // namespace ksx
