/*
 * Turns the raw identification bytes of a probe module into printable report text. A module type
 * is mapped to a naming, and that naming goes with the module's area into the record walker, which
 * decodes one record at a time and asks the name lookup for its label. The naming matters because
 * the same kind number means different things on different modules. Nothing is kept between calls,
 * so headings, names and property lines can be asked for in any order.
 */
#include "debug/hardware_records.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace ksx {
namespace {

// Indexed by kind minus 128, so the order is the mapping: kind 137 is entry 9, "ROM Size".
// Inserting an entry renames every kind after it.
constexpr const char* memory_kind_names[] = {
    "Size",          "Speed",         "Type",          "Memory Size",     "Mapper Size",      "Mapper Speed",
    "Max. Frequency", "Monitor Size", "Monitor Speed", "ROM Size",        "ROM Speed",        "Break ROM Size",
    "Break ROM Speed", "RAM Size",    "RAM Speed",     "Break RAM Size",  "Break RAM Speed",  "Bondout Date Code",
    "Bondout Type",
};

// Null means no special name, and the caller then falls back to the general names.
const char* emulator_property_name(int kind, int naming) {
    if (naming == hwn_emulator_controller) {
        constexpr const char* names[] = {"Processor", "Processor Speed", "Processor Mask", "DRAM Size",
                                         "DRAM Speed", "DRAM Type",       "Boot Counter"};
        if (kind >= 128 && kind < 128 + int(std::size(names))) return names[kind - 128];
    } else if (naming == hwn_emulator_trace) {
        constexpr const char* names[] = {"Frequency", "Trace Depth", "Trigger RAM"};
        if (kind >= 128 && kind < 128 + int(std::size(names))) return names[kind - 128];
    } else if (naming == hwn_emulator_memory) {
        if (kind >= 128 && kind < 128 + int(std::size(memory_kind_names))) return memory_kind_names[kind - 128];
    }
    return nullptr;
}

// The emulator names must be tried first, since they overlap the general ones: kind 128 is
// "Processor" on the emulator's controller but "PCB Version" where no emulator name applies. A
// kind without a name is labelled "Comment".
const char* property_name(int kind, int module) {
    if (module >= hwn_emulator_controller) {
        if (const char* name = emulator_property_name(kind, module)) return name;
    }
    switch (kind) {
        case 1: return "Revision";
        case 3: return "SerialNo";
        case 4: return "Date";
        case 6: return "Comment";
        case 7: return "Operating Time";
        case 128: return "PCB Version";
        case 129: return "PCB Serial";
        default: break;
    }
    if (module == hwn_trace) {
        switch (kind) {
            case 130: return "PLD Type";
            case 131: return "Speed Grade";
            case 132: return "PLL";
            case 133: return "PLD Code";
            case 134: return "ZBT Type";
            default: break;
        }
    }
    return "Comment";
}

}  // namespace

// Overwrites the second run of dashes from column 11 on; a name too long for it is cut at the end
// of the line.
std::string hardware_heading(const char* name) {
    std::string line = "  -------- --------------------------";
    const size_t n = std::strlen(name);
    for (size_t i = 0; i < n && 11 + i < line.size(); ++i) line[11 + i] = name[i];
    return line + " ";
}

std::vector<std::string> hardware_property_lines(const uint8_t* area, int module) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 2 <= size_t(hardware_area_size)) {
        const uint8_t kind = area[at], length = area[at + 1];
        if (kind == 0 || kind == 255) break;
        const size_t next = at + 2 + length;
        // A record whose successor would start at the end of the area is the
        // last one, and is not shown.
        if (next >= size_t(hardware_area_size)) break;
        std::string text(reinterpret_cast<const char*>(area + at + 2), length);
        if (kind == 7) {
            uint32_t seconds = 0;
            // The seconds are big-endian, and bytes missing from a short record count as zero.
            // Bytes 00 01 5F 90 give 90000, shown as "1 days, 1:00:00".
            for (size_t i = 0; i < 4; ++i) seconds = seconds << 8 | (i < length ? area[at + 2 + i] : 0);
            char value[64];
            std::snprintf(value, sizeof value, "%d days, %d:%02d:%02d", int(seconds / 86400), int(seconds / 3600 % 24),
                          int(seconds / 60 % 60), int(seconds % 60));
            text = value;
        } else if (kind == 134 && module == hwn_emulator_controller) {
            // This value is a binary byte, not text; an empty record shows 0.
            text = std::to_string(length ? area[at + 2] : 0);
        } else {
            const size_t end = text.find('\0');
            if (end != std::string::npos) text.resize(end);
        }
        // Large enough for the longest record: 22 characters of prefix and label, 255 of text and
        // the terminator.
        char line[320];
        std::snprintf(line, sizeof line, "  %-18s: %s", property_name(kind, module), text.c_str());
        out.push_back(line);
        at = next;
    }
    return out;
}

std::string emulator_module_name(uint8_t type) {
    switch (type) {
        case emt_controller: return "CONTROLLER";
        case emt_trace: return "TRACE";
        case emt_memory: return "MEMORY";
        case emt_mapper: return "MAPPER";
        case emt_bondout_555: return "MPC555 POD";
        case emt_bondout_850: return "MPC850 POD";
        case emt_bondout_860: return "MPC860 POD";
        case emt_bondout_565: return "MPC565 POD";
        case emt_bondout_5554: return "MPC5554 POD";
        default: break;
    }
    char name[16];
    if (type >= emt_piggyback_first) std::snprintf(name, sizeof name, "PIGGYBACK %d", type - emt_piggyback_first);
    else std::snprintf(name, sizeof name, "TYPE 0x%02X", type);
    return name;
}

// Piggybacks and unknown types get a naming without special names, so their kinds take the general
// labels.
int emulator_module_naming(uint8_t type) {
    switch (type) {
        case emt_controller: return hwn_emulator_controller;
        case emt_trace: return hwn_emulator_trace;
        case emt_memory:
        case emt_mapper:
        case emt_bondout_555:
        case emt_bondout_850:
        case emt_bondout_860:
        case emt_bondout_565:
        case emt_bondout_5554: return hwn_emulator_memory;
        default: return hwn_emulator_other;
    }
}

}  // namespace ksx
