// Section headers are one table; a header line selects a slot, the lines
// after it go to that slot's driver as configuration requests.
#include "files/config_file.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/services.h"
#include "files/file_layer.h"
#include "files/file_service.h"
#include "files/host_files.h"

namespace ksx {
namespace {

// The reader's state: the full names of the files being read.
struct config_file_state {
    std::vector<std::string> include_chain;
};
config_file_state g_config_file;

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// How a section header chooses its slot.
enum section_kind : uint8_t {
    sec_fixed,       // the slot of the record
    sec_qxi,         // slot 8; a name selects the interface library
    sec_first_free,  // the first empty slot from 10 up
    sec_rcl,         // first free; a stub driver
    sec_remote,      // first free; state word 8; the remote host
    sec_assist,      // first free; state word 9
    sec_intercom,    // first free; state word 10
    sec_link,        // slot 15 gets the empty driver; the rest is ignored
};

struct section_record {
    const char* header;
    int slot;
    section_kind kind;
};

// header          slot  kind
constexpr section_record sections[] = {
    {"OS=", 0, sec_fixed},
    {"BOOT=", 1, sec_fixed},
    {"FILE=", 3, sec_fixed},
    {"SCREEN=", 4, sec_fixed},
    {"MOUSE=", 5, sec_fixed},
    {"KEY=", 6, sec_fixed},
    {"SOUND=", 7, sec_fixed},
    {"HPERLINK=", 8, sec_fixed},
    {"QXI=", 8, sec_qxi},
    {"NETLINK=", 9, sec_fixed},  // the network link driver's keys (DIAG, PORT=, PACKLEN=)
    {"PRINTER=", -1, sec_first_free},
    {"RCL=", -1, sec_rcl},
    {"REMOTE=", -1, sec_remote},
    {"ASSIST=", -1, sec_assist},
    {"IC=", -1, sec_intercom},
    {"LINK=", 15, sec_link},
};

constexpr int first_free_from = 10;

[[noreturn]] void fatal(const std::string& text) { startup_fatal(text.c_str()); }

std::string trim_right(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

std::string trim_left(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

// The value of ${NAME}: a digit is a program argument (1 the first), else
// the environment (an empty value counts as unset), else the program's
// default for it, else nothing.
std::string variable(const std::string& name) {
    config_state& cfg = config();
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
        const int n = name[0] - '0';
        if (n == 0) return host().program_file_name();
        return size_t(n) <= cfg.args.size() ? cfg.args[size_t(n) - 1] : std::string();
    }
    if (const char* v = env(name.c_str())) return v;
    for (const auto& [k, v] : cfg.var_defaults)
        if (k == name) return v;
    return std::string();
}

const section_record* find_section(const std::string& line) {
    for (const section_record& s : sections)
        if (line.compare(0, std::strlen(s.header), s.header) == 0) return &s;
    return nullptr;
}

int first_free_slot() {
    for (int i = first_free_from; i < driver_slots; ++i)
        if (!drivers().table[i]) return i;
    return -1;
}

// A header line: chooses the slot and its driver; returns the slot.
int select_section(const section_record& sec, const std::string& line) {
    const std::string rest = trim_left(line.substr(std::strlen(sec.header)));
    int slot = sec.slot;
    switch (sec.kind) {
        case sec_link:
            driver_install(slot, empty_driver);
            return slot;
        case sec_first_free:
        case sec_remote:
        case sec_rcl:
        case sec_assist:
        case sec_intercom:
            slot = first_free_slot();
            if (slot < 0) fatal(line + " (no such driver)");
            break;
        default: break;
    }
    if (sec.kind == sec_rcl) {
        // Clients are numbered from 0; a known driver named on the header
        // (NETASSIST) serves the client, any other text is ignored.
        drivers().state[slot] = uint32_t(config().rcl_sections++);
        if (rest.empty() || !config_driver_find(rest, slot)) {
            driver_install(slot, rcl_stub_driver);
            return slot;
        }
    }
    if (sec.kind == sec_remote) {
        if (config().remote_slot >= 0) fatal(line + " (more than one REMOTE section)");
        drivers().state[slot] = 8;
        config().remote_slot = slot;
    }
    if (sec.kind == sec_assist) drivers().state[slot] = 9;
    if (sec.kind == sec_intercom) drivers().state[slot] = 10;
    if (!rest.empty()) {
        if (sec.kind == sec_qxi) {
            if (services().debugger.qxi_select(rest.c_str()) == 1) driver_install(slot, empty_driver);
        } else if (rest == "REMOTE") {
            if (slot >= 4 && slot <= 7) fatal("redirection of i/o not possible");
            driver_install(slot, driver_remote_slot_forward);
        } else if (rest == "OFF") {
            driver_install(slot, empty_driver);
        } else {
            driver_fn fn = config_driver_find(rest, slot);
            if (!fn) fatal("FATAL ERROR selecting device-driver " + rest);
            driver_install(slot, fn);
        }
    }
    if (!drivers().table[slot]) fatal(line + " (no such driver)");
    return slot;
}

// Passes one configuration line to the driver of the slot.
void pass_line(int slot, const std::string& line) {
    const uint16_t n = driver_call(slot, drv_op_config, line.data(), line.size());
    if (n == 0) return;
    // The reply's text; a leading status word of 0 (driver 3) is skipped.
    const uint8_t* d = driver_reply_area() + 2;
    size_t i = 0;
    while (i < n && d[i] == 0) ++i;
    const std::string text(reinterpret_cast<const char*>(d + i), strnlen(reinterpret_cast<const char*>(d + i), n - i));
    fatal(line + " (error:" + text + ")");
}

file_handle* open_config(const std::string& name, bool system_too) {
    constexpr uint32_t mode = FILE_READ | FILE_TEXT;
    file_handle* h = file_open(name.c_str(), mode);
    if (h == file_none && system_too) h = file_open_system(name.c_str(), mode);
    return h;
}

// The start error of a configuration file that could not be opened: what
// is wrong with the name when it names something else than a file (a
// directory, a FIFO, a link loop), else "not found".
[[noreturn]] void open_failed(const std::string& name) {
    const char* problem = host().path_problem(name.c_str());
    fatal(problem ? name + ": " + problem : name + " not found");
}

void read_included(const std::string& line) {
    const std::string name = trim_left(line.substr(9));
    if (g_config_file.include_chain.size() >= size_t(config_include_depth_max))
        fatal(line + " (includes nested too deeply)");
    file_handle* h = open_config(name, true);
    if (h == file_none) open_failed(name);
    const std::string full = file_get_name(h);
    for (const std::string& open : g_config_file.include_chain) {
        if (open == full) {
            file_close(h);
            fatal(line + " (file includes itself)");
        }
    }
    config_read_file(h);
    file_close(h);
}

}  // namespace

void config_file_reset() { g_config_file = config_file_state{}; }

std::string env_read() {
    config_state& cfg = config();
    {
        fs_request r(fs_op_current_dir);
        const fs_reply rep = fs_send(r);
        if (rep.status == 0) cfg.start_dir = dir_with_separator(rep.text());
    }
    const std::string program = host().program_file_name();
    const size_t slash = program.find_last_of('/');
    cfg.program_dir = slash == std::string::npos ? std::string("./") : program.substr(0, slash + 1);
    // Each directory is kept with its separator in at most 199 characters.
    auto take = [](const char* v, std::string& out, const char* err) -> std::string {
        std::string d = dir_with_separator(v ? v : "");
        if (d.size() > 200) return err;
        if (v) out = d;
        return "";
    };
    std::string e;
    if (!(e = take(env("KSXSYS"), cfg.system_dir, "KSXSYS too long")).empty()) return e;
    if (cfg.system_dir.empty() && cfg.system_dir_default)
        cfg.system_dir = cfg.system_dir_default(cfg.program_dir);
    // KSXTMP is used as it is; TEMP and TMP name folders others may share:
    // the temporary directory is then a private folder inside them.
    const char* shared = env("TEMP");
    if (!shared) shared = env("TMP");
    if (!(e = take(env("KSXTMP"), cfg.temp_dir, "KSXTMP too long")).empty()) return e;
    if (!(e = take(shared, cfg.shared_temp_base, "KSXTMP too long")).empty()) return e;
    if (!(e = take(env("KSXHELP"), cfg.help_dir, "KSXHELP too long")).empty()) return e;
    if (const char* id = env("KSXID")) {
        const std::string s = id;
        if (s.size() >= instance_id_max) return "KSXID too long";
        if (!instance_id_acceptable(s)) return "KSXID may not contain '/' or '..'";
        cfg.instance_id = s;
    }
    return "";
}

const char* config_read_line(char* buffer, size_t size, file_handle* h) {
    if (size < 2) return nullptr;
    std::string raw(size, '\0');
    for (;;) {
        const int r = file_read_line(h, raw.data(), size - 1);
        if (r < 0) fatal(std::string(file_get_name(h)) + " (" + file_last_error().text + ")");
        const size_t len = std::strlen(raw.c_str());
        if (r == 0 && len == 0) return nullptr;
        std::string line(raw.c_str(), len);
        // A line that does not fit is refused, not cut into two lines.
        if (len >= size - 1) fatal(line.substr(0, 60) + "... (line too long)");
        if (!line.empty() && line[0] == ';') continue;
        const size_t semi = line.find(';');
        if (semi != std::string::npos) line.resize(semi);
        std::string out;
        for (size_t i = 0; i < line.size(); ++i) {
            const size_t close = line[i] == '$' && i + 1 < line.size() && line[i + 1] == '{'
                                     ? line.find('}', i + 2) : std::string::npos;
            if (close == std::string::npos) {
                out += line[i];
                continue;
            }
            out += variable(line.substr(i + 2, close - i - 2));
            i = close;
        }
        out = trim_right(out);
        if (out.size() >= size) fatal(out.substr(0, 60) + "... (line too long)");
        std::memcpy(buffer, out.c_str(), out.size() + 1);
        return buffer;
    }
}

void config_read_file(file_handle* h) {
    // The chain of open files shrinks again however the reading ends.
    struct chain_entry {
        explicit chain_entry(const char* name) { g_config_file.include_chain.emplace_back(name); }
        ~chain_entry() { g_config_file.include_chain.pop_back(); }
    } entry(file_get_name(h));
    char buf[250];
    int slot = -1;  // the section whose lines follow
    // The first line of a QXI= section names the target back-end; only a
    // line that is no interface keyword goes on to the probe interface.
    bool interface_line = false;
    while (const char* l = config_read_line(buf, sizeof buf, h)) {
        const std::string line = l;
        if (slot >= 0) {
            if (line.empty()) {
                slot = -1;
                continue;
            }
            if (interface_line) {
                interface_line = false;
                const int taken = services().debugger.interface_line(line.c_str());
                if (taken == 1) driver_install(slot, empty_driver);
                if (taken != 2) continue;
            }
            pass_line(slot, line);
            continue;
        }
        if (line.empty()) continue;
        if (line.compare(0, 9, "$INCLUDE ") == 0) {
            read_included(line);
            continue;
        }
        const section_record* sec = find_section(line);
        if (!sec) fatal(line + " (illegal command)");
        slot = select_section(*sec, line);
        interface_line = sec->kind == sec_qxi;
    }
}

void config_load() {
    config_state& cfg = config();
    std::string err = env_read();
    if (!err.empty()) fatal(err);
    file_layer_init();
    file_handle* h = file_none;
    auto cut = [](const std::string& s) { return s.substr(0, s.find(',')); };
    if (!cfg.config_name.empty()) {
        h = open_config(cut(cfg.config_name), false);
        if (h == file_none) open_failed(cut(cfg.config_name));
    } else if (const char* named = env("KSXCONFIG")) {
        cfg.config_name = named;
        h = open_config(cut(cfg.config_name), false);
        if (h == file_none) open_failed(cut(cfg.config_name));
    } else {
        h = file_open("config.ksx", FILE_READ | FILE_TEXT);
        if (h == file_none) {
            // The installation's own: read, never rewritten (SETUP.COLOR).
            h = file_open_system("config.ksx", FILE_READ | FILE_TEXT);
            cfg.config_installed = h != file_none;
        }
        if (h == file_none) fatal("config.ksx not found");
        cfg.config_name = file_get_name(h);
    }
    g_config_file.include_chain.clear();
    config_read_file(h);
    file_close(h);
    if (cfg.temp_dir.empty() && cfg.temp_dir_default) cfg.temp_dir = cfg.temp_dir_default(cfg.shared_temp_base);
    // The OS section may have changed the directories.
    file_layer_init();
}

}  // namespace ksx
