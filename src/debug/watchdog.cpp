/*
 * Services the watchdog of a stopped MPC5xx or MPC8xx in one pass. The option, the target state,
 * the CPU family and the due time are checked in turn; then IMMR gives the register's address and
 * the two service words go out in order. The due time is kept in the debugger state, so calls may
 * come more often than the service.
 */
#include "debug/watchdog.h"

#include "debug/address_classes.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/spr_read.h"
#include "debug/target_memory.h"

namespace ksx {
namespace {

constexpr uint32_t spr_immr = 638;
constexpr uint32_t service_interval_ms = 1000;
constexpr uint16_t service_words[2] = {0x556C, 0xAA39};
constexpr uint32_t msr_little_endian = 0x1;

}  // namespace

void watchdog_service_stopped(debugger_state& d) {
    if (!sys_on(d.system, so_watchdog)) return;
    if (d.target.run_state != run_stopped || d.target.system_state < system_state_up) return;
    const cpu_profile& p = d.cpu;
    const bool mpc8xx = cpu_has(p, cff_8xx);
    if (!mpc8xx && !cpu_has(p, cff_5xx)) return;
    const uint32_t now = d.services.ticks_ms();
    // The signed difference survives a wrap of the millisecond counter: due 0x100 and now
    // 0xFFFFFF00 give -512, not yet due. The flag lets the first call through.
    if (d.watchdog_served && int32_t(now - d.watchdog_due) < 0) return;
    // The next time is set before the accesses: a failing target is not
    // asked again at once.
    d.watchdog_due = now + service_interval_ms;
    d.watchdog_served = true;
    uint32_t immr = 0;
    if (spr_word_read(d, spr_immr * 4, &immr) != link_result_done) {
        emu_error_report(d);
        return;
    }
    address_value at{};
    at.mode = class_sd;
    // On the MPC5xx, IMMR bits 0xE choose the base: 0x2 gives 0x400000 | 0x2FC00E = 0x6FC00E.
    if (mpc8xx) at.offset = (immr & 0xFFFF0000u) | ((d.registers.words[regw::msr] & msr_little_endian) ? 0x08u : 0x0Eu);
    else at.offset = ((immr & 0xEu) << 21) | 0x2FC00Eu;
    const bool le = target_byte_order(d) == 1;
    for (uint16_t word : service_words) {
        const uint8_t bytes[2] = {uint8_t(le ? word : word >> 8), uint8_t(le ? word >> 8 : word)};
        const int result = mem_write(d, at, 2, 2, bytes, mwm_write);
        if (result != link_result_done) {
            emu_set_error(d, result);
            emu_error_report(d);
            return;
        }
    }
}

}  // namespace ksx
