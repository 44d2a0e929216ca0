// Decoded instructions of the free-running loop, cached per 64 KB page of
// code.
//
// A page of code that the models serve as plain memory (a direct read
// pointer in sim_fast_memory) gets a record per instruction. Classic pages
// have a `sim_op` per word (sim_block.h: handler, fields, address), VLE
// pages a record per halfword with the handler that executes it (the leaf
// handler, past the family tables) and the word (a 16-bit instruction in
// the word's upper half; the length follows from the first halfword); a
// page is decoded for one of the two and made anew when the other runs on
// it. The loops then charge the fetches' time on the direct page and call
// the handler, without a bus fetch or a table walk.
//
// A decoded page is watched on the models' bus: every write that reaches it
// by any path (core stores, debugger writes, program loads, model writes,
// resets) calls the listener, which forgets the records of the bytes
// written, so self-modifying code runs its new instructions. A page whose
// direct read pointer changes (a map rebuild, a relocation, a page made
// real) is decoded anew; a rebuild of the dispatch tables or another set of
// model services forgets every page.
#pragma once
#include <cstdint>

#include "sim/sim_block.h"
#include "sim/sim_insn.h"
#include "sim/sim_jit.h"

namespace ksx {

struct sim_core;

struct sim_decoded_insn {
    sim_exec_fn exec;  // null: not decoded yet (or written since)
    uint32_t word;
};

// The real key of a page whose parts come from several real pages.
inline constexpr uint32_t sim_code_no_real_key = 0x10000;

// Records of a page: one per halfword for VLE code; classic code uses the
// first half, one per word.
inline constexpr uint32_t sim_code_page_records = 0x10000 / 2;

struct sim_code_page {
    const uint8_t* source;  // the direct read pointer the records were made from
    // The real page source is (the page's own key but where the PPC440's
    // TLB maps the effective page elsewhere): writes there reach its records.
    uint32_t real_key;
    bool vle;               // records per halfword of VLE code, else per classic word
    // Classic code of an effective page the PPC440's TLB maps with entries
    // smaller than 64 KB (sim_code_small_page): its records are made 4 KB
    // part by 4 KB part, each from the real 4 KB page the TLB mapped the
    // part to when the page was last checked (source is null, real_key
    // sim_code_no_real_key).
    bool small;
    // The real 4 KB page of each part (real address >> 12; no_part: no
    // entry maps it whole with execute permission) and the direct read
    // pointer of its bytes (null: its records do not run, and the walk
    // ends before them).
    static constexpr uint32_t parts = 16, no_part = 0xFFFFFFFFu;
    uint32_t part_real[parts];
    const uint8_t* part_source[parts];
    // The TLB's generation and fetch space (sim_tlb440_fetch_space) the
    // parts were checked for, the wait of every part with bytes to run,
    // and the real 64 KB pages those come from with their direct read
    // pointers then (each looked at again before a walk).
    uint32_t checked_generation, checked_space;
    uint64_t checked_wait;
    uint32_t real_count;
    uint32_t real_keys[parts];
    const uint8_t* real_reads[parts];
    bool compiled_any;      // some word is covered by a compiled block
    // A bit per word a compiled block covers (per halfword in VLE code:
    // the first halfword of each instruction).
    uint64_t compiled[sim_code_page_records / 64];
    // VLE code with compiled blocks: a record per halfword whose handler is
    // the block that starts there or the end of the walk (sim_jit.h), then
    // the page's end record; null until the page's first block.
    sim_op* vle_ops;
    union {
        sim_decoded_insn insn[sim_code_page_records];  // VLE code
        sim_op ops[sim_code_page_words + 1];           // classic code, then the page's end record
    };
};

// Trivially destructible on purpose: a simulated target destroyed at the
// program's exit may still tell the listener of its pages, after the
// cache's own static lifetime has ended.
struct sim_code_cache {
    sim_code_page** pages = nullptr;  // 65,536 entries, made on first use
    uint32_t* used = nullptr;         // keys of the pages that have records
    uint32_t used_count = 0;
    void* models = nullptr;  // the model services' context the pages are watched on
    bool plain = false;      // classic records hold plain-run handlers (sim_plain.h)
    // The records were made while the instruction cache filled at each
    // fetch: the loop walks them line by line (sim_block.h), and the
    // blocks compiled from them fill the lines they cross (sim_jit.h).
    bool line_fetch = false;
    // The records were made while the core's data accesses went through
    // its data cache: the blocks compiled from them take their loads and
    // stores there (sim_jit.h).
    bool data_cached = false;
    sim_walk walk{};         // the walk of the block loop (sim_block.h)
    sim_code_memory memory = sim_no_code_memory;  // where compiled blocks go (sim_jit.h)
    struct sim_jit_state* jit = nullptr;          // the compiler's blocks and memory, made on first use
    sim_jit_counts jit_counts{};                  // what the compiler did, over every installed memory
    bool running = false;  // within the block loop: a write comes from the running code
    bool aliased = false;  // some page was made from another real page than its own
    // The blocks compiled from now on swap a big-endian access's bytes
    // with bswap even on a host that has movbe (tests run both ways).
    bool jit_plain_swaps = false;
};

// The decoded page of a key, or null.
inline sim_code_page* sim_code_page_of(const sim_code_cache& c, uint32_t key) {
    return c.pages ? c.pages[key] : nullptr;
}

// Makes (or finds) the decoded page of key for a direct read pointer of
// the real page real_key, watching that page on the models' bus; null
// when no page can be made.
sim_code_page* sim_code_page_make(sim_core& core, uint32_t key, const uint8_t* source, bool vle);
sim_code_page* sim_code_page_make(sim_core& core, uint32_t key, const uint8_t* source, bool vle, uint32_t real_key);
// The bytes of a classic page's word at offset: null in a part of a
// small page whose records do not run.
inline const uint8_t* sim_code_page_word(const sim_code_page& p, uint32_t offset) {
    if (!p.small) return p.source + offset;
    const uint8_t* part = p.part_source[offset >> 12];
    return part ? part + (offset & 0xFFF) : nullptr;
}
// The decoded page of the effective page of pc while the PPC440's TLB
// translates and no entry maps that page whole (sim_tlb440_code_page):
// made, or checked again after a write of the TLB or a change of MSR[IS],
// MSR[PR] or PID, part by part (sim_tlb440_code_part), the records of a
// part whose real page or direct pointer changed forgotten. Null when the
// part of pc has no records to run (no entry maps it whole with execute
// permission, or its real page has no direct read pointer): its fetches
// are translated one by one. Parts whose real page is read with another
// wait than pc's have no records to run for the walk. real_key: the real
// 64 KB page of pc's part.
sim_code_page* sim_code_small_page(sim_core& core, uint32_t pc, uint32_t* real_key);
// Forgets every decoded page (and stops watching them).
void sim_code_forget(sim_core& core);
// Forgets the records of the bytes at the real addresses address ..
// address + length - 1, in every page made from them.
void sim_code_written(sim_code_cache& c, uint32_t address, uint32_t length);

}  // namespace ksx
