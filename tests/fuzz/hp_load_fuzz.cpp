// libFuzzer target of the HP 64000 loader. The last byte of the input
// picks which file the rest of the input is: 0 the absolute file (its link-symbol file
// is the sample's), 1 the link-symbol file (NOX), 2 the local-symbol file of
// the sample's module, 3 the absolute file without any side file; bit 2
// PACK, bit 3 WARN. A load ends normally or with a message key, never a
// crash or a hang. Seeds: the files of tests/loaders/hp_builder.h, plain
// and in the line-feed variant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/hp_builder.h"
#include "loaders/hp_loader.h"
#include "loaders/loader_fixture.h"

namespace {

struct hp_fuzz : ksx::test::loader_test {};

// The side files the input is loaded with: an absolute file with one code
// record, a link-symbol file with one module "m.s" and one global.
ksx::test::hp_file sample_absolute() {
    ksx::test::hp_file a;
    a.code(0, {});
    a.code(0x100, {1, 2, 3, 4});
    return a;
}
ksx::test::hp_file sample_link() {
    ksx::test::hp_file l;
    l.info(2);
    std::vector<uint8_t> e;
    ksx::test::hp_file::symbol(e, "start", 1, 0x100, 4);
    l.record(2, e);
    e.clear();
    ksx::test::hp_file::module(e, "m.s", "m.c", 0x100, 0x200, 0x300, false);
    l.record(3, e);
    return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ksx::test::scratch_dir dir;
    const uint8_t pick = size ? data[size - 1] : 0;
    // The last byte picks; the bytes before it are the file.
    const std::vector<uint8_t> input(data, data + (size ? size - 1 : 0));
    const int role = pick & 3;
    const std::string abs = dir / "input.X", link = dir / "input.L", local = dir / "m.A";
    std::remove(link.c_str());
    std::remove(local.c_str());
    ksx::test::write_bytes(abs, role == 0 || role == 3 ? input : sample_absolute().bytes);
    if (role == 0 || role == 2) ksx::test::write_bytes(link, sample_link().bytes);
    if (role == 1) ksx::test::write_bytes(link, input);
    if (role == 2) ksx::test::write_bytes(local, input);
    ksx::test::fuzz_with<hp_fuzz>([&](hp_fuzz& f) {
        const std::string key = f.load(ksx::load_formats()[ksx::lf_hp], role == 1 ? link : abs, [&](ksx::load_job& j) {
            j.hp.options.nox = role == 1;
            j.hp.options.pack = pick & 4;
            j.hp.options.warn = pick & 8;
        });
        if (!key.empty() && key[0] != '#') std::abort();
    });
    return 0;
}
