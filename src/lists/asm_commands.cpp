/*
 * Assembles source text and writes the resulting code to target memory, either one typed line or a
 * whole program. Each path fills an asm_state with callbacks, lets asm_line parse the text, and
 * writes the collected output only after the assembly has succeeded. The callbacks evaluate
 * operands through the command language and record labels in the symbol database, where a begun
 * label program has to be finished or discarded. PROGRAM and ReProgram first store the address and
 * the system in use, because the compile callback receives nothing but a name. Both paths leave
 * the address following their code as the place where the next typed line continues.
 */
#include "lists/asm_commands.h"

#include <cctype>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "data/range_access.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "debug/target_memory.h"
#include "disasm/asm_line.h"
#include "expr/evaluator.h"
#include "expr/program_text.h"
#include "hostcmd/edit.h"
#include "hostcmd/prog_loader.h"
#include "lists/code_lists.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_user.h"

namespace ksx {
namespace {

// What the assembler's callbacks work on.
struct asm_context {
    symdb_state* symbols = nullptr;
    // Also switched off for the second pass over a source, whose labels the first pass has already
    // recorded.
    bool labels = false;  // labels are recorded (not while previewing)
};

// Operand values through the command language's evaluator: numbers, and
// addresses (symbols, labels of finished programs) by their offset.
asm_eval_result evaluate(void*, std::string_view text, bool lenient, int64_t& value, std::string& key) {
    const std::string t(text);
    const uint32_t type = par_interpret(t.c_str(), sw_soft);
    const expr_result& r = par_result();
    if (type & tm_error) {
        // In lenient mode every evaluation error counts as unresolved, not only an unknown name,
        // so the assembler can carry on with the line.
        if (lenient) return asm_eval_result::unresolved;
        key = r.value.error.search_item[0] ? r.value.error.search_item : "##ASS_Syntax_Error";
        return asm_eval_result::error;
    }
    // The evaluator may stop before the end of the text. Blanks after that point are accepted, but
    // anything else makes the operand a syntax error even though a value was found.
    if (r.p_ib) {
        const char* p = r.p_ib;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p) {
            key = "##ASS_Syntax_Error";
            return asm_eval_result::error;
        }
    }
    if (type & tm_address) {
        // Only the offset reaches the assembler; the access class of an operand address is
        // dropped.
        value = r.value.adr.offset;
        return asm_eval_result::ok;
    }
    if (type & (tm_int | tm_boolean)) {
        value = r.value.i;
        return asm_eval_result::ok;
    }
    key = "##ASS_Syntax_Error";
    return asm_eval_result::error;
}

void begin_labels(void* c, const char* program) {
    asm_context& ctx = *static_cast<asm_context*>(c);
    // The assembler calls this whether or not labels are wanted, so the test here is what keeps a
    // preview from touching the symbol database.
    if (ctx.labels) symdb_user_begin(*ctx.symbols, program);
}

void add_label(void* c, const char* name, uint32_t address, uint32_t access_class) {
    asm_context& ctx = *static_cast<asm_context*>(c);
    if (ctx.labels) symdb_user_add_label(*ctx.symbols, address, access_class, name);
}

void setup_state(asm_state& st, code_lists& l, debugger_state& d, asm_context& ctx) {
    st.booke = l.disasm.features.has(pf_booke_spe);
    st.little_endian = target_byte_order(d) == 1;
    st.cb.evaluate = evaluate;
    st.cb.begin_labels = begin_labels;
    st.cb.add_label = add_label;
    st.cb.context = &ctx;
}

// Whether the text starts with an instruction or a label (so that no
// address argument stands before it).
bool starts_with_source(const char* p, bool booke) {
    while (*p == ' ' || *p == '\t') ++p;
    const char* w = p;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '.' || *p == '_') ++p;
    // An empty line or a bare comment counts as source, so no address is parsed from it. Any other
    // leading character, such as a quote or bracket, is left to the address parser.
    if (p == w) return *p == '\0' || *p == ';';
    // A label is followed by a blank; "P:0x1000" is an access class.
    if (*p == ':') return p[1] == '\0' || p[1] == ' ' || p[1] == '\t';
    // Only a mnemonic counts here: a word such as 0x1000 is not one and is therefore read as the
    // address argument.
    const asm_keyword* k = asm_find_keyword(std::string_view(w, size_t(p - w)), booke);
    return k && k->token == asm_tok_mnemonic;
}

// The address argument: an address or an address range, its class
// resolved against the CPU's program class.
struct address_arg {
    bool given = false;
    bool range = false;
    address_value start{};
    uint32_t length = 0;
};

address_arg read_address(debugger_state& d) {
    address_arg a;
    // An empty argument is allowed and leaves `given` false, which tells the caller to use its own
    // default address.
    const uint32_t type = parse_argument(d, tm_address | tm_addressrange | tm_empty | arg_program_space);
    const expr_result& r = par_result();
    const uint32_t p = d.registers.words[default_program_class_word];
    const uint32_t dc = d.registers.words[default_data_class_word];
    if (type == tm_addressrange && r.value.adrr.elnumber >= 2) {
        a.given = a.range = true;
        a.start = r.value.adrr.elemente[0];
        address_value end = r.value.adrr.elemente[1];
        resolve_program_class(a.start, p, dc);
        resolve_program_class(end, p, dc);
        // The end address belongs to the range: 0x1000 to 0x10FF gives 0x10FF - 0x1000 + 1 = 0x100
        // bytes. An end below the start gives length 0.
        a.length = end.offset >= a.start.offset ? end.offset - a.start.offset + 1 : 0;
    } else if (type == tm_address) {
        a.given = true;
        a.start = r.value.adr;
        resolve_program_class(a.start, p, dc);
    }
    return a;
}

// PROGRAM and ReProgram: an address stands first when the first word
// evaluates to one (a file name does not).
void read_program_address(debugger_state& d, asm_command_state& s) {
    interp_state& ip = interp();
    skip_blanks();
    const char* p = ip.buffer + ip.scan;
    size_t n = 0;
    while (p[n] && p[n] != ' ' && p[n] != '\t') ++n;
    // Without an argument the address stored by an earlier PROGRAM or ReProgram stays in force.
    if (n == 0) return;
    const std::string word(p, n);
    // The first word is tried on a copy, because a file name may stand here instead. Only when it
    // evaluates to an address, range or number does read_address parse it from the command line
    // itself.
    const uint32_t type = par_interpret(word.c_str(), sw_soft);
    if (!(type & (tm_address | tm_addressrange | tm_int))) return;
    const address_arg a = read_address(d);
    if (!a.given) return;
    s.program_start = a.start;
    s.program_range = a.range;
    s.program_length = a.length;
}

void write_code(debugger_state& d, const address_value& at, const uint8_t* bytes, size_t length) {
    // Source that produces no code, such as a line holding just a label, must not cause a memory
    // access.
    if (length == 0) return;
    mem_write_or_raise(d, at, uint32_t(length), 1, bytes, 0);
}

// The system the program window's compile works on (set by PROGRAM and
// ReProgram; the window compiles later, from its button).
struct asm_commands_state {
    code_lists* lists = nullptr;
    symdb_state* symbols = nullptr;
    debugger_state* debugger = nullptr;
};
// These pointers are not owned. They have to be reset before the system they point to goes away,
// since a window can ask for a compile long after its command has ended.
asm_commands_state g_asm_commands;

void compile_source(const char* name) {
    if (!g_asm_commands.lists) return;
    // The labels go into a program named after the source file, or "asm" when the text has no file
    // name.
    const std::string source = name && *name ? symdb_user_program_name(name) : std::string("asm");
    asm_compile_text(*g_asm_commands.lists, *g_asm_commands.symbols, *g_asm_commands.debugger, prog_source_text(), source);
}

// Operand values while a line is being typed: evaluated as a program's
// text (outside any command, its errors kept in), a name not known yet
// counting as unresolved.
asm_eval_result evaluate_typed(void*, std::string_view text, bool, int64_t& value, std::string& key) {
    const std::string t(text);
    if (!expr_evaluate_program_text(t)) return asm_eval_result::unresolved;
    const expr_result& r = par_result();
    // A half-typed operand often fails to evaluate, so every error counts as unresolved here,
    // whatever the lenient argument says.
    if (r.type & tm_error) return asm_eval_result::unresolved;
    const char* end = r.p_ib;
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end && *end) {
        key = "##ASS_Syntax_Error";
        return asm_eval_result::error;
    }
    if (r.type & tm_address) {
        value = r.value.adr.offset;
        return asm_eval_result::ok;
    }
    if (r.type & (tm_int | tm_boolean)) {
        value = r.value.i;
        return asm_eval_result::ok;
    }
    key = "##ASS_Syntax_Error";
    return asm_eval_result::error;
}

// The prompts of the program window's line at the caret: what may be
// typed next, from the line check with prompts.
void guide_line(const std::string& text, std::vector<std::string>& labels) {
    // Only the text after the last newline is checked: for "nop\nadd r3," that is "add r3,".
    const size_t lf = text.rfind('\n');
    const std::string_view line = lf == std::string::npos ? std::string_view(text) : std::string_view(text).substr(lf + 1);
    asm_state st;
    asm_context ctx{g_asm_commands.symbols, false};
    if (g_asm_commands.lists && g_asm_commands.debugger) {
        setup_state(st, *g_asm_commands.lists, *g_asm_commands.debugger, ctx);
        // This has to follow setup_state, which installs the command evaluator in the same field.
        st.cb.evaluate = evaluate_typed;
    } else {
        st.cb.evaluate = asm_eval_plain;
        // The plain evaluator gets the asm_state itself as context. That works because
        // begin_labels and add_label, which cast the context to an asm_context, are not installed
        // on this branch.
        st.cb.context = &st;
    }
    asm_line_prompts(st, line, labels);
}

constexpr editor_params asm_editor{"(ASSEMBLER)", file_kind_none, compile_source, "emu:d.program", nullptr,
                                   guide_line};

bool buffer_source(std::string& text) {
    std::string name;
    return edit_language_text(asm_editor, text, name);
}

}  // namespace

// After this, compile_source returns without doing anything until PROGRAM or ReProgram names a
// system again.
void asm_commands_reset() { g_asm_commands = asm_commands_state{}; }

void asm_assemble_command(code_lists& l, symdb_state& sy, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    asm_command_state& s = l.assembler;
    interp_state& ip = interp();
    skip_blanks();
    address_arg a;
    if (!starts_with_source(ip.buffer + ip.scan, l.disasm.features.has(pf_booke_spe))) a = read_address(d);
    if (!a.given) {
        // Without an address the line continues where the previous one ended; the class is
        // resolved again from the current CPU registers.
        a.start = s.next;
        resolve_program_class(a.start, d.registers.words[default_program_class_word],
                              d.registers.words[default_data_class_word]);
    }
    skip_blanks();
    // The start of the source is kept so that an error position within the text can be turned back
    // into a position on the command line.
    const int text_at = ip.scan;
    const std::string text(ip.buffer + text_at);
    // The assembler takes the whole rest of the line, so the scan position moves to its end before
    // args_end checks for leftover arguments.
    ip.scan = int(std::strlen(ip.buffer));
    const bool preview = ip.execute_mode == exec_preview;

    asm_context ctx{&sy, !preview};
    asm_state st;
    setup_state(st, l, d, ctx);
    st.mode = preview ? asm_mode_check : asm_mode_line;
    st.start = a.start.offset;
    st.access_class = a.start.mode;
    st.is_range = a.range;
    st.range_length = a.length;
    asm_reset_output(st);
    try {
        asm_line(st, text);
    } catch (const asm_error& e) {
        // Labels recorded before the error belong to a program that was never finished, so they
        // are thrown away with it.
        if (st.labels_begun && ctx.labels) symdb_discard_unnamed_program(sy);
        // While the line is still being typed, errors stay silent.
        if (preview) return;
        // With the source starting at 12 and the error at 4 within it, the scan position becomes
        // 16, the faulty place on the command line.
        ip.scan = text_at + int(e.position);
        raise_cmd_error(e.key.c_str());
    }
    if (st.labels_begun && ctx.labels) symdb_finish_program(sy);
    // A preview ends here, before memory is written or the continuation address moves.
    if (args_end() == exec_preview) return;
    if (!a.range) {
        write_code(d, a.start, st.output, st.out_pos);
        s.next = a.start;
        // Four bytes assembled at 0x1000 make the next line start at 0x1004.
        s.next.offset = a.start.offset + uint32_t(st.out_pos);
        return;
    }
    // A range is filled with copies of the code.
    address_value at = a.start;
    // The sum is kept in 64 bits so that it cannot wrap when compared with a range close to 4 GB.
    uint64_t used = 0;
    int copies = 0;
    // Only whole copies are written: 4 bytes of code in a range of 10 give two copies and leave
    // the last 2 bytes unchanged. The test for output above zero also prevents an endless loop.
    while (st.out_pos > 0 && used + st.out_pos <= a.length) {
        write_code(d, at, st.output, st.out_pos);
        at.offset += uint32_t(st.out_pos);
        used += st.out_pos;
        ++copies;
        // A break stops the filling between copies; those already written stay in memory.
        if (check_user_break()) {
            print_interrupted();
            break;
        }
    }
    // Code longer than the range, or no code, writes nothing and is reported as a message, not
    // raised as an error.
    if (copies == 0) msg_show_info("range fault");
    s.next = a.start;
    // The next line continues after the whole range, even if the copies did not fill it or were
    // interrupted.
    s.next.offset = a.start.offset + a.length;
}

void asm_compile_text(code_lists& l, symdb_state& sy, debugger_state& d, const std::string& text,
                      const std::string& name) {
    asm_command_state& s = l.assembler;
    asm_context ctx{&sy, true};
    asm_state st;
    setup_state(st, l, d, ctx);
    address_value start = s.program_start;
    resolve_program_class(start, d.registers.words[default_program_class_word],
                          d.registers.words[default_data_class_word]);
    st.mode = asm_mode_source;
    st.start = start.offset;
    st.access_class = start.mode;
    st.is_range = s.program_range;
    st.range_length = s.program_length;
    st.program = name;
    try {
        asm_reset_output(st);
        st.pass = 1;
        asm_line(st, text);
        // The labels are symbols from here on, so that pass 2 finds them
        // in expressions.
        if (st.labels_begun) symdb_finish_program(sy);
        // When the first pass resolved everything, its output is already final and is written as
        // it stands.
        if (st.need_pass2) {
            ctx.labels = false;
            // The second pass produces all the code again, so the first pass's output has to be
            // cleared.
            asm_reset_output(st);
            st.pass = 2;
            asm_line(st, text);
        }
    } catch (const asm_error& e) {
        // An error in pass 2 discards nothing, because the labels were finished as a program after
        // pass 1 and remain as symbols.
        if (st.labels_begun && st.pass == 1) symdb_discard_unnamed_program(sy);
        // The line is noted before the error is raised, as raising it leaves this function. Target
        // memory is still unchanged at this point.
        prog_note_line(e.line);
        raise_cmd_error(e.key.c_str());
    }
    if (st.range_count == 0) {
        write_code(d, start, st.output, st.out_pos);
        s.next = start;
        s.next.offset = start.offset + uint32_t(st.out_pos);
        return;
    }
    address_value at = start;
    for (int i = 0; i < st.range_count; ++i) {
        const asm_range& r = st.ranges[i];
        // The code of all ranges lies back to back in the output, so each block ends where the
        // next begins. With offsets 0 and 0x20 and 0x30 bytes in total, the blocks are 0x20 and
        // 0x10 bytes long.
        const size_t end = i + 1 < st.range_count ? st.ranges[i + 1].offset : st.out_pos;
        // Only the offset changes between ranges; the access class stays that of the program's
        // start address.
        at.offset = r.start;
        write_code(d, at, st.output + r.offset, end - r.offset);
    }
    s.next = start;
    s.next.offset = st.ranges[st.range_count - 1].end;
}

void asm_reprogram_command(code_lists& l, symdb_state& sy, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    read_program_address(d, l.assembler);
    // Set before prog_compile, because compile_source, which is passed to it, finds its system
    // here.
    g_asm_commands = {&l, &sy, &d};
    prog_compile(prog_kind_default_file, "ksx.asm", asm_editor, compile_source, buffer_source, 0);
}

void asm_program_command(code_lists& l, symdb_state& sy, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    read_program_address(d, l.assembler);
    g_asm_commands = {&l, &sy, &d};
    // Opening the window assembles nothing by itself; the address and system stored above wait for
    // the window's compile.
    edit_open_window(asm_editor);
}

}  // namespace ksx
