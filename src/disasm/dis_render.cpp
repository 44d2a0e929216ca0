// The shared text side of the decoders: texts, mnemonic field, fitted
// symbols and the rendering passes.
#include "disasm/dis_render.h"

#include <algorithm>

#include "base/numfmt.h"

namespace ksx {

void dis_render_begin(dis_state& st, dis_address at, std::span<char> plain, std::span<char> symbolic) {
    st.address = at;
    st.plain = {plain.data(), int(plain.size()), 0};
    st.symbolic = {symbolic.data(), int(symbolic.size()), 0};
    st.plain.truncate(0);
    st.symbolic.truncate(0);
    st.result = dis_result{};
}

void dis_render_pad_mnemonic(dis_state& st, int column) {
    // With column 10, a mnemonic of 4 characters gets 6 blanks and one of 10 gets a single blank.
    // The second loop test ends the padding when a short buffer fills first.
    if (st.plain.len < column) {
        while (st.plain.len < column && st.plain.len < st.plain.size - 1) st.plain.put(' ');
    } else {
        st.plain.put(' ');
    }
}

void dis_put_number(dis_text& t, dis_number_format f, uint32_t v) {
    char buf[16];
    t.put(buf, dis_format_number(buf, f, v));
}

void dis_put_hex(dis_text& t, uint32_t v) {
    char buf[16];
    t.put(buf, format_hex_0x(buf, v));
}

bool dis_put_symbol(dis_state& st, int32_t value, int mode) {
    dis_width_table& w = st.widths;
    char name[256];
    // The name must fit the current slot, the local buffer and what is left of the symbolic text,
    // with one byte kept back for the terminator.
    const int room = std::min({w.width[w.count], int(sizeof name), st.symbolic.size - 1 - st.symbolic.len});
    const int n = room >= 1 ? st.symbols->copy_symbol_name_fitted(name, st.address, value, mode, room) : 0;
    if (n <= 0) return false;
    st.symbolic.put(name, std::min(n, room));
    // Storing the real length lets dis_render_operands add up what the names use: a 6-character
    // name in a slot of 25 counts as 6.
    w.width[w.count] = std::min(n, room);
    if (w.count < dis_max_operands) ++w.count;
    return true;
}

namespace {

// One rendering pass over the operand list.
void render_pass(dis_state& st, int operand_start, int width, int operand_count, dis_operand_printer print,
                 const void* context) {
    st.plain.truncate(operand_start);
    st.symbolic.truncate(0);
    dis_width_table& w = st.widths;
    w.count = 0;
    w.content = false;
    for (int j = 0; j < operand_count; ++j) {
        if (w.width[w.count] == 0) w.width[w.count] = width;
        if (j >= 1) {
            st.plain.put(',');
            st.symbolic.put(',');
        }
        print(st, j, context);
    }
    // With no symbol placed and content still false, the commas between operands would stand
    // alone, so the text is emptied.
    if (w.count == 0 && !w.content) st.symbolic.truncate(0);
}

}  // namespace

int dis_render_operands(dis_state& st, int operand_start, int width, int operand_count, dis_operand_printer print,
                        const void* context) {
    dis_width_table& w = st.widths;
    for (int& slot : w.width) slot = width;
    constexpr int max_passes = 11;
    for (int pass = 1;; ++pass) {
        render_pass(st, operand_start, width, operand_count, print, context);
        int sum = 0;
        for (int i = 0; i < w.count; ++i) sum += w.width[i];
        const int excess = st.symbolic.len - width;
        // With no symbol fields both sides of the second test are 0, so one pass is enough even
        // for a text that is too long.
        if (excess <= 0 || sum <= 2 * w.count || pass >= max_passes) break;
        if (w.count <= 1) {
            // A single field takes the whole cut at once: 31 characters for a width of 25 shrink a
            // slot of 20 to 14. The floor is 2.
            const int left = w.width[0] - excess;
            w.width[0] = left > 1 ? left : 2;
        } else {
            // Several fields share the cut, one character each per pass, so the pass limit allows
            // ten steps at most.
            for (int i = 0; i < w.count; ++i)
                if (w.width[i] > 2) --w.width[i];
        }
    }
    st.result.plain_length = st.plain.len;
    st.result.symbolic_length = st.symbolic.len;
    return w.count;
}

}  // namespace ksx
