// Feeds a program described by a row file into the symbol database the way
// a loader and the load driver do: a new program with its texts, the module
// "Global", the modules, source files, symbols (with function ranges),
// sections and line records through the builders, then the load finish
// with sorting on. A failure discards the program as the load driver does.
//
// Row file (tools/elf_fixture.py writes it from a cross-compiled program),
// one record per line, fields separated by tabs, numbers in hexadecimal:
//   program <name> <file>
//   module  <name> <start> <end>
//   source  <module> <path>
//   symbol  <name> <start> <end> <F|V|L> <flags> <module or -> <class>
//   section <name> <start> <end>
//   line    <source path> <start> <line> <column> [<end>]
//           (without an end: start - 1, unknown)
// Lines starting with '#' are comments. Several programs may follow one
// another; each "program" line starts a new one.
#pragma once
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/recovery.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_state.h"

namespace ksx::testing_support {

struct feed_row {
    std::vector<std::string> f;
    uint32_t hex(size_t i) const { return i < f.size() ? uint32_t(std::stoul(f[i], nullptr, 16)) : 0; }
};

struct feed_program {
    std::string name, file;
    std::vector<feed_row> modules, sources, symbols, sections, lines;
};

inline std::vector<feed_program> read_feed_rows(const std::string& text) {
    std::vector<feed_program> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        feed_row r;
        std::string field;
        std::istringstream ls(line);
        while (std::getline(ls, field, '\t')) r.f.push_back(field);
        if (r.f.empty()) continue;
        const std::string& kind = r.f[0];
        if (kind == "program") {
            out.push_back({});
            out.back().name = r.f.size() > 1 ? r.f[1] : "";
            out.back().file = r.f.size() > 2 ? r.f[2] : "";
            continue;
        }
        if (out.empty()) out.push_back({});
        feed_program& p = out.back();
        if (kind == "module") p.modules.push_back(r);
        else if (kind == "source") p.sources.push_back(r);
        else if (kind == "symbol") p.symbols.push_back(r);
        else if (kind == "section") p.sections.push_back(r);
        else if (kind == "line") p.lines.push_back(r);
    }
    return out;
}

inline std::vector<feed_program> read_feed_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return read_feed_rows(ss.str());
}

// How a feed runs: rows in file order or shuffled with the seed; the
// program finished (or left open for a test that finishes it itself).
struct feed_options {
    uint32_t shuffle_seed = 0;  // 0: file order
    bool finish = true;
    // The line records sorted and closed as a loader does before the finish
    // (symdb_sort_lines with these line options).
    bool sort_lines = true;
    int line_options = 0;
};

// Feeds one program; returns it (null when the feed failed and the program
// was discarded; the failure is rethrown).
inline symdb_program* feed_program_rows(symdb_state& st, const feed_program& prog, const feed_options& opt = {}) {
    std::vector<const feed_row*> symbols, lines;
    for (const feed_row& r : prog.symbols) symbols.push_back(&r);
    for (const feed_row& r : prog.lines) lines.push_back(&r);
    if (opt.shuffle_seed) {
        std::mt19937 rng(opt.shuffle_seed);
        std::shuffle(symbols.begin(), symbols.end(), rng);
        std::shuffle(lines.begin(), lines.end(), rng);
    }
    symdb_program* p = nullptr;
    try {
        p = symdb_new_program(st);
        symdb_set_program_texts(st, p, prog.name.c_str(), prog.file.c_str(), "", "ELF");
        symdb_module* global = symdb_add_global_module(st);
        std::map<std::string, symdb_module*> modules;
        for (const feed_row& r : prog.modules) {
            symdb_module h{};
            h.start = r.hex(2);
            h.end = r.hex(3);
            h.access_class = st.load.load_class;
            h.kind = symk_module;
            h.flags = symf_static;
            h.parent = p;
            modules[r.f[1]] = symdb_add_module(st, h, r.f[1].c_str(), int(r.f[1].size()));
        }
        auto module_of = [&](const std::string& name) -> symdb_module* {
            auto it = modules.find(name);
            return it == modules.end() ? global : it->second;
        };
        std::map<std::string, symdb_source_file*> sources;
        for (const feed_row& r : prog.sources) {
            symdb_header h{};
            h.start = 0xFFFFFFFF;
            h.kind = symk_source_file;
            h.parent = module_of(r.f[1]);
            const std::string& path = r.f[2];
            const std::string base = path.substr(path.find_last_of('/') + 1);
            sources[path] = symdb_find_or_add_source_file(st, h, base.c_str(), path.c_str());
        }
        for (const feed_row* r : symbols) {
            symdb_symbol h{};
            h.start = r->hex(2);
            h.end = r->hex(3);
            const char k = r->f[4].empty() ? 'L' : r->f[4][0];
            h.kind = k == 'F' ? symk_function : k == 'V' ? symk_variable : symk_label;
            h.flags = uint8_t(r->hex(5));
            h.parent = module_of(r->f.size() > 6 ? r->f[6] : "-");
            h.access_class = r->f.size() > 7 ? r->hex(7) : st.load.load_class;
            symdb_symbol* s = symdb_add_symbol(st, h, r->f[1].c_str(), int(r->f[1].size()));
            if (h.kind == symk_function) symdb_add_function_range(st, *s);
        }
        for (const feed_row& r : prog.sections) {
            symdb_section h{};
            h.start = r.hex(2);
            h.end = r.hex(3);
            h.access_class = st.load.load_class;
            h.parent = p;
            symdb_add_section(st, h, r.f[1].c_str(), int(r.f[1].size()));
        }
        for (const feed_row* r : lines) {
            auto it = sources.find(r->f[1]);
            if (it == sources.end()) continue;
            symdb_line l{};
            l.start = r->hex(2);
            l.end = r->f.size() > 5 ? r->hex(5) : l.start - 1;
            l.line = int32_t(r->hex(3));
            l.column = int32_t(r->hex(4));
            l.cache_offset = -1;
            l.file = it->second;
            symdb_add_line_record(st, l);
        }
        if (opt.sort_lines) symdb_sort_lines(st, opt.line_options);
        if (opt.finish) {
            symdb_set_sorting(st, true);
            symdb_finish_load(st);
        }
    } catch (const command_abort&) {
        symdb_discard_current_program(st);
        throw;
    }
    return p;
}

}  // namespace ksx::testing_support
