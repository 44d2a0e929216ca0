// Shared pieces of the symbol database tests: a state with recording
// services, table dumps as text (so that two states, or our order and the
// Python model's, compare line by line), and the cross-compiled fixture
// program of tools/elf_fixture.py, built once per test program.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/message.h"
#include "support/message_texts.h"
#include "support/symbol_feeder.h"
#include "symbols/symdb_state.h"

namespace ksx::test {

// What the services saw.
struct service_log {
    static inline std::vector<std::string> warnings;
    static inline std::vector<std::string> params;
    static inline int breaks_at = -1;  // the user-break check that answers 1 (-1 never)
    static inline int break_checks = 0;
    static inline int changed = 0;
    static void reset() {
        warnings.clear();
        params.clear();
        breaks_at = -1;
        break_checks = 0;
        changed = 0;
    }
    static void warning(const char* key) {
        warnings.push_back(key);
        params.push_back(msg_state().params[0] + " " + msg_state().params[1]);
    }
    static int user_break() { return break_checks++ == breaks_at ? 1 : 0; }
    static void symbols_changed() { ++changed; }
};

inline std::unique_ptr<symdb_state> make_symdb() {
    static const bool texts = (testing_support::load_message_texts(), true);
    (void)texts;
    auto st = std::make_unique<symdb_state>();
    service_log::reset();
    st->services.load_warning = service_log::warning;
    st->services.user_break = service_log::user_break;
    st->services.symbols_changed = service_log::symbols_changed;
    return st;
}

inline std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

// "entry START END KIND CLASS FLAGS NAME", the Python model's input form.
inline std::string entry_line(const symdb_header* h) {
    return "entry " + hex(h->start) + " " + hex(h->end) + " " + hex(h->kind) + " " + hex(h->access_class) + " " +
           hex(h->flags) + " " + std::string(h->name, h->name_length);
}

inline std::string dump_headers(const symtab_table& t) {
    std::string out;
    for (uint32_t i = 0; i < t.count; ++i) out += entry_line(t.at<symdb_header>(i)) + "\n";
    return out;
}

// Every table of the state as text, records by their contents (programs
// by name), so that two states built apart compare equal.
inline std::string dump_state(const symdb_state& st) {
    std::ostringstream o;
    const symdb_tables& t = st.tables;
    o << "programs";
    for (uint32_t i = 0; i < st.programs.count; ++i) o << " " << st.programs.items[i]->name;
    o << "\nstatics\n" << dump_headers(t.statics) << "functions\n" << dump_headers(t.functions) << "locals\n"
      << dump_headers(t.locals) << "modules\n" << dump_headers(t.modules) << "sections\n" << dump_headers(t.sections)
      << "sources\n" << dump_headers(t.sources) << "names\n" << dump_headers(t.names) << "lines\n";
    for (uint32_t i = 0; i < t.lines.count; ++i) {
        const auto* l = t.lines.at<symdb_line>(i);
        o << hex(l->start) << " " << hex(l->end) << " " << l->line << " " << l->column << " "
          << (l->file ? l->file->name : "-") << "\n";
    }
    o << "types " << t.named_types << "\n";
    for (uint32_t i = 0; i < t.types.count; ++i) o << t.types.at<symdb_type>(i)->name << "\n";
    o << "macros\n";
    for (uint32_t i = 0; i < t.macros.count; ++i) o << t.macros.at<symdb_macro>(i)->name << "\n";
    o << "stacks\n";
    for (uint32_t i = 0; i < t.stacks.count; ++i) {
        const auto* s = t.stacks.at<symdb_stack_record>(i);
        o << hex(s->address) << " " << s->value << " " << s->link.owner->name << "\n";
    }
    o << "frames\n";
    for (uint32_t i = 0; i < t.frames.count; ++i) {
        const auto* f = t.frames.at<symdb_frame_record>(i);
        o << hex(f->address) << " " << std::string(reinterpret_cast<const char*>(f->data), f->length) << "\n";
    }
    o << "attribute\n";
    for (uint32_t i = 0; i < t.attribute.count; ++i) {
        const auto* a = t.attribute.at<symdb_attribute_record>(i);
        o << hex(a->address) << " " << hex(a->value) << "\n";
    }
    o << "maps\n";
    for (uint32_t i = 0; i < t.maps.count; ++i) {
        const auto* m = t.maps.at<symdb_load_range>(i);
        o << hex(m->start) << " " << hex(m->end) << " " << m->link.owner->name << "\n";
    }
    o << "imports " << t.imports.count << "\ncompilers";
    for (uint32_t i = 0; i < st.files.count && i < st.files.capacity; ++i)
        if (st.files.entries[i].name[0]) o << " " << st.files.entries[i].name;
    o << "\n";
    return o.str();
}

// The cross-compiled fixture program: the directory with fixture.rows,
// fixture.nm and fixture.cmm; "" when the cross tools are missing, "!"
// when building it failed. It is built once beside the test program (test
// processes running at the same time take turns through a lock) and again
// when tools/elf_fixture.py is newer.
inline const std::string& fixture_dir() {
    static const std::string dir = [] {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        const fs::path out = (ec ? fs::temp_directory_path() : exe.parent_path()) / "symbols-fixture";
        const fs::path tool = fs::path(KESTREL_SOURCE_TREE) / "tools" / "elf_fixture.py";
        fs::create_directories(out, ec);
        const int lock = ::open((out / "lock").c_str(), O_CREAT | O_RDWR, 0600);
        if (lock >= 0) ::flock(lock, LOCK_EX);
        std::string result = out.string();
        const fs::path rows = out / "fixture.rows";
        if (!fs::exists(rows) || fs::last_write_time(rows) < fs::last_write_time(tool)) {
            const std::string cmd = "python3 '" + tool.string() + "' build --out '" + out.string() + "' > /dev/null";
            const int rc = std::system(cmd.c_str());
            if (rc != 0) {
                fs::remove(rows, ec);
                result = WIFEXITED(rc) && WEXITSTATUS(rc) == 77 ? "" : "!";
            }
        }
        if (lock >= 0) ::close(lock);
        return result;
    }();
    return dir;
}

#define KSX_NEED_FIXTURE()                                                                \
    do {                                                                                   \
        if (ksx::test::fixture_dir().empty()) GTEST_SKIP() << "cross tools not available"; \
        ASSERT_NE(ksx::test::fixture_dir(), "!") << "tools/elf_fixture.py build failed";    \
    } while (0)

}  // namespace ksx::test
