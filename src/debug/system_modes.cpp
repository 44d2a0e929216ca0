/*
 * Turns the debugger's system settings into requests for the connected back-end and moves the
 * target between emulation modes. system_mode_change takes an active target down where needed,
 * applies the settings and calls system_mode_machine, which resets the shared target state, sends
 * the mode through send_mode and then fills in what that mode implies. The settings travel as a
 * block whose layout depends on the cable type, and the probe's answer can change the settings in
 * turn. Register write-back, stop reads, power watching and the multicore configuration rely on
 * the state the mode machine leaves in `debugger_state`.
 */
#include "debug/system_modes.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/bp_commit.h"
#include "debug/debugger_state.h"
#include "debug/emulator_system.h"
#include "debug/logic_images.h"
#include "debug/register_transfer.h"
#include "debug/run_control.h"
#include "debug/vco_trbus.h"
#include "debug/system_commands.h"

namespace ksx {
namespace {

// Back-ends that are probe modules of the second adapter family, or that
// answer the standard mode request without data.
constexpr uint32_t bf_adapter_group = bf_adapter_80 | bf_module | bf_adapter_1000 | bf_local_80000;
// The probes whose go and stop blocks carry R3, R4, LR, MSR and PC.
constexpr uint32_t bf_go_block_group = bf_adapter_80 | bf_module | bf_adapter_1000;
// These back-ends get two texts in a data area of fixed length, the interface text and the
// mdi_config text, plus the config byte in the header.
constexpr uint32_t bf_link_text_group = bf_local_40000 | bf_local_100000 | bf_link_dll;
// Probes that take the clock request 8 (besides the simulator).
constexpr uint32_t bf_clock_request = bf_adapter_80 | bf_module | bf_adapter_1000 | bf_local_80000;
// The reply a mode request accepts: the settings answer of the debug cable.
constexpr uint32_t mode_reply_accept = link_field::data + 160;
// Offsets in the mode request of the link back-ends.
constexpr size_t link_setting_byte = 19;
// Counted from the start of the record, not from the start of its data, unlike the first text,
// which begins at the data.
constexpr size_t second_text_offset = 400;
constexpr uint32_t link_text_data_length = 656;

// Looked up by mode. The first row is also the answer for a mode that is not listed, so Down has
// to stay first. The map column is read by the monitor module path only: 0 needs nothing, 8 waits
// for the target to stop. Up, Go and Attach send different probe codes but end in the same system
// state.
constexpr system_mode_row mode_rows[] = {
    // mode                        probe code  map  new state                     StandBy watch
    {mode_down, 0, 0, system_down, false},
    {mode_standby, 3, 3, system_standby, true},
    {mode_nodebug, 1, 3, system_nodebug, false},
    {mode_nodebug_from_standby, 1, 3, system_nodebug_from_standby, true},
    {mode_up, 8, 8, system_state_up, false},
    {mode_up_16, 16, 8, system_state_up, false},
    {mode_go, 2, 8, system_state_up, false},
    {mode_attach, 4, 8, system_state_up, false},
    {mode_down_for_cpu, 256, 0, system_down, false},
};

// Sends a record and collects its result; the record is free afterwards.
uint8_t send(debugger_state& d, link_request& r, request_length_word length, int header_length) {
    // A pending result means the answer is still to come, and link_request_finish collects it. Any
    // other result is final, and the record is released here by setting its code to 0.
    const uint8_t result = emu_request(d, r, length, header_length);
    if (result == link_result_pending) return link_request_finish(d, r);
    link_set_request_code(r, 0);
    return result;
}

// The result starts as pending, so a record that nobody answered cannot be mistaken for one that
// was done.
link_request& new_request(debugger_state& d, uint8_t code) {
    link_request& r = link_request_alloc(d);
    link_set_request_code(r, code);
    link_set_result(r, link_result_pending);
    return r;
}

bool is_40x_440(const cpu_profile& p) { return cpu_has(p, cff_4xx); }

// Gives 0, 1 or 2. The 561, 563 and 565 are tested before the wider 53x/55x/56x group because they
// can get 2, with so_ccomp on, where the group test would end in 0. A CPU outside these groups
// gets 1 as soon as so_icflush is on.
uint8_t icflush_mode(const debugger_state& d) {
    const cpu_profile& p = d.cpu;
    if (!sys_on(d.system, so_icflush)) return 0;
    if (cpu_has(p, cff_561) || cpu_has(p, cff_563) || cpu_has(p, cff_565))
        return sys_on(d.system, so_ccomp) ? 2 : 0;
    if (cpu_has(p, cff_53x_55x_56x)) return 0;
    return 1;
}

// The 8xx test comes first, and a CPU in neither family gives 0. The same byte goes into layout C
// twice, and option_bytes_fill adds it to the low bits of its second byte.
uint8_t family_byte(const cpu_profile& p) {
    if (cpu_has(p, cff_8xx)) return 1;
    if (cpu_has(p, cff_53x_55x_56x)) return 2;
    return 0;
}

// The two options are independent bits, so both switched on give 3.
uint8_t byte_order_bits(const system_settings& s) {
    return uint8_t((sys_on(s, so_littleend) ? 1 : 0) | (sys_on(s, so_ppclittleend) ? 2 : 0));
}

// Fills four bytes. The line length is sent in units of four, so a line of 32 becomes 8, and the
// number of sets is little endian: 128 sets are sent as 80 00.
void put_cache(uint8_t* at, const cache_geometry& c) {
    at[0] = uint8_t(c.line / 4);
    at[1] = c.ways;
    put_u16le(at + 2, c.sets);
}

// Fills exactly 20 bytes. In layouts A and B the next field follows directly, at 40 and at 60, so
// a field added here would be overwritten or would shift the block.
void chain_fields(uint8_t* at, const multicore_settings& m) {
    put_u32le(at + 0, m.irpre);
    put_u32le(at + 4, m.irpost);
    put_u32le(at + 8, m.drpre);
    put_u32le(at + 12, m.drpost);
    at[16] = m.tristate;
    at[17] = m.tapstate;
    at[18] = m.tcklevel;
    at[19] = m.slave;
}

// The offsets are the format the probe reads and must not move. Clearing the block first makes
// every byte without an assignment go out as 0. The CPU code is cut to one byte here, while layout
// B sends 16 bits.
int build_layout_a(debugger_state& d, uint8_t* b) {
    const system_settings& s = d.system;
    const cpu_profile& p = d.cpu;
    std::memset(b, 0, layout_a_length);
    b[0] = uint8_t(s.cpu_code);
    // Each core flag has its own bit and several can be set together: a profile with cff_440 and
    // cff_440_big gives 0x28.
    b[1] = uint8_t((cpu_has(p, cff_401) ? 0x02 : 0) | (cpu_has(p, cff_405) ? 0x04 : 0) | (cpu_has(p, cff_440) ? 0x08 : 0) |
                   (cpu_has(p, cff_403gcx) ? 0x10 : 0) | (cpu_has(p, cff_440_big) ? 0x20 : 0));
    b[2] = s.mem_access;
    b[3] = cpu_has(p, cff_core_only) ? 1 : 0;
    b[4] = s.on_off[so_icflush];
    b[5] = s.on_off[so_icread];
    b[6] = s.on_off[so_dcread];
    b[7] = s.on_off[so_dcfreeze];
    put_u32le(b + 8, s.clock);
    b[12] = s.clock_mode;
    // The 405 and 440 get 0 here whatever the so_flowtrace option says.
    b[13] = (cpu_has(p, cff_405) || cpu_has(p, cff_440)) ? 0 : s.on_off[so_flowtrace];
    b[14] = s.tronchip_ton_break;
    b[15] = s.on_off[so_slowload];
    b[16] = s.on_off[so_turbo];
    b[17] = s.reset_mode;
    b[18] = s.on_off[so_notrap];
    b[19] = s.runtime_trace_mode;
    chain_fields(b + 20, s.multicore);
    b[40] = s.on_off[so_freeze];
    b[41] = s.on_off[so_freezerun];
    b[42] = s.on_off[so_folding];
    b[43] = s.on_off[so_dmalow];
    put_cache(b + 44, p.icache);
    put_cache(b + 48, p.dcache);
    b[52] = s.tronchip_set_branch;
    b[53] = s.tronchip_set_x;
    put_u16le(b + 54, 64);
    b[56] = s.cable_version;
    return layout_a_length;
}

// Unlike the other two layouts this one carries the CPU code in 16 bits and the base address at
// offset 16. probe_settings_accept reads both back from the same places, together with the clock
// at 8, so a change of these offsets has to be made in both functions.
int build_layout_b(debugger_state& d, uint8_t* b) {
    const system_settings& s = d.system;
    const cpu_profile& p = d.cpu;
    std::memset(b, 0, layout_b_length);
    put_u16le(b, uint16_t(s.cpu_code));
    b[2] = s.mem_access;
    b[4] = s.on_off[so_icflush];
    b[5] = s.on_off[so_bus32];
    b[6] = s.on_off[so_parity];
    put_u32le(b + 8, s.clock);
    b[12] = s.on_off[so_watchdog];
    b[13] = s.ip;
    b[14] = s.on_off[so_slowreset];
    b[15] = s.mem_speed;
    put_u32le(b + 16, s.base);
    b[20] = byte_order_bits(s);
    b[21] = s.on_off[so_icread];
    b[22] = s.on_off[so_dcread];
    b[23] = s.on_off[so_dcfreeze];
    put_cache(b + 24, p.icache);
    put_cache(b + 28, p.dcache);
    b[32] = s.runtime_trace_mode;
    b[33] = s.cable_version;
    b[34] = s.config;
    chain_fields(b + 40, s.multicore);
    put_cache(b + 60, p.l2cache);
    b[64] = s.on_off[so_btm];
    // `dtm` can hold more than on and off; the probe learns only whether it is nonzero.
    b[65] = s.dtm != 0 ? 1 : 0;
    b[66] = s.on_off[so_htm];
    b[67] = s.on_off[so_otm];
    b[68] = s.on_off[so_wtm];
    b[69] = s.on_off[so_stall];
    b[70] = s.mcko;
    // Inverted: the byte is 1 when `nexus` is not set.
    b[71] = s.nexus ? 0 : 1;
    b[72] = s.on_off[so_freeze];
    b[73] = s.on_off[so_notrap];
    b[74] = s.on_off[so_cintdebug];
    b[75] = uint8_t(s.on_off[so_etk] | (s.gsi << 4));
    // One byte for two settings, so_etk in bit 0 and `gsi` from bit 4 up: so_etk on with a gsi of
    // 2 gives 0x21.
    b[76] = s.on_off[so_nodebugstop];
    b[77] = s.on_off[so_nojtagrdy];
    b[78] = s.on_off[so_rstout];
    return layout_b_length;
}

// The layout for each cable type that settings_layout_of does not list. Byte 16 stays 0 in what is
// sent, so a nonzero value found there by probe_settings_accept was put in by the probe.
int build_layout_c(debugger_state& d, uint8_t* b) {
    const system_settings& s = d.system;
    const cpu_profile& p = d.cpu;
    std::memset(b, 0, layout_c_length);
    b[0] = uint8_t(s.cpu_code);
    b[1] = family_byte(p);
    b[2] = s.mem_access;
    put_u32le(b + 8, s.clock);
    b[44] = s.on_off[so_brknomsk];
    b[45] = s.on_off[so_watchdog];
    b[46] = icflush_mode(d);
    b[52] = s.vsync;
    b[55] = s.clock_mode;
    // The 505 and 509 are always loaded slowly, whatever so_slowload says. option_bytes_fill keeps
    // the same rule with the sense reversed.
    b[57] = (cpu_has(p, cff_505) || cpu_has(p, cff_509)) ? 1 : s.on_off[so_slowload];
    b[58] = s.on_off[so_failsave];
    b[59] = byte_order_bits(s);
    b[60] = family_byte(p);
    b[61] = s.dsi_setup;
    b[62] = s.dso_setup;
    b[63] = uint8_t((cpu_has(p, cff_561) ? 1 : 0) | (cpu_has(p, cff_563) ? 2 : 0));
    b[64] = s.on_off[so_tristate];
    b[65] = s.on_off[so_highmemory];
    put_u32le(b + 68, s.ibus);
    put_u32le(b + 72, s.tronchip_stop_mask);
    put_cache(b + 76, p.icache);
    put_cache(b + 80, p.dcache);
    b[85] = s.on_off[so_icread];
    b[86] = s.on_off[so_dcread];
    b[88] = s.cable_version;
    b[89] = s.on_off[so_freezepin];
    return layout_c_length;
}

// The standard mode request: the probe mode code, the run options, and the
// data the back-end takes.
uint8_t standard_mode_request(debugger_state& d, uint16_t probe_code) {
    // The flags are tested from the controller downwards and the first match decides which data is
    // sent. A back-end that matches none of them gets the mode code and the run options with a
    // data length of 0.
    const uint32_t hw = d.backend.flags;
    link_request& r = new_request(d, link_code_system_mode);
    link_set_mode_code(r, probe_code);
    run_options_fill(d, r);
    uint32_t data_length = 0;
    if (hw & bf_controller) {
        data_length = uint32_t(probe_settings_build(d, link_data(r)));
    } else if (hw & bf_ice) {
        // The in-circuit emulator takes its mode with its settings block.
        probe_code = emulator_probe_code(d, probe_code);
        // The code is set a second time because emulator_probe_code may have exchanged it. The
        // exchanged code is also the one reported to emulator_mode_taken at the end.
        link_set_mode_code(r, probe_code);
        emulator_settings_block(d, link_data(r));
        data_length = emulator_settings_block_size;
    } else if (hw & bf_adapter_group) {
        data_length = 0;
    } else if (hw & bf_link_text_group) {
        link_set_byte(r, link_setting_byte, d.system.config);
        std::memset(link_data(r), 0, link_text_data_length);
        const std::string& t = d.backend.interface_text;
        std::memcpy(link_data(r), t.data(), std::min<size_t>(t.size(), second_text_offset - 1));
        const std::string& t2 = d.system.mdi_config;
        // The text is cut so that at least one of the zero bytes from the clearing above remains
        // behind it inside the data length, which keeps it terminated.
        std::memcpy(r.bytes + second_text_offset, t2.data(),
                    std::min<size_t>(t2.size(), link_field::data + link_text_data_length - second_text_offset - 1));
        data_length = link_text_data_length;
    } else if (hw & bf_gdi) {
        const std::string& t = d.backend.interface_text;
        std::memcpy(link_data(r), t.c_str(), t.size() + 1);
        data_length = uint32_t(t.size() + 1);
    }
    const uint8_t result = emu_request(d, r, request_length(uint32_t(link_field::data) + data_length,
                                                            mode_reply_accept), run_options_length);
    uint8_t final_result = result;
    if (result == link_result_pending) final_result = link_request_finish(d, r);
    else link_set_request_code(r, 0);
    // The reply is read from a record that has already been released, so no other request may be
    // started between the answer and this point.
    if (final_result == link_result_done && (hw & bf_controller) && link_reply_data_length(r))
        probe_settings_accept(d, link_data(r));
    if (final_result == link_result_done && (hw & bf_ice)) emulator_reply_accept(d, r);
    // Told about failures too, with the last argument false, so the emulator's own idea of the
    // mode is updated either way.
    if (hw & bf_ice) emulator_mode_taken(d, probe_code, final_result == link_result_done);
    return final_result;
}

// Polls the monitor's status through the monitor link until the target
// stopped, for at most 500 ms; then asks for the state after the change.
uint8_t monitor_wait_stopped(debugger_state& d, bool through_monitor_link) {
    // Returns link_result_done on every path. Errors of the final state request are reported here,
    // so the caller need not handle them.
    const uint32_t start = d.services.ticks_ms();
    for (;;) {
        link_request& r = new_request(d, link_code_status);
        link_set_core_select(r, 0);
        link_set_request_option(r, 0);
        uint8_t result = through_monitor_link ? monitor_link_request(d, r, request_length(16, 148))
                                              : send(d, r, request_length(16, 148), 16);
        // A monitor that reports its own reset counts as having answered; the first data byte then
        // decides whether the target has stopped.
        if (result == emu_err_monitor_reset) result = link_result_done;
        if (result == link_result_done && link_data(r)[0] == 0) return result;
        // The unsigned difference stays right when the tick counter wraps: a start of 0xFFFFFFF0
        // and a current value of 0x10 give 32 ms. A failed status request does not end the loop,
        // it is simply repeated until the time is up.
        if (d.services.ticks_ms() - start > 500) break;
        d.services.sleep_ms(1);
    }
    // Reached only when the time ran out. A target seen stopped has already returned from inside
    // the loop.
    link_request& r = new_request(d, link_code_mode_state);
    uint8_t result = send(d, r, request_length(16), 16);
    if (result == emu_err_monitor_reset) result = link_result_done;
    if (result != link_result_done) {
        emu_set_error(d, result);
        emu_error_report(d);
    }
    return link_result_done;
}

// Sends the mode in the back-end's way; the result.
uint8_t send_mode(debugger_state& d, const system_mode_row& row, uint16_t probe_code) {
    // Three groups of back-ends have a way of their own and are tested first; the rest use
    // standard_mode_request.
    const uint32_t hw = d.backend.flags;
    if (hw & bf_monitor_module) {
        // The monitor module gets no mode request at all. The Down rows succeed at once, the
        // others need a known module, and only Up, Go and Attach, with map mode 8, wait for the
        // stop.
        if (row.map_mode == 0) return link_result_done;
        if (d.scan.monitor_module == module_none) {
            emu_set_error(d, emu_err_rom_mapping);
            emu_error_show(d);
            return emu_err_rom_mapping;
        }
        if (row.map_mode == 8) return monitor_wait_stopped(d, true);
        return link_result_done;
    }
    if (hw & bf_link_monitor) {
        link_request& r = new_request(d, link_code_system_mode);
        link_set_mode_code(r, probe_code);
        run_options_fill(d, r);
        const std::string t = system_connection_text(d);
        std::memcpy(link_data(r), t.c_str(), t.size() + 1);
        const target_handler& h = d.backend.installed;
        const request_length_word length = request_length(uint32_t(link_field::data + t.size() + 1), 16);
        // The installed handler is called directly, not through emu_request, and its result is
        // taken from the record. With no handler the result keeps the pending value from
        // new_request, and the query below is skipped.
        if (h.fn) h.fn(h.backend, r, length, d.backend.module_address);
        const uint8_t result = link_result(r);
        link_set_request_code(r, 0);
        if (result == link_result_done && probe_code != 0) {
            // Codes 1 and 2 belong to the two NoDebug rows and to Go, which poll the status in
            // monitor_wait_stopped. The other nonzero codes ask for the state once.
            if (probe_code != 1 && probe_code != 2) {
                link_request& q = new_request(d, link_code_mode_state);
                uint8_t state = send(d, q, request_length(16), 16);
                if (state == emu_err_monitor_reset) state = link_result_done;
                emu_set_error(d, state);
                if (state != link_result_done) emu_error_report(d);
            } else {
                monitor_wait_stopped(d, false);
            }
        }
        return link_result_done;
    }
    if (hw & (bf_ose | bf_gdb)) {
        link_request& r = new_request(d, link_code_system_mode);
        link_set_mode_code(r, probe_code);
        run_options_fill(d, r);
        const std::string t = system_connection_text(d);
        std::memcpy(link_data(r), t.c_str(), t.size() + 1);
        return send(d, r, request_length(16), run_options_length);
    }
    return standard_mode_request(d, probe_code);
}

// Register words the whole-file write sends, in order.
constexpr struct {
    // Both ends are included. The numbers 32, 39, 50, 51, 55 and 61 to 63 are left out, which
    // makes 70 registers for a full write.
    int first, last;
} write_ranges[] = {{0, 31}, {33, 38}, {40, 49}, {52, 54}, {56, 60}, {64, 77}};

// The register is addressed by its byte offset in the file, so register 40 becomes 160, and the
// value is sent big endian.
uint8_t register_write(debugger_state& d, int number, uint32_t value) {
    link_request& r = new_request(d, link_code_write_register);
    link_set_param(r, 1, uint32_t(number) * 4);
    link_set_param(r, 3, 4);
    put_u32be(link_data(r), value);
    uint32_t send_length = uint32_t(link_field::data) + 4;
    // The GDB client has no single write here: the record is filled with the register image, and
    // its length replaces that of the one value.
    if (d.backend.flags & bf_gdb) send_length = gdb_register_image_fill(d, r);
    const uint8_t result = send(d, r, request_length(send_length, 32), 32);
    // Remembered only after a successful write, so a failed one is tried again by the next
    // registers_write_back.
    if (result == link_result_done && number == regw::msr) d.last_written_msr = value;
    return result;
}

}  // namespace

// An unknown mode falls back to the first row, a plain Down with probe code 0.
const system_mode_row& system_mode_row_of(int mode) {
    for (const system_mode_row& r : mode_rows)
        if (r.mode == mode) return r;
    return mode_rows[0];
}

// Used both for building a block and for reading the answer, which keeps the two in the same
// format. -9 is the only negative type with layout B; the default covers the rest, including type
// -2, which has its own answer format.
settings_layout settings_layout_of(int cable_type) {
    switch (cable_type) {
        case 0:
        case 5: return layout_a;
        case 2:
        case 3:
        case 4:
        case 6:
        case 7:
        case 8:
        case -9: return layout_b;
        default: return layout_c;
    }
}

// --- settings blocks -------------------------------------------------------------------

int probe_settings_build(debugger_state& d, uint8_t* block) {
    // Building a block therefore also updates `tristate_active` and `ring.asynchronous`, which are
    // not part of the block itself. The return value is the length of the layout used, which
    // callers send as the data length.
    multicore_settings_derive(d);
    switch (settings_layout_of(d.system.cable_type)) {
        case layout_a: return build_layout_a(d, block);
        case layout_b: return build_layout_b(d, block);
        default: return build_layout_c(d, block);
    }
}

// The probe has the last word on some settings. Which fields are taken depends on the layout that
// was sent, so the cable type must not change between request and answer.
void probe_settings_accept(debugger_state& d, const uint8_t* b) {
    system_settings& s = d.system;
    const settings_layout layout = settings_layout_of(s.cable_type);
    if (layout == layout_b) {
        const uint16_t cpu = get_u16le(b);
        if (cpu != s.cpu_code) {
            // The probe found another CPU. Setup has to run before the family tests below, which
            // must look at the profile of the new CPU.
            s.cpu_code = cpu;
            cpu_setup(d);
            cpu_settings_refresh(d);
        }
        s.clock = get_u32le(b + 8);
        const cpu_profile& p = d.cpu;
        if (cpu_has(p, cff_8240_8266) || cpu_has(p, cff_52xx) || cpu_has(p, cff_e300) || cpu_has(p, cff_85xx) ||
            cpu_has(p, cff_55xx))
            s.current_base = get_u32le(b + 16);
        else
            s.current_base = s.base;
    } else if (layout == layout_c && s.cable_type == -2) {
        // The answer of this cable type can withdraw three message options together; the other
        // settings stay as they were.
        if (b[16] != 0) {
            s.on_off[so_ptm] = s.on_off[so_qfm] = s.on_off[so_ptsm] = 0;
            s.flow_message_parameter = 16;
        }
    } else if (s.clock_mode == 0) {
        // Layout A, and layout C with a cable type other than -2. The probe's clock is taken over
        // only when `clock_mode` is 0; in the other modes the user's value stands.
        s.clock = get_u32le(b + 8);
    }
    cpu_settings_refresh(d);
}

// Writes bytes 28 to 45 of the record and nothing else, so the header and data can be filled
// before or after it. The three control images go out with their high byte first, and the options
// are added to the first of them.
int run_options_fill(debugger_state& d, link_request& r) {
    const system_settings& s = d.system;
    const cpu_profile& p = d.cpu;
    const uint32_t* images = d.core_backend.debug_control_images;
    uint8_t* b = r.bytes;
    b[28] = vco_trbus().bus.out_break ? 1 : 0;
    b[29] = vco_trbus().bus.set_break ? 1 : 0;
    b[30] = d.runctl.counter_input;
    b[31] = d.target.system_state > system_state_access_from ? 1 : 0;
    uint8_t control = uint8_t(images[0] >> 24);
    control |= uint8_t((s.tronchip_set_x ? 0x02 : 0) | (s.tronchip_set_branch ? 0x04 : 0));
    // Run-time tracing sets 0x46, which includes the bits of set_x and set_branch, and leaves 0x80
    // alone. Without tracing 0x80 is added when ton_break is off. Example: an image of 0 with only
    // set_x on gives 0x02, 0x80 and, as so_notrap is off, 0x01, together 0x83.
    if (s.runtime_trace_mode) control |= 0x46;
    else if (!s.tronchip_ton_break) control |= 0x80;
    if (!sys_on(s, so_notrap)) control |= 0x01;
    b[32] = control;
    // The freeze bit sits in different places of the first control word: 0x00000001 for the 405
    // and 440, 0x00040000 for the other CPUs. Byte 33 and byte 35 each test for their own group,
    // so only one of them is set.
    const bool book = cpu_has(p, cff_405) || cpu_has(p, cff_440);
    b[33] = uint8_t((images[0] >> 16) | (!book && sys_on(s, so_freeze) ? 0x04 : 0));
    b[34] = uint8_t(images[0] >> 8);
    b[35] = uint8_t(images[0] | (book && sys_on(s, so_freeze) ? 0x01 : 0));
    b[36] = icflush_mode(d);
    b[37] = s.reset_mode;
    put_u32be(b + 38, images[1]);
    put_u32be(b + 42, images[2]);
    return run_options_length;
}

void option_bytes_fill(debugger_state& d, link_request& r) {
    const system_settings& s = d.system;
    const cpu_profile& p = d.cpu;
    uint8_t* b = r.bytes;
    // Inverted: turbo on is sent as 0.
    b[0] = sys_on(s, so_turbo) ? 0 : 1;
    // The watchdog goes to bit 7, little endian to bit 6, and the family byte fills the low bits:
    // both options on with an 8xx give 0xC1.
    b[1] = uint8_t((((sys_on(s, so_watchdog) ? 2 : 0) | (sys_on(s, so_littleend) ? 1 : 0)) << 6) + family_byte(p));
    // From here on bytes 2 to 5 mean different things for the 4xx family and for the other CPUs,
    // so both branches have to fill all four.
    if (is_40x_440(p)) {
        b[2] = uint8_t((s.cable_version << 4) + s.on_off[so_freeze]);
        b[3] = uint8_t(((cpu_has(p, cff_401) || cpu_has(p, cff_403)) && sys_on(s, so_flowtrace) ? 1 : 0) |
                       (s.on_off[so_notrap] << 1) | (cpu_has(p, cff_405) ? 4 : 0) | (cpu_has(p, cff_440) ? 8 : 0));
        b[4] = uint8_t(s.on_off[so_freezerun] << 1);
        // Folding is inverted: 0x40 is set when the option is off.
        b[5] = uint8_t(s.on_off[so_dmalow] | (s.on_off[so_freeze] << 1) | (sys_on(s, so_folding) ? 0 : 0x40));
    } else {
        b[2] = (!sys_on(s, so_slowload) && !cpu_has(p, cff_505) && !cpu_has(p, cff_509)) ? 1 : 0;
        b[3] = s.on_off[so_failsave];
        b[4] = s.on_off[so_brknomsk];
        b[5] = 0;
    }
}

constexpr int bdm_clock_settle_ms = 50;

void bdm_clock_send(debugger_state& d) {
    const system_settings& s = d.system;
    link_request& r = new_request(d, link_code_run_options);
    option_bytes_fill(d, r);
    run_options_fill(d, r);
    link_data(r)[0] = s.clock_mode;
    // Ten million divided by the clock, without the fraction: 1000000 gives 10, a clock above
    // 10000000 gives 0. A clock of 0 is sent as 0 to avoid a division by zero; the clock itself
    // follows in full.
    put_u16le(link_data(r) + 4, uint16_t(s.clock ? 10000000u / s.clock : 0));
    put_u32le(link_data(r) + 8, s.clock);
    const uint8_t result = send(d, r, request_length(156, run_options_length), run_options_length);
    if (result != link_result_done) {
        emu_set_error(d, result);
        emu_error_report(d);
    }
    // A probe's clock settles before the next request; the simulator has
    // no clock to wait for (this wait was a third of a start-up's time).
    if (!(d.backend.flags & bf_simulator)) d.services.sleep_ms(bdm_clock_settle_ms);
}

void emu_send_run_options(debugger_state& d) {
    if (!(d.backend.flags & (bf_controller | bf_module))) return;
    link_request& r = new_request(d, link_code_send_run_options);
    // Has to come first, because bytes 31 and 32 are replaced below with values that mean
    // something else in this request. The request ends after byte 32, so the run options behind it
    // are not sent.
    run_options_fill(d, r);
    // The users of run-time support: a benchmark, the trigger bus, the
    // RunTime windows.
    r.bytes[31] = uint8_t((d.runctl.benchmark_active ? 1 : 0) + (vco_trbus().bus.armed ? 1 : 0) +
                          (d.runctl.runtime_windows > 0 ? 1 : 0));
    r.bytes[32] = vco_trbus().bus.out_go ? 1 : 0;
    link_set_param(r, 1, d.runctl.counter_source_mask);
    const uint8_t result = send(d, r, request_length(33, 33), 33);
    if (result != link_result_done) {
        emu_set_error(d, result);
        emu_error_report(d);
    }
}

// --- applying the settings ---------------------------------------------------------------

void apply_system_settings(debugger_state& d) {
    // First derives the flags the rest of the debugger reads, then sends the settings in the
    // back-end's way. A change of a raw setting has no effect on the derived flags until this has
    // run.
    system_settings& s = d.system;
    const cpu_profile& p = d.cpu;
    const uint32_t hw = d.backend.flags;
    s.memory_denied = s.mem_access == mem_access_denied;
    s.cpu_access_enabled = s.cpu_access == cpu_access_enable;
    // Needs `memory_denied` from above, so the order of these lines matters.
    s.runtime_access = d.backend.runtime_access && !s.memory_denied;
    if (cpu_has(p, cff_8xx))
        s.debug_pin = !(s.siumcr & 0x400000) && !(s.siumcr & 0x200000) ? true : (s.siumcr & 0x180000) != 0;
    else
        s.debug_pin = false;
    s.little_endian = sys_on(s, so_littleend) || sys_on(s, so_ppclittleend);
    s.vle_capable = cpu_has(p, cff_55xx);
    // The address spaces of the symbols.
    int mode = 0, spaces = 0;
    // For models 1 and 2 so_ccomp decides, and the so_mmuspaces option is not looked at. Only the
    // other models ask for mode 3 through that option.
    if (p.address_space_model == 1) {
        mode = sys_on(s, so_ccomp) ? 2 : 0;
        spaces = 2;
    } else if (p.address_space_model == 2) {
        mode = sys_on(s, so_ccomp) ? 1 : 0;
        spaces = 1;
    } else {
        mode = sys_on(s, so_mmuspaces) ? 3 : 0;
    }
    // The service may take another mode than the one asked for. The option is then set from its
    // answer, so so_mmuspaces can switch on or off here without a command, for instance on when
    // the so_ccomp mode of model 1 is accepted.
    const int taken = d.services.address_space_model(d, mode, spaces);
    s.on_off[so_mmuspaces] = taken != 0 ? 1 : 0;
    cpu_settings_refresh(d);
    // The settings to the back-end.
    if (hw & bf_controller) {
        link_request& r = new_request(d, link_code_system_mode);
        // The mode request is reused with 0xFFFF where a mode change puts the probe code of its
        // row. The header is 16 bytes, so no run options are filled in.
        link_set_mode_code(r, 0xFFFF);
        const int n = probe_settings_build(d, link_data(r));
        const uint8_t result = emu_request(d, r, request_length(uint32_t(link_field::data) + uint32_t(n), 16 + 160), 16);
        uint8_t final_result = result;
        if (result == link_result_pending) final_result = link_request_finish(d, r);
        else link_set_request_code(r, 0);
        // The answer can replace the CPU code and the clock that were just sent, so callers must
        // read them again after this function.
        if (final_result == link_result_done && link_reply_data_length(r)) probe_settings_accept(d, link_data(r));
        if (final_result != link_result_done) {
            emu_set_error(d, final_result);
            emu_error_report(d);
        }
    } else if (hw & bf_gdi) {
        link_request& r = new_request(d, link_code_system_mode);
        link_set_mode_code(r, 0xFFFF);
        std::memset(link_data(r), 0, 8);
        send(d, r, request_length(uint32_t(link_field::data) + 8, 16), 16);
    } else if (hw & bf_monitor_module) {
        link_request& r = link_request_alloc(d);
        r.bytes[0] = 0;
    } else if (hw & (bf_clock_request | bf_simulator)) {
        bdm_clock_send(d);
    } else if (hw & bf_ice) {
        emulator_settings_send(d);
    }
}

// --- mode changes ----------------------------------------------------------------------------

int system_mode_change(debugger_state& d, int code) {
    ui_set_busy();
    d.run.flash_programming_off(d);
    // Both locks are dropped, so a lock does not outlast a mode change.
    d.system.lock = 0;
    d.backend.access_lock = false;
    probe_image_reload(d);
    if (d.target.system_state != system_down) {
        // The target is already up, so neither a request nor a settings update is sent. Only the
        // power watch is switched on and the state renamed.
        if (code == mode_standby || code == mode_up_from_standby) {
            d.target.standby_watch = true;
            d.target.system_state = system_up_from_standby;
            return link_result_done;
        }
        // A Down (also the one before a CPU change) is itself the way down:
        // a Down before it would raise SYSDOWN and send the mode request
        // twice. The in-circuit emulator goes from one emulation mode to
        // another in one request.
        if (code != mode_nodebug && code != mode_attach && (code & 0xFF) != 0 && !(d.backend.flags & bf_ice)) {
            // The result of this Down is not used; the pause gives the target time before the
            // settings and the next mode request arrive.
            system_mode_machine(d, mode_down);
            d.services.sleep_ms(200);
        }
    }
    // After the Down and before the mode request, so the new mode starts with the current
    // settings.
    apply_system_settings(d);
    if (code == mode_up_from_standby) {
        // Up first; once up, StandBy watches the power.
        const int result = system_mode_machine(d, mode_up);
        // The state is tested, not the result: when the Up did not reach a state with access, the
        // power watch stays off. mode_up_from_standby has no row in mode_rows, so it must be
        // handled here; passed on to the mode machine it would be taken as Down.
        if (d.target.system_state > system_state_access_from) {
            d.target.standby_watch = true;
            d.target.system_state = system_up_from_standby;
        }
        return result;
    }
    return system_mode_machine(d, code);
}

int system_up(debugger_state& d) { return system_mode_change(d, mode_up); }

void system_down_on_error(debugger_state& d) {
    // The Down can itself run into an error and lead back here. The flag ends that recursion at
    // the first level.
    if (d.down_in_progress) return;
    struct guard {
        bool& flag;
        explicit guard(bool& f) : flag(f) { flag = true; }
        // The destructor clears the flag however the scope is left, also by an exception. A flag
        // left set would block every later Down after an error.
        ~guard() { flag = false; }
    } g(d.down_in_progress);
    d.logic_image_loaded = false;
    system_mode_change(d, mode_down);
}

void system_enter_standby(debugger_state& d) {
    // Refuses while a Down is running as well, so the two cannot change the state under each
    // other. It goes straight to the mode machine, without a Down before it and without applying
    // the settings.
    if (d.standby_in_progress || d.down_in_progress) return;
    struct guard {
        bool& flag;
        explicit guard(bool& f) : flag(f) { flag = true; }
        ~guard() { flag = false; }
    } g(d.standby_in_progress);
    system_mode_machine(d, mode_standby);
}

void system_release_target(debugger_state& d) {
    // Back-ends without this request are passed over silently, and the result of the request is
    // not looked at.
    if (!(d.backend.flags & (bf_controller | bf_ice | bf_gdb | bf_forward | bf_module | bf_local_100000))) return;
    link_request& r = new_request(d, link_code_release_target);
    send(d, r, request_length(16, 16), 16);
}

int mode_change_hook(debugger_state&) { return 0; }

int soft_breakpoint_cache_check(debugger_state& d, bool soft_breakpoints_set) {
    const cpu_profile& p = d.cpu;
    const bool family = cpu_has(p, cff_8xx) || cpu_has(p, cff_5xx) || cpu_has(p, cff_4xx);
    // A software breakpoint replaces an instruction in memory, and a CPU that still has the old
    // one in its cache would run past it. These families therefore need so_icflush on and
    // so_icread off; so_icflush on with so_icread also on is refused.
    if (family && soft_breakpoints_set && !(sys_on(d.system, so_icflush) && !sys_on(d.system, so_icread))) {
        msg_show_error_stop_script("#emu_nosoftbpp");
        return -1;
    }
    return 0;
}

// --- the mode state machine -------------------------------------------------------------------

int system_mode_machine(debugger_state& d, int mode) {
    // The state is set to Down and stopped before anything is sent, so an abort or a user break on
    // the way leaves no trace of the old mode. The state from the table is entered only once the
    // request has been accepted.
    target_state& t = d.target;
    const uint32_t hw = d.backend.flags;
    const uint32_t deadline = d.services.ticks_ms() + mode_reset_wait_ms;
    // Reset the state.
    d.run.mmu_views_refresh(d);
    register_images_invalidate(d.registers);
    t.run_state = run_stopped;
    t.system_state = system_down;
    d.stop_word = 0;
    // The stop's bookkeeping: the hit flags, the breakpoint and the text.
    d.runctl.bp_hit = d.runctl.data_bp_hit = false;
    d.runctl.stop_message.clear();
    d.bp.hit = nullptr;
    register_file_reset_defaults(d.registers);
    t.registers_in_sync = false;
    t.not_yet_run = true;
    t.standby_watch = false;
    t.reset_values_pending = false;
    d.core_backend.onchip_programmed = -1;
    const system_mode_row& row = system_mode_row_of(mode);
    uint16_t probe_code = row.probe_code;
    // The low byte of the mode separates the Downs, where it is 0, from the modes that start
    // something. It decides about the abort on a fatal error, the default branch and the script
    // event.
    const bool low_nonzero = (mode & 0xFF) != 0;

    uint8_t result = send_mode(d, row, probe_code);
    emu_set_error(d, result);
    // The target is held in reset: ask again until it comes out.
    while (result == emu_err_wait_for_reset && int32_t(d.services.ticks_ms() - deadline) < 0) {
        // The loop compares the signed difference to the deadline, which holds across a wrap of
        // the tick counter. The bar runs from 200 down to 0; with half of the time left it shows
        // 100.
        const uint32_t remaining = deadline - d.services.ticks_ms();
        progress_show_and_poll(int(remaining * 200 / mode_reset_wait_ms), "Waiting for target reset...");
        // The user's break returns without an abort, and the system state stays Down as set above.
        if (d.services.user_break(d)) {
            print_interrupted();
            return result;
        }
        // Built from the row's code each time, so the wait offset is added once and does not pile
        // up over the rounds. The repeats use the standard request, whatever way the first one
        // took.
        probe_code = uint16_t(row.probe_code + probe_mode_wait_reset);
        result = standard_mode_request(d, probe_code);
        emu_set_error(d, result);
        d.services.sleep_ms(0);
    }
    d.run.access_log_mode(d);
    // A timeout passes without a report. Errors below link_result_fatal_from are reported and the
    // mode is still entered. From there on the state stays Down, and for anything but a Down the
    // command is aborted.
    if (result != link_result_done && result != emu_err_timeout) {
        if (result < link_result_fatal_from) {
            emu_error_report(d);
        } else {
            t.system_state = system_down;
            if (low_nonzero) raise_abort();
            return result;
        }
    }
    t.monitor_set = t.in_monitor = false;
    t.system_state = row.new_state;
    t.standby_watch = row.standby_watch;

    int branch = mode;
    // For a forwarding back-end each mode other than a Down is booked like an Attach, although the
    // request carried the mode that was asked for.
    if ((hw & bf_forward) && low_nonzero) branch = mode_attach;
    if ((hw & bf_map_hardware) && mode == mode_standby) branch = mode_down;
    switch (branch) {
        case mode_nodebug:
        case mode_nodebug_from_standby:
            t.terminal_wait = false;
            t.run_state = run_running;
            // The file now holds only defaults. Marked as in sync, it is not written to the target
            // as a whole by registers_write_back.
            t.registers_in_sync = true;
            d.run.memory_views_refresh(d);
            break;
        case mode_standby:
        case mode_go:
            t.not_yet_run = false;
            t.terminal_wait = false;
            t.run_state = run_running;
            t.registers_in_sync = true;
            onchip_refresh_after_reset(d);
            d.run.apu_library_reset(d);
            d.run.run_notify(d, run_notify_poll_running);
            d.run.memory_views_refresh(d);
            break;
        case mode_attach:
            t.not_yet_run = false;
            t.terminal_wait = false;
            // Only the link monitor is taken as stopped at first; with the other back-ends the
            // program is assumed to run until the poll below says otherwise.
            if (hw & bf_link_monitor) {
                t.run_state = run_stopped;
                register_images_invalidate(d.registers);
            } else {
                t.run_state = run_running;
            }
            if (hw & (bf_ose | bf_gdb)) {
                t.registers_in_sync = true;
            } else {
                t.registers_in_sync = false;
                // With the run state set to running above, this sends nothing; it only marks the
                // file as unread and stores the timeout status. For the link monitor, which counts
                // as stopped, the registers are really requested.
                stop_registers_read(d);
            }
            emu_poll_state(d);
            onchip_refresh_after_reset(d);
            d.run.apu_library_reset(d);
            // Asked again because the poll may have found the target stopped.
            if (t.run_state == run_running) d.run.run_notify(d, run_notify_poll_running);
            break;
        default:
            // A Down needs nothing more than the reset at the top of this function.
            if (!low_nonzero) break;
            t.run_state = run_stopped;
            register_images_invalidate(d.registers);
            d.run.memory_views_refresh(d);
            t.registers_in_sync = true;
            // The second adapter family delivers the registers with a stop block, so they are
            // fetched now; for the others the file stays unread until somebody needs it.
            if (hw & bf_adapter_group) stop_registers_read(d);
            emu_poll_state(d);
            d.registers.words[regw::icr] = 0;
            // The file as the reset left it; unread here, the first read
            // before a go supplies the values.
            if (d.registers.words[regw::valid]) reset_values_keep(d);
            else t.reset_values_pending = true;
            onchip_refresh_after_reset(d);
            d.run.apu_library_reset(d);
            break;
    }
    // What was read from the target before is no longer known to hold.
    d.run.run_notify(d, run_notify_mode_change);
    if (!t.standby_watch) d.services.script_event(d, low_nonzero ? "SYSUP" : "SYSDOWN");
    if (t.system_state == system_standby || t.system_state == system_nodebug_from_standby) {
        // -1 matches neither 0 nor 1, so the next power_watch sees a change whatever the power is.
        // The return value is then a system state and not a link result, which callers have to
        // tell apart.
        t.power_seen = -1;
        return t.system_state;
    }
    emu_poll_state(d);
    // After the poll, so the power and reset lines seen now become the reference and only later
    // changes raise events.
    power_watch_reset(d);
    return result;
}

// The result is not used; the state actually reached is what gets displayed.
void system_mode_set(debugger_state& d, int code) {
    system_mode_change(d, code);
    emu_poll_state(d);
    system_mode_show(d);
}

// Sends no mode request, as the target is already running; only the debugger's own state catches
// up. The registers count as in sync, so the defaults in the file are not written over those of
// the running program.
void standby_to_up(debugger_state& d) {
    target_state& t = d.target;
    msg_clear(msg_class_any);
    t.not_yet_run = false;
    t.terminal_wait = false;
    t.system_state = system_up_from_standby;
    t.run_state = run_running;
    t.registers_in_sync = true;
    d.run.run_notify(d, run_notify_poll_running);
    d.run.memory_views_refresh(d);
    // The run-time measurement starts again with this run.
    d.run.runtime_measure(d, 0, d.services.ticks_ms());
}

// Only meaningful while the register file holds what the target delivered, which is why the mode
// machine checks the valid word first and otherwise leaves `reset_values_pending` set.
void reset_values_keep(debugger_state& d) {
    target_state& t = d.target;
    const uint32_t* w = d.registers.words;
    t.reset_pc = w[regw::pc];
    t.reset_msr = w[regw::msr];
    t.reset_pvr = w[regw::pvr];
    t.reset_values_known = true;
    t.reset_values_pending = false;
}

// --- registers ----------------------------------------------------------------------------

int registers_write_back(debugger_state& d) {
    // Works in two steps: the whole file when it is out of sync, then the MSR alone when it
    // differs from the value last written. Right after a successful full write that includes the
    // MSR, the second step finds no difference.
    target_state& t = d.target;
    const uint32_t* w = d.registers.words;
    if (!t.registers_in_sync) {
        t.registers_in_sync = true;
        for (const auto& range : write_ranges)
            for (int n = range.first; n <= range.last; ++n) {
                const uint8_t result = register_write(d, n, w[n]);
                if (result != link_result_done) {
                    // Part of the registers may have reached the target by now. Both marks are
                    // taken back, so the next call writes the file from the beginning.
                    t.registers_in_sync = false;
                    d.registers.words[regw::valid] = 0;
                    return result;
                }
            }
        // The written file is marked as unread, so the next use fetches what the target really
        // holds.
        d.registers.words[regw::valid] = 0;
    }
    // The GDB client writes a register with the whole file (its G packet):
    // from a file that was not read it would overwrite every register.
    const bool whole_file = d.backend.flags & bf_gdb;
    if (w[regw::msr] != d.last_written_msr && (w[regw::valid] || !whole_file)) {
        const uint8_t result = register_write(d, regw::msr, w[regw::msr]);
        if (result != link_result_done) return result;
    }
    return link_result_done;
}

// The outcome is returned and also kept in the read_status word, so later readers of the file can
// see why it is not valid. A running target and one without access are turned away before any
// request is sent.
int stop_registers_read(debugger_state& d) {
    uint32_t* w = d.registers.words;
    const target_state& t = d.target;
    if (t.run_state != run_stopped) {
        w[regw::valid] = 0;
        w[regw::read_status] = emu_err_timeout;
        return emu_err_timeout;
    }
    if (t.system_state < system_state_access_from) {
        w[regw::valid] = 0;
        w[regw::read_status] = emu_err_reset;
        return emu_err_reset;
    }
    const bool keep_going = d.backend.flags & bf_adapter_group;
    uint8_t result = link_result_done;
    for (int attempt = 0; attempt < 4; ++attempt) {
        link_request& r = new_request(d, link_code_read_stop_registers);
        // The watchdog stays off while the record is taken.
        const uint8_t watchdog = d.system.on_off[so_watchdog];
        d.system.on_off[so_watchdog] = 0;
        link_set_param(r, 1, 0);
        link_set_param(r, 3, 80);
        link_set_core_select(r, 0);
        run_options_fill(d, r);
        d.system.on_off[so_watchdog] = watchdog;
        result = emu_request(d, r, request_length(run_options_length, 512), run_options_length);
        if (result == link_result_pending) result = link_request_finish(d, r);
        // The second adapter family gets one attempt and returns whatever came. The others get up
        // to four, and the last one returns its result even when it failed.
        if (result == link_result_done || keep_going || attempt == 3) {
            // A stop block brings the registers that changed with the
            // stop. The probes of the go block carry only those: the rest
            // of the file is read in full next (keeping what the stop block
            // gave), or the registers the program changed would show their
            // values from before the run. The other stop blocks make the
            // file valid; back-ends without one leave it for the next full
            // read.
            if (stop_block_decode(d, r) && result == link_result_done) {
                regset_update_access_classes(d);
                if (!(d.backend.flags & bf_go_block_group)) w[regw::valid] = 1;
            }
            link_set_request_code(r, 0);
            w[regw::read_status] = result;
            if (result != link_result_done) emu_error_report(d);
            return result;
        }
        link_set_request_code(r, 0);
        // Before another attempt the file is marked invalid, so a failed read leaves no
        // half-filled registers that look usable. Each failed attempt is reported.
        w[regw::valid] = 0;
        w[regw::read_status] = result;
        emu_error_report(d);
    }
    return result;
}

// --- power and the state poll ------------------------------------------------------------------

void power_watch_reset(debugger_state& d) {
    // Stored as 0 or 1, which leaves -1 free to mean that no power state is known yet.
    d.target.power_seen = d.target.power_present ? 1 : 0;
    d.target.reset_seen = d.target.reset_active ? 1 : 0;
}

void power_watch(debugger_state& d) {
    target_state& t = d.target;
    const int power = t.power_present ? 1 : 0;
    const int reset = t.reset_active ? 1 : 0;
    // Power goes before reset. When both change between two calls, reset_seen keeps its old value
    // and the reset is handled by the next call, if the line still differs.
    if (power != t.power_seen) {
        t.power_seen = power;
        if (power) {
            // Power coming up in StandBy is answered by a mode change on monitor modules and
            // raises no POWERUP event; that event belongs to the other states.
            if (t.system_state == system_standby) {
                // The mode machine forgets the power it saw; this power-up
                // is the one it answered.
                if (d.backend.flags & bf_monitor_module) system_mode_machine(d, mode_nodebug_from_standby);
                t.power_seen = power;
            } else {
                d.services.script_event(d, "POWERUP");
            }
        }
    } else if (reset != t.reset_seen) {
        t.reset_seen = reset;
        // Only going into reset raises the event; coming out of it just updates what was seen.
        if (reset) d.services.script_event(d, "RESET");
    }
    if (d.trigger_seen) d.services.script_event(d, "TRIGGER");
    d.trigger_seen = false;
}

void onchip_refresh_after_reset(debugger_state& d) {
    // After a reset nothing is assumed about the on-chip breakpoints in the target. The -1 drops
    // that knowledge before the debug registers are set up again.
    d.core_backend.onchip_programmed = -1;
    spr560_save(d);
    debug_pins_configure(d);
    der_program(d);
}

// --- multicore -------------------------------------------------------------------------------

void multicore_settings_derive(debugger_state& d) {
    multicore_settings& m = d.system.multicore;
    // An all-ones `use_mask` keeps the tristate inactive even when the option is set.
    m.tristate_active = m.tristate && m.use_mask != 0xFFFFFFFFu;
    // A debugger for any core but number 0 clears the asynchronous mode, and nothing here sets it
    // again.
    if (d.backend.core_number != 0) d.ring.asynchronous = false;
}

int multicore_config_send(debugger_state& d) {
    if (!(d.backend.flags & bf_controller)) return 0;
    const system_settings& s = d.system;
    link_request& r = new_request(d, link_code_multicore_config);
    uint8_t* data = link_data(r);
    put_u32le(data + 0, 9);
    put_u32le(data + 4, s.multicore.chip);
    put_u32le(data + 8, s.multicore.core);
    // Negative families are stored as their complement: -1 means 0 and -3 means 2.
    const int family = s.firmware_family < 0 ? -s.firmware_family - 1 : s.firmware_family;
    // Three values in one word: the CPU code in the low 16 bits, the family in the next 8 and a
    // fixed 9 on top. Code 0x0123 with family 2 gives 0x09020123.
    put_u32le(data + 12, (s.cpu_code & 0xFFFF) | (uint32_t(family & 0xFF) << 16) | (9u << 24));
    put_u32le(data + 16, 0);
    const uint8_t result = send(d, r, request_length(164, 16), 16);
    // A back-end that does not know this request is no reason for a message, but the caller still
    // gets that result.
    if (result != link_result_done && result != emu_err_not_implemented) {
        emu_set_error(d, result);
        emu_error_report(d);
    }
    return result;
}

// --- the full reset and the other operations ----------------------------------------------------

void system_settings_reset(debugger_state& d, bool take_cable_cpu) {
    system_settings& s = d.system;
    // The target goes down while the old CPU and back-end settings still apply, since the lines
    // below replace them.
    if (d.target.system_state != system_down) system_mode_change(d, mode_down_for_cpu);
    const uint32_t cpu = s.cpu_code;
    // Cleared while the defaults are built. The old code returns only when the cable's CPU is not
    // wanted; otherwise what system_settings_defaults left is kept.
    s.cpu_code = 0;
    system_settings_defaults(d, take_cable_cpu);
    if (!take_cable_cpu) s.cpu_code = cpu;
    cpu_setup(d);
    cpu_settings_refresh(d);
    backend_select(d, d.backend.flags);
    multicore_config_send(d);
    // Sent again although the state is already Down, because this one brings the new defaults to
    // the back-end just selected.
    system_mode_change(d, mode_down_for_cpu);
    cpu_list_text(d);
    // Repeated because the mode change above applies the settings, and the probe's answer to them
    // can name another CPU.
    cpu_setup(d);
    cpu_settings_refresh(d);
    system_records_by_hardware(d);
    s.option_table_registered = true;
}

// Returns the last known base when the target cannot be asked, so the value may be older than the
// current state of the target.
uint32_t target_base_read(debugger_state& d) {
    system_settings& s = d.system;
    const cpu_profile& p = d.cpu;
    if (cpu_has(p, cff_8xx)) {
        link_request& r = new_request(d, link_code_read_memory);
        // Register 638 is addressed by its byte offset, 2552. Only the upper half of the word is
        // kept: 0xFF000801 gives a base of 0xFF000000.
        link_request_fill(r, link_code_read_memory, 0, 638 * 4, 1, 4, 4);
        const uint8_t result = send(d, r, request_length(uint32_t(link_field::data), uint32_t(link_field::data) + 4),
                                    uint32_t(link_field::data));
        if (result != link_result_done) return s.current_base;
        s.current_base = get_u32be(link_data(r)) & 0xFFFF0000u;
        return s.current_base;
    }
    const bool family = cpu_has(p, cff_8240_8266) || cpu_has(p, cff_52xx) || cpu_has(p, cff_e300) ||
                        cpu_has(p, cff_85xx) || cpu_has(p, cff_55xx);
    if ((d.backend.flags & bf_controller) && family && d.target.system_state > system_state_access_from) {
        link_request& r = new_request(d, link_code_internal_base);
        link_set_request_option(r, 0);
        const uint8_t result = send(d, r, request_length(16, 152), 16);
        if (result != link_result_done) {
            // Unlike the 8xx read above, which falls back quietly on the old value, a failure here
            // is raised as an error.
            emu_set_error(d, result);
            emu_raise_pending_error(d);
        }
        // The two base words come in the target's byte order, so the derived `little_endian` flag
        // must be up to date.
        const bool le = s.little_endian;
        s.current_base = le ? get_u32le(link_data(r)) : get_u32be(link_data(r));
        s.current_base_2 = le ? get_u32le(link_data(r) + 4) : get_u32be(link_data(r) + 4);
    }
    return s.current_base;
}

// Every call needs a trace_port_restore after it. A second call in between would save the forced
// values and lose the user's.
void trace_port_force_on(debugger_state& d) {
    system_settings& s = d.system;
    s.saved_btm = s.on_off[so_btm];
    s.saved_dtm = s.dtm;
    s.saved_htm = s.on_off[so_htm];
    s.on_off[so_btm] = 1;
    s.dtm = 1;
    s.on_off[so_htm] = 0;
    apply_system_settings(d);
    // The changed trace settings may affect what is programmed on the chip, so the known state is
    // forgotten and the breakpoints are committed anew.
    onchip_forget(d);
    bp_commit(d);
}

// Takes the three values from the last trace_port_force_on and applies them in the same order,
// settings first and breakpoints last.
void trace_port_restore(debugger_state& d) {
    system_settings& s = d.system;
    s.on_off[so_btm] = s.saved_btm;
    s.dtm = s.saved_dtm;
    s.on_off[so_htm] = s.saved_htm;
    apply_system_settings(d);
    onchip_forget(d);
    bp_commit(d);
}

std::string system_connection_text(const debugger_state& d) {
    // A port name from the settings goes before the interface text. strnlen stops at the end of
    // the array, so a name that fills it completely needs no terminator.
    if (d.system.port_name[0]) return std::string(d.system.port_name, strnlen(d.system.port_name, sizeof d.system.port_name));
    return d.backend.interface_text;
}

// Returns false and leaves `out` untouched when no name is set or the buffer has no room. A long
// name is cut: with a size of 5, PORT12 becomes PORT.
bool system_port_name_get(const debugger_state& d, char* out, int size) {
    if (!d.system.port_name[0] || size <= 0) return false;
    std::strncpy(out, d.system.port_name, size_t(size - 1));
    out[size - 1] = 0;
    return true;
}

}  // namespace ksx
