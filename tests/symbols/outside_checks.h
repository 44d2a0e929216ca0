// Lookups by address checked against the cross tools on the fixture
// program (tools/elf_fixture.py), whichever way its symbols came into the
// store (the feeder's rows or Data.LOAD.Elf): the function holding an
// address against powerpc-linux-gnu-addr2line -f, the nearest symbol
// against a bisect over `nm -nS` with the zero-size rule, the symbolic
// address against gdb-multiarch's "info symbol", and the source file and
// line of line records that have an address to themselves against
// addr2line's.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/symbol_feeder.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symtext.h"
#include "symbols/symbols_fixture.h"

namespace ksx::test::outside {

constexpr uint32_t P = 0x11100000;

inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
    return out;
}

// addr2line -a -f -i over the addresses: per address the outermost
// function of the inline chain and the innermost line (and, into `files`
// when given, the innermost line's file name without its directory).
inline std::vector<std::pair<std::string, int>> addr2line(const std::vector<uint32_t>& addresses,
                                                          std::vector<std::string>* files = nullptr) {
    // One list per test process: the tests that call this run in parallel.
    const std::string list = fixture_dir() + "/addresses-" + std::to_string(::getpid()) + ".txt";
    {
        std::ofstream o(list);
        for (uint32_t a : addresses) o << "0x" << std::hex << a << "\n";
    }
    std::istringstream in(
        run("powerpc-linux-gnu-addr2line -a -f -i -e '" + fixture_dir() + "/fixture.elf' < '" + list + "'"));
    std::remove(list.c_str());
    std::vector<std::pair<std::string, int>> out;
    std::string text;
    bool first_pair = false;
    while (std::getline(in, text)) {
        if (text.rfind("0x", 0) == 0) {
            out.push_back({"??", 0});
            if (files) files->emplace_back();
            first_pair = true;
            continue;
        }
        std::string where;
        if (out.empty() || !std::getline(in, where)) break;
        out.back().first = text;  // the last pair is the outermost function
        if (first_pair) {
            const size_t colon = where.rfind(':');
            if (colon != std::string::npos && where[colon + 1] >= '0' && where[colon + 1] <= '9')
                out.back().second = std::atoi(where.c_str() + colon + 1);
            if (files && colon != std::string::npos) {
                const std::string path = where.substr(0, colon);
                files->back() = path.substr(path.find_last_of('/') + 1);
            }
            first_pair = false;
        }
    }
    return out;
}

inline std::string last_component(const std::string& path) {
    const size_t k = path.rfind('\\');
    return k == std::string::npos ? path : path.substr(k + 1);
}

// 10,000 random word addresses in [start, end].
inline std::vector<uint32_t> random_words(uint32_t start, uint32_t end, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> any(start, end);
    std::vector<uint32_t> addresses;
    for (int i = 0; i < 10000; ++i) addresses.push_back(any(rng) & ~3u);
    return addresses;
}

// The function holding each address: at least `percent` of the addresses
// addr2line answers must have a function here, and every one we have must
// carry addr2line's name.
inline void functions_agree_with_addr2line(symdb_state& st, const std::vector<uint32_t>& addresses, int percent) {
    const auto tool = addr2line(addresses);
    ASSERT_EQ(tool.size(), addresses.size());
    int compared = 0, answered_by_tool = 0;
    char text[symtext_path_size];
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (tool[i].first == "??") continue;
        ++answered_by_tool;
        const symdb_symbol* f = find_function_at_address(st, addresses[i], P);
        if (!f) continue;
        // Aliases share a start; addr2line names one of them.
        bool named = false;
        for (const symdb_symbol* s = find_symbol_starting_at(st, f->start, P); s && !named;
             s = next_symbol_same_start(st)) {
            format_symbol_path(st, text, s);
            named = last_component(text) == tool[i].first;
        }
        // Without debug information addr2line names the nearest symbol,
        // which may be a point label inside the function.
        if (!named) {
            const symdb_symbol* near = find_symbol_at_address(st, addresses[i], P);
            named = near && near->end == near->start - 1 && near->start > f->start && tool[i].first == near->name;
        }
        ASSERT_TRUE(named) << hex(addresses[i]) << " " << f->name << " / " << tool[i].first;
        ++compared;
    }
    EXPECT_GE(compared * 100, answered_by_tool * percent);
    EXPECT_GT(compared, 0);
}

// The nearest symbol of 10,000 random addresses.
inline void nearest_symbol_agrees_with_nm(symdb_state& st, uint32_t text_start, uint32_t text_end) {
    // nm -nS: address, size (absent for zero size), kind, name.
    struct nm_row {
        uint32_t address, size;
        std::string name;
    };
    std::vector<nm_row> nm;
    std::istringstream in(run("powerpc-linux-gnu-nm -nS --defined-only '" + fixture_dir() + "/fixture.elf'"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string a, b, c, d;
        ls >> a >> b >> c;
        nm_row r{uint32_t(std::stoul(a, nullptr, 16)), 0, ""};
        if (ls >> d) {
            r.size = uint32_t(std::stoul(b, nullptr, 16));
            r.name = d;
        } else {
            r.name = c;
        }
        if (b == "A" || b == "a" || c == "A" || c == "a") continue;  // absolute symbols are not addresses
        nm.push_back(r);
    }
    std::stable_sort(nm.begin(), nm.end(), [](const nm_row& x, const nm_row& y) { return x.address < y.address; });
    std::mt19937 rng(36);
    std::uniform_int_distribution<uint32_t> any(text_start, text_end + 0x80000);
    int answered = 0;
    for (int i = 0; i < 10000; ++i) {
        const uint32_t a = any(rng);
        // The model: the group of the greatest start at or below; it answers
        // when one of its symbols is a point or holds the address.
        auto it = std::upper_bound(nm.begin(), nm.end(), a, [](uint32_t x, const nm_row& r) { return x < r.address; });
        bool model = false;
        bool mixed = false;  // points and sized symbols at one start: the table order decides
        std::vector<std::string> names;
        if (it != nm.begin()) {
            const uint32_t start = std::prev(it)->address;
            for (auto k = std::prev(it);; --k) {
                if (k->address != start) break;
                names.push_back(k->name);
                if (k->size == 0 || a - start < k->size) model = true;
                if ((k->size == 0) != (std::prev(it)->size == 0)) mixed = true;
                if (k == nm.begin()) break;
            }
        }
        if (mixed) continue;
        const symdb_symbol* s = find_symbol_at_address(st, a, P);
        if (!model) {
            EXPECT_EQ(s, nullptr) << hex(a);
            continue;
        }
        ASSERT_NE(s, nullptr) << hex(a);
        EXPECT_NE(std::find(names.begin(), names.end(), std::string(s->name)), names.end()) << hex(a) << " " << s->name;
        ++answered;
    }
    EXPECT_GT(answered, 1000);
}

// gdb's "info symbol": the nearest symbol and the decimal offset from it,
// on `count` random .text addresses.
inline bool have_gdb() { return !run("command -v gdb-multiarch").empty(); }
inline void symbolic_addresses_agree_with_gdb(symdb_state& st, uint32_t text_start, uint32_t text_end, int count) {
    std::mt19937 rng(37);
    std::uniform_int_distribution<uint32_t> any(text_start, text_end);
    std::vector<uint32_t> addresses;
    for (int i = 0; i < count; ++i) addresses.push_back(any(rng));
    const std::string script = fixture_dir() + "/info-symbol-" + std::to_string(::getpid()) + ".gdb";
    {
        std::ofstream o(script);
        for (uint32_t a : addresses) o << "info symbol 0x" << std::hex << a << "\n";
    }
    std::istringstream in(run("gdb-multiarch -batch -nx -x '" + script + "' '" + fixture_dir() + "/fixture.elf' 2>&1"));
    std::remove(script.c_str());
    std::string line;
    char text[symtext_path_size];
    int compared = 0, agreed = 0;
    std::vector<std::string> differences;
    for (uint32_t a : addresses) {
        if (!std::getline(in, line)) break;
        // "name + 16 in section .text", "name in section .text", "No symbol matches ...".
        if (line.rfind("No symbol", 0) == 0) continue;
        const size_t in_section = line.find(" in section ");
        if (in_section == std::string::npos) continue;
        std::string name = line.substr(0, in_section);
        uint32_t offset = 0;
        const size_t plus = name.find(" + ");
        if (plus != std::string::npos) {
            offset = uint32_t(std::stoul(name.substr(plus + 3)));
            name.resize(plus);
        }
        ++compared;
        const int n = format_address_symbolic(st, text, a, P);
        std::string ours = last_component(std::string(text, size_t(n)));
        char want[64];
        std::snprintf(want, sizeof want, offset ? "+0x%X" : "", offset);
        // Aliases share a start: any of their names is the same answer.
        bool same = false;
        for (const symdb_symbol* s = find_symbol_starting_at(st, a - offset, P); s && !same;
             s = next_symbol_same_start(st))
            same = ours == std::string(s->name) + want;
        // A point label (size 0) inside a function is the nearest symbol
        // here; gdb names the function that holds the address.
        const symdb_symbol* near = find_symbol_at_address(st, a, P);
        const bool point_inside = near && near->end == near->start - 1 && near->start > a - offset;
        if (same || point_inside) {
            ++agreed;
        } else {
            differences.push_back(hex(a) + ": gdb " + line + ", ours " + ours);
        }
    }
    EXPECT_GT(compared, count * 3 / 4);
    for (size_t i = 0; i < differences.size() && i < 20; ++i) ADD_FAILURE() << differences[i];
    EXPECT_EQ(agreed, compared);
}

// The source line of each line record that has its address to itself.
inline void lines_agree_with_addr2line(symdb_state& st, const testing_support::feed_program& rows, size_t at_least) {
    std::map<uint32_t, int> rows_at;
    for (const auto& r : rows.lines) ++rows_at[r.hex(2)];
    std::vector<uint32_t> unique;
    for (const auto& [a, n] : rows_at)
        if (n == 1) unique.push_back(a);
    ASSERT_GE(unique.size(), at_least);
    std::vector<std::string> files;
    const auto tool = addr2line(unique, &files);
    ASSERT_EQ(tool.size(), unique.size());
    int compared = 0;
    for (size_t i = 0; i < unique.size(); ++i) {
        if (!tool[i].second) continue;
        const symdb_line* ln = find_line_at_address(st, unique[i], P);
        ASSERT_NE(ln, nullptr) << hex(unique[i]);
        EXPECT_EQ(ln->column, tool[i].second) << hex(unique[i]);
        ASSERT_NE(ln->file, nullptr) << hex(unique[i]);
        const std::string path = ln->file->path;
        EXPECT_EQ(path.substr(path.find_last_of('/') + 1), files[i]) << hex(unique[i]);
        ++compared;
    }
    EXPECT_GE(size_t(compared), at_least);
}

}  // namespace ksx::test::outside
