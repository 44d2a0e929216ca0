/*
 * Turns the fields of the memory dialogs into command lines, working on text alone: nothing here
 * touches the target or runs a command. modify_memory_build joins a command word, the source and a
 * tail chosen by operation, while the find functions render the kept pattern and search items. A
 * caller must check for run false or an empty string, which both mean there is nothing to execute.
 */
#include "data/modify_memory.h"

#include <cctype>
#include <cstdio>

#include "data/range_access.h"

namespace ksx {

void modify_memory_reset(modify_memory_state& s, bool hll, int width) {
    s.operation = mo_fill;
    s.source_hll = s.target_hll = hll;
    s.source.clear();
    s.target.clear();
    s.data.clear();
    s.width = width;
}

const char* modify_width_name(int bytes) {
    switch (bytes) {
    case 1: return "Byte";
    case 2: return "Word";
    case 3: return "TByte";
    case 4: return "Long";
    case 6: return "TWord";
    case 8: return "Quad";
    default: return "";
    }
}

// Takes back every name modify_width_name gives. Reading the second letter after a T stays within
// the string, since at worst it is the terminator.
int modify_width_from_choice(const char* text) {
    switch (std::toupper(static_cast<unsigned char>(text[0]))) {
    case 'B': return 1;
    case 'W': return 2;
    case 'L': return 4;
    case 'Q': return 8;
    case 'T': return std::toupper(static_cast<unsigned char>(text[1])) == 'W' ? 6 : 3;
    default: return 0;
    }
}

int modify_history_of(const std::string& text, bool hll) {
    // The flag wins before the text is scanned, so an HLL source such as "i--" is not filed as a
    // range.
    if (hll) return ih_hll;
    return text_names_range(text) ? ih_range : ih_address;
}

modify_memory_line modify_memory_build(const modify_memory_state& s) {
    modify_memory_line line;
    if (s.source.empty()) return line;
    // Indexed by modify_operation, so the order must match the enum; the trailing blanks separate
    // the source.
    static const char* const words[] = {"Set ", "PATTERN ", "Test ", "COPY ", "ComPare ", "SUM "};
    // An operation outside the enum becomes Fill, which keeps the index inside the table.
    const int op = s.operation >= mo_fill && s.operation <= mo_sum ? s.operation : mo_fill;
    line.history = modify_history_of(s.source, s.source_hll);
    std::string text = std::string("Data.") + words[op];
    text += s.source_hll ? "v.range(" + s.source + ")" : s.source;
    switch (op) {
    case mo_fill:
        // A width without a name adds no format. Source 0x100, width 2 and data 5 give "Data.Set
        // 0x100 %Word 5".
        if (*modify_width_name(s.width)) text += std::string(" %") + modify_width_name(s.width);
        text += " " + s.data;
        break;
    case mo_test: text += " /Prime"; break;
    case mo_sum: text += " /CRC16"; break;
    case mo_copy:
    case mo_compare:
        if (s.target.empty()) {
            line.success = false;
            return line;
        }
        text += " " + (s.target_hll ? "v.address(" + s.target + ")" : s.target);
        break;
    default: break;
    }
    line.run = true;
    line.text = text;
    return line;
}

std::string find_dialog_data_text(const memory_find_state& f, int byte_order) {
    const int w = f.width == 2 || f.width == 3 || f.width == 4 ? f.width : 1;
    std::string s = w == 2 ? "%Word " : w == 3 ? "%TByte " : w == 4 ? "%Long " : "";
    // Only whole items are shown: 5 bytes at width 2 give two items and drop the last byte.
    for (int i = 0; i + w <= f.length; i += w) {
        if (i) s += " ";
        const uint64_t v = bytes_value(f.pattern + i, w, byte_order);
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
        s += buf;
    }
    return s;
}

std::string find_dialog_command(const memory_find_state& f, int item, const std::string& range, const std::string& data,
                                const std::string& typed) {
    // Find Up ignores this suffix because it carries its own /b.
    const std::string back = f.back ? " /b" : "";
    switch (item) {
    case fdi_data: return "Data.Find " + range + " " + typed + " /nf" + back;
    case fdi_range: return "Data.Find " + typed + " " + data + " /nf" + back;
    case fdi_up: return "Data.Find , /nf /b";
    case fdi_down: return "Data.Find , /nf";
    case fdi_next: return f.length ? "Data.Find" + back : "";
    case fdi_first: return f.length ? "Data.Find " + range + " " + data + back : "";
    default: return "";
    }
}

std::string goto_dialog_command(const std::string& typed) { return "Data.GOTO " + typed; }

}  // namespace ksx
