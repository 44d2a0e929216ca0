// The entry of the fuzz program: the target is the one its name gives
// (the links <name>_fuzz), or KSX_FUZZ_TARGET when it is called by its own
// name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_main.h"

namespace {

// Start-up resolves a name to one table entry and keeps its function here; each input then goes
// straight to it. libFuzzer runs LLVMFuzzerInitialize before the first input, and a name missing
// from the table ends the process there, so the per-input call does not test for null.
int (*g_entry)(const uint8_t*, size_t) = nullptr;

const ksx::test::fuzz_target* find_target(const std::string& name) {
    for (size_t i = 0; i < ksx::test::fuzz_target_count; ++i)
        if (name == ksx::test::fuzz_targets[i].name) return &ksx::test::fuzz_targets[i];
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::string name;
    // An empty variable counts as unset. A set one must equal a table name exactly, as no path or
    // suffix is cut from it.
    if (const char* env = std::getenv("KSX_FUZZ_TARGET"); env && *env) {
        name = env;
    } else if (*argc > 0) {
        name = (*argv)[0];
        // "out/inflate_fuzz" becomes "inflate_fuzz" here and "inflate" below.
        if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
        const std::string suffix = "_fuzz";
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            name.resize(name.size() - suffix.size());
    }
    const ksx::test::fuzz_target* t = find_target(name);
    if (!t) {
        std::fprintf(stderr, "kestrel_fuzz: no fuzz target \"%s\"; run it as <name>_fuzz or set KSX_FUZZ_TARGET to one of:\n",
                     name.c_str());
        for (size_t i = 0; i < ksx::test::fuzz_target_count; ++i)
            std::fprintf(stderr, "  %s\n", ksx::test::fuzz_targets[i].name);
        std::exit(2);
    }
    g_entry = t->entry;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return g_entry(data, size);
}
