// The split of accesses that cross an aligned word.
#include "sim/sim_memory.h"
#include "sim/sim_core.h"

#include "sim/sim_context.h"
#include "sim/sim_services.h"

namespace ksx {

namespace {

struct pieces {
    int first, second;  // byte counts; second 0 = one call
};

pieces split_of(uint32_t address, int width) {
    const int a = int(address & 3);
    if (width == 2) return a == 3 ? pieces{1, 1} : pieces{2, 0};
    // A word starts with as many bytes as its address is past the boundary:
    // (1, 3), (2, 2), (3, 1) for 1, 2, 3 (mod 4).
    return a == 0 ? pieces{4, 0} : pieces{a, 4 - a};
}

}  // namespace

void sim_read_memory(sim_core& core, uint32_t address, int width, uint32_t* value, uint32_t address_known,
                     uint32_t* known) {
    if (width != 2) width = 4;
    const sim_engine& e = core.engine;
    const pieces p = split_of(address, width);
    if (p.second == 0) {
        e.read_fn(address, sim_kind(sim_space_memory, width), value, address_known, known);
        return;
    }
    uint32_t r1 = 0, k1 = 0, r2 = 0, k2 = 0;
    e.read_fn(address, sim_kind(sim_space_memory, p.first), &r1, address_known, &k1);
    e.read_fn(address + uint32_t(p.first), sim_kind(sim_space_memory, p.second), &r2, address_known, &k2);
    // Each piece counts with its own width only: a callback may report a
    // fully known byte as all ones.
    r1 &= sim_width_mask(p.first);
    r2 &= sim_width_mask(p.second);
    k1 &= sim_width_mask(p.first);
    k2 &= sim_width_mask(p.second);
    uint32_t joined_known;
    if (core.services.cpu.little_endian) {
        *value = (r2 << (8 * p.first)) | r1;
        joined_known = (k2 << (8 * p.first)) | k1;
    } else {
        *value = (r1 << (8 * p.second)) | r2;
        joined_known = (k1 << (8 * p.second)) | k2;
    }
    // The zero bits above the width are known exactly when all the value is:
    // then the result is fully known, as a one-call read would report it.
    *known = joined_known == sim_width_mask(width) ? sim_known : joined_known;
}

void sim_write_memory(sim_core& core, uint32_t address, int width, uint32_t value, uint32_t address_known,
                      uint32_t value_known) {
    if (width != 2) width = 4;
    const sim_engine& e = core.engine;
    const pieces p = split_of(address, width);
    if (p.second == 0) {
        e.write_fn(address, sim_kind(sim_space_memory, width), value, address_known, value_known);
        return;
    }
    uint32_t v1, v2;
    if (core.services.cpu.little_endian) {
        v1 = value;
        v2 = value >> (8 * p.first);
    } else {
        v1 = value >> (8 * p.second);
        v2 = value;
    }
    e.write_fn(address, sim_kind(sim_space_memory, p.first), v1, address_known, value_known);
    e.write_fn(address + uint32_t(p.first), sim_kind(sim_space_memory, p.second), v2, address_known, value_known);
}

}  // namespace ksx
