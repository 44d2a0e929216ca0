/*
 * Simulates flash modules and two special registers as callbacks on the simulated bus. An access
 * reaches on_read or on_write, which tell control registers from array by address. A control write
 * opens a sequence, array writes then latch data or set the interlock, and setting bit 0 runs
 * pulse, which changes mem. init has to run before register_callbacks, and that one belongs inside
 * a model's initialisation. simul_onchip_flash_attach gives its objects to the model, while the
 * attach members only lend theirs, so the caller must keep them alive and in place.
 */
#include "simul/simul_onchip_flash.h"

#include <algorithm>
#include <memory>

#include "simul/simul_models.h"

namespace ksx {

namespace {

// The masks apply to the register words at offsets 0, 4 and 8 in this order. A zero mask in
// protect or small means that the word has no say over the block.
struct uc3f_bits {
    uint32_t protect, small, select;
};
// The UC3F layout's bits by unit (1-10 the first module, 11-20 the second).
constexpr uc3f_bits uc3f_layout[20] = {
    {0x0, 0x2000000, 0x20000}, {0x80, 0, 0x8000}, {0x40, 0, 0x4000}, {0x0, 0x1000000, 0x10000},
    {0x20, 0, 0x2000},         {0x10, 0, 0x1000}, {0x8, 0, 0x800},   {0x4, 0, 0x400},
    {0x2, 0, 0x200},           {0x1, 0, 0x100},   {0x80, 0, 0x8000}, {0x40, 0, 0x4000},
    {0x20, 0, 0x2000},         {0x10, 0, 0x1000}, {0x8, 0, 0x800},   {0x4, 0, 0x400},
    {0x0, 0x2000000, 0x20000}, {0x2, 0, 0x200},   {0x1, 0, 0x100},   {0x0, 0, 0x10000},
};
// The block offsets of a UC3F module (first and second) within its array.
const std::vector<uint32_t> uc3f_first_blocks = {0x0,     0x4000,  0x10000, 0x1C000, 0x20000,
                                                 0x30000, 0x40000, 0x50000, 0x60000, 0x70000};
const std::vector<uint32_t> uc3f_second_blocks = {0x0,     0x10000, 0x20000, 0x30000, 0x40000,
                                                  0x50000, 0x60000, 0x64000, 0x70000, 0x7C000};

// IMMR: flash enabled (FLEN), the internal space bits (ISB, in units of
// 4 MB) and the part number in the upper half.
constexpr uint32_t immr_flen = 0x800;
// The field sits in bits 1 to 3: a base of 0x400000 divided by the 4 MB unit gives 1, stored as
// 0x2.
constexpr uint32_t immr_isb_mask = 0xE;
constexpr uint32_t immr_isb_unit = 0x400000;
// The modules' control registers in the internal space, and their arrays.
constexpr uint32_t first_module_registers = 0x2FC800, second_module_registers = 0x2FC840;
// 448 KB in two CMF modules (256 + 192), 192 KB in one, 512 KB a UC3F module.
constexpr uint32_t cmf_first_size = 0x40000, cmf_second_size = 0x30000, cmf_single_size = 0x30000;
constexpr uint32_t uc3f_size = 0x80000;

// Block 7 of a second module (first_unit 10) uses row 17. The clamp keeps larger sums on the last
// row instead of reading past the table.
const uc3f_bits& uc3f_row(const onchip_array_model& m, int k) {
    return uc3f_layout[size_t(std::clamp(m.first_unit + k, 0, 19))];
}

// The model being initialised: what simul_model_attach keeps for it.
template <typename T>
T* attaching(simul_processor_record* p) {
    // The cast is unchecked, so T must be the type of the object passed to simul_model_attach with
    // this init. It works only while init runs, as initialising is null afterwards.
    return static_cast<T*>(simul_of(p).initialising->owned.get());
}

// A model the caller keeps alive itself.
std::shared_ptr<void> borrowed(void* model) { return std::shared_ptr<void>(std::shared_ptr<void>(), model); }

int attach_array_init(simul_processor_record* p, simul_callback_record*) {
    attaching<onchip_array_model>(p)->register_callbacks(p);
    return 1;
}

int attach_immr_init(simul_processor_record* p, simul_callback_record*) {
    attaching<immr_model>(p)->register_callbacks(p);
    return 1;
}

// The simulator's own flash: IMMR and up to two modules.
struct onchip_flash_unit {
    immr_model immr;
    // Must be filled completely before the unit is attached: register_callbacks hands out the
    // elements' addresses, and a growing vector would move them.
    std::vector<onchip_array_model> modules;
};

int attach_unit_init(simul_processor_record* p, simul_callback_record*) {
    onchip_flash_unit* unit = attaching<onchip_flash_unit>(p);
    unit->immr.register_callbacks(p);
    for (onchip_array_model& m : unit->modules) m.register_callbacks(p);
    return 1;
}

// registers and array are offsets in the internal space: 0x2FC840 becomes 0x6FC840. Returning by
// value is fine because init registers nothing that points at the module.
onchip_array_model module_at(onchip_array_model::kind_code kind, uint32_t registers, uint32_t array,
                             uint32_t size, int first_unit, const std::vector<uint32_t>& blocks) {
    onchip_array_model m;
    m.kind = kind;
    m.registers = onchip_internal_base + registers;
    m.array = onchip_internal_base + array;
    m.array_size = size;
    m.first_unit = first_unit;
    m.block_offsets = blocks;
    m.init();
    return m;
}

}  // namespace

// --- modules ---------------------------------------------------------------------

void onchip_array_model::init() {
    regs.base = registers;
    // Three words: configuration at 0, extended configuration at 4, control at 8.
    regs.bytes.assign(12, 0);
    regs.set_word(0, 0xFF);  // every block protected
    if (kind == uc3f) regs.set_word(4, 0x3000000);
    mem.assign(array_size, 0xFF);
    // Without a given layout the blocks are 32 KB each: 0x40000 bytes make 8 blocks, 0x30000 make
    // 6.
    if (block_offsets.empty())
        for (uint32_t o = 0; o < array_size; o += 0x8000) block_offsets.push_back(o);
}

// CMF blocks count down from the top bit: block 0 has protect bit 0x80 and select bit 0x8000,
// block 2 has 0x20 and 0x2000.
uint32_t onchip_array_model::protect_bit(int k) const { return kind == cmf ? 0x80u >> k : uc3f_row(*this, k).protect; }
uint32_t onchip_array_model::small_bit(int k) const { return kind == cmf ? 0 : uc3f_row(*this, k).small; }
uint32_t onchip_array_model::select_bit(int k) const { return kind == cmf ? 0x8000u >> k : uc3f_row(*this, k).select; }

// A block changes only when it is selected and none of its protecting bits is set. Block 0 of a
// first UC3F module has no protect bit, but init sets its small bit 0x2000000, so that must be
// cleared as well as 0x20000 set in the control word.
bool onchip_array_model::writable(int k) const {
    const uint32_t config = regs.word(0), ext = regs.word(4);
    if (protect_bit(k) && (config & protect_bit(k))) return false;
    if (small_bit(k) && (ext & small_bit(k))) return false;
    return (regs.word(8) & select_bit(k)) != 0;
}

// Searches from the last block down, so the offsets must ascend. With the first UC3F layout,
// 0x5000 is below 0x10000 but not below 0x4000, which gives block 1.
int onchip_array_model::block_of(uint32_t off) const {
    for (int k = blocks() - 1; k >= 0; --k)
        if (off >= block_offsets[size_t(k)]) return k;
    return 0;
}

// The whole erase or program happens at once; busy merely makes the next register reads report
// activity. The pulse counters rise even when a fault switch or a lacking interlock leaves the
// array unchanged.
void onchip_array_model::pulse(uint32_t control) {
    busy = busy_reads;
    if (control & 0x4) {
        ++erase_pulses;
        if (!interlock || erase_fails) return;
        for (int k = 0; k < blocks(); ++k)
            if (writable(k)) {
                std::fill(mem.begin() + block_offsets[size_t(k)], mem.begin() + block_end(k), 0xFF);
                erased_blocks.push_back(k);
            }
        return;
    }
    ++program_pulses;
    if (program_fails) return;
    // Programming can only clear bits: 0xF0 programmed with 0x3C becomes 0x30. Bytes in blocks
    // that are not writable are skipped, and the clear below drops them with the rest.
    for (const auto& [off, v] : latched)
        if (writable(block_of(off))) mem[off] &= v;
    latched.clear();
}

void onchip_array_model::register_write(uint32_t off, int width, uint32_t v) {
    // Taken before the write is stored, so that the change of bit 0 can be seen below.
    const uint32_t before = regs.word(8);
    regs.put(off, width, v);
    if (off >= 8) {
        // Bit 31 and, for UC3F, the bits of 0x58000000 are status: what the bus writes there is
        // discarded, and vpp supplies the voltage bits.
        uint32_t now = regs.word(8) & ~0x80000000u;
        if (kind == uc3f) now = (now & ~0x58000000u) | vpp;
        regs.set_word(8, now);
        // Clearing bit 1 closes the sequence, which forgets latched data and the interlock.
        if (!(now & 0x2)) {
            latched.clear();
            interlock = false;
        }
        // Only a rise of bit 0 with bit 1 set starts a pulse: going from 0x2 to 0x3 does, writing
        // 0x3 again does not.
        if ((now & 0x3) == 0x3 && !(before & 0x1)) pulse(now);
    }
}

uint32_t onchip_array_model::register_read(uint32_t off, int width) {
    uint32_t control = regs.word(8) & ~0x80000000u;
    if (kind == uc3f) {
        control = (control & ~0x58000000u) | vpp;
        // Erase good: the last erase pulse found its blocks.
        if (erase_pulses && !erase_fails && interlock) control |= 0x40000000u;
    }
    // With busy_reads at 3, three register reads after the pulse show bit 31 set and the fourth
    // shows it clear. Reads of the other two words count as well.
    if (busy > 0) {
        --busy;
        control |= 0x80000000u;
    }
    regs.set_word(8, control);
    return regs.get(off, width);
}

void onchip_array_model::array_write(uint32_t off, int width, uint32_t v) {
    const uint32_t control = regs.word(8);
    // Array writes count only while the sequence is open and no pulse is on; others change nothing
    // but the stray counter.
    if (!(control & 0x2) || (control & 0x1)) {
        ++stray_writes;
        return;
    }
    // For an erase the write itself is the interlock; its address and value do not matter.
    if (control & 0x4) {
        interlock = true;
        return;
    }
    // Big-endian: a 2-byte 0x1234 at 0x100 latches 0x12 at 0x100 and 0x34 at 0x101. A later write
    // to the same offset replaces the latched byte.
    for (int i = width - 1; i >= 0; --i, v >>= 8) latched[off + uint32_t(i)] = uint8_t(v);
}

// Latched bytes do not show here until a pulse has programmed them.
uint32_t onchip_array_model::array_read(uint32_t off, int width) const {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | mem[off + uint32_t(i)];
    return v;
}

int onchip_array_model::on_read(simul_processor_record*, simul_callback_record* r, simul_user user) {
    auto* m = reinterpret_cast<onchip_array_model*>(user);
    const uint32_t a = r->x.bus.address;
    const int w = int(r->x.bus.width / 8);
    // The bus width is in bits. An address outside the 12 register bytes is taken as an array
    // address, which holds because register_callbacks covers just these two ranges.
    r->x.bus.data = a >= m->registers && a < m->registers + 12 ? m->register_read(a - m->registers, w)
                                                                : m->array_read(a - m->array, w);
    return 1;
}

int onchip_array_model::on_write(simul_processor_record*, simul_callback_record* r, simul_user user) {
    auto* m = reinterpret_cast<onchip_array_model*>(user);
    const uint32_t a = r->x.bus.address;
    const int w = int(r->x.bus.width / 8);
    if (a >= m->registers && a < m->registers + 12)
        m->register_write(a - m->registers, w, r->x.bus.data);
    else
        m->array_write(a - m->array, w, r->x.bus.data);
    return 1;
}

void onchip_array_model::register_callbacks(simul_processor_record* p) {
    // Range ends are inclusive, hence 11 and not 12. The callbacks keep this, so the module must
    // not move while attached.
    simul_word first = registers, last = registers + 11;
    SIMUL_RegisterBusReadCallback(p, on_read, this, 0, &first, &last, 4);
    SIMUL_RegisterBusWriteCallback(p, on_write, this, 0, &first, &last, 4);
    first = array;
    last = array + array_size - 1;
    SIMUL_RegisterBusReadCallback(p, on_read, this, 0, &first, &last, 4);
    SIMUL_RegisterBusWriteCallback(p, on_write, this, 0, &first, &last, 4);
}

bool onchip_array_model::attach(simul_instance& s) {
    // Puts registers and array back to their starting values, so contents meant for a test go into
    // mem after attaching.
    init();
    return simul_model_attach(s, attach_array_init, kind == cmf ? "cmf" : "uc3f", borrowed(this)) != nullptr;
}

// --- IMMR ------------------------------------------------------------------------

int immr_model::on_read(simul_processor_record*, simul_callback_record* r, simul_user user) {
    auto* m = reinterpret_cast<immr_model*>(user);
    // The SPR bus address is the register number times 4, so 638 answers at 2552. The other
    // registered range is SPR 560, which the else branch serves.
    r->x.bus.data = r->x.bus.address == 638 * 4 ? m->immr : m->spr560;
    return 1;
}

int immr_model::on_write(simul_processor_record*, simul_callback_record* r, simul_user user) {
    auto* m = reinterpret_cast<immr_model*>(user);
    if (r->x.bus.address != 638 * 4) {
        m->spr560 = r->x.bus.data;
    } else if (m->fixed_base) {
        // With 0x2 stored in the field, a written value ending in 0xF is kept ending in 0x3.
        m->immr = (r->x.bus.data & ~immr_isb_mask) | (m->immr & immr_isb_mask);
    } else {
        m->immr = r->x.bus.data;
    }
    return 1;
}

void immr_model::register_callbacks(simul_processor_record* p) {
    for (simul_word spr : {simul_word(560), simul_word(638)}) {
        simul_word first = spr * 4, last = spr * 4 + 3;
        SIMUL_RegisterBusReadCallback(p, on_read, this, 1, &first, &last, 4);
        SIMUL_RegisterBusWriteCallback(p, on_write, this, 1, &first, &last, 4);
    }
}

bool immr_model::attach(simul_instance& s) {
    return simul_model_attach(s, attach_immr_init, "immr", borrowed(this)) != nullptr;
}

// --- the simulator's own flash ----------------------------------------------------------

simul_model* simul_onchip_flash_attach(simul_instance& s, int cmf_modules, int uc3f_modules, uint16_t part_number) {
    simul_unload_named(s, onchip_flash_model_name);
    if (cmf_modules <= 0 && uc3f_modules <= 0) return nullptr;
    auto unit = std::make_shared<onchip_flash_unit>();
    // Flash enabled (FLEN), the internal space at its place.
    unit->immr.immr = uint32_t(part_number) << 16 | immr_flen | (onchip_internal_base / immr_isb_unit) << 1;
    unit->immr.fixed_base = true;
    using k = onchip_array_model;
    // CMF modules win when both counts are given. The second array follows the first without a
    // gap: 0x400000 plus 0x40000 puts it at 0x440000.
    if (cmf_modules >= 2) {
        unit->modules.push_back(module_at(k::cmf, first_module_registers, 0, cmf_first_size, 0, {}));
        unit->modules.push_back(
            module_at(k::cmf, second_module_registers, cmf_first_size, cmf_second_size, 0, {}));
    } else if (cmf_modules == 1) {
        unit->modules.push_back(module_at(k::cmf, first_module_registers, 0, cmf_single_size, 0, {}));
    } else {
        unit->modules.push_back(module_at(k::uc3f, first_module_registers, 0, uc3f_size, 0, uc3f_first_blocks));
        if (uc3f_modules >= 2)
            unit->modules.push_back(module_at(k::uc3f, second_module_registers, uc3f_size, uc3f_size,
                                              int(uc3f_first_blocks.size()), uc3f_second_blocks));
    }
    // The model takes over the unit, so it lives until the unload, or is freed at once when
    // attaching fails.
    return simul_model_attach(s, attach_unit_init, onchip_flash_model_name, std::move(unit));
}

}  // namespace ksx
