/*
 * Turns lines of configuration text into settings in one shared state record. A request reaches
 * probe_interface_driver, which trims the line and passes it to probe_interface_config_line; that
 * function changes the record it is given, or returns false for an unknown or refused line, and
 * the driver answers that with an error text. Lines act one by one in the order they arrive, so a
 * later line can override what an earlier one set.
 */
#include "core/probe_interface.h"

#include <cstring>

namespace ksx {
namespace {

probe_interface_state g_probe_interface;

constexpr uint32_t packet_length_min = 512;

// Zero is left out on purpose: PARPORT= and the LPT lines read an interface type of 0 as "not
// chosen yet".
enum : int { type_slow = 1, type_epp = 2, type_fast = 3, type_ecp = 5, type_device_link = 6 };

// A number: decimal, or hexadecimal after "0x"; false when unreadable.
bool read_number(const std::string& text, uint32_t* out) {
    if (text.empty()) return false;
    // A bare "0x" is too short to count as hexadecimal, so it is read as decimal and refused at
    // the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    uint64_t v = 0;
    for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return false;
        v = v * (hex ? 16 : 10) + uint64_t(digit);
        // Checking after each digit keeps the 64-bit sum from wrapping, however long the text is.
        // On failure *out is left alone.
        if (v > 0xFFFFFFFFu) return false;
    }
    *out = uint32_t(v);
    return true;
}

// NUMBER=, ADDRESS=, PARPORT=, CORE=: 0 and unreadable values are refused.
bool nonzero_value(const std::string& text, uint32_t* out) { return read_number(text, out) && *out != 0; }
// DELAY=, PORT=, HOSTPORT=: an unreadable value counts as 0.
uint32_t lenient_value(const std::string& text) {
    uint32_t v = 0;
    return read_number(text, &v) ? v : 0;
}

// Shared by NODE=, POOL= and NET. It turns compression off, so a COMPRESS or SMALLBLOCKS line has
// to come after these to stay in force.
void device_link_net(probe_interface_state& s) {
    s.ethernet = true;
    s.compression = 0;
    s.interface_type = type_device_link;
}

// Six hex pairs separated by '-' or ':'.
bool ether_address(const std::string& text, uint8_t out[6]) {
    size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (at >= text.size() || (text[at] != '-' && text[at] != ':')) return false;
            ++at;
        }
        if (at + 2 > text.size()) return false;
        uint32_t v = 0;
        // The added prefix makes read_number take the pair as hexadecimal: "1A" becomes "0x1A",
        // which is 26. Bytes are stored as they are read, so out is a complete address only when
        // the result is true.
        if (!read_number("0x" + text.substr(at, 2), &v)) return false;
        out[i] = uint8_t(v);
        at += 2;
    }
    // Text left over after the sixth pair makes the address invalid.
    return at == text.size();
}

}  // namespace

probe_interface_state& probe_interface() { return g_probe_interface; }
void probe_interface_reset() { g_probe_interface = probe_interface_state{}; }

bool probe_interface_config_line(probe_interface_state& s, const std::string& line) {
    const size_t eq = line.find('=');
    // The key keeps its '=', so "NODE" alone does not match "NODE=". Flag words are compared with
    // the whole line, so "USB=1" matches none of them. Only the first '=' splits; later ones
    // belong to the value.
    const std::string key = eq == std::string::npos ? line : line.substr(0, eq + 1);
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    uint32_t v = 0;
    if (key == "NUMBER=") {
        if (!nonzero_value(value, &v)) return false;
        // Numbers are given from 1 but stored from 0: NUMBER=1 stores 0. Refusing zero above keeps
        // the subtraction from wrapping.
        s.device_number = v - 1;
    } else if (key == "DEV=") {
        if (value.empty()) return false;
        s.device_name = value;
    } else if (key == "ADDRESS=") {
        if (!nonzero_value(value, &v)) return false;
        s.address = v;
    } else if (key == "PARPORT=") {
        if (!nonzero_value(value, &v)) return false;
        s.parallel_port = v;
        // Fills in a type only when none is set: after EPP, a PARPORT= line leaves the type at
        // EPP.
        if (s.interface_type == 0) s.interface_type = type_fast;
    } else if (key == "USE=") {
        if (value.empty() || value.size() > 32) return false;
        uint32_t mask = 0;
        // The leftmost character is bit 0, so "011" gives 6. The mask is built locally, so a bad
        // character leaves the old use_mask in place, and the limit of 32 characters keeps the
        // shift within the word.
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] != '0' && value[i] != '1') return false;
            if (value[i] == '1') mask |= 1u << i;
        }
        s.use_mask = mask;
    } else if (key == "CORE=") {
        if (!nonzero_value(value, &v)) return false;
        s.core = v;
    } else if (key == "PACKLEN=") {
        if (!read_number(value, &v) || v < packet_length_min) return false;
        s.packet_length = v;
    } else if (key == "DELAY=") {
        s.delay_ms = lenient_value(value);
    } else if (key == "PORT=") {
        s.port = lenient_value(value);
    } else if (key == "HOSTPORT=") {
        s.host_port = lenient_value(value);
    } else if (key == "NODE=") {
        if (value.empty()) return false;
        s.node = value;
        device_link_net(s);
    } else if (key == "POOL=") {
        if (value.empty()) return false;
        s.pool.clear();
        size_t from = 0;
        for (;;) {
            const size_t comma = value.find(',', from);
            // For the last name comma is npos, and the resulting length takes the rest of the
            // text. Empty names are kept: "a,,b" gives three entries.
            s.pool.push_back(value.substr(from, comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        device_link_net(s);
    } else if (key == "ETHERADDRESS=") {
        if (!ether_address(value, s.ether_address)) return false;
        s.has_ether_address = true;
    } else if (line == "DEBUG") {
        s.mutex_timeout_ms = 1000000;
        s.auto_retry = true;
    } else if (line == "USB") {
        s.usb = true;
        // Drops an address set by an earlier ADDRESS= or LPT line; one that follows USB is kept.
        s.address = 0;
        s.interface_type = type_device_link;
    } else if (line == "NET") {
        device_link_net(s);
    } else if (line == "SMALLBLOCKS") {
        s.block_size = 4096;
        s.compression = 1;
    } else if (line == "AUTOABORT") {
        s.auto_abort = true;
    } else if (line == "AUTORETRY") {
        s.auto_retry = true;
    } else if (line == "LPT1" || line == "LPT2" || line == "LPT3") {
        s.address = line == "LPT1" ? 0x378 : line == "LPT2" ? 0x278 : 0x3BC;
        if (s.interface_type == 0) s.interface_type = type_fast;
    } else if (line == "SLOW") {
        s.interface_type = type_slow;
    } else if (line == "EPP") {
        s.interface_type = type_epp;
    } else if (line == "FAST") {
        s.interface_type = type_fast;
    } else if (line == "ECP") {
        s.interface_type = type_ecp;
    } else if (line == "NOWARP") {
        s.no_warp = true;
    } else if (line == "NOPIPE") {
        s.no_pipe = true;
    } else if (line == "NOCOMPRESS") {
        s.compression = 0;
    } else if (line == "COMPRESS") {
        s.compression = 1;
    } else if (line == "BROADCAST") {
        s.broadcast = true;
    } else if (line == "DIAG") {
        s.diag = true;
    } else {
        return false;
    }
    return true;
}

void probe_interface_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    // An empty reply is the answer to an accepted line, and also to operations not handled below.
    reply.set_length(0);
    switch (req.op()) {
        case drv_op_config: {
            // Built with an explicit length, so the operands need no terminating zero; if there is
            // one, the text is cut there.
            std::string line(reinterpret_cast<const char*>(req.operands()), req.operand_size());
            line = line.substr(0, line.find('\0'));
            // Keywords must match exactly, so "USB \r\n" has to become "USB". Leading blanks are
            // not removed and make the line fail.
            while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n'))
                line.pop_back();
            // A line that is empty after trimming matches no keyword and is answered as an error
            // too.
            if (!probe_interface_config_line(g_probe_interface, line)) reply.set_text("syntax error");
            break;
        }
        case drv_op_info: {
            uint8_t b[64] = {0x01, 0x12, '&', 'Q', 'X', 'I', 0};
            // The reply has a fixed length of 64 bytes; those not listed in the initialiser are
            // zero.
            reply.set_data(b, sizeof b);
            break;
        }
        default: break;
    }
}

}  // namespace ksx
