// libFuzzer target of the PostScript prolog file ksxpro.ps: its printer
// type lines are read into type records, which must stay well-formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "print/print_jobs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> recs;
    const bool ok = ksx::print_parse_prolog(reinterpret_cast<const char*>(data), size, recs);
    if (recs.size() % ksx::printer_type_size != 0 || (!ok && !recs.empty())) std::abort();
    for (size_t i = 0; i < recs.size(); i += ksx::printer_type_size) {
        // Code with bit 7, names and descriptions NUL-ended in their fields.
        if (!(recs[i] & 0x80) || !std::memchr(&recs[i + 16], 0, 16) || !std::memchr(&recs[i + 32], 0, 32)) std::abort();
    }
    return 0;
}
