/*
 * Keeps the message texts in one process-wide map and finds them by a normalised key. Loading and
 * lookup both run their keys through msgtext_normalize, so letter case and leading hashes match on
 * both sides. A load empties the map before it parses, so an entry pointer from msgtext_find must
 * not be held across a load or a clear.
 */
#include "core/msgtext.h"

#include <cctype>
#include <cstring>
#include <unordered_map>


namespace ksx {
namespace {

struct msgtext_state {
    bool loaded = false;
    std::unordered_map<std::string, msgtext_entry> entries;
};
msgtext_state g_msgtext;

}  // namespace

std::string msgtext_normalize(const char* key) {
    std::string out;
    const char* p = key;
    int hashes = 0;
    // At most two hashes become dots: "##cbf_nomorearg" turns into "..CBF_NOMOREARG", and a third
    // '#' would be copied unchanged.
    while (*p == '#' && hashes < 2) {
        out += '.';
        ++p;
        ++hashes;
    }
    for (; *p; ++p) out += char(std::toupper(static_cast<unsigned char>(*p)));
    return out;
}

int msgtext_load(const std::string& table, int* bad) {
    g_msgtext.entries.clear();
    g_msgtext.loaded = true;
    int count = 0, rejected = 0;
    size_t pos = 0;
    while (pos < table.size()) {
        size_t end = table.find('\n', pos);
        if (end == std::string::npos) end = table.size();
        std::string line = table.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A key may itself start with '#', so "#win_queueover" is data while a lone '#' is a
        // comment.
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
            // An empty field reads as 0, so "3,,7" gives 3, 0, 7; numbers after the tenth are
            // ignored.
            while (*s && i < 10) {
                e.slots[i++] = std::atoi(s);
                const char* comma = std::strchr(s, ',');
                if (!comma) break;
                s = comma + 1;
            }
        }
        // When two lines normalise to the same key, the later one wins.
        g_msgtext.entries[msgtext_normalize(key.c_str())] = std::move(e);
        ++count;
    }
    if (bad) *bad = rejected;
    return count;
}

void msgtext_clear() {
    g_msgtext.entries.clear();
    g_msgtext.loaded = false;
}

bool msgtext_loaded() { return g_msgtext.loaded; }

const msgtext_entry* msgtext_find(const char* key) {
    auto it = g_msgtext.entries.find(msgtext_normalize(key));
    return it == g_msgtext.entries.end() ? nullptr : &it->second;
}

}  // namespace ksx
