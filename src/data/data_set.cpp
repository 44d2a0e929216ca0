/*
 * Parses the arguments of the memory commands and turns them into target transfers. The writing
 * handlers read an address, copy it out of par_result() and mostly pass it to data_set_core, which
 * parses values and options and then writes a block, single units at one address, or range fills.
 * The index register command does its own parsing and writing, because its writes must come in a
 * fixed order. The continuation address and the option fields live in data_state::set between
 * these steps, so they are reset before read_options runs. A preview run parses the line but
 * returns before any transfer, and a failed transfer ends the command through a raised error.
 */
#include "data/data_set.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "data/data_state.h"
#include "data/modify_dialog.h"
#include "data/range_access.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/target_memory.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/host_queries.h"
#include "screen/window.h"
#include "script/script_output.h"

namespace ksx {
namespace {

// One number carries both the option and its argument. Width codes stay below so_order because the
// largest width is 8, so read_options can tell the groups apart by size and subtract the base.
enum set_option : uint32_t {
    so_verify = 1,
    so_compare = 2,
    so_repeat = 3,
    so_width = 0x100,  // + width
    so_order = 0x200,  // + 0 BE, 1 LE
};

constexpr command_record set_options[] = {
    cmd_header(),
    cmd_value({"V", "VERIFY"}, so_verify),
    cmd_value({"CP", "COMPARE"}, so_compare),
    cmd_end(),
};
constexpr command_record out_options[] = {
    cmd_header(),
    cmd_value({"R", "REPEAT"}, so_repeat),
    cmd_end(),
};
// The two order keywords without a softkey share their values with BE and LE, so read_options
// needs no case for them.
constexpr command_record in_options[] = {
    cmd_header(),
    cmd_value({"B", "BYTE"}, so_width + 1),
    cmd_value({"W", "WORD"}, so_width + 2),
    cmd_value({"L", "LONG"}, so_width + 4),
    cmd_value({"Q", "QUAD"}, so_width + 8),
    cmd_value({"TB", "TBYTE"}, so_width + 3),
    cmd_value({"TW", "TWORD"}, so_width + 6),
    cmd_value("BE", so_order + 0),
    cmd_value("LE", so_order + 1),
    cmd_value({"R", "REPEAT"}, so_repeat),
    cmd_value({"U", "UP"}, so_order + 0).no_softkey(),
    cmd_value({"D", "DOWN"}, so_order + 1).no_softkey(),
    cmd_end(),
};

// A zero character marks the end of the line, so callers can test cur() without a length check.
// read_options looks one character further only after it has seen a '/', which is not the end.
char cur() { return interp().buffer[interp().scan]; }

// The option record the word names: its abbreviation (the upper-case
// letters of the keyword), or a beginning of its full name that holds the
// abbreviation's letters in order.
bool names_option(const std::string& word, const char* abbrev, const char* full) {
    if (word == abbrev) return true;
    const size_t n = word.size();
    if (n > std::strlen(full) || word.compare(0, n, full, n) != 0) return false;
    // The walk counts how many letters of the abbreviation the word has met in order. For CP and
    // COMPARE, "COM" is refused because the P is still open, while "COMP" passes; "CP" itself is
    // no beginning of the full name and passes by the equality test above. An empty word fails,
    // since no letter was met.
    const char* a = abbrev;
    for (char c : word)
        if (*a && c == *a) ++a;
    return *a == 0;
}

const command_record* find_option(const command_record* table, const std::string& word) {
    // The first match wins, so the table order decides between keywords that share a beginning.
    // The header record is skipped by its kind. A record with just one of the two names uses it
    // for both, which means the word has to be written in full.
    for (const command_record* r = table; !r->at_end(); ++r) {
        if (r->kind() != ck_value) continue;
        const char* abbrev = r->abbrev ? r->abbrev : r->full_name;
        const char* full = r->full_name ? r->full_name : r->abbrev;
        if (abbrev && full && names_option(word, abbrev, full)) return r;
    }
    return nullptr;
}

// The options behind '/': each a keyword of the table.
void read_options(data_set_state& s, const command_record* options) {
    interp_state& ip = interp();
    // A doubled slash is not an option and stays in the buffer for whoever reads the line next.
    while (cur() == '/' && ip.buffer[ip.scan + 1] != '/') {
        ++ip.scan;
        skip_blanks();
        const int start = ip.scan;
        std::string word;
        while (std::isalnum(static_cast<unsigned char>(cur())) || cur() == '_')
            word += char(std::toupper(static_cast<unsigned char>(ip.buffer[ip.scan++])));
        const command_record* r = options ? find_option(options, word) : nullptr;
        if (!r) {
            // Moving the scan position back to the start of the word makes the error refer to the
            // keyword. The code below uses r without a test, so it relies on raise_cmd_error not
            // returning.
            ip.scan = start;
            raise_cmd_error("##cbf_invkeyw");
        }
        skip_blanks();
        const uint32_t v = r->value;
        // The larger base has to be tested first, since an order code would also pass the width
        // test. 0x201 gives in_order 1, and 0x103 gives in_width 3. When several options of one
        // group are given, the last one stands.
        if (v == so_verify || v == so_compare) s.verify_mode = int(v);
        else if (v == so_repeat) s.repeat = true;
        else if (v >= so_order) s.in_order = int(v - so_order);
        else if (v >= so_width) s.in_width = int(v - so_width);
    }
}

// Merges the masked bits of the old contents: a mask bit 1 keeps the old
// bit.
void merge_masked(uint8_t* data, const uint8_t* mask, const uint8_t* old, uint32_t n) {
    // With mask 0xF0, old 0xA5 and new 0x3C the result is 0xA0 | 0x0C = 0xAC.
    for (uint32_t i = 0; i < n; ++i) data[i] = uint8_t((mask[i] & old[i]) | (~mask[i] & data[i]));
}

// The pending error of the debugger is raised first because it names the real cause. The general
// access error is reached only if that call returns, so a failed transfer does not pass silently.
void raise_pending(debugger_state& d) {
    emu_raise_pending_error(d);
    raise_cmd_error_key("#emu_errnoacc");
}

void read_or_raise(debugger_state& d, const address_value& a, uint32_t n, int width, uint8_t* out) {
    if (mem_read(d, a, n, width, out) != link_result_done) raise_pending(d);
}

void write_or_raise(debugger_state& d, const address_value& a, uint32_t n, int width, const uint8_t* data,
                    int verify_mode) {
    // Verify writes and compares; ComPare only compares.
    const int mode = verify_mode == so_verify ? mwm_write_verify : verify_mode == so_compare ? mwm_compare : mwm_write;
    if (mem_write(d, a, n, width, data, mode) != link_result_done) raise_pending(d);
}

// The value mask of the parser marks compared bits; a set bit of the
// merge mask keeps the old contents.
void keep_mask(const data_value_buffer& buf, uint8_t* keep) {
    // A value written without a mask has mask 0xFF and so gets keep 0, which makes the merge leave
    // the new byte as it is.
    for (uint32_t i = 0; i < buf.length; ++i) keep[i] = uint8_t(~buf.mask[i]);
}

// Registers of these two classes are filled as whole groups of four offsets, so the end moves up
// to the last offset of its group: 4, 5, 6 and 7 all become 7. Other classes keep their end.
uint32_t register_space_end(const address_value& a, uint32_t end) {
    const uint32_t space = a.mode & acc_class_part;
    if (space == class_spr || space == class_dcr) return (end / 4) * 4 + 3;
    return end;
}

// The address argument of the writing commands: what `kinds` allows, or
// nothing. An access class written without an offset is not an address.
uint32_t read_write_address(debugger_state& d, uint32_t kinds) {
    // The blanks are skipped before the position is stored, so that an error refers to the
    // argument and not to the gap before it. Callers must copy par_result() before they parse
    // anything else, as the next parse puts its own result there.
    skip_blanks();
    const int at = interp().scan;
    const uint32_t type = parse_argument(d, kinds | tm_empty | arg_format_prefix | arg_data_space);
    if (type == tm_empty && par_result().value.adr.mode != 0) {
        interp().scan = at;
        raise_cmd_error("##cbf_serror");
    }
    return type;
}

}  // namespace

// --- the engine -----------------------------------------------------------------------

void data_fill_range(data_state& st, debugger_state& d, const address_value& start, const address_value& end,
                     const uint8_t* pattern, uint32_t pattern_length, int width, int verify_mode,
                     fill_progress progress) {
    ui_set_busy();
    uint32_t& piece_size = st.set.fill_piece;
    piece_size = 256;
    uint32_t started = d.services.ticks_ms();
    bool first = true;
    // Both ends are included, and the sum is done in 64 bits so that a range from 0 to 0xFFFFFFFF
    // gives 0x100000000 instead of wrapping to 0.
    const uint64_t total = uint64_t(end.offset) - start.offset + 1;
    if (progress.total == 0) progress = {0, total};
    uint64_t done = 0;
    const int mode = verify_mode == so_verify ? mwm_write_verify : verify_mode == so_compare ? mwm_compare : mwm_write;
    while (done < total) {
        uint32_t piece = uint32_t(std::min<uint64_t>(piece_size, total - done));
        // Whole patterns per piece keep the next piece in step: a 3-byte pattern turns 256 into
        // 255. A pattern longer than the piece cannot be rounded this way and depends on the
        // shifting below.
        if (pattern_length < piece && pattern_length > 1) piece -= piece % pattern_length;
        address_value at = start;
        at.offset = uint32_t(start.offset + done);
        // A rest smaller than one access unit cannot be written. Ten bytes with width 4 and a
        // 4-byte pattern give a piece of 8, then a rest of 2 that ends the fill with the warning;
        // the 8 bytes stay written.
        if (piece < uint32_t(width) || piece == 0) {
            msg_show_warning("#emu_erralign");
            return;
        }
        // The pattern continues where the last piece ended.
        std::vector<uint8_t> shifted(pattern_length);
        // For a 300-byte pattern and a first piece of 256 bytes, the second piece starts with
        // pattern byte 256.
        for (uint32_t i = 0; i < pattern_length; ++i) shifted[i] = pattern[(done + i) % pattern_length];
        // A null request is not counted as a failure. For a real one the outcome is known only
        // after link_request_finish.
        link_request* r = mem_fill(d, at, at.offset + piece - 1, int(pattern_length), width, shifted.data(), mode,
                                   false);
        const bool failed = r && link_request_finish(d, *r) != link_result_done;
        if (failed) {
            emu_error_report(d);
            raise_message(nullptr);
        }
        done += piece;
        if (first) {
            // The first piece tells how fast the link is: aim at 0.5 to 1 s.
            first = false;
            uint32_t t = d.services.ticks_ms() - started;
            // A first piece of 1600 ms halves once, to 800 ms and 128 bytes. One of 100 ms doubles
            // three times, to 800 ms and 2048 bytes. Halving stops at 500 ms or more unless the
            // size limit ends it, so the second loop does not undo it. A time of 0 stays 0 and
            // runs up to 4096.
            while (t > 1000 && piece_size > 16) {
                t /= 2;
                piece_size /= 2;
            }
            while (t < 500 && piece_size < 4096) {
                t = t ? t * 2 : 0;
                piece_size *= 2;
            }
        }
        // The core's progress display takes a percentage.
        progress_show(int((progress.done + done) * 100 / progress.total), "Setting...");
        if (check_user_break()) {
            print_interrupted();
            raise_message(nullptr);
        }
    }
}

bool data_set_core(data_state& st, debugger_state& d, uint32_t type, const expr_value& where, bool one_unit,
                   const command_record* options, data_value_buffer& buf) {
    data_set_state& s = st.set;
    const bool ranges = type == tm_addressrange;
    // With no address given, neither branch runs and the stored continuation is used. It must be
    // set before the value list is parsed, because the parser receives it as the address the
    // values belong to.
    if (type == tm_address) s.continuation = where.adr;
    else if (ranges && where.adrr.elnumber > 0) s.continuation = where.adrr.elemente[0];
    parse_data_value_list(d, buf, s.continuation, ranges ? dlf_slash_ends : dlf_slash_ends | dlf_bitmasks);
    // These fields survive from the previous command, so a line without options would otherwise
    // inherit its verify mode or repeat. per_set_shadow_command reads verify_mode again after this
    // function returns.
    s.verify_mode = 0;
    s.repeat = false;
    read_options(s, options);
    if (args_end() == exec_preview) return false;
    if (buf.length == 0) {
        // The Data.Set dialog is the screen side's; without it nothing to do.
        return false;
    }
    // Set ahead of the transfers, so memory counts as written even when a later unit fails.
    d.memory.written = true;
    const int width = buf.first_width < 1 ? 1 : buf.first_width;
    uint8_t keep[data_value_max];
    keep_mask(buf, keep);
    if (s.repeat) {
        for (;;) {
            // Only whole units go out, each to the same address: 5 bytes with width 2 give two
            // writes and leave the fifth byte. The loop ends by a user break, tested once per
            // pass, or by a raised error, and the continuation does not move.
            for (uint32_t i = 0; i + uint32_t(width) <= buf.length; i += uint32_t(width))
                write_or_raise(d, s.continuation, uint32_t(width), width, buf.data + i, s.verify_mode);
            if (check_user_break()) {
                print_interrupted();
                return true;
            }
        }
    }
    if (!ranges) {
        if (one_unit) {
            for (uint32_t i = 0; i < buf.length; i += uint32_t(width)) {
                const uint32_t n = std::min(uint32_t(width), buf.length - i);
                uint8_t* unit = buf.data + i;
                if (buf.masked) {
                    // The old contents are read again for each unit, since the unit before it went
                    // to the same address and may have changed them. A unit is at most 8 bytes.
                    uint8_t old[8] = {};
                    read_or_raise(d, s.continuation, n, width, old);
                    merge_masked(unit, keep + i, old, n);
                }
                write_or_raise(d, s.continuation, n, width, unit, s.verify_mode);
            }
        } else {
            if (buf.masked) {
                uint8_t old[data_value_max];
                read_or_raise(d, s.continuation, buf.length, width, old);
                merge_masked(buf.data, keep, old, buf.length);
            }
            write_or_raise(d, s.continuation, buf.length, width, buf.data, s.verify_mode);
        }
        // Six bytes written at 0x100 leave the continuation at 0x106.
        s.continuation.offset += buf.length;
        return true;
    }
    // Ranges: the pattern repeats; masks do not apply. The progress display
    // counts the bytes of all ranges.
    const adrrange_value r = where.adrr;
    fill_progress progress;
    // The elements come in pairs of start and end. The ends are widened here exactly as in the
    // loop below, or the percentage would not finish at 100. Ranges of 256 and 64 bytes make a
    // total of 320, so the display stands at 80 when the first one is done.
    for (int i = 0; i + 1 < r.elnumber; i += 2)
        progress.total += uint64_t(register_space_end(r.elemente[i], r.elemente[i + 1].offset)) -
                          r.elemente[i].offset + 1;
    address_value last_end{};
    for (int i = 0; i + 1 < r.elnumber; i += 2) {
        address_value start = r.elemente[i], end = r.elemente[i + 1];
        end.offset = register_space_end(start, end.offset);
        data_fill_range(st, d, start, end, buf.data, buf.length, width, s.verify_mode, progress);
        progress.done += uint64_t(end.offset) - start.offset + 1;
        last_end = end;
    }
    // The next command without an address goes on right behind the last range, counted from its
    // widened end.
    s.continuation = last_end;
    s.continuation.offset += 1;
    return true;
}

// --- the commands ----------------------------------------------------------------------------

void data_set_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    const uint32_t type = read_write_address(d, tm_address | tm_addressrange);
    // Data.Set alone opens the Modify Memory dialog (record value 1).
    if (type == tm_empty && call.rec.value == 1 && scan_char() == 0) {
        if (args_end() == exec_preview) return;
        modify_memory_dialog_open(st, false, 0);
        return;
    }
    const expr_value where = par_result().value;
    data_value_buffer buf;
    data_set_core(st, d, type, where, false, set_options, buf);
}

void data_out_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    const uint32_t type = read_write_address(d, tm_address);
    const expr_value where = par_result().value;
    data_value_buffer buf;
    // The option table for this command has no verify or compare keyword, so verify_mode stays 0
    // and the units are plainly written.
    data_set_core(st, d, type, where, true, out_options, buf);
}

void per_set_shadow_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    if (read_write_address(d, tm_address) != tm_address) {
        args_end();
        return;
    }
    // This copy has to be taken before the second address is parsed. The second address may be
    // left out, in which case the continuation address is used.
    const address_value shadow = par_result().value.adr;
    const uint32_t type = read_write_address(d, tm_address);
    const expr_value where = par_result().value;
    data_value_buffer buf;
    // On a preview or an empty value list nothing was written, so the shadow must stay untouched
    // too.
    if (!data_set_core(st, d, type, where, false, set_options, buf)) return;
    const int width = buf.first_width < 1 ? 1 : buf.first_width;
    // For a masked value written without repeat, buf.data now holds the merged bytes, so the
    // shadow receives the full register value and not just the bits that were given. With repeat,
    // this write comes after the user break.
    write_or_raise(d, shadow, buf.length, width, buf.data, st.set.verify_mode);
}

void per_set_index_command(data_state&, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    const bool save_index = call.rec.value == 1;
    interp_state& ip = interp();
    if (read_write_address(d, tm_address) != tm_address) {
        args_end();
        return;
    }
    const address_value index_address = par_result().value.adr;
    // Two index values of one width: the first selects the register before
    // anything else, the second goes in just before the data.
    data_value_buffer index;
    skip_blanks();
    int element = ip.scan;
    parse_data_value_list(d, index, index_address, dlf_one_value | dlf_bitmasks);
    const uint32_t n = index.length;
    if (n == 0) {
        ip.scan = element;
        raise_cmd_error("##cbf_serror");
    }
    skip_blanks();
    element = ip.scan;
    parse_data_value_list(d, index, index_address, dlf_one_value | dlf_continue | dlf_bitmasks);
    // The second value is appended behind the first, so the buffer must have exactly doubled. A
    // one-byte value followed by a two-byte one gives 3 instead of 2 and is refused, and a missing
    // second value leaves n.
    if (index.length != 2 * n) {
        ip.scan = element;
        raise_cmd_error("##cbf_serror");
    }
    const bool first_masked = std::any_of(index.mask, index.mask + n, [](uint8_t m) { return m != 0xFF; });
    const bool second_masked = std::any_of(index.mask + n, index.mask + 2 * n, [](uint8_t m) { return m != 0xFF; });
    uint8_t keep[data_value_max];
    keep_mask(index, keep);
    skip_blanks();
    element = ip.scan;
    if (read_write_address(d, tm_address) != tm_address) {
        ip.scan = element;
        raise_cmd_error("##cbf_serror");
    }
    const address_value data_address = par_result().value.adr;
    const int index_width = int(n);
    uint8_t saved[data_value_max] = {};
    // This runs before args_end(), so the preview has to be tested here as well. Writing the first
    // index now puts the selection in force while the data values are parsed.
    if (ip.execute_mode != exec_preview) {
        // A masked second value merges with the register's contents too.
        if (save_index || first_masked || second_masked) read_or_raise(d, index_address, n, index_width, saved);
        if (first_masked) merge_masked(index.data, keep, saved, n);
        write_or_raise(d, index_address, n, index_width, index.data, 0);
    }
    data_value_buffer data;
    parse_data_value_list(d, data, data_address, dlf_bitmasks);
    if (args_end() == exec_preview) return;
    if (data.length > 0) {
        d.memory.written = true;
        const int width = data.first_width < 1 ? 1 : data.first_width;
        if (data.masked) {
            uint8_t old[data_value_max];
            uint8_t data_keep[data_value_max];
            keep_mask(data, data_keep);
            // The old data is read while the first index is still selected. The second index is
            // written only after this, so the kept bits come from the register the first index
            // reaches and the result goes to the one the second index reaches. Moving either step
            // changes which register is read.
            read_or_raise(d, data_address, data.length, width, old);
            merge_masked(data.data, data_keep, old, data.length);
        }
        // The kept bits come from the index register as it was before the command, not from the
        // first value. With saved 0xA5, value 0x03 and mask 0x0F, the second index becomes 0xA3.
        if (second_masked) merge_masked(index.data + n, keep + n, saved, n);
        write_or_raise(d, index_address, n, index_width, index.data + n, 0);
        write_or_raise(d, data_address, data.length, width, data.data, 0);
    }
    // This is done even when no data values were given, because the first index has already
    // replaced the old one.
    if (save_index) write_or_raise(d, index_address, n, index_width, saved, 0);
}

void data_in_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    data_set_state& s = st.set;
    // The defaults have to be set for each command, because -1 and 0 are what later tell that no
    // order or width option was written.
    s.in_order = -1;
    s.in_width = 0;
    s.repeat = false;
    const uint32_t type = parse_argument(d, tm_address | tm_empty | arg_slash_ends | arg_data_space);
    if (type != tm_address) {
        args_end();
        return;
    }
    const address_value a = par_result().value.adr;
    int64_t count = 1;
    // The count is optional: a slash or the end of the line means one reading. It must lie from 1
    // to 20, and an error moves the scan position back to the number.
    if (cur() != '/' && cur() != 0) {
        const int at = interp().scan;
        const uint32_t t = args_value_typed(tm_int | tm_empty, " <count> ");
        if (t != tm_empty) {
            count = par_result().value.i;
            if (count < 1) {
                interp().scan = at;
                raise_cmd_error("##cbf_valtoosmall");
            }
            if (count > 20) {
                interp().scan = at;
                raise_cmd_error("##cbf_valtoolarge");
            }
        }
    }
    read_options(s, in_options);
    if (args_end() == exec_preview) return;
    const uint32_t space = a.mode & acc_class_part;
    int width = s.in_width ? s.in_width : (space == class_spr || space == class_dcr) ? 4 : 1;
    const int order = s.in_order < 0 ? target_byte_order(d) : s.in_order;
    if (s.repeat) {
        uint8_t bytes[1024];
        for (;;) {
            // The bytes are read for the sake of the access and not shown. The user break is
            // tested once per filled buffer, which is 1024 reads at width 1 and 341 at width 3.
            for (uint32_t i = 0; i + uint32_t(width) <= sizeof bytes; i += uint32_t(width))
                read_or_raise(d, a, uint32_t(width), width, bytes + i);
            if (check_user_break()) {
                print_interrupted();
                return;
            }
        }
    }
    std::string line;
    char column[address_text_max + 1] = {};
    format_address_column(d.addresses, column, a);
    line += column;
    line += " =";
    for (int64_t k = 0; k < count; ++k) {
        uint8_t unit[8] = {};
        // The target is accessed anew for each count at the same address, so a port that changes
        // shows its successive values.
        read_or_raise(d, a, uint32_t(width), width, unit);
        char cell[4];
        for (int i = 0; i < width; ++i) {
            // The most significant byte is printed first. Little-endian bytes 78 56 34 12 come out
            // as 12 34 56 78, while big-endian bytes keep their memory order.
            const uint8_t b = unit[order ? width - 1 - i : i];
            std::snprintf(cell, sizeof cell, " %02X", b);
            line += cell;
        }
    }
    msg_show_info(line.c_str());
}

// The attribute Data.STRING prints in.
constexpr uint32_t string_attribute = 0x5000;

void data_string_command(data_state&, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    const uint32_t type = parse_argument(d, tm_addressrange | arg_data_space);
    const adrrange_value r = par_result().value.adrr;
    if (args_end() == exec_preview || type != tm_addressrange) return;
    for (int i = 0; i + 1 < r.elnumber; i += 2) {
        const address_value start = r.elemente[i], end = r.elemente[i + 1];
        // The byte at the end address is not printed (scripts rely on it).
        const uint32_t length = end.offset >= start.offset ? end.offset - start.offset : 0;
        // The limit holds for each range by itself and is tested when its turn comes, so earlier
        // ranges of the line are already printed.
        if (length > 4096) raise_cmd_error("##cbf_valtoolarge");
        std::string text(length, '\0');
        if (length) read_or_raise(d, start, length, 1, reinterpret_cast<uint8_t*>(text.data()));
        // The text ends at the first zero byte in memory.
        text.resize(std::strlen(text.c_str()));
        // Under the PC8 character set the text goes through its glyph table
        // in the plain attribute.
        if (pc8_in_force()) {
            for (char& c : text) c = char(pc8_glyph(uint8_t(c)));
            script_print_text(text.c_str(), 0);
        } else {
            script_print_text(text.c_str(), string_attribute);
        }
    }
}

}  // namespace ksx
