// Walks every command table reachable from the devices' top tables and
// checks the invariants the interpreter relies on; collects every violation
// before failing.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/args.h"
#include "core/devices.h"
#include "cli/interp.h"
#include "debug/debugger_device.h"
#include "devices/eprom_device.h"
#include "devices/vor_device.h"
#include "hostcmd/os_device.h"
#include "sxprobe/sx_device.h"

namespace ksx::test {
namespace {

// Checks command tables recursively and gathers each broken rule as text, together with the place
// where it was found. walk descends from a top table through includes, sub-tables and dispatching
// records; it keeps its ancestors in path and the tables already entered in done, while
// scope_names collects the names of one search scope to find duplicates. One test runs the walker
// over the real devices and expects no problem, the other over small tables broken on purpose and
// looks for the matching texts. Results add up across calls, so an independent check needs a fresh
// walker.
struct table_walk {
    std::vector<std::string> problems;
    std::set<const command_record*> done;
    std::vector<const command_record*> path;

    void problem(const std::string& where, const std::string& what) { problems.push_back(where + ": " + what); }

    static bool upper(const char* s) {
        for (; s && *s; ++s)
            if (std::islower(static_cast<unsigned char>(*s))) return false;
        return true;
    }

    // The names a typed keyword can reach in one search scope: the table and
    // the tables it includes in place.
    void scope_names(const command_record* t, std::map<std::string, const command_record*>& names,
                     const std::string& where, int depth) {
        // Visited tables are not remembered here, so this limit is what ends an include cycle;
        // reporting the cycle is left to walk.
        if (depth > 16) return;
        for (const command_record* r = t; !r->at_end(); ++r) {
            if (cmd_is_plain_include(*r)) {
                scope_names(r->table(), names, where, depth + 1);
                continue;
            }
            const uint32_t k = r->kind();
            const bool typed = k == ck_group || k == ck_value || k == ck_qualifier || k == ck_final ||
                               k == ck_subtable || k == ck_symbol || k == ck_symbol2 ||
                               (k == ck_device && r->abbrev && *r->abbrev);
            if (!typed || cmd_inactive(*r)) continue;
            for (const char* n : {r->abbrev, r->full_name}) {
                if (!n || !*n) continue;
                // The same record may arrive twice, with equal abbreviation and full name or
                // through a cycle; only a different record under the name is a problem.
                auto [it, fresh] = names.emplace(n, r);
                if (!fresh && it->second != r) problem(where, std::string("two records named ") + n);
            }
        }
    }

    void walk(const command_record* t, const std::string& where) {
        if (!t) return;
        // This has to come before the test on done: a table that includes itself is already in
        // done and would return without a report.
        for (const command_record* p : path)
            if (p == t) {
                problem(where, "includes itself");
                return;
            }
        if (!done.insert(t).second) return;
        path.push_back(t);
        // Names are collected afresh for each table, so a sub-table may repeat a name of its
        // parent.
        std::map<std::string, const command_record*> names;
        scope_names(t, names, where, 0);
        for (const command_record* r = t; !r->at_end(); ++r) {
            // A record without abbreviation is named by its index: the third record of table t
            // reads "t/(2)".
            const std::string at = where + "/" + (r->abbrev && *r->abbrev ? r->abbrev : "(" + std::to_string(r - t) + ")");
            const uint32_t k = r->kind();
            const uint32_t known = ck_kind_mask | cf_variant | cf_inactive | cf_locked | cf_lock_mark | cf_map_lock_mark | cf_no_softkey;
            if (r->declared & ~known) problem(at, "unknown flag bits");
            if (k > ck_symbol2) problem(at, "unknown kind");
            if (!upper(r->abbrev) || !upper(r->full_name)) problem(at, "a typed keyword is upper case, so lower-case names never match");
            if (r->abbrev && std::strlen(r->abbrev) > size_t(cmd_keyword_max)) problem(at, "abbreviation longer than 31");
            const bool keyword = k == ck_group || k == ck_value || k == ck_qualifier || k == ck_final ||
                                 k == ck_subtable || k == ck_symbol || k == ck_symbol2;
            if (keyword && !(r->declared & cf_no_softkey) && !cmd_record_labelled(*r))
                problem(at, "a keyword without softkey label (its names give none: label it or mark it no_softkey)");
            if (r->help)
                for (const char* c = r->help; *c; ++c)
                    if (std::isupper(static_cast<unsigned char>(*c))) problem(at, "help topic not lower case");
            if ((k == ck_group || k == ck_final || k == ck_qualifier) && !r->handler && !r->ref)
                problem(at, "a command without handler or parameter");
            if (k == ck_subtable && !r->ref) problem(at, "a sub-table record without table");
            if (k == ck_include || k == ck_subtable) walk(r->table(), at);
            // These records are recognised by their handler, not by their kind. If the line above
            // has already walked the same table, done makes this call return at once.
            if (r->handler == cmd_record_dispatch_handler) walk(r->table(), at);
        }
        // Only ancestors stay in path, so a table shared by two siblings is not taken for a cycle.
        path.pop_back();
    }
};

TEST(command_tables_test, EveryTableReachableFromTheDevicesKeepsItsInvariants) {
    device_registry_reset();
    device_record* devices[] = {os_device(), debugger_device(), eprom_device(), vor_device(), sx_device()};
    for (device_record* d : devices) device_register(d);
    device_registry_setup();
    table_walk w;
    for (device_record* d : devices) {
        ASSERT_NE(d->commands, nullptr) << d->prompt;
        w.walk(d->commands, d->prompt);
    }
    // Without this, a walk that reached next to nothing would pass, because it would have no
    // problems to report.
    EXPECT_GT(w.done.size(), 3u);
    for (const std::string& p : w.problems) ADD_FAILURE() << p;
    device_registry_reset();
}

TEST(command_tables_test, WalkFindsBrokenTables) {
    // Static storage gives both tables fixed addresses, which constexpr records need in order to
    // point to inner and to outer itself.
    static constexpr command_record inner[] = {
        cmd_command("DUMP", nullptr).label("  Dump   "),  // no handler
        cmd_end(),
    };
    static constexpr command_record outer[] = {
        cmd_command({"D", "DUMP"}, nullptr).param(1),  // DUMP twice in one scope
        cmd_include(inner),
        cmd_command("Set", nullptr, "Emu:set").param(1).label("  Set    "),
        cmd_command({"XY", "EXIT"}, nullptr),  // no label: Y is not in EXIT
        cmd_include(outer),  // a cycle
        cmd_end(),
    };
    table_walk w;
    w.walk(outer, "t");
    // Matches a part of the text, so the expectations below depend on the wording in walk and
    // scope_names; change both together.
    auto has = [&](const char* what) {
        for (const std::string& p : w.problems)
            if (p.find(what) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("two records named DUMP"));
    EXPECT_TRUE(has("without handler"));
    EXPECT_TRUE(has("lower-case"));
    EXPECT_TRUE(has("help topic"));
    EXPECT_TRUE(has("includes itself"));
    EXPECT_TRUE(has("without softkey label"));
}

}  // namespace
}  // namespace ksx::test
