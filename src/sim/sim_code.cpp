// The cache of decoded code pages.
#include "sim/sim_code.h"

#include <new>

#include "sim/sim_core.h"

namespace ksx {

namespace {

void listener(void* owner, uint32_t address, uint32_t length) {
    sim_code_written(*static_cast<sim_code_cache*>(owner), address, length);
}

void clear_records(sim_code_cache& c, sim_code_page& p, uint32_t key, bool vle) {
    sim_jit_page_cleared(c, p, key);
    delete[] p.vle_ops;
    p.vle_ops = nullptr;
    if (vle)
        for (sim_decoded_insn& d : p.insn) d.exec = nullptr;
    else
        sim_ops_clear(p.ops, key << 16);
}

}  // namespace

sim_code_page* sim_code_page_make(sim_core& core, uint32_t key, const uint8_t* source, bool vle) {
    sim_code_cache& c = core.code;
    const sim_model_services& m = core.services.models;
    if (c.models != m.context) {
        // Another simulated target: what was decoded belongs to the old one.
        sim_code_forget(core);
        c.models = m.context;
        m.set_code_listener(m.context, listener, &c);
    }
    if (!c.pages) {
        c.pages = new (std::nothrow) sim_code_page*[0x10000]();
        c.used = new (std::nothrow) uint32_t[0x10000];
        if (!c.pages || !c.used) return nullptr;
    }
    sim_code_page*& p = c.pages[key];
    if (!p) {
        p = new (std::nothrow) sim_code_page;
        if (!p) return nullptr;
        p->compiled_any = false;
        p->vle_ops = nullptr;
        c.used[c.used_count++] = key;
    }
    // Watched (again) on every make: a page is made anew when its direct
    // pointer changed, which may follow a rebuilt bus.
    m.watch_code(m.context, key, true);
    m.set_code_listener(m.context, listener, &c);
    clear_records(c, *p, key, vle);
    p->source = source;
    p->vle = vle;
    return p;
}

void sim_code_forget(sim_core& core) {
    sim_code_cache& c = core.code;
    const sim_model_services& m = core.services.models;
    for (uint32_t i = 0; i < c.used_count; ++i) {
        const uint32_t key = c.used[i];
        delete[] c.pages[key]->vle_ops;
        delete c.pages[key];
        c.pages[key] = nullptr;
        if (c.models == m.context) m.watch_code(m.context, key, false);
    }
    c.used_count = 0;
    sim_jit_forget_all(c);
    // The next page made registers the listener again (the target may be a
    // new one at the old one's address).
    c.models = nullptr;
}

void sim_code_written(sim_code_cache& c, uint32_t address, uint32_t length) {
    if (!c.pages || length == 0) return;
    const uint64_t end = uint64_t(address) + length;  // one past the last byte
    // From the halfword before: a 32-bit VLE instruction that starts there
    // ends in the bytes written.
    const uint64_t first = address >= 2 ? (address - 2) & ~1u : 0;
    for (uint64_t a = first; a < end; a += 2) {
        sim_code_page* p = c.pages[uint32_t(a >> 16) & 0xFFFF];
        if (!p) {
            a = (a | 0xFFFF) - 1;  // on to the next page
            continue;
        }
        if (p->vle) {
            const uint32_t half = (a & 0xFFFF) >> 1;
            p->insn[half].exec = nullptr;
            if (p->vle_ops) p->vle_ops[half].d = 0;  // a block may start there again
            if (p->compiled_any && ((p->compiled[half >> 6] >> (half & 63)) & 1))
                sim_jit_covered_written(c, *p, uint32_t(a >> 16) & 0xFFFF, half);
        } else {
            const uint32_t word = (a & 0xFFFF) >> 2;
            sim_op_forget(p->ops[word]);
            if (p->compiled_any && ((p->compiled[word >> 6] >> (word & 63)) & 1))
                sim_jit_covered_written(c, *p, uint32_t(a >> 16) & 0xFFFF, word);
        }
    }
}

}  // namespace ksx
