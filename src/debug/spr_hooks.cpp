#include "debug/spr_hooks.h"

#include "base/bytes.h"
#include "debug/address_classes.h"
#include "debug/cache_access.h"
#include "debug/cache_model.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "debug/target_memory.h"

namespace ksx {
namespace {

// The cores an entry applies to.
enum spr_core : uint8_t { sc_all, sc_booke, sc_altivec, sc_4xx_booke, sc_4xx, sc_4xx_not_440 };

struct spr_entry {
    uint16_t spr;
    int16_t entry;
    uint8_t cores;
};

// SPR, register-file entry, cores. PID and ESR differ by core (below).
constexpr spr_entry spr_table[] = {
    {0, 34, sc_all},       {1, 38, sc_all},        {8, 36, sc_all},       {9, 37, sc_all},
    {18, 52, sc_all},      {19, 53, sc_all},       {26, 44, sc_all},      {27, 45, sc_all},
    {58, 46, sc_all},      {59, 47, sc_all},       {60, 56, sc_all},      {61, 57, sc_booke},
    {63, 58, sc_booke},    {272, 40, sc_all},      {273, 41, sc_all},     {274, 42, sc_all},
    {275, 43, sc_all},     {276, 64, sc_all},      {277, 65, sc_all},     {278, 66, sc_all},
    {279, 67, sc_all},     {340, 77, sc_booke},    {512, 294, sc_booke},  {570, 72, sc_booke},
    {571, 73, sc_booke},   {572, 52, sc_booke},    {573, 53, sc_booke},   {633, 75, sc_booke},
    {634, 76, sc_booke},   {981, 57, sc_4xx_booke}, {982, 58, sc_4xx},    {990, 46, sc_4xx_not_440},
    {991, 47, sc_4xx_not_440}, {3080, 34, sc_all}, {3081, 156, sc_all},  {3082, 35, sc_all},
    {3083, 33, sc_all},    {3084, 291, sc_altivec},
};

bool booke_family(const cpu_profile& p) { return cpu_has(p, cff_440 | cff_e200_e500 | cff_55xx | cff_85xx); }

bool applies(const cpu_profile& p, uint8_t cores) {
    switch (cores) {
    case sc_booke: return booke_family(p);
    case sc_altivec: return cpu_has(p, cff_74xx);
    case sc_4xx_booke: return cpu_has(p, cff_4xx) || booke_family(p);
    case sc_4xx: return cpu_has(p, cff_4xx);
    case sc_4xx_not_440: return cpu_has(p, cff_4xx) && !cpu_has(p, cff_440);
    default: return true;
    }
}

bool spr_class(const address_value& a) { return (a.mode & acc_class_part & ~acc_variants) == class_spr; }

// The cache-control registers: a write can enable, disable or invalidate a
// cache, so the host images of the caches no longer hold what the core has.
enum cache_control_spr : uint16_t {
    ccs_ic_cst = 560,   // MPC8xx
    ccs_dc_cst = 568,   // MPC8xx
    ccs_hid0 = 1008,    // 6xx class
    ccs_l1csr0 = 1010,  // e200, e500
    ccs_l1csr1 = 1011,  // e500
    ccs_l2cr = 1017,    // 6xx class
    ccs_l3cr = 1018,    // MPC74xx
};

bool cache_control_register(const cpu_profile& p, uint32_t spr) {
    if (cpu_has(p, cff_8xx)) return spr == ccs_ic_cst || spr == ccs_dc_cst;
    if (cpu_has(p, cff_e200_e500)) return spr == ccs_l1csr0 || spr == ccs_l1csr1;
    if (cpu_has(p, cff_74xx) && spr == ccs_l3cr) return true;
    if (cpu_has(p, cff_ext_clock | cff_e300)) return spr == ccs_hid0 || spr == ccs_l2cr;
    return false;
}

// Registers whose writes the register file follows (the write still goes
// to the target; their reads are the target's): DEC, the internal memory
// map register, on the cores whose probe words 55 and 62 stand in entries
// 80 and 81 the registers 1008 and 1010, and on the PPC4xx DCCR and ICCR.
inline constexpr int file_immr = 63;  // the internal memory map register (MPC8xx)

int written_file_entry(const cpu_profile& p, uint32_t spr) {
    switch (spr) {
    case 22: return regw::dec;
    case 638: return file_immr;
    case 1008: return cpu_has(p, cff_e200_e500 | cff_85xx | cff_55xx) ? regw::probe_word_55 : -1;
    case 1010: return cpu_has(p, cff_e200_e500 | cff_85xx | cff_55xx) ? regw::probe_word_62 : -1;
    case 1018: return cpu_has(p, cff_4xx) ? regw::cache_config : -1;
    case 1019: return cpu_has(p, cff_4xx) ? regw::mmu_config : -1;
    default: return -1;
    }
}

}  // namespace

int spr_file_entry(const debugger_state& d, uint32_t spr) {
    const cpu_profile& p = d.cpu;
    if (spr == 48) return booke_family(p) ? 74 : 70;                  // PID
    if (spr == 256 && booke_family(p)) return 68;                     // USPRG0
    if (spr == 256 && cpu_has(p, cff_74xx)) return 290;        // VRSAVE
    if (spr == 980 && (cpu_has(p, cff_4xx) || booke_family(p))) return cpu_has(p, cff_440) || booke_family(p) ? 56 : 57;  // ESR
    for (const spr_entry& e : spr_table)
        if (e.spr == spr) return applies(p, e.cores) ? e.entry : -1;
    return -1;
}

int spr_space_read(debugger_state& d, const address_value& a, uint8_t* out, uint32_t length, int width) {
    if (!spr_class(a)) return cache_aware_read(d, a, out, length, width);
    if ((a.offset & 3) || length == 0 || length > 4) return 0;
    const uint32_t* w = d.registers.words;
    if (w[regw::valid] != 1) return 0;
    const int entry = spr_file_entry(d, a.offset / 4);
    if (entry < 0) return 0;
    uint8_t bytes[4];
    if (target_byte_order(d) == 1) put_u32le(bytes, w[entry]);
    else put_u32be(bytes, w[entry]);
    for (uint32_t i = 0; i < length; ++i) out[i] = bytes[i];
    return link_result_done;
}

namespace {

// The registers a replay answers, and their register-file entries (-1: one
// the replay never knows).
struct replay_spr {
    uint16_t spr;
    int16_t entry;
};
constexpr replay_spr replay_sprs[] = {
    {624, 83}, {625, 84}, {626, 85}, {627, 86}, {628, 79}, {631, 87}, {799, -1}, {1008, 80}, {1010, 81},
};

}  // namespace

int spr_replay_read(const debugger_state& d, const address_value& a, const uint32_t* words, const uint32_t* known,
                    uint8_t* out, uint32_t length) {
    if (!spr_class(a) || !booke_family(d.cpu) || (a.offset & 3) || length == 0 || length > 4) return 0;
    for (const replay_spr& r : replay_sprs) {
        if (r.spr != a.offset / 4) continue;
        if (r.entry < 0 || known[r.entry] != 0xFFFFFFFFu) return emu_err_memory_not_valid;
        uint8_t bytes[4];
        if (target_byte_order(d) == 1) put_u32le(bytes, words[r.entry]);
        else put_u32be(bytes, words[r.entry]);
        for (uint32_t i = 0; i < length; ++i) out[i] = bytes[i];
        return link_result_done;
    }
    return 0;
}

int spr_space_write(debugger_state& d, const address_value& a, const uint8_t* data, uint32_t length, int width) {
    if (!spr_class(a)) return cache_aware_write(d, a, data, length, width);
    if ((a.offset & 3) || length < 4) return 0;
    int entry = spr_file_entry(d, a.offset / 4);
    if (entry < 0) entry = written_file_entry(d.cpu, a.offset / 4);
    if (entry >= 0) d.registers.words[entry] = target_byte_order(d) == 1 ? get_u32le(data) : get_u32be(data);
    if (cache_control_register(d.cpu, a.offset / 4)) cache_views_invalidate();
    return 0;  // the write still goes to the target
}

}  // namespace ksx
