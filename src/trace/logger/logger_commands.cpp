// The LOGGER commands, its state window and script functions.
#include "trace/logger/logger_commands.h"

#include <string>

#include "base/bytes.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "trace/state_panel.h"
#include "trace/trace_save.h"
#include "trace/fdx/fdx_commands.h"

namespace ksx {

namespace {

// Handlers here parse their arguments, leave the settings alone when args_end reports a preview
// run, and otherwise change the one logger_method held in the trace store. After a setting has
// changed they call logger_set_state with -1 to recompute the state, and where old records no
// longer fit they also initialise the header or empty the record range. The state window and the
// script functions show that same object, calling logger_trace_state first so that the numbers are
// current. Loading and saving go through the shared recording code, with a record packer that adds
// the logger's own fields.
logger_method& lg(trace_store& t) { return t.logger; }

// --- the state window ----------------------------------------------------------------------

enum logger_panel_item : int {
    // Numbering starts at spi_method_base because these items share one switch with the common
    // spi_ items in panel_value and panel_text, so the two sets must not overlap.
    lpi_address = spi_method_base,
    lpi_stack,
    lpi_create,
    lpi_e,
    lpi_flowtrace,
    lpi_timestamp,
    lpi_rate,
};

logger_method& panel_logger(const state_panel_view& v) { return v.store->logger; }

// Called for its effect on the logger's fields; the returned state is dropped because panel_value
// reads m.state afterwards.
void panel_refresh(state_panel_view& v) { logger_trace_state(panel_logger(v).live, nullptr); }

// For a radio item the result is compared with the number in its logger_panel entry, so the lgs_
// and lgt_ values returned here and those in the table belong together. Items shown as text fall
// to the default.
int panel_value(const state_panel_view& v, int item) {
    const logger_method& m = panel_logger(v);
    switch (item) {
        case spi_state: return m.state;
        case spi_auto_arm: return m.auto_arm;
        case spi_auto_init: return m.auto_init;
        case spi_auto_test: return m.auto_test;
        case lpi_stack: return m.stack;
        case lpi_create: return m.create;
        case lpi_e: return m.e;
        case lpi_flowtrace: return m.flowtrace;
        case lpi_timestamp: return m.timestamp;
        default: return 0;
    }
}

std::string panel_text(const state_panel_view& v, int item) {
    const logger_method& m = panel_logger(v);
    char b[32] = "";
    switch (item) {
        // Both bounds are inclusive, so first 0 and last 999 give 1000, and the empty range 0 to
        // -1 gives 0. Widening to 64 bits first keeps the subtraction from overflowing.
        case spi_records: return std::to_string(int64_t(m.last) - m.first + 1) + ".";
        case spi_size: return std::to_string(m.size) + ".";
        case lpi_rate: return std::to_string(m.rate) + ".";
        // Without an address the buffer stays empty and the field is blank, which tells "none"
        // apart from address 0.
        case lpi_address:
            if (logger_has_address(m)) std::snprintf(b, sizeof b, "0x%X", m.address.offset);
            return b;
        default: return {};
    }
}

// The record count and the bar mean nothing while the capacity is 0. The size can be edited only
// with Create, because otherwise the target supplies the capacity word of the header.
bool panel_greyed(const state_panel_view& v, int item) {
    const logger_method& m = panel_logger(v);
    if (item == spi_records || item == spi_used) return m.size == 0;
    if (item == spi_size) return !m.create;
    return false;
}

int panel_bar(const state_panel_view& v, int) {
    const logger_method& m = panel_logger(v);
    const int64_t used = int64_t(m.last) - m.first + 1;
    // A negative count is clamped to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    return state_panel_fill(used > 0 ? uint64_t(used) : 0, m.size);
}

constexpr state_panel_source logger_panel_source{panel_refresh, panel_value, panel_text, panel_greyed, panel_bar,
                                                 nullptr};

// The trigger and break entries have no command text, since those states are only reported and
// cannot be selected. The command texts of the edit fields end in a blank so that the typed value
// can follow. The empty element at the end closes the table.
constexpr panel_element logger_panel[] = {
    sp_frame(0, 0, 66, 2, "   state"),
    sp_radio<spi_state>(1, 1, 11, lgs_disabled, " DISable ", "LOGGER.DIS"),
    sp_radio<spi_state>(12, 1, 22, lgs_off, "   OFF   ", "LOGGER.OFF"),
    sp_radio<spi_state>(23, 1, 33, lgs_armed, "   Arm   ", "LOGGER.A"),
    sp_radio<spi_state>(34, 1, 44, lgs_trigger, " trigger "),
    sp_radio<spi_state>(45, 1, 55, lgs_break, "  break  "),
    sp_frame(0, 3, 66, 6, " commands"),
    sp_button<spi_state>(1, 4, 11, "  RESet  ", "LOGGER.RES"),
    sp_button<spi_state>(12, 4, 22, "[:init]Init", "LOGGER.I"),
    sp_button<spi_state>(23, 4, 33, "  TEST   ", "LOGGER.TEST"),
    sp_button<spi_state>(34, 4, 44, "[:alist]List", "LOGGER.List"),
    sp_check<spi_auto_arm>(1, 5, 13, " AutoArm ", "LOGGER.AA"),
    sp_check<spi_auto_init>(14, 5, 26, "AutoInit ", "LOGGER.AI"),
    sp_check<spi_auto_test>(27, 5, 39, "AutoTEST ", "LOGGER.ATEST"),
    sp_frame(0, 7, 66, 9, "   used"),
    sp_bar<spi_used>(1, 8, 11),
    sp_text<spi_records>(12, 8, 22, 12),
    sp_label(24, 8, 29, "SIZE"),
    sp_edit<spi_size>(29, 8, 40, 12, "LOGGER.SIZE "),
    sp_label(42, 8, 50, "ADDRESS"),
    sp_edit<lpi_address>(50, 8, 65, 32, "LOGGER.ADDRESS "),
    sp_frame(0, 10, 66, 12, "   Mode"),
    sp_radio<lpi_stack>(1, 11, 11, 0, "  Fifo   ", "LOGGER.M.F"),
    sp_radio<lpi_stack>(12, 11, 22, 1, "  Stack  ", "LOGGER.M.S"),
    sp_check<lpi_create>(23, 11, 35, " Create  ", "LOGGER.M.C"),
    sp_check<lpi_e>(36, 11, 48, "    E    ", "LOGGER.M.E"),
    sp_check<lpi_flowtrace>(49, 11, 61, "FlowTrace", "LOGGER.M.FT"),
    sp_frame(0, 13, 66, 15, " TimeStamp"),
    sp_radio<lpi_timestamp>(1, 14, 11, lgt_off, "   OFF   ", "LOGGER.TS.OFF"),
    sp_radio<lpi_timestamp>(12, 14, 22, lgt_up, "   Up    ", "LOGGER.TS.U"),
    sp_radio<lpi_timestamp>(23, 14, 33, lgt_down, "  Down   ", "LOGGER.TS.D"),
    sp_label(42, 14, 50, "Rate"),
    sp_edit<lpi_rate>(50, 14, 65, 16, "LOGGER.TS.R "),
    panel_element{},
};

}  // namespace

state_panel_method logger_state_panel_method() { return {logger_panel, &logger_panel_source}; }

namespace {

// Empties the record range (0 to -1 counts as no records) and sets reread, so that record numbers
// from the old settings are not used further. The raised load counter and the change mark tell
// users of the live source that its content is different.
void views_reread(logger_method& m) {
    ++m.live.load_counter;
    if (m.store) trace_mark_changed(*m.store);
    m.reread = true;
    m.first = 0;
    m.last = -1;
}

// A negative mode keeps the present mode and a null rate keeps the present rate, so one routine
// serves both time stamp commands. Recording is stopped before the settings change. The state is
// tested again at the end because the recompute in between may have altered it.
void timestamp_apply(logger_method& m, int mode, const uint32_t* rate) {
    if (m.state != lgs_disabled) logger_off_or_disable(m);
    if (mode >= 0) m.timestamp = uint8_t(mode);
    if (rate) m.rate = *rate;
    logger_set_state(m, -1);
    views_reread(m);
    if (m.state != lgs_disabled) logger_off_or_disable(m);
}

}  // namespace

// via_trace keeps its value until the next call, and the handlers use it to tell how they were
// reached. The sources are selected before the dispatch so that a directly called handler already
// works on the logger's own. METHOD is marked invalid for direct calls and made valid again for
// the others.
void logger_root(trace_store& t, const cmd_call&, const command_record* table, bool direct) {
    logger_method& m = lg(t);
    m.via_trace = !direct;
    if (direct) logger_select_sources(m, t);
    cmd_table_set_invalid(table, "METHOD", direct ? 1 : 0);
    cmd_record_dispatch(table);
}

void logger_state_command(trace_store& t, const cmd_call& call) {
    // Reached through the general trace command, the request belongs to the window of the common
    // trace state, not to the logger's own panel.
    if (lg(t).via_trace) {
        trace_state_window_command(t, call);
        return;
    }
    if (args_end() == exec_preview) return;
    state_panel_view v;
    v.store = &t;
    v.source = &logger_panel_source;
    state_panel_open(logger_panel, v, nullptr);
}

void logger_mode_command(trace_store& t, const cmd_call& call) {
    logger_method& m = lg(t);
    const uint32_t v = call.rec.value;
    // Fifo and Stack are two values of one setting and change how the ring is written, so the
    // logger is stopped first and the header initialised afterwards.
    if (v == lgm_fifo || v == lgm_stack) {
        if (args_end() == exec_preview) return;
        if (m.state != lgs_disabled) logger_off_or_disable(m);
        m.stack = v == lgm_stack ? 1 : 0;
        logger_set_state(m, -1);
        logger_init(m);
        return;
    }
    // The remaining modes are independent switches. The answer goes into a local copy first, so
    // that a preview leaves the flag untouched.
    uint8_t* flag = v == lgm_create ? &m.create : v == lgm_e ? &m.e : &m.flowtrace;
    uint8_t on = *flag ? 1 : 0;
    if (args_on_off_end(&on) == exec_preview) return;
    *flag = on;
    logger_set_state(m, -1);
    // FlowTrace affects which sources are used, so they are selected anew, but only for a direct
    // call, as in logger_root.
    if (v == lgm_flowtrace && !m.via_trace && m.store) logger_select_sources(m, *m.store);
}

void logger_size_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_prompted("<records>", 0);
    // Kept in 64 bits until the range is checked: 0x100000001 is refused here, while an early cast
    // to 32 bits would have turned it into 1. Both 0 and logger_size_max are accepted.
    const int64_t v = args_value_number();
    if (args_end() == exec_preview || type == tm_empty) return;
    if (v < 0) raise_value_too_small();
    if (v > int64_t(logger_size_max)) raise_value_too_large();
    logger_method& m = lg(t);
    logger_set_size(m, uint32_t(v));
    logger_set_state(m, -1);
    logger_init(m);
}

void logger_address_command(trace_store& t, const cmd_call&) {
    logger_method& m = lg(t);
    const uint32_t type = args_value_checked(av_address | tm_empty);
    address_value a = par_result().value.adr;
    if (args_end() == exec_preview) return;
    // No address given means the address is removed; a default address_value has mode 0, which
    // stands for none.
    if (!(type & tm_address)) {
        m.address = address_value{};
    } else {
        // An address typed without an access class has an empty upper half in its mode. The
        // default class replaces the whole mode, which also keeps the address from having mode 0
        // and so counting as none.
        if ((a.mode & 0xFFFF0000u) == 0) a.mode = logger_default_class;
        m.address = a;
    }
    logger_set_state(m, -1);
    if (m.store) trace_mark_changed(*m.store);
    if (m.state != lgs_disabled) logger_off_or_disable(m);
    views_reread(m);
}

void logger_timestamp_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    // The value in the command record must be one of the lgt_ numbers, since a negative one would
    // mean "keep the mode".
    timestamp_apply(lg(t), int(call.rec.value), nullptr);
}

void logger_timestamp_rate_command(trace_store& t, const cmd_call&) {
    uint32_t rate = 0;
    if (trace_read_timestamp_rate(&rate)) timestamp_apply(lg(t), -1, &rate);
}

void logger_disable_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    logger_set_state(lg(t), lgs_disabled);
}

void logger_off_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    logger_method& m = lg(t);
    // Noted beforehand because the next call may change the state. Only a logger that was disabled
    // gets its range emptied; otherwise the recorded range stays available.
    const bool was_disabled = m.state == lgs_disabled;
    logger_off_or_disable(m);
    if (was_disabled) {
        m.reread = true;
        m.first = 0;
        m.last = -1;
    }
}

void logger_arm_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    logger_method& m = lg(t);
    // A disabled logger takes the same two steps as logger_init_command and returns without
    // reaching logger_arm.
    if (m.state == lgs_disabled) {
        logger_off_or_disable(m);
        logger_init(m);
        return;
    }
    logger_arm(m);
}

void logger_init_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    logger_method& m = lg(t);
    logger_off_or_disable(m);
    logger_init(m);
}

void logger_test_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    logger_test(lg(t));
}

void logger_flag_command(trace_store& t, const cmd_call& call) {
    logger_method& m = lg(t);
    uint8_t* flag = call.rec.value == lgf_auto_init ? &m.auto_init
                    : call.rec.value == lgf_auto_test ? &m.auto_test
                                                       : &m.auto_arm;
    uint8_t v = *flag ? 1 : 0;
    if (args_on_off_end(&v) == exec_preview) return;
    *flag = v;
    logger_set_state(m, -1);
}

void logger_reset_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    logger_reset(lg(t));
}

void logger_load_command(trace_store& t, const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_trace | fname_optional);
    if (args_end() == exec_preview) return;
    // An empty name just unloads the present file. The least record size is the SNOOPer's because
    // logger_record_pack builds on that layout.
    method_file_load(t, lg(t).file, name.c_str(), logger_magic_text, snoop_record_size);
}

namespace {

// The SNOOPer's stored record with the LOGGER record's own kind in its free
// bytes: the cycle word at 4, the transfer byte at 14 and the info byte at 15.
size_t logger_record_pack(void*, uint8_t* out, const trace_record* r) {
    // A null record is a question for the size alone; nothing is written to out.
    if (!r) return snoop_record_size;
    // Must come first, since it clears the whole record and would wipe out the three fields added
    // below.
    snoop_save_record(out, *r);
    put_u32le(out + logger_file_cycle_byte, r->cycle);
    out[logger_file_transfer_byte] = r->transfer;
    out[logger_file_info_byte] = r->sub_kind;
    return snoop_record_size;
}

}  // namespace

void logger_save_command(trace_store& t, const cmd_call& call) {
    recording_form form;
    form.pack = logger_record_pack;
    // The same text is checked by logger_load_command, so a change in one place alone would make
    // saved files unreadable.
    form.magic = logger_magic_text;
    form.export_magic = logger_export_magic_text;
    form.progress_text = "Saving Logger Data...";
    form.kind = tsk_logger;
    form.header.format_code = 6;
    form.header.time_stamps = 1;
    recording_save_command(t, call, lg(t).live, form);
}

void fn_logger_records(trace_store& t, expr_value* r) {
    logger_trace_state(t.logger.live, nullptr);
    r->i = int64_t(t.logger.last) - t.logger.first + 1;
}

void fn_logger_state(trace_store& t, expr_value* r) {
    logger_trace_state(t.logger.live, nullptr);
    // Scripts receive the plain lgs_ number, from 0 for off to 4 for disabled, so renumbering the
    // enum would change script results.
    r->i = t.logger.state;
}

void fn_logger_ref(trace_store& t, expr_value* r) {
    logger_trace_state(t.logger.live, nullptr);
    r->i = t.logger.reference;
}

}  // namespace ksx
