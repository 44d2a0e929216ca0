// libFuzzer target of the input items and the input queue: the input is
// the words of one reply of the screen side (little-endian, an odd last
// byte dropped). The queue steps over the items by their length rules, and
// every item is dispatched as the main loop does: window items, command-line
// text, pages, menus and remote requests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "fuzz/fuzz_fixture.h"
#include "fuzz/queue_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint16_t> words(size / 2);
    for (size_t i = 0; i < words.size(); ++i) words[i] = ksx::get_u16le(data + 2 * i);
    ksx::test::fuzz_with<ksx::test::queue_fuzz_world>(
        [&](ksx::test::queue_fuzz_world&) { ksx::test::queue_fuzz_world::deliver(words); });
    return 0;
}
