// libFuzzer target of the DWARF 1 reader: the input is a flags byte (bit 0
// little-endian, bit 1 GLOBTYPES, bit 2 ZEROSYM, bit 3 INCLUDE: the line
// reader with source switching, bits 4-5 PACK (1) or FASTPACK (2): types
// staged and merged) and then .debug, .line, .debug_srcinfo and
// .debug_sfnames, each as a 2-byte big-endian length and its bytes (cut at
// the end of the input); tools/gen_dwarf1.py --seed writes such inputs.
// The entries are read and then the line tables; a run ends with its
// records or a message key, never a crash or a hang.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/dwarf1_reader.h"
#include "loaders/loader_fixture.h"

namespace {

struct dwarf1_fuzz : ksx::test::loader_test {};

void read_all(dwarf1_fuzz& f, const uint8_t* data, size_t size) {
    const uint8_t flags = size ? data[0] : 0;
    size_t at = size ? 1 : 0;
    ksx::dwarf1_state& d = f.job.elf.dwarf1;
    d = ksx::dwarf1_state{};
    d.big_endian = !(flags & 1);
    for (int id = 0; id < ksx::d1s_count && at + 2 <= size; ++id) {
        size_t n = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        n = std::min(n, size - at);
        d.sec[id].data = data + at;
        d.sec[id].size = uint32_t(n);
        d.sec[id].present = true;
        at += n;
    }
    ksx::symdb_new_program(*f.st);
    f.job.elf.global_module = ksx::symdb_add_global_module(*f.st);
    f.job.elf.options.global_types = (flags & 2) ? 1 : 0;
    f.job.elf.options.zero_symbols = (flags & 4) != 0;
    f.job.elf.options.pack = (flags >> 4 & 3) == 2 ? 2 : (flags >> 4 & 3) ? 1 : 0;
    f.job.time_slice_ms = 1000;
    try {
        ksx::dwarf1_start(f.job, d);
        while (ksx::dwarf1_read_entries(f.job, d)) {
        }
        ksx::dwarf1_end(d);
        if (flags & 8) {
            while (ksx::dwarf1_read_lines_srcinfo(f.job, d)) {
            }
        } else {
            while (ksx::dwarf1_read_lines(f.job, d)) {
            }
        }
    } catch (const ksx::command_abort&) {
        const std::string& key = ksx::msg_state().last_key;
        if (key.empty() || key[0] != '#') std::abort();
    }
    ksx::dwarf1_end(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ksx::test::fuzz_with<dwarf1_fuzz>([&](dwarf1_fuzz& f) { read_all(f, data, size); });
    return 0;
}
