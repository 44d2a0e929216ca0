// ANALYZER.TestFocus and AutoFocus: the arguments, the trace-port pin list
// and the checks over the current recording; the STOre lines of the focus
// settings.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "trace/analyzer/analyzer_commands.h"
#include "trace/analyzer/analyzer_focus.h"
#include "trace/analyzer/analyzer_method.h"
#include "trace/channel_parse.h"
#include "trace/nexus_pins.h"
#include "trace/trace_methods.h"

namespace ksx {

namespace {

enum focus_option_param : uint32_t { focus_param_accumulate = focus_opt_accumulate, focus_param_keep = focus_opt_keep, focus_param_config = focus_opt_config };

constexpr command_record testfocus_options[] = {
    cmd_header(),
    cmd_value({"ACC", "ACCUMULATE"}, focus_param_accumulate),
    cmd_value("CONFIG", focus_param_config),
    cmd_value("KEEP", focus_param_keep),
    cmd_end(),
};
constexpr command_record autofocus_options[] = {
    cmd_header(),
    cmd_value({"ACC", "ACCUMULATE"}, focus_param_accumulate),
    cmd_value("KEEP", focus_param_keep),
    cmd_end(),
};

// One optional address range: its start and size rounded down to 8 bytes.
bool read_area(focus_area& a) {
    const char c = skip_blanks();
    if (!c || c == '/' || c == '\n') return false;
    const uint32_t type = args_value_checked(av_address | av_addressrange | av_to_addressrange | tm_empty);
    if (!(type & tm_addressrange)) {
        if (type != tm_empty) raise_cmd_error("##cbf_serror");
        return false;
    }
    const expr_value& v = par_result().value;
    const uint32_t start = v.adrr.elemente[0].offset;
    const uint32_t end = v.adrr.elnumber > 1 ? v.adrr.elemente[1].offset : start;
    a.address = start;
    a.access_class = v.adrr.elemente[0].mode;
    a.size = end >= start ? uint32_t((uint64_t(end) - start + 1) & ~uint64_t(7)) : 0;
    return true;
}

// The table choice of enumerate_channel_names that walks the "cpu" table.
constexpr int channel_names_cpu = 4;

struct pin_walk {
    const std::vector<std::string>* wanted = nullptr;
    size_t next = 0;
    std::vector<focus_pin> found;
};
void pin_match(void* ctx, const channel_record* c, const char* name, const command_record&, char) {
    pin_walk& w = *static_cast<pin_walk*>(ctx);
    if (c && w.next < w.wanted->size() && (*w.wanted)[w.next] == name) {
        w.found.push_back({name, c->key});
        ++w.next;
    }
}

// A message of a test result: shown as a warning while reporting.
void report_key(const char* key, bool reporting) {
    if (key && reporting) msg_show_warning(key);
}

// A program-flow source: its records expand into executed instructions.
bool flow_source(const trace_source& s) { return (s.flags & tsf_flow) != 0; }

}  // namespace

std::vector<std::string> nexus_pin_names(int cable_type, bool narrow_port, int* samples) {
    *samples = 0;
    // Cable type 1 serves the wide port (of which the narrow setting uses
    // MDO0-MDO3), cable type 2 the eight-pin port with its nine samples.
    int kind = npk_none, mdo = 0;
    if (cable_type == 1) {
        kind = npk_wide;
        mdo = narrow_port ? 4 : nexus_port_layouts[npk_wide].mdo;
    } else if (cable_type == 2 && !narrow_port) {
        kind = npk_eight;
        mdo = nexus_port_layouts[npk_eight].mdo;
    } else {
        return {};
    }
    *samples = nexus_port_layouts[kind].samples;
    const int full = nexus_port_layouts[kind].mdo;
    std::vector<std::string> names;
    for (int g = 0; g < *samples; ++g) {
        for (int i = 0; i < mdo; ++i) names.push_back(nexus_pin_name(kind, g, i));
        names.push_back(nexus_pin_name(kind, g, full));
        names.push_back(nexus_pin_name(kind, g, full + 1));
    }
    return names;
}

std::vector<focus_pin> nexus_pin_list(channel_state& channels, int cable_type, bool narrow_port, int* samples) {
    const std::vector<std::string> names = nexus_pin_names(cable_type, narrow_port, samples);
    if (names.empty()) return {};
    pin_walk w;
    w.wanted = &names;
    // The message-port pins are channels of the "cpu" table.
    enumerate_channel_names(channels, channel_names_cpu, pin_match, &w);
    return w.found;
}

void focus_prepare(focus_state& f, bool autofocus) {
    f.options = 0;
    focus_area code, data;
    const bool code_given = read_area(code);
    const bool data_given = code_given && read_area(data);
    while (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(autofocus ? autofocus_options : testfocus_options);
        f.options |= cmd_last_match()->value;
    }
    if (args_end() == exec_preview) return;
    if (!code_given && f.remembered) {
        f.code = f.remembered_code;
        f.data = f.remembered_data;
        return;
    }
    if (!code_given) {
        // No place for the test program is known.
        f.code = f.data = focus_area{};
    } else {
        if (code.size < focus_test_program_size) raise_cmd_error("##cbf_serror");
        f.code = code;
        if (data_given) {
            if (data.size < focus_extra_data_size) raise_cmd_error("##cbf_serror");
            f.data = data;
        } else {
            // The data area follows the program.
            f.data = {code.address + focus_test_program_size, code.access_class, code.size - focus_test_program_size};
            f.code.size = focus_test_program_size;
            if (f.data.size < focus_extra_data_size) raise_cmd_error("##cbf_serror");
        }
    }
}

bool focus_data_words(trace_source& s, int32_t from, int32_t to, bool big_endian, std::vector<uint32_t>& words,
                      std::vector<int32_t>& records) {
    trace_record r;
    for (int32_t n = from; n <= to; ++n) {
        trace_record_clear(r);
        if (trace_source_read(s, n, r, trf_all) != 0) return false;
        // Data cycles only: a bus trace records the fetched opcodes with a
        // lane mask too.
        const uint8_t lanes = uint8_t(r.lanes);
        if (!(r.status & trs_valid) || !(r.cycle & tcy_data) || (r.cycle & tcy_fetch) ||
            (lanes != fsc_one_word && lanes != fsc_two_words))
            continue;
        for (int k = 0; k < (lanes == fsc_two_words ? 2 : 1); ++k) {
            const uint8_t* b = r.data + 4 * k;
            words.push_back(big_endian ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                                       : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
            records.push_back(n);
        }
    }
    return true;
}

focus_flow_count focus_flow_records(trace_source& s, int32_t from, int32_t to) {
    focus_flow_count c;
    trace_record r;
    for (int32_t n = from; n <= to; ++n) {
        trace_record_clear(r);
        if (trace_source_read(s, n, r, focus_flow_decode | focus_flow_quiet) != 0) {
            c.read_error = true;
            return c;
        }
        if (r.cycle & focus_flow_executed) c.instructions += r.instruction_bytes / 4u;
        if (r.cycle & focus_flow_error) ++c.errors;
    }
    return c;
}

namespace {

// The pin vectors of the range: every sample group of every record.
std::vector<uint64_t> pin_vectors(trace_source& s, int32_t from, int32_t to, const std::vector<focus_pin>& pins,
                                  size_t per_sample, int samples) {
    std::vector<uint64_t> vectors;
    trace_record r;
    for (int32_t n = from; n <= to; ++n) {
        trace_record_clear(r);
        if (trace_source_read(s, n, r, trf_all) & trr_no_access) break;
        for (int g = 0; g < std::max(samples, 1); ++g) {
            std::vector<bool> active(per_sample, false);
            for (size_t i = 0; i < per_sample; ++i) {
                const size_t pin = size_t(g) * per_sample + i;
                if (pin >= pins.size()) continue;
                const int64_t k = pins[pin].key % (8 * trace_record_sample_bytes);
                if (k >= 0) active[i] = (r.samples[k / 8] >> (k % 8)) & 1;
            }
            vectors.push_back(focus_pin_vector(active));
        }
    }
    return vectors;
}

}  // namespace

// The checks over the current recording; true when the capture is good.
bool focus_run_checks(trace_store& t, const std::vector<focus_pin>& pins, int samples, int report,
                      bool program_ran) {
    const bool reporting = report != focus_report_none;
    trace_source* s = trace_cell_source(t, tc_current);
    if (!s) raise_message("#ana_isarmed");
    trace_source_check_state(*s);
    int32_t from = 0, to = -1;
    if (const char* key = focus_check_range(trace_source_first(*s), trace_source_last(*s), &from, &to)) {
        report_key(key, reporting);
        return false;
    }
    if (pins.empty()) raise_message("#emu_erraftestnotimp");
    const size_t per_sample = samples > 0 ? pins.size() / size_t(samples) : pins.size();
    std::vector<std::string> group_names;
    for (size_t i = 0; i < per_sample; ++i) group_names.push_back(pins[i].name);
    const focus_pin_result p = focus_check_pins(pin_vectors(*s, from, to, pins, per_sample, samples), group_names, false);
    // The result of every pin at its sample point, for ShowFocus.
    std::vector<std::string> all_names;
    for (const focus_pin& pin : pins) all_names.push_back(pin.name);
    std::vector<std::string> bad;
    for (const std::string& b : p.bad)
        for (size_t i = 0; i < pins.size(); ++i)
            if (pins[i].name == b || (i >= per_sample && pins[i % per_sample].name == b)) bad.push_back(pins[i].name);
    focus_record_results(t.analyzer.focus, all_names, bad);
    if (reporting)
        for (const std::string& line : p.lines) msg_show_warning(line.c_str());
    if (!p.passed) report_key("#emu_errafpincon", reporting);
    if (!p.passed && !reporting) return false;
    // A pin failure while reporting repeats the other tests quietly.
    const bool quiet_report = reporting && p.passed;
    bool rest_good = true;
    // A bus recording's program flow is the one its fetches show.
    const analyzer_target_services& g = t.analyzer.target;
    if (flow_source(*s) || g.bus_flow) {
        const focus_flow_count c = flow_source(*s) ? focus_flow_records(*s, from, to) : g.bus_flow(g.context, *s, from, to);
        const char* key = focus_check_flow(c.read_error, c.instructions, c.errors);
        rest_good = key == nullptr;
        report_key(key, quiet_report);
    }
    if (rest_good && program_ran) {
        std::vector<uint32_t> words;
        std::vector<int32_t> records;
        focus_data_result d;
        if (focus_data_words(*s, from, to, true, words, records))
            d = focus_check_data(focus_test_pattern(), words);
        else
            d.key = "#emu_errafnodata";
        rest_good = d.key == nullptr;
        report_key(d.key, quiet_report);
        // With KEEP the records that broke the pattern get bookmarks.
        if (report == focus_report_keep && quiet_report && t.analyzer.target.mark_record)
            for (size_t i : d.mismatching)
                t.analyzer.target.mark_record(t.analyzer.target.context, s, records[i]);
    }
    if (!p.passed) {
        if (rest_good) msg_show_warning("#emu_erraftestnotsuf");
        return false;
    }
    return rest_good;
}

namespace {

bool target_running(trace_store& t) {
    const analyzer_target_services& g = t.analyzer.target;
    return g.running && g.running(g.context);
}

void wait_ms(analyzer_method& m, uint32_t ms) {
    if (m.hw.host.wait_ms) m.hw.host.wait_ms(m.hw.host.context, ms);
}

// A fresh recording of the running application: the analyser re-armed
// (the records of earlier runs kept with ACCUMULATE), then stopped once it
// holds enough records to check or after about a second.
void arm_for_test(trace_store& t, bool accumulate) {
    analyzer_method& m = t.analyzer;
    trace_analyzer_break(m.hw, 0);
    if (!accumulate) trace_analyzer_abort(m.hw);
    trace_analyzer_arm(m.hw, 0);
}

// `armed`: the analyser was armed before the test program started.
void record_running(trace_store& t, bool accumulate, bool armed) {
    analyzer_method& m = t.analyzer;
    if (!armed) arm_for_test(t, accumulate);
    trace_target_started(m.hw);
    wait_ms(m, 1);
    // The test program (armed) is recorded to its own end, within the 10 s
    // its run may take: its recording then is the same at every run.
    for (int i = 0; i < (armed ? 1000 : 100); ++i) {
        trace_source_state(m.hw.source, nullptr);
        const int64_t first = trace_source_first(m.hw.source), last = trace_source_last(m.hw.source);
        if (!armed && last - first > focus_skip_records + focus_check_records) break;
        // The test program ended: nothing more comes.
        if (armed && !target_running(t)) break;
        wait_ms(m, 10);
        if (m.target.advance) m.target.advance(m.target.context);
    }
    trace_analyzer_break(m.hw, 0);
    m.hw.refresh |= 0x20;
    ++m.hw.source.load_counter;
    trace_mark_changed(t);
}

struct focus_pins {
    std::vector<focus_pin> pins;
    int samples = 0;
};
focus_pins pins_of(trace_store& t) {
    focus_pins p;
    p.pins = nexus_pin_list(t.channels, t.hardware.cable_type, t.hardware.trace_port_narrow, &p.samples);
    return p;
}

// One test of the running application's capture; true when good. While
// reporting, a failed pin test whose other tests pass is "not sufficient".
bool run_test(trace_store& t, const focus_pins& p, int report, bool armed) {
    focus_state& f = t.analyzer.focus;
    record_running(t, (f.options & focus_opt_accumulate) != 0, armed);
    // The test program's target stops before the checks, so that the
    // records keep their numbers (and KEEP's bookmarks their records).
    const analyzer_target_services& g = t.analyzer.target;
    if (armed && g.program_stop) g.program_stop(g.context);
    return focus_run_checks(t, p.pins, p.samples, report, armed);
}

// Reporting, and with KEEP marking the failing records.
int report_level(const focus_state& f) {
    return (f.options & focus_opt_keep) ? focus_report_keep : focus_report_plain;
}

// The test program's run on a stopped target around one test: written and
// started on construction, stopped (and without KEEP the memory written
// back) on destruction, also when a check raises its error.
class program_run {
public:
    program_run(trace_store& t, bool running) : t_(t) {
        if (running) return;
        analyzer_method& m = t.analyzer;
        focus_state& f = m.focus;
        if (!m.target.big_endian || !m.target.big_endian(m.target.context) || !m.target.program_start)
            raise_message("#emu_errafnocode");
        if (f.code.size == 0) {
            // The program, its data area and a little stack near the program
            // counter or below the stack.
            constexpr uint32_t needed = focus_extra_data_size + focus_test_program_size + 16;
            focus_area place;
            if (!m.target.program_place || !m.target.program_place(m.target.context, needed, place))
                raise_message("#emu_errafnoloc");
            f.code = {place.address, place.access_class, focus_test_program_size};
            f.data = {place.address + focus_test_program_size, place.access_class, needed - focus_test_program_size};
        }
        if (f.code.size < focus_test_program_size) raise_message("#emu_errafnoloc");
        arm_for_test(t, (f.options & focus_opt_accumulate) != 0);
        active_ = true;
        if (!m.target.program_start(m.target.context, f.code, f.data, focus_test_program()))
            msg_show_warning("#emu_erraftestnotrun");
    }
    ~program_run() noexcept(false) {
        if (!active_) return;
        analyzer_method& m = t_.analyzer;
        const bool keep = (m.focus.options & focus_opt_keep) != 0;
        try {
            m.target.program_end(m.target.context, !keep);
        } catch (...) {
            // The error of a failed restore is the one shown when no other
            // error ends the command.
            if (!std::uncaught_exceptions()) throw;
        }
    }
    bool armed() const { return active_; }
    program_run(const program_run&) = delete;
    program_run& operator=(const program_run&) = delete;

private:
    trace_store& t_;
    bool active_ = false;
};

// The focus tests check the bus cycles the probe samples: their recordings
// keep them, also on a Nexus message port.
class focus_recording {
public:
    explicit focus_recording(analyzer_method& m) : m_(m) { m_.focus_test = true; }
    ~focus_recording() { m_.focus_test = false; }
    focus_recording(const focus_recording&) = delete;
    focus_recording& operator=(const focus_recording&) = delete;

private:
    analyzer_method& m_;
};

}  // namespace

void analyzer_testfocus_command(trace_store& t, const cmd_call&) {
    focus_recording bus_cycles(t.analyzer);
    focus_state& f = t.analyzer.focus;
    focus_prepare(f, false);
    if (!cmd_executing()) return;
    if (f.options & focus_opt_config) {
        f.remembered = true;
        f.remembered_code = f.code;
        f.remembered_data = f.data;
        return;
    }
    const focus_pins p = pins_of(t);
    {
        program_run program(t, target_running(t));
        f.failed = !run_test(t, p, report_level(f), program.armed());
    }
    if (!f.failed) msg_show_notice(focus_ok_text(0).c_str());
}

void analyzer_autofocus_command(trace_store& t, const cmd_call&) {
    analyzer_method& m = t.analyzer;
    focus_recording bus_cycles(m);
    focus_state& f = m.focus;
    focus_prepare(f, true);
    if (!cmd_executing()) return;
    const bool running = target_running(t);
    const focus_pins p = pins_of(t);
    anahw_settings& s = m.hw.settings;
    bool per_pin = false;
    for (const focus_pin_setting& pin : f.pins) per_pin = per_pin || pin.set;
    const char* warning = nullptr;
    // The threshold is swept when it follows the target's level.
    if (!per_pin && s.threshold_mode == 1) {
        trace_hw_set_threshold(m.hw);
        // Without a measured level the sweep starts in the middle.
        const double start = std::isnan(s.threshold[0]) ? 1.7 : s.threshold[0];
        s.threshold_mode = 0;
        const focus_sweep_result r = focus_sweep(start, [&](double volts) {
            s.threshold[0] = s.threshold[1] = volts;
            trace_hw_set_threshold(m.hw);
            program_run program(t, running);
            return run_test(t, p, focus_report_none, program.armed());
        });
        s.threshold[0] = s.threshold[1] = r.threshold;
        if (!r.lower_found || !r.upper_found) warning = "#emu_errafnoborder";
        trace_hw_set_threshold(m.hw);
    }
    {
        program_run program(t, running);
        f.failed = !run_test(t, p, focus_report_plain, program.armed());
    }
    if (f.failed) raise_message("#emu_erraffailed");
    if (warning) msg_show_warning(warning);
    msg_show_notice(focus_ok_text(0).c_str());
}

void analyzer_sample_command(trace_store& t, const cmd_call& call) {
    focus_state& f = t.analyzer.focus;
    interp_state& in = call.interp;
    const char c = skip_blanks();
    if (!c || c == '\n') {
        if (args_end() == exec_preview) return;
        for (focus_pin_setting& p : f.pins) {
            p.position = focus_middle;
            p.set = false;
        }
        return;
    }
    // The pin: a channel name up to the next blank.
    const int start = in.scan;
    while (in.buffer[in.scan] && in.buffer[in.scan] != ' ' && in.buffer[in.scan] != '\t' &&
           in.buffer[in.scan] != '\n' && in.buffer[in.scan] != ',')
        ++in.scan;
    const std::string name(in.buffer + start, size_t(in.scan - start));
    if (skip_blanks() == ',') ++in.scan;
    args_value_prompted("<steps>", 0);
    const int64_t steps = args_value_number();
    if (args_end() == exec_preview) return;
    if (steps < -focus_middle || steps > focus_positions - focus_middle) raise_cmd_error("##cbf_serror");
    focus_pin_setting& p = focus_pin_setting_of(f, name);
    p.position = focus_middle + int32_t(steps);
    p.set = p.position != focus_middle;
}

std::vector<std::string> analyzer_focus_store_lines(bool hardware, bool termination, double threshold,
                                                    double threshold2, const std::vector<focus_pin_setting>& pins) {
    if (!hardware) return {};
    const bool threshold_set = !std::isnan(threshold);
    bool samples_set = false;
    for (const focus_pin_setting& p : pins) samples_set = samples_set || p.set;
    if (!termination && !threshold_set && !samples_set) return {};
    std::vector<std::string> lines = {"IF ANALYZER()", "("};
    if (termination) lines.push_back("ANALYZER.TERMINATION ON");
    if (threshold_set) {
        char b[64];
        std::snprintf(b, sizeof b, "ANALYZER.THRESHOLD %.3g", threshold);
        std::string line = b;
        if (!std::isnan(threshold2) && threshold2 != threshold) {
            std::snprintf(b, sizeof b, " %.3g", threshold2);
            line += b;
        }
        lines.push_back(line);
    }
    if (samples_set)
        for (const focus_pin_setting& p : pins)
            lines.push_back("ANALYZER.SAMPLE " + p.name + " " + std::to_string(p.position - focus_middle) + ".");
    lines.push_back(")");
    lines.push_back("");
    return lines;
}

}  // namespace ksx
