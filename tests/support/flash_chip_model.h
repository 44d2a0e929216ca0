// Flash chips on the simulator's bus for the flash programming tests: a
// memory-mapped model that answers the command cycles of AMD-style devices
// (unlock cycles, data polling on DQ7/DQ5, sector and chip erase, unlock
// bypass) and of Intel-style devices (status register, word and
// write-buffer and page-buffer programming, block erase, block lock bits, identifier
// reads) and of page-write devices (page load, self-timed page write,
// DQ7 polling) and of devices without embedded algorithms (program
// and erase pulses with verify). Several devices may sit side by side on a wider bus; each sees
// its own lane. Big-endian bus order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "simul/simul_api.h"
#include "support/simul_doubles.h"

namespace ksx::test {

struct flash_chip_model {
    enum kind_code { amd, intel, atmel, bare };
    kind_code kind = amd;
    uint32_t base = 0x40000000u;
    uint32_t size = 0x10000;     // bytes on the bus (all devices)
    int device_bytes = 1;        // 1 or 2
    int devices = 1;             // side by side
    uint32_t sector = 0x4000;    // bus bytes per sector / block
    uint32_t unlock1 = 0x5555, unlock2 = 0x2AAA, unlock_mask = 0x7FFF;  // device word addresses
    int busy_reads = 2;          // status reads before an operation ends
    uint32_t id_lock_word = 2;   // identifier mode: where a block's lock bit reads
    std::vector<uint8_t> mem;
    std::vector<bool> locked;    // per sector (Intel lock bits, AMD protection)
    // What happened, for the tests.
    int programs = 0, erases = 0, chip_erases = 0, buffer_programs = 0;
    // Page-write devices: device words per page; pages written, loads that
    // crossed a page; a device that never ends its write.
    uint32_t page_words = 64;
    int page_writes = 0, page_overruns = 0;
    int page_programs = 0;  // M29F800A page programs
    uint32_t buffer_words = 32;  // AMD write buffer, device words
    // Devices without embedded algorithms: program and erase pulses each
    // device needs before the cells take the value.
    int program_need[2] = {1, 1}, erase_need[2] = {1, 1};
    int program_pulses = 0;
    bool stuck = false;
    std::vector<std::string> log;  // "W addr value" of every command-cycle write when logging
    bool logging = false;

    struct device {
        int state = 0;
        int busy = 0;
        bool failed = false;
        uint32_t poll_value = 0;  // the data being programmed (DQ7 source)
        uint8_t sr = 0x80;
        int mode = 0;  // Intel: 0 array, 1 status, 2 identifier
        int pending = 0;
        uint32_t count = 0, remaining = 0;
        std::vector<std::pair<uint32_t, uint32_t>> buffer;
        bool erase_pending = false;
        uint32_t erase_word = 0;
        bool erase_all = false;
        std::vector<std::pair<uint32_t, uint32_t>> page;  // loaded, not yet written
        int pulses = 0;
        uint32_t pulse_word = ~0u;
    };
    std::vector<device> dev;

    void init() {
        mem.assign(size, 0xFF);
        locked.assign(size / sector, false);
        dev.assign(size_t(devices), device{});
    }
    uint32_t bus_word() const { return uint32_t(device_bytes * devices); }
    uint32_t device_mask() const { return device_bytes == 2 ? 0xFFFF : 0xFF; }

    // Device word k of device d: its bytes in mem.
    uint32_t get(int d, uint32_t word) const {
        const uint32_t at = word * bus_word() + uint32_t(d * device_bytes);
        uint32_t v = 0;
        for (int i = 0; i < device_bytes; ++i) v = v << 8 | mem[at + uint32_t(i)];
        return v;
    }
    void put(int d, uint32_t word, uint32_t v) {
        const uint32_t at = word * bus_word() + uint32_t(d * device_bytes);
        for (int i = device_bytes - 1; i >= 0; --i, v >>= 8) mem[at + uint32_t(i)] = uint8_t(v);
    }
    uint32_t sector_of_word(uint32_t word) const { return word * bus_word() / sector; }
    uint32_t words_per_sector() const { return sector / bus_word(); }

    void erase_sector(int d, uint32_t s) {
        for (uint32_t w = s * words_per_sector(); w < (s + 1) * words_per_sector(); ++w) put(d, w, device_mask());
    }

    void program_word(int d, uint32_t word, uint32_t v) {
        device& x = dev[size_t(d)];
        const uint32_t old = get(d, word);
        if (locked[sector_of_word(word)]) {
            x.failed = true;
            x.sr |= 0x12;
            return;
        }
        if (v & ~old & device_mask()) {
            x.failed = true;
            x.sr |= 0x10;
        }
        put(d, word, old & v);
        x.poll_value = v;
        x.busy = busy_reads;
        ++programs;
    }

    bool at(uint32_t word, uint32_t unlock) const { return (word & unlock_mask) == unlock; }

    void amd_write(int d, uint32_t word, uint32_t v) {
        device& x = dev[size_t(d)];
        const uint32_t c = v & 0xFF;
        if (x.failed) {
            if (c == 0xF0) x = device{};
            return;
        }
        if (x.busy) return;
        if (c == 0xF0 && x.state != 3 && x.state != 8 && x.state < 11) {
            x.state = x.state >= 7 && x.state <= 9 ? 7 : 0;
            if (x.state == 0) x.state = 0;
            return;
        }
        switch (x.state) {
        case 0: x.state = (c == 0xAA && at(word, unlock1)) ? 1 : 0; break;
        case 1: x.state = (c == 0x55 && at(word, unlock2)) ? 2 : 0; break;
        case 2:
            if (c == 0x25) {  // write to buffer, at an address of the sector
                x.state = 11;
                x.erase_word = word;
                break;
            }
            if (!at(word, unlock1)) {
                x.state = 0;
                break;
            }
            x.state = c == 0xA0 ? 3 : c == 0x80 ? 4 : c == 0x90 ? 10 : c == 0x20 ? 7 : 0;
            break;
        case 3:
            program_word(d, word, v);
            x.state = 0;
            break;
        case 4: x.state = (c == 0xAA && at(word, unlock1)) ? 5 : 0; break;
        case 5: x.state = (c == 0x55 && at(word, unlock2)) ? 6 : 0; break;
        case 6:
            if (c == 0x30) {
                const uint32_t s = sector_of_word(word);
                if (locked[s]) {
                    x.failed = true;
                } else {
                    erase_sector(d, s);
                    ++erases;
                }
                x.poll_value = 0xFF;
                x.busy = busy_reads;
            } else if (c == 0x10 && at(word, unlock1)) {
                for (uint32_t s = 0; s < size / sector; ++s) erase_sector(d, s);
                ++chip_erases;
                x.poll_value = 0xFF;
                x.busy = busy_reads;
            }
            x.state = 0;
            break;
        case 7: x.state = c == 0xA0 ? 8 : c == 0x90 ? 9 : 7; break;
        case 8:
            program_word(d, word, v);
            x.state = 7;
            break;
        case 9: x.state = c == 0x00 ? 0 : 7; break;
        case 11:  // buffer word count
            x.count = c;
            x.remaining = c + 1;
            x.buffer.clear();
            x.state = x.remaining > buffer_words ? 14 : 12;
            break;
        case 12:  // the words, all in one buffer page of the sector
            if (word / buffer_words != (x.buffer.empty() ? word : x.buffer.front().first) / buffer_words ||
                sector_of_word(word) != sector_of_word(x.erase_word))
                x.state = 14;
            x.buffer.push_back({word, v});
            if (x.state == 12 && --x.remaining == 0) x.state = 13;
            break;
        case 13:  // program buffer to flash, at the last word
            x.state = 0;
            if (c != 0x29 || word != x.buffer.back().first) {
                x.failed = true;
                break;
            }
            for (auto& [w, val] : x.buffer) program_word(d, w, val);
            x.poll_value = x.buffer.back().second;
            ++buffer_programs;
            break;
        case 14:  // aborted load
            x.failed = true;
            x.poll_value = v;
            x.state = 0;
            break;
        default: break;  // 10 autoselect: until F0
        }
    }

    uint32_t amd_read(int d, uint32_t word) {
        device& x = dev[size_t(d)];
        const uint32_t dq7 = ~x.poll_value & 0x80;
        if (x.failed) return dq7 | 0x20;
        if (x.busy) {
            --x.busy;
            return dq7 | (uint32_t(x.busy & 1) << 6);
        }
        if (x.state == 10) return (word & 0xFF) == 0 ? 0x01 : 0x20;
        return get(d, word);
    }

    void intel_write(int d, uint32_t word, uint32_t v) {
        device& x = dev[size_t(d)];
        const uint32_t c = v & 0xFF;
        const uint32_t s = sector_of_word(word);
        switch (x.pending) {
        case 1:  // program setup
            x.pending = 0;
            x.mode = 1;
            program_word(d, word, v);
            if (x.failed) x.failed = false;
            x.busy = busy_reads;
            return;
        case 2:  // erase setup
            x.pending = 0;
            x.mode = 1;
            if (c != 0xD0) {
                x.sr |= 0x30;
            } else if (locked[s]) {
                x.sr |= 0x22;
            } else {
                erase_sector(d, s);
                ++erases;
                x.busy = busy_reads;
            }
            return;
        case 3:  // lock setup
            x.pending = 0;
            x.mode = 1;
            if (c == 0x01)
                locked[s] = true;
            else if (c == 0xD0)
                locked[s] = false;
            else
                x.sr |= 0x30;
            x.busy = busy_reads;
            return;
        case 4:  // buffer count
            x.count = v & 0xFF;
            x.remaining = x.count + 1;
            x.buffer.clear();
            x.pending = 5;
            return;
        case 5:
            x.buffer.push_back({word, v});
            if (--x.remaining == 0) x.pending = 6;
            return;
        case 6:
            x.pending = 0;
            x.mode = 1;
            if (c != 0xD0) {
                x.sr |= 0x30;
                return;
            }
            for (auto& [w, val] : x.buffer) program_word(d, w, val);
            x.failed = false;
            ++buffer_programs;
            x.busy = busy_reads;
            return;
        case 7:  // page program: one 256-byte bus page
            if (x.buffer.empty() && word * bus_word() % 256) x.sr |= 0x10;
            x.buffer.push_back({word, v});
            if (x.buffer.size() == 256 / bus_word()) {
                x.pending = 0;
                for (auto& [w, val] : x.buffer) program_word(d, w, val);
                x.buffer.clear();
                x.failed = false;
                ++page_programs;
                x.busy = busy_reads;
            }
            return;
        case 8:  // page buffer load: count low, count high, the words
            x.count = c;
            x.pending = 9;
            return;
        case 9:
            x.remaining = x.count + 1;
            x.buffer.clear();
            x.pending = 10;
            return;
        case 10:
            x.buffer.push_back({word, v});
            if (--x.remaining == 0) x.pending = 0;
            return;
        case 11:  // write page buffer: count low, count high
            x.erase_word = c;
            x.pending = 12;
            return;
        case 12:
            x.pending = 0;
            if (x.erase_word != x.count || x.buffer.size() != x.count + 1) {
                x.sr |= 0x30;
                return;
            }
            for (auto& [w, val] : x.buffer) program_word(d, w, val);
            x.buffer.clear();
            x.failed = false;
            ++buffer_programs;
            x.busy = busy_reads;
            return;
        default: break;
        }
        switch (c) {
        case 0x71: x.mode = 5; break;
        case 0xE0: x.pending = 8; break;
        case 0x0C: x.pending = 11; break;
        case 0x41:
            x.pending = 7;
            x.mode = 1;
            x.buffer.clear();
            break;
        case 0xFF: x.mode = 0; break;
        case 0x50: x.sr = 0x80; break;
        case 0x70: x.mode = 1; break;
        case 0x90: x.mode = 2; break;
        case 0x40:
        case 0x10:
            x.pending = 1;
            x.mode = 1;
            break;
        case 0x20:
            x.pending = 2;
            x.mode = 1;
            break;
        case 0x60:
            x.pending = 3;
            x.mode = 1;
            break;
        case 0xE8:
            x.pending = 4;
            x.mode = 1;
            break;
        default: break;
        }
    }

    uint32_t intel_read(int d, uint32_t word) {
        device& x = dev[size_t(d)];
        if (x.mode == 1) {
            if (x.busy) {
                --x.busy;
                return x.sr & ~0x80u;
            }
            return x.sr;
        }
        if (x.mode == 5) {  // extended status: block and global status registers
            const uint32_t k = word % (0x10000 / bus_word());
            const uint32_t ready = x.busy ? 0 : 0x80;
            if (x.busy) --x.busy;
            if (k == (device_bytes == 2 ? 1u : 2u)) return ready | (x.sr & 0x30);
            return ready | 0x04;
        }
        if (x.mode == 2) {
            const uint32_t k = word % words_per_sector();
            return k == id_lock_word ? (locked[sector_of_word(word)] ? 1u : 0u) : k == 0 ? 0x89 : k == 1 ? 0xA2 : 0;
        }
        return get(d, word);
    }

    // Page-write devices: array writes load the page; the first read ends
    // the load and the device writes the whole page (bytes not loaded
    // read 0xFF), busy for busy_reads reads with DQ7 inverted.
    void atmel_write(int d, uint32_t word, uint32_t v) {
        device& x = dev[size_t(d)];
        if (x.busy) return;
        if (!x.page.empty() && word / page_words != x.page.front().first / page_words) {
            ++page_overruns;
            return;
        }
        x.page.push_back({word, v});
    }
    uint32_t atmel_read(int d, uint32_t word) {
        device& x = dev[size_t(d)];
        if (!x.page.empty()) {
            const uint32_t first = x.page.front().first / page_words * page_words;
            for (uint32_t k = first; k < first + page_words; ++k) put(d, k, device_mask());
            for (auto& [w, val] : x.page) put(d, w, val);
            x.poll_value = x.page.back().second;
            x.page.clear();
            x.busy = busy_reads;
            ++page_writes;
        }
        if (stuck) return ~x.poll_value & 0x80;
        if (x.busy) {
            --x.busy;
            return (~x.poll_value & 0x80) | (uint32_t(x.busy & 1) << 6);
        }
        return get(d, word);
    }

    // Devices without embedded algorithms: 0x40 and the data is one program
    // pulse, 0x20 0x20 one erase pulse of the whole device; 0xC0 and 0xA0
    // select the verify reads, 0xFF and 0x00 read mode.
    void bare_write(int d, uint32_t word, uint32_t v) {
        device& x = dev[size_t(d)];
        const uint32_t c = v & 0xFF;
        if (x.pending == 1) {
            x.pending = 0;
            if (word != x.pulse_word) {
                x.pulse_word = word;
                x.pulses = 0;
            }
            ++program_pulses;
            if (++x.pulses >= program_need[d]) {
                program_word(d, word, v);
                x.busy = 0;
                x.pulses = 0;
                x.pulse_word = ~0u;
            }
            return;
        }
        if (x.pending == 2) {
            x.pending = 0;
            if (c != 0x20) return;
            ++erases;
            if (++x.count >= uint32_t(erase_need[d])) {
                for (uint32_t s = 0; s < size / sector; ++s) erase_sector(d, s);
                ++chip_erases;
                x.count = 0;
            }
            return;
        }
        switch (c) {
        case 0x40: x.pending = 1; break;
        case 0x20: x.pending = 2; break;
        case 0xC0:
        case 0xA0: x.mode = 4; break;
        case 0xFF:
        case 0x00: x.mode = 0; break;
        default: break;
        }
    }

    // One bus access of `width` bytes at `address`.
    void bus_write(uint32_t address, int width, uint32_t value) {
        const uint32_t off = address - base, bw = bus_word();
        if (logging) {
            char t[48];
            std::snprintf(t, sizeof t, "W %X %0*X", unsigned(off), width * 2, unsigned(value));
            log.push_back(t);
        }
        uint8_t bytes[4];
        for (int i = 0; i < width; ++i) bytes[i] = uint8_t(value >> (8 * (width - 1 - i)));
        if (off % bw || uint32_t(width) % bw) return;  // the devices take whole bus words only
        for (uint32_t g = 0; g < uint32_t(width); g += bw)
            for (int d = 0; d < devices; ++d) {
                uint32_t v = 0;
                for (int i = 0; i < device_bytes; ++i) v = v << 8 | bytes[g + uint32_t(d * device_bytes + i)];
                const uint32_t word = (off + g) / bw;
                if (kind == amd)
                    amd_write(d, word, v);
                else if (kind == intel)
                    intel_write(d, word, v);
                else if (kind == atmel)
                    atmel_write(d, word, v);
                else
                    bare_write(d, word, v);
            }
    }
    uint32_t bus_read(uint32_t address, int width) {
        const uint32_t off = address - base, bw = bus_word();
        const uint32_t first = off - off % bw;
        const uint32_t last = (off + uint32_t(width) + bw - 1) / bw * bw;
        std::vector<uint8_t> bytes(last - first);
        for (uint32_t g = first; g < last; g += bw)
            for (int d = 0; d < devices; ++d) {
                const uint32_t word = g / bw;
                uint32_t v = kind == amd     ? amd_read(d, word)
                             : kind == intel ? intel_read(d, word)
                             : kind == atmel ? atmel_read(d, word)
                                             : get(d, word);
                for (int i = device_bytes - 1; i >= 0; --i, v >>= 8)
                    bytes[g - first + uint32_t(d * device_bytes + i)] = uint8_t(v);
            }
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) v = v << 8 | bytes[off - first + uint32_t(i)];
        return v;
    }

    // The simulator side.
    static int on_read(simul_processor_record*, simul_callback_record* r, simul_user user) {
        auto* m = reinterpret_cast<flash_chip_model*>(user);
        r->x.bus.data = m->bus_read(r->x.bus.address, int(r->x.bus.width / 8));
        return 1;
    }
    static int on_write(simul_processor_record*, simul_callback_record* r, simul_user user) {
        auto* m = reinterpret_cast<flash_chip_model*>(user);
        m->bus_write(r->x.bus.address, int(r->x.bus.width / 8), r->x.bus.data);
        return 1;
    }
    static inline flash_chip_model* attaching = nullptr;
    static int attach_init(simul_processor_record* p, simul_callback_record*) {
        flash_chip_model* m = attaching;
        simul_word first = m->base, last = m->base + m->size - 1;
        SIMUL_RegisterBusReadCallback(p, on_read, m, 0, &first, &last, 4);
        SIMUL_RegisterBusWriteCallback(p, on_write, m, 0, &first, &last, 4);
        return 1;
    }
    // Puts the chip on the simulator's bus 0.
    bool attach(simul_instance& s) {
        init();
        attaching = this;
        const bool ok = attach_model(s, attach_init, "flash-chip") != nullptr;
        attaching = nullptr;
        return ok;
    }
};

}  // namespace ksx::test
