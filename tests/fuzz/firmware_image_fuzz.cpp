// libFuzzer target of the probe controller's firmware image reader: the
// input's first byte chooses the controller (bit 0: an older one that takes
// the logic image first; bit 1: a link of small transfers), the rest is the
// image file the boot reads (header, boot-test and code sections of
// records, logic image), booted into the fake loader of the unit tests.
// A corrupt image must end the boot with an error, never a crash, a hang
// or a read outside the file.
#include <cstddef>
#include <cstdint>

#include "debug/controller_boot_fixture.h"
#include "fuzz/fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    ksx::test::fuzz_with<ksx::test::controller_boot_test>([&](ksx::test::controller_boot_test& t) {
        t.loader = ksx::test::fake_loader{};
        t.loader.selftest_busy = 0;
        t.d.controller.cable_kind = 1;
        t.d.scan.older_generation = (data[0] & 1) != 0;
        if (data[0] & 2) t.d.ring.max_transfer_length = ksx::link_transfer_small;
        t.write_image("fcc8xx.fw", std::vector<uint8_t>(data + 1, data + size));
        try {
            ksx::controller_boot(t.d, 0);
        } catch (const ksx::command_abort&) {
        }
    });
    return 0;
}
