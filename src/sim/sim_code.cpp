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
    p->small = false;
    if (real_key != key) c.aliased = true;
    return p;
}

void sim_code_forget(sim_core& core) {
    sim_code_cache& c = core.code;
    const sim_model_services& m = core.services.models;
    for (uint32_t i = 0; i < c.used_count; ++i) {
        const uint32_t key = c.used[i];
        const sim_code_page* p = c.pages[key];
        if (c.models == m.context) {
            m.watch_code(m.context, key, false);
            if (p->small) {
                for (const uint32_t real : p->part_real)
                    if (real != sim_code_page::no_part) m.watch_code(m.context, real >> 4, false);
            } else {
                m.watch_code(m.context, p->real_key, false);
            }
        }
        delete[] p->vle_ops;
        delete p;
        c.pages[key] = nullptr;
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
            if (!p->small) continue;
            // A small page: its parts made from that real page.
            for (uint32_t part = 0; part < sim_code_page::parts; ++part) {
                const uint32_t real = p->part_real[part];
                if (!p->part_source[part] || real >> 4 != real_key) continue;
                const uint32_t low = (real & 15) << 12, high = low + 0x1000;
                const uint32_t a = from > low ? from : low, b = to < high ? to : high;
                if (a < b) forget_written(c, *p, key, (part << 12) + (a - low), (part << 12) + (b - low));
            }
        }
    }
}

sim_code_page* sim_code_small_page(sim_core& core, uint32_t pc, uint32_t* real_key) {
    sim_code_cache& c = core.code;
    const sim_fast_page* const pages = core.services.models.fast.pages;
    const uint32_t key = pc >> 16, at = (pc >> 12) & 15;
    const uint32_t generation = core.cache.tlb.generation, space = sim_tlb440_fetch_space(core);
    sim_code_page* p = sim_code_page_of(c, key);
    if (p && p->small && p->checked_generation == generation && p->checked_space == space) {
        // The parts as they were checked, while every direct pointer and
        // wait they were made for stands.
        const uint32_t real = p->part_real[at];
        if (real == sim_code_page::no_part) return nullptr;
        bool same = p->part_source[at] != nullptr;
        for (uint32_t k = 0; same && k < p->real_count; ++k) {
            const sim_fast_page& f = pages[p->real_keys[k]];
            same = f.read == p->real_reads[k] && f.read_wait == p->checked_wait;
        }
        if (same) {
            *real_key = real >> 4;
            return p;
        }
        if (!pages[real >> 4].read) return nullptr;
    }
    // Checked again (or made) part by part.
    uint32_t real = 0;
    if (!sim_tlb440_code_part(core, pc, &real) || !pages[real >> 4].read) return nullptr;
    const uint64_t wait = pages[real >> 4].read_wait;
    if (!p || !p->small) {
        p = sim_code_page_make(core, key, nullptr, false, key);
        if (!p) return nullptr;
        p->small = true;
        p->real_key = sim_code_no_real_key;
        for (uint32_t part = 0; part < sim_code_page::parts; ++part) {
            p->part_real[part] = sim_code_page::no_part;
            p->part_source[part] = nullptr;
        }
        c.aliased = true;
    }
    const sim_model_services& m = core.services.models;
    // (A part mapped elsewhere is no code that rewrote itself.)
    const bool running = c.running;
    c.running = false;
    p->real_count = 0;
    for (uint32_t part = 0; part < sim_code_page::parts; ++part) {
        uint32_t part_real = 0;
        const uint8_t* source = nullptr;
        if (sim_tlb440_code_part(core, (key << 16) | (part << 12), &part_real)) {
            const sim_fast_page& f = pages[part_real >> 4];
            if (f.read && f.read_wait == wait) source = f.read + ((part_real & 15) << 12);
        } else {
            part_real = sim_code_page::no_part;
        }
        if (source) {
            // (Its real page among those looked at before each walk.)
            uint32_t k = 0;
            while (k < p->real_count && p->real_keys[k] != part_real >> 4) ++k;
            if (k == p->real_count) {
                p->real_keys[k] = part_real >> 4;
                p->real_reads[k] = pages[part_real >> 4].read;
                ++p->real_count;
            }
        }
        if (part_real == p->part_real[part] && source == p->part_source[part]) continue;
        if (p->part_source[part]) forget_written(c, *p, key, part << 12, (part + 1) << 12);
        p->part_real[part] = part_real;
        p->part_source[part] = source;
        if (source) m.watch_code(m.context, part_real >> 4, true);
    }
    c.running = running;
    p->checked_wait = wait;
    p->checked_generation = generation;
    p->checked_space = space;
    *real_key = real >> 4;
    return p->part_source[at] ? p : nullptr;
}

}  // namespace ksx
