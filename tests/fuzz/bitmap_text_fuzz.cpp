// libFuzzer target of the bitmap texts of menu, tool-bar and dialog files:
// the input is a whole file. Whatever it holds, finding its entries ends
// with entries inside the text; every entry written back in each encoding
// and read again gives the same cells, and the rest of the text stays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hostcmd/bitmap_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<bitmap_entry> entries = bitmap_find_entries(text);
    for (const bitmap_entry& e : entries) {
        if (e.start > e.end || e.end > text.size()) std::abort();
        // SIGNATURE text read as it stands.
        (void)bitmap_signature_decode(text.substr(e.start, e.end - e.start));
        for (const bitmap_encoding k : {bitmap_native, bitmap_rle, bitmap_signature}) {
            const std::string put = bitmap_entry_text(e.cells, k, e.block);
            const std::string back = text.substr(0, e.start) + put + text.substr(e.end);
            const std::vector<bitmap_entry> again = bitmap_find_entries(back);
            bool seen = false;
            for (const bitmap_entry& a : again)
                if (a.start == e.start && a.block == e.block) {
                    if (a.cells != e.cells) std::abort();
                    seen = true;
                }
            if (!seen) std::abort();
            if (back.substr(0, e.start) != text.substr(0, e.start) ||
                back.substr(e.start + put.size()) != text.substr(e.end))
                std::abort();
        }
    }
    return 0;
}
