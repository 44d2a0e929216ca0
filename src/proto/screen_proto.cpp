/*
 * Turns screen messages into bytes and back, and splits a whole packet into typed records.
 * read_packet looks up each opcode byte in a table built at compile time from the `message`
 * variant; the entry appends that record to the list and calls its read_into, which runs the
 * matching read or walks a content stream. Content streams go through content_stream_read, which
 * reports to callbacks that gather pieces. The read_context carries what outlives one message: the
 * declared length, each window's attribute state and format, and the message line's extension.
 * Failures come back as false with a fixed text.
 */
#include "proto/screen_proto.h"

#include <array>
#include <type_traits>

namespace ksx::proto {

namespace {
// The index in message_defs of every opcode plus one (0: no such opcode):
// each message of a packet is looked up.
constexpr std::array<uint8_t, 256> message_def_index = [] {
    std::array<uint8_t, 256> t{};
    // Stored one higher than the position, so the zeros the array starts with mean "no such
    // opcode": the first definition is stored as 1.
    for (size_t i = 0; i < std::size(message_defs); ++i) t[message_defs[i].op] = uint8_t(i + 1);
    return t;
}();
// The position plus one must fit a byte.
static_assert(std::size(message_defs) < 255);
}  // namespace

// Gives nullptr for an opcode outside the table; otherwise a pointer into message_defs, which the
// caller does not own.
const message_def* message_find(uint8_t op) {
    const uint8_t i = message_def_index[op];
    return i ? &message_defs[i - 1] : nullptr;
}

// Succeeds only at cs_end. When the bytes run out first it returns false, but the callbacks made
// so far stand and `st` keeps the changes up to that point.
bool content_stream_read(packet_reader& r, content_read_state& st, const content_sink& sink,
                         const graphic_format& format) {
    const size_t cell_size = graphic_cell_bytes(format);
    uint8_t cell[graphic_cell_max];
    // Asked anew for every cell, as an attribute inside the stream can switch between characters
    // and graphics. A cell size of 0 turns graphics off whatever the attribute.
    auto graphic = [&]() { return cell_size && (st.attribute & 0xFF) >= 0xF0; };
    // One encoded cell, painted `count` times.
    auto read_cell = [&](int count) {
        const bool ok = format.kind == graphic_kind::small ? small_cell_read(r, cell)
                                                            : bitmap_cell_read(r, format.mask, cell, cell_size);
        if (!ok) return false;
        // The cell's bytes are consumed even without a graphic callback, so the stream stays in
        // step.
        if (sink.graphic) sink.graphic(sink.ctx, cell, cell_size, count);
        return true;
    };
    for (;;) {
        if (!r.have(1)) return false;
        const uint8_t c = r.u8();
        switch (c) {
            case cs_literal: {
                if (!r.have(1)) return false;
                // The byte is taken as a character whatever its value, which lets a stream show
                // characters that equal one of the codes.
                sink.chars(sink.ctx, r.u8(), 1);
                break;
            }
            case cs_attribute: {
                if (!r.have(1)) return false;
                const uint8_t a = r.u8();
                if (a == cs_extended_mark) {
                    if (!r.have(2)) return false;
                    const uint16_t v = r.u16();
                    // The extension stays in force for later one-byte attributes: after the word
                    // 0x0207, a plain attribute 0x41 gives 0x0241.
                    st.extension = uint8_t(v >> 8);
                    st.attribute = v;
                } else {
                    st.attribute = uint16_t(a | (st.extension << 8));
                }
                sink.attribute(sink.ctx, st.attribute);
                break;
            }
            case cs_position: {
                if (!r.have(2)) return false;
                const int x = r.u8();
                const int y = r.u8();
                sink.position(sink.ctx, x, y);
                break;
            }
            case cs_repeat: {
                if (!r.have(1)) return false;
                // The count comes before what it repeats. A count of 0 still consumes the
                // character or cell behind it.
                const int n = r.u8();
                if (graphic()) {
                    if (!read_cell(n)) return false;
                    break;
                }
                if (!r.have(1)) return false;
                sink.chars(sink.ctx, r.u8(), n);
                break;
            }
            case cs_end: return true;
            default:
                if (graphic()) {
                    // The byte just read is already the first of the cell, so it is put back for
                    // the cell reader.
                    --r.pos;
                    if (!read_cell(1)) return false;
                } else if (sink.text) {
                    // Bytes above the codes are characters: take the run.
                    const size_t start = r.pos - 1;
                    while (r.pos < r.size && r.base[r.pos] > cs_end) ++r.pos;
                    // Hands over a pointer into the packet itself, so the callback must copy what
                    // it wants to keep beyond the packet's buffer.
                    sink.text(sink.ctx, r.base + start, r.pos - start);
                } else {
                    sink.chars(sink.ctx, c, 1);
                }
                break;
        }
    }
}

// For streams without a window's state: only the extension carries over from call to call, while
// the attribute starts at 0. The extension is written back on failure too.
bool content_stream_read(packet_reader& r, uint8_t* extension, const content_sink& sink) {
    content_read_state st{*extension, 0};
    const bool ok = content_stream_read(r, st, sink, graphic_format{});
    *extension = st.extension;
    return ok;
}

// ---------------------------------------------------------------------------
// Hand-written pairs.

void write(packet_writer& w, const msg_main_frame& m) {
    w.u8(op_main_frame);
    w.u8(m.columns);
    w.u8(m.lines);
    // The position form adds five bytes, two words and `show`, under the same opcode; nothing in
    // the message itself marks which form it is.
    if (m.with_position) {
        w.u16(uint16_t(m.x));
        w.u16(uint16_t(m.y));
        w.u8(m.show);
    }
}
bool read(packet_reader& r, msg_main_frame& m, size_t declared_length) {
    m = msg_main_frame{};
    m.columns = r.u8();
    m.lines = r.u8();
    // Only the length announced by an earlier msg_declared_length tells the two forms apart, so
    // that message has to be read first.
    m.with_position = declared_length > 4;
    if (m.with_position) {
        // The cast brings back negative coordinates: -1 travels as 0xFFFF.
        m.x = int16_t(r.u16());
        m.y = int16_t(r.u16());
        m.show = r.u8();
    }
    return !r.bad;
}

void write(packet_writer& w, const msg_scroll& m) {
    w.u8(op_scroll);
    w.u8(m.window);
    // The optional mode byte goes before the code and is known by its top three bits. Without a
    // mode, the code must therefore not carry that same pattern there.
    if (m.has_mode) w.u8(uint8_t(scroll_mode_flag | (m.mode & 0x0F)));
    w.u8(m.code);
    if ((m.code & scroll_no_values) == 0) {
        w.u16(m.total);
        w.u16(m.position);
        w.u16(m.page);
    }
}
bool read(packet_reader& r, msg_scroll& m) {
    m = msg_scroll{};
    m.window = r.u8();
    uint8_t f = r.u8();
    m.has_mode = (f & 0xE0) == scroll_mode_flag;
    if (m.has_mode) {
        m.mode = f & 0x0F;
        f = r.u8();
    }
    m.code = f;
    // Codes with scroll_no_values end here, and the three values keep their defaults. Reading on
    // would eat the next message's bytes.
    if (!r.bad && (f & scroll_no_values) == 0) {
        m.total = r.u16();
        m.position = r.u16();
        m.page = r.u16();
    }
    return !r.bad;
}

void write(packet_writer& w, const msg_progress& m) {
    w.u8(op_progress);
    if (m.none) {
        w.u8(progress_none);
        // Stands where the other forms have their text; the reader runs its text read over this
        // byte as well.
        w.u8(0);
        return;
    }
    if (m.bar) {
        w.u8(progress_bar);
        w.u8(m.value);
        w.u8(m.start);
    } else {
        // Without a bar the value itself takes the place of the marker byte, so it is capped at
        // progress_full.
        w.u8(m.value > progress_full ? progress_full : m.value);
    }
    wire_writer{w}.text(m.text);
}
bool read(packet_reader& r, msg_progress& m) {
    m = msg_progress{};
    const uint8_t v = r.u8();
    m.none = v == progress_none;
    m.bar = v == progress_bar;
    m.value = m.none || m.bar ? 0 : v;
    // In the bar form the first byte was only the marker; the value and start follow it.
    if (!r.bad && m.bar) {
        m.value = r.u8();
        m.start = r.u8();
    }
    wire_reader io{r};
    if (!r.bad) io.text(m.text);
    return io.ok();
}

// Both strings are laid end to end, each closed by a 0 byte: "ab" and "c" become a b 0 c 0. An
// empty string still leaves its 0.
msg_viewer_start viewer_start(const std::string& manual, const std::string& system_dir) {
    msg_viewer_start m;
    m.bytes.insert(m.bytes.end(), manual.begin(), manual.end());
    m.bytes.push_back(0);
    m.bytes.insert(m.bytes.end(), system_dir.begin(), system_dir.end());
    m.bytes.push_back(0);
    return m;
}

// ---------------------------------------------------------------------------
// Heads of the messages the core streams.

void content_head(packet_writer& w, uint8_t window) {
    // Writes the head only. The caller goes on with a content stream, which the reader follows up
    // to cs_end.
    w.u8(op_window_content);
    w.u8(window);
}

void message_line_head(packet_writer& w) {
    w.u8(op_message_line);
    wire_writer{w}.reserved();
}

void panel_list_head(packet_writer& w, uint8_t op, uint8_t window) {
    w.u8(op);
    w.u8(window);
}

// Closes what panel_list_head began, once the records are written: list_continues when another
// message goes on with the list, else 0.
void panel_list_end(packet_writer& w, bool continued) { wire_writer{w}.flag(continued, list_continues, 0); }

// ---------------------------------------------------------------------------
// Reading any message.

namespace {

constexpr const char* past_end = "operands run past the end of the packet";

// Gathers a content stream into pieces.
struct piece_sink {
    std::vector<content_piece>* out;
    static std::vector<content_piece>& list(void* c) { return *static_cast<piece_sink*>(c)->out; }
    static void attribute(void* c, uint16_t word) {
        content_piece p;
        p.kind = piece_kind::attribute;
        p.attribute = word;
        list(c).push_back(std::move(p));
    }
    static void position(void* c, int x, int y) {
        content_piece p;
        p.kind = piece_kind::position;
        p.column = uint8_t(x);
        p.line = uint8_t(y);
        list(c).push_back(std::move(p));
    }
    static void chars(void* c, uint8_t ch, int n) {
        // A repeat count of 0 must not leave an empty piece behind.
        if (n <= 0) return;
        std::vector<content_piece>& l = list(c);
        // Neighbouring characters join one piece until an attribute, position or graphic comes
        // between. This relies on a default content_piece being of kind chars.
        if (l.empty() || l.back().kind != piece_kind::chars) l.push_back(content_piece{});
        std::vector<uint8_t>& b = l.back().bytes;
        b.insert(b.end(), size_t(n), ch);
    }
    static void graphic(void* c, const uint8_t* cell, size_t size, int n) {
        content_piece p;
        p.kind = piece_kind::graphic;
        p.bytes.assign(cell, cell + size);
        p.count = n;
        list(c).push_back(std::move(p));
    }
    static void text(void* c, const uint8_t* bytes, size_t n) {
        std::vector<content_piece>& l = list(c);
        if (l.empty() || l.back().kind != piece_kind::chars) l.push_back(content_piece{});
        std::vector<uint8_t>& b = l.back().bytes;
        b.insert(b.end(), bytes, bytes + n);
    }
    // The callbacks get `this` as their context, so the object must stay in place while the stream
    // is read.
    content_sink sink() { return {this, attribute, position, chars, graphic, text}; }
};

// The pieces of piece_sink, filling the pieces already in the list one
// after the other (their byte buffers kept) before adding new ones; finish
// drops those left over.
struct reusing_piece_sink {
    std::vector<content_piece>* out;
    // Pieces before this index belong to the current stream; those from it on are left over from
    // an earlier one.
    size_t used = 0;
    static reusing_piece_sink& self(void* c) { return *static_cast<reusing_piece_sink*>(c); }
    // Every field is reset, since the piece may hold old values; clear keeps the byte buffer's
    // room. The reference lasts only until the next call, which may grow the list.
    content_piece& next(piece_kind kind) {
        if (used == out->size()) out->emplace_back();
        content_piece& p = (*out)[used++];
        p.kind = kind;
        p.attribute = 0;
        p.column = p.line = 0;
        p.bytes.clear();
        p.count = 0;
        return p;
    }
    // The piece a run of characters goes on with.
    content_piece& chars_piece() {
        // Looks at the last piece in use, not at the end of the list, where a leftover piece may
        // stand.
        if (used && (*out)[used - 1].kind == piece_kind::chars) return (*out)[used - 1];
        return next(piece_kind::chars);
    }
    static void attribute(void* c, uint16_t word) { self(c).next(piece_kind::attribute).attribute = word; }
    static void position(void* c, int x, int y) {
        content_piece& p = self(c).next(piece_kind::position);
        p.column = uint8_t(x);
        p.line = uint8_t(y);
    }
    static void chars(void* c, uint8_t ch, int n) {
        if (n <= 0) return;
        std::vector<uint8_t>& b = self(c).chars_piece().bytes;
        b.insert(b.end(), size_t(n), ch);
    }
    static void graphic(void* c, const uint8_t* cell, size_t size, int n) {
        content_piece& p = self(c).next(piece_kind::graphic);
        p.bytes.assign(cell, cell + size);
        p.count = n;
    }
    static void text(void* c, const uint8_t* bytes, size_t n) {
        std::vector<uint8_t>& b = self(c).chars_piece().bytes;
        b.insert(b.end(), bytes, bytes + n);
    }
    content_sink sink() { return {this, attribute, position, chars, graphic, text}; }
    void finish() { out->resize(used); }
};

constexpr const char* unknown_opcode = "unknown opcode";

bool fail(const char** what, const char* why) {
    *what = why;
    return false;
}

// Records that name a window slot have a `window` operand; a number past the
// slots refuses the packet.
template <class M>
bool window_in_range(const M& m, const char** what) {
    // Records without a `window` operand pass unchecked.
    if constexpr (requires { m.window; })
        if (m.window >= window_slots) return fail(what, window_out_of_range);
    return true;
}

template <class M>
bool read_into(packet_reader& r, read_context&, M& m, const char** what) {
    // The general case. Records that need the context or an error text of their own have an
    // overload below, which is preferred to this template.
    if (!read(r, m)) return fail(what, past_end);
    return window_in_range(m, what);
}

bool read_into(packet_reader& r, read_context& ctx, msg_main_frame& m, const char** what) {
    return read(r, m, ctx.declared_length) ? true : fail(what, past_end);
}

bool read_into(packet_reader& r, read_context& ctx, msg_declared_length& m, const char** what) {
    if (!read(r, m)) return fail(what, past_end);
    // Kept in the context because the main frame message needs it to choose its form.
    ctx.declared_length = m.value;
    return true;
}

bool read_into(packet_reader& r, read_context&, msg_panel_states& m, const char** what) {
    if (!read(r, m)) return fail(what, "a panel state record cannot be read");
    return window_in_range(m, what);
}

bool read_into(packet_reader& r, read_context&, msg_root_paint& m, const char** what) {
    // Each root paint starts with extension 0, unlike windows and the message line, whose state
    // lives on in the context.
    uint8_t extension = 0;
    piece_sink p{&m.pieces};
    return content_stream_read(r, &extension, p.sink()) ? true : fail(what, past_end);
}

bool read_into(packet_reader& r, read_context& ctx, msg_window_content& m, const char** what) {
    m.window = r.u8();
    if (r.bad) return fail(what, past_end);
    // Must come before the context's arrays are indexed by the window number.
    if (!window_in_range(m, what)) return false;
    content_read_state& st = ctx.windows[m.window];
    // A window's format and attribute state are fetched once, at its first content message; from
    // then on the context's own copy is carried forward.
    if (ctx.load && !ctx.loaded[m.window]) {
        ctx.load(ctx.source, m.window, ctx.formats[m.window], st);
        ctx.loaded[m.window] = true;
    }
    piece_sink p{&m.pieces};
    const bool ok = content_stream_read(r, st, p.sink(), ctx.formats[m.window]);
    // `st` refers to the context's entry, so the next content message for this window goes on from
    // the same state.
    m.after = st;
    return ok ? true : fail(what, "a window's content cannot be read");
}

bool read_into(packet_reader& r, read_context& ctx, msg_message_line& m, const char** what) {
    r.u8();
    if (r.bad) return fail(what, past_end);
    // Into the pieces the context keeps (an attribute and a run of
    // characters, mostly), or into room for a few.
    m.pieces = std::move(ctx.line_pieces);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    ctx.line_pieces.clear();
    if (m.pieces.empty()) m.pieces.reserve(4);
    reusing_piece_sink p{&m.pieces};
    const bool ok = content_stream_read(r, &ctx.message_extension, p.sink());
    // Needed on failure as well, or pieces of an earlier line would remain in the record.
    p.finish();
    m.extension_after = ctx.message_extension;
    return ok ? true : fail(what, past_end);
}

using reader_fn = bool (*)(packet_reader&, read_context&, message&, const char**);

template <size_t I>
bool read_alternative(packet_reader& r, read_context& ctx, message& out, const char** what) {
    return read_into(r, ctx, out.emplace<I>(), what);
}

// The same, appending the record to a packet's list: only the record of the
// opcode is constructed (a default message would clear the whole variant).
using append_fn = bool (*)(packet_reader&, read_context&, std::vector<message>&, const char**);

template <size_t I>
bool append_alternative(packet_reader& r, read_context& ctx, std::vector<message>& out, const char** what) {
    // The record is in the list before it is read; when reading fails, read_packet takes it off
    // again.
    message& m = out.emplace_back(std::in_place_index<I>);
    return read_into(r, ctx, std::get<I>(m), what);
}

template <size_t... I>
constexpr std::array<append_fn, 256> append_table(std::index_sequence<I...>) {
    // Opcodes without a record keep a null entry, which read_packet reports as unknown.
    std::array<append_fn, 256> t{};
    ((t[std::variant_alternative_t<I, message>::op] = &append_alternative<I>), ...);
    return t;
}
constexpr std::array<append_fn, 256> appenders = append_table(std::make_index_sequence<std::variant_size_v<message>>{});

template <size_t... I>
constexpr std::array<reader_fn, 256> reader_table(std::index_sequence<I...>) {
    std::array<reader_fn, 256> t{};
    ((t[std::variant_alternative_t<I, message>::op] = &read_alternative<I>), ...);
    return t;
}
constexpr std::array<reader_fn, 256> readers = reader_table(std::make_index_sequence<std::variant_size_v<message>>{});

// Every opcode of the table has exactly one record, and every record one
// opcode of the table.
template <size_t... I>
constexpr std::array<uint8_t, sizeof...(I)> record_ops(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, message>::op...};
}
constexpr bool records_match_defs() {
    constexpr auto ops = record_ops(std::make_index_sequence<std::variant_size_v<message>>{});
    // The equal counts rule out a record whose opcode is missing from the table; the loop below
    // alone would not notice one.
    if (ops.size() != std::size(message_defs)) return false;
    for (const message_def& d : message_defs) {
        int records = 0;
        for (uint8_t op : ops)
            if (op == d.op) ++records;
        if (records != 1) return false;
    }
    return true;
}
static_assert(records_match_defs(), "every opcode needs one record in `message`");

}  // namespace

uint8_t message_op(const message& m) {
    return std::visit([](const auto& x) { return std::remove_cvref_t<decltype(x)>::op; }, m);
}

// Reads a single message. An unknown opcode leaves `out` untouched, while a failed read leaves it
// holding the partly filled record.
bool read_message(packet_reader& r, read_context& ctx, message& out, const char** what) {
    const uint8_t op = r.u8();
    if (r.bad) return fail(what, past_end);
    const reader_fn f = readers[op];
    if (!f) return fail(what, unknown_opcode);
    return f(r, ctx, out, what);
}

// Appends to `out` without clearing it. On failure the records read before the bad message stay,
// and offset and opcode tell where it stopped.
packet_result read_packet(const uint8_t* messages, size_t size, read_context& ctx, std::vector<message>& out) {
    packet_result res;
    packet_reader r(messages, size);
    while (r.pos < r.size) {
        res.offset = r.pos;
        res.opcode = messages[r.pos];
        const char* what = nullptr;
        const append_fn f = appenders[r.u8()];
        bool ok = false;
        if (!f) {
            what = unknown_opcode;
        } else {
            ok = f(r, ctx, out, &what);
            // Only here has a record been appended; an unknown opcode added none, so popping there
            // would drop a good one.
            if (!ok) out.pop_back();
        }
        if (!ok) {
            res.ok = false;
            res.what = what;
            return res;
        }
        // The lookup cannot give null here: an opcode with an appender has its definition, as
        // records_match_defs ensures.
        if (message_find(uint8_t(res.opcode))->kind == chain::ends) {
            if (r.pos < r.size) {
                // Points at the first surplus byte, while the opcode stays that of the ending
                // message, whose record remains in the list.
                res.offset = r.pos;
                res.ok = false;
                res.what = "bytes behind a message that ends the chain";
            }
            return res;
        }
    }
    return res;
}

bool read_lone_message_line(const uint8_t* messages, size_t size, read_context& ctx, msg_message_line& line) {
    // A quick refusal from the outer bytes alone. The last byte could still be part of the
    // content, which the position check at the end settles.
    if (size < 2 || messages[0] != msg_message_line::op || messages[size - 1] != msg_end_update::op) return false;
    packet_reader r(messages, size);
    r.u8();
    const char* what = nullptr;
    // The end of the update has no operands: it is the last byte.
    return read_into(r, ctx, line, &what) && r.pos == size - 1;
}

// Opens the packet; the messages are written after it, and packet_finish closes it.
void packet_begin(packet_writer& w) { driver_packet_begin(w, screen_packet_driver, screen_packet_op); }

void packet_finish(packet_writer& w) { driver_packet_finish(w); }

}  // namespace ksx::proto
