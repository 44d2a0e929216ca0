/*
 * Collects report text in one shared list: a build empties it, broadcasts an event to the devices
 * and returns what their handlers appended meanwhile.
 */
#include "hostcmd/version_report.h"

#include "core/devices.h"

namespace ksx {
namespace {

constexpr size_t line_max = 255;
// Each line takes its length byte, its text and its end.
constexpr size_t list_bytes = 64 * 1024;

struct version_report_state {
    std::vector<std::string> lines;
    size_t used = 0;
};

version_report_state g_version_report;

}  // namespace

int version_add_line(const char* text) {
    version_report_state& r = g_version_report;
    std::string line(text ? text : "");
    if (line.size() > line_max) line.resize(line_max);
    // A line costs its length plus 2, so an empty one takes 2 and the longest 257. One that does
    // not fit is dropped, though a shorter one may still fit afterwards.
    if (r.used + line.size() + 2 <= list_bytes) {
        r.used += line.size() + 2;
        r.lines.push_back(std::move(line));
    }
    return int(r.lines.size());
}

int version_add_indented(const char* text) { return version_add_line(("   " + std::string(text ? text : "")).c_str()); }

const std::vector<std::string>& version_report_build(int32_t event) {
    version_report_reset();
    devices_broadcast_event(event);
    return g_version_report.lines;
}

const std::vector<std::string>& version_report_lines() { return g_version_report.lines; }

void version_report_reset() { g_version_report = version_report_state{}; }

}  // namespace ksx
