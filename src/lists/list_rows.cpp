// Rows of a code list: chunked reads with the validity mask, decoding,
// the column layout, the backward search and the margins.
#include "lists/list_rows.h"

#include <algorithm>
#include <cstring>

#include "disasm/dis_ccomp.h"
#include "disasm/dis_frame.h"
#include "disasm/vm_decode.h"

namespace ksx {

namespace {

// One chunk of target memory with its validity mask.
struct code_chunk {
    uint32_t base = 0;
    int size = 0;
    uint8_t data[list_chunk_max + 6] = {};
    uint8_t status[list_chunk_max + 6] = {};

    bool covers(uint32_t a, int n) const {
        return size > 0 && a >= base && uint64_t(a) + uint64_t(n) <= uint64_t(base) + uint64_t(size);
    }
    // Readable bytes from an offset on, up to the end of the chunk.
    int readable_from(int off) const {
        int n = 0;
        while (off + n < size && status[off + n]) ++n;
        return n;
    }
};

int round_up4(int n) { return (n + 3) & ~3; }

// Reads a chunk that starts at the word holding a; size is capped at the
// chunk maximum and rounded up to a multiple of 4.
int read_chunk(const list_memory& mem, code_chunk& c, uint32_t a, uint32_t access_class, int size) {
    const uint32_t base = a & ~3u;
    size = round_up4(std::min(size, list_chunk_max));
    // Never past the end of the address space.
    if (uint64_t(base) + uint64_t(size) > 0x100000000ull) size = int(0x100000000ull - base);
    const int rc = mem.read_with_status(mem.context, {base, access_class}, size, c.data, c.status);
    if (rc != 1) return rc;
    c.base = base;
    c.size = size;
    return 1;
}

void pad_to(std::string& s, size_t column) {
    if (s.size() < column) s.append(column - s.size(), ' ');
}

const char hex_digits[] = "0123456789ABCDEF";

// Code bytes, label and the instruction in the window's layout.
std::string row_text(const list_memory& mem, const list_columns& cols, bool absolute, const code_chunk& c, int off,
                     const list_row& row, const char* plain, const char* symbolic, int mnemonic_field) {
    std::string s;
    const int shown = std::max(0, (cols.code - 1) / 2);
    for (int i = 0; i < std::min(shown, row.length); ++i) {
        const int k = off + i;
        if (k < c.size && c.status[k]) {
            s += hex_digits[c.data[k] >> 4];
            s += hex_digits[c.data[k] & 15];
        } else {
            s += "??";
        }
    }
    if (row.length > shown && shown > 0) s += list_continuation_mark;
    pad_to(s, size_t(cols.code));
    const size_t label_start = s.size();
    if (cols.label > 0) {
        char label[256];
        const int n = mem.label_at(mem.context, label, {row.address, row.access_class}, std::min(cols.label, int(sizeof label)));
        if (n > 0) s.append(label, size_t(std::min(n, cols.label)));
    }
    pad_to(s, label_start + size_t(cols.label));
    const size_t insn_start = s.size();
    const size_t plain_len = std::strlen(plain);
    const size_t comment_column = insn_start + std::max(size_t(cols.mnemo), plain_len);
    if (absolute || !*symbolic) {
        s += plain;
        if (absolute && *symbolic) {
            pad_to(s, comment_column);
            s += "; ";
            s += symbolic;
        }
    } else {
        // sYmbol: the mnemonic field, the symbolic operands, and the plain
        // operands as the comment.
        s.append(plain, std::min(plain_len, size_t(mnemonic_field)));
        pad_to(s, insn_start + size_t(mnemonic_field));
        s += symbolic;
        std::string operands = plain_len > size_t(mnemonic_field) ? plain + mnemonic_field : "";
        operands.erase(0, operands.find_first_not_of(' '));  // all of it when only blanks
        pad_to(s, std::max(comment_column, s.size() + 1));
        s += "; ";
        s += operands;
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

int step_of(const dis_state& dis, bool second_family) { return second_family ? 1 : dis_step_unit(dis); }

// Decodes the row at a inside the chunk: length and texts. Returns the
// readable bytes the decode had.
int decode_row(dis_state& dis, const code_chunk& c, uint32_t a, uint32_t access_class, bool second_family,
               int width, int flags, char* plain, char* symbolic, int text_size, int& length) {
    const int off = int(a - c.base);
    const int avail = c.readable_from(off);
    std::span<const uint8_t> code(c.data + off, size_t(avail));
    std::span<char> p(plain, size_t(text_size)), s(symbolic, size_t(text_size));
    if (second_family)
        vm_decode_instruction(dis, {a, access_class | dis_class_second_family}, code, p, s, &length, width, flags);
    else
        dis_decode_instruction(dis, {a, access_class}, code, p, s, &length, width, flags);
    if (length < 1) length = 1;
    return avail;
}

// The rows of compressed code: the blocks translated from the start, one
// row per instruction with its word as the code bytes, a gap row where
// stream bits hold no instruction. A failed translation is the refresh's
// error (the decompression error).
int compressed_rows(dis_state& dis, const list_memory& mem, const list_columns& cols, bool absolute,
                    const list_view& view, std::vector<list_text_row>& out) {
    const uint32_t cls = view.start.access_class;
    const int width = cols.mnemo + cols.comment;
    std::vector<list_text_row> rows;
    uint32_t a = view.start.offset;
    char plain[512], symbolic[512];
    while (int(rows.size()) < view.rows) {
        const uint32_t words = uint32_t(std::min(view.rows - int(rows.size()) + 4, list_ccomp_block_words));
        const int rc = dis_fetch_code_cached(dis.ccomp, {a, cls}, words);
        if (rc != 1) {
            if (rows.empty()) return rc;
            break;
        }
        const std::vector<ccomp_entry> table = dis.ccomp.table;
        const uint32_t end = dis.ccomp.end;
        for (size_t i = 0; i + 1 < table.size() && int(rows.size()) < view.rows; ++i) {
            const ccomp_entry& e = table[i];
            // A block translated on from the end of the last one may begin
            // with a row already shown.
            if (!rows.empty() && e.address <= rows.back().row.address) continue;
            if (view.has_end && e.address > view.end) {
                out = std::move(rows);
                return 1;
            }
            list_text_row r;
            r.row.address = e.address;
            r.row.access_class = cls;
            r.row.length = int(std::max<uint32_t>(table[i + 1].address - e.address, 1));
            code_chunk c;
            c.size = 4;
            for (int k = 0; k < 4; ++k) {
                c.data[k] = uint8_t(e.word >> (24 - 8 * k));
                c.status[k] = 1;
            }
            list_row shown = r.row;
            shown.length = 4;
            if (!e.word) {
                r.text = row_text(mem, cols, absolute, c, 0, shown, list_gap_text, "", dis_operand_column);
            } else {
                int length = 0;
                dis_decode_instruction(dis, {e.alternate, cls}, std::span<const uint8_t>(c.data, 4),
                                       std::span<char>(plain), std::span<char>(symbolic), &length, width, 0);
                r.text = row_text(mem, cols, absolute, c, 0, shown, plain, symbolic, dis_operand_column);
            }
            rows.push_back(std::move(r));
        }
        if (end <= a) break;
        a = end;
    }
    out = std::move(rows);
    return 1;
}

// The rows above a position in compressed code: from the block start the
// frame finds, translated forward up to the position.
std::vector<uint32_t> compressed_rows_above(dis_state& dis, dis_address position, int count, uint32_t lower_limit) {
    std::vector<uint32_t> table;
    // The search starts 16 rows further back than asked, so that the
    // translation is in step well before the rows wanted (from a start just
    // before the position a false start may reach it too); one that finds
    // no start before the position looks further back still.
    ccomp_address start{position.offset, position.access_class};
    for (uint32_t rows = uint32_t(std::max(count, 1)) + 16; rows <= 256; rows = 2 * rows + 8) {
        start = {position.offset, position.access_class};
        if (ccomp_find_block_start(dis.ccomp, &start, rows) != 1) return table;
        if (start.offset < position.offset) break;
    }
    uint32_t a = std::max(start.offset, lower_limit);
    for (int steps = 0; a < position.offset && steps < list_back_steps;) {
        const int32_t distance = dis_page_distance(dis.ccomp, a, position.offset);
        const uint32_t words = uint32_t(std::clamp<int32_t>(distance + 4, 1, list_ccomp_block_words));
        if (dis_fetch_code_cached(dis.ccomp, {a, position.access_class}, words) != 1) break;
        const std::vector<ccomp_entry> got = dis.ccomp.table;
        for (size_t i = 0; i + 1 < got.size() && got[i].address < position.offset; ++i, ++steps) {
            if (int(table.size()) == list_back_table) table.erase(table.begin(), table.begin() + 249);
            table.push_back(got[i].address);
        }
        if (dis.ccomp.end <= a) break;
        a = dis.ccomp.end;
        if (got.size() > 1 && got[got.size() - 2].address >= position.offset) break;
    }
    if (int(table.size()) > count) table.erase(table.begin(), table.end() - count);
    return table;
}

}  // namespace

list_columns list_columns_from(const dis_setup& s) {
    list_columns c;
    c.code = 2 * s.field[dsf_code] + 2;
    c.label = s.field[dsf_label];
    c.mnemo = s.field[dsf_mnemo];
    c.comment = s.field[dsf_comment] + 2;
    return c;
}

int list_build_code_rows(dis_state& dis, const list_memory& mem, const list_columns& cols, bool absolute,
                         const list_view& view, std::vector<list_text_row>& out) {
    if (!view.second_family && dis_ccomp_active(dis, view.start)) return compressed_rows(dis, mem, cols, absolute, view, out);
    const int unit = step_of(dis, view.second_family);
    const uint32_t cls = view.start.access_class;
    uint32_t a = view.start.offset - view.start.offset % uint32_t(unit);
    const int want_first = view.second_family ? 8 : 4;
    code_chunk c;
    int rc = read_chunk(mem, c, a, cls, std::max(32, 2 * view.rows + 8));
    if (rc != 1) return rc;

    std::vector<list_text_row> rows;
    const int width = cols.mnemo + cols.comment;
    const int mnemonic_field = view.second_family ? 19 : dis_operand_column;
    char plain[512], symbolic[512];
    for (int i = 0; i < view.rows; ++i) {
        if (view.has_end && a > view.end) break;
        // A row that passes the chunk starts the next one.
        if (!c.covers(a, want_first)) {
            rc = read_chunk(mem, c, a, cls, std::max(4 * (view.rows - i) + 8, want_first + 4));
            if (rc != 1) return rc;
        }
        list_text_row r;
        r.row.address = a;
        r.row.access_class = cls;
        const int off = int(a - c.base);
        if (!c.status[off]) {
            r.row.length = unit;
            r.text = std::string(size_t(cols.code + cols.label), ' ') + list_unreadable_text;
        } else {
            int length = 0;
            int avail = decode_row(dis, c, a, cls, view.second_family, width, 0, plain, symbolic, int(sizeof plain),
                                   length);
            // An instruction longer than what is left of the chunk (a switch):
            // read again from this row, as far as it needs.
            const int needed = dis.result.needed;
            if (needed > avail && off + avail == c.size && needed <= list_chunk_max - 4) {
                rc = read_chunk(mem, c, a, cls, std::max(needed + 4, 4 * (view.rows - i) + 8));
                if (rc != 1) return rc;
                avail = decode_row(dis, c, a, cls, view.second_family, width, 0, plain, symbolic,
                                   int(sizeof plain), length);
            }
            r.row.length = length;
            // A source line or the tracked address inside the instruction
            // cuts the row there.
            uint32_t cut = 0;
            if (mem.line_inside) cut = mem.line_inside(mem.context, {a, cls}, length);
            if (view.has_tracked && view.tracked > a && view.tracked - a < uint32_t(length) &&
                (cut <= a || view.tracked < cut))
                cut = view.tracked;
            if (cut > a && cut - a < uint32_t(length)) {
                r.row.length = int(cut - a);
                std::strcpy(plain, list_cut_text);
                symbolic[0] = 0;
            }
            r.text = row_text(mem, cols, absolute, c, int(a - c.base), r.row, plain, symbolic, mnemonic_field);
        }
        const uint32_t next = a + uint32_t(r.row.length);
        rows.push_back(std::move(r));
        if (next < a) break;  // the end of the address space
        a = next;
    }
    out = std::move(rows);
    return 1;
}

std::vector<uint32_t> list_rows_above(dis_state& dis, const list_memory& mem, dis_address position, int count,
                                      uint32_t lower_limit, bool second_family, int* steps_out) {
    std::vector<uint32_t> table;
    if (steps_out) *steps_out = 0;
    if (!second_family && dis_ccomp_active(dis, position)) return compressed_rows_above(dis, position, count, lower_limit);
    const int unit = step_of(dis, second_family);
    uint32_t distance = uint32_t(count + 10) * 4;
    distance = distance / uint32_t(unit) * uint32_t(unit);
    distance = std::min<uint32_t>(distance, list_chunk_max - 16);
    uint32_t start = position.offset > distance ? (position.offset - distance) & ~3u : 0;
    if (start < lower_limit) start = lower_limit;
    if (start >= position.offset) return table;

    code_chunk c;
    if (read_chunk(mem, c, start, position.access_class, int(position.offset - (start & ~3u)) + 8) != 1)
        return table;
    char plain[8], symbolic[8];
    uint32_t a = start;
    int steps = 0;
    while (a < position.offset && steps < list_back_steps) {
        if (int(table.size()) == list_back_table) table.erase(table.begin(), table.begin() + 249);
        table.push_back(a);
        int length = unit;
        const int off = int(a - c.base);
        if (off < c.size && c.status[off])
            decode_row(dis, c, a, position.access_class, second_family, 150, dis_flag_analysis, plain, symbolic,
                       int(sizeof plain), length);
        ++steps;
        a += uint32_t(length);
    }
    if (steps_out) *steps_out = steps;
    if (int(table.size()) > count) table.erase(table.begin(), table.end() - count);
    return table;
}

void list_margin_rows(int h, int head_percent, int bottom_percent, int& head, int& bottom) {
    bottom = h * bottom_percent / 100;
    head = h * head_percent / 100;
    const int limit = std::max(h, 1);
    while (head + bottom >= limit && (head > 0 || bottom > 0)) {
        if (head > 0) --head;
        else --bottom;
    }
}

uint32_t list_place_address(dis_state& dis, const list_memory& mem, const std::vector<list_text_row>& rows,
                            uint32_t current_start, dis_address address, int h, int head_percent, int bottom_percent,
                            bool second_family) {
    int head = 0, bottom = 0;
    list_margin_rows(h, head_percent, bottom_percent, head, bottom);
    for (int i = head; i <= h - bottom && i < int(rows.size()); ++i) {
        const list_row& r = rows[size_t(i)].row;
        if (address.offset >= r.address && address.offset - r.address < uint32_t(std::max(r.length, 1)))
            return current_start;
    }
    if (head == 0) return address.offset;
    const std::vector<uint32_t> above = list_rows_above(dis, mem, address, head, 0, second_family);
    return above.empty() ? address.offset : above.front();
}

}  // namespace ksx
