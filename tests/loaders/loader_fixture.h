// Shared pieces of the loader tests: PowerPC programs built at test time
// with the Debian cross tools, the outside tools' view of them (readelf,
// nm, objcopy), a load job on a fake target (memory as a map, recorded
// registers) with a fresh symbol store, and runs of kestrel-headless.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/message.h"
#include "core/recovery.h"
#include "data/data_load.h"
#include "loaders/binary_format.h"
#include "loaders/elf_reader.h"
#include "loaders/load_frame.h"
#include "support/scratch_dir.h"
#include "symbols/symbols_fixture.h"
#include "symbols/symdb_build.h"

namespace ksx::test {

// Runs a shell command and waits for it. Standard error is merged into the captured text, so a
// failed step can show the tool's own message. The result is the raw wait status from pclose, not
// the exit code: 0 means success, and an exit code of 1 arrives as 256 on Linux. When popen fails
// the result is -1 and *out is left untouched.
inline int run_tool(const std::string& cmd, std::string* out = nullptr) {
    FILE* f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f) return -1;
    char buf[4096];
    std::string text;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    if (out) *out = text;
    return pclose(f);
}

inline bool have_cross_tools() { return run_tool("powerpc-linux-gnu-gcc --version") == 0; }

// Takes every byte as it stands, whitespace included. A file that cannot be opened gives an empty
// vector, the same as an empty file.
inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline std::string program_source(const std::string& name) {
    return std::string(KESTREL_SOURCE_TREE) + "/tests/loaders/programs/" + name;
}

// The programs of the tests, built once per test program into one scratch
// directory.
struct built_programs {
    scratch_dir dir;
    // Empty after a complete build; otherwise the reason it stopped. Check it before using path(),
    // which only joins names and does not look whether the program exists.
    std::string error;
    std::string path(const std::string& name) const { return dir / name; }

    static built_programs& get() {
        static built_programs b;
        static bool done = false;
        // The flag is set before build() runs, so a failed build is not tried again: later callers
        // get the same object with the same error.
        if (!done) {
            done = true;
            b.build();
        }
        return b;
    }

private:
    void build() {
        if (!have_cross_tools()) {
            error = "powerpc-linux-gnu-gcc not installed";
            return;
        }
        // loadme.c brings its own _start, so the usual start files and libraries must stay out of
        // the link.
        const std::string gcc = "powerpc-linux-gnu-gcc -nostdlib -static -ffreestanding -fno-builtin ";
        const std::string src = program_source("loadme.c");
        const std::string link = " -Wl,-Ttext=0x10000000 -Wl,--build-id=none ";
        // The order matters: strip reads the n2.elf of the step before it, and ld reads r.o.
        // -fcommon keeps the uninitialised globals of reloc.c as common symbols in r.o, which
        // newer GCC versions no longer do by default. r.elf names square as its entry because
        // reloc.c has no _start.
        const std::vector<std::string> steps = {
            gcc + "-O0 -g" + link + "-o '" + path("g0.elf") + "' '" + src + "'",
            gcc + "-O2 -g" + link + "-o '" + path("g2.elf") + "' '" + src + "'",
            gcc + "-O2" + link + "-o '" + path("n2.elf") + "' '" + src + "'",
            "powerpc-linux-gnu-strip -o '" + path("s2.elf") + "' '" + path("n2.elf") + "'",
            gcc + "-O2 -Wl,-T,'" + program_source("logload.ld") + "' -Wl,--build-id=none -o '" + path("ll.elf") +
                "' '" + src + "'",
            "powerpc-linux-gnu-gcc -c -fcommon -O2 -g -o '" + path("r.o") + "' '" + program_source("reloc.c") + "'",
            "powerpc-linux-gnu-ld -Ttext=0x10000 -e square -o '" + path("r.elf") + "' '" + path("r.o") + "'",
        };
        // Stops at the first failing step, since later ones may need its output; the error holds
        // the command and what it printed.
        for (const std::string& s : steps) {
            std::string out;
            if (run_tool(s, &out) != 0) {
                error = s + ": " + out;
                return;
            }
        }
    }
};

// --- the outside tools' view ------------------------------------------------------------

struct elf_section_row {
    std::string name, type;
    uint32_t address = 0, offset = 0, size = 0;
    std::string flags;
};

// readelf -S -W: the section table.
inline std::vector<elf_section_row> readelf_sections(const std::string& elf) {
    std::string out;
    run_tool("powerpc-linux-gnu-readelf -S -W '" + elf + "'", &out);
    std::vector<elf_section_row> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t b = line.find(']');
        // Keeps only rows that start with a bracketed index, such as "  [ 1] .text"; the "[Nr]"
        // heading has the same shape and is dropped by its text.
        if (line.find("  [") != 0 || b == std::string::npos || line.find("Nr]") != std::string::npos) continue;
        std::istringstream f(line.substr(b + 1));
        elf_section_row r;
        std::string addr, off, size, es;
        f >> r.name;
        // The null section has an empty name, so the first word read from its row is already its
        // type.
        if (r.name == "NULL") continue;
        f >> r.type >> addr >> off >> size >> es;
        std::string rest;
        std::getline(f, rest);
        std::istringstream fl(rest);
        std::string tok;
        // Flags are letters; Lk is a number.
        if (fl >> tok && !std::isdigit(static_cast<unsigned char>(tok[0]))) r.flags = tok;
        r.address = uint32_t(std::stoul(addr, nullptr, 16));
        r.offset = uint32_t(std::stoul(off, nullptr, 16));
        r.size = uint32_t(std::stoul(size, nullptr, 16));
        rows.push_back(r);
    }
    return rows;
}

inline uint32_t readelf_entry(const std::string& elf) {
    std::string out;
    run_tool("powerpc-linux-gnu-readelf -h '" + elf + "'", &out);
    // The label is 20 characters long, hence p + 20; stoul then skips the blanks and accepts the
    // 0x prefix. A missing label gives 0.
    const size_t p = out.find("Entry point address:");
    return p == std::string::npos ? 0 : uint32_t(std::stoul(out.substr(p + 20), nullptr, 16));
}

struct nm_row {
    std::string name;
    uint32_t value = 0, size = 0;
    // Tells a symbol listed without a size from one whose size is given, since size is 0 by
    // default.
    bool sized = false;
    char type = 0;
};

// nm -S --defined-only.
inline std::vector<nm_row> nm_symbols(const std::string& elf) {
    std::string out;
    run_tool("powerpc-linux-gnu-nm -S --defined-only '" + elf + "'", &out);
    std::vector<nm_row> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::vector<std::string> w;
        std::string t;
        while (f >> t) w.push_back(t);
        nm_row r;
        // A row has four words (value, size, type, name) when nm knows the size and three (value,
        // type, name) when it does not. Rows with any other word count are skipped.
        if (w.size() == 4) {
            r.value = uint32_t(std::stoul(w[0], nullptr, 16));
            r.size = uint32_t(std::stoul(w[1], nullptr, 16));
            r.sized = true;
            r.type = w[2][0];
            r.name = w[3];
        } else if (w.size() == 3) {
            r.value = uint32_t(std::stoul(w[0], nullptr, 16));
            r.type = w[1][0];
            r.name = w[2];
        } else {
            continue;
        }
        rows.push_back(r);
    }
    return rows;
}

// Extracts the section's raw contents into the file `out` and reads them back. The tool's status
// is not returned, so compare the bytes with an expected size.
inline std::vector<uint8_t> objcopy_section(const std::string& elf, const std::string& section,
                                            const std::string& out) {
    run_tool("powerpc-linux-gnu-objcopy -O binary --only-section=" + section + " '" + elf + "' '" + out + "'");
    return read_bytes(out);
}

// --- a load on a fake target ------------------------------------------------------------

struct fake_target {
    // The state is static because the callbacks below are static functions with no object to carry
    // it. All tests of the process share it, so SetUp calls reset() before each one.
    static inline std::map<uint32_t, uint8_t> memory;
    // Number and value of each call in call order; setting a register twice leaves two entries.
    static inline std::vector<std::pair<int, uint32_t>> registers;
    // Counts calls of write_block, not bytes.
    static inline int writes = 0;
    static void reset() {
        memory.clear();
        registers.clear();
        writes = 0;
    }
    static int write_block(load_job&, const address_value& a, uint32_t n, const uint8_t* data) {
        ++writes;
        for (uint32_t i = 0; i < n; ++i) memory[a.offset + i] = data[i];
        return 1;
    }
    static int set_register(load_job&, int number, uint32_t value) {
        registers.emplace_back(number, value);
        return 1;
    }
    // Bytes never written read as 0 and clear *complete, which tells a real zero from a hole.
    // `complete` must not be null.
    static std::vector<uint8_t> bytes(uint32_t at, uint32_t n, bool* complete) {
        std::vector<uint8_t> out(n);
        *complete = true;
        for (uint32_t i = 0; i < n; ++i) {
            auto it = memory.find(at + i);
            if (it == memory.end()) *complete = false;
            else out[i] = it->second;
        }
        return out;
    }
};

struct loader_test : core_test {
    std::unique_ptr<symdb_state> st;
    load_job job;
    // Called after the last read step, before the finish routine frees the
    // reader's buffers.
    std::function<void(load_job&)> before_finish;
    // The store and the fake target are renewed before the job is filled in. The job holds only a
    // plain pointer to the store, which `st` owns. The default services come first, then the
    // target's callbacks replace some of them; the reverse order would undo the replacements.
    void SetUp() override {
        core_test::SetUp();
        st = make_symdb();
        fake_target::reset();
        before_finish = nullptr;
        job = load_job{};
        job.symbols = st.get();
        job.services = default_load_services;
        job.services.write_block = fake_target::write_block;
        job.services.set_register = fake_target::set_register;
        job.services.clip_to_range = load_clip_to_range;
        job.services.write_callback = load_write_callback;
    }
    void TearDown() override {
        // A file still open here was left by a load that did not reach its close; it is closed
        // before the store goes away.
        if (job.file) file_close(job.file);
        job.file = nullptr;
        st.reset();
        core_test::TearDown();
    }

    // Loads the file with the format's routines; the options are set by
    // `options` after the prepare routine. Returns "" or the message key
    // of the error that ended the load.
    template <class Options>
    std::string load(const load_format* format, const std::string& path, Options options) {
        // Stays empty unless a command_abort ends the load. Other exceptions pass through to the
        // test.
        std::string key;
        symdb_new_program(*st);
        try {
            format->load_prepare(job);
            options(job);
            job.file_name = path;
            load_open_read(job);
            load_bind_format(job, format);
            // Each call does one read step; a zero result ends the loop.
            while (format->load_read(job)) {
            }
            if (before_finish) before_finish(job);
            load_finish_and_close(job);
        } catch (const command_abort&) {
            // The key is copied before the clean-up, so a message raised while closing cannot
            // replace it. The clean-up may meet a job that stopped at any stage, even before its
            // file was opened, and before_finish is not called when a read step aborts.
            key = msg_state().last_key;
            load_finish_and_close(job);
        }
        return key;
    }
    std::string load_elf(const std::string& path) {
        return load(load_formats()[lf_elf], path, [](load_job&) {});
    }
    template <class Options>
    std::string load_elf(const std::string& path, Options options) {
        return load(load_formats()[lf_elf], path, options);
    }

    // The symbols of the ELF symbol table in the program being built
    // (labels; the debug information's functions and variables are left
    // out), "name value size".
    std::multiset<std::string> loaded_symbols() const {
        // A multiset, so that two labels with the same name, value and size both count, as they
        // would in a list from nm.
        std::multiset<std::string> out;
        const symdb_program* p = st->build.current;
        if (!p) return out;
        for (const symdb_symbol* s = p->globals.head; s; s = static_cast<const symdb_symbol*>(s->next)) {
            if (s->kind != symk_label) continue;
            // `end` is the last address inside the symbol, not the one after it: start 0x100 and
            // end 0x103 give size 4.
            const uint32_t size = s->end - s->start + 1;
            out.insert(std::string(s->name, s->name_length) + " " + hex(s->start) + " " + hex(size));
        }
        return out;
    }
    // Returns the first section of that name, or null if there is none or no program is being
    // built. The pointer leads into the store, so it must not be used after the store is freed.
    const symdb_section* loaded_section(const std::string& name) const {
        const symdb_program* p = st->build.current;
        for (const symdb_section* s = p ? p->sections.head : nullptr; s;
             s = static_cast<const symdb_section*>(s->next))
            if (std::string(s->name, s->name_length) == name) return s;
        return nullptr;
    }
};

}  // namespace ksx::test
