/*
 * Runs the module behind one shared state record: it finds the module on the bus, keeps a
 * host-side copy of its settings and exchanges byte records with it. Operations change the copy
 * first and then send it, so the copy stays usable while no module is present and can be written
 * again after one is attached. Start-up detects, then resets; after that the step hook polls for
 * attach and detach and ages the signal indicator. Replies come back in the request's own buffer.
 * Signal selectors are indexes into one table, which the name, value, pulse and counter functions
 * share.
 */
#include "devices/vor/vor_frame.h"

#include "devices/counter/counter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cli/help_files.h"
#include "devices/vor/vor_pattern.h"
#include "core/message.h"
#include "core/pass_clock.h"
#include "core/timing.h"
#include "devices/vor/vor_commands.h"
#include "devices/vor_device.h"
#include "screen/screen_update.h"

namespace ksx {

namespace {

vor_state g_vor_frame;

constexpr int sound_continuity = 0x105;
// Address of bus position 0: a single 0 bit, at bit 15, selects the module. Detection moves that 0
// one bit down for each further position.
constexpr uint32_t module_pattern_first = 0xFFFF7FFFu;

// Indicator bytes of a selector code: a 0 bit marks what is lit.
constexpr uint8_t indicator_bit_bytes[16] = {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0};
// Entries 0-7 light one port, 8-11 a pair and 12-13 four ports; a selector code's second hex digit
// is the index.
constexpr uint8_t indicator_port_bytes[16] = {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F,
                                               0xFC, 0xF3, 0xCF, 0x3F, 0xF0, 0x0F, 0xFF, 0x00};

// Each text is four characters wide, which keeps the state line at its fixed length.
constexpr const char* level_texts[4] = {"HI-Z", "HIGH", "LOW ", "FREQ"};

// The two bytes are stored before the presence test because vor_write_settings sends them as well.
// The request of its own goes only to the small type.
void send_indicator(uint8_t bits, uint8_t port) {
    vor_state& s = g_vor_frame;
    s.indicator_bits = bits;
    s.indicator_port = port;
    if (s.presence != 1 || !s.type_small) return;
    vor_request r(vrq_indicator, vrq_indicator_length);
    r.b[16] = bits;
    r.b[17] = port;
    vor_send(r, vrq_indicator_length);
}

// The link keeps a pointer to the simulator inside the same state record, so this must run again
// whenever the whole record is replaced.
void install_simulated(vor_state& s) {
    vor_sim_from_text(s.sim, std::getenv("KSX_VOR_MODULE"));
    s.link.query_adapter = vor_sim_query;
    s.link.request = vor_sim_request;
    s.link.self = &s.sim;
}

// The module bus was taken by another owner: the counter input goes.
void* count_release_hook(int code) {
    // Only code 0 gives up the input. The settings are written at once so that the module also
    // stops using the line.
    if (code == 0) {
        g_vor_frame.settings.counter_input = 0xFF;
        vor_write_settings();
    }
    return nullptr;
}

}  // namespace

vor_state& vor() { return g_vor_frame; }

void vor_reset_state() {
    g_vor_frame = vor_state{};
    install_simulated(g_vor_frame);
    vor_signals_reset();
}

// --- requests ---------------------------------------------------------------------

vor_request::vor_request(uint8_t code, uint32_t length) : b(std::max<uint32_t>(length, vrq_data_at), 0) {
    // The buffer is zero-filled and at least 144 bytes long, even for a 16-byte request, so header
    // and payload bytes can be set without a length check. Only the length given to vor_send is
    // transmitted.
    b[vrq_code_at] = code;
    b[vrq_type_at] = vor_type_byte();
}

// Low byte first; bits above 15 are dropped, so callers must scale the value beforehand.
void vor_request::put16(size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void vor_request::put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint32_t vor_request::get32(size_t at) const {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Type 0x1C gives 2, type 0x10 gives 1, and type 0x11 or no module gives 0.
uint8_t vor_type_byte() { return uint8_t((g_vor_frame.type_pattern ? 2 : 0) | (g_vor_frame.type_small ? 1 : 0)); }

// The reply overwrites the record in place, so a caller reads its results from r.b after this
// returns. The buffer grows first if it is shorter than the length sent.
void vor_send(vor_request& r, uint32_t length) {
    vor_state& s = g_vor_frame;
    if (r.b.size() < length) r.b.resize(length);
    if (s.link.request) s.link.request(s.link.self, s.module_address, r.b.data(), length);
}

bool vor_present_now() { return g_vor_frame.presence == 1; }

// --- detection ------------------------------------------------------------------------

void vor_detect(bool announce) {
    vor_state& s = g_vor_frame;
    uint8_t id[17];
    std::memset(id, 0xFF, sizeof id);
    // A missing or failed query looks like an empty list: the end mark in the first byte leads to
    // "absent".
    if (!s.link.query_adapter || !s.link.query_adapter(s.link.self, id)) id[0] = 0xFF;
    bool small = false, pattern = false;
    int present = 0;
    int32_t address = int32_t(module_pattern_first);
    // Bit n of the product admits bus position n; the default words 1 and 0xFFFFFFFF admit all of
    // them.
    const uint32_t mask = s.link.position_words[0] * s.link.position_words[1];
    if (id[0] != vor_id_end) {
        for (int n = 0; n < 17; ++n) {
            if (n < 32 && (mask >> n) & 1) {
                const uint8_t t = id[n];
                if (t == vor_type_small || t == vor_type_plain || t == vor_type_pattern) {
                    present = 1;
                    small = t == vor_type_small;
                    pattern = t == vor_type_pattern;
                    break;
                }
            }
            // The shift is on a signed value so that ones fill in from the top and only the 0 bit
            // moves. Position 2 gives 0xFFFFDFFF.
            address >>= 1;
            if (n + 1 >= 17 || id[n + 1] == vor_id_end) break;
        }
    }
    // Type and address are taken over only when presence changes. Start-up sets presence to -1, so
    // its first detection always passes here.
    if (present != s.presence) {
        s.presence = present;
        vor_present_flag() = present == 1;
        s.type_small = small;
        s.type_pattern = pattern;
        s.module_address = present ? uint32_t(address) : module_pattern_first;
        s.change_mask |= 1;
        s.indicator = 2;
        if (announce) {
            msg_show_notice(present ? "STIMULI GENERATOR attached" : "STIMULI GENERATOR detached");
            s.change_time_ms = ticks_ms();
            // Zero means "no recent change", so a tick count of exactly 0 is stored as 1.
            if (s.change_time_ms == 0) s.change_time_ms = 1;
        }
    }
    // After an announced change the module is initialised and given its settings again at each
    // detection, up to and including the first one more than vor_poll_ms later. Start-up does not
    // announce and so skips this; vor_reset does the work there.
    if (s.change_time_ms) {
        if (ticks_ms() - s.change_time_ms > vor_poll_ms) s.change_time_ms = 0;
        s.indicator = 2;
        vor_init_module();
        vor_write_settings();
        vor_lock_pattern(!s.type_pattern);
    }
}

// --- status and settings ----------------------------------------------------------------

void vor_read_status() {
    // Request and reply use the same bytes for different things: byte 18 carries mode plane 0 out
    // and the continuity flag back. Without a module the old values stay, but are still marked
    // valid until vor_idle clears the mark.
    vor_state& s = g_vor_frame;
    vor_settings& v = s.settings;
    if (s.presence == 1) {
        vor_request r(vrq_status, vrq_status_length);
        r.b[18] = v.mode_plane0;
        r.b[19] = v.mode_plane1;
        r.b[21] = v.edge_mode;
        r.b[22] = v.pending_edges;
        for (int p = 0; p < 8; ++p) r.b[24 + size_t(p)] = v.input[size_t(p)];
        r.b[32] = v.edge_plane0;
        r.b[33] = v.edge_plane1;
        vor_send(r, vrq_status_length);
        v.status_byte = r.b[16];
        v.level = r.b[17];
        const uint8_t con = r.b[18];
        // The beep sounds only on the change from open to closed, so v.con must still hold the
        // previous reading here.
        if (con && s.con_beep && !v.con) host_sound(sound_continuity);
        v.con = con;
        v.pending_edges = r.b[22];
        for (int p = 0; p < 8; ++p) v.input[size_t(p)] = r.b[24 + size_t(p)];
    }
    v.status_valid = 1;
}

void vor_write_settings() {
    vor_state& s = g_vor_frame;
    const vor_settings& v = s.settings;
    for (int p = 0; p < 8; ++p) {
        // Each port takes one bit from each plane. Port C with both mode bits set, edge plane 0
        // set and edge plane 1 clear has mode 3 and edge 1, giving code 5. The codes are refreshed
        // even without a module.
        const int mode = ((v.mode_plane1 >> p) & 1) * 2 + ((v.mode_plane0 >> p) & 1);
        const int edge = ((v.edge_plane1 >> p) & 1) * 2 + ((v.edge_plane0 >> p) & 1);
        s.port_codes[size_t(p)] = uint8_t(mode == vor_mode_in_edge ? 4 + edge : mode);
    }
    if (s.presence == 1) {
        vor_request r(vrq_settings, vrq_settings_length);
        r.b[16] = s.indicator_bits;
        r.b[17] = s.indicator_port;
        r.b[18] = v.mode_plane0;
        r.b[19] = v.mode_plane1;
        r.b[20] = v.counter_input;
        r.b[21] = v.edge_mode;
        r.b[22] = v.pending_edges;
        r.b[23] = v.counter_input;
        for (int p = 0; p < 8; ++p) r.b[24 + size_t(p)] = v.output[size_t(p)];
        r.b[32] = v.edge_plane0;
        r.b[33] = v.edge_plane1;
        vor_send(r, vrq_settings_length);
    }
    // The pulse polarity depends on the output bytes, so it is derived again after each settings
    // write.
    vor_pulse_polarity_update();
}

// Sends the image in chunks of up to 4096 bytes, each with its offset and size, and stops at the
// first one not answered with status 1. An image of 10000 bytes goes as 4096 at 0 (first), 4096 at
// 4096 (middle) and 1808 at 8192 (last). Length 0 succeeds without touching the pointer, which may
// then be null.
int vor_pld_load(const uint8_t* image, uint32_t length) {
    if (length == 0) return 1;
    for (uint32_t at = 0; at < length; at += vor_chunk_max) {
        const uint32_t n = std::min(vor_chunk_max, length - at);
        vor_request r(vrq_logic, vrq_data_at + n);
        uint8_t position = vor_chunk_middle;
        if (at == 0) position = vor_chunk_first;
        else if (at + n >= length) position = vor_chunk_last;
        // For this request byte 9 holds the chunk position, replacing the type flags the
        // constructor put there.
        r.b[vrq_type_at] = position;
        r.put32(16, at);
        r.put32(24, n);
        std::memcpy(r.b.data() + vrq_data_at, image + at, n);
        vor_send(r, vrq_data_at + n);
        if (r.b[vrq_status_at] != 1) {
            msg_show_error("!!VOR PLD load error");
            return 0;
        }
    }
    return 1;
}

void vor_init_module() {
    vor_state& s = g_vor_frame;
    if (!s.type_pattern) return;
    if (s.builtin_image_due) {
        // This build carries no logic image of its own: the module keeps
        // what PLDLOAD gave it, and an empty image loads at once.
        if (!vor_pld_load(nullptr, 0)) return;
    }
    vor_request r(vrq_init, vrq_init_length);
    vor_send(r, vrq_init_length);
}

// --- reset ------------------------------------------------------------------------------

void vor_reset() {
    vor_state& s = g_vor_frame;
    // Must come before the settings are replaced: their default of 0xFF would hide that the
    // counter holds the module bus.
    if (s.settings.counter_input != 0xFF) module_bus_release();
    vor_init_module();
    s.settings = vor_settings{};
    vor_write_settings();
    vor_signals_reset();
    // The record's default is 0, so the mode is set after the replacement. It is not part of the
    // settings request; vor_analog_in_value sends it with each reading.
    s.settings.analog_mode.fill(1);
    for (int k = 0; k < 4; ++k) {
        s.settings.analog_out[size_t(k)] = 0;
        if (s.presence == 1 && !s.type_small) {
            vor_request r(vrq_analog_out, vrq_analog_length);
            r.b[16] = uint8_t(k);
            r.b[17] = 0;
            vor_send(r, vrq_analog_length);
        }
    }
    vor_pulse_reset();
    vor_pattern_reset();
    counter_reset(cc_vor);
    s.con_beep = false;
    if (s.presence != 1) vor_device()->title = "";
}

// --- hooks ------------------------------------------------------------------------------

void vor_indicator_step() {
    // A lit indicator survives one step: the first step moves 1 to 2, the second switches it off.
    vor_state& s = g_vor_frame;
    if (s.indicator == 1) {
        s.indicator = 2;
    } else if (s.indicator == 2) {
        s.indicator = 0;
        send_indicator(0xFF, 0xFF);
    }
}

// The lowest hex digit picks the bits, the next one the ports. C5 has code 0x25 and sends 0xDF and
// 0xFB; the pair AB has 0x288 and sends 0x00 (all bits) and 0xFC (ports A and B).
void vor_indicator_light(uint16_t code) {
    g_vor_frame.indicator = 1;
    send_indicator(indicator_bit_bytes[code & 15], indicator_port_bytes[(code >> 4) & 15]);
}

void vor_step(int full) {
    vor_state& s = g_vor_frame;
    // Cleared before detection, so a change found in this same step stays marked for a later one.
    if (full) s.change_mask = 0;
    const uint32_t now = pass_ticks_ms();
    // A poll needs more than ten steps as well as the elapsed time. The signed difference keeps
    // the comparison right when the millisecond counter wraps.
    if (++s.steps > vor_poll_after_steps && int32_t(now - s.next_poll_ms) >= 0) {
        s.next_poll_ms = now + vor_poll_ms;
        vor_detect(true);
        s.steps = 0;
    }
    vor_indicator_step();
}

void vor_idle() { g_vor_frame.settings.status_valid = 0; }

void vor_startup() {
    vor_state& s = g_vor_frame;
    // An unknown presence makes either result count as a change, so type and address are set
    // before vor_reset sends anything.
    s.presence = -1;
    s.change_mask = 0xFFFFFFFFu;
    s.change_time_ms = 0;
    vor_detect(false);
    s.indicator = 2;
    vor_indicator_step();
    vor_reset();
    if (s.presence == 1) help_register_files("vor", vor_top_table());
}

// Eight columns for each port plus two fields of four make 72, the same width as the blank line
// for an absent module. A set bit shows its number and a clear one a dot, highest first: 0xA1
// reads "7.5....0".
std::string vor_state_text(int* con_attribute) {
    vor_state& s = g_vor_frame;
    *con_attribute = 0;
    if (s.presence != 1) return std::string(72, ' ');
    const vor_settings& v = s.settings;
    std::string t;
    for (int p = 0; p < 8; ++p) {
        if ((v.pending_edges >> p) & 1) {
            t += "--wait--";
            continue;
        }
        for (int bit = 7; bit >= 0; --bit) t += ((v.input[size_t(p)] >> bit) & 1) ? char('0' + bit) : '.';
    }
    if (v.con) {
        t += "CON ";
        *con_attribute = 2;
    } else {
        t += "    ";
    }
    t += v.level < 4 ? level_texts[v.level] : "????";
    return t;
}

// --- signals ------------------------------------------------------------------------------

void vor_signal_relabel(vor_signal_record& s) {
    const char* text = s.user[0] ? s.user : s.name;
    const size_t n = std::min<size_t>(std::strlen(text), 9);
    std::memset(s.label, ' ', 9);
    s.label[9] = 0;
    // Centres the text in nine columns, with the odd space on the right: "AB" gets three spaces
    // before it and four after.
    std::memcpy(s.label + (9 - n) / 2, text, n);
}

namespace {

void rebuild_choices() {
    vor_state& s = g_vor_frame;
    s.signal_choices.clear();
    for (int i = 0; i < vor_signal_ports; ++i) {
        s.signal_choices += s.signals[size_t(i)].label;
        s.signal_choices += ',';
    }
}

// Clears the user name too, so vor_signals_reset drops all names the user gave.
void set_name(vor_signal_record& r, const char* name, uint16_t code) {
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.user[0] = 0;
    r.code = code;
    vor_signal_relabel(r);
}

}  // namespace

void vor_signal_names_changed() { rebuild_choices(); }

void vor_signals_reset() {
    vor_state& s = g_vor_frame;
    static constexpr const char* words[] = {"AB", "CD", "EF", "GH", "ABCD", "EFGH", "ABCDEFGH"};
    static constexpr uint16_t word_codes[] = {0x288, 0x298, 0x2A8, 0x2B8, 0x3C8, 0x3D8, 0x3E8};
    for (int port = 0; port < 8; ++port) {
        for (int bit = 0; bit < 8; ++bit) {
            const char name[3] = {char('A' + port), char('0' + bit), 0};
            set_name(s.signals[size_t(port * 8 + bit)], name, uint16_t(16 * port + bit));
        }
        const char name[2] = {char('A' + port), 0};
        set_name(s.signals[size_t(vor_signal_ports + port)], name, uint16_t(0x108 + 16 * port));
    }
    for (int k = 0; k < 7; ++k) set_name(s.signals[size_t(vor_signal_words + k)], words[k], word_codes[k]);
    for (int k = 0; k < 8; ++k) {
        const char name[3] = {'I', char('0' + k), 0};
        set_name(s.signals[size_t(vor_signal_inputs + k)], name, uint16_t(0x400 + k));
    }
    for (int k = 0; k < 4; ++k) {
        const char name[3] = {'O', char('0' + k), 0};
        set_name(s.signals[size_t(vor_signal_outputs + k)], name, uint16_t(0x410 + k));
    }
    rebuild_choices();
}

// Only the argument is upper-cased, so a user name must be stored in upper case to be found. The
// lowest index wins, so a user name on an early line hides an equal built-in name further down.
int vor_signal_find(const std::string& name) {
    std::string up;
    for (char c : name) up += char(std::toupper(static_cast<unsigned char>(c)));
    if (up.empty()) return -1;
    for (int i = 0; i < vor_signal_count; ++i) {
        const vor_signal_record& r = g_vor_frame.signals[size_t(i)];
        if (up == r.name || (r.user[0] && up == r.user)) return i;
    }
    return -1;
}

namespace {

// First port and number of ports a selector covers (0 ports for analog lines).
void covered_ports(int index, int* first, int* count) {
    *first = 0;
    *count = 0;
    // The ranges are tested in rising order, each relying on the ones before. CD is index 73 and
    // gives first port 2, count 2; analog lines fall through with count 0.
    if (index < vor_signal_ports) {
        *first = index / 8;
        *count = 1;
    } else if (index < vor_signal_words) {
        *first = index - vor_signal_ports;
        *count = 1;
    } else if (index < vor_signal_quads) {
        *first = 2 * (index - vor_signal_words);
        *count = 2;
    } else if (index < vor_signal_all) {
        *first = 4 * (index - vor_signal_quads);
        *count = 4;
    } else if (index == vor_signal_all) {
        *count = 8;
    }
}

}  // namespace

void vor_signal_ports_of(int index, int* first, int* count) { covered_ports(index, first, count); }

// The first port is the lowest byte: with A = 0x12 and B = 0x34, AB reads 0x3412. Index -1 and the
// analog lines read 0.
uint64_t vor_signal_value(int index, const std::array<uint8_t, 8>& ports) {
    if (index < 0) return 0;
    if (index < vor_signal_ports) return (ports[size_t(index / 8)] >> (index % 8)) & 1;
    int first = 0, count = 0;
    covered_ports(index, &first, &count);
    uint64_t v = 0;
    for (int k = count - 1; k >= 0; --k) v = v << 8 | ports[size_t(first + k)];
    return v;
}

// On a single line, any nonzero value sets the bit and the neighbouring bits stay. Wider selectors
// take the low byte for their first port and drop excess high bytes: CD = 0xABCD puts 0xCD in C
// and 0xAB in D.
void vor_signal_store(int index, uint64_t value, std::array<uint8_t, 8>& ports) {
    if (index < 0) return;
    if (index < vor_signal_ports) {
        uint8_t& b = ports[size_t(index / 8)];
        const uint8_t m = uint8_t(1u << (index % 8));
        b = value ? uint8_t(b | m) : uint8_t(b & ~m);
        return;
    }
    int first = 0, count = 0;
    covered_ports(index, &first, &count);
    for (int k = 0; k < count; ++k) ports[size_t(first + k)] = uint8_t(value >> (8 * k));
}

// --- pulse ----------------------------------------------------------------------------------

void vor_pulse_polarity_update() {
    vor_state& s = g_vor_frame;
    if (s.pulse.line < 0) return;
    // An output bit of 1 gives polarity 0, a bit of 0 gives 1. With no line chosen the old
    // polarity stays.
    const int bit = (s.settings.output[size_t(s.pulse.line / 8)] >> (s.pulse.line % 8)) & 1;
    s.pulse.polarity = bit ? 0 : 1;
}

void vor_pulse_apply() {
    vor_state& s = g_vor_frame;
    if (s.presence == 1 && !s.type_small) {
        vor_request r(vrq_pulse, vrq_pulse_length);
        // 2560 ticks are 200 ns. Halving the count while doubling the factor keeps their product,
        // apart from rounding, until the count fits 16 bits. A width of 1 s is 5,000,000 units and
        // ends as count 39062 with factor 256.
        uint64_t m = uint64_t(s.pulse.width) / 2560, pre = 2;
        while (m > 0xFFFF) {
            m /= 2;
            pre *= 2;
        }
        r.put16(16, uint32_t(m));
        r.put16(18, uint32_t(pre));
        r.b[20] = s.pulse.periodic ? 1 : 0;
        uint64_t pm = (uint64_t(s.pulse.period) / 2560) / 2, ppre = 2;
        while (pm > 0xFFFF) {
            pm /= 2;
            ppre *= 2;
        }
        r.put16(24, uint32_t(pm));
        // The factor is a power of two, so 0x10000 would be cut to 0 by put16; the cap prevents
        // that.
        r.put16(26, uint32_t(ppre > 0xFFFF ? 0xFFFF : ppre));
        // The ports are numbered in reverse here, the bits within a port are not: A0 is sent as 56
        // and H7 as 7.
        r.b[28] = s.pulse.line < 0 ? 0xFF : uint8_t(8 * (7 - s.pulse.line / 8) + s.pulse.line % 8);
        vor_send(r, vrq_pulse_length);
    }
    vor_pulse_polarity_update();
}

void vor_pulse_reset() {
    g_vor_frame.pulse = vor_pulse{};
    vor_pulse_apply();
}

// --- counter ----------------------------------------------------------------------------------

void vor_count_select(int index) {
    vor_state& s = g_vor_frame;
    // Choosing the line already selected keeps the bus. Otherwise the bus is released while the
    // old selection is still recorded; a negative index ends with no input.
    if (index != s.settings.counter_input && s.settings.counter_input != 0xFF) module_bus_release();
    if (index >= 0) {
        s.settings.counter_input = uint8_t(index);
        module_bus_take(count_release_hook, 1, s.signals[size_t(index)].label);
    } else {
        s.settings.counter_input = 0xFF;
    }
    s.change_mask |= 1;
    vor_write_settings();
}

// Index 19 gives "COUNT.SELECT C3". The text is empty when no line is selected and carries no line
// end.
std::string vor_store_count_select() {
    const int c = g_vor_frame.settings.counter_input;
    if (c == 0xFF || c >= 64) return "";
    return std::string("COUNT.SELECT ") + char('A' + c / 8) + char('0' + c % 8);
}

// Byte 16 carries the line number out and the reading back. A result of 0 can also mean a bad line
// number, no module or the small type.
int vor_analog_in_value(int line) {
    vor_state& s = g_vor_frame;
    if (line < 0 || line > 7 || s.presence != 1 || s.type_small) return 0;
    vor_request r(vrq_analog_in, vrq_analog_length);
    r.b[16] = uint8_t(line);
    r.b[17] = s.settings.analog_mode[size_t(line)];
    vor_send(r, vrq_analog_length);
    return r.b[16];
}

int vor_analog_in_mv(int line) {
    if (g_vor_frame.presence != 1 || g_vor_frame.type_small) return 0;
    // Adding 257, half the divisor, rounds to the nearest millivolt: the full reading of 255 gives
    // 4961.
    return (vor_analog_in_value(line) * 10000 + 257) / 514;
}

}  // namespace ksx
