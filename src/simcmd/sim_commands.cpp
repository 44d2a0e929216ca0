// The SIM command group.
#include "simcmd/sim_commands.h"

#include <algorithm>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "debug/backend_select.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "script/area_commands.h"
#include "simul/simul_instance.h"
#include "simul/simul_models.h"

namespace ksx {

namespace {

// The prompt of SIM.COMMAND's first word.
constexpr command_record command_word_prompt[] = {
    cmd_prompt("  <cmd>  "),
    cmd_end(),
};

// What a model argument may be: integers, strings, addresses and times
// (a float is taken as a time).
constexpr uint32_t model_argument_kinds = tm_hex | tm_integer | tm_string | tm_empty | av_address | av_time;

bool blank(char c) { return c == ' ' || c == '\t'; }

// The list window: a file and a model column of 40 each.
constexpr int list_column = 40;
constexpr window_cell attr_plain = 0x0000;

// This sits in the window's private area and holds only a pointer, so each draw reads the target's
// current model list. The target must outlive the window.
struct list_view {
    sim_target* target;
};

// Text of 40 characters or more is cut to 39 before padding, so at least one blank separates the
// columns: a 45-character name gives 39 characters and one blank.
std::string column(const char* text) {
    std::string t(text);
    if (t.size() >= size_t(list_column)) t.resize(list_column - 1);
    t.resize(list_column, ' ');
    return t;
}

// Clearing to the end of the line removes what a longer earlier row left behind.
void put_row(int y, const std::string& text) {
    out_attribute(attr_plain);
    out_position(0, y);
    out_text(text.data(), int(text.size()));
    win_clear_to_eol(attr_plain | ' ');
}

// Runs both as the window's draw callback and directly from sim_list_command, so it rebuilds the
// whole content from the model list each time.
int list_draw(window_record* w) {
    const sim_target& t = *static_cast<list_view*>(w->priv)->target;
    win_select_region(region_scroll_all);
    put_row(0, column("file") + column("model"));
    int y = 1;
    for (const auto& m : t.models->models) put_row(y++, column(m->file_name) + column(m->model_text));
    out_attribute(attr_plain);
    out_position(0, y);
    win_clear_to_region_bottom();
    // The height is the header plus one row per model, so three models give 4.
    w->content_height = y;
    w->content_width = 2 * list_column;
    return 1;
}

}  // namespace

// Both the function and the backend number must match the simulator slot. The null test keeps an
// empty installed entry from matching an empty slot.
bool sim_is_backend(const sim_target& t) {
    if (!t.debugger) return false;
    const backend_state& b = t.debugger->backend;
    return b.installed.fn != nullptr && b.installed.fn == b.slots[slot_simulator].fn &&
           b.installed.backend == b.slots[slot_simulator].backend;
}

void sim_models_reset(sim_target& t, const command_record* group) {
    if (!t.models || !sim_is_backend(t)) return;
    simul_unload_all(*t.models);
    cmd_table_set_locked(group, "SIM", 0);
}

// --- model command lines -------------------------------------------------------

// Argument 0 is a text: it holds no value.
sim_model_line::sim_model_line(const char* from) : line(from ? from : "") { add(0, kind::text, 0); }

// Every call appends one entry to each array, so one index means the same argument in all of them.
// A form that does not fit the kind gets 0: the integer 0x100000005 yields 5 in the 32-bit arrays
// and its full value in the 64-bit ones, while a text yields zeros throughout.
void sim_model_line::add(size_t at, kind k, uint64_t value) {
    const uint32_t low = uint32_t(value);
    const bool number = k == integer;
    const bool place = k == integer || k == address;
    starts.push_back(std::min(at, line.size()));
    value32.push_back(place ? low : 0);
    address32.push_back(place ? low : 0);
    integer32.push_back(number ? low : 0);
    zero32.push_back(0);
    number32.push_back(place ? low : 0);
    // An address keeps only its low 32 bits even in the 64-bit arrays; an integer keeps all 64.
    address64.push_back(number ? value : k == address ? low : 0);
    number64.push_back(number ? value : k == address ? low : 0);
    time64.push_back(number || k == time ? value : 0);
}

// Call this after the last add and after the line has its final length. The record receives
// pointers into this object's strings and vectors, so a later change to them can leave it
// dangling.
void sim_model_line::finish() {
    cut = line;
    // The extra element gives the last argument a place for its terminator when it runs to the end
    // of the line.
    cut.push_back('\0');
    argv.clear();
    for (size_t i = 0; i < starts.size(); ++i) {
        // An argument reaches to the next one's start, less trailing blanks. With "a.dll 12  7"
        // the starts are 0, 6 and 10, and the terminators go to 5, 8 and 11.
        size_t end = i + 1 < starts.size() ? starts[i + 1] : line.size();
        while (end > starts[i] && blank(cut[end - 1])) --end;
        cut[end] = '\0';
    }
    for (size_t s : starts) argv.push_back(cut.data() + s);
    simul_command_record& c = record.x.command;
    c.command_line = line.c_str();
    c.argc = simul_word(starts.size());
    c.argv = argv.data();
    c.value32 = value32.data();
    c.values = nullptr;
    c.address32 = address32.data();
    c.address64 = address64.data();
    c.integer32 = integer32.data();
    c.zero32 = zero32.data();
    c.numbers = nullptr;
    c.number32 = number32.data();
    c.number64 = number64.data();
    c.time64 = time64.data();
}

// --- the commands ------------------------------------------------------------------

void sim_load_command(sim_target& t, const cmd_call& call) {
    // A record value of 1 selects the command form, whose first word is skipped by hand; otherwise
    // a file name is parsed. Either way that first word stays in the line as argument 0.
    interp_state& in = call.interp;
    const bool command = call.rec.value == 1;
    skip_blanks();
    const int start = in.scan;
    std::string file;
    if (command) {
        parse_push(command_word_prompt);
        while (in.buffer[in.scan] && !blank(in.buffer[in.scan])) ++in.scan;
        skip_blanks();
    } else {
        args_file_name(file, file_kind_none | fname_required);
    }
    sim_model_line m(in.buffer + start);
    // The limit excludes argument 0, so argc can reach simul_max_arguments + 1.
    for (int n = 0; n < simul_max_arguments; ++n) {
        skip_blanks();
        // The offset is taken before the evaluation moves the scan position, and is relative to
        // start because the model line begins there.
        const size_t at = size_t(in.scan - start);
        const uint32_t type = args_value_checked(model_argument_kinds);
        if (type == tm_empty) break;
        const expr_result& r = par_result();
        if (type == tm_address)
            m.add(at, sim_model_line::address, r.value.adr.offset);
        else if (type == tm_time)
            m.add(at, sim_model_line::time, uint64_t(r.value.i));
        else if (type == tm_string)
            m.add(at, sim_model_line::text, 0);
        else
            m.add(at, sim_model_line::integer, uint64_t(r.value.i));
    }
    // A preview parses all arguments but leaves the models untouched.
    if (args_end() == exec_preview) return;
    // The line ends where the arguments ended.
    m.line.resize(std::min(m.line.size(), size_t(in.scan - start)));
    m.finish();
    if (!t.models) return;
    if (command)
        simul_command_dispatch(*t.models, m.record);
    else
        simul_model_load(*t.models, file.c_str(), m.record);
}

void sim_unload_command(sim_target& t, const cmd_call&) {
    std::string file;
    args_file_name(file, file_kind_none | fname_optional);
    if (args_end() == exec_preview || !t.models) return;
    // Without a name every model goes. The loop takes the front entry anew each time, as it relies
    // on the unload removing that entry from the list.
    if (file.empty()) {
        while (!t.models->models.empty()) simul_model_unload(*t.models, t.models->models.front().get());
    } else {
        simul_unload_named(*t.models, file.c_str());
    }
}

void sim_reset_command(sim_target& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    sim_models_reset(t, nullptr);
}

void sim_area_command(sim_target& t, const cmd_call&) {
    const int area = area_parse_name();
    if (args_end() == exec_preview || !t.models) return;
    // A negative parse result selects area 0.
    t.models->area = area < 0 ? 0 : area;
}

void sim_list_command(sim_target& t, const cmd_call&) {
    if (args_end() == exec_preview || !t.models) return;
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(list_view));
    if (!w) return;
    // The target must be set before the first draw, which dereferences it.
    static_cast<list_view*>(w->priv)->target = &t;
    w->on_draw = list_draw;
    w->update_flags |= wu_live;
    list_draw(w);
    win_output_done();
}

void sim_interrupt_command(sim_target& t, const cmd_call&) {
    args_value_prompted(" <level> ", 0);
    const uint32_t level = uint32_t(args_value_number());
    args_value_prompted("<vector> ", 0);
    const uint32_t vector = uint32_t(args_value_number());
    if (args_end() == exec_preview) return;
    // This check precedes the backend test, so an active CTS is reported even when the simulator
    // is not the backend.
    if (t.cts_active && t.cts_active() && t.debugger) emu_raise_cts_active(*t.debugger);
    // The raise must not return, because the next line calls raise_interrupt without a further
    // test.
    if (!sim_is_backend(t) || !t.raise_interrupt) raise_not_implemented();
    t.raise_interrupt(level, vector);
}

}  // namespace ksx
