// libFuzzer target of remote-peer requests: the input is a run of
// requests, each a class byte (taken modulo the sixteen request classes
// 0x70-0x7F), a payload length byte and up to that many payload bytes
// (argument, identifier, then the class's own bytes: command text, screen
// context, InterCom messages). They reach the input queue as items of one
// reply and are served as the main loop serves them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/remote.h"
#include "fuzz/fuzz_fixture.h"
#include "fuzz/queue_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint16_t> words;
    size_t pos = 0;
    while (pos + 2 <= size) {
        const uint8_t klass = uint8_t(ksx::rq_first + data[pos] % 16);
        size_t n = data[pos + 1];
        pos += 2;
        if (n > size - pos) n = size - pos;
        words.push_back(ksx::remote_item(klass, uint8_t(n)));
        for (size_t i = 0; i < n; i += 2)
            words.push_back(uint16_t(data[pos + i] | (i + 1 < n ? data[pos + i + 1] << 8 : 0)));
        pos += n;
    }
    ksx::test::fuzz_with<ksx::test::queue_fuzz_world>(
        [&](ksx::test::queue_fuzz_world&) { ksx::test::queue_fuzz_world::deliver(words); });
    return 0;
}
