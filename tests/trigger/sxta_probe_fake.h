// Fake probe modules of the timing-analyser tests: every slot set, the
// downloads and the breakpoint calls recorded, and the calls to stop,
// prepare and arm in their order.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"
#include "trigger/sxta/sxta_module.h"

namespace ksx::test {

// Plays the probe hardware for the timing analyser tests. The constructor fills the tables sx and
// dv with lambdas that capture nothing and find this object through the context pointer; they
// either record what they are handed or answer from the plain fields. A test sets fields such as
// config, armed or transient, runs code against a table and compares calls, ram, counters or
// pieces. Both tables write to one object, so calls holds their common order. The tables point
// into this object, so it must stay where it was built and outlive their use.
struct sxta_probe_fake {
    std::vector<std::string> calls;
    std::vector<uint8_t> ram, selector, mux_package;
    sxta_counter_setup counters;
    std::vector<std::pair<int, size_t>> pieces;
    std::vector<uint8_t> dsel;
    int armed = 0;
    sxta_config config;
    std::vector<int32_t> soc_table = std::vector<int32_t>(1024, -1);
    std::vector<int> word = {0, 1, 2, 3};
    std::vector<int> simple_channels = {-1};
    std::vector<int> simple_kinds = {};
    std::vector<int> dv_word = {0x10000, 0x10001};
    uint32_t address_limit = 0xFFFFFFFFu;
    uint32_t address_class = 0x1000;
    int transient = 2;
    int break_line_answer = -1;

    sornix_module_table sx;
    dravonel_module_table dv;

    static sxta_probe_fake& self(void* c) { return *static_cast<sxta_probe_fake*>(c); }

    // A name at text[at..]: letters, digits and '_'.
    static std::string name_at(std::string_view text, size_t at, size_t& used) {
        // No matching character gives an empty name with used 0. The cast to unsigned char is
        // needed because isalnum is undefined for negative values.
        size_t e = at;
        while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_')) ++e;
        used = e - at;
        return std::string(text.substr(at, used));
    }
    // "E<n>" / "S<n>" / "K<n>" channel names.
    static int numbered(std::string_view text, size_t at, size_t& used, char letter, int base) {
        // used is set before the name is judged, so it holds the name's length even when the
        // result is -1.
        const std::string n = name_at(text, at, used);
        // Adding 32 gives the lower-case ASCII letter, so "e3" and "E3" are the same channel; a
        // letter without a digit is refused.
        if (n.size() < 2 || (n[0] != letter && n[0] != char(letter + 32))) return -1;
        for (size_t i = 1; i < n.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(n[i]))) return -1;
        // Only digits are left here: "S3" with base 32 gives 35.
        return base + std::stoi(n.substr(1));
    }

    sxta_probe_fake() {
        soc_table[0] = 5 << 16;
        sx.context = this;
        sx.stop = [](void* c) { self(c).calls.push_back("stop"); };
        sx.prepare = [](void* c) { self(c).calls.push_back("prepare"); };
        sx.arm = [](void* c) { self(c).calls.push_back("arm"); };
        sx.is_armed = [](void* c) { return self(c).armed; };
        sx.configuration = [](void* c, int* soc, int* fast, int* m200, int* m400) {
            const sxta_config& k = self(c).config;
            // A null pointer means the caller does not want that value.
            if (soc) *soc = k.soc;
            if (fast) *fast = k.fast_timer;
            if (m200) *m200 = k.mhz200;
            if (m400) *m400 = k.mhz400;
        };
        sx.soc_table = &soc_table;
        sx.restore_names = [](void*) {};
        sx.prepare_names = [](void*) {};
        sx.ext_lookup = [](void*, std::string_view t, size_t at, size_t& used, int) { return numbered(t, at, used, 'E', 0); };
        sx.soc_lookup = [](void*, std::string_view t, size_t at, size_t& used, int) { return numbered(t, at, used, 'S', 32); };
        sx.group_lookup = [](void*, std::string_view, size_t, size_t&, int) -> const std::vector<int>* { return nullptr; };
        sx.word_lookup = [](void* c, std::string_view t, size_t at, size_t& used, int) -> const std::vector<int>* {
            return name_at(t, at, used) == "W4" ? &self(c).word : nullptr;
        };
        // Static, because the softkey slots keep a pointer to it after the constructor returns; an
        // end record alone makes an empty table.
        static const command_record none[1] = {cmd_end()};
        for (auto& k : sx.softkeys) k = none;
        sx.download_ram = [](void* c, const uint8_t* d, size_t n) {
            self(c).ram.assign(d, d + n);
            self(c).calls.push_back("ram");
        };
        sx.download_counter = [](void* c, const sxta_counter_setup& s) {
            self(c).counters = s;
            self(c).calls.push_back("counter");
        };
        sx.download_selector = [](void* c, const uint8_t* d, size_t n) {
            self(c).selector.assign(d, d + n);
            self(c).calls.push_back("selector");
        };

        dv.context = this;
        // Copies slots of sx, so sx must be filled first; they serve both tables because both
        // contexts are this object.
        dv.stop = sx.stop;
        dv.prepare = sx.prepare;
        dv.arm = sx.arm;
        dv.is_armed = sx.is_armed;
        dv.configuration = [](void* c, int* m500, int* mode, int* second, int* in1, int* in2) {
            // All five results are written, so each pointer must be valid, unlike in
            // sx.configuration.
            const sxta_config& k = self(c).config;
            *m500 = k.mhz500;
            *mode = k.recording_mode;
            *second = k.second_clock;
            *in1 = k.first_clock_input;
            *in2 = k.second_clock_input;
        };
        dv.restore_tables = [](void*) {};
        dv.prepare_single = [](void*) {};
        dv.kordian_lookup = [](void*, std::string_view t, size_t at, size_t& used, int) {
            return numbered(t, at, used, 'K', 0x10000);
        };
        dv.group_lookup = sx.group_lookup;
        dv.word_lookup = [](void* c, std::string_view t, size_t at, size_t& used, int) -> const std::vector<int>* {
            return name_at(t, at, used) == "DW" ? &self(c).dv_word : nullptr;
        };
        for (auto& k : dv.softkeys) k = none;
        dv.download_ram = sx.download_ram;
        dv.download_counter = sx.download_counter;
        dv.download_dsel_piece = [](void* c, int number, const uint8_t* d, size_t n) {
            self(c).pieces.push_back({number, n});
            // Piece 0 starts a new image and later pieces are appended as they arrive, whatever
            // their number; pieces itself keeps growing over several downloads.
            if (number == 0) self(c).dsel.clear();
            self(c).dsel.insert(self(c).dsel.end(), d, d + n);
        };
        dv.transient_class = [](void* c, int) { return self(c).transient; };
        dv.simple_channels = &simple_channels;
        dv.simple_kinds = &simple_kinds;
        dv.download_mux_package = [](void* c, const uint8_t* d, size_t n) { self(c).mux_package.assign(d, d + n); };
        dv.break_line = [](void* c, uint32_t) { return self(c).break_line_answer; };
        dv.bp_commit = [](void* c) { self(c).calls.push_back("commit"); };
        dv.bp_add = [](void* c, const sxta_value::address_bounds& a, uint32_t types, uint32_t options, const std::string*) {
            // Hexadecimal without a prefix: start 0x100, end 0x1FF, types 2 and options 0x10 give
            // "add 100-1FF 2 10".
            char t[96];
            std::snprintf(t, sizeof t, "add %X-%X %X %X", a.start, a.end, types, options);
            self(c).calls.push_back(t);
        };
        dv.bp_delete_range = [](void* c, uint32_t, uint32_t, uint32_t, uint32_t types, int) {
            // Types are decimal here but hexadecimal in the add line: 16 gives "delete 16".
            self(c).calls.push_back("delete " + std::to_string(types));
        };
        // Pointers to the members, so a test can still change the limit or the class after
        // construction.
        dv.address_limit = &address_limit;
        dv.address_class = &address_class;
    }
};

}  // namespace ksx::test
