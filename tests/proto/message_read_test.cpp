// Reading screen messages into their records: every message the core writes
// reads back into a record that writes the same bytes again, content streams
// become pieces with their state carried through the packet, and a packet
// that cannot be read says where and why.
#include <gtest/gtest.h>

#include <set>

#include "proto/screen_proto.h"

namespace ksx::proto {
namespace {

using bytes = std::vector<uint8_t>;

// The bytes of a record as the core writes it (nothing for the messages the
// core streams).
bytes written(const message& m) {
    // The buffer holds one message, so a sample must encode to at most 4096 bytes.
    uint8_t buf[4096];
    packet_writer w(buf, sizeof buf);
    std::visit(
        [&](const auto& x) {
            // A record type without a write overload compiles to nothing here and gives an empty
            // result, which the round trip test rejects if such a record gets into the samples.
            if constexpr (requires { write(w, x); }) write(w, x);
        },
        m);
    return bytes(buf, buf + w.pos);
}

// One record of every message with a writer, its operands away from their
// defaults, the optional parts present, and the values a codec changes.
std::vector<message> samples() {
    // The frame appears twice in the list: here with its position, and below with its defaults, so
    // both forms of the message are read.
    msg_main_frame frame;
    frame.columns = 100;
    frame.lines = 40;
    frame.with_position = true;
    frame.x = -3;
    frame.y = 200;
    frame.show = 2;
    // With status_layout_field as its field the message carries the widths in place of a text, so
    // the status message needs a second sample besides the one with text.
    msg_status layout;
    layout.field = status_layout_field;
    layout.widths = {255, 10, 20};
    msg_dialog_request dialog;
    dialog.mode = 0x12;
    dialog.texts[0] = "Title";
    dialog.texts[3] = "*.cmm";
    msg_window_create create;
    create.window = 5;
    create.icon = create_icon_text;
    create.icon_text = "icon";
    create.flags = 0x0024;
    create.kind[1] = 3;
    create.x = -2;
    create.header_height = 4;
    create.title = "B::List";
    create.entries = 1;
    // The list also holds a scroll without a mode, so the operands are read with and without the
    // optional one.
    msg_scroll scroll;
    scroll.window = 6;
    scroll.has_mode = true;
    scroll.mode = 9;
    scroll.code = 2;
    scroll.total = 1000;
    scroll.position = 10;
    scroll.page = 30;
    // One piece that is both first and last: the whole transfer in a single message, its total of
    // 5 matching the five bytes of text.
    msg_editor first;
    first.window = 7;
    first.kind = editor_first | editor_last;
    first.total = 5;
    first.value = 0x12345678;
    first.text = "hello";
    // A negative number and one above 255 show that both bytes of each operand travel and that the
    // sign survives.
    msg_editor caret;
    caret.window = 7;
    caret.kind = editor_caret_select;
    caret.a = -1;
    caret.b = 300;
    msg_editor close;
    close.window = 7;
    close.kind = editor_close;
    msg_edit_field field{8, 1, 2, 3, 4, "abc"};
    msg_panel_controls controls;
    controls.window = 9;
    controls.controls = {{1, 10, 2, 0, 0, "OK"}, {6, 40, 4, 12, 2, ""}};
    controls.continued = true;
    msg_panel_states states;
    states.window = 9;
    states.states = {{2, 1, 1, 0, 0, 0, ""}, {6, 2, 0, 12, 0, 0, "text"}, {8, 3, 0, 0, 5, 25, ""},
                     {17, 4, 255, 4, 0, 0, "ab"}};
    // Progress has three samples: this one with a text, the bar with a start, and a default record
    // in the list. Both records here must clear none.
    msg_progress progress;
    progress.none = false;
    progress.value = progress_value(30);
    progress.text = "loading";
    msg_progress bar;
    bar.none = false;
    bar.bar = true;
    bar.value = 60;
    bar.start = 40;
    msg_colour_table colours;
    colours.window = 10;
    // The product is cut to a byte; the step of 7 makes neighbouring entries differ, so swapped or
    // shifted colour bytes would show.
    for (size_t i = 0; i < sizeof colours.rgb; ++i) colours.rgb[i] = uint8_t(i * 7);
    // A kind of message may stand here more than once, for its different forms. A kind added to
    // the message variant needs a record here too, or the coverage count at the end of the round
    // trip test fails.
    return {
        msg_state{0x10},
        msg_end_update{},
        msg_end_continued{},
        frame,
        msg_main_frame{},
        msg_declared_length{4},
        msg_window_text{0xFF, "to no window"},
        msg_menu{{1, 2, 3}},
        msg_status{3, 7, std::string("a\0b", 3), {}},
        layout,
        dialog,
        create,
        msg_softkeys{{{0, "one"}, {0x81, "two"}}},
        scroll,
        msg_scroll{6, false, 0, 0x81, 0, 0, 0},
        msg_header{6, 3, 2, 1},
        msg_header{6, 2, 0, 1},
        msg_window_destroy{6},
        msg_command_line{command_prompt | command_text | command_caret | command_focus, "B::", "Data.dump", 4},
        msg_command_line{command_caret, "", "", 7},
        msg_repaint{},
        msg_button_bar{6, {{0, 1, 2, "zero kind"}, {0x84, 0, 0, "tool"}}},
        first,
        caret,
        close,
        field,
        msg_edit_field{8, 0, 0, 0, 0, ""},
        msg_focus_capture{},
        msg_layout_report{},
        msg_caption{6, caption_text_flag | 1, "caption"},
        msg_caption{6, 5, ""},
        msg_local_softkeys{6, {{0x20, "local"}}},
        msg_clipboard{"clip"},
        msg_show{6, show_size, 80, 25},
        msg_show{6, show_raise, 0, 0},
        msg_page_list{{{2, "P1"}, {0, "P2"}}},
        controls,
        states,
        msg_drag_text{3, "drag"},
        msg_toolbar{{9, 8}},
        msg_bars_shown{1, 0},
        msg_clipboard_read{1},
        msg_winhelp{0x101, "help.hlp", "topic"},
        msg_main_caption{"notice"},
        msg_help_pick{},
        msg_popup_owner{0xA1B2C3D4},
        msg_clipboard_put{1, "more"},
        msg_attention{},
        progress,
        bar,
        msg_progress{},
        msg_tab_marks{6, {3, 255, 10}},
        msg_viewer_dde{"dde"},
        msg_tab_size{4},
        msg_no_effect{9},
        msg_history{{"first", "", "second"}},
        colours,
        msg_edit_state{6, 1, 2, 3, 4, 5, "tip"},
        msg_char_display{3},
        msg_help_request{{'f', 0, 't', 0}},
        msg_help_request_at{{1, 2, 3, 'f', 0}},
        msg_help_pair{"title", "text"},
        viewer_start("manual.pdf", "/sys/"),
        msg_help_print{{7, 8, 9}},
        msg_help_find{{1, 'a', 0}},
        msg_message_plain{"plain"},
        msg_message_marked{"marked"},
    };
}

// Each record is written, read and written again, and the two encodings are compared. The records
// themselves are not, since a codec may change a value for good: the button of kind 0 comes back
// as kind 1, and the empty history entry does not come back at all.
TEST(message_read, EveryWrittenMessageReadsBackIntoItsRecord) {
    std::set<size_t> covered;
    for (const message& m : samples()) {
        const bytes b = written(m);
        SCOPED_TRACE(int(message_op(m)));
        ASSERT_FALSE(b.empty());
        EXPECT_EQ(b[0], message_op(m));
        read_context ctx;
        // The length declared is that of the whole message. The cuts below keep it too, so what
        // they lack is bytes in the reader, not a smaller declared length.
        ctx.declared_length = b.size();
        packet_reader r(b.data(), b.size());
        message back;
        const char* what = nullptr;
        ASSERT_TRUE(read_message(r, ctx, back, &what)) << what;
        // The reader must stop exactly at the message's end, because in a packet the next opcode
        // starts there.
        EXPECT_EQ(r.pos, b.size());
        EXPECT_EQ(back.index(), m.index());
        EXPECT_EQ(written(back), b);
        // Every operand short of its end is refused.
        for (size_t n = 1; n < b.size(); ++n) {
            // For these two a shorter packet is simply a shorter list, so a cut would read without
            // error.
            if (std::holds_alternative<msg_menu>(m) || std::holds_alternative<msg_toolbar>(m))
                break;  // these take the rest of the packet, whatever it is
            // The opcode is left in place from n = 1 on, so it is the operands that run out; a
            // message of a single byte has no cut to try.
            packet_reader cut(b.data(), n);
            read_context c2;
            c2.declared_length = b.size();
            message partial;
            EXPECT_FALSE(read_message(cut, c2, partial, &what)) << n << " of " << b.size() << " bytes";
        }
        // The set holds variant indices, so several samples of one kind count once.
        covered.insert(m.index());
    }
    // Every message but the three content streams has a sample.
    EXPECT_EQ(covered.size(), std::variant_size_v<message> - 3);
}

// Most of these changes keep a value from being taken for a list's end. A 0 in the place of the
// next label, button, page or width closes the list, 255 closes the tab marks, and an empty string
// closes the history.
TEST(message_read, CodecsOfTheWireFormAndTheRecord) {
    // A label of flags 0 carries 0x20 on the wire and 0 in the record; a
    // button of kind 0, a page of kind 0 and a width of 0 travel as 1; a tab
    // mark of 255 as 254; the status text's 0 byte as a blank; an empty
    // history entry is left out.
    const bytes labels = written(msg_softkeys{{{0, "x"}}});
    // The first 0 ends the text and the second, where the next label's flags would be, ends the
    // list; flags of 0 sent as they are would look like that end.
    EXPECT_EQ(labels, (bytes{op_softkeys, 0x20, 'x', 0, 0}));
    EXPECT_EQ(written(msg_button_bar{1, {{0, 2, 3, ""}}}), (bytes{op_button_bar, 1, 1, 2, 3, 0, 0}));
    EXPECT_EQ(written(msg_page_list{{{0, "p"}}}), (bytes{op_page_list, 1, 'p', 0, 0}));
    EXPECT_EQ(written(msg_status{status_layout_field, 0, "", {0, 5}}), (bytes{op_status, 255, 0, 1, 5, 0}));
    // The closing 255 is the list's end, so a mark of 255 has to give way to 254.
    EXPECT_EQ(written(msg_tab_marks{1, {255, 2}}), (bytes{op_tab_marks, 1, 254, 2, 255}));
    // The text ends at its first 0 byte, so a 0 inside it would cut it short and leave the rest to
    // be read as something else.
    EXPECT_EQ(written(msg_status{1, 0, std::string("a\0", 2), {}}), (bytes{op_status, 1, 0, 'a', ' ', 0}));
    EXPECT_EQ(written(msg_history{{"a", "", "b"}}), (bytes{op_history, 'a', 0, 'b', 0, 0}));
    // This read takes only the operands; the opcode is skipped here, as read_message has consumed
    // it when it picks the record type.
    packet_reader r(labels.data() + 1, labels.size() - 1);
    msg_softkeys back;
    ASSERT_TRUE(read(r, back));
    ASSERT_EQ(back.labels.size(), 1u);
    EXPECT_EQ(back.labels[0].flags, 0);
    // Sizes agree with what the writer appends.
    const panel_state text{6, 1, 0, 40, 0, 0, "abc"};
    // A size that disagreed with put would mislead a caller that relies on wire_size to know how
    // much room a state takes.
    const panel_state list{19, 1, 255, 8, 0, 0, "a,b"};
    for (const panel_state& s : {text, list}) {
        uint8_t buf[64];
        packet_writer w(buf, sizeof buf);
        put(w, s);
        EXPECT_EQ(wire_size(s), w.pos);
    }
}

// The packet holds three content messages for window 2, a message line and an end of update. The
// extension is kept per window and apart from the message line's, and it outlives the message that
// set it.
TEST(message_read, ContentStreamsBecomePiecesAndCarryTheirStateThroughThePacket) {
    const bytes b{
        op_window_content, 2, cs_attribute, 0x07, cs_position, 3, 1, 'a', 'b', cs_repeat, 3, 'x', cs_literal, 2,
        cs_end,
        op_window_content, 2, cs_attribute, cs_extended_mark, 0x05, 0x10, cs_end,
        op_window_content, 2, cs_attribute, 0x20, cs_end,
        op_message_line, 0, 'h', 'i', cs_end,
        op_end_update,
    };
    // One context serves the whole packet; with a new one for each message the third would lose
    // the extension set by the second.
    read_context ctx;
    ctx.declared_length = b.size();
    std::vector<message> out;
    const packet_result res = read_packet(b.data(), b.size(), ctx, out);
    ASSERT_TRUE(res.ok) << res.what;
    ASSERT_EQ(out.size(), 5u);
    const auto& first = std::get<msg_window_content>(out[0]);
    EXPECT_EQ(first.window, 2);
    // Plain characters, a repeat and a literal join into one piece; only an attribute or a
    // position starts another.
    ASSERT_EQ(first.pieces.size(), 3u);
    EXPECT_EQ(first.pieces[0].kind, piece_kind::attribute);
    EXPECT_EQ(first.pieces[0].attribute, 0x07);
    EXPECT_EQ(first.pieces[1].kind, piece_kind::position);
    EXPECT_EQ(first.pieces[1].column, 3);
    EXPECT_EQ(first.pieces[1].line, 1);
    EXPECT_EQ(first.pieces[2].kind, piece_kind::chars);
    // The repeat is spelled out as three x, and cs_literal gives the byte 2 as a character instead
    // of a stream code.
    EXPECT_EQ(first.pieces[2].bytes, (bytes{'a', 'b', 'x', 'x', 'x', 2}));
    // The extension set by the second message holds for the third.
    EXPECT_EQ(std::get<msg_window_content>(out[1]).pieces.at(0).attribute, 0x1005);
    const auto& third = std::get<msg_window_content>(out[2]);
    // The third message sends only 0x20; the high byte 0x10 comes from the window's state, giving
    // 0x1020.
    EXPECT_EQ(third.pieces.at(0).attribute, 0x1020);
    EXPECT_EQ(third.after.extension, 0x10);
    EXPECT_EQ(ctx.windows[2].extension, 0x10);
    const auto& line = std::get<msg_message_line>(out[3]);
    ASSERT_EQ(line.pieces.size(), 1u);
    EXPECT_EQ(line.pieces[0].bytes, (bytes{'h', 'i'}));
    EXPECT_TRUE(std::holds_alternative<msg_end_update>(out[4]));
}

// The screen driver gives a message line's pieces back to its context, and
// the next message line is read into them: every line must read as it does
// into a new context, whatever the shape of the line before it.
TEST(message_read, AMessageLineReadIntoTheLastOnesPiecesReadsAsIntoNewOnes) {
    // The order matters, since each line is read into what the one before left: longer after
    // shorter, fewer pieces after more, an empty line, and a good line after a refused one.
    const bytes lines[] = {
        {op_message_line, 0, cs_attribute, 0x07, 'l', 'i', 'n', 'e', cs_end},
        {op_message_line, 0, 'h', 'i', cs_end},
        {op_message_line, 0, cs_attribute, 0x02, 'a', cs_position, 5, 0, cs_repeat, 3, 'x', cs_attribute,
         cs_extended_mark, 0x03, 0x01, 'b', cs_end},
        {op_message_line, 0, cs_attribute, 0x04, 'c', cs_end},  // the extension of the line before
        {op_message_line, 0, cs_end},
        {op_message_line, 0, cs_literal, 2, 'z', cs_repeat, 2, 'y', cs_end},
        {op_message_line, 0, 'a', 'b'},  // cut short: refused
        {op_message_line, 0, cs_position, 1, 0, 'q', cs_end},
        {op_message_line, 0, cs_attribute, 0x07, 'l', 'i', 'n', 'e', ' ', '1', cs_end},
    };
    read_context kept;
    for (const bytes& b : lines) {
        SCOPED_TRACE(::testing::PrintToString(b));
        read_context fresh;
        // The extension is meant to carry over, so the new context gets it too; otherwise the
        // fourth line would read as 0x0004 instead of 0x0104 and differ for a reason that has
        // nothing to do with the pieces.
        fresh.message_extension = kept.message_extension;
        std::vector<message> a, e;
        const packet_result ra = read_packet(b.data(), b.size(), kept, a);
        const packet_result re = read_packet(b.data(), b.size(), fresh, e);
        EXPECT_EQ(ra.ok, re.ok);
        EXPECT_EQ(ra.offset, re.offset);
        EXPECT_EQ(ra.what, re.what);
        EXPECT_EQ(kept.message_extension, fresh.message_extension);
        ASSERT_EQ(a.size(), e.size());
        // A refused line gives no message to compare or to take pieces from, so the next line
        // meets the kept context just as the failed read left it.
        if (a.empty()) continue;
        const auto& got = std::get<msg_message_line>(a[0]);
        const auto& want = std::get<msg_message_line>(e[0]);
        // The comparison has to come before the pieces are moved back into the context, because
        // got refers to the same message.
        EXPECT_EQ(got.pieces, want.pieces);
        EXPECT_EQ(got.extension_after, want.extension_after);
        // Given back as the screen driver gives them.
        kept.line_pieces = std::move(std::get<msg_message_line>(a[0]).pieces);
    }
}

// The cell's zero bytes are not sent; the reader puts them back and delivers all twelve.
TEST(message_read, GraphicCellsInTheWindowsFormat) {
    uint8_t cell[small_cell_size] = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t buf[64];
    packet_writer w(buf, sizeof buf);
    content_head(w, 4);
    // The attribute 0xF0 switches the stream to graphic cells, and the repeat code stands before
    // the cell it applies to.
    w.u8(cs_attribute);
    w.u8(0xF0);
    w.u8(cs_repeat);
    w.u8(3);
    small_cell_write(w, cell, v_small_cells, false);
    w.u8(cs_end);
    read_context ctx;
    // The format comes from the context, not from the packet. Without it window 4 would count as a
    // text window and the cell's bytes would be read as characters.
    ctx.formats[4] = graphic_format{graphic_kind::small, 0};
    std::vector<message> out;
    ASSERT_TRUE(read_packet(buf, w.pos, ctx, out).ok);
    const auto& c = std::get<msg_window_content>(out.at(0));
    ASSERT_EQ(c.pieces.size(), 2u);
    EXPECT_EQ(c.pieces[1].kind, piece_kind::graphic);
    // Unlike repeated characters, a repeated cell is stored once with its count, so whoever uses
    // the piece has to apply the count.
    EXPECT_EQ(c.pieces[1].count, 3);
    EXPECT_EQ(c.pieces[1].bytes, bytes(cell, cell + small_cell_size));
}

// The offset is where the refused message's opcode stands, not the byte at which reading failed:
// the window_destroy without its operand is reported at 2, behind the two bytes of op_state. For
// bytes left over after an end of update it is the first of them, here 1.
TEST(message_read, RefusedPacketsSayWhereAndWhy) {
    struct refusal {
        bytes packet;
        size_t offset;
        const char* what;
    };
    const refusal cases[] = {
        {{op_state, 0, 6}, 2, "unknown opcode"},
        {{op_state, 0, op_window_destroy}, 2, "operands run past the end of the packet"},
        {{op_window_destroy, 200}, 0, "window number out of range"},
        {{op_window_content, 128, cs_end}, 0, "window number out of range"},
        {{op_window_content, 1, 'a'}, 0, "a window's content cannot be read"},
        {{op_panel_states, 1, 5, 0, 0, 0, 0}, 0, "a panel state record cannot be read"},
        {{op_end_update, op_end_update}, 1, "bytes behind a message that ends the chain"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        read_context ctx;
        std::vector<message> out;
        const packet_result r = read_packet(c.packet.data(), c.packet.size(), ctx, out);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.offset, c.offset);
        EXPECT_EQ(r.what, c.what);
    }
}

}  // namespace
}  // namespace ksx::proto
