// Loading, unloading and resetting models; commands and terminals.
#include "simul/simul_models.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/library_loaders.h"
#include "simul/simul_bus.h"
#include "simul/simul_ports.h"
#include "simul/simul_run.h"
#include "simul/simul_services.h"
#include "simul/simul_time.h"

namespace ksx {

namespace {

// Each callback gets a fresh zeroed record, so what one writes there does not reach the next. The
// loop rereads the size and goes by index, so entries a callback appends are run too. The answer
// is the last callback's, or 0 when none ran; only narrows the round to one model's registrations.
int call_list(simul_instance& s, const std::vector<std::unique_ptr<simul_registration>>& list, uint32_t type,
              const simul_model* only = nullptr) {
    int last = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const simul_registration& r = *list[i];
        if (only && r.model != only) continue;
        simul_callback_record rec{};
        simul_record_header(s, rec, type);
        last = r.callback(&s.processor.record, &rec, r.user);
    }
    return last;
}

// At most 255 arguments follow argument 0.
void bound_arguments(simul_callback_record& record) {
    if (record.x.command.argc > simul_max_arguments + 1) record.x.command.argc = simul_max_arguments + 1;
}

// The maps that depend on the registrations.
void rebuild_maps(simul_instance& s) {
    if (s.closing) return;
    simul_build_callback_map(s);
    simul_build_port_callback_map(s);
}

}  // namespace

// The type, the times and the model text pointer in the caller's record are overwritten here; the
// command line and arguments go through as given.
simul_model* simul_model_load(simul_instance& s, const char* file, simul_callback_record& record) {
    bound_arguments(record);
    auto model = std::make_unique<simul_model>();
    std::snprintf(model->file_name, sizeof model->file_name, "%s", file ? file : "");
    record.type = SIMUL_TYPE_INIT;
    record.reserved = 0;
    record.time_low = record.time_high = 0;
    record.x.command.one = 1;
    record.x.command.model_text = model->model_text;
    // Registrations made during the initialisation take this pointer as their owner, as
    // simul_register_port_change does; simul_drop_model_records later finds them by it.
    s.initialising = model.get();
    int result = 0;
    void* library = simul_library_load(s.libraries, &s.processor.record, &record, model->file_name, &result);
    s.initialising = nullptr;
    // Whatever the model text holds, it ends inside its field.
    model->model_text[simul_model_text_size - 1] = '\0';
    if (!library) {
        // Must come before the return: leaving the function destroys the model, and records still
        // pointing at it would dangle.
        simul_drop_model_records(s, model.get());
        return nullptr;
    }
    model->library = library;
    // Moving the unique_ptr does not move the model, so the pointers its registrations hold stay
    // valid.
    s.models.push_back(std::move(model));
    rebuild_maps(s);
    return s.models.back().get();
}

simul_model* simul_model_attach(simul_instance& s, simul_interface_fn init, const char* name,
                                std::shared_ptr<void> owned) {
    auto model = std::make_unique<simul_model>();
    std::snprintf(model->file_name, sizeof model->file_name, "%s", name);
    // argv needs writable strings, so the name is copied. Both arrays live on this stack frame and
    // are gone once attach returns, so init must not keep them.
    char arg0[simul_file_name_size];
    std::snprintf(arg0, sizeof arg0, "%s", name);
    char* argv[1] = {arg0};
    simul_callback_record record{};
    record.type = SIMUL_TYPE_INIT;
    record.x.command.one = 1;
    record.x.command.model_text = model->model_text;
    record.x.command.command_line = name;
    record.x.command.argc = 1;
    record.x.command.argv = argv;
    // Handed over before init runs, because init functions such as attach_array_init fetch their
    // object through s.initialising->owned.
    model->owned = std::move(owned);
    s.initialising = model.get();
    const int result = init(&s.processor.record, &record);
    s.initialising = nullptr;
    model->model_text[simul_model_text_size - 1] = '\0';
    if (result != 1) {
        simul_drop_model_records(s, model.get());
        return nullptr;
    }
    s.models.push_back(std::move(model));
    rebuild_maps(s);
    return s.models.back().get();
}

// Exit callbacks run first, while the library's code and the model's records still exist. The
// records go before the library, since their callback pointers may lead into it. A model that is
// not in the list is ignored.
void simul_model_unload(simul_instance& s, simul_model* model) {
    const auto it = std::find_if(s.models.begin(), s.models.end(), [&](const auto& m) { return m.get() == model; });
    if (it == s.models.end()) return;
    call_list(s, s.exits, SIMUL_TYPE_EXIT, model);
    simul_drop_model_records(s, model);
    if (model->library) simul_library_free(s.libraries, model->library);
    // Searched again because an exit callback that changes the list would have invalidated the
    // first iterator.
    s.models.erase(std::find_if(s.models.begin(), s.models.end(), [&](const auto& m) { return m.get() == model; }));
    rebuild_maps(s);
}

int simul_unload_named(simul_instance& s, const char* file) {
    int n = 0;
    // The index moves on only past a kept model: unloading erases element i, and the next one
    // slides into its place.
    for (size_t i = 0; i < s.models.size();) {
        if (std::strcmp(s.models[i]->file_name, file) == 0) {
            simul_model_unload(s, s.models[i].get());
            ++n;
        } else {
            ++i;
        }
    }
    return n;
}

void simul_unload_all(simul_instance& s) {
    while (!s.models.empty()) simul_model_unload(s, s.models.front().get());
    simul_timers_stop_all(s);
    s.area = 0;
}

void simul_reset(simul_instance& s, bool with_callbacks) {
    simul_bus_free_all(s);
    simul_ports_free(s);
    if (with_callbacks) {
        simul_processor_record& p = s.processor.record;
        p.big_endian = s.big_endian ? 1 : 0;
        const simul_word info[7] = {4, 4, 0, 1, 0, 0, 0};
        std::memcpy(p.info, info, sizeof info);
        simul_alloc_trace_buffers(s);
        simul_timers_stop_all(s);
    }
    // Needed even without callbacks, since the bus was freed above. The port callback map is left
    // alone: it is built from s.ports, which simul_ports_free does not touch.
    simul_build_callback_map(s);
    if (with_callbacks) call_list(s, s.resets, SIMUL_TYPE_RESET);
}

void simul_run_reset_callbacks(simul_instance& s) {
    simul_core_pins_clear(s);
    call_list(s, s.resets, SIMUL_TYPE_RESET);
}

void simul_idle(simul_instance& s) {
    if (s.bus.relocation_pending) simul_build_callback_map(s);
    if (s.start_request) {
        // Cleared before the call, so a request raised while the target starts is kept for the
        // next pass.
        s.start_request = false;
        s.neighbours.start_target(s.neighbours.context);
    }
}

int simul_command_dispatch(simul_instance& s, simul_callback_record& record) {
    bound_arguments(record);
    simul_command_record& c = record.x.command;
    for (size_t i = 0; i < s.commands.size(); ++i) {
        const simul_registration& r = *s.commands[i];
        // Set anew for each callback, since the one before may have changed the shared record. The
        // wide flag then picks the 64-bit or the 32-bit arrays.
        simul_record_header(s, record, SIMUL_TYPE_COMMAND);
        c.one = 1;
        c.model_text = r.model->model_text;
        c.values = r.wide ? static_cast<void*>(c.address64) : static_cast<void*>(c.address32);
        c.numbers = r.wide ? static_cast<void*>(c.number64) : static_cast<void*>(c.number32);
        const int result = r.callback(&s.processor.record, &record, r.user);
        r.model->model_text[simul_model_text_size - 1] = '\0';
        if (result != 0) return result;
    }
    return 0;
}

int simul_terminal_send(simul_instance& s, int terminal, int character) {
    int result = -1;
    for (size_t i = 0; i < s.terminals.size(); ++i) {
        const simul_registration& r = *s.terminals[i];
        if (r.terminal != terminal) continue;
        // Asked before each matching callback, so the budget can run out midway: earlier callbacks
        // have then run, yet the answer is -1.
        if (!simul_budget_take(s)) return -1;
        simul_callback_record rec{};
        simul_record_header(s, rec, SIMUL_TYPE_TERMINAL);
        // Only the low byte is passed on: 0x141 arrives as 0x41, and -1 as 0xFF.
        rec.x.character = simul_word(character & 0xFF);
        result = r.callback(&s.processor.record, &rec, r.user);
        if (result < 0) break;
    }
    return result;
}

}  // namespace ksx
