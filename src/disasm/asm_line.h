// The line assembler: scans PowerPC assembler text (one typed line or a
// whole source), selects for each mnemonic the instruction record whose
// operand kinds accept the operands written, and encodes it into code
// bytes, with labels, ORG ranges and two passes for forward references.
//
// It reads operand values through the evaluator the caller installs (the
// command language's, for the commands) and records labels through the
// caller's label callbacks, so that it stays free of the layers above.
// Errors are thrown as asm_error with a "##ASS_" message key and the text
// position of the failing operand or mnemonic.
#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "disasm/asm_table.h"

namespace ksx {

// Assembly modes.
enum : int {
    asm_mode_line = 2,          // one line typed by the user
    asm_mode_source = 3,        // a whole source
    asm_mode_check_prompts = 4, // a program-window line with input prompts
    asm_mode_check = 5,         // a program-window line without prompts
};

constexpr size_t asm_output_size = 3000;
constexpr size_t asm_output_limit = 2500;
constexpr int asm_range_max = 28;

struct asm_error : std::runtime_error {
    std::string key;
    size_t position;  // offset in the text
    int line;         // line of the position (from 1)
    asm_error(std::string k, size_t pos, int ln) : std::runtime_error(k), key(std::move(k)), position(pos), line(ln) {}
};

// One parsed operand.
struct asm_operand {
    uint32_t mask = ak_none;  // accepted-kind mask; ak_none when not written
    int64_t value = 0;
    int64_t second = 0;      // register number of a special register, base of a displacement
    uint8_t reg_class = 0;
    size_t position = 0;
    bool here = false;       // a '$' form: value is an offset from the instruction
    bool unresolved = false;
};

// What the evaluator answers.
enum class asm_eval_result : uint8_t { ok, unresolved, error };

struct asm_range {
    uint32_t start = 0;
    uint32_t end = 0;  // one past the last byte
    size_t offset = 0; // where its bytes begin in the output buffer
};

struct asm_label {
    std::string name;
    uint32_t address = 0;
};

struct asm_state;

struct asm_callbacks {
    // Evaluates an expression operand (text without separators). `pass1`
    // says an undefined name may be answered `unresolved`.
    asm_eval_result (*evaluate)(void* context, std::string_view text, bool pass1, int64_t& value,
                                std::string& error_key) = nullptr;
    // The labels: begin label symbols of the program once, then add each.
    void (*begin_labels)(void* context, const char* program) = nullptr;
    void (*add_label)(void* context, const char* name, uint32_t address, uint32_t access_class) = nullptr;
    // The syntax-state hook: called with the kinds that may come next
    // (modes 2 and 4 offer prompts from it).
    void (*syntax_state)(void* context, uint32_t next_kinds) = nullptr;
    void* context = nullptr;
};

struct asm_state {
    int mode = asm_mode_line;
    uint32_t start = 0;
    uint32_t access_class = 0;
    bool is_range = false;
    uint32_t range_length = 0;
    bool booke = false;          // the CPU has the Book E instruction set
    bool little_endian = false;  // the target stores words low byte first
    uint8_t output[asm_output_size] = {};
    size_t out_pos = 0;
    asm_range ranges[asm_range_max];
    int range_count = 0;         // ranges opened by ORG (0: none)
    int pass = 1;
    bool need_pass2 = false;
    bool labels_begun = false;
    int line = 1;
    std::string program = "usr";
    asm_callbacks cb;
    // Labels of this source (operands name them before the caller's
    // symbols are asked).
    std::vector<asm_label> labels;
    // The kinds that may follow the text parsed so far (modes 4 and 5).
    uint32_t next_kinds = 0;
    // Within a displacement operand being typed (modes 4 and 5): the
    // separator that must come next ('(' after the displacement, ')' after
    // the base register), or whether the base register comes next.
    char next_separator = 0;
    bool next_base = false;
};

// Resets the output, ranges and pass state for a new assembly (the start,
// class, mode and callbacks stay).
void asm_reset_output(asm_state& st);

// Assembles `text` (one line in mode 2, every line in modes 3-5) into the
// state's output; throws asm_error. In mode 3 with an unresolved operand
// the caller runs asm_line again with pass 2 (asm_assemble does both).
void asm_line(asm_state& st, std::string_view text);
// Both passes of a source (mode 3): labels are recorded in pass 1 only.
void asm_assemble(asm_state& st, std::string_view text);

// The address of the next code byte.
uint32_t asm_current_address(const asm_state& st);

// A plain-number evaluator (decimal, 0x hexadecimal, a trailing '.' for
// decimal, unary minus, + and - between terms): for tools and tests.
asm_eval_result asm_eval_plain(void* context, std::string_view text, bool pass1, int64_t& value, std::string& error_key);

// The operand mask of a number.
uint32_t asm_number_mask(int64_t v);

// The prompts of a program window line for the kinds that may come next:
// whether the prompt of that label is offered. The end-of-line table is
// offered when `next_kinds` is ak_none.
bool asm_prompt_active(std::string_view prompt, uint32_t next_kinds);
// The prompt labels, in their table order.
std::span<const std::string_view> asm_operand_prompts();

// The prompts of a program-window line being typed (the line check with
// prompts): `line` is the line up to the caret, `st` carries the CPU's
// set and the evaluator. The labels, in the order offered: the line-start
// table before a mnemonic (" <label> " when no label stands yet,
// " <mnemo> ", "NOP", " comment "); after the mnemonic or a ',' the
// operand prompts of the kinds that may come next; "," after a whole
// operand that more may follow; " comment " where the line may end.
// Within a displacement: "(" after a value where only a displacement
// form fits, the register prompts after the "(", ")" after the base
// register. A comment, an error before the caret or a word still being
// typed at line start offers nothing.
void asm_line_prompts(asm_state& st, std::string_view line, std::vector<std::string>& labels);

}  // namespace ksx
