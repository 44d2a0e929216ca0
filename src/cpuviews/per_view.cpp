/*
 * Turns an attached register description into text cells and works out the commands that edit its
 * fields. A draw clears the error state, marks the bases due, then walks the visible items; groups
 * are resolved to an address, read into a buffer and laid out field by field. Bases serve both as
 * address bases and as condition results, are evaluated when first needed in a draw and keep their
 * value in the view. Tree operations change visibility flags and line numbers in the view's own
 * item list, while edits reuse the same address resolving and report read failures through
 * hard_error.
 */
#include "cpuviews/per_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "expr/access_classes.h"

namespace ksx {

namespace {

// Tells errors that leave one group unreadable from those that end the whole draw; group_read
// keeps drawing only when this returns true.
bool soft_error(int code) {
    for (int c : per_soft_read_errors)
        if (c == code) return true;
    return false;
}

// Formats all 16 digits and returns the tail, so higher digits are cut rather than widening the
// cell: 0x1234ABCD with 4 digits gives "ABCD".
std::string hex_digits(uint64_t v, int digits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
    return std::string(buf + 16 - std::min(digits, 16));
}

std::string hex0x(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

// Cuts or pads with blanks to exactly width characters, so a cell overwrites its full column
// range. Zero or negative width gives an empty string.
std::string fit(const std::string& s, int width) {
    if (width <= 0) return "";
    std::string r = s.substr(0, size_t(width));
    r.resize(size_t(width), ' ');
    return r;
}

// Valid only for items that belong to a group; a negative group index would be used as a huge
// subscript, so callers must pass an item with a group.
const per_group& group_of(const per_view& v, int item) { return v.desc->groups[size_t(v.items[size_t(item)].group)]; }

// A group's byte order 1 forces little endian and 2 forces big endian; other values follow the
// target.
bool little_of(const per_group& g, const per_target& t) {
    return g.byte_order == 1 ? true : g.byte_order == 2 ? false : t.little_endian;
}

// The running draw of one group.
struct group_draw {
    std::vector<uint8_t> buffer;
    // Set when the buffer holds no usable data; value cells then show question marks and bit
    // fields show blanks.
    bool unreadable = false;
    uint32_t offset = 0, access_class = 0;  // the group's resolved address
};

// The mark's character and attribute (the dump windows' breakpoint colours).
struct breakpoint_mark_face {
    char character;
    uint32_t attribute;
};
// Indexed directly by the mark number the target returns, so the order of the entries must follow
// the mark constants.
constexpr breakpoint_mark_face breakpoint_mark_faces[] = {
    {' ', 0}, {'#', 0x0500}, {'*', 0x0800}, {'!', 0x0600}, {'-', 0x0300},
};

// The mark one column before a value cell; none at the line's start or
// where no breakpoint covers the value's bytes.
void put_breakpoint_mark(const per_target& t, const group_draw& d, const per_field& f, const per_cell& value,
                         std::vector<per_cell>& cells) {
    if (!t.breakpoint_mark || value.column <= 0 || f.offset < 0) return;
    // The query covers the bytes of this one field at the group's resolved address, so a 4-byte
    // field at offset 8 asks about offsets 8 to 11 of the group.
    const int mark = t.breakpoint_mark(t.context, d.offset + uint32_t(f.offset), d.access_class,
                                       uint32_t(per_width_bytes(f.width_code)));
    if (mark <= per_mark_none || mark > per_mark_disabled) return;
    // Starting from a copy keeps the value's line, item and field; the click is then removed so
    // that the mark does not act like the value.
    per_cell c = value;
    c.column = value.column - 1;
    c.text = std::string(1, breakpoint_mark_faces[mark].character);
    c.attribute = breakpoint_mark_faces[mark].attribute;
    c.click = pck_none;
    cells.push_back(c);
}

}  // namespace

// The class name goes in front with a colon; a class that is not in the standard table, or has an
// empty name, yields the bare hex offset.
std::string per_address_text(uint32_t offset, uint32_t cls) {
    const access_class* c = access_class_find(access_classes_std, cls);
    std::string s = c && c->name[0] ? std::string(c->name) + ":" : std::string();
    return s + hex0x(offset);
}

// Items and bases are copied because drawing and tree toggles modify them, while groups, fields
// and descriptors are read through the pointer. The description must therefore outlive its use by
// the view. A null description leaves an empty view that draws nothing.
void per_view_attach(per_view& v, const per_description* d) {
    v.desc = d;
    v.items = d ? d->items : std::vector<per_item>{};
    v.bases = d ? d->bases : std::vector<per_base>{};
    v.marks.assign(d ? d->groups.size() : 0, per_group_marks{});
    v.line_count = d ? d->line_count : 0;
    v.selection = per_selection{};
    v.relayout = true;
}

// A class number below both the limit and the number of bases is an index into the bases, not a
// real access class. The base supplies the real class and is added to the offset: base 0x1000 with
// offset 0x20 gives 0x1020. Other classes pass through with the offset unchanged.
void per_view_resolve(per_view& v, const per_target& t, uint32_t offset, uint32_t cls, uint32_t* out_offset,
                      uint32_t* out_class) {
    if (cls < per_base_class_limit && cls < v.bases.size()) {
        per_base& b = v.bases[cls];
        if (b.due && !b.condition) {
            // Cleared before the callback, so a base is evaluated at most once per draw however
            // many groups use it. If the callback fails, the offset and class from the last
            // success stay in force.
            b.due = 0;
            uint64_t o = b.offset;
            uint32_t c = b.access_class;
            if (t.base && t.base(t.context, b.text, &o, &c)) {
                b.offset = o;
                b.access_class = c;
            }
        }
        offset = uint32_t(b.offset) + offset;
        cls = b.access_class;
    }
    // Applied after the base lookup; setting the bit earlier would alter the number that selects
    // the base.
    if (v.dualport) cls |= per_runtime_class_bit;
    *out_offset = offset;
    *out_class = cls;
}

// Decides whether an item's branch is the active one, evaluating its condition on first use in a
// draw. When it holds, the items of the other branches with the same if_number are hidden, so the
// first true branch in item order wins. Items without a group or a condition always hold.
bool per_condition_holds(per_view& v, const per_target& t, int item) {
    const per_item& it = v.items[size_t(item)];
    if (it.group < 0) return true;
    const per_group& g = v.desc->groups[size_t(it.group)];
    if (g.condition < 0 || size_t(g.condition) >= v.bases.size()) return true;
    per_base& b = v.bases[size_t(g.condition)];
    if (b.due) {
        // For a condition the base's offset field stores the result, 0 or 1, and later items of
        // the same branch reuse it without asking the target again.
        b.due = 0;
        int value = 1;
        // An else branch starts out true. It is reached only while still visible, that is, when no
        // earlier branch of the same if was true and hid it.
        if (b.kind != pbk_else) {
            // The last argument is true until this condition has failed once, and false from then
            // on. Without a condition callback the result is false.
            value = t.condition ? t.condition(t.context, b.text, !b.failed) : 0;
            // A condition that gives no value counts as false; its error
            // was shown once.
            if (value < 0) b.failed = true;
        }
        const uint64_t result = value > 0 ? 1 : 0;
        // Compared with the stored result before it is overwritten, so a new layout is requested
        // only when the branch really flips.
        if (result != b.offset) v.relayout = true;
        b.offset = result;
    }
    if (!b.offset) return false;
    for (size_t i = 0; i < v.items.size(); ++i) {
        per_item& o = v.items[i];
        if (o.kind == pik_end && i + 1 == v.items.size()) break;
        // Items inside a closed tree are left alone: they are not drawn anyway, and their flags
        // are set again when the tree opens.
        if (o.group < 0 || (o.kind & pif_hidden_tree)) continue;
        const per_group& og = v.desc->groups[size_t(o.group)];
        if (og.condition >= 0 && og.if_number == g.if_number && og.condition != g.condition) {
            // Clearing the visible flag is what makes the draw loop pass over these items later in
            // the same draw; the condition flag lets the next draw bring them back.
            o.kind = uint16_t((o.kind | pif_hidden_condition) & ~pif_visible);
        }
    }
    return true;
}

// Runs the steps in order and stops at the first nonzero code, so steps already done stay done.
// The buffer links the steps: some fill it from the target or from constants, others write from
// it. A step that would pass the end of the buffer returns 22 without an access.
int per_run_sequence(per_view& v, const per_target& t, const std::vector<per_sequence_step>& steps, uint8_t* buffer,
                     uint32_t size) {
    for (const per_sequence_step& s : steps) {
        uint32_t offset = 0, cls = 0;
        // A constant step touches no target address, so resolving one for it could evaluate a base
        // for nothing.
        if (s.kind != pst_constx) per_view_resolve(v, t, s.offset, s.access_class, &offset, &cls);
        // Position in the buffer: getx and setx carry it in their first data byte because their
        // offset is a target address, while constx has it in the low byte of its offset, so 0x104
        // means byte 4.
        const uint32_t at = s.kind == pst_getx || s.kind == pst_setx ? s.data[0] : s.offset & 0xFF;
        int r = 0;
        switch (s.kind) {
        case pst_set: r = t.write(t.context, offset, cls, s.data, std::min<uint32_t>(s.length, per_data_max), s.width); break;
        case pst_getx:
            if (at + s.length > size) return 22;
            r = t.read(t.context, offset, cls, buffer + at, s.length, s.width);
            break;
        case pst_setx:
            if (at + s.length > size) return 22;
            r = t.write(t.context, offset, cls, buffer + at, s.length, s.width);
            break;
        case pst_constx:
            if (at + s.length > size) return 22;
            std::memcpy(buffer + at, s.data, std::min<uint32_t>(s.length, per_data_max));
            break;
        }
        if (r) return r;
    }
    return 0;
}

namespace {

// Reads the group's bytes into d.buffer; 0 or the failing code.
int read_group(per_view& v, const per_target& t, const per_group& g, uint32_t offset, uint32_t cls, group_draw& d) {
    if (g.single_address) {
        const int w = std::max(1, g.element_width);
        // The same address is read again for each element, filling the buffer one element after
        // another. With size 10 and width 4 there are two reads, and bytes 8 and 9 keep their
        // zeros.
        for (uint32_t i = 0; i + uint32_t(w) <= g.size; i += uint32_t(w))
            if (int r = t.read(t.context, offset, cls, d.buffer.data() + i, uint32_t(w), w)) return r;
        return 0;
    }
    if (!g.head && !g.tail && !g.misalign) return t.read(t.context, offset, cls, d.buffer.data(), g.size, g.element_width);
    // Munged and misaligned: read only the declared bytes, head and tail
    // bytewise, the bus words between with the element width.
    const uint32_t w = uint32_t(g.munging);
    // Example with munging 4, misalign 1, tail 2 and size 12: last is 9, the middle runs from 4 up
    // to 8, so bytes 1 to 3 and 8 to 9 are read singly and 4 to 7 with the element width. Bytes 0,
    // 10 and 11 are never touched.
    const uint32_t first = uint32_t(g.misalign);
    const uint32_t last = g.size - 1 - (g.tail ? w - uint32_t(g.tail) : 0);
    uint32_t middle_start = first ? std::min(w, last + 1) : 0;
    uint32_t middle_end = g.tail ? (last + 1) - uint32_t(g.tail) : last + 1;
    // In a small group the head can already reach past the start of the tail; the clamp keeps the
    // middle empty and stops bytes from being read twice.
    if (middle_end < middle_start) middle_end = middle_start;
    (void)v;
    if (first && middle_start > first)
        if (int r = t.read(t.context, offset + first, cls, d.buffer.data() + first, middle_start - first, 1)) return r;
    if (middle_end > middle_start)
        if (int r = t.read(t.context, offset + middle_start, cls, d.buffer.data() + middle_start, middle_end - middle_start,
                           g.element_width))
            return r;
    if (last + 1 > middle_end)
        if (int r = t.read(t.context, offset + middle_end, cls, d.buffer.data() + middle_end, last + 1 - middle_end, 1))
            return r;
    return 0;
}

// The freshest bit decides the colour of the whole cell: a 2-byte field at offset 2 takes the
// highest level of bits 16 to 31. Bits beyond the recorded marks count as level 0.
uint32_t cell_attribute(const per_view& v, int group, int offset, int bytes) {
    if (!v.spotlight || offset < 0) return 0;
    const per_group_marks& m = v.marks[size_t(group)];
    int level = 0;
    for (int b = offset * 8; b < (offset + bytes) * 8 && size_t(b) < m.level.size(); ++b) level = std::max(level, int(m.level[size_t(b)]));
    return per_age_attributes[level];
}

// Lays out the fields from the item's first one up to the end marker. Field positions are relative
// to the item, so moving an item's first line moves its cells without touching the description.
void draw_fields(per_view& v, const per_target& t, int item, const group_draw& d, std::vector<per_cell>& cells) {
    const per_item& it = v.items[size_t(item)];
    const per_group& g = v.desc->groups[size_t(it.group)];
    const bool little = little_of(g, t);
    for (size_t fi = size_t(it.first_field); fi < v.desc->fields.size() && v.desc->fields[fi].kind != pfk_end; ++fi) {
        const per_field& f = v.desc->fields[fi];
        per_cell c;
        c.line = it.first_line + f.line;
        c.column = it.indent + f.start_column;
        c.item = item;
        c.field = int(fi);
        c.click = f.click;
        const int width = f.end_column - f.start_column + 1;
        const int bytes = per_width_bytes(f.width_code);
        // A field that is not fully inside the buffer is drawn as unreadable instead of being read
        // past the end.
        const bool in_buffer = f.offset >= 0 && uint32_t(f.offset) + uint32_t(bytes) <= d.buffer.size();
        const uint64_t word = in_buffer ? per_value_at(d.buffer.data() + f.offset, bytes, little) : 0;
        switch (f.op) {
        case pco_text:
            c.text = fit(f.text, width);
            c.attribute = per_text_attribute;
            break;
        case pco_hidden:
            c.text = std::string(size_t(per_width_digits(f.width_code)), 'X');
            put_breakpoint_mark(t, d, f, c, cells);
            break;
        case pco_value:
            if (d.unreadable || !in_buffer) c.text = std::string(size_t(per_width_digits(f.width_code)), '?');
            else c.text = hex_digits(word, per_width_digits(f.width_code));
            c.attribute = cell_attribute(v, it.group, f.offset, bytes);
            put_breakpoint_mark(t, d, f, c, cells);
            break;
        case pco_bits: {
            const per_bit_descriptor& b = v.desc->descriptors[size_t(f.descriptor)];
            const int room = b.value_width + b.spare;
            if (d.unreadable || !in_buffer) {
                c.text = std::string(size_t(std::max(width, 0)), ' ');
                break;
            }
            const uint64_t value = per_bits_extract(b, word);
            // Drawing also refreshes the value of the selected field, so the selection follows the
            // target without a read of its own.
            if (v.selection.field == int(fi) && v.selection.item == item) {
                v.selection.last_value = value;
                v.selection.has_value = true;
            }
            // Values without a name, or with an all-blank one, fall through to their hex form.
            if (value < b.values.size() && b.values[value].find_first_not_of(' ') != std::string::npos) {
                c.text = fit(b.values[value], width);
            } else {
                char buf[24];
                std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
                // A number that does not fit the room becomes a question mark, since cutting it
                // would show a wrong value: 0x1F in a room of one character gives "?".
                c.text = fit(int(std::strlen(buf)) <= room ? buf : "?", width);
            }
            c.attribute = cell_attribute(v, it.group, f.offset, bytes);
            break;
        }
        case pco_hexmask: {
            const per_bit_descriptor& b = v.desc->descriptors[size_t(f.descriptor)];
            if (d.unreadable || !in_buffer) c.text = std::string(size_t(b.digits), ' ');
            else c.text = hex_digits(per_hexmask_value(b, word), b.digits);
            c.attribute = cell_attribute(v, it.group, f.offset, bytes);
            break;
        }
        case pco_ascii: {
            const unsigned char ch = in_buffer && !d.unreadable ? d.buffer[size_t(f.offset)] : ' ';
            // Characters outside printable ASCII show as a dot; unreadable data was already
            // replaced by a blank above.
            c.text = std::string("'") + char(ch >= 0x20 && ch < 0x7F ? ch : '.') + "'";
            break;
        }
        case pco_in:
        case pco_button:
            c.text = "[" + f.text + "]";
            c.attribute = per_button_attribute;
            break;
        }
        cells.push_back(c);
    }
}

// Compares the buffer with the last draw bit by bit, bit 0 being the lowest bit of byte 0. A
// changed bit gets level 4 and loses one level per draw that follows execution, so it fades 4, 3,
// 2, 1, 0.
void update_marks(per_view& v, int group, const std::vector<uint8_t>& buffer) {
    per_group_marks& m = v.marks[size_t(group)];
    const size_t bits = buffer.size() * 8;
    // A first reading or a changed buffer size only records the bits as the baseline; otherwise
    // old data would light up as changed.
    if (m.state == 1 || m.level.size() != bits) {
        m.level.assign(bits, 0);
        m.previous.assign(bits, 0);
        for (size_t b = 0; b < bits; ++b) m.previous[b] = (buffer[b / 8] >> (b % 8)) & 1;
        m.state = 2;
        return;
    }
    for (size_t b = 0; b < bits; ++b) {
        const uint8_t now = (buffer[b / 8] >> (b % 8)) & 1;
        if (now != m.previous[b]) m.level[b] = 4;
        else if (m.level[b] && v.executed) --m.level[b];
        m.previous[b] = now;
    }
}

// Draws one group in a fixed order: condition, address, optional write that selects the data,
// read, marks, fields, and last the restore of the selecting register. It adds no cells when its
// condition is false or a hard error occurs.
void group_read(per_view& v, const per_target& t, int item, std::vector<per_cell>& cells) {
    const per_item& it = v.items[size_t(item)];
    if (v.hard_error || it.first_field < 0) return;
    const per_group& g = v.desc->groups[size_t(it.group)];
    if (!per_condition_holds(v, t, item)) return;
    group_draw d;
    d.buffer.assign(g.size, 0);
    int code = 0;
    uint32_t out_offset = 0, out_class = 0;
    uint8_t saved[per_data_max] = {};
    bool restore = false;
    uint32_t offset = 0, cls = 0;
    per_view_resolve(v, t, g.offset, g.access_class, &offset, &cls);
    d.offset = offset;
    d.access_class = cls;
    // Only the selected item updates the selection's address, which keeps it in step with a base
    // that moves.
    v.selection.group_offset = v.selection.item == item ? offset : v.selection.group_offset;
    if (!g.read_sequence.empty()) {
        code = per_run_sequence(v, t, g.read_sequence, d.buffer.data(), g.size);
    } else {
        if (g.out_used) {
            per_view_resolve(v, t, g.out_offset, g.out_class, &out_offset, &out_class);
            const uint32_t w = uint32_t(std::min(g.out_width, per_data_max));
            bool masked = false;
            for (uint32_t i = 0; i < w; ++i) masked |= g.out_mask[i] != 0;
            // The old content is needed either to put it back later or to keep the masked bits;
            // without these two needs the register is not read at all.
            if ((g.out_mode & pom_saveout) || masked) {
                code = t.read(t.context, out_offset, out_class, saved, w, int(w));
                restore = code == 0 && (g.out_mode & pom_saveout);
            }
            if (!code) {
                uint8_t data[per_data_max];
                // Mask bits set to 1 keep the register's present bits: data 0x5A, mask 0xF0 and
                // present 0x37 give 0x3A.
                for (uint32_t i = 0; i < w; ++i) data[i] = uint8_t((g.out_data[i] & ~g.out_mask[i]) | (saved[i] & g.out_mask[i]));
                code = t.write(t.context, out_offset, out_class, data, w, int(w));
            }
        }
        if (!code) {
            if (g.hidden) {
            } else if (g.write_only && !(t.map_readable && t.map_readable(t.context, offset, cls, g.size))) {
                d.unreadable = true;
                v.unreadable = per_unreadable_write_only;
            } else if (g.shadow) {
                uint32_t so = 0, sc = 0;
                // The bytes come from the shadow address, while d keeps the group's own address,
                // so breakpoint marks still refer to the register itself.
                per_view_resolve(v, t, g.shadow_offset, g.shadow_class, &so, &sc);
                group_draw tmp;
                code = t.read(t.context, so, sc, d.buffer.data(), g.size, g.element_width);
            } else {
                code = read_group(v, t, g, offset, cls, d);
            }
        }
    }
    if (code) {
        d.unreadable = true;
        v.unreadable = code;
        // A soft error leaves the group on screen as unreadable and the draw goes on. A hard one
        // is kept in the view and stops the remaining items.
        if (!soft_error(code)) {
            v.hard_error = code;
            return;
        }
    }
    // Skipped for unreadable data, since comparing the zero-filled buffer would flag false
    // changes.
    if (v.spotlight && !d.unreadable) update_marks(v, it.group, d.buffer);
    draw_fields(v, t, item, d, cells);
    if (restore) {
        if (t.write(t.context, out_offset, out_class, saved, uint32_t(g.out_width), g.out_width)) v.unreadable = 1;
    }
}

void item_line(per_view& v, int item, std::vector<per_cell>& cells) {
    const per_item& it = v.items[size_t(item)];
    per_cell c;
    c.line = it.first_line;
    c.column = it.indent;
    c.item = item;
    if (it.kind & pif_tree) {
        // For a tree item a nonzero size means closed, shown with a plus, and zero means open.
        c.text = std::string(it.size ? "+'" : "-|") + it.text;
        c.attribute = per_tree_attribute;
        c.click = pck_tree;
    } else {
        c.text = it.end_column >= 0 ? fit(it.text, it.end_column - it.indent + 1) : it.text;
        c.attribute = per_title_attribute;
        c.click = pck_help;
    }
    cells.push_back(c);
    if (it.help >= 0) {
        per_cell h;
        h.line = it.first_line;
        // The button sits four columns before the right edge, column 76 at width 80, or one blank
        // after the text when that reaches further.
        h.column = std::max(v.desc ? v.desc->width - 4 : 0, int(it.indent + c.text.size() + 1));
        h.text = "[?]";
        h.attribute = per_button_attribute;
        h.item = item;
        h.click = pck_help;
        cells.push_back(h);
    }
}

}  // namespace

// Returns the cells of the visible items. The last item is the end marker and is not drawn, and a
// hard error ends the walk with the cells collected so far.
std::vector<per_cell> per_view_draw(per_view& v, const per_target& t) {
    std::vector<per_cell> cells;
    v.hard_error = 0;
    v.unreadable = 0;
    if (!v.desc) return cells;
    // Conditions are decided afresh, bases re-evaluated when variable.
    for (per_item& it : v.items)
        if (it.kind & pif_hidden_condition) {
            it.kind = uint16_t(it.kind & ~pif_hidden_condition);
            // An item that also lies in a closed tree stays invisible; only the condition's share
            // of the hiding is undone.
            if (!(it.kind & pif_hidden_tree)) it.kind |= pif_visible;
        }
    // A base of nonzero kind becomes due again and is evaluated on its first use in this draw;
    // kind 0 keeps its stored value.
    for (per_base& b : v.bases) b.due = b.kind;
    for (size_t i = 0; i + 1 < v.items.size(); ++i) {
        if (v.hard_error) break;
        const per_item& it = v.items[i];
        // Tested inside the walk because a true condition hides items further down while the walk
        // is running.
        if (!(it.kind & pif_visible)) continue;
        switch (per_kind_low(it.kind)) {
        case pik_group: group_read(v, t, int(i), cells); break;
        case pik_title:
            if (per_condition_holds(v, t, int(i))) item_line(v, int(i), cells);
            break;
        default:
            if (it.kind & pif_tree) item_line(v, int(i), cells);
            break;
        }
    }
    // Cleared once the groups have aged their marks, so one run of the target fades them by a
    // single step.
    v.executed = false;
    return cells;
}

// --- trees ---------------------------------------------------------------------------------

namespace {

// Shifts every item after `last` by n lines.
void shift_after(per_view& v, size_t last, int n) {
    for (size_t i = last + 1; i + 1 < v.items.size(); ++i) {
        v.items[i].first_line += n;
        v.items[i].last_line += n;
    }
    v.line_count += n;
}

}  // namespace

// Opens or closes one tree and moves the items below it. The tree's address field is the number of
// items inside: a tree at index 3 with 4 items covers indices 4 to 7. Trees without content, or
// whose range would reach the end marker, are left unchanged.
void per_tree_toggle(per_view& v, int tree_item) {
    per_item& tree = v.items[size_t(tree_item)];
    if (!(tree.kind & pif_tree)) return;
    const size_t first = size_t(tree_item) + 1, last = size_t(tree_item) + tree.address;
    if (last >= v.items.size() - 1 || tree.address == 0) return;
    const bool opening = tree.size != 0;
    tree.size = opening ? 0 : 1;
    int last_line = tree.last_line;
    if (opening) {
        for (size_t i = first; i <= last; ++i) {
            per_item& it = v.items[i];
            it.kind = uint16_t((it.kind & ~pif_hidden_tree) | pif_visible);
            // The next draw decides conditions afresh, so an old result must not linger on the
            // revealed items.
            it.kind = uint16_t(it.kind & ~pif_hidden_condition);
            last_line = std::max(last_line, int(it.last_line));
            if ((it.kind & pif_tree) && it.size) i += it.address;  // a closed inner tree keeps its inside
        }
    } else {
        for (size_t i = first; i <= last; ++i) {
            per_item& it = v.items[i];
            // Items already hidden by a closed inner tree take no lines and are not counted. Those
            // hidden by a condition do count, as they did on opening, so both directions shift by
            // the same rule.
            if (it.kind & (pif_visible | pif_hidden_condition)) {
                last_line = std::max(last_line, int(it.last_line));
                it.kind = uint16_t((it.kind & ~pif_visible) | pif_hidden_tree);
            }
        }
    }
    const int lines = last_line - tree.last_line;
    shift_after(v, last, opening ? lines : -lines);
    v.relayout = true;
}

// Opening a tree can reveal closed trees inside it, so passes repeat until one finds no visible
// closed tree.
void per_tree_open_all(per_view& v) {
    for (bool again = true; again;) {
        again = false;
        for (size_t i = 0; i + 1 < v.items.size(); ++i) {
            const per_item& it = v.items[i];
            if ((it.kind & pif_tree) && (it.kind & pif_visible) && it.size) {
                per_tree_toggle(v, int(i));
                again = true;
            }
        }
    }
}

void per_tree_close_all(per_view& v) {
    for (size_t i = 0; i + 1 < v.items.size(); ++i) {
        const per_item& it = v.items[i];
        if (!(it.kind & pif_tree)) continue;
        if (!it.size && (it.kind & pif_visible)) per_tree_toggle(v, int(i));
        // Jumping over the inside means only outermost trees are closed; inner ones keep their
        // state and reappear as they were when the outer tree opens again.
        i += v.items[i].address;
    }
}

namespace {
std::string upper(std::string s) {
    for (char& c : s) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    return s;
}
}  // namespace

// Follows a comma-separated path such as "CORE,TIMER", looking for each element inside the tree
// found before it and opening closed ones on the way. Case is ignored. On failure the trees opened
// so far stay open, and first_line holds the line of the last match.
bool per_tree_open_path(per_view& v, const std::string& path, int* first_line) {
    size_t from = 0, end = v.items.size() - 1;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t comma = path.find(',', start);
        const std::string element = upper(path.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        int found = -1;
        // Exact titles are tried over the whole level first, so a title that merely contains the
        // element cannot win over a full match placed after it.
        for (int pass = 0; pass < 2 && found < 0; ++pass) {
            for (size_t i = from; i < end; ++i) {
                const per_item& it = v.items[i];
                if (!(it.kind & pif_tree)) continue;
                const std::string title = upper(it.text);
                if (pass == 0 ? title == element : title.find(element) != std::string::npos) {
                    found = int(i);
                    break;
                }
                // Skips the inside of a tree that did not match, so an element is matched against
                // this level only.
                i += it.address;
            }
        }
        if (found < 0) return false;
        if (v.items[size_t(found)].size) per_tree_toggle(v, found);
        if (first_line) *first_line = v.items[size_t(found)].first_line;
        from = size_t(found) + 1;
        // Limits the next element's search to the inside of the tree just found.
        end = size_t(found) + 1 + v.items[size_t(found)].address;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
    return true;
}

// --- edits -----------------------------------------------------------------------------------

namespace {

// Indexed by width code; byte width and unknown codes give no prefix.
const char* width_prefix_long(int code) {
    static constexpr const char* p[] = {"", "%WORD ", "%LONG ", "%TBYTE ", "%QUAD "};
    return code >= 0 && code < 5 ? p[code] : "";
}
const char* width_prefix_short(int code) {
    static constexpr const char* p[] = {"", "%W ", "%L ", "%TB ", "%Q "};
    return code >= 0 && code < 5 ? p[code] : "";
}
int code_of_bytes(int bytes) {
    switch (bytes) {
    case 2: return pwc_word;
    case 3: return pwc_tbyte;
    case 4: return pwc_long;
    case 8: return pwc_quad;
    default: return pwc_byte;
    }
}
const char* order_prefix(const per_group& g) { return g.byte_order == 1 ? "%LE " : g.byte_order == 2 ? "%BE " : ""; }

// Writes plain hex with the first byte as the highest, so 0x12, 0x34 becomes "0x1234". With mask
// bits set it writes a binary pattern in which x stands for a bit to keep: data 0x5A with mask
// 0xF0 gives "0yxxxx1010".
std::string out_item(const uint8_t* data, const uint8_t* mask, int width) {
    bool masked = false;
    for (int i = 0; i < width; ++i) masked |= mask[i] != 0;
    if (!masked) {
        uint64_t v = 0;
        for (int i = 0; i < width; ++i) v = v << 8 | data[i];
        return hex0x(v);
    }
    std::string s = "0y";
    for (int i = 0; i < width; ++i)
        for (int b = 7; b >= 0; --b) s += (mask[i] >> b & 1) ? 'x' : ((data[i] >> b & 1) ? '1' : '0');
    return s;
}

// The command word and its prefix for edits of group g.
std::string edit_prefix(per_view& v, const per_target& t, const per_group& g, uint32_t field_offset) {
    if (g.out_used) {
        uint32_t o = 0, c = 0;
        per_view_resolve(v, t, g.out_offset, g.out_class, &o, &c);
        std::string s = (g.out_mode & pom_saveout) ? "PER.S.SI " : "PER.S.I ";
        s += per_address_text(o, c) + " ";
        s += width_prefix_short(code_of_bytes(g.out_width));
        // Half the limit leaves room for the second element, which starts at w in the same arrays.
        const int w = std::min(g.out_width, per_data_max / 2);
        s += out_item(g.out_data, g.out_mask, w) + " ";
        if (g.out_mode & pom_two_elements) s += out_item(g.out_data + w, g.out_mask + w, w) + " ";
        else s += out_item(g.out_data, g.out_mask, w) + " ";
        return s;
    }
    if (g.shadow) {
        uint32_t o = 0, c = 0;
        per_view_resolve(v, t, g.shadow_offset, g.shadow_class, &o, &c);
        return "PER.S.SHADOW " + per_address_text(o + field_offset, c) + " ";
    }
    return g.single_address ? "PER.S.O " : "PER.S ";
}

}  // namespace

// Builds the command for editing a field as a whole, optionally with its present value filled in.
// Read-only and sequence groups yield an empty command, and so does a failed read, which also sets
// hard_error. Callers should test the command word, because args can already be filled by then.
per_command per_edit_command(per_view& v, const per_target& t, int item, int field, bool with_value) {
    per_command cmd;
    const per_group& g = group_of(v, item);
    if (g.read_only || g.sequence) return cmd;
    const per_field& f = v.desc->fields[size_t(field)];
    uint32_t go = 0, gc = 0;
    per_view_resolve(v, t, g.offset, g.access_class, &go, &gc);
    // In a single-address group all elements share one address, so the field's offset is not
    // added.
    const uint32_t address = g.single_address ? go : go + uint32_t(f.offset);
    cmd.command = edit_prefix(v, t, g, uint32_t(f.offset));
    cmd.args = per_address_text(address, gc) + " " + width_prefix_long(f.width_code) + order_prefix(g);
    if (with_value) {
        const int bytes = per_width_bytes(f.width_code);
        uint8_t buf[8] = {};
        if (int r = t.read(t.context, address, gc, buf, uint32_t(bytes), bytes)) {
            v.hard_error = r;
            cmd.command.clear();
            return cmd;
        }
        cmd.args += "0x" + hex_digits(per_value_at(buf, bytes, little_of(g, t)), 2 * bytes);
    }
    return cmd;
}

// Sets a bit field to a value, or to the present value plus one when step is true. Sequence groups
// are written at once and return no commands; ordinary registers give one read-modify-write
// command, and registers with separate set and clear addresses give two. An empty list can thus
// mean done, refused or failed, with hard_error telling a failure.
std::vector<std::string> per_set_bitfield_commands(per_view& v, const per_target& t, int item, int field, bool step,
                                                   uint64_t value) {
    std::vector<std::string> out;
    const per_group& g = group_of(v, item);
    if (g.read_only || g.hidden) return out;
    const per_field& f = v.desc->fields[size_t(field)];
    if (f.descriptor < 0) return out;
    const per_bit_descriptor& b = v.desc->descriptors[size_t(f.descriptor)];
    const int bytes = per_width_bytes(b.width_code);
    const bool little = little_of(g, t);
    uint32_t go = 0, gc = 0;
    per_view_resolve(v, t, g.offset, g.access_class, &go, &gc);
    uint64_t present = 0;
    auto read_present = [&](uint32_t at) {
        uint8_t buf[8] = {};
        if (int r = t.read(t.context, at, gc, buf, uint32_t(bytes), bytes)) {
            v.hard_error = r;
            return false;
        }
        present = per_bits_extract(b, per_value_at(buf, bytes, little));
        return true;
    };
    if (g.sequence) {
        // The whole buffer is read, changed in one field and handed to the write sequence, so
        // neighbouring fields go back with the values just read.
        std::vector<uint8_t> buffer(g.size, 0);
        if (int r = per_run_sequence(v, t, g.read_sequence, buffer.data(), g.size)) {
            v.hard_error = r;
            return out;
        }
        if (b.data_offset + uint32_t(bytes) > g.size) return out;
        uint64_t word = per_value_at(buffer.data() + b.data_offset, bytes, little);
        const uint64_t bits = step ? per_bits_extract(b, word) + 1 : value;
        word = per_bits_insert(b, word, bits);
        // Stores the word in the group's byte order: 0x1234 becomes 34 12 for little endian and 12
        // 34 for big endian.
        for (int i = 0; i < bytes; ++i) buffer[b.data_offset + uint32_t(i)] = uint8_t(word >> (8 * (little ? i : bytes - 1 - i)));
        if (int r = per_run_sequence(v, t, g.write_sequence, buffer.data(), g.size)) v.hard_error = r;
        return out;
    }
    const std::string access = per_access_text(b.width_code, g.byte_order);
    if (!b.setclr) {
        uint32_t address = go + b.data_offset;
        // The command reads the register before changing it, so a group that cannot be read gets
        // none.
        if (g.write_only && !(t.map_readable && t.map_readable(t.context, go, gc, g.size))) return out;
        if (step && !read_present(address)) return out;
        const uint64_t new_value = step ? present + 1 : value;
        uint64_t mask = per_bits_mask(b);
        uint64_t bits = per_bits_insert(b, 0, new_value);
        if (!g.event_mask.empty() && b.data_offset + uint32_t(bytes) <= g.event_mask.size()) {
            const int n = b.width_code == pwc_quad ? 1 : bytes;
            const uint64_t events = per_value_at(g.event_mask.data() + b.data_offset, n, t.little_endian);
            // Setting an event field writes ones to its own event bits, and widening the mask
            // writes zeros to the other event bits, so they are not written back as read. Field
            // mask 0x04 with events 0x0D gives mask 0x0D and bits 0x04.
            if (b.event) bits = mask & events;
            mask |= events;
        }
        std::string target = per_address_text(address, gc);
        std::string cmd = edit_prefix(v, t, g, b.data_offset);
        if (g.shadow) cmd = "PER.S.SHADOW " + per_address_text(g.shadow_offset + b.data_offset, gc) + " ";
        cmd += target + " " + width_prefix_short(b.width_code) + "(" + access + "(" + target + ")&~" + hex0x(mask) + ")|" +
               hex0x(bits);
        out.push_back(cmd);
        return out;
    }
    const int n = b.high[0] - b.low[0] + 1;
    // Shifting a 64-bit one by 64 is undefined in C++, hence the separate case for a full-width
    // field. High 7 and low 4 give n = 4 and mask 0xF.
    const uint64_t field_mask = n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
    if (step && !read_present(go + b.data_offset)) return out;
    // The mask makes a step wrap within the field: 0xF plus 1 in four bits becomes 0.
    const uint64_t new_value = (step ? present + 1 : value) & field_mask;
    // Clear comes first, then set. For value 5 in four bits at bit 4, the clear command writes the
    // inverted bits, 0xA0, and the set command writes 0x50; bits outside the field are written as
    // 0 in both.
    for (int which = 0; which < 2; ++which) {
        const bool clear = which == 0;
        const int low = clear ? b.clear_low : b.set_low;
        const uint32_t address = go + (clear ? b.clear_offset : b.set_offset);
        const std::string target = per_address_text(address, gc);
        const uint64_t mask = field_mask << low;
        const uint64_t bits = new_value << low;
        std::string cmd = edit_prefix(v, t, g, clear ? b.clear_offset : b.set_offset) + target + " " +
                          width_prefix_short(b.width_code) + order_prefix(g);
        cmd += clear ? "(~(" : "((";
        cmd += hex0x(bits) + ")&" + hex0x(mask) + ")";
        out.push_back(cmd);
    }
    return out;
}

// Describes where a field lives. Sequence groups show the buffer offset, since their data has no
// single target address; single-address groups show the address with the offset after a slash;
// others show the field's own address. Bit ranges follow per segment, such as "0--3 8--9", and
// then the comment.
std::string per_field_info(per_view& v, const per_target& t, int item, int field) {
    const per_group& g = group_of(v, item);
    const per_field& f = v.desc->fields[size_t(field)];
    uint32_t go = 0, gc = 0;
    per_view_resolve(v, t, g.offset, g.access_class, &go, &gc);
    char buf[64];
    std::string s;
    if (g.sequence) {
        std::snprintf(buf, sizeof buf, "%08X", unsigned(f.offset));
        s = buf;
    } else if (g.single_address) {
        s = per_address_text(go, gc) + "/" + std::to_string(f.offset);
    } else {
        // Fields without a data offset have a negative one; they show the group's start address.
        s = per_address_text(go + uint32_t(std::max(f.offset, 0)), gc);
    }
    if (f.descriptor >= 0) {
        const per_bit_descriptor& b = v.desc->descriptors[size_t(f.descriptor)];
        s += "  ";
        for (int i = 0; i < b.segments; ++i) {
            if (i) s += " ";
            s += std::to_string(b.low[i]) + "--" + std::to_string(b.high[i]);
        }
    }
    if (!f.comment.empty()) s += "  " + f.comment;
    return s;
}

// Lists the named values of a field for a menu, at most the first 64. The number in a pair is the
// value itself, so blank names that are skipped leave the later values unchanged.
std::vector<std::pair<std::string, int>> per_value_menu(const per_description& d, int field) {
    std::vector<std::pair<std::string, int>> out;
    const per_field& f = d.fields[size_t(field)];
    if (f.descriptor < 0) return out;
    const per_bit_descriptor& b = d.descriptors[size_t(f.descriptor)];
    for (size_t i = 0; i < b.values.size() && i < 64; ++i) {
        const std::string& t = b.values[i];
        const size_t last = t.find_last_not_of(' ');
        if (last == std::string::npos) continue;
        std::string label;
        for (size_t k = 0; k <= last && label.size() < 49; ++k) {
            // An ampersand and a leading bracket are doubled in the label, so "A&B" becomes
            // "A&&B".
            if (t[k] == '&' || (k == 0 && t[k] == '[')) label += t[k];
            label += t[k];
        }
        out.emplace_back(label, int(i));
    }
    return out;
}

}  // namespace ksx
