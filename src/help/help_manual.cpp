/*
 * Keeps the manual in memory as one byte string and answers message lookups straight from it. A
 * topic is packed into a bit key, the key is matched against the index, and the line at the offset
 * found is turned into message text. manual_startup must succeed first, because the lookups refuse
 * to work until it has set `open`. Lookup and text are two calls joined by the remembered
 * `text_offset`. The jump functions use only the path of the system help file and the device
 * names, not the manual's bytes.
 */
#include "help/help_manual.h"

#include <cctype>
#include <cstring>

#include "codec/inflate.h"
#include "core/config.h"
#include "core/message.h"
#include "core/services.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "screen/area.h"
#include "screen/screen_requests.h"
#include "help/help_db.h"
#include "help/help_lookup.h"

namespace ksx {

namespace {

help_manual_state g_help_manual;

// The largest unpacked manual taken (the packed one is read whole too).
constexpr size_t manual_unpacked_max = size_t(64) << 20;

// Succeeds only when the size reported up front was read completely. A zero or negative read ends
// the loop, so a short file gives false, with the bytes read so far left in `out`.
bool read_whole(file_handle* h, std::string& out) {
    const uint64_t size = file_get_size64(h);
    if (size > manual_unpacked_max) return false;
    out.resize(size_t(size));
    size_t got = 0;
    while (got < out.size()) {
        const int r = file_read(h, out.data() + got, out.size() - got);
        if (r <= 0) break;
        got += size_t(r);
    }
    out.resize(got);
    return got == size;
}

// Receives the unpacked data piece by piece. The limit is tested before appending, so `out` cannot
// grow past it; 0 reports the refusal.
int collect(void* ctx, const uint8_t* data, size_t n) {
    std::string& out = *static_cast<std::string*>(ctx);
    if (out.size() + n > manual_unpacked_max) return 0;
    out.append(reinterpret_cast<const char*>(data), n);
    return 1;
}

}  // namespace

help_manual_state& help_manual() { return g_help_manual; }
void help_manual_reset() { g_help_manual = help_manual_state{}; }

// Two kind bits and 17 codes of 6 bits fill the 13 bytes exactly (2 + 102 = 104). "A" starts with
// 00 100001, byte 0x21; "#A" starts with 01 100001, byte 0x61. Characters after the 17th are
// neither packed nor checked, so topics that differ only there share a key.
bool manual_pack_key(std::string_view topic, uint8_t key[manual_key_size]) {
    if (topic.size() > manual_topic_max) return false;
    int kind = 0;
    if (topic.size() >= 2 && topic[0] == '#' && topic[1] == '#') {
        kind = 2;
        topic.remove_prefix(2);
    } else if (!topic.empty() && topic[0] == '#') {
        kind = 1;
        topic.remove_prefix(1);
    } else if (!topic.empty() && topic[0] == '_') {
        kind = 3;
        topic.remove_prefix(1);
    }
    std::memset(key, 0, manual_key_size);
    int bit = 0;
    auto put = [&](uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i, ++bit)
            if ((value >> i) & 1) key[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    };
    put(uint32_t(kind), 2);
    for (size_t i = 0; i < 17; ++i) {
        uint32_t code = 0;
        if (i < topic.size()) {
            // Codes run from 1 for '!' to 63 for '_', and 0 is left for padding. A non-empty plain
            // topic therefore never packs to a first byte of 0, which is the end mark of the
            // index.
            const int c = std::toupper(static_cast<unsigned char>(topic[i]));
            if (c < '!' || c > '_') return false;
            code = uint32_t(c - 32);
        }
        put(code, 6);
    }
    return true;
}

int64_t manual_index_find(std::string_view bytes, const uint8_t key[manual_key_size]) {
    for (size_t at = manual_header_size;; at += manual_record_size) {
        // The whole record must lie inside the bytes before any of it is read; an index without an
        // end record stops here instead of running on.
        if (at + manual_record_size > bytes.size()) return -2;
        const char* r = bytes.data() + at;
        if (r[0] == 0) return -1;
        if (std::memcmp(r, key, manual_key_size) == 0) {
            const auto b = [&](int i) { return int64_t(static_cast<unsigned char>(r[manual_key_size + i])); };
            return b(0) | b(1) << 8 | b(2) << 16;
        }
    }
}

std::string manual_text_at(std::string_view bytes, int64_t offset) {
    if (offset < 0 || uint64_t(offset) >= bytes.size()) return {};
    std::string_view rest = bytes.substr(size_t(offset), manual_text_max);
    const size_t end = rest.find_first_of("\r\n");
    return std::string(rest.substr(0, end));
}

std::string manual_text_placeholders(std::string_view line, int slots[10]) {
    std::string out;
    for (int i = 0; i < 10; ++i) slots[i] = 0;
    int used = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == 12 && i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
            if (used < 10) slots[used++] = line[i + 1] - '0';
            std::string name;
            size_t j = i + 2;
            // Angle brackets inside the name are left out so that the placeholder keeps a single
            // pair.
            for (; j < line.size() && line[j] != 3; ++j)
                if (line[j] != '<' && line[j] != '>' && line[j] != 1) name += line[j];
            out += "<" + (name.empty() ? std::string("p") : name) + ">";
            i = j;  // at the byte 3 (or the end)
            continue;
        }
        if (c == 1 || c == 3) continue;
        out += char(c);
    }
    return out;
}

// State, bytes and offset are cleared first, so every early return leaves the manual closed.
// `host_kind2` has to be set before the call, as it selects the help file's name.
void manual_startup() {
    help_manual_state& m = g_help_manual;
    help_db().state = help_state_none;
    m.open = false;
    m.bytes.clear();
    m.text_offset = -1;
    file_handle* h = file_open_system(manual_file_name, FILE_READ);
    if (h == file_none) {
        msg_show_fatal("Could not load online help - please check the installation of the online help");
        return;
    }
    std::string bytes;
    const bool read_ok = read_whole(h, bytes);
    file_close(h);
    if (!read_ok || bytes.size() < 4) {
        msg_show_fatal("Could not load the online help - please check the installation of online help");
        return;
    }
    if (static_cast<unsigned char>(bytes[0]) == 0x1F && static_cast<unsigned char>(bytes[1]) == 0x8B) {
        msg_show_info("Unpacking online manual, please be patient ...");
        services().screen.update();
        std::string unpacked;
        const inflate_sink sink{collect, &unpacked};
        bool ok = inflate_with_sink(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), sink) == 1;
        if (ok) {
            // The unpacked text replaces the packed file under the same name, so the next start
            // finds no gzip mark and skips this branch.
            file_handle* w = file_open_system(manual_file_name, FILE_WRITE | FILE_CREATE | FILE_TRUNCATE);
            ok = w != file_none && file_write(w, unpacked.data(), unpacked.size()) == int(unpacked.size());
            // file_close stands left of the && so that it runs even after a failed write.
            if (w != file_none) ok = file_close(w) >= 0 && ok;
        }
        if (!ok) {
            msg_show_fatal("WARNING: unpacking online manual failed, use UNZIP command");
            return;
        }
        bytes = std::move(unpacked);
        msg_show_info("Unpacking done.");
    }
    if (bytes.size() < manual_header_size) {
        file_show_error();
        return;
    }
    m.bytes = std::move(bytes);
    m.open = true;
    help_db().state = help_state_manual;
    // The system help file: its full path is remembered when it exists.
    std::string path;
    file_path_build(path, m.host_kind2 ? "man.hlp" : "manhh.hlp", file_conventions().system_dir);
    m.winhelp_path = services().file.is_file(path.c_str()) ? path : std::string();
}

// A topic that cannot be packed counts as not found, while an overrun index counts as not ready.
// Only a hit changes `text_offset`; after 0 or -1 it still points to an earlier message, so fetch
// the text only after a 1.
int manual_message_find(const std::string& topic) {
    help_manual_state& m = g_help_manual;
    if (!m.open) return -1;
    uint8_t key[manual_key_size];
    if (!manual_pack_key(topic, key)) return 0;
    const int64_t at = manual_index_find(m.bytes, key);
    if (at == -2) return -1;
    if (at < 0) return 0;
    m.text_offset = at;
    return 1;
}

bool manual_message_text(std::string& text, int slots[10]) {
    const help_manual_state& m = g_help_manual;
    if (!m.open || m.text_offset < 0 || uint64_t(m.text_offset) >= m.bytes.size()) return false;
    text = manual_text_placeholders(manual_text_at(m.bytes, m.text_offset), slots);
    return true;
}

std::string help_topic_expand_lower(const std::string& topic) {
    std::string a, b;
    help_device_names(a, b);
    // "++" has to be tested before "+", which would match it too. "++X" with second device name B
    // becomes "__emxB__X".
    if (topic.rfind("++", 0) == 0) return "__emx" + b + "__" + topic.substr(2);
    if (topic.rfind("+", 0) == 0) return "__em" + a + "__" + topic.substr(1);
    return topic;
}

// Expansion comes first, so the inserted prefix is upper-cased as well. "#Data(x)-1" becomes
// ".DATAAXE.1".
std::string winhelp_topic_id(const std::string& topic) {
    std::string id = help_topic_expand_lower(topic);
    for (char& c : id) {
        switch (c) {
        case '#': case '-': case '/': case ':': c = '.'; break;
        case '(': case '<': case '[': c = 'A'; break;
        case ')': case '>': case ']': c = 'E'; break;
        default: c = char(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return id;
}

std::string winhelp_macro(const std::string& topic) {
    const help_manual_state& m = g_help_manual;
    const std::string id = winhelp_topic_id(topic);
    std::string macro;
    if (m.host_kind2) {
        std::string path = m.winhelp_path;
        for (char& c : path)
            if (c == '\\') c = '/';
        macro = "JI(\"" + path + "\",\"" + id + "\")";
    } else {
        macro = "JumpId(" + id + ")";
    }
    // The macro buffer holds 100 bytes: a longer macro is refused.
    return macro.size() < 100 ? macro : std::string();
}

// Does nothing when start-up found no help file or when the macro was refused as too long, which
// winhelp_macro reports as an empty string.
void winhelp_jump(const std::string& topic) {
    help_manual_state& m = g_help_manual;
    if (m.winhelp_path.empty()) return;
    const std::string macro = winhelp_macro(topic);
    if (macro.empty()) return;
    m.last_macro = macro;
    help_diag(macro);
    scr_send_winhelp(0x102, m.winhelp_path, macro);
}

}  // namespace ksx
