// The VESK script engine. A script (a ".cmm" file, an encrypted script
// container or a command text held in memory) is loaded once into a line
// table: every physical line gets a record with its type, label, comment
// position, block depth and continuation, so that running it never parses
// the text again. The engine hands one line after another to the command
// interpreter on the command-line device and keeps the control structure
// that the flow commands steer: a fixed stack of 50 frames (scripts,
// subroutines, blocks, loops), each with its own arena for everything it
// allocates, its macros and its ON handlers.
//
// There is one thread. The main loop calls script_step while the run flag
// is set, and script_step keeps executing lines until the script halts,
// polling the screen side and the user break itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/memory.h"

namespace ksx {

struct device_record;
struct file_handle;
struct script_frame;

constexpr int script_frame_count = 50;
constexpr int script_buffer_size = 4200;  // line buffer of a frame, joined lines
constexpr int script_file_slots = 20;
constexpr int script_read_max = 4198;   // bytes per read of a plain script line
constexpr int script_line_max = 4195;   // longest line of a plain script file
constexpr int script_joined_max = 4189; // longest line with its continuations
constexpr int script_block_depth_max = 49;

// Frame states.
enum : int32_t {
    sf_base = 0,
    sf_script = 1,
    sf_subroutine = 2,
    sf_block = 3,
    sf_while = 5,
    sf_repeat = 7,
    sf_repeat_while = 8,  // RePeaT body followed by the WHILE that decides
};

// Line types. 3 to 6 and 9 are rewritten from 1 at the first execution
// (the resolved target is cached in the record).
enum : int32_t {
    sl_end = 0,
    sl_command = 1,
    sl_empty = 2,        // empty or comment only (a label alone too)
    sl_goto = 3,
    sl_gosub_args = 4,
    sl_gosub = 5,
    sl_return = 6,
    sl_open = 7,         // "("
    sl_close = 8,        // ")"
    sl_else = 9,         // ELSE that is stepped over
};

struct script_line {
    int32_t type = sl_end;
    int16_t cmd_start = 0;  // offset of the command behind a label
    int16_t comment = -1;   // offset of the comment, -1 none
    int16_t length = 0;
    uint8_t macro = 0;      // contains '&' (cleared when substitution never applies)
    uint8_t depth = 1;      // block depth at the start of the line, 1 at top level
    uint8_t continued = 0;  // ends with '\': the next line continues it
    script_line* partner = nullptr;      // "(": its ")"; types 3-5: the cached target
    script_line* opener = nullptr;       // ")": its "("
    script_frame* cached_frame = nullptr;  // types 3-5: the frame holding the target
    const char* text = "";
    // The statement's direct form (script_direct.h): its state, the form
    // once kept, and for a WHILE line the command tables' generation and
    // the device it last ran through the interpreter with (0: not yet).
    uint8_t direct = 0;
    const struct script_direct_form* direct_form = nullptr;
    // The statement's macro substitution planned (script_macros.h): 0 not
    // yet, 1 none, 2 substituted once (planned at the second run), 3 the
    // plan kept in the line table's arena.
    uint8_t macro_planned = 0;
    const struct script_macro_plan* macro_plan = nullptr;
    uint32_t while_generation = 0;
    const device_record* while_device = nullptr;
};

// A frame-owned item (macros and items of other subsystems), newest first.
struct script_item {
    script_item* next = nullptr;
    void (*release)(script_item* item) = nullptr;
    // Writes the item as the frame list shows it ("&name=value").
    void (*print)(const script_item* item, std::string& out) = nullptr;
    const char* name = "";
};

// An ON handler of a frame, newest first.
enum : int32_t { on_nothing = 0, on_goto = 1, on_jumpto = 2, on_gosub = 3 };
struct script_on_entry {
    script_on_entry* next = nullptr;
    int32_t action = on_nothing;
    char event[20] = {};
    script_frame* frame = nullptr;  // the frame that holds the target
    script_line* target = nullptr;
};

struct script_frame {
    int32_t state = sf_base;
    const char* file = "";       // full path; "()" for a script from memory
    const char* dir = nullptr;   // directory of the file (none for memory scripts)
    char* line_buffer = nullptr; // parameter and return text (script_buffer_size)
    const char* args = "";       // the argument text, as given
    script_line* lines = nullptr;
    script_line* pc = nullptr;   // the next line to execute
    pool arena = nullptr;        // created at the first allocation
    script_item* items = nullptr;
    // The frame's macros by name (in the arena, with the items; null until
    // the first macro): the newest of a name is found without a walk.
    struct macro_index* macros = nullptr;
    // The labels of `lines` (built at the first search that needs it; frames
    // pushed on top share it with the line table).
    struct label_index* labels = nullptr;
    script_on_entry* on_list = nullptr;
    uint32_t event_mask = 0;
    int32_t line_count = 0;      // line records without the end record
    int32_t repeat = 0;          // remaining RePeaT iterations, -1 no limit
    int32_t lock = 0;            // PMACRO.LOCK depth
    int32_t running = 0;
    int32_t mode = 0;            // 0 entered from a script line, 1 typed or from memory
    int32_t encrypted = 0;
    device_record* saved_device = nullptr;  // block: the device at its "("
    // The line that pushed a block or loop frame ("(", WHILE, RePeaT).
    script_line* origin = nullptr;
};

// The cipher of encrypted script containers: what DODECRYPT needs of the
// encryption commands (hostcmd), installed by the program. Key texts go
// with their lengths, as masking may put NUL bytes into them. The default
// answers that encrypted scripts are not available.
struct script_cipher {
    // Masks a key text in place (the same mask the encryption commands use).
    void (*key_mask)(char* key, size_t len);
    // A cipher object for the masked key, in temporary memory of the command.
    void* (*open)(const char* masked_key, size_t len);
    // Deciphers one 8-byte block in place.
    void (*decrypt_block)(void* cipher, uint8_t block[8]);
};

// The default's entries: each raises "not implemented".
void script_cipher_absent_mask(char* key, size_t len);
void* script_cipher_absent_open(const char* masked_key, size_t len);
void script_cipher_absent_decrypt(void* cipher, uint8_t block[8]);
constexpr script_cipher script_cipher_absent{script_cipher_absent_mask, script_cipher_absent_open,
                                             script_cipher_absent_decrypt};

// The signature at the start of an encrypted script container (31
// characters and a NUL in a 64-byte header; the plain length follows at 32).
constexpr char script_crypt_magic[] = "kestrel encrypted cmm file    \x1A";
constexpr size_t script_crypt_header = 64;

// The lines of an encrypted script container, read through `read` (the
// bytes it gave, 0 at the end; errors raise): the header must carry the
// script signature, else "#crypt_invmagic"; the blocks are deciphered with
// the masked key and cut at the stored length. Each line goes into text
// with a NUL behind it; returns the number of lines.
int script_encrypted_lines(const script_cipher& c, const char* key, size_t key_len,
                           size_t (*read)(void* ctx, uint8_t* buf, size_t n), void* ctx, std::string& text);

struct script_engine_state {
    script_frame frames[script_frame_count];
    script_frame* current = frames;
    bool run = false;
    // 0 normal, 1 execute one line then halt, 2 resume past the breakpoint once.
    int step_state = 0;
    // Script breakpoint: line (0 none), file (empty: all files), one-shot,
    // and the record it resolves to in the current line table.
    int32_t bp_line = 0;
    std::string bp_file;
    bool bp_once = false;
    script_line* bp_resolved = nullptr;
    // 0 OFF, 1 ON, 2 ALways (SCREEN command).
    int screen_update_mode = 1;
    file_handle* files[script_file_slots] = {};
    // Set by script-control commands: no light main-loop step after the line.
    bool flow_mark = false;
    // Set while an ON handler is being entered.
    bool handler_guard = false;
    // ON TIME deadline (tick count, 0 none).
    uint32_t time_deadline = 0;
    // SETUP.WARNSTOP, and the stop it causes after a warning or error that
    // did not abort the command.
    bool warn_stop_setting = false;
    bool warn_stop = false;
    uint32_t last_poll = 0;
    int lines_since_clock = 0;
    // Counts changes of the run state for the screen side.
    uint32_t run_changes = 0;
    // The first record of the statement being executed by script_step
    // (null for commands that do not come from a running script line).
    script_line* executing = nullptr;
    // The line whose failure last ran an ON ERROR GOTO or JUMPTO handler.
    const script_line* error_goto_line = nullptr;
    script_cipher cipher = script_cipher_absent;
    // Lines with a direct form run without the interpreter (tests switch it
    // off to compare both ways).
    bool direct_lines = true;
};

script_engine_state& script_state();
// The frame whose arena holds a line table (frames pushed above it share
// the table).
script_frame* script_table_owner(const script_line* lines);
// Called where a script waits for what only the user can end (a WAIT
// without a time, a RePeaT without a count, a script starting itself
// again, an ON ERROR GOTO that fails on the same line again): once the
// user has left (a batch run's input ended) it ends as at a user break.
void script_user_wait();
// Back to the start: every frame popped and released, file slots closed
// (tests and start-up).
void script_reset();
// Clears the run state, the breakpoint and the file slots and makes the base
// frame current.
void script_init();

// --- starting scripts -----------------------------------------------------
// mode 0: DO in a script line (ENDDO text goes to the caller), 1 typed.
// key: the masked key of an encrypted container (key_len bytes, NUL bytes
// possible), null for a plain file.
void script_open_file(const char* path, const char* args, int mode, const char* key, size_t key_len = 0);
// Text whose lines end with line feeds; name and directory from the name.
void script_start_text(const char* text, size_t length, const char* name);
// NUL-separated lines in memory (menus, dialogs, embedded settings).
void script_start_buffer(const char* text, int line_count, size_t length);

// --- running ----------------------------------------------------------------
void script_step();
void script_run();
// Returns the current frame when the script was running, else null.
script_frame* script_halt();
void script_step_one();
// Resumes a halted script ("#pra_notrun" without one).
void script_continue();
// A window the running script's line opened waits for the user's choice:
// the script halts behind the line (single-stepping ends) and true is
// answered; false when no script runs.
bool script_wait_for_choice();
// The choice was made: a script halted for it goes on.
void script_resume_after_choice();
bool script_loaded();
bool script_running();
// The script services' entries that are not plain engine calls: a STOP
// request, the macro assignment of a line "&name=..." (true: there are
// macros), and whether a repeated line stops once an error was shown.
void script_stop();
bool script_macro_assign(const char* name);
bool script_error_stops_repeat();
void script_set_line(const char* text);

// --- frames -----------------------------------------------------------------
script_frame* script_frame_push(script_frame* copy_of);
void script_frame_pop();
void script_end(const char* text);
void script_end_all();
// Moves execution to a target line: frames between are left as the block
// rules allow. ref is the line the jump is made from.
void script_goto_line(script_line* target, script_line* ref);
// Pops everything above the script frame that holds the target (which must
// stand at block depth 1), subroutines included, and continues there.
void script_jumpto_line(script_line* target, script_frame* holder);
script_frame* script_push_subroutine(script_frame* holder, script_line* target, const char* text, int mode);
void script_return(const char* text);
// Allocation from a frame's arena (rounded to pointer alignment); raises
// the allocator's out-of-memory error.
void* script_alloc(script_frame* f, size_t n);
char* script_strdup(script_frame* f, const char* text);
// The line the frame was entered from (the caller's line), or null.
script_line* script_caller_line(script_frame* f);
// 1-based number of a line in its frame's table.
int script_line_number(const script_frame* f, const script_line* l);
// Statement helpers: the next line that is not empty or a comment, and the
// line behind a statement (a whole block for "(", continuation lines too).
script_line* script_next_statement(script_line* l);
script_line* script_skip_statement(script_line* l);
// The first record of the statement a line belongs to.
script_line* script_statement_start(script_frame* f, script_line* l);
// The command word of a line (upper case, without a label), for checks such
// as "is this an ELSE line".
bool script_line_starts_with(const script_line* l, const char* word);
// The command text of the statement that starts at first: behind its label,
// continuation lines joined, cut at the comment. Returns the text (in buf,
// script_buffer_size bytes, or in the line itself), the record behind the
// statement and whether it holds '&'.
const char* script_statement_text(script_line* first, char* buf, script_line** after, bool* macro);
// The cached target of a GOTO or GOSUB line is used only while its frame
// still holds the table the target belongs to.
bool script_line_cache_valid(const script_line* l);
// The running statement (see script_engine_state::executing).
script_line* script_executing_line();
// A waiting command of a running script line runs again: the current
// frame's line pointer goes back to the statement being executed. False
// when the command does not come from a running script line.
bool script_repeat_statement();
// Whether the statement being executed has asked to run again.
bool script_statement_repeats();

// --- breakpoint ---------------------------------------------------------------
void script_breakpoint_resolve();

// --- file slots of OPEN/READ/WRITE ----------------------------------------------
int script_file_write(int slot, const char* text, bool line_end);
void script_file_close(int slot);

// --- embedded definition blocks -------------------------------------------------
// When the running script's current line is a "(" block, returns its lines
// (substituted when the block opens with "(&" or "(&+") joined with line
// feeds and moves past its ")"; false otherwise.
bool script_take_block(std::string& text, bool substitute_default);

}  // namespace ksx
