/*
 * Changes, clears and stores the read and write flags that the probe holds for its memory. Range
 * changes go through flag_set_range, which cuts a range into pieces, translates them while the MMU
 * is on and sends each as a request with a value and a mask. The whole-space clear walks the
 * memory map and passes it the blocks that have flag memory. The command handler parses filter and
 * ranges first and sends nothing until args_end has ruled out a preview. The settings writer works
 * the other way, reading marks back and joining equal neighbours into runs.
 */
#include "data/flag_memory.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/timing.h"
#include "data/data_state.h"
#include "data/mark_columns.h"
#include "data/mark_lists.h"
#include "data/memory_map.h"
#include "data/range_access.h"
#include "debug/argument_reader.h"
#include "debug/backend_select.h"
#include "debug/breakpoints.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/target_memory.h"
#include "expr/access_classes.h"
#include "expr/evaluator.h"
#include "hostcmd/diag_commands.h"
#include "symbols/tree_list.h"

namespace ksx {

// The mask names the flag bits to touch and the value gives their new state: value equal to mask
// sets them, value 0 clears them. The address goes out as given, so any translation has to happen
// before.
void flag_write_request_fill(link_request& r, uint8_t sub_code, uint8_t mask, const address_value& a, uint32_t count,
                             uint8_t value) {
    // Clearing starts at the request code, so the bytes in front of it keep what the allocation
    // left there, and fields not filled below go out as zero.
    std::memset(r.bytes + link_field::request_code, 0, flag_request_length - link_field::request_code);
    link_set_byte(r, link_field::request_code, flag_write_request_code);
    link_set_byte(r, link_field::request_option, sub_code);
    link_set_u32(r, link_field::address, a.offset);
    link_set_u32(r, link_field::access_class, a.mode);
    link_set_u32(r, link_field::length, count);
    link_set_byte(r, link_field::data, value);
    link_set_byte(r, link_field::data + 1, mask);
}

namespace {

void send_piece(debugger_state& d, uint8_t sub_code, uint8_t mask, const address_value& a, uint32_t count,
                uint8_t value) {
    link_request& r = link_request_alloc(d);
    flag_write_request_fill(r, sub_code, mask, a, count, value);
    const uint8_t result = link_request_send(d, r, request_length(flag_request_length, flag_reply_length), 16);
    if (result != link_result_done) {
        // The reply's error detail is recorded first so that the raise can report it. The last
        // call covers the case that nothing was pending; a result of 0 then counts as a timeout.
        emu_set_error_from_reply(d, result, &r);
        emu_raise_pending_error(d);
        emu_raise_error(d, result ? int(result) : int(emu_err_timeout));
    }
}

}  // namespace

// Pieces are counted from the start address, not from a 4096 boundary: 0x1800 to 0x3000 goes out
// as 4096 addresses at 0x1800 and 2049 at 0x2800. An end below the start still sends one address.
void flag_set_range(debugger_state& d, uint8_t sub_code, uint8_t mask, const address_value& start, uint32_t end,
                    uint8_t value) {
    memory_neighbours& nb = d.memory.services;
    // Clearing does not touch this mark; the INIT branch of flag_command drops it after its own
    // clear.
    if (value) d.memory.flag_memory_in_use = true;
    // Counting in 64 bits lets the loop end at the top of the address space: after a piece up to
    // 0xFFFFFFFF, pos is 0x100000000 and exceeds last, where 32 bits would start again at 0.
    uint64_t pos = start.offset;
    const uint64_t last = std::max<uint64_t>(end, start.offset);
    while (pos <= last) {
        const uint32_t n = uint32_t(std::min<uint64_t>(flag_piece, last - pos + 1));
        address_value a = start;
        a.offset = uint32_t(pos);
        if (nb.mmu_on(d)) {
            uint32_t done = 0;
            // Addresses that are neighbours before translation need not be so after it, so the
            // piece is split wherever a translation ends. If the first one covers 0x400 of 4096
            // addresses, the next lookup starts 0x400 further on.
            while (done < n) {
                address_value t = a;
                t.offset += done;
                uint32_t len = n - done;
                // A length of 0 has to count as a failure, since done would not advance and the
                // loop would not end. Pieces sent earlier stay changed.
                if (!nb.mmu_translate(d, t, &len) || len == 0) emu_raise_error(d, flag_err_untranslatable);
                len = std::min(len, n - done);
                send_piece(d, sub_code, mask, t, len, value);
                done += len;
            }
        } else {
            send_piece(d, sub_code, mask, a, n, value);
        }
        pos += n;
        // The break is polled between pieces, so a range that fits in one piece is not interrupted
        // here. Flags already sent stay changed.
        if (pos <= last && d.services.user_break(d)) {
            print_interrupted();
            return;
        }
    }
}

void flag_set_all(data_state& st, debugger_state& d, uint8_t sub_code, uint8_t mask, uint8_t value) {
    const uint32_t cls = d.memory.flag_memory_word ? 0 : mem_class_physical;
    // The sum needs 64 bits: an address mask of 0xFFFFFFFF gives 0x100000000, which would be 0 in
    // 32 bits and skip the loop.
    const uint64_t space_end = uint64_t(d.memory.services.probe_address_mask(d)) + 1;
    uint64_t off = 0;
    bool interrupted = false;
    while (off < space_end) {
        address_value a{};
        a.kind = adr_kind_std;
        a.offset = uint32_t(off);
        a.mode = cls;
        uint32_t left = 0;
        const uint32_t attr = map_lookup_block(st.map, a, &left, nullptr);
        // A lookup that reports no length is taken to hold up to the end of the space, which keeps
        // the step above zero.
        uint64_t step = left ? left : space_end - off;
        step = std::min(step, space_end - off);
        if (attr & map_attr_flag_memory) {
            // A large block is taken in steps of 0x10000, each looked up again. With the MMU off,
            // such a step becomes 16 requests of 4096 addresses.
            step = std::min<uint64_t>(step, flag_all_piece);
            flag_set_range(d, sub_code, mask, a, uint32_t(off + step - 1), value);
        }
        off += step;
        if (!interrupted && d.services.user_break(d)) {
            print_interrupted();
            interrupted = true;
        }
    }
}

int set_flags_from_range_list(debugger_state& d, int which, uint32_t value_type, const expr_value& value) {
    if (!(d.backend.flags & (bf_ice | bf_simulator)) || value_type != tm_addressrange) return -1;
    const uint8_t mask = (which & 1) ? flag_bit_write : flag_bit_read;
    const adrrange_value& r = value.adrr;
    // The bounds come in start and end pairs: elnumber 4 gives the pairs 0/1 and 2/3, and with 5
    // the last bound has no partner and is ignored.
    for (int i = 0; i + 1 < r.elnumber && i + 1 < adrrange_bounds_max; i += 2) {
        address_value s = r.elemente[i], e = r.elemente[i + 1];
        // flag_set_range uses the offsets as they are, so both ends are resolved before the call.
        resolve_data_address(d, s);
        resolve_data_address(d, e);
        flag_set_range(d, 0, mask, s, e.offset, 0);
    }
    return 0;
}

namespace {
// Reserves the flag memory's place in the DIAG hook list.
void flag_diag_hook(void*, uint32_t, uint32_t, uint32_t, uint32_t) {}
}  // namespace

void flag_reset(data_state& st, debugger_state& d) {
    if (st.flag.group_table) cmd_table_set_locked(st.flag.group_table, "FLAG", flag_memory_present(d) ? 0 : 1);
    // The reset can run many times, so this mark keeps the hook from being added to the list
    // again.
    if (!st.flag.diag_registered) {
        diag_hook_add(flag_diag_hook, nullptr);
        st.flag.diag_registered = true;
    }
}

namespace {

// A run as the stored line names it: both ends' symbolic line addresses
// while the store writes symbols, else (or when an end has none) the plain
// range.
std::string stored_range_text(debugger_state& d, const address_value& start, const address_value& end) {
    const address_symbol_service& sym = d.addresses.symbols;
    std::string first, last;
    // Both ends must have a symbolic line address; if either lookup fails, the plain range is
    // written, so a line does not mix the two forms.
    if (d.addresses.symbolic_output && sym.line_at && sym.line_at(sym.symbols, start, first) &&
        sym.line_at(sym.symbols, end, last))
        return "(" + first + ")--(" + last + ")";
    return range_text(d, start, end);
}

}  // namespace

std::vector<std::string> store_flag_settings(debugger_state& d) {
    std::vector<std::string> out;
    if (!flag_memory_present(d)) return out;
    out.push_back("FLAG.RESET");
    const uint64_t space_end = uint64_t(d.memory.services.probe_address_mask(d)) + 1;
    std::vector<uint32_t> words(flag_piece);
    address_value run_start{};
    uint32_t run_mark = 0;
    bool open = false;
    // Closes the open run at `last` and writes its line only when a read or write flag is set, so
    // unflagged stretches leave no output. Without an open run it does nothing, which makes extra
    // calls harmless.
    auto finish = [&](uint64_t last) {
        if (open && (run_mark & (mark_flag_read | mark_flag_written))) {
            address_value e = run_start;
            e.offset = uint32_t(last);
            std::string line = "F.S " + stored_range_text(d, run_start, e) + " /FLAG";
            if (run_mark & mark_flag_read) line += " READ";
            if (run_mark & mark_flag_written) line += " WRITE";
            out.push_back(line);
        }
        open = false;
    };
    uint64_t off = 0;
    while (off < space_end) {
        if (d.services.user_break(d)) {
            print_interrupted();
            raise_quiet();
        }
        address_value a{};
        a.kind = adr_kind_std;
        a.offset = uint32_t(off);
        a.mode = d.memory.flag_memory_word ? 0 : mem_class_physical;
        uint32_t n = uint32_t(std::min<uint64_t>(flag_piece, space_end - off));
        // The remaining size can be 0x100000000, one more than 32 bits hold, so it is capped
        // before the lookup.
        uint32_t left = uint32_t(std::min<uint64_t>(space_end - off, 0xFFFFFFFFu));
        const uint32_t attr = d.memory.services.map_lookup(d, a, &left);
        if (!(attr & map_attr_flag_memory)) {
            // No flag memory up to the block's end: no flags there, so the
            // run before it ends.
            finish(off - 1);
            // A block length of 0 falls back to the piece size, as off must grow or the loop would
            // not end.
            off += left ? left : n;
            continue;
        }
        // The read stops at the block's end, because the next block may have no flag memory.
        n = std::min(n, left ? left : n);
        if (!flag_mark_read(d, a, n, words.data(), -1)) {
            emu_raise_pending_error(d);
            emu_raise_error(d, emu_err_not_implemented);
        }
        for (uint32_t i = 0; i < n; ++i) {
            // Runs are compared by bits 8 to 15 alone, and an open run continues across pieces.
            // Masked marks 0x100, 0x100, 0x300 from 0x1000 on end one run at 0x1001 and start the
            // next at 0x1002.
            const uint32_t m = words[i] & 0xFF00;
            if (open && m == (run_mark & 0xFF00)) continue;
            // At address 0 the subtraction wraps, but no run is open yet, so the value is not
            // used.
            finish(off + i - 1);
            run_start = a;
            run_start.offset = uint32_t(off + i);
            run_mark = words[i];
            open = true;
        }
        off += n;
    }
    finish(space_end - 1);
    out.push_back("");
    return out;
}

// The comparison is for the exact filter: READ with WRITE is 0x300 and NOREAD is 0x1000100, and
// both select the full mask.
uint8_t flag_mask_of_filter(uint32_t filter) {
    if (filter == flag_filter_read) return flag_bit_read;
    if (filter == flag_filter_write) return flag_bit_write;
    return flag_bits_all;
}

namespace {

bool word_is(const std::string& w, const char* abbrev, const char* full) {
    return w == abbrev || w == full;
}

// The /FLAG option at the end of the line: its filter; the option text is
// cut off the line so that the range before it reads as usual.
uint32_t take_flag_option() {
    // Must run before the ranges are parsed, as it works on the line buffer itself. Filter words
    // add up: "/F R NW" gives 0x100 | 0x2000200 = 0x2000300.
    interp_state& ip = interp();
    char* slash = std::strchr(ip.buffer + ip.scan, '/');
    if (!slash) return 0;
    const int option_at = int(slash - ip.buffer);
    const char* p = slash + 1;
    auto next_word = [&p]() {
        while (*p == ' ' || *p == '\t') ++p;
        std::string w;
        while (std::isalpha(uint8_t(*p))) w += char(std::toupper(uint8_t(*p++)));
        return w;
    };
    const std::string option = next_word();
    if (!word_is(option, "F", "FLAG")) {
        // The scan position is moved to the faulty word before the raise, so the error refers to
        // that place.
        ip.scan = option_at + 1;
        raise_cmd_error("##cbf_invkeyw");
    }
    uint32_t filter = 0;
    while (true) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        const int word_at = int(p - ip.buffer);
        // A character that is no letter gives an empty word, which matches no keyword and ends in
        // the error below instead of looping.
        const std::string w = next_word();
        if (word_is(w, "R", "READ")) filter |= flag_filter_read;
        else if (word_is(w, "W", "WRITE")) filter |= flag_filter_write;
        else if (word_is(w, "NR", "NOREAD")) filter |= flag_filter_no_read;
        else if (word_is(w, "NW", "NOWRITE")) filter |= flag_filter_no_write;
        else {
            ip.scan = word_at;
            raise_cmd_error("##cbf_invkeyw");
        }
    }
    ip.buffer[option_at] = 0;
    return filter;
}

}  // namespace

void flag_command(data_state& st, debugger_state& d, int code) {
    interp_state& ip = interp();
    switch (code) {
        case flag_cmd_list:
        case flag_cmd_list_module:
        case flag_cmd_list_func:
        case flag_cmd_list_line:
        case flag_cmd_list_var: {
            const uint32_t filter = take_flag_option();
            if (code == flag_cmd_list) {
                open_address_list_window(st, d, flag_mark_column, filter, nullptr);
                return;
            }
            const int tree = code == flag_cmd_list_module ? tk_modules
                             : code == flag_cmd_list_func ? tk_functions
                             : code == flag_cmd_list_line ? tk_lines
                                                          : tk_variables;
            open_address_list_window_2(st, d, tree, flag_mark_column, filter, nullptr);
            return;
        }
        case flag_cmd_set:
        case flag_cmd_delete: {
            const uint32_t filter = take_flag_option();
            skip_blanks();
            std::vector<address_span> ranges;
            if (scan_char() != 0) {
                // Kept so that an argument of the wrong type, an empty one included, is reported
                // at its start.
                const int at = ip.scan;
                const uint32_t type = parse_argument(d, tm_address | tm_addressrange | tm_empty | arg_data_space);
                if (type == tm_address) {
                    address_value a = par_result().value.adr;
                    resolve_data_address(d, a);
                    // A single address becomes a range whose two ends are equal, so one loop
                    // serves both forms.
                    ranges.push_back({a, a});
                } else if (type == tm_addressrange) {
                    const adrrange_value r = par_result().value.adrr;
                    for (int i = 0; i + 1 < r.elnumber; i += 2) {
                        address_span s{r.elemente[i], r.elemente[i + 1]};
                        resolve_data_address(d, s.start);
                        resolve_data_address(d, s.end);
                        ranges.push_back(s);
                    }
                } else {
                    ip.scan = at;
                    raise_cmd_error("##cbf_serror");
                }
            }
            if (args_end() == exec_preview) return;
            const uint8_t mask = flag_mask_of_filter(filter);
            // Setting without a filter gives mask and value 255; with READ alone both are 1 and
            // the write flag stays as it is.
            const uint8_t value = code == flag_cmd_set ? mask : 0;
            // No range means the whole space for a delete, while a set without a range changes
            // nothing.
            if (ranges.empty()) {
                if (code == flag_cmd_delete) flag_set_all(st, d, 0, mask, 0);
                return;
            }
            for (const address_span& s : ranges) flag_set_range(d, 0, mask, s.start, s.end.offset, value);
            return;
        }
        case flag_cmd_init:
            if (args_end() == exec_preview) return;
            flag_reset(st, d);
            flag_set_all(st, d, 0, flag_bits_all, 0);
            d.memory.flag_memory_in_use = false;
            if (d.backend.flags & bf_ice) {
                // The breakpoints leave the emulator's breakpoint memory
                // (the commit clears what the probe holds), then its maps
                // and bit assignment start afresh.
                bp_reset_all(d);
                emulator_bp_memory_reset(d);
            }
            return;
        default:
            return;
    }
}

}  // namespace ksx
