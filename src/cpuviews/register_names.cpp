/*
 * Maps register and MSR field names to words of the register file and to the value keywords that
 * commands offer. Each row table is turned at compile time into a keyword table in the same order,
 * so one index serves a row, its record and its inactive mark. Name lookups walk the rows in the
 * order general, special, MSR fields, then CM; the printing and storing functions walk only the
 * first two tables. A row with a field mask is a part of MSR, and one without is a whole register.
 */
#include "cpuviews/register_names.h"

#include <array>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/message.h"
#include "cpuviews/view_text.h"

namespace ksx {
namespace {

constexpr uint16_t uisa = rnf_uisa, always = rnf_always;

constexpr register_name_row gpr_rows[] = {
    {"R0", nullptr, 0, 0, uisa},   {"R1", nullptr, 1, 0, uisa},   {"R2", nullptr, 2, 0, uisa},
    {"R3", nullptr, 3, 0, uisa},   {"R4", nullptr, 4, 0, uisa},   {"R5", nullptr, 5, 0, uisa},
    {"R6", nullptr, 6, 0, uisa},   {"R7", nullptr, 7, 0, uisa},   {"R8", nullptr, 8, 0, uisa},
    {"R9", nullptr, 9, 0, uisa},   {"R10", nullptr, 10, 0, uisa}, {"R11", nullptr, 11, 0, uisa},
    {"R12", nullptr, 12, 0, uisa}, {"R13", nullptr, 13, 0, uisa}, {"R14", nullptr, 14, 0, uisa},
    {"R15", nullptr, 15, 0, uisa}, {"R16", nullptr, 16, 0, uisa}, {"R17", nullptr, 17, 0, uisa},
    {"R18", nullptr, 18, 0, uisa}, {"R19", nullptr, 19, 0, uisa}, {"R20", nullptr, 20, 0, uisa},
    {"R21", nullptr, 21, 0, uisa}, {"R22", nullptr, 22, 0, uisa}, {"R23", nullptr, 23, 0, uisa},
    {"R24", nullptr, 24, 0, uisa}, {"R25", nullptr, 25, 0, uisa}, {"R26", nullptr, 26, 0, uisa},
    {"R27", nullptr, 27, 0, uisa}, {"R28", nullptr, 28, 0, uisa}, {"R29", nullptr, 29, 0, uisa},
    {"R30", nullptr, 30, 0, uisa}, {"R31", nullptr, 31, 0, uisa}, {nullptr, nullptr, 0, 0, 0},
};

// Several names may share a word: 46 is both SRR2 and CSRR0, and 52 both MCSR and DSISR. A number
// therefore does not identify a row; the marks, kept per row, settle which of the names are
// offered.
constexpr register_name_row special_rows[] = {
    {"PC", nullptr, 33, 0, always}, {"IP", nullptr, 33, 0, uisa},   {"XER", nullptr, 38, 0, uisa},
    {"CR", nullptr, 34, 0, uisa},   {"CTR", nullptr, 37, 0, uisa},  {"LR", nullptr, 36, 0, uisa},
    {"SPRG0", nullptr, 40, 0, 0},   {"SPRG1", nullptr, 41, 0, 0},   {"SPRG2", nullptr, 42, 0, 0},
    {"SPRG3", nullptr, 43, 0, 0},   {"SPRG4", nullptr, 64, 0, 0},   {"SPRG5", nullptr, 65, 0, 0},
    {"SPRG6", nullptr, 66, 0, 0},   {"SPRG7", nullptr, 67, 0, 0},   {"SPRG8", nullptr, 68, 0, 0},
    {"USPRG0", nullptr, 68, 0, 0},  {"SRR0", nullptr, 44, 0, 0},    {"SRR1", nullptr, 45, 0, 0},
    {"SRR2", nullptr, 46, 0, 0},    {"SRR3", nullptr, 47, 0, 0},    {"CSRR0", nullptr, 46, 0, 0},
    {"CSRR1", nullptr, 47, 0, 0},   {"MCSRR0", nullptr, 72, 0, 0},  {"MCSRR1", nullptr, 73, 0, 0},
    {"MCSR", nullptr, 52, 0, 0},    {"MCAR", nullptr, 53, 0, 0},    {"DSISR", nullptr, 52, 0, 0},
    {"DAR", nullptr, 53, 0, 0},     {"EAR", nullptr, 48, 0, 0},     {"EVPR", nullptr, 58, 0, 0},
    {"IVPR", nullptr, 58, 0, 0},    {"ESR", nullptr, 56, 0, 0},     {"DEAR", nullptr, 57, 0, 0},
    {"ICR", "ECR", 50, 0, always},  {"MSR", nullptr, 35, 0, 0},     {"PVR", nullptr, 49, 0, 0},
    {"TBLO", nullptr, 59, 0, 0},    {"TBHI", nullptr, 60, 0, 0},    {"TB", nullptr, 59, 0, 0},
    {"TBU", nullptr, 60, 0, 0},     {"TCR", nullptr, 77, 0, 0},     {"TSR", nullptr, 78, 0, 0},
    {"DEC", nullptr, 54, 0, 0},     {"DECAR", nullptr, 69, 0, 0},   {"PID", nullptr, 70, 0, 0},
    {"PID0", nullptr, 74, 0, 0},    {"PID1", nullptr, 75, 0, 0},    {"PID2", nullptr, 76, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

constexpr int msr = 35;
// Masks repeat where names share a bit, as IR and IS do. CE stands twice, with 0x20000 and 0x80: a
// search by name stops at the first, while a search by record tells the two apart.
constexpr register_name_row msr_rows[] = {
    {"UCLE", nullptr, msr, 0x4000000, 0}, {"VEC", nullptr, msr, 0x2000000, 0}, {"SPE", nullptr, msr, 0x2000000, 0},
    {"POW", nullptr, msr, 0x40000, 0},    {"WE", nullptr, msr, 0x40000, 0},    {"CE", nullptr, msr, 0x20000, 0},
    {"ISF", nullptr, msr, 0x20000, 0},    {"TGPR", nullptr, msr, 0x20000, 0},  {"ILE", nullptr, msr, 0x10000, 0},
    {"EE", nullptr, msr, 0x8000, 0},      {"PR", nullptr, msr, 0x4000, 0},     {"FP", nullptr, msr, 0x2000, 0},
    {"ME", nullptr, msr, 0x1000, 0},      {"FE0", nullptr, msr, 0x800, 0},     {"SE", nullptr, msr, 0x400, 0},
    {"UBLE", nullptr, msr, 0x400, 0},     {"BE", nullptr, msr, 0x200, 0},      {"DE", nullptr, msr, 0x200, 0},
    {"FE1", nullptr, msr, 0x100, 0},      {"CE", nullptr, msr, 0x80, 0},       {"IPF", nullptr, msr, 0x40, 0},
    {"IR", nullptr, msr, 0x20, 0},        {"IS", nullptr, msr, 0x20, 0},       {"DR", nullptr, msr, 0x10, 0},
    {"DS", nullptr, msr, 0x10, 0},        {"DCMPEN", nullptr, msr, 0x4, 0},    {"PM", nullptr, msr, 0x4, 0},
    {"PMM", nullptr, msr, 0x4, 0},        {"RI", nullptr, msr, 0x2, 0},        {"LE", nullptr, msr, 0x1, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// Kept outside the MSR table, so the inactive marks, which go by table and row, never reach it.
// Its bit is the one that DCMPEN, PM and PMM also use.
constexpr register_name_row cm_row = {"CM", nullptr, msr, 0x4, always};

// A row as a value keyword: its name (and second spelling), its register
// number or field mask, and its name centred in the softkey label.
constexpr command_record name_record(const register_name_row& row) {
    // The value alone does not tell a register from a field; code that needs the difference goes
    // back from the record to its row.
    command_record r = cmd_value(cmd_names(row.name, row.second), row.field_mask ? row.field_mask : uint32_t(row.number));
    int n = 0;
    while (row.name[n]) ++n;
    // An odd remainder goes to the right: in a label of 9 characters, LR gets 3 spaces before it
    // and 4 after.
    const int left = (cmd_label_size - n) / 2;
    for (int i = 0; i < cmd_label_size; ++i) r.softkey[i] = i >= left && i < left + n ? row.name[i - left] : ' ';
    r.softkey[cmd_label_size] = 0;
    return r;
}

template <size_t N>
constexpr std::array<command_record, N> name_records(const register_name_row (&rows)[N]) {
    std::array<command_record, N> out{};
    // The last row is the null terminator, which has no name to convert; its place takes the end
    // record, so the indexes of both tables stay equal.
    for (size_t i = 0; i + 1 < N; ++i) out[i] = name_record(rows[i]);
    out[N - 1] = cmd_end();
    return out;
}

constexpr auto gpr_records = name_records(gpr_rows);
constexpr auto special_records = name_records(special_rows);
constexpr auto msr_records = name_records(msr_rows);

bool matches(const register_name_row& r, const char* name) {
    return std::strcmp(r.name, name) == 0 || (r.second && std::strcmp(r.second, name) == 0);
}

}  // namespace

const register_name_row* register_name_rows(register_name_table table) {
    switch (table) {
    case rnt_gpr: return gpr_rows;
    case rnt_special: return special_rows;
    default: return msr_rows;
    }
}

// The place of CM matters: register_name_row_of recognises its record as entry 3, so an entry
// added before it must change that index too.
constexpr command_record register_name_top[] = {
    cmd_include(gpr_records.data()).label("   gpr   "),
    cmd_include(special_records.data()).label(" special "),
    cmd_include(msr_records.data()).label("   msr   "),
    cmd_value("CM", cm_row.field_mask).no_softkey(),
    cmd_end(),
};

const command_record* register_name_records(register_name_table table) {
    switch (table) {
    case rnt_gpr: return gpr_records.data();
    case rnt_special: return special_records.data();
    default: return msr_records.data();
    }
}

// Finds the row by the record's address, since values repeat between rows. The record must be an
// element of these tables itself; a copy of one, or the end record, gives null.
const register_name_row* register_name_row_of(const command_record* record) {
    for (int t = 0; t < rnt_count; ++t) {
        const command_record* records = register_name_records(register_name_table(t));
        const register_name_row* rows = register_name_rows(register_name_table(t));
        int n = 0;
        while (rows[n].name) ++n;
        if (record >= records && record < records + n) return &rows[record - records];
    }
    return record == &register_name_top[3] ? &cm_row : nullptr;
}

void register_names_apply_marks(const register_name_marks& marks) {
    for (int t = 0; t < rnt_count; ++t) {
        const register_name_table table = register_name_table(t);
        const command_record* records = register_name_records(table);
        for (int i = 0; !records[i].at_end(); ++i) {
            const bool off = marks.is_inactive(table, i);
            // Touches only the records whose state differs from the marks, so applying the same
            // marks again changes nothing.
            if (cmd_inactive(records[i]) != off) cmd_table_set_invalid_at(records, i, off ? 1 : 0);
        }
    }
}

// The comparison is exact, so the caller must pass upper case. Inactive marks are not consulted: a
// name that the current CPU does not offer is found as well.
const register_name_row* register_name_find(const char* upper_name) {
    for (int t = 0; t < rnt_count; ++t)
        for (const register_name_row* r = register_name_rows(register_name_table(t)); r->name; ++r)
            if (matches(*r, upper_name)) return r;
    return matches(cm_row, upper_name) ? &cm_row : nullptr;
}

// A field also carries a number, that of MSR, so the mask must be tested: LR gives 36, but EE
// gives -1 and not 35.
int register_name_number(const char* upper_name) {
    const register_name_row* row = register_name_find(upper_name);
    return row && !row->field_mask ? row->number : -1;
}

// A row beyond the end of the marks counts as active, so an empty mark list leaves everything
// offered.
bool register_name_marks::is_inactive(register_name_table table, int row) const {
    const std::vector<bool>& marks = inactive[table];
    return row >= 0 && size_t(row) < marks.size() && marks[size_t(row)];
}

namespace {

std::string upper_copy(const char* name, size_t limit) {
    std::string upper;
    // The cast matters because toupper is undefined for negative char values. Characters past the
    // limit are dropped without an error.
    for (size_t i = 0; i < limit && name[i]; ++i) upper += char(std::toupper(static_cast<unsigned char>(name[i])));
    return upper;
}

}  // namespace

// Accepts any letter case. MSR fields are not searched, so EE gives -1, as does a register whose
// row is marked inactive; with null marks, the rows are not filtered.
int register_index_by_name(const char* name, const register_name_marks* marks) {
    const std::string upper = upper_copy(name, 31);
    for (register_name_table t : {rnt_gpr, rnt_special}) {
        const register_name_row* rows = register_name_rows(t);
        for (int i = 0; rows[i].name; ++i) {
            if (marks && marks->is_inactive(t, i)) continue;
            if (rows[i].number < register_name_limit && matches(rows[i], upper.c_str())) return rows[i].number;
        }
    }
    return -1;
}

uint64_t register_value_by_name(const register_file& rf, const char* name) {
    const std::string upper = upper_copy(name, 255);
    const register_name_row* row = register_name_find(upper.c_str());
    // This call must not return for an unknown name, because the row is dereferenced right after
    // it.
    if (!row || row->number >= register_name_limit) view_raise_unknown_register(upper);
    const uint32_t word = rf.words[row->number];
    return row->field_mask ? register_field_value(word, row->field_mask) : word;
}

// Moves the field down to bit 0: value 0x9002 with mask 0x8000 gives 1. A zero mask is handled
// apart, since its trailing zero count is 32 and a shift by that much is undefined.
uint32_t register_field_value(uint32_t value, uint32_t mask) {
    return mask ? (value & mask) >> std::countr_zero(mask) : 0;
}

std::string register_print_assignments(const register_file& rf, int mode, const register_name_marks* marks) {
    std::string out;
    char text[32];
    for (register_name_table t : {rnt_gpr, rnt_special})
        for (const register_name_row* r = register_name_rows(t); r->name; ++r) {
            if (r->number >= register_name_limit) continue;
            // The marks go by position in the table, so the index is recovered from the row
            // pointer.
            if (marks && marks->is_inactive(t, int(r - register_name_rows(t)))) continue;
            // Mode 2 keeps only the rows flagged rnf_uisa; other modes print them all.
            if (mode == 2 && !(r->flags & rnf_uisa)) continue;
            // The longest names have 6 characters, so an item needs at most 17 bytes with its
            // terminator. A value of 0x12F0 in R1 gives "R1=000012F0 ", and the space stays after
            // the last item too.
            std::snprintf(text, sizeof text, "%s=%08X ", r->name, rf.words[r->number]);
            out += text;
        }
    return out;
}

// Takes no marks, so names that share a word each get an entry with the same value, as PC and IP
// do. An invalid file gives an empty list rather than stale values.
std::vector<std::pair<std::string, uint32_t>> register_store_values(const register_file& rf) {
    std::vector<std::pair<std::string, uint32_t>> out;
    if (!rf.words[regw::valid]) return out;
    for (register_name_table t : {rnt_gpr, rnt_special})
        for (const register_name_row* r = register_name_rows(t); r->name; ++r)
            if (r->number < register_name_limit)
                out.emplace_back(std::string("REGISTER.SET ") + r->name, rf.words[r->number]);
    return out;
}

}  // namespace ksx
