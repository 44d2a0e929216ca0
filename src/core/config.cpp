#include "core/config.h"

#include <cstdlib>

namespace ksx {
namespace {
system_config g_cfg;

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}
}  // namespace

system_config& config() { return g_cfg; }
void config_reset() { g_cfg = system_config{}; }

std::string dir_with_separator(const std::string& dir) {
    if (dir.empty() || dir.back() == '/') return dir;
    return dir + '/';
}

std::string env_read() {
    // Each directory is kept with its separator in at most 199 characters.
    auto take = [](const char* v, std::string& out, const char* err) -> std::string {
        std::string d = dir_with_separator(v ? v : "");
        if (d.size() > 200) return err;
        if (v) out = d;
        return "";
    };
    std::string e;
    if (!(e = take(env("KSXSYS"), g_cfg.system_dir, "KSXSYS too long")).empty()) return e;
    const char* tmp = env("KSXTMP");
    if (!tmp) tmp = env("TEMP");
    if (!tmp) tmp = env("TMP");
    if (!(e = take(tmp, g_cfg.temp_dir, "KSXTMP too long")).empty()) return e;
    if (!(e = take(env("KSXHELP"), g_cfg.help_dir, "KSXHELP too long")).empty()) return e;
    if (const char* id = env("KSXID")) {
        if (std::string(id).size() >= 40) return "KSXID too long";
        g_cfg.instance_id = id;
    }
    return "";
}

}  // namespace ksx
