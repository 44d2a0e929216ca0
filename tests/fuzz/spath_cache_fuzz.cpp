// libFuzzer target of the source path caches' text side: the input's first
// line is the directory of a SetCache command below a cached entry, the
// other lines are the block of quoted file names that follows it in a
// script. The walk builds the subdirectory caches, the lines add file
// entries; the cache is then written back as SPATHCACHE lines and searched.
// Whatever the text, this ends normally.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "symbols/source_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ksx::spath_list l;
    ksx::spath_add(l, "/base", 0x21);
    ksx::spath_add(l, "/base/sub", 0x29);
    l.master = "/base";
    const size_t eol = text.find('\n');
    const std::string first = text.substr(0, eol);
    ksx::spath_dir_cache* cache = ksx::spath_cache_for_directory(l, "/base/" + first);
    if (!cache) std::abort();  // "/base" holds every directory below it
    size_t at = eol == std::string::npos ? text.size() : eol + 1;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        ksx::spath_cache_add_line(*cache, text.substr(at, end - at));
        at = end + 1;
    }
    const auto lines = ksx::spath_cache_store_lines(l);
    if (lines.empty()) std::abort();
    std::string out;
    for (const ksx::spath_cache_entry& e : cache->entries)
        if (!e.sub && !ksx::spath_cache_find(out, "/base", nullptr, *l.entries[0].cache, e.name) &&
            first.size() + e.name.size() < 400)
            std::abort();  // a file entry of the walked cache is found again
    return 0;
}
