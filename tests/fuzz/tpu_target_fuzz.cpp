// libFuzzer target of the TPU debugger's reads of the target: every 16-bit
// or 32-bit read of the test submodule's registers takes the next bytes of
// the input (a read past its end fails with a bus error). The first byte
// chooses the module variant, the TPU type and whether read-all is on.
// Whatever the registers answer, the state poll, the register read, the
// memory image with its branch sources, the current instruction and the
// window texts stay within the memory and end cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cpuviews/tpu/tpu_commands.h"
#include "cpuviews/tpu/tpu_text.h"

namespace {

using namespace ksx;

const uint8_t* g_data = nullptr;
size_t g_size = 0, g_at = 0;

bool take(uint8_t* out, size_t n) {
    if (g_at + n > g_size) return false;
    for (size_t i = 0; i < n; ++i) out[i] = g_data[g_at++];
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    g_data = data;
    g_size = size;
    g_at = 1;
    tpu_debug_state t;
    t.bus.read16 = [](uint32_t, uint16_t* v) {
        uint8_t b[2];
        if (!take(b, 2)) return 16;
        *v = uint16_t(b[0] << 8 | b[1]);
        return 1;
    };
    t.bus.write16 = [](uint32_t, uint16_t) { return 1; };
    t.bus.read32 = [](uint32_t, uint32_t* v) {
        uint8_t b[4];
        if (!take(b, 4)) return 16;
        *v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        return 1;
    };
    t.bus.write32 = [](uint32_t, uint32_t) { return 1; };
    t.bus.target_gone = [] { return false; };
    t.bus.warning = [](const char*) {};
    const uint8_t mode = data[0];
    tpu_init(t, tpu_default_base, (mode & 1) != 0, (mode & 2) != 0);
    t.variant = mode >> 2 & 3;
    if (t.variant > 2) t.variant = 2;
    t.read_all = (mode & 0x10) != 0;
    tpu_setup_variant(t);
    tpu_poll_state(t);
    if (t.size != 512 && t.size != 2048) std::abort();
    tpu_refresh(t);
    if (t.current_address < -1 || t.current_address >= t.size) std::abort();
    if (t.image_valid) {
        for (int32_t s : t.branch_sources)
            if (s < -2 || s >= t.size) std::abort();
        for (int a = 0; a < t.size; a += 61) {
            const std::string l = tpu_list_line(t, a);
            if (l.empty() || l.back() != '.') std::abort();
            tpu_list_entry_line(t, 2 * a + 1);
        }
        uint8_t b[12];
        tpu_memory_read(t, uint32_t(t.size) * 4 - 4, b, sizeof b);
        for (size_t i = 4; i < sizeof b; ++i)
            if (b[i] != 0) std::abort();
    }
    tpu_register_lines(t, 0xFFFF, 0x1234, 0x8000);
    // Any word decodes to a text ending in ".".
    uint8_t w[4];
    while (take(w, 4)) {
        const uint32_t word = uint32_t(w[0]) << 24 | uint32_t(w[1]) << 16 | uint32_t(w[2]) << 8 | w[3];
        const std::string s = tpu_instruction_text(word, 1 + (w[3] % 3));
        if (s.empty() || s.back() != '.') std::abort();
        tpu_entry_text(uint16_t(word));
    }
    return 0;
}
