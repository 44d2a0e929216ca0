// The line table against the independent Python model of its sort, range
// closing, table merge and per-file step (tests/symbols/line_model.py),
// whichever way the records came into the store (the feeder's rows or
// Data.LOAD.Elf): the table after the load finish, the table after
// GENLINES, and the record a lookup answers where several rows of the
// debug information share an address.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/python_reference.h"
#include "support/symbol_feeder.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symtab.h"

namespace ksx::test::line_model {

constexpr uint32_t P = 0x11100000;

// PROGRAM:FILE with the program counted from 1 and the file's base name.
inline std::string file_name(const symdb_state& st, const symdb_line* l) {
    if (!l->file) return "-";
    const std::string path = l->file->path;
    const std::string base = path.substr(path.find_last_of('/') + 1);
    const auto* top = symdb_top_scope(l->file);
    for (uint32_t i = 0; i < st.programs.count; ++i)
        if (st.programs.items[i] == top) return std::to_string(i + 1) + ":" + base;
    return "?:" + base;
}

inline std::string table_text(const symdb_state& st) {
    std::string out;
    char b[64];
    for (uint32_t i = 0; i < st.tables.lines.count; ++i) {
        const auto* l = st.tables.lines.at<symdb_line>(i);
        std::snprintf(b, sizeof b, "%x %x ", l->start, l->end);
        out += b + file_name(st, l);
        std::snprintf(b, sizeof b, " %x %x\n", l->line, l->column);
        out += b;
    }
    return out;
}

// The addresses that several rows (of all programs) share.
inline std::vector<uint32_t> shared_addresses(const std::vector<testing_support::feed_program>& programs) {
    std::map<uint32_t, int> rows_at;
    for (const auto& p : programs)
        for (const auto& r : p.lines) ++rows_at[r.hex(2)];
    std::vector<uint32_t> out;
    for (const auto& [a, n] : rows_at)
        if (n > 1) out.push_back(a);
    return out;
}

inline std::string answers_text(symdb_state& st, const std::vector<uint32_t>& addresses) {
    std::string out;
    char b[64];
    for (uint32_t a : addresses) {
        const symdb_line* l = find_line_at_address(st, a, P);
        std::snprintf(b, sizeof b, "answer %x ", a);
        out += b;
        if (!l) {
            out += "none\n";
            continue;
        }
        out += file_name(st, l);
        std::snprintf(b, sizeof b, " %x %x\n", l->line, l->column);
        out += b;
    }
    return out;
}

// The model's text for the rows under a gap limit and line options.
inline std::string model_text(const std::string& rows, uint32_t gap, int options) {
    char head[64];
    std::snprintf(head, sizeof head, "gap\t%x\noptions\t%x\n", unsigned(gap), unsigned(options));
    return testing_support::run_python_reference("tests/symbols/line_model.py", head + rows);
}

// The gap limit and line options the model runs with.
struct model_settings {
    uint32_t gap;
    int options;
};

// Two stores made by `make` with the programs of `rows`: one after
// GENLINES, one where lookups alone read each file's lines when they first
// meet it; both as the model says with the settings that `settings` reads
// from the first store. At least `min_shared` addresses are shared by rows.
inline void expect_as_model(const std::function<std::unique_ptr<symdb_state>()>& make, const std::string& rows,
                            const std::function<model_settings(const symdb_state&)>& settings,
                            size_t min_shared = 5) {
    const auto programs = testing_support::read_feed_rows(rows);
    ASSERT_FALSE(programs.empty());
    const std::vector<uint32_t> shared = shared_addresses(programs);
    ASSERT_GE(shared.size(), min_shared);

    auto st = make();
    ASSERT_TRUE(st);
    const model_settings set = settings(*st);
    const std::string model = model_text(rows, set.gap, set.options);
    std::string ours = "sorted\n" + table_text(*st);
    lines_generate_all(*st);
    ours += "generated\n" + table_text(*st);
    ours += answers_text(*st, shared);
    EXPECT_EQ(ours, model);

    auto lazy = make();
    ASSERT_TRUE(lazy);
    const std::string answers = answers_text(*lazy, shared);
    const size_t at = model.find("answer ");
    EXPECT_EQ(answers, at == std::string::npos ? "" : model.substr(at));
}

}  // namespace ksx::test::line_model
