/*
 * Turns the CPU code in the system settings into the values the debugger derives from it: family
 * flags, cache sizes, menu, firmware family, breakpoint handler, valid options and offered modes.
 * An entry of the CPU list names a model group, and a constant table holds the values that group's
 * members share. cpu_setup() runs the full sequence: cpu_profile_select() resets and fills d.cpu
 * and d.core_backend, cpu_backend_hooks() adapts them to the connected hardware, and the simulator
 * is configured last. The name queries read the descriptor built by the selection, while the VLE,
 * SPE and flash queries look the group up again from the code.
 */
#include "debug/cpu_profile.h"

#include "debug/onchip_handlers.h"

#include <array>
#include <cstring>
#include <utility>
#include <initializer_list>

#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/logic_images.h"
#include "debug/synch.h"
#include "debug/system_commands.h"
#include "debug/system_modes.h"

namespace ksx {
namespace {

// --- Option validity -----------------------------------------------------------------

// A set of Option records (bit n: record n of the Option table).
struct option_set {
    // Two words hold records 0 to 127: bits 0 to 63 in lo, the rest in hi. A record number of 128
    // or more would shift past the end of hi, so so_count must not exceed 128.
    uint64_t lo = 0, hi = 0;
    constexpr option_set() = default;
    // Starts from the zeroed members above and adds one bit per listed option. Being constexpr, it
    // lets the sets below be compile-time constants.
    constexpr option_set(std::initializer_list<sys_option> list) {
        for (sys_option o : list) add(o);
    }
    // Record 70, for example, becomes bit 6 of hi. The 1ull matters: a plain int 1 cannot be
    // shifted as far as bit 63. Adding an option twice changes nothing.
    constexpr void add(sys_option o) {
        if (o < 64) lo |= 1ull << o;
        else hi |= 1ull << (o - 64);
    }
    // Clears one bit. Removing an option that is not in the set is harmless, so without() may list
    // options its base lacks.
    constexpr void remove(sys_option o) {
        if (o < 64) lo &= ~(1ull << o);
        else hi &= ~(1ull << (o - 64));
    }
    // Takes an int rather than a sys_option so that the loop over record numbers in
    // cpu_option_validity() can pass its index directly.
    constexpr bool has(int o) const { return o < 64 ? (lo >> o) & 1 : (hi >> (o - 64)) & 1; }
    constexpr option_set operator|(option_set b) const {
        option_set r = *this;
        r.lo |= b.lo;
        r.hi |= b.hi;
        return r;
    }
    // Works on a copy, so the base set stays as it is and one family's set can be derived from
    // another's. Options listed here are gone from the result even if an earlier union added them.
    constexpr option_set without(std::initializer_list<sys_option> list) const {
        option_set r = *this;
        for (sys_option o : list) r.remove(o);
        return r;
    }
};

// Valid for every CPU.
constexpr option_set opts_always{so_dismode, so_imaskasm, so_imaskhll, so_nodata, so_slowreset};

// The family sets below list what a CPU accepts beyond opts_always. An option missing from a
// family's set is marked invalid for that family unless the Nexus or simulator rules in
// cpu_option_validity() add it.
constexpr option_set opts_401{so_clockx2, so_dcfreeze, so_dcread,  so_dmalow,   so_datatrace,
                              so_freeze,  so_freezerun, so_flowtrace, so_hook,   so_icflush,
                              so_icread,  so_mmuspaces, so_notrap,  so_resetmode, so_turbo};
constexpr option_set opts_403 = opts_401 | option_set{so_folding};
constexpr option_set opts_405{so_dcfreeze, so_dcread,    so_dmalow, so_datatrace, so_freeze,
                              so_freezerun, so_hook,     so_icflush, so_icread,   so_mmuspaces,
                              so_notrap,    so_resetmode, so_slowload, so_turbo};
// The member call binds before the union: slowload is first taken out of the 405 set, then scratch
// is added.
constexpr option_set opts_440 = opts_405.without({so_slowload}) | option_set{so_scratch};
constexpr option_set opts_505{so_brknomsk, so_clearbe, so_clockx2, so_dsisetup, so_dsosetup, so_failsave,
                              so_freezepin, so_ibus,   so_icflush, so_icread,   so_littleend, so_notrap,
                              so_ppclittleend, so_scratch, so_slowload, so_watchdog};
constexpr option_set opts_53x56x{so_brknomsk, so_ccomp,    so_clearbe,  so_clockx2, so_dsisetup,
                                 so_dsosetup, so_etasfix,  so_failsave, so_freezepin, so_ibus,
                                 so_icflush,  so_littleend, so_notrap,  so_ppclittleend, so_scratch,
                                 so_siumcr,   so_slowload, so_watchdog};
// Shared by the g_553 and g_555 rows. The 53x models use the g_563 and g_565 rows and so keep the
// full set, including the instruction cache flush option.
constexpr option_set opts_55x = opts_53x56x.without({so_icflush});
constexpr option_set opts_52xx{so_base,   so_bus32,    so_dcread,   so_icflush,      so_icread, so_ip,
                               so_littleend, so_mmuspaces, so_memspeed, so_nodebugstop, so_ppclittleend};
constexpr option_set opts_55xx{so_dcread,   so_dualport, so_freeze,   so_icread, so_keycode,
                               so_mmuspaces, so_memspeed, so_nojtagrdy, so_notrap};
constexpr option_set opts_8xx{so_brknomsk,  so_clearbe,  so_clockx2,  so_dcread,   so_dsisetup, so_dsosetup,
                              so_failsave,  so_freezepin, so_ibus,    so_icflush,  so_icread,   so_littleend,
                              so_mmuspaces, so_notrap,   so_ppclittleend, so_siumcr, so_slowload, so_watchdog};
constexpr option_set opts_8240{so_base,    so_bus32,    so_dcread,    so_estcon,    so_fasttrace, so_hook,
                               so_icflush, so_icread,   so_ip,        so_mmuspaces, so_memspeed,  so_nodebugstop,
                               so_notc,    so_notrap,   so_parity,    so_rasaddr,   so_rcs0base,  so_rcs0width,
                               so_rcs1base, so_rcs1width, so_sdmux,   so_watchdog};
// Derived sets follow their base: an option added to opts_8240 also reaches opts_8247 and
// opts_8255, and with them the 8250, 8255, 8260 and 8280 rows, besides the 824x and 83xx rows that
// use opts_8240 directly.
constexpr option_set opts_8247 = opts_8240 | option_set{so_config};
constexpr option_set opts_8255 = opts_8247.without({so_bus32});
constexpr option_set opts_85xx{so_dcread,    so_dualport, so_freeze,     so_icflush,
                               so_icread,    so_mmuspaces, so_nodebugstop};
constexpr option_set opts_603{so_base,   so_bus32,     so_dcread,   so_icflush,     so_icread,
                              so_mmuspaces, so_memspeed, so_nodebugstop, so_notrap, so_parity};
constexpr option_set opts_7xx = opts_603 | option_set{so_ip};
// A chain of three: the 603 set plus so_ip gives the 7xx set, and that without so_parity gives the
// 74xx set. A change to opts_603 therefore reaches the 7xx and 74xx rows too.
constexpr option_set opts_74xx = opts_7xx.without({so_parity});
// The Nexus-trace probes' additions and removals.
constexpr option_set opts_56x_nexus_add{so_btm,  so_dtm,  so_dualport, so_evtibreak, so_extvectors,
                                        so_highmemory, so_nexus, so_otm, so_ptm, so_ptsm, so_qfm,
                                        so_smarttrace, so_tristate, so_vectors};
// Unlike the 56x additions, which come with three removals in cpu_option_validity(), these are
// purely added to opts_55xx.
constexpr option_set opts_55xx_nexus_add{so_btm,  so_dmadtm, so_dtm,  so_etk,        so_gsi,   so_htm,    so_mcko,
                                         so_nexus, so_otm,   so_rstout, so_smarttrace, so_stall, so_vectors, so_wtm};

// --- model groups ---------------------------------------------------------------------

enum cpu_group : uint8_t {
    // These values index groups[], so their order must match the order of its rows. A new group
    // needs its row at the same position, and g_count must stay last because it sizes the table.
    // The values must also stay below 0xFF, which cpu_onchip_flash() uses for an unknown CPU.
    g_401gf, g_iop480, g_403, g_403gcx,
    g_405a, g_405b, g_405c, g_405df, g_405e, g_405gp, g_405gpr, g_405pm,
    g_440core, g_440, g_440big,
    g_505, g_509, g_553, g_555, g_561, g_563, g_565,
    g_5100, g_5200,
    g_55xx, g_5553, g_5565, g_5566, g_5533, g_5534,
    g_8xx_small, g_823e, g_8xx, g_8xx_large, g_87x,
    g_824x, g_8250, g_8255, g_8260, g_e300_82, g_831x, g_834x,
    g_85xx, g_8548,
    g_603_2, g_603_7,
    g_7x0, g_745, g_750cx, g_750fx, g_750gx,
    g_74xx, g_7400, g_7410, g_7441, g_7445, g_7447, g_7447a, g_7448,
    g_count,
};

// One row of the group table. It is an aggregate filled by position in the r... helpers below, so
// inserting or moving a field means changing the value lists of all of them; many neighbouring
// fields are small integers, and a swapped pair would still compile.
struct cpu_group_row {
    uint64_t flags;
    // large_cache is nonzero only in 8xx rows (1 or 2) and subfamily only in 401 and 403 rows.
    // Both are copied into the profile as they stand.
    int8_t large_cache, subfamily, e200;
    // Instruction, data and second-level cache. A value of none means that the profile reports no
    // geometry for that cache.
    cache_geometry i, d, l2;
    int16_t tlb;
    const char* menu;
    // Replaces the family taken from the cable type when it is zero or more; a negative value
    // would leave the cable's own family in force.
    int8_t firmware;
    // Becomes the profile's window_group_mask. cpu_backend_hooks() overwrites it for the OSE and
    // GDB back ends.
    uint16_t mask;
    int8_t pclass;
    int8_t aspace;
    // Starting value of the breakpoint feature bits. cpu_backend_hooks() ORs in what the connected
    // hardware adds, so the row should hold only what the core offers by itself.
    uint32_t bp_word;
    int8_t image;
    int8_t bus;
    // Nonzero only for the 745/755 group and the specific 74xx groups; the generic 74XX row leaves
    // it at zero.
    int16_t scan;
    const char* tag;
    // Options valid in addition to opts_always, which the rows need not repeat.
    option_set options;
    onchip_variant onchip;
    // The comparators the family could use. cpu_profile_select() passes the value on only if trace
    // hardware, the simulator or the emulation module provides them, and otherwise stores
    // hard_none.
    hard_variant hard;
    // Feature bits handed to the simulator as core_flags. cpu_has_vle() and cpu_has_spe() read
    // them as well, so they matter without a simulator too.
    uint32_t sim;
};

// All-zero geometry for a cache that the row does not describe.
constexpr cache_geometry none{};
// Line size in bytes, ways and sets; their product is the cache size. c(32, 8, 128) is 32 * 8 *
// 128 = 32768 bytes, and c(64, 4, 4096) is 1 MiB. The casts narrow silently, so line and ways must
// stay below 256 and sets below 65536.
constexpr cache_geometry c(int line, int ways, int sets) { return {uint8_t(line), uint8_t(ways), uint16_t(sets)}; }

// Families of rows: the values the keywords of one family share.
constexpr cpu_group_row r40x(uint64_t f, int sub, cache_geometry i, cache_geometry d, option_set o, onchip_variant v,
                             const char* menu, const char* tag) {
    // Fixed for the 401, 403 and 405 rows: 64 TLB entries, firmware family 0, a 4-byte bus and no
    // hard comparators. The family flag comes from the caller; cff_4xx is added here.
    return {cff_4xx | f, 0, int8_t(sub), 0, i, d, none, 64, menu, 0, 35, cpu_class_4xx, 0, 0x400000, 0, 4, 0, tag, o,
            v, hard_none, simc_booke_prefix};
}
constexpr cpu_group_row r440(uint64_t f) {
    // The 440 rows differ only in flags. The caches are 32 * 64 * 16 = 32 KiB each, and cff_phys36
    // is set for all of them. That flag does not make e200_e500 nonzero, since
    // cpu_profile_select() tests cff_e200_e500 first.
    return {cff_4xx | cff_440 | cff_phys36 | f, 0, 0, 0, c(32, 64, 16), c(32, 64, 16), none, 64, "men440.men", 5, 35,
            cpu_class_4xx, 0, 0x400000, 1, 4, 0, "440", opts_440, onchip_booke, hard_none, simc_booke_prefix | simc_booke_ivor};
}
constexpr cpu_group_row r5xx(uint64_t f, int firmware, uint16_t mask, int aspace, int image, option_set o,
                             const char* menu, const char* tag) {
    // These cores get an instruction cache of 16 * 2 * 128 = 4 KiB, no data cache and no TLB.
    // Firmware, mask and image are parameters because the 505 and 509 use other values (10, 515,
    // 2) than the 55x and 56x rows (1, 131, 3).
    return {cff_5xx | f, 0, 0, 0, c(16, 2, 128), none, none, 0, menu, int8_t(firmware), mask, cpu_class_5xx,
            int8_t(aspace), 0x2401002, int8_t(image), 4, 0, tag, o, onchip_mpc5xx, hard_trace_pair, simc_mpc5xx_reloc};
}
constexpr cpu_group_row r55xx(uint64_t f, cache_geometry i, const char* menu) {
    // The one cache is stored as the instruction cache and the data cache stays none. The rows of
    // the 5533 and 5534 pass none for this one as well. All rows get the SPE and VLE bits, which
    // is where cpu_has_vle() gets its answer.
    return {cff_55xx | cff_e200_e500 | f, 0, 0, 1, i, none, none, 0, menu, 8, 1027, cpu_class_other, 0, 0x2001006,
            1, 8, 0, "mpc55xx", opts_55xx, onchip_mpc55xx, hard_mpc55xx, simc_spe | simc_vle | simc_intc_hw_vector};
}
constexpr cpu_group_row r8xx(uint64_t f, int large, cache_geometry i, cache_geometry d, int tlb) {
    // The breakpoint word, handler and hard comparators equal those of the r5xx rows, so work on
    // the shared onchip_mpc5xx handler affects both families.
    return {cff_8xx | f, int8_t(large), 0, 0, i, d, none, int16_t(tlb), "men8xx.men", 1, 131, cpu_class_8xx, 0,
            0x2401002, 3, 4, 0, "860", opts_8xx, onchip_mpc5xx, hard_trace_pair, simc_immr_638};
}
// The 6xx-class cores: 82xx, 83xx, 52xx, 603, 7xx, 74xx, 85xx.
constexpr cpu_group_row r6xx(uint64_t f, cache_geometry i, cache_geometry d, cache_geometry l2, int tlb,
                             const char* menu, int firmware, option_set o, onchip_variant v, hard_variant h,
                             const char* tag, int scan = 0, uint32_t sim = 0) {
    // Adds no family flag of its own, so the caller must pass a complete flag word. Scan length
    // and simulator bits default to zero; to give simulator bits without a scan length, the 85xx
    // rows pass an explicit 0 first.
    return {f, 0, 0, 0, i, d, l2, int16_t(tlb), menu, int8_t(firmware), 11, cpu_class_other, 0, 0, 1, 8,
            int16_t(scan), tag, o, v, h, sim};
}

// Part of the flag word in all r6xx rows except the two 85xx ones.
constexpr uint64_t x6 = cff_ext_clock;
constexpr cache_geometry c32_4 = c(32, 4, 128), c32_8 = c(32, 8, 128);

// Indexed by cpu_group. The names in front of the rows are only comments: nothing checks them, and
// a row in the wrong place gives a CPU another group's values. A row missing at the end would
// compile and be zero-filled, with null menu and tag pointers.
constexpr cpu_group_row groups[g_count] = {
    /* g_401gf  */ r40x(cff_401, 1, c(16, 2, 64), c(16, 2, 32), opts_401, onchip_ppc403, "men403.men", "401"),
    /* g_iop480 */ r40x(cff_401, 2, c(16, 2, 128), c(16, 2, 64), opts_401, onchip_ppc403, "men403.men", "401"),
    /* g_403    */ r40x(cff_403, 1, c(16, 2, 64), c(16, 2, 32), opts_403, onchip_ppc403, "men403.men", "403ga"),
    /* g_403gcx */ r40x(cff_403 | cff_403gcx, 0, c(16, 2, 512), c(16, 2, 256), opts_403, onchip_ppc403, "men403.men",
                        "403ga"),
    /* g_405a   */ r40x(cff_405 | cff_core_only, 0, c(32, 2, 512), c(32, 2, 512), opts_405, onchip_ppc405,
                        "men405.men", "405"),
    /* g_405b   */ r40x(cff_405 | cff_core_only, 0, c(32, 2, 256), c(32, 2, 128), opts_405, onchip_ppc405,
                        "men405.men", "405"),
    /* g_405c   */ r40x(cff_405 | cff_core_only, 0, c(32, 2, 64), c(32, 2, 64), opts_405, onchip_ppc405, "men405.men",
                        "405"),
    /* g_405df  */ r40x(cff_405 | cff_core_only, 0, c(32, 2, 256), c(32, 2, 256), opts_405, onchip_ppc405,
                        "men405.men", "405"),
    /* g_405e   */ r40x(cff_405 | cff_core_only, 0, c(32, 2, 0), c(32, 2, 128), opts_405, onchip_ppc405, "men405.men",
                        "405"),
    /* g_405gp  */ r40x(cff_405, 0, c(32, 2, 256), c(32, 2, 128), opts_405, onchip_ppc405, "men405.men", "405"),
    /* g_405gpr */ r40x(cff_405, 0, c(32, 2, 256), c(32, 2, 256), opts_405, onchip_ppc405, "men405.men", "405"),
    /* g_405pm  */ r40x(cff_405, 0, c(32, 2, 512), c(32, 2, 512), opts_405, onchip_ppc405, "men405.men", "405"),
    /* g_440core */ r440(cff_core_only),
    /* g_440    */ r440(0),
    /* g_440big */ r440(cff_440_big),
    /* g_505    */ r5xx(cff_505, 10, 515, 0, 2, opts_505, "", "505"),
    /* g_509    */ r5xx(cff_509, 10, 515, 0, 2, opts_505, "", "505"),
    /* g_553    */ r5xx(cff_53x_55x_56x | cff_553, 1, 131, 1, 3, opts_55x, "men553.men", "555"),
    /* g_555    */ r5xx(cff_53x_55x_56x | cff_555, 1, 131, 1, 3, opts_55x, "men555.men", "555"),
    /* g_561    */ r5xx(cff_53x_55x_56x | cff_561, 1, 131, 2, 3, opts_53x56x, "men561.men", "561"),
    /* g_563    */ r5xx(cff_53x_55x_56x | cff_563, 1, 131, 2, 3, opts_53x56x, "men563.men", "563"),
    /* g_565    */ r5xx(cff_53x_55x_56x | cff_565, 1, 131, 2, 3, opts_53x56x, "men565.men", "565"),
    /* g_5100   */ r6xx(x6 | cff_52xx, c32_4, c32_4, none, 64, "men4200.men", 7, opts_52xx, onchip_mgt5100,
                        hard_bus_comparator, "5100"),
    /* g_5200   */ r6xx(x6 | cff_52xx, c32_4, c32_4, none, 64, "men4200.men", 7, opts_52xx, onchip_e300,
                        hard_bus_comparator, "5200"),
    /* g_55xx   */ r55xx(0, c32_8, "men5554.men"),
    /* g_5553   */ r55xx(0, c(32, 2, 128), "men5553.men"),
    /* g_5565   */ r55xx(cff_55xx_small, c(32, 2, 128), "men5565.men"),
    /* g_5566   */ r55xx(cff_55xx_small, c(32, 4, 256), "men5565.men"),
    /* g_5533   */ r55xx(cff_55xx_small, none, "men5533.men"),
    /* g_5534   */ r55xx(cff_55xx_small, none, "men5534.men"),
    /* g_8xx_small */ r8xx(cff_small_8xx | cff_small_8xx_cache, 0, c(16, 2, 64), c(16, 2, 32), 8),
    /* g_823e   */ r8xx(cff_small_8xx, 1, c(16, 4, 256), c(16, 2, 256), 32),
    /* g_8xx    */ r8xx(0, 0, c(16, 2, 128), c(16, 2, 128), 32),
    /* g_8xx_large */ r8xx(0, 1, c(16, 4, 256), c(16, 2, 256), 32),
    /* g_87x    */ r8xx(0, 2, c(16, 2, 256), c(16, 2, 256), 32),
    /* g_824x   */ r6xx(x6 | cff_8240_8266 | cff_824x, c32_4, c32_4, none, 64, "men8240.men", 7, opts_8240, onchip_g2,
                        hard_trace_pair_attr, "8240"),
    /* g_8250   */ r6xx(x6 | cff_8240_8266, c32_4, c32_4, none, 64, "men8250.men", 7, opts_8247, onchip_g2,
                        hard_trace_pair_attr, "8260"),
    /* g_8255   */ r6xx(x6 | cff_8240_8266, c32_4, c32_4, none, 64, "men8255.men", 7, opts_8255, onchip_g2,
                        hard_trace_pair_attr, "8260"),
    /* g_8260   */ r6xx(x6 | cff_8240_8266, c32_4, c32_4, none, 64, "men8260.men", 7, opts_8255, onchip_g2,
                        hard_trace_pair_attr, "8260"),
    /* g_e300_82 */ r6xx(x6 | cff_e300, c32_4, c32_4, none, 64, "men8280.men", 7, opts_8247, onchip_e300,
                         hard_trace_pair_attr, "8280"),
    /* g_831x   */ r6xx(x6 | cff_83xx | cff_e300, c32_4, c32_4, none, 64, "menmpc83xx.men", 7, opts_8240, onchip_e300,
                        hard_trace_pair_attr, "mpc83xx"),
    /* g_834x   */ r6xx(x6 | cff_83xx | cff_e300, c32_8, c32_8, none, 64, "menmpc83xx.men", 7, opts_8240, onchip_e300,
                        hard_trace_pair_attr, "mpc83xx"),
    /* g_85xx   */ r6xx(cff_85xx | cff_e200_e500, c32_8, c32_8, c(32, 8, 1024), 0, "menmpc85xx.men", 7, opts_85xx,
                        onchip_e500, hard_none, "mpc85xx", 0, simc_spe),
    /* g_8548   */ r6xx(cff_85xx | cff_e200_e500 | cff_phys36, c32_8, c32_8, c(32, 8, 1024), 0, "menmpc85xx.men", 7,
                        opts_85xx, onchip_e500, hard_none, "mpc85xx", 0, simc_spe),
    /* g_603_2  */ r6xx(x6 | cff_603, c32_4, c32_4, none, 64, "men603.men", 2, opts_603, onchip_603e,
                        hard_bus_comparator, "603"),
    /* g_603_7  */ r6xx(x6 | cff_603, c32_4, c32_4, none, 64, "men603.men", 7, opts_603, onchip_603e,
                        hard_bus_comparator, "603"),
    /* g_7x0    */ r6xx(x6 | cff_7xx, c32_8, c32_8, none, 128, "men603.men", 7, opts_7xx, onchip_7xx,
                        hard_bus_comparator, "750"),
    /* g_745    */ r6xx(x6 | cff_7xx | cff_745_755, c32_8, c32_8, none, 128, "men603.men", 7, opts_7xx, onchip_7xx,
                        hard_bus_comparator, "750", 298),
    /* g_750cx  */ r6xx(x6 | cff_7xx | cff_750cx, c32_8, c32_8, c(64, 2, 2048), 128, "men603.men", 7, opts_7xx,
                        onchip_7xx, hard_bus_comparator, "750"),
    /* g_750fx  */ r6xx(x6 | cff_7xx | cff_750fxgx, c32_8, c32_8, c(64, 2, 4096), 128, "men603.men", 7, opts_7xx,
                        onchip_7xx, hard_bus_comparator, "750"),
    /* g_750gx  */ r6xx(x6 | cff_7xx | cff_750fxgx, c32_8, c32_8, c(64, 4, 4096), 128, "men603.men", 7, opts_7xx,
                        onchip_7xx, hard_bus_comparator, "750"),
    /* g_74xx   */ r6xx(x6 | cff_74xx, c32_8, c32_8, c(32, 16, 1024), 128, "menmpc74xx.men", 7, opts_74xx, onchip_7xx,
                        hard_bus_comparator, "mpc74xx", 0, simc_altivec),
    /* g_7400   */ r6xx(x6 | cff_74xx, c32_8, c32_8, c(32, 8, 1024), 128, "menmpc74xx.men", 4, opts_74xx, onchip_7xx,
                        hard_bus_comparator, "mpc74xx", 513, simc_altivec),
    /* g_7410   */ r6xx(x6 | cff_74xx, c32_8, c32_8, c(32, 8, 1024), 128, "menmpc74xx.men", 4, opts_74xx, onchip_7xx,
                        hard_bus_comparator, "mpc74xx", 527, simc_altivec),
    /* g_7441   */ r6xx(x6 | cff_74xx | cff_7441_7450, c32_8, c32_8, c(64, 8, 512), 128, "menmpc74xx.men", 7, opts_74xx,
                        onchip_7xx, hard_bus_comparator, "mpc74xx", 527, simc_altivec),
    /* g_7445   */ r6xx(x6 | cff_74xx | cff_7445_7455, c32_8, c32_8, c(64, 8, 512), 128, "menmpc74xx.men", 7, opts_74xx,
                        onchip_7xx, hard_bus_comparator, "mpc74xx", 566, simc_altivec),
    /* g_7447   */ r6xx(x6 | cff_74xx | cff_7447_7448, c32_8, c32_8, c(64, 8, 1024), 128, "menmpc74xx.men", 7,
                        opts_74xx, onchip_7xx, hard_bus_comparator, "mpc74xx", 369, simc_altivec),
    /* g_7447a  */ r6xx(x6 | cff_74xx | cff_7447_7448, c32_8, c32_8, c(64, 8, 1024), 128, "menmpc74xx.men", 7,
                        opts_74xx, onchip_7xx, hard_bus_comparator, "mpc74xx", 227, simc_altivec),
    /* g_7448   */ r6xx(x6 | cff_74xx | cff_7447_7448, c32_8, c32_8, c(64, 8, 2048), 128, "menmpc74xx.men", 7,
                        opts_74xx, onchip_7xx, hard_bus_comparator, "mpc74xx", 228, simc_altivec),
};

}  // namespace

// --- the CPU list ---------------------------------------------------------------------
// Keyword, alias, wire code, model group, display name (a ten-character
// field is taken as it is, a shorter name is centred), processor version.
constexpr cpu_entry cpu_entries[cpu_entry_count] = {
    {"401GF", "PPC401GF", 1, g_401gf, "PPC401GF", 0},
    {"IOP480", nullptr, 32, g_iop480, "IOP480", 0},
    {"403GA", "PPC403GA", 2, g_403, "PPC403GA", 0x00200000},
    {"403GB", "PPC403GB", 3, g_403, "PPC403GB", 0},
    {"403GC", "PPC403GC", 4, g_403, "PPC403GC", 0},
    {"403GCX", "PPC403GCX", 48, g_403gcx, "PPC403GCX", 0x00201400},
    {"405A", "PPC405A", 72, g_405a, "PPC405A", 0},
    {"405B", "PPC405B", 73, g_405b, "PPC405B", 0},
    {"405C", "PPC405C", 74, g_405c, "PPC405C", 0},
    {"405D", "PPC405D", 75, g_405df, "PPC405D", 0},
    {"405E", "PPC405E", 76, g_405e, "PPC405E", 0},
    {"405F", "PPC405F", 77, g_405df, "PPC405F", 0},
    {"405CR", "PPC405CR", 50, g_405gp, "PPC405CR", 0x40110000},
    {"405GP", "PPC405GP", 49, g_405gp, "PPC405GP", 0x40110000},
    {"405GPR", "PPC405GPR", 53, g_405gpr, "PPC405GPR", 0x50910000},
    {"405EP", "PPC405EP", 57, g_405gpr, "PPC405EP", 0x51210000},
    {"405LP", "PPC405LP", 56, g_405gpr, "PPC405LP", 0},
    {"405PM", "PPC405PM", 55, g_405pm, "PPC405PM", 0},
    {"NPE405H", nullptr, 122, g_405gp, "NPE405H", 0},
    {"NPE405", "NPE405L", 52, g_405gp, "NPE405L", 0},
    {"STB02500", nullptr, 62, g_405gpr, "STB02500", 0},
    {"440A", "PPC440A", 78, g_440core, "PPC440A", 0},
    {"440G", "PPC440G", 63, g_440core, "PPC440G", 0},
    {"440EP", "PPC440EP", 121, g_440big, "PPC440EP", 0x42220000},
    {"440GP", "PPC440GP", 51, g_440, "PPC440GP", 0x40120000},
    {"440GX", "PPC440GX", 54, g_440big, "PPC440GX", 0x51B20000},
    {"440SP", "PPC440SP", 320, g_440big, "PPC440SP", 0},
    {"440SPE", "PPC440SPE", 321, g_440big, "PPC440SPE ", 0},
    {"505", "MPC505", 5, g_505, "MPC505", 0x00020000},
    {"509", "MPC509", 6, g_509, "MPC509", 0x00020000},
    {"533", "MPC533", 67, g_563, "MPC533", 0x00020000},
    {"534", "MPC534", 68, g_563, "MPC534", 0x00020000},
    {"535", "MPC535", 69, g_565, "MPC535", 0x00020000},
    {"536", "MPC536", 70, g_565, "MPC536", 0x00020000},
    {"553", "MPC553", 7, g_553, "MPC553", 0x00020000},
    {"555", "MPC555", 8, g_555, "MPC555", 0x00020000},
    {"556", "MPC556", 27, g_555, "MPC556", 0x00020000},
    {"561", "MPC561", 34, g_561, "MPC561", 0x00020000},
    {"562", "MPC562", 31, g_561, "MPC562", 0x00020000},
    {"563", "MPC563", 35, g_563, "MPC563", 0x00020000},
    {"564", "MPC564", 36, g_563, "MPC564", 0x00020000},
    {"565", "MPC565", 28, g_565, "MPC565", 0x00020000},
    {"566", "MPC566", 33, g_565, "MPC566", 0x00020000},
    {"5100", "MGT5100", 113, g_5100, "MGT5100", 0},
    {"5200", "MPC5200", 114, g_5200, "MPC5200", 0x80820000},
    {"55XX", "MPC55XX", 175, g_55xx, "MPC55XX", 0},
    {"5533", "MPC5533", 163, g_5533, "MPC5533", 0},
    {"5534", "MPC5534", 162, g_5534, "MPC5534", 0},
    {"5553", "MPC5553", 161, g_5553, "MPC5553", 0x81170000},
    {"5554", "MPC5554", 160, g_55xx, " MPC5554  ", 0x81170000},
    {"5565", "MPC5565", 164, g_5565, "MPC5565", 0x81170000},
    {"5566", "MPC5566", 165, g_5566, "MPC5566", 0x81170000},
    {"5567", "MPC5567", 166, g_5565, "MPC5567", 0x81170000},
    {"801", "MPC801", 9, g_8xx_small, "MPC801", 0x00500000},
    {"821", "MPC821", 10, g_8xx, "MPC821", 0x00500000},
    {"823", "MPC823", 11, g_8xx_small, "MPC823", 0x00500000},
    {"823E", "MPC823E", 30, g_823e, "MPC823E", 0x00500000},
    {"850DC", "MPC850DC", 12, g_8xx_small, "MPC850DC", 0x00500000},
    {"850DE", "MPC850DE", 13, g_8xx_small, "MPC850DE", 0x00500000},
    {"850DH", "MPC850DH", 14, g_8xx_small, "MPC850DH", 0x00500000},
    {"850SE", "MPC850SE", 15, g_8xx_small, "MPC850SE", 0x00500000},
    {"850SAR", "MPC850SAR", 16, g_8xx_small, " MPC850SAR", 0x00500000},
    {"850SR", "MPC850SR", 120, g_8xx_small, "MPC850SR", 0x00500000},
    {"852T", "MPC852T", 47, g_8xx, "MPC852T", 0x00500000},
    {"855T", "MPC855T", 29, g_8xx, "MPC855T", 0x00500000},
    {"857DSL", "MPC857DSL", 45, g_8xx, "MPC857DSL", 0x00500000},
    {"857T", "MPC857T", 46, g_8xx, "MPC857T", 0x00500000},
    {"859DSL", "MPC859DSL", 43, g_8xx, "MPC859DSL", 0x00500000},
    {"859T", "MPC859T", 44, g_8xx, "MPC859T", 0x00500000},
    {"860", "MPC860", 17, g_8xx, "MPC860", 0x00500000},
    {"860EN", "MPC860EN", 18, g_8xx, "MPC860EN", 0x00500000},
    {"860MH", "MPC860MH", 19, g_8xx, "MPC860MH", 0x00500000},
    {"860P", "MPC860P", 25, g_8xx_large, "MPC860P", 0x00500000},
    {"860T", "MPC860T", 20, g_8xx, "MPC860T", 0x00500000},
    {"860DC", "MPC860DC", 21, g_8xx, "MPC860DC", 0x00500000},
    {"860DE", "MPC860DE", 22, g_8xx, "MPC860DE", 0x00500000},
    {"860DH", "MPC860DH", 23, g_8xx, "MPC860DH", 0x00500000},
    {"860DP", "MPC860DP", 26, g_8xx_large, "MPC860DP", 0x00500000},
    {"860SAR", "MPC860SAR", 24, g_8xx, "MPC860SAR", 0x00500000},
    {"862P", "MPC862P", 37, g_8xx_large, "MPC862P", 0x00500000},
    {"862T", "MPC862T", 38, g_8xx, "MPC862T", 0x00500000},
    {"862DP", "MPC862DP", 40, g_8xx_large, "MPC862DP", 0x00500000},
    {"862DT", "MPC862DT", 41, g_8xx, "MPC862DT", 0x00500000},
    {"862SR", "MPC862SR", 39, g_8xx, "MPC862SR", 0x00500000},
    {"866P", "MPC866P", 42, g_8xx_large, "MPC866P", 0x00500000},
    {"866T", "MPC866T", 432, g_8xx, "MPC866T", 0x00500000},
    {"870", "MPC870", 433, g_87x, "MPC870", 0x00500000},
    {"875", "MPC875", 434, g_87x, "MPC875", 0x00500000},
    {"880", "MPC880", 435, g_87x, "MPC880", 0x00500000},
    {"885", "MPC885", 436, g_87x, "MPC885", 0x00500000},
    {"8240", "MPC8240", 97, g_824x, "MPC8240", 0x00810000},
    {"8241", "MPC8241", 111, g_824x, "MPC8241", 0x80810000},
    {"8245", "MPC8245", 99, g_824x, "MPC8245", 0x80810000},
    {"8247", "MPC8247", 107, g_e300_82, "MPC8247", 0x80820000},
    {"8248", "MPC8248", 108, g_e300_82, "MPC8248", 0x80820000},
    {"8250", "MPC8250", 100, g_8250, "MPC8250", 0x00810000},
    {"8255", "MPC8255", 98, g_8255, "MPC8255", 0x00810000},
    {"8260", "MPC8260", 96, g_8260, "MPC8260", 0x00810000},
    {"8264", "MPC8264", 101, g_8260, "MPC8264", 0x00810000},
    {"8265", "MPC8265", 102, g_8260, "MPC8265", 0x00810000},
    {"8266", "MPC8266", 103, g_8260, "MPC8266", 0x00810000},
    {"8270", "MPC8270", 104, g_e300_82, "MPC8270", 0x80820000},
    {"8271", "MPC8271", 109, g_e300_82, "MPC8271", 0x80820000},
    {"8272", "MPC8272", 110, g_e300_82, "MPC8272", 0x80820000},
    {"8275", "MPC8275", 105, g_e300_82, "MPC8275", 0x80820000},
    {"8280", "MPC8280", 106, g_e300_82, "MPC8280", 0x80820000},
    {"8311", "MPC8311", 183, g_831x, "MPC8311", 0x80850000},
    {"8315", "MPC8315", 184, g_831x, "MPC8315", 0x80850000},
    {"8321", "MPC8321", 181, g_831x, "MPC8321", 0x80840000},
    {"8323", "MPC8323", 182, g_831x, "MPC8323", 0x80840000},
    {"8343", "MPC8343", 178, g_834x, "MPC8343", 0x80830000},
    {"8347", "MPC8347", 177, g_834x, "MPC8347", 0x80830000},
    {"8349", "MPC8349", 176, g_834x, "MPC8349", 0x80830000},
    {"8358", "MPC8358", 179, g_834x, "MPC8358", 0x80830000},
    {"8360", "MPC8360", 180, g_834x, "MPC8360", 0x80830000},
    {"85XX", "MPC85XX", 159, g_85xx, "MPC85XX", 0},
    {"8540", "MPC8540", 145, g_85xx, "MPC8540", 0x80200000},
    {"8541E", "MPC8541E", 146, g_85xx, "MPC8541E", 0x80200000},
    {"8548", "MPC8548", 148, g_8548, "MPC8548", 0x80210000},
    {"8555E", "MPC8555E", 147, g_85xx, "MPC8555E", 0x80200000},
    {"8560", "MPC8560", 144, g_85xx, "MPC8560", 0x80200000},
    {"603EX", "MPC603EX", 79, g_603_2, "MPC603EX", 0},
    {"603E1", "MPC603E1", 64, g_603_2, "MPC603E1", 0x00060000},
    {"603E3", "MPC603E3", 65, g_603_7, "MPC603E3", 0x00060000},
    {"603EV2", "MPC603EV2", 66, g_603_7, "MPC603EV2", 0x00070000},
    {"7X0", "MPC7X0", 95, g_7x0, "MPC7X0", 0x00080000},
    {"740", "MPC740", 95, g_7x0, "MPC740", 0x00080000},
    {"745", "MPC745", 93, g_745, "MPC745", 0x32000000},
    {"750A2", "MPC750A2", 81, g_7x0, "MPC750A2", 0x00080000},
    {"750A3", "MPC750A3", 82, g_7x0, "MPC750A3", 0x00080000},
    {"750L2", "MPC750L2", 83, g_7x0, "MPC750L2", 0x00080000},
    {"750L3", "MPC750L3", 84, g_7x0, "MPC750L3", 0x00080000},
    {"750CX", "MPC750CX", 85, g_750cx, "MPC750CX", 0x00082000},
    {"750FX", "MPC750FX", 86, g_750fx, "MPC750FX", 0x70000000},
    {"750GX", "MPC750GX", 87, g_750gx, "MPC750GX", 0x70020000},
    {"755", "MPC755", 94, g_745, "MPC755", 0x32000000},
    {"74XX", "MPC74XX", 143, g_74xx, "MPC74XX", 0},
    {"7400", "MPC7400", 128, g_7400, "MPC7400", 0x000C0000},
    {"7410", "MPC7410", 129, g_7410, "MPC7410", 0x800C0000},
    {"7441", "MPC7441", 132, g_7441, "MPC7441", 0x80000000},
    {"7445", "MPC7445", 134, g_7445, "MPC7445", 0x80010000},
    {"7447", "MPC7447", 136, g_7447, "MPC7447", 0x80020000},
    {"7447A", "MPC7447A", 137, g_7447a, "MPC7447A", 0x80030000},
    {"7448", "MPC7448", 138, g_7448, "MPC7448", 0x80040000},
    {"7450", "MPC7450", 130, g_7441, "MPC7450", 0x80000000},
    {"7451", "MPC7451", 131, g_7441, "MPC7451", 0x80000000},
    {"7455", "MPC7455", 133, g_7445, "MPC7455", 0x80010000},
    {"7457", "MPC7457", 135, g_7447, "MPC7457", 0x80020000},
};

namespace {

// Shared handler of all CPU keywords; the record that was matched tells which CPU is meant.
void cmd_cpu_record(const cmd_call& call) {
    // In the preview pass the arguments are only checked, so the CPU must not change yet. A device
    // that has no debugger behind it is passed over silently by the next test.
    if (args_end() == exec_preview) return;
    if (debugger_state* d = debugger_of(call.device)) system_cpu_select(*d, call.rec.value);
}

// Builds one command record at compile time. The alias may be null, as for the IOP480, and the
// code travels in the record's parameter, which lets one handler serve the whole list.
constexpr command_record cpu_record(const cpu_entry& e) {
    command_record r = cmd_command({e.keyword, e.alias}, cmd_cpu_record, "emu:sys.cpu").param(e.code);
    cmd_detail::derive_label(r.softkey, e.keyword, nullptr);
    return r;
}
template <size_t... I>
constexpr std::array<command_record, cpu_entry_count + 1> make_cpu_table(std::index_sequence<I...>) {
    // The pack expansion makes one record per list entry, in list order, and appends the end
    // record. Loops such as the one in cpu_list_text() rely on that end record to stop, hence the
    // size of cpu_entry_count + 1.
    return {cpu_record(cpu_entries[I])..., cmd_end()};
}
// cpu_entry_count must equal the number of entries written above: a smaller count fails to
// compile, while a larger one leaves empty entries whose keyword is null.
constexpr auto cpu_table = make_cpu_table(std::make_index_sequence<cpu_entry_count>{});

}  // namespace

const command_record* cpu_command_table() { return cpu_table.data(); }

// Linear search; the first match wins. The keywords 7X0 and 740 share code 95, so selecting 740
// finds the 7X0 entry and the descriptor shows MPC7X0. Both have the same group and version, so
// nothing but the name is affected. An unknown code gives null, which callers must test.
const cpu_entry* cpu_entry_of(uint32_t code) {
    for (const cpu_entry& e : cpu_entries)
        if (e.code == code) return &e;
    return nullptr;
}

namespace {

// Null for an unknown code. The result points into the constant table and stays valid for the
// whole run.
const cpu_group_row* group_of(uint32_t code) {
    const cpu_entry* e = cpu_entry_of(code);
    return e ? &groups[e->group] : nullptr;
}

// Ten characters of display name (a shorter name centred, one more blank
// to the left), then the family tag.
std::string descriptor_of(const cpu_entry& e, const cpu_group_row& g) {
    std::string name = e.display;
    // The odd blank goes to the left: MPC8560 has 7 characters, so left is (10 - 7 + 1) / 2 = 2
    // and one blank follows, while MPC860 gets two on either side. A ten-character entry such as "
    // MPC5554  " skips this and keeps its own placing. No name may be longer than ten, because the
    // name queries cut the descriptor at that column.
    if (name.size() < 10) {
        const size_t left = (10 - name.size() + 1) / 2;
        name = std::string(left, ' ') + name;
        name.resize(10, ' ');
    }
    return name + g.tag;
}

// The Option table: the records that depend on the CPU.
bool cpu_dependent(int o) { return !opts_always.has(o); }

}  // namespace

// Recomputes the validity of the CPU-dependent options from the CPU code, the profile flags and
// the back end flags. It must run after cpu_profile_select() has set p.flags, or the tests below
// would still see the previous CPU's family.
void cpu_option_validity(debugger_state& d) {
    const command_record* table = system_option_command_table();
    const uint32_t hw = d.backend.flags;
    const cpu_group_row* g = group_of(d.system.cpu_code);
    // With an unknown CPU code g stays null and only this base set applies, plus so_realtime on a
    // simulator.
    option_set valid = opts_always;
    if (g) valid = valid | g->options;
    const cpu_profile& p = d.cpu;
    // No group row sets the Nexus flags; they are among the bits that cpu_profile_select() may
    // keep from the cable. The family flag is tested as well, so a Nexus flag left from the cable
    // adds nothing to a CPU of another family. The removal is applied after the union and so also
    // strikes options of the CPU's own set.
    if (g && cpu_has(p, cff_56x_nexus) && cpu_has(p, cff_53x_55x_56x))
        valid = (valid | opts_56x_nexus_add).without({so_clockx2, so_etasfix, so_freezepin});
    if (g && cpu_has(p, cff_55xx_nexus) && cpu_has(p, cff_55xx)) valid = valid | opts_55xx_nexus_add;
    if (hw & bf_simulator) {
        valid.add(so_realtime);
        // The 55xx and 85xx are left out here because their own sets already contain so_dualport.
        if (g && !cpu_has(p, cff_55xx) && !cpu_has(p, cff_85xx)) valid.add(so_dualport);
        if (g && (cpu_has(p, cff_53x_55x_56x) || cpu_has(p, cff_55xx))) {
            valid.add(so_vectors);
            valid.add(so_extvectors);
            // The simulated probe's Nexus ports lose flow too: CTS closes
            // the gaps as on the probes'.
            valid.add(so_smarttrace);
        }
        // The simulated eight-pin Nexus port of the MPC53x/55x/56x sends
        // the compressed-code sync messages in either form.
        if (g && cpu_has(p, cff_53x_55x_56x)) valid.add(so_ptsm);
        // The simulated probe's Nexus ports (the message port and the
        // eight-pin port of the MPC53x/55x/56x) send data-trace messages.
        if (g && (cpu_has(p, cff_55xx) || cpu_has(p, cff_53x_55x_56x))) valid.add(so_dtm);
        // The simulated MPC55xx's message port also carries its DMA
        // engine's data trace.
        if (g && cpu_has(p, cff_55xx)) valid.add(so_dmadtm);
        if (g && cpu_has(p, cff_85xx)) valid.add(so_base);
    }
    // The record number is both the bit in the set and the position in the Option table, so the
    // enum and that table must keep the same order. Records in opts_always are not touched; for
    // the others 0 makes the record valid and 1 invalid, so a later CPU can reopen what an earlier
    // one closed.
    for (int o = 0; o < so_count; ++o)
        if (cpu_dependent(o)) cmd_table_set_invalid_at(table, o, valid.has(o) ? 0 : 1);
}

// Which mode and MemAccess keywords the hardware offers.
static void mode_keywords_by_hardware(debugger_state& d) {
    const uint32_t hw = d.backend.flags;
    const cpu_profile& p = d.cpu;
    // True for a probe with a controller or a debug module. A pure simulator has neither and so
    // starts with NODEBUG, GO and ATTACH locked.
    const bool debug_cable = hw & (bf_controller | bf_module);
    const bool nexus56x = cpu_has(p, cff_56x_nexus);
    bool nodebug = debug_cable && !nexus56x;
    // Both copy the value nodebug has at this point. The monitor module line below raises nodebug
    // and go but not attach, so this copy must stay ahead of it.
    bool go = nodebug, attach = nodebug;
    // Depends on the CPU rather than on the cable. An MPC860 on a debug cable gets NODEBUG, GO and
    // ATTACH with STANDBY locked; an MPC5554 on the same cable gets all four.
    bool standby = nexus56x || cpu_has(p, cff_55xx);
    if (hw & bf_monitor_module) nodebug = go = standby = true;
    if (hw & (bf_link_monitor | bf_ose)) go = attach = true;
    if (hw & (bf_gdb | bf_forward)) attach = true;
    const command_record* modes = system_mode_command_table();
    cmd_table_set_locked(modes, "NODEBUG", nodebug ? 0 : 1);
    cmd_table_set_locked(modes, "GO", go ? 0 : 1);
    cmd_table_set_locked(modes, "ATTACH", attach ? 0 : 1);
    cmd_table_set_locked(modes, "STANDBY", standby ? 0 : 1);
    // A negative cable type also opens this access, whatever the CPU. Nexus access, in contrast,
    // depends on the CPU flags alone.
    const bool cpu_access = cpu_has(p, cff_85xx) || d.system.cable_type < 0 ||
                            (hw & (bf_simulator | bf_forward | bf_ose));
    const bool nexus_access = cpu_has(p, cff_55xx) || nexus56x;
    const command_record* access = system_memaccess_command_table();
    cmd_table_set_invalid(access, "CPU", cpu_access ? 0 : 1);
    cmd_table_set_invalid(access, "NEXUS", nexus_access ? 0 : 1);
}

// Resets the CPU-dependent state and fills it from the group row. Since everything it accumulates
// is cleared first, repeated calls do not pile up bits. It also undoes what cpu_backend_hooks()
// changed, so the hooks have to run again afterwards. The result refers to d.cpu.descriptor and
// changes with the next selection.
const std::string& cpu_profile_select(debugger_state& d) {
    cpu_profile& p = d.cpu;
    system_settings& s = d.system;
    // Only the bits that describe the cable survive; the family bits of the previous CPU must go
    // before the new ones are ORed in.
    p.flags &= cff_from_cable;
    p.large_cache_8xx = p.subfamily_40x = p.e200_e500 = 0;
    p.l2cache = {};
    p.tlb_entries = 0;
    // The back end fields and the limits below are set to neutral values first, so that the early
    // return for an unknown CPU leaves nothing behind from the one before.
    d.core_backend.onchip = onchip_none;
    d.core_backend.hard = hard_none;
    d.core_backend.soft_remote = false;
    p.bp_feature_word = 0;
    p.window_group_mask = 3;
    p.processor_class = cpu_class_none;
    p.bus_width = 4;
    // Default for a CPU without an entry; a known CPU replaces it further down with the family
    // from its row.
    s.firmware_family = s.cable_type;
    const cpu_entry* e = cpu_entry_of(s.cpu_code);
    if (!e) {
        // Has the layout descriptor_of() produces: UNDEF centred in ten characters, then the tag.
        // The name queries therefore return UNDEF and undef without a special case.
        p.descriptor = "   UNDEF  undef";
        p.menu_file = "";
        p.icache = p.dcache = {};
        p.scan_length = 0;
        p.address_space_model = 0;
        p.image_class = 0;
        p.pvr = 0;
        // Also needed for an unknown CPU, since otherwise options and modes opened for the
        // previous one would stay available.
        cpu_option_validity(d);
        mode_keywords_by_hardware(d);
        return p.descriptor;
    }
    const cpu_group_row& g = groups[e->group];
    p.flags |= g.flags;
    p.large_cache_8xx = g.large_cache;
    p.subfamily_40x = g.subfamily;
    // 2 needs both the 36-bit and the 85xx flag, which only the 8548 row combines; the other 85xx
    // models and the 55xx rows give 1, and everything else 0.
    p.e200_e500 = (g.flags & cff_e200_e500) ? ((g.flags & cff_phys36) && (g.flags & cff_85xx) ? 2 : 1) : 0;
    p.icache = g.i;
    p.dcache = g.d;
    p.l2cache = g.l2;
    p.tlb_entries = g.tlb;
    p.menu_file = g.menu;
    // Zero is a real family, used by the 40x rows, so the test must be for zero or more and not
    // for nonzero.
    if (g.firmware >= 0) s.firmware_family = g.firmware;
    p.window_group_mask = g.mask;
    p.processor_class = g.pclass;
    p.address_space_model = g.aspace;
    p.bp_feature_word = g.bp_word;
    p.image_class = g.image;
    p.bus_width = g.bus;
    p.scan_length = g.scan;
    p.pvr = e->pvr;
    d.core_backend.onchip = g.onchip;
    // The hard comparators need the trace hardware that carries them; the
    // simulator's trace module carries the address pair of the PowerQUICC II
    // and MPC5xx/8xx modules, its analyser the bus comparator of the
    // 6xx-class probes.
    const bool simulated_pair = (d.backend.flags & bf_simulator) && (g.hard == hard_trace_pair_attr ||
                                                                     g.hard == hard_trace_pair ||
                                                                     g.hard == hard_bus_comparator);
    // The MPC5554 pod's emulation module carries the two hard channels of
    // the MPC55xx.
    const bool emulation_module = g.hard == hard_mpc55xx && onchip_mpc55xx_emulation_module(d);
    // The conditional operator binds weaker than ||, so any one of the three conditions lets the
    // row's value through. A simulated MPC55xx is not covered by simulated_pair and needs trace
    // hardware or the emulation module.
    d.core_backend.hard = d.trace_hardware || simulated_pair || emulation_module ? g.hard : hard_none;
    p.descriptor = descriptor_of(*cpu_entry_of(s.cpu_code), g);
    // Runs last together with the mode keywords, because both read the flags just stored in the
    // profile.
    cpu_option_validity(d);
    mode_keywords_by_hardware(d);
    return p.descriptor;
}

// Adapts the selected profile to the connected hardware and installs the back end. Feature bits
// are only ever added here; bits that no longer apply disappear when cpu_profile_select() rewrites
// the word. Running it twice on the same state gives the same result.
void cpu_backend_hooks(debugger_state& d) {
    const uint32_t hw = d.backend.flags;
    // OSE and GDB targets are driven through a remote agent, so the on-chip handler chosen from
    // the CPU row is dropped and the window mask replaced.
    if (hw & (bf_ose | bf_gdb)) {
        d.core_backend.soft_remote = true;
        d.core_backend.onchip = onchip_none;
        d.cpu.window_group_mask = (hw & bf_ose) ? 4099 : 19;
    }
    if (hw & bf_simulator) {
        // The simulated core carries its family's debug unit when the
        // simulator follows the CPU selection: the family's handler programs
        // it. A core without one gets the simulator's own data-breakpoint
        // check.
        const bool unit = d.services.configure_simulator != no_simulator;
        // With a configured simulator an MPC860 keeps onchip_mpc5xx and only a core whose handler
        // is onchip_none falls back. While configure_simulator is still the no_simulator
        // placeholder, every core falls back. The feature bit on the next line is added in both
        // cases.
        if (d.core_backend.onchip == onchip_none || !unit) d.core_backend.onchip = onchip_simulator;
        d.cpu.bp_feature_word |= bp_cap_data_with_range;
    }
    // Trace hardware that takes its trace actions from the core's
    // watchpoints takes those of the breakpoints too: the watchpoint a
    // breakpoint occupies drives the action.
    if (d.tronchip_services.trace_actions_from_watchpoints(d))
        d.cpu.bp_feature_word |= bpo_trace_enable | bpo_trace_on | bpo_trace_off | bpo_trace_trigger | bpo_bus_trigger;
    // The simulated MPC55xx Nexus unit takes data trace windows from the
    // breakpoints that enable the trace or trace data, and the simulated
    // trace hardware the trace actions of its watch-only comparators.
    if ((hw & bf_simulator) && cpu_has(d.cpu, cff_55xx))
        d.cpu.bp_feature_word |= bpo_trace_enable | bpo_trace_data | bpo_trace_on | bpo_trace_off | bpo_trace_trigger |
                                 bpo_bus_trigger;
    // The MPC565 emulation module traces data in its two windows and counts
    // the BusCount watchpoint's events on the emulator's event counter.
    if (d.core_backend.onchip == onchip_mpc5xx && onchip_mpc5xx_emulation_module(d))
        d.cpu.bp_feature_word |= bpo_trace_enable | bpo_trace_data | bpo_bus_count;
    // The MPC5554 pod's emulation module traces data in its two windows
    // and counts the BusCount watchpoint's events on the emulator's event
    // counter.
    if (d.core_backend.onchip == onchip_mpc55xx && onchip_mpc55xx_emulation_module(d))
        d.cpu.bp_feature_word |= bpo_trace_enable | bpo_trace_data | bpo_bus_count;
    // Behind a probe with a controller the probe's event counter counts the
    // trace port's signals: BusCount on a watchpoint of the MPC5xx/8xx and
    // MPC55xx cores counts that watchpoint's events there.
    if ((hw & bf_controller) && !(hw & bf_ice) &&
        (d.core_backend.onchip == onchip_mpc5xx || d.core_backend.onchip == onchip_mpc55xx))
        d.cpu.bp_feature_word |= bpo_bus_count;
    // Has to come last, when the handler kinds and the feature word have reached their final
    // values.
    core_backend_install(d);
}

// Chooses the instruction written for a software breakpoint, as a word and as bytes in target
// memory order. It reads CPU flags and options, so the profile must already be filled.
void soft_breakpoint_pattern_set(debugger_state& d) {
    cpu_profile& p = d.cpu;
    uint32_t w = 0x7FE00008u;  // tw 31,0,0: the trap
    // With NOTRAP on, the breakpoint is an instruction word other than the trap: all zeros for the
    // 4xx, 5xx, 8xx and 55xx families, all ones for the other cores and for an undefined CPU.
    if (sys_on(d.system, so_notrap))
        w = (cpu_has(p, cff_5xx) || cpu_has(p, cff_8xx) || cpu_has(p, cff_4xx) || cpu_has(p, cff_55xx)) ? 0u
                                                                                                          : 0xFFFFFFFFu;
    p.soft_bp_pattern_word = w;
    const bool le = sys_on(d.system, so_littleend) || sys_on(d.system, so_ppclittleend);
    // For the trap word the big-endian shifts 24, 16, 8, 0 give 7F E0 00 08, and the little-endian
    // shifts 0, 8, 16, 24 give 08 00 E0 7F. Either of the two little-endian options selects the
    // reversed order.
    for (int i = 0; i < 4; ++i) p.soft_bp_pattern[i] = uint8_t(w >> (le ? 8 * i : 24 - 8 * i));
}

// For changes of settings under the same CPU: it renews the breakpoint pattern and the hooks but
// does not select again. Feature bits from an earlier hardware state therefore stay until the next
// cpu_profile_select().
void cpu_settings_refresh(debugger_state& d) {
    soft_breakpoint_pattern_set(d);
    cpu_backend_hooks(d);
}

// The complete sequence for a new CPU. The order matters: selection fills the profile, the image
// choice and the hooks build on it, and the simulator gets the finished values. The returned
// descriptor is a reference into d.cpu.
const std::string& cpu_setup(debugger_state& d) {
    ++d.cpu.setups;
    probe_image_preselect(d);
    // Cleared before the selection, which stores the class of the new CPU for the image choice
    // further down.
    d.cpu.image_class = 0;
    // The CPU-dependent multicore values; the TAPs of the chain unset.
    d.system.multicore.hidden[mch_debugtap] = 255;
    // 255 marks a TAP position as unset, so chain positions of the previous CPU do not carry over.
    d.system.multicore.hidden[mch_etbtap] = 255;
    d.system.multicore.hidden[mch_slavetap] = 255;
    d.cpu.tlb_entries = 0;
    d.cpu.l2cache = {};
    cpu_profile_select(d);
    cpu_profile_select(d);
    // Must follow the selection, because image_class is only known then.
    probe_image_choose_by_class(d);
    // The debug cable's probes release a SYnch go together.
    synch_state& sy = synch();
    // The synch state is shared, and kind 1 is the value this function owns. Without a debug
    // module only a 1 is taken back; any other kind set elsewhere is left alone.
    if (d.backend.flags & bf_module) sy.hardware_kind = 1;
    else if (sy.hardware_kind == 1) sy.hardware_kind = 0;
    // Must follow the last selection, which has just reset soft_remote, the handler and the
    // feature word.
    cpu_backend_hooks(d);
    // The simulator follows the selection.
    simulator_setup sim;
    // The code may be unknown; then core_flags keeps its default and the handler passed on is
    // onchip_none.
    const cpu_entry* e = cpu_entry_of(d.system.cpu_code);
    if (e) sim.core_flags = groups[e->group].sim;
    sim.little_endian = sys_on(d.system, so_littleend) || sys_on(d.system, so_ppclittleend);
    sim.pvr = d.cpu.pvr;
    sim.dismode = d.system.dismode;
    // Taken from the group row and not from d.core_backend.onchip, because the hooks may already
    // have replaced that with onchip_simulator or onchip_none. The simulator has to know the unit
    // the core really has.
    sim.onchip = e ? uint8_t(groups[e->group].onchip) : uint8_t(onchip_none);
    // Called whatever the back end is, so the service pointer must never be null; no_simulator
    // stands in when there is none.
    d.services.configure_simulator(d, sim);
    return d.cpu.descriptor;
}

// Builds the comma-separated list of selectable CPU names. The text lives in d.cpu.list_text, so
// the returned reference changes with the next call.
const std::string& cpu_list_text(debugger_state& d) {
    std::string& out = d.cpu.list_text;
    out.clear();
    bool overflow = false;
    for (const command_record* r = cpu_command_table(); !r->at_end(); ++r) {
        // Leaves out records that are inactive, hidden from the softkeys or without a label, so
        // the list shows what a user could pick.
        if (cmd_inactive(*r) || (cmd_flags(*r) & cf_no_softkey) || !cmd_record_labelled(*r)) continue;
        // Falls back to the abbreviation when the full name is null or empty. Blanks in front are
        // skipped and the name ends at the next blank, which drops any padding.
        const char* name = r->full_name && *r->full_name ? r->full_name : r->abbrev;
        while (*name == ' ') ++name;
        size_t n = 0;
        while (name[n] && name[n] != ' ') ++n;
        // The extra 1 counts the comma, so a name is added whole or not at all. The loop stops at
        // the first name that does not fit, even if a shorter one follows, which keeps the result
        // an unbroken beginning of the list.
        if (out.size() + n + 1 > cpu_list_text_max) {
            overflow = true;
            break;
        }
        out.append(name, n);
        out += ',';
    }
    // Drops the comma after the last name. The test is needed because pop_back() on an empty
    // string is undefined.
    if (!out.empty()) out.pop_back();
    // The shortened list is still returned; the warning is the only sign that names are missing.
    if (overflow) msg_show_warning("!!cpu list overflow");
    return out;
}

// Takes the ten-character name field of the descriptor and removes its blanks: "  MPC860  860"
// gives MPC860.
std::string cpu_get_display_name(const debugger_state& d) {
    std::string s = d.cpu.descriptor.substr(0, 10);
    std::string out;
    for (char ch : s)
        if (ch != ' ') out += ch;
    return out;
}

std::string cpu_get_short_name(const debugger_state& d) {
    // Without this test substr(10) would throw for a descriptor shorter than ten characters, such
    // as the empty one before the first selection.
    if (d.cpu.descriptor.size() <= 10) return "";
    // The tag is whatever follows the name field, up to the first blank if there is one: "  MPC860
    // 860" gives 860. Models of one group share it, so it names the family and not the exact CPU.
    std::string tag = d.cpu.descriptor.substr(10);
    const size_t blank = tag.find(' ');
    return blank == std::string::npos ? tag : tag.substr(0, blank);
}

// Looks at the group's simulator bits through the CPU code, so it does not depend on the profile
// having been filled. Only the MPC55xx rows carry this bit; an unknown CPU gives false.
bool cpu_has_vle(const debugger_state& d) {
    const cpu_entry* e = cpu_entry_of(d.system.cpu_code);
    return e && (groups[e->group].sim & simc_vle) != 0;
}

// Works like cpu_has_vle(); the bit is set in the MPC55xx and the 85xx rows.
bool cpu_has_spe(const debugger_state& d) {
    const cpu_entry* e = cpu_entry_of(d.system.cpu_code);
    return e && (groups[e->group].sim & simc_spe) != 0;
}

// Returns the flash layout of the selected CPU and, if the pointer is not null, its part number.
// CPUs without a case get cof_none and 0, so the caller's variable is always written.
uint8_t cpu_onchip_flash(const debugger_state& d, uint16_t* part_number) {
    const cpu_entry* e = cpu_entry_of(d.system.cpu_code);
    uint8_t layout = cof_none;
    uint16_t part = 0;
    // 0xFF stands for an unknown CPU and matches no group. The choice goes by group and not by
    // model, so the MPC533 and MPC534 report the same flash as the MPC563, while the MPC561 and
    // MPC562 fall to the default.
    switch (e ? e->group : 0xFF) {
    case g_553: layout = cof_cmf_one, part = 0x3020; break;
    case g_555: layout = cof_cmf_two, part = 0x3030; break;
    case g_563: layout = cof_uc3f_one, part = 0x3040; break;
    case g_565: layout = cof_uc3f_two, part = 0x3050; break;
    default: break;
    }
    if (part_number) *part_number = part;
    return layout;
}

}  // namespace ksx
