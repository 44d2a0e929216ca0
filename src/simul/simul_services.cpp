// The services of the processor record.
#include "simul/simul_services.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "files/file_layer.h"
#include "screen/area.h"
#include "simul/simul_bus.h"
#include "simul/simul_ports.h"
#include "simul/simul_run.h"
#include "simul/simul_shared_area.h"
#include "simul/simul_time.h"

namespace ksx {

namespace {

using P = simul_processor_record;

// Words 0-7, then the 48 service slots.
static_assert(sizeof(simul_processor_record) == 8 * sizeof(simul_word) + 48 * sizeof(void (*)()),
              "the processor record is eight words and 48 services");

// The terminating null counts, so a formatted text keeps at most 4095 characters and vsnprintf
// cuts the rest.
constexpr size_t format_limit = 4096;

// --- checks -----------------------------------------------------------------------

bool init_only(simul_instance& s, const char* service) {
    // initialising is both the flag and the owner: it points to the model whose initialisation is
    // under way, and the records made meanwhile store it so that simul_drop_model_records can find
    // them again.
    if (s.initialising) return true;
    simul_fail(s, std::string(service) + " called from outside SIMUL_Init");
    return false;
}

bool not_in_init(simul_instance& s, const char* service) {
    // The opposite of init_only: a null initialising means no model is being initialised, and the
    // service may go on.
    if (!s.initialising) return true;
    simul_fail(s, std::string(service) + " called from SIMUL_Init");
    return false;
}

// simul_go sets running before it calls the go callbacks and simul_stop clears it before the break
// callbacks. A service checked here therefore works from a go callback and is refused from a break
// callback.
bool while_running(simul_instance& s, const char* service) {
    if (s.running) return true;
    simul_fail(s, std::string(service) + " called while stopped");
    return false;
}

std::string format_text(const char* format, va_list ap) {
    char text[format_limit];
    // A null format is taken as an empty text, and a formatting error (negative n) also ends as an
    // empty string.
    const int n = std::vsnprintf(text, sizeof text, format ? format : "", ap);
    std::string out = n < 0 ? std::string() : std::string(text);
    // One trailing newline goes, not more: "a\n\n" becomes "a\n". The cut to the buffer size comes
    // first, so a text of 5000 characters has already lost its newline and keeps its last
    // character here.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// --- registrations -------------------------------------------------------------------

std::vector<std::unique_ptr<simul_registration>>& list_of(simul_instance& s, simul_reg_kind k) {
    // Every kind has its own list in the instance. A new kind needs a case here and an entry in
    // the loop of simul_drop_model_records, or its registrations outlive their model.
    switch (k) {
    case simul_reg_kind::exit: return s.exits;
    case simul_reg_kind::reset: return s.resets;
    case simul_reg_kind::go: return s.gos;
    case simul_reg_kind::brk: return s.breaks;
    case simul_reg_kind::command: return s.commands;
    case simul_reg_kind::terminal: return s.terminals;
    case simul_reg_kind::bus: return s.buses;
    case simul_reg_kind::port: return s.ports;
    }
    // Reached only by a value that is none of the enumerators; the function has to return a
    // reference to some list.
    return s.exits;
}

// The common path of the registering services other than timers and port changes. The list owns
// the record and the model gets its plain address as the handle. That address stays good while the
// list grows, because the vector moves the owning pointers and not the records; it ends when the
// record is erased. A null result means that the error has already been reported, so callers only
// test for it before filling in their own fields.
simul_registration* add_registration(simul_instance& s, const char* service, simul_reg_kind kind,
                                     simul_callback cb, simul_user user) {
    if (!init_only(s, service)) return nullptr;
    try {
        auto r = std::make_unique<simul_registration>();
        r->kind = kind;
        r->model = s.initialising;
        r->callback = cb;
        r->user = user;
        auto& list = list_of(s, kind);
        // If the list cannot grow, r still owns the record and frees it on the way to the handler,
        // so no half-made registration stays behind.
        list.push_back(std::move(r));
        return list.back().get();
    } catch (const std::bad_alloc&) {
        simul_fail(s, std::string(service) + " out of memory");
        return nullptr;
    }
}

// The narrow version itself still counts as narrow; only versions above it are wide.
bool wide(simul_word version) { return version > SIMUL_INTERFACE_NARROW; }

// --- 0-8 -----------------------------------------------------------------------------------

int print_to_area(P* p, const char* format, ...) {
    simul_instance& s = simul_of(p);
    va_list ap;
    va_start(ap, format);
    const std::string text = format_text(format, ap);
    va_end(ap);
    return area_print(s.area, text.c_str());
}

int print_warning(P* p, const char* format, ...) {
    simul_instance& s = simul_of(p);
    va_list ap;
    va_start(ap, format);
    const std::string text = format_text(format, ap);
    va_end(ap);
    // A model's warning takes the same simul_fail path as the errors the services report
    // themselves.
    simul_fail(s, text);
    return 0;
}

// The result is that of the last break callback, or 0 when none is registered or when the call
// comes from inside a break callback.
int stop_simulation(P* p) { return simul_stop(simul_of(p)); }

int end_run_slice(P* p) {
    // Only the continue word is cleared and running stays set, so the next simul_poll sets the
    // word to 1 again and the simulation goes on; stop_simulation clears both.
    simul_end_run_slice(simul_of(p));
    return 1;
}

void* alloc(P* p, simul_word size) {
    simul_instance& s = simul_of(p);
    if (!init_only(s, "SIMUL_Alloc")) return nullptr;
    try {
        // A size of 0 still gets one byte, so that the model receives an address of its own which
        // free_block can find. The bytes start as zero. They lie in a separate allocation, so
        // growth of the block list does not move them, and the block carries its model so that it
        // goes when the model is dropped.
        s.blocks.push_back(simul_block{s.initialising, std::make_unique<uint8_t[]>(size ? size : 1)});
    } catch (const std::bad_alloc&) {
        simul_fail(s, "SIMUL_Alloc out of memory");
        return nullptr;
    }
    return s.blocks.back().bytes.get();
}

int free_block(P* p, void* block) {
    simul_instance& s = simul_of(p);
    auto& v = s.blocks;
    // The address is only compared, never read through, so null, an address inside a block or a
    // block already freed gives -1. Unlike SIMUL_Alloc this is not limited to initialisation.
    const auto it = std::find_if(v.begin(), v.end(), [&](const simul_block& b) { return b.bytes.get() == block; });
    if (!block || it == v.end()) return -1;
    v.erase(it);
    return 1;
}

simul_handle register_command(P* p, simul_callback cb, simul_user user, simul_word version) {
    simul_registration* r = add_registration(simul_of(p), "SIMUL_RegisterCommandCallback", simul_reg_kind::command,
                                             cb, user);
    // The record is null when the registration was refused, and the error is then already
    // reported.
    if (r) r->wide = wide(version);
    return r;
}

simul_handle register_reset(P* p, simul_callback cb, simul_user user) {
    return add_registration(simul_of(p), "SIMUL_RegisterResetCallback", simul_reg_kind::reset, cb, user);
}

simul_handle register_exit(P* p, simul_callback cb, simul_user user) {
    return add_registration(simul_of(p), "SIMUL_RegisterExitCallback", simul_reg_kind::exit, cb, user);
}

// --- 9-15: clocks and time ------------------------------------------------------------------

int get_clock_frequency(P* p, simul_word clock, uint64_t* hz) {
    *hz = simul_clock_frequency(simul_of(p), clock);
    return 1;
}
// The clock and time services check neither initialisation nor running, so a model may set up its
// clocks while it initialises. The 1 returned here does not depend on what became of the value.
int set_clock_frequency(P* p, simul_word clock, const uint64_t* hz) {
    simul_set_clock_frequency(simul_of(p), clock, *hz);
    return 1;
}
int get_clock_period(P* p, simul_word clock, uint64_t* ps) {
    *ps = simul_clock_period(simul_of(p), clock);
    return 1;
}
int set_clock_period(P* p, simul_word clock, const uint64_t* ps) {
    simul_set_clock_period(simul_of(p), clock, *ps);
    return 1;
}
int get_time(P* p, uint64_t* ps) {
    *ps = simul_get_time(simul_of(p));
    return 1;
}
int get_clock_cycles(P* p, simul_word clock, uint64_t* cycles) {
    *cycles = simul_clock_cycles(simul_of(p), clock);
    return 1;
}

int stall(P* p, simul_word mode, const uint64_t* value) {
    simul_instance& s = simul_of(p);
    // The order decides the message: during initialisation the first check fails and the second is
    // not made, so one error is reported and not two.
    if (!not_in_init(s, "SIMUL_Stall") || !while_running(s, "SIMUL_Stall")) return -1;
    return simul_stall(s, mode, *value);
}

// --- 16-19: timers -----------------------------------------------------------------------------

int start_timer(P* p, simul_handle timer, simul_word mode, const uint64_t* value) {
    simul_instance& s = simul_of(p);
    if (!timer) {
        simul_fail(s, "SIMUL_StartTimer called with zero timer id");
        return -1;
    }
    // Only a zero id is caught. The cast takes the handle as it comes, so it must be one that
    // register_timer returned and whose model is still loaded.
    return simul_timer_start(s, *static_cast<simul_timer*>(timer), mode, *value);
}

int stop_timer(P* p, simul_handle timer) {
    simul_instance& s = simul_of(p);
    if (!timer) {
        simul_fail(s, "SIMUL_StopTimer called with zero timer id");
        return -1;
    }
    simul_timer_stop(s, *static_cast<simul_timer*>(timer));
    return 1;
}

// No timer id and no model is passed on: the call concerns the instance and not just the timers of
// the calling model.
int stop_all_timers(P* p) {
    simul_timers_stop_all(simul_of(p));
    return 1;
}

simul_handle register_timer(P* p, simul_callback cb, simul_user user) {
    simul_instance& s = simul_of(p);
    if (!init_only(s, "SIMUL_RegisterTimerCallback")) return nullptr;
    try {
        // Timers do not go through add_registration: simul_timer_new makes them and is given the
        // owning model, which simul_timers_drop_model later uses. The handler turns a failed
        // allocation into a reported error and a null handle, so the exception does not reach the
        // model.
        return simul_timer_new(s, s.initialising, cb, user);
    } catch (const std::bad_alloc&) {
        simul_fail(s, "SIMUL_RegisterTimerCallback out of memory");
        return nullptr;
    }
}

// --- 20-26: memory -------------------------------------------------------------------------------

uint32_t width_bytes(simul_word bits) { return std::clamp<uint32_t>((bits + 7) / 8, 1, 4); }

// Memory is out of reach during initialisation in either case. A cycle flag of 0 asks for an
// untimed access, which is also allowed while stopped; any other value asks for a timed model
// cycle and needs a running simulation.
bool memory_allowed(simul_instance& s, const char* service, simul_word cycle_flag) {
    if (!not_in_init(s, service)) return false;
    return !cycle_flag || while_running(s, service);
}

int read_memory(P* p, simul_word bus, const simul_word* address, simul_word width, simul_word cycle,
                simul_word* value) {
    simul_instance& s = simul_of(p);
    *value = 0;
    // The value was cleared before this check, so a refused read leaves 0 with the model and not
    // an old value.
    if (!memory_allowed(s, "SIMUL_ReadMemory", cycle)) return -1;
    // The bus number keeps its low 8 bits, as in the registrations: 0x105 means bus 5. The width
    // in bits is rounded up to bytes and held between 1 and 4: 0 gives 1, 9 gives 2, 24 gives 3
    // and 64 gives 4.
    return simul_bus_read(s, bus & 0xFF, *address, width_bytes(width),
                          cycle ? SIMUL_CYCLE_MODEL_READ : SIMUL_CYCLE_UNTIMED, value);
}

int get_memory(P* p, simul_word bus, const simul_word* address, simul_word width, simul_word cycle,
               uint64_t* value) {
    simul_instance& s = simul_of(p);
    *value = 0;
    if (!memory_allowed(s, "SIMUL_GetMemory", cycle)) return -1;
    // The bus delivers 32 bits at most, so the read goes through a 32-bit variable and the upper
    // half of the model's 64-bit value is 0. A width of 64 reads 4 bytes, not 8.
    uint32_t v = 0;
    const int r = simul_bus_read(s, bus & 0xFF, *address, width_bytes(width),
                                 cycle ? SIMUL_CYCLE_MODEL_READ : SIMUL_CYCLE_UNTIMED, &v);
    *value = v;
    return r;
}

int write_memory(P* p, simul_word bus, const simul_word* address, simul_word width, simul_word cycle,
                 const simul_word* value) {
    simul_instance& s = simul_of(p);
    if (!memory_allowed(s, "SIMUL_WriteMemory", cycle)) return -1;
    return simul_bus_write(s, bus & 0xFF, *address, width_bytes(width),
                           cycle ? SIMUL_CYCLE_MODEL_WRITE : SIMUL_CYCLE_UNTIMED, *value);
}

int set_memory(P* p, simul_word bus, const simul_word* address, simul_word width, simul_word cycle,
               const uint64_t* value) {
    simul_instance& s = simul_of(p);
    if (!memory_allowed(s, "SIMUL_SetMemory", cycle)) return -1;
    // Only the low 32 bits reach the bus: with a width of 64, the value 0x1122334455667788 writes
    // 0x55667788 in 4 bytes.
    return simul_bus_write(s, bus & 0xFF, *address, width_bytes(width),
                           cycle ? SIMUL_CYCLE_MODEL_WRITE : SIMUL_CYCLE_UNTIMED, uint32_t(*value));
}

simul_handle register_bus(P* p, const char* service, int direction, simul_callback cb, simul_user user,
                          simul_word bus, const simul_word* first, const simul_word* last, simul_word version) {
    simul_registration* r = add_registration(simul_of(p), service, simul_reg_kind::bus, cb, user);
    if (!r) return nullptr;
    // Direction is 0 for a read callback and 1 for a write callback. The addresses are copied, so
    // the model's own variables need not outlive the call.
    r->direction = direction;
    r->wide = wide(version);
    r->bus = uint8_t(bus);
    r->first = *first;
    r->last = *last;
    return r;
}

simul_handle register_bus_read(P* p, simul_callback cb, simul_user user, simul_word bus, const simul_word* first,
                               const simul_word* last, simul_word version) {
    return register_bus(p, "SIMUL_RegisterBusReadCallback", 0, cb, user, bus, first, last, version);
}

simul_handle register_bus_write(P* p, simul_callback cb, simul_user user, simul_word bus, const simul_word* first,
                                const simul_word* last, simul_word version) {
    return register_bus(p, "SIMUL_RegisterBusWriteCallback", 1, cb, user, bus, first, last, version);
}

int relocate_bus(P* p, simul_handle handle, simul_word bus, const simul_word* first, const simul_word* last) {
    simul_instance& s = simul_of(p);
    if (!handle) {
        simul_fail(s, "SIM_RelocateBus with zero id");
        return -1;
    }
    // The handle must come from one of the two bus registrations; the cast does not look at the
    // record's kind.
    auto* r = static_cast<simul_registration*>(handle);
    r->bus = uint8_t(bus);
    r->first = *first;
    r->last = *last;
    // The new range takes effect in steps. The registration changes at once, the cleared continue
    // word ends the slice after the current instruction, and the next simul_poll sees the pending
    // flag and rebuilds the callback map before stepping goes on. Without the flag the map would
    // keep the old places.
    s.bus.relocation_pending = true;
    s.continue_word = 0;
    simul_bus_caches_reset(s);
    return 1;
}

// --- 27-34: ports and the shared resource ---------------------------------------------------------

int get_port(P* p, int port, simul_word width, simul_word* value) {
    simul_instance& s = simul_of(p);
    *value = 0;
    if (!not_in_init(s, "SIMUL_GetPort")) return -1;
    uint64_t v = 0;
    // The limit of 32 makes simul_get_port refuse wider fields with -1, so narrowing the 64-bit
    // result afterwards loses nothing.
    const int r = simul_get_port(s, port, width, 32, &v);
    *value = uint32_t(v);
    return r;
}

int get_port64(P* p, int port, simul_word width, uint64_t* value) {
    simul_instance& s = simul_of(p);
    *value = 0;
    if (!not_in_init(s, "SIMUL_GetPort")) return -1;
    // Same path as get_port with the limit raised to 64, so the result goes straight into the
    // model's variable.
    return simul_get_port(s, port, width, 64, value);
}

int set_port(P* p, int port, simul_word width, const simul_word* value) {
    simul_instance& s = simul_of(p);
    if (!not_in_init(s, "SIMUL_SetPort")) return -1;
    // A write of port 3 with width 4 covers image bits 11 to 14, since ports from 0 up start at
    // bit 8. The port-change callbacks run inside this call, and a negative result of one of them
    // comes back to the model as the result of the write.
    return simul_set_port(s, port, width, 32, *value);
}

int set_port64(P* p, int port, simul_word width, const uint64_t* value) {
    simul_instance& s = simul_of(p);
    if (!not_in_init(s, "SIMUL_SetPort")) return -1;
    return simul_set_port(s, port, width, 64, *value);
}

simul_handle register_port_change(P* p, simul_callback cb, simul_user user, int port, simul_word width,
                                  simul_word version) {
    simul_instance& s = simul_of(p);
    // The check has to be made here because simul_register_port_change leaves it to the service;
    // that function then validates width and offset and reports what is out of range.
    if (!init_only(s, "SIMUL_RegisterPortChangeCallback")) return nullptr;
    return simul_register_port_change(s, cb, user, port, width, wide(version));
}

int create_shared_resource(P* p, simul_word size) {
    simul_instance& s = simul_of(p);
    if (!init_only(s, "SIMUL_CreateSharedResource")) return -1;
    return simul_shared_create(s, size);
}

int read_shared_resource(P* p, simul_word offset, simul_word length, void* dest) {
    // Offset and length are passed on as signed numbers, so 0xFFFFFFFF arrives as -1. The state is
    // not checked here: reading and writing the resource is open during initialisation too,
    // creating it only then.
    return simul_shared_read(simul_of(p), int32_t(offset), int32_t(length), dest);
}

int write_shared_resource(P* p, simul_word offset, simul_word length, const void* source) {
    return simul_shared_write(simul_of(p), int32_t(offset), int32_t(length), source);
}

// --- 35-41: files -------------------------------------------------------------------------------------

simul_file* file_record(simul_instance& s, simul_handle h) {
    // The handle is looked up among the open files before anything is read through it, so a closed
    // file or a foreign handle gives null, which the file services turn into -1.
    for (auto& f : s.files)
        if (f.get() == h) return f.get();
    return nullptr;
}

simul_handle open_file(P* p, const char* name, simul_word flags) {
    simul_instance& s = simul_of(p);
    if (!init_only(s, "SIMUL_OpenFile")) return nullptr;
    std::unique_ptr<simul_file> f;
    try {
        // The record is made before the file is opened, so that this allocation failing leaves no
        // open file behind.
        f = std::make_unique<simul_file>();
    } catch (const std::bad_alloc&) {
        simul_fail(s, "SIMUL_OpenFile out of memory");
        return nullptr;
    }
    file_handle* h = file_open(name ? name : "", simul_file_open_flags(flags));
    if (h == file_none) {
        // A file that does not open is reported by the file layer and not through simul_fail; the
        // model sees the null handle.
        file_show_error();
        return nullptr;
    }
    // Appending is one seek to the end at opening. It does not bind later writes to the end: after
    // seek_file they go where the position then is.
    if (simul_file_appends(flags)) file_seek64(h, file_get_size64(h));
    f->model = s.initialising;
    f->handle = h;
    f->flags = flags;
    // A longer name is cut to the field and still ends with a null; the file itself was opened
    // under the full name.
    std::snprintf(f->name, sizeof f->name, "%s", name ? name : "");
    s.files.push_back(std::move(f));
    return s.files.back().get();
}

int close_file(P* p, simul_handle file) {
    simul_instance& s = simul_of(p);
    simul_file* f = file ? file_record(s, file) : nullptr;
    if (!f) return -1;
    const int r = file_close(f->handle);
    // The record goes even when file_close reports an error, so the handle is spent after one call
    // and a second close gives -1. The search cannot miss, because f was taken from this same
    // list.
    s.files.erase(std::find_if(s.files.begin(), s.files.end(), [&](const auto& x) { return x.get() == f; }));
    return r;
}

int read_file(P* p, simul_handle file, void* buffer, simul_word count) {
    simul_file* f = file ? file_record(simul_of(p), file) : nullptr;
    return f ? file_read(f->handle, buffer, count) : -1;
}

int write_file(P* p, simul_handle file, const void* buffer, simul_word count) {
    simul_file* f = file ? file_record(simul_of(p), file) : nullptr;
    return f ? file_write(f->handle, buffer, count) : -1;
}

int read_line(P* p, simul_handle file, char* buffer, simul_word count) {
    simul_file* f = file ? file_record(simul_of(p), file) : nullptr;
    // A count of 0 must be refused here: the count - 1 below would wrap round to 4,294,967,295. A
    // buffer of 80 bytes is passed on as a limit of 79.
    if (!f || count == 0) return -1;
    return file_read_line(f->handle, buffer, count - 1);
}

int write_line(P* p, simul_handle file, const char* text) {
    simul_file* f = file ? file_record(simul_of(p), file) : nullptr;
    // A null text gives -1, while an empty one is still handed to the file layer as a line.
    return f && text ? file_write_line(f->handle, text) : -1;
}

int seek_file(P* p, simul_handle file, int32_t offset, int origin) {
    simul_file* f = file ? file_record(simul_of(p), file) : nullptr;
    if (!f) return -1;
    int64_t base;
    // Origin 0 counts from the start, 1 from the current position and 2 from the end; any other
    // value gives -1 and leaves the position alone.
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = int64_t(file_tell64(f->handle)); break;
    case 2: base = int64_t(file_get_size64(f->handle)); break;
    default: return -1;
    }
    // The sum is made in 64 bits, so files beyond 2 GB work with the 32-bit offset. A target
    // before the start becomes 0: position 10 with offset -20 goes to 0, while origin 2 with
    // offset -4 in a file of 100 bytes goes to 96.
    const int64_t to = std::max<int64_t>(0, base + offset);
    return int(file_seek64(f->handle, uint64_t(to)));
}

// --- 42-47: terminals, go and break ----------------------------------------------------------------------

// The terminal windows are TERM's (TERM.METHOD SIM, the id the port).
int terminal_get_char(P* p, int terminal) {
    // The three terminal calls are handed to the neighbours with their context and have no check
    // of initialisation or running.
    const simul_neighbours& n = simul_of(p).neighbours;
    return n.terminal_get(n.context, terminal);
}

int terminal_put_char(P* p, int terminal, int character) {
    const simul_neighbours& n = simul_of(p).neighbours;
    // The character is cut to one byte, so a sign-extended char such as -1 goes out as 255.
    return n.terminal_put(n.context, terminal, character & 0xFF);
}

int terminal_state(P* p, int terminal) {
    const simul_neighbours& n = simul_of(p).neighbours;
    return n.terminal_state(n.context, terminal);
}

simul_handle register_terminal(P* p, simul_callback cb, simul_user user, int terminal) {
    simul_registration* r =
        add_registration(simul_of(p), "SIMUL_RegisterTerminalCallback", simul_reg_kind::terminal, cb, user);
    // The terminal number is the only addition to the common registration, set once the record
    // exists.
    if (r) r->terminal = terminal;
    return r;
}

simul_handle register_go(P* p, simul_callback cb, simul_user user) {
    return add_registration(simul_of(p), "SIMUL_RegisterGoCallback", simul_reg_kind::go, cb, user);
}

simul_handle register_break(P* p, simul_callback cb, simul_user user) {
    // Break callbacks run in the order of registration, and the result of the one registered last
    // is what simul_stop returns.
    return add_registration(simul_of(p), "SIMUL_RegisterBreakCallback", simul_reg_kind::brk, cb, user);
}

}  // namespace

uint32_t simul_file_open_flags(uint32_t flags) {
    // Reading is always included, and the write and read-write flags lead to the same mode. Create
    // also brings truncation and writing, but only without append: write, create and append
    // together give read and write, so the existing content survives and open_file then seeks to
    // its end.
    uint32_t mode = FILE_READ;
    if (flags & (SIMUL_FILE_WRITE | SIMUL_FILE_READWRITE)) mode |= FILE_WRITE;
    if (flags & SIMUL_FILE_TEXT) mode |= FILE_TEXT;
    if ((flags & SIMUL_FILE_CREATE) && !(flags & SIMUL_FILE_APPEND)) mode |= FILE_CREATE | FILE_TRUNCATE | FILE_WRITE;
    return mode;
}

bool simul_file_appends(uint32_t flags) { return (flags & SIMUL_FILE_APPEND) != 0; }

// Removes what a model registered, opened and allocated, found by the owner stored in each record.
// The model pointer is only compared. Every handle and block address the model held is invalid
// afterwards, and the callback lists built from the registrations must be rebuilt before they are
// used again.
void simul_drop_model_records(simul_instance& s, const simul_model* model) {
    for (simul_reg_kind k : {simul_reg_kind::exit, simul_reg_kind::reset, simul_reg_kind::go, simul_reg_kind::brk,
                             simul_reg_kind::command, simul_reg_kind::terminal, simul_reg_kind::bus,
                             simul_reg_kind::port}) {
        auto& v = list_of(s, k);
        // remove_if keeps the order of the records that stay, so the callbacks of the other models
        // still run in their order of registration.
        v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& r) { return r->model == model; }), v.end());
    }
    simul_timers_drop_model(s, model);
    // The files are closed in a pass of their own before the records go, since the record holds
    // the handle that file_close needs.
    for (auto& f : s.files)
        if (f->model == model) file_close(f->handle);
    s.files.erase(std::remove_if(s.files.begin(), s.files.end(), [&](const auto& f) { return f->model == model; }),
                  s.files.end());
    s.blocks.erase(std::remove_if(s.blocks.begin(), s.blocks.end(),
                                  [&](const simul_block& b) { return b.model == model; }),
                   s.blocks.end());
}

// Fills the 48 service slots and leaves the eight words in front of them alone. A new service
// needs a slot in the record, a new count in the static_assert at the top and a line here; the
// assert notices a changed record size but not a slot left unassigned.
void simul_services_fill(simul_processor_record& r) {
    r.print_to_area = print_to_area;
    r.print_warning = print_warning;
    r.stop_simulation = stop_simulation;
    r.end_run_slice = end_run_slice;
    r.alloc = alloc;
    r.free_block = free_block;
    r.register_command_callback = register_command;
    r.register_reset_callback = register_reset;
    r.register_exit_callback = register_exit;
    r.get_clock_frequency = get_clock_frequency;
    r.set_clock_frequency = set_clock_frequency;
    r.get_clock_period = get_clock_period;
    r.set_clock_period = set_clock_period;
    r.get_time = get_time;
    r.get_clock_cycles = get_clock_cycles;
    r.stall = stall;
    r.start_timer = start_timer;
    r.stop_timer = stop_timer;
    r.stop_all_timers = stop_all_timers;
    r.register_timer_callback = register_timer;
    r.read_memory = read_memory;
    r.get_memory = get_memory;
    r.write_memory = write_memory;
    r.set_memory = set_memory;
    r.register_bus_read_callback = register_bus_read;
    r.register_bus_write_callback = register_bus_write;
    r.relocate_bus = relocate_bus;
    r.get_port = get_port;
    r.get_port64 = get_port64;
    r.set_port = set_port;
    r.set_port64 = set_port64;
    r.register_port_change_callback = register_port_change;
    r.create_shared_resource = create_shared_resource;
    r.read_shared_resource = read_shared_resource;
    r.write_shared_resource = write_shared_resource;
    r.open_file = open_file;
    r.close_file = close_file;
    r.read_file = read_file;
    r.write_file = write_file;
    r.read_line = read_line;
    r.write_line = write_line;
    r.seek_file = seek_file;
    r.terminal_get_char = terminal_get_char;
    r.terminal_put_char = terminal_put_char;
    r.terminal_state = terminal_state;
    r.register_terminal_callback = register_terminal;
    r.register_go_callback = register_go;
    r.register_break_callback = register_break;
}

}  // namespace ksx
