// ksx-demangle: the system's demangling entry over a file of names, one a
// line, for tools/demangle_corpus.py and bench/demangle_vs_cxxfilt.py.
//
//   ksx-demangle [--options N] [--mode M] [--why] [--repeat K] [--quiet] [--cuts] [FILE]
//   ksx-demangle --pairs FILE            (wildcard pairs: "pattern TAB name" lines, writes 1 or 0 each)
//   ksx-demangle --match PATTERN [FILE]  (writes how many names the wildcard pattern matches)
//   ksx-demangle --keys [--options N] FILE  (the lookup keys of each typed name, tab-separated)
//
// Writes one line per name: the demangled text, or the name itself when it
// does not demangle (as c++filt does). With --why a failed name is written
// as "!" TAB reason TAB name instead. --repeat runs the file K times (only
// the last pass is written); --quiet writes nothing but a count. --cuts
// demangles every name cut at every byte, each cut in a block of exactly its
// size (for the sanitizers), with and without parameter lists, and writes the
// number of cuts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "symbols/demangle.h"
#include "symbols/name_keys.h"
#include "symbols/sym_wildcard.h"
#include "symbols/symdb_state.h"

namespace {

// The demangled text of one name, or the name (or with why the reason of
// the failure), and a line end.
void write_result(ksx::symdb_state& st, const char* name, int mode, bool why) {
    const char* d = ksx::demangle_cfront_name(st, name, mode);
    if (d) {
        std::fwrite(d, 1, size_t(ksx::demangle_result_length(st)), stdout);
    } else if (why) {
        const char* reason = ksx::dm_failure(st.demangle.itanium);
        std::fprintf(stdout, "!\t%s\t%ld\t%s", reason ? reason : "not mangled",
                     reason ? ksx::dm_failure_offset(st.demangle.itanium) : -1L, name);
    } else {
        std::fputs(name, stdout);
    }
    std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t options = ksx::dmo_itanium;
    int mode = 0;
    bool why = false, quiet = false, cuts = false, pairs = false, keys = false;
    const char* match = nullptr;
    long repeat = 1;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--options") && i + 1 < argc) options = uint32_t(std::strtoul(argv[++i], nullptr, 0));
        else if (!std::strcmp(argv[i], "--mode") && i + 1 < argc) mode = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) repeat = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--why")) why = true;
        else if (!std::strcmp(argv[i], "--quiet")) quiet = true;
        else if (!std::strcmp(argv[i], "--cuts")) cuts = true;
        else if (!std::strcmp(argv[i], "--pairs")) pairs = true;
        else if (!std::strcmp(argv[i], "--keys")) keys = true;
        else if (!std::strcmp(argv[i], "--match") && i + 1 < argc) match = argv[++i];
        else path = argv[i];
    }
    FILE* in = path ? std::fopen(path, "rb") : stdin;
    if (!in) {
        std::perror(path);
        return 1;
    }
    // One pass with output streams line by line through fixed buffers, as
    // c++filt does: memory stays small whatever the file's size.
    if (match && repeat == 1) {
        char* line = nullptr;
        size_t capacity = 0;
        ssize_t length;
        long count = 0;
        while ((length = getline(&line, &capacity, in)) >= 0) {
            while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
            count += ksx::sym_match_wildcard(match, line) == 0;
        }
        std::free(line);
        std::printf("%ld\n", count);
        return 0;
    }
    if (!cuts && !pairs && !match && !quiet && !keys && repeat == 1) {
        auto st = std::make_unique<ksx::symdb_state>();
        st->demangle.options = options;
        ksx::demangler_init(*st);
        static char out_buffer[1 << 16];
        std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
        char* line = nullptr;
        size_t capacity = 0;
        ssize_t length;
        while ((length = getline(&line, &capacity, in)) >= 0) {
            while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
            write_result(*st, line, mode, why);
        }
        std::free(line);
        std::fflush(stdout);
        return 0;
    }
    std::string all;
    char chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) all.append(chunk, n);
    all.push_back('\n');
    std::vector<const char*> names;
    size_t start = 0;
    for (size_t i = 0; i + 1 < all.size() || (i < all.size() && i > start); ++i) {
        if (all[i] != '\n') continue;
        all[i] = '\0';
        if (i > 0 && all[i - 1] == '\r') all[i - 1] = '\0';
        names.push_back(all.c_str() + start);
        start = i + 1;
    }
    if (pairs) {
        std::string out;
        for (const char* line : names) {
            const char* tab = std::strchr(line, '\t');
            if (!tab) continue;
            const std::string pattern(line, size_t(tab - line));
            out += ksx::sym_match_wildcard(pattern.c_str(), tab + 1) == 0 ? "1\n" : "0\n";
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }
    if (keys) {
        auto st = std::make_unique<ksx::symdb_state>();
        st->demangle.options = options;
        ksx::demangler_init(*st);
        for (const char* typed : names) {
            const int first = ksx::sym_build_lookup_keys(*st, typed);
            for (int k = first; k >= 0 && k < ksx::lookup_key_slot_count && st->demangle.keys.text[k]; ++k)
                std::printf("%s%s", k == first ? "" : "\t", st->demangle.keys.text[k]);
            std::printf("\n");
        }
        return 0;
    }
    if (match) {
        long count = 0;
        for (long r = 0; r < repeat; ++r)
            for (const char* name : names) count += ksx::sym_match_wildcard(match, name) == 0;
        std::printf("%ld\n", count);
        return 0;
    }
    auto st = std::make_unique<ksx::symdb_state>();
    st->demangle.options = options;
    ksx::demangler_init(*st);
    if (cuts) {
        long count = 0;
        for (const char* name : names) {
            const size_t length = std::strlen(name);
            for (size_t i = 0; i <= length; ++i) {
                std::unique_ptr<char[]> cut(new char[i + 1]);
                std::memcpy(cut.get(), name, i);
                cut[i] = '\0';
                (void)ksx::demangle_cfront_name(*st, cut.get(), 0);
                (void)ksx::demangle_cfront_name(*st, cut.get(), -1);
                ++count;
            }
        }
        std::printf("%ld\n", count);
        return 0;
    }
    std::string out;
    long ok = 0;
    for (long r = 0; r < repeat; ++r) {
        const bool last = r == repeat - 1 && !quiet;
        for (const char* name : names) {
            const char* d = ksx::demangle_cfront_name(*st, name, mode);
            if (d) ++ok;
            if (!last) continue;
            if (d) {
                out.append(d, size_t(ksx::demangle_result_length(*st)));
            } else if (why) {
                const char* reason = ksx::dm_failure(st->demangle.itanium);
                out += "!\t";
                out += reason ? reason : "not mangled";
                out += '\t';
                out += std::to_string(reason ? ksx::dm_failure_offset(st->demangle.itanium) : -1);
                out += '\t';
                out += name;
            } else {
                out += name;
            }
            out += '\n';
        }
    }
    if (quiet) std::printf("%ld\n", ok);
    else std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
