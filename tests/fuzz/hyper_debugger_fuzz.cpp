// libFuzzer target of the extension debugger's requests, as a peer sends
// them over InterCom: the first input byte sizes the answer buffer (16 to
// 2,056 bytes), the rest is the request, served on the context of a small
// extension whose text and data images sit between a gap (the debugger
// must answer "not accessible" there, never read or write past an image).
// Attach and break requests set the link's state; no request may wait.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/core_fixture.h"
#include "fuzz/fuzz_fixture.h"
#include "osaware/ext_interp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 1) return 0;
    ksx::test::fuzz_with<ksx::test::core_test>([&](ksx::test::core_test&) {
        std::vector<uint8_t> text(64, 0x60), image(4096 + 64, 0x11);
        extension_layout l;
        l.text_end = uint32_t(text.size());
        l.data_start = 0x10000 - 4096;
        l.data_end = 0x10000 + 64;
        l.stack = 0x10000;
        l.text = text.data();
        l.text_size = text.size();
        l.data = image.data();
        l.data_size = image.size();
        ext_interp in;
        extension_context c;
        ppc_interp_init(c, in, l);
        in.current = &c;
        const size_t room = 16 + size_t(data[0]) * 8;
        std::vector<uint8_t> answer(room);
        const size_t n = hyper_debugger_request(in, data + 1, size - 1, answer.data(), answer.size());
        if (n > room) __builtin_trap();
        in.waiting = false;
    });
    return 0;
}
