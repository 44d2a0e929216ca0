// The callbacks of the channel columns: one-bit and word channels, and the
// columns that show fields of the recorded cycle (addresses and symbols,
// data lanes, cycle kind, run state, times, levels, flags, marks, samples,
// on-chip transactions), the Nexus message column and the diagnostic
// column. Every print callback writes through the current output sink
// (screen/win_output.h) from the current column.
#pragma once
#include <cstdint>
#include <string>

#include "screen/window.h"
#include "trace/channel_record.h"

namespace ksx {

// Attributes of the cells the columns write.
inline constexpr window_cell column_attr_plain = 0x0000;
inline constexpr window_cell column_attr_dim = 0x0800;
inline constexpr window_cell column_attr_error = 0x0A00;
// The status-word bits that dim the data columns.
inline constexpr uint32_t column_dim_status = 0x100010A;

// --- shared printers ------------------------------------------------------------
void print_numeric(uint32_t low, int32_t high, int size, uint8_t format, bool big_endian = true);
void print_numeric_field(const column_context& c, const trace_record& r, const trace_list_item& item,
                         const column_line& line);
uint64_t numeric_field_value(const column_context& c, const trace_record& r, const trace_list_item& item);
void print_byte_field(uint8_t byte, uint8_t format);

// --- one-bit channels -----------------------------------------------------------
// 0 low, 1 high, 2 not recorded, 3 both levels; *glitch is set when the
// record marks a glitch on the bit.
int eval_trace_channel_bit(const column_context& c, const trace_record& r, const trace_list_item& item,
                           bool* glitch = nullptr);
uint64_t eval_channel_bit_value(const column_context& c, const trace_record& r, const trace_list_item& item);
void print_channel_bit(const column_context& c, const trace_record& r, const trace_list_item& item,
                       const column_line& line);
void print_channel_timing(const column_context& c, const trace_record& r, const trace_list_item& item,
                          const column_line& line);
void print_channel_highlow(const column_context& c, const trace_record& r, const trace_list_item& item,
                           const column_line& line);
int match_channel_bit(const column_context& c, const trace_record& r, const trace_list_item& item,
                      const channel_match_value& v);
int parse_channel_bit_value(channel_match_value& out, const trace_list_item& item);
int channel_bit_differs(const column_context& c, const trace_record& r, const trace_list_item& item,
                        const trace_record& other);

// --- word channels --------------------------------------------------------------
uint64_t eval_trace_channel_word(const column_context& c, const trace_record& r, const trace_list_item& item);
void print_channel_word(const column_context& c, const trace_record& r, const trace_list_item& item,
                        const column_line& line);
int match_channel_word(const column_context& c, const trace_record& r, const trace_list_item& item,
                       const channel_match_value& v);
int parse_channel_word_value(channel_match_value& out, const trace_list_item& item);
int channel_word_differs(const column_context& c, const trace_record& r, const trace_list_item& item,
                         const trace_record& other);
// Matches a 64-bit value against a numeric search value (0: match).
int match_numeric_value(uint64_t value, const channel_match_value& v);

// The record's data value: the present lanes 0-7 in order, the first most
// significant; -1 when the lane mask is 0 or negative.
uint64_t trace_record_field_value(const trace_record& r);

// --- record-field columns ---------------------------------------------------------
// Which address a column shows (its `key`).
enum column_address_field : int {
    caf_address = 0,
    caf_access = 1,
    caf_branch = 2,
    caf_second = 3,
    caf_flow_target = 4,
};
const char* cycle_kind_text(const column_context& c, const trace_record& r, char out[8]);
// The Run column's three characters (the third may be a glyph code below
// 0x20).
void run_column_text(const trace_record& r, char out[3]);
const char* tsource_text(const trace_record& r);
// The transaction-type text of a set (0-4); out holds "res(nn)" forms.
const char* ttype_text(int set, int type, char out[12]);

// Every column of the record-field, Nexus and diagnostic families, by name
// (the channel tables take their callbacks from here).
struct column_callbacks {
    channel_print_fn print = nullptr;
    channel_evaluate_fn evaluate = nullptr;
    channel_parse_fn parse_value = nullptr;
    channel_match_fn match = nullptr;
    channel_differs_fn differs = nullptr;
};
enum column_family : int {
    cf_address,     // Address, aaddress., BAddress, FAddress, PAddress (key: the field)
    cf_symbol,      // sYmbol, PsYmbol, FsYmbol (key: the field)
    cf_symbol_n,    // sYmbolN
    cf_var,
    cf_flen,
    cf_data_any,    // d.any (8), d.L, d.Q
    cf_data_byte,   // d.B, d.any (2)
    cf_data_word,   // d.W
    cf_data_long,   // d.L of 4 lanes
    cf_data_lane,   // d.B0 .. d.B7, d.W0 ..., d.T0 ..., d.L0 ...
    cf_bus_data,    // d.b, d.w, bd.l, bd.q
    cf_record_byte, // DP, t.A, t.B
    cf_cycle,
    cf_run,
    cf_time_zero,
    cf_time_back,
    cf_time_fore,
    cf_time_trigger,
    cf_time_ref,
    cf_energy,
    cf_group,
    cf_level,
    cf_flag,        // flag.0 .. flag.7 (key: the flag)
    cf_flag_all,
    cf_mark,
    cf_spare,
    cf_sample,
    cf_sample_bit,  // SyncClock, SAMPLEA, SAMPLEJ (bit_mask: the sample bit)
    cf_tsource,
    cf_ttype,
    cf_tsiz,
    cf_tt,
    cf_stream,
    cf_cshow,
    cf_ptrace,
    cf_analog,      // KORDIAN analog channels
    cf_nexus_56x,
    cf_nexus_55xx,
    cf_diag,
    cf_bit,         // one-bit channels
    cf_word,        // word channels
    cf_list_option, // the list window's options (Asm, Mix ...): no column of their own
    cf_eval,        // columns of the list's own evaluation (key: column_eval_key)
    cf_family_count,
};
const column_callbacks& column_family_callbacks(column_family f);

void print_nexus_message_56x(const column_context& c, const trace_record& r, const trace_list_item& item,
                             const column_line& line);
void print_nexus_message_55xx(const column_context& c, const trace_record& r, const trace_list_item& item,
                              const column_line& line);
// The message as text (what the column prints).
std::string nexus_message_text(const column_context& c, const trace_record& r, bool mpc55xx);

// The list's filler of a column that does not apply to the record; also
// the print of the list-option records.
inline constexpr window_cell list_cell_blank_fill = 0x7E05;
inline constexpr window_cell list_cell_blank_slash = 0x7E2F;
void list_blank_filler(const column_context& c, const trace_record& r, const trace_list_item& item,
                       const column_line& line);

void print_diag_record(const column_context& c, const trace_record& r, const trace_list_item& item,
                       const column_line& line);
std::string diag_record_text(const column_context& c, const trace_record& r);

}  // namespace ksx
