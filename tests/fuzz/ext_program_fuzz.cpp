// libFuzzer target of extension program files: the input is a whole
// "KSXM" file, or (when it does not start with the magic) the code of one:
// it is wrapped into a file as its text image with the entry point at 0, so
// that mutations reach the interpreter directly. Loading it ends with a loaded extension or a message key;
// the entry point runs in the interpreter. A loaded extension then has
// every hook it registered called by its host operation, its functions
// called, and every command hook and window draw hook run as drawing code,
// over a small target memory and a few trace records. Every run must end
// (the time-out counts taken branches here: the clock moves 1 ms per
// reading) and no access may leave the extension's images.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/recovery.h"
#include "fuzz/fuzz_fixture.h"
#include "osaware/ext_program.h"
#include "osaware/task_model.h"
#include "trace/trace_source.h"

namespace {

using namespace ksx;

uint8_t memory[4096];
uint32_t clock_ms = 0;

bool read(void*, uint32_t offset, uint32_t, uint8_t* out, uint32_t n) {
    if (offset < 0x1000 || uint64_t(offset) + n > 0x1000 + sizeof memory) return false;
    std::memcpy(out, memory + (offset - 0x1000), n);
    return true;
}

bool write(void*, uint32_t offset, uint32_t, const uint8_t* in, uint32_t n) {
    if (offset < 0x1000 || uint64_t(offset) + n > 0x1000 + sizeof memory) return false;
    std::memcpy(memory + (offset - 0x1000), in, n);
    return true;
}

int read_record(trace_source&, int32_t n, trace_record& out, uint32_t) {
    if (n < 0 || n > 64) return trr_no_access;
    trace_record_clear(out);
    out.cycle = n % 3 ? tcy_write : tcy_fetch;
    out.status = uint8_t(n << 4);
    out.address.offset = 0x1000 + uint32_t(n) * 4;
    out.size = uint8_t(n % 5);
    out.data[0] = uint8_t(n);
    out.data_present = 1;
    return trr_ok;
}

void each_symbol(void*, const char*, const char*, void (*each)(void*, const char*, uint32_t), void* data) {
    each(data, "main", 0x1000);
    each(data, "a_much_longer_symbol_name", 0x1100);
}

void be32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// Code as the text image of a file: data at 0x10000 (64 bytes, a few
// texts), the heap 4 KB above.
std::vector<uint8_t> wrap_code(const uint8_t* code, size_t size) {
    size = std::min<size_t>(size, 0x8000);
    std::vector<uint8_t> b = {'K', 'S', 'X', 'M', 0, '0', '0', '3'};
    b.resize(72, 0);
    const char* tags[] = {"tl", "dl", "ep", "hs"};
    b.insert(b.end(), tags[0], tags[0] + 2);
    be32(b, uint32_t(size));
    b.insert(b.end(), tags[1], tags[1] + 2);
    be32(b, 64);
    b.push_back(0);
    b.push_back(0);
    be32(b, 0x10000);
    b.insert(b.end(), tags[2], tags[2] + 2);
    be32(b, 0);
    b.insert(b.end(), tags[3], tags[3] + 2);
    be32(b, 0x11000);
    b.push_back(0);
    b.push_back(0);
    b.insert(b.end(), {'T', 'E', 'X', 'T'});
    b.insert(b.end(), code, code + size);
    b.insert(b.end(), {'D', 'A', 'T', 'A'});
    const char text[64] = "%d %x %5d %s %16x\n%c%S";
    b.insert(b.end(), text, text + 64);
    b.insert(b.end(), {'K', 'S', 'X', 'E'});
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ksx::test::fuzz_with<ksx::test::core_test>([&](ksx::test::core_test&) {
        for (size_t i = 0; i < sizeof memory; ++i) memory[i] = uint8_t(i * 7);
        task_state t;
        t.platform.read = read;
        t.platform.write = write;
        expr_function_record rows[1] = {};
        t.functions = rows;
        extension_state e;
        e.tasks = &t;
        e.platform.symbol_walk = each_symbol;
        e.interp.timeout_ms = 300;
        e.interp.services.ticks = [](void*) { return ++clock_ms; };
        t.extension = extension_task_interface(e);
        std::vector<uint8_t> file(data, data + size);
        if (size < 5 || std::memcmp(data, "KSXM", 5) != 0) file = wrap_code(data, size);
        try {
            extension_load_bytes(e, file, nullptr, 0);
        } catch (const command_abort&) {
        }
        if (!e.loaded) {
            extension_reset(e);
            return;
        }
        trace_source source;
        source.read_record = read_record;
        try {
            uint32_t list[task_list_max], w[4], address = 0;
            std::vector<uint32_t> a, b;
            std::vector<task_register> regs;
            task_list(t, list);
            task_name_of_id(t, 0x1100);
            extension_task_stack(e, w, 0x1100);
            extension_task_context(e, 0x1100, &regs);
            extension_magic_info(e, &address);
            extension_space_id_info(e, &address);
            extension_translation_list(e, &a, &b);
            extension_space_page_list(e, 1, &a, &b);
            extension_call(e, 0x1100);
            extension_task_trace_id(e, 0x1100);
            extension_task_by_id(e, 2);
            extension_stackex_init(e, list);
            std::vector<uint8_t> image;
            extension_stackex_task(e, w, 1, 2, image);
            extension_modules(e, 0);
            ext_module_info info;
            if (e.modules_table.size() > 2) extension_module_info(e, e.modules_table[0], &info);
            extension_modules_changed(e);
            ext_analysis an;
            uint32_t out = 0, magic = 0, state = 0, stat[4] = {};
            extension_analyzer_list_init(e, an);
            extension_analyzer_list_record(e, an, 2, &source, &out);
            ext_output column;
            extension_analyzer_list_column(e, an, 2, &source, 1, 2, &column);
            extension_analyzer_stat_init(e, an, stat);
            extension_analyzer_stat_record(e, an, 3, &source, &out);
            extension_task_state_init(e, an);
            extension_task_state_record(e, an, 4, &source, &magic, &state);
            for (size_t i = 0; i < e.functions.size(); ++i) {
                expr_value r;
                int64_t numbers[2] = {0x1100, 2};
                char text[] = "magic";
                void* args[5] = {};
                for (int k = 0; k < 2; ++k)
                    args[k] = (e.functions[i].descriptor[k] & 0xf) == ty_string ? static_cast<void*>(text)
                                                                              : static_cast<void*>(&numbers[k]);
                extension_function_call(e, int(i), &r, args);
            }
            // Every command hook as a window draw: the output and field services.
            for (const ext_command_def& c : e.commands) {
                ext_window_view v;
                v.e = &e;
                v.generation = e.generation;
                v.draw_hook = c.hook;
                extension_data_snapshot(e, v.call);
                ext_output o;
                o.last_line = 40;
                extension_window_draw_lines(v, o);
                for (size_t f = 0; f < v.fields.size() && f < 4; ++f) extension_field_select(v, int(f));
                extension_window_close_view(v);
            }
        } catch (const command_abort&) {
            // A user error or an argument error raised by the code.
        }
        extension_reset(e);
    });
    return 0;
}
