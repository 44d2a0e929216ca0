/*
 * Assembles PowerPC source text into machine code and, in the checking modes, tells what may be
 * typed next. The parser collects labels, looks up the mnemonic, reads the operands into type
 * masks, narrows up to three candidate records by those masks and packs the values into an opcode
 * word. Labels, ranges and output live in the caller's asm_state, so asm_line calls add to it
 * until asm_reset_output. asm_assemble runs a second pass when the first met an unknown name.
 * Parse errors are thrown as asm_error with a message key. asm_line_prompts turns a checking parse
 * into a list of input prompts.
 */
#include "disasm/asm_line.h"

#include <cctype>
#include <cstring>

namespace ksx {
namespace {

// The dot is part of a word, so a decimal number such as "10." is taken whole. The cast keeps a
// char above 0x7F from reaching isalnum as a negative value, which is undefined.
bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_';
}
bool blank(char c) { return c == ' ' || c == '\t'; }
bool line_end(char c) { return c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The parse of one text.
struct parser {
    asm_state& st;
    std::string_view text;
    size_t pos = 0;
    // The instruction being parsed.
    const asm_candidates* cand = nullptr;
    // select() only moves it forward, so a candidate ruled out by an earlier operand is not tried
    // again.
    int current = -1;  // index into cand->record
    size_t mnemonic_pos = 0;
    asm_operand ops[asm_slots];
    int count = 0;
    std::string label;  // the label of the line, pending until EQU or code
    bool partial = false;  // the text ends within a displacement operand

    [[noreturn]] void fail(const char* key, size_t at) {
        int line = 1;
        for (size_t i = 0; i < at && i < text.size(); ++i)
            if (text[i] == '\n') ++line;
        throw asm_error(key, at, line);
    }

    // A zero byte or 0xFF ends the text even when the view goes on behind it.
    bool at_end() const {
        return pos >= text.size() || text[pos] == '\0' || static_cast<unsigned char>(text[pos]) == 0xFF;
    }
    char cur() const { return at_end() ? '\0' : text[pos]; }
    bool checking() const { return st.mode == asm_mode_check || st.mode == asm_mode_check_prompts; }
    // An unknown name is tolerated in pass 1 because pass 2 can settle it once the labels are
    // collected. In asm_mode_line need_pass2 is never set, so there the name is an error at once.
    bool lenient() const { return st.mode != asm_mode_line && st.pass == 1; }

    const asm_instruction& record(int i) const { return asm_get_tables().records[size_t(cand->record[i])]; }
    bool usable(int i) const {
        return cand->record[i] >= 0 && (record(i).set & asm_set_mask(st.booke)) != 0;
    }
    // Tests slots 0 to n - 1; one shared bit per slot is enough, and with n = 0 a candidate always
    // fits. The caller must have ruled out a negative record index, since record() uses it
    // unchecked.
    bool fits(int i, int n) const {
        for (int s = 0; s < n; ++s)
            if ((ops[s].mask & record(i).kinds[s]) == 0) return false;
        return true;
    }
    bool ends_fit(int i, int n) const {
        for (int s = n; s < asm_slots; ++s)
            if (!(record(i).kinds[s] & ak_none)) return false;
        return true;
    }
    // The kinds that the candidates still in play accept in slot n.
    uint32_t kinds_at(int n) const {
        // The union over the candidates that accept the operands before slot n. Behind the last
        // slot nothing but the end can follow, so ak_none comes back there even without a
        // candidate.
        uint32_t k = 0;
        if (n >= asm_slots) return uint32_t(ak_none);
        if (!cand) return 0;
        for (int i = 0; i < 3; ++i)
            if (cand->record[i] >= 0 && fits(i, n)) k |= record(i).kinds[n];
        return k;
    }
    void report_state(uint32_t k) {
        st.next_kinds = k;
        if (st.cb.syntax_state) st.cb.syntax_state(st.cb.context, k);
    }

    void skip_space(bool lines) {
        for (;;) {
            if (at_end()) return;
            const char c = text[pos];
            if (blank(c)) {
                ++pos;
            } else if (lines && line_end(c)) {
                // A CR followed by LF is not counted but the LF is, so CR LF makes one line, as
                // does a CR or LF alone.
                if (c == '\n' || (c == '\r' && !(pos + 1 < text.size() && text[pos + 1] == '\n'))) ++st.line;
                ++pos;
            } else if (c == ';') {
                while (!at_end() && !line_end(text[pos])) ++pos;
            } else {
                return;
            }
        }
    }

    // --- values ---------------------------------------------------------------------
    int64_t evaluate(std::string_view t, size_t at, bool& unresolved) {
        unresolved = false;
        t = trim(t);
        if (t.empty()) fail("##ASS_Syntax_Error", at);
        // Labels of the source come before whatever the callback would make of the same text. The
        // whole expression must equal the name, case included; "loop+4" goes to the callback.
        for (const asm_label& l : st.labels)
            if (l.name == t) return l.address;
        int64_t v = 0;
        std::string key;
        asm_eval_result r = asm_eval_result::error;
        if (st.cb.evaluate) r = st.cb.evaluate(st.cb.context, t, lenient(), v, key);
        if (r == asm_eval_result::ok) return v;
        // The 0 returned here also counts as the number 0 when a candidate is chosen. need_pass2
        // makes asm_assemble go through the text again with the labels known.
        if (r == asm_eval_result::unresolved && lenient()) {
            unresolved = true;
            st.need_pass2 = true;
            return 0;
        }
        fail(key.empty() ? "##ASS_Syntax_Error" : key.c_str(), at);
    }

    // A register name, the whole text of an operand; null when none.
    const asm_keyword* register_word(std::string_view t) const {
        t = trim(t);
        if (t.empty()) return nullptr;
        for (char c : t)
            if (!word_char(c)) return nullptr;
        const asm_keyword* k = asm_find_keyword(t, st.booke);
        return k && k->token == asm_tok_register ? k : nullptr;
    }

    // SPR, DCR or PMR directly followed by up to four digits.
    bool generic_form(std::string_view t, size_t at, asm_operand& op) {
        t = trim(t);
        if (t.size() < 4 || t.size() > 7) return false;
        const std::string_view head = t.substr(0, 3);
        if (!same_word(head, "SPR") && !same_word(head, "DCR") && !same_word(head, "PMR")) return false;
        uint32_t n = 0;
        for (char c : t.substr(3)) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            n = n * 10 + uint32_t(c - '0');
        }
        if (n > 1024) fail("##ASS_Register", at);
        // Both masks are set, so the operand fits a slot that asks for either kind. SPR287 gives
        // the value 287.
        op.mask = am_class16 | am_generic;
        op.value = n;
        op.second = n;
        op.reg_class = arc_spr;
        return true;
    }

    // Derives the mask that fits() tests from the register's class. In the classes without a case,
    // a number with all bits of asm_generic_number set gets am_generic and the others get
    // am_spr_name.
    void register_operand(const asm_keyword& k, asm_operand& op) {
        op.value = k.reg_number;
        op.second = k.reg_number;
        op.reg_class = k.reg_class;
        switch (k.reg_class) {
        case arc_gpr: op.mask = am_gpr; break;
        case arc_fpr: op.mask = am_fpr; break;
        case arc_crf: op.mask = am_crf; break;
        case arc_cond: op.mask = am_cond; break;
        case arc_class16:
        case arc_class18: op.mask = am_class16; break;
        default:
            op.mask = (k.reg_number & asm_generic_number) == asm_generic_number ? am_generic : am_spr_name;
            break;
        }
    }

    // A displacement base: a general register, or a number 0-31.
    int64_t base_of(std::string_view inner, size_t at, bool& was_register) {
        // was_register tells "(r5)" from "(5)": both give base 5, but operand() lets the second
        // one count as a number as well.
        was_register = false;
        if (const asm_keyword* k = register_word(inner)) {
            if (k->reg_class != arc_gpr) fail("##ASS_Register", at);
            was_register = true;
            return k->reg_number;
        }
        bool unresolved = false;
        const int64_t v = evaluate(inner, at, unresolved);
        if (v < 0 || v > 31) fail("##ASS_Register", at);
        return v;
    }

    // A displacement operand that the text ends in, its "(" still open
    // (modes 4 and 5): the displacement and a base register typed so far
    // are checked, and what must come next is noted.
    void partial_displacement(std::string_view t, size_t start, asm_operand& op) {
        // For "8(" the inner part is empty and a base must follow; for "8(r1" the base is there
        // and ")" must follow. What has been typed is checked now, so an error shows before the
        // operand is finished.
        const size_t open = t.rfind('(');
        const std::string_view outer = trim(t.substr(0, open));
        const std::string_view inner = trim(t.substr(open + 1));
        if (!outer.empty()) {
            if (const asm_keyword* k = register_word(outer)) {
                if (k->reg_class != arc_gpr) fail("##ASS_Register", start);
            } else {
                bool unresolved = false;
                const int64_t v = evaluate(outer, start, unresolved);
                if (v < -65536 || v > 65535) fail("##ASS_16Bit_Value", start);
            }
        }
        if (inner.empty()) {
            st.next_base = true;
        } else {
            bool base_register = false;
            base_of(inner, start + open + 1, base_register);
            st.next_separator = ')';
        }
        op.mask = am_disp;
        // Makes instruction() stop after select(), since the operand has no value to encode yet.
        partial = true;
    }

    // Whether a candidate that takes the operands before slot n takes a
    // displacement form in it.
    bool displacement_slot(int n) const {
        for (int i = 0; i < 3; ++i)
            if (cand->record[i] >= 0 && fits(i, n) && (record(i).kinds[n] & ak_disp)) return true;
        return false;
    }

    // Finds the end of the operand first, then tries its forms in order: '$', displacement,
    // generic register, register name, suffixed value, plain expression. The form that matches
    // sets op.mask, on which the choice of the candidate rests.
    void operand(asm_operand& op) {
        const size_t start = pos;
        op = asm_operand{};
        op.position = start;
        int depth = 0;
        while (!at_end()) {
            const char c = text[pos];
            if (c == '(') ++depth;
            if (c == ')') --depth;
            // A comma, comment or line end closes the operand only outside parentheses. A ")"
            // without its "(" takes depth to -1 and fails at that character.
            if (depth <= 0 && (c == ',' || c == ';' || line_end(c))) break;
            if (depth < 0) fail("##ASS_Syntax_Error", pos);
            ++pos;
        }
        if (depth == 1 && checking() && at_end()) {
            partial_displacement(trim(text.substr(start, pos - start)), start, op);
            return;
        }
        if (depth != 0) fail("##ASS_Syntax_Error", pos);
        std::string_view t = trim(text.substr(start, pos - start));
        if (t.empty()) fail("##ASS_Syntax_Error", start);
        // '$' forms.
        if (t[0] == '$') {
            std::string_view rest = trim(t.substr(1));
            op.here = true;
            if (rest.empty()) {
                op.mask = am_here;
                return;
            }
            if (rest[0] != '+' && rest[0] != '-') fail("##ASS_Syntax_Error", start + 1);
            bool unresolved = false;
            const int64_t v = evaluate(rest, start + 1, unresolved);
            op.unresolved = unresolved;
            op.value = v;
            // The offset is classed by its reach: $+8 gives am_here_8, $-300 gives am_here_16 and
            // $+70000 gives am_here_any.
            op.mask = v >= -256 && v <= 255 ? am_here_8 : v >= -65536 && v <= 65535 ? am_here_16 : am_here_any;
            return;
        }
        // Displacement forms: d(reg), (reg), reg(reg), d(val), (val).
        if (t.back() == ')') {
            size_t open = std::string_view::npos;
            int d = 0;
            // Scans backwards for the "(" that matches the last ")", so "(2+1)*4(r1)" splits into
            // the displacement "(2+1)*4" and the base "r1".
            for (size_t i = t.size(); i-- > 0;) {
                if (t[i] == ')') ++d;
                if (t[i] == '(' && --d == 0) {
                    open = i;
                    break;
                }
            }
            const std::string_view outer = trim(t.substr(0, open));
            const std::string_view inner = t.substr(open + 1, t.size() - open - 2);
            const char last = outer.empty() ? '\0' : outer.back();
            // After an operator the parentheses belong to the arithmetic: "4*(2+1)" goes on to the
            // evaluator, while "4(2)" is displacement 4 with base 2. last is tested first because
            // strchr also finds the terminating zero.
            const bool operator_before = last && std::strchr("+-*/&|^<>~!%=", last) != nullptr;
            if (open != std::string_view::npos && !operator_before) {
                bool base_register = false;
                const int64_t base = base_of(inner, start + open + 1, base_register);
                op.second = base;
                op.mask = am_disp;
                if (outer.empty()) {
                    op.value = 0;
                    // "(val)" is a number as well.
                    if (!base_register) {
                        // Both readings are kept: value holds the number and the mask carries its
                        // number class beside am_disp. A displacement encoder that sees class 0xFF
                        // takes value as the base, so "(5)" becomes 0(5).
                        op.value = base;
                        op.mask |= asm_number_mask(base);
                        op.second = 0;
                        op.here = false;
                        op.reg_class = 0xFF;  // marks "(val)": displacement 0, base the value
                    }
                    return;
                }
                if (const asm_keyword* k = register_word(outer)) {
                    if (k->reg_class != arc_gpr) fail("##ASS_Register", start);
                    // The number of the first register takes the place of the displacement:
                    // "r3(r4)" gives value 3 and second 4.
                    op.value = k->reg_number;
                    return;
                }
                bool unresolved = false;
                const int64_t v = evaluate(outer, start, unresolved);
                op.unresolved = unresolved;
                if (v < -65536 || v > 65535) fail("##ASS_16Bit_Value", start);
                op.value = v;
                return;
            }
        }
        if (generic_form(t, start, op)) return;
        if (const asm_keyword* k = register_word(t)) {
            register_operand(*k, op);
            return;
        }
        // The suffixes @h, @ha and @l.
        const size_t at_sign = t.rfind('@');
        if (at_sign != std::string_view::npos && at_sign > 0) {
            const std::string_view sfx = t.substr(at_sign + 1);
            const bool h = same_word(sfx, "h"), ha = same_word(sfx, "ha"), l = same_word(sfx, "l");
            if (h || ha || l) {
                bool unresolved = false;
                const uint32_t v = uint32_t(evaluate(t.substr(0, at_sign), start, unresolved));
                op.unresolved = unresolved;
                // @ha adds 0x8000 first, which makes up for the sign extension of the low half
                // when the two halves are added. For 0x12348765, @h gives 0x1234, @l gives 0x8765
                // and @ha gives 0x1235.
                op.value = l ? (v & 0xFFFF) : ha ? ((v + 0x8000) >> 16 & 0xFFFF) : (v >> 16 & 0xFFFF);
                op.mask = am_suffixed;
                return;
            }
        }
        bool unresolved = false;
        op.value = evaluate(t, start, unresolved);
        op.unresolved = unresolved;
        op.mask = asm_number_mask(op.value);
    }

    // --- instructions ------------------------------------------------------------------
    void define_label(const std::string& name, size_t at) {
        // Labels are collected in pass 1 only. Pass 2 reuses the addresses, and a line that is
        // merely checked must not change the list.
        if (st.pass != 1 || checking()) return;
        const uint32_t address = asm_current_address(st);
        bool known = false;
        for (asm_label& l : st.labels)
            if (l.name == name) {
                l.address = address;
                known = true;
            }
        if (!known) st.labels.push_back({name, address});
        // Comes before the first add_label and is not repeated while labels_begun stays set;
        // asm_reset_output leaves that flag alone.
        if (!st.labels_begun && st.cb.begin_labels) st.cb.begin_labels(st.cb.context, st.program.c_str());
        st.labels_begun = true;
        if (st.cb.add_label) st.cb.add_label(st.cb.context, name.c_str(), address, st.access_class);
        (void)at;
    }

    // Reads the operands one by one, narrows the candidates after each and generates the code when
    // the list ends. While checking, it returns early if the text stops in an unfinished
    // instruction, after reporting what may follow.
    void instruction(const asm_keyword& k, size_t at) {
        cand = &asm_get_tables().candidates[k.number];
        mnemonic_pos = at;
        count = 0;
        // The operands of the previous instruction must go, because encode() runs over unused
        // slots too.
        for (asm_operand& o : ops) o = asm_operand{};
        // Usable candidates: those of the CPU's set; when none is, all (the
        // generation reports the CPU type).
        current = -1;
        for (int i = 0; i < 3 && current < 0; ++i)
            if (usable(i)) current = i;
        if (current < 0) current = 0;
        skip_space(false);
        if (at_end() || line_end(cur()) || cur() == ';') {
            if (checking() && at_end() && !checked_end(0)) return;
            generate();
            return;
        }
        for (;;) {
            if (count >= asm_slots) fail("##ASS_No_More_Input", pos);
            operand(ops[count]);
            ++count;
            // A value that ends the text where only a displacement form
            // fits: its "(" comes next.
            const asm_operand& last = ops[count - 1];
            // In "lwz r3,8" the 8 is a number where the slot takes only a displacement form, so
            // select() would reject it. Returning here asks for "(" instead of failing.
            if (checking() && at_end() && !partial && !last.here && !(last.mask & ak_disp) &&
                kinds_at(count - 1) != 0 && !(kinds_at(count - 1) & last.mask) && displacement_slot(count - 1)) {
                st.next_separator = '(';
                report_state(0);
                return;
            }
            select(ops[count - 1].position);
            if (partial) {
                report_state(st.next_base ? uint32_t(ak_reg) : 0);
                return;
            }
            skip_space(false);
            if (cur() == ',') {
                ++pos;
                // Line ends are skipped here, so an operand list may go on in the next line after
                // a comma.
                skip_space(true);
                if (at_end() && checking()) {
                    report_state(kinds_at(count));
                    return;
                }
                continue;
            }
            break;
        }
        if (checking() && at_end() && !checked_end(count)) return;
        generate();
    }

    // A line being checked that ends here: the kinds that may follow are
    // reported; true when the instruction may end here (it is then checked
    // whole).
    bool checked_end(int n) {
        const uint32_t k = kinds_at(n);
        report_state(k);
        return (k & ak_none) != 0;
    }

    // The candidate that accepts every operand so far.
    void select(size_t at) {
        // With no usable candidate the CPU set is ignored here; otherwise the loop would skip them
        // all and report a wrong operand instead of the CPU type.
        const bool any_usable = usable(0) || usable(1) || usable(2);
        for (int i = current; i < 3; ++i) {
            if (cand->record[i] < 0 || (any_usable && !usable(i))) continue;
            if (fits(i, count)) {
                current = i;
                return;
            }
            current = i;
        }
        fail(record(current).kinds[count - 1] == ak_none ? "##ASS_No_More_Input" : "##ASS_Unkn_Adr_Art", at);
    }

    // Emits the bytes of the chosen record at out_pos. ORG opens a range instead, and a record of
    // size 0 emits nothing. The size limit and the operand ranges are tested before the first byte
    // is written, so a failing instruction leaves the output as it was.
    void generate() {
        // A later candidate may take the operands and their absence where
        // the current one lacks an operand.
        int pick = -1;
        const bool any_usable = usable(0) || usable(1) || usable(2);
        for (int i = current; i < 3 && pick < 0; ++i)
            if (cand->record[i] >= 0 && (!any_usable || usable(i)) && fits(i, count) && ends_fit(i, count)) pick = i;
        if (pick < 0) {
            const asm_instruction& r = record(current);
            // The first slot that insists on an operand decides the message: slot 0 lacks an
            // operand, a later slot lacks its comma.
            for (int s = count; s < asm_slots; ++s)
                if (!(r.kinds[s] & ak_none)) fail(s > 0 ? "##ASS_Komma_erw" : "##ASS_Operand", pos);
            fail("##ASS_Internal_Error", mnemonic_pos);
        }
        const asm_instruction& r = record(pick);
        if (!(r.set & asm_set_mask(st.booke))) fail("##ASS_CPU_Type", mnemonic_pos);
        if (r.enc[0].op == asm_op::org) {
            org(uint32_t(ops[0].value), ops[0].position);
            return;
        }
        if (!label.empty()) {
            define_label(label, mnemonic_pos);
            label.clear();
        }
        if (r.size == 0) return;  // EQU
        // An undef record takes three bytes: two zeros and the low byte of the operand, in the
        // same order for both byte orders.
        const size_t size = r.enc[0].op == asm_op::undef ? 3 : r.size;
        if (st.out_pos + size > asm_output_limit) fail("##ASS_CodeTooLong", mnemonic_pos);
        uint32_t word = r.opcode;
        for (int s = 0; s < asm_slots; ++s) encode(r, s, word);
        uint8_t* out = st.output + st.out_pos;
        if (r.enc[0].op == asm_op::undef) {
            out[0] = 0;
            out[1] = 0;
            out[2] = uint8_t(ops[0].value);
        } else {
            const uint8_t b[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
            // The bytes in b run from the most significant down and are read backwards for
            // little-endian: 0x38600001 is stored as 01 00 60 38.
            for (int i = 0; i < 4; ++i) out[i] = st.little_endian ? b[3 - i] : b[i];
        }
        st.out_pos += size;
        count = 0;
        cand = nullptr;
    }

    void org(uint32_t address, size_t at) {
        if (!label.empty()) {
            label.clear();
        }
        // Before the first ORG there is no range entry, so the code so far gets one now. With
        // start 0x1000 and 8 bytes written, ORG 0x2000 stores {0x1000, 0x1008, 0} and appends
        // {0x2000, 0x2000, 8}.
        if (st.range_count == 0) {
            st.ranges[0] = {st.start, st.start + uint32_t(st.out_pos), 0};
            st.range_count = 1;
        } else {
            asm_range& last = st.ranges[st.range_count - 1];
            // Only the last range grows. Its end is settled when the next one opens or when
            // asm_line finishes.
            last.end = last.start + uint32_t(st.out_pos - last.offset);
        }
        if (st.range_count >= asm_range_max) fail("##ASS_TooMuchRanges", at);
        st.ranges[st.range_count++] = {address, address, st.out_pos};
        count = 0;
        cand = nullptr;
    }

    // --- encoders ------------------------------------------------------------------------
    [[noreturn]] void field_error(const asm_encoder& e, size_t at) {
        switch (e.width) {
        case 1: fail(e.shift == 21 ? "##ASS_Syntax_Bit" : "##ASS_1Bit_Value", at);
        case 3: fail("##ASS_3Bit_Value", at);
        case 4: fail("##ASS_4Bit_Value", at);
        case 8: fail("##ASS_8Bit_Value", at);
        default: fail("##ASS_5Bit_Value", at);
        }
    }

    // Runs for each slot once all operands are read, checks the slot's value and ORs it into the
    // word. v is the unsigned view, in which a small negative operand turns into a large number
    // and fails the upper limits; sv keeps the sign.
    void encode(const asm_instruction& r, int s, uint32_t& word) {
        const asm_encoder& e = r.enc[s];
        const asm_operand& op = ops[s];
        const uint32_t v = uint32_t(op.value);
        const int64_t sv = op.value;
        const size_t at = op.position;
        // A shift by 32 would be undefined, hence the separate case.
        const uint32_t width_mask = e.width >= 32 ? ~0u : (1u << e.width) - 1;
        switch (e.op) {
        case asm_op::none:
        case asm_op::org:
        case asm_op::undef: return;
        case asm_op::reg: word |= (v & width_mask) << e.shift; return;
        // The second copy goes to bit 11, for mnemonics that name one register but encode it in
        // two places.
        case asm_op::reg_twice: word |= (v & 31) << e.shift | (v & 31) << 11; return;
        case asm_op::crf_bi:
            if (v >= 8) fail("##ASS_3Bit_Value", at);
            // A condition field has four bits, so the field at bit 16 takes its number times four:
            // 2 << 18 is the same as 8 << 16.
            word |= v << 18;
            return;
        case asm_op::sprg:
            if (v >= 8) fail("##ASS_3Bit_Value", at);
            word |= v << 16;
            return;
        case asm_op::field:
            if (v > width_mask) field_error(e, at);
            word |= v << e.shift;
            return;
        case asm_op::field3x:
            if (v >= 32) fail("##ASS_5Bit_Value", at);
            word |= v << 21 | v << 16 | v << 11;
            return;
        case asm_op::field2x:
            if (v >= 32) fail("##ASS_5Bit_Value", at);
            word |= v << 16 | v << 11;
            return;
        case asm_op::simm5:
            // Signed and unsigned spellings are both taken: -1 and 31 give the same five bits.
            if (sv < -16 || sv > 31) fail("##ASS_5Bit_Value", at);
            word |= (v & 31) << e.shift;
            return;
        case asm_op::u16:
            if (v >= 0x10000) fail("##ASS_16Bit_Value", at);
            word |= v;
            return;
        case asm_op::s16:
            if (sv < -32768 || sv > 65535) fail("##ASS_16Bit_Value", at);
            word |= v & 0xFFFF;
            return;
        case asm_op::neg16:
            // The value is stored negated, so the limits are mirrored: 5 gives 0xFFFB, and 32768
            // is allowed because it becomes -32768.
            if (sv < -32767 || sv > 32768) fail("##ASS_16Bit_Value", at);
            word |= (0u - v) & 0xFFFF;
            return;
        case asm_op::spr:
            if (v >= 1024) fail("##ASS_10Bit_Value", at);
            // The two five-bit halves are stored swapped. 287 is 8 * 32 + 31, so 31 goes to bit 16
            // and 8 to bit 11.
            word |= (v & 31) << 16 | (v >> 5 & 31) << 11;
            return;
        case asm_op::disp_d:
        case asm_op::disp_la:
        case asm_op::disp_de: {
            // "d(rA)", or "(rA)" alone (register class 0xFF): no displacement.
            const bool bare = op.reg_class == 0xFF;
            const int64_t disp = bare ? 0 : sv;
            const uint32_t base = bare ? v : uint32_t(op.second);
            if (e.op == asm_op::disp_de) {
                if (disp < -2048 || disp > 2047) fail("##ASS_12Bit_Value", at);
                word |= (base & 31) << 16 | (uint32_t(disp) & 0xFFF) << 4;
            } else {
                if (disp < -32768 || disp > 65535) fail("##ASS_16Bit_Value", at);
                word |= (base & 31) << 16 | (uint32_t(disp) & 0xFFFF);
            }
            return;
        }
        case asm_op::disp_ev: {
            int64_t disp = sv;
            uint32_t base = uint32_t(op.second);
            if (op.reg_class == 0xFF) {
                disp = 0;
                base = v;
            }
            // The field counts units of 1 << width. With width 3 the unit is 8: 40 is stored as 5,
            // 44 is refused and 248 is the highest displacement.
            const int64_t scale = int64_t(1) << e.width;
            if (disp < 0 || disp % scale != 0 || disp / scale > 31) fail("##ASS_5Bit_Value", at);
            word |= (base & 31) << 16 | uint32_t(disp / scale) << 11;
            return;
        }
        case asm_op::br_i:
        case asm_op::br_b: {
            // width serves as a flag here: 1 for an absolute target, 0 for a relative one. A '$'
            // operand is already an offset, so the absolute form adds the address to it, while the
            // relative form subtracts the address from any other value. out_pos has not moved yet,
            // so this is the address of the branch itself.
            const uint32_t here = asm_current_address(st);
            int64_t field;
            if (e.width == 1)
                field = op.here ? int64_t(here) + sv : sv;
            else
                field = op.here ? sv : sv - int64_t(here);
            // The 0 of an unknown name could lie too far from here and would then fail the range
            // test before pass 2 knows the target.
            if (op.unresolved) field = 0;
            if (e.op == asm_op::br_i) {
                // An absolute target counts as a sign-extended 26-bit address.
                int64_t f = field;
                if (e.width == 1 && f >= 0xFE000000LL && f <= 0xFFFFFFFFLL) f -= 0x100000000LL;
                // The distance wraps at 32 bits: from 0xFFFFFFF0 to 0x10 it comes out as +0x20, a
                // short forward branch.
                if (e.width == 0) f = int64_t(int32_t(uint32_t(field)));
                if (f < -0x2000000 || f > 0x1FFFFFF) fail("##ASS_Addr_too_far", at);
                word |= uint32_t(f) & 0x03FFFFFC;
            } else {
                int64_t f = field;
                if (e.width == 1 && f >= 0xFFFF8000LL && f <= 0xFFFFFFFFLL) f -= 0x100000000LL;
                if (e.width == 0) f = int64_t(int32_t(uint32_t(field)));
                if (f < -0x8000 || f > 0x7FFF) fail("##ASS_Addr_too_far", at);
                word |= uint32_t(f) & 0xFFFC;
            }
            return;
        }
        case asm_op::rotate: rotate(e.width, s, word); return;
        case asm_op::sh6:
            if (v >= 64) fail("##ASS_6Bit_Value", at);
            // The six-bit count is split: 40 puts 8 at bit 11 and its top bit at bit 1.
            word |= (v & 31) << 11 | (v >> 5) << 1;
            return;
        case asm_op::mb6:
            if (v >= 64) fail("##ASS_6Bit_Value", at);
            // Here the top bit sits just below the five low ones: 40 puts 8 at bit 6 and 1 at bit
            // 5.
            word |= (v & 31) << 6 | (v >> 5) << 5;
            return;
        }
    }

    // The rotate and shift mnemonics: the last slot computes SH, MB and ME.
    void rotate(int which, int s, uint32_t& word) {
        // Relies on the order of the rot_ values: from rot_clrlslwi on there are two operands, the
        // first of them in the slot before. For the earlier values a and c are the same operand.
        const bool two = which >= rot_clrlslwi;
        const asm_operand& a = ops[two ? s - 1 : s];
        const asm_operand& c = ops[s];
        // A count of 0 is refused: n - 1 would wrap to a mask end of 31 and select the whole word
        // instead of nothing.
        auto n_of = [this](const asm_operand& o) {
            if (o.value < 1 || o.value > 31) fail("##ASS_5Bit_Value", o.position);
            return uint32_t(o.value);
        };
        auto b_of = [this](const asm_operand& o) {
            if (o.value < 0 || o.value > 31) fail("##ASS_5Bit_Value", o.position);
            return uint32_t(o.value);
        };
        uint32_t sh = 0, mb = 0, me = 31;
        // Each case is a rotation left by sh that keeps bits mb to me, counted from the most
        // significant bit. A right shift is a left rotation by the remainder: srwi by 4 gives sh
        // 28, mb 4, me 31, while slwi by 4 gives sh 4, mb 0, me 27.
        switch (which) {
        case rot_rotlwi: sh = n_of(c); break;
        case rot_rotrwi: sh = 32 - n_of(c); break;
        case rot_slwi: { const uint32_t n = n_of(c); sh = n; me = 31 - n; break; }
        case rot_srwi: { const uint32_t n = n_of(c); sh = 32 - n; mb = n; break; }
        case rot_clrlwi: mb = n_of(c); sh = 0; break;
        case rot_clrrwi: me = 31 - n_of(c); break;
        case rot_clrlslwi: {
            // The operands come as b, n, the reverse of the extract and insert forms. b 16 and n 4
            // give sh 4, mb 12, me 27.
            const uint32_t b = b_of(a), n = n_of(c);
            sh = n; mb = b - n; me = 31 - n;
            break;
        }
        case rot_extlwi: { const uint32_t n = n_of(a), b = b_of(c); sh = b; me = n - 1; break; }
        // n 8 and b 16 bring bits 16 to 23 to the low end: sh 24, mb 24, me 31. When b + n is 32,
        // the mask below turns the rotation into 0.
        case rot_extrwi: { const uint32_t n = n_of(a), b = b_of(c); sh = b + n; mb = 32 - n; break; }
        // Both insert forms fill bits b to b + n - 1 and differ in the rotation: n 8 and b 16 give
        // the mask 16 to 23, with sh 16 here and sh 8 for insrwi.
        case rot_inslwi: { const uint32_t n = n_of(a), b = b_of(c); sh = 32 - b; mb = b; me = b + n - 1; break; }
        case rot_insrwi: {
            const uint32_t n = n_of(a), b = b_of(c);
            sh = 32 - (b + n); mb = b; me = b + n - 1;
            break;
        }
        default: break;
        }
        word |= (sh & 31) << 11 | (mb & 31) << 6 | (me & 31) << 1;
    }

    // --- the text ------------------------------------------------------------------------
    void run() {
        for (;;) {
            skip_space(true);
            if (at_end()) break;
            const size_t word_start = pos;
            while (!at_end() && word_char(text[pos])) ++pos;
            if (pos == word_start) fail("##ASS_Syntax_Error", word_start);
            const std::string_view word = text.substr(word_start, pos - word_start);
            // The colon must follow the name directly. A second label defines the pending one at
            // once, so in "a: b: nop" both get the same address.
            if (cur() == ':') {
                ++pos;
                if (!label.empty()) define_label(label, word_start);
                label = std::string(word);
                continue;
            }
            const asm_keyword* k = asm_find_keyword(word, st.booke);
            if (!k || k->token != asm_tok_mnemonic) fail("##ASS_Syntax_Error", word_start);
            // The label stands at the instruction's address (ORG moves it
            // to the new range's start).
            if (!label.empty() && k->name != "ORG") {
                define_label(label, word_start);
                label.clear();
            }
            instruction(*k, word_start);
            // One typed line holds one instruction.
            if (st.mode == asm_mode_line || checking()) {
                skip_space(false);
                if (!at_end() && !line_end(cur())) fail("##ASS_Syntax_Error", pos);
                skip_space(true);
                if (!at_end()) fail("##ASS_Syntax_Error", pos);
            }
        }
        // A label with no code behind it gets the address just past the last byte.
        if (!label.empty()) {
            define_label(label, pos);
            label.clear();
        }
        // An empty line, or an instruction closed by a line end, has reported nothing yet; the 0
        // tells the callback that no operand is expected.
        if (checking() && !cand && st.next_kinds == 0) report_state(0);
    }
};

}  // namespace

// Gives the class of the smallest range that holds the value: 200 is am_num8, 300 is am_num10 and
// 40000 is am_num16. The order matters because later ranges contain earlier ones. The result is
// that class alone, so a slot that takes wide numbers must list the narrower classes too.
uint32_t asm_number_mask(int64_t v) {
    if (v == 0 || v == 1) return am_num01;
    if (v >= 2 && v <= 7) return am_num2_7;
    if (v >= 8 && v <= 31) return am_num8_31;
    if (v >= -256 && v <= 255) return am_num8;
    if (v >= -1024 && v <= 1023) return am_num10;
    if (v >= -65536 && v <= 65535) return am_num16;
    return am_num_any;
}

// Labels, pass and mode are left alone: asm_assemble calls this between its passes, and pass 2
// needs the labels of pass 1.
void asm_reset_output(asm_state& st) {
    st.out_pos = 0;
    st.range_count = 0;
    st.need_pass2 = false;
    st.line = 1;
    st.next_kinds = 0;
    st.next_separator = 0;
    st.next_base = false;
}

// The address of the next byte to be written. With a range at 0x2000 that began at offset 8 and
// out_pos at 12, it is 0x2004.
uint32_t asm_current_address(const asm_state& st) {
    if (st.range_count == 0) return st.start + uint32_t(st.out_pos);
    const asm_range& r = st.ranges[st.range_count - 1];
    return r.start + uint32_t(st.out_pos - r.offset);
}

// Does not reset the state, so the code goes behind what is already there. An asm_error passes
// through, and the last range then keeps its old end.
void asm_line(asm_state& st, std::string_view text) {
    // The initializers follow the member order of parser, so a member added before label needs a
    // value here too.
    parser p{st, text, 0, nullptr, -1, 0, {}, 0, {}};
    p.run();
    // Close the last range.
    if (st.range_count > 0) {
        asm_range& last = st.ranges[st.range_count - 1];
        last.end = last.start + uint32_t(st.out_pos - last.offset);
    }
}

// Labels keep their pass 1 addresses, so an instruction must take the same number of bytes in both
// passes. In pass 2 lenient() is false, and a name that is still unknown is an error.
void asm_assemble(asm_state& st, std::string_view text) {
    asm_reset_output(st);
    st.pass = 1;
    st.labels.clear();
    asm_line(st, text);
    if (!st.need_pass2) return;
    asm_reset_output(st);
    st.pass = 2;
    asm_line(st, text);
    st.pass = 1;
}

// An evaluator of the form st.cb.evaluate takes, for sums of numbers and labels; other operators
// and parentheses are errors. context must be the asm_state whose labels count, or null for none.
// value is written only when the result is ok or unresolved.
asm_eval_result asm_eval_plain(void* context, std::string_view text, bool pass1, int64_t& value,
                               std::string& key) {
    const asm_state* st = static_cast<const asm_state*>(context);
    size_t i = 0;
    int64_t total = 0;
    bool any = false;
    auto skip = [&] {
        while (i < text.size() && blank(text[i])) ++i;
    };
    int sign = 1;
    bool unresolved = false;
    for (;;) {
        skip();
        // Signs combine, so "3 - -2" is 5.
        while (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            if (text[i] == '-') sign = -sign;
            ++i;
            skip();
        }
        if (i >= text.size()) break;
        const size_t s = i;
        while (i < text.size() && word_char(text[i])) ++i;
        if (i == s) return key = "##ASS_Syntax_Error", asm_eval_result::error;
        const std::string_view term = text.substr(s, i - s);
        int64_t v = 0;
        if (std::isdigit(static_cast<unsigned char>(term[0]))) {
            std::string_view digits = term;
            // Decimal is the default; "0x" selects hex, and a trailing dot is dropped, so "10" and
            // "10." are the same.
            int radix = 10;
            if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
                radix = 16;
                digits.remove_prefix(2);
            } else if (digits.back() == '.') {
                digits.remove_suffix(1);
            }
            if (digits.empty()) return key = "##ASS_Syntax_Error", asm_eval_result::error;
            for (char c : digits) {
                int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : radix == 16 && std::isxdigit(static_cast<unsigned char>(c))
                            ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                            : -1;
                if (d < 0) return key = "##ASS_Syntax_Error", asm_eval_result::error;
                v = v * radix + d;
                // Tested after each digit, so a long number fails before v can overflow.
                if (v > 0xFFFFFFFFLL) return key = "##ASS_Syntax_Error", asm_eval_result::error;
            }
        } else {
            bool found = false;
            if (st)
                for (const asm_label& l : st->labels)
                    if (l.name == term) {
                        v = l.address;
                        found = true;
                    }
            if (!found) {
                if (!pass1) return key = "##ASS_Syntax_Error", asm_eval_result::error;
                // The name adds 0 to the sum, so the result is provisional until the label is
                // known.
                unresolved = true;
            }
        }
        total += sign * v;
        any = true;
        sign = 1;
        skip();
        if (i >= text.size()) break;
        if (text[i] != '+' && text[i] != '-') return key = "##ASS_Syntax_Error", asm_eval_result::error;
    }
    if (!any) return key = "##ASS_Syntax_Error", asm_eval_result::error;
    value = total;
    return unresolved ? asm_eval_result::unresolved : asm_eval_result::ok;
}

namespace {

// Ties a prompt to the operand kinds that call for it. A rule with both masks 0, such as
// disp(val), is never active.
struct prompt_rule {
    // Compared with its blanks, which keep "  bit    " and "   bit   " apart.
    std::string_view label;
    uint32_t any_of;   // active when K shares a bit with it
    uint32_t any_of2;  // or with this
};
constexpr prompt_rule prompt_rules[] = {
    {"  reg    ", 0x11A0006, 0},
    {" R0..R31 ", 0x2, 0},
    {"  (reg)  ", 0x2000 | 0x4000, 0},
    {"disp(reg)", 0x2000 | 0x4000, 0},
    {" value   ", 0, 0},
    {"reg(reg) ", 0, 0},
    {"reg(val) ", 0, 0},
    {"disp(val)", 0, 0},
    {"  (val)  ", 0, 0},
    {"    $    ", 0xB00, 0x9200},
    {" offset  ", 0x1C00, 0},
    {"  addr   ", 0x10 | 0xE0 | 0xAC00100 | 0xB00, 0x9200},
    {"  bit    ", 0x8, 0},
    {"addr_3bit", 0x10, 0},
    {"addr_5bit", 0x20, 0},
    {"addr_8bit", 0x40, 0},
    {"addr10bit", 0x80, 0x8C00000},
    {"value_16 ", 0x100, 0},
    {"   sfr   ", 0x10000, 0},
    {"CondCode ", 0x20000, 0},
    {" CR_bit  ", 0x4 | 0x10, 0},
    {"   bit   ", 0x4, 0},
    {"  name   ", 0x200000, 0},
    {" SPR_reg ", 0x400000, 0},
    {" DCR_reg ", 0x800000, 0},
    {" FPU_reg ", 0x40000, 0},
    {"   SRx   ", 0x1000000, 0},
    {"addr_4bit", 0x2000000, 0},
    {"    0-7  ", 0x4000000, 0},
    {" PMR_reg ", 0x8000000, 0},
};
// The labels alone, so that asm_operand_prompts can return a span over them. Entries are listed by
// index: a rule added above is not offered until it gets one here. Their order is the order in
// which the prompts appear.
constexpr std::string_view prompt_labels[] = {
    prompt_rules[0].label,  prompt_rules[1].label,  prompt_rules[2].label,  prompt_rules[3].label,
    prompt_rules[4].label,  prompt_rules[5].label,  prompt_rules[6].label,  prompt_rules[7].label,
    prompt_rules[8].label,  prompt_rules[9].label,  prompt_rules[10].label, prompt_rules[11].label,
    prompt_rules[12].label, prompt_rules[13].label, prompt_rules[14].label, prompt_rules[15].label,
    prompt_rules[16].label, prompt_rules[17].label, prompt_rules[18].label, prompt_rules[19].label,
    prompt_rules[20].label, prompt_rules[21].label, prompt_rules[22].label, prompt_rules[23].label,
    prompt_rules[24].label, prompt_rules[25].label, prompt_rules[26].label, prompt_rules[27].label,
    prompt_rules[28].label, prompt_rules[29].label,
};

}  // namespace

bool asm_prompt_active(std::string_view prompt, uint32_t k) {
    for (const prompt_rule& r : prompt_rules) {
        if (r.label != prompt) continue;
        // The '$' prompt is held back when 0x800 is the sole kind, although its mask contains that
        // bit.
        if (r.label == "    $    " && k == 0x800) return false;
        return (k & r.any_of) != 0 || (k & r.any_of2) != 0;
    }
    return false;
}

std::span<const std::string_view> asm_operand_prompts() { return prompt_labels; }

// Parses the line typed so far in a checking mode and turns the noted state into prompts. The list
// stays empty if the line has a comment or an error. The changes to st remain afterwards: mode and
// pass are set, the label callbacks are dropped and the output is reset.
void asm_line_prompts(asm_state& st, std::string_view line, std::vector<std::string>& labels) {
    labels.clear();
    if (line.find(';') != std::string_view::npos) return;
    st.mode = asm_mode_check_prompts;
    st.pass = 1;
    st.cb.begin_labels = nullptr;
    st.cb.add_label = nullptr;
    asm_reset_output(st);
    try {
        asm_line(st, line);
    } catch (const asm_error&) {
        return;
    }
    // The line after its label.
    std::string_view rest = trim(line);
    bool has_label = false;
    size_t w = 0;
    while (w < rest.size() && word_char(rest[w])) ++w;
    if (w > 0 && w < rest.size() && rest[w] == ':') {
        has_label = true;
        rest = trim(rest.substr(w + 1));
        w = 0;
        while (w < rest.size() && word_char(rest[w])) ++w;
    }
    // A missing parenthesis comes before all else, since no further operand can start without it.
    if (st.next_separator) {
        labels.emplace_back(1, st.next_separator);
        return;
    }
    if (st.next_base) {
        for (std::string_view p : prompt_labels)
            if (asm_prompt_active(p, ak_reg)) labels.emplace_back(p);
        return;
    }
    const uint32_t k = st.next_kinds;
    if (rest.empty()) {
        if (!has_label) labels.push_back(" <label> ");
        labels.push_back(" <mnemo> ");
        labels.push_back("NOP");
        labels.push_back(" comment ");
        return;
    }
    // After the mnemonic or a ',' an operand comes next; after an operand
    // its separator.
    const bool operand_next = trim(rest.substr(w)).empty() || rest.back() == ',';
    // For "add r3," the kinds of the next slot become prompts; for "add r3" the same kinds only
    // show that a comma must come first.
    if (operand_next) {
        for (std::string_view p : prompt_labels)
            if (asm_prompt_active(p, k)) labels.emplace_back(p);
    } else if (k & ~uint32_t(ak_none)) {
        labels.push_back(",");
    }
    if (k & ak_none) labels.push_back(" comment ");
}

}  // namespace ksx
