// The simplified mnemonics: rules tried in order on the record a word
// decoded to, each a condition on the word's fields and the name and
// operand form shown when it holds. Branches, traps and the SPR short forms
// are rule tables of their own kind (by BO, by TO, by SPR number).
#pragma once
#include <cstdint>

#include "disasm/dis_decode.h"

namespace ksx {

struct dis_alias {
    char name[dis_mnemonic_max + 1] = {};
    ppc_form form = ppc_form::none;
    uint32_t flow_set = 0;
    uint32_t flow_clear = 0;
};

// The simplified form of a word decoded to record r, when one of the
// record's rules applies. Only called in the simplified style.
bool dis_simplified_form(const dis_config& config, const ppc_insn_desc& r, uint32_t word, dis_alias& out);

// The condition names of the branch forms: 0-3 true ("lt", "gt", "eq",
// "so"), 4-7 false ("ge", "le", "ne", "ns").
const char* dis_condition_name(uint32_t index);

// The trap condition name for a TO value (simplified style), or null.
const char* dis_trap_name(uint32_t to);

}  // namespace ksx
