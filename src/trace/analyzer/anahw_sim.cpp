// The simulated trace probe.
#include "trace/analyzer/anahw_sim.h"

#include "debug/emu_errors.h"
#include "trace/analyzer/anahw_messages.h"

#include <algorithm>
#include <cstring>

namespace ksx {

namespace {

uint32_t time_unit_of(const anahw_sim_module& m) { return m.depth > 65536 ? 320 : 1280; }

// The hardware's counter form of a write position.
uint32_t counter_form(uint32_t p) { return ((p + 1) & 2) ? p + 5 : p + 1; }

// The module's time counter at the time, Gray-coded (35 bits).
uint64_t gray_time(const anahw_sim_module& m, uint64_t time_ps) {
    const uint64_t units = time_ps * 128 / 10000;  // 12.8 units per ns
    const uint64_t ticks = (units / time_unit_of(m)) & ((uint64_t(1) << 35) - 1);
    return ticks ^ (ticks >> 1);
}

void store_entry(anahw_sim_module& m, const std::array<uint8_t, 16>& e) {
    if (m.code == anahw_module_a_code) {
        // Module A keeps a sample in four 5-byte entries: the sample's
        // bytes as four data words, each with its status byte (0: an
        // ordinary bus record).
        for (uint32_t j = 0; j < anahw_a_entries_per_record; ++j) {
            std::array<uint8_t, 16> part{};
            std::memcpy(part.data(), e.data() + 4 * j, 4);
            m.memory[(m.position + j) % m.depth] = part;
        }
        m.position += anahw_a_entries_per_record - 1;
    } else {
        m.memory[m.position] = e;
    }
    if (++m.position >= m.depth) {
        m.position = 0;
        m.wrapped = true;
        if (m.control[5]) {  // STACK and LEASH stop when the memory is full
            m.recording = false;
            m.full = true;
        }
    }
    if (m.triggered && (m.remaining_after_trigger == 0 || --m.remaining_after_trigger == 0)) {
        m.recording = false;
        m.triggered = false;
    }
}

// A serial field of register `reg` in a list of register entries, most
// significant bit first (the trigger list's negative widths), from its
// `skip`-th entry on.
uint32_t serial_field_msb(const uint8_t* d, uint32_t n, int reg, uint32_t skip, uint32_t width) {
    uint32_t v = 0, seen = 0, taken = 0;
    for (uint32_t i = 0; i < n && taken < width; ++i) {
        if ((d[i] & 0x7F) != reg) continue;
        if (seen++ < skip) continue;
        v = v << 1 | (d[i] >> 7);
        ++taken;
    }
    return v;
}

void take_dram_trigger(anahw_sim_probe& p, const uint8_t* d, uint32_t n) {
    auto& t = p.dram_trigger;
    t.loaded = true;
    for (int k = 0; k < 2; ++k) {
        t.row_value[k] = serial_field_msb(d, n, 10 + 2 * k, 0, 16);
        t.row_care[k] = ~serial_field_msb(d, n, 11 + 2 * k, 0, 16) & 0xFFFF;
        t.enable[k] = serial_field_msb(d, n, 14 + k, 0, 1);
        t.column_value[k] = serial_field_msb(d, n, 16 + 2 * k, 0, 14);
        t.column_care[k] = ~serial_field_msb(d, n, 17 + 2 * k, 0, 14) & 0x3FFF;
    }
}

// The same, least significant bit first (the list's positive widths).
uint32_t serial_field_lsb(const uint8_t* d, uint32_t n, int reg, uint32_t skip, uint32_t width) {
    uint32_t v = 0, seen = 0, taken = 0;
    for (uint32_t i = 0; i < n && taken < width; ++i) {
        if ((d[i] & 0x7F) != reg) continue;
        if (seen++ < skip) continue;
        v |= uint32_t(d[i] >> 7) << taken;
        ++taken;
    }
    return v;
}

// Register 10 + 2k holds comparator k's flag bit, region value and address
// value, register 11 + 2k the region and address care words.
void take_compare_trigger(anahw_sim_probe& p, const uint8_t* d, uint32_t n) {
    auto& t = p.compare_trigger;
    t.loaded = true;
    for (int k = 0; k < 2; ++k) {
        t.value[k] = serial_field_lsb(d, n, 10 + 2 * k, 4, 32);
        t.care[k] = serial_field_lsb(d, n, 11 + 2 * k, 3, 32);
        t.enable[k] = serial_field_lsb(d, n, 14 + k, 0, 1);
    }
}

void write_entry(anahw_sim_module& m, const std::array<uint8_t, 12>& raw, uint64_t time_ps) {
    std::array<uint8_t, 16> e{};
    std::memcpy(e.data(), raw.data(), 10);
    const uint64_t gray = gray_time(m, time_ps);
    put_u32le(e.data() + 10, uint32_t(gray));
    e[14] = uint8_t((gray >> 32) & 7) | (raw[10] & 0xF8);
    e[15] = raw[11];
    store_entry(m, e);
}

// A control register of the module: 7 starts (nonzero) and stops the
// recorder, a nonzero 15 clears it; every register keeps its value.
void set_control(anahw_sim_probe& p, anahw_sim_module& m, int bit, int value) {
    m.control[bit] = uint8_t(value);
    if (bit == 7) {
        if (value) {
            if (!m.recording) ++p.recording_starts;
            m.recording = true;
            m.full = false;
        } else {
            m.recording = false;
        }
    }
    if (bit == 15 && value) {
        ++p.recording_clears;
        anahw_sim_comparators_restart(p.comparators);
        anahw_sim_watchpoints_restart(p.watchpoints);
        m.wrapped = false;
        m.full = false;
        m.triggered = false;
    }
}

int module_request(anahw_sim_probe& p, anahw_sim_module& m, link_request& r, request_length_word length) {
    const uint8_t code = link_request_code(r);
    if (code < 32) ++m.requests[code];
    uint8_t* d = link_data(r);
    link_set_result(r, link_result_done);
    const uint32_t big = 0x20000000u;
    switch (code) {
    case amr_counter_a: {
        // The write position in units of four entries, the wrap in bit 14.
        std::memset(d, 0, 8);
        d[0] = m.recording ? 0x10 : 0;
        put_u16le(d + 2, uint16_t(((m.position / anahw_a_entries_per_record) & 0x3FFF) | (m.wrapped ? 0x4000 : 0)));
        return int(link_field::data + 8);
    }
    case amr_counter_b: {
        std::memset(d, 0, 8);
        d[0] = m.recording ? 0x10 : 0;
        const uint32_t c = counter_form(m.position);
        put_u16le(d + 2, uint16_t(c));
        const int bits = m.code >= 21 ? m.code - 20 : 0;
        d[4] = uint8_t((c >> 16) & ((1u << bits) - 1));
        if (m.wrapped) d[4] |= m.code >= 21 ? 0x80 : 1;
        return int(link_field::data + 8);
    }
    case amr_control: {
        set_control(p, m, link_byte(r, 9) & 15, link_byte(r, 10));
        return 16;
    }
    case amr_upload: {
        const uint32_t last = link_param(r, 1) & 0xFFFFFF & ~big;
        uint32_t n = link_param(r, 2);
        const uint32_t es = m.code == anahw_module_a_code ? anahw_a_entry_size : 16;
        n = std::min<uint32_t>(n, uint32_t(link_request_data_size / es));
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t at = uint32_t((uint64_t(last) + m.depth - (k % m.depth)) % m.depth);
            std::memcpy(d + es * k, m.memory[at].data(), es);
        }
        return int(link_field::data + es * n);
    }
    case amr_config: {
        const uint32_t len = link_param(r, 3);
        if (len == 0) {
            ++m.config_loads;
            static const char name[] = "KESTREL TRACE CONFIG";
            m.config_ok = m.config.size() >= sizeof name - 1 && std::memcmp(m.config.data(), name, sizeof name - 1) == 0;
            if (!m.config_ok) link_set_result(r, 2);
            m.config.clear();
            return 16;
        }
        const uint32_t avail = request_send_length(length) > link_field::data
                                   ? request_send_length(length) - uint32_t(link_field::data)
                                   : 0;
        m.config.insert(m.config.end(), d, d + std::min(len, avail));
        return 16;
    }
    case amr_mem_write:
    case amr_mem_read: {
        const uint32_t address = link_param(r, 1);
        const uint32_t n = std::min<uint32_t>(link_param(r, 2), uint32_t(link_request_data_size / 5));
        for (uint32_t i = 0; i < n; ++i) {
            if (code == amr_mem_write) {
                std::array<uint8_t, 5> e;
                std::memcpy(e.data(), d + 5 * i, 5);
                m.scratch[address + i] = e;
            } else {
                auto it = m.scratch.find(address + i);
                std::array<uint8_t, 5> e{};
                if (it != m.scratch.end()) e = it->second;
                for (int b = 0; b < 5; ++b) e[size_t(b)] &= uint8_t(~(m.stuck_bits >> (8 * (b & 3))));
                std::memcpy(d + 5 * i, e.data(), 5);
            }
        }
        return int(link_field::data + 5 * n);
    }
    case amr_address_a:
    case amr_address_b19:
    case amr_address_b:
        m.position = (link_param(r, 1) & ~big) % m.depth;
        return 16;
    case amr_adapter: d[0] = uint8_t(p.adapter_code); return int(link_field::data + 1);
    case amr_setup: {
        const uint32_t n = std::min<uint32_t>(link_param(r, 1), 4096);
        // A trigger list begins with register 2; the set-up lists do not.
        // Its compare-record form has the cycle code (register 4) next,
        // the comparator list of setup variant 3 the enables.
        if (n && (d[0] & 0x7F) == 2 && p.bus_form == asb_dram)
            take_dram_trigger(p, d, n);
        else if (n > 1 && (d[0] & 0x7F) == 2 && (d[1] & 0x7F) == 4)
            take_compare_trigger(p, d, n);
        else
            m.setup.assign(d, d + n);
        return 16;
    }
    case amr_status: {
        const int c = p.threshold_code;
        d[0] = c >= p.low_edge_code ? 4 : c <= p.high_edge_code ? 0 : 1;
        return int(link_field::data + 1);
    }
    case amr_tdelay: m.tdelay = link_param(r, 1) & ~big; return 16;
    case amr_clock: std::memcpy(m.clock, r.bytes + 16, 3); return 16;
    case amr_filter: ++m.filter_requests; return 16;
    default: return 16;
    }
}

// The threshold code the setup transfer carried: entries (10, bit) after (8, mode).
void take_threshold(anahw_sim_probe& p, const std::vector<uint8_t>& setup) {
    int bits = 0, value = 0;
    for (uint8_t e : setup)
        if ((e & 0x7F) == 10) value |= ((e >> 7) & 1) << bits++;
    if (bits == 8) p.threshold_code = value;
}

// A recording that stopped full stays in BREAK when the host stops the
// recorder, until it is reset or started again.
void aux_state_after_setup(anahw_sim_probe& p, bool reset) {
    if (p.aux_running) p.aux_state = ans_arm;
    else if (reset || p.aux_state != ans_break) p.aux_state = ans_off;
}

int aux_request(anahw_sim_probe& p, link_request& r, request_length_word length) {
    const uint8_t code = link_request_code(r);
    uint8_t* d = link_data(r);
    link_set_result(r, link_result_done);
    if (code == aam_counter) {
        std::memset(d, 0, 12);
        const uint64_t n = std::min<uint64_t>(p.aux_written, p.aux_capacity);
        put_u32le(d, uint32_t(n));
        d[4] = p.aux_written > p.aux_capacity ? 1 : 0;
        d[5] = p.aux_state;
        put_u32le(d + 8, 0);
        link_set_reply_data_length(r, 12);
        return int(link_field::data + 12);
    }
    if (code == aam_upload && link_request_option(r) == ams_upload && link_param(r, 2) == anahw_upload_records &&
        link_param(r, 3) == aur_ht) {
        // The HT recording: the count kept, then up to 128 records from
        // parameter 1 (the oldest 0) in the byte-plane code.
        const uint32_t first = link_param(r, 1), stored = anahw_ht_stored(p.aux_ht);
        std::vector<uint8_t> plain(size_t(anahw_upload_records) * 32, 0);
        for (uint32_t i = 0; i < anahw_upload_records && uint64_t(first) + i < stored; ++i)
            std::memcpy(&plain[size_t(i) * 32], anahw_ht_record(p.aux_ht, first + i).data(), 32);
        const std::vector<uint8_t> packed = anahw_pack_columns(plain.data(), 32, anahw_upload_records);
        const size_t len = std::min(packed.size(), link_request_data_size - 4);
        put_u32le(d, stored);
        std::memcpy(d + 4, packed.data(), len);
        link_set_reply_data_length(r, uint16_t(len + 4));
        return int(link_field::data + len + 4);
    }
    if (code == aam_upload && link_request_option(r) == ams_upload && link_param(r, 2) == anahw_upload_records) {
        // The raw upload: 128 records of 32 bytes in the byte-plane code.
        const uint32_t first = link_param(r, 1);
        const uint64_t stored = std::min<uint64_t>(p.aux_written, p.aux_capacity);
        const uint64_t oldest = p.aux_written > p.aux_capacity ? p.aux_written % p.aux_capacity : 0;
        std::vector<uint8_t> plain(size_t(anahw_upload_records) * 32, 0);
        for (uint32_t i = 0; i < anahw_upload_records && uint64_t(first) + i < stored; ++i)
            std::memcpy(&plain[size_t(i) * 32], p.raw32[size_t((oldest + first + i) % p.aux_capacity)].data(), 32);
        const std::vector<uint8_t> packed = anahw_pack_columns(plain.data(), 32, anahw_upload_records);
        const size_t len = std::min(packed.size(), link_request_data_size);
        std::memcpy(d, packed.data(), len);
        link_set_reply_data_length(r, uint16_t(len));
        return int(link_field::data + len);
    }
    if (code == aam_statistic_counters) {
        std::memset(d, 0, 44);
        d[0] = p.aux_running ? 1 : 0;
        for (int i = 0; i < 4; ++i) {
            put_u32le(d + 8 + 8 * i, uint32_t(p.cycle_counts[i]));
            put_u32le(d + 12 + 8 * i, uint32_t(p.cycle_counts[i] >> 32));
        }
        put_u32le(d + 40, uint32_t(p.aux_written));
        return int(link_field::data + 44);
    }
    if (code == aam_upload) {
        const uint32_t first = link_param(r, 1);
        uint32_t n = std::min<uint32_t>(link_param(r, 2), anahw_block_records);
        const uint64_t stored = std::min<uint64_t>(p.aux_written, p.aux_capacity);
        // Record i of the recording: the oldest first.
        const uint64_t oldest = p.aux_written > p.aux_capacity ? p.aux_written % p.aux_capacity : 0;
        std::vector<uint8_t> plain(size_t(n) * 20, 0);
        for (uint32_t i = 0; i < n; ++i) {
            if (uint64_t(first) + i >= stored) break;
            const size_t at = size_t((oldest + first + i) % p.aux_capacity);
            std::memcpy(&plain[size_t(i) * 20], p.aux_records[at].data(), 20);
        }
        const uint32_t stream = link_param(r, 3);
        if (p.streams && stream) {
            // One packet per block, the block asked for first.
            ++p.stream_requests;
            const uint32_t blocks = stream & 0xFF, first_wanted = stream >> 8;
            std::vector<uint32_t> order;
            if (first_wanted < blocks) order.push_back(first_wanted);
            for (uint32_t b = 0; b < blocks; ++b)
                if (b != first_wanted) order.push_back(b);
            for (uint32_t b : order) {
                const uint32_t start = first + b * anahw_block_records;
                std::vector<uint8_t> recs(anahw_block_bytes, 0);
                for (uint32_t i = 0; i < anahw_block_records && uint64_t(start) + i < stored; ++i)
                    std::memcpy(&recs[size_t(i) * 20], p.aux_records[size_t((oldest + start + i) % p.aux_capacity)].data(), 20);
                std::vector<uint8_t> packet(4);
                put_u32le(packet.data(), start);
                const std::vector<uint8_t> packed = anahw_sim_compress(recs.data(), anahw_block_records);
                packet.insert(packet.end(), packed.begin(), packed.end());
                p.stream_queue.push_back(std::move(packet));
            }
            p.stream_open = true;
            return 28;
        }
        ++p.aux_uploads;
        if (link_request_option(r) == 0) {
            std::memcpy(d, plain.data(), plain.size());
            link_set_reply_data_length(r, uint16_t(plain.size()));
            return int(link_field::data + plain.size());
        }
        const std::vector<uint8_t> packed = anahw_sim_compress(plain.data(), n);
        const size_t len = std::min(packed.size(), link_request_data_size);
        std::memcpy(d, packed.data(), len);
        link_set_reply_data_length(r, uint16_t(len));
        return int(link_field::data + len);
    }
    if (code == aam_control) {
        switch (link_request_option(r)) {
        case 0:
            if (request_send_length(length) >= 32) {
                // The full set-up body: byte 16 the caller's mode (1: the
                // recording is reset), 17 the recorder's run flag, 18 the
                // recording mode, 28 SIZE.
                p.setup_body.assign(r.bytes + 16, r.bytes + request_send_length(length));
                if (r.bytes[16] == 1) {
                    p.aux_written = 0;
                    ++p.aux_recordings;
                }
                const bool was_running = p.aux_running;
                p.aux_running = r.bytes[17] != 0;
                p.aux_mode = r.bytes[18];
                // Byte 25 (open in the host's layout): the HT mode. A
                // recording begun, or reset, starts its HT recording anew.
                p.aux_ht_mode = r.bytes[25];
                if (r.bytes[16] == 1 || (p.aux_running && !was_running)) {
                    anahw_ht_clear(p.aux_ht);
                    // The recorder starts its trigger program from its start.
                    p.aux_triggered = false;
                    if (p.program_downloaded) {
                        p.trigger = p.downloaded;
                        anahw_sim_trigger_restart(p.trigger);
                    }
                }
                p.aux_size = get_u32le(r.bytes + 28);
                aux_state_after_setup(p, r.bytes[16] == 1);
                return 16;
            }
            // The statistic setup: parameter 2 is the recorder's run flag.
            p.aux_running = link_param(r, 2) != 0;
            if (link_param(r, 1) == 1) {
                p.aux_written = 0;
                ++p.aux_recordings;
                p.aux_running = false;
            }
            aux_state_after_setup(p, link_param(r, 1) == 1);
            return 16;
        case aas_fpga_kind:
            d[0] = uint8_t(p.fpga_kind);
            d[1] = uint8_t(p.fpga_info);
            return 146;
        case aas_adapter: d[0] = uint8_t(p.adapter_code); return 146;
        case aas_status: {
            const int c = p.threshold_code;
            d[0] = c >= p.low_edge_code ? 4 : c <= p.high_edge_code ? 0 : 1;
            return 16;
        }
        case aas_capacity:
            put_u32le(d, p.aux_capacity);
            link_set_reply_data_length(r, 4);
            return 148;
        case aas_logic_piece: p.logic_bytes += link_param(r, 3); return 16;
        case aas_port_setup: {
            const uint16_t n = get_u16le(d);
            p.port_setup.assign(d, d + std::min<size_t>(size_t(n) + 4, request_send_length(length) - link_field::data));
            return 16;
        }
        default: return 16;
        }
    }
    if (code == aam_table && link_param(r, 2) == apt_onchip_images) {
        // The on-chip trigger compiler's level images, whole: P0 0, P2
        // 4096, the sub-code the reset flag (1 while the default program is
        // loaded). The recorder's on-chip program takes them at once.
        if (request_send_length(length) != anahw_onchip_images_send || link_param(r, 1) != 0 ||
            link_param(r, 3) != anahw_onchip_images_bytes || link_request_option(r) > 1) {
            ++p.bad_pieces;
            link_set_result(r, emu_err_decompress);
            return 16;
        }
        p.table.assign(d, d + anahw_onchip_images_bytes);
        p.table_subcode = link_request_option(r);
        ++p.onchip_images_taken;
        if (p.program_downloaded && p.downloaded.kind == atk_onchip) {
            p.downloaded.images = p.table;
            p.trigger.images = p.table;
        }
        return 16;
    }
    if (code == aam_table && link_request_option(r) == ams_plain) {
        // A word-coded piece of a table at its byte offset; a piece at
        // offset 0 begins the table anew. A piece that does not decode to
        // the length it names, or lies beyond the table's room, is refused.
        const uint32_t sent = request_send_length(length);
        const uint32_t words =
            sent > uint32_t(link_field::data)
                ? std::min<uint32_t>(sent - uint32_t(link_field::data), uint32_t(link_request_data_size)) / 4
                : 0;
        const uint32_t table = link_param(r, 2), offset = link_param(r, 1), bytes = link_param(r, 3);
        const uint32_t room = table == apt_header ? anahw_trigger_header_max_words : anahw_trigger_image_max_words;
        std::vector<uint32_t> coded(words), plain;
        if (words) std::memcpy(coded.data(), d, size_t(words) * 4);
        if (table >= apt_count || offset % 4 || bytes % 4 || offset / 4 > room || bytes / 4 > room - offset / 4 ||
            !anahw_decode_words(coded.data(), coded.size(), plain, bytes / 4) || plain.size() * 4 != bytes) {
            ++p.bad_pieces;
            link_set_result(r, emu_err_decompress);
            return 16;
        }
        std::vector<uint32_t>& t = table == apt_header ? p.header_words : p.table_words;
        const size_t at = offset / 4;
        if (at == 0) t.clear();
        if (t.size() < at + plain.size()) t.resize(at + plain.size());
        std::copy(plain.begin(), plain.end(), t.begin() + std::ptrdiff_t(at));
        return 16;
    }
    if (code == aam_params && link_param(r, 3) == anahw_params_block) {
        // The 56-byte block ends a program's download: the recorder takes
        // the program of the tables before it, from its start; an on-chip
        // program runs on the level images and counter set-up its compiler
        // sent.
        p.params56.assign(d, d + anahw_params_block);
        if (p.header_words.empty()) return 16;  // a block alone, with no program sent
        anahw_sim_trigger_unit t;
        const bool onchip = p.table.size() == anahw_onchip_images_bytes && p.params.size() == anahw_onchip_setup_bytes;
        if (!anahw_trigger_from_tables(p.header_words, p.table_words, p.params56.data(), p.params56.size(),
                                       onchip ? p.table.data() : nullptr, onchip ? p.params.data() : nullptr, t)) {
            ++p.programs_refused;
            link_set_result(r, emu_err_decompress);
            return 16;
        }
        p.downloaded = std::move(t);
        p.program_downloaded = true;
        ++p.programs_taken;
        p.trigger = p.downloaded;
        anahw_sim_trigger_restart(p.trigger);
        return 16;
    }
    if (code == aam_params) {
        // The on-chip compiler's counter set-up: three event flags (0 or
        // 1), a pad byte, the three 64-bit values, the start state and four
        // zero bytes.
        const bool flags_ok = d[0] <= 1 && d[1] <= 1 && d[2] <= 1 && d[3] == 0;
        const bool tail_ok = !d[29] && !d[30] && !d[31] && !d[32];
        if (request_send_length(length) != anahw_onchip_setup_send || link_param(r, 3) != 0 || !flags_ok ||
            !tail_ok || (d[28] & ~0x17u)) {
            ++p.bad_pieces;
            link_set_result(r, emu_err_decompress);
            return 16;
        }
        p.params.assign(d, d + anahw_onchip_setup_bytes);
        ++p.onchip_setups_taken;
        if (p.program_downloaded && p.downloaded.kind == atk_onchip) {
            std::memcpy(p.downloaded.counter_setup.data(), d, anahw_onchip_setup_bytes);
            std::memcpy(p.trigger.counter_setup.data(), d, anahw_onchip_setup_bytes);
        }
        return 16;
    }
    link_set_result(r, link_result_not_served);
    return 16;
}

int send(void* context, link_request& r, request_length_word length, int channel) {
    anahw_sim_probe& p = *static_cast<anahw_sim_probe*>(context);
    if (channel == anc_aux) {
        if (!p.aux) {
            link_set_result(r, link_result_not_served);
            return 16;
        }
        return aux_request(p, r, length);
    }
    anahw_sim_module& m = p.modules[channel == anc_module2 ? 1 : 0];
    if (m.memory.empty()) {
        link_set_result(r, link_result_not_served);
        return 16;
    }
    const int n = module_request(p, m, r, length);
    if (link_request_code(r) == amr_setup) take_threshold(p, m.setup);
    return n;
}

std::vector<uint8_t> identify(void* context) {
    anahw_sim_probe& p = *static_cast<anahw_sim_probe*>(context);
    if (!p.answers) return {};
    // Size the module memories the way the codes say.
    int module = 0;
    for (uint8_t code : p.slots)
        if (code >= 18 && code <= 23 && module < 2) {
            anahw_sim_module& m = p.modules[module++];
            m.code = code;
            m.depth = code <= 20 ? 65536 : code == 21 ? 131072 : code == 22 ? 262144 : 524288;
            if (m.memory.size() != m.depth) m.memory.assign(m.depth, {});
        }
    std::vector<uint8_t> out = p.slots;
    out.push_back(0xFF);
    return out;
}

void set_stream_callback(void* context, anahw_probe::stream_callback cb, void* owner) {
    anahw_sim_probe& p = *static_cast<anahw_sim_probe*>(context);
    p.stream_cb = cb;
    p.stream_owner = owner;
}

bool stream_poll(void* context) {
    anahw_sim_probe& p = *static_cast<anahw_sim_probe*>(context);
    if (!p.stream_queue.empty()) {
        std::vector<uint8_t> packet = std::move(p.stream_queue.front());
        p.stream_queue.erase(p.stream_queue.begin());
        if (p.drop_packets) {
            --p.drop_packets;
            if (p.stream_queue.empty()) p.stream_open = false;
            return false;
        }
        if (p.stream_cb) p.stream_cb(p.stream_owner, packet.data(), packet.size());
        if (p.stream_queue.empty()) p.stream_open = false;
        return true;
    }
    if (p.stream_open) {
        p.stream_open = false;
    }
    // A stream whose packets are all gone ends; a lost packet leaves it open
    // on the host's side until this end call.
    if (p.stream_cb) p.stream_cb(p.stream_owner, nullptr, 0);
    return true;
}

}  // namespace

anahw_probe anahw_sim_interface(anahw_sim_probe& p) {
    anahw_probe probe{&p, send, identify};
    if (p.streams) {
        probe.set_stream_callback = set_stream_callback;
        probe.stream_poll = stream_poll;
    }
    return probe;
}

std::array<uint8_t, 12> anahw_sim_raw(uint32_t address, uint32_t data, int kind, uint32_t width, uint8_t marks) {
    std::array<uint8_t, 12> raw{};
    put_u32le(raw.data(), address);
    // The transfer type is sampled bit-reversed: 10 a read burst, 2 a write.
    raw[5] = kind == asc_fetch ? 0x20 | anahw_rev5(10) : kind == asc_read ? anahw_rev5(10) : anahw_rev5(2);
    // The simulator's bus carries its data lanes and transfer size to the
    // probe: bit 1 says the data bytes were sampled, bits 4-7 the size.
    raw[6] = uint8_t(1 | anahw_sim_data_sampled | (std::min<uint32_t>(width & 0xFF, 15) << 4));
    raw[4] = uint8_t(data >> 24);  // only the trace cable's data messages carry the top byte
    raw[7] = uint8_t(data);
    raw[8] = uint8_t(data >> 8);
    raw[9] = uint8_t(data >> 16);
    raw[10] = uint8_t((marks & 7) << 3);
    if (kind == asc_fetch && (width & anahw_width_second_word)) raw[5] |= anahw_sim_second_word;
    return raw;
}

namespace {
uint8_t rev4(uint8_t v) { return uint8_t(anahw_rev8(uint8_t(v & 15)) >> 4); }
}  // namespace

std::array<uint8_t, 12> anahw_sim_raw_c(uint32_t address, uint32_t data, int kind, uint32_t width,
                                        const anahw_chip_selects& cs, bool c4, bool address_only) {
    std::array<uint8_t, 12> raw{};
    // Which chip select the access drives: the first whose base names the
    // address's upper half; the internal memory and unmapped space drive
    // none (code 4).
    uint32_t code = 4;
    static const uint8_t codes[6] = {0, 1, 2, 3, 5, 9};
    if (!c4)
        for (int c = 1; c <= 5; ++c)
            if (cs.base[c] && (cs.base[c] & 0xFFFF0000u) == (address & 0xFFFF0000u)) {
                code = codes[c];
                break;
            }
    // The pins: only routed upper lines carry their address bit.
    uint32_t pins = address;
    if (c4) {
        pins &= 0x00FFFFFFu;
    } else {
        for (int bit = 31; bit >= 20; --bit)
            if (!anahw_cs_address_line(cs.pin_assignment, bit)) pins &= ~(1u << bit);
    }
    raw[8] = anahw_rev8(uint8_t(pins));
    raw[7] = anahw_rev8(uint8_t(pins >> 8));
    raw[6] = anahw_rev8(uint8_t(pins >> 16));
    raw[0] = anahw_rev8(uint8_t(pins >> 24));
    // The data lanes: a big-endian bus puts the byte at offset k of the
    // word on lane k.
    uint8_t d[4] = {};
    const uint32_t k = address & 3;
    if (address_only) {
        // No data lines sampled.
    } else if (width == 1) {
        d[k] = uint8_t(data);
    } else if (width == 2) {
        d[k & 2] = uint8_t(data >> 8);
        d[(k & 2) + 1] = uint8_t(data);
    } else {
        for (int i = 0; i < 4; ++i) d[i] = uint8_t(data >> (24 - 8 * i));
    }
    raw[4] = uint8_t(rev4(d[0]) | rev4(uint8_t(d[2] >> 4)) << 4);
    raw[9] = uint8_t(rev4(uint8_t(d[0] >> 4)) | rev4(d[2]) << 4);
    raw[1] = rev4(uint8_t(d[1] >> 4));
    raw[11] = rev4(d[3]);
    raw[10] = uint8_t(rev4(uint8_t(d[3] >> 4)) << 4);
    raw[5] = uint8_t((kind == asc_write ? 0 : 1) | (width == 1 ? 2 : 0) | rev4(d[1]) << 2);
    raw[3] = uint8_t((width == 2 ? 0x80 : 0) | (c4 ? 0 : code));
    raw[2] = 0x80;  // no class addition
    if (c4) {
        if (kind != asc_fetch) raw[2] |= 0x20;
        if (address_only) raw[1] |= 0x10;
    } else if (kind == asc_fetch) {
        raw[3] |= 0x20;
    }
    return raw;
}

void anahw_sim_raw_dram(uint32_t address, uint32_t data, int kind, uint32_t width, const anahw_dram_controller& c,
                        std::array<uint8_t, 12>& first, std::array<uint8_t, 12>& second) {
    first = {};
    second = {};
    // A beat's second instruction word: the upper lanes of the double word
    // at the beat's address (the next column on a 32-bit port).
    if (kind == asc_fetch && (width & anahw_width_second_word)) {
        address += 4;
        width = 4;
    }
    width &= 0xFF;
    const uint32_t span = anahw_dram_bank_span(c);
    // The bank whose chip select window holds the address: the highest base
    // at or below it. A part smaller than its window sees only its own
    // lines, so the window's upper part aliases onto it.
    uint32_t chip = 0;
    for (uint32_t n = 1; n < 8; ++n)
        if (c.bank_base[n] <= address && c.bank_base[n] > c.bank_base[chip]) chip = n;
    const uint32_t offset = span ? (address - c.bank_base[chip]) & (span - 1) : 0;
    const anahw_dram_layout& l = anahw_dram_layouts[c.type_code <= 10 ? c.type_code : 0];
    const uint32_t shift = c.port_bits == 32 ? 2 : 3;
    const uint32_t column = (offset >> shift) & ((1u << l.column_bits) - 1);
    uint32_t row = 0, bank_bit = 0;
    switch (l.bank) {
    case adb_between:
        bank_bit = (offset >> (l.column_bits + shift)) & 1;
        row = offset >> (l.column_bits + shift + 1);
        break;
    case adb_above:
        row = (offset >> (l.column_bits + shift)) & ((1u << l.row_bits) - 1);
        bank_bit = (offset >> (l.row_bits + l.column_bits + shift)) & 1;
        break;
    case adb_none: row = offset >> (l.column_bits + shift); break;
    }
    // The data lanes of the double word and the bytes enabled.
    const uint32_t lane_bytes = c.port_bits == 32 ? 4 : 8;
    const uint32_t k = address & (lane_bytes - 1);
    const uint32_t w = std::min<uint32_t>(width ? width : 4, lane_bytes - k);
    uint8_t lanes[8] = {};
    for (uint32_t i = 0; i < w; ++i) lanes[k + i] = uint8_t(data >> (8 * (w - 1 - i)));
    const uint8_t enables = uint8_t(((1u << w) - 1) << k);
    static const int slot[8] = {0, 1, 2, 3, 5, 6, 7, 8};
    for (int i = 0; i < 8; ++i) first[size_t(slot[i])] = lanes[i];
    second[0] = uint8_t(row);
    second[1] = uint8_t(((row >> 8) & 0x1F) | bank_bit << 5);
    second[2] = uint8_t(column);
    second[3] = uint8_t(((column >> 8) & 1) | chip << 4);
    second[6] = uint8_t(~enables);                          // r22
    second[8] = uint8_t(0x0C | (kind == asc_write ? 0 : 0x40));  // r24
    second[10] = uint8_t((kind == asc_fetch ? 2 : 0) << 4);  // r26
}

bool anahw_sim_register_read(const anahw_sim_probe& p, uint32_t offset, uint8_t* out) {
    const anahw_sim_module& m = p.modules[0];
    if (offset < anahw_sim_control_registers) {
        // The recorder's switch reads as it stands (a full STACK memory
        // has stopped it).
        if (offset == 7) *out = m.recording ? (m.control[7] ? m.control[7] : uint8_t(1)) : uint8_t(0);
        else *out = m.control[offset];
        return true;
    }
    return false;
}

bool anahw_sim_register_write(anahw_sim_probe& p, uint32_t offset, uint8_t value) {
    if (offset < anahw_sim_control_registers) {
        set_control(p, p.modules[0], int(offset), value);
        return true;
    }
    return false;
}

bool anahw_sim_recording(const anahw_sim_probe& p) {
    for (const anahw_sim_module& m : p.modules)
        if (m.recording && !m.memory.empty()) return true;
    return false;
}

void anahw_sim_capture_message(anahw_sim_probe& p, const uint8_t* record, uint64_t time_ps) {
    p.now_ps = time_ps;
    for (anahw_sim_module& m : p.modules) {
        if (!m.recording || m.memory.empty()) continue;
        std::array<uint8_t, 16> e{};
        std::memcpy(e.data(), record, 12);
        put_u32le(e.data() + 12, uint32_t(gray_time(m, time_ps)));
        store_entry(m, e);
    }
}

namespace {
// A STACK or LEASH recording of the second channel stops at its SIZE; in
// LEASH mode the probe stops the target with it, after the instruction
// that made the cycle, so the program does not run on unrecorded.
void aux_stop_when_full(anahw_sim_probe& p) {
    if (p.aux_mode != anm_stack && p.aux_mode != anm_leash) return;
    // A beat that reached SIZE on its first word is kept whole.
    if (p.beat_continues) return;
    const uint64_t limit = p.aux_size && p.aux_size < p.aux_capacity ? p.aux_size : p.aux_capacity;
    if (p.aux_written < limit) return;
    p.aux_running = false;
    p.aux_state = ans_break;
    if (p.aux_mode == anm_leash) p.break_requested = true;
}

void record_cycle(anahw_sim_probe& p, uint32_t address, uint32_t data, int kind, uint64_t time_ps, uint32_t width,
                  uint8_t marks);

// A beat about to be recorded whole: a STACK or LEASH memory with room for
// one record only is full before it (a SIZE inside the memory is met after
// the beat instead).
void beat_room(anahw_sim_probe& p) {
    for (anahw_sim_module& m : p.modules) {
        const uint32_t entries = m.code == anahw_module_a_code ? anahw_a_entries_per_record : 1;
        if (m.recording && m.control[5] && !m.memory.empty() && m.position + 2 * entries > m.depth) {
            m.recording = false;
            m.full = true;
        }
    }
    if (p.aux && p.aux_running && (p.aux_mode == anm_stack || p.aux_mode == anm_leash) &&
        p.aux_written + 2 > p.aux_capacity) {
        p.aux_running = false;
        p.aux_state = ans_break;
        if (p.aux_mode == anm_leash) p.break_requested = true;
    }
}
}  // namespace

void anahw_ht_clear(anahw_ht_recorder& h) {
    h.ring.clear();
    h.written = 0;
    h.previous_kept = true;
}

void anahw_ht_keep(anahw_ht_recorder& h, const std::array<uint8_t, 32>& rec) {
    if (h.ring.size() < anahw_ht_depth) h.ring.push_back(rec);
    else h.ring[size_t(h.written % anahw_ht_depth)] = rec;
    ++h.written;
}

void anahw_ht_cycle(anahw_ht_recorder& h, uint8_t mode, const std::array<uint8_t, 32>& rec, bool selected) {
    switch (mode) {
    case ahm_trace: anahw_ht_keep(h, rec); break;
    case ahm_selective:
        if (selected) anahw_ht_keep(h, rec);
        break;
    case ahm_prestore:
        if (selected) {
            if (!h.previous_kept) anahw_ht_keep(h, h.previous);
            anahw_ht_keep(h, rec);
        }
        h.previous = rec;
        h.previous_kept = selected;
        break;
    default: break;
    }
}

uint32_t anahw_ht_stored(const anahw_ht_recorder& h) { return uint32_t(std::min<uint64_t>(h.written, h.ring.size())); }

const std::array<uint8_t, 32>& anahw_ht_record(const anahw_ht_recorder& h, uint32_t i) {
    const uint64_t oldest = h.written - anahw_ht_stored(h);
    return h.ring[size_t((oldest + i) % h.ring.size())];
}

bool anahw_sim_capture(anahw_sim_probe& p, uint32_t address, uint32_t data, int kind, uint64_t time_ps,
                       uint32_t width) {
    p.now_ps = time_ps;
    // The second channel's HT recording sees the cycles while its recorder runs.
    const bool ht = p.aux && p.aux_running && p.aux_ht_mode != ahm_off;
    const bool second_word = kind == asc_fetch && (width & anahw_width_second_word);
    if (second_word && p.beat_open && p.beat_address == address) {
        // The beat's second word: the comparators and the trigger program
        // met this tenure with its first word.
        p.beat_open = false;
        p.beat_continues = false;
        if (ht) anahw_ht_cycle(p.aux_ht, p.aux_ht_mode, anahw_sim_raw32(address, data, kind, time_ps), p.beat_sample);
        if (p.beat_sample) record_cycle(p, address, data, kind, time_ps, width, p.beat_marks);
        return p.beat_sample;
    }
    const anahw_trigger_result decided = anahw_sim_decide(p, address, data, kind, time_ps, width & 0xFF);
    if (ht) anahw_ht_cycle(p.aux_ht, p.aux_ht_mode, anahw_sim_raw32(address, data, kind, time_ps), decided.sample);
    p.beat_open = kind == asc_fetch && !second_word;
    p.beat_continues = p.beat_open && (width & anahw_width_beat_continues);
    p.beat_address = address;
    p.beat_sample = decided.sample;
    p.beat_marks = decided.marks;
    if (decided.sample && p.beat_continues) beat_room(p);
    if (decided.sample) record_cycle(p, address, data, kind, time_ps, width & ~anahw_width_beat_continues, decided.marks);
    anahw_sim_obey(p, decided);
    return decided.sample;
}

anahw_trigger_result anahw_sim_decide(anahw_sim_probe& p, uint32_t address, uint32_t data, int kind, uint64_t time_ps,
                                      uint32_t width) {
    anahw_trigger_result r{};
    if (p.trigger.kind != atk_none && (anahw_sim_recording(p) || (p.aux && p.aux_running)))
        r = anahw_sim_trigger_cycle(p.trigger, address, data, kind, width, time_ps);
    if (anahw_sim_comparators_active(p.comparators)) {
        // On the DRAM bus the pair compares the lines it samples.
        anahw_sim_dram_match dram;
        if (p.bus_form == asb_dram && p.dram_trigger.loaded) {
            std::array<uint8_t, 12> first, second;
            anahw_sim_raw_dram(address, data, kind, width, p.dram, first, second);
            const uint32_t row = second[0] | uint32_t(second[1] & 0x1F) << 8;
            const uint32_t column = second[2] | uint32_t(second[3] & 1) << 8 | uint32_t((second[1] >> 5) & 1) << 13;
            const auto& t = p.dram_trigger;
            for (int k = 0; k < 2; ++k) {
                dram.programmed[k] = t.enable[k];
                dram.hit[k] = ((row ^ t.row_value[k]) & ~t.row_care[k] & 0x1FFF) == 0 &&
                              ((column ^ t.column_value[k]) & ~t.column_care[k] & 0x21FF) == 0;
            }
        } else if (p.compare_trigger.loaded) {
            // Module B compares the address it samples with the value and
            // care words it was sent: the aligned block the mask leaves open.
            const auto& t = p.compare_trigger;
            for (int k = 0; k < 2; ++k) {
                dram.programmed[k] = t.enable[k];
                dram.hit[k] = ((address ^ t.value[k]) & t.care[k]) == 0;
            }
        }
        anahw_sim_comparators_cycle(p.comparators, address, kind, width, r, &dram);
    }
    if (anahw_sim_watchpoints_active(p.watchpoints)) anahw_sim_watchpoints_cycle(p.watchpoints, r);
    return r;
}

void anahw_sim_leash(anahw_sim_probe& p) {
    for (anahw_sim_module& m : p.modules) m.recording = false;
    p.break_requested = true;
}

namespace {
// The second channel's recorder stops by itself: the status poll tells the host.
void aux_stop(anahw_sim_probe& p) {
    if (!p.aux_running) return;
    p.aux_running = false;
    p.aux_triggered = false;
    p.aux_state = ans_break;
}
}  // namespace

void anahw_sim_obey(anahw_sim_probe& p, const anahw_trigger_result& decided) {
    if (decided.trigger) anahw_sim_trigger(p);
    if (decided.break_program) p.break_requested = true;
    if (decided.stop) {
        for (anahw_sim_module& m : p.modules) m.recording = false;
        aux_stop(p);
    }
}

namespace {

void record_cycle(anahw_sim_probe& p, uint32_t address, uint32_t data, int kind, uint64_t time_ps, uint32_t width,
                  uint8_t marks) {
    if (p.bus_form == asb_dram) {
        std::array<uint8_t, 12> pair[2];
        anahw_sim_raw_dram(address, data, kind, width, p.dram, pair[0], pair[1]);
        for (int n = 0; n < 2; ++n)
            if (p.modules[n].recording && !p.modules[n].memory.empty()) write_entry(p.modules[n], pair[n], time_ps);
        return;
    }
    const std::array<uint8_t, 12> raw =
        p.bus_form == asb_60x ? anahw_sim_raw(address, data, kind, width, marks)
                              : anahw_sim_raw_c(address, data, kind, width, p.chip_selects,
                                                p.bus_form == asb_family_c4 || p.bus_form == asb_family_c4_address,
                                                p.bus_form == asb_family_c4_address);
    for (anahw_sim_module& m : p.modules)
        if (m.recording && !m.memory.empty()) write_entry(m, raw, time_ps);
    if (p.aux && p.aux_running) {
        if (p.aux_records.size() != p.aux_capacity) p.aux_records.assign(p.aux_capacity, {});
        std::array<uint8_t, 20> rec{};
        std::memcpy(rec.data(), raw.data(), 12);
        // 20 ns steps of the probe's counter, in time units.
        const uint64_t units = (time_ps * 128 / 10000) & ~uint64_t(255);
        put_u32le(rec.data() + 12, uint32_t(units));
        put_u32le(rec.data() + 16, uint32_t(units >> 32));
        p.aux_records[size_t(p.aux_written % p.aux_capacity)] = rec;
        if (p.raw32.size() != p.aux_capacity) p.raw32.assign(p.aux_capacity, {});
        p.raw32[size_t(p.aux_written % p.aux_capacity)] = anahw_sim_raw32(address, data, kind, time_ps);
        ++p.cycle_counts[0];
        ++p.cycle_counts[1 + (kind == asc_fetch ? 0 : kind == asc_read ? 1 : 2)];
        ++p.aux_written;
        aux_stop_when_full(p);
        if (p.aux_triggered && (p.aux_after_trigger == 0 || --p.aux_after_trigger == 0)) aux_stop(p);
    }
}

}  // namespace

std::array<uint8_t, 32> anahw_sim_raw32(uint32_t address, uint32_t data, int kind, uint64_t time_ps) {
    std::array<uint8_t, 32> raw{};
    const uint64_t units = time_ps * 128 / 10000;
    put_u32le(raw.data(), uint32_t(units));
    put_u32le(raw.data() + 4, uint32_t(units >> 32));
    for (int i = 0; i < 4; ++i) raw[size_t(8 + i)] = uint8_t(data >> (8 * i));  // data bytes 3, 2, 1, 0
    raw[12] = 0x01;
    put_u32le(raw.data() + 14, address);
    raw[21] = kind == asc_fetch ? 0 : kind == asc_read ? uint8_t(arc_data | arc_read) : uint8_t(arc_data);
    raw[22] = uint8_t(address & 3);
    return raw;
}

void anahw_sim_trigger(anahw_sim_probe& p) {
    // The second channel's recorder: the trigger record was the last one
    // written; the set-up body's TDELAY (bytes 32-35 of the message) more follow.
    if (p.aux && p.aux_running && !p.aux_triggered) {
        const uint32_t delay = p.setup_body.size() >= 20 ? get_u32le(p.setup_body.data() + 16) : 0;
        if (delay == 0) aux_stop(p);
        else {
            p.aux_triggered = true;
            p.aux_after_trigger = delay;
        }
    }
    for (anahw_sim_module& m : p.modules)
        if (m.recording) {
            // The trigger record was the last one written; TDELAY more follow.
            m.triggered = m.tdelay != 0;
            m.remaining_after_trigger = m.tdelay;
            if (m.tdelay == 0) m.recording = false;
        }
}

std::vector<uint8_t> anahw_sim_compress(const uint8_t* records, uint32_t count) {
    std::vector<uint8_t> out;
    uint32_t w[3] = {}, t = 0, h = 0;
    uint32_t dict[64][3] = {};
    bool started = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = records + size_t(i) * 20;
        const uint32_t nw[3] = {get_u32le(rec), get_u32le(rec + 4), get_u32le(rec + 8)};
        const uint64_t time = get_u32le(rec + 12) | uint64_t(get_u32le(rec + 16)) << 32;
        const uint32_t nh = uint32_t(time >> 40) & 0xFFFFFF;
        const uint32_t nt = uint32_t(time >> 8);
        if (!started || nh != h) {
            out.push_back(15);
            const size_t at = out.size();
            out.resize(at + 4);
            put_u32le(&out[at], nh);
            h = nh;
            w[0] = w[1] = w[2] = t = 0;
            std::memset(dict, 0, sizeof dict);
            started = true;
        }
        const int tcode = (nt & 0xFFFFFF00u) == (t & 0xFFFFFF00u) ? 0 : (nt & 0xFFFF0000u) == (t & 0xFFFF0000u) ? 1 : 2;
        const uint8_t e = trace_aux_hash(nw[0] ^ nw[1] ^ nw[2]);
        if (dict[e][0] == nw[0] && dict[e][1] == nw[1] && dict[e][2] == nw[2]) {
            out.push_back(uint8_t(e * 4 + tcode));
        } else {
            uint8_t masks[3] = {};
            for (int k = 0; k < 3; ++k)
                for (int b = 0; b < 4; ++b)
                    if (((nw[k] ^ w[k]) >> (8 * b)) & 0xFF) masks[k] |= uint8_t(1 << b);
            const uint8_t lit_t = tcode == 0 ? 0 : tcode == 1 ? 4 : 8;
            out.push_back(uint8_t(3 | lit_t | (masks[0] << 4)));
            out.push_back(uint8_t(masks[1] | (masks[2] << 4)));
            for (int k = 0; k < 3; ++k)
                for (int b = 0; b < 4; ++b)
                    if (masks[k] & (1 << b)) out.push_back(uint8_t(nw[k] >> (8 * b)));
            dict[e][0] = nw[0];
            dict[e][1] = nw[1];
            dict[e][2] = nw[2];
        }
        w[0] = nw[0];
        w[1] = nw[1];
        w[2] = nw[2];
        if (tcode == 0) {
            out.push_back(uint8_t(nt));
        } else if (tcode == 1) {
            out.push_back(uint8_t(nt));
            out.push_back(uint8_t(nt >> 8));
        } else {
            for (int b = 0; b < 4; ++b) out.push_back(uint8_t(nt >> (8 * b)));
        }
        t = nt;
    }
    return out;
}

}  // namespace ksx
