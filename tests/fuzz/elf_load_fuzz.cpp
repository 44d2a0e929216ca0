// libFuzzer target of the loaders: the input is a whole file. Its format
// is detected, then it is loaded as ELF into fake memory and a fresh
// symbol store (every other input with a RELOC request and CODESEC), and
// as Binary. Whatever the file holds, a load ends normally or with a
// message key, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/loader_fixture.h"

namespace {

struct elf_fuzz : ksx::test::loader_test {};

void check_key(const std::string& key) {
    if (!key.empty() && key[0] != '#') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ksx::test::scratch_dir dir;
    const std::string path = dir / "input.bin";
    ksx::test::write_bytes(path, std::vector<uint8_t>(data, data + size));
    ksx::test::fuzz_with<elf_fuzz>([&](elf_fuzz& f) {
        f.job.file_name = path;
        try {
            ksx::load_open_read(f.job);
            ksx::load_detect_index(f.job);
        } catch (const ksx::command_abort&) {
        }
        if (f.job.file) ksx::file_close(f.job.file);
        f.job.file = nullptr;
        const bool reloc = size && (data[size - 1] & 1);
        check_key(f.load_elf(path, [&](ksx::load_job& j) {
            if (!reloc) return;
            j.elf.options.code_sections = true;
            j.elf.reloc_requests.push_back({".text", 0x10000, ""});
            j.elf.reloc_requests.push_back({".data", 0, ".text"});
            j.elf.reloc_requests.push_back({"COMMON", 0x20000, ""});
        }));
    });
    ksx::test::fuzz_with<elf_fuzz>([&](elf_fuzz& f) {
        f.job.block_size = 4096;
        check_key(f.load(ksx::load_formats()[ksx::lf_binary], path, [](ksx::load_job&) {}));
    });
    return 0;
}
