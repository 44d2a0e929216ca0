#include "trace/analyzer/analyzer_method.h"

#include <algorithm>
#include <cmath>

#include "core/message.h"
#include "core/timing.h"
#include "trace/method_file.h"

namespace ksx {

namespace {

// The HT recording's source (below).
int ht_state(trace_source& s, int* argument);
int ht_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags);

uint32_t ratio_of(const analyzer_method& m) {
    const uint32_t r = m.hw.hw.ratio ? m.hw.hw.ratio : 1;
    return m.hw.hw.aux_probe ? 8 * r : r;
}

bool half_size(const analyzer_method& m) {
    return m.hw.settings.prestore && (m.hw.env.hw_flags & ahf_bus_analyser);
}

uint32_t host_ticks(void*) { return ticks_ms(); }
void host_wait(void*, uint32_t) {}
void host_message(void*, int level, const char* text) {
    if (level == 1)
        msg_show_warning(text);
    else if (level == 2)
        msg_show_info(text);
    else
        msg_show_notice(text);
}

}  // namespace

void analyzer_method_reset(analyzer_method& m) {
    const analyzer_target_services target = m.target;
    const anahw_trace_cable cable = m.cable;
    const bool message_port = m.message_port;
    const nexus_encoder_config message_config = m.message_config;
    const uint8_t status_port = m.status_port;
    // The flow cell is the trace set-up's: the flow source stacks on the
    // live source, which keeps its place.
    trace_source* const flow = m.cells[2];
    trace_source* const second = m.cells2[2];
    m = analyzer_method{};
    m.target = target;
    m.cable = cable;
    anahw_init_state(m.hw);
    m.hw.cable = &m.cable;
    m.hw.read_statistic_counters = target.statistic_counters;
    m.hw.statistic_context = target.context;
    analyzer_set_message_port(m, message_port ? &message_config : nullptr);
    analyzer_set_status_port(m, status_port);
    m.hw.settings.slave = true;
    analyzer_file_init(m.file, &m.hw, &m.hw.source);
    m.cells[0] = &m.hw.source;
    m.cells[1] = nullptr;
    m.cells[2] = flow;
    m.cells[3] = &m.file.source;
    m.cells[4] = &m.hw.source;
    m.cells2[0] = &m.hw.source;
    m.cells2[1] = nullptr;
    m.cells2[2] = second;
    m.cells2[3] = &m.file.source;
    m.cells2[4] = second;
    anahw_upload_init(m.upload, m.hw);
    m.ht_source.live = 1;
    m.ht_source.kind = tsk_analyzer;
    m.ht_source.flags = tsf_history;
    m.ht_source.first = &m.ht_first;
    m.ht_source.last = &m.ht_last;
    m.ht_source.reference = &m.ht_reference;
    m.ht_source.owner = &m;
    m.ht_source.state = ht_state;
    m.ht_source.read_record = ht_read;
    m.upload.second.context = &m;
    m.upload.second.count = [](void* c) -> uint32_t {
        const analyzer_second_records& r = static_cast<analyzer_method*>(c)->second;
        return uint32_t(std::min<uint64_t>(r.written, r.size));
    };
    m.upload.second.read = [](void* c, uint32_t i, uint8_t* out) {
        const analyzer_second_records& r = static_cast<analyzer_method*>(c)->second;
        const uint64_t stored = std::min<uint64_t>(r.written, r.size);
        if (i >= stored) return false;
        const uint64_t oldest = r.written - stored;
        const std::array<uint8_t, 32>& rec = r.ring[size_t((oldest + i) % r.size)];
        std::copy(rec.begin(), rec.end(), out);
        return true;
    };
    m.upload.second.start = [](void* c, bool recording, uint8_t, uint32_t size) {
        analyzer_second_records& r = static_cast<analyzer_method*>(c)->second;
        if (!recording) return;
        // The ring grows with what is recorded, up to SIZE records.
        r.size = std::max<uint32_t>(size, 1);
        r.ring.clear();
        r.written = 0;
    };
}

void analyzer_select_upload_source(analyzer_method& m, int source) {
    m.upload_source = source >= 0 && source < int(m.upload.sources.size()) ? source : -1;
    m.upload.target = {m.target.context, m.target.translate, m.target.bp_types};
    m.upload.new_data = true;
    // The probe's upload needs the capacity of its buffer.
    if (m.upload_source == 0) anahw_request_buffer_info(m.hw, m.upload);
    ++m.upload.sources[size_t(std::max(m.upload_source, 0))].load_counter;
}

trace_source* analyzer_live_source(analyzer_method& m) {
    return m.upload_source >= 0 ? &m.upload.sources[size_t(m.upload_source)] : &m.hw.source;
}

namespace {
// What the program installs for every analyser.
struct analyzer_method_state {
    analyzer_link_probe_fn link_probe = nullptr;
};
analyzer_method_state g_analyzer_method;
}  // namespace

void analyzer_set_link_probe(analyzer_link_probe_fn fn) { g_analyzer_method.link_probe = fn; }
void analyzer_method_module_reset() {
    // Only the installed service is kept here, and it stays.
}

namespace {
void chip_selects_now(void* context, anahw_chip_selects* out) {
    const analyzer_method& m = *static_cast<const analyzer_method*>(context);
    if (m.target.chip_selects) m.target.chip_selects(m.target.context, out);
}
}  // namespace

void analyzer_bus_environment(analyzer_method& m) {
    bool c4 = false;
    const uint8_t family = m.target.bus_family ? m.target.bus_family(m.target.context, &c4) : uint8_t(anf_bus);
    anahw_environment& env = m.hw.env;
    // Family C has its bus adapter on the simulated probe (a C4 part only
    // when that adapter is fitted, which marks data cycles in r2 bit 5);
    // the other families are sampled through the 60x-style one.
    const char* adapter = m.target.bus_adapter ? m.target.bus_adapter(m.target.context) : nullptr;
    const std::string fitted = adapter ? adapter : "";
    const bool address_only = c4 && fitted == "c4address";
    const bool adapter_c4 = c4 && (fitted == "c4" || address_only);
    const bool dram = family == anf_bus && fitted == "dram" && m.target.dram_bus && m.target.dram_bus(m.target.context);
    const bool c = family == anf_c && (!c4 || adapter_c4);
    env.family = c ? uint8_t(anf_c) : uint8_t(anf_bus);
    env.family_c4 = c && c4;
    env.bus_options = env.family_c4 ? uint32_t(abo_data_flag_r2) : 0;
    env.port_width = m.target.port_width;
    env.map_context = m.target.context;
    env.chip_selects_now = c && m.target.chip_selects ? chip_selects_now : nullptr;
    env.chip_selects_context = &m;
    if (c && m.target.chip_selects) m.target.chip_selects(m.target.context, &env.chip_selects);
    m.sim.bus_form = dram           ? asb_dram
                     : !c           ? asb_60x
                     : address_only ? asb_family_c4_address
                     : c4           ? asb_family_c4
                                    : asb_family_c;
    env.dram_address = dram;
    if (dram && m.target.dram_controller) m.target.dram_controller(m.target.context, &env.dram);
    m.sim.dram = env.dram;
    // The pair: two module B's on the probe's bus.
    if (!m.hw.hw.present) m.sim.slots = dram ? std::vector<uint8_t>{21, 21} : std::vector<uint8_t>{21};
    m.sim.chip_selects = env.chip_selects;
    m.sim.adapter_code = address_only ? anahw_sim_family_c4_address_adapter : c ? anahw_sim_family_c_adapter : 0x60;
}

namespace {
// The trigger program loaded now, to the second channel's recorder when it
// differs from the one it has (a focus test records its own pattern whole).
void send_trigger_program(void* context) {
    analyzer_method& m = *static_cast<analyzer_method*>(context);
    anahw_sim_trigger_unit t;
    if (m.target.trigger_program && !m.focus_test) m.target.trigger_program(m.target.context, t);
    std::vector<uint32_t> header = anahw_trigger_header_table(t), images = anahw_trigger_image_table(t);
    if (header == m.sent_header && images == m.sent_images && t.setup == m.sent_setup) return;
    m.sent_header.clear();
    if (!anahw_send_trigger_program(m.hw, m.upload, t)) return;  // sent again at the next arm
    m.sent_header = std::move(header);
    m.sent_images = std::move(images);
    m.sent_setup = t.setup;
}
}  // namespace

void analyzer_start(analyzer_method& m) {
    if (m.started) return;
    m.started = true;
    m.hw.host.ticks_ms = host_ticks;
    m.hw.host.wait_ms = host_wait;
    m.hw.host.message = host_message;
    m.hw.host.arm_snapshot = m.target.arm_snapshot;
    m.hw.host.emulator_error = m.target.emulator_error;
    m.hw.host.user_break = [](void*) { return check_user_break_quiet() != 0; };
    // The DIAG handler is registered by the system once, not per start.
    m.hw.register_diag = false;
    analyzer_bus_environment(m);
    anahw_probe linked;
    m.simulated_probe = !(g_analyzer_method.link_probe && g_analyzer_method.link_probe(&linked, &m.hw.env));
    m.hw.probe = m.simulated_probe ? anahw_sim_interface(m.sim) : linked;
    // A probe on the link records with the trigger program it was sent.
    m.hw.host.send_program = m.simulated_probe ? nullptr : send_trigger_program;
    m.hw.host.program_context = &m;
    trace_hw_detect(m.hw);
    trace_analyzer_init(m.hw);
    analyzer_reset(m);
    if (m.hw.hw.aux_probe && m.target.compiled_trigger_to_probe)
        m.target.compiled_trigger_to_probe(m.target.context);
}

void analyzer_watch_update(analyzer_method& m) {
    // The trace module's comparators watch the bus while they have work,
    // recording or not.
    const bool on = m.started && (m.hw.state == ans_arm || m.hw.state == ans_trigger ||
                                  anahw_sim_comparators_active(m.sim.comparators));
    if (m.target.watch_bus) m.target.watch_bus(m.target.context, on);
}

void analyzer_set_message_port(analyzer_method& m, const nexus_encoder_config* config) {
    m.message_port = config != nullptr;
    if (config) m.message_config = *config;
}

void analyzer_set_status_port(analyzer_method& m, uint8_t kind) { m.status_port = kind; }

namespace {

// The recorder starts: the trigger program loaded now decides, from its
// start level, what the recording holds (a focus test records its own
// pattern whole).
void trigger_start(analyzer_method& m) {
    m.sim.trigger = anahw_sim_trigger_unit{};
    if (m.target.trigger_downloads) m.trigger_downloads = m.target.trigger_downloads(m.target.context);
    // On a probe, the program its host sent over the second channel.
    if (m.sim.program_downloaded)
        m.sim.trigger = m.sim.downloaded;
    else if (m.target.trigger_program && !m.focus_test)
        m.target.trigger_program(m.target.context, m.sim.trigger);
    anahw_sim_trigger_restart(m.sim.trigger);
}

bool wants_status(const analyzer_method& m) { return m.status_port != spk_none && !m.message_port && !m.focus_test; }

// A recording begins: what it holds, and the encoder from a sync message.
// --- the HT recording ----------------------------------------------------------------

void ht_clear(analyzer_method& m) {
    anahw_ht_clear(m.ht);
    m.ht_ranged = ~uint64_t(0);
}

// The second channel's HT recording, from the probe once the recorder has
// stopped (nothing kept when it does not answer).
void ht_upload(analyzer_method& m) {
    if (m.simulated_probe || m.ht_uploaded) return;
    m.ht_uploaded = true;
    std::vector<std::array<uint8_t, 32>> records;
    anahw_ht_clear(m.ht);
    if (anahw_upload_ht(m.hw, records))
        for (const std::array<uint8_t, 32>& rec : records) anahw_ht_keep(m.ht, rec);
    m.ht_ranged = ~uint64_t(0);
}

// Not readable while the analyser records; else the newest records, -n to -1.
int ht_state(trace_source& s, int* argument) {
    analyzer_method& m = *static_cast<analyzer_method*>(s.owner);
    if (argument) *argument = -1;
    const bool recording = m.hw.state == ans_arm || m.hw.state == ans_trigger;
    if (!recording) ht_upload(m);
    const uint32_t n = anahw_ht_stored(m.ht);
    m.ht_first = -int32_t(n);
    m.ht_last = -1;
    if (recording) return tss_not_readable;
    if (m.ht_ranged == m.ht.written) return tss_unchanged;
    m.ht_ranged = m.ht.written;
    ++s.load_counter;
    return tss_renumbered;
}

int ht_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    analyzer_method& m = *static_cast<analyzer_method*>(s.owner);
    const int64_t i = int64_t(n) - m.ht_first;
    if (i < 0 || uint64_t(i) >= anahw_ht_stored(m.ht)) return trr_ok;
    const std::array<uint8_t, 32>& rec = anahw_ht_record(m.ht, uint32_t(i));
    uint8_t raw[40] = {};
    std::copy(rec.begin(), rec.end(), raw);
    anahw_unpack_record(m.upload, raw, out);
    anahw_complete_record(m.upload, n, out, [](anahw_upload&, int32_t, trace_record&) { return false; }, flags);
    return trr_ok;
}

void recording_started(analyzer_method& m) {
    ht_clear(m);
    // A family-C adapter reads the chip selects the target drives now.
    if (m.sim.bus_form != asb_60x && m.target.chip_selects) m.target.chip_selects(m.target.context, &m.sim.chip_selects);
    // The second record interface starts with the recording.
    m.upload.second.start(m.upload.second.context, true, m.hw.settings.mode, m.hw.settings.size);
    m.upload.new_data = true;
    m.recording_seen = m.sim.recording_clears;
    m.recording_resumed = m.sim.recording_starts;
    m.recording_messages = m.message_port && !m.focus_test;
    m.messages_paused = false;
    m.hw.message_records = m.recording_messages ? uint8_t(m.message_config.port + 1) : 0;
    trigger_start(m);
    m.recording_status = wants_status(m);
    m.hw.status_records = m.recording_status ? m.status_port : uint8_t(spk_none);
    m.hw.source.source_word = m.recording_status ? (m.hw.source.source_word | anahw_status_records_word)
                                                 : (m.hw.source.source_word & ~anahw_status_records_word);
    if (m.recording_status) {
        m.status.records.clear();
        m.status.index = 0;
        m.status.gpr = m.target.gpr;
        m.status.gpr_context = m.target.context;
        status_port_start(m.status, m.status_port);
    }
    if (!m.recording_messages) return;
    nexus_encoder_start(m.messages, m.message_config);
    m.messages.records.clear();
}

// The status records made so far into the recording.
void status_records_out(analyzer_method& m, uint64_t time_ps) {
    for (const status_port_record& r : m.status.records) anahw_sim_capture_message(m.sim, r.data(), time_ps);
    m.status.records.clear();
}

// A STACK or LEASH recording stops at SIZE records while the target runs.
// The simulated probe is polled as soon as its recorder reaches the size
// (a probe on a real target is polled from the idle loop), so the
// recording holds what SIZE says, not what ran before the next break.
void stop_at_size(analyzer_method& m) {
    const anahw_state& a = m.hw;
    if (a.state != ans_arm || a.settings.mode == anm_fifo) return;
    const anahw_sim_module& module = m.sim.modules[0];
    if (!module.recording) return;
    // A beat's first word at SIZE: the recorder keeps the transfer whole
    // and stops after its second word.
    if (m.sim.beat_continues) return;
    const uint64_t written = module.wrapped ? module.depth : module.position;
    const uint32_t ratio = a.hw.ratio ? a.hw.ratio : 1;
    const uint32_t size = a.settings.size ? a.settings.size : a.hw.capacity;
    if (written * ratio < size) return;
    // LEASH: the probe stops its recorder and holds the target, so that the
    // program does not run on unrecorded. The simulated target stops after
    // the instruction that made the cycle, before any further cycle is
    // recorded, so the recording ends at SIZE records exactly.
    if (a.settings.mode == anm_leash) {
        anahw_sim_leash(m.sim);
        m.leash_held = true;
    }
    trace_analyzer_poll(m.hw);
}

// The trigger program's break stops the target.
void break_if_asked(analyzer_method& m) {
    if (!m.sim.break_requested) return;
    m.sim.break_requested = false;
    if (m.target.break_program) m.target.break_program(m.target.context);
}

}  // namespace

namespace {

// compressed: 0 a bus cycle, 1 an instruction of compressed code, 2 one
// that follows the one before in the stream, bus_only_fetch a fetch only
// the bus shows (prefetched, or a beat's second word).
constexpr int bus_only_fetch = 3;

void bus_cycle(analyzer_method& m, uint32_t address, uint32_t data, int kind, uint64_t time_ps, uint32_t width,
               int compressed) {
    if (!m.started) return;
    // Only the recorder takes a beat's first word as the start of a whole
    // transfer; the other watchers see a 4-byte fetch.
    const uint32_t beat = width & anahw_width_beat_continues;
    width &= ~anahw_width_beat_continues;
    if (m.recording_seen != m.sim.recording_clears || m.recording_messages != (m.message_port && !m.focus_test) ||
        m.recording_status != wants_status(m)) {
        recording_started(m);
    } else if (m.recording_resumed != m.sim.recording_starts) {
        // The same recording goes on after a stop.
        m.recording_resumed = m.sim.recording_starts;
        trigger_start(m);
        if (m.recording_messages) nexus_encoder_resume(m.messages);
        // The status port starts its trace again: the decoder finds its
        // way in as at the start.
        if (m.recording_status) status_port_start(m.status, m.status_port);
    } else if (m.target.trigger_downloads && m.target.trigger_downloads(m.target.context) != m.trigger_downloads) {
        trigger_start(m);
    }
    if (compressed == bus_only_fetch) {
        if (m.recording_messages || m.recording_status) return;
    } else if (compressed && !m.recording_messages) {
        return;
    }
    if (m.recording_status) {
        if (!anahw_sim_recording(m.sim)) return;
        if (kind != asc_fetch) return;
        uint32_t lr = 0, ctr = 0;
        if (m.target.link_count) m.target.link_count(m.target.context, &lr, &ctr);
        status_port_fetch(m.status, address, data, lr, ctr);
        status_records_out(m, time_ps);
        stop_at_size(m);
        break_if_asked(m);
        return;
    }
    if (!m.recording_messages) {
        if (anahw_sim_recording(m.sim) && m.second.size) {
            analyzer_second_records& r = m.second;
            const std::array<uint8_t, 32> rec = anahw_sim_raw32(address, data, kind, time_ps);
            if (r.ring.size() < r.size) r.ring.push_back(rec);
            else r.ring[size_t(r.written % r.size)] = rec;
            ++r.written;
        }
        const bool recording = anahw_sim_recording(m.sim);
        const bool selected = anahw_sim_capture(m.sim, address, data, kind, time_ps, width | beat);
        if (recording && m.ht_mode != ahm_off)
            anahw_ht_cycle(m.ht, m.ht_mode, anahw_sim_raw32(address, data, kind, time_ps), selected);
        stop_at_size(m);
        break_if_asked(m);
        return;
    }
    // The message port: the program flow while the recorder records, as
    // far as the trigger program lets the trace through; after a pause the
    // trace starts anew.
    if (!anahw_sim_recording(m.sim)) return;
    // The fetches decide: the instruction fetched is traced or not, and its
    // data accesses with it. The first fetch left out still goes to the
    // encoder, since the message of the last traced instruction (a branch's
    // target, the count of its run) is sent with it.
    const anahw_trigger_result decided = anahw_sim_decide(m.sim, address, data, kind, time_ps, width);
    if (kind == asc_fetch) {
        if (decided.sample) {
            if (m.messages_paused) nexus_encoder_restart(m.messages);
            m.messages_paused = false;
            if (compressed) nexus_encoder_fetch_compressed(m.messages, address, data, compressed == 2);
            else nexus_encoder_fetch(m.messages, address, data);
        } else if (!m.messages_paused) {
            if (m.messages.started && compressed)
                nexus_encoder_fetch_compressed(m.messages, address, data, compressed == 2);
            else if (m.messages.started)
                nexus_encoder_fetch(m.messages, address, data);
            m.messages_paused = true;
        }
    } else if (!m.messages_paused) {
        nexus_encoder_data(m.messages, address, data, width, kind == asc_write);
    }
    for (const nexus_port_record& r : m.messages.records) anahw_sim_capture_message(m.sim, r.data(), time_ps);
    m.messages.records.clear();
    // The on-chip unit's message lines for the next cycle: a message of the
    // program's type was sent (and any message at all: IN).
    anahw_sim_trigger_unit& u = m.sim.trigger;
    u.message_in = m.messages.tcodes_sent != 0;
    u.message_seen = u.message_selected && ((m.messages.tcodes_sent >> (u.message_tcode & 0x3F)) & 1) &&
                     (!u.message_has_subcode ||
                      (u.message_subcode < 64 && ((m.messages.error_codes_sent >> u.message_subcode) & 1)));
    m.messages.tcodes_sent = m.messages.error_codes_sent = 0;
    anahw_sim_obey(m.sim, decided);
    break_if_asked(m);
    stop_at_size(m);
}

}  // namespace

void analyzer_bus_cycle(analyzer_method& m, uint32_t address, uint32_t data, int kind, uint64_t time_ps,
                        uint32_t width) {
    bus_cycle(m, address, data, kind, time_ps, width, 0);
}

void analyzer_bus_prefetch(analyzer_method& m, uint32_t address, uint32_t word, bool second_word, uint64_t time_ps) {
    bus_cycle(m, address, word, asc_fetch, time_ps, second_word ? 4 | anahw_width_second_word : 4, bus_only_fetch);
}

void analyzer_compressed_fetch(analyzer_method& m, uint32_t address, uint32_t word, bool sequential, uint64_t time_ps) {
    bus_cycle(m, address, word, asc_fetch, time_ps, 4, sequential ? 2 : 1);
}

bool analyzer_messages_recording(const analyzer_method& m) { return m.started && m.recording_messages; }

namespace {

// The DMA client's messages go out on the recording the core's cycles
// started, while it records and the trigger program lets the trace through.
bool dma_messages_pass(const analyzer_method& m) {
    return m.started && m.recording_messages && m.recording_seen == m.sim.recording_clears &&
           !m.messages_paused && anahw_sim_recording(m.sim);
}

void dma_records_out(analyzer_method& m, uint64_t time_ps) {
    for (const nexus_port_record& r : m.messages.records) anahw_sim_capture_message(m.sim, r.data(), time_ps);
    m.messages.records.clear();
    stop_at_size(m);
}

}  // namespace

void analyzer_dma_data(analyzer_method& m, uint32_t address, uint32_t data, uint32_t width, bool write,
                       uint64_t time_ps) {
    if (!dma_messages_pass(m)) return;
    nexus_encoder_dma_data(m.messages, address, data, width, write);
    dma_records_out(m, time_ps);
}

void analyzer_dma_watchpoint(analyzer_method& m, uint32_t hits, uint32_t trace_trigger, uint32_t bus_trigger,
                             uint64_t time_ps) {
    if (dma_messages_pass(m)) {
        nexus_encoder_dma_watchpoint(m.messages, hits);
        dma_records_out(m, time_ps);
    }
    if (!m.started || !anahw_sim_recording(m.sim)) return;
    const bool pulse = (hits & bus_trigger) != 0;
    if (pulse) ++m.sim.dma_bus_pulses;
    if (pulse || (hits & trace_trigger)) anahw_sim_trigger(m.sim);
}

bool analyzer_recorder_armed(const analyzer_method& m) {
    return m.started && (m.hw.state == ans_arm || m.hw.state == ans_trigger);
}

void analyzer_recorder_stop(analyzer_method& m) {
    if (!m.started) return;
    trace_analyzer_break(m.hw, 0);
    analyzer_watch_update(m);
    m.hw.refresh |= 0x20;
}

void analyzer_recorder_abort(analyzer_method& m) {
    if (!m.started || anahw_is_disabled(m.hw.state)) return;
    trace_analyzer_abort(m.hw);
    m.hw.refresh |= 0x20;
    ++m.hw.source.load_counter;
}

void analyzer_dram_refresh(analyzer_method& m) {
    if (!m.hw.env.dram_address || !m.target.dram_controller) return;
    m.target.dram_controller(m.target.context, &m.hw.env.dram);
    m.sim.dram = m.hw.env.dram;
}

void analyzer_recorder_arm(analyzer_method& m) {
    if (!m.started) return;
    analyzer_dram_refresh(m);
    trace_analyzer_arm(m.hw, 0);
    if (m.target.running && m.target.running(m.target.context)) trace_target_started(m.hw);
    analyzer_watch_update(m);
}

uint32_t analyzer_size_limit(const analyzer_method& m) {
    const uint32_t flags = m.hw.env.hw_flags;
    uint32_t limit = half_size(m) ? m.hw.hw.capacity / 2 : m.hw.hw.capacity;
    if (flags & (ahf_simulator | 0x100200)) limit = 0x10000000;
    const uint32_t r = m.hw.hw.ratio ? m.hw.hw.ratio : 1;
    if (!m.hw.hw.aux_probe) limit = limit > r ? limit - r : 0;
    return limit;
}

uint32_t analyzer_set_size(analyzer_method& m, uint32_t n) {
    m.hw.refresh |= 0x20;
    const uint32_t flags = m.hw.env.hw_flags;
    if ((flags & (ahf_simulator | ahf_backend_200 | ahf_backend_100000)) && n > m.hw.hw.capacity) m.hw.hw.capacity = n;
    const uint32_t r = ratio_of(m);
    uint32_t size = n / r * r;
    if (size == 0) size = r;
    m.hw.settings.size = size;
    if (half_size(m))
        m.half_records = size;
    else
        m.max_records = size;
    return size;
}

void analyzer_update_derived(analyzer_method& m) {
    const uint32_t flags = m.hw.env.hw_flags;
    m.program_address_valid = ((m.hw.settings.prestore && (flags & ahf_bus_analyser)) || (flags & ahf_emulator)) ? 1 : 0;
    m.skip_mask = m.hw.settings.slave ? 2 : 0;
}

void analyzer_update_access_choice(analyzer_method& m) {
    m.vm_access = 0;
    if (m.access == 0)
        m.access_choice = 0;
    else if (m.access == 0xE0000) {
        m.access_choice = 3;
        m.vm_access = 1;
    } else
        m.access_choice = (m.access & 0x80000000u) ? 2 : 1;
}

void analyzer_reset(analyzer_method& m) {
    anahw_state& a = m.hw;
    a.refresh |= 0x20;
    if (m.first_reset_pending) anahw_set_resolution(a, 100);
    trace_sample_reset(a);
    // Settings back to their start.
    anahw_settings& s = a.settings;
    s.mode = anm_fifo;
    s.trace_kind = ank_bustrace;
    s.prestore = false;
    s.post_trace = false;
    s.slave = true;
    s.tdelay = 0;
    m.ht_mode = analyzer_has_ht(m) ? ahm_trace : ahm_off;
    m.upload.options.ht_mode = m.ht_mode;
    m.prepost = 1;
    m.master_break = m.slave_break = m.ht_diag = 0;
    m.autoarm = 1;
    m.autoinit = (a.env.hw_flags >> 20) & 1;
    m.autotest = 0;
    m.autostart = 0;
    m.pc = 0;
    m.access = 0;
    analyzer_update_access_choice(m);
    m.flow_start_kind = -1;
    m.flow_start_flags = 0;
    analyzer_update_derived(m);
    const uint32_t r = ratio_of(m);
    const bool reduce = !a.hw.aux_probe && !(a.env.hw_flags & (ahf_simulator | 0x100200));
    m.max_records = reduce && a.hw.capacity > r ? a.hw.capacity - r : a.hw.capacity;
    m.half_records = m.max_records / 2 + 1;
    analyzer_set_size(m, m.max_records);
    analyzer_bus_environment(m);
    trace_hw_configure(a);
    if (a.hw.present) {
        if ((a.env.hw_flags & ahf_backend_100000) || a.env.cores > 1)
            trace_analyzer_disable(a);
        else
            trace_analyzer_abort(a);
    }
    if (m.first_reset_pending) {
        s.threshold[0] = s.threshold[1] = NAN;
        s.threshold_mode = 1;
        s.termination = true;
    }
    trace_hw_apply_setup(a);
    m.first_reset_pending = false;
}

bool analyzer_has_ht(const analyzer_method& m) { return m.simulated_probe || m.hw.hw.aux_probe; }

int32_t analyzer_records(analyzer_method& m) {
    if (!m.started || !m.hw.hw.present) return 0;
    trace_source_state(*analyzer_live_source(m), nullptr);
    return m.hw.last_record - m.hw.first_record + 1;
}

// --- target hooks --------------------------------------------------------------------

void analyzer_before_go(analyzer_method& m) {
    if (!m.started) return;
    if (m.autoinit && m.hw.state != ans_arm && !anahw_is_disabled(m.hw.state)) trace_analyzer_abort(m.hw);
}

void analyzer_at_go(analyzer_method& m) {
    if (!m.started) return;
    m.target_running = true;
    m.state_at_stop = ans_off;
    m.leash_held = false;
    m.leash_follow_pending = false;
    m.view_broke_recorder = false;
    m.ht_uploaded = false;
    m.auto_arm_pending = m.autoarm && m.hw.state != ans_arm && !anahw_is_disabled(m.hw.state);
    trace_target_started(m.hw);
}

void analyzer_after_go(analyzer_method& m) {
    if (!m.started) return;
    if (m.auto_arm_pending && !anahw_is_disabled(m.hw.state)) {
        trace_analyzer_arm(m.hw, 1);
        trace_target_started(m.hw);
    }
    m.auto_arm_pending = false;
    analyzer_watch_update(m);
}

void analyzer_at_break(analyzer_method& m) {
    if (!m.started) return;
    // The status port sends what its serial channel still holds.
    if (m.recording_status && anahw_sim_recording(m.sim)) {
        status_port_drain(m.status);
        status_records_out(m, m.sim.now_ps);
    }
    m.target_running = false;
    m.upload.new_data = true;
    trace_target_stopped(m.hw);
    if (m.hw.state == ans_arm || m.hw.state == ans_trigger) trace_analyzer_poll(m.hw);
    // A view that read the recording while the target ran on has broken
    // the recorder since (AutoTEST's stop for the view): that does not
    // undo the leash's stop.
    m.state_at_stop = m.leash_held ? uint8_t(ans_break) : m.hw.state;
    if (m.autoarm || m.autotest) trace_analyzer_break(m.hw, 1);
    analyzer_watch_update(m);
}

void analyzer_after_stop(analyzer_method& m, uint32_t view_hold_count, bool leash_restart_allowed) {
    if (!m.started) return;
    if (m.hw.state == ans_arm || m.hw.state == ans_trigger) trace_analyzer_poll(m.hw);
    const uint8_t st = m.hw.state;
    if (m.autotest != 1 || anahw_is_disabled(st) || st == ans_arm || view_hold_count) return;
    const bool leash = m.hw.settings.mode == anm_leash;
    if (!(m.target_running || (leash && leash_restart_allowed))) return;
    if (m.autoinit) trace_analyzer_abort(m.hw);
    if (m.autoarm && !m.target_running && leash && m.target.restart)
        m.target.restart(m.target.context);
    else
        trace_analyzer_arm(m.hw, 1);
    analyzer_watch_update(m);
}

bool analyzer_leash_stop(const analyzer_method& m) {
    return m.started && m.autotest == 1 && m.hw.settings.mode == anm_leash && m.state_at_stop == ans_break &&
           !m.target_running;
}

void analyzer_trace_status(analyzer_method& m, int code) {
    anahw_state& a = m.hw;
    if (!m.started || !a.hw.present || !a.hw.module_path) return;
    // The second channel's recorder sends its state here. An in-circuit
    // emulator's analyser would too, but none of this build's back-ends
    // has one: their status byte stays 0, which would break every armed
    // recording at the next poll.
    if (!a.hw.aux_probe) return;
    // A LEASH recording that filled has stopped the target on the probe.
    // A view that drew the recording before this poll saw the stop (the
    // host still took the target as running) has broken the recorder for
    // AutoTEST since: that does not undo the leash's stop.
    if ((code & 0xF) == ans_break && a.settings.mode == anm_leash && m.target_running &&
        (a.state == ans_arm || a.state == ans_trigger || m.view_broke_recorder))
        m.leash_held = true;
    trace_analyzer_state_event(a, code);
}

void analyzer_list_begin(analyzer_method& m) {
    if (m.autotest == 1 && m.target_running) {
        m.hw.refresh |= 0x20;
        trace_analyzer_break(m.hw, 1);
        m.view_broke_recorder = true;
    }
    if (m.autotest) m.autotest = 2;
}

void analyzer_list_end(analyzer_method& m) {
    if (m.autotest == 2) m.autotest = 1;
}

// --- STOre --------------------------------------------------------------------------

std::vector<std::string> analyzer_store_lines(const analyzer_method& m) {
    std::vector<std::string> out;
    if (!m.started || !m.hw.hw.present) return out;
    const anahw_settings& s = m.hw.settings;
    auto on_off = [&](const char* text, bool on) { out.push_back(std::string(text) + (on ? " ON" : " OFF")); };
    auto decimal = [&](const char* text, int64_t v) { out.push_back(std::string(text) + " " + std::to_string(v) + "."); };
    out.push_back("IF ANALYZER()");
    out.push_back("(");
    out.push_back("ANALYZER.RESET");
    out.push_back(s.mode == anm_stack ? "ANALYZER.MODE STACK" : s.mode == anm_leash ? "ANALYZER.MODE LEASH" : "ANALYZER.MODE FIFO");
    out.push_back(s.trace_kind == ank_flowtrace    ? "ANALYZER.MODE FLOWTRACE"
                  : s.trace_kind == ank_clocktrace ? "ANALYZER.MODE CLOCKTRACE"
                                                   : "ANALYZER.MODE BUSTRACE");
    on_off("ANALYZER.MODE.SLAVE", s.slave);
    // POSTSTORE and POSTTRACE are valid only with the emulator's analyser;
    // elsewhere the same switches are written by the names that replay.
    const bool emulator = m.hw.env.hw_flags & ahf_emulator;
    on_off(emulator ? "ANALYZER.MODE.POSTSTORE" : "ANALYZER.MODE.PRESTORE", s.prestore);
    on_off(emulator ? "ANALYZER.MODE.POSTTRACE" : "ANALYZER.MODE.PRETRACE", s.post_trace);
    if (m.vm_access)
        out.push_back("ANALYZER.ACCESS VM:");
    else if (m.access & 0x80000000u)
        out.push_back("ANALYZER.ACCESS E:");
    decimal("ANALYZER.SIZE", s.size);
    if (s.tdelay) decimal("ANALYZER.TDELAY", s.tdelay);
    on_off("ANALYZER.AUTOARM", m.autoarm);
    on_off("ANALYZER.AUTOTEST", m.autotest);
    on_off("ANALYZER.AUTOINIT", m.autoinit);
    on_off("ANALYZER.AUTOSTART", m.autostart);
    on_off("ANALYZER.PC", m.pc);
    out.push_back("ANALYZER.INIT");
    out.push_back(")");
    out.push_back("");
    return out;
}

// --- focus tests ----------------------------------------------------------------------

void analyzer_focus_access_begin(analyzer_method& m, analyzer_focus_saved& s) {
    s.autoarm = m.autoarm;
    s.access = m.access;
    m.autoarm = 1;
    m.access = 0xE0000;
    analyzer_update_access_choice(m);
    trace_hw_apply_setup(m.hw);
}

void analyzer_focus_access_end(analyzer_method& m, const analyzer_focus_saved& s) {
    m.autoarm = s.autoarm;
    m.access = s.access;
    analyzer_update_access_choice(m);
    trace_hw_apply_setup(m.hw);
}

void analyzer_focus_size_begin(analyzer_method& m, analyzer_focus_saved& s) {
    s.size = m.hw.settings.size;
    s.tdelay = m.hw.settings.tdelay;
    m.hw.settings.tdelay = analyzer_set_size(m, m.hw.hw.capacity);
    trace_analyzer_abort(m.hw);
}

void analyzer_focus_size_end(analyzer_method& m, const analyzer_focus_saved& s) {
    analyzer_set_size(m, s.size);
    m.hw.settings.tdelay = s.tdelay;
    trace_analyzer_abort(m.hw);
}

}  // namespace ksx
