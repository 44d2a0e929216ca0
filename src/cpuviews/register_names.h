// Register names: how registers and MSR fields are typed after
// Register.Set, logged and stored. Three tables in a fixed order (general
// registers, special registers, MSR fields) and the "CM" field; a name
// selects a register-file word (numbers below 79) or, for an MSR field,
// word 35 under the field's mask.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/command_table.h"
#include "debug/register_file.h"

namespace ksx {

// Flags of a name row.
enum register_name_flag : uint16_t {
    rnf_uisa = 0x100,    // a user-level register (Register.LOG UISA)
    rnf_always = 0x200,  // always offered
};

// Register numbers of the name table end here (words 0-78).
inline constexpr int register_name_limit = 79;

struct register_name_row {
    const char* name;
    const char* second;   // a second accepted spelling, or null
    int number;           // register-file word
    uint32_t field_mask;  // MSR fields: the field's bits; registers: 0
    uint16_t flags;
};

enum register_name_table : int {
    rnt_gpr,
    rnt_special,
    rnt_msr,
    rnt_count,
};

// The rows the current CPU does not offer (register_names_mark_active,
// from the Register window's layout of the family): a flag per row of each
// table. Such names can still be typed where any register is meant
// (register_name_find, register_name_number).
struct register_name_marks {
    std::vector<bool> inactive[rnt_count];
    bool is_inactive(register_name_table table, int row) const;
};

// The rows of one table (ended by a row without a name).
const register_name_row* register_name_rows(register_name_table table);

// The same names as command records, through which Register.Set reads a
// name: a value keyword per row (record i stands for row i of its table),
// offered as softkeys and completed while the line is typed, in three
// groups ("gpr", "special", "msr") and the unlabelled "CM" field. The
// record's parameter is the register number, or an MSR field's mask.
// Rows the current CPU does not offer are switched inactive
// (register_names_apply_marks), so they are neither matched nor offered.
extern const command_record register_name_top[];
const command_record* register_name_records(register_name_table table);
// The row a record of these tables stands for; null for another record.
const register_name_row* register_name_row_of(const command_record* record);
// Switches the records inactive as the marks say ("CM" and the rows
// always offered stay active).
void register_names_apply_marks(const register_name_marks& marks);
// The first row of the three tables (then "CM") whose name or second
// spelling equals the upper-case name; null when none.
const register_name_row* register_name_find(const char* upper_name);
// What a name typed for another subsystem (a breakpoint's register
// condition) selects: the register number of any register row, whether or
// not the current CPU offers it; -1 for an MSR field or an unknown name.
int register_name_number(const char* upper_name);
// The register number of a register name (not a field) of the general or
// special table, -1 when none; with marks, rows marked inactive do not
// count. The name is upper-cased (at most 31 characters are read).
int register_index_by_name(const char* name, const register_name_marks* marks = nullptr);
// The value a register or MSR-field name reads in the file: the register's
// word, or the field shifted down to bit 0; "##EMU_WRONGREG" for an
// unknown name.
uint64_t register_value_by_name(const register_file& rf, const char* name);
// A field's value in a register: (value AND mask) shifted down to bit 0.
uint32_t register_field_value(uint32_t value, uint32_t mask);
// "NAME=XXXXXXXX " for every register of the general and special tables
// (mode 2: the user-level ones only); with marks, only the rows the CPU
// offers.
std::string register_print_assignments(const register_file& rf, int mode,
                                       const register_name_marks* marks = nullptr);

// The settings lines of a register image for STOre: "REGISTER.SET name"
// and the value of every register of the general and special tables;
// nothing when the image is not valid.
std::vector<std::pair<std::string, uint32_t>> register_store_values(const register_file& rf);

}  // namespace ksx
