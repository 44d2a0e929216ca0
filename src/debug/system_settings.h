// The SYStem settings: how the debugger reaches the target processor through
// its back-end. One record holds the processor, the cable clock, the memory
// and CPU access permissions, every SYStem.Option switch and value, the
// JTAG-chain (multicore) settings, the texts of external back-ends and the
// system mode. The SYStem commands write fields and then apply the settings
// (system_modes.h), which is the only way they reach the probe.
//
// The ON/OFF options are one array indexed by `sys_option`; their
// properties (keyword, alias, default, setter kind, help topic) are one table
// beside the enum. The valued options have fields of their own.
#pragma once
#include <cstdint>
#include <string>

#include "debug/emulator_system.h"

namespace ksx {

struct debugger_state;

// Every record of the SYStem.Option table, in table order: first the ON/OFF
// switches, then the valued options. The enum value is the record's index
// in the table.
enum sys_option : int {
    so_turbo,
    so_freezerun,
    so_freeze,
    so_dmalow,
    so_folding,
    so_icflush,
    so_icread,
    so_dcread,
    so_watchdog,
    so_notrap,
    so_clearbe,
    so_brknomsk,
    so_bus32,
    so_parity,
    so_ccomp,
    so_flowtrace,
    so_slowload,
    so_failsave,
    so_clockx2,
    so_littleend,
    so_nodata,
    so_dcfreeze,
    so_freezepin,
    so_slowreset,
    so_mmuspaces,
    so_btm,
    so_otm,
    so_dualport,
    so_etasfix,
    so_estcon,
    so_fasttrace,
    so_realtime,
    so_evtibreak,
    so_tristate,
    so_highmemory,
    so_ptm,
    so_qfm,
    so_ptsm,
    so_datatrace,
    so_notc,
    so_ppclittleend,
    so_htm,
    so_stall,
    so_wtm,
    so_imaskasm,
    so_imaskhll,
    so_cintdebug,
    so_etk,
    so_nodebugstop,
    so_nojtagrdy,
    so_rstout,
    so_on_off_count,
    // Valued options.
    so_resetmode = so_on_off_count,
    so_base,
    so_scratch,
    so_hook,
    so_ibus,
    so_siumcr,
    so_rasaddr,
    so_config,
    so_nexus,
    so_mcko,
    so_dtm,
    so_dmadtm,
    so_ip,
    so_rcs0width,
    so_rcs1width,
    so_rcs0base,
    so_rcs1base,
    so_dsisetup,
    so_dsosetup,
    so_memspeed,
    so_sdmux,
    so_smarttrace,
    so_dismode,
    so_gsi,
    so_keycode,
    so_vectors,
    so_extvectors,
    so_count,
    // The include record of the chip-select registers follows the options.
    so_chip_select_include = so_count,
};

// How an ON/OFF option is set.
enum sys_option_setter : uint8_t {
    sos_plain,  // store and apply
    sos_trace,  // apply, then resend the trace-port setup and recommit the breakpoints
};

struct sys_option_info {
    const char* keyword;  // as the table writes it (the mixed case gives the abbreviation)
    const char* abbrev;   // the shorter name also accepted, or null
    uint8_t default_on;
    sys_option_setter setter;
    const char* help;
};

// Memory access (MemAccess) and CPU access (CpuAccess) values.
enum mem_access_code : uint8_t { mem_access_cpu = 2, mem_access_denied = 3, mem_access_nexus = 4 };
enum cpu_access_code : uint8_t { cpu_access_denied = 0, cpu_access_enable = 1, cpu_access_nonstop = 2 };

// A setting given as AUTO.
inline constexpr uint32_t sys_auto = 0xFFFFFFFFu;
inline constexpr int sys_port_name_size = 80;
inline constexpr int sys_vectors_max = 64;
inline constexpr int sys_ext_vectors_max = 16;

// The chip-select registers of the trace hardware (the Option table's
// include record "other").
enum sys_chip_select : int {
    cs_cs0br, cs_cs1br, cs_cs2br, cs_cs3br, cs_cs4br, cs_cs5br, cs_cs6br, cs_cs7br,
    cs_csbtor, cs_csbtbar, cs_csbtsbor, cs_csbtsbbar, cs_cs0or, cs_cs1or, cs_cs1bar, cs_cs2or, cs_cs2bar,
    cs_cs3or, cs_cs3bar, cs_cs4or, cs_cs4bar, cs_cs5or, cs_cs5bar, cs_cs6or, cs_cs7or, cs_cs8or, cs_cs9or,
    cs_cs10or, cs_cs11or, cs_par,
    cs_count,
};
struct sys_chip_select_info {
    const char* keyword;
    uint32_t default_value;
    const char* help;
};

// Properties of the ON/OFF options, indexed by sys_option:
// keyword, abbreviation, default, setter, help topic
inline constexpr sys_option_info sys_option_table[so_on_off_count] = {
    {"TURBO", nullptr, 1, sos_plain, "+SYS_O_TURBO"},
    {"FREEZERUN", nullptr, 0, sos_plain, "+SYS_O_FREEZERUN"},
    {"FREEZE", "FREEZEBDM", 1, sos_plain, "+SYS_O_FREEZE"},
    {"DMALOW", nullptr, 0, sos_plain, "+SYS_O_DMALOW"},
    {"FOLDING", nullptr, 0, sos_plain, "+SYS_O_FOLDING"},
    {"ICFLUSH", "CFLUSH", 1, sos_plain, "+SYS_O_ICFLUSH"},
    {"ICREAD", nullptr, 0, sos_plain, "+SYS_O_ICREAD"},
    {"DCREAD", nullptr, 1, sos_plain, "+SYS_O_DCREAD"},
    {"WATCHDOG", nullptr, 0, sos_plain, "+SYS_O_WATCHDOG"},
    {"NOTRAP", nullptr, 0, sos_plain, "+SYS_O_NOTRAP"},
    {"CLEARBE", nullptr, 0, sos_plain, "+SYS_O_CLEARBE"},
    {"BRKNOMSK", nullptr, 0, sos_plain, "+SYS_O_BRKNOMSK"},
    {"BUS32", nullptr, 0, sos_plain, "+SYS_O_BUS32"},
    {"PARITY", nullptr, 1, sos_plain, "+SYS_O_PARITY"},
    {"CCOMP", nullptr, 0, sos_plain, "+SYS_O_CCOMP"},
    {"FLOWTRACE", "FT", 0, sos_plain, "+SYS_O_FT"},
    {"SLOWLOAD", nullptr, 0, sos_plain, "+SYS_O_SLOWLOAD"},
    {"FAILSAVE", nullptr, 0, sos_plain, "+SYS_O_FAILSAVE"},
    {"CLOCKX2", nullptr, 0, sos_plain, "+SYS_O_CLOCKX2"},
    {"LITTLEEND", "LE", 0, sos_plain, "+SYS_O_LE"},
    {"NODATA", nullptr, 0, sos_plain, "+SYS_O_NODATA"},
    {"DCFREEZE", nullptr, 1, sos_plain, "+SYS_O_DCFREEZE"},
    {"FREEZEPIN", "FP", 0, sos_plain, "+SYS_O_FP"},
    {"SLOWRESET", nullptr, 0, sos_plain, "+SYS_O_SLOWRESET"},
    {"MMUSPACES", "MMU", 0, sos_plain, "+SYS_O_MMU"},
    {"BTM", nullptr, 0, sos_trace, "+SYS_O_BTM"},
    {"OTM", nullptr, 0, sos_trace, "+SYS_O_OTM"},
    {"DUALPORT", nullptr, 0, sos_plain, "+SYS_O_DUALPORT"},
    {"ETASFIX", nullptr, 0, sos_plain, "+SYS_O_ETASFIX"},
    {"ESTCON", nullptr, 0, sos_plain, "+SYS_O_ESTCON"},
    {"FASTTRACE", nullptr, 0, sos_plain, "+SYS_O_FASTTRACE"},
    {"REALTIME", nullptr, 0, sos_plain, "+SYS_O_REALTIME"},
    {"EVTIBREAK", "EVTIB", 0, sos_trace, "+SYS_O_EVTIB"},
    {"TRISTATE", "TS", 0, sos_plain, "+SYS_O_TS"},
    {"HIGHMEMORY", "HM", 0, sos_plain, "+SYS_O_HM"},
    {"PTM", nullptr, 1, sos_trace, "+SYS_O_PTM"},
    {"QFM", nullptr, 0, sos_trace, "+SYS_O_QFM"},
    {"PTSM", nullptr, 1, sos_trace, "+SYS_O_PTSM"},
    {"DATATRACE", "DT", 0, sos_plain, "+SYS_O_DT"},
    {"NOTC", nullptr, 0, sos_plain, "+SYS_O_NOTC"},
    {"PPCLITTLEEND", "PPCLE", 0, sos_plain, "+SYS_O_PPCLE"},
    {"HTM", nullptr, 0, sos_trace, "+SYS_O_HTM"},
    {"STALL", nullptr, 0, sos_trace, "+SYS_O_STALL"},
    {"WTM", nullptr, 0, sos_trace, "+SYS_O_WTM"},
    {"IMASKASM", nullptr, 0, sos_plain, "+SYS_O_IMASKASM"},
    {"IMASKHLL", nullptr, 0, sos_plain, "+SYS_O_IMASKHLL"},
    {"CINTDEBUG", "CID", 0, sos_plain, "+SYS_O_CID"},
    {"ETK", nullptr, 0, sos_plain, "+SYS_O_ETK"},
    {"NODEBUGSTOP", "NDS", 0, sos_plain, "+SYS_O_NDS"},
    {"NOJTAGRDY", nullptr, 0, sos_plain, "+SYS_O_NJR"},
    {"RSTOUT", nullptr, 0, sos_plain, "+SYS_O_RSTOUT"},
};

inline constexpr sys_chip_select_info sys_chip_select_table[cs_count] = {
    {"CS0BR", 0, "bdmppc:+sys_o_cs850"},           {"CS1BR", 0, "bdmppc:+sys_o_cs850"},
    {"CS2BR", 0, "bdmppc:+sys_o_cs850"},           {"CS3BR", 0, "bdmppc:+sys_o_cs850"},
    {"CS4BR", 0, "bdmppc:+sys_o_cs850"},           {"CS5BR", 0, "bdmppc:+sys_o_cs850"},
    {"CS6BR", 0, "bdmppc:+sys_o_cs850"},           {"CS7BR", 0, "bdmppc:+sys_o_cs850"},
    {"CSBTOR", 0x9507A001u, "bdmppc:+sys_o_cs505"}, {"CSBTBAR", 0xFFF00000u, "bdmppc:+sys_o_cs505"},
    {"CSBTSBOR", 0, "bdmppc:+sys_o_cs505"},        {"CSBTSBBAR", 0, "bdmppc:+sys_o_cs505"},
    {"CS0OR", 0x1000, "bdmppc:+sys_o_cs505"},      {"CS1OR", 0, "bdmppc:+sys_o_cs505"},
    {"CS1BAR", 0, "bdmppc:+sys_o_cs505"},          {"CS2OR", 0, "bdmppc:+sys_o_cs505"},
    {"CS2BAR", 0, "bdmppc:+sys_o_cs505"},          {"CS3OR", 0, "bdmppc:+sys_o_cs505"},
    {"CS3BAR", 0, "bdmppc:+sys_o_cs505"},          {"CS4OR", 0, "bdmppc:+sys_o_cs505"},
    {"CS4BAR", 0, "bdmppc:+sys_o_cs505"},          {"CS5OR", 0, "bdmppc:+sys_o_cs505"},
    {"CS5BAR", 0, "bdmppc:+sys_o_cs505"},          {"CS6OR", 0, "bdmppc:+sys_o_cs505"},
    {"CS7OR", 0, "bdmppc:+sys_o_cs505"},           {"CS8OR", 0, "bdmppc:+sys_o_cs505"},
    {"CS9OR", 0, "bdmppc:+sys_o_cs505"},           {"CS10OR", 0, "bdmppc:+sys_o_cs505"},
    {"CS11OR", 0, "bdmppc:+sys_o_cs505"},          {"PAR", 0xFFFF0000u, "bdmppc:+sys_o_cs505"},
};


// The hidden chain and debug-port fields of SYStem.MultiCore.
enum sys_mc_hidden : int {
    mch_etbirpre, mch_etbirpost, mch_etbdrpre, mch_etbdrpost,
    mch_dapirpre, mch_dapirpost, mch_dapdrpre, mch_dapdrpost,
    mch_corebase, mch_etmbase, mch_htmbase, mch_etbbase, mch_tpiubase, mch_funnelbase,
    mch_etmfunnelport, mch_htmfunnelport, mch_corejtagport,
    mch_debugaccessport, mch_memoryaccessport, mch_jtagaccessport,
    mch_debugtap, mch_etbtap, mch_slavetap,
    mch_multitap,
    mch_count,
};

struct multicore_settings {
    uint32_t irpre = 0, irpost = 0, drpre = 0, drpost = 0;
    uint8_t tristate = 0;
    uint8_t slave = 0;
    uint8_t tapstate = 7;
    uint8_t tcklevel = 0;
    uint32_t core = 1;
    uint32_t chip = 1;
    std::string core_name;
    uint32_t hidden[mch_count] = {};
    // Derived before every settings block: TRISTATE with a core-use mask.
    bool tristate_active = false;
    // SYSTEM.USEMASK(): the cores this instance serves (all ones: not set).
    uint32_t use_mask = 0xFFFFFFFFu;
};

struct system_settings {
    // Identity.
    uint32_t cpu_code = 0;
    int firmware_family = 0;
    int cable_type = 0;             // from the probe: -9, -2, 0 to 8
    uint8_t cable_version = 0;
    int probe_kind = 0;
    // Access.
    uint8_t mem_access = mem_access_denied;
    uint8_t cpu_access = cpu_access_denied;
    uint8_t lock = 0;
    // Clock: a frequency in Hz or an EXT divider, and the clock mode.
    uint32_t clock = 1000000;
    uint8_t clock_mode = 0;
    // Texts of the external back-ends.
    char port_name[sys_port_name_size] = {};
    std::string gdi_config;
    std::string mdi_config;
    std::string process_name;
    uint32_t process_id = 0;
    // The GDB stub runs EPOC processes: the client attaches to, spawns and
    // detaches them by the process id and name (SYStem.APPControl).
    uint8_t app_control = 0;
    // ON/OFF options.
    uint8_t on_off[so_on_off_count] = {};
    // Valued options.
    uint8_t reset_mode = 0;
    uint32_t base = sys_auto;
    uint32_t current_base = 0;      // the internal-register base in use
    uint32_t current_base_2 = 0;    // the second word of request 63
    uint32_t scratch = sys_auto;
    uint32_t hook = 0;
    uint8_t ibus = 0;
    uint32_t siumcr = 0x400000;
    uint32_t rasaddr = 12;
    uint8_t config = 0;
    uint8_t nexus = 0;              // 1 MDO2/MDO4, 0 MDO8/MDO12
    uint8_t mcko = 2;
    uint8_t dtm = 0;
    uint8_t dmadtm = 0;
    uint8_t ip = 2;
    uint8_t rcs_width[2] = {8, 8};
    uint32_t rcs_base[2] = {0, 0};
    uint8_t dsi_setup = 0, dso_setup = 0, mem_speed = 0;
    uint8_t sdmux_geometry = 0, sdmux_bank = 0, sdmux_column = 0;
    uint8_t smart_trace = 1;
    uint8_t dismode = 0;
    uint8_t gsi = 0;
    uint32_t keycode = 0x4B535452u;
    int vector_count = 0;
    uint32_t vector_start[sys_vectors_max] = {}, vector_end[sys_vectors_max] = {};
    int ext_vector_count = 0;
    uint32_t ext_vector_start[sys_ext_vectors_max] = {}, ext_vector_end[sys_ext_vectors_max] = {};
    uint32_t chip_select[cs_count] = {};
    multicore_settings multicore;
    // The mode last asked for, and the StandBy-pending value.
    int mode = 0;
    int standby_pending = 0;
    // Values the trace hardware and the on-chip trigger settings own (sent
    // in the settings blocks; 0 until those parts set them).
    uint8_t runtime_trace_mode = 0;
    uint8_t tronchip_ton_break = 0;
    uint8_t tronchip_set_branch = 0;
    uint8_t tronchip_set_x = 0;
    uint32_t tronchip_stop_mask = 0;
    uint8_t vsync = 0;
    // The flow decoder's message parameter (16 with PTSM OFF, else 32).
    int flow_message_parameter = 32;
    // Derived by applying the settings.
    bool memory_denied = false;
    bool cpu_access_enabled = false;
    bool runtime_access = false;
    bool debug_pin = false;
    bool little_endian = false;
    bool vle_capable = false;
    // The trace-port values saved while the trace port is measured.
    uint8_t saved_btm = 0, saved_dtm = 0, saved_htm = 0;
    bool option_table_registered = false;
    // The in-circuit emulator line's own fields.
    emulator_line_settings emulator;
};

inline bool sys_on(const system_settings& s, sys_option o) { return s.on_off[o] != 0; }

// The defaults: the option tables' defaults, the clock, access and start-up
// CPU by cable type and hardware flags (the CPU only when `take_cable_cpu`).
void system_settings_defaults(debugger_state& d, bool take_cable_cpu);
// The CPU code the cable type or the hardware flags start with.
uint32_t system_startup_cpu(const debugger_state& d);

}  // namespace ksx
