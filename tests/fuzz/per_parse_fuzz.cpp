// libFuzzer target of the peripheral description compiler: the input is a
// .per file. It is compiled with literal arguments only (every condition
// false, the target big endian), each line also goes through the editor's
// line check, and a compiled description is drawn against a memory that
// answers every read (with a bus error for one address), its trees opened
// and closed, and the edit texts of every field built. Errors end the
// compile with a message key; nothing else may escape.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cpuviews/per_description.h"
#include "cpuviews/per_view.h"

namespace {

using namespace ksx;

int read(void*, uint32_t offset, uint32_t, uint8_t* out, uint32_t length, int) {
    for (uint32_t i = 0; i < length; ++i) out[i] = uint8_t((offset + i) * 37);
    return offset == 0x666 ? 16 : 0;
}
int write(void*, uint32_t, uint32_t, const uint8_t*, uint32_t, int) { return 0; }
int condition(void*, const std::string& text, bool) { return int(text.size() % 3) - 1; }
bool base(void*, const std::string&, uint64_t*, uint32_t*) { return false; }
bool readable(void*, uint32_t, uint32_t, uint32_t) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        try {
            per_check_line(text.substr(start, nl - start), per_default_parse_services);
        } catch (const per_parse_error&) {
        }
        start = nl + 1;
    }
    std::unique_ptr<per_description> d;
    try {
        d = per_parse(text, per_default_parse_services);
    } catch (const per_parse_error& e) {
        if (!e.key || (e.key[0] != '#')) __builtin_trap();
        return 0;
    }
    per_target t;
    t.read = read;
    t.write = write;
    t.condition = condition;
    t.base = base;
    t.map_readable = readable;
    per_view v;
    per_view_attach(v, d.get());
    v.spotlight = true;
    per_view_draw(v, t);
    per_tree_open_all(v);
    v.executed = true;
    per_view_draw(v, t);
    for (size_t i = 0; i + 1 < v.items.size(); ++i) {
        const per_item& it = v.items[i];
        if (per_kind_low(it.kind) != pik_group || (it.kind & pif_tree) || it.first_field < 0) continue;
        for (size_t f = size_t(it.first_field); f < d->fields.size() && d->fields[f].kind != pfk_end; ++f) {
            const per_field& fl = d->fields[f];
            if (fl.kind != pfk_value) continue;
            per_field_info(v, t, int(i), int(f));
            if (fl.op == pco_value) per_edit_command(v, t, int(i), int(f), true);
            if (fl.op == pco_bits) {
                per_set_bitfield_commands(v, t, int(i), int(f), true, 0);
                per_value_menu(*d, int(f));
            }
        }
    }
    per_tree_close_all(v);
    per_view_draw(v, t);
    per_tree_open_path(v, "a,b", nullptr);
    return 0;
}
