// libFuzzer target of the listing-file reader and the source colouring:
// the input's first byte picks the listing dialect and the language class,
// the rest is read line by line as a listing and, the same lines, as
// source text copied with colouring and re-indentation. Every line record
// the listing makes must lie on text it wrote, and the parser must end
// normally whatever the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "symbols/listing_loader.h"
#include "symbols/source_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ksx::listing_parser p;
    p.format = ksx::listing_format(data[0] & 3);
    p.base = 0x1000;
    ksx::source_colour c;
    c.language = ksx::source_language(1 + (data[0] >> 2) % 6);
    c.beautify = (data[0] & 0x80) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t at = 0;
    std::string out;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.size() > 1000) line.resize(1000);
        ksx::listing_parse_line(p, line);
        ksx::source_line_colour(c, line, out);
        if (out.size() > ksx::source_line_max + 1 + ksx::source_indent_max + 2) std::abort();
        at = end + 1;
    }
    for (const ksx::listing_record& r : p.records)
        if (r.cache_offset > int64_t(p.position)) std::abort();
    if (p.position != p.text.size()) std::abort();
    return 0;
}
