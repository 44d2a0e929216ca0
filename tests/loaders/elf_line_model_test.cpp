// The line table of programs brought in by Data.LOAD.Elf against the
// Python model of the sort, range closing, table merge and per-file step
// (tests/symbols/line_model_check.h), fed with the rows readelf decodes
// as the loader keeps them (tools/elffacts.py --line-feed: each unit's
// statement rows of its main file, the last row of a sequence ending where
// the sequence ends). Two programs at the same addresses share starts with
// different ends; deleting either leaves the other's table as when it was
// loaded alone.
#include <functional>
#include <tuple>

#include "loaders/loader_fixture.h"
#include "symbols/line_model_check.h"
#include "symbols/symdb_delete.h"
#include "symbols/symdb_build.h"

namespace ksx::test {
namespace {

// lines_a.c and lines_b.c (a header's inline functions inlined into both)
// at -O2 and at -O0, linked at the same address; without column
// information, which readelf's decoded rows do not show.
struct line_programs {
    scratch_dir dir;
    std::string error;
    std::string o2, o0;    // the files
    std::string rows_o2, rows_o0;  // tools/elffacts.py --line-feed of each

    static line_programs& get() {
        static line_programs p;
        static bool done = false;
        if (!done) {
            done = true;
            p.build();
        }
        return p;
    }

private:
    void build() {
        if (!have_cross_tools()) {
            error = "powerpc-linux-gnu-gcc not installed";
            return;
        }
        const std::string src = std::string(KESTREL_SOURCE_TREE) + "/tests/symbols/programs/";
        const std::string facts = std::string(KESTREL_SOURCE_TREE) + "/tools/elffacts.py";
        o2 = dir / "lines.elf";
        o0 = dir / "lines0.elf";
        for (const auto& [level, elf, rows, name] :
             {std::tuple{"-O2", &o2, &rows_o2, "lines"}, std::tuple{"-O0", &o0, &rows_o0, "lines0"}}) {
            const std::string cc = std::string("powerpc-linux-gnu-gcc ") + level +
                                   " -g -gno-column-info -static -nostdlib -ffreestanding -fno-builtin "
                                   "-Wl,-Ttext=0x10000000 -Wl,--build-id=none -Wl,-e,entry -o '" +
                                   *elf + "' '" + src + "lines_a.c' '" + src + "lines_b.c'";
            std::string out;
            if (run_tool(cc, &out) != 0) {
                error = cc + ": " + out;
                return;
            }
            if (run_tool("python3 '" + facts + "' --line-feed " + name + " '" + *elf + "'", rows) != 0) {
                error = "elffacts.py: " + *rows;
                return;
            }
        }
    }
};

struct elf_line_model : loader_test {
    // A fresh store with the files loaded one after another (each load
    // finished as the load driver does), then `then` run on it.
    std::unique_ptr<symdb_state> loaded(const std::vector<std::string>& files,
                                        const std::function<void(symdb_state&)>& then = nullptr) {
        auto fresh = make_symdb();
        std::swap(st, fresh);
        for (const std::string& f : files) {
            job = load_job{};
            job.symbols = st.get();
            job.services = default_load_services;
            job.services.write_block = fake_target::write_block;
            job.services.set_register = fake_target::set_register;
            job.services.clip_to_range = load_clip_to_range;
            job.services.write_callback = load_write_callback;
            const std::string key = load_elf(f);
            EXPECT_EQ(key, "") << f;
            symdb_set_sorting(*st, true);
            symdb_finish_load(*st);
        }
        if (then) then(*st);
        std::swap(st, fresh);
        return fresh;
    }
    // The model takes the gap limit and line options the loads left.
    void expect_as_model(const std::vector<std::string>& files, const std::string& rows,
                         const std::function<void(symdb_state&)>& then = nullptr, size_t min_shared = 5) {
        line_model::expect_as_model(
            [&] { return loaded(files, then); }, rows,
            [](const symdb_state& s) {
                return line_model::model_settings{
                    s.services.ccomp_enabled() ? line_gap_limit_ccomp : line_gap_limit,
                    s.program_settings.line_options};
            },
            min_shared);
    }
};

#define KSX_NEED_LINE_PROGRAMS()                                                            \
    const line_programs& programs = line_programs::get();                                   \
    if (programs.error == "powerpc-linux-gnu-gcc not installed") GTEST_SKIP() << programs.error; \
    ASSERT_EQ(programs.error, "")

TEST_F(elf_line_model, OneProgramFollowsTheModel) {
    KSX_NEED_LINE_PROGRAMS();
    expect_as_model({programs.o2}, programs.rows_o2);
    // At -O0 few rows share an address.
    expect_as_model({programs.o0}, programs.rows_o0, nullptr, 1);
}

TEST_F(elf_line_model, TwoProgramsAtOneAddressFollowTheModel) {
    KSX_NEED_LINE_PROGRAMS();
    expect_as_model({programs.o2, programs.o0}, programs.rows_o2 + programs.rows_o0);
    expect_as_model({programs.o0, programs.o2}, programs.rows_o0 + programs.rows_o2);
}

TEST_F(elf_line_model, DeletingOneOfTwoLeavesTheOthersTableAsLoadedAlone) {
    KSX_NEED_LINE_PROGRAMS();
    // The two share starts whose records end at different addresses.
    auto both = loaded({programs.o2, programs.o0});
    int widened = 0;
    for (uint32_t i = 0; i < both->tables.lines.count; ++i) {
        const auto* l = both->tables.lines.at<symdb_line>(i);
        widened += l->end != l->own_end;
    }
    EXPECT_GT(widened, 0);
    for (const bool delete_first : {true, false}) {
        SCOPED_TRACE(delete_first ? "-O2 deleted" : "-O0 deleted");
        expect_as_model({programs.o2, programs.o0}, delete_first ? programs.rows_o0 : programs.rows_o2,
                        [&](symdb_state& s) { symdb_delete_program(s, s.programs.items[delete_first ? 0 : 1]); },
                        delete_first ? 1 : 5);
    }
}

}  // namespace
}  // namespace ksx::test
