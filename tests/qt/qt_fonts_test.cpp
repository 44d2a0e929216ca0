// The desktop program's fonts under QT_QPA_PLATFORM=offscreen: the cell
// faces in their three sizes and two weights as the build writes them into
// the font folder, a missing file, FONT= and TEXTFONT= faces measured
// against the cell, the Japanese faces from the installed CJK fonts, and
// the interface fonts' sizes.
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "app/system_modules.h"
#include "ui/common/screen_metrics.h"
#include "ui/qt/qt_fonts.h"
#include "ui/qt/qt_modules.h"
#include "ui/qt/qt_side.h"

using namespace ksx;

namespace {

struct metrics {
    int width, height, max;
};
metrics measure(const QFont& f) {
    const QFontMetrics m(f);
    return {m.horizontalAdvance(QLatin1Char('X')), m.height(), qt_max_advance(f, charset_ansi)};
}

// The inked rows and pixels of a character drawn at the top left.
struct ink {
    int rows = 0, pixels = 0;
};
ink draw(const QFont& f, const QString& text) {
    QImage img(200, 40, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QPoint(2, 2 + QFontMetrics(f).ascent()), text);
    p.end();
    ink out;
    int top = -1, bottom = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != qRgb(255, 255, 255)) {
                ++out.pixels;
                if (top < 0) top = y;
                bottom = y;
            }
    out.rows = top < 0 ? 0 : bottom - top + 1;
    return out;
}

}  // namespace

class qt_fonts_test : public QObject {
    Q_OBJECT

    qt_side_state& q() { return qt_side(); }
    gui_side& s() { return qt_side().side; }
    qt_font_set fonts;

    void setting(const std::string& line) { QVERIFY(screen_setting(s().settings, line).ok); }

private slots:
    void init() {
        system_modules_reset();
        qt_modules_reset();
        fonts = qt_font_set{};
        std::string missing;
        QVERIFY2(qt_fonts_load(fonts, KESTREL_FONT_DIR, &missing), missing.c_str());
    }
    void cleanup() { qt_fonts_release(fonts); }

    void three_sizes_two_weights() {
        // Small, Medium and Large Font: each size is its own strike.
        const struct {
            font_size size;
            cell_size cell;
        } rows[] = {{font_size::small, {6, 12}}, {font_size::normal, {8, 16}}, {font_size::large, {10, 20}}};
        int last_rows = 0;
        for (const auto& r : rows) {
            for (const int entry : {int(cf_system), int(cf_system_bold)}) {
                const QFont f = qt_cell_font(fonts, s(), entry, r.size);
                const metrics m = measure(f);
                QCOMPARE(m.width, r.cell.width);
                QCOMPARE(m.height, r.cell.height);
                QCOMPARE(m.max, r.cell.width);
                QCOMPARE(QFontInfo(f).family(), fonts.family);
                QCOMPARE(QFontInfo(f).bold(), entry == cf_system_bold);
            }
            // The glyphs grow with the cell; the bold face's are darker.
            const QString sample = "Hello World 0123";
            const ink plain = draw(qt_cell_font(fonts, s(), cf_system, r.size), sample);
            const ink bold = draw(qt_cell_font(fonts, s(), cf_system_bold, r.size), sample);
            QVERIFY2(plain.rows > last_rows, qPrintable(QString::number(plain.rows)));
            QCOMPARE(QFontInfo(qt_cell_font(fonts, s(), cf_system_bold, r.size)).styleName(), QString("Bold"));
            // (Terminus draws its 12-pixel bold like the normal face.)
            if (r.size != font_size::small) QVERIFY2(bold.pixels > plain.pixels, qPrintable(QString("%1 %2").arg(bold.pixels).arg(plain.pixels)));
            last_rows = plain.rows;
        }
        QVERIFY(qt_fonts_check(fonts, s(), nullptr));
        // The small cell the side reports is what the small face measures.
        const font_cells c = qt_font_cells(fonts, s());
        QCOMPARE(c.small, (cell_size{6, 12}));
        QCOMPARE(c.normal, (cell_size{8, 16}));
    }

    void font_small_takes_the_small_strike() {
        setting("FONT=SMALL");
        QCOMPARE(s().settings.cell, small_font_cell);
        const metrics m = measure(qt_cell_font(fonts, s(), cf_text, font_size::normal));
        QCOMPARE(m.width, 6);
        QCOMPARE(m.height, 12);
        QVERIFY(qt_fonts_check(fonts, s(), nullptr));
    }

    void missing_file_is_named() {
        QTemporaryDir empty;
        qt_font_set none;
        std::string missing;
        QVERIFY(!qt_fonts_load(none, empty.path().toStdString(), &missing));
        QCOMPARE(missing, empty.path().toStdString() + "/" + font_files[0].name);
        // The start-up box names it (the side then ends with exit code 0).
        static std::string shown;
        shown.clear();
        s().host.box = [](gui_side&, const gui_box& b) {
            shown = b.text;
            return int(box_yes);
        };
        q().font_dir = empty.path().toStdString();
        QVERIFY(!qt_frame_make(q()));
        QCOMPARE(shown, "Font file " + empty.path().toStdString() + "/" + font_files[0].name + " not found.");
        QVERIFY(!q().frame);
    }

    void named_faces_are_measured() {
        // A fixed-width face is fitted to the cell; a proportional one is a
        // misfit with the box's text.
        setting("FONT=DejaVu Sans Mono");
        QVERIFY(QFontDatabase::families().contains("DejaVu Sans Mono"));
        std::string error;
        QVERIFY2(qt_fonts_check(fonts, s(), &error), error.c_str());
        const metrics m = measure(qt_cell_font(fonts, s(), cf_system, font_size::normal));
        QCOMPARE(m.width, 8);
        QCOMPARE(m.height, 16);
        system_modules_reset();
        qt_modules_reset();
        setting("TEXTFONT=DejaVu Serif");
        QVERIFY(!qt_fonts_check(fonts, s(), &error));
        QVERIFY2(error.rfind("Fixed width font DejaVu Serif not found (got DejaVu Serif size 8/", 0) == 0, error.c_str());
        QVERIFY(error.find(",\nCheck font selection or install KSX Fonts.") != std::string::npos);
        // A face that is not installed at all is a misfit too.
        system_modules_reset();
        qt_modules_reset();
        setting("FONT=NoSuchFace");
        QVERIFY(!qt_fonts_check(fonts, s(), &error));
        QVERIFY2(error.rfind("Fixed width font NoSuchFace not found (got ", 0) == 0, error.c_str());
    }

    void japanese_faces_are_installed_cjk_fonts() {
        setting("LANGUAGE=JP");
        QVERIFY2(!fonts.cjk_gothic.isEmpty(), "no CJK font installed (tools/install-deps.sh installs IPA fonts)");
        QCOMPARE(qt_cell_family(fonts, s().settings.fonts[cf_system].face), fonts.cjk_gothic);
        QCOMPARE(qt_cell_family(fonts, s().settings.fonts[cf_hll].face), fonts.cjk_mincho);
        std::string error;
        QVERIFY2(qt_fonts_check(fonts, s(), &error), error.c_str());
        const QFont f = qt_cell_font(fonts, s(), cf_text, font_size::normal);
        const QFontMetrics m(f);
        QCOMPARE(m.height(), 16);
        QCOMPARE(m.horizontalAdvance(QLatin1Char('X')), 8);
        // A full-width character takes two cells.
        QCOMPARE(m.horizontalAdvance(QChar(0x3042)), 16);
        // The interface fonts take the CJK face too, at the Shift-JIS sizes.
        const QFont label = qt_label_font(fonts, s(), label_font::normal);
        QCOMPARE(label.family(), fonts.cjk_gothic);
        QCOMPARE(label.pixelSize(), label_font_size(label_font::normal, qt_large_sizes(), true));
    }

    void interface_font_sizes() {
        const bool large = qt_large_sizes();
        QCOMPARE(large, QFontMetrics(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).height() > 13);
        const struct {
            label_font font;
            int normal, big;
        } rows[] = {{label_font::normal, 13, 17}, {label_font::small, 11, 13}, {label_font::smallest, 11, 11},
                    {label_font::serif, 13, 17},  {label_font::title, 20, 20}};
        for (const auto& r : rows) {
            const QFont f = qt_label_font(fonts, s(), r.font);
            QCOMPARE(f.pixelSize(), large ? r.big : r.normal);
        }
        QCOMPARE(qt_label_font(fonts, s(), label_font::serif).family(), fonts.serif_family);
        QVERIFY(qt_label_font(fonts, s(), label_font::bold).bold());
        QVERIFY(qt_label_font(fonts, s(), label_font::underlined).underline());
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qt_fonts_test t;
    return QTest::qExec(&t, argc, argv);
}

#include "qt_fonts_test.moc"
