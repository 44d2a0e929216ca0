// The block compiler of classic code (and of VLE code through its classic
// twins): x86-64 host code for straight runs of
// integer records (see sim_jit.h for the rules a block keeps).
#include "sim/sim_jit.h"

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <vector>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "sim/sim_block.h"
#include "sim/sim_code.h"
#include "sim/sim_core.h"
#include "sim/sim_altivec.h"
#include "sim/sim_backend.h"
#include "sim/sim_cache.h"
#include "sim/sim_dispatch.h"
#include "sim/sim_fpu.h"
#include "sim/sim_loadstore.h"
#include "sim/sim_opcode31.h"
#include "sim/sim_spe.h"
#include "sim/sim_step.h"
#include "sim/sim_vle.h"

namespace ksx {

namespace {
struct compiler;
}

// The compiler's blocks and the memory they are written into.
struct sim_jit_state {
    sim_jit_state() = default;
    sim_jit_state(const sim_jit_state&) = delete;
    sim_jit_state& operator=(const sim_jit_state&) = delete;
    ~sim_jit_state();
    struct block {
        uint32_t key;     // the page
        uint32_t index;   // the word of its first record
        sim_op_fn code;   // what that record's handler is while the block stands
        std::vector<uint16_t> words;  // the words it covers
    };
    // Where a block that goes on into another with the words that one loads
    // at its start already in their host registers enters it (past those
    // loads), and those words with their host registers, by the code's
    // address. Code is written only where none was since the memory was
    // last emptied, so an entry of a forgotten block is never looked up:
    // no record's handler is that code any more. With them, the words the
    // block's first word writes before any way out of it (overwritten),
    // which a block going on into it leaves in their host registers.
    struct entry {
        uint32_t warm = 0;
        std::vector<std::pair<uint16_t, uint8_t>> loads;
        std::vector<uint16_t> overwritten;
    };
    std::unordered_map<const void*, entry> entries;
    // The targets a branch through LR or CTR of a block took last, one
    // table for each such branch: the target's address (its word bits
    // picking the entry) and where the code of the block that is that
    // word's record's handler goes on from another block (chain_entry).
    // An entry holds only while that block stands: every entry is dropped
    // whenever a block is forgotten (no_target), and the tables of the
    // forgotten code go with the memory when it is emptied.
    struct target_entry {
        uint32_t target;
        uint32_t unused;
        const void* code;
    };
    static constexpr int targets_per_site = 16;
    struct site {
        target_entry entry[targets_per_site];
    };
    std::deque<site> sites;
    size_t sites_kept = 0;  // the first table of the block being compiled
    uint8_t* memory = nullptr;
    size_t size = 0;
    size_t used = 0;
    bool (*protect)(void*, size_t, bool) = nullptr;
    void (*unmap)(void*, size_t) = nullptr;
    bool refused = false;  // no memory: compile nothing
    std::vector<block> blocks;
    // How often a write forgot the block of a first word (key << 16 |
    // word): code that a loop rewrites is not compiled again and again, its
    // records run it.
    std::unordered_map<uint32_t, uint8_t> rewritten;
    // The compiler's working state, kept from block to block so that its
    // tables and buffers keep their memory (compiler::start()).
    std::unique_ptr<compiler> scratch;
};

// Blocks forgotten by writes into them after which their first word is not
// compiled again.
constexpr uint8_t rewrites_before_records = 2;

// No target: a branch's target on the page has its low two bits clear.
constexpr uint32_t no_target = 1;

namespace {

void forget_targets(sim_jit_state& j) {
    for (sim_jit_state::site& t : j.sites)
        for (sim_jit_state::target_entry& e : t.entry) e = {no_target, 0, nullptr};
}

void clear_page_marks(sim_code_page& page) {
    std::memset(page.compiled, 0, sizeof page.compiled);
    page.compiled_any = false;
}

// The record of a VLE halfword no block starts at (and the page's end
// record): the walk ends there, now holding its first halfword's fetch,
// which is not charged; the VLE loop goes on at its address.
uint64_t vle_walk_end(sim_core& core, const sim_op& op, uint64_t now, int left) {
    sim_walk& w = core.code.walk;
    w.at = &op;
    w.result = sim_op_next;
    w.left = left;
    return now - w.fetch_cost;
}

// A block's first record runs as it did before the block (a VLE head's
// record decodes again, which compiles it again).
void forget_head(sim_code_page& page, const sim_jit_state::block& b) {
    if (!page.vle && page.ops[b.index].fn == b.code) sim_op_forget(page.ops[b.index]);
    if (page.vle && page.vle_ops && page.vle_ops[b.index].fn == b.code) {
        page.vle_ops[b.index].fn = vle_walk_end;
        page.vle_ops[b.index].d = 0;
    }
}

// Forgets the blocks of one page (key), or of every page (all): their first
// records decode again when they next run.
void forget_blocks(sim_code_cache& c, bool all, uint32_t key) {
    sim_jit_state* j = c.jit;
    if (!j) return;
    forget_targets(*j);
    size_t kept = 0;
    for (const sim_jit_state::block& b : j->blocks) {
        if (!all && b.key != key) {
            j->blocks[kept++] = b;
            continue;
        }
        sim_code_page* page = sim_code_page_of(c, b.key);
        if (page) forget_head(*page, b);
        if (page) clear_page_marks(*page);
    }
    j->blocks.resize(kept);
}

}  // namespace

void sim_install_code_memory(sim_core& core, const sim_code_memory& memory) {
    const sim_code_memory& was = core.code.memory;
    if (was.map == memory.map && was.protect == memory.protect && was.unmap == memory.unmap) return;
    sim_code_forget(core);
    sim_jit_release(core.code);
    core.code.memory = memory;
}

void sim_jit_page_cleared(sim_code_cache& c, sim_code_page& page, uint32_t key) {
    if (c.jit)
        std::erase_if(c.jit->rewritten, [key](const auto& e) { return e.first >> 16 == key; });
    if (page.compiled_any && c.jit) {
        forget_targets(*c.jit);
        size_t kept = 0;
        for (const sim_jit_state::block& b : c.jit->blocks)
            if (b.key != key) c.jit->blocks[kept++] = b;
        c.jit->blocks.resize(kept);
    }
    clear_page_marks(page);
}

void sim_jit_covered_written(sim_code_cache& c, sim_code_page& page, uint32_t key, uint32_t word) {
    ++c.jit_counts.forgotten;
    sim_jit_state* j = c.jit;
    if (!j) return;
    forget_targets(*j);
    // The blocks that cover the word are forgotten; the page's marks are
    // those of the others.
    size_t kept = 0;
    clear_page_marks(page);
    for (sim_jit_state::block& b : j->blocks) {
        bool covers = false;
        if (b.key == key)
            for (uint16_t w : b.words) covers = covers || w == word;
        if (!covers) {
            if (b.key == key) {
                for (uint16_t w : b.words) page.compiled[w >> 6] |= uint64_t(1) << (w & 63);
                page.compiled_any = true;
            }
            j->blocks[kept++] = std::move(b);
            continue;
        }
        forget_head(page, b);
        if (c.running) {
            uint8_t& n = j->rewritten[key << 16 | b.index];
            if (n < 255) ++n;
        }
    }
    j->blocks.resize(kept);
}

void sim_jit_forget_all(sim_code_cache& c) {
    if (!c.jit) return;
    // The pages are gone: nothing to restore, and the memory is free again.
    c.jit->blocks.clear();
    c.jit->entries.clear();
    c.jit->sites.clear();
    c.jit->rewritten.clear();
    c.jit->used = 0;
}

void sim_jit_release(sim_code_cache& c) {
    if (!c.jit) return;
    if (c.jit->memory) c.jit->unmap(c.jit->memory, c.jit->size);
    delete c.jit;
    c.jit = nullptr;
}

sim_jit_counts sim_jit_counts_of(const sim_code_cache& c) { return c.jit_counts; }

bool sim_jit_may_compile(const sim_code_cache& c) {
    return sim_jit_supported() && c.memory.map != sim_no_code_memory.map && !(c.jit && c.jit->refused);
}

bool sim_jit_block_is(const sim_code_cache& c, const void* handler) {
    const sim_jit_state* j = c.jit;
    if (!j || !j->memory) return false;
    const uint8_t* at = static_cast<const uint8_t*>(handler);
    return at >= j->memory && at < j->memory + j->size;
}

#if defined(__x86_64__)

bool sim_jit_supported() { return true; }

namespace {

// --- an x86-64 encoder: only the forms the compiler uses ---------------------------------------

enum hreg : int { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };

// Condition codes of jcc and setcc.
enum cond : uint8_t { c_b = 2, c_ae = 3, c_e = 4, c_ne = 5, c_a = 7, c_l = 0xC, c_g = 0xF };

// The code being written: the encoder appends a byte at a time, so the
// append stays inline and only growing the buffer is a call.
class code_buffer {
public:
    size_t size() const { return size_; }
    const uint8_t* data() const { return bytes_.get(); }
    void clear() { size_ = 0; }  // (the memory stays for the next block)
    uint8_t& operator[](size_t i) { return bytes_[i]; }
    void push_back(uint8_t b) {
        if (size_ == capacity_) grow();
        bytes_[size_++] = b;
    }
    // The low n bytes (at most 8) of v at once, lowest first (an immediate
    // or a displacement, in the host's little-endian order).
    void append(uint64_t v, size_t n) {
        if (capacity_ - size_ < 8) grow();
        std::memcpy(&bytes_[size_], &v, 8);
        size_ += n;
    }
    // An instruction put together before (at most 16 bytes).
    void append16(const uint8_t (&from)[16], size_t n) {
        if (capacity_ - size_ < 16) grow();
        std::memcpy(&bytes_[size_], from, 16);
        size_ += n;
    }

private:
    [[gnu::noinline]] void grow() {
        // Most blocks fit the first size; the bytes past size_ are never read.
        const size_t capacity = capacity_ ? 2 * capacity_ : 16384;
        auto bytes = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        if (size_) std::memcpy(bytes.get(), bytes_.get(), size_);
        bytes_ = std::move(bytes);
        capacity_ = capacity;
    }
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

struct x64 {
    code_buffer code;

    void u8(uint32_t v) { code.push_back(uint8_t(v)); }
    void u32(uint32_t v) { code.append(v, 4); }
    void u64(uint64_t v) { code.append(v, 8); }
    static uint8_t rex_of(bool w, int reg, int index, int base) {
        return uint8_t(0x40 | (w ? 8 : 0) | ((reg & 8) ? 4 : 0) | ((index >= 0 && (index & 8)) ? 2 : 0) |
                       ((base & 8) ? 1 : 0));
    }
    void rex(bool w, int reg, int index, int base, bool force) {
        const uint8_t r = rex_of(w, reg, index, base);
        if (r != 0x40 || force) u8(r);
    }
    // op reg, rm (register direct). byte: a byte register in reg or rm
    // (REX so that 4-7 mean spl..dil).
    void rr(std::initializer_list<uint8_t> op, int reg, int rm, bool w = false, bool byte = false,
            bool half = false) {
        if (half) u8(0x66);
        rex(w, reg, -1, rm, byte && ((reg & 7) >= 4 || (rm & 7) >= 4));
        for (uint8_t b : op) u8(b);
        u8(0xC0 | ((reg & 7) << 3) | (rm & 7));
    }
    // op reg, [base + index + disp] (put together in place, then appended
    // at once: the compiler writes many of these).
    void rm(std::initializer_list<uint8_t> op, int reg, int base, int index, int32_t disp, bool w = false,
            bool byte = false, bool half = false) {
        uint8_t b[16];
        size_t k = 0;
        if (half) b[k++] = 0x66;
        const uint8_t r = rex_of(w, reg, index, base);
        if (r != 0x40 || (byte && (reg & 7) >= 4)) b[k++] = r;
        for (uint8_t o : op) b[k++] = o;
        const int mod = (disp == 0 && (base & 7) != 5) ? 0 : (disp >= -128 && disp <= 127) ? 1 : 2;
        if (index < 0 && (base & 7) != 4) {
            b[k++] = uint8_t((mod << 6) | ((reg & 7) << 3) | (base & 7));
        } else {
            b[k++] = uint8_t((mod << 6) | ((reg & 7) << 3) | 4);
            b[k++] = uint8_t(((index < 0 ? 4 : (index & 7)) << 3) | (base & 7));
        }
        if (mod == 1) b[k++] = uint8_t(disp);
        if (mod == 2) {
            std::memcpy(&b[k], &disp, 4);
            k += 4;
        }
        code.append16(b, k);
    }

    void mov(int dst, int src) { rr({0x89}, src, dst); }
    void mov64(int dst, int src) { rr({0x89}, src, dst, true); }
    void movi(int dst, uint32_t imm) {
        rex(false, 0, -1, dst, false);
        u8(0xB8 + (dst & 7));
        u32(imm);
    }
    void movi64(int dst, uint64_t imm) {
        rex(true, 0, -1, dst, false);
        u8(0xB8 + (dst & 7));
        u64(imm);
    }
    // ALU r/m32, r32: 0x01 add, 0x09 or, 0x19 sbb, 0x21 and, 0x29 sub, 0x31 xor, 0x39 cmp.
    void alu(uint8_t op, int dst, int src) { rr({op}, src, dst); }
    // ALU r/m32, imm32: /0 add, /1 or, /4 and, /5 sub, /6 xor, /7 cmp.
    void alui(int ext, int dst, uint32_t imm, bool w = false) {
        rr({0x81}, ext, dst, w);
        u32(imm);
    }
    // Shifts by an immediate: /0 rol, /4 shl, /5 shr, /7 sar.
    void shift(int ext, int dst, uint32_t n) {
        rr({0xC1}, ext, dst);
        u8(n);
    }
    void unary(int ext, int dst) { rr({0xF7}, ext, dst); }  // /2 not, /3 neg
    void imul(int dst, int src) { rr({0x0F, 0xAF}, dst, src); }
    void imuli(int dst, int src, uint32_t imm) {
        rr({0x69}, dst, src);
        u32(imm);
    }
    void setcc(uint8_t cc, int dst) { rr({0x0F, uint8_t(0x90 + cc)}, 0, dst, false, true); }
    void bswap(int r) {
        rex(false, 0, -1, r, false);
        u8(0x0F);
        u8(0xC8 + (r & 7));
    }
    void bswap64(int r) {
        rex(true, 0, -1, r, false);
        u8(0x0F);
        u8(0xC8 + (r & 7));
    }
    void push(int r) {
        rex(false, 0, -1, r, false);
        u8(0x50 + (r & 7));
    }
    void pop(int r) {
        rex(false, 0, -1, r, false);
        u8(0x58 + (r & 7));
    }
    // A forward jump; the place of its offset, for bind().
    size_t jcc(uint8_t cc) {
        u8(0x0F);
        u8(0x80 + cc);
        u32(0);
        return code.size() - 4;
    }
    size_t jmp() {
        u8(0xE9);
        u32(0);
        return code.size() - 4;
    }
    void bind(size_t at) { bind_to(at, code.size()); }
    void bind_to(size_t at, size_t target) {
        const uint32_t rel = uint32_t(int64_t(target) - int64_t(at + 4));
        std::memcpy(&code[at], &rel, 4);
    }
    void jmp_reg(int r) { rr({0xFF}, 4, r); }
    void jmp_mem(int base, int32_t disp) { rm({0xFF}, 4, base, -1, disp); }
};

// --- the compiler -----------------------------------------------------------------------------

constexpr int max_block = 48;
constexpr int no_host = -1;
// Host registers for guest words; the first two need no saving.
constexpr int pool[] = {r8, r9, rbx, rbp, r12, r13, r14, r15};
constexpr int pool_size = int(sizeof pool / sizeof pool[0]);
constexpr bool callee_saved(int r) { return r == rbx || r == rbp || r >= r12; }
// Where a block goes on from another one, past the entry's checks and saves.
constexpr size_t chain_entry = 128;

// Fixed roles: rdi the core, rdx the time (less the fetches of the block's
// words after the first; within the words of a block with direct data
// accesses plus the slack, so that an access's wait taken from the slack
// moves the time too: the ways out take the slack out again), r10 the models' page table, r11 the walk's
// slack: the time from its last allowed fetch to the next timer (0 when
// that fetch is past it), less the waits the blocks charged since; rax,
// rcx and rsi are scratch.
constexpr int core_reg = rdi, time_reg = rdx, pages_reg = r10, slack_reg = r11;

struct word_use {
    int reads[8];
    int nreads = 0;
    int writes[4];
    int nwrites = 0;
    void read(int w) { reads[nreads++] = w; }
    void write(int w) { writes[nwrites++] = w; }
};

// The register words a record reads and writes.
word_use uses_of(const sim_op& op, const sim_op_shape& s) {
    word_use u;
    using K = sim_op_kind;
    switch (s.kind) {
    case K::li: u.write(op.d); break;
    case K::addi:
    case K::mulli: u.read(op.a), u.write(op.d); break;
    case K::or_imm:
    case K::xor_imm:
    case K::and_imm:
    case K::rlwinm:
    case K::extsb:
    case K::extsh:
    case K::mr: u.read(op.d), u.write(op.a); break;
    case K::rlwimi: u.read(op.d), u.read(op.a), u.write(op.a); break;
    case K::carrying: u.read(op.a), u.read(rw::xer), u.write(op.d), u.write(rw::xer); break;
    case K::compare:
        u.read(op.a);
        if (!s.immediate) u.read(op.b);
        u.read(rw::xer), u.read(rw::cr), u.write(rw::cr);
        break;
    case K::b:
        if (s.link) u.write(rw::lr);
        break;
    case K::blr:
        u.read(rw::lr);
        if (s.test & 1) u.read(rw::ctr), u.write(rw::ctr);
        if (s.test & 2) u.read(rw::cr);
        if (s.link) u.write(rw::lr);
        break;
    case K::bc:
        if (s.test & 1) u.read(rw::ctr), u.write(rw::ctr);
        if (s.test & 2) u.read(rw::cr);
        if (s.link) u.write(rw::lr);
        break;
    case K::add:
    case K::subf:
    case K::mullw: u.read(op.a), u.read(op.b), u.write(op.d); break;
    case K::neg: u.read(op.a), u.write(op.d); break;
    case K::and_:
    case K::andc:
    case K::or_:
    case K::xor_:
    case K::nor:
    case K::eqv:
    case K::orc:
    case K::nand: u.read(op.d), u.read(op.b), u.write(op.a); break;
    case K::srawi: u.read(op.d), u.read(rw::xer), u.write(op.a), u.write(rw::xer); break;
    case K::move_from: u.read(op.a), u.write(op.d); break;
    case K::move_to: u.read(op.d), u.write(op.a); break;
    case K::mfcr: u.read(rw::cr), u.write(op.d); break;
    case K::mtcrf: u.read(op.d), u.read(rw::cr), u.write(rw::cr); break;
    case K::load:
    case K::spe_load:
        if (!s.absolute && (!s.indexed || op.a)) u.read(op.a);
        if (s.indexed) u.read(op.b);
        u.write(op.d);
        if (s.update) u.write(op.a);
        break;
    case K::store:
    case K::spe_store:
        u.read(op.d);
        if (op.a || s.base_r0) u.read(op.a);
        if (s.indexed) u.read(op.b);
        if (s.update) u.write(op.a);
        break;
    case K::carry_form:
        u.read(op.a);
        if (s.addend == 0) u.read(op.b);
        u.read(rw::xer), u.write(op.d), u.write(rw::xer);
        break;
    case K::slw:
    case K::srw:
    case K::rlwnm: u.read(op.d), u.read(op.b), u.write(op.a); break;
    case K::sraw: u.read(op.d), u.read(op.b), u.read(rw::xer), u.write(op.a), u.write(rw::xer); break;
    case K::cntlzw: u.read(op.d), u.write(op.a); break;
    case K::mulhw: u.read(op.a), u.read(op.b), u.write(op.d); break;
    case K::divw: u.read(op.a), u.read(op.b), u.read(op.d), u.write(op.d); break;
    case K::cr_logic:
    case K::mcrf: u.read(rw::cr), u.write(rw::cr); break;
    case K::bcctr:
        u.read(rw::ctr);
        if (s.test & 2) u.read(rw::cr);
        if (s.link) u.write(rw::lr);
        break;
    case K::fp_load:
    case K::fp_store:
    case K::vector_element_load:
    case K::vector_element_store:
        if (!s.absolute && op.a) u.read(op.a);
        if (s.indexed) u.read(op.b);
        if (s.update) u.write(op.a);
        break;
    case K::load_multiple:  // the words moved go through the register file
    case K::store_multiple:
        if (!s.absolute) u.read(op.a);
        break;
    case K::fp_call:  // FPRs, FPSCR and CR stay in the register file
    case K::call: break;
    case K::system: break;  // the handler reads the register file
    case K::sys_nothing:
        if (s.privileged) u.read(rw::msr);
        break;
    case K::sys_mfmsr: u.read(rw::msr), u.write(op.d); break;
    case K::sys_mtmsr: u.read(op.d), u.read(rw::msr), u.write(rw::msr); break;
    case K::sys_wrtee:
        if (!s.immediate) u.read(op.d);
        u.read(rw::msr), u.write(rw::msr);
        break;
    case K::spr_read: u.read(op.a), u.write(op.d); break;
    case K::spr_write: u.read(op.d), u.write(op.a); break;
    case K::time_base_read: u.write(op.d); break;
    case K::none: break;
    }
    if (s.record) u.read(rw::cr), u.read(rw::xer), u.write(rw::cr);
    return u;
}

// Where the words and fields the code reaches lie, from the core.
struct layout {
    int32_t reg, fetch_cost, due, entry_left, big_endian, direct;
    int32_t total, fetch_check, data_on, data_active;  // the walk's count, the caches' state
    int32_t block_read, block_write;  // the ways of the walk's pages
    int32_t multiple_access;
    int32_t known, fp_software_only;  // the words' known masks; the host's arithmetic refused
    int32_t half_wait, step_cost;     // a VLE walk's second-halfword wait and longest fetch
};

layout layout_of(sim_core& core) {
    const char* base = reinterpret_cast<const char*>(&core);
    auto at = [&](const void* p) { return int32_t(static_cast<const char*>(p) - base); };
    const sim_walk& w = core.code.walk;
    return {at(core.engine.ctx.reg), at(&w.fetch_cost), at(&w.due), at(&w.entry_left), at(&w.big_endian),
            at(&core.engine.direct), at(&w.total), at(&core.debug.fetch_check), at(&core.cache.data_on),
            at(&core.debug.data_active), at(&w.block_read[0]), at(&w.block_write[0]),
            at(&core.engine.multiple_access), at(core.engine.ctx.known), at(&core.engine.fp_software_only),
            at(&w.half_wait), at(&w.step_cost)};
}

static_assert(sizeof(sim_op) == 32, "return_to_lr scales a word's offset by 8");
static_assert(sizeof(sim_walk::block_page) == 32 && offsetof(sim_walk::block_page, bias) == 8 &&
              offsetof(sim_walk::block_page, wait) == 16);
static_assert(sizeof(sim_fast_page) == 32 && offsetof(sim_fast_page, read) == 0 &&
              offsetof(sim_fast_page, write) == 8 && offsetof(sim_fast_page, read_wait) == 16 &&
              offsetof(sim_fast_page, write_wait) == 24);

// The end of a walk at the record after a block, as walk_on ends it: now
// holds that record's fetch, which is not charged.
uint64_t block_walk_end(sim_core& core, const sim_op& next, uint64_t now, int left) {
    sim_walk& w = core.code.walk;
    w.at = &next;
    w.result = sim_op_next;
    w.left = left;
    return now - w.fetch_cost;
}

// --- the caches' parts of compiled code (sim_jit.h) ---

// The instruction cache's fill of the line of pc before the word there
// runs: nonzero when it forgot a compiled block (a dirty second-level
// line written back over code), after which the walk ends before the word.
uint64_t block_line_fill(sim_core& core, uint32_t pc) {
    const uint64_t forgotten = core.code.jit_counts.forgotten;
    sim_cache_fetch(core, pc);
    return core.code.jit_counts.forgotten != forgotten;
}

// What a compiled access through the data cache did, above the value:
// nothing (the cache alone does not serve it: the word's record makes
// it), or the access made with the walk to end after it as the records'
// full path ends it (a write-back forgot a block; a line the cache could
// not fill, the bus's access).
constexpr uint64_t cached_bail = uint64_t(1) << 32, cached_sync = uint64_t(1) << 33;
// The access's form: its width, a halfword's sign extended, its bytes
// reversed.
constexpr uint32_t cached_width = 7, cached_sign = 8, cached_reverse = 16;

// A load of a compiled block while the data cache is on, at the time of
// the word (pc): the value as the record leaves it in rD.
// On the PPC440 while its TLB translates, at the real address of the
// entry that maps ea (sim_tlb440_data_real): an access the entry refuses,
// or of a cache-inhibited or write-through page, is the record's.
uint64_t block_cached_load(sim_core& core, uint32_t ea, uint64_t now, uint32_t form, uint32_t pc) {
    const int width = int(form & cached_width);
    if (core.engine.read_fn != backend_read) return cached_bail;
    uint64_t result = 0;
    uint32_t value = 0;
    // A line the cache holds: nothing but the line's age and the value
    // (no fill, no write-back, no bus); under the PPC440's TLB at the real
    // address of the entry that permits the access.
    uint32_t real = ea;
    const bool translated = sim_tlb440_fetch_translated(core.cache);
    if (translated && !sim_tlb440_data_real(core, ea, false, &real)) return cached_bail;
    if (sim_cache_hit_load_real(core, real, width, &value)) {
        core.engine.ctx.reg[rw::pc] = pc;
        *core.services.models.fast.time = now;
        if (form & cached_sign) value = uint32_t(int32_t(int16_t(value & 0xFFFF)));
        if (form & cached_reverse) value = width == 4 ? __builtin_bswap32(value) : __builtin_bswap16(uint16_t(value));
        return value;
    }
    if (!sim_cache_serves_real(core, real, width)) return cached_bail;
    core.engine.ctx.reg[rw::pc] = pc;
    *core.services.models.fast.time = now;
    const uint64_t forgotten = core.code.jit_counts.forgotten;
    if (!sim_cache_load(core, real, width, &value, true)) {
        sim_backend_bus_read(core, ea, real, sim_kind(sim_space_memory, width), &value);
        result = cached_sync;
    }
    if (core.code.jit_counts.forgotten != forgotten) result = cached_sync;
    if (form & cached_sign) value = uint32_t(int32_t(int16_t(value & 0xFFFF)));
    if (form & cached_reverse) value = width == 4 ? __builtin_bswap32(value) : __builtin_bswap16(uint16_t(value));
    return result | value;
}

// A store of a compiled block while the data cache is on (value rS).
uint64_t block_cached_store(sim_core& core, uint32_t ea, uint64_t now, uint32_t form, uint32_t value, uint32_t pc) {
    const int width = int(form & cached_width);
    if (core.engine.write_fn != backend_write) return cached_bail;
    value &= sim_width_mask(width);
    if (form & cached_reverse) value = width == 4 ? __builtin_bswap32(value) : __builtin_bswap16(uint16_t(value));
    // A line the cache holds: nothing but the line's bytes, dirty bit and
    // age (no fill, no write-back, no bus); under the PPC440's TLB at the
    // real address of the entry that permits the store.
    uint32_t real = ea;
    const bool translated = sim_tlb440_fetch_translated(core.cache);
    if (translated && !sim_tlb440_data_real(core, ea, true, &real)) return cached_bail;
    if (sim_cache_hit_store_real(core, real, width, value)) {
        core.engine.ctx.reg[rw::pc] = pc;
        *core.services.models.fast.time = now;
        return 0;
    }
    if (!sim_cache_serves_real(core, real, width)) return cached_bail;
    core.engine.ctx.reg[rw::pc] = pc;
    *core.services.models.fast.time = now;
    const uint64_t forgotten = core.code.jit_counts.forgotten;
    uint64_t result = 0;
    if (!sim_cache_store(core, real, width, value, false, true)) {
        sim_backend_bus_write(core, ea, real, sim_kind(sim_space_memory, width), value);
        result = cached_sync;
    }
    if (core.code.jit_counts.forgotten != forgotten) result = cached_sync;
    return result;
}

// The end of the walk after such an access (the record `op`'s), as the
// records' full path ends it: the PC at the word, the time the models'.
uint64_t block_access_sync(sim_core& core, const sim_op& op, uint64_t, int left) {
    core.engine.ctx.reg[rw::pc] = op.pc;
    sim_walk& w = core.code.walk;
    w.result = sim_op_sync;
    w.left = left;
    return *core.services.models.fast.time;
}

// How an SPE load spreads its data over rD's halves, or a store takes it
// from rS's (op.c of a spe_load or spe_store).
enum spe_form : uint8_t {
    spe_double,      // evldd evldw evldh, evstdd evstdw evstdh: the upper half first
    spe_hhesplat,    // the halfword into both halves' even halfwords
    spe_hhousplat,   // the halfword into both halves' odd halfwords
    spe_hhossplat,   // the halfword sign-extended into both halves
    spe_whe,         // each halfword into its half's even halfword
    spe_whou,        // each halfword into its half's odd halfword
    spe_whos,        // each halfword sign-extended into its half
    spe_wwsplat,     // the word into both halves
    spe_whsplat,     // each halfword into both halfwords of its half
    spe_join_he,     // the two halves' even halfwords
    spe_join_ho,     // the two halves' odd halfwords
    spe_join_we,     // the upper half
    spe_join_wo,     // the lower half
};

// The shape of an SPE load or store by its name (an indexed form's with
// its "x"), its fields filled in: EA = (rA or 0) + rB for the indexed
// (even) form, (rA or 0) + UIMM times the access's size for the other.
sim_op_shape spe_access_shape(sim_op& op, const char* name) {
    struct access {
        const char* name;
        spe_form form;
        uint8_t width;  // bytes read or written, and the UIMM's scale
        bool store;
    };
    static constexpr access accesses[] = {
        {"evldd", spe_double, 8, false},         {"evldw", spe_double, 8, false},
        {"evldh", spe_double, 8, false},         {"evlhhesplat", spe_hhesplat, 2, false},
        {"evlhhousplat", spe_hhousplat, 2, false}, {"evlhhossplat", spe_hhossplat, 2, false},
        {"evlwhe", spe_whe, 4, false},           {"evlwhou", spe_whou, 4, false},
        {"evlwhos", spe_whos, 4, false},         {"evlwwsplat", spe_wwsplat, 4, false},
        {"evlwhsplat", spe_whsplat, 4, false},   {"evstdd", spe_double, 8, true},
        {"evstdw", spe_double, 8, true},         {"evstdh", spe_double, 8, true},
        {"evstwhe", spe_join_he, 4, true},       {"evstwho", spe_join_ho, 4, true},
        {"evstwwe", spe_join_we, 4, true},       {"evstwwo", spe_join_wo, 4, true},
    };
    const bool indexed = (op.word & 1) == 0;
    const size_t length = std::strlen(name) - (indexed ? 1 : 0);
    if (indexed && name[length] != 'x') return {};
    for (const access& e : accesses) {
        if (std::strlen(e.name) != length || std::strncmp(e.name, name, length) != 0) continue;
        op.c = e.form;
        op.imm = indexed ? 0 : uint32_t(op.b) * e.width;
        return {.kind = e.store ? sim_op_kind::spe_store : sim_op_kind::spe_load,
                .indexed = indexed,
                .absolute = !indexed && op.a == 0,
                .width = e.width};
    }
    return {};
}

// The MSR's interrupt enables: critical, external, machine check, debug.
constexpr uint32_t msr_de = 0x00000200u;
constexpr uint32_t msr_enables = msr_ce | msr_ee | msr_me | msr_de;
// wrteei's bits that must be clear; the time base's numbers of mftb (and
// of the Book E cores' mfspr).
constexpr uint32_t wrteei_reserved = 0x003F7800u;
constexpr uint32_t tbr_tbl = 268, tbr_tbu = 269;

constexpr bool is_system_word(sim_op_kind k) {
    using K = sim_op_kind;
    return k == K::sys_nothing || k == K::sys_mfmsr || k == K::sys_mtmsr || k == K::sys_wrtee ||
           k == K::spr_read || k == K::spr_write || k == K::time_base_read;
}

// The shape of a system word the blocks compile (its fields filled in; d
// its list record), none for any other: the barriers, touches and cache-
// block words, which change nothing the back-end models (the cache-block
// words tell a cache model only outside the back-end, and dcbst writes no
// memory; dcbz stores its zeroed block and stays with its record), the MSR moves, the moves of the SPRs that are
// register words alone, and the time-base reads. The core must run the
// record's own handler (or, for a cache-block word that another core
// family has, the nothing it runs instead), and its form must be valid:
// whatever else the record does stays with the record.
sim_op_shape system_shape(sim_core& core, sim_op& op, const sim_insn_desc& d) {
    using K = sim_op_kind;
    const uint32_t w = op.word;
    if (d.set == sim_set_vle) return {};
    const bool own = d.cores == 0 || (core.services.cpu.flags & d.cores) != 0;
    const bool privileged = (d.flags & sif_privileged) != 0;
    // An unprivileged word's record calls the list handler itself.
    if (!privileged && sim_classic_plain_handler(core.tables, w) != (own ? d.exec : d.other_cores)) return {};
    op.d = uint8_t(insn_rd(w));
    op.a = uint8_t(insn_ra(w));
    op.b = uint8_t(insn_rb(w));
    auto is = [&](const char* name) { return std::strcmp(d.name, name) == 0; };
    if (is("dcbf") || is("dcbi") || is("icbi"))
        return {.kind = K::sys_nothing, .privileged = privileged, .ends_block = is("icbi")};
    if (!own) return {};
    for (const char* name : {"sync", "isync", "eieio", "dcbt", "dcbtst", "dcbst"})
        if (is(name)) return {.kind = K::sys_nothing, .privileged = privileged};
    if (is("mfmsr")) return {.kind = K::sys_mfmsr, .privileged = true};
    if (is("mtmsr") || is("wrtee")) {
        if (op.a || op.b) return {};  // an invalid form
        return {.kind = is("mtmsr") ? K::sys_mtmsr : K::sys_wrtee, .privileged = true};
    }
    if (is("wrteei")) {
        if (w & wrteei_reserved) return {};
        op.imm = w & msr_ee;
        return {.kind = K::sys_wrtee, .immediate = true, .privileged = true};
    }
    const uint32_t spr = ((w >> 6) & 0x3E0) | ((w >> 16) & 0x1F);
    bool whole = false, time_base = false;
    if (is("mftb")) {
        if (spr != tbr_tbl && spr != tbr_tbu) return {};
        op.a = uint8_t(spr == tbr_tbl ? rw::tbl : rw::tbu);
        return {.kind = K::time_base_read};
    }
    if (is("mfspr") || is("mtspr")) {
        const int word = sim_spr_plain_word(core, spr, is("mtspr"), whole, time_base);
        if (word < 0) return {};
        op.a = uint8_t(word);
        if (time_base) return {.kind = K::time_base_read};
        return {.kind = is("mtspr") ? K::spr_write : K::spr_read, .whole = whole};
    }
    return {};
}

// A block's read of TBL or TBU (the word) at its word's time, as mfspr
// and mftb read it: the time base brought up to date at that time.
uint32_t block_time_base(sim_core& core, uint32_t word, uint64_t now) {
    *core.services.models.fast.time = now;
    if (core.engine.in_backend) sim_backend_update_time_base(core);
    return core.engine.ctx.reg[word];
}

// The shape of a word without a record of its own that blocks take all
// the same (its fields filled in): floating-point arithmetic of this core's
// unit (a call of the word's handler, which touches FPRs, FPSCR and CR
// alone), and the floating-point loads and stores. None for anything else.
sim_op_shape general_shape(sim_core& core, sim_op& op) {
    using K = sim_op_kind;
    const uint32_t w = op.word;
    // (Opcode 4 has no entry of the classic lists: its words are found in
    // the vector unit's own list below.)
    const sim_insn_desc* d = sim_insn_lookup(core, w);
    const uint32_t primary = insn_primary(w);
    if (primary != 4 && (!d || d == &sim_illegal_insn())) return {};
    if (primary != 4)
        if (const sim_op_shape s = system_shape(core, op, *d); s.kind != K::none) return s;
    if (primary != 4 && (std::strcmp(d->name, "sc") == 0 || std::strcmp(d->name, "rfi") == 0 ||
                         std::strcmp(d->name, "rfci") == 0)) {
        op.exec = sim_classic_plain_handler(core.tables, w);
        return {.kind = K::system};
    }
    op.d = uint8_t(insn_rd(w));
    op.a = uint8_t(insn_ra(w));
    op.b = uint8_t(insn_rb(w));
    op.exec = sim_classic_plain_handler(core.tables, w);
    if (primary == 4) {
        // AltiVec or SPE, whichever this core has: the register forms, and
        // the SPE loads and stores by their shapes.
        const bool altivec = core.tables.classic[4] == sim_altivec;
        const sim_insn_list list = altivec ? sim_altivec_insns() : sim_spe_insns();
        if (!altivec && core.tables.classic[4] != spe_execute) return {};
        for (const sim_insn_desc& e : list) {
            if ((w & e.mask) != e.match) continue;
            if (std::strncmp(e.name, "evl", 3) == 0 || std::strncmp(e.name, "evst", 4) == 0)
                return altivec ? sim_op_shape{} : spe_access_shape(op, e.name);
            return {.kind = K::call};
        }
        return {};
    }
    if (primary == 59 || primary == 63) {
        const sim_insn_list fpu = sim_fpu_insns();
        if (d < fpu.data() || d >= fpu.data() + fpu.size()) return {};
        return {.kind = K::fp_call};
    }
    if (primary == 46 || primary == 47) {
        // lmw, stmw: 4 * (32 - rD) bytes at (rA or 0) + D.
        op.imm = insn_simm(w);
        return {.kind = primary == 46 ? K::load_multiple : K::store_multiple,
                .absolute = op.a == 0,
                .width = uint8_t(4 * (32 - op.d))};
    }
    if (primary == 31 && (std::strcmp(d->name, "lvsl") == 0 || std::strcmp(d->name, "lvsr") == 0)) {
        // The permute control from the EA's low bits: no access, a VR
        // written, as the register forms.
        return {.kind = K::call};
    }
    if (primary == 31) {
        // lvebx lvehx lvewx stvebx stvehx stvewx: one element at EA with its
        // low bits cleared to the element's width.
        static constexpr const char* elements[] = {"lvebx", "lvehx", "lvewx", "stvebx", "stvehx", "stvewx"};
        for (int k = 0; k < 6; ++k)
            if (std::strcmp(d->name, elements[k]) == 0)
                return {.kind = k < 3 ? K::vector_element_load : K::vector_element_store,
                        .indexed = true,
                        .width = uint8_t(1 << (k % 3))};
    }
    if (primary == 31 && (std::strncmp(d->name, "lvx", 3) == 0 || std::strncmp(d->name, "stvx", 4) == 0)) {
        // lvx, lvxl, stvx, stvxl: 16 bytes at EA & ~15 as four word accesses.
        return {.kind = d->name[0] == 'l' ? K::fp_load : K::fp_store, .indexed = true, .width = 16};
    }
    const bool load = std::strncmp(d->name, "lf", 2) == 0, store = std::strncmp(d->name, "stf", 3) == 0;
    if (!load && !store) return {};
    bool update, single, indexed = false;
    if (primary >= 48 && primary <= 55) {
        update = (primary & 1) != 0;
        single = primary <= 49 || primary == 52 || primary == 53;
        op.imm = insn_simm(w);
    } else if (primary == 31) {
        const uint32_t xo = insn_xo(w);
        if (xo < 535 || xo > 759 || (xo - 535) % 32 != 0) return {};  // stfiwx and others
        const uint32_t n = (xo - 535) / 32;  // lfsx lfsux lfdx lfdux stfsx stfsux stfdx stfdux
        update = (n & 1) != 0;
        single = (n & 2) == 0;
        indexed = true;
    } else {
        return {};
    }
    if (update && op.a == 0) return {};
    return {.kind = load ? K::fp_load : K::fp_store,
            .update = update,
            .indexed = indexed,
            .absolute = !indexed && op.a == 0,
            .width = uint8_t(single ? 4 : 8)};
}

// A VLE block's branch taken to `target` (as sim_walk_to): on at its
// record within the walk's page, else back to the VLE loop with the PC at
// the target.
uint64_t vle_walk_to(sim_core& core, uint32_t target, uint64_t now, int left) {
    sim_walk& w = core.code.walk;
    target &= ~1u;
    if ((target & 0xFFFF0000u) == w.base) {
        const sim_op* next = &w.ops[(target & 0xFFFF) >> 1];
        if (--left <= 0) {
            w.at = next;
            w.result = sim_op_next;
            w.left = left;
            return now;
        }
        return next->fn(core, *next, now + w.fetch_cost, left);
    }
    core.engine.ctx.reg[rw::pc] = target;
    w.result = sim_op_jump;
    w.left = left - 1;
    return now;
}

// A block's last word sc, rfi or rfci (address and word in `at`, its fetch
// charged in `now`, `left` counting it), as its general record runs it:
// the handler with the PC at the word and the models' time, the walk
// ending there (the loop steps past the word the handler left).
uint64_t block_system(sim_core& core, uint64_t at, uint64_t now, int left) {
    const uint32_t pc = uint32_t(at), word = uint32_t(at >> 32);
    const sim_model_services& m = core.services.models;
    sim_walk& w = core.code.walk;
    core.engine.ctx.reg[rw::pc] = pc;
    *m.fast.time = now;
    const int result = sim_classic_plain_handler(core.tables, word)(core, word);
    w.result = result ? sim_op_stop | result : sim_op_sync;
    w.left = left;
    return *m.fast.time;
}

// The same for se_sc, se_rfi, se_rfci and se_rfdi as the VLE loop runs
// their records: the word's length set, the pending cycle and the
// callback budget as before a record, the PC past what the handler left,
// the walk ending there with the word counted.
uint64_t vle_block_system(sim_core& core, uint64_t at, uint64_t now, int left) {
    const uint32_t pc = uint32_t(at), word = uint32_t(at >> 32);
    const sim_model_services& m = core.services.models;
    sim_walk& w = core.code.walk;
    uint32_t* const r = core.engine.ctx.reg;
    r[rw::pc] = pc;
    *m.fast.time = now;
    *w.pending = 0;
    *w.budget = w.budget_full;
    core.engine.insn_length = 2;
    if (const int result = sim_vle_handler(core.tables, word, 2)(core, word)) {
        w.result = sim_op_stop | result;
        w.left = left;
        return *m.fast.time;
    }
    r[rw::pc] += 2;
    w.result = sim_op_jump;
    w.left = left - 1;
    return *m.fast.time;
}

constexpr bool is_branch(sim_op_kind k) {
    return k == sim_op_kind::b || k == sim_op_kind::bc || k == sim_op_kind::blr || k == sim_op_kind::bcctr;
}

struct compiler {
    sim_core& core;
    const layout l;
    sim_op* ops;       // the page's records
    uint32_t first;    // the block's first word
    sim_op_fn entry;   // the first record's own handler
    // VLE code: records per halfword (idx counts halfwords), each word's
    // classic twin compiled in its place, each fetch charged as the VLE
    // loop charges it (the walk's fetch cost for the first halfword, the
    // page's wait again for the second of a 32-bit word).
    bool vle = false;
    // Compiled for a core whose instruction cache fills at each fetch: the
    // lines of `line` bytes the words cross filled before them; and for one
    // whose data accesses go through its data cache (sim_jit.h).
    bool lines = false;
    bool cached = false;
    bool unified = false;  // the fills share the data accesses' cache
    uint32_t line = 0;
    uint8_t len[max_block] = {};
    bool base_r0[max_block] = {};  // the twin reads r0 where its rA field reads zero
    bool system_word[max_block] = {};  // se_sc or se_rfi (no twin: its own handler)
    int n = 0;
    sim_op insn[max_block];
    sim_op_shape shape[max_block];
    // The words are cut into segments where the host registers run out:
    // at a segment's start the words used longest ago leave their host
    // registers (written back when written) for the words the next word
    // needs, which are loaded; the others stay where they are.
    struct segment {
        int host[rw::count];
        std::vector<int> words;    // the words in host registers
        std::vector<int> loads;    // loaded at its start (at the entry for the first)
        std::vector<int> evicted;  // written words of the one before, stored at its start
        std::vector<int> dirty;    // the words written at its end
        std::vector<int> unloaded; // words that its first use writes: not loaded, valid once written
        int start = 0;
    };
    // The block's segments in order. The segments of blocks before stay,
    // their lists emptied, for the next block to fill again: at most one
    // segment starts at each word, so room for all of them is made once
    // and a segment stays where it is while the next is added.
    class segment_list {
    public:
        segment_list() { all_.reserve(max_block + 1); }
        size_t size() const { return n_; }
        segment& operator[](size_t i) { return all_[i]; }
        const segment& operator[](size_t i) const { return all_[i]; }
        segment& back() { return all_[n_ - 1]; }
        const segment& back() const { return all_[n_ - 1]; }
        // A segment with its lists empty (its host array as the block
        // before left it: the caller sets it).
        segment& add() {
            if (n_ == all_.size()) all_.emplace_back();
            segment& g = all_[n_++];
            g.words.clear();
            g.loads.clear();
            g.evicted.clear();
            g.dirty.clear();
            g.unloaded.clear();
            g.start = 0;
            return g;
        }
        void clear() { n_ = 0; }

    private:
        std::vector<segment> all_;
        size_t n_ = 0;
    };
    segment_list segs;
    int seg_of[max_block] = {};
    // The word of the page each word is: a block follows unconditional
    // branches within the page (and a blr whose LR a bl of the block set),
    // so its words need not be consecutive.
    uint32_t idx[max_block] = {};
    bool followed[max_block] = {};   // a branch the block goes on after, at its target
    bool side_exit[max_block] = {};  // a conditional branch the block goes on after when not taken
    int cur = 0;  // the segment whose registers the code being written uses
    // A compare (or a record form's CR0) whose field a conditional branch
    // later in the block reads: in the copy of the words without count
    // checks the branch jumps on the host flags of the compare, and the
    // field is made from the flags on each way out of the branch where it
    // is still read (fused_dead: on the way on, the field is written again
    // before anything could read it or leave the block). Where words lie
    // between the two (fused_branch more than one on), none of them
    // touches CR or XER or writes what the compare read (its result, for a
    // record form: fused_result), so the host compare is made again right
    // before the branch, and an exit before one of them (a load's or a
    // store's) makes the field first.
    bool fused[max_block] = {};
    bool fused_dead[max_block] = {};
    int fused_field[max_block] = {};
    bool fused_signed[max_block] = {};
    int fused_branch[max_block] = {};  // the branch that reads the field
    int fused_result[max_block] = {};  // a record form's result word
    int fed_by[max_block] = {};        // a branch's fused compare, -1 for none
    int pending[max_block] = {};       // a word between the two: the compare, else -1
    bool unchecked = false;  // the copy of the words being written has no count checks
    // Words the block leaves in the register file, where its code reaches
    // them as memory operands (in_file_plan()): they take no host register,
    // so that the words used most stay in theirs.
    bool in_file[rw::count] = {};
    bool kept_across = false;  // the written words stay in host registers from pass to pass
    int at_word = 0;         // the word being written
    // Words written within their segment before word i (before the block's
    // end at n).
    bool written_by[max_block + 1][rw::count];
    std::vector<int> saved;  // callee-saved host registers pushed at the entry
    bool memory = false;
    // Loads (or stores) through one base register that one page test
    // covers (plan_groups()): the first of them tests that its EA lies
    // -group_lo[i] bytes or more past the start of its page and
    // group_hi[i] bytes or more before its end, aligned to
    // group_align[i], and the others (covered) take the page it took as
    // it is, with its wait.
    int32_t group_lo[max_block] = {}, group_hi[max_block] = {};
    int group_align[max_block] = {};
    bool group_leads[max_block] = {}, group_covered[max_block] = {};
    x64 a;
    std::vector<size_t> bails[max_block];  // jumps to the exit before word i
    std::vector<size_t> refilled[max_block];  // a line's fill before word i forgot a block
    std::vector<size_t> synced[max_block];    // an access of word i through the data cache ends the walk
    size_t spent[max_block] = {};          // the jump to the end of the walk before word i
    size_t body = 0;                       // the words' copy without count checks
    const uint8_t* arena = nullptr;        // the compiled code's memory (chain())
    sim_jit_state* jit = nullptr;          // the blocks made before (exit_to()), the target tables
    size_t warm = 0;                       // where the words are past the first loads
    size_t arena_bytes = 0;
    bool too_long = false;                 // the entry did not fit before chain_entry
    std::vector<std::function<void()>> cold;  // code out of line, after the words

    explicit compiler(sim_core& c) : core(c), l(layout_of(c)) {}
    compiler(const compiler&) = delete;
    compiler& operator=(const compiler&) = delete;

    // Sets the compiler up for the block of record `index` of page_ops,
    // every field as a new compiler has it; the lists are emptied, not
    // freed, so a block allocates only where it needs more than one
    // before it.
    void start(sim_op* page_ops, uint32_t index, sim_op_fn fn, bool vle_code = false) {
        ops = page_ops;
        first = index;
        entry = fn;
        vle = vle_code;
        lines = cached = unified = false;
        line = 0;
        std::fill(std::begin(len), std::end(len), uint8_t(0));
        std::fill(std::begin(base_r0), std::end(base_r0), false);
        std::fill(std::begin(system_word), std::end(system_word), false);
        n = 0;
        std::fill(std::begin(shape), std::end(shape), sim_op_shape{});
        segs.clear();
        std::fill(std::begin(seg_of), std::end(seg_of), 0);
        std::fill(std::begin(idx), std::end(idx), 0u);
        std::fill(std::begin(followed), std::end(followed), false);
        std::fill(std::begin(side_exit), std::end(side_exit), false);
        cur = 0;
        std::fill(std::begin(fused), std::end(fused), false);
        std::fill(std::begin(fused_dead), std::end(fused_dead), false);
        std::fill(std::begin(fused_field), std::end(fused_field), 0);
        std::fill(std::begin(fused_signed), std::end(fused_signed), false);
        std::fill(std::begin(fused_branch), std::end(fused_branch), 0);
        std::fill(std::begin(fused_result), std::end(fused_result), 0);
        std::fill(std::begin(fed_by), std::end(fed_by), 0);
        std::fill(std::begin(pending), std::end(pending), 0);
        unchecked = false;
        std::fill(std::begin(in_file), std::end(in_file), false);
        kept_across = false;
        at_word = 0;
        saved.clear();
        memory = false;
        std::fill(std::begin(group_lo), std::end(group_lo), 0);
        std::fill(std::begin(group_hi), std::end(group_hi), 0);
        std::fill(std::begin(group_align), std::end(group_align), 0);
        std::fill(std::begin(group_leads), std::end(group_leads), false);
        std::fill(std::begin(group_covered), std::end(group_covered), false);
        a.code.clear();
        for (int i = 0; i < max_block; ++i) {
            bails[i].clear();
            refilled[i].clear();
            synced[i].clear();
        }
        std::fill(std::begin(spent), std::end(spent), size_t(0));
        body = 0;
        arena = nullptr;
        jit = nullptr;
        warm = 0;
        arena_bytes = 0;
        too_long = false;
        cold.clear();
        new_segment(0);
        movbe = host_movbe && !core.code.jit_plain_swaps;
        if (!vle) {
            lines = core.code.line_fetch;
            cached = core.code.data_cached;
            unified = core.cache.unified;
            const sim_cache& fills = core.cache.unified ? core.cache.dc : core.cache.ic;
            line = fills.g.line;
            if (lines && line < 4) lines = false, too_long = true;  // no line to fill: compile nothing
        }
    }

    void new_segment(int start) {
        segment& g = segs.add();
        for (int& r : g.host) r = no_host;
        g.start = start;
    }

    int32_t reg_at(int w) const { return l.reg + 4 * w; }
    int h(int w) const { return segs[size_t(cur)].host[w]; }
    bool file(int w) const { return in_file[w]; }
    // Word w as an operand: its host register, or its place in the
    // register file.
    // reg op= w (op: the r32, r/m32 form: 0x03 add, 0x0B or, 0x23 and,
    // 0x2B sub, 0x33 xor, 0x3B cmp; 0x0F 0xAF imul).
    void op_word(std::initializer_list<uint8_t> op, int reg, int w) {
        if (file(w))
            a.rm(op, reg, core_reg, -1, reg_at(w));
        else
            a.rr(op, reg, h(w));
    }
    void load_word(int reg, int w) {
        if (file(w))
            a.rm({0x8B}, reg, core_reg, -1, reg_at(w));
        else if (h(w) != reg)
            a.mov(reg, h(w));
    }
    void store_word(int w, int reg) {
        if (file(w))
            a.rm({0x89}, reg, core_reg, -1, reg_at(w));
        else if (h(w) != reg)
            a.mov(h(w), reg);
    }
    void set_word(int w, uint32_t imm) {
        if (!file(w)) {
            a.movi(h(w), imm);
            return;
        }
        a.rm({0xC7}, 0, core_reg, -1, reg_at(w));  // mov dword [w], imm
        a.u32(imm);
    }
    // w op= imm: /0 add, /1 or, /4 and, /5 sub, /6 xor, /7 cmp.
    void alui_word(int ext, int w, uint32_t imm) {
        if (!file(w)) {
            a.alui(ext, h(w), imm);
            return;
        }
        a.rm({0x81}, ext, core_reg, -1, reg_at(w));
        a.u32(imm);
    }
    // CF = bit `bit` of w.
    void bt_word(int w, uint32_t bit) {
        if (file(w))
            a.rm({0x0F, 0xBA}, 4, core_reg, -1, reg_at(w));
        else
            a.rr({0x0F, 0xBA}, 4, h(w));
        a.u8(bit);
    }
    // w = x (words).
    void move_word(int w, int x) {
        if (file(w) && file(x)) {
            load_word(rax, x);
            store_word(w, rax);
        } else if (file(w)) {
            store_word(w, h(x));
        } else {
            load_word(h(w), x);
        }
    }
    // The segment of the code before word `upto` (the last one at the end).
    int seg_at(int upto) const { return seg_of[upto < n ? upto : n - 1]; }

    // The record after word i, and the record of a target on the page.
    const sim_op* next_of(int i) const { return &ops[idx[i] + (vle ? len[i] / 2u : 1u)]; }
    const sim_op* target_of(uint32_t target) const { return &ops[(target & 0xFFFF) >> (vle ? 1 : 2)]; }
    bool on_page(uint32_t target, uint32_t pc) const {
        return (target & (vle ? 0xFFFF0001u : 0xFFFF0003u)) == (pc & 0xFFFF0000u);
    }

    // The VLE instruction at halfword i of the page as its classic twin's
    // record (op.pc set); false when it has none. Opcode 31's words are
    // their own twins where the VLE table runs the classic record.
    bool vle_twin(const uint8_t* source, uint32_t i, sim_op& op) {
        const uint8_t* at = source + 2 * i;
        uint32_t word = uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16;
        int length = 2;
        if (sim_vle_is_32bit(uint16_t(word >> 16))) {
            if (2 * i + 4 > 0x10000) return false;
            word |= uint32_t(at[2]) << 8 | at[3];
            length = 4;
        }
        uint32_t classic = 0;
        // A branch by a displacement the classic field cannot hold (an odd
        // number of halfwords): the twin of the branch a halfword shorter,
        // its target then set to the VLE word's own.
        uint32_t target = 0;
        bool retarget = false;
        if (length == 4 && insn_primary(word) == 31) {
            const uint32_t xo = insn_xo(word);
            // The words VLE code shares with classic code as they are; the
            // VLE-only rotates, shifts and CR moves through their twins.
            if (core.tables.vle31_exec[xo] == core.tables.ext_exec[1][xo])
                classic = word;
            else if (!sim_vle_classic_twin(word, length, classic))
                return false;
        } else if (!sim_vle_lookup(word, length)) {
            return false;
        } else if (const sim_insn_desc* d = sim_vle_lookup(word, length);
                   length == 2 && (std::strcmp(d->name, "se_sc") == 0 || std::strcmp(d->name, "se_rfi") == 0 ||
                                   std::strcmp(d->name, "se_rfci") == 0 || std::strcmp(d->name, "se_rfdi") == 0)) {
            // Called as the VLE loop calls them (system_exit()).
            len[n] = 2;
            op.word = word;
            op.fn = nullptr;
            system_word[n] = true;
            return true;
        } else if (length == 2 && (word >> 16 == 0x0004 || word >> 16 == 0x0006)) {
            // se_blr, se_bctr: blr, bctr (their targets' low bit cleared,
            // not two, in the code).
            classic = word >> 16 == 0x0004 ? 0x4E800020u : 0x4E800420u;
        } else if (length == 2 && (word >> 16 == 0x0005 || word >> 16 == 0x0007)) {
            // se_blrl, se_bctrl: blrl, bctrl, linking the halfword after
            // (the link is the word's own length on).
            classic = word >> 16 == 0x0005 ? 0x4E800021u : 0x4E800421u;
        } else if (sim_vle_r0_twin(word, length, classic)) {
            // The forms that read r0 where the twin reads zero: the twin,
            // compiled with r0 as its base or addend.
            base_r0[n] = true;
        } else if (length == 2 && (word >> 24) == 0xE9) {
            // se_bl: bl to the VLE word's target, linking the halfword after.
            target = op.pc + vle_bd8(word);
            classic = (18u << 26) | 1u;
            retarget = true;
        } else if (!sim_vle_classic_twin(word, length, classic)) {
            const uint32_t half = word >> 16;
            uint32_t shorter = word;
            if (length == 4 && insn_primary(word) == 30 && (word & 2)) {
                // e_b, e_bl, e_bc, e_bcl
                target = op.pc + ((word & 0x02000000u) ? vle_bd15(word) : vle_bd24(word));
                shorter = word & ~2u;
            } else if (length == 2 && (half >> 12) == 0xE && (half & 1) && (half & 0x0900) != 0x0900) {
                // se_b, se_bc (not se_bl)
                target = op.pc + vle_bd8(word);
                shorter = word & ~0x00010000u;
            } else {
                return false;
            }
            if (shorter == word || !sim_vle_classic_twin(shorter, length, classic)) return false;
            retarget = true;
        }
        len[n] = uint8_t(length);
        if (!sim_op_make_plain(core, op, classic)) op.fn = nullptr;
        if (base_r0[n] && !op.fn) return false;
        if (retarget) {
            const sim_op_shape s = sim_op_shape_of(op.fn);
            if (s.kind != sim_op_kind::b && s.kind != sim_op_kind::bc) return false;
            op.imm = target;
        }
        return true;
    }
    // The kinds a VLE block takes: the integer ones, e_lmw and e_stmw, and
    // the branches by displacement and through LR and CTR (the twins name
    // nothing else; the others stay with the VLE records).
    static bool vle_kind(const sim_op_shape& s) {
        using K = sim_op_kind;
        switch (s.kind) {
        case K::fp_call: case K::call: case K::fp_load: case K::fp_store: case K::none:
            return false;
        case K::blr: case K::bcctr: return s.test == 0;  // se_blr, se_blrl, se_bctr, se_bctrl
        case K::sys_nothing: case K::sys_mfmsr: case K::sys_mtmsr: case K::sys_wrtee: case K::spr_read:
        case K::spr_write: case K::time_base_read:
            return false;  // (the VLE loop's records run them)
        default: return true;
        }
    }
    // A twin compiled with r0 read where its rA field reads zero: li as
    // addi from r0, the absolute loads and the stores through r0. None for
    // a shape that has no such form.
    static sim_op_shape reading_r0(sim_op& op, sim_op_shape s) {
        using K = sim_op_kind;
        if (s.kind == K::li) {
            op.a = 0;
            s.kind = K::addi;
            return s;
        }
        if ((s.kind == K::load || s.kind == K::store) && !s.indexed && !s.update && op.a == 0) {
            s.absolute = false;
            s.base_r0 = true;
            return s;
        }
        return {};
    }

    // The kinds a block takes while the data cache is on: all but the
    // accesses other than the integer loads and stores.
    static bool cached_kind(const sim_op_shape& s) {
        using K = sim_op_kind;
        switch (s.kind) {
        case K::fp_load: case K::fp_store: case K::load_multiple: case K::store_multiple:
        case K::vector_element_load: case K::vector_element_store: case K::spe_load: case K::spe_store:
            return false;
        default: return true;
        }
    }

    // The words each word of the block uses (used_by, and as sets of
    // words: planned): where a new segment starts, the words whose next use
    // in the block comes latest, or never, give up their host registers. In
    // a block that branches back to its first word the uses go on from there
    // (planned_loops), so that the words the next pass uses first stay for
    // the branch back.
    word_use used_by[max_block];
    static constexpr int use_sets = (rw::count + 63) / 64;
    uint64_t planned[max_block][use_sets];
    int planned_n = 0;
    bool planned_loops = false;
    // The first word after word `after` that uses word w, counted on past
    // the block's end into the next pass of a loop (2 * planned_n: none).
    int next_use(int w, int after) const {
        const int end = planned_loops ? after + planned_n : planned_n - 1;
        const uint64_t bit = uint64_t(1) << (w % 64);
        for (int m = after + 1; m <= end; ++m)
            if (planned[m % planned_n][w / 64] & bit) return m;
        return 2 * planned_n;
    }

    // Takes words while the compiler knows them and host registers last.
    void collect(const sim_code_page& page) {
        const uint8_t* const source = page.source;
        // The return address a bl of the block left in LR, while nothing
        // else wrote LR since (0: none known).
        uint32_t known_lr = 0;
        uint32_t next_index = first;
        const uint32_t records = vle ? sim_code_page_records : sim_code_page_words;
        const uint32_t addr_mask = vle ? 0xFFFF0001u : 0xFFFF0003u;
        for (uint32_t i = first; i < records && n < max_block; i = next_index) {
            next_index = i + 1;
            sim_op& op = insn[n];
            len[n] = 4;
            base_r0[n] = false;
            system_word[n] = false;
            if (vle) {
                op = sim_op{};
                op.pc = ops[i].pc;
                if (!vle_twin(source, i, op)) break;
                next_index = i + len[n] / 2u;
            } else if (i == first) {
                op = ops[i];
            } else {
                op = sim_op{};
                op.pc = ops[i].pc;
                // (Not into a part of a small page without bytes to run.)
                const uint8_t* at = sim_code_page_word(page, 4 * i);
                if (!at) break;
                const uint32_t word = uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
                if (!sim_op_make_plain(core, op, word)) op.fn = nullptr;
            }
            sim_op_shape s = sim_op_shape_of(op.fn);
            if (s.kind == sim_op_kind::none && sim_op_general(op)) s = general_shape(core, op);
            if ((vle || i != first) && !op.fn) s = general_shape(core, op);  // a word without a record
            if (vle && base_r0[n]) s = reading_r0(op, s);
            if (vle && system_word[n]) s = {.kind = sim_op_kind::system};
            if (s.kind == sim_op_kind::none) break;
            // (A block of such a word alone would only call it.)
            if (s.kind == sim_op_kind::system && n == 0) break;
            if (vle && !vle_kind(s)) break;
            if (cached && !cached_kind(s)) break;
            // (While the lines are filled the records end the walk after
            // every such word.)
            if (lines && is_system_word(s.kind)) break;
            bool branch = is_branch(s.kind) || s.kind == sim_op_kind::system;
            // An unconditional branch within the page (not back to the first
            // word, which loops) is followed, and so is a blr to the return
            // address a bl of the block set.
            const uint32_t page_base = op.pc & 0xFFFF0000u;
            bool follow = false;
            uint32_t to = 0;
            if (s.kind == sim_op_kind::b || (s.kind == sim_op_kind::bc && s.test == 0)) {
                to = op.imm;
                follow = (to & addr_mask) == page_base && to != ops[first].pc;
            } else if (s.kind == sim_op_kind::blr && s.test == 0 && !s.link && known_lr) {
                to = known_lr;
                follow = (to & addr_mask) == page_base && to != ops[first].pc;
            }
            // A conditional branch (through LR or CTR too) goes on at the next
            // word when it is not taken, while there is room for more words.
            bool side = false;
            if (branch && !follow && n + 2 < max_block && next_index < records &&
                ((s.kind == sim_op_kind::bc && s.test != 0) ||
                 ((s.kind == sim_op_kind::blr || s.kind == sim_op_kind::bcctr) && s.test != 0)) &&
                !(s.kind == sim_op_kind::bc && op.imm == ops[first].pc))
                side = true;
            used_by[n] = uses_of(op, s);
            const word_use& u = used_by[n];
            idx[n] = i;
            if (side) {
                side_exit[n] = true;
                branch = false;
            }
            if (follow) {
                followed[n] = true;
                branch = false;
                next_index = (to & 0xFFFF) >> (vle ? 1 : 2);
            }
            for (int k = 0; k < u.nwrites; ++k)
                if (u.writes[k] == rw::lr) known_lr = 0;
            // (A word through its handler may write any register.)
            if (s.kind == sim_op_kind::call || s.kind == sim_op_kind::system) known_lr = 0;
            if (s.link) known_lr = op.pc + len[n];
            shape[n] = s;
            if (s.kind == sim_op_kind::load || s.kind == sim_op_kind::store || s.kind == sim_op_kind::fp_load ||
                s.kind == sim_op_kind::fp_store || s.kind == sim_op_kind::load_multiple ||
                s.kind == sim_op_kind::store_multiple || s.kind == sim_op_kind::vector_element_load ||
                s.kind == sim_op_kind::vector_element_store || s.kind == sim_op_kind::spe_load ||
                s.kind == sim_op_kind::spe_store)
                memory = true;
            ++n;
            if (branch || s.ends_block) break;
        }
        allocate();
    }

    // Whether word i's code reaches word w in the register file as well
    // as in a host register: the compares (CR, XER and both operands), the
    // fields record forms make (CR, XER), the operands of a plain add, and,
    // or and xor, mr,
    // mullw, li, moves to and from LR and CTR, and the branches' LR, CTR
    // and CR.
    bool takes_file(int i, int w) const {
        using K = sim_op_kind;
        const sim_op& op = insn[i];
        const sim_op_shape& s = shape[i];
        switch (s.kind) {
        case K::compare: return true;
        case K::b: case K::bc: case K::blr: case K::bcctr: return w == rw::lr || w == rw::ctr || w == rw::cr;
        case K::li: case K::mr: case K::move_from: case K::move_to: case K::mullw:
            if (w != rw::cr && w != rw::xer) return true;
            break;
        case K::add:
            if (w != rw::cr && w != rw::xer) return !s.record && w != int(op.d);
            break;
        case K::and_: case K::or_: case K::xor_:
            if (w != rw::cr && w != rw::xer) return !s.record && w != int(op.a);
            break;
        case K::and_imm: case K::or_imm: case K::xor_imm: case K::rlwinm: case K::rlwimi: case K::subf:
        case K::neg: case K::andc: case K::nor: case K::eqv: case K::orc: case K::nand: case K::extsb:
        case K::extsh:
            break;
        default: return false;
        }
        // CR and XER of a record form's field (result_to(), field_into_cr()).
        return s.record && (w == rw::cr || w == rw::xer);
    }
    // Which words stay in the register file: while the block uses more
    // words than there are host registers, those used by the fewest of its
    // words, where all of them take it there, so that the others keep
    // their host registers through the block (one segment where they fit);
    // and in a block that does not loop, the words one word alone reads
    // and none writes (read where they are, not loaded first).
    void in_file_plan() {
        int uses[rw::count] = {};
        bool taken[rw::count], written[rw::count] = {};
        std::fill(std::begin(taken), std::end(taken), true);
        std::vector<int> words;
        for (int i = 0; i < n; ++i) {
            const word_use& u = used_by[i];
            for (int k = 0; k < u.nreads + u.nwrites; ++k) {
                const int w = k < u.nreads ? u.reads[k] : u.writes[k - u.nreads];
                bool again = false;
                for (int m = 0; m < k; ++m)
                    again = again || (m < u.nreads ? u.reads[m] : u.writes[m - u.nreads]) == w;
                if (again) continue;
                if (uses[w]++ == 0) words.push_back(w);
                taken[w] = taken[w] && takes_file(i, w);
                written[w] = written[w] || k >= u.nreads;
            }
        }
        int in_registers = int(words.size());
        if (!loops())
            for (int w : words)
                if (taken[w] && uses[w] == 1 && !written[w]) in_file[w] = true, --in_registers;
        if (in_registers <= pool_size) return;
        std::vector<int> candidates;
        for (int w : words)
            if (taken[w]) candidates.push_back(w);
        std::stable_sort(candidates.begin(), candidates.end(), [&](int x, int y) { return uses[x] < uses[y]; });
        for (int w : candidates) {
            if (in_registers <= pool_size) break;
            if (in_file[w]) continue;
            in_file[w] = true;
            --in_registers;
        }
    }

    // Cuts the words into segments by the words they use.
    void allocate() {
        std::vector<int> free_regs(pool, pool + pool_size);
        int last_use[rw::count];
        for (int& u : last_use) u = -1;
        for (int w = 0; w < rw::count; ++w) written_by[0][w] = false;
        planned_loops = loops();
        in_file_plan();
        for (int m = 0; m < n; ++m) {
            for (uint64_t& set : planned[m]) set = 0;
            const word_use& u = used_by[m];
            for (int k = 0; k < u.nreads + u.nwrites; ++k) {
                const int w = k < u.nreads ? u.reads[k] : u.writes[k - u.nreads];
                planned[m][w / 64] |= uint64_t(1) << (w % 64);
            }
        }
        const int words = n;
        planned_n = n;
        for (n = 0; n < words; ++n) {
            const word_use& u = used_by[n];
            int fresh = 0;
            int added[12];
            auto count_fresh = [&] {
                fresh = 0;
                for (int k = 0; k < u.nreads + u.nwrites; ++k) {
                    const int w = k < u.nreads ? u.reads[k] : u.writes[k - u.nreads];
                    if (in_file[w]) continue;
                    bool seen = segs.back().host[w] != no_host;
                    for (int m = 0; m < fresh; ++m) seen = seen || added[m] == w;
                    if (!seen) added[fresh++] = w;
                }
            };
            count_fresh();
            if (fresh > int(free_regs.size())) {
                // A new segment: the words used again latest (none this
                // word uses; of those used again at once, the ones used
                // longest ago) give up their host registers.
                segment& was = segs.back();
                for (int w : was.words)
                    if (written_by[n][w]) was.dirty.push_back(w);
                std::vector<int> victims;
                for (int w : was.words) {
                    bool used = false;
                    for (int k = 0; k < u.nreads + u.nwrites; ++k)
                        used = used || (k < u.nreads ? u.reads[k] : u.writes[k - u.nreads]) == w;
                    if (!used) victims.push_back(w);
                }
                int next_at[rw::count];
                for (int w : victims) next_at[w] = next_use(w, n);
                std::sort(victims.begin(), victims.end(), [&](int x, int y) {
                    return next_at[x] != next_at[y] ? next_at[x] > next_at[y] : last_use[x] < last_use[y];
                });
                victims.resize(size_t(fresh) - free_regs.size());
                segment& next = segs.add();
                const segment& before = segs[segs.size() - 2];
                std::copy(std::begin(before.host), std::end(before.host), std::begin(next.host));
                next.start = n;
                for (int w : before.words) {
                    const bool victim = std::find(victims.begin(), victims.end(), w) != victims.end();
                    if (!victim) {
                        next.words.push_back(w);
                        continue;
                    }
                    if (written_by[n][w]) next.evicted.push_back(w);
                    free_regs.push_back(next.host[w]);
                    next.host[w] = no_host;
                    written_by[n][w] = false;
                }
            }
            for (int m = 0; m < fresh; ++m) {
                segs.back().host[added[m]] = free_regs.front();
                free_regs.erase(free_regs.begin());
                segs.back().words.push_back(added[m]);
                // A word this record writes without reading it needs no
                // load: its host register holds nothing before it, and
                // nothing stores it back before it is written.
                bool read = false;
                for (int k = 0; k < u.nreads; ++k) read = read || u.reads[k] == added[m];
                (read ? segs.back().loads : segs.back().unloaded).push_back(added[m]);
            }
            for (int k = 0; k < u.nreads + u.nwrites; ++k)
                last_use[k < u.nreads ? u.reads[k] : u.writes[k - u.nreads]] = n;
            seg_of[n] = int(segs.size()) - 1;
            std::memcpy(written_by[n + 1], written_by[n], sizeof written_by[n]);
            for (int k = 0; k < u.nwrites; ++k) written_by[n + 1][u.writes[k]] = true;
        }
        for (int w : segs.back().words)
            if (written_by[n][w]) segs.back().dirty.push_back(w);
        keep_across_passes();
        // Every block saves the same registers, so that one block can go
        // on into the next without restoring and saving them (chain()).
        for (int r : pool)
            if (callee_saved(r)) saved.push_back(r);
    }

    // Whether the block ends in a branch back to its first word.
    bool loops() const {
        if (n < 2) return false;
        const sim_op_kind k = shape[n - 1].kind;
        return (k == sim_op_kind::b || k == sim_op_kind::bc) && insn[n - 1].imm == insn[0].pc;
    }
    // A block that loops within one segment keeps the words it writes in
    // their host registers from pass to pass: they are loaded at its entry
    // (so that each holds its word from the start), every way out stores
    // them all, and the branch back stores nothing.
    void keep_across_passes() {
        if (segs.size() != 1 || !loops()) return;
        segment& g = segs[0];
        for (int w : g.dirty) {
            for (int i = 0; i <= n; ++i) written_by[i][w] = true;
            const auto at = std::find(g.unloaded.begin(), g.unloaded.end(), w);
            if (at == g.unloaded.end()) continue;
            g.unloaded.erase(at);
            g.loads.push_back(w);
        }
        kept_across = true;
    }

    // The words segment `g` wrote before word `upto` back to the register file.
    void store_segment(int g, int upto) {
        cur = g;
        for (int w : segs[size_t(g)].words)
            if (written_by[upto][w]) a.rm({0x89}, h(w), core_reg, -1, reg_at(w));
    }
    void load_segment(int g, bool all = false) {
        cur = g;
        for (int w : all ? segs[size_t(g)].words : segs[size_t(g)].loads)
            a.rm({0x8B}, h(w), core_reg, -1, reg_at(w));
    }
    // Segment g's written words back at its end.
    void store_dirty(int g) {
        cur = g;
        for (int w : segs[size_t(g)].dirty) a.rm({0x89}, h(w), core_reg, -1, reg_at(w));
    }
    // Before word i of a new segment: the written words leaving their host
    // registers back, the new ones in.
    void segment_boundary(int i) {
        cur = seg_of[i - 1];
        for (int w : segs[size_t(seg_of[i])].evicted) a.rm({0x89}, h(w), core_reg, -1, reg_at(w));
        load_segment(seg_of[i]);
    }

    // Registers written so far back to the register file, saved ones restored.
    void leave(int upto, bool pop = true) {
        store_segment(seg_at(upto), upto);
        if (pop) pop_saved();
    }
    void pop_saved() {
        for (size_t k = saved.size(); k-- > 0;) a.pop(saved[k]);
    }

    // rdx = the time (the slack taken out of it) plus count fetches; ecx =
    // the entry's left less count. In VLE code the fetches are those of
    // words 1 .. count - 1 and the first halfword of word `count`
    // (whole_last: the whole of it). (Only a block whose accesses take
    // their waits from the slack keeps it in rdx.)
    bool slack_in_time() const { return memory && !cached; }
    void slack_out_of_time() {
        if (slack_in_time()) a.rr({0x29}, slack_reg, time_reg, true);  // sub rdx, r11
    }
    void charge_fetches(int count, bool whole_last = false) {
        slack_out_of_time();
        charge_time(count, whole_last);
        a.rm({0x8B}, rcx, core_reg, -1, l.entry_left);
        if (count > 0) a.alui(5, rcx, uint32_t(count));
    }
    // The time part of charge_fetches (rdx alone, the slack left in it).
    void charge_time(int count, bool whole_last = false) {
        if (count > 0) {
            a.rm({0x69}, rax, core_reg, -1, l.fetch_cost, true);  // imul rax, [fetch_cost], count
            a.u32(uint32_t(count));
            a.rr({0x01}, rax, time_reg, true);
        }
        if (vle) {
            int halves = 0;
            for (int k = 1; k < count && k < n; ++k) halves += len[k] == 4;
            if (whole_last && count > 0 && count < n && len[count] == 4) ++halves;
            if (halves > 0) {
                a.rm({0x69}, rax, core_reg, -1, l.half_wait, true);  // imul rax, [half_wait], halves
                a.u32(uint32_t(halves));
                a.rr({0x01}, rax, time_reg, true);
            }
        }
    }

    // The words written up to and with word i that leave_after(i) stores.
    std::vector<int> written_after(int i) const {
        if (i + 1 < n && seg_of[i + 1] != seg_of[i]) return segs[size_t(seg_of[i])].dirty;
        std::vector<int> out;
        for (int w : segs[size_t(seg_of[i])].words)
            if (written_by[i + 1][w]) out.push_back(w);
        return out;
    }
    // Registers written up to and with word i back (the words of i's
    // segment as they are after it) but those of `kept`, saved ones
    // restored.
    void leave_after(int i, bool pop = true, const std::vector<int>& kept = {}) {
        cur = seg_of[i];
        for (int w : written_after(i))
            if (std::find(kept.begin(), kept.end(), w) == kept.end()) a.rm({0x89}, h(w), core_reg, -1, reg_at(w));
        if (pop) pop_saved();
    }
    void store_words(const std::vector<int>& words) {
        for (int w : words) a.rm({0x89}, h(w), core_reg, -1, reg_at(w));
    }
    // The words written up to word `done` that the block made before this
    // one at `next` writes with its first word before any way out of it:
    // an exit that goes on into that block leaves them in their host
    // registers (every other way on stores them).
    std::vector<int> kept_for(const sim_op* next, int done) const {
        std::vector<int> kept;
        if (!jit) return kept;
        const auto found = jit->entries.find(reinterpret_cast<const void*>(next->fn));
        if (found == jit->entries.end()) return kept;
        const std::vector<uint16_t>& over = found->second.overwritten;
        for (int w : written_after(done - 1))
            if (std::find(over.begin(), over.end(), uint16_t(w)) != over.end()) kept.push_back(w);
        return kept;
    }
    // The words the first word writes when it cannot leave the block
    // before it writes them (no access, no call, no branch).
    std::vector<uint16_t> overwritten_first() const {
        using K = sim_op_kind;
        switch (shape[0].kind) {
        case K::li: case K::addi: case K::mulli: case K::or_imm: case K::xor_imm: case K::and_imm: case K::carrying:
        case K::compare: case K::rlwinm: case K::rlwimi: case K::add: case K::subf: case K::neg: case K::mullw:
        case K::and_: case K::andc: case K::or_: case K::xor_: case K::nor: case K::eqv: case K::orc: case K::nand:
        case K::mr: case K::srawi: case K::extsb: case K::extsh: case K::mfcr: case K::mtcrf: case K::carry_form:
        case K::slw: case K::srw: case K::sraw: case K::rlwnm: case K::cntlzw: case K::mulhw: case K::cr_logic:
        case K::mcrf:
            break;
        default: return {};
        }
        const word_use u = uses_of(insn[0], shape[0]);
        std::vector<uint16_t> out;
        for (int k = 0; k < u.nwrites; ++k) out.push_back(uint16_t(u.writes[k]));
        return out;
    }

    // On at the record in rsi (the walk's count in ecx, the time in rdx,
    // the saved registers still on the stack): straight into its block's
    // code after the entry's checks and saves when it is a compiled block
    // (nothing between the two blocks could change what the checks test),
    // else through its handler.
    void chain() {
        a.rm({0x8B}, rax, rsi, -1, 0, true);  // the record's handler
        a.movi64(r8, uint64_t(reinterpret_cast<uintptr_t>(arena)));
        a.rr({0x29}, r8, rax, true);  // sub rax, r8
        a.rr({0x81}, 7, rax, true);   // cmp rax, the arena's size
        a.u32(uint32_t(arena_bytes));
        const size_t other = a.jcc(c_ae);
        a.rm({0x8D}, rax, rax, r8, int32_t(chain_entry), true);  // lea rax, [rax + r8 + chain_entry]
        a.jmp_reg(rax);
        a.bind(other);
        pop_saved();
        to_record();
    }

    // On at the record in rsi that is no compiled block, with the walk's
    // count in ecx and the time in rdx (the saved registers restored): its
    // handler, or, while the lines are filled, the end of the walk there
    // (the loop fills the record's line before it runs).
    void to_record() {
        if (!lines) {
            a.jmp_mem(rsi, 0);
            return;
        }
        a.movi64(rax, uint64_t(reinterpret_cast<uintptr_t>(&block_walk_end)));
        a.jmp_reg(rax);
    }

    // The walk's count cut to the running word alone (ecx = 1, the walk's
    // total less what it loses), so that a record run in the block's place
    // while the lines are filled goes no further than its own line.
    void one_left() {
        a.mov(rax, rcx);
        a.alui(5, rax, 1);
        a.rm({0x29}, rax, core_reg, -1, l.total);  // sub [total], eax
        a.movi(rcx, 1);
    }

    // Before word i while the lines are filled: the fill of its line when
    // the word before it lay in another (the first word's always: the
    // block is entered from anywhere, and a fill of the line last filled
    // changes nothing), or, in a unified cache, made a data access.
    void line_fill(int i) {
        if (!lines) return;
        const uint32_t mask = ~(line - 1);
        const bool after_access =
            i > 0 && unified && (shape[i - 1].kind == sim_op_kind::load || shape[i - 1].kind == sim_op_kind::store);
        if (i > 0 && (insn[i].pc & mask) == (insn[i - 1].pc & mask) && !after_access) return;
        call_out(reinterpret_cast<const void*>(&block_line_fill), false, [&] { a.movi(rsi, insn[i].pc); });
        a.rr({0x85}, rax, rax);
        refilled[i].push_back(a.jcc(c_ne));
    }

    // After `done` words: on with the record `next` as walk_on goes on.
    // before: the exit is before word `done` (the count ran out there), with
    // that word's segment in use.
    void exit_to(int done, const sim_op* next, bool before = false) {
        const std::vector<int> kept = before ? std::vector<int>{} : kept_for(next, done);
        if (before)
            leave(done, false);
        else
            leave_after(done - 1, false, kept);
        charge_fetches(done);
        const size_t end = a.jcc(0xE);  // jle: the walk's count is spent
        a.movi64(rsi, uint64_t(reinterpret_cast<uintptr_t>(next)));
        // (An exit before a word is taken when the walk's count is spent.)
        if (!before) enter_known(next, seg_of[done - 1], done);
        store_words(kept);
        chain();
        a.bind(end);
        store_words(kept);
        pop_saved();
        a.movi64(rsi, uint64_t(reinterpret_cast<uintptr_t>(next)));
        a.movi64(rax, uint64_t(reinterpret_cast<uintptr_t>(&block_walk_end)));
        a.jmp_reg(rax);
    }

    void bail(int i, size_t at) { bails[i].push_back(at); }

    // Before chain() to the record in rsi (`next`), with segment g's words
    // in their host registers (and written back): when that record's
    // handler is still the block that was made for it before this one, the
    // words that block loads at its start go into its host registers from
    // these (or from the register file) and the code enters it past its
    // loads.
    void enter_known(const sim_op* next, int g, int done) {
        if (!jit) return;
        const auto found = jit->entries.find(reinterpret_cast<const void*>(next->fn));
        if (found == jit->entries.end()) return;
        const sim_jit_state::entry* known = &found->second;
        a.movi64(rax, uint64_t(reinterpret_cast<uintptr_t>(next->fn)));
        a.rm({0x3B}, rax, rsi, -1, 0, true);  // cmp rax, [rsi]
        const size_t other = a.jcc(c_ne);
        std::vector<std::pair<int, int>> wanted;  // word, host register
        for (const auto& [w, to] : known->loads) wanted.emplace_back(int(w), int(to));
        move_words(segs[size_t(g)], wanted, done);
        a.rm({0x89}, rcx, core_reg, -1, l.entry_left);
        a.movi64(rax, uint64_t(reinterpret_cast<uintptr_t>(next->fn)) + known->warm);
        a.jmp_reg(rax);
        a.bind(other);
    }

    // The words of `wanted` (word, host register) into their host
    // registers from those of segment `from` after `done` words (the
    // registers written back): the moves between host registers as one
    // parallel move (rax breaks a cycle), then the loads of the words
    // `from` does not hold, or holds unloaded and not yet written.
    void move_words(const segment& from, const std::vector<std::pair<int, int>>& wanted, int done) {
        struct move { int to, from; };
        std::vector<move> moves;
        std::vector<std::pair<int, int>> loads;  // host, word
        for (const auto& [w, to] : wanted) {
            const int at = from.host[w];
            const bool unloaded = std::find(from.unloaded.begin(), from.unloaded.end(), w) != from.unloaded.end();
            if (at == no_host || (unloaded && !written_by[done][w]))
                loads.emplace_back(to, w);
            else if (at != to)
                moves.push_back({to, at});
        }
        while (!moves.empty()) {
            bool emitted = false;
            for (size_t k = 0; k < moves.size(); ++k) {
                bool read = false;
                for (size_t m = 0; m < moves.size(); ++m) read = read || (m != k && moves[m].from == moves[k].to);
                if (read) continue;
                a.mov(moves[k].to, moves[k].from);
                moves.erase(moves.begin() + std::ptrdiff_t(k));
                emitted = true;
                break;
            }
            if (emitted) continue;
            const int freed = moves.front().to;
            a.mov(rax, freed);
            for (move& m : moves)
                if (m.from == freed) m.from = rax;
        }
        for (const auto& [to, w] : loads) a.rm({0x8B}, to, core_reg, -1, reg_at(w));
    }

    // A branch taken to the address in esi (its low bits as the register
    // held them) after all n words: on at that word's record when it is
    // one of this page, else through sim_walk_to with the branch's time and
    // count (off the page, the loop goes on at the PC).
    //
    // The branch's table of targets (sim_jit_state::site) is looked at
    // first, before the target's page: a target it holds (one of the page
    // when it was taken) goes straight into its block. Else, on the page,
    // the target's record is found; when its handler is a compiled block,
    // the table takes the target, and the code goes on into that block.
    void exit_to_register_target(int done) {
        // The registers the block wrote back first (those of the entry
        // pushed are free from here on, as after exit_to's).
        leave_after(done - 1, false);
        jit->sites.emplace_back();
        sim_jit_state::site& table = jit->sites.back();
        for (sim_jit_state::target_entry& e : table.entry) e = {no_target, 0, nullptr};
        static_assert(sizeof(sim_jit_state::target_entry) == 16 && sim_jit_state::targets_per_site == 16);
        // The entry of the target's word: its bits 2-5 (a VLE halfword's 1-4).
        a.mov(r9, rsi);
        a.alui(4, r9, vle ? 0x1Eu : 0x3Cu);
        a.shift(4, r9, vle ? 3 : 2);
        a.movi64(r8, uint64_t(reinterpret_cast<uintptr_t>(&table)));
        a.rm({0x3B}, rsi, r8, r9, 0);  // cmp esi, [r8 + r9]
        const size_t miss = a.jcc(c_ne);
        // As exit_to (the count tested before going on).
        charge_fetches(done);
        std::vector<size_t> end = {a.jcc(0xE)};
        a.rm({0xFF}, 4, r8, r9, 8);  // jmp [r8 + r9 + 8]
        a.bind(miss);
        a.mov(rax, rsi);
        a.alui(4, rax, vle ? 0xFFFF0001u : 0xFFFF0003u);
        a.alui(7, rax, insn[0].pc & 0xFFFF0000u);
        const size_t far = a.jcc(c_ne);
        charge_fetches(done);
        end.push_back(a.jcc(0xE));
        a.rm({0x8D}, r8, r8, r9, 0, true);  // lea r8, [r8 + r9]: the entry
        a.mov(r9, rsi);
        record_of_target();
        // The record's handler: a compiled block when it lies in the
        // memory.
        a.rm({0x8B}, rax, rsi, -1, 0, true);
        a.movi64(r12, uint64_t(reinterpret_cast<uintptr_t>(arena)));
        a.rr({0x29}, r12, rax, true);  // sub rax, r12
        a.rr({0x81}, 7, rax, true);    // cmp rax, the arena's size
        a.u32(uint32_t(arena_bytes));
        const size_t other = a.jcc(c_ae);
        a.rm({0x8D}, rax, rax, r12, int32_t(chain_entry), true);  // lea rax, [rax + r12 + chain_entry]
        a.rm({0x89}, r9, r8, -1, 0);        // the entry's target
        a.rm({0x89}, rax, r8, -1, 8, true);  // and code
        a.jmp_reg(rax);
        a.bind(other);
        pop_saved();
        to_record();
        for (size_t at : end) a.bind(at);
        record_of_target();
        pop_saved();
        a.movi64(rax, uint64_t(reinterpret_cast<uintptr_t>(&block_walk_end)));
        a.jmp_reg(rax);
        // Off the page: as exit_jump, the registers already written back.
        a.bind(far);
        pop_saved();
        charge_fetches(done - 1, true);
        a.movi64(rax, uint64_t(reinterpret_cast<uintptr_t>(vle ? &vle_walk_to : &sim_walk_to)));
        a.jmp_reg(rax);
    }

    // rsi: the record of the page's word at the address in esi.
    void record_of_target() {
        a.mov(rax, rsi);
        a.alui(4, rax, vle ? 0xFFFEu : 0xFFFCu);
        a.shift(4, rax, vle ? 4 : 3);  // the word's record: 32 bytes a word (a VLE halfword)
        a.movi64(rsi, uint64_t(reinterpret_cast<uintptr_t>(ops)));
        a.rr({0x01}, rax, rsi, true);
    }

    // A branch taken back to the block's first word: the block runs again
    // without leaving while the walk's count takes all its words (the
    // registers stay in their host registers, the walk's last fetch is
    // where it was), else it ends as exit_to does.
    void loop_back() {
        // (As charge_fetches(n), the entry's left taken where it is kept
        // and the slack left in rdx: another pass while it is at least 2n,
        // ecx made on the way out.)
        charge_time(n);
        a.rm({0x81}, 7, core_reg, -1, l.entry_left);  // cmp dword [entry_left], 2n
        a.u32(uint32_t(2 * n));
        const size_t last = a.jcc(c_l);
        a.rm({0x81}, 5, core_reg, -1, l.entry_left);  // sub dword [entry_left], n
        a.u32(uint32_t(n));
        if (vle && len[0] == 4) a.rm({0x03}, time_reg, core_reg, -1, l.half_wait, true);  // the first word's second halfword
        // The exits of the next pass store what that pass wrote: what this
        // one wrote goes back now (unless the words stay in their host
        // registers across passes, keep_across_passes). The first
        // segment's words come from the last one's host registers where it
        // holds them.
        if (!kept_across) store_dirty(int(segs.size()) - 1);
        if (segs.size() > 1) {
            std::vector<std::pair<int, int>> wanted;
            for (int w : segs[0].words) wanted.emplace_back(w, segs[0].host[w]);
            move_words(segs.back(), wanted, n);
        }
        a.bind_to(a.jmp(), body);
        a.bind(last);
        slack_out_of_time();
        a.rm({0x8B}, rcx, core_reg, -1, l.entry_left);
        a.alui(5, rcx, uint32_t(n));
        leave(n, false);
        const sim_op* target = &ops[first];
        a.rr({0x85}, rcx, rcx);
        const size_t end = a.jcc(0xE);  // jle: the walk's count is spent
        a.movi64(rsi, uint64_t(reinterpret_cast<uintptr_t>(target)));
        chain();
        a.bind(end);
        pop_saved();
        a.movi64(rsi, uint64_t(reinterpret_cast<uintptr_t>(target)));
        a.movi64(rax, uint64_t(reinterpret_cast<uintptr_t>(&block_walk_end)));
        a.jmp_reg(rax);
    }

    // sc, rfi or rfci (se_sc, se_rfi, se_rfci, se_rfdi) as the last of
    // `done` words: the words written back, the time and count as at a
    // branch's exit, then its handler through block_system
    // (vle_block_system) with the word's address and word in rsi.
    void system_exit(int done) {
        const sim_op& op = insn[done - 1];
        leave_after(done - 1);
        charge_fetches(done - 1, true);
        a.movi64(rsi, uint64_t(op.pc) | uint64_t(op.word) << 32);
        a.movi64(rax, uint64_t(reinterpret_cast<uintptr_t>(vle ? &vle_block_system : &block_system)));
        a.jmp_reg(rax);
    }

    // A branch taken off the page to the address in esi, after `done` words.
    void exit_jump(int done) {
        leave_after(done - 1);
        charge_fetches(done - 1, true);
        a.movi64(rax, uint64_t(reinterpret_cast<uintptr_t>(vle ? &vle_walk_to : &sim_walk_to)));
        a.jmp_reg(rax);
    }

    // Before word i (past the first): the walk ends here when its count
    // took no more words (the entry's left no more than i).
    void count_check(int i) {
        a.rm({0x81}, 7, core_reg, -1, l.entry_left);  // cmp dword [entry_left], i
        a.u32(uint32_t(i));
        spent[i] = a.jcc(0xE);  // jle
    }

    // CR field `field` from comparing `x` (not rax or rcx) with rB's host
    // register or an immediate; SO from XER.
    void cr_field(int field, int x, bool is_signed, bool immediate, int y, uint32_t imm) {
        a.movi(rax, 2);  // EQ
        if (immediate)
            a.alui(7, x, imm);
        else
            a.alu(0x39, x, y);
        a.movi(rcx, 8);  // LT
        a.rr({0x0F, uint8_t(0x40 + (is_signed ? c_l : c_b))}, rax, rcx);  // cmovl / cmovb eax, ecx
        a.movi(rcx, 4);  // GT
        a.rr({0x0F, uint8_t(0x40 + (is_signed ? c_g : c_a))}, rax, rcx);  // cmovg / cmova eax, ecx
        field_into_cr(field);
    }
    static uint32_t cr_field_mask(int field) { return ksx::cr_field(uint32_t(field)); }

    // The host flags of compare word `op` (rA with rB or the immediate;
    // rsi scratch where both words are in the register file).
    void compare_flags(const sim_op& op, const sim_op_shape& s) {
        const int x = int(op.a), y = int(op.b);
        if (s.immediate) {
            alui_word(7, x, op.imm);
        } else if (!file(x)) {
            op_word({0x3B}, h(x), y);  // cmp rA, rB
        } else if (!file(y)) {
            a.rm({0x39}, h(y), core_reg, -1, reg_at(x));  // cmp [rA], rB
        } else {
            load_word(rsi, x);
            op_word({0x3B}, rsi, y);
        }
    }
    // The CR field of compare word `op`, as cr_field makes it.
    void compare_field(const sim_op& op, const sim_op_shape& s) {
        if (!s.immediate && !file(int(op.a)) && !file(int(op.b))) {
            cr_field(op.c, h(op.a), s.sign, false, h(op.b), 0);
            return;
        }
        if (s.immediate && !file(int(op.a))) {
            cr_field(op.c, h(op.a), s.sign, true, 0, op.imm);
            return;
        }
        a.movi(rax, 2);  // EQ
        compare_flags(op, s);
        a.movi(rcx, 8);  // LT
        a.rr({0x0F, uint8_t(0x40 + (s.sign ? c_l : c_b))}, rax, rcx);
        a.movi(rcx, 4);  // GT
        a.rr({0x0F, uint8_t(0x40 + (s.sign ? c_g : c_a))}, rax, rcx);
        field_into_cr(op.c);
    }

    // CR field `field` from the LT, GT and EQ bits in eax and SO from XER.
    void field_into_cr(int field) {
        bt_word(rw::xer, 31);  // CF = SO
        a.rr({0x83}, 2, rax);  // adc eax, 0: SO into the clear bit 0
        a.u8(0);
        if (28 - 4 * field > 0) a.shift(4, rax, uint32_t(28 - 4 * field));
        alui_word(4, rw::cr, ~cr_field_mask(field));
        if (file(rw::cr))
            a.rm({0x09}, rax, core_reg, -1, reg_at(rw::cr));  // or [cr], eax
        else
            a.alu(0x09, h(rw::cr), rax);
    }

    // Whether word i's compare leaves its field in the host flags (fused).
    bool fusing(int i) const { return unchecked && fused[i]; }

    // The host condition under which CR bit `bit` of a field (LT, GT, EQ)
    // is set after the host compare.
    static uint8_t flag_condition(int bit, bool is_signed) {
        if (bit == 0) return is_signed ? c_l : c_b;
        if (bit == 1) return is_signed ? c_g : c_a;
        return c_e;
    }
    static uint32_t field_value(int bit) { return 8u >> bit; }

    // CR field `field` from the host flags of its compare, whose bit `bit`
    // is known to be set (set) or clear; SO from XER.
    void field_from_flags(int field, bool is_signed, int bit, bool set) {
        if (set) {
            a.movi(rax, field_value(bit));
        } else {
            int others[2], k = 0;
            for (int b = 0; b < 3; ++b)
                if (b != bit) others[k++] = b;
            a.movi(rax, field_value(others[0]));
            a.movi(rcx, field_value(others[1]));
            a.rr({0x0F, uint8_t(0x40 + flag_condition(others[1], is_signed))}, rax, rcx);  // cmovcc eax, ecx
        }
        field_into_cr(field);
    }

    // The test of a conditional branch (word i) on a CR bit its fused
    // compare left in the host flags: the jump of the way on (not taken),
    // after which the code of the taken way follows with its field made.
    size_t fused_test(int i, int c) {
        const sim_op& op = insn[i];
        const int bit = int(op.a & 3);
        const bool on_set = (op.d & 0x08) != 0;
        const uint8_t set_cc = flag_condition(bit, fused_signed[c]);
        const size_t not_taken = a.jcc(on_set ? uint8_t(set_cc ^ 1) : set_cc);
        field_from_flags(fused_field[c], fused_signed[c], bit, on_set);
        return not_taken;
    }
    // On the way on after such a test (the flags still the compare's): the
    // field made where it is still read.
    void fused_on(int i, int c) {
        if (fused_dead[c]) return;
        const sim_op& op = insn[i];
        field_from_flags(fused_field[c], fused_signed[c], int(op.a & 3), (op.d & 0x08) == 0);
    }

    // The words whose code neither leaves the block nor reads CR nor
    // changes the host flags' meaning for anything after it: integer
    // arithmetic in host registers.
    static bool stays_in_block(const sim_op_shape& s) {
        using K = sim_op_kind;
        switch (s.kind) {
        case K::li: case K::addi: case K::mulli: case K::or_imm: case K::xor_imm: case K::and_imm: case K::carrying:
        case K::compare: case K::rlwinm: case K::rlwimi: case K::add: case K::subf: case K::neg: case K::mullw:
        case K::and_: case K::andc: case K::or_: case K::xor_: case K::nor: case K::eqv: case K::orc: case K::nand:
        case K::mr: case K::srawi: case K::extsb: case K::extsh: case K::carry_form: case K::slw: case K::srw:
        case K::sraw: case K::rlwnm: case K::cntlzw: case K::mulhw: case K::divw: case K::move_from:
        case K::move_to:
            return true;
        default: return false;
        }
    }
    // The CR field word i writes whole (a compare's, a record form's CR0),
    // -1 for none.
    int field_written(int i) const {
        const sim_op_shape& s = shape[i];
        if (s.kind == sim_op_kind::compare) return int(insn[i].c);
        if (s.record && stays_in_block(s)) return 0;
        return -1;
    }

    // Whether word j may lie between a fused compare (word c) and its
    // branch: integer arithmetic in host registers or a load or store
    // straight to memory (whose exit before it makes the field), touching
    // neither CR nor XER nor anything the compare read.
    bool between_fused(int c, int j) const {
        using K = sim_op_kind;
        const sim_op_shape& s = shape[j];
        const bool access = (s.kind == K::load || s.kind == K::store) && !cached;
        if (!access && (!stays_in_block(s) || s.kind == K::compare || s.record)) return false;
        const word_use u = uses_of(insn[j], s);
        for (int k = 0; k < u.nreads; ++k)
            if (u.reads[k] == rw::cr) return false;
        const word_use read = uses_of(insn[c], shape[c]);
        for (int k = 0; k < u.nwrites; ++k) {
            const int w = u.writes[k];
            if (w == rw::cr || w == rw::xer) return false;
            if (shape[c].kind == K::compare) {
                for (int m = 0; m < read.nreads; ++m)
                    if (read.reads[m] == w) return false;
            } else if (w == fused_result[c]) {
                return false;
            }
        }
        return true;
    }

    // Which compares fuse with a branch: one whose field a later word, a
    // conditional branch on a CR bit alone (LT, GT or EQ) that the block
    // does not follow, reads, in the same segment, with only words
    // between_fused() takes between them, while no line is filled.
    void plan_fusion() {
        using K = sim_op_kind;
        for (int i = 0; i < n; ++i) fed_by[i] = pending[i] = -1;
        if (lines) return;
        for (int i = 0; i + 1 < n; ++i) {
            const int field = field_written(i);
            if (field < 0) continue;
            if (shape[i].kind != K::compare) {
                // A record form: its one register result.
                const word_use u = uses_of(insn[i], shape[i]);
                int result = -1, results = 0;
                for (int k = 0; k < u.nwrites; ++k)
                    if (u.writes[k] != rw::cr && u.writes[k] != rw::xer) result = u.writes[k], ++results;
                if (results != 1) continue;
                fused_result[i] = result;
            }
            int j = i + 1;
            while (j < n && seg_of[j] == seg_of[i] && !is_branch(shape[j].kind) && between_fused(i, j)) ++j;
            if (j == n || seg_of[j] != seg_of[i]) continue;
            const sim_op_shape& b = shape[j];
            if (b.kind != K::bc && b.kind != K::blr && b.kind != K::bcctr) continue;
            if (b.test != 2 || followed[j]) continue;
            const uint32_t bi = insn[j].a & 31;
            if (int(bi >> 2) != field || (bi & 3) == 3) continue;
            if (j + 1 < n && !side_exit[j]) continue;
            fused[i] = true;
            fused_field[i] = field;
            fused_signed[i] = shape[i].kind == K::compare ? shape[i].sign : true;
            fused_branch[i] = j;
            fed_by[j] = i;
            for (int k = i + 1; k < j; ++k) pending[k] = i;
            // Dead on the way on when a later word of the segment writes
            // the field whole before any word that could leave or read it.
            if (!side_exit[j]) continue;
            for (int k = j + 1; k < n && seg_of[k] == seg_of[i] && stays_in_block(shape[k]); ++k) {
                if (field_written(k) == field) {
                    fused_dead[i] = true;
                    break;
                }
            }
        }
    }

    // Whether fused word i's host compare waits for its branch.
    bool deferred(int i) const { return fusing(i) && fused_branch[i] > i + 1; }
    // The host flags of fused compare c, made again right before its branch.
    void fused_flags(int c) {
        const sim_op& op = insn[c];
        const sim_op_shape& s = shape[c];
        if (s.kind != sim_op_kind::compare && file(fused_result[c]))
            alui_word(7, fused_result[c], 0);
        else if (s.kind != sim_op_kind::compare)
            a.rr({0x85}, h(fused_result[c]), h(fused_result[c]));  // test r, r
        else
            compare_flags(op, s);
    }
    // The field of fused compare c whose branch it did not reach, from the
    // words it read (unchanged since): on an exit before a word between.
    void fused_field_made(int c) {
        const sim_op& op = insn[c];
        const sim_op_shape& s = shape[c];
        cur = seg_of[c];
        if (s.kind == sim_op_kind::compare) {
            compare_field(op, s);
        } else {
            load_word(rsi, fused_result[c]);
            cr_field(0, rsi, true, true, 0, 0);
        }
    }
    // The fused compare branch i jumps on (in the copy without count
    // checks), -1 for none; its host flags made when words lie between.
    int fused_feed(int i) {
        const int c = unchecked ? fed_by[i] : -1;
        if (c >= 0 && c + 1 < i) fused_flags(c);
        return c;
    }

    // The result in eax to its register, CR0 from it when the record asks.
    void result_to(int dst, bool record) {
        store_word(dst, rax);
        if (record && fusing(at_word)) {
            // (the flags of a compare with 0, now or right before the branch)
            if (!deferred(at_word)) a.rr({0x85}, rax, rax);  // test eax, eax
            return;
        }
        if (record) {
            a.mov(rsi, rax);
            cr_field(0, rsi, true, true, 0, 0);
        }
    }

    // XER[CA] from the host carry (cc says when it is set).
    void carry_from_flags(uint8_t cc) {
        a.setcc(cc, rcx);
        a.rr({0x0F, 0xB6}, rcx, rcx, false, true);  // movzx ecx, cl
        a.shift(4, rcx, 29);
        a.alui(4, h(rw::xer), ~xer_ca);
        a.alu(0x09, h(rw::xer), rcx);
    }

    // EA of a load or store of word i into eax (a sum in one lea, which
    // leaves the flags as they were).
    void effective_address(const sim_op& op, const sim_op_shape& s) {
        if (s.indexed) {
            if (op.a)
                a.rm({0x8D}, rax, h(op.a), h(op.b), 0);  // lea eax, [rA + rB]
            else
                a.mov(rax, h(op.b));
        } else if (s.absolute || (op.a == 0 && !s.base_r0)) {
            a.movi(rax, op.imm);
        } else if (op.imm) {
            a.rm({0x8D}, rax, h(op.a), -1, int32_t(op.imm));  // lea eax, [rA + d]
        } else {
            a.mov(rax, h(op.a));
        }
    }

    // The page of the EA in eax: rsi + rax the bytes at the EA; the
    // access's wait charged when it keeps the walk's last fetch before the
    // timer. Leaves before word i otherwise. write: the store's fields.
    void direct_page(int i, int width, bool write, int way, bool keep_ea = false, int accesses = 1) {
        // The page the walk's blocks last took for an access of this kind
        // (for a store one without decoded code) is taken again as it was,
        // with its wait: nothing a block runs changes the table. Its tag is
        // the page's first address, so that one compare tests the page and
        // the alignment; its bias is its bytes less that address.
        const int32_t page_at = (write ? l.block_write : l.block_read) + 32 * way;
        const int32_t tag_at = page_at, bias_at = page_at + 8, wait_at = page_at + 16;
        const bool covered = group_covered[i];
        const int align = group_leads[i] ? group_align[i] : width;
        size_t other_page = 0;
        if (!covered) {
            if (group_leads[i]) {
                // The group's EAs within the page: ax at least -lo, at
                // most 0xFFFF - hi (its own bytes within it as the tag's
                // compare tests them).
                if (group_lo[i] < 0) {
                    const uint32_t least = uint32_t(-group_lo[i]);
                    a.u8(0x66), a.u8(0x3D), a.u8(least), a.u8(least >> 8);  // cmp ax, least
                    bail(i, a.jcc(c_b));
                }
                if (group_hi[i] > width - 1) {
                    const uint32_t most = 0xFFFFu - uint32_t(group_hi[i]);
                    a.u8(0x66), a.u8(0x3D), a.u8(most), a.u8(most >> 8);  // cmp ax, most
                    bail(i, a.jcc(c_a));
                }
            }
            a.mov(rsi, rax);
            a.alui(4, rsi, 0xFFFF0000u | uint32_t(align - 1));
            a.rm({0x3B}, rsi, core_reg, -1, tag_at);  // cmp esi, tag
            other_page = a.jcc(c_ne);
        }
        a.rm({0x8B}, rsi, core_reg, -1, bias_at, true);
        const size_t load_wait = a.code.size();
        // The access's wait charged when it leaves the walk's last fetch
        // before the timer (the walk's slack takes it, and so the time
        // too: rdx holds the time plus the slack); the block leaves before
        // word i otherwise, the waits it took back. (The wait is read
        // where it is kept.)
        std::vector<size_t> late;
        for (int k = 0; k < accesses; ++k) {
            a.rm({0x2B}, slack_reg, core_reg, -1, wait_at, true);  // sub r11, [wait]
            late.push_back(a.jcc(c_b));
        }
        cold.push_back([this, i, wait_at, late] {
            for (size_t k = 0; k < late.size(); ++k) {
                a.bind(late[k]);
                if (k == 0) {
                    a.rm({0x03}, slack_reg, core_reg, -1, wait_at, true);  // add r11, [wait]
                } else {
                    a.rm({0x69}, rax, core_reg, -1, wait_at, true);  // imul rax, [wait], k + 1
                    a.u32(uint32_t(k + 1));
                    a.rr({0x01}, rax, slack_reg, true);
                }
                bail(i, a.jmp());
            }
        });
        // Another page: out of line, after the words.
        if (covered) {
            if (keep_ea) a.mov(rcx, rax);
            return;
        }
        cold.push_back([this, i, align, write, tag_at, bias_at, wait_at, other_page, load_wait] {
            a.bind(other_page);
            if (align > 1) {
                a.rr({0xF7}, 0, rax);  // test eax, align - 1
                a.u32(uint32_t(align - 1));
                bail(i, a.jcc(c_ne));
            }
            a.mov(rsi, rax);
            a.shift(5, rsi, 16);
            if (write) {
                // A store into a page of decoded code goes through its record.
                a.rm({0x8B}, rcx, core_reg, -1, l.direct, true);
                a.rm({0x8B}, rcx, rcx, -1, int32_t(offsetof(sim_fast_memory, code_watch)), true);
                a.rr({0x85}, rcx, rcx, true);
                const size_t none = a.jcc(c_e);
                a.rm({0x0F, 0xA3}, rsi, rcx, -1, 0, true);  // bt [rcx], rsi
                bail(i, a.jcc(c_b));
                a.bind(none);
            }
            a.shift(4, rsi, 5);
            a.rr({0x01}, pages_reg, rsi, true);
            const int32_t pointer = write ? 8 : 0, wait = write ? 24 : 16;
            a.rm({0x83}, 7, rsi, -1, pointer, true);  // cmp qword [rsi+pointer], 0
            a.u8(0);
            bail(i, a.jcc(c_e));
            // The page becomes the one the next access of this kind looks
            // at first.
            a.rm({0x8B}, rcx, rsi, -1, wait, true);
            a.rm({0x89}, rcx, core_reg, -1, wait_at, true);
            a.rm({0x8B}, rsi, rsi, -1, pointer, true);
            a.mov(rcx, rax);
            a.alui(4, rcx, 0xFFFF0000u);
            a.rm({0x89}, rcx, core_reg, -1, tag_at);
            a.rr({0x29}, rcx, rsi, true);  // sub rsi, rcx: the bias
            a.rm({0x89}, rsi, core_reg, -1, bias_at, true);
            a.bind_to(a.jmp(), load_wait);
        });
        if (keep_ea) a.mov(rcx, rax);  // the EA for an update form
    }

    // The way of the walk's pages an access takes (sim_block_page_way): by
    // its base register, rA, or rB where rA is 0.
    static int way_of(const sim_op& op, const sim_op_shape& s) {
        if (s.absolute) return sim_block_page_way(0);
        return sim_block_page_way(op.a || !s.indexed ? op.a : op.b);
    }

    // An integer load or store while the data cache is on: a call of the
    // data cache's part (the registers written so far in the register
    // file, as the records have them), its result in rax; the exit before
    // the word when the cache alone does not serve it.
    template <typename Args>
    void cached_call(int i, const sim_op& op, const sim_op_shape& s, const void* fn, Args more) {
        spill(i);
        effective_address(op, s);
        const uint32_t form = s.width | (s.sign ? cached_sign : 0) | (s.reverse ? cached_reverse : 0);
        call_out(fn, false, [&] {
            more();  // (the value's host register read before any other is set)
            a.mov(rsi, rax);
            a.rm({0x69}, rax, core_reg, -1, l.fetch_cost, true);  // imul rax, [fetch_cost], i: the word's time
            a.u32(uint32_t(i));
            a.rr({0x01}, rax, time_reg, true);
            slack_out_of_time();
            a.movi(rcx, form);
        });
        a.mov64(rsi, rax);
        a.rr({0x0F, 0xBA}, 4, rsi, true);  // bt rsi, 32
        a.u8(32);
        bail(i, a.jcc(c_b));
    }
    // After it: the walk ends after the word when the call says so.
    void cached_sync(int i) {
        a.rr({0x0F, 0xBA}, 4, rsi, true);  // bt rsi, 33
        a.u8(33);
        synced[i].push_back(a.jcc(c_b));
    }

    void cached_load(int i, const sim_op& op, const sim_op_shape& s) {
        cached_call(i, op, s, reinterpret_cast<const void*>(&block_cached_load), [&] { a.movi(r8, op.pc); });
        if (s.update) {
            effective_address(op, s);  // rB may be rD: the EA as it was taken
            a.mov(rcx, rax);
        }
        a.mov(h(op.d), rsi);
        if (s.update) a.mov(h(op.a), rcx);
        cached_sync(i);
    }

    void cached_store(int i, const sim_op& op, const sim_op_shape& s) {
        cached_call(i, op, s, reinterpret_cast<const void*>(&block_cached_store), [&] {
            a.mov(r8, h(op.d));
            a.movi(r9, op.pc);
        });
        if (s.update) {
            effective_address(op, s);
            a.mov(h(op.a), rax);
        }
        cached_sync(i);
    }

    void load(int i, const sim_op& op, const sim_op_shape& s) {
        if (cached) {
            cached_load(i, op, s);
            return;
        }
        effective_address(op, s);
        direct_page(i, s.width, false, way_of(op, s));
        const int d = h(op.d);
        if (s.width == 1) a.rm({0x0F, 0xB6}, d, rsi, rax, 0);
        if (s.width == 2 && !s.reverse && movbe) {
            a.rm({0x0F, 0x38, 0xF0}, d, rsi, rax, 0, false, false, true);  // movbe d16, [rsi + rax]
            a.rr({0x0F, uint8_t(s.sign ? 0xBF : 0xB7)}, d, d);
        } else if (s.width == 2) {
            a.rm({0x0F, 0xB7}, d, rsi, rax, 0);
            if (!s.reverse) {
                a.rr({0xC1}, 0, d, false, false, true);  // rol d16, 8
                a.u8(8);
                a.rr({0x0F, uint8_t(s.sign ? 0xBF : 0xB7)}, d, d);
            }
        }
        if (s.width == 4 && !s.reverse && movbe) {
            a.rm({0x0F, 0x38, 0xF0}, d, rsi, rax, 0);  // movbe d, [rsi + rax]
        } else if (s.width == 4) {
            a.rm({0x8B}, d, rsi, rax, 0);
            if (!s.reverse) a.bswap(d);
        }
        // rB may be rD: the EA as it was taken (eax keeps it: the access
        // and the page's own code leave it).
        if (s.update) a.mov(h(op.a), rax);
    }

    void store(int i, const sim_op& op, const sim_op_shape& s) {
        if (cached) {
            cached_store(i, op, s);
            return;
        }
        effective_address(op, s);
        direct_page(i, s.width, true, way_of(op, s));
        const int v = h(op.d);
        // The value's bytes as they are from its host register; else
        // swapped in rcx (by the store itself with movbe).
        if (s.width == 1) a.rm({0x88}, v, rsi, rax, 0, false, true);
        if (s.width == 2 && s.reverse) a.rm({0x89}, v, rsi, rax, 0, false, false, true);
        if (s.width == 2 && !s.reverse && movbe) a.rm({0x0F, 0x38, 0xF1}, v, rsi, rax, 0, false, false, true);
        if (s.width == 2 && !s.reverse && !movbe) {
            a.mov(rcx, v);
            a.rr({0xC1}, 0, rcx, false, false, true);  // rol cx, 8
            a.u8(8);
            a.rm({0x89}, rcx, rsi, rax, 0, false, false, true);
        }
        if (s.width == 4 && s.reverse) a.rm({0x89}, v, rsi, rax, 0);
        if (s.width == 4 && !s.reverse && movbe) a.rm({0x0F, 0x38, 0xF1}, v, rsi, rax, 0);  // movbe [rsi + rax], v
        if (s.width == 4 && !s.reverse && !movbe) {
            a.mov(rcx, v);
            a.bswap(rcx);
            a.rm({0x89}, rcx, rsi, rax, 0);
        }
        // The EA from the registers as they were (in eax still): rA is
        // written last.
        if (s.update) a.mov(h(op.a), rax);
    }

    // d = x op y on host registers (commutative: the operands may swap).
    void alu3(uint8_t opcode, int d, int x, int y, bool commutative) {
        if (d == x) {
            a.alu(opcode, d, y);
        } else if (d == y && commutative) {
            a.alu(opcode, d, x);
        } else if (d != y) {
            a.mov(d, x);
            a.alu(opcode, d, y);
        } else {
            a.mov(rax, x);
            a.alu(opcode, rax, y);
            a.mov(d, rax);
        }
    }

    // d = rotl(x, sh) & mask, with a shift where the mask makes it one.
    void rotate_and_mask(int d, int x, uint32_t sh, uint32_t mask) {
        if (d != x) a.mov(d, x);
        if (sh && mask == (0xFFFFFFFFu << sh)) {
            a.shift(4, d, sh);  // slwi
        } else if (sh && mask == (0xFFFFFFFFu >> (32 - sh))) {
            a.shift(5, d, 32 - sh);  // srwi
        } else {
            if (sh) a.shift(0, d, sh);
            if (mask != 0xFFFFFFFFu) a.alui(4, d, mask);
        }
    }

    // Word d = word x op word y (commutative; opcode the r32, r/m32 form),
    // one of them in the register file, d in a host register.
    void alu3_file(uint8_t opcode, int d, int x, int y) {
        if (file(x)) std::swap(x, y);
        if (file(x) || h(x) != h(d)) load_word(h(d), x);
        op_word({opcode}, h(d), y);
    }

    void logic(const sim_op& op, const sim_op_shape& s) {
        using K = sim_op_kind;
        if (!s.record && (s.kind == K::and_ || s.kind == K::or_ || s.kind == K::xor_) && (file(op.d) || file(op.b))) {
            alu3_file(s.kind == K::and_ ? 0x23 : s.kind == K::or_ ? 0x0B : 0x33, op.a, op.d, op.b);
            return;
        }
        if (!s.record && (s.kind == K::and_ || s.kind == K::or_ || s.kind == K::xor_)) {
            alu3(s.kind == K::and_ ? 0x21 : s.kind == K::or_ ? 0x09 : 0x31, h(op.a), h(op.d), h(op.b), true);
            return;
        }
        a.mov(rax, h(op.d));
        switch (s.kind) {
        case K::and_:
        case K::nand: a.alu(0x21, rax, h(op.b)); break;
        case K::or_:
        case K::nor: a.alu(0x09, rax, h(op.b)); break;
        case K::xor_:
        case K::eqv: a.alu(0x31, rax, h(op.b)); break;
        case K::andc:
        case K::orc:
            a.mov(rcx, h(op.b));
            a.unary(2, rcx);
            a.alu(s.kind == K::andc ? 0x21 : 0x09, rax, rcx);
            break;
        default: break;
        }
        if (s.kind == K::nand || s.kind == K::nor || s.kind == K::eqv) a.unary(2, rax);
        result_to(op.a, s.record);
    }

    // Calls fn (the System V convention) from within the block: the host
    // registers the call may change and the block still needs are kept
    // on the stack around it (the stack 16-byte aligned at the call);
    // `args` sets the arguments after they are saved.
    template <typename Args>
    void call_out(const void* fn, bool keep_rsi, Args args) {
        int pushed = 0;
        for (int r : {core_reg, time_reg, int(r8), int(r9), pages_reg, slack_reg}) a.push(r), ++pushed;
        if (keep_rsi) a.push(rsi), ++pushed;
        // At the block's entry the stack is as after a call (8 past 16).
        const bool pad = (int(saved.size()) + pushed) % 2 == 0;
        if (pad) a.alui(5, rsp, 8, true);
        args();
        a.movi64(rax, uint64_t(reinterpret_cast<uintptr_t>(fn)));
        a.rr({0xFF}, 2, rax);  // call rax
        if (pad) a.alui(0, rsp, 8, true);
        if (keep_rsi) a.pop(rsi);
        for (int r : {slack_reg, pages_reg, int(r9), int(r8), time_reg, core_reg}) a.pop(r);
    }

    // Registers written so far back to the register file (they stay in
    // their host registers as well).
    void spill(int upto) {
        for (int w : segs[size_t(cur)].words)
            if (written_by[upto][w]) a.rm({0x89}, h(w), core_reg, -1, reg_at(w));
    }

    // A floating-point word through its handler: it reads and writes FPRs,
    // FPSCR and CR in the register file. Any other word called so (all):
    // every register the block holds may be read and written.
    void fp_call(int i, const sim_op& op, bool all = false) {
        spill(i);
        call_out(reinterpret_cast<const void*>(op.exec), false, [&] { a.movi(rsi, op.word); });
        if (all) {
            for (int w : segs[size_t(cur)].words) a.rm({0x8B}, h(w), core_reg, -1, reg_at(w));
        } else if (h(rw::cr) != no_host) {
            a.rm({0x8B}, h(rw::cr), core_reg, -1, reg_at(rw::cr));
        }
    }

    // --- floating-point arithmetic in host code ---
    //
    // The common case of the handlers' own host path, compiled: round to
    // nearest, the host's arithmetic allowed, operands normal or zero (the
    // moves: normal), a normal result (a single one not on a midpoint of
    // two singles before its rounding, and normal as a single). The result,
    // its known mask and FPSCR[FPCC] are written as the handler writes
    // them; anything else goes out of line to the handler itself. Record
    // forms (CR1) are left to the handler.
    enum class fp_form : uint8_t { none, div, sub, add, mul, msub, madd, nmsub, nmadd, fneg, fmr, fnabs, fabs };

    // The form word `op` has when it is one the code below compiles: its
    // handler is that of the form's plain word.
    fp_form fp_form_of(const sim_op& op) const {
        const uint32_t w = op.word, primary = insn_primary(w);
        if ((primary != 59 && primary != 63) || (w & 1)) return fp_form::none;
        fp_form f = fp_form::none;
        uint32_t canonical = primary << 26;
        switch ((w >> 1) & 31) {
        case 18: f = fp_form::div; break;
        case 20: f = fp_form::sub; break;
        case 21: f = fp_form::add; break;
        case 25: f = fp_form::mul; break;
        case 28: f = fp_form::msub; break;
        case 29: f = fp_form::madd; break;
        case 30: f = fp_form::nmsub; break;
        case 31: f = fp_form::nmadd; break;
        default: break;
        }
        if (f != fp_form::none) {
            canonical |= ((w >> 1) & 31) << 1;
            if (f >= fp_form::msub && f <= fp_form::nmadd && !host_fma) return fp_form::none;
        } else if (primary == 63) {
            const uint32_t xo = (w >> 1) & 0x3FF;
            f = xo == 40 ? fp_form::fneg : xo == 72 ? fp_form::fmr : xo == 136 ? fp_form::fnabs
              : xo == 264 ? fp_form::fabs : fp_form::none;
            canonical |= xo << 1;
        }
        if (f == fp_form::none || sim_classic_plain_handler(core.tables, canonical) != op.exec) return fp_form::none;
        return f;
    }

    // movbe (cpuid leaf 1, ECX bit 22): a big-endian word loaded or stored
    // with its bytes swapped in one instruction.
    static bool has_host_movbe() {
        unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_MOVBE);
    }
    const bool host_movbe = has_host_movbe();
    bool movbe = false;  // the block uses it (start())

    static bool has_host_fma() {
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma");
    }
    const bool host_fma = has_host_fma();

    int32_t fpr_at(uint32_t f) const { return reg_at(rw::fpr_high(f)); }
    int32_t known_at(int w) const { return l.known + 4 * w; }
    // SSE2 scalar double forms: op xmm_d, xmm_s (F2 0F op).
    void sse(uint8_t prefix, uint8_t op, int d, int s) {
        a.u8(prefix), a.u8(0x0F), a.u8(op), a.u8(0xC0 | (d << 3) | s);
    }
    void movq_to_xmm(int x, int r) { a.rr({0x0F, 0x6E}, x, r, true, false, true); }
    void movq_from_xmm(int r, int x) { a.rr({0x0F, 0x7E}, x, r, true, false, true); }
    // rax = FPR f's bits.
    void load_fpr(uint32_t f) {
        a.rm({0x8B}, rax, core_reg, -1, fpr_at(f), true);
        a.rr({0xC1}, 0, rax, true);  // rol rax, 32: the high word first in the register file
        a.u8(32);
    }
    // To `slow` unless rax is a normal double (or a zero, with zero).
    void check_normal(std::vector<size_t>& slow, bool zero) {
        a.mov64(rcx, rax);
        size_t is_zero = 0;
        if (zero) {
            a.rr({0xD1}, 4, rcx, true);  // shl rcx, 1
            is_zero = a.jcc(c_e);
            a.rr({0xC1}, 5, rcx, true);  // shr rcx, 53
            a.u8(53);
        } else {
            a.rr({0xC1}, 5, rcx, true);  // shr rcx, 52
            a.u8(52);
            a.alui(4, rcx, 0x7FF);
        }
        slow.push_back(a.jcc(c_e));
        a.alui(7, rcx, 0x7FF);
        slow.push_back(a.jcc(c_e));
        if (zero) a.bind(is_zero);
    }
    // eax = -1 when the known masks of the FPRs are all full, else 0.
    void known_of(std::initializer_list<uint32_t> fprs) {
        bool first_word = true;
        for (uint32_t f : fprs)
            for (int k = 0; k < 2; ++k) {
                a.rm({uint8_t(first_word ? 0x8B : 0x23)}, rax, core_reg, -1, known_at(rw::fpr_high(f) + k));
                first_word = false;
            }
        a.alui(7, rax, sim_known);
        a.setcc(c_e, rax);
        a.rr({0x0F, 0xB6}, rax, rax, false, true);  // movzx eax, al
        a.unary(3, rax);                            // neg eax
    }

    bool fp_inline(int i, const sim_op& op) {
        const fp_form f = fp_form_of(op);
        if (f == fp_form::none) return false;
        const uint32_t w = op.word, d = insn_rd(w), fa = insn_ra(w), fb = insn_rb(w), fc = (w >> 6) & 31;
        const bool single = insn_primary(w) == 59;
        const bool move = f >= fp_form::fneg;
        std::vector<size_t> slow;
        a.rm({0x80}, 7, core_reg, -1, l.fp_software_only);  // cmp byte, 0
        a.u8(0);
        slow.push_back(a.jcc(c_ne));
        if (!move) {
            a.rm({0xF7}, 0, core_reg, -1, reg_at(rw::fpscr));  // test dword [fpscr], RN
            a.u32(fpscr_rn);
            slow.push_back(a.jcc(c_ne));
        }
        constexpr uint64_t sign_bit = 63;
        auto flip_sign = [&](int ext) {  // /7 btc, /6 btr, /5 bts rax, 63
            a.rr({0x0F, 0xBA}, ext, rax, true);
            a.u8(sign_bit);
        };
        if (move) {
            load_fpr(fb);
            check_normal(slow, false);
            if (f == fp_form::fneg) flip_sign(7);
            if (f == fp_form::fabs) flip_sign(6);
            if (f == fp_form::fnabs) flip_sign(5);
        } else {
            // xmm0 op xmm1, or xmm1 * xmm2 + xmm0 for the fused forms.
            const bool fused = f >= fp_form::msub;
            const uint32_t first = fused ? fb : fa, second = f == fp_form::mul ? fc : fused ? fa : fb;
            load_fpr(first);
            check_normal(slow, true);
            if (f == fp_form::msub || f == fp_form::nmsub) flip_sign(7);
            movq_to_xmm(0, rax);
            load_fpr(second);
            check_normal(slow, true);
            movq_to_xmm(1, rax);
            if (fused) {
                load_fpr(fc);
                check_normal(slow, true);
                movq_to_xmm(2, rax);
                a.u8(0xC4), a.u8(0xE2), a.u8(0xF1), a.u8(0xB9), a.u8(0xC2);  // vfmadd231sd xmm0, xmm1, xmm2
            } else {
                const uint8_t opcode = f == fp_form::div ? 0x5E : f == fp_form::sub ? 0x5C : f == fp_form::add ? 0x58 : 0x59;
                sse(0xF2, opcode, 0, 1);
            }
            movq_from_xmm(rax, 0);
            if (f == fp_form::nmadd || f == fp_form::nmsub) flip_sign(7);
            if (single) {
                // Not on a midpoint of two singles, normal once rounded.
                a.mov(rcx, rax);
                a.alui(4, rcx, 0x1FFFFFFFu);
                a.alui(7, rcx, 0x10000000u);
                slow.push_back(a.jcc(c_e));
                movq_to_xmm(0, rax);
                sse(0xF2, 0x5A, 0, 0);                 // cvtsd2ss xmm0, xmm0
                a.rr({0x0F, 0x7E}, 0, rcx, false, false, true);  // movd ecx, xmm0
                a.shift(5, rcx, 23);
                a.alui(4, rcx, 0xFF);
                slow.push_back(a.jcc(c_e));
                a.alui(7, rcx, 0xFF);
                slow.push_back(a.jcc(c_e));
                sse(0xF3, 0x5A, 0, 0);  // cvtss2sd xmm0, xmm0
                movq_from_xmm(rax, 0);
            } else {
                check_normal(slow, false);
            }
        }
        // The result's sign in esi, the result in frD.
        a.mov64(rsi, rax);
        a.rr({0xC1}, 5, rsi, true);  // shr rsi, 63
        a.u8(63);
        a.rr({0xC1}, 0, rax, true);  // rol rax, 32
        a.u8(32);
        a.rm({0x89}, rax, core_reg, -1, fpr_at(d), true);
        // Its known mask from the operands'.
        if (move)
            known_of({fb});
        else if (f == fp_form::mul)
            known_of({fa, fc});
        else if (f >= fp_form::msub)
            known_of({fa, fb, fc});
        else
            known_of({fa, fb});
        a.rm({0x89}, rax, core_reg, -1, known_at(rw::fpr_high(d)));
        a.rm({0x89}, rax, core_reg, -1, known_at(rw::fpr_high(d) + 1));
        if (!move) {
            // FPSCR[FPCC] from the sign, known as the result is.
            a.rm({0x8B}, rcx, core_reg, -1, known_at(rw::fpscr));
            a.alui(4, rcx, ~fpscr_fpcc);
            a.alui(4, rax, fpscr_fpcc);
            a.alu(0x09, rcx, rax);
            a.rm({0x89}, rcx, core_reg, -1, known_at(rw::fpscr));
            const uint32_t positive = (sim_fp_normal_field(false) >> 16) & fpscr_fpcc;
            const uint32_t negative = (sim_fp_normal_field(true) >> 16) & fpscr_fpcc;
            a.unary(3, rsi);  // neg esi
            a.alui(4, rsi, positive ^ negative);
            a.alui(6, rsi, positive);
            a.rm({0x8B}, rcx, core_reg, -1, reg_at(rw::fpscr));
            a.alui(4, rcx, ~fpscr_fpcc);
            a.alu(0x09, rcx, rsi);
            a.rm({0x89}, rcx, core_reg, -1, reg_at(rw::fpscr));
        }
        const size_t done = a.code.size();
        const int g = cur;
        cold.push_back([this, i, g, slow, done] {
            for (size_t at : slow) a.bind(at);
            const int was = cur;
            cur = g;
            fp_call(i, insn[i]);
            cur = was;
            a.bind_to(a.jmp(), done);
        });
        return true;
    }

    // A floating-point load or store: the FPR in the register file, the
    // access on the direct page as the integer forms make it (a double as
    // two words, each charged).
    void fp_access(int i, const sim_op& op, const sim_op_shape& s) {
        const bool load = s.kind == sim_op_kind::fp_load;
        const bool vector = s.width == 16;
        const int32_t fpr = reg_at(vector ? rw::vr0 + 4 * op.d : rw::fpr_high(op.d));
        effective_address(op, s);
        if (vector) a.alui(4, rax, ~15u);
        direct_page(i, vector ? 1 : s.width, !load, way_of(op, s), s.update, s.width / 4);
        if (s.update) a.mov(h(op.a), rcx);
        a.rr({0x01}, rax, rsi, true);  // rsi: the bytes
        if (s.width >= 8) {
            // Each 8 bytes as two big-endian words, the first the high one
            // (the first in the register file).
            for (int32_t at = 0; at < int32_t(s.width); at += 8) {
                if (load) {
                    if (movbe) {
                        a.rm({0x0F, 0x38, 0xF0}, rcx, rsi, -1, at, true);  // movbe rcx, [rsi + at]
                    } else {
                        a.rm({0x8B}, rcx, rsi, -1, at, true);
                        a.bswap64(rcx);
                    }
                    a.rr({0xC1}, 0, rcx, true);  // rol rcx, 32
                    a.u8(32);
                    a.rm({0x89}, rcx, core_reg, -1, fpr + at, true);
                } else {
                    a.rm({0x8B}, rcx, core_reg, -1, fpr + at, true);
                    a.rr({0xC1}, 0, rcx, true);
                    a.u8(32);
                    if (movbe) {
                        a.rm({0x0F, 0x38, 0xF1}, rcx, rsi, -1, at, true);  // movbe [rsi + at], rcx
                    } else {
                        a.bswap64(rcx);
                        a.rm({0x89}, rcx, rsi, -1, at, true);
                    }
                }
            }
            return;
        }
        if (load) {
            // A normal single or an infinity or NaN widened here (the
            // exponent rebiased, the fraction moved); zero and denormals
            // by sim_single_to_double_bits.
            if (movbe) {
                a.rm({0x0F, 0x38, 0xF0}, rcx, rsi, -1, 0);  // movbe ecx, [rsi]
            } else {
                a.rm({0x8B}, rcx, rsi, -1, 0);
                a.bswap(rcx);
            }
            a.mov(rax, rcx);
            a.alui(4, rax, 0x7F800000u);
            const size_t tiny = a.jcc(c_e);
            a.movi64(rsi, uint64_t(0x380) << 52);
            a.alui(7, rax, 0x7F800000u);
            const size_t finite = a.jcc(c_ne);
            a.rr({0x01}, rsi, rsi, true);  // 0x700 << 52: the exponent all ones
            a.bind(finite);
            a.mov(rax, rcx);
            a.alui(4, rax, 0x7FFFFFFFu);
            a.rr({0xC1}, 4, rax, true);  // shl rax, 29
            a.u8(29);
            a.rr({0x01}, rsi, rax, true);
            a.shift(5, rcx, 31);
            a.rr({0xC1}, 4, rcx, true);  // shl rcx, 63
            a.u8(63);
            a.rr({0x09}, rcx, rax, true);
            const size_t done = a.jmp();
            a.bind(tiny);
            call_out(reinterpret_cast<const void*>(&sim_single_to_double_bits), false, [&] { a.mov(rdi, rcx); });
            a.bind(done);
            a.rr({0xC1}, 0, rax, true);  // rol rax, 32
            a.u8(32);
            a.rm({0x89}, rax, core_reg, -1, fpr, true);
            return;
        }
        // A store: a double of the single range narrowed here, the others by
        // sim_double_to_single_bits.
        a.rm({0x8B}, rcx, core_reg, -1, fpr, true);
        a.rr({0xC1}, 0, rcx, true);
        a.u8(32);
        a.mov64(rax, rcx);
        a.rr({0xC1}, 5, rax, true);  // shr rax, 52
        a.u8(52);
        a.alui(4, rax, 0x7FF);
        a.alui(7, rax, 896);
        const size_t small = a.jcc(0x6);  // jbe
        a.mov64(rax, rcx);
        a.rr({0xC1}, 5, rax, true);  // shr rax, 29
        a.u8(29);
        a.alui(4, rax, 0x3FFFFFFFu);
        a.rr({0xC1}, 5, rcx, true);  // shr rcx, 62
        a.u8(62);
        a.shift(4, rcx, 30);
        a.alu(0x09, rax, rcx);
        const size_t done = a.jmp();
        a.bind(small);
        call_out(reinterpret_cast<const void*>(&sim_double_to_single_bits), true, [&] { a.mov64(rdi, rcx); });
        a.bind(done);
        if (movbe) {
            a.rm({0x0F, 0x38, 0xF1}, rax, rsi, -1, 0);  // movbe [rsi], eax
        } else {
            a.bswap(rax);
            a.rm({0x89}, rax, rsi, -1, 0);
        }
    }

    // lmw, stmw: the words from rD to r31, big-endian, at EA on one direct
    // page, each access charged as the records charge it. A word the
    // segment holds is read from its host register when written there, and
    // loaded into it again after lmw; the others move through the register
    // file. A run that crosses its page, a misaligned EA and everything
    // direct_page leaves for go to the word's record.
    void multiple(int i, const sim_op& op, const sim_op_shape& s) {
        const bool load = s.kind == sim_op_kind::load_multiple;
        const int words = 32 - op.d;
        effective_address(op, s);
        a.mov(rcx, rax);
        a.alui(4, rcx, 0xFFFFu);
        a.alui(7, rcx, 0x10000u - uint32_t(s.width));
        bail(i, a.jcc(c_a));
        direct_page(i, 4, !load, way_of(op, s), false, words);
        a.rr({0x01}, rax, rsi, true);  // rsi: the bytes
        const segment& g = segs[size_t(cur)];
        for (int k = 0; k < words; ++k) {
            const int r = op.d + k;
            if (load) {
                if (movbe) {
                    a.rm({0x0F, 0x38, 0xF0}, rcx, rsi, -1, 4 * k);  // movbe ecx, [rsi + 4k]
                } else {
                    a.rm({0x8B}, rcx, rsi, -1, 4 * k);
                    a.bswap(rcx);
                }
                a.rm({0x89}, rcx, core_reg, -1, reg_at(r));
            } else {
                if (h(r) != no_host && written_by[i][r])
                    a.mov(rcx, h(r));
                else
                    a.rm({0x8B}, rcx, core_reg, -1, reg_at(r));
                if (movbe) {
                    a.rm({0x0F, 0x38, 0xF1}, rcx, rsi, -1, 4 * k);  // movbe [rsi + 4k], ecx
                } else {
                    a.bswap(rcx);
                    a.rm({0x89}, rcx, rsi, -1, 4 * k);
                }
            }
        }
        if (load)
            for (int w : g.words)
                if (w >= op.d && w < 32) a.rm({0x8B}, h(w), core_reg, -1, reg_at(w));
        a.rm({0xC7}, 0, core_reg, -1, l.multiple_access);  // mov dword, 1: the records' mark
        a.u32(1);
    }

    // lvebx ... stvewx: the element at EA (its low bits cleared to the
    // element's width) between the direct page and its place in vD or vS
    // in the register file. A vector register's words lie in host order,
    // the first the most significant: its big-endian byte b is at b ^ 3,
    // its halfword at byte b at b ^ 2, its word at b.
    void vector_element(int i, const sim_op& op, const sim_op_shape& s) {
        const bool load = s.kind == sim_op_kind::vector_element_load;
        const int width = s.width;
        const int32_t vr = reg_at(rw::vr0 + 4 * op.d);
        const uint32_t flip = width == 1 ? 3 : width == 2 ? 2 : 0;
        effective_address(op, s);
        if (width > 1) a.alui(4, rax, ~uint32_t(width - 1));
        direct_page(i, width, !load, way_of(op, s));
        if (load) {
            if (width == 1) a.rm({0x0F, 0xB6}, rcx, rsi, rax, 0);
            if (width == 2) {
                a.rm({0x0F, 0xB7}, rcx, rsi, rax, 0);
                a.rr({0xC1}, 0, rcx, false, false, true);  // rol cx, 8
                a.u8(8);
            }
            if (width == 4) {
                a.rm({0x8B}, rcx, rsi, rax, 0);
                a.bswap(rcx);
            }
            a.alui(4, rax, 15);
            if (flip) a.alui(6, rax, flip);
            if (width == 1) a.rm({0x88}, rcx, core_reg, rax, vr, false, true);
            if (width == 2) a.rm({0x89}, rcx, core_reg, rax, vr, false, false, true);
            if (width == 4) a.rm({0x89}, rcx, core_reg, rax, vr);
            return;
        }
        a.mov(rcx, rax);
        a.alui(4, rcx, 15);
        if (flip) a.alui(6, rcx, flip);
        if (width == 1) a.rm({0x0F, 0xB6}, rcx, core_reg, rcx, vr);
        if (width == 2) {
            a.rm({0x0F, 0xB7}, rcx, core_reg, rcx, vr);
            a.rr({0xC1}, 0, rcx, false, false, true);  // rol cx, 8
            a.u8(8);
        }
        if (width == 4) {
            a.rm({0x8B}, rcx, core_reg, rcx, vr);
            a.bswap(rcx);
        }
        if (width == 1) a.rm({0x88}, rcx, rsi, rax, 0, false, true);
        if (width == 2) a.rm({0x89}, rcx, rsi, rax, 0, false, false, true);
        if (width == 4) a.rm({0x89}, rcx, rsi, rax, 0);
    }

    // The SPE loads: the bytes at EA on the direct page (a double as two
    // words, each charged) spread over rD's halves as op.c says, the upper
    // half in the register file, the lower one rD's host register.
    void spe_load(int i, const sim_op& op, const sim_op_shape& s) {
        const int32_t upper = reg_at(rw::gpr_upper0 + op.d);
        effective_address(op, s);
        direct_page(i, s.width, false, way_of(op, s), false, s.width == 8 ? 2 : 1);
        a.rr({0x01}, rax, rsi, true);  // rsi: the bytes
        if (op.c == spe_double) {
            a.rm({0x8B}, rcx, rsi, -1, 0);
            a.bswap(rcx);
            a.rm({0x89}, rcx, core_reg, -1, upper);
            a.rm({0x8B}, rcx, rsi, -1, 4);
            a.bswap(rcx);
            a.mov(h(op.d), rcx);
            return;
        }
        // The value read in ecx; the upper half into eax, the lower into ecx.
        if (s.width == 2) {
            a.rm({0x0F, 0xB7}, rcx, rsi, -1, 0);
            a.rr({0xC1}, 0, rcx, false, false, true);  // rol cx, 8
            a.u8(8);
        } else {
            a.rm({0x8B}, rcx, rsi, -1, 0);
            a.bswap(rcx);
        }
        switch (op.c) {
        case spe_hhesplat: a.shift(4, rcx, 16); break;
        case spe_hhossplat: a.rr({0x0F, 0xBF}, rcx, rcx); break;  // movsx ecx, cx
        case spe_whe:
            a.mov(rax, rcx);
            a.alui(4, rax, 0xFFFF0000u);
            a.shift(4, rcx, 16);
            break;
        case spe_whou:
            a.mov(rax, rcx);
            a.shift(5, rax, 16);
            a.alui(4, rcx, 0xFFFFu);
            break;
        case spe_whos:
            a.mov(rax, rcx);
            a.shift(7, rax, 16);
            a.rr({0x0F, 0xBF}, rcx, rcx);
            break;
        case spe_whsplat:
            a.mov(rax, rcx);
            a.shift(5, rax, 16);
            a.mov(rsi, rcx);
            a.alui(4, rsi, 0xFFFF0000u);
            a.alu(0x09, rax, rsi);
            a.mov(rsi, rcx);
            a.shift(4, rsi, 16);
            a.alui(4, rcx, 0xFFFFu);
            a.alu(0x09, rcx, rsi);
            break;
        default: break;
        }
        // The splats: the same in both halves.
        if (op.c == spe_hhesplat || op.c == spe_hhousplat || op.c == spe_hhossplat || op.c == spe_wwsplat)
            a.mov(rax, rcx);
        a.rm({0x89}, rax, core_reg, -1, upper);
        a.mov(h(op.d), rcx);
    }

    // The SPE stores: rS's halves (the upper one from the register file,
    // the lower one from rS's host register) as op.c takes them, at EA on
    // the direct page.
    void spe_store(int i, const sim_op& op, const sim_op_shape& s) {
        const int32_t upper = reg_at(rw::gpr_upper0 + op.d);
        effective_address(op, s);
        direct_page(i, s.width, true, way_of(op, s), false, s.width == 8 ? 2 : 1);
        a.rr({0x01}, rax, rsi, true);  // rsi: the bytes
        if (op.c == spe_double) {
            a.rm({0x8B}, rcx, core_reg, -1, upper);
            a.bswap(rcx);
            a.rm({0x89}, rcx, rsi, -1, 0);
            a.mov(rcx, h(op.d));
            a.bswap(rcx);
            a.rm({0x89}, rcx, rsi, -1, 4);
            return;
        }
        switch (op.c) {
        case spe_join_he:
            a.rm({0x8B}, rax, core_reg, -1, upper);
            a.alui(4, rax, 0xFFFF0000u);
            a.mov(rcx, h(op.d));
            a.shift(5, rcx, 16);
            a.alu(0x09, rax, rcx);
            break;
        case spe_join_ho:
            a.rm({0x8B}, rax, core_reg, -1, upper);
            a.shift(4, rax, 16);
            a.mov(rcx, h(op.d));
            a.alui(4, rcx, 0xFFFFu);
            a.alu(0x09, rax, rcx);
            break;
        case spe_join_we: a.rm({0x8B}, rax, core_reg, -1, upper); break;
        default: a.mov(rax, h(op.d)); break;
        }
        a.bswap(rax);
        a.rm({0x89}, rax, rsi, -1, 0);
    }

    // rD = (rA or NOT rA) + (rB, 0 or -1) + (0, 1 or CA); CA the carry out.
    void carry_form(const sim_op& op, const sim_op_shape& s) {
        a.mov(rax, h(op.a));
        if (s.invert) a.unary(2, rax);
        if (s.carry_in == 0) a.u8(0xF8);  // clc
        if (s.carry_in == 1) a.u8(0xF9);  // stc
        if (s.carry_in == 2) {
            a.rr({0x0F, 0xBA}, 4, h(rw::xer));  // bt xer, 29: CF = CA
            a.u8(29);
        }
        if (s.addend == 0)
            a.alu(0x11, rax, h(op.b));  // adc
        else
            a.alui(2, rax, s.addend == 1 ? 0u : 0xFFFFFFFFu);
        carry_from_flags(c_b);
        result_to(op.d, s.record);
    }

    // slw, srw: a shift of 32 or more gives 0.
    void shift_by_register(const sim_op& op, const sim_op_shape& s) {
        a.mov(rcx, h(op.b));
        a.mov(rax, h(op.d));
        a.rr({0xD3}, s.kind == sim_op_kind::slw ? 4 : 5, rax);
        a.movi(rsi, 0);
        a.rr({0xF7}, 0, rcx);  // test ecx, 0x20
        a.u32(0x20);
        a.rr({0x0F, 0x45}, rax, rsi);  // cmovne eax, esi
        result_to(op.a, s.record);
    }

    // sraw: the shift from rB's low six bits in 64 bits (32 or more gives the
    // sign in every bit); CA when negative with ones shifted out.
    void sraw(const sim_op& op, const sim_op_shape& s) {
        a.rr({0x63}, rax, h(op.d), true);  // movsxd rax
        a.mov(rcx, h(op.b));
        a.alui(4, rcx, 63);
        a.rr({0xC7}, 0, rsi, true);  // mov rsi, -1
        a.u32(0xFFFFFFFFu);
        a.rr({0xD3}, 4, rsi, true);      // shl rsi, cl
        a.rr({0xF7}, 2, rsi, true);      // not rsi: the bits shifted out
        a.rr({0x21}, rax, rsi, true);    // and rsi, rax
        a.rr({0xD3}, 7, rax, true);      // sar rax, cl
        a.rr({0xF7}, 3, rsi, true);      // neg rsi: CF when any was set
        a.alu(0x19, rcx, rcx);           // sbb ecx, ecx
        a.mov(rsi, rax);
        a.shift(7, rsi, 31);
        a.alu(0x21, rcx, rsi);
        a.alui(4, rcx, xer_ca);
        a.alui(4, h(rw::xer), ~xer_ca);
        a.alu(0x09, h(rw::xer), rcx);
        result_to(op.a, s.record);
    }

    void cntlzw(const sim_op& op, const sim_op_shape& s) {
        a.movi(rax, 32);
        a.rr({0x85}, h(op.d), h(op.d));
        const size_t zero = a.jcc(c_e);
        a.rr({0x0F, 0xBD}, rcx, h(op.d));  // bsr ecx
        a.movi(rax, 31);
        a.alu(0x29, rax, rcx);
        a.bind(zero);
        result_to(op.a, s.record);
    }

    // The high word of the 64-bit product.
    void mulhw(const sim_op& op, const sim_op_shape& s) {
        if (s.sign) {
            a.rr({0x63}, rax, h(op.a), true);
            a.rr({0x63}, rcx, h(op.b), true);
        } else {
            a.mov(rax, h(op.a));
            a.mov(rcx, h(op.b));
        }
        a.rr({0x0F, 0xAF}, rax, rcx, true);  // imul rax, rcx
        a.rr({0xC1}, 5, rax, true);          // shr rax, 32
        a.u8(32);
        result_to(op.d, s.record);
    }

    // divw, divwu: rD unchanged by a division by zero or 0x80000000 / -1.
    void divw(const sim_op& op, const sim_op_shape& s) {
        a.mov(rcx, h(op.b));
        a.rr({0x85}, rcx, rcx);
        const size_t by_zero = a.jcc(c_e);
        size_t overflow = 0;
        if (s.sign) {
            a.alui(7, rcx, 0xFFFFFFFFu);
            const size_t fine = a.jcc(c_ne);
            a.alui(7, h(op.a), 0x80000000u);
            overflow = a.jcc(c_e);
            a.bind(fine);
        }
        a.mov64(rsi, time_reg);
        a.mov(rax, h(op.a));
        if (s.sign)
            a.u8(0x99);  // cdq
        else
            a.alu(0x31, rdx, rdx);
        a.rr({0xF7}, s.sign ? 7 : 6, rcx);  // idiv / div ecx
        a.mov(h(op.d), rax);
        a.mov64(time_reg, rsi);
        a.bind(by_zero);
        if (s.sign) a.bind(overflow);
        if (s.record) {
            a.mov(rax, h(op.d));
            result_to(op.d, true);
        }
    }

    // crbD = crbA op crbB.
    void cr_logic(const sim_op& op, const sim_op_shape& s) {
        const int cr = h(rw::cr);
        a.mov(rax, cr);
        if (31 - op.a) a.shift(5, rax, 31 - op.a);
        a.mov(rcx, cr);
        if (31 - op.b) a.shift(5, rcx, 31 - op.b);
        const bool invert_b = s.logic == cr_op_andc || s.logic == cr_op_orc;
        const bool invert = s.logic == cr_op_nand || s.logic == cr_op_nor || s.logic == cr_op_eqv;
        if (invert_b) a.unary(2, rcx);
        switch (s.logic) {
        case cr_op_and:
        case cr_op_nand:
        case cr_op_andc: a.alu(0x21, rax, rcx); break;
        case cr_op_or:
        case cr_op_nor:
        case cr_op_orc: a.alu(0x09, rax, rcx); break;
        default: a.alu(0x31, rax, rcx); break;
        }
        if (invert) a.unary(2, rax);
        a.alui(4, rax, 1);
        if (31 - op.d) a.shift(4, rax, 31 - op.d);
        a.alui(4, cr, ~cr_bit(op.d));
        a.alu(0x09, cr, rax);
    }

    // CR field d = field a.
    void mcrf(const sim_op& op) {
        const int cr = h(rw::cr);
        a.mov(rax, cr);
        if (op.a < op.d) a.shift(5, rax, 4u * (op.d - op.a));
        if (op.a > op.d) a.shift(4, rax, 4u * (op.a - op.d));
        a.alui(4, rax, cr_field_mask(op.d));
        a.alui(4, cr, ~cr_field_mask(op.d));
        a.alu(0x09, cr, rax);
    }

    void word(int i) {
        using K = sim_op_kind;
        const sim_op& op = insn[i];
        const sim_op_shape& s = shape[i];
        switch (s.kind) {
        case K::li: set_word(op.d, op.imm); break;
        case K::addi: a.rm({0x8D}, h(op.d), h(op.a), -1, int32_t(op.imm)); break;  // lea
        case K::mulli:
            a.imuli(rax, h(op.a), op.imm);
            a.mov(h(op.d), rax);
            break;
        case K::or_imm:
        case K::xor_imm:
            if (!s.record) {
                if (h(op.a) != h(op.d)) a.mov(h(op.a), h(op.d));
                a.alui(s.kind == K::or_imm ? 1 : 6, h(op.a), op.imm);
                break;
            }
            [[fallthrough]];
        case K::and_imm:
            a.mov(rax, h(op.d));
            a.alui(s.kind == K::or_imm ? 1 : s.kind == K::xor_imm ? 6 : 4, rax, op.imm);
            result_to(op.a, s.record);
            break;
        case K::carrying:
            if (s.sign) {  // subfic: imm - rA, carry when no borrow
                a.movi(rax, op.imm);
                a.alu(0x29, rax, h(op.a));
                carry_from_flags(c_ae);
            } else {
                a.mov(rax, h(op.a));
                a.alui(0, rax, op.imm);
                carry_from_flags(c_b);
            }
            result_to(op.d, s.record);
            break;
        case K::compare:
            if (deferred(i)) break;  // (made right before the branch)
            if (fusing(i)) {
                compare_flags(op, s);
                break;
            }
            compare_field(op, s);
            break;
        case K::rlwinm:
            if (!s.record) {
                rotate_and_mask(h(op.a), h(op.d), op.b & 31, op.imm);
                break;
            }
            [[fallthrough]];
        case K::rlwimi:
            a.mov(rax, h(op.d));
            if (op.b & 31) a.shift(0, rax, op.b & 31);
            a.alui(4, rax, op.imm);
            if (s.kind == K::rlwimi) {
                a.mov(rcx, h(op.a));
                a.alui(4, rcx, ~op.imm);
                a.alu(0x09, rax, rcx);
            }
            result_to(op.a, s.record);
            break;
        case K::add:
            if (!s.record && (file(op.a) || file(op.b))) {
                alu3_file(0x03, op.d, op.a, op.b);
                break;
            }
            if (!s.record) {
                if (h(op.d) != h(op.a) && h(op.d) != h(op.b)) {
                    a.rm({0x8D}, h(op.d), h(op.a), h(op.b), 0);  // lea d, [a + b]
                } else {
                    alu3(0x01, h(op.d), h(op.a), h(op.b), true);
                }
                break;
            }
            a.mov(rax, h(op.a));
            a.alu(0x01, rax, h(op.b));
            result_to(op.d, s.record);
            break;
        case K::subf:
            if (!s.record) {
                alu3(0x29, h(op.d), h(op.b), h(op.a), false);
                break;
            }
            a.mov(rax, h(op.b));
            a.alu(0x29, rax, h(op.a));
            result_to(op.d, s.record);
            break;
        case K::neg:
            a.alu(0x31, rax, rax);
            a.alu(0x29, rax, h(op.a));
            result_to(op.d, s.record);
            break;
        case K::mullw:
            load_word(rax, op.a);
            op_word({0x0F, 0xAF}, rax, op.b);  // imul eax, rB
            result_to(op.d, s.record);
            break;
        case K::and_:
        case K::andc:
        case K::or_:
        case K::xor_:
        case K::nor:
        case K::eqv:
        case K::orc:
        case K::nand: logic(op, s); break;
        case K::mr: move_word(op.a, op.d); break;
        case K::srawi: {
            const uint32_t sh = op.b & 31;
            a.mov(rax, h(op.d));
            if (sh) {
                // CA: negative with ones shifted out.
                a.mov(rcx, rax);
                a.shift(7, rcx, 31);
                a.alu(0x21, rcx, rax);
                a.alui(4, rcx, (1u << sh) - 1);
                a.unary(3, rcx);       // CF: any bit left
                a.alu(0x19, rcx, rcx); // all ones when so
                a.alui(4, rcx, xer_ca);
                a.shift(7, rax, sh);
                a.alui(4, h(rw::xer), ~xer_ca);
                a.alu(0x09, h(rw::xer), rcx);
            } else {
                a.alui(4, h(rw::xer), ~xer_ca);
            }
            result_to(op.a, s.record);
            break;
        }
        case K::extsb:
        case K::extsh:
            a.rr({0x0F, uint8_t(s.kind == K::extsb ? 0xBE : 0xBF)}, rax, h(op.d), false, s.kind == K::extsb);
            result_to(op.a, s.record);
            break;
        case K::move_from: move_word(op.d, op.a); break;
        case K::move_to: move_word(op.a, op.d); break;
        case K::mfcr: a.mov(h(op.d), h(rw::cr)); break;
        case K::mtcrf:
            a.mov(rax, h(op.d));
            a.alui(4, rax, op.imm);
            a.alui(4, h(rw::cr), ~op.imm);
            a.alu(0x09, h(rw::cr), rax);
            break;
        case K::load: load(i, op, s); break;
        case K::store: store(i, op, s); break;
        case K::carry_form: carry_form(op, s); break;
        case K::slw:
        case K::srw: shift_by_register(op, s); break;
        case K::sraw: sraw(op, s); break;
        case K::rlwnm:
            a.mov(rax, h(op.d));
            a.mov(rcx, h(op.b));
            a.rr({0xD3}, 0, rax);  // rol eax, cl
            a.alui(4, rax, op.imm);
            result_to(op.a, s.record);
            break;
        case K::cntlzw: cntlzw(op, s); break;
        case K::mulhw: mulhw(op, s); break;
        case K::divw: divw(op, s); break;
        case K::cr_logic: cr_logic(op, s); break;
        case K::mcrf: mcrf(op); break;
        case K::fp_call:
            if (!fp_inline(i, op)) fp_call(i, op);
            break;
        case K::call: fp_call(i, op, true); break;
        case K::fp_load:
        case K::fp_store: fp_access(i, op, s); break;
        case K::load_multiple:
        case K::store_multiple: multiple(i, op, s); break;
        case K::vector_element_load:
        case K::vector_element_store: vector_element(i, op, s); break;
        case K::spe_load: spe_load(i, op, s); break;
        case K::spe_store: spe_store(i, op, s); break;
        case K::b:
        case K::bc:
            if (side_exit[i]) {
                conditional_exit(i);
                break;
            }
            if (followed[i] && s.link) set_word(rw::lr, op.pc + len[i]);
            break;
        case K::blr:
            if (side_exit[i]) {
                conditional_exit(i);
                break;
            }
            // (Followed: on at the return address the block's bl set, which
            // LR holds, since no word after it wrote LR.)
            break;
        case K::bcctr:
            if (side_exit[i]) conditional_exit(i);
            break;
        case K::system: break;  // always the last word (branch())
        case K::sys_nothing:
        case K::sys_mfmsr:
        case K::sys_mtmsr:
        case K::sys_wrtee:
        case K::spr_read:
        case K::spr_write:
        case K::time_base_read: system_op(i, op, s); break;
        case K::none: break;
        }
    }

    // --- system words (system_shape) ---

    void test_imm(int r, uint32_t imm) {
        a.rr({0xF7}, 0, r);  // test r32, imm32
        a.u32(imm);
    }
    // The known mask of word `to` from that of `from`: the same, or all or
    // nothing (whole) as `from`'s is full.
    void copy_known(int to, int from, bool whole) {
        a.rm({0x8B}, rax, core_reg, -1, known_at(from));
        if (whole) {
            a.alui(7, rax, sim_known);
            a.setcc(c_e, rax);
            a.rr({0x0F, 0xB6}, rax, rax, false, true);  // movzx eax, al
            a.unary(3, rax);                            // neg eax: all or nothing
        }
        a.rm({0x89}, rax, core_reg, -1, known_at(to));
    }
    void system_op(int i, const sim_op& op, const sim_op_shape& s) {
        using K = sim_op_kind;
        // In problem state the record takes the program interrupt.
        if (s.privileged) {
            test_imm(h(rw::msr), msr_pr);
            bail(i, a.jcc(c_ne));
        }
        switch (s.kind) {
        case K::sys_mfmsr:
            a.mov(h(op.d), h(rw::msr));
            copy_known(op.d, rw::msr, true);
            break;
        case K::sys_mtmsr:
            // On in the block while the new MSR only turns interrupt
            // enables off (or is the old one); else the record runs it, and
            // the walk takes what it turned on where the records take it.
            a.mov(rax, h(op.d));
            a.alu(0x31, rax, h(rw::msr));  // the bits it changes
            a.mov(rcx, h(rw::msr));
            a.alui(4, rcx, msr_enables);
            a.unary(2, rcx);
            a.alu(0x21, rax, rcx);
            bail(i, a.jcc(c_ne));
            a.mov(h(rw::msr), h(op.d));
            copy_known(rw::msr, op.d, false);
            break;
        case K::sys_wrtee:
            if (s.immediate) {
                if (op.imm) {
                    // wrteei 1: the record runs it when EE turns on.
                    test_imm(h(rw::msr), msr_ee);
                    bail(i, a.jcc(c_e));
                } else {
                    a.alui(4, h(rw::msr), ~msr_ee);
                }
                a.rm({0x81}, 1, core_reg, -1, known_at(rw::msr));  // or dword [known], EE
                a.u32(msr_ee);
                break;
            }
            {
                // wrtee rS: the record runs it when EE turns on.
                test_imm(h(op.d), msr_ee);
                const size_t off = a.jcc(c_e);
                test_imm(h(rw::msr), msr_ee);
                bail(i, a.jcc(c_e));
                a.bind(off);
                a.mov(rax, h(op.d));
                a.alui(4, rax, msr_ee);
                a.alui(4, h(rw::msr), ~msr_ee);
                a.alu(0x09, h(rw::msr), rax);
                // EE known as rS's is.
                a.rm({0x8B}, rax, core_reg, -1, known_at(op.d));
                a.alui(4, rax, msr_ee);
                a.rm({0x8B}, rcx, core_reg, -1, known_at(rw::msr));
                a.alui(4, rcx, ~msr_ee);
                a.alu(0x09, rcx, rax);
                a.rm({0x89}, rcx, core_reg, -1, known_at(rw::msr));
            }
            break;
        case K::spr_read:
            a.mov(h(op.d), h(op.a));
            copy_known(op.d, op.a, s.whole);
            break;
        case K::spr_write:
            a.mov(h(op.a), h(op.d));
            copy_known(op.a, op.d, false);
            break;
        case K::time_base_read:
            call_out(reinterpret_cast<const void*>(&block_time_base), false, [&] {
                a.rm({0x69}, rax, core_reg, -1, l.fetch_cost, true);  // imul rax, [fetch_cost], i: the word's time
                a.u32(uint32_t(i));
                a.rr({0x01}, rax, time_reg, true);
                slack_out_of_time();
                a.movi(rsi, op.a);
            });
            a.mov(h(op.d), rax);
            a.rm({0xC7}, 0, core_reg, -1, known_at(op.d));  // mov dword [known], 0
            a.u32(0);
            break;
        default: break;  // sys_nothing
        }
    }

    // A conditional branch within the block (i): when taken, the block ends
    // there as at its last word; else it goes on with the next word.
    void conditional_exit(int i) {
        using K = sim_op_kind;
        const sim_op& op = insn[i];
        const sim_op_shape& s = shape[i];
        // (The target's low bits are cleared after the tests: a fused
        // compare's flags must reach them.)
        if (s.kind == K::blr) load_word(rsi, rw::lr);
        if (s.kind == K::bcctr) load_word(rsi, rw::ctr);
        if (s.link) set_word(rw::lr, op.pc + len[i]);
        std::vector<size_t> not_taken;
        const int feed = fused_feed(i);
        const bool on_flags = feed >= 0;
        if (s.test & 1) {
            alui_word(5, rw::ctr, 1);
            not_taken.push_back(a.jcc((op.d & 0x02) ? c_ne : c_e));
        }
        if (on_flags) {
            not_taken.push_back(fused_test(i, feed));
        } else if (s.test & 2) {
            bt_word(rw::cr, 31 - (op.a & 31));
            not_taken.push_back(a.jcc((op.d & 0x08) ? c_ae : c_b));
        }
        if (s.kind == K::blr && vle) a.alui(4, rsi, ~1u);
        if (s.kind == K::bcctr) a.alui(4, rsi, vle ? ~1u : ~3u);
        if (s.kind == K::blr || s.kind == K::bcctr) {
            exit_to_register_target(i + 1);
        } else if (on_page(op.imm, op.pc)) {
            exit_to(i + 1, target_of(op.imm));
        } else {
            a.movi(rsi, op.imm);
            exit_jump(i + 1);
        }
        for (size_t at : not_taken) a.bind(at);
        if (on_flags) fused_on(i, feed);
    }

    // The block's last word when it is a branch: on at the target's record
    // within the page, else through sim_walk_to; on at the next word's
    // record when it is not taken.
    void branch(int i) {
        using K = sim_op_kind;
        const sim_op& op = insn[i];
        const sim_op_shape& s = shape[i];
        if (s.kind == K::system) {
            system_exit(i + 1);
            return;
        }
        // The target of a branch through a register, read before the link
        // (its low bits cleared after the tests, which a fused compare's
        // flags must reach).
        if (s.kind == K::blr) load_word(rsi, rw::lr);
        if (s.kind == K::bcctr) load_word(rsi, rw::ctr);
        if (s.link) set_word(rw::lr, op.pc + len[i]);
        std::vector<size_t> not_taken;
        const int feed = s.kind != K::b ? fused_feed(i) : -1;
        const bool on_flags = feed >= 0;
        if (s.kind != K::b) {
            if (s.test & 1) {
                alui_word(5, rw::ctr, 1);
                not_taken.push_back(a.jcc((op.d & 0x02) ? c_ne : c_e));
            }
            if (on_flags) {
                not_taken.push_back(fused_test(i, feed));
            } else if (s.test & 2) {
                bt_word(rw::cr, 31 - (op.a & 31));
                not_taken.push_back(a.jcc((op.d & 0x08) ? c_ae : c_b));
            }
        }
        if (s.kind == K::blr && vle) a.alui(4, rsi, ~1u);
        if (s.kind == K::bcctr) a.alui(4, rsi, vle ? ~1u : ~3u);
        if (s.kind == K::blr || s.kind == K::bcctr) {
            exit_to_register_target(n);
        } else if (op.imm == insn[0].pc) {
            loop_back();
        } else if (on_page(op.imm, op.pc)) {
            exit_to(n, target_of(op.imm));
        } else {
            a.movi(rsi, op.imm);
            exit_jump(n);
        }
        for (size_t at : not_taken) a.bind(at);
        if (on_flags) fused_on(i, feed);
        if (!not_taken.empty()) exit_to(n, next_of(n - 1));
    }

    void words(bool checked) {
        const bool ends_in_branch = is_branch(shape[n - 1].kind) || shape[n - 1].kind == sim_op_kind::system;
        const int body = ends_in_branch ? n - 1 : n;
        cur = 0;
        unchecked = !checked;
        for (int i = 0; i < body; ++i) {
            if (i > 0 && seg_of[i] != seg_of[i - 1]) segment_boundary(i);
            if (checked && i > 0) count_check(i);
            line_fill(i);
            at_word = i;
            word(i);
        }
        if (ends_in_branch) {
            if (n > 1 && seg_of[n - 1] != seg_of[n - 2]) segment_boundary(n - 1);
            if (checked && n > 1) count_check(n - 1);
            line_fill(n - 1);
            at_word = n - 1;
            branch(n - 1);
        } else {
            exit_to(n, next_of(n - 1));
        }
    }

    // The groups of plain loads and of plain stores through one base
    // register whose EAs lie within a few KB of each other: from the
    // first, while the base register changes by known amounts alone (an
    // update form's, addi to itself) and only integer words, branches the
    // block goes on after and accesses through another way lie between.
    static bool group_kind(const sim_op& op, const sim_op_shape& s) {
        return (s.kind == sim_op_kind::load || s.kind == sim_op_kind::store) && !s.indexed && !s.absolute &&
               !s.base_r0 && op.a != 0;
    }
    static bool plain_between(sim_op_kind k) {
        using K = sim_op_kind;
        switch (k) {
        case K::li: case K::addi: case K::mulli: case K::or_imm: case K::xor_imm: case K::and_imm: case K::carrying:
        case K::compare: case K::rlwinm: case K::rlwimi: case K::add: case K::subf: case K::neg: case K::mullw:
        case K::and_: case K::andc: case K::or_: case K::xor_: case K::nor: case K::eqv: case K::orc: case K::nand:
        case K::mr: case K::srawi: case K::extsb: case K::extsh: case K::mfcr: case K::mtcrf: case K::carry_form:
        case K::slw: case K::srw: case K::sraw: case K::rlwnm: case K::cntlzw: case K::mulhw: case K::divw:
        case K::move_from: case K::move_to: case K::load: case K::store: case K::b: case K::bc:
            return true;
        default: return false;
        }
    }
    void plan_groups() {
        if (cached || lines || vle) return;
        constexpr int64_t reach = 0x1000;
        for (int j = 0; j < n; ++j) {
            const sim_op& lead = insn[j];
            const sim_op_shape& ls = shape[j];
            if (group_covered[j] || !group_kind(lead, ls)) continue;
            const bool write = ls.kind == sim_op_kind::store;
            const int way = way_of(lead, ls);
            const uint32_t base = lead.a;
            const int64_t d0 = int32_t(lead.imm);
            int64_t lo = 0, hi = int64_t(ls.width) - 1;
            int align = int(ls.width);
            // The base's value less the one word j's EA was taken from.
            int64_t delta = 0;
            bool any = false;
            // After word k: false when the base's value is no longer known.
            auto moves = [&](int k) {
                const sim_op& op = insn[k];
                const sim_op_shape& s = shape[k];
                const word_use u = uses_of(op, s);
                for (int w = 0; w < u.nwrites; ++w) {
                    if (u.writes[w] != int(base)) continue;
                    if (group_kind(op, s) && s.update && op.a == base && !(s.kind == sim_op_kind::load && op.d == base)) {
                        delta += int32_t(op.imm);
                        continue;
                    }
                    if (s.kind == sim_op_kind::addi && op.a == base && op.d == base) {
                        delta += int32_t(op.imm);
                        continue;
                    }
                    return false;
                }
                return delta >= -reach && delta <= reach;
            };
            if (!moves(j)) continue;
            for (int k = j + 1; k < n; ++k) {
                const sim_op& op = insn[k];
                const sim_op_shape& s = shape[k];
                if (!plain_between(s.kind)) break;
                const bool access = s.kind == sim_op_kind::load || s.kind == sim_op_kind::store;
                const bool same_table = access && (s.kind == sim_op_kind::store) == write;
                if (same_table && group_kind(op, s) && op.a == base) {
                    const int64_t rel = delta + int32_t(op.imm) - d0;
                    if (rel < -reach || rel > reach || rel % int64_t(s.width) != 0) break;
                    group_covered[k] = true;
                    any = true;
                    lo = std::min(lo, rel);
                    hi = std::max(hi, rel + int64_t(s.width) - 1);
                    align = std::max(align, int(s.width));
                } else if (same_table && way_of(op, s) == way) {
                    break;  // another page may take the way
                }
                if (!moves(k)) break;
            }
            if (!any) continue;
            group_leads[j] = true;
            group_lo[j] = int32_t(lo);
            group_hi[j] = int32_t(hi);
            group_align[j] = align;
        }
    }

    void emit() {
        plan_groups();
        // The entry: the first record's own handler when the pages are not
        // plain big-endian memory.
        // Every block makes the same checks and saves (a block that goes on
        // into another enters it after them, at chain_entry).
        // The caches as the block was compiled for them: the instruction
        // cache's fills, and the data cache on with no data comparator
        // watching, or direct data pages.
        std::vector<size_t> to_entry;
        a.rm({0x80}, 7, core_reg, -1, l.big_endian);  // cmp byte, 0
        a.u8(0);
        to_entry.push_back(a.jcc(c_e));
        a.rm({0x80}, 7, core_reg, -1, l.fetch_check);
        a.u8(lines ? 1 : 0);
        to_entry.push_back(a.jcc(c_ne));
        if (cached) {
            a.rm({0x80}, 7, core_reg, -1, l.data_on);
            a.u8(0);
            to_entry.push_back(a.jcc(c_e));
            a.rm({0x80}, 7, core_reg, -1, l.data_active);
            a.u8(0);
            to_entry.push_back(a.jcc(c_ne));
        } else {
            a.rm({0x8B}, rax, core_reg, -1, l.direct, true);
            a.rr({0x85}, rax, rax, true);
            to_entry.push_back(a.jcc(c_e));
            a.rm({0x8B}, rax, rax, -1, int32_t(offsetof(sim_fast_memory, pages)), true);
            a.rr({0x85}, rax, rax, true);
            to_entry.push_back(a.jcc(c_e));
        }
        for (int r : saved) a.push(r);
        if (!cached) a.mov64(pages_reg, rax);
        // The walk's last allowed fetch: now + (left - 1) fetches; it stays
        // where it is while the walk goes on. The slack from there to the
        // next timer, 0 when it is past.
        // (A VLE walk: now + left of its longest fetches, past any word's.)
        a.mov(rax, rcx);
        if (!vle) a.alui(5, rax, 1);
        a.rm({0x0F, 0xAF}, rax, core_reg, -1, vle ? l.step_cost : l.fetch_cost, true);
        a.rr({0x01}, time_reg, rax, true);
        a.rm({0x8B}, slack_reg, core_reg, -1, l.due, true);
        a.rr({0x29}, rax, slack_reg, true);  // sub r11, rax
        a.movi(rax, 0);
        a.rr({0x0F, 0x42}, slack_reg, rax, true);  // cmovb r11, rax
        if (a.code.size() > chain_entry) {
            too_long = true;
            return;
        }
        while (a.code.size() < chain_entry) a.u8(0x90);  // nop
        a.rm({0x89}, rcx, core_reg, -1, l.entry_left);
        load_segment(0);
        warm = a.code.size();
        if (slack_in_time()) a.rr({0x01}, slack_reg, time_reg, true);  // add rdx, r11: the time plus the slack
        // A VLE block's first word's second halfword, every way in.
        if (vle && len[0] == 4) a.rm({0x03}, time_reg, core_reg, -1, l.half_wait, true);
        // Two copies of the words: one for a walk whose count takes them
        // all, one that tests the count before each.
        a.alui(7, rcx, uint32_t(n));
        const size_t short_walk = a.jcc(c_l);
        body = a.code.size();
        plan_fusion();
        words(false);
        a.bind(short_walk);
        words(true);
        for (const std::function<void()>& f : cold) f();
        // The ends of the walk within the block.
        for (int i = 1; i < n; ++i) {
            a.bind(spent[i]);
            exit_to(i, &ops[idx[i]], true);
        }
        // The exits before a word: its record runs it.
        for (int i = 0; i < n; ++i) {
            if (bails[i].empty()) continue;
            for (size_t at : bails[i]) a.bind(at);
            // (In the copy with count checks the compare made the field
            // already: the same again.)
            if (pending[i] >= 0) fused_field_made(pending[i]);
            leave(i);
            charge_fetches(i);
            a.movi64(rsi, uint64_t(reinterpret_cast<uintptr_t>(&ops[idx[i]])));
            if (vle) {
                // The walk ends before the word: the VLE loop runs it.
                if (i == 0 && len[0] == 4) a.rm({0x2B}, time_reg, core_reg, -1, l.half_wait, true);
                a.movi64(rax, uint64_t(reinterpret_cast<uintptr_t>(&vle_walk_end)));
                a.jmp_reg(rax);
            } else if (i == 0) {
                if (lines) one_left();
                a.movi64(rax, uint64_t(reinterpret_cast<uintptr_t>(entry)));
                a.jmp_reg(rax);
            } else {
                to_record();
            }
        }
        // A line's fill that forgot a block: the walk ends before the word
        // (the loop fills its line again, which changes nothing now, and
        // runs its record as it now is).
        for (int i = 0; i < n; ++i) {
            if (refilled[i].empty()) continue;
            for (size_t at : refilled[i]) a.bind(at);
            leave(i);
            charge_fetches(i);
            a.movi64(rsi, uint64_t(reinterpret_cast<uintptr_t>(&ops[idx[i]])));
            a.movi64(rax, uint64_t(reinterpret_cast<uintptr_t>(&block_walk_end)));
            a.jmp_reg(rax);
        }
        // An access through the data cache after which the walk ends: as
        // the word's record ends it.
        for (int i = 0; i < n; ++i) {
            if (synced[i].empty()) continue;
            for (size_t at : synced[i]) a.bind(at);
            leave_after(i);
            charge_fetches(i);
            a.movi64(rsi, uint64_t(reinterpret_cast<uintptr_t>(&ops[idx[i]])));
            a.movi64(rax, uint64_t(reinterpret_cast<uintptr_t>(&block_access_sync)));
            a.jmp_reg(rax);
        }
        for (size_t at : to_entry) a.bind(at);
        if (lines) one_left();
        a.movi64(rax, uint64_t(reinterpret_cast<uintptr_t>(entry)));
        a.jmp_reg(rax);
    }
};

constexpr size_t arena_size = size_t(4) << 20;
constexpr size_t host_page = 4096;

// Room for bytes in the memory, every block forgotten when it is full.
uint8_t* place(sim_code_cache& c, sim_jit_state& j, const code_buffer& code) {
    if (code.size() > j.size) return nullptr;
    if (j.size - j.used < code.size()) {
        forget_blocks(c, true, 0);
        j.entries.clear();
        // The tables of the forgotten blocks go; this block's stay.
        j.sites.erase(j.sites.begin(), j.sites.begin() + std::ptrdiff_t(j.sites_kept));
        j.used = 0;
    }
    uint8_t* at = j.memory + j.used;
    uint8_t* from = j.memory + (j.used & ~(host_page - 1));
    const size_t span = ((j.used + code.size() + host_page - 1) & ~(host_page - 1)) - size_t(from - j.memory);
    if (!j.protect(from, span, false)) return nullptr;
    std::memcpy(at, code.data(), code.size());
    if (!j.protect(from, span, true)) return nullptr;
    j.used = (j.used + code.size() + 15) & ~size_t(15);
    if (j.used > j.size) j.used = j.size;
    return at;
}


// The compiler's state, made on first use; null when it compiles nothing.
sim_jit_state* jit_of(sim_code_cache& c) {
    if (!c.jit) {
        c.jit = new sim_jit_state;
        c.jit->protect = c.memory.protect;
        c.jit->unmap = c.memory.unmap;
        c.jit->memory = static_cast<uint8_t*>(c.memory.map(arena_size));
        c.jit->size = c.jit->memory ? arena_size : 0;
        c.jit->refused = !c.jit->memory;
    }
    return c.jit->refused ? nullptr : c.jit;
}

// Compiles the block of k's first record into the memory and makes it that
// record's handler (op).
void install_block(sim_core& core, sim_code_page& page, sim_op& op, uint32_t index, compiler& k) {
    sim_code_cache& c = core.code;
    sim_jit_state& j = *c.jit;
    j.sites_kept = j.sites.size();
    k.arena = j.memory;
    k.jit = &j;
    k.arena_bytes = j.size;
    k.collect(page);
    if (k.n < 2) return;
    k.emit();
    if (k.too_long) return;
    uint8_t* code = place(c, j, k.a.code);
    if (!code) {
        j.refused = true;
        return;
    }
    const sim_op_fn fn = reinterpret_cast<sim_op_fn>(code);
    std::vector<std::pair<uint16_t, uint8_t>> loads;
    for (int w : k.segs[0].loads) loads.emplace_back(uint16_t(w), uint8_t(k.segs[0].host[w]));
    j.blocks.push_back({op.pc >> 16, index, fn, std::vector<uint16_t>(k.idx, k.idx + k.n)});
    j.entries[reinterpret_cast<const void*>(fn)] = {uint32_t(k.warm), std::move(loads), k.overwritten_first()};
    for (int i = 0; i < k.n; ++i) page.compiled[k.idx[i] >> 6] |= uint64_t(1) << (k.idx[i] & 63);
    page.compiled_any = true;
    ++c.jit_counts.compiled;
    op.fn = fn;
}

bool rewritten_too_often(const sim_jit_state& j, uint32_t pc, uint32_t index) {
    const auto it = j.rewritten.find((pc >> 16) << 16 | index);
    return it != j.rewritten.end() && it->second >= rewrites_before_records;
}

// The compiler kept in the state, set up for the block of record index.
compiler& compiler_for(sim_core& core, sim_jit_state& j, sim_op* ops, uint32_t index, sim_op_fn fn,
                       bool vle_code = false) {
    if (!j.scratch || &j.scratch->core != &core) j.scratch = std::make_unique<compiler>(core);
    j.scratch->start(ops, index, fn, vle_code);
    return *j.scratch;
}

}  // namespace

sim_jit_state::~sim_jit_state() = default;

void sim_jit_compile(sim_core& core, sim_code_page& page, sim_op& op) {
    sim_code_cache& c = core.code;
    if (page.vle || !*core.services.models.fast.big_endian) return;
    sim_jit_state* j = jit_of(c);
    if (!j) return;
    const uint32_t index = uint32_t(&op - page.ops);
    if (rewritten_too_often(*j, op.pc, index)) return;
    install_block(core, page, op, index, compiler_for(core, *j, page.ops, index, op.fn));
}

bool sim_jit_compile_vle(sim_core& core, sim_code_page& page, uint32_t pc) {
    sim_code_cache& c = core.code;
    const uint32_t index = (pc & 0xFFFF) >> 1;
    if (page.vle_ops && page.vle_ops[index].d) return false;  // tried
    if (!page.vle || (pc & 1) || !*core.services.models.fast.big_endian) return false;
    // (VLE blocks take direct pages only and fill no lines.)
    if (core.cache.data_on || core.debug.fetch_check) return false;
    sim_jit_state* j = jit_of(c);
    if (!j) return false;
    if (rewritten_too_often(*j, pc, index)) return false;
    if (!page.vle_ops) {
        page.vle_ops = new (std::nothrow) sim_op[sim_code_page_records + 1];
        if (!page.vle_ops) return false;
        for (uint32_t r = 0; r <= sim_code_page_records; ++r) {
            page.vle_ops[r] = sim_op{};
            page.vle_ops[r].fn = vle_walk_end;
            page.vle_ops[r].pc = (pc & 0xFFFF0000u) + 2 * r;
        }
    }
    sim_op& op = page.vle_ops[index];
    op.d = 1;
    if (op.fn != vle_walk_end) return false;
    install_block(core, page, op, index, compiler_for(core, *j, page.vle_ops, index, vle_walk_end, true));
    return op.fn != vle_walk_end;
}

int sim_jit_run_vle(sim_core& core, sim_code_page& page, uint64_t wait, int count, int& done) {
    done = 0;
    sim_engine& e = core.engine;
    const sim_model_services& m = core.services.models;
    uint32_t* const r = e.ctx.reg;
    const uint32_t pc = r[rw::pc];
    if (!page.vle_ops || (pc & 1)) return -1;
    sim_op& op = page.vle_ops[(pc & 0xFFFF) >> 1];
    if (op.fn == vle_walk_end) return -1;
    const uint64_t c = *m.fast.cycle_time;
    const uint64_t first = wait > c ? wait : c, step = first + wait;
    const uint64_t now = *m.fast.time, due = *m.fast.next_due;
    // The walk's count: the instructions whose fetches fit before the next
    // timer were each of them a 32-bit one.
    int walk = count < sim_walk_limit ? count : sim_walk_limit;
    if (now > due) return -1;
    if (step > 0 && (due - now) / step < uint64_t(walk)) walk = int((due - now) / step);
    if (walk < 2) return -1;
    sim_walk& w = core.code.walk;
    w.ops = page.vle_ops;
    w.end = page.vle_ops + sim_code_page_records;
    w.base = pc & 0xFFFF0000u;
    w.fetch_cost = first;
    w.half_wait = wait;
    w.step_cost = step;
    w.next_due = m.fast.next_due;
    w.due = due;
    w.pending = m.fast.pending_cycle;
    w.budget = m.fast.callback_budget;
    w.budget_full = m.fast.budget_full;
    w.read_key = w.write_key = 0x10000;
    sim_walk_forget_block_pages(w);
    w.big_endian = *m.fast.big_endian;
    w.total = walk;
    const uint32_t pending = *w.pending;
    const int32_t budget = *w.budget;
    *w.pending = 0;
    *w.budget = w.budget_full;
    const uint64_t end = op.fn(core, op, now + first, walk);
    done = w.total - w.left;
    if (done == 0) {
        // Nothing ran (the pages are not plain big-endian memory, or the
        // first word's access left the block): the loop runs the word.
        *w.pending = pending;
        *w.budget = budget;
        return -1;
    }
    *m.fast.time = end;
    if (w.result == sim_op_next) r[rw::pc] = w.at->pc;
    return w.result == sim_op_next || w.result == sim_op_jump ? 0 : w.result & 0xFF;
}

#else

bool sim_jit_supported() { return false; }

void sim_jit_compile(sim_core&, sim_code_page&, sim_op&) {}
bool sim_jit_compile_vle(sim_core&, sim_code_page&, uint32_t) { return false; }
int sim_jit_run_vle(sim_core&, sim_code_page&, uint64_t, int, int& done) {
    done = 0;
    return -1;
}

#endif

}  // namespace ksx
