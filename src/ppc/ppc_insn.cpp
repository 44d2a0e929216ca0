// Operand forms and the bits an instruction reads.
#include "ppc/ppc_insn.h"

#include "ppc/ppc_forms.h"

namespace ksx {

const ppc_form_desc& ppc_form_of(ppc_form f) { return ppc_form_desc_of(f); }
uint32_t ppc_used_bits(const ppc_insn_desc& d) {
    uint32_t bits = d.mask;
    // Walks all five slots without looking for the end: empty ones have the field `none`, which
    // adds 0.
    for (const ppc_operand_spec& op : ppc_form_of(d.form).ops) {
        bits |= ppc_field_bits(op.field) | ppc_field_bits(op.aux);
    }
    // Rc and LK are both bit 0, so one test serves both.
    if (d.suffix & (sx_rc | sx_lk)) bits |= 1;
    if (d.suffix & sx_aa) bits |= 2;
    if (d.suffix & sx_oe) bits |= 0x400;
    if (d.suffix & sx_rc11) bits |= 0x800;
    return bits;
}

}  // namespace ksx
