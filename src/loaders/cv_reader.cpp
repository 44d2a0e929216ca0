// The CodeView reader's container side: the signature and version, the
// subsection directory, the module pre-pass, the dispatch of subsections in
// file order, segments and segment names, the line-number tables, and the
// passes at the end that make segment-relative addresses absolute.
//
// Each subsection is read whole into memory (bounded by the file) and
// decoded there through a bounds-checked cursor.
#include "loaders/cv_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "core/timing.h"
#include "loaders/exe_reader.h"
#include "loaders/load_frame.h"
#include "symbols/demangle.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_state.h"
#include "symbols/type_names.h"

namespace ksx {

// --- the cursor ---------------------------------------------------------------------------

bool cv_cursor::need(size_t n) {
    if (pos <= size && n <= size - pos) return true;
    if (!soft) load_error_wrong_item(job);
    bad = true;
    pos = size;
    return false;
}
uint8_t cv_cursor::u8() { return need(1) ? p[pos++] : 0; }
uint16_t cv_cursor::u16() {
    if (!need(2)) return 0;
    const uint16_t v = get_u16le(p + pos);
    pos += 2;
    return v;
}
uint32_t cv_cursor::u32() {
    if (!need(4)) return 0;
    const uint32_t v = get_u32le(p + pos);
    pos += 4;
    return v;
}
void cv_cursor::skip(size_t n) {
    if (need(n)) pos += n;
}
int64_t cv_cursor::numeric() {
    const uint16_t leaf = u16();
    if (leaf < 0x8000) return leaf;
    switch (leaf) {
    case 0x8000: return int8_t(u8());
    case 0x8001: return int16_t(u16());
    case 0x8002: return u16();
    case 0x8003: return int32_t(u32());
    case 0x8004: return u32();
    default: break;
    }
    if (!soft) load_error_wrong_item(job);
    bad = true;
    return 0;
}
std::string cv_cursor::name(bool nul_terminated) {
    if (nul_terminated) {
        const size_t from = pos;
        while (pos < size && p[pos]) ++pos;
        std::string n(reinterpret_cast<const char*>(p + from), pos - from);
        if (pos < size) ++pos;
        else if (!soft) load_error_wrong_item(job);
        return n;
    }
    const uint8_t n = u8();
    if (!need(n)) return std::string();
    std::string r(reinterpret_cast<const char*>(p + pos), n);
    pos += n;
    return r;
}

namespace {

// Subsection codes.
enum : uint16_t {
    sst_modules3 = 0x101,
    sst_public3 = 0x102,
    sst_types3 = 0x103,
    sst_src_lines = 0x105,
    sst_src_ln_seg3 = 0x109,
    sst_module = 0x120,
    sst_types = 0x121,
    sst_public_sym = 0x123,
    sst_symbols = 0x124,
    sst_align_sym = 0x125,
    sst_src_ln_seg = 0x126,
    sst_src_module = 0x127,
    sst_global_sym = 0x129,
    sst_global_pub = 0x12A,
    sst_global_types = 0x12B,
    sst_seg_map = 0x12D,
    sst_seg_name = 0x12E,
    sst_borland_names = 0x130,
};

// Reader states.
enum : int {
    cv_signature = 0,
    cv_dispatch = 1,
    cv_prepass = 2,
    cv_publics = 3,
    cv_types_state = 4,
    cv_symbols_state = 5,
    cv_publics3 = 7,
    cv_global_types = 10,
    cv_done = 30,
};

constexpr uint32_t pairs_max = 16384;
constexpr uint32_t subsection_max = 0x4000000;   // 64 MB

struct cv_step {
    load_job& job;
    exe_state& x;
    cv_state& s;
    uint32_t deadline;

    symdb_state& st() { return *job.symbols; }
    bool past_deadline() const { return int32_t(job.frame.clock_ms() - deadline) > 0; }
    uint64_t file_size() const { return file_get_size64(job.file); }

    void read_at(uint64_t offset, std::vector<uint8_t>& out, uint32_t n) {
        if (offset > file_size() || n > file_size() - offset) load_error_wrong_item(job);
        out.assign(n, 0);
        if (!n) return;
        if (uint32_t(file_seek(job.file, int32_t(offset))) != offset) load_error_wrong_item(job);
        const int r = file_read(job.file, out.data(), n);
        if (r < 0) load_abort(job);
        if (uint32_t(r) != n) load_error_wrong_item(job);
    }

    int run();
    void initialise();
    void signature();
    void directory(uint32_t at);
    void prepass();
    void module_record(const cv_dir_entry& e, bool cv3);
    int dispatch();
    void take(cv_dir_entry& e);
    void segment_map();
    void segment_names();
    void lines_src_module();
    void lines_src_ln_seg(bool cv3, bool with_segment);
    void add_line(symdb_source_file* file, uint32_t address, int32_t line, bool merge);
    symdb_source_file* source_file(const std::string& path);
    void finish();
    void absolute_addresses();
};

// --- initialisation and signature ---------------------------------------------------------

void cv_step::initialise() {
    s.initialised = true;
    symdb_loaded_file f{};
    f.language = x.options.cpp ? 2 : 1;
    f.word = 0x01;
    std::strncpy(f.name, x.options.cpp ? "CV-C++" : "CV-C", sizeof f.name - 1);
    symdb_add_loaded_file(st(), &f);
    st().settings.prefix = '_';
    st().settings.postfix = 0;
    st().program_settings.frame = 1;
    st().program_settings.static_setting = -1;
    st().program_settings.xstack = -1;
    cv_init_types(job);
    s.global_module = symdb_add_global_module(st());
    s.current_module = s.global_module;
    if (job.settings.diag && !job.frame.diag_file) {
        job.frame.diag_file = file_open("diagcv.ksx", FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_TEXT);
        if (!job.frame.diag_file) load_abort(job);
    }
}

void cv_step::signature() {
    s.start = x.cv_position;
    std::vector<uint8_t> b;
    const uint32_t n = uint32_t(std::min<uint64_t>(11, file_size() > s.start ? file_size() - s.start : 0));
    read_at(s.start, b, n);
    b.resize(11, 0);
    for (int i : {3, 2, 1})
        if (b[size_t(i)] == 'N') {
            s.start += uint32_t(i);
            b.erase(b.begin(), b.begin() + i);
            b.resize(11, 0);
            break;
        }
    int version = 0;
    const std::string name = cv_format_name(b.data(), x.image32, &version);
    if (name.empty()) load_error_wrong_item(job);
    s.version = version;
    s.borland = b[0] == 'F';
    job.format_name = name;
    if (s.borland) {
        st().demangle.options = 0x300;
        if (x.options.cpp) demangler_init(st());
    }
    if (version == 10 || version == 20) {
        // A reference to a separate program database: this build reads no
        // program databases, so the load ends without debug information.
        load_warning(job, "#notimp");
        finish();
        return;
    }
    directory(s.start + get_u32le(b.data() + 4));
}

void cv_step::directory(uint32_t at) {
    std::vector<uint8_t> h;
    if (s.version < 5) {
        read_at(at, h, 2);
        const uint32_t count = get_u16le(h.data());
        read_at(uint64_t(at) + 2, h, count * 10);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = h.data() + i * 10;
            s.directory.push_back({get_u16le(e), get_u16le(e + 2), s.start + get_u32le(e + 4), get_u16le(e + 8), false});
        }
    } else {
        read_at(at, h, 16);
        if (get_u16le(h.data()) != 0x10 || get_u16le(h.data() + 2) != 0x0C) load_error_wrong_item(job);
        const uint32_t count = get_u32le(h.data() + 4);
        if (uint64_t(count) * 12 > file_size()) load_error_wrong_item(job);
        read_at(uint64_t(at) + 16, h, count * 12);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = h.data() + i * 12;
            s.directory.push_back({get_u16le(e), get_u16le(e + 2), s.start + get_u32le(e + 4), get_u32le(e + 8), false});
        }
    }
    uint32_t largest = 0;
    bool any = false;
    for (const cv_dir_entry& e : s.directory)
        if (e.module != 0xFFFF) {
            largest = std::max<uint32_t>(largest, e.module);
            any = true;
        }
    s.modules.assign(any ? size_t(largest) + 1 : 0, cv_module_entry{});
    std::stable_sort(s.directory.begin(), s.directory.end(),
                     [](const cv_dir_entry& a, const cv_dir_entry& b) { return a.position < b.position; });
    if (s.borland) {
        // The Borland name table is not read: a Borland image ends here.
        load_warning(job, "#notimp");
        finish();
        return;
    }
    s.step = cv_prepass;
}

// --- modules -------------------------------------------------------------------------------------

void cv_step::module_record(const cv_dir_entry& e, bool cv3) {
    std::vector<uint8_t> d;
    read_at(e.position, d, e.size);
    cv_cursor c{job, d.data(), d.size()};
    symdb_module h{};
    h.kind = symk_module;
    h.flags = 0x41;
    h.access_class = job.classes.program;
    std::string name;
    if (cv3) {
        const uint32_t seg = c.u16(), off = c.u16(), size = c.u16();
        c.skip(6);
        h.start = seg * 65536u + off;
        h.end = h.start + size - 1;
        name = c.name(false);
    } else {
        c.skip(4);
        const uint32_t segments = c.u16();
        const uint8_t s0 = c.u8(), s1 = c.u8();
        if (s0 != 'C' || s1 != 'V') return;
        h.start = 0xFFFFFFFFu;
        h.end = 0;
        uint32_t first_segment = 0;
        for (uint32_t i = 0; i < segments; ++i) {
            const uint32_t seg = c.u16();
            c.skip(2);
            const uint32_t offset = c.u32(), size = c.u32();
            uint32_t start, access_class;
            if (x.image32) {
                start = offset;
                access_class = (job.classes.program & 0xFFFF0000u) | seg;
            } else {
                start = seg * 65536u + offset;
                access_class = job.classes.program;
            }
            if (i == 0) {
                first_segment = seg;
                if (seg == 0 && offset == 0 && size == 0) continue;
                h.start = start;
                h.end = start + size - 1;
                h.access_class = access_class;
            } else if (seg == first_segment && start < h.start) {
                h.start = start;
                h.end = start + size - 1;
            }
        }
        name = c.name(false);
    }
    if (name.empty()) name = "unnamed";
    const size_t slash = name.find_last_of("/\\:");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    if (name.empty()) name = "unnamed";
    symdb_module* m = symdb_add_module(st(), h, name.c_str(), int(name.size()));
    if (e.module < s.modules.size()) s.modules[e.module].module = m;
}

void cv_step::prepass() {
    for (size_t i = 0; i < s.directory.size(); ++i) {
        const cv_dir_entry& e = s.directory[i];
        if (e.subsection == sst_modules3) module_record(e, true);
        else if (e.subsection == sst_module) module_record(e, false);
    }
    for (size_t i = 0; i < s.directory.size(); ++i) {
        const cv_dir_entry& e = s.directory[i];
        if ((e.subsection == sst_types || e.subsection == sst_types3) && e.module < s.modules.size())
            s.modules[e.module].types_entry = uint32_t(i + 1);
    }
    s.cursor = 0;
    s.step = cv_dispatch;
}

// --- dispatch --------------------------------------------------------------------------------------

void cv_step::take(cv_dir_entry& e) {
    e.done = true;
    s.current_module_index = e.module;
    s.current_module = e.module == 0xFFFF || e.module >= s.modules.size() || !s.modules[e.module].module
                           ? s.global_module
                           : s.modules[e.module].module;
    if (e.size > subsection_max) load_error_wrong_item(job);
    read_at(e.position, s.data, e.size);
    s.data_position = e.position;
    s.pos = 0;
}

int cv_step::dispatch() {
    if (!s.first_pass_done) {
        for (cv_dir_entry& e : s.directory) {
            if (e.done || (e.subsection != sst_global_types && e.subsection != sst_seg_map)) continue;
            take(e);
            if (e.subsection == sst_seg_map) {
                segment_map();
                continue;
            }
            cv_cursor c{job, s.data.data(), s.data.size()};
            c.u32();   // flags
            const uint32_t count = c.u32();
            if (uint64_t(count) * 4 > c.left()) load_error_wrong_item(job);
            s.global_offsets.resize(count);
            for (uint32_t i = 0; i < count; ++i) s.global_offsets[i] = c.u32();
            s.global_base = s.version >= 9 ? uint32_t(c.pos) : 0;
            s.global_index = 0;
            s.type_offset = 0;
            s.step = cv_global_types;
            return 1;
        }
        s.first_pass_done = true;
    }
    auto start_types = [&]() {
        cv_cursor c{job, s.data.data(), s.data.size(), 0, true};
        const uint32_t sig = c.u32();
        s.pos = c.pos;
        if (c.bad || (sig != 1 && sig != 2)) {
            load_warn_wrong_item(job);
            s.data.clear();
            return 1;
        }
        if (s.current_module_index < s.modules.size())
            s.modules[s.current_module_index].type_base = s.next_index + 1;
        s.type_offset = int64_t(s.next_index) - 4095;
        s.step = cv_types_state;
        return 1;
    };
    while (s.cursor < s.directory.size() && s.directory[s.cursor].done) ++s.cursor;
    for (size_t i = s.cursor; i < s.directory.size(); ++i) {
        cv_dir_entry& e = s.directory[i];
        if (e.done) continue;
        const bool module_kind = e.subsection == sst_types || e.subsection == sst_symbols ||
                                 e.subsection == sst_align_sym;
        if (module_kind && e.module == 0xFFFF) load_error_wrong_item(job);
        if (e.subsection == sst_symbols && e.module < s.modules.size()) {
            cv_module_entry& m = s.modules[e.module];
            if (!m.type_base && m.types_entry && !s.directory[m.types_entry - 1].done) {
                // The module's types come first.
                cv_dir_entry& t = s.directory[m.types_entry - 1];
                take(t);
                return start_types();
            }
        }
        take(e);
        switch (e.subsection) {
        case sst_types: return start_types();
        case sst_symbols:
        case sst_align_sym:
        case sst_public_sym: {
            cv_cursor c{job, s.data.data(), s.data.size(), 0, true};
            const uint32_t sig = c.u32();
            s.pos = c.pos;
            if (c.bad || (sig != 1 && sig != 2)) {
                load_warn_wrong_item(job);
                return 1;
            }
            if (e.subsection == sst_public_sym) {
                s.step = cv_publics;
                return 1;
            }
            s.type_offset = 0;
            if (e.subsection == sst_symbols && e.module < s.modules.size() && s.modules[e.module].type_base)
                s.type_offset = int64_t(s.modules[e.module].type_base) - 1 - 4095;
            s.scopes.assign(1, cv_scope{st().build.current, 0});
            s.scopes.push_back({s.current_module, 0});
            s.current_function = nullptr;
            s.step = cv_symbols_state;
            return 1;
        }
        case sst_global_pub:
        case sst_global_sym: {
            cv_cursor c{job, s.data.data(), s.data.size()};
            c.skip(4);
            const uint32_t symbols = c.u32();
            c.skip(8);
            if (symbols > c.left()) load_error_wrong_item(job);
            s.data.resize(c.pos + symbols);
            s.pos = c.pos;
            s.type_offset = 0;
            s.current_module = s.global_module;
            if (e.subsection == sst_global_pub) {
                s.step = cv_publics;
            } else {
                s.scopes.assign(1, cv_scope{st().build.current, 0});
                s.scopes.push_back({s.current_module, 0});
                s.current_function = nullptr;
                s.step = cv_symbols_state;
            }
            return 1;
        }
        case sst_public3: s.step = cv_publics3; return 1;
        case sst_src_module: lines_src_module(); return 1;
        case sst_src_ln_seg: lines_src_ln_seg(false, true); return 1;
        case sst_src_lines:
        case sst_src_ln_seg3: lines_src_ln_seg(true, s.version >= 2); return 1;
        case sst_seg_map: segment_map(); return 1;
        case sst_seg_name: segment_names(); return 1;
        default: s.data.clear(); return 1;   // handled in the pre-pass, or not read
        }
    }
    finish();
    return 0;
}

// --- segments ----------------------------------------------------------------------------------

void cv_step::segment_map() {
    cv_cursor c{job, s.data.data(), s.data.size()};
    c.u16();
    const uint32_t logical = c.u16();
    if (uint64_t(logical) * 20 > c.left()) load_error_wrong_item(job);
    s.segments.assign(size_t(logical) + 1, cv_segment{});
    s.segments[0].access_class = job.classes.neutral;
    for (uint32_t i = 1; i <= logical; ++i) {
        const uint32_t flags = c.u16();
        c.skip(4);
        const uint32_t frame = c.u16(), name = c.u16();
        c.u16();
        const uint32_t offset = c.u32(), size = c.u32();
        cv_segment& g = s.segments[i];
        uint8_t attributes;
        if (flags & 0x4) {
            g.access_class = job.classes.program;
            attributes = 0x04;
            if (!x.code_section) x.code_section = i;
        } else {
            g.access_class = job.classes.data;
            attributes = uint8_t(((flags & 0x1) ? 0x01 : 0) | ((flags & 0x2) ? 0x02 : 0));
        }
        uint32_t start;
        auto section_address = [&](uint32_t n) {
            return n >= 1 && n < x.sections.size() ? x.sections[n].load_address : 0;
        };
        if (!x.image32) {
            const uint32_t base = (flags & 0x100) ? (frame >= 1 && frame + 1 <= x.section_count ? section_address(frame) : 0)
                                                  : frame * 65536u;
            start = base | offset;
        } else {
            g.access_class = (g.access_class & 0xFFFF0000u) | frame;
            start = section_address(frame) + offset;
        }
        start += x.dos_base_segment;
        g.base = start - offset;
        g.name_offset = name;
        if (!x.image_sections && size) {
            symdb_section h{};
            h.start = start;
            h.end = start + size - 1;
            h.access_class = g.access_class & 0xFFFF0000u;
            h.kind = 0x41;
            h.flags = attributes;
            g.record = symdb_add_section(st(), h, "unnamed", 7);
        }
        // The base addresses the segment's offsets are added to.
        g.base = x.image32 ? section_address(frame) + x.dos_base_segment : g.base;
    }
}

void cv_step::segment_names() {
    if (s.data.size() > 65536) load_error_wrong_item(job);
    for (cv_segment& g : s.segments) {
        if (!g.record || g.name_offset >= s.data.size()) continue;
        const char* n = reinterpret_cast<const char*>(s.data.data() + g.name_offset);
        const size_t len = strnlen(n, s.data.size() - g.name_offset);
        char* copy = static_cast<char*>(symdb_alloc(st(), len + 1));
        std::memcpy(copy, n, len);
        copy[len] = 0;
        g.record->name = copy;
        g.record->name_length = uint16_t(std::min<size_t>(len, 0xFFFF));
    }
}

// --- lines ---------------------------------------------------------------------------------------

symdb_source_file* cv_step::source_file(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string full = path;
    std::replace(full.begin(), full.end(), '\\', '/');
    symdb_header h{};
    h.kind = symk_source_file;
    h.access_class = job.classes.program;
    h.parent = s.current_module;
    return symdb_find_or_add_source_file(st(), h, base.c_str(), full.substr(0, symdb_path_max - 1).c_str());
}

void cv_step::add_line(symdb_source_file* file, uint32_t address, int32_t line, bool merge) {
    if (!merge) {
        symdb_line rec{};
        rec.start = address;
        rec.end = address - 1;
        rec.own_end = rec.end;
        rec.line = line;
        rec.file = file;
        symdb_add_line_record(st(), rec);
        return;
    }
    symdb_line* prev = s.line_file == file ? s.line_previous : nullptr;
    if (!prev) {
        // The first record of a file covers the lines from 1.
        symdb_line rec{};
        rec.start = address;
        rec.end = address - 1;
        rec.own_end = rec.end;
        rec.line = line;
        rec.file = file;
        s.line_previous = symdb_add_line_record(st(), rec);
        s.line_file = file;
        return;
    }
    if (line <= prev->line) return;
    if (address == prev->start) {
        prev->file = file;
        prev->line = line;
        return;
    }
    prev->end = prev->own_end = address - 1;
    symdb_line rec{};
    rec.start = address;
    rec.end = address - 1;
    rec.own_end = rec.end;
    rec.line = line;
    rec.file = file;
    s.line_previous = symdb_add_line_record(st(), rec);
}

void cv_step::lines_src_module() {
    cv_cursor c{job, s.data.data(), s.data.size(), 0, true};
    const uint32_t files = c.u16();
    c.u16();
    const bool merge = !x.options.puzzled;
    for (uint32_t f = 0; f < files && !c.bad; ++f) {
        if (f > 0 && !job.settings.include) break;
        c.pos = 4 + size_t(f) * 4;
        const uint32_t base = c.u32();
        cv_cursor fc{job, s.data.data(), s.data.size(), base, true};
        const uint32_t segments = fc.u16();
        fc.u16();
        std::vector<uint32_t> tables(segments);
        for (uint32_t& t : tables) t = fc.u32();
        fc.skip(size_t(segments) * 8);
        const std::string name = fc.name(false);
        if (fc.bad || c.bad) break;
        symdb_source_file* file = source_file(name);
        for (uint32_t t : tables) {
            cv_cursor lc{job, s.data.data(), s.data.size(), t, true};
            const uint32_t seg = lc.u16(), pairs = lc.u16();
            if (pairs > pairs_max) {
                load_warn_wrong_item(job);
                s.data.clear();
                return;
            }
            std::vector<uint32_t> offsets(pairs);
            for (uint32_t& o : offsets) o = lc.u32();
            for (uint32_t i = 0; i < pairs && !lc.bad; ++i) {
                const uint32_t line = lc.u16();
                if (lc.bad) break;
                const uint32_t address = x.image32 ? offsets[i] : seg * 65536u + offsets[i];
                if (x.image32) file->access_class = (job.classes.program & 0xFFFF0000u) | seg;
                add_line(file, address, int32_t(line), merge);
            }
            if (lc.bad) {
                load_warn_wrong_item(job);
                s.data.clear();
                return;
            }
        }
    }
    if (c.bad) load_warn_wrong_item(job);
    s.data.clear();
}

void cv_step::lines_src_ln_seg(bool cv3, bool with_segment) {
    cv_cursor c{job, s.data.data(), s.data.size(), 0, true};
    const bool merge = !x.options.puzzled && !cv3;
    uint32_t module_segment = 0;
    if (s.current_module) module_segment = s.current_module->start >> 16;
    int files = 0;
    while (c.left() && !c.bad) {
        const std::string name = c.name(false);
        const uint32_t seg = with_segment ? c.u16() : module_segment;
        const uint32_t count = c.u16();
        if (c.bad) break;
        if (!cv3 && files++ > 0 && !job.settings.include) break;
        symdb_source_file* file = source_file(name);
        if (!cv3) file->access_class = (job.classes.program & 0xFFFF0000u) | seg;
        for (uint32_t i = 0; i < count && !c.bad; ++i) {
            const uint32_t line = c.u16();
            const uint32_t offset = cv3 ? c.u16() : c.u32();
            if (c.bad) break;
            add_line(file, cv3 ? seg * 65536u + offset : offset, int32_t(line), merge);
        }
    }
    if (c.bad) load_warn_wrong_item(job);
    s.data.clear();
}

// --- the end ---------------------------------------------------------------------------------------

void cv_step::absolute_addresses() {
    const uint32_t program_low = job.classes.program & 0xFFFFu;
    auto relocate = [&](symdb_header* h, int32_t& displacement) {
        if (h->flags & 0x40) {
            int32_t d = 0;
            if (!x.image32) {
                if (int32_t(h->start) >= 0) {
                    const uint32_t seg = h->start >> 16;
                    const uint32_t base = seg < s.segments.size() ? s.segments[seg].base : seg * 65536u;
                    const uint32_t start = base + (h->start & 0xFFFF);
                    d = int32_t(start - h->start);
                }
            } else {
                const uint32_t seg = h->access_class & 0xFFFF;
                const bool empty = h->start == 0xFFFFFFFFu && h->end == 0;
                if (!empty && seg != 0xFFFF && seg < s.segments.size()) d = int32_t(s.segments[seg].base);
            }
            h->start += uint32_t(d);
            h->end += uint32_t(d);
            h->access_class = (h->access_class & 0xFFFF0000u) | program_low;
            if (h->kind == symk_block) displacement = d;
        } else if ((h->flags & 0x30) && h->form == symform_full) {
            symdb_symbol* v = static_cast<symdb_symbol*>(h);
            if (v->location1 || v->location2) {
                v->location1 += uint32_t(displacement);
                v->location2 += uint32_t(displacement);
            }
        }
    };
    symdb_program* p = st().build.current;
    if (!p) return;
    for (symdb_header* list : {static_cast<symdb_header*>(p->globals.head), static_cast<symdb_header*>(p->locals.head),
                               static_cast<symdb_header*>(p->functions.head),
                               static_cast<symdb_header*>(p->modules.head)}) {
        int32_t displacement = 0;
        for (symdb_header* h = list; h; h = h->next) relocate(h, displacement);
    }
    for (symdb_line* l = p->lines.head; l; l = l->next) {
        uint32_t d = 0;
        if (!x.image32) {
            const uint32_t seg = l->start >> 16;
            const uint32_t base = seg < s.segments.size() ? s.segments[seg].base : seg * 65536u;
            d = base + (l->start & 0xFFFF) - l->start;
        } else if (l->file) {
            const uint32_t seg = l->file->access_class & 0xFFFF;
            if (seg != 0xFFFF && seg < s.segments.size()) d = s.segments[seg].base;
        }
        l->start += d;
        l->end += d;
        l->own_end += d;
    }
    for (symdb_source_file* f = p->sources.head; f; f = static_cast<symdb_source_file*>(f->next))
        f->access_class = (f->access_class & 0xFFFF0000u) | program_low;
}

void cv_step::finish() {
    cv_complete_types(job);
    if (s.pdb_mode || s.merge_structs) cv_merge_struct_types(job);
    if (symdb_program* p = st().build.current) {
        for (symdb_symbol* v = p->globals.head; v; v = static_cast<symdb_symbol*>(v->next))
            if (v->kind == symk_variable && v->form != symform_minimal && v->type)
                v->end = v->start + uint32_t(cv_type_size(v->type)) - 1;
        for (symdb_symbol* v = p->locals.head; v; v = static_cast<symdb_symbol*>(v->next))
            if (v->kind == symk_variable && !(v->flags & 0x10) && v->form != symform_minimal && v->type)
                v->end = v->start + uint32_t(cv_type_size(v->type)) - 1;
    }
    symdb_complete_types(st(), 0);
    if (!s.segments.empty()) absolute_addresses();
    if (x.options.puzzled) symdb_sort_lines(st(), 0);
    s.step = cv_done;
}

int cv_step::run() {
    for (;;) {
        int r = 0;
        switch (s.step) {
        case cv_signature:
            if (!s.initialised) initialise();
            signature();
            break;
        case cv_prepass: prepass(); break;
        case cv_dispatch:
            if (!dispatch()) return 0;
            break;
        case cv_types_state:
            r = cv_read_types(job, false, deadline);
            if (!r) s.step = cv_dispatch;
            break;
        case cv_global_types:
            r = cv_read_types(job, true, deadline);
            if (!r) {
                s.global_offsets.clear();
                s.step = cv_dispatch;
            }
            break;
        case cv_symbols_state:
            r = cv_read_symbols(job, deadline);
            if (!r) s.step = cv_dispatch;
            break;
        case cv_publics:
            r = cv_read_publics(job, deadline);
            if (!r) s.step = cv_dispatch;
            break;
        case cv_publics3:
            r = cv_read_publics_cv3(job, deadline);
            if (!r) s.step = cv_dispatch;
            break;
        case cv_done: return 0;
        default: load_error_wrong_item(job);
        }
        if (s.step == cv_done) return 0;
        if (r || past_deadline()) return 1;
    }
}

}  // namespace

std::string cv_format_name(const uint8_t* b, bool image32, int* version) {
    int v;
    bool borland = false;
    if (b[0] == 'R' && b[1] == 'S') {
        v = 20;
    } else if ((b[0] == 'N' || b[0] == 'F') && b[1] == 'B' && b[2] >= '0' && b[2] <= '9' && b[3] >= '0' &&
               b[3] <= '9') {
        borland = b[0] == 'F';
        v = (b[2] - '0') * 10 + (b[3] - '0');
    } else {
        return std::string();
    }
    if (version) *version = v;
    if (v == 20 || v == 10) return "EXE/PDB";
    if (v < 5) return "EXE/CV3";
    if (!image32) return "EXE/CV4";
    if (v <= 10) return borland ? "EXE32/BC5" : "EXE32/CV4";
    return "EXE32/CV5";
}

void cv_reset(load_job& job) { job.exe.cv = cv_state{}; }

int cv_read_step(load_job& job) {
    cv_step r{job, job.exe, job.exe.cv, job.frame.clock_ms() + job.time_slice_ms};
    return r.run();
}

int cv_open_program_database(load_job& job) {
    // Program-database files are not read by this build.
    load_not_supported(job);
}

void cv_finish(load_job& job) {
    cv_state& s = job.exe.cv;
    if (job.frame.diag_file) {
        file_close(job.frame.diag_file);
        job.frame.diag_file = nullptr;
    }
    s.type_map.clear();
    s.type_map.shrink_to_fit();
    s.field_lists.clear();
    s.bitfields.clear();
    s.pending.clear();
    s.global_offsets.clear();
    s.segments.clear();
    s.data.clear();
    s.data.shrink_to_fit();
    s.directory.clear();
    s.modules.clear();
    s.scopes.clear();
}

}  // namespace ksx
