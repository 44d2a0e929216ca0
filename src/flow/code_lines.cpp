// The code-line cache: classification of instruction words and the hashed
// pool of decoded lines.
#include "flow/code_lines.h"

#include <cstring>
#include <new>

#include "disasm/dis_decode.h"

namespace ksx {

namespace {

// Moves the field's sign bit up to bit 31 and shifts back arithmetically, so 0xFFFC with 16 bits
// becomes -4.
int32_t sext(uint32_t v, int bits) { return int32_t(v << (32 - bits)) >> (32 - bits); }

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool off_mpc5xx_8xx(uint32_t core) { return !(core & (fcb_mpc5xx | fcb_mpc8xx)); }

// Opcode tests of the classification, in the order they are made.
struct word_rule {
    uint32_t mask, match;
    int32_t word_class;     // without link; the link form adds 2
    uint8_t flags;     // without link
    uint8_t link_flags;
};
// Keeps the primary opcode and the absolute-address bit. The link bit is outside the mask, so one
// test covers both link forms.
constexpr uint32_t branch_mask = 0xFC000002u;
// Keeps the primary and the extended opcode, leaving the operand fields and the link bit free.
constexpr uint32_t xl_mask = 0xFC0007FEu;
constexpr uint32_t mtmsr_mask = 0xFC1FFFFEu;
constexpr uint32_t mtmsr_match = 0x7C000124u;
constexpr uint32_t isync_word = 0x4C00012Cu;
// An SPR number is stored with its two 5-bit halves swapped. 158 is 4 * 32 + 30, so 30 goes to bit
// 16 (0x1E0000) and 4 to bit 11 (0x2000), which added to 0x7C0003A6 gives this value.
constexpr uint32_t mtspr_ictrl_match = 0x7C1E23A6u;
constexpr uint32_t mtspr_mask = 0xFC0007FEu;
constexpr uint32_t mtspr_match = 0x7C0003A6u;

enum spr_number : uint32_t { spr_srr1 = 27, spr_lr = 8, spr_ctr = 9, spr_pid = 48, spr_csrr1 = 59, spr_ictrl = 158 };

const char* const data_trace_prefix = "KSX_DataTrace_";

// Flags and data byte from the disassembler.
void from_disassembler(const flow_services& s, uint32_t data_mode, uint32_t word, code_word_class& c) {
    // Serves words that the fixed opcode tests give no flags. The feature set is asked for on each
    // call, so a change of core settings applies to lines filled later, not to those already
    // cached.
    dis_config config;
    config.features = s.features(s.context);
    const uint8_t bytes[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
    const dis_decoded d = dis_decode_word(config, bytes);
    c.flags = uint8_t(d.flow & (cff_change_mask | cff_return | cff_link));
    c.data = 0;
    // Bit 0x20 of the data mode suppresses the size of reads and bit 0x40 that of writes. The low
    // seven bits hold the width in bytes and code_data_store marks a write, so a 4-byte store
    // gives 4 | code_data_store.
    if (d.note.kind == ppc_access_read && !(data_mode & 0x20)) c.data = uint8_t(d.note.width & 0x7F);
    if (d.note.kind == ppc_access_write && !(data_mode & 0x40)) c.data = uint8_t((d.note.width & 0x7F) | code_data_store);
}

}  // namespace

// The tests run in order and the first match decides. Direct branches get their target here from
// the word and its address; words without a fixed pattern take their flags and data size from the
// disassembler. The variant changes how the same word is classed, which is why the cache keeps it
// as part of a line's key.
code_word_class code_classify_word(const flow_services& s, uint32_t core, uint32_t data_mode, uint32_t w,
                                   uint32_t a, code_line_variant variant) {
    code_word_class c;
    const bool link = w & 1;
    const bool vle_rules = variant == clv_vle || (variant == clv_data_trace && (core & fcb_mpc55xx));
    if ((w & branch_mask) == 0x40000000u || (w & branch_mask) == 0x40000002u) {
        c.word_class = link ? ccl_cond_link : ccl_cond;
        c.flags = link ? 0x42 : 0x02;
        // The field already holds the displacement times four, as the mask only drops the two low
        // flag bits. For 0x4082FFF8 at 0x1000 the displacement is -8 and the target 0xFF8.
        const int32_t d = sext(w & 0xFFFCu, 16);
        c.target = (w & 2) ? uint32_t(d) : a + uint32_t(d);
    } else if ((w & branch_mask) == 0x48000000u || (w & branch_mask) == 0x48000002u) {
        c.word_class = link ? ccl_branch_link : ccl_branch;
        c.flags = link ? 0x41 : 0x01;
        // 0x48000100 at 0x2000 goes to 0x2100; with the absolute bit set, 0x48000102 goes to 0x100
        // from anywhere.
        const int32_t d = sext(w & 0x03FFFFFCu, 26);
        c.target = (w & 2) ? uint32_t(d) : a + uint32_t(d);
    } else if ((w & xl_mask) == 0x4C000020u) {
        c.word_class = link ? ccl_bclr_link : ccl_bclr;
        c.flags = link ? 0x44 : 0x14;
    } else if ((w & mtmsr_mask) == mtmsr_match && variant != clv_vle &&
               !(variant == clv_data_trace && (core & fcb_mpc55xx))) {
        // Under the VLE variant, and for data trace on an MPC55xx core, the same word falls
        // through to the plain class at the end.
        c.word_class = ccl_mtmsr;
    } else if ((w & xl_mask) == 0x4C000420u) {
        c.word_class = link ? ccl_bcctr_link : ccl_bcctr;
        c.flags = link ? 0x44 : 0x04;
    } else if ((w & xl_mask) == 0x4C000064u) {
        c.word_class = ccl_rfi;
        c.flags = 0x14;
    } else if ((w & xl_mask) == 0x4C000066u) {
        c.word_class = ccl_rfci;
        c.flags = 0x14;
    } else if (w == isync_word) {
        // Under these rules isync counts as a taken direct branch to the next word, so it appears
        // as a change of flow although execution simply continues.
        if (vle_rules) {
            c.word_class = ccl_branch;
            c.flags = cff_direct;
            c.target = a + 4;
        } else {
            c.word_class = ccl_isync;
        }
    } else if (variant == clv_data_trace && (w & mtspr_mask) == mtspr_match) {
        // Joins the swapped halves again: for 0x7C0803A6 the lower half is 8 and the upper 0,
        // which is LR; halves of 30 and 4 give 158.
        const uint32_t spr = ((w >> 16) & 0x1F) | ((w >> 11) & 0x1F) << 5;
        const bool ppc4xx = core & fcb_ppc4xx, ppc440 = core & fcb_ppc440;
        c.word_class = ccl_plain;
        if (spr == spr_lr && ppc4xx) {
            c.word_class = ccl_mtspr_lr;
            // The symbol lookup is made only for LR writes on a core with the data trace flag, and
            // asks for a symbol at this instruction's address that has the prefix.
            if ((core & fcb_datatrace) && s.symbol_starts_with(s.context, a, data_trace_prefix))
                c.word_class = ccl_data_trace;
        } else if (spr == spr_ctr && ppc4xx && !ppc440) {
            c.word_class = ccl_mtspr_ctr;
        } else if (spr == spr_ictrl && !off_mpc5xx_8xx(core)) {
            c.word_class = ccl_mtspr_ictrl;
        } else if (spr == spr_pid && ppc440) {
            c.word_class = ccl_mtspr_pid;
        } else if (spr == spr_srr1 && ppc440) {
            c.word_class = ccl_mtspr_srr1;
        } else if (spr == spr_csrr1 && ppc440) {
            c.word_class = ccl_mtspr_csrr1;
        }
        // Returns before the disassembler and the change-of-flow mark, so these words keep default
        // flags and data. A register that the core test does not accept leaves the plain class.
        return c;
    } else if ((w & mtmsr_mask) == mtspr_ictrl_match && variant == clv_classic) {
        c.word_class = ccl_mtspr_ictrl;
        from_disassembler(s, data_mode, w, c);
    } else {
        c.word_class = ccl_plain;
        from_disassembler(s, data_mode, w, c);
    }
    // The mark is added to the class number, so under these rules a branch no longer compares
    // equal to its bare class.
    if (vle_rules && (c.flags & cff_change_mask)) c.word_class |= ccl_change_of_flow;
    return c;
}

size_t code_pool_size(bool ccomp) {
    // Line table and area; with CCOMP the list and translation tables and
    // areas too.
    size_t n = code_buckets * (sizeof(code_line_entry*) + sizeof(code_line_entry));
    if (ccomp) {
        n += code_buckets * (sizeof(code_list_entry*) + sizeof(code_list_entry));
        n += code_buckets * (sizeof(code_translation_entry*) + sizeof(code_translation_entry));
    }
    return n;
}

bool code_pool_make(code_pool& p, bool ccomp) {
    code_pool_release(p);
    // Allocation here yields null instead of throwing. The attempts all run first and one check
    // below releases whatever succeeded, so a failed call leaves the pool empty.
    p.table.reset(new (std::nothrow) code_line_entry*[code_buckets]);
    p.area.reset(new (std::nothrow) code_line_entry[code_buckets]);
    if (ccomp) {
        p.list_table.reset(new (std::nothrow) code_list_entry*[code_buckets]);
        p.list_area.reset(new (std::nothrow) code_list_entry[code_buckets]);
        p.translation_table.reset(new (std::nothrow) code_translation_entry*[code_buckets]);
        p.translation_area.reset(new (std::nothrow) code_translation_entry[code_buckets]);
    }
    const bool lists = !ccomp || (p.list_table && p.list_area && p.translation_table && p.translation_area);
    if (!p.table || !p.area || !lists) {
        code_pool_release(p);
        return false;
    }
    p.with_lists = ccomp;
    p.size = code_pool_size(ccomp);
    // The new pointer tables hold no defined values until this call zeroes them; a probe before it
    // would follow stray pointers.
    code_caches_reset(p);
    return true;
}

void code_pool_release(code_pool& p) {
    p.table.reset();
    p.area.reset();
    p.list_table.reset();
    p.list_area.reset();
    p.translation_table.reset();
    p.translation_area.reset();
    p.with_lists = false;
    p.size = 0;
    p.current = nullptr;
    p.used = 0;
    p.list_used = p.translation_used = 0;
}

void code_caches_reset(code_pool& p) {
    // Clearing the pointers and the used counts is enough to drop the cache: the entries stay
    // allocated and are overwritten as they are handed out again. The current line must go too,
    // since it is tested before the table.
    if (p.table) std::memset(p.table.get(), 0, code_buckets * sizeof(code_line_entry*));
    if (p.list_table) std::memset(p.list_table.get(), 0, code_buckets * sizeof(code_list_entry*));
    if (p.translation_table) std::memset(p.translation_table.get(), 0, code_buckets * sizeof(code_translation_entry*));
    p.used = 0;
    p.list_used = p.translation_used = 0;
    p.current = nullptr;
    p.fill_counter = 0;
}

namespace {

// Fills an entry for the line at line_address under the variant.
void fill_line(code_pool& p, const flow_services& s, code_line_entry& e, const uint8_t* bytes, uint32_t line_address,
               code_line_variant variant) {
    const uint32_t core = s.core(s.context);
    // Raw word, class, flags, data size and target share one index, so later lookups read them by
    // slot without decoding again. Classes are kept in 16 bits.
    for (int i = 0; i < code_line_words; ++i) {
        const uint32_t a = line_address + 4 * uint32_t(i);
        const uint32_t w = be32(bytes + 4 * i);
        const code_word_class c = code_classify_word(s, core, p.data_mode, w, a, variant);
        e.raw[i] = w;
        e.classes[i] = uint16_t(c.word_class);
        e.flags[i] = c.flags;
        e.data[i] = c.data;
        e.targets[i] = c.target;
    }
}

void fill_halfwords(code_pool& p, const flow_services& s, code_line_entry& e, const uint8_t* bytes,
                    uint32_t available, uint32_t line_address) {
    dis_config config;
    config.features = s.features(s.context);
    config.isa = dis_isa::vle;
    // A VLE instruction may start at either halfword of a word, so each halfword is decoded as if
    // one began there. A slot in the middle of a 32-bit instruction therefore holds a result that
    // means something only if execution starts there.
    for (int i = 0; i < 2 * code_line_words; ++i) {
        const uint32_t at = 2 * uint32_t(i);
        // Near the end fewer than four bytes may be left. With two, the decoder gets a span of two
        // and the raw word is padded with zeros.
        const uint32_t have = available > at ? available - at : 0;
        uint8_t four[4] = {0, 0, 0, 0};
        std::memcpy(four, bytes + at, have < 4 ? have : 4);
        const dis_decoded d = dis_decode_word(config, std::span<const uint8_t>(four, have < 4 ? have : 4));
        const uint8_t flags = uint8_t(d.flow & (cff_change_mask | cff_return | cff_link));
        int32_t word_class = ccl_plain;
        // Direct branches are tested before conditional ones, and both indirect kinds share the
        // bclr class.
        if (flags & cff_direct) word_class = ccl_branch;
        else if (flags & cff_direct_cond) word_class = ccl_cond;
        else if (flags & (cff_indirect | cff_indirect_cond)) word_class = ccl_bclr;
        if (flags & cff_change_mask) word_class |= ccl_change_of_flow;
        uint32_t target = 0;
        // The displacement counts from the instruction's own address, so the halfword offset is
        // added to the line address. Without a relative operand the target stays 0.
        for (int k = 0; k < d.operand_count; ++k)
            if (d.ops[k].fmt == dis_fmt::rel) target = line_address + at + d.ops[k].value;
        uint8_t data = 0;
        if (d.note.kind == ppc_access_read && !(p.data_mode & 0x20)) data = uint8_t(d.note.width & 0x7F);
        if (d.note.kind == ppc_access_write && !(p.data_mode & 0x40))
            data = uint8_t((d.note.width & 0x7F) | code_data_store);
        e.half_raw[i] = be32(four);
        e.half_classes[i] = uint16_t(word_class);
        e.half_flags[i] = flags;
        e.half_data[i] = data;
        e.half_lengths[i] = d.length;
        e.half_targets[i] = target;
    }
}

// Finds or fills the line of the address. Null when its memory cannot be
// read (p.last_error then holds the error).
code_line_entry* find_line(code_pool& p, const flow_services& s, uint32_t address, uint32_t access_class,
                           code_line_variant variant) {
    // Tries the current line, then the probe sequence, and only then reads memory and fills an
    // entry. A hit or a fill becomes the current line, so sequential lookups within a line skip
    // the hashing.
    if (!p.allocated()) return nullptr;
    // The mask works only while the line size is a power of two.
    const uint32_t line = address & ~(code_line_bytes - 1);
    const uint32_t key_class = access_class & code_class_key_mask;
    // VLE lines match on address alone, so two access classes share one entry; the other variants
    // need the masked class to be equal as well.
    const bool vle_key = variant == clv_vle;
    auto matches = [&](const code_line_entry* e) {
        return e->address == line && e->variant == variant && (vle_key || e->address_class == key_class);
    };
    if (p.current && matches(p.current)) {
        // A VLE entry can stand for a failed read. Its stored status is reported again without
        // another read of the target.
        if (vle_key && p.current->read_status != 1) {
            p.last_error = p.current->read_status;
            return nullptr;
        }
        ++p.current->use_count;
        return p.current;
    }
    const uint32_t home = vle_key ? (line / code_line_bytes) % code_buckets : (line / 4) % code_buckets;
    uint32_t b = home;
    uint32_t victim_bucket = code_buckets;
    uint32_t smallest = 0xFFFFFFFFu;
    code_line_entry* found = nullptr;
    uint32_t found_bucket = 0;
    uint32_t empty_bucket = code_buckets;
    for (int probe = 0; probe < code_probe_limit; ++probe, b = (b + code_probe_step) % code_buckets) {
        code_line_entry* e = p.table[b];
        // An empty bucket ends the search, because a fill would have used it. The least-weighted
        // entry passed on the way is remembered in case nothing is free.
        if (!e) {
            empty_bucket = b;
            break;
        }
        if (matches(e)) {
            found = e;
            found_bucket = b;
            break;
        }
        // VLE lines are replaced by age of fill and the others by number of uses. On a tie the
        // entry probed first is taken.
        const uint32_t weight = vle_key ? e->use_stamp : e->use_count;
        if (weight < smallest) {
            smallest = weight;
            victim_bucket = b;
        }
    }
    if (found) {
        // Moving a hit to its home bucket lets the next lookup of this line succeed at the first
        // probe.
        if (found_bucket != home) std::swap(p.table[found_bucket], p.table[home]);
        p.current = found;
        if (vle_key && found->read_status != 1) {
            p.last_error = found->read_status;
            return nullptr;
        }
        ++found->use_count;
        return found;
    }
    // A miss: read and classify the line.
    uint8_t bytes[code_line_bytes + 4] = {};
    const uint32_t core = s.core(s.context);
    const bool vle_core = vle_key && (core & fcb_vle);
    uint32_t read_class = access_class;
    // Memory is read under the classic class, whichever class the caller gave, since VLE is a way
    // of decoding the same bytes.
    if (vle_key) read_class = (access_class & ~code_class_vle) | code_class_classic;
    // The four extra bytes complete a 32-bit instruction that starts in the line's last halfword.
    uint32_t length = vle_core ? code_line_bytes + 4 : code_line_bytes;
    int r = s.read_code(s.context, line, read_class, bytes, length);
    // The bytes after the line may be unreadable while the line itself is fine, so a failure is
    // retried without them.
    if (r != 1 && vle_core) {
        length = code_line_bytes;
        r = s.read_code(s.context, line, read_class, bytes, length);
    }
    if (r != 1) {
        p.last_error = uint32_t(r);
        // A failed read of the other variants is not cached. A VLE failure is cached, except for
        // these codes while the core is running or down without runtime access; then the next
        // lookup reads again.
        const bool fatal_error = r == 4 || r == 6 || r == 13 || r == 22 || r == 37;
        const bool stopped_view = (core & (fcb_target_running | fcb_system_down)) && !(core & fcb_runtime_access);
        if (!vle_key || (fatal_error && stopped_view)) return nullptr;
    }
    code_line_entry* e = nullptr;
    uint32_t into = home;
    // Each fresh entry fills one empty bucket and entries are not removed singly, so the area
    // lasts as long as buckets are free.
    if (empty_bucket != code_buckets && p.used < code_buckets) {
        e = &p.area[p.used++];
        into = empty_bucket;
    } else {
        if (victim_bucket == code_buckets) victim_bucket = home;
        e = p.table[victim_bucket];
        into = victim_bucket;
    }
    *e = code_line_entry{};
    e->address = line;
    e->address_class = key_class;
    e->variant = variant;
    e->read_status = r == 1 ? 1 : uint32_t(r);
    if (r == 1) {
        fill_line(p, s, *e, bytes, line, variant);
        if (vle_core) fill_halfwords(p, s, *e, bytes, length, line);
    }
    ++p.fill_counter;
    e->use_stamp = p.fill_counter;
    // Starts one above the smallest count probed, so a new line is not at once the next to be
    // replaced. With counts 5, 3 and 9 it gets 4, and the increment before returning makes it 5.
    e->use_count = smallest == 0xFFFFFFFFu ? 1 : smallest + 1;
    p.table[into] = e;
    if (into != home) std::swap(p.table[into], p.table[home]);
    p.current = e;
    // A failed VLE line is already in the table and current at this point, so the next lookup
    // finds its status.
    if (r != 1) return nullptr;
    ++e->use_count;
    return e;
}

int32_t classify_at(code_line_entry* e, uint32_t address, uint32_t* target, uint32_t* target_class, uint8_t* data) {
    const int slot = int(address / 4 % code_line_words);
    const int32_t word_class = e->classes[slot];
    if (data) *data = e->data[slot];
    // The caller's target is left untouched for a class without one, so it must be preset if it is
    // read regardless. A line stored with class 0 reports the default target class.
    if (target && !(word_class & ccl_no_target)) {
        *target = e->targets[slot];
        if (target_class) *target_class = e->address_class ? e->address_class : code_target_class;
    }
    return word_class;
}

}  // namespace

int32_t code_line_lookup(code_pool& p, const flow_services& s, uint32_t address, uint32_t access_class,
                         uint32_t* target, uint32_t* target_class, uint8_t* data) {
    code_line_entry* e = find_line(p, s, address, access_class, clv_classic);
    if (!e) return -1;
    return classify_at(e, address, target, target_class, data);
}

int32_t data_trace_line_lookup(code_pool& p, const flow_services& s, uint32_t address, uint32_t access_class,
                               uint32_t* target, uint32_t* target_class, uint8_t* data) {
    // Lines of this variant are separate entries, so one address can be cached both here and for
    // code_line_lookup with different classes.
    code_line_entry* e = find_line(p, s, address, access_class, clv_data_trace);
    if (!e) return -1;
    return classify_at(e, address, target, target_class, data);
}

const code_line_entry* code_line_lookup_vle(code_pool& p, const flow_services& s, uint32_t address,
                                            uint32_t access_class) {
    // The entry belongs to the pool. A later fill may reuse it for another line, so the pointer
    // should not be kept across lookups.
    return find_line(p, s, address, access_class, clv_vle);
}

namespace {

// The bucket of a key in one of the compressed-code tables: found, or the
// empty bucket or least-used entry a fill takes, the home bucket beside.
template <class Entry>
struct code_probe {
    uint32_t home = 0;
    Entry* found = nullptr;
    uint32_t found_bucket = 0;
    uint32_t empty_bucket = code_buckets;
    uint32_t victim_bucket = code_buckets;
    uint32_t smallest = 0xFFFFFFFFu;
};

template <class Entry, class Match>
code_probe<Entry> probe_table(Entry** table, uint32_t key, Match matches) {
    code_probe<Entry> r;
    r.home = (key / 2) % code_buckets;
    uint32_t b = r.home;
    for (int probe = 0; probe < code_probe_limit; ++probe, b = (b + code_probe_step) % code_buckets) {
        Entry* e = table[b];
        if (!e) {
            r.empty_bucket = b;
            break;
        }
        if (matches(e)) {
            r.found = e;
            r.found_bucket = b;
            break;
        }
        // Both compressed-code tables go by use count alone, unlike the line table with its stamps
        // for VLE.
        if (e->use_count < r.smallest) {
            r.smallest = e->use_count;
            r.victim_bucket = b;
        }
    }
    return r;
}

// The entry a fill writes: a fresh one for an empty bucket, else the
// least-used one probed; moved to the home bucket.
template <class Entry>
Entry* take_entry(Entry** table, Entry* area, uint32_t& used, code_probe<Entry>& r) {
    Entry* e = nullptr;
    uint32_t into = r.home;
    // A found entry is returned with its contents; a fresh or replaced one still needs its key and
    // data from the caller. It is in the table by then, so a caller that fails must not leave an
    // old key in it.
    if (r.found) {
        e = r.found, into = r.found_bucket;
    } else if (r.empty_bucket != code_buckets && used < code_buckets) {
        e = &area[used++], into = r.empty_bucket;
    } else {
        into = r.victim_bucket == code_buckets ? r.home : r.victim_bucket;
        e = table[into];
    }
    // Stored before the swap, because a fresh entry is not in the table yet and the swap would
    // move a null pointer to the home bucket.
    table[into] = e;
    if (into != r.home) std::swap(table[into], table[r.home]);
    return e;
}

// Decompresses the block of the key into the entry: the instructions from
// `at` (a known instruction start) or from a start before the key.
bool fill_list(code_pool& p, const flow_services& s, code_list_entry& e, uint32_t at, uint32_t key, uint32_t span,
               uint32_t access_class) {
    flow_ccomp_insn insns[code_list_max];
    int count = 0;
    uint32_t following = 0;
    const int r = s.ccomp_block(s.context, at, key, key + span, access_class, insns, code_list_max, &count, &following);
    // A block that decodes without error but yields no instruction counts as a decompression
    // error.
    if (r != 1 || count <= 0) {
        p.last_error = r == 1 ? uint32_t(code_error_decompression) : uint32_t(r);
        return false;
    }
    const uint32_t core = s.core(s.context);
    e.count = uint32_t(count);
    e.following = following;
    for (int i = 0; i < count; ++i) {
        const uint32_t w = insns[i].word;
        const uint32_t a = insns[i].address;
        code_word_class c = code_classify_word(s, core, p.data_mode, w, a, clv_classic);
        // Direct branches go to compressed positions: followed only where
        // the decompressor computes the target (no link bit kept).
        if (c.word_class == ccl_cond || c.word_class == ccl_cond_link || c.word_class == ccl_branch ||
            c.word_class == ccl_branch_link) {
            const bool conditional = c.word_class == ccl_cond || c.word_class == ccl_cond_link;
            uint32_t target = 0;
            // The target service is optional. Without it, or when it fails, the branch becomes
            // plain, so no target is taken from a displacement that does not apply to compressed
            // code.
            if (s.ccomp_branch_target && s.ccomp_branch_target(s.context, a, access_class, w, &target)) {
                c.word_class = conditional ? ccl_cond : ccl_branch;
                c.target = target;
            } else {
                c.word_class = ccl_plain;
                c.target = 0;
            }
        } else if (c.word_class == ccl_rfci) {
            c.word_class = ccl_plain;
        }
        e.addresses[i] = a;
        e.raw[i] = w;
        e.classes[i] = uint16_t(c.word_class);
        e.targets[i] = c.target;
        e.data[i] = c.data;
    }
    return true;
}

}  // namespace

int32_t code_list_lookup(code_pool& p, const flow_services& s, uint32_t address, uint32_t access_class,
                         uint32_t* target, uint32_t* next, uint8_t* data, uint32_t* raw) {
    if (!p.with_lists || !p.list_table || !s.ccomp_block || !s.ccomp_address_shift) {
        p.last_error = code_error_decompression;
        return -1;
    }
    const int shift = s.ccomp_address_shift(s.context);
    // With a shift of 4 a block spans 512 bytes, so address 0x1234 belongs to key 0x1200.
    const uint32_t span = uint32_t(32) << shift;
    const uint32_t key = address & ~(span - 1);
    const uint32_t key_class = access_class & 0xFF;
    auto find = [&](const code_list_entry* e) -> int {
        for (uint32_t i = 0; i < e->count; ++i)
            if (e->addresses[i] == address) return int(i);
        return -1;
    };
    code_probe<code_list_entry> r = probe_table(
        p.list_table.get(), key, [&](const code_list_entry* e) { return e->key == key && e->key_class == key_class; });
    code_list_entry* e = nullptr;
    int i = -1;
    // Finding the block is not enough: the address must be one of the instruction starts decoded
    // in it.
    if (r.found && (i = find(r.found)) >= 0) {
        e = take_entry(p.list_table.get(), p.list_area.get(), p.list_used, r);
    } else {
        // A miss, or a block decoded from a start out of step with this
        // instruction: decoded anew from the instruction itself.
        e = take_entry(p.list_table.get(), p.list_area.get(), p.list_used, r);
        // The key is set aside while decoding and restored only on success, so a failed fill
        // cannot be found later under its former key.
        e->key = code_no_line;
        if (!fill_list(p, s, *e, address, key, span, access_class)) return -1;
        e->key = key;
        e->key_class = key_class;
        // A block decoded anew keeps its own count, since its entry is the one found; a new block
        // starts just above the least-used one probed.
        e->use_count = r.found ? r.found->use_count : r.smallest == 0xFFFFFFFFu ? 1 : r.smallest + 1;
        i = find(e);
        if (i < 0) {
            p.last_error = code_error_decompression;
            return -1;
        }
    }
    ++e->use_count;
    if (target && !(e->classes[i] & ccl_no_target)) *target = e->targets[i];
    // After the last instruction of the list, the next address is the one the decompressor gave as
    // following the block.
    if (next) *next = uint32_t(i) + 1 < e->count ? e->addresses[i + 1] : e->following;
    if (data) *data = e->data[i];
    if (raw) *raw = e->raw[i];
    return e->classes[i];
}

int ccomp_address_translate(code_pool& p, const flow_services& s, uint32_t* address, uint32_t* access_class,
                            uint8_t status) {
    // Without bit 0x80 the address is not compressed: it stays as it is and only the class is set.
    if (!(status & 0x80)) {
        *access_class = code_target_class;
        return 1;
    }
    if (!p.with_lists || !p.translation_table || !s.ccomp_from_trace || !s.ccomp_address_shift) {
        p.last_error = code_error_decompression;
        return 0;
    }
    const int shift = s.ccomp_address_shift(s.context);
    // Drops the low status bits from the key: 0x8F gives 0x08 with a shift of 4 and 0x0E
    // otherwise. Statuses that differ only there share one entry.
    const uint32_t bits = (status & 0x7Fu) & (shift == 4 ? ~7u : ~1u);
    const uint32_t key = (bits << 25) | (*address / 4);
    code_probe<code_translation_entry> r =
        probe_table(p.translation_table.get(), key, [&](const code_translation_entry* e) { return e->key == key; });
    code_translation_entry* e = take_entry(p.translation_table.get(), p.translation_area.get(), p.translation_used, r);
    if (!r.found) {
        uint32_t a = *address, cls = *access_class;
        const int rc = s.ccomp_from_trace(s.context, &a, &cls, status);
        e->key = key;
        e->use_count = r.smallest == 0xFFFFFFFFu ? 1 : r.smallest + 1;
        // A failure is stored as class 0, so asking again for the same key fails below without
        // another call to the service.
        e->address = rc == 1 ? a : 0;
        e->access_class = rc == 1 ? cls : 0;
    }
    ++e->use_count;
    if (e->access_class == 0) {
        p.last_error = code_error_decompression;
        return 0;
    }
    *address = e->address;
    *access_class = e->access_class;
    return 1;
}

int code_fetch_info(code_pool& p, const flow_services& s, uint32_t address, uint32_t access_class, uint8_t raw[4],
                    int* data_words, uint32_t* target) {
    if ((access_class & 0xFFFFFF00u) == 0x11070000u) return -1;  // compressed code is not served here
    code_line_entry* e = find_line(p, s, address, access_class, clv_classic);
    if (!e) return -1;
    const int slot = int(address / 4 % code_line_words);
    const uint32_t w = e->raw[slot];
    raw[0] = uint8_t(w >> 24), raw[1] = uint8_t(w >> 16), raw[2] = uint8_t(w >> 8), raw[3] = uint8_t(w);
    const int size = e->data[slot] & 0x7F;
    // Rounds the access size up to whole words: 1 to 4 bytes give 1 and 6 bytes give 2.
    if (data_words) *data_words = size ? (size + 3) / 4 : 0;
    if (target) *target = e->targets[slot];
    return e->flags[slot];
}

int code_fetch_info_vle(code_pool& p, const flow_services& s, uint32_t address, uint32_t access_class,
                        uint8_t raw[4], int* length, int* data_words, int* third, uint32_t* target) {
    code_line_entry* e = find_line(p, s, address, access_class, clv_vle);
    if (!e) return -1;
    uint32_t w = 0;
    int size = 0;
    int flags = 0;
    uint32_t t = 0;
    // The halfword arrays are filled only on a core with VLE, so both tests are needed. The lookup
    // ignores the access class, which means one cached line serves both views and the choice
    // between them is made here.
    if ((access_class & code_class_vle) && (s.core(s.context) & fcb_vle)) {
        const int slot = int(address / 2 % (2 * code_line_words));
        w = e->half_raw[slot], size = e->half_data[slot] & 0x7F, flags = e->half_flags[slot], t = e->half_targets[slot];
    } else {
        const int slot = int(address / 4 % code_line_words);
        w = e->raw[slot], size = e->data[slot] & 0x7F, flags = e->flags[slot], t = e->targets[slot];
    }
    raw[0] = uint8_t(w >> 24), raw[1] = uint8_t(w >> 16), raw[2] = uint8_t(w >> 8), raw[3] = uint8_t(w);
    if (length) *length = 4;
    // No access gives 0 words, 1 to 4 bytes give 1 and 8 bytes give 2; the third output is three
    // times that, so 6 for 8 bytes.
    const int words = size == 0 ? 0 : size < 5 ? 1 : (size + 3) / 4;
    if (data_words) *data_words = words;
    if (third) *third = 3 * words;
    if (target) *target = t;
    return flags;
}

}  // namespace ksx
