/*
 * Translates stretches of compressed code into a table of instruction words with their addresses,
 * and uses it to find where an instruction begins, where decoding can start and how far two
 * addresses lie apart. dis_alloc_tables has to pick the generation first, since the model and the
 * address layout follow from it. A fetch turns the compressed address into a native one, reads the
 * words there and leaves its result in c.table, c.count and c.end. The next fetch overwrites
 * these, so a caller must be done with them before it calls anything that fetches. Separate caches
 * hold translated blocks, found starts and formatted offsets, with use counters as their clocks.
 */
#include "disasm/ccomp.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace ksx {

namespace {

// Returns the error code as well as reporting it, so that callers can write "return fail(c)".
// Without a callback the code is the sole signal.
int fail(const ccomp_state& c) {
    if (c.services.set_error) c.services.set_error(c.services.self, ccomp_error);
    return ccomp_error;
}

// The block slots get their size in dis_alloc_tables when compression is on, so a non-empty vector
// shows that the caches exist.
bool allocated(const ccomp_state& c) { return !c.blocks.empty(); }

// Reads n code words at a native address, first stream bit in bit 31.
int read_words(const ccomp_state& c, ccomp_address key, uint32_t n, std::vector<uint32_t>& out) {
    // The bytes are joined most significant first whatever the host's byte order: 12 34 56 78
    // becomes 0x12345678. A reader result other than 1 goes back to the caller unchanged, and out
    // is then left as it was.
    std::vector<uint8_t> bytes(size_t(n) * 4);
    if (!c.services.read_code) return fail(c);
    const int rc = c.services.read_code(c.services.self, key, bytes.data(), int(bytes.size()));
    if (rc != 1) return rc;
    out.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 | uint32_t(bytes[4 * i + 2]) << 8 |
                 bytes[4 * i + 3];
    return 1;
}

// A missing callback counts as "no symbol", so callers take their fallback path instead of
// failing.
bool symbol_start(ccomp_state& c, ccomp_address a, bool next, uint32_t* start) {
    return c.services.symbol_start && c.services.symbol_start(c.services.self, a, next, start);
}

// Picks the slot to overwrite: the live one with the same key, so that a key does not fill two
// slots, otherwise the one with the lowest stamp. Stamp 0 marks an empty slot, which therefore
// goes before any used one. The vector must not be empty.
template <class T>
T& least_recent(std::vector<T>& slots, uint32_t key_offset, uint32_t key_class) {
    T* best = &slots[0];
    for (T& s : slots) {
        if (s.stamp && s.key_offset == key_offset && s.key_class == key_class) return s;
        if (s.stamp < best->stamp) best = &s;
    }
    return *best;
}

// One model translation of the words from `start` into `out`.
int model_translate(ccomp_state& c, const std::vector<uint32_t>& words, uint32_t key, uint32_t start, uint32_t room,
                    std::vector<ccomp_entry>& out, uint32_t* end, uint8_t class_byte) {
    // At least one element is allocated, so the pointers handed to the model stay usable when room
    // is 0.
    std::vector<vocab_output> raw(std::max<uint32_t>(room, 1));
    std::vector<uint32_t> alternate(std::max<uint32_t>(room, 1));
    uint32_t n = 0;
    cmodel_request r;
    r.code = words.data();
    r.key = key;
    r.start = start;
    r.count = uint32_t(words.size());
    r.out = raw.data();
    r.room = room;
    r.out_count = &n;
    r.end = end;
    r.alternate = alternate.data();
    r.class_byte = class_byte;
    *end = start;
    // With a model of another kind nothing is called: n stays 0, nothing is appended and *end
    // remains at the start position.
    const int s = c.model.kind == 1 || c.model.kind == 0 ? cmodel_translate(c.model, r) : cmodel_fail;
    // Bounded by room as well as by the reported count. Only kind 0 delivers a separate alternate
    // address; otherwise the entry carries its own address twice, so later comparisons can test
    // both fields without asking for the kind.
    for (uint32_t i = 0; i < n && i < room; ++i)
        out.push_back({raw[i].address, c.model.kind == 0 ? alternate[i] : raw[i].address, raw[i].word});
    return s;
}

}  // namespace

// Needed whenever the model changes: a cached block is checked against its start and its code
// words, not against the model, so the same words would otherwise yield the old translation.
void ccomp_clear_caches(ccomp_state& c) {
    for (auto& b : c.blocks) b = ccomp_block_entry{};
    for (auto& s : c.starts) s = ccomp_start_entry{};
    for (auto& o : c.offsets) o = ccomp_offset_entry{};
}

void dis_alloc_tables(ccomp_state& c, bool compression_on, int generation, bool vle, uint32_t first_model,
                      const uint8_t* vocabulary, size_t vocabulary_size) {
    if (!compression_on || generation == 0) {
        c.generation = 0;
        c.step_unit = vle ? 2 : 4;
        return;
    }
    c.generation = generation;
    if (generation == c.built_generation) return;
    c.built_generation = generation;
    c.table.reserve(ccomp_table_max);
    c.blocks.resize(ccomp_block_slots);
    c.starts.resize(ccomp_start_slots);
    c.offsets.resize(ccomp_offset_slots);
    ccomp_clear_caches(c);
    c.step_unit = 1;
    if (generation == 2) {
        cmodel_select(c.model, cmodel_code_vocabulary, vocabulary, vocabulary_size);
        // The shift is the number of position bits below the word number in a compressed address.
        // Here 4 bits leave 16 positions in a word, so 0x1234 is position 4 of word 0x123.
        c.shift = 4;
    } else {
        cmodel_select(c.model, first_model, nullptr, 0);
        // Twelve position bits: 0x5003 is position 3 of word 5.
        c.shift = 12;
    }
}

// Returns 1 when the model accepted the image, and 0 when it did not or when the generation is not
// 2. The caches are emptied in either case once the model has been touched.
int ccomp_load_vocabulary(ccomp_state& c, const uint8_t* image, size_t size) {
    if (c.generation != 2) return 0;
    const int s = cmodel_select(c.model, cmodel_code_vocabulary, image, size);
    c.step_unit = 1;
    c.shift = 4;
    ccomp_clear_caches(c);
    return s == 0 ? 1 : 0;
}

// Gives the native address of the word that holds a; the position bits drop out, so all positions
// in one word share a key. In the second generation 0x1234 gives 0x123 * 4 = 0x48C.
ccomp_address dis_make_cache_key(const ccomp_state& c, ccomp_address a) {
    ccomp_address k;
    if (c.generation == 1) {
        // The low byte of the class supplies native address bits 22-29 and the word number bits
        // 2-21. Byte 1 with offset 0x5003 gives 4 * (0x100000 | 5) = 0x400014.
        const uint32_t byte = a.access_class & 0xFF;
        k.offset = 4 * ((byte << 20) | (a.offset >> 12));
    } else {
        k.offset = (a.offset >> 4) * 4;
    }
    k.access_class = (a.access_class & 0x91100000u) | ccomp_program_class;
    return k;
}

// The reverse of dis_make_cache_key, except that the position has to be supplied. In the first
// generation native 0x400014 gives byte 1, and the shift by 10 pushes that byte out of the 32-bit
// offset, leaving 0x5000. The second generation ignores the position: 0x48C gives 0x1230.
ccomp_address ccomp_from_native(const ccomp_state& c, ccomp_address native, uint32_t position) {
    ccomp_address a;
    uint32_t byte = 0;
    if (c.generation == 1) {
        byte = native.offset >> 22;
        a.offset = ((native.offset & ~3u) << 10) | (position & 0xFFF);
    } else {
        a.offset = (native.offset & ~3u) * 4;
    }
    a.access_class = (native.access_class & 0x91070000u) | ccomp_class | byte;
    return a;
}

// Counts code words, not bytes or positions, and is negative when b lies before a. With a shift of
// 4, 0x1230 to 0x1265 is 0x126 - 0x123 = 3.
int32_t dis_page_distance(const ccomp_state& c, uint32_t a, uint32_t b) {
    return int32_t(b >> c.shift) - int32_t(a >> c.shift);
}

// In bytes: four words for the first generation, two otherwise. Buffers for the breakpoint calls
// must match.
int ccomp_patch_size(const ccomp_state& c) { return c.generation == 1 ? 16 : 8; }

// On success c.table holds c.count entries, at least one, followed by a closing entry that the
// count leaves out. Requests above 256 words are cut to 256, so a caller that needs more has to
// continue from c.end.
int dis_fetch_code_cached(ccomp_state& c, ccomp_address a, uint32_t n) {
    if (!allocated(c) || n == 0) return fail(c);
    const ccomp_address key = dis_make_cache_key(c, a);
    ++c.block_uses;
    n = std::min<uint32_t>(n, 256);
    std::vector<uint32_t> words;
    // The code is read even when a cached block may serve, because the words are what proves that
    // the block still matches memory.
    if (const int rc = read_words(c, key, n, words); rc != 1) return rc;
    c.table.clear();
    // A cached translation of the same code.
    for (ccomp_block_entry& b : c.blocks) {
        // Keyed by the start position, not only by its word: translations
        // from two positions in one word differ.
        if (!b.stamp || b.key_offset != a.offset || b.key_class != a.access_class) continue;
        if (b.words < n && b.words != 256) continue;
        // Only the first n words are compared, so a block cached for 10 words can answer a request
        // for 6. The table may then reach beyond the words asked for.
        if (!std::equal(words.begin(), words.end(), b.code.begin(), b.code.begin() + std::min<size_t>(n, b.code.size())))
            continue;
        if (b.code.size() < n) continue;
        c.table = b.entries;
        c.end = b.end;
        b.stamp = c.block_uses;
        c.count = uint32_t(c.table.size());
        // Blocks in which nothing decoded are cached too, so this failure repeats without a new
        // translation.
        if (c.table.empty()) return fail(c);
        // Closing entry with word 0, added after the count is taken: table[i + 1].address then
        // bounds the last instruction like any other. The cached copy does not contain it.
        c.table.push_back({c.end, c.end, 0});
        return 1;
    }
    // Translate, splitting at the symbols of compressed code.
    std::vector<ccomp_entry> entries;
    uint32_t cur = a.offset, end = a.offset;
    const uint32_t words_end = key.offset + n * 4;
    for (int guard = 0; guard < 4096; ++guard) {
        // One place is held back for the closing entry, and a pass may add at most two entries for
        // each word read.
        const uint32_t left = ccomp_table_max - uint32_t(entries.size()) - 1;
        const uint32_t room = std::min<uint32_t>(left, 2 * n);
        if (room == 0) break;
        std::vector<ccomp_entry> got;
        uint32_t got_end = cur;
        // The status is not looked at; an empty result is what marks a place that does not decode.
        model_translate(c, words, key.offset, cur, room, got, &got_end, uint8_t(a.access_class & 0xFF));
        uint32_t sym = 0;
        // Requiring the symbol to lie beyond cur guarantees that a pass which continues the loop
        // moves forward.
        const bool has_next = symbol_start(c, {cur, a.access_class}, true, &sym) && sym > cur;
        if (!got.empty()) {
            if (has_next && got_end > sym) {
                // Keep what lies before the symbol; an instruction that runs
                // into it is a gap.
                for (size_t i = 0; i < got.size(); ++i) {
                    if (got[i].address >= sym) break;
                    // An instruction's extent is known only from the start of its successor. With
                    // a symbol at 0x120, an entry at 0x118 followed by one at 0x123 overlaps it,
                    // so its word becomes 0 and translation resumes at 0x120.
                    const uint32_t next = i + 1 < got.size() ? got[i + 1].address : got_end;
                    ccomp_entry e = got[i];
                    if (next > sym) e.word = 0;
                    entries.push_back(e);
                }
                cur = end = sym;
                if (dis_make_cache_key(c, {cur, a.access_class}).offset >= words_end) break;
                continue;
            }
            // No symbol was crossed, so this pass finishes the block.
            entries.insert(entries.end(), got.begin(), got.end());
            end = got_end;
            break;
        }
        // With no later symbol to resume at, the block ends with what it has; if that is nothing,
        // the call fails below.
        if (!has_next) break;
        // Nothing decodes here: a gap to the next word boundary or symbol.
        entries.push_back({cur, cur, 0});
        // With a shift of 4, cur 0x123 gives the boundary 0x130; a symbol at 0x12A would come
        // first and be taken instead.
        const uint32_t boundary = ((cur >> c.shift) + 1) << c.shift;
        cur = end = std::min(boundary, sym);
        if (ccomp_table_max - entries.size() <= 21) break;
        if (dis_make_cache_key(c, {cur, a.access_class}).offset >= words_end) break;
    }
    // The address of the first entry cut off becomes the end, so a caller continuing from c.end
    // misses no instruction.
    if (entries.size() > 256) {
        end = entries[256].address;
        entries.resize(256);
    }
    // If the code at this start has changed, its old slot is found by key and overwritten, so the
    // outdated translation does not linger beside the new one.
    ccomp_block_entry& slot = least_recent(c.blocks, a.offset, a.access_class);
    slot.key_offset = a.offset;
    slot.key_class = a.access_class;
    slot.words = n;
    slot.stamp = c.block_uses;
    slot.code = words;
    slot.entries = entries;
    slot.end = end;
    c.table = std::move(entries);
    c.end = end;
    c.count = uint32_t(c.table.size());
    if (c.table.empty()) return fail(c);
    c.table.push_back({end, end, 0});
    return 1;
}

// key is the native address of the words in `in`, while a keeps the position inside them. The
// model reports success as 0, which is turned into the 1 used here.
int ccomp_patch_breakpoint(ccomp_state& c, ccomp_address key, ccomp_address a, const uint32_t in[], uint32_t out[]) {
    if (c.generation == 0 || c.model.kind < 0) return fail(c);
    // The first generation rewrites four words, of which the instruction's
    // streams reach the first two.
    if (c.generation == 1) out[2] = in[2], out[3] = in[3];
    return cmodel_patch_breakpoint(c.model, key.offset, a.offset, in, out) == 0 ? 1 : fail(c);
}

// Same conventions as ccomp_patch_breakpoint; current is updated in place from the saved words.
int ccomp_restore_breakpoint(ccomp_state& c, ccomp_address key, ccomp_address a, uint32_t current[],
                             const uint32_t saved[]) {
    if (c.generation == 0 || c.model.kind < 0) return fail(c);
    return cmodel_restore(c.model, key.offset, a.offset, current, saved) == 0 ? 1 : fail(c);
}

// In the second generation an address already names its instruction. In the first, the block is
// decoded from a and the first entry's alternate address is returned, which replaces c.table as a
// side effect.
int ccomp_instruction_address(ccomp_state& c, ccomp_address a, ccomp_address* out) {
    if (c.generation == 2) {
        *out = a;
        return 1;
    }
    if (c.generation != 1) return fail(c);
    if (const int rc = dis_fetch_code_cached(c, a, 4); rc != 1) return rc;
    *out = {c.table[0].alternate, a.access_class};
    return 1;
}

// Without flag 0x80 the address is native already and only its class is set. With it, flag bits
// 3-6 hold the position: offset 0x48C with flags 0xA0 gives 0x1230 | 4 = 0x1234.
int ccomp_from_trace(ccomp_state& c, ccomp_address* a, uint32_t flags) {
    if (!(flags & 0x80)) {
        a->access_class = ccomp_program_class;
        return 1;
    }
    if (c.generation != 2) return fail(c);
    a->offset = ((a->offset >> 2) << 4) | ((flags >> 3) & 0xF);
    a->access_class = (a->access_class & 0x91070000u) | ccomp_class;
    return 1;
}

// Moves *a back to a place from which decoding should run in step with the code. It tries a nearby
// symbol, then a cached answer, then a search that depends on the generation. rows is a distance
// in code words, and *a stays unchanged on failure.
int ccomp_find_block_start(ccomp_state& c, ccomp_address* a, uint32_t rows) {
    if (!allocated(c)) return fail(c);
    const uint32_t at = a->offset;
    const uint64_t back = uint64_t(rows) << c.shift;
    const uint32_t probe = at > back ? uint32_t(at - back) : 0;
    uint32_t s = 0;
    // The start of the code's symbol when the address lies near it: the
    // symbol at the probe, or, when the probe lies before every symbol of
    // the code, the one that holds the address (a walk from before it would
    // run through bytes that are no code).
    for (const uint32_t from : {probe, at}) {
        // The symbol must lie strictly before the address and less than 512 words back; the sums
        // are 64-bit so that they cannot wrap near the top of the range.
        if (symbol_start(c, {from, a->access_class}, false, &s) && at > s &&
            uint64_t(at) < uint64_t(s) + (uint64_t(512) << c.shift)) {
            a->offset = s;
            return 1;
        }
    }
    const uint64_t back2 = uint64_t(100) << c.shift;
    const uint32_t probe2 = probe > back2 ? uint32_t(probe - back2) : 0;
    const ccomp_address key = dis_make_cache_key(c, {probe2, a->access_class});
    ++c.start_uses;
    std::vector<uint32_t> words;
    // A failed read is not fatal here: it only rules out the cache and the model's search, both of
    // which need the words.
    const bool have_words = read_words(c, key, 55, words) == 1;
    if (have_words) {
        for (ccomp_start_entry& e : c.starts) {
            // The key names a word, not a position, so a cached answer may stem from another
            // address; it is taken only if it does not lie after this one.
            if (e.stamp && e.key_offset == key.offset && e.key_class == a->access_class && e.words > 54 &&
                e.code == words && e.result <= at) {
                e.stamp = c.start_uses;
                a->offset = e.result;
                return 1;
            }
        }
    }
    if (c.generation == 1) {
        // The model's search over the words read; failing that, the start of
        // the code's symbol.
        uint8_t class_byte = 0;
        uint32_t found_offset = 0;
        bool found = false;
        // A find counts only if it is in the same 4 MB native region, which is what the class byte
        // selects, and not beyond the address.
        if (have_words && c.model.kind == 0 && c.model.tables)
            found = gen1_find_block_start(*c.model.tables, c.model.variant, words.data(), uint32_t(words.size()),
                                          key.offset, &class_byte, &found_offset) == 0 &&
                    class_byte == uint8_t(a->access_class & 0xFF) && found_offset <= at;
        if (!found) {
            // The symbol of the code: the one at the probe, or, when the
            // probe lies before it, the one that holds the address.
            if ((!symbol_start(c, {probe, a->access_class}, false, &s) || s > at) &&
                (!symbol_start(c, {at, a->access_class}, false, &s) || s > at))
                return fail(c);
            found_offset = s;
        }
        if (have_words) {
            ccomp_start_entry& slot = least_recent(c.starts, key.offset, a->access_class);
            slot = {key.offset, a->access_class, 55, c.start_uses, found_offset, words};
        }
        a->offset = found_offset;
        return 1;
    }
    if (c.generation != 2) return fail(c);
    // Sixteen positions make one word, so this steps back by rows words: 0x1234 with 2 rows gives
    // 0x1214.
    const uint32_t first = at > 16 * rows ? at - 16 * rows : 0;
    uint32_t result = 0;
    bool found = false;
    // Starting at the wrong position can decode out of step, so the sixteen positions from first
    // are tried in turn. The first whose walk lands exactly on the address wins.
    for (uint32_t e = first; e < first + 16 && e <= at && !found; ++e) {
        uint32_t cur = e;
        // The walk goes block by block through c.end, and stops once it has passed the address or
        // no longer advances.
        for (int guard = 0; guard < 64; ++guard) {
            if (dis_fetch_code_cached(c, {cur, a->access_class}, rows + 2) != 1) break;
            // Gaps have word 0 and do not count as landing on an instruction.
            for (uint32_t i = 0; i < c.count; ++i)
                if (c.table[i].word && (c.table[i].address == at || c.table[i].alternate == at)) found = true;
            if (found || c.end > at || c.end <= cur) break;
            cur = c.end;
        }
        if (found) result = e;
    }
    // No start led to the address. The first candidate is used, or the end of its block if no
    // entry there reaches the address.
    if (!found) {
        result = first;
        if (dis_fetch_code_cached(c, {first, a->access_class}, rows + 2) == 1) {
            bool reaches = false;
            for (uint32_t i = 0; i < c.count; ++i) reaches |= c.table[i].address >= at;
            if (!reaches) result = c.end;
        }
    }
    if (have_words) {
        ccomp_start_entry& slot = least_recent(c.starts, key.offset, a->access_class);
        slot.key_offset = key.offset;
        slot.key_class = a->access_class;
        slot.words = 55;
        slot.stamp = c.start_uses;
        slot.result = result;
        slot.code = words;
    }
    a->offset = result;
    return 1;
}

// Maps an address that may point inside an instruction to that instruction's own address. It
// decodes forward from a symbol less than 256 words back, or else from ccomp_find_block_start, and
// looks the address up in the table.
int dis_resolve_address(ccomp_state& c, ccomp_address a, ccomp_address* out) {
    ccomp_address start = a;
    uint32_t s = 0;
    if (symbol_start(c, a, false, &s) && a.offset >= s && uint64_t(a.offset) < uint64_t(s) + (uint64_t(256) << c.shift)) {
        start.offset = s;
    } else if (const int rc = ccomp_find_block_start(c, &start, 2); rc != 1) {
        return rc;
    }
    const int32_t d = dis_page_distance(c, start.offset, a.offset);
    // Four words beyond the distance leave room for the instruction at the address itself: start
    // 0x1200 and address 0x1234 with a shift of 4 give 3 + 4 = 7 words.
    const uint32_t n = uint32_t(std::clamp<int32_t>(d + 4, 1, 1024));
    if (const int rc = dis_fetch_code_cached(c, start, n); rc != 1) return rc;
    for (uint32_t i = 0; i < c.count; ++i) {
        const ccomp_entry& e = c.table[i];
        if (e.address == a.offset || e.alternate == a.offset) {
            *out = {e.address, a.access_class};
            return 1;
        }
    }
    // Runs only after the exact search has failed for the whole table, so a near entry cannot hide
    // an exact one further on. Near means the same group of four positions: 0x1236 matches an
    // entry at 0x1234, not one at 0x1238.
    for (uint32_t i = 0; i < c.count; ++i) {
        const ccomp_entry& e = c.table[i];
        if ((e.address >> 2) == (a.offset >> 2) || (e.alternate >> 2) == (a.offset >> 2)) {
            *out = {e.address, a.access_class};
            return 1;
        }
    }
    return fail(c);
}

namespace {

// The first generation: the displacement gives the target's word and
// upper-stream position from the branch's decoded (alternate) address;
// the sync marker there gives the lower stream's.
int gen1_target(const ccomp_state& c, ccomp_address decoded, uint32_t word, uint32_t* out,
                const std::function<bool(uint32_t, uint32_t*)>& read) {
    if (c.model.kind != 0 || !c.model.tables) return 0;
    int32_t word_address = 0;
    uint32_t upper_position = 0;
    // The provisional address puts the word address above bit 11 and the upper position above the
    // low five bits: 0x14 and 3 give 0x5000 | 0x60 = 0x5060. It stays in *out even if a later step
    // returns 0.
    gen1_branch_target(uint8_t(decoded.access_class & 0xFF), decoded.offset, word, &word_address, &upper_position);
    *out = (uint32_t(word_address) << 10) | (upper_position << 5);
    uint32_t words[2] = {};
    // A negative word address has no words to read. The refinement takes two consecutive words, so
    // both reads must succeed.
    if (word_address < 0 || !read(uint32_t(word_address), &words[0]) || !read(uint32_t(word_address) + 4, &words[1]))
        return 0;
    uint8_t class_byte = 0;
    uint32_t offset = 0;
    if (gen1_refine_target(*c.model.tables, uint32_t(word_address), upper_position, words, &class_byte, &offset) !=
        gen1_ok)
        return 0;
    *out = offset;
    return 1;
}

}  // namespace

// Returns 1 or 0, not an error code. In the first generation a must be the decoded address, as
// found by ccomp_instruction_address.
int ccomp_branch_target(const ccomp_state& c, ccomp_address a, uint32_t word, uint32_t* out) {
    if (c.generation == 1) {
        // The target's word address is native already, so only the class is converted, with the
        // same masks as in dis_make_cache_key.
        const uint32_t key_class = (a.access_class & 0x91100000u) | ccomp_program_class;
        return gen1_target(c, a, word, out, [&](uint32_t address, uint32_t* w) {
            std::vector<uint32_t> words;
            if (read_words(c, {address, key_class}, 1, words) != 1) return false;
            *w = words[0];
            return true;
        });
    }
    if (c.generation != 2) return 0;
    return cmodel_branch_target(c.model, a.offset, word, out) == 0 ? 1 : 0;
}

// Takes the words from the caller's read function and bypasses the block cache. Unlike
// ccomp_branch_target it accepts the undecoded branch address and decodes one instruction first.
// The second generation does not use read at all.
int ccomp_branch_target_running(const ccomp_state& c, ccomp_address a, uint32_t word, uint32_t* out,
                                uint32_t (*read)(void* context, uint32_t address), void* context) {
    if (c.generation != 1) return ccomp_branch_target(c, a, word, out);
    // The decoded address of the branch (after its sync markers).
    uint32_t words[ccomp_fetch_words];
    const uint32_t key = dis_make_cache_key(c, a).offset;
    for (uint32_t i = 0; i < ccomp_fetch_words; ++i) words[i] = read(context, key + 4 * i);
    vocab_output entries[1] = {};
    uint32_t alternate[1] = {a.offset};
    uint32_t count = 0, end = a.offset;
    cmodel_request r;
    r.code = words;
    r.key = key;
    r.start = a.offset;
    r.count = ccomp_fetch_words;
    r.out = entries;
    r.room = 1;
    r.out_count = &count;
    r.end = &end;
    r.alternate = alternate;
    r.class_byte = uint8_t(a.access_class & 0xFF);
    cmodel_translate(c.model, r);
    // If nothing decodes, the address passed in stands for the decoded one.
    const ccomp_address decoded{count ? alternate[0] : a.offset, a.access_class};
    return gen1_target(c, decoded, word, out, [&](uint32_t address, uint32_t* w) {
        *w = read(context, address);
        return true;
    });
}

// Decodes from words the caller already holds, the first being the word that contains a, without
// touching the caches or c.table. Returns 1 for an instruction, 0 for a breakpoint and ccomp_error
// otherwise; *word and *next are written only with 1.
int ccomp_decode_one(const ccomp_state& c, ccomp_address a, const uint32_t* words, uint32_t n, uint32_t* word,
                     uint32_t* next) {
    if (c.generation == 0 || c.model.kind < 0) return ccomp_error;
    vocab_output out[2] = {};
    uint32_t alternate[2] = {};
    uint32_t count = 0, end = a.offset;
    cmodel_request r;
    r.code = words;
    r.key = dis_make_cache_key(c, a).offset;
    r.start = a.offset;
    r.count = n;
    r.out = out;
    // Room for two entries, because the second one's address tells where the first ends; if just
    // one comes back, the end position serves.
    r.room = 2;
    r.out_count = &count;
    r.end = &end;
    r.alternate = alternate;
    r.class_byte = uint8_t(a.access_class & 0xFF);
    const int s = cmodel_translate(c.model, r);
    if (count == 0) return s == cmodel_breakpoint ? 0 : ccomp_error;
    *word = out[0].word;
    *next = count > 1 ? out[1].address : end;
    return 1;
}

// Writes the distance as a count of instructions, which needs a decode from base because it cannot
// be computed from the addresses. The fourth entry gives "3i". An address that starts no entry
// gives the plain difference, such as "0x36", and "xi" means that nothing could be decoded.
std::string ccomp_format_offset(ccomp_state& c, uint32_t base, uint32_t address, uint32_t access_class) {
    if (!allocated(c)) return "xi";
    ++c.offset_uses;
    // -2 means not looked up yet, whereas -1 is a finished search without a match. The latter is
    // cached as well, so it is not repeated.
    int32_t index = -2;
    for (ccomp_offset_entry& e : c.offsets) {
        if (e.stamp && e.base == base && e.address == address) {
            e.stamp = c.offset_uses;
            index = e.index;
            break;
        }
    }
    if (index == -2) {
        const int32_t d = dis_page_distance(c, base, address);
        const uint32_t n = uint32_t(std::clamp<int32_t>(d + 4, 1, 1024));
        if (dis_fetch_code_cached(c, {base, access_class}, n) != 1) return "xi";
        index = -1;
        for (uint32_t i = 0; i < c.count; ++i)
            if (c.table[i].address == address || c.table[i].alternate == address) {
                index = int32_t(i);
                break;
            }
        // Takes the slot with the lowest stamp, so unused ones with stamp 0 are filled first.
        ccomp_offset_entry* slot = &c.offsets[0];
        for (ccomp_offset_entry& e : c.offsets)
            if (e.stamp < slot->stamp) slot = &e;
        *slot = {base, address, c.offset_uses, index};
    }
    char text[32];
    if (index < 0) std::snprintf(text, sizeof text, "0x%x", address - base);
    else std::snprintf(text, sizeof text, "%di", index);
    return text;
}

}  // namespace ksx
