// The CodeView reader's container side: the signature and version, the
// subsection directory, the module pre-pass, the dispatch of subsections in
// file order, segments and segment names, the line-number tables, the
// program databases (references, the multi-stream container and the walk
// over its streams, type servers), the Borland name table and line tables,
// and the passes at the end that make segment-relative addresses absolute.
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
#include "symbols/source_search.h"
#include "symbols/symdb_state.h"
#include "symbols/type_names.h"

namespace ksx {

// --- the cursor ---------------------------------------------------------------------------

bool cv_cursor::need(size_t n) {
    // The test subtracts from size instead of adding to pos, so a huge n cannot wrap round. The
    // pos <= size part matters because callers set pos directly from offsets in the data. After a
    // failure pos stands at the end and bad stays set, so a caller may read several fields in a
    // row and test bad once.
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
    // A value below 0x8000 stands for itself; otherwise the word tells the width and sign of the
    // number that follows. The bytes 01 80 FE FF give leaf 0x8001, then 0xFFFE read as a signed
    // word, so -2. The casts to signed types do the sign extension.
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
    // The length of an unknown leaf cannot be told, so nothing behind it can be decoded. Unlike
    // need(), this leaves pos just behind the leaf word.
    if (!soft) load_error_wrong_item(job);
    bad = true;
    return 0;
}
// Reads either of the two forms a name is stored in: text up to a NUL, which is stepped over, or a
// length byte followed by that many characters. The caller picks the form, since the bytes
// themselves do not tell.
std::string cv_cursor::name(bool nul_terminated) {
    if (nul_terminated) {
        const size_t from = pos;
        while (pos < size && p[pos]) ++pos;
        std::string n(reinterpret_cast<const char*>(p + from), pos - from);
        if (pos < size) ++pos;
        else if (!soft) load_error_wrong_item(job);
        return n;
    }
    // At the end of the data u8() gives 0 and sets bad, so the name comes back empty and the
    // caller sees the failure in bad.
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
    // The state is kept in s.step between calls of run(). Two loops are built on it: cv_dispatch
    // hands a subsection to a reading state and gets control back, and cv_walk does the same with
    // the cv_stream_ states for the streams of a program database. Both end in cv_done through
    // finish().
    cv_signature = 0,
    cv_dispatch = 1,
    cv_prepass = 2,
    cv_publics = 3,
    cv_types_state = 4,
    cv_symbols_state = 5,
    cv_publics3 = 7,
    cv_global_types = 10,
    cv_walk = 18,
    cv_stream_symbols = 19,
    cv_stream_types = 20,
    cv_stream_lines = 21,
    cv_stream_globals = 22,
    cv_borland_symbols = 24,
    cv_borland_types = 25,
    cv_done = 30,
};

// Program databases: the container's page lists and the versions of its
// streams.
constexpr uint32_t msf_page_list_bytes = 256;
// Page sizes of 0 or above this limit are refused before they are used as a divisor or multiplied
// with a page number.
constexpr uint32_t msf_page_size_max = 0x10000;
constexpr uint32_t types_version_new = 19990903;
constexpr uint32_t types_version_old = 19961031;
constexpr uint32_t modules_layout_new = 19970606;
constexpr uint32_t section_headers_mark = 0xEFFEEFFEu;
constexpr size_t reference_path_max = 1024;

// A table's pair count is a 16-bit field, so it could ask for up to 65535 entries. The limit is
// tested before the vector of offsets is allocated.
constexpr uint32_t pairs_max = 16384;
constexpr uint32_t subsection_max = 0x4000000;   // 64 MB

// One time slice of the reader. It is built anew for each call and holds references and the
// deadline, so anything that must survive until the next slice belongs in cv_state.
struct cv_step {
    load_job& job;
    exe_state& x;
    cv_state& s;
    uint32_t deadline;

    symdb_state& st() { return *job.symbols; }
    // The signed difference keeps the test right when the 32-bit millisecond count wraps. With a
    // deadline of 0xFFFFFFF0 and a clock of 0x10 the difference is 0x20, which is past; a plain
    // comparison would say it is not.
    bool past_deadline() const { return int32_t(job.frame.clock_ms() - deadline) > 0; }
    uint64_t file_size() const { return file_get_size64(job.file); }

    void read_at(uint64_t offset, std::vector<uint8_t>& out, uint32_t n) {
        // The offset is tested first so that the subtraction cannot go below zero. The whole range
        // must lie in the file before memory is taken for it, which bounds the buffer by the file
        // size however large a count in the data is.
        if (offset > file_size() || n > file_size() - offset) load_error_wrong_item(job);
        out.assign(n, 0);
        if (!n) return;
        // The position that comes back is compared with the full 64-bit offset. An offset of 4 GB
        // or more, cut short by the cast, therefore ends in the error and not in a read from
        // another place.
        if (uint32_t(file_seek(job.file, int32_t(offset))) != offset) load_error_wrong_item(job);
        const int r = file_read(job.file, out.data(), n);
        // A negative result is a failed read and aborts the load; a short one means the item is
        // not all there and counts as malformed.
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
    // Program databases.
    void open_reference();
    file_handle* open_database(const std::string& name);
    void open_msf(bool type_server);
    void read_stream(uint32_t number, std::vector<uint8_t>& out);
    int walk();
    void module_directory();
    void open_type_server(const std::string& name);
    void section_headers();
    void module_lines();
    // The Borland variant.
    void borland_names(const cv_dir_entry& e);
    const std::string& borland_name(uint32_t number);
    void lines_borland();
    void finish();
    void absolute_addresses();
};

// --- initialisation and signature ---------------------------------------------------------

void cv_step::initialise() {
    // Both run() and cv_open_program_database() test this flag, so the setup is done once
    // whichever of them starts the load.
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
    // The global module has to exist before any data is read: take() and walk() fall back to it
    // when a subsection or stream has no module of its own.
    s.global_module = symdb_add_global_module(st());
    s.current_module = s.global_module;
    // The file belongs to the frame, not to this reader's state, so one that is already open is
    // kept. cv_finish() closes it.
    if (job.settings.diag && !job.frame.diag_file) {
        job.frame.diag_file = file_open("diagcv.ksx", FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_TEXT);
        if (!job.frame.diag_file) load_abort(job);
    }
}

void cv_step::signature() {
    s.start = x.cv_position;
    std::vector<uint8_t> b;
    // Eight bytes are needed, four of signature and four of directory offset, and up to three more
    // because the signature may start that much later. What the file does not have is filled with
    // zeros.
    const uint32_t n = uint32_t(std::min<uint64_t>(11, file_size() > s.start ? file_size() - s.start : 0));
    read_at(s.start, b, n);
    b.resize(11, 0);
    // An 'N' at index 3, 2 or 1 means the data starts late by that many bytes. For 0 0 'N' 'B' '0'
    // '9' the start moves by 2. It has to be corrected here, because the directory and its entries
    // are placed relative to s.start.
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
    // These two signatures carry a reference to a program database and no directory.
    // open_reference() sets the next state itself, or finishes the load.
    if (version == 10 || version == 20) {
        open_reference();
        return;
    }
    directory(s.start + get_u32le(b.data() + 4));
}

void cv_step::directory(uint32_t at) {
    std::vector<uint8_t> h;
    if (s.version < 5) {
        // Below version 5 a 16-bit count is followed by 10-byte entries with a 16-bit size. From
        // version 5 on there is a 16-byte header, which states its own length and that of an
        // entry, and the entries have 12 bytes with a 32-bit size.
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
        // The product is tested in 64 bits before the 32-bit one in the read below is formed from
        // the same count.
        if (uint64_t(count) * 12 > file_size()) load_error_wrong_item(job);
        read_at(uint64_t(at) + 16, h, count * 12);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = h.data() + i * 12;
            s.directory.push_back({get_u16le(e), get_u16le(e + 2), s.start + get_u32le(e + 4), get_u32le(e + 8), false});
        }
    }
    uint32_t largest = 0;
    bool any = false;
    // Module number 0xFFFF means no module and must not size the table. The others index it
    // directly, so a largest number of 12 gives 13 slots, slot 0 included. A slot without a module
    // record keeps a null module.
    for (const cv_dir_entry& e : s.directory)
        if (e.module != 0xFFFF) {
            largest = std::max<uint32_t>(largest, e.module);
            any = true;
        }
    s.modules.assign(any ? size_t(largest) + 1 : 0, cv_module_entry{});
    // Subsections are read in file order, and equal positions keep their order in the directory.
    // The sort comes before prepass() because types_entry holds indices into the sorted directory.
    std::stable_sort(s.directory.begin(), s.directory.end(),
                     [](const cv_dir_entry& a, const cv_dir_entry& b) { return a.position < b.position; });
    if (s.borland) {
        // The name table first: module records and types refer to it.
        for (cv_dir_entry& e : s.directory)
            if (e.subsection == sst_borland_names) {
                borland_names(e);
                e.done = true;
                s.step = cv_prepass;
                return;
            }
    }
    // A module's only types that are a reference to a type server: the
    // types live in that program database.
    size_t types_count = 0, types_at = 0;
    for (size_t i = 0; i < s.directory.size(); ++i)
        if (s.directory[i].subsection == sst_types) {
            ++types_count;
            types_at = i;
        }
    // A reference is looked for just when a single types subsection exists, is not the first in
    // file order and has at most 255 bytes. Larger ones are taken as real types without being read
    // here.
    if (types_count == 1 && types_at != 0 && s.directory[types_at].size <= 255) {
        cv_dir_entry& e = s.directory[types_at];
        std::vector<uint8_t> t;
        read_at(e.position, t, e.size);
        // The cursor is soft, so a bad signature gives a warning and the directory is still
        // processed in the ordinary way.
        cv_cursor c{job, t.data(), t.size(), 0, true};
        const uint32_t sig = c.u32();
        if (c.bad || (sig != 1 && sig != 2)) {
            load_warn_wrong_item(job);
        } else if (t.size() >= 8 && get_u16le(t.data() + 6) == 0x0016) {
            e.done = true;
            if (e.module < s.modules.size()) s.modules[e.module].type_base = s.next_index + 1;
            // The type record starts behind the 4-byte signature with a length word, so its leaf
            // is at 6, as tested above. The name, with a length byte, starts at 16. This cursor is
            // a hard one: a cut-off name ends the load.
            cv_cursor n{job, t.data(), t.size(), 16};
            const std::string name = n.name(false);
            // The name is already copied out, so the executable can be closed. The handle is
            // cleared before the next open, so a failure there does not leave a closed file in the
            // job.
            file_close(job.file);
            job.file = nullptr;
            file_handle* h = open_database(name);
            if (h == file_none) load_abort(job);
            job.file = h;
            job.format_name = "EXE/PDB";
            s.pdb_mode = true;
            // The entries hold positions in the executable and mean nothing in the database. The
            // reference e points into the directory and must not be used from here on. open_msf()
            // sets the next state.
            s.directory.clear();
            s.modules.clear();
            open_msf(false);
            return;
        }
    }
    s.step = cv_prepass;
}

// --- program databases -------------------------------------------------------------------------

file_handle* cv_step::open_database(const std::string& name) {
    // The load's path options shape the name as they shape source file
    // names; the search applies the translation pairs and the search path.
    std::string translated = name;
    if (st().load.paths.active()) {
        std::string out;
        source_path_translate(out, st().load.paths, name);
        // An empty translation is not taken as a name; the stored one is then searched for. A
        // failure is returned as file_none, and the callers decide whether it ends the load.
        if (!out.empty()) translated = out;
    }
    return source_file_open_search(st(), translated, nullptr, FILE_READ);
}

void cv_step::open_reference() {
    // The path stored in the CodeView data, NUL-terminated.
    const uint32_t at = s.start + (s.version == 20 ? 24 : 16);
    const uint64_t left = at < file_size() ? file_size() - at : 0;
    std::vector<uint8_t> b;
    read_at(at, b, uint32_t(std::min<uint64_t>(left, reference_path_max)));
    // Without a NUL in the bytes read, the whole piece, at most reference_path_max characters, is
    // the path.
    const size_t end = size_t(std::find(b.begin(), b.end(), uint8_t(0)) - b.begin());
    const std::string stored(reinterpret_cast<const char*>(b.data()), end);
    // The default: the executable's own name with ".pdb".
    std::string beside = job.file_name;
    // The dot must come after the last slash to be an extension. "out.v2/prog.exe" becomes
    // "out.v2/prog.pdb", while "out.v2/prog" keeps its directory and gets ".pdb" appended.
    const size_t slash = beside.find_last_of("/\\");
    const size_t dot = beside.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) beside.resize(dot);
    beside += ".pdb";
    file_close(job.file);
    job.file = nullptr;
    file_handle* h = stored.empty() ? file_none : open_database(stored);
    if (h == file_none) {
        // Only a stored path that was not found leads on to the name beside the executable. Other
        // failures to open it abort the load, so they are not hidden by the second attempt.
        if (!stored.empty() && file_error_code() != FILE_ERR_NOT_FOUND) load_abort(job);
        h = open_database(beside);
        if (h == file_none) {
            // With no database at all the load still ends normally: a warning, then finish() sets
            // cv_done. job.file is null from then on.
            load_warn_file_error(job);
            finish();
            return;
        }
    }
    job.file = h;
    s.pdb_mode = true;
    // Progress is now measured against the database; read_stream() adds the bytes it reads to
    // source_position.
    job.source_total = file_size();
    open_msf(false);
}

// Opens the container in job.file: header, list of the directory's pages, the directory itself,
// then the size and pages of each stream. It is all built in a local value and moved into s.msf at
// the end, so a container that fails a check never becomes the current one. No stream is read
// here.
void cv_step::open_msf(bool type_server) {
    std::vector<uint8_t> h;
    cv_msf m;
    m.file = job.file;
    uint32_t directory_size = 0;
    std::vector<uint32_t> directory_pages;
    const uint64_t size = file_size();
    if (type_server) {
        // A type server's header is taken in the older layout as it is.
        read_at(0, h, uint32_t(std::min<uint64_t>(size, 60 + msf_page_list_bytes)));
        if (h.size() < 60) load_error_wrong_item(job);
        m.flavour = 1;
        m.page_size = get_u32le(h.data() + 44);
        directory_size = get_u32le(h.data() + 52);
        for (size_t at = 60; at + 2 <= h.size() && directory_pages.size() < msf_page_list_bytes / 2; at += 2)
            directory_pages.push_back(get_u16le(h.data() + at));
    } else {
        read_at(0, h, uint32_t(std::min<uint64_t>(size, 60)));
        // The signature text differs in length between the two layouts, so its closing mark is
        // searched for in the first 49 positions. The letter behind 0x1A decides: J for 16-bit
        // page numbers, D for 32-bit ones.
        size_t mark = 0;
        while (mark <= 48 && mark + 3 < h.size() &&
               !(h[mark] == 0x1A && ((h[mark + 1] == 'J' && h[mark + 2] == 'G') || (h[mark + 1] == 'D' && h[mark + 2] == 'S')) &&
                 h[mark + 3] == 0))
            ++mark;
        if (mark > 48 || mark + 3 >= h.size()) load_error_wrong_item(job);
        m.flavour = h[mark + 1] == 'J' ? 1 : 2;
        // The header fields start at the next multiple of four behind the 4-byte mark. A mark at
        // 40 gives 44, so the page size is at 44, the directory size at 52 and the page list at
        // 60, the same places the type server branch reads. A mark at 26 gives 32.
        const size_t f = (mark + 7) & ~size_t(3);
        std::vector<uint8_t> fields;
        read_at(f, fields, 28);
        m.page_size = get_u32le(fields.data());
        if (m.flavour == 1) {
            directory_size = get_u32le(fields.data() + 8);
            std::vector<uint8_t> list;
            const uint64_t from = f + 16;
            read_at(from, list, uint32_t(std::min<uint64_t>(msf_page_list_bytes, size > from ? size - from : 0)));
            for (size_t at = 0; at + 2 <= list.size(); at += 2) directory_pages.push_back(get_u16le(list.data() + at));
        } else {
            directory_size = get_u32le(fields.data() + 12);
            // The newer layout has one more step: the header names a page, and that page holds the
            // list of directory pages. The page size is needed to find it, hence the check ahead
            // of the common one below.
            const uint32_t list_page = get_u32le(fields.data() + 20);
            if (m.page_size == 0 || m.page_size > msf_page_size_max) load_error_wrong_item(job);
            std::vector<uint8_t> list;
            const uint64_t from = uint64_t(list_page) * m.page_size;
            read_at(from, list, uint32_t(std::min<uint64_t>(msf_page_list_bytes, m.page_size)));
            for (size_t at = 0; at + 4 <= list.size(); at += 4) directory_pages.push_back(get_u32le(list.data() + at));
        }
    }
    if (m.page_size == 0 || m.page_size > msf_page_size_max || directory_size > size) load_error_wrong_item(job);
    // Rounded up: 9000 bytes in pages of 4096 need 3 pages, and the last read takes the remaining
    // 808 bytes.
    const uint32_t page_count = (directory_size + m.page_size - 1) / m.page_size;
    // The list is read up to msf_page_list_bytes, which is 128 page numbers in the older layout
    // and 64 in the newer. A directory that needs more is refused.
    if (page_count > directory_pages.size()) load_error_wrong_item(job);
    std::vector<uint8_t> dir;
    dir.reserve(directory_size);
    std::vector<uint8_t> page;
    for (uint32_t i = 0; i < page_count; ++i) {
        const uint32_t n = std::min(m.page_size, directory_size - i * m.page_size);
        read_at(uint64_t(directory_pages[i]) * m.page_size, page, n);
        dir.insert(dir.end(), page.begin(), page.end());
    }
    cv_cursor c{job, dir.data(), dir.size()};
    const uint32_t count = c.u32();
    const uint32_t entry = m.flavour == 1 ? 8 : 4;
    // The count is checked against the bytes that are there before the table is sized by it. An
    // entry is a size, and in the older layout four more bytes that are passed over.
    if (uint64_t(count) * entry > c.left()) load_error_wrong_item(job);
    m.streams.resize(count);
    for (cv_stream& t : m.streams) {
        t.size = c.u32();
        if (m.flavour == 1) c.u32();
        // The size 0xFFFFFFFF marks a stream that does not exist. As 0 it gets no pages, and
        // walk() passes over it.
        if (t.size == 0xFFFFFFFFu) t.size = 0;
    }
    // The page numbers of all streams follow behind all the sizes, so a second pass is needed. One
    // page is added for a partly filled last one; a stream with more pages than the file can hold
    // is refused before its list is allocated.
    const uint64_t pages_in_file = size / m.page_size + 1;
    for (cv_stream& t : m.streams) {
        const uint32_t pages = uint32_t((uint64_t(t.size) + m.page_size - 1) / m.page_size);
        if (pages > pages_in_file) load_error_wrong_item(job);
        t.pages.resize(pages);
        for (uint32_t& p : t.pages) p = m.flavour == 1 ? c.u16() : c.u32();
    }
    m.cursor = 0;
    s.msf = std::move(m);
    // The executable's sections are the segments of the database's
    // addresses.
    if (!type_server && x.section_count && s.segments.empty()) {
        // Segment numbers start at 1 and slot 0 stays unused, as in x.sections. When the
        // executable gave no sections, the table is left to section_headers(), which fills it from
        // the database.
        s.segments.assign(x.sections.size(), cv_segment{});
        for (size_t i = 1; i < x.sections.size(); ++i) {
            s.segments[i].base = x.sections[i].load_address + x.dos_base_segment;
            s.segments[i].access_class = job.classes.neutral;
            s.segments[i].record = x.sections[i].record;
        }
    }
    s.step = cv_walk;
}

void cv_step::read_stream(uint32_t number, std::vector<uint8_t>& out) {
    // The number is not checked here; the caller must keep it below the stream count. Pages may
    // lie anywhere in the file, so they are read one by one, and the last one just as far as the
    // stream's size goes.
    const cv_stream& t = s.msf.streams[number];
    out.clear();
    out.reserve(t.size);
    std::vector<uint8_t> page;
    for (size_t i = 0; i < t.pages.size(); ++i) {
        const uint32_t n = uint32_t(std::min<uint64_t>(s.msf.page_size, uint64_t(t.size) - i * s.msf.page_size));
        read_at(uint64_t(t.pages[i]) * s.msf.page_size, page, n);
        out.insert(out.end(), page.begin(), page.end());
        job.source_position += n;
    }
}

void cv_step::open_type_server(const std::string& name) {
    // A type server's types are its own: one that names another (or
    // itself) is malformed.
    if (!s.outer.empty()) load_error_wrong_item(job);
    // The container is set aside with its file and its cursor, and walk() takes it back when the
    // type server's streams are done. The check above keeps this stack at one entry.
    s.outer.push_back(std::move(s.msf));
    s.msf = cv_msf{};
    file_handle* h = open_database(name);
    if (h == file_none) {
        // The outer file is closed by the frame.
        load_abort(job);
    }
    // open_msf() takes the file from the job and remembers it in the container, so the handle must
    // be in place before the call. The outer handle is not lost: it is in s.outer.
    job.file = h;
    open_msf(true);
}

void cv_step::module_directory() {
    // The stream has a 64-byte header and then several parts whose lengths stand at 24, 28, 32 and
    // 36 of that header. The first part holds the modules.
    cv_cursor c{job, s.stream.data(), s.stream.size()};
    c.skip(4);
    const uint32_t version = c.u32();
    c.pos = 20;
    const uint32_t globals = c.u32();
    const uint32_t info_size = c.u32(), part2 = c.u32(), part3 = c.u32(), part4 = c.u32();
    s.msf.global_stream = globals;
    const bool newer = version >= modules_layout_new;
    const size_t info_end = 64 + size_t(info_size);
    if (info_end > s.stream.size()) load_error_wrong_item(job);
    size_t at = 64;
    // A record's fixed part has 64 or 48 bytes, depending on the version, and two NUL-terminated
    // names follow it. The record cursor ends at info_end, so a name cannot run on into the next
    // part.
    while (at + (newer ? 64 : 48) <= info_end) {
        cv_cursor r{job, s.stream.data(), info_end, at};
        r.pos = at + 4;
        const uint32_t section = r.u16();
        r.pos = at + 8;
        const uint32_t offset = r.u32(), size = r.u32();
        r.pos = at + (newer ? 34 : 26);
        const uint32_t number = r.u16();
        const uint32_t symbol_size = r.u32(), line_size = r.u32();
        r.pos = at + (newer ? 64 : 48);
        const std::string name = r.name(true);
        r.name(true);   // the object file
        // Records are padded to a multiple of four: names that end at 149 put the next record at
        // 152. The step is taken before the continue below, as otherwise a module without a stream
        // would be read again for ever.
        at = (r.pos + 3) & ~size_t(3);
        if (number == 0 || number >= s.msf.streams.size()) continue;
        std::string base = source_path_basename(name);
        const size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot > 0) base.resize(dot);
        symdb_module* module = nullptr;
        // A module of this name adds no new record; its stream's symbols go to the global module.
        if (base == "global") {
            module = s.global_module;
        } else {
            symdb_module h{};
            h.kind = symk_module;
            // Bit 0x40 is what absolute_addresses() looks for when it decides whether a record's
            // start and end are moved.
            h.flags = 0x41;
            h.parent = st().build.current;
            // A module without code is written in two ways, all zeros or section 0xFFFF with size
            // 0xFFFFFFFF. Both become start 0xFFFFFFFF and end 0, the pair that
            // absolute_addresses() leaves where it is.
            const bool empty = (section == 0 && offset == 0 && size == 0) || (section == 0xFFFF && size == 0xFFFFFFFFu);
            h.start = empty ? 0xFFFFFFFFu : offset;
            h.end = empty ? 0 : offset + size - 1;
            // The offset alone does not say where the module lies. The section number travels in
            // the low half of the class until absolute_addresses() has used it and puts the
            // program's own value back.
            h.access_class = ((newer ? job.classes.program : job.classes.data) & 0xFFFF0000u) | section;
            if (base.empty()) base = "unnamed";
            module = symdb_add_module(st(), h, base.c_str(), int(base.size()));
        }
        // walk() reads streams in rising order and is now at number 3, so the marks set here take
        // effect for the module streams behind it.
        cv_stream& t = s.msf.streams[number];
        t.of_module = true;
        t.module = module;
        t.symbol_size = symbol_size;
        t.line_size = line_size;
    }
    // Behind the four parts: the section headers' stream or a type server.
    const uint64_t tail = uint64_t(info_end) + part2 + part3 + part4;
    if (tail >= s.stream.size()) return;
    cv_cursor t{job, s.stream.data(), s.stream.size(), size_t(tail)};
    const uint32_t first = t.u32();
    if (first == section_headers_mark) {
        t.pos = size_t(tail) + 35;
        s.msf.section_stream = t.u8();
        return;
    }
    const uint32_t second = t.u32();
    if (first != 0 || second != 0) load_error_wrong_item(job);
    t.pos = size_t(tail) + 16;
    t.name(true);
    t.name(true);
    t.pos = (t.pos + 3) & ~size_t(3);
    if (t.u32() != 0 || t.u32() != 0) load_error_wrong_item(job);
    t.skip(16);
    const std::string server = t.name(true);
    // This replaces s.msf, so walk() goes on with the type server's streams. The outer cursor
    // already stands at 4, so the module streams are read after the server's types.
    open_type_server(server);
}

void cv_step::section_headers() {
    // A section header has 40 bytes; a remainder at the end of the stream is ignored.
    const uint32_t count = uint32_t(s.stream.size() / 40);
    x.section_count = count;
    x.sections.assign(size_t(count) + 1, exe_section_info{});
    for (uint32_t i = 1; i <= count; ++i) {
        const uint8_t* h = s.stream.data() + size_t(i - 1) * 40;
        // The ninth byte stays 0, so a name that fills all eight places is still terminated.
        char name[9] = {};
        std::memcpy(name, h, 8);
        const uint32_t virtual_size = get_u32le(h + 8), rva = get_u32le(h + 12);
        const uint32_t characteristics = get_u32le(h + 36);
        exe_section_info& info = x.sections[i];
        info.load_address = rva;
        info.size = virtual_size;
        // A discardable section gets no record in the symbol data. Its slot keeps address and
        // size, because segment numbers in the symbols count it as well.
        if (characteristics & 0x02000000u) continue;
        uint8_t attributes = 0x20;
        // The bits for read, write and execute are turned into 1, 2 and 4 on top of 0x20.
        // Characteristics of 0x60000020, as for ordinary code, give 0x25.
        if (characteristics & 0x40000000u) attributes |= 0x01;
        if (characteristics & 0x80000000u) attributes |= 0x02;
        if (characteristics & 0x20000000u) attributes |= 0x04;
        info.executable = characteristics & 0x20000000u;
        info.record = exe_add_section(job, name, virtual_size, attributes, rva, 0, info.executable);
        if (info.record && !x.code_section) x.code_section = i;
    }
    // The segment bases below are copied from the section table after this call, so they are the
    // addresses the table holds then.
    exe_apply_reloc(job);
    s.segments.assign(size_t(count) + 1, cv_segment{});
    for (uint32_t i = 1; i <= count; ++i) {
        s.segments[i].base = x.sections[i].load_address;
        s.segments[i].access_class = job.classes.neutral;
        s.segments[i].record = x.sections[i].record;
    }
}

void cv_step::module_lines() {
    const std::vector<uint8_t>& d = s.line_part;
    // The cursor is soft here and in each file block: broken line data costs a warning and the
    // rest of this module's lines, while the load goes on.
    cv_cursor c{job, d.data(), d.size(), 0, true};
    const uint32_t files = c.u16(), segments = c.u16();
    // A module with no line part at all ends here without a warning.
    if (c.bad) return;
    if (segments != 1) {
        load_warn_wrong_item(job);
        return;
    }
    std::vector<uint32_t> bases(files);
    for (uint32_t& b : bases) b = c.u32();
    const uint32_t start = c.u32(), end = c.u32();
    const uint32_t seg = c.u16();
    if (c.bad) {
        load_warn_wrong_item(job);
        return;
    }
    const uint32_t code_class = (job.classes.program & 0xFFFF0000u) | seg;
    // The line data states the module's range, and it replaces the one from the module directory.
    // The global module stands for the whole program and is left alone.
    if (s.current_module && s.current_module != s.global_module) {
        s.current_module->start = start;
        s.current_module->end = end;
        s.current_module->access_class = code_class;
    }
    for (uint32_t f = 0; f < files; ++f) {
        // The start of the file block is taken from the data unchecked; need() refuses the first
        // read if it lies beyond the end.
        cv_cursor fc{job, d.data(), d.size(), bases[f], true};
        const uint32_t tables = fc.u16();
        fc.u16();
        // The tables' offsets and address ranges are stepped over. The tables follow the name one
        // after another, so they are read in sequence.
        fc.skip(size_t(tables) * 4 + size_t(tables) * 8);
        const std::string name = fc.name(s.msf.flavour == 2);
        fc.pos = (fc.pos + 3) & ~size_t(3);
        if (fc.bad) {
            load_warn_wrong_item(job);
            return;
        }
        symdb_source_file* file = source_file(name);
        file->access_class = code_class;
        for (uint32_t t = 0; t < tables; ++t) {
            const uint32_t table_seg = fc.u16(), pairs = fc.u16();
            if (fc.bad || pairs > pairs_max) {
                load_warn_wrong_item(job);
                return;
            }
            // All offsets of a table come first and all line numbers after them, so the offsets
            // have to be held until their lines are read.
            std::vector<uint32_t> offsets(pairs);
            for (uint32_t& o : offsets) o = fc.u32();
            for (uint32_t i = 0; i < pairs; ++i) {
                const uint32_t line = fc.u16();
                if (fc.bad) break;
                file->access_class = (job.classes.program & 0xFFFF0000u) | table_seg;
                add_line(file, offsets[i], int32_t(line), false);
            }
            // Line numbers have two bytes, so an odd count needs padding: 3 pairs take 4 + 12 + 6
            // = 22 bytes and the next table starts at 24.
            fc.pos = (fc.pos + 3) & ~size_t(3);
            if (fc.bad) {
                load_warn_wrong_item(job);
                return;
            }
        }
    }
}

// Goes through the streams until one needs a reader with a state of its own, and returns 1 with
// that state set. Small streams are handled inside the loop. It returns 0 when the last stream of
// the outermost database is done and finish() has run.
int cv_step::walk() {
    for (;;) {
        if (s.msf.cursor >= s.msf.streams.size()) {
            if (s.outer.empty()) {
                finish();
                return 0;
            }
            // The type server is done: back to the database that named it.
            if (job.file && job.file != s.outer.back().file) file_close(job.file);
            s.msf = std::move(s.outer.back());
            s.outer.pop_back();
            job.file = s.msf.file;
            continue;
        }
        const uint32_t number = s.msf.cursor++;
        if (number < 2) continue;
        const cv_stream& t = s.msf.streams[number];
        // The numbers of the global stream and the section stream, and the module marks, come from
        // stream 3, which is why the rising order matters. Section headers are read from the
        // database just when the executable gave no sections.
        const bool wanted = number == 2 || number == 3 || number == s.msf.global_stream ||
                            (number == s.msf.section_stream && x.section_count == 0) || t.of_module;
        if (!wanted || t.size == 0) continue;
        read_stream(number, s.stream);
        s.stream_number = number;
        if (number == 2) {
            cv_cursor c{job, s.stream.data(), s.stream.size(), 0, true};
            const uint32_t version = c.u32(), header = c.u32();
            // An unknown version of the type stream drops the types with a warning; symbols and
            // lines are still read.
            if (c.bad || (version != types_version_new && version != types_version_old)) {
                load_warn_wrong_item(job);
                continue;
            }
            if (header > s.stream.size()) load_error_wrong_item(job);
            s.data.assign(s.stream.begin() + header, s.stream.end());
            s.pos = 0;
            s.type_offset = 0;
            s.stream_type_offset = 0;
            s.step = cv_stream_types;
            return 1;
        }
        if (number == 3) {
            module_directory();
            // The call may have made a type server the current container, so the stream number and
            // t no longer belong to s.msf and the loop must start over.
            continue;
        }
        if (number == s.msf.global_stream) {
            s.data = s.stream;
            s.pos = 0;
            s.type_offset = 0;
            s.current_module = s.global_module;
            s.step = cv_stream_globals;
            return 1;
        }
        if (number == s.msf.section_stream) {
            section_headers();
            continue;
        }
        // A module's stream: its symbols, then its lines.
        s.current_module = t.module ? t.module : s.global_module;
        // Symbols come first and the lines directly behind them, and both ends are cut to the
        // stream. With 600 bytes of symbols and 500 of lines in a stream of 1000, the lines are
        // bytes 600 to 999.
        const uint32_t symbols_end = uint32_t(std::min<uint64_t>(t.symbol_size, s.stream.size()));
        const uint32_t lines_end = uint32_t(std::min<uint64_t>(uint64_t(symbols_end) + t.line_size, s.stream.size()));
        s.line_part.assign(s.stream.begin() + symbols_end, s.stream.begin() + lines_end);
        const uint32_t signature = s.stream.size() >= 4 ? get_u32le(s.stream.data()) : 0;
        s.type_offset = 0;
        // Symbols with another signature are left out, but the module's lines are still read.
        if ((signature == 2 || signature == 4) && symbols_end > 4) {
            s.data.assign(s.stream.begin() + 4, s.stream.begin() + symbols_end);
            s.pos = 0;
            // The scope stack starts with the program at the bottom and the module above it, so
            // names outside a function belong to the module.
            s.scopes.assign(1, cv_scope{st().build.current, 0});
            s.scopes.push_back({s.current_module, 0});
            s.current_function = nullptr;
            s.step = cv_stream_symbols;
            return 1;
        }
        s.step = cv_stream_lines;
        return 1;
    }
}

// --- the Borland variant -----------------------------------------------------------------------

void cv_step::borland_names(const cv_dir_entry& e) {
    std::vector<uint8_t> d;
    read_at(e.position, d, e.size);
    cv_cursor c{job, d.data(), d.size()};
    const uint32_t count = c.u32();
    // Each name takes at least its length byte, so a count above the size is false. The test comes
    // before memory is reserved for that many names.
    if (count > d.size()) load_error_wrong_item(job);
    s.names.clear();
    s.names.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        s.names.push_back(c.name(false));
        // One more byte follows the text and is not part of its length.
        c.u8();
    }
    // A further name behind the count.
    if (c.left() >= 2 && d[c.pos] != 0) load_error_wrong_item(job);
}

const std::string& cv_step::borland_name(uint32_t number) {
    // Numbers count from 1. The result refers into s.names, so it must be copied if the table may
    // change. lines_borland() makes the same test itself, because there a bad number deserves a
    // warning and not the end of the load.
    if (number == 0 || number > s.names.size()) load_error_wrong_item(job);
    return s.names[number - 1];
}

void cv_step::lines_borland() {
    cv_cursor c{job, s.data.data(), s.data.size(), 0, true};
    const uint32_t files = c.u16(), segments = c.u16();
    const uint32_t first = c.u32();
    if (c.bad || segments != 1) {
        load_warn_wrong_item(job);
        s.data.clear();
        return;
    }
    cv_cursor fc{job, s.data.data(), s.data.size(), first, true};
    fc.skip(2);
    const uint32_t number = fc.u32(), table = fc.u32();
    if (fc.bad || number == 0 || number > s.names.size()) {
        load_warn_wrong_item(job);
        s.data.clear();
        return;
    }
    symdb_source_file* file = source_file(s.names[number - 1]);
    cv_cursor lc{job, s.data.data(), s.data.size(), table, true};
    const bool merge = !x.options.puzzled;
    for (uint32_t t = 0; t < files; ++t) {
        const uint32_t seg = lc.u16(), pairs = lc.u16();
        if (lc.bad || pairs > pairs_max) {
            load_warn_wrong_item(job);
            break;
        }
        std::vector<uint32_t> offsets(pairs);
        for (uint32_t& o : offsets) o = lc.u32();
        for (uint32_t i = 0; i < pairs; ++i) {
            const uint32_t line = lc.u16();
            if (lc.bad) break;
            if (line == 0) continue;
            file->access_class = (job.classes.program & 0xFFFF0000u) | seg;
            add_line(file, offsets[i], int32_t(line), merge);
        }
        if (lc.bad) {
            load_warn_wrong_item(job);
            break;
        }
    }
    s.data.clear();
}

// --- modules -------------------------------------------------------------------------------------

void cv_step::module_record(const cv_dir_entry& e, bool cv3) {
    std::vector<uint8_t> d;
    read_at(e.position, d, e.size);
    cv_cursor c{job, d.data(), d.size()};
    symdb_module h{};
    h.kind = symk_module;
    h.flags = 0x41;
    h.parent = st().build.current;   // the program: source files find their program through it
    h.access_class = job.classes.program;
    std::string name;
    if (cv3) {
        const uint32_t seg = c.u16(), off = c.u16(), size = c.u16();
        c.skip(6);
        // In this layout addresses are packed with the segment in the high half. Segment 2, offset
        // 0x10 and size 0x100 give 0x20010 to 0x2010F; absolute_addresses() takes them apart
        // again.
        h.start = seg * 65536u + off;
        h.end = h.start + size - 1;
        name = c.name(false);
    } else {
        c.skip(4);
        const uint32_t segments = c.u16();
        const uint8_t s0 = c.u8(), s1 = c.u8();
        // A record in another style adds no module. Its slot stays null, and take() gives its
        // subsections to the global module.
        if (s0 != 'C' || s1 != 'V') return;
        if (s.borland) {
            // The module's name is a number in the name table.
            const size_t at = c.pos;
            name = borland_name(c.u32());
            c.pos = at + 20;
        }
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
                // An all-zero first piece means no code, so the range keeps its empty form of
                // 0xFFFFFFFF and 0.
                if (seg == 0 && offset == 0 && size == 0) continue;
                h.start = start;
                h.end = start + size - 1;
                h.access_class = access_class;
            } else if (seg == first_segment && start < h.start) {
                h.start = start;
                h.end = start + size - 1;
            }
        }
        if (!s.borland) name = c.name(false);
    }
    if (name.empty()) name = "unnamed";
    // "obj\main.obj" becomes "main". A name that starts with its last dot, as ".obj", is kept
    // whole, and one that ends in a slash is left empty here, hence the second test for an empty
    // name.
    const size_t slash = name.find_last_of("/\\:");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    if (name.empty()) name = "unnamed";
    symdb_module* m = symdb_add_module(st(), h, name.c_str(), int(name.size()));
    if (e.module < s.modules.size()) s.modules[e.module].module = m;
}

void cv_step::prepass() {
    // All module records are made before any other subsection is read, because a module's symbols
    // may lie ahead of its record in the file.
    for (size_t i = 0; i < s.directory.size(); ++i) {
        const cv_dir_entry& e = s.directory[i];
        if (e.subsection == sst_modules3) module_record(e, true);
        else if (e.subsection == sst_module) module_record(e, false);
    }
    for (size_t i = 0; i < s.directory.size(); ++i) {
        const cv_dir_entry& e = s.directory[i];
        // The index is stored plus one, so that 0 can mean that the module has no types. The
        // directory must keep its order from here on.
        if ((e.subsection == sst_types || e.subsection == sst_types3) && e.module < s.modules.size())
            s.modules[e.module].types_entry = uint32_t(i + 1);
    }
    s.cursor = 0;
    s.step = cv_dispatch;
}

// --- dispatch --------------------------------------------------------------------------------------

void cv_step::take(cv_dir_entry& e) {
    // Marked before it is read, so a subsection is taken once even if its content is then refused.
    // The bytes go to s.data, which the readers share; one subsection must be finished before the
    // next is taken.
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
    // Global types and the segment map go first wherever they lie in the file, since symbols refer
    // to both. A return for the global types leaves the flag unset, so the next call scans again
    // and the done marks pass over what was read.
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
            // From version 9 on the type offsets count from the first byte behind this table,
            // which for 100 types is 8 + 400 = 408. In older versions and in the Borland variant
            // they count from the start of the subsection.
            s.global_base = s.version >= 9 && !s.borland ? uint32_t(c.pos) : 0;
            s.global_index = 0;
            s.type_offset = 0;
            s.step = s.borland ? cv_borland_types : cv_global_types;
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
        // The base is stored plus one so that 0 can mean that the module's types have not been
        // read.
        if (s.current_module_index < s.modules.size())
            s.modules[s.current_module_index].type_base = s.next_index + 1;
        // A module numbers its own types from 4096. With next_index at 10, type 4096 becomes 4096
        // + 10 - 4095 = 11. The formula for the module's symbols below must give the same offset,
        // or they would point at the wrong types.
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
            // The symbols stay unmarked while their types are read, so a later call comes back to
            // them. If the types were refused they count as done all the same, and the symbols
            // then go ahead without a base.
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
            // The soft cursor lets a subsection with an unknown signature be dropped with a
            // warning; the state is still cv_dispatch, so the next call takes the next one.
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
            s.step = s.borland && e.subsection == sst_align_sym ? cv_borland_symbols : cv_symbols_state;
            return 1;
        }
        case sst_global_pub:
        case sst_global_sym: {
            cv_cursor c{job, s.data.data(), s.data.size()};
            c.skip(4);
            const uint32_t symbols = c.u32();
            // The header has 16 bytes, or 32 for Borland's global symbols.
            c.skip(s.borland && e.subsection == sst_global_sym ? 24 : 8);
            if (symbols > c.left()) load_error_wrong_item(job);
            // The tables behind the symbols are cut off, so the reader can run to the end of
            // s.data without taking them for records.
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
                s.step = s.borland ? cv_borland_symbols : cv_symbols_state;
            }
            return 1;
        }
        case sst_public3: s.step = cv_publics3; return 1;
        case sst_src_module:
            if (s.borland) lines_borland();
            else lines_src_module();
            return 1;
        case sst_src_ln_seg: lines_src_ln_seg(false, true); return 1;
        case sst_src_lines:
        // Before version 2 the line data has no segment field, and the module's own segment is
        // used.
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
    // An entry has 20 bytes. The table gets one slot more than there are entries, since segment
    // numbers start at 1.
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
            // In a 16-bit image flag 0x100 makes the frame a section number to be looked up.
            // Without the flag it is a segment value and goes into the high half: frame 3 gives
            // 0x30000.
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
        // When the image describes its own sections, no second set is made. An empty segment is
        // left out because its end would lie below its start.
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
    // Segments refer to their names by 16-bit offsets. Segments without a record have nothing to
    // name and are passed over below; the records exist by now because dispatch() reads the map
    // first.
    if (s.data.size() > 65536) load_error_wrong_item(job);
    for (cv_segment& g : s.segments) {
        if (!g.record || g.name_offset >= s.data.size()) continue;
        const char* n = reinterpret_cast<const char*>(s.data.data() + g.name_offset);
        // The length is bounded by the end of the data, so a last name without its NUL is taken as
        // far as it goes. The copy is needed because the record outlives s.data.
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
    // The full path is stored with forward slashes, so spellings that differ just in the kind of
    // slash give the same text. It is cut to what symdb_path_max allows, with room for the
    // terminator.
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
        // An end one below the start marks a range that is still empty.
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
        // Files after the first are the included ones, and they are read just when the setting
        // asks for them.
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
                // A 16-bit address carries its segment in the high half: segment 3, offset 0x40
                // gives 0x30040. In a 32-bit image the offset stands alone and the segment number
                // goes into the file's class, where absolute_addresses() finds it.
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
    // A module's start has its segment in the high half, which serves when the data has no segment
    // field.
    if (s.current_module) module_segment = s.current_module->start >> 16;
    int files = 0;
    // The file blocks follow one another without a count, so reading goes on until the data is
    // used up.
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
        // Records with this bit have their own addresses. For a 16-bit image the segment is in the
        // high half of the start: with 0x20010 and segment 2 based at 0x10500, the start becomes
        // 0x10510 and the end moves by the same amount. A start with the top bit set, as in an
        // empty module, is left alone.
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
            // The segment number in the low half has now been used and is overwritten. The pass
            // must therefore run once, after all reading; a second run would move the addresses
            // again with the wrong segment.
            h->access_class = (h->access_class & 0xFFFF0000u) | program_low;
            // A block's shift is carried on to the records behind it in the list, whose location
            // range is given in the block's terms. This relies on a block standing ahead of its
            // symbols; each list starts again at 0.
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
            // Unsigned arithmetic wraps, so adding d also moves an address down. An unknown
            // segment gives a shift of 0.
            d = base + (l->start & 0xFFFF) - l->start;
        } else if (l->file) {
            const uint32_t seg = l->file->access_class & 0xFFFF;
            if (seg != 0xFFFF && seg < s.segments.size()) d = s.segments[seg].base;
        }
        l->start += d;
        l->end += d;
        l->own_end += d;
    }
    // Done after the lines, because in a 32-bit image a line finds its segment through the class
    // of its file.
    for (symdb_source_file* f = p->sources.head; f; f = static_cast<symdb_source_file*>(f->next))
        f->access_class = (f->access_class & 0xFFFF0000u) | program_low;
}

void cv_step::finish() {
    // Types are completed first because the sizes below depend on them. The variables' ends are
    // set before the addresses are made absolute, which is sound because start and end are then
    // moved by the same amount.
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
    // With this option the tables that could have been merged were added pair by pair as they
    // came, so they are put in order here.
    if (x.options.puzzled) symdb_sort_lines(st(), 0);
    s.step = cv_done;
}

int cv_step::run() {
    // Runs steps until the load is done, which returns 0, or the time is up, which returns 1 to
    // ask for another call. A reader that returns nonzero has more to do: its state is kept and it
    // is called again in the next slice. At least one step is made even if the deadline has
    // passed.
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
        case cv_borland_types:
            r = cv_read_borland_types(job, deadline);
            if (!r) {
                s.global_offsets.clear();
                s.step = cv_dispatch;
            }
            break;
        case cv_borland_symbols:
            r = cv_read_borland_symbols(job, deadline);
            if (!r) s.step = cv_dispatch;
            break;
        case cv_walk:
            if (!walk()) return 0;
            break;
        case cv_stream_types:
            r = cv_read_types(job, false, deadline);
            if (!r) s.step = cv_walk;
            break;
        case cv_stream_symbols:
            r = cv_read_symbols(job, deadline);
            if (!r) s.step = cv_stream_lines;
            break;
        case cv_stream_lines:
            module_lines();
            s.line_part.clear();
            s.step = cv_walk;
            break;
        case cv_stream_globals:
            r = cv_read_publics(job, deadline);
            if (!r) s.step = cv_walk;
            break;
        case cv_done: return 0;
        default: load_error_wrong_item(job);
        }
        // Tested before the deadline, since signature() can finish the load too when no database
        // is found; a late clock must not turn that into another call.
        if (s.step == cv_done) return 0;
        if (r || past_deadline()) return 1;
    }
}

}  // namespace

std::string cv_format_name(const uint8_t* b, bool image32, int* version) {
    int v;
    bool borland = false;
    // RS counts as version 20. Otherwise the two digits are the version, so NB09 gives 9, and a
    // first letter of F marks the Borland variant. For anything else the result is empty and
    // *version is not written.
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
    // Versions 10 and 20 are tested first, so the limit of 10 below in fact covers 5 to 9. In a
    // 32-bit image NB09 is "EXE32/CV4", FB09 is "EXE32/BC5" and NB11 is "EXE32/CV5".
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
    cv_step r{job, job.exe, job.exe.cv, job.frame.clock_ms() + job.time_slice_ms};
    // For a database that is loaded by itself the signature step is left out: the setup is done
    // here, and open_msf() sets cv_walk, where run() begins. Later slices can go through
    // cv_read_step(), as the state is in the job.
    if (!job.exe.cv.initialised) r.initialise();
    job.exe.cv.pdb_mode = true;
    job.exe.cv.version = 20;
    job.source_total = file_get_size64(job.file);
    r.open_msf(false);
    return r.run();
}

void cv_finish(load_job& job) {
    cv_state& s = job.exe.cv;
    if (job.frame.diag_file) {
        file_close(job.frame.diag_file);
        job.frame.diag_file = nullptr;
    }
    // The larger buffers are shrunk as well as cleared, because clear() alone keeps their memory.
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
    s.stream.clear();
    s.stream.shrink_to_fit();
    s.line_part.clear();
    s.names.clear();
    s.msf = cv_msf{};
    // A type server's file when the load ended inside it.
    for (cv_msf& m : s.outer)
        if (m.file && job.file != m.file) {
            // The type server's file is closed and the outer database's handle goes back to the
            // job, so the job is left with one open file, as after a load that ran to its end.
            if (job.file) file_close(job.file);
            job.file = m.file;
        }
    s.outer.clear();
}

}  // namespace ksx
