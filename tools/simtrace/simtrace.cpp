// ksx-simtrace: runs a big-endian PowerPC ELF32 program on the simulator
// beside a reference register trace, for step-by-step comparison with a
// reference CPU (tools/ppcref.py), and runs programs free for benchmarks.
//
// Trace mode drives the simulator the way the debugger does, through its
// target back-end: a mode request brings the simulated target up, the
// program's PT_LOAD segments are written with memory-write requests in
// pieces of at most 4,096 bytes,
// the registers are set from the reference's first record with register
// writes, and every compared step is a single-step request followed by a
// register read. The reference trace has one line per executed instruction
// with the registers before it. The marks file names addresses:
//   seed ADDR        load the simulator's registers from the reference
//                    record at ADDR and compare from there on
//   free ADDR        stop comparing at ADDR (set-up code the reference runs
//                    alone) until the next seed
//   div ROW ADDR     like seed; the instruction at ADDR is a known
//                    divergence (row ROW of the divergence list): its result
//                    is printed tagged and the next record seeds again
//   time ADDR        like div: the instruction reads the decrementer or the
//                    time base, which the reference moves in real time
// For every compared step one line is printed: the index of the reference
// record it must equal, a tag (step, div:ROW, time or stop:CAUSE) and the record's
// words as the simulator has them. The trace's header line names the
// fields: the 38 words of the compare format (pc lr ctr xer cr msr r0-r31),
// optionally the floating-point part (fpscr f0h f0l .. f31h f31l), then
// optionally the vector part (vscr vr0w0 .. vr31w3, on AltiVec cores),
// then optionally the upper halves of the GPRs of an SPE core (r0h ..
// r31h, through the vector-register requests), then
// optionally special registers by name (srr0, ivpr, ivor8, ...); every field
// is seeded and printed. Special registers that the debugger's register
// requests reach go through them; the others are register words of the
// back-end's context image, written and read in the image between requests
// (or SPRs of the models' SPR space, through memory requests in space 1).
// The simulated target is the model services' bus without models: every
// address is memory, and memory never written reads 0. With --area ADDR LEN the memory
// range is read back at the end with memory-read requests and printed as
// "area ADDR LEN FNV1A64" and "bytes HEX".
//
// Run mode: the program runs from its entry until its closing sc, straight
// on the engine; prints the instruction count and the seconds taken. With
// --cpu e200 it runs VLE code (the program points IVOR8 at 0xC00 itself).
//
// Pair mode (--pairs MARKS, for VLE programs with --cpu e200): the program
// runs from its entry in single steps through the back-end, every register
// word zero at the start, on an e200 core whose debugger shows VLE code
// (DisMode 3). The marks file names the pair boundaries:
//   pair NAME ADDR   print "NAME" and the words of the compare format (pc
//                    lr ctr xer cr msr r0-r31) whenever the PC reaches ADDR
//   end ADDR         the run ends when the PC reaches ADDR
// A stop (a nonzero stop cause) prints "stop:CAUSE" and the words and ends
// the run; so does "limit" after --limit steps. Then the program is loaded
// again and runs free from its entry (go and status polls, as the debugger
// runs a target) until it stops (the program ends on se_illegal, where the
// end mark is): "go" and the words are printed. --area reads the store
// area back after each of the two runs, as in trace mode.
//
// VLE decode mode (--vle-decode): reads one instruction a line from standard
// input as hexadecimal digits of its first bytes (4 or 8 digits) and prints
// the length the first halfword gives and the name of the record that runs
// it on a VLE core: "-" when none (the run stops), "other" for an
// instruction of the classic set (not executed), "skip" for primary
// opcodes 4 and 5; the record's OE and Rc forms get "o" and ".".
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "debug/link_request.h"
#include "platform/posix_host.h"
#include "sim/sim_altivec.h"
#include "sim/sim_backend.h"
#include "sim/sim_core.h"
#include "sim/sim_context.h"
#include "sim/sim_dispatch.h"
#include "sim/sim_integer.h"
#include "sim/sim_services.h"
#include "sim/sim_spe.h"
#include "sim/sim_step.h"
#include "sim/sim_vle.h"
#include "sim/sim_step.h"
#include "platform/posix_code_memory.h"
#include "sim/sim_jit.h"
#include "simtrace_elf.h"
#include "simul/simul_bus.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"

namespace {

using namespace ksx;

constexpr uint32_t pvr_7400 = 0x000C0209;  // the reference CPU
constexpr uint32_t sc_vector = 0xC00;
// qemu-ppc starts a process in non-Java mode (VSCR[NJ] = 1); the simulated
// target starts the same way.
constexpr uint32_t qemu_user_vscr = 0x00010000;

[[noreturn]] void fail(const std::string& text) {
    std::cerr << "ksx-simtrace: " << text << "\n";
    std::exit(2);
}

// A whole word of text as a number in the given base (0: C prefixes), at
// most max; anything else ends the program naming where it came from.
uint64_t number(const std::string& text, int base, uint64_t max, const std::string& where) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = text.empty() || text[0] == '-' ? 0 : std::strtoull(text.c_str(), &end, base);
    if (end == nullptr || end == text.c_str() || *end != '\0' || errno == ERANGE || v > max)
        fail(where + ": not a number: \"" + text + "\"");
    return v;
}
uint32_t hex_word(const std::string& text, const std::string& where) {
    return uint32_t(number(text, 16, 0xFFFFFFFFu, where));
}

// --- ELF32 big-endian loading ------------------------------------------------

elf_image read_elf(const std::string& path) {
    std::vector<uint8_t> file;
    std::string error;
    if (!read_regular_file(path, file, error)) fail(error);
    elf_image image;
    if (!elf_image_read(file.data(), file.size(), image, error)) fail(path + ": " + error);
    return image;
}

// A text file's contents for line reading; a directory or unreadable file
// ends the program naming it.
std::istringstream read_text(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!read_regular_file(path, bytes, error)) fail(error);
    return std::istringstream(std::string(bytes.begin(), bytes.end()));
}

// The simulated target: its bus, time and models.
std::unique_ptr<simul_instance> target;

// --- the back-end --------------------------------------------------------------------

link_request request_record;

constexpr uint32_t piece_max = 4096;  // the longest memory transfer of one request

uint8_t backend(uint8_t code, uint8_t option = 0, uint32_t address = 0, int space = 0, uint32_t length = 0,
                int width = 0) {
    link_request_fill(request_record, code, option, address, space, length, width);
    sim_backend_request(request_record);
    return link_result(request_record);
}

void backend_write_memory(uint32_t address, const uint8_t* bytes, uint32_t length) {
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(piece_max, length - done);
        std::memcpy(link_data(request_record), bytes + done, n);
        const uint8_t result = backend(link_code_write_memory, 0, address + done, sim_space_memory, n, 4);
        if (result != link_result_done) {
            char text[80];
            std::snprintf(text, sizeof text, "memory write at %08x answered %u", address + done, result);
            fail(text);
        }
        done += n;
    }
}

std::vector<uint8_t> backend_read_memory(uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(piece_max, length - done);
        const uint8_t result = backend(link_code_read_memory, 0, address + done, sim_space_memory, n, 4);
        if (result != link_result_done) {
            char text[80];
            std::snprintf(text, sizeof text, "memory read at %08x answered %u", address + done, result);
            fail(text);
        }
        std::memcpy(bytes.data() + done, link_data(request_record), n);
        done += n;
    }
    return bytes;
}

void backend_write_register(int word, uint32_t value) {
    put_u32be(link_data(request_record), value);
    backend(link_code_write_register, 0, uint32_t(word) * 4, 0, 4, 4);
}

// Mode requests other than 0 (Down) bring the simulated target up.
constexpr uint8_t mode_up = 1;

// The bytes go through the back-end's memory-write requests.
elf_image load_elf_through_backend(const std::string& path) {
    elf_image image = read_elf(path);
    for (const elf_segment& seg : image.segments) backend_write_memory(seg.vaddr, seg.bytes.data(), seg.memsz);
    return image;
}

// --- the compare format ----------------------------------------------------------

// pc lr ctr xer cr msr r0..r31, optionally fpscr f0h f0l .. f31h f31l,
// optionally r0h .. r31h, optionally special registers
constexpr size_t trace_words = 38;
constexpr size_t fp_words = 65;
// The vector part: VSCR, then VR0-VR31 as four words each, most significant
// first (fields "vscr", "vr0w0" .. "vr31w3").
constexpr size_t vector_words = 129;
constexpr size_t upper_words = 32;
using trace_record = std::vector<uint32_t>;

// A special register a trace may carry: a register word of the context, or
// (word -1) an SPR of the models' SPR space.
struct spr_field {
    const char* name;
    int word;
    uint32_t spr;
};

constexpr spr_field spr_fields[] = {
    // name      word            SPR
    {"srr0", rw::srr0, 26},       {"srr1", rw::srr1, 27},       {"csrr0", rw::csrr0, 58},
    {"csrr1", rw::csrr1, 59},     {"sprg0", rw::sprg0, 272},    {"sprg1", rw::sprg0 + 1, 273},
    {"sprg2", rw::sprg0 + 2, 274}, {"sprg3", rw::sprg0 + 3, 275}, {"sprg4", rw::sprg4, 276},
    {"sprg5", rw::sprg4 + 1, 277}, {"sprg6", rw::sprg4 + 2, 278}, {"sprg7", rw::sprg4 + 3, 279},
    {"pid", rw::pid, 48},         {"decar", rw::decar, 54},     {"ivpr", rw::ivpr, 63},
    {"dear", rw::dear, 61},       {"esr", rw::esr, 62},         {"tsr", rw::tsr, 336},
    {"tcr", rw::tcr, 340},        {"mas0", rw::mas0, 624},      {"mas1", rw::mas0 + 1, 625},
    {"mas2", rw::mas0 + 2, 626},  {"mas3", rw::mas0 + 3, 627},  {"mas4", rw::mas4, 628},
    {"hid0", rw::hid0, 1008},     {"l1csr0", rw::l1csr0, 1010}, {"decr", rw::dec, 22},
    {"tbl", rw::tbl, 284},        {"tbu", rw::tbu, 285},        {"pvr", rw::pvr, 287},
    {"ivor0", -1, 400},           {"ivor1", -1, 401},           {"ivor2", -1, 402},
    {"ivor3", -1, 403},           {"ivor4", -1, 404},           {"ivor5", -1, 405},
    {"ivor6", -1, 406},           {"ivor7", -1, 407},           {"ivor8", -1, 408},
    {"ivor9", -1, 409},           {"ivor10", -1, 410},          {"ivor15", -1, 415},
};

const char* const base_fields[trace_words] = {
    "pc",  "lr",  "ctr", "xer", "cr",  "msr", "r0",  "r1",  "r2",  "r3",  "r4",  "r5",  "r6",
    "r7",  "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "r16", "r17", "r18", "r19",
    "r20", "r21", "r22", "r23", "r24", "r25", "r26", "r27", "r28", "r29", "r30", "r31"};

struct field_layout {
    bool fpu = false;
    bool vector = false;
    bool upper = false;  // the upper GPR halves of an SPE core
    std::vector<const spr_field*> sprs;
    size_t size() const {
        return trace_words + (fpu ? fp_words : 0) + (vector ? vector_words : 0) + (upper ? upper_words : 0) +
               sprs.size();
    }
};

field_layout read_layout(const std::string& header, const std::string& path) {
    std::istringstream in(header);
    std::string word;
    in >> word >> word;  // "#" "ksx-trace"
    std::vector<std::string> names;
    while (in >> word) names.push_back(word);
    if (names.size() < trace_words) fail(path + ": the header names too few fields");
    for (size_t i = 0; i < trace_words; ++i)
        if (names[i] != base_fields[i]) fail(path + ": unexpected field " + names[i]);
    field_layout l;
    size_t at = trace_words;
    if (at < names.size() && names[at] == "fpscr") {
        l.fpu = true;
        at += fp_words;
        if (at > names.size()) fail(path + ": the floating-point fields are incomplete");
    }
    if (at < names.size() && names[at] == "vscr") {
        l.vector = true;
        at += vector_words;
        if (at > names.size()) fail(path + ": the vector fields are incomplete");
    }
    if (at < names.size() && names[at] == "r0h") {
        l.upper = true;
        for (size_t g = 0; g < upper_words; ++g)
            if (at + g >= names.size() || names[at + g] != "r" + std::to_string(g) + "h")
                fail(path + ": the upper register halves are incomplete");
        at += upper_words;
    }
    for (; at < names.size(); ++at) {
        const spr_field* found = nullptr;
        for (const spr_field& f : spr_fields)
            if (names[at] == f.name) found = &f;
        if (!found) fail(path + ": unknown field " + names[at]);
        l.sprs.push_back(found);
    }
    return l;
}

std::vector<trace_record> read_trace(const std::string& path, field_layout& layout) {
    std::istringstream f = read_text(path);
    std::vector<trace_record> records;
    std::string line;
    bool header = false;
    while (std::getline(f, line)) {
        if (line.rfind("# ksx-trace", 0) == 0) {
            layout = read_layout(line, path);
            header = true;
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        if (!header) fail(path + ": no header line");
        std::istringstream in(line);
        trace_record r;
        std::string word;
        while (in >> word) r.push_back(hex_word(word, path));
        if (r.size() != layout.size()) fail(path + ": a record has " + std::to_string(r.size()) + " words");
        records.push_back(r);
    }
    return records;
}

constexpr int trace_reg_words[6] = {rw::pc, rw::lr, rw::ctr, rw::xer, rw::cr, rw::msr};

// The FPU block of requests 32 and 33: the FPRs' 64 words, then FPSCR
// and the word after it.
constexpr uint32_t fpu_block_words = 66;

// Register words the register-write request takes: through it, so that the
// decrementer and the time base count from the seeded values.
bool request_writable(int word) { return word == rw::dec || word == rw::tbl || word == rw::tbu; }

void seed_context(const trace_record& r, const field_layout& layout) {
    for (int i = 0; i < 6; ++i) backend_write_register(trace_reg_words[i], r[size_t(i)]);
    for (int g = 0; g < 32; ++g) backend_write_register(g, r[size_t(6 + g)]);
    size_t at = trace_words;
    if (layout.fpu) {
        backend(link_code_read_fpu_registers);
        uint8_t* data = link_data(request_record);
        put_u32be(data + 4 * 64, r[at]);
        for (size_t w = 0; w < 64; ++w) put_u32be(data + 4 * w, r[at + 1 + w]);
        backend(link_code_write_fpu_registers, 0, 0, 0, 4 * fpu_block_words, 4);
        at += fp_words;
    }
    if (layout.vector) {
        backend(link_code_read_vector_registers);
        uint8_t* data = link_data(request_record);
        put_u32be(data + 4 * (rw::vscr - rw::vr0), r[at]);
        for (size_t w = 0; w < 128; ++w) put_u32be(data + 4 * w, r[at + 1 + w]);
        backend(link_code_write_vector_registers, 0, 0, 0, 4 * (rw::vscr - rw::vr0 + 1), 4);
        at += vector_words;
    }
    if (layout.upper) {
        // The SPE block: the 32 upper halves, then ACC and SPEFSCR (kept).
        backend(link_code_read_vector_registers);
        uint8_t* data = link_data(request_record);
        for (size_t g = 0; g < upper_words; ++g) put_u32be(data + 4 * g, r[at + g]);
        backend(link_code_write_vector_registers, 0, 0, 0, 4 * (upper_words + 3), 4);
        at += upper_words;
    }
    for (const spr_field* f : layout.sprs) {
        const uint32_t value = r[at++];
        if (f->word < 0) {
            put_u32be(link_data(request_record), value);
            backend(link_code_write_memory, 0, f->spr * 4, sim_space_spr, 4, 4);
        } else if (request_writable(f->word)) {
            backend_write_register(f->word, value);
        } else {
            sim_selected_core().backend.image.reg[f->word] = value;
        }
    }
}

// The special registers as the image holds them after a register read
// request (which brings DEC and the time base up to date), and the models'
// SPRs through memory reads in SPR space.
std::vector<uint32_t> read_sprs(const field_layout& layout) {
    std::vector<uint32_t> words;
    for (const spr_field* f : layout.sprs) {
        if (f->word >= 0) {
            words.push_back(sim_selected_core().backend.image.reg[f->word]);
            continue;
        }
        backend(link_code_read_memory, 0, f->spr * 4, sim_space_spr, 4, 4);
        words.push_back(get_u32be(link_data(request_record)));
    }
    return words;
}

// The upper GPR halves as the vector-register read request delivers them.
std::vector<uint32_t> read_upper() {
    backend(link_code_read_vector_registers);
    std::vector<uint32_t> words(upper_words);
    for (size_t g = 0; g < upper_words; ++g) words[g] = get_u32be(link_data(request_record) + 4 * g);
    return words;
}

// The registers as a register read request delivers them.
std::vector<uint32_t> read_registers() {
    backend(link_code_read_registers);
    std::vector<uint32_t> words(79);
    for (size_t i = 0; i < words.size(); ++i) words[i] = get_u32be(link_data(request_record) + 4 * i);
    return words;
}

// FPSCR, then the FPRs' words, as an FPU read request delivers them.
// VSCR, then the VRs' words, as a vector read request delivers them.
std::vector<uint32_t> read_vector() {
    backend(link_code_read_vector_registers);
    std::vector<uint32_t> words(vector_words);
    words[0] = get_u32be(link_data(request_record) + 4 * (rw::vscr - rw::vr0));
    for (size_t w = 0; w < 128; ++w) words[1 + w] = get_u32be(link_data(request_record) + 4 * w);
    return words;
}

std::vector<uint32_t> read_fpu() {
    backend(link_code_read_fpu_registers);
    std::vector<uint32_t> words(fp_words);
    words[0] = get_u32be(link_data(request_record) + 4 * 64);
    for (size_t w = 0; w < 64; ++w) words[1 + w] = get_u32be(link_data(request_record) + 4 * w);
    return words;
}

void print_state(std::ostream& out, size_t index, const std::string& tag, const std::vector<uint32_t>& words,
                 const std::vector<uint32_t>& extra) {
    char buf[16];
    out << index << ' ' << tag;
    for (int w : trace_reg_words) {
        std::snprintf(buf, sizeof buf, " %08x", words[size_t(w)]);
        out << buf;
    }
    for (int g = 0; g < 32; ++g) {
        std::snprintf(buf, sizeof buf, " %08x", words[size_t(g)]);
        out << buf;
    }
    for (uint32_t w : extra) {
        std::snprintf(buf, sizeof buf, " %08x", w);
        out << buf;
    }
    out << '\n';
}

// A step whose result depends on time (DEC, TB): compared by the harness
// within a tolerance, then seeded again like a divergence.
const std::string time_row = "\ttime";

struct marks {
    std::map<uint32_t, std::string> seeds;  // address -> "" or the divergence row
    std::map<uint32_t, bool> frees;
};

marks read_marks(const std::string& path) {
    std::istringstream f = read_text(path);
    marks m;
    std::string kind;
    while (f >> kind) {
        std::string row, address;
        if (kind == "div") f >> row;
        if (kind == "time") row = time_row;
        if (!(f >> address)) fail(path + ": the mark " + kind + " has no address");
        const uint32_t a = hex_word(address, path);
        if (kind == "seed")
            m.seeds[a] = "";
        else if (kind == "div" || kind == "time")
            m.seeds[a] = row;
        else if (kind == "free")
            m.frees[a] = true;
        else
            fail(path + ": unknown mark " + kind);
    }
    return m;
}

// The reference CPUs: qemu-ppc's 7400, and qemu-system-ppc's e500v2 (a
// Book E core with SPE and IVORs); the e200z4 runs VLE code (no reference
// CPU executes it: its programs are compared with classic twins).
constexpr uint32_t pvr_e500v2 = 0x80210022;
constexpr uint32_t pvr_e200z4 = 0x81150000;
constexpr uint32_t pvr_440gp = 0x40120481;

// The debugger's DisMode: VLE (3) on the e200 core, so that every run of
// the back-end decodes VLE code.
int dismode_vle() { return 3; }

void configure_reference_cpu(const std::string& cpu = "7400") {
    sim_services_reset();
    sim_engine_reset();
    target = std::make_unique<simul_instance>();
    target->big_endian = true;
    sim_install_model_services(simul_sim_services(*target));
    // Compiled blocks, unless KESTREL_SIM_COMPILE=0 turns them off.
    sim_install_code_memory(sim_selected_core(), posix_code_compile_allowed()
                                                     ? sim_code_memory{posix_code_map, posix_code_protect,
                                                                       posix_code_unmap}
                                                     : sim_no_code_memory);
    if (cpu == "e500")
        sim_configure(sim_cpu_config{sim_cpu_spe, false, pvr_e500v2});
    else if (cpu == "7400")
        sim_configure(sim_cpu_config{sim_cpu_altivec, false, pvr_7400});
    else if (cpu == "e200") {
        sim_configure(sim_cpu_config{sim_cpu_vle | sim_cpu_spe, false, pvr_e200z4});
        sim_debugger_services d = sim_default_debugger_services();
        d.dismode = dismode_vle;
        sim_install_debugger_services(d);
    } else if (cpu == "440") {
        // The PPC440, whose instruction and data caches (32 KB each, 64
        // ways of 32-byte lines) are on from its reset.
        sim_cpu_config c{0, false, pvr_440gp};
        c.cache_family = scf_440;
        c.icache_sets = c.dcache_sets = 16;
        c.icache_ways = c.dcache_ways = 64;
        c.icache_line = c.dcache_line = 32;
        sim_configure(c);
    } else
        fail("unknown --cpu " + cpu);
}

// VSCR as qemu-ppc starts a process, through the vector-register write
// request (VR0-VR31, then VSCR) on an AltiVec core.
void start_vector_unit() {
    if (!(sim_selected_core().services.cpu.flags & sim_cpu_altivec)) return;
    backend(link_code_read_vector_registers);
    put_u32be(link_data(request_record) + 4 * (rw::vscr - rw::vr0), qemu_user_vscr);
    backend(link_code_write_vector_registers, 0, 0, 0, 4 * (rw::vscr - rw::vr0 + 1), 4);
}

struct area {
    uint32_t address = 0, length = 0;
};

uint64_t fnv1a64(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

// The store area as the back-end reads it: "area ADDR LEN FNV1A64", then
// "bytes HEX".
void print_area(const area& store) {
    if (store.length == 0) return;
    const std::vector<uint8_t> bytes = backend_read_memory(store.address, store.length);
    char line[64];
    std::snprintf(line, sizeof line, "area %08x %u %016llx\n", store.address, store.length,
                  static_cast<unsigned long long>(fnv1a64(bytes)));
    std::cout << line << "bytes ";
    for (uint8_t b : bytes) {
        std::snprintf(line, sizeof line, "%02x", b);
        std::cout << line;
    }
    std::cout << '\n';
}

// One line of pair mode: a name and the compare format's words.
void print_words(std::ostream& out, const std::string& name, const std::vector<uint32_t>& words) {
    char buf[16];
    out << name;
    for (int w : trace_reg_words) {
        std::snprintf(buf, sizeof buf, " %08x", words[size_t(w)]);
        out << buf;
    }
    for (int g = 0; g < 32; ++g) {
        std::snprintf(buf, sizeof buf, " %08x", words[size_t(g)]);
        out << buf;
    }
    out << '\n';
}

int trace_mode(const std::string& elf, const std::string& ref, const std::string& marks_path, const area& store,
               const std::string& cpu) {
    configure_reference_cpu(cpu);
    sim_backend_reset();
    if (backend(link_code_system_mode, mode_up) != link_result_done) fail("the mode request failed");
    start_vector_unit();
    load_elf_through_backend(elf);
    field_layout layout;
    const std::vector<trace_record> records = read_trace(ref, layout);
    const marks m = read_marks(marks_path);
    if (records.empty()) fail(ref + ": no record");
    seed_context(records[0], layout);
    std::cout << "# ksx-simtrace index tag pc lr ctr xer cr msr r0-r31\n";
    bool comparing = false;
    bool reseed = false;
    for (size_t i = 0; i < records.size(); ++i) {
        const uint32_t pc = records[i][0];
        const auto seed = m.seeds.find(pc);
        std::string row;
        if (seed != m.seeds.end()) {
            seed_context(records[i], layout);
            comparing = true;
            row = seed->second;
        } else if (m.frees.count(pc)) {
            comparing = false;
        } else if (reseed) {
            seed_context(records[i], layout);
            comparing = true;
        }
        reseed = false;
        if (!comparing || i + 1 == records.size()) continue;
        backend(link_code_single_step);
        const std::vector<uint32_t> words = read_registers();
        std::vector<uint32_t> extra = layout.fpu ? read_fpu() : std::vector<uint32_t>{};
        if (layout.vector) {
            const std::vector<uint32_t> v = read_vector();
            extra.insert(extra.end(), v.begin(), v.end());
        }
        if (layout.upper) {
            const std::vector<uint32_t> upper = read_upper();
            extra.insert(extra.end(), upper.begin(), upper.end());
        }
        const std::vector<uint32_t> sprs = read_sprs(layout);
        extra.insert(extra.end(), sprs.begin(), sprs.end());
        if (!row.empty()) {
            print_state(std::cout, i + 1, row == time_row ? "time" : "div:" + row, words, extra);
            reseed = true;
        } else if (words[rw::stop_cause] != 0) {
            char cause[24];
            std::snprintf(cause, sizeof cause, "stop:%08x", words[rw::stop_cause]);
            print_state(std::cout, i + 1, cause, words, extra);
            comparing = false;
        } else {
            print_state(std::cout, i + 1, "step", words, extra);
        }
    }
    print_area(store);
    return 0;
}

// Pair mode: see the head of the file.
struct pair_marks {
    std::map<uint32_t, std::string> pairs;
    std::map<uint32_t, bool> ends;
};

pair_marks read_pair_marks(const std::string& path) {
    std::istringstream f = read_text(path);
    pair_marks m;
    std::string kind;
    while (f >> kind) {
        std::string name, address;
        if (kind == "pair" && !(f >> name)) fail(path + ": the mark pair has no name");
        if (!(f >> address)) fail(path + ": the mark " + kind + " has no address");
        const uint32_t a = hex_word(address, path);
        if (kind == "pair")
            m.pairs[a] = name;
        else if (kind == "end")
            m.ends[a] = true;
        else
            fail(path + ": unknown mark " + kind);
    }
    if (m.ends.empty()) fail(path + ": no end mark");
    return m;
}

int pair_mode(const std::string& elf, const std::string& marks_path, const area& store, const std::string& cpu,
              uint64_t limit) {
    configure_reference_cpu(cpu);
    sim_backend_reset();
    if (backend(link_code_system_mode, mode_up) != link_result_done) fail("the mode request failed");
    const pair_marks m = read_pair_marks(marks_path);
    const elf_image image = load_elf_through_backend(elf);
    for (int w : trace_reg_words) backend_write_register(w, 0);
    for (int g = 0; g < 32; ++g) backend_write_register(g, 0);
    backend_write_register(rw::pc, image.entry);
    std::cout << "# ksx-simtrace pairs name pc lr ctr xer cr msr r0-r31\n";
    std::vector<uint32_t> words = read_registers();
    for (uint64_t steps = 0;; ++steps) {
        const uint32_t pc = words[rw::pc];
        const auto pair = m.pairs.find(pc);
        if (pair != m.pairs.end()) print_words(std::cout, pair->second, words);
        if (m.ends.count(pc)) break;
        if (steps == limit) {
            print_words(std::cout, "limit", words);
            break;
        }
        backend(link_code_single_step);
        words = read_registers();
        if (words[rw::stop_cause] != 0) {
            char cause[24];
            std::snprintf(cause, sizeof cause, "stop:%08x", words[rw::stop_cause]);
            print_words(std::cout, cause, words);
            break;
        }
    }
    print_area(store);
    // The same program again, free-running.
    load_elf_through_backend(elf);
    for (int w : trace_reg_words) backend_write_register(w, 0);
    for (int g = 0; g < 32; ++g) backend_write_register(g, 0);
    backend_write_register(rw::pc, image.entry);
    const uint64_t first = sim_selected_core().engine.instructions;
    backend(link_code_go);
    while (sim_selected_core().engine.instructions - first < limit) {
        backend(link_code_status);
        if (link_data(request_record)[0] == 0) break;  // it had stopped before this poll
    }
    print_words(std::cout, "go", read_registers());
    print_area(store);
    return 0;
}

// Runs from the entry through the back-end's requests, as the debugger
// runs a target: a mode request, the program written with memory-write
// requests, PC and r1 set with register writes, go, then status polls until
// the target stops. A system call vectors to 0xC00, where memory never
// written holds an empty word that stops the run; the runner then serves
// the call from the registers (r0 = 4 write: the bytes at r4, r5 long, go
// to standard output; r0 = 1 exit) and resumes after the sc.
int run_mode(const std::string& elf, uint64_t limit, const std::string& cpu) {
    configure_reference_cpu(cpu);
    sim_backend_reset();
    sim_selected_core().backend.stop_at_count = limit;
    if (backend(link_code_system_mode, mode_up) != link_result_done) fail("the mode request failed");
    start_vector_unit();
    const elf_image image = load_elf_through_backend(elf);
    backend_write_register(rw::pc, image.entry);
    backend_write_register(1, 0x7FFFFF00);
    bool ended = false;
    std::string output;
    const auto start = std::chrono::steady_clock::now();
    while (sim_selected_core().engine.instructions < limit) {
        backend(link_code_go);
        while (sim_selected_core().engine.instructions < limit) {
            backend(link_code_status);
            if (link_data(request_record)[0] == 0) break;  // it had stopped before this poll
        }
        backend(link_code_read_registers);
        uint32_t words[79];
        for (int i = 0; i < 79; ++i) words[i] = get_u32be(link_data(request_record) + 4 * i);
        if (words[rw::pc] != sc_vector) break;
        if (words[0] == 1) {
            ended = true;
            break;
        }
        if (words[0] == 4) {
            const std::vector<uint8_t> bytes = backend_read_memory(words[4], std::min(words[5], 0x10000u));
            output.append(bytes.begin(), bytes.end());
        }
        backend_write_register(rw::msr, words[rw::srr1]);
        backend_write_register(rw::pc, words[rw::srr0]);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The stop word at the vector is not counted: it does not complete.
    const uint64_t executed = sim_selected_core().engine.instructions;
    const sim_jit_counts blocks = sim_jit_counts_of(sim_selected_core().code);
    std::printf("%sinstructions %llu\nseconds %.6f\nended %s\nblocks %llu compiled, %llu forgotten by writes\n",
                output.c_str(), static_cast<unsigned long long>(executed), seconds, ended ? "sc" : "no",
                static_cast<unsigned long long>(blocks.compiled), static_cast<unsigned long long>(blocks.forgotten));
    return ended ? 0 : 1;
}

int list_mode() {
    std::vector<sim_insn_list> lists = sim_classic_lists();
    lists.push_back(sim_altivec_insns());
    lists.push_back(sim_spe_insns());
    lists.push_back(sim_vle_insns());
    for (const sim_insn_list& list : lists)
        for (const sim_insn_desc& d : list)
            std::printf("%s %08x %08x %04x\n", d.name, d.match, d.mask, unsigned(d.flags));
    return 0;
}

// The name of what runs a VLE instruction word (a 16-bit one in the upper
// half) on a VLE core.
std::string vle_name(sim_core& core, uint32_t word, int length) {
    const sim_insn_desc* d = nullptr;
    if (length == 4 && insn_primary(word) == 31) {
        d = core.tables.ext[1][insn_xo(word)];
        if (d == &sim_illegal_insn()) return "-";
        if (d->set == sim_set_classic) return "other";
    } else {
        d = sim_vle_lookup(word, length);
        if (!d || (d->flags & sif_unimplemented)) return "-";
        if (d->exec == sim_vle_skip) return "skip";
    }
    std::string name = d->name;
    if ((d->flags & sif_overflow) && insn_oe(word)) name += "o";
    if ((d->flags & sif_record) && insn_rc(word)) name += ".";
    return name;
}

int vle_decode_mode() {
    auto core = std::make_unique<sim_core>();
    sim_core_init(*core, sim_cpu_config{sim_cpu_vle | sim_cpu_spe, false, 0x81150000});
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        if ((line.size() != 4 && line.size() != 8) ||
            line.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            fail("--vle-decode: a line is 4 or 8 hexadecimal digits: " + line);
        uint32_t word = uint32_t(std::strtoul(line.c_str(), nullptr, 16));
        if (line.size() == 4) word <<= 16;
        const int length = sim_vle_is_32bit(uint16_t(word >> 16)) ? 4 : 2;
        if (length == 4 && line.size() == 4) fail("--vle-decode: a 32-bit instruction needs 8 digits: " + line);
        if (length == 2) word &= 0xFFFF0000u;
        std::printf("%d %s\n", length, vle_name(*core, word, length).c_str());
    }
    sim_core_release(*core);
    return 0;
}

const char usage[] =
    "usage: ksx-simtrace --elf PROG --ref REF.trace --marks MARKS [--area ADDR LEN] [--cpu 7400|e500|e200|440]\n"
    "       ksx-simtrace --elf PROG --run [--limit N] [--cpu 7400|e500|e200|440]\n"
    "       ksx-simtrace --cpu e200 --elf PROG --pairs MARKS [--area ADDR LEN] [--limit N]\n"
    "       ksx-simtrace --list-insns\n"
    "       ksx-simtrace --vle-decode < HEXLINES\n";

}  // namespace

int main(int argc, char** argv) {
    // The program's own clocks: the status polls read the tick count before
    // every slice, as they do in the debugger.
    posix_clock_install();
    std::string elf, ref, marks_path, pairs_path, cpu = "7400";
    bool run = false, list = false, vle_decode = false;
    area store;
    uint64_t limit = 4000000000ull;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value after " + a);
            return argv[++i];
        };
        if (a == "--elf")
            elf = value();
        else if (a == "--ref")
            ref = value();
        else if (a == "--marks")
            marks_path = value();
        else if (a == "--area") {
            store.address = uint32_t(number(value(), 0, 0xFFFFFFFFu, a));
            store.length = uint32_t(number(value(), 0, 0xFFFFFFFFu, a));
            if (store.length > 0x1000000) fail("--area: length too large");
        } else if (a == "--pairs")
            pairs_path = value();
        else if (a == "--run")
            run = true;
        else if (a == "--limit")
            limit = number(value(), 10, UINT64_MAX, a);
        else if (a == "--list-insns")
            list = true;
        else if (a == "--vle-decode")
            vle_decode = true;
        else if (a == "--cpu")
            cpu = value();
        else {
            std::cerr << usage;
            return 2;
        }
    }
    if (list) return list_mode();
    if (vle_decode) return vle_decode_mode();
    if (run && !elf.empty()) return run_mode(elf, limit, cpu);
    if (!elf.empty() && !pairs_path.empty()) return pair_mode(elf, pairs_path, store, cpu, limit);
    if (!elf.empty() && !ref.empty() && !marks_path.empty()) return trace_mode(elf, ref, marks_path, store, cpu);
    std::cerr << usage;
    return 2;
}
