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
    return sim_code_page_make(core, key, source, vle, key);
}

sim_code_page* sim_code_page_make(sim_core& core, uint32_t key, const uint8_t* source, bool vle, uint32_t real_key) {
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
    m.watch_code(m.context, real_key, true);
    m.set_code_listener(m.context, listener, &c);
    clear_records(c, *p, key, vle);
    p->source = source;
    p->real_key = real_key;
    p->vle = vle;
    if (real_key != key) c.aliased = true;
    return p;
}

void sim_code_forget(sim_core& core) {
    sim_code_cache& c = core.code;
    const sim_model_services& m = core.services.models;
    for (uint32_t i = 0; i < c.used_count; ++i) {
        const uint32_t key = c.used[i];
        const uint32_t real_key = c.pages[key]->real_key;
        delete[] c.pages[key]->vle_ops;
        delete c.pages[key];
        c.pages[key] = nullptr;
        if (c.models == m.context) {
            m.watch_code(m.context, key, false);
            m.watch_code(m.context, real_key, false);
        }
    }
    c.used_count = 0;
    c.aliased = false;
    sim_jit_forget_all(c);
    // The next page made registers the listener again (the target may be a
    // new one at the old one's address).
    c.models = nullptr;
}

namespace {

// Forgets the records of page p (of key) at the page offsets first ..
// end - 1 (halfwords from first, which is even).
void forget_written(sim_code_cache& c, sim_code_page& p, uint32_t key, uint32_t first, uint32_t end) {
    for (uint32_t a = first; a < end; a += 2) {
        if (p.vle) {
            const uint32_t half = a >> 1;
            p.insn[half].exec = nullptr;
            if (p.vle_ops) p.vle_ops[half].d = 0;  // a block may start there again
            if (p.compiled_any && ((p.compiled[half >> 6] >> (half & 63)) & 1))
                sim_jit_covered_written(c, p, key, half);
        } else {
            const uint32_t word = a >> 2;
            sim_op_forget(p.ops[word]);
            if (p.compiled_any && ((p.compiled[word >> 6] >> (word & 63)) & 1))
                sim_jit_covered_written(c, p, key, word);
        }
    }
}

}  // namespace

void sim_code_written(sim_code_cache& c, uint32_t address, uint32_t length) {
    if (!c.pages || length == 0) return;
    const uint64_t end = uint64_t(address) + length;  // one past the last byte
    // From the halfword before: a 32-bit VLE instruction that starts there
    // ends in the bytes written.
    const uint64_t first = address >= 2 ? (address - 2) & ~1u : 0;
    // Page by page of the real addresses written: the records of the page
    // of the same key made from it, and those of the pages the PPC440's
    // TLB mapped there.
    for (uint64_t page = first >> 16; page <= (end - 1) >> 16; ++page) {
        const uint32_t real_key = uint32_t(page) & 0xFFFF;
        const uint32_t from = page == first >> 16 ? uint32_t(first & 0xFFFF) : 0;
        const uint32_t to = page == (end - 1) >> 16 ? uint32_t(((end - 1) & 0xFFFF) + 1) : 0x10000;
        if (sim_code_page* p = c.pages[real_key]; p && p->real_key == real_key)
            forget_written(c, *p, real_key, from, to);
        if (!c.aliased) continue;
        for (uint32_t i = 0; i < c.used_count; ++i) {
            const uint32_t key = c.used[i];
            sim_code_page* p = c.pages[key];
            if (key != real_key && p->real_key == real_key) forget_written(c, *p, key, from, to);
        }
    }
}

}  // namespace ksx
