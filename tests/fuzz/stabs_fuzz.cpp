// libFuzzer target of the stabs reader and its type-string parser. The
// first byte picks the mode and options: bit 0 little-endian records, bit 1
// a type string (the rest of the input, defined as type 1 of a module)
// instead of a table, bit 2 C++, bit 3 LIMITED, bit 4 PackedEnum, bit 5
// INCLUDE, bit 6 AnySym, bit 7 CFRONT. A table is two bytes of record
// count, the 12-byte records, then the string table. Either way the input
// goes into an a.out image loaded by the DBX format: a load ends normally
// or with a message key, never a crash or a hang. Seeds: the records of
// programs built with gcc -gstabs and g++ -gstabs+, and type strings
// (tools/stabs_fuzz_seed.py).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "fuzz/fuzz_fixture.h"
#include "loaders/loader_fixture.h"

namespace {

struct stabs_fuzz : ksx::test::loader_test {};

void put32(std::vector<uint8_t>& b, uint32_t v, bool big) {
    uint8_t t[4];
    if (big) ksx::put_u32be(t, v);
    else ksx::put_u32le(t, v);
    b.insert(b.end(), t, t + 4);
}

void record(std::vector<uint8_t>& b, uint32_t strx, uint8_t type, uint32_t value, bool big) {
    put32(b, strx, big);
    b.push_back(type);
    b.push_back(0);
    b.push_back(0);
    b.push_back(0);
    put32(b, value, big);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static ksx::test::scratch_dir dir;
    const uint8_t pick = data[0];
    const bool big = !(pick & 1);
    std::vector<uint8_t> symbols, strings;
    if (pick & 2) {
        // "a.c" as the module, the input as the type of "x".
        strings = {0, 0, 0, 0, 'a', '.', 'c', 0, 'x', ':', 't', '1', '='};
        strings.insert(strings.end(), data + 1, data + size);
        strings.push_back(0);
        record(symbols, 4, 0x64, 0x1000, big);
        record(symbols, 8, 0x80, 0, big);
        record(symbols, 8, 0x20, 0, big);
    } else {
        if (size < 3) return 0;
        size_t n = size_t(data[1]) | size_t(data[2]) << 8;
        n = std::min(n, (size - 3) / 12);
        symbols.assign(data + 3, data + 3 + n * 12);
        strings.assign(data + 3 + n * 12, data + size);
    }
    std::vector<uint8_t> image;
    put32(image, 0x107, big);
    put32(image, 16, big);
    put32(image, 0, big);
    put32(image, 0, big);
    put32(image, uint32_t(symbols.size()), big);
    put32(image, 0x1000, big);
    put32(image, 0, big);
    put32(image, 0, big);
    image.insert(image.end(), 16, 0x60);
    image.insert(image.end(), symbols.begin(), symbols.end());
    image.insert(image.end(), strings.begin(), strings.end());
    const std::string path = dir / "input.aout";
    ksx::test::write_bytes(path, image);
    ksx::test::fuzz_with<stabs_fuzz>([&](stabs_fuzz& f) {
        const std::string key = f.load(ksx::load_formats()[ksx::lf_dbx], path, [&](ksx::load_job& j) {
            ksx::stabs_options& o = j.stabs.options;
            o.cpp = pick & 4;
            o.limited = pick & 8;
            o.packed_enum = pick & 16;
            j.settings.include = pick & 32;
            o.any_symbols = pick & 64;
            if (pick & 128) o.cfront = o.cpp = true;
            j.stabs.dbx.load_address_given = true;
            j.stabs.dbx.load_address = 0x1000;
        });
        if (!key.empty() && key[0] != '#') std::abort();
    });
    return 0;
}
