// The life of models in an instance: loading with the initialisation,
// unloading (exit callbacks first, then everything the model owned), the
// reset of the model side, the idle pass, commands offered to the models,
// and the terminal windows bound to model terminals.
#pragma once
#include <cstdint>
#include <memory>

#include "simul/simul_instance.h"

namespace ksx {

// Loads the model from file (its full path) with the command record of
// SIM.LOAD (record.x.command filled by the caller: the command line,
// arguments and value arrays). The model runs its initialisation; on
// success it joins the model list and the maps are rebuilt. A model whose
// library cannot be loaded or whose initialisation does not answer 1
// leaves nothing behind (what it registered is dropped, without exit
// callbacks). The model, or null.
simul_model* simul_model_load(simul_instance& s, const char* file, simul_callback_record& record);
// Attaches a model that lives in this program: init runs as a library
// model's initialisation would (with the name as its only argument); the
// model keeps `owned` until it is unloaded. The model, or null when init
// does not answer 1 (nothing is left behind).
simul_model* simul_model_attach(simul_instance& s, simul_interface_fn init, const char* name,
                                std::shared_ptr<void> owned = {});
// Exit callbacks, then every registration, timer, file and block of the
// model, the library, the model; the maps are rebuilt.
void simul_model_unload(simul_instance& s, simul_model* model);
// Every model whose file name equals file exactly; the number unloaded.
int simul_unload_named(simul_instance& s, const char* file);
// Every model, the timer queue emptied, model output back to area 0.
void simul_unload_all(simul_instance& s);

// The reset request of the simulator: frees memory, maps and ports; with
// callbacks also sets the processor record's words, makes the trace
// buffers, disarms every timer and runs the reset callbacks. The map is
// rebuilt before the callbacks run.
void simul_reset(simul_instance& s, bool with_callbacks);
// The step loop's reset pin: clears the core pins, runs the reset callbacks.
void simul_run_reset_callbacks(simul_instance& s);
// The debugger's idle pass: a pending relocation rebuilds the map; a start
// request starts the target.
void simul_idle(simul_instance& s);
// SIM.COMMAND: the record (filled as for SIM.LOAD) goes to each command
// callback in registration order; the first non-zero answer ends it and is
// returned (0: nobody answered).
int simul_command_dispatch(simul_instance& s, simul_callback_record& record);

// A character typed into the terminal window of a model's terminal id
// (TERM.METHOD SIM: the send port): the terminal callbacks of that id run
// with it, in registration order; the last one's result, or -1 when no
// model registered the id (or the callback budget is spent). The models
// reach the windows themselves through the neighbours' terminal services.
int simul_terminal_send(simul_instance& s, int terminal, int character);

}  // namespace ksx
