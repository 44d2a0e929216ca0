/*
 * Keeps target memory on the host in two ways that share one memory_cache. Bytes from blocks
 * marked map_update_once go into a tree of 256-byte pages keyed by translated address, where they
 * stay until invalidated; reads take what is there and fetch only the gaps from the target.
 * Separately, whole lines are read ahead, keyed by the address as the caller passed it, and expire
 * after a short time. A write must go through the write invalidation, which drops the touched
 * parts of both. The tree's memory comes from a pool of chunks that is released only as a whole.
 */
#include "data/memory_cache.h"

#include <algorithm>
#include <cstring>

#include "core/message.h"
#include "data/memory_map.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "debug/vm_memory.h"

namespace ksx {
namespace {

// Each tree level and the page itself consume 8 bits of the offset, so this is the fan-out of a
// table as well as the number of bytes in a page.
constexpr uint32_t table_entries = 256;

// --- the pool ---------------------------------------------------------------------------

void* pool_alloc(memory_cache& c, uint32_t size) {
    // Rounding to 8 keeps the next allocation aligned for the pointers in a table; 13 bytes take
    // 16.
    size = (size + 7) & ~7u;
    if (c.chunk_used + size > cache_pool_chunk) {
        if (c.chunks.size() >= c.chunk_limit) raise_memory_overflow();
        c.chunks.push_back(std::make_unique<uint8_t[]>(cache_pool_chunk));
        c.chunk_used = 0;
    }
    uint8_t* p = c.chunks.back().get() + c.chunk_used;
    c.chunk_used += size;
    // The tree relies on zeroed memory: null entries mean "no table or page yet", and zero states
    // mean "byte not cached".
    std::memset(p, 0, size);
    return p;
}

void pool_free(memory_cache& c) {
    c.chunks.clear();
    // Marking the chunk as full makes the next allocation add a chunk before it touches
    // chunks.back(), which would be invalid on the empty list. The roots point into the pool, so
    // they have to go too.
    c.chunk_used = cache_pool_chunk;
    c.roots.clear();
}

// --- the tree ---------------------------------------------------------------------------

void** new_table(memory_cache& c) { return static_cast<void**>(pool_alloc(c, table_entries * sizeof(void*))); }

// The page of the space and offset; null when it is not there and create is
// off.
cache_page* page_of(memory_cache& c, uint32_t cls, uint32_t offset, bool create) {
    // Only the space bits select the root, so classes that differ in other bits share their pages.
    const uint32_t space = cls & map_class_space;
    void** root = nullptr;
    for (const memory_cache::root& r : c.roots)
        if (r.space == space) root = r.table;
    if (!root) {
        if (!create) return nullptr;
        root = new_table(c);
        c.roots.push_back({space, root});
    }
    void** level = root;
    // Two table levels below the root, then the page. Offset 0x12345678 goes through root entry
    // 0x12, then 0x34, then page entry 0x56; the byte is 0x78 within the page.
    for (int shift = 24; shift >= 16; shift -= 8) {
        void*& next = level[(offset >> shift) & 0xFF];
        if (!next) {
            if (!create) return nullptr;
            next = new_table(c);
        }
        level = static_cast<void**>(next);
    }
    void*& page = level[(offset >> 8) & 0xFF];
    if (!page) {
        if (!create) return nullptr;
        page = pool_alloc(c, sizeof(cache_page));
    }
    return static_cast<cache_page*>(page);
}

// Calls fn(page or null, first index in the page, count, done) for each
// page-sized piece of the range.
template <typename F>
void walk_pages(memory_cache& c, const address_value& a, uint32_t length, bool create, F fn) {
    // Offset 0x10F0 with length 0x120 gives pieces of 0x10, 0x100 and 0x10 bytes, with done at 0,
    // 0x10 and 0x110.
    uint32_t done = 0;
    while (done < length) {
        const uint32_t offset = a.offset + done;
        const uint32_t index = offset & 0xFF;
        const uint32_t n = std::min(length - done, table_entries - index);
        fn(page_of(c, a.mode, offset, create), index, n, done);
        done += n;
        if (offset + n == 0) break;  // wrapped at the end of the space
    }
}

uint32_t next_random(memory_cache& c) {
    c.random = c.random * 1103515245u + 12345u;
    return (c.random >> 16) & 0x7FFF;
}

address_value translated(debugger_state& d, const address_value& a, uint32_t* length) {
    address_value t = a;
    if (d.memory.services.mmu_on(d)) d.memory.services.mmu_translate(d, t, length);
    return t;
}

// The sums are made in 64 bits so that a range ending at the top of the space, such as 0xFFFFFFF0
// plus 0x10, does not wrap to 0 and miss its overlap.
bool overlaps(uint32_t a, uint32_t an, uint32_t b, uint32_t bn) {
    return uint64_t(a) < uint64_t(b) + bn && uint64_t(b) < uint64_t(a) + an;
}

}  // namespace

bool mem_cache_class_cacheable(uint32_t cls) {
    switch (cls & map_class_space) {
        case 0x10000u:
        case 0x20000u:
        case 0x810000u:
        case 0x820000u:
        case 0x8C0000u: return false;
        default: return true;
    }
}

// --- the byte cache -------------------------------------------------------------------------

void mem_cache_store(debugger_state& d, memory_cache& c, memory_map& m, const address_value& a, const uint8_t* data,
                     uint32_t length) {
    if (!c.byte_cache_enabled || length == 0 || !mem_cache_class_cacheable(a.mode)) return;
    uint32_t n = length;
    const address_value t = translated(d, a, &n);
    uint32_t left = 0;
    const uint32_t first_attr = map_lookup_block(m, t, &left, nullptr);
    // Quick exit when a single block covers the whole range and does not ask for caching;
    // otherwise the range is walked block by block, since attributes can change inside it.
    if (!(first_attr & map_update_once) && left >= length) return;
    uint32_t done = 0;
    while (done < length) {
        address_value at = t;
        at.offset += done;
        const uint32_t attr = map_lookup_block(m, at, &left, nullptr);
        // A block length of 0 takes the rest of the range as one piece, so the loop is sure to
        // advance.
        const uint32_t piece = std::min(length - done, left ? left : length - done);
        if (attr & map_update_once) {
            // Constant memory is stored as kept, which lets it survive mem_cache_invalidate; other
            // bytes are dropped there.
            const uint8_t state = (attr & map_const) ? cbs_kept : cbs_cached;
            walk_pages(c, at, piece, true, [&](cache_page* p, uint32_t index, uint32_t count, uint32_t off) {
                std::memcpy(p->data + index, data + done + off, count);
                std::memset(p->state + index, state, count);
            });
        }
        done += piece;
    }
}

// Returns 0 with `out` untouched when no byte is cached, and the caller then has to read the range
// itself. Otherwise the result is link_result_done, or that of the first gap read that failed,
// with `out` possibly filled in part.
int mem_cache_lookup_read(debugger_state& d, memory_cache& c, memory_map& m, const address_value& a, uint8_t* out,
                          uint32_t length, int width) {
    (void)m;
    if (!c.byte_cache_enabled || c.roots.empty() || length == 0 || !mem_cache_class_cacheable(a.mode)) return 0;
    uint32_t n = length;
    const address_value t = translated(d, a, &n);
    // Which bytes are cached: one state per byte of the range.
    std::vector<uint8_t> state(length, 0);
    bool any = false;
    walk_pages(c, t, length, false, [&](cache_page* p, uint32_t index, uint32_t count, uint32_t off) {
        if (!p) return;
        for (uint32_t i = 0; i < count; ++i) {
            state[off + i] = p->state[index + i] != cbs_none;
            if (state[off + i]) out[off + i] = p->data[index + i];
        }
        any = any || std::any_of(p->state + index, p->state + index + count, [](uint8_t s) { return s != 0; });
    });
    if (!any) return 0;
    // The runs of bytes not cached come from the target.
    uint32_t i = 0;
    // With 8 bytes asked for and bytes 2 to 4 cached, the target is read twice: bytes 0 to 1 and 5
    // to 7. These reads use the caller's address, not the translated one that keys the pages.
    while (i < length) {
        if (state[i]) {
            ++i;
            continue;
        }
        uint32_t j = i;
        while (j < length && !state[j]) ++j;
        address_value at = a;
        at.offset += i;
        if (link_request* failed = mem_read_and_cache(d, at, j - i, width, out + i)) return link_result(*failed);
        i = j;
    }
    return link_result_done;
}

void mem_cache_write_invalidate(debugger_state& d, memory_cache& c, const address_value& a, uint32_t length) {
    if (length == 0) return;
    // Lines overlapping the write are dropped, whatever their class (two
    // classes may name the same memory).
    c.lines.erase(std::remove_if(c.lines.begin(), c.lines.end(),
                                 [&](const cache_line& l) {
                                     return overlaps(l.offset, cache_line_size, a.offset, length);
                                 }),
                  c.lines.end());
    // The lines are already dropped at this point, so a write reaches them even when the byte
    // cache is off or its class is not cacheable.
    if (!c.byte_cache_enabled || c.roots.empty() || !mem_cache_class_cacheable(a.mode)) return;
    uint32_t n = length;
    const address_value t = translated(d, a, &n);
    walk_pages(c, t, length, false, [&](cache_page* p, uint32_t index, uint32_t count, uint32_t) {
        // Kept bytes are cleared as well, since a write makes even constant memory stale.
        if (p) std::memset(p->state + index, cbs_none, count);
    });
}

void mem_cache_invalidate(memory_cache& c) {
    c.lines.clear();
    bool kept = false;
    // Every page: states other than "kept" are cleared.
    for (const memory_cache::root& r : c.roots)
        for (uint32_t i = 0; i < table_entries; ++i) {
            auto** l2 = static_cast<void**>(r.table[i]);
            if (!l2) continue;
            for (uint32_t j = 0; j < table_entries; ++j) {
                auto** l3 = static_cast<void**>(l2[j]);
                if (!l3) continue;
                for (uint32_t k = 0; k < table_entries; ++k) {
                    auto* p = static_cast<cache_page*>(l3[k]);
                    if (!p) continue;
                    for (uint8_t& s : p->state) {
                        if (s == cbs_kept) kept = true;
                        else s = cbs_none;
                    }
                }
            }
        }
    // Pages stay allocated as long as one kept byte remains anywhere; without any, the whole tree
    // goes back at once.
    if (!kept) pool_free(c);
}

// Unlike mem_cache_invalidate, this also discards kept bytes.
void mem_cache_reset(memory_cache& c) {
    c.lines.clear();
    c.replacement = 0;
    pool_free(c);
}

uint32_t mem_cache_bytes_cached(const memory_cache& c, const address_value& a, uint32_t length) {
    uint32_t count = 0;
    // The cast is needed only for the shared walker: with create off it neither allocates nor
    // changes a page. The address is used untranslated, so it must be the one the bytes are stored
    // under.
    auto& cache = const_cast<memory_cache&>(c);
    walk_pages(cache, a, length, false, [&](cache_page* p, uint32_t index, uint32_t n, uint32_t) {
        if (p) count += uint32_t(std::count_if(p->state + index, p->state + index + n, [](uint8_t s) { return s; }));
    });
    return count;
}

// --- the line cache -------------------------------------------------------------------------

int line_cache_read(debugger_state& d, memory_cache& c, const address_value& a, uint8_t* buffer, uint32_t length) {
    if (c.direct_read) return mem_read_block(d, a, buffer, length);
    const uint32_t now = d.services.ticks_ms();
    uint32_t done = 0;
    while (done < length) {
        const uint32_t offset = a.offset + done;
        // The mask works only while cache_line_size is a power of two.
        const uint32_t base = offset & ~(cache_line_size - 1);
        const uint32_t index = offset - base;
        const uint32_t n = std::min(length - done, cache_line_size - index);
        cache_line* line = nullptr;
        // The signed difference keeps expiry right when the tick counter wraps: expiry 0x10 at
        // tick 0xFFFFFFF0 still leaves 0x20 ms.
        for (cache_line& l : c.lines)
            if (l.offset == base && l.cls == a.mode && int32_t(l.expiry - now) > 0) {
                line = &l;
                break;
            }
        if (!line) {
            if (c.lines.size() < cache_line_count) {
                c.lines.emplace_back();
                line = &c.lines.back();
            } else {
                // Once all lines are in use they are overwritten in turn, whether or not they have
                // expired.
                line = &c.lines[c.replacement++ % cache_line_count];
            }
            line->offset = base;
            line->cls = a.mode;
            address_value at = a;
            at.offset = base;
            // The result is stored with the line, so a failed read is remembered too and repeated
            // to callers until the line expires, without another target access.
            line->result = uint8_t(mem_read_block(d, at, line->data, cache_line_size));
            // The time is taken again after the read so that a slow link does not use up the
            // line's life. The random part keeps lines filled together from expiring together.
            line->expiry = d.services.ticks_ms() + cache_line_life_ms + next_random(c) % cache_line_life_spread;
        }
        if (line->result != link_result_done) return line->result;
        std::memcpy(buffer + done, line->data + index, n);
        done += n;
        if (offset + n == 0) break;
    }
    return link_result_done;
}

namespace {

// Width is at most 8, the size of the local buffer. The value is built from its most significant
// byte down: bytes 12 34 give 0x3412 on a little-endian target and 0x1234 on a big-endian one.
int read_value(debugger_state& d, memory_cache& c, const address_value& a, int width, uint64_t* out) {
    uint8_t bytes[8];
    const int result = line_cache_read(d, c, a, bytes, uint32_t(width));
    if (result != link_result_done) return result;
    uint64_t v = 0;
    const bool little = target_byte_order(d) != 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | bytes[little ? width - 1 - i : i];
    *out = v;
    return result;
}

}  // namespace

namespace {
// The 1- to 4-byte reads: the value of read_value in 32 bits.
int read_narrow(debugger_state& d, memory_cache& c, const address_value& a, int width, uint32_t* out) {
    // Stays 0 when the read fails, so the narrow reads then store 0, whereas the 64-bit read
    // leaves its output unchanged.
    uint64_t v = 0;
    const int r = read_value(d, c, a, width, &v);
    *out = uint32_t(v);
    return r;
}
}  // namespace

int line_cache_read_u8(debugger_state& d, memory_cache& c, const address_value& a, uint32_t* out) {
    return read_narrow(d, c, a, 1, out);
}
int line_cache_read_u16(debugger_state& d, memory_cache& c, const address_value& a, uint32_t* out) {
    return read_narrow(d, c, a, 2, out);
}
int line_cache_read_u24(debugger_state& d, memory_cache& c, const address_value& a, uint32_t* out) {
    return read_narrow(d, c, a, 3, out);
}
// Goes through the line cache like its neighbours, despite the different prefix.
int mem_cache_read_u32(debugger_state& d, memory_cache& c, const address_value& a, uint32_t* out) {
    return read_narrow(d, c, a, 4, out);
}
int line_cache_read_u64(debugger_state& d, memory_cache& c, const address_value& a, uint64_t* out) {
    return read_value(d, c, a, 8, out);
}

int line_cache_read_translated(debugger_state& d, memory_cache& c, memory_map& m, const address_value& a,
                               uint8_t* buffer, uint32_t length) {
    uint32_t n = length;
    address_value t = a;
    if (d.memory.services.mmu_on(d) && !d.memory.services.mmu_translate(d, t, &n))
        return emu_set_error(d, emu_err_bus_error);
    // Volatile memory is refused before any target access; the error carries the caller's address
    // rather than the translated one.
    if (map_is_volatile(m, t)) {
        emu_set_error_at(d, emu_err_no_memory, a);
        return emu_err_no_memory;
    }
    // Widens the read to whole 4-byte words, which matters when direct_read bypasses the lines.
    // Offset 0x1003 with length 2 reads 8 bytes from 0x1000 and copies out bytes 3 and 4.
    const uint32_t shift = t.offset & 3;
    address_value start = t;
    start.offset -= shift;
    std::vector<uint8_t> words((shift + length + 3) & ~3u);
    const int result = line_cache_read(d, c, start, words.data(), uint32_t(words.size()));
    if (result == link_result_done) std::memcpy(buffer, words.data() + shift, length);
    return result;
}

void line_cache_to_vm(debugger_state& d, memory_cache& c) {
    for (const cache_line& l : c.lines) {
        address_value a{};
        a.offset = l.offset;
        a.mode = l.cls;
        uint32_t n = cache_line_size;
        const address_value t = translated(d, a, &n);
        uint32_t count = 0;
        vm_memory_page(d.vm, t.offset, cache_line_size, &count, true);
    }
}

}  // namespace ksx
