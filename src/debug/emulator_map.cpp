/*
 * Fills in link requests for the emulator, sends them and decodes what comes back. Every request
 * goes out through send_or_report, so a failure is stored and reported in one place and the caller
 * sees just the result. Replies arrive in the request itself, so their data is copied out before
 * the request code is set back to 0. The map functions share map_list_request, which hands them
 * whole 16-byte entries, and without the bf_ice flag they return an empty result and send nothing.
 */
#include "debug/emulator_map.h"

#include <cstdio>

#include "base/bytes.h"
#include "debug/backend_select.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"

namespace ksx {
namespace {

// Sends the request; on a failure the emulator error is set and reported.
uint8_t send_or_report(debugger_state& d, link_request& r, request_length_word length, int header_length) {
    const uint8_t result = link_request_send(d, r, length, header_length);
    if (result != link_result_done) {
        emu_set_error(d, result);
        emu_error_report(d);
    }
    return result;
}

// The reply's entries of a request 25; false when it failed.
bool map_list_request(debugger_state& d, std::vector<uint8_t>& entries) {
    link_request& r = link_request_new(d, link_code_memory_map_list);
    const uint8_t result = send_or_report(d, r, request_length(16, uint32_t(link_request_size)), 16);
    if (result == link_result_done) {
        // The entries the reply names, as far as the reply carried them.
        uint32_t length = link_reply_data_length(r);
        // Signed, because a reply shorter than the header gives a negative count, which is then
        // taken as 0.
        const int got = link_reply_length(d, r) - int(link_field::data);
        if (length > uint32_t(got < 0 ? 0 : got)) length = uint32_t(got < 0 ? 0 : got);
        if (length > link_request_data_size) length = uint32_t(link_request_data_size);
        // Drops a partial entry at the end: 40 bytes leave 32, two entries.
        length -= length % emulator_map_entry_size;
        entries.assign(link_data(r), link_data(r) + length);
    }
    link_set_request_code(r, 0);
    return result == link_result_done;
}

// The texts are padded on the left to one width, so the column stays aligned in
// emulator_map_entry_line.
const char* memory_kind_text(uint8_t kind) {
    switch (kind) {
        case 0: return "         SYNC";
        case 1: return "          ZBT";
        case 2: return "        ASYNC";
        default: return "      UNKNOWN";
    }
}

}  // namespace

uint8_t emulator_request_22(debugger_state& d, uint8_t first, uint8_t second) {
    link_request& r = link_request_new(d, link_code_emulator_command);
    link_set_request_option(r, first);
    link_set_core_select(r, second);
    // The request code is cleared whether the request succeeded or not, so the result is kept in a
    // local first.
    const uint8_t result = send_or_report(d, r, request_length(16, 16), 16);
    link_set_request_code(r, 0);
    return result;
}

uint8_t emulator_counter_event_request(debugger_state& d, uint8_t code) {
    link_request& r = link_request_new(d, link_code_emulator_command);
    link_set_request_option(r, code);
    link_set_core_select(r, 1);
    link_set_param(r, 1, emulator_counter_onchip);
    // Four bytes longer than in emulator_request_22, because parameter 1 is sent as well.
    const uint8_t result = send_or_report(d, r, request_length(20, 16), 20);
    link_set_request_code(r, 0);
    return result;
}

uint8_t emulator_request_21_query(debugger_state& d, uint16_t selector, emulator_query_words& words) {
    link_request& r = link_request_new(d, link_code_emulator_query);
    // The low byte of the selector goes into the option and the high byte into the core select:
    // 0x0102 gives option 2 and core select 1.
    link_set_request_option(r, uint8_t(selector));
    link_set_core_select(r, uint8_t(selector >> 8));
    link_set_param(r, 1, words.address);
    link_set_param(r, 2, words.length);
    link_set_param(r, 3, words.space);
    // Three parameters of 4 bytes make 28 out of the 16 bytes of a plain request, and the reply
    // needs room for three words of data.
    const uint8_t result = send_or_report(d, r, request_length(28, uint32_t(link_field::data) + 12), 28);
    // The words are replaced on success only; after a failure the caller still has the values it
    // sent.
    if (result == link_result_done) {
        words.address = get_u32le(link_data(r));
        words.length = get_u32le(link_data(r) + 4);
        words.space = get_u32le(link_data(r) + 8);
    }
    link_set_request_code(r, 0);
    return result;
}

uint8_t emulator_request_21_data(debugger_state& d, uint16_t selector, const uint8_t* data, uint32_t length) {
    // Off the emulator line this reports success, so callers need no check of their own but cannot
    // tell that nothing was sent.
    if (!(d.backend.flags & bf_ice)) return link_result_done;
    // Longer data is cut to what one request holds, without an error; parameter 3 and the request
    // length both use the cut value.
    if (length > link_request_data_size) length = uint32_t(link_request_data_size);
    link_request& r = link_request_new(d, link_code_emulator_query);
    link_set_request_option(r, uint8_t(selector));
    link_set_core_select(r, uint8_t(selector >> 8));
    link_set_param(r, 3, length);
    for (uint32_t i = 0; i < length; ++i) link_data(r)[i] = data[i];
    const uint8_t result = send_or_report(d, r, request_length(uint32_t(link_field::data) + length, 16), 16);
    link_set_request_code(r, 0);
    return result;
}

// The sum has 64 bits because sizes of 32 bits can exceed that together: two entries of 0x80000000
// give 0x100000000. Bytes after the last whole entry are ignored.
uint64_t emulator_map_ram_sum(const uint8_t* entries, uint32_t length) {
    uint64_t sum = 0;
    for (uint32_t at = 0; at + emulator_map_entry_size <= length; at += emulator_map_entry_size)
        sum += get_u32le(entries + at);
    return sum;
}

uint64_t emulator_map_ram_size(debugger_state& d) {
    if (!(d.backend.flags & bf_ice)) return 0;
    std::vector<uint8_t> entries;
    if (!map_list_request(d, entries)) return 0;
    return emulator_map_ram_sum(entries.data(), uint32_t(entries.size()));
}

// Reads up to byte 15 of the entry, so e must point at a whole one. The shift by 10 turns bytes
// into K: 0x100000 is shown as 1024K.
std::string emulator_map_entry_line(const uint8_t* e) {
    char line[96];
    std::snprintf(line, sizeof line, "%5uK %5uK %5uK %5uK  %5u  %5u %s %3uns", get_u32le(e) >> 10,
                  get_u32le(e + 12) >> 10, get_u32le(e) >> 10, get_u32le(e + 4) >> 10, unsigned(e[10]),
                  unsigned(e[11]), memory_kind_text(e[9]), unsigned(e[8]));
    return line;
}

// Lines come in the order of the reply. An empty list can also mean a failed request, whose error
// has been reported by then.
std::vector<std::string> emulator_map_list(debugger_state& d) {
    std::vector<std::string> out;
    if (!(d.backend.flags & bf_ice)) return out;
    std::vector<uint8_t> entries;
    if (!map_list_request(d, entries)) return out;
    for (size_t at = 0; at + emulator_map_entry_size <= entries.size(); at += emulator_map_entry_size)
        out.push_back(emulator_map_entry_line(entries.data() + at));
    return out;
}

}  // namespace ksx
