// DIAG switches of the analyser, the trace-memory self test and the
// debugger's direct access to the trace memory.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hostcmd/diag_commands.h"
#include "screen/area.h"
#include "trace/analyzer/anahw.h"

namespace ksx {

// Sixteen entries of five bytes. write_pattern and check_pattern both overwrite bytes 12 to 15
// with the block address, so the values given here at those places take no part in the test.
const uint8_t trace_self_test_pattern[80] = {
    0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x0F, 0x00, 0xFF, 0x55, 0xAA, 0x55, 0xAA,
    0xAA, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0xFF, 0x00, 0xFF, 0x05, 0xAA, 0x55,
    0x55, 0xAA, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0xFF, 0x00, 0xFF, 0x55, 0xAA,
    0xAA, 0x55, 0xAA, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0xFF, 0x00, 0xFF, 0x55,
    0x55, 0xAA, 0x55, 0xAA, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0xFF, 0x00, 0xFF,
};

// Only codes 1 and 0x1131 fill the returned lines. The other codes just change the state and
// return an empty list, as does a code without a case.
std::vector<std::string> trace_diag(anahw_state& a, uint32_t code, uint32_t argument) {
    std::vector<std::string> out;
    switch (code) {
    case 0: {
        // The flag is saved first because clearing a.diag erases it, and the setup is applied
        // again only if memory access had been on. The trace kind and the a.aux values set by
        // 0x1110, 0x1120 and 0x1121 lie outside a.diag and are kept.
        const bool memory = a.diag.memory_access;
        a.diag = {};
        if (memory) trace_hw_apply_setup(a);
        break;
    }
    case 1:
        out = {"0x1100 Analyzer counter diagnostics ON",
               "0x1101 Analyzer memory access ON",
               "0x1102 Analyzer timestamp raw ON",
               "0x1103 Analyzer selective trace diag ON",
               "0x1104 Analyzer POD settings disable",
               "0x1106 Analyzer ETM raw trace",
               "0x1107 Analyzer bugfix diagnostics",
               "0x1108 Dorvak test enable",
               "0x1110 <headid> Analyzer flow file diagnostics",
               "0x1111 <code> Analyzer ctools flow testmode",
               "0x1120 <mode> Analyzer Compression Mode",
               "0x1121 <blocks> Analyzer Cluster Size",
               "0x1130 Analyzer Smarttrace",
               "0x1131 CTS memory usage",
               "0x1132 Cache/pipline diagnostics",
               "0x1133 Nesting diagnostics"};
        break;
    case 0x1100: a.diag.counter = true; break;
    case 0x1101:
        a.diag.memory_access = true;
        trace_hw_apply_setup(a);
        break;
    case 0x1102: a.diag.raw_time = true; break;
    case 0x1103: a.diag.selective = true; break;
    case 0x1104: a.diag.pod_disable = true; break;
    case 0x1107: a.diag.bugfix = true; break;
    case 0x1108: a.diag.logic_test = true; break;
    case 0x1110:
        // Kind, switch and head id are stored before the two calls because these get nothing but
        // the state to work from.
        a.settings.trace_kind = ank_flowtrace;
        a.diag.flow_file = true;
        a.diag.head_id = argument;
        trace_hw_configure(a);
        trace_hw_apply_setup(a);
        break;
    case 0x1120: a.aux.compression_mode = argument; break;
    case 0x1121:
        a.aux.cluster_size = argument;
        // A stream_blocks of zero stays zero; only a value already in use follows the new cluster
        // size.
        if (a.aux.stream_blocks) a.aux.stream_blocks = argument;
        break;
    case 0x1130: a.diag.smart = true; break;
    case 0x1131: {
        // The CTS engine of this build keeps no separate context pools.
        const char* labels[7] = {"Contexts:    ", "Cache Ctx:   ", "Page tables: ", "Pages:       ",
                                 "Cache Pages: ", "Functions:   ", "Chart Info:  "};
        for (const char* l : labels) {
            // Each line takes 27 characters: a 13-character label, the number padded to ten and "
            // (0)".
            char line[64];
            std::snprintf(line, sizeof line, "%s%10d (%d)", l, 0, 0);
            out.emplace_back(line);
        }
        break;
    }
    case 0x1133: a.diag.nesting = true; break;
    default: break;
    }
    return out;
}

namespace {

// Adapts trace_diag to the hook signature. The context is the pointer given to
// trace_diag_register, and the last two arguments are ignored.
void diag_hook_fn_of(void* context, uint32_t code, uint32_t argument, uint32_t, uint32_t) {
    for (const std::string& line : trace_diag(*static_cast<anahw_state*>(context), code, argument))
        diag_print(line.c_str());
}

}  // namespace

// The hook keeps the address of the state, so the state must stay alive and in place for as long
// as the hook can be called.
void trace_diag_register(anahw_state& a) { diag_hook_add(diag_hook_fn_of, &a); }

namespace {

// Clears the bits a mode leaves out of the comparison, entry by entry: mode 1 keeps the low half
// of the fifth byte, mode 2 keeps only the first byte, and other modes keep everything. It must be
// applied to both the expected and the read data.
void masked(uint8_t* p, int mode) {
    for (int e = 0; e < 16; ++e) {
        uint8_t* x = p + 5 * e;
        if (mode == 1) x[4] &= 0x0F;
        if (mode == 2) std::memset(x + 1, 0, 4);
    }
}

bool write_pattern(anahw_state& a, uint32_t address, int module) {
    link_request& r = anahw_request(a, amr_mem_write);
    link_set_param(r, 1, address);
    link_set_param(r, 2, 16);
    uint8_t* p = link_data(r);
    std::memcpy(p, trace_self_test_pattern, 80);
    // The address makes each block's content different, so a block that lands on another one's
    // place shows up when the first is read back.
    put_u32le(p + 12, address);
    return anahw_send(a, r, 224, 16, module) == link_result_done;
}

// Returns 0 for a match, 1 for a difference and -1 if the request itself failed, so that a link
// problem can be told from bad memory.
int check_pattern(anahw_state& a, uint32_t address, int mode, int module) {
    link_request& r = anahw_request(a, amr_mem_read);
    link_set_param(r, 1, address);
    link_set_param(r, 2, 16);
    if (anahw_send(a, r, 32, uint32_t(link_field::data + 80), module) != link_result_done) return -1;
    uint8_t want[80], got[80];
    std::memcpy(want, trace_self_test_pattern, 80);
    put_u32le(want + 12, address);
    std::memcpy(got, link_data(r), 80);
    masked(want, mode);
    masked(got, mode);
    return std::memcmp(want, got, 80) == 0 ? 0 : 1;
}

}  // namespace

// Tests blocks of 16 entries at offset 0 and at the powers of two from 16 up to below the depth.
// For 65536 entries these are 0, 16, 32 and so on to 32768, 13 blocks in all, enough to toggle
// each address bit above the block.
int trace_memory_test(anahw_state& a, uint32_t base, uint32_t entries, int mode, int module) {
    if (entries > 65536) base += 0x20000000;
    std::vector<uint32_t> offsets{0};
    for (uint32_t o = 16; o < entries; o *= 2) offsets.push_back(o);
    // All blocks are written before the first is read. Checking each one straight after its write
    // would miss a later write that overwrites it.
    for (uint32_t o : offsets)
        if (!write_pattern(a, base + o, module)) return -1;
    for (uint32_t o : offsets) {
        const int r = check_pattern(a, base + o, mode, module);
        if (r) return r;
    }
    return 0;
}

// Sets the address to 0 to 15 and to each power of two up to 32768, then expects to read the same
// position back. Modules with code 19 are skipped and count as passed.
int trace_counter_test(anahw_state& a, int module) {
    if (a.hw.module_b_code == 19) return 0;
    std::vector<uint32_t> values;
    for (uint32_t i = 0; i < 16; ++i) values.push_back(i);
    for (uint32_t i = 1; i <= 32768; i *= 2) values.push_back(i);
    for (uint32_t i : values) {
        const uint32_t big = a.hw.depth > 65536 ? 0x20000000u : 0;
        link_request& r = anahw_request(a, amr_address_b);
        link_set_param(r, 1, i | big);
        // The second parameter depends on bit 1 of i + 1: i = 0 gives 1, i = 1 gives 6, i = 2
        // gives 7 and i = 3 gives 4.
        link_set_param(r, 2, ((i + 1) & 2) ? i + 5 : i + 1);
        anahw_send(a, r, 24, 24, module);
        uint32_t count = 0;
        trace_hw_read_counter(a, &count, module);
        // The comparison uses a.write_position, not count, so it has to follow the counter read.
        if (a.write_position != i) return 1;
    }
    return 0;
}

// Stops at the first failure and turns any nonzero result, -1 included, into 1. Code 19 uses mask
// mode 1 and leaves out the fourth area, which the other modules compare by the first byte of each
// entry only.
int trace_module_self_test(anahw_state& a, int module) {
    const int mode = a.hw.module_b_code == 19 ? 1 : 0;
    for (uint32_t area : {0x11000000u, 0x12000000u, 0x13000000u})
        if (trace_memory_test(a, area, a.hw.depth, mode, module) != 0) return 1;
    if (a.hw.module_b_code != 19 && trace_memory_test(a, 0x16000000u, a.hw.depth, 2, module) != 0) return 1;
    return trace_counter_test(a, module) != 0 ? 1 : 0;
}

void trace_memory_access(anahw_state& a, bool write, uint32_t address, uint32_t length, uint8_t* buffer) {
    if (a.diag.memory_access || a.hw.module_b_code) {
        // Rounds up to whole entries: 12 bytes need 3 entries, of which the copies below still
        // move only 12 bytes.
        const uint32_t n = (length + 4) / 5;
        // A length beyond one request is not split: a read returns zeros and a write is dropped.
        if (size_t(n) * 5 > link_request_data_size) {
            if (!write) std::memset(buffer, 0, length);
            return;
        }
        link_request& r = anahw_request(a, write ? amr_mem_write : amr_mem_read);
        // The low 24 bits are a byte offset and become an entry number, while bits 24 to 30 select
        // the area and pass unchanged: 0x1100000A becomes 0x11000002.
        link_set_param(r, 1, ((address & 0xFFFFFF) / 5) | (address & 0x7F000000));
        link_set_param(r, 2, n);
        if (write) std::memcpy(link_data(r), buffer, std::min<size_t>(size_t(n) * 5, length));
        anahw_send(a, r, uint32_t(link_field::data + 5 * n), uint32_t(link_field::data + 5 * n), anc_module);
        // Callers pass whole entries; a shorter buffer takes what fits.
        if (!write) std::memcpy(buffer, link_data(r), std::min<size_t>(size_t(n) * 5, length));
        return;
    }
    if (!write) std::memset(buffer, 0, length);
}

}  // namespace ksx
