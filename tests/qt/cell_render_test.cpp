// Cells rendered to images by the Qt paint executor, under
// QT_QPA_PLATFORM=offscreen and QT_FONT_DPI=96 with the program's own font
// files. The goldens in tests/qt/golden/ are compared pixel by pixel; on a
// mismatch the actual image and a diff image are written to the build
// tree's cell_render_failures/. Goldens are made again only by
// tools/regen_render_goldens.sh (KSX_REGEN_GOLDENS=1).
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QtTest/QtTest>
#include <memory>
#include <string>
#include <vector>

#include "base/packet.h"
#include "proto/graphic_cell.h"
#include "ui/common/cell_paint.h"
#include "ui/common/graphic_paint.h"
#include "ui/common/gui_side.h"
#include "ui/qt/qt_cell_renderer.h"

using namespace ksx;

namespace {

// A fixed set of window-system colours. init() hands it to palette_resolve(), so palette entries
// taken from these colours do not follow the desktop the tests run on, and the goldens stay
// comparable between machines.
system_colours classic() {
    system_colours c;
    c.colour[sc_window] = rgb(255, 255, 255);
    c.colour[sc_window_text] = rgb(0, 0, 0);
    c.colour[sc_highlight] = rgb(0, 0, 128);
    c.colour[sc_highlight_text] = rgb(255, 255, 255);
    c.colour[sc_button_face] = rgb(192, 192, 192);
    c.colour[sc_button_shadow] = rgb(128, 128, 128);
    return c;
}

// Attribute words: background palette index << 24, text << 16, font << 8.
constexpr uint32_t w_system = 0x01000000;
constexpr uint32_t w_system_bold = 0x01000A00;
// Read by the layout above: background 1, text 0, and the font byte alone sets w_system (0),
// w_code (1), w_text (2) and w_system_bold (0x0A) apart.
constexpr uint32_t w_code = 0x01000100;
constexpr uint32_t w_text = 0x01000200;
// The three widget words share background, text and font and differ in the low byte: 0x2C is 0x24
// with bit 3 added, 0x34 is 0x24 with bit 4 added.
constexpr uint32_t w_widget = 0x01000024;
constexpr uint32_t w_widget_boxed = 0x0100002C;
constexpr uint32_t w_widget_pressed = 0x01000034;

const char* const fail_dir = KESTREL_BINARY_DIR "/cell_render_failures";
const char* const golden_dir = KESTREL_SOURCE_TREE "/tests/qt/golden";

// Compares `actual` with the golden `name`; with KSX_REGEN_GOLDENS set
// the golden is written instead.
void check_golden(const QImage& actual_in, const char* name) {
    // Both images are brought to one 32-bit format, so the pixel values compare alike whatever
    // format the renderer or the PNG loader produced.
    const QImage actual = actual_in.convertToFormat(QImage::Format_ARGB32);
    const QString golden_path = QString(golden_dir) + "/" + name + ".png";
    // The variable counts as set with any value, so KSX_REGEN_GOLDENS=0 writes goldens too.
    // Nothing is compared in that mode.
    if (qEnvironmentVariableIsSet("KSX_REGEN_GOLDENS")) {
        QDir().mkpath(golden_dir);
        QVERIFY2(actual.save(golden_path), qPrintable(golden_path));
        return;
    }
    const QImage golden = QImage(golden_path).convertToFormat(QImage::Format_ARGB32);
    // A file that cannot be loaded gives a null image. It is caught here, before sizes are
    // compared, so that it is reported as a missing golden and not as a difference.
    QVERIFY2(!golden.isNull(), qPrintable("no golden " + golden_path));
    int differing = 0;
    QImage diff(actual.size(), QImage::Format_ARGB32);
    diff.fill(Qt::white);
    // Pixels are walked only when the sizes agree, since pixel() needs coordinates inside both
    // images. With different sizes the diff image stays white and the count stays 0.
    if (golden.size() == actual.size()) {
        for (int y = 0; y < actual.height(); ++y)
            for (int x = 0; x < actual.width(); ++x)
                if (actual.pixel(x, y) != golden.pixel(x, y)) {
                    ++differing;
                    diff.setPixel(x, y, qRgb(255, 0, 0));
                } else {
                    // The unchanged picture, faint.
                    const QRgb c = actual.pixel(x, y);
                    // Each channel is squeezed into 192-255: 0 becomes 192, 255 becomes 192 + 63 =
                    // 255. Against so pale a picture the pure red of a differing pixel stands out.
                    diff.setPixel(x, y, qRgb(192 + qRed(c) / 4, 192 + qGreen(c) / 4, 192 + qBlue(c) / 4));
                }
    }
    // The size has to be asked again: a golden of another size also arrives here with differing ==
    // 0.
    if (golden.size() == actual.size() && differing == 0) return;
    QDir().mkpath(fail_dir);
    const QString base = QString(fail_dir) + "/" + name;
    actual.save(base + ".actual.png");
    diff.save(base + ".diff.png");
    // QFAIL records the failure and returns from check_golden(), not from the test that called it.
    // The tests therefore call it as their last step.
    QFAIL(qPrintable(QString("%1 differs from its golden: %2 pixels (sizes %3x%4 / %5x%6); see %7.actual.png, %7.diff.png")
                         .arg(name)
                         .arg(differing)
                         .arg(actual.width())
                         .arg(actual.height())
                         .arg(golden.width())
                         .arg(golden.height())
                         .arg(base)));
}

}  // namespace

// A golden test goes through start_list(), which wires the painter to the settings and the list,
// then text_at() or graphic_at(), which append primitives, then render(), which turns the list
// into an image for check_golden(). Qt Test runs init() before each test slot, so the model and
// settings start fresh, while the fonts are loaded once for the whole run.
class cell_render_test : public QObject {
    Q_OBJECT

    std::unique_ptr<gui_side> s_;
    qt_font_set fonts_;
    paint_list out_;
    // Holds pointers to out_ and to the settings inside *s_. init() replaces *s_, so a test has to
    // call start_list() before it paints with p_.
    cell_painter p_;

    // The resolved colour of palette entry i; the index is not checked.
    uint32_t pal(int i) const { return s_->settings.palette.entries[i].colour; }

    // Begins an empty list with a new painter. Replacing the painter also drops what an earlier
    // list set in its context, such as gradients = false or a pointer to a test's local brush
    // table. A list copied from out_ beforehand keeps its primitives.
    void start_list(cell_size cell = normal_cell) {
        out_.clear();
        p_ = cell_painter{};
        p_.ctx.settings = &s_->settings;
        p_.ctx.cell = cell;
        p_.out = &out_;
        painter_reset(p_);
    }
    // A run of `text` in `word` at cell (column, line).
    void text_at(int column, int line, uint32_t word, const std::vector<uint8_t>& text) {
        attribute_select(p_, word, 0);
        p_.x = column * p_.ctx.cell.width;
        p_.y = line * p_.ctx.cell.height;
        text_run_paint(p_, text.data(), int(text.size()));
    }
    void text_at(int column, int line, uint32_t word, const std::string& text) {
        text_at(column, line, word, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // A new renderer for each image, so no font, pen or pixel carries over from an earlier one.
    // The magenta ground shows in the golden wherever nothing was painted.
    QImage render(int width, int height, const paint_list& l) {
        cell_renderer r(fonts_);
        r.resize(QSize(width, height), Qt::magenta);
        r.run(*s_, l);
        return r.image();
    }
    // Graphic cells decoded from the core's encoders and painted at a cell.
    void graphic_at(int column, int line, uint32_t word, const std::vector<uint8_t>& cell, int count,
                    proto::graphic_format f, uint8_t overlay = 0) {
        attribute_select(p_, word, 0);
        p_.x = column * p_.ctx.cell.width;
        p_.y = line * p_.ctx.cell.height;
        // The reference points at the caller's bytes, so `cell` must outlive the paint call.
        // `count` is the number of times the cell is repeated, whereas the 1 in the call is the
        // number of references.
        const graphic_cell_ref ref{cell.data(), cell.size(), count, overlay};
        graphic_cells_paint(p_, &ref, 1, f);
    }
    // Sends the twelve bytes through the encoder and the decoder, so a golden depends on the wire
    // format as well as on the painter. A cell the reader refuses comes back as an empty vector.
    static std::vector<uint8_t> small_cell(const uint8_t (&b)[12], int version = 71) {
        std::vector<uint8_t> wire(64);
        packet_writer w(wire.data(), wire.size());
        proto::small_cell_write(w, b, version, false);
        // Cut to what the writer produced; otherwise the reader could run on into the zero bytes
        // left in the buffer.
        wire.resize(w.pos);
        std::vector<uint8_t> cell(proto::small_cell_size);
        packet_reader r(wire.data(), wire.size());
        if (!proto::small_cell_read(r, cell.data())) return {};
        return cell;
    }
    // The same round trip for picture cells. A nonzero mask names the planes; mask 0 stands for
    // the pixel form, where `pixels` gives the number of pixels in `pic`.
    static std::vector<uint8_t> bitmap_cell(const std::vector<uint8_t>& pic, uint8_t mask, int pixels = 0) {
        std::vector<uint8_t> wire(2048);
        packet_writer w(wire.data(), wire.size());
        proto::bitmap_cell_write(w, pic.data(), pic.size(), mask, 71, 16, pixels);
        wire.resize(w.pos);
        // With planes the decoded size follows from the mask. The pixel form has no planes to
        // count, so it gets the largest cell.
        std::vector<uint8_t> cell(mask ? proto::bitmap_cell_bytes(mask) : proto::graphic_cell_max);
        packet_reader r(wire.data(), wire.size());
        if (!proto::bitmap_cell_read(r, mask, cell.data(), cell.size())) return {};
        return cell;
    }

private slots:
    // When this fails, Qt Test runs none of the test slots, so they can rely on loaded fonts.
    void initTestCase() {
        std::string missing;
        QVERIFY2(qt_fonts_load(fonts_, KESTREL_FONT_DIR, &missing), missing.c_str());
    }
    void cleanupTestCase() { qt_fonts_release(fonts_); }
    // Order matters: the palette is resolved after the reset, on the settings the test will use.
    // What a test writes into the model or the attribute table is gone at the next call.
    void init() {
        s_ = std::make_unique<gui_side>();
        gui_side_reset(*s_);
        palette_resolve(s_->settings.palette, classic());
    }

    // --- goldens ---------------------------------------------------------

    void control_and_code_glyphs() {
        start_list();
        // The codes start at 0, so they are kept as a byte vector; a string literal would end at
        // the first one.
        std::vector<uint8_t> controls;
        for (int c = 0; c < 32; ++c) controls.push_back(uint8_t(c));
        text_at(0, 0, w_system, controls);
        text_at(0, 1, w_system_bold, controls);
        // Hatching: a run of 26s is one hatch.
        text_at(0, 2, w_system, std::vector<uint8_t>{'A', 26, 26, 26, 26, 26, 'B', 26, 'C'});
        text_at(0, 3, w_code, controls);
        // The closing 'y' shows where the run has got to after the codes from 127 up.
        text_at(0, 4, w_code, std::vector<uint8_t>{'x', '=', 127, 0x80, 0x85, 0x8F, 0x90, 0xC4, 0xE9, 0xFF, 'y'});
        check_golden(render(32 * 8, 5 * 16, out_), "glyphs");
    }

    void widget_glyphs() {
        start_list();
        for (int line = 0; line < 8; ++line) {
            std::vector<uint8_t> codes;
            for (int c = 0; c < 32; ++c) codes.push_back(uint8_t(line * 32 + c));
            text_at(0, line, w_widget, codes);
        }
        std::vector<uint8_t> some = {1, 4, 16, 19, 20, 31, 33, 43, 34, 45, 39, 47, 88, 92, 120, 125, 241};
        text_at(0, 8, w_widget_boxed, some);
        text_at(0, 9, w_widget_pressed, some);
        // Copied before the next start_list() empties out_; the small cells are appended to this
        // copy.
        paint_list normal = out_;
        start_list({6, 12});
        text_at(0, 0, w_widget, some);
        // The small cells below the normal ones.
        for (paint_prim& m : out_.prims) {
            // Ten lines of 16 pixels are 160, so the small row fills y 160-171 of the 172-pixel
            // image. Clip and points have to move along with the rectangle, or the glyphs would be
            // cut away or left at the top.
            auto shift = [](paint_rect& r) { r.top += 160, r.bottom += 160; };
            shift(m.rect);
            shift(m.clip);
            for (paint_point& pt : m.points) pt.y += 160;
            normal.prims.push_back(m);
        }
        check_golden(render(32 * 8, 10 * 16 + 12, normal), "widgets");
    }

    void text_colours_underlines_shadings() {
        start_list();
        text_at(0, 0, w_text, "Plain text, 0123456789 {}[]");
        // Background 0x04, text 0x02, font 0x02. The next word reads the same way, with 0x18 = 24
        // as its background.
        text_at(0, 1, 0x04020200, "Colours 2 on 4");
        text_at(16, 1, 0x18030200, "3 on 24");
        text_at(0, 2, w_text | aw_underline, "underlined");
        text_at(12, 2, w_text | aw_underline2, "second underline");
        // The shaded texts are each 15 characters, some padded with spaces, so the bands have
        // equal length and column 15 stays free before the second set at column 16.
        text_at(0, 3, 0x4A000200 | aw_shade_halves, "halves gradient");
        text_at(0, 4, 0x4A000200 | aw_shade_bottom, "bottom gradient");
        text_at(0, 5, 0x4A000200 | aw_shade_top, "top gradient   ");
        text_at(0, 6, 0x4A000200 | aw_shade_top | aw_shade_bottom, "three bands    ");
        // The same under NOGRADIENT: their fallbacks.
        p_.ctx.gradients = false;
        text_at(16, 3, 0x4A000200 | aw_shade_halves, "halves fallback");
        text_at(16, 4, 0x4A000200 | aw_shade_bottom, "bottom fallback");
        text_at(16, 5, 0x4A000200 | aw_shade_top, "top fallback   ");
        text_at(16, 6, 0x4A000200 | aw_shade_top | aw_shade_bottom, "bands fallback ");
        // Button pieces: ends and middle.
        text_at(0, 7, 0x28000028, std::vector<uint8_t>{8, ' '});
        // The three pieces meet without a gap: columns 0-1, 2-3 and 4-5.
        text_at(2, 7, 0x28000021, "OK");
        text_at(4, 7, 0x28000028, std::vector<uint8_t>{' ', 9});
        check_golden(render(32 * 8, 8 * 16, out_), "text");
    }

    void line_feature_window() {
        start_list();
        const proto::graphic_format f{proto::graphic_kind::small, 0};
        // Mode 6 kinds 1-7 over columns, then flags 0x8000 and 0x400.
        for (int kind = 1; kind <= 7; ++kind) {
            // The bits of `kind` are spread over the first three bytes: kind 5 (binary 101) gives
            // 0xFF, 0, 0xFF. Kinds 1-7 land in columns 0-6, and column 7 stays unpainted.
            uint8_t b[12] = {};
            b[0] = kind & 1 ? 0xFF : 0;
            b[1] = kind & 2 ? 0xFF : 0;
            b[2] = kind & 4 ? 0xFF : 0;
            graphic_at(kind - 1, 0, 0x01000080, small_cell(b), 1, f);
        }
        uint8_t half[12] = {0x0F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // A count of 3 fills columns 8-10, which is why the next cell starts at 11.
        graphic_at(8, 0, 0x01000080, small_cell(half), 3, f);  // repeated
        uint8_t overlay[12] = {};
        overlay[7] = 'Z';  // mode 6: header bit 7 brings the overlay character
        graphic_at(11, 0, 0x01000080, small_cell(overlay), 1, f);
        // 0x90 is 0x80 with bit 4 added, the same bit that makes w_widget_pressed out of w_widget.
        graphic_at(11, 1, 0x01000090, small_cell(overlay), 1, f);  // pressed: palette 23
        // Mode 7: halves and boxes.
        for (int kind = 0; kind < 4; ++kind) {
            // Kind 0 is included here because the third byte is set in each of the four cells.
            uint8_t b[12] = {};
            b[0] = kind & 1 ? 0xFF : 0;
            b[1] = kind & 2 ? 0xFF : 0;
            b[2] = 0xF0;
            graphic_at(kind, 1, 0x010000A0, small_cell(b), 1, f);
        }
        // Modes 8 and 9: kinds 1-5; fills by feature bits with the flags.
        for (int kind = 1; kind <= 5; ++kind) {
            uint8_t b[12] = {};
            b[0] = kind & 1 ? 0xFF : 0;
            b[1] = kind & 2 ? 0xFF : 0;
            b[2] = kind & 4 ? 0xFF : 0;
            // One cell under two words on two lines, so any difference between the lines comes
            // from the word.
            graphic_at(kind - 1, 2, 0x010000A8, small_cell(b), 1, f);
            graphic_at(kind - 1, 3, 0x010000A4, small_cell(b), 1, f);
        }
        uint8_t flags[12] = {};
        // The masks 0xC0, 0x30, 0x0C and 0x03 share no bit and together fill the byte, and 0x0F
        // and 0xF0 split it in halves, so the features can be told apart within one cell.
        flags[4] = 0xC0;   // feature bit 4
        flags[5] = 0x30;   // feature bit 5
        flags[6] = 0x0C;   // feature bit 6
        flags[8] = 0x03;   // feature bit 8
        flags[10] = 0x0F;  // feature bit 11: palette 27 with flag 0x400
        flags[11] = 0xF0;  // feature bit 10: the bottom line with flag 0x8000
        graphic_at(6, 2, 0x01000080, small_cell(flags), 2, f);
        check_golden(render(12 * 8, 4 * 16, out_), "line_features");
    }

    void plane_window() {
        start_list();
        // Four planes of a picture with extras, mode 3, then mode 4 and 2.
        const uint8_t mask = 0x0F;
        std::vector<uint8_t> pic(proto::bitmap_cell_bytes(mask));
        // Rows where row + plane is a multiple of 5 are solid; the others hold a shifted pattern.
        // The cast drops bits pushed past the eighth: plane 0, row 1 is 0x81 << 1 = 0x102, stored
        // as 0x02.
        for (int plane = 0; plane < 4; ++plane)
            for (int row = 0; row < 16; ++row)
                pic[size_t(plane * 16 + row)] = uint8_t((row + plane) % 5 == 0 ? 0xFF : (0x81 >> (plane % 2)) << (row % 3));
        const size_t t = proto::bitmap_tag_offset(mask);
        pic[t + 2] = 0x10;  // a column of flag 0x200
        pic[t + 3] = 0x02;  // a column of flag 0x400
        // Encoded and decoded once, then painted under three words, so the differences between
        // columns 0-1, 2 and 3 come from the word and, in column 3, the overlay 'P'.
        const std::vector<uint8_t> cell = bitmap_cell(pic, mask);
        const proto::graphic_format f{proto::graphic_kind::bitmap, mask};
        graphic_at(0, 0, 0x01000060, cell, 2, f);
        graphic_at(2, 0, 0x01000068, cell, 1, f);
        graphic_at(3, 0, 0x01000040, cell, 1, f, 'P');
        // Eight planes through the window's brush table (mode 5).
        uint32_t brushes[256];
        // Red equals the index, so no two entries are alike and a wrong index shows as a wrong
        // colour. Entry 10 is (10, 245, 70).
        for (int i = 0; i < 256; ++i) brushes[i] = rgb(i, 255 - i, (i * 7) & 255);
        // The context keeps a pointer to this local array, so it is good for painting only until
        // the test returns.
        p_.ctx.brushes = brushes;
        // Filled by formula and handed to the painter without the wire round trip. Plane 1, row 2
        // is (34 >> 1) ^ 29 = 0x11 ^ 0x1D = 0x0C.
        std::vector<uint8_t> eight(8 * proto::plane_size, 0);
        for (int plane = 0; plane < 8; ++plane)
            for (int row = 0; row < 16; ++row) eight[size_t(plane * 16 + row)] = uint8_t(row * 17 >> plane & 0xFF) ^ uint8_t(plane * 29);
        graphic_at(4, 0, 0x0100006C, eight, 2, {proto::graphic_kind::bitmap, proto::plane_mask_eight});
        check_golden(render(6 * 8, 16, out_), "planes");
    }

    void pixel_run_window() {
        start_list();
        std::vector<uint8_t> pic(proto::graphic_cell_max, 0);
        for (int i = 0; i < 8 * 16; ++i) {
            // Three bytes a pixel, 384 for the 8x16 cell. The ramps do not wrap: pixel 127 has
            // blue 254 and green 1. Red covers the first 20 pixels, two rows of 8 and half of the
            // third, so it ends inside a row.
            pic[size_t(3 * i)] = uint8_t(i * 2);            // blue
            pic[size_t(3 * i + 1)] = uint8_t(255 - i * 2);  // green
            pic[size_t(3 * i + 2)] = uint8_t(i < 20 ? 255 : 0);
        }
        const std::vector<uint8_t> cell = bitmap_cell(pic, 0, 8 * 16);
        graphic_at(0, 0, 0x01000064, cell, 2, {proto::graphic_kind::bitmap, 0});
        check_golden(render(2 * 8, 16, out_), "pixel_runs");
    }

    // --- the executor and the renderer -------------------------------------

    void one_text_call_per_run_at_the_cells() {
        // A run drawn whole puts every character on its cell: the same
        // pixels as the characters one by one.
        start_list();
        text_at(0, 0, w_text, "KESTREL wq");
        const paint_list whole = out_;
        start_list();
        const std::string t = "KESTREL wq";
        for (size_t i = 0; i < t.size(); ++i) text_at(int(i), 0, w_text, std::string(1, t[i]));
        const paint_list single = out_;

        cell_renderer r(fonts_);
        r.resize(QSize(80, 16), Qt::white);
        r.run(*s_, whole);
        // A copy, so the second run on the same renderer leaves it alone.
        const QImage a = r.image();
        QCOMPARE(r.last_stats().text_calls, 1);
        // Passing through another height makes the following resize a real change of size, not a
        // request for the size already there, before the second list is run.
        r.resize(QSize(80, 17), Qt::white);
        r.resize(QSize(80, 16), Qt::white);
        r.run(*s_, single);
        int texts = 0;
        // The expected number is counted from the list itself; text primitives with no characters
        // are left out because they need no draw call.
        for (const paint_prim& m : single.prims) texts += m.kind == prim_kind::text && !m.text.empty();
        QCOMPARE(r.last_stats().text_calls, texts);
        // Each character's run sets no font again and no colour again.
        QCOMPARE(r.last_stats().font_sets, 1);
        QCOMPARE(r.last_stats().pen_sets, 1);
        QVERIFY(a == r.image());
        // Some pixel of the text is the text colour: it was drawn.
        bool inked = false;
        // Without this, two images with no text at all would pass the comparison above. w_text has
        // text index 0, hence pal(0); the mask takes the alpha byte off the pixel.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 80; ++x) inked |= (a.pixel(x, y) & 0xFFFFFF) == pal(0);
        QVERIFY(inked);
    }

    void lines_leave_out_their_end_point() {
        // Built by hand, without the painter, so this tests the executor alone. From x = 1 to 6
        // the pixels are 1-5, and the diagonal from (3,3) to (7,7) ends at (6,6).
        paint_list l;
        paint_line(l, 1, 1, 6, 1, rgb(0, 0, 0));  // horizontal
        paint_line(l, 1, 3, 1, 7, rgb(0, 0, 0));  // vertical
        paint_line(l, 3, 3, 7, 7, rgb(0, 0, 0));  // diagonal
        cell_renderer r(fonts_);
        r.resize(QSize(10, 10), Qt::white);
        r.run(*s_, l);
        const QImage& im = r.image();
        auto black = [&](int x, int y) { return (im.pixel(x, y) & 0xFFFFFF) == 0; };
        for (int x = 1; x < 6; ++x) QVERIFY(black(x, 1));
        QVERIFY(!black(6, 1));
        QVERIFY(!black(0, 1));
        for (int y = 3; y < 7; ++y) QVERIFY(black(1, y));
        QVERIFY(!black(1, 7));
        for (int i = 3; i < 7; ++i) QVERIFY(black(i, i));
        QVERIFY(!black(7, 7));
        // The pixel beside the diagonal: the line may not thicken into it.
        QVERIFY(!black(4, 3));
    }

    void changed_cells_repaint_only_their_rectangle() {
        proto::model_window& w = s_->model.windows[2];
        w.open = true;
        w.lines = 3;
        // Cells carry a one-byte attribute code; this table turns it into the word to paint with.
        s_->settings.attributes[0x10] = w_text;
        s_->settings.attributes[0x11] = 0x04020200;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 10; ++x) w.put(x, y, {uint8_t('a' + x + y), 0x10, false});
        // One renderer serves both calls, because the second has to paint over the image the first
        // left.
        cell_renderer r(fonts_);
        r.resize(QSize(80, 48), Qt::magenta);
        QCOMPARE(r.paint_cells(*s_, 2, {0, 0, 10, 3}), QRect(0, 0, 80, 48));
        const QImage before = r.image();
        // New cells in columns 3-5 of line 1.
        for (int x = 3; x < 6; ++x) w.put(x, 1, {uint8_t('X'), 0x11, false});
        // The cell rectangle is left, top, right, bottom, with right and bottom excluded: {3, 1,
        // 6, 2} is three columns by one line, in pixels x 24, y 16, 24 wide and 16 high.
        QCOMPARE(r.paint_cells(*s_, 2, {3, 1, 6, 2}), QRect(24, 16, 24, 16));
        const QImage partial = r.image();
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 80; ++x)
                if (!QRect(24, 16, 24, 16).contains(x, y)) QCOMPARE(partial.pixel(x, y), before.pixel(x, y));
        // Needed beside the loop, which a renderer that painted nothing would also pass.
        QVERIFY(partial != before);
        // The same as painting the whole window anew.
        cell_renderer full(fonts_);
        // Starts from magenta with no earlier picture, so equality means the partial repaint left
        // no trace of the old cells.
        full.resize(QSize(80, 48), Qt::magenta);
        full.paint_cells(*s_, 2, {0, 0, 10, 3});
        QVERIFY(full.image() == partial);
        // Cells beyond the grid are nothing to paint.
        QVERIFY(r.paint_cells(*s_, 2, {10, 0, 12, 3}).isEmpty());
    }
};

// Supplies main() with the application object and runs the private slots. The moc output is
// included after it because Q_OBJECT stands in a source file and the generated code needs the full
// class.
QTEST_MAIN(cell_render_test)
#include "cell_render_test.moc"
