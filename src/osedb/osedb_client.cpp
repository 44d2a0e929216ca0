/*
 * Runs the client side of the debug protocol: it keeps a table of targets, found by broadcast or
 * defined by address, and exchanges signals with a connected one over its TCP link. A signal is
 * read as a header and then a body; osedb_wait_signal returns the kinds its caller asked for and
 * passes the others through hand_on to the host's callbacks. Between waits, osecb_check_tcp_data
 * brings pending signals in through osedb_check_signal. The state lives in the context that
 * osedb_start makes, which must come first, and that osedb_end frees.
 */
#include "osedb/osedb_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace ksx {

// These empty callbacks let the client call a member that points here without a null test.
void osecb_no_error(osedb_handle*, const char*, const char*, const char*) {}
void osecb_no_new_target(osedb_handle*, int, const char*) {}
void osecb_no_terminated(osedb_handle*, int) {}
void osecb_no_bp_hit(osedb_handle*, int, uint32_t, uint32_t) {}
void osecb_no_step_complete(osedb_handle*, int, uint32_t, uint32_t, uint32_t) {}
void osecb_no_notification(osedb_handle*, int, uint32_t) {}
int osecb_no_debug_request(osedb_handle*, int, uint32_t, const char*, const char*, const char*) { return -1; }

void osedb_context::report(const char* op, const char* text, const char* detail) {
    // A null detail becomes an empty string, so the callback can print it as it is.
    cb.error(handle, op, text, detail ? detail : "");
}

void osedb_copy_text(char* dst, size_t size, std::string_view text) {
    // With size 0 there is no room even for the NUL, and size - 1 would wrap round. Otherwise the
    // text is cut to fit: "Unknown" into 4 bytes gives "Unk".
    if (size == 0) return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = 0;
}

// The target table.

osedb_target* osedb_find_target(osedb_context& ctx, int id) {
    // An id is the index of a slot. Ids out of range and ids of empty slots both give null, so
    // callers need only one test.
    if (id < 0 || size_t(id) >= ctx.table.size()) return nullptr;
    return ctx.table[size_t(id)].get();
}

osedb_target* osedb_find_target_by_name(osedb_context& ctx, const std::string& name) {
    for (auto& t : ctx.table)
        if (t && t->name == name) return t.get();
    return nullptr;
}

osedb_target* osedb_find_target_by_link(osedb_context& ctx, int link) {
    // Targets without a connection hold a negative link, so a search for -1 would otherwise match
    // one of them.
    if (link < 0) return nullptr;
    for (auto& t : ctx.table)
        if (t && t->link == link) return t.get();
    return nullptr;
}

// Pass -1 to start at slot 0, then the id of the target last returned. Since only the index
// carries over, the caller may remove that target before asking for the next.
osedb_target* osedb_next_target(osedb_context& ctx, int after) {
    for (size_t i = size_t(after + 1); i < ctx.table.size(); ++i)
        if (ctx.table[i]) return ctx.table[i].get();
    return nullptr;
}

// Takes the first empty slot, so the id of a removed target can later name another one. Growing
// the table moves only the owning pointers; the targets stay in place and pointers to them remain
// valid.
osedb_target* osedb_add_target(osedb_context& ctx) {
    size_t slot = 0;
    while (slot < ctx.table.size() && ctx.table[slot]) ++slot;
    if (slot == ctx.table.size()) ctx.table.resize(ctx.table.size() + osedb_table_step);
    ctx.table[slot] = std::make_unique<osedb_target>();
    ctx.table[slot]->id = int(slot);
    return ctx.table[slot].get();
}

// Frees the target, which ends any pointer to it; an unknown id is ignored. The link is not closed
// here, so that has to happen first.
void osedb_remove_target(osedb_context& ctx, int id) {
    if (osedb_find_target(ctx, id)) ctx.table[size_t(id)].reset();
}

bool osedb_has_feature(const osedb_target& t, uint32_t code) {
    for (uint32_t f : t.features)
        if (f == code) return true;
    return false;
}

namespace {

const char* errno_text() { return std::strerror(errno); }

// Sends a whole signal on a link within the time-out.
int send_signal(osedb_context& ctx, const int* link, const osedb_signal& s) {
    return osecb_write_tcp_data(ctx, link, s.data(), s.size(), ctx.timeout);
}

// Names from discovery and from osedb_define_target are both cut here, so comparisons by name work
// on the same length.
std::string cut(std::string_view s) { return std::string(s.substr(0, osedb_name_max)); }

// Hands one received event signal to the host; any other signal is
// reported and dropped.
void hand_on(osedb_context& ctx, int id, const uint8_t* buf, size_t size) {
    osedb_fields f;
    const osedb_decode_result r = osedb_convert(buf, size, f);
    const uint32_t signo = osedb_header_signo(buf);
    const bool event = signo == ose_sig_bp_hit || signo == ose_sig_step_complete ||
                       signo == ose_sig_notification || signo == ose_sig_debug_request;
    char detail[40];
    std::snprintf(detail, sizeof detail, "Signo: %ld", long(signo));
    // Tested before the decode result, so a signal of another kind is reported as unexpected even
    // when its fields could not be decoded either.
    if (!event) {
        ctx.report("osedb_wait_signal", "Recieved unexpected signal", detail);
        return;
    }
    if (r != ose_decode_ok) {
        // An event whose fields do not fit its size is dropped, not read.
        ctx.report("osedb_wait_signal", osedb_decode_text(r), detail);
        return;
    }
    switch (signo) {
        case ose_sig_bp_hit: ctx.cb.bp_hit(ctx.handle, id, f.fixed[0], f.fixed[1]); break;
        case ose_sig_step_complete:
            ctx.cb.step_complete(ctx.handle, id, f.fixed[0], f.fixed[1], f.fixed[2]);
            break;
        case ose_sig_notification: ctx.cb.notification(ctx.handle, id, f.fixed[0]); break;
        case ose_sig_debug_request: {
            // The copies give the callback NUL-ended strings that last through the call. Note the
            // order: the second text is passed ahead of the first.
            const std::string first(f.text(0)), second(f.text(1)), third(f.text(2));
            ctx.cb.debug_request(ctx.handle, id, f.fixed[0], second.c_str(), first.c_str(), third.c_str());
            break;
        }
        default: break;
    }
}

// Reads the rest of a signal whose header is in buf; a size outside the
// buffer cannot be taken and leaves the stream out of step.
long read_body(osedb_context& ctx, const int* link, uint8_t* buf, size_t capacity, int budget) {
    const uint32_t size = osedb_header_size_of(buf);
    // The size in the header counts the header too. The lower bound keeps the subtraction below
    // from wrapping to a huge count, the upper one keeps the read inside buf.
    if (size < osedb_header_size || size > capacity) {
        char detail[40];
        std::snprintf(detail, sizeof detail, "Signal size %lu", static_cast<unsigned long>(size));
        ctx.report("osedb_wait_signal", "Communication error", detail);
        return ose_io_failed;
    }
    if (size == osedb_header_size) return 0;
    const long r = osecb_read_tcp_data(ctx, link, buf + osedb_header_size, size - osedb_header_size, budget);
    // The byte count is dropped because a read with a time-out returns either all bytes or an
    // error. The budget must therefore be above 0: with 0, a short body would pass as complete.
    return r < 0 ? r : 0;
}

}  // namespace

int osedb_start(osedb_handle* handle, int timeout, const osedb_callbacks& cb, const ose_socket_services& net) {
    static constexpr const char* op = "osedb_start";
    osedb_context* ctx = new (std::nothrow) osedb_context;
    if (!ctx) {
        // There is no context yet to report through, so the callback is called directly.
        cb.error(handle, op, "Memory allocation failed", errno_text());
        *handle = nullptr;
        return ose_no_memory;
    }
    // The address of the caller's handle variable is kept, not just its value; callbacks receive
    // it and osedb_check_signal reads through it. The variable must stay in place until osedb_end.
    ctx->handle = handle;
    ctx->cb = cb;
    ctx->net = net;
    ctx->timeout = timeout;
    *handle = ctx;
    ctx->table.resize(osedb_table_step);
    // Frees the context, so a report through it has to come before this is called.
    auto fail = [&](int code) {
        delete ctx;
        *handle = nullptr;
        return code;
    };
    if (osecb_sockets_start(*ctx) != 0) {
        ctx->report(op, "Sockets API startup failed");
        return fail(ose_fail);
    }
    // The discovery socket (broadcast, on the discovery port) is opened by
    // the first poll: a client that is given its target's address and port
    // never opens it.
    ctx->discovery_port = osedb_default_discovery_port;
    // Starts the stale span used by osedb_poll at the moment of start, as no broadcast has gone
    // out yet.
    ctx->last_broadcast = ctx->net.now();
    char host[200];
    if (osecb_get_user_host(*ctx, host, sizeof host) != 0) {
        ctx->report(op, "Extraction of user and host name failed");
        osecb_close_udp_socket(*ctx, ctx->udp);
        return fail(ose_fail);
    }
    char name[256];
    // Adds the start time to the host text to tell clients of one host apart. "Unknown@box" at
    // second 42 becomes "Unknown@box:0000000042"; the precision pads the number to 10 digits.
    std::snprintf(name, sizeof name, "%.200s:%.10ld", host, long(ctx->net.now()));
    ctx->client_name = name;
    return ose_ok;
}

// A null handle or one already ended is accepted. Links are closed without a disconnect signal and
// without the terminated callback.
void osedb_end(osedb_handle* handle) {
    osedb_context* ctx = handle ? *handle : nullptr;
    if (!ctx) return;
    osecb_close_udp_socket(*ctx, ctx->udp);
    // Finds the open links by walking the table, so it must run before the table is cleared.
    osecb_sockets_end(*ctx);
    ctx->table.clear();
    *handle = nullptr;
    delete ctx;
}

// One round of discovery: take the replies that are waiting, look for stale targets, then
// broadcast a new request. It does not wait for answers to that request; a later poll picks them
// up. Both stale and the clock are in seconds.
int osedb_poll(osedb_handle* handle, uint16_t port, int stale) {
    static constexpr const char* op = "osedb_poll";
    osedb_context& ctx = **handle;
    const long long now = ctx.net.now();
    if (now < 0) {
        ctx.report(op, "Insufficient timing support", errno_text());
        return ose_no_clock;
    }
    // Every reply already waiting.
    for (;;) {
        uint8_t buf[osedb_max_signal];
        char from[16] = {};
        const long n = osecb_read_udp_data(ctx, ctx.udp, buf, sizeof buf, from, 0);
        if (n == 0) break;
        if (n < 0) {
            ctx.report(op, "UDP receive failed");
            return ose_io_failed;
        }
        // The length is tested first, since a shorter datagram has no full header to read the
        // signal number from.
        if (size_t(n) < osedb_header_size || osedb_header_signo(buf) != ose_sig_hunt_reply) continue;
        // A reply whose fields do not fit the datagram names no target.
        osedb_fields f;
        if (osedb_convert(buf, size_t(n), f) != ose_decode_ok) continue;
        const std::string name = cut(f.text(0));
        if (name.empty()) continue;
        // The name alone identifies a target. A repeated reply only renews the time; address and
        // port stay as first stored.
        if (osedb_target* known = osedb_find_target_by_name(ctx, name)) {
            known->last_seen = now;
            continue;
        }
        osedb_target* t = osedb_add_target(ctx);
        t->name = name;
        t->address = from;
        t->port = uint16_t(f.fixed[0]);
        t->defined = false;
        t->last_seen = now;
        ctx.cb.new_target(handle, t->id, t->name.c_str());
    }
    // Discovered targets that stopped answering.
    if (now - ctx.last_broadcast >= stale) {
        // The loop keeps the id rather than the pointer, because the body removes the target it
        // points to.
        for (int i = -1; osedb_target* t = osedb_next_target(ctx, i);) {
            i = t->id;
            // With stale 5, a target last seen 5 seconds ago stays and one last seen 6 seconds ago
            // goes. Targets from osedb_define_target are exempt.
            if (t->defined || now - t->last_seen <= stale) continue;
            ctx.cb.target_terminated(handle, i);
            osedb_disconnect(handle, i);
            osedb_remove_target(ctx, i);
        }
    }
    // Reopens when the port changed and opens for the first time when there is no socket yet.
    if (port != ctx.discovery_port || ctx.udp.fd < 0) {
        ctx.discovery_port = port;
        osecb_close_udp_socket(ctx, ctx.udp);
        if (osecb_open_udp_socket(ctx, port, ctx.udp) != 0) {
            ctx.report(op, "UDP socket creation failed");
            return ose_io_failed;
        }
    }
    const osedb_signal hunt = osedb_build(ose_sig_hunt_request, {});
    if (osecb_write_udp_data(ctx, ctx.udp, hunt.data(), hunt.size()) != 0) {
        ctx.report(op, "UDP broadcast failed");
        return ose_broadcast_failed;
    }
    // Moves on only after a broadcast that went out; the failures above leave the old time.
    ctx.last_broadcast = ctx.net.now();
    return ose_ok;
}

void osedb_set_discovery_destination(osedb_handle* handle, uint32_t address) {
    osedb_context& ctx = **handle;
    ctx.discovery_destination = address;
    // The context's copy serves later opens, while an open socket has its own copy that must
    // change as well.
    if (ctx.udp.fd >= 0) ctx.udp.destination = address;
}

// Enters a target without any network traffic; osedb_connect does that later. Names are not
// checked for duplicates, so defining one twice makes two entries, and a search by name finds the
// one in the lower slot. Returns the id, or a negative result when the clock fails.
int osedb_define_target(osedb_handle* handle, const char* name, const char* host, uint32_t port) {
    osedb_context& ctx = **handle;
    const long long now = ctx.net.now();
    if (now < 0) {
        ctx.report("osedb_define_target", "Insufficient timing support", errno_text());
        return ose_no_clock;
    }
    char formed[160];
    if (!name) {
        std::snprintf(formed, sizeof formed, "%.127s:%i", host, int(port & 0xFFFF));
        name = formed;
    }
    osedb_target* t = osedb_add_target(ctx);
    t->name = cut(name);
    t->address = cut(host);
    t->port = uint16_t(port);
    t->defined = true;
    t->last_seen = now;
    ctx.cb.new_target(handle, t->id, t->name.c_str());
    return t->id;
}

// Opens the link, sends the connect request, then waits for the reply and after it the feature
// list, in that order. An info is returned only when all steps pass and the target offers source
// debugging.
std::optional<osedb_target_info> osedb_connect(osedb_handle* handle, int id) {
    static constexpr const char* op = "osedb_connect";
    osedb_context& ctx = **handle;
    osedb_target* t = osedb_find_target(ctx, id);
    if (!t) {
        ctx.report(op, "Target identification failed", "No such id");
        return std::nullopt;
    }
    if (t->link >= 0) {
        ctx.report(op, "Connection with OSE Debug Server failed", "Target already connected");
        return std::nullopt;
    }
    osedb_target_info info;
    info.id = id;
    osedb_copy_text(info.name, sizeof info.name, t->name);
    if (osecb_open_tcp_socket(ctx, t->address.c_str(), t->port, &t->link) != 0) {
        ctx.report(op, "Failed to open TCP socket");
        return std::nullopt;
    }
    // From here on every failure closes the link; the entry stays.
    auto fail = [&](const char* text, const char* detail = "") -> std::optional<osedb_target_info> {
        ctx.report(op, text, detail);
        osecb_close_tcp_socket(ctx, &t->link);
        return std::nullopt;
    };
    const osedb_signal req =
        osedb_build(ose_sig_connect_request, {1, 2, 0, 0}, {osedb_part::of_text(ctx.client_name.c_str())});
    if (send_signal(ctx, &t->link, req) != 0) return fail("TCP signal send failed");

    std::vector<uint8_t> buf(osedb_connect_buffer);
    // Waits for one kind of signal and decodes it. On failure it has already reported and closed
    // the link, so callers just return. Other signals that arrive meanwhile go to the host's
    // callbacks.
    auto await = [&](uint32_t wanted, osedb_fields& f) -> bool {
        const long r = osedb_wait_signal(handle, id, t->link, buf.data(), buf.size(), &wanted, 1);
        if (r == ose_timeout) {
            fail("Target does not respond", "Timeout expired");
            return false;
        }
        if (r < 0) {
            fail("TCP signal recieve failed");
            return false;
        }
        const osedb_decode_result d = osedb_convert(buf.data(), buf.size(), f);
        if (d != ose_decode_ok) {
            fail("TCP signal recieve failed", osedb_decode_text(d));
            return false;
        }
        return true;
    };
    osedb_fields reply;
    if (!await(ose_sig_connect_reply, reply)) return std::nullopt;
    // The rejection is tested before the version, so a server that refuses is reported as such
    // whatever version it gives.
    if (reply.fixed[0] == 0) return fail("Connection with OSE Debug Server failed", "Connection rejected");
    if (reply.fixed[2] < 2) return fail("Connection with OSE Debug Server failed", "Version too old");

    osedb_fields feat;
    if (!await(ose_sig_features, feat)) return std::nullopt;
    // The entry outlives a connection, so a list from an earlier one has to go first.
    t->features.clear();
    // The count is divided by 4 to get 32-bit words: 12 gives 3 features, and a remainder is left
    // out.
    for (size_t i = 0; i < feat.count(0) / 4; ++i) t->features.push_back(feat.word(0, i));
    t->has_features = true;
    if (!osedb_has_feature(*t, ose_feature_source_debug))
        return fail("Connection with OSE Debug Server failed", "Source code debugging not supported");

    info.value14 = feat.fixed[2];
    info.value16 = feat.fixed[3];
    // The version text is the name from the first "OSE" on: "board/OSE-x" gives "OSE-x", and a
    // name without it gives "Unknown".
    const size_t ose = t->name.find("OSE");
    osedb_copy_text(info.kernel_version, sizeof info.kernel_version,
                    ose == std::string::npos ? std::string_view("Unknown") : std::string_view(t->name).substr(ose));
    return info;
}

int osedb_disconnect(osedb_handle* handle, int id) {
    static constexpr const char* op = "osedb_disconnect";
    osedb_context& ctx = **handle;
    osedb_target* t = osedb_find_target(ctx, id);
    if (!t) {
        ctx.report(op, "Target identification failed", "No such id");
        return ose_no_target;
    }
    // A target that is not connected counts as success, so callers need not test the link first.
    if (t->link < 0) return ose_ok;
    const osedb_signal bye = osedb_build(ose_sig_disconnect, {});
    // A failed send returns with the link still open; osedb_drop_target closes it in that case.
    if (send_signal(ctx, &t->link, bye) != 0) {
        ctx.report(op, "TCP signal send failed");
        return ose_io_failed;
    }
    osecb_close_tcp_socket(ctx, &t->link);
    return ose_ok;
}

void osedb_drop_target(osedb_context& ctx, int id) {
    osedb_disconnect(ctx.handle, id);
    // The entry is still in the table during the callback, so the host can look up the id. It is
    // looked up again afterwards, as the callback may have removed it.
    ctx.cb.target_terminated(ctx.handle, id);
    // The link is closed even when the disconnect signal could not go out.
    if (osedb_target* t = osedb_find_target(ctx, id)) osecb_close_tcp_socket(ctx, &t->link);
    osedb_remove_target(ctx, id);
}

// Reads whole signals until one of the wanted kinds arrives and returns its number, leaving it
// undecoded in buf for the caller. Each signal passed over is overwritten by the next. Negative
// results are time-outs or failures.
long osedb_wait_signal(osedb_handle* handle, int id, int link, uint8_t* buf, size_t capacity,
                       const uint32_t* wanted, int nwanted) {
    osedb_context& ctx = **handle;
    const long long start = ctx.net.now();
    int budget = ctx.timeout;
    auto check = [&] {
        budget = ose_remaining_time(budget, ctx.net.now() - start);
        return budget > 0;
    };
    for (;;) {
        // Makes sure the budget is above 0 before a read, since 0 would mean a read that does not
        // wait. A context time-out of 0 therefore gives up before the first read.
        if (!check()) return ose_timeout;
        long r = osecb_read_tcp_data(ctx, &link, buf, osedb_header_size, budget);
        if (r < 0) return r;
        if (r < long(osedb_header_size)) return ose_timeout;
        if (!check()) return ose_timeout;
        r = read_body(ctx, &link, buf, capacity, budget);
        if (r < 0) return r;
        const uint32_t signo = osedb_header_signo(buf);
        for (int i = 0; i < nwanted; ++i)
            if (wanted[i] == signo) return long(signo);
        hand_on(ctx, id, buf, osedb_header_size_of(buf));
    }
}

// Takes at most one signal from a link without waiting for it to begin. A link that belongs to no
// target gives ose_ok, which covers links closed earlier in the same pass.
int osedb_check_signal(osedb_handle* handle, int link) {
    osedb_context& ctx = **handle;
    osedb_target* t = osedb_find_target_by_link(ctx, link);
    if (!t) return ose_ok;
    uint8_t buf[osedb_max_signal];
    long r = osecb_read_tcp_data(ctx, &link, buf, osedb_header_size, 0);
    if (r == 0) return ose_ok;
    if (r < 0) return int(r);
    // Part of a header is a failure, because the bytes taken cannot be put back and the next read
    // would start in mid-signal.
    if (r < long(osedb_header_size)) return ose_io_failed;
    // Once the header is in, the body is given a budget of one second to arrive.
    r = read_body(ctx, &link, buf, sizeof buf, 1);
    if (r < 0) return int(r);
    hand_on(ctx, t->id, buf, osedb_header_size_of(buf));
    return ose_ok;
}

// Answers from the table alone, so it works without a connection; longer texts are cut to the
// fixed fields.
std::optional<osedb_address_info> osedb_get_address(osedb_handle* handle, int id) {
    osedb_context& ctx = **handle;
    osedb_target* t = osedb_find_target(ctx, id);
    if (!t) {
        ctx.report("osedb_get_address", "Target identification failed", "No such id");
        return std::nullopt;
    }
    osedb_address_info a;
    a.id = id;
    a.port = t->port;
    osedb_copy_text(a.name, sizeof a.name, t->name);
    osedb_copy_text(a.address, sizeof a.address, t->address);
    return a;
}

// Returns only the two codes tested below, in the target's order, closed by a 0. A target whose
// features were not received yet gives a list with just the 0.
std::optional<std::vector<uint32_t>> osedb_get_features(osedb_handle* handle, int id) {
    osedb_context& ctx = **handle;
    osedb_target* t = osedb_find_target(ctx, id);
    if (!t) {
        ctx.report("osedb_get_features", "Target identification failed", "No such id");
        return std::nullopt;
    }
    std::vector<uint32_t> out;
    for (uint32_t f : t->features)
        if (f == ose_feature_source_debug || f == ose_feature_programs) out.push_back(f);
    out.push_back(0);
    return out;
}

}  // namespace ksx
