#include "core/msgtext.h"

#include <cctype>
#include <cstring>
#include <unordered_map>

#include "core/message.h"
#include "core/services.h"

namespace ksx {
namespace {

struct msgtext_table {
    bool loaded = false;
    std::unordered_map<std::string, msgtext_entry> entries;
    bool guard = false;
};
msgtext_table g_table;

void append_text(uint32_t* cells, int& n, int max, const std::string& s, uint32_t attr) {
    for (unsigned char c : s) {
        if (n >= max) return;
        cells[n++] = attr | c;
    }
}

// Places composed cells into the message line; "##" keys get the marker
// under the failing column.
void place_cells(message_state& m, const uint32_t* cells, int n, uint32_t attr, bool syntax) {
    int W = m.line_width;
    if (W <= 0 || W > msg_max_cells) W = msg_max_cells;
    if (n > W) n = W;
    const int c = syntax ? services().command.error_column() : -1;
    m.mark_column = -1;
    if (c < 0) {
        for (int i = 0; i < n; ++i) m.cells[i] = cells[i];
        m.cell_count = n;
        return;
    }
    for (int i = 0; i < W; ++i) m.cells[i] = attr | ' ';
    const uint32_t marker = attr | 0x1E;
    int used = n;
    if (c > 0 && c + n + 2 < W) {
        m.cells[c] = marker;
        for (int i = 0; i < n; ++i) m.cells[c + 2 + i] = cells[i];
        used = c + 2 + n;
        m.mark_column = c;
    } else if (c >= n + 2) {
        const int e = c < W ? c : W;
        if (n > e - 2) n = e - 2;  // a line-wide text ends before the line's end
        for (int i = 0; i < n; ++i) m.cells[e - n - 2 + i] = cells[i];
        if (c < W) {
            m.cells[c] = marker;
            m.mark_column = c;
            used = c + 1;
        } else {
            used = e - 2;
        }
    } else if (c >= 2 && c < W - 2) {
        int k = 0;
        for (; k < c - 1 && k < n; ++k) m.cells[k] = cells[k];
        m.cells[c] = marker;
        m.mark_column = c;
        int col = c + 2;
        for (int i = k; i < n && col < W; ++i) m.cells[col++] = cells[i];
        used = col;
    } else {
        for (int i = 0; i < n; ++i) m.cells[i] = cells[i];
    }
    m.cell_count = used;
}

}  // namespace

std::string msgtext_normalize(const char* key) {
    std::string out;
    const char* p = key;
    int hashes = 0;
    while (*p == '#' && hashes < 2) {
        out += '.';
        ++p;
        ++hashes;
    }
    for (; *p; ++p) out += char(std::toupper(static_cast<unsigned char>(*p)));
    return out;
}

int msgtext_load(const std::string& table, int* bad) {
    g_table.entries.clear();
    g_table.loaded = true;
    int count = 0, rejected = 0;
    size_t pos = 0;
    while (pos < table.size()) {
        size_t end = table.find('\n', pos);
        if (end == std::string::npos) end = table.size();
        std::string line = table.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || (line[0] == '#' && (line.size() == 1 || line[1] == ' '))) continue;
        size_t t1 = line.find('\t');
        if (t1 == std::string::npos || t1 == 0) {
            ++rejected;
            continue;
        }
        msgtext_entry e;
        std::string key = line.substr(0, t1);
        size_t t2 = line.find('\t', t1 + 1);
        e.text = line.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1);
        if (t2 != std::string::npos) {
            int i = 0;
            const char* s = line.c_str() + t2 + 1;
            while (*s && i < 10) {
                e.slots[i++] = std::atoi(s);
                const char* comma = std::strchr(s, ',');
                if (!comma) break;
                s = comma + 1;
            }
        }
        g_table.entries[msgtext_normalize(key.c_str())] = std::move(e);
        ++count;
    }
    if (bad) *bad = rejected;
    return count;
}

void msgtext_clear() {
    g_table.entries.clear();
    g_table.loaded = false;
    g_table.guard = false;
}

bool msgtext_loaded() { return g_table.loaded; }

const msgtext_entry* msgtext_find(const char* key) {
    auto it = g_table.entries.find(msgtext_normalize(key));
    return it == g_table.entries.end() ? nullptr : &it->second;
}

void help_message_show(int form) {
    message_state& m = msg_state();
    if (g_table.guard) {
        g_table.guard = false;
        msg_show_fatal("fatal error: recursive error looping");
        return;
    }
    const uint32_t attr = form == msg_form_warning ? attr_warning : attr_fatal;
    const uint32_t pattr = form == msg_form_warning ? attr_warning_param : attr_error_param;
    uint32_t cells[254];
    int n = 0;
    if (form == msg_form_warning) append_text(cells, n, 254, "Warning: ", attr);
    const std::string topic = m.text;
    if (!topic.empty() && topic[0] == '!') {
        // A literal text: shown from its third character on.
        std::string lit = topic.size() > 2 ? topic.substr(2) : std::string();
        for (size_t i = 0; i < lit.size() && n < 254; ++i) {
            unsigned char c = lit[i];
            if (c == 12 && i + 1 < lit.size() && std::isdigit(static_cast<unsigned char>(lit[i + 1]))) {
                append_text(cells, n, 254, m.params[lit[i + 1] - '0'], pattr);
                i += 1;
                while (i + 1 < lit.size() && lit[i + 1] != 3) ++i;
                if (i + 1 < lit.size()) ++i;
                continue;
            }
            if (c == 1 || c == 3) continue;
            cells[n++] = attr | c;
        }
        place_cells(m, cells, n, attr, false);
        return;
    }
    g_table.guard = true;
    if (topic.size() < 2) {
        std::string t = "Invalid Warning/Error: " + topic;
        g_table.guard = false;
        msg_show_fatal(t.c_str());
        return;
    }
    if (!g_table.loaded) {
        g_table.guard = false;
        msg_show_fatal("warning file 'help.ksx' not available!");
        return;
    }
    const msgtext_entry* e = msgtext_find(topic.c_str());
    if (!e) {
        std::string t = (form == msg_form_warning ? "warning occured, id='" : "error occured, id='") + topic + "' ";
        append_text(cells, n, 254, t, attr);
    } else {
        const std::string& s = e->text;
        int slot = 0;
        for (size_t i = 0; i < s.size() && n < 254; ++i) {
            char c = s[i];
            if (c == '<' && i + 1 < s.size() && s[i + 1] != '>') {
                size_t close = s.find('>', i + 1);
                if (close != std::string::npos) {
                    int idx = slot < 10 ? e->slots[slot] : 0;
                    ++slot;
                    if (idx < 0 || idx >= msg_param_slots) idx = 0;
                    append_text(cells, n, 254, m.params[idx], pattr);
                    i = close;
                    continue;
                }
                // No closing bracket: the rest is text as it stands.
            }
            cells[n++] = attr | static_cast<unsigned char>(c);
        }
    }
    g_table.guard = false;
    const bool syntax = topic.size() >= 2 && topic[0] == '#' && topic[1] == '#';
    place_cells(m, cells, n, attr, syntax);
}

}  // namespace ksx
