// The network assistant driver in its InterCom role.
#include "platform/posix_netassist.h"

#include <cstring>

#include "base/bytes.h"
#include "platform/posix_line.h"

namespace ksx {
namespace {

const char* role_name(netassist_role role) {
    switch (role) {
        case netassist_remote: return "REMOTE";
        case netassist_assist: return "ASSIST";
        case netassist_rcl: return "RCL";
        case netassist_intercom: return "IC";
    }
    return "IC";
}

void diag_address(netassist_state& s, const char* what, uint32_t address, int port, const uint8_t* msg, int len) {
    if (!s.diag) return;
    std::fprintf(s.diag, "%s %d.%d.%d.%d:%d len: %d msg:", what, int(address >> 24), int(address >> 16 & 0xFF),
                 int(address >> 8 & 0xFF), int(address & 0xFF), port, len);
    for (int i = 0; i < len; ++i) std::fprintf(s.diag, " %02x", msg[i]);
}

void diag_end(netassist_state& s, bool ok) {
    if (!s.diag) return;
    std::fputs(ok ? " o.k.\n" : " failed\n", s.diag);
    std::fflush(s.diag);
}

void diag_close(netassist_state& s) {
    if (s.diag && !s.diag_stdout) std::fclose(s.diag);
    s.diag = nullptr;
    s.diag_stdout = false;
}

void open(netassist_state& s, netassist_role role, driver_reply& reply) {
    if (role != netassist_intercom) {
        reply.set_text((std::string("NETASSIST: the ") + role_name(role) + " role is not available in this version").c_str());
        return;
    }
    if (s.socket >= 0) {
        reply.set_text("NETASSIST: more than one IC= section");
        return;
    }
    std::string error;
    int bound = 0;
    s.socket = posix_udp_open(s.bind, s.port, netassist_receive_buffer, &bound, &error, "cannot create read socket",
                              "cannot bind read socket");
    if (s.socket < 0) {
        reply.set_text(error.c_str());
        return;
    }
    s.port = bound;
    if (s.packlen > netassist_receive_buffer) s.packlen = netassist_receive_buffer;
}

// DIAG=[file], PORT=n, PACKLEN=n, BIND=address.
void configure(netassist_state& s, const driver_request& req, driver_reply& reply) {
    std::string line(reinterpret_cast<const char*>(req.operands()), req.operand_size());
    line = line.substr(0, line.find('\0'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    auto value_of = [&](const char* key, std::string* out) {
        const size_t n = std::strlen(key);
        if (line.compare(0, n, key) != 0) return false;
        *out = line.substr(n);
        return true;
    };
    auto number = [](const std::string& t, int max, int* out) {
        if (t.empty() || t.size() > 9) return false;
        int v = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        if (v <= 0 || v > max) return false;
        *out = v;
        return true;
    };
    std::string v;
    int n = 0;
    if (value_of("DIAG=", &v)) {
        diag_close(s);
        if (v.empty()) {
            s.diag = stdout;
            s.diag_stdout = true;
        } else {
            s.diag = std::fopen(v.c_str(), "w");
            if (!s.diag) reply.set_text(("cannot open " + v).c_str());
        }
    } else if (value_of("PORT=", &v) && number(v, 65535, &n)) {
        s.port = n;
    } else if (value_of("PACKLEN=", &v) && number(v, 16660, &n)) {
        s.packlen = n;
    } else if (value_of("BIND=", &v) && !v.empty()) {
        uint32_t address = 0;
        std::string suffix;
        if (!posix_resolve(v.c_str(), &address, &suffix)) {
            reply.set_text(("cannot resolve " + v + suffix).c_str());
            return;
        }
        s.bind = address;
    } else {
        reply.set_text("syntax error");
    }
}

void info(const netassist_state& s, netassist_role role, driver_reply& reply) {
    uint8_t b[netassist_info_size] = {};
    b[0] = uint8_t('0' + role);
    std::memcpy(b + 1, "$@Sockets-", 10);
    const char* name = role_name(role);
    std::memcpy(b + 11, name, std::strlen(name) + 1);
    b[64] = 17;
    b[66] = 100;
    put_u16le(b + 68, uint16_t(s.port));
    reply.set_data(b, sizeof b);
}

void resolve(const driver_request& req, driver_reply& reply) {
    std::string name(reinterpret_cast<const char*>(req.operands()), req.operand_size());
    name = name.substr(0, name.find('\0'));
    uint32_t address = 0;
    std::string suffix;
    if (name.empty() || !posix_resolve(name.c_str(), &address, &suffix)) return;
    uint8_t b[4];
    put_u32le(b, address);
    reply.set_data(b, sizeof b);
}

void transmit(netassist_state& s, const driver_request& req, driver_reply& reply) {
    const uint8_t* p = req.operands();
    const size_t n = req.operand_size();
    if (s.socket < 0 || n < 8) return;
    const uint32_t address = get_u32le(p);
    const int port = get_u16le(p + 4);
    // A message the receiver could not take is not sent.
    if (n - 8 > intercom_message_max || address == 0 || port == 0) return;
    const std::vector<uint8_t> d = intercom_datagram_make(p[7], p[6], uint16_t(s.port), p + 8, n - 8);
    diag_address(s, "transmit intercom to:", address, port, d.data(), int(d.size()));
    const bool sent = posix_udp_send(s.socket, address, port, d.data(), int(d.size())) == int(d.size());
    diag_end(s, sent);
    const uint8_t status = sent ? 0 : 1;
    reply.set_data(&status, 1);
}

}  // namespace

netassist_role netassist_role_of(uint32_t state_word) {
    if (state_word == 10) return netassist_intercom;
    if (state_word == 9) return netassist_assist;
    return netassist_rcl;
}

void netassist_close(netassist_state& s) {
    posix_line_close(s.socket);
    s.socket = -1;
    diag_close(s);
}

void netassist_request(netassist_state& s, netassist_role role, const driver_request& req, driver_reply& reply) {
    reply.set_length(0);
    switch (req.op()) {
        case drv_op_start: open(s, role, reply); return;
        case drv_op_close: netassist_close(s); return;
        case drv_op_config: configure(s, req, reply); return;
        case drv_op_info: info(s, role, reply); return;
        case netassist_op_resolve: resolve(req, reply); return;
        case netassist_op_intercom: transmit(s, req, reply); return;
        default: return;
    }
}

int netassist_collect(netassist_state& s, std::vector<uint16_t>& words, void (*refused)(const char* key)) {
    if (s.socket < 0 || s.collecting) return 0;
    s.collecting = true;
    int taken = 0;
    // One byte more than a datagram may have: a longer one shows as cut.
    uint8_t buf[intercom_datagram_max + 1];
    while (taken < netassist_collect_max) {
        uint32_t from = 0;
        int from_port = 0;
        const int n = posix_udp_receive(s.socket, buf, int(sizeof buf), 0, &from, &from_port);
        if (n <= 0) break;
        ++taken;
        if (s.diag) std::fprintf(s.diag, "receive maxlen: %d, ", int(intercom_datagram_max));
        diag_address(s, "from:", from, from_port, buf, n);
        const intercom_take r = size_t(n) > intercom_datagram_max
                                    ? intercom_take::too_long
                                    : intercom_datagram_take(buf, size_t(n), from, uint16_t(from_port), words);
        diag_end(s, r == intercom_take::ok);
        if (r != intercom_take::ok) {
            ++s.refused;
            s.last_refused = r;
            if (refused) refused(intercom_take_key(r));
        }
    }
    s.collecting = false;
    return taken;
}

}  // namespace ksx
