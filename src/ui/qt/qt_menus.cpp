/*
 * Builds Qt menus, tool bar buttons and icons from the menu model the core fills, and sends each
 * chosen entry's id to the frame's command(). One recursive fill serves the bar's popups and the
 * context popups; accelerators are attached for the bar alone. Parts that depend on the moment,
 * such as recent files, the window list and the state of the Edit items, are renewed when their
 * popup opens. A context popup waits in popup_pending until it is either run at the mouse or kept
 * for triggering by label path. Changes to the bars end with a new minimum height and a new layout
 * of the frame.
 */
#include "ui/qt/qt_menus.h"

#include <QAction>
#include <QCursor>
#include <QImage>
#include <QPixmap>
#include <QMenuBar>

#include "proto/menu_wire.h"
#include "proto/picture.h"
#include "ui/common/cell_paint.h"
#include "ui/qt/qt_edit_find.h"
#include "ui/common/ui_menus.h"
#include "ui/qt/qt_frame.h"
#include "ui/qt/qt_status_bar.h"

namespace ksx {

// A key of 0 gives an empty sequence, which callers take as no shortcut. Function keys are
// numbered from one above accelerator_function_key: that constant plus 1 is F1, plus 2 is F2,
// hence the - 1.
QKeySequence qt_key_of(const proto::model_accelerator& a) {
    if (!a.key) return {};
    int key = 0;
    if (a.key >= proto::accelerator_function_key)
        key = Qt::Key_F1 + (a.key - proto::accelerator_function_key - 1);
    else
        key = a.key;  // letters and digits are their own codes
    int mods = 0;
    if (a.ctrl) mods |= Qt::CTRL;
    if (a.shift) mods |= Qt::SHIFT;
    if (a.alt) mods |= Qt::ALT;
    return QKeySequence(mods | key);
}

namespace {

QString latin(const std::string& t) { return QString::fromLatin1(t.c_str()); }

}  // namespace

// Draws the icon text into a square of colour indices and turns these into pixels. The caller
// passes the colour of the surface the icon will lie on, since the image has no transparency.
// Empty text gives a null icon, which qt_toolbar_build tests for.
QIcon qt_icon_of(const std::string& icon_text, const QColor& face) {
    if (icon_text.empty()) return {};
    proto::picture p;
    proto::icon_draw_text(p, icon_text);
    QImage img(proto::picture_size, proto::picture_size, QImage::Format_RGB32);
    const paint_context standard;
    // The background is shown in the face colour.
    for (int y = 0; y < proto::picture_size; ++y)
        for (int x = 0; x < proto::picture_size; ++x) {
            // The picture is stored row by row; the low four bits are the colour index.
            const uint8_t c = p[size_t(y * proto::picture_size + x)] & 15;
            // qRgb(0, 0, 0) supplies the opaque alpha bits that are joined to the palette colour.
            img.setPixel(x, y, c == proto::picture_background ? face.rgb() : qRgb(0, 0, 0) | standard_colour(standard, c));
        }
    return QIcon(QPixmap::fromImage(img));
}

// Unlike qt_icon_of, this one keeps real transparency: pixels outside the mask get alpha 0, so the
// icon suits any background.
QIcon qt_window_icon_of(const std::string& icon_text, bool no_bitmaps) {
    if (icon_text.empty()) return {};
    const proto::window_icon w = proto::icon_make_window_icon(icon_text, no_bitmaps);
    if (!w.made) return {};
    QImage img(proto::picture_size, proto::picture_size, QImage::Format_ARGB32);
    const paint_context standard;
    for (int y = 0; y < proto::picture_size; ++y)
        for (int x = 0; x < proto::picture_size; ++x) {
            const size_t i = size_t(y * proto::picture_size + x);
            img.setPixel(x, y, w.mask[i] ? qRgb(0, 0, 0) | standard_colour(standard, w.colour[i]) : qRgba(0, 0, 0, 0));
        }
    return QIcon(QPixmap::fromImage(img));
}

namespace {

// The shortcut of a command from the accelerator table (the main bar's).
QKeySequence shortcut_of(const gui_side& s, uint16_t command) {
    // The first entry with a key wins when a command has several accelerators.
    for (const proto::model_accelerator& a : s.model.menus.accelerators)
        if (a.command == command && a.key) return qt_key_of(a);
    return {};
}

void add_action(QMenu* menu, qt_frame* f, gui_side& s, const proto::model_menu_entry& e, bool with_shortcut) {
    QString text = latin(e.label);
    // Qt shows what follows a tab in the shortcut column, so the key text is display only; the
    // working shortcut is set further down.
    if (!e.key.empty()) text += "\t" + latin(e.key);
    QAction* a = menu->addAction(text);
    // qt_edit_items_update finds the Edit items again by this number.
    a->setData(int(e.command));
    a->setEnabled(!e.disabled);
    if (e.checked) {
        // Must come first: setChecked has no effect on an action that is not checkable.
        a->setCheckable(true);
        a->setChecked(true);
    }
    if (e.is_default) {
        QFont bold = a->font();
        bold.setBold(true);
        a->setFont(bold);
        menu->setDefaultAction(a);
    }
    if (with_shortcut) {
        const QKeySequence k = shortcut_of(s, e.command);
        if (!k.isEmpty()) {
            a->setShortcut(k);
            // Keeps the key working while a top-level window of the core has the focus.
            a->setShortcutContext(Qt::ApplicationShortcut);
        }
    }
    if (!e.help.empty()) a->setStatusTip(latin(e.help));
    if (!e.icon.empty()) a->setIcon(qt_icon_of(e.icon, menu->palette().color(QPalette::Window)));
    // The id is copied for the handler, because the entry belongs to the model and may be replaced
    // while the action still exists.
    const int id = e.command;
    QObject::connect(a, &QAction::triggered, f, [f, id] { f->command(id); });
}

// Goes through the entries in order and calls itself for nested popups. The shortcuts flag is
// passed down unchanged; it is false for context popups, as a key held by two actions at once is
// ambiguous to Qt and triggers neither.
void fill(QMenu* menu, qt_frame* f, gui_side& s, const std::vector<proto::model_menu_entry>& entries, bool shortcuts) {
    for (const proto::model_menu_entry& e : entries) {
        if (e.separator) {
            menu->addSeparator();
        } else if (e.title) {
            menu->addSection(latin(e.label));
        } else if (e.popup) {
            QMenu* sub = menu->addMenu(latin(e.label));
            sub->setEnabled(!e.disabled);
            fill(sub, f, s, e.children, shortcuts);
        } else {
            add_action(menu, f, s, e, shortcuts);
        }
    }
}

// The File popup's recent entries and the Window popup's list of windows,
// made again each time the popup opens.
void add_dynamic_lists(QMenu* menu, qt_frame* f, gui_side& s, uint8_t marker) {
    // The actions present now count as the fixed part, so this must be called after fill. On each
    // opening whatever is not among them is removed and the list is made anew.
    QList<QAction*> base = menu->actions();
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, f, &s, marker, base] {
        for (QAction* a : menu->actions())
            if (!base.contains(a)) menu->removeAction(a), a->deleteLater();
        if (marker == proto::marker_file && !s.model.history.empty()) {
            menu->addSeparator();
            for (size_t i = 0; i < s.model.history.size() && i < 10; ++i) {
                // At most ten names are listed, and the id is the position: the third name has
                // cmd_recent_first + 2.
                const int id = proto::cmd_recent_first + int(i);
                QAction* a = menu->addAction(latin(s.model.history[i]));
                QObject::connect(a, &QAction::triggered, f, [f, id] { f->command(id); });
            }
        } else if (marker == proto::marker_window) {
            bool first = true;
            for (int n = 0; n < proto::model_window_slots; ++n) {
                const proto::model_window& w = s.model.windows[n];
                if (!w.open) continue;
                if (first) menu->addSeparator();
                first = false;
                // The id follows the slot, not the place in the list: with windows 0 and 3 open,
                // the second line has cmd_window_first + 3.
                const int id = proto::cmd_window_first + n;
                QAction* a = menu->addAction(latin(w.title().substr(0, 4199)));
                // A hidden window stays in the list but cannot be chosen.
                a->setEnabled(!w.hidden);
                QObject::connect(a, &QAction::triggered, f, [f, id] { f->command(id); });
            }
        }
    });
}

}  // namespace

static void qt_edit_items_update(QMenu* menu, qt_frame* f, gui_side& s) {
    for (QAction* a : menu->actions()) {
        if (a->menu()) {
            qt_edit_items_update(a->menu(), f, s);
            continue;
        }
        // An action without data, such as a recent file, reads as 0 and so falls outside the Edit
        // range; its state is left alone.
        const int id = a->data().toInt();
        if (!a->isSeparator() && id >= cmd_goto_selection && id <= cmd_replace) a->setEnabled(qt_edit_item_enabled(s, *f, id));
    }
}

void qt_menu_fill(QMenu* menu, qt_frame* f, gui_side& s, const std::vector<proto::model_menu_entry>& entries) {
    fill(menu, f, s, entries, false);
}

// Makes a complete new bar from the model and swaps it in at the end. Items directly on the bar
// get no shortcut; those inside popups do.
void qt_menu_bar_build(qt_frame* f, gui_side& s) {
    QMenuBar* old = f->menuBar();
    auto* bar = new QMenuBar(f);
    for (const proto::model_menu_entry& e : s.model.menus.bar) {
        if (e.separator) continue;
        if (!e.popup) {
            // An item on the bar itself.
            QAction* a = bar->addAction(latin(e.label));
            a->setEnabled(!e.disabled);
            const int id = e.command;
            QObject::connect(a, &QAction::triggered, f, [f, id] { f->command(id); });
            continue;
        }
        QMenu* m = bar->addMenu(latin(e.label));
        m->setEnabled(!e.disabled);
        fill(m, f, s, e.children, true);
        // The built-in Edit items are enabled for the widget they would act
        // on, each time the popup opens.
        QObject::connect(m, &QMenu::aboutToShow, m, [m, f, &s] { qt_edit_items_update(m, f, s); });
        // Comes after fill, whose actions it takes as the fixed part of the popup.
        if (e.marker == proto::marker_file || e.marker == proto::marker_window) add_dynamic_lists(m, f, s, e.marker);
    }
    // The old bar may hold the action that runs now: it goes later.
    if (old) {
        old->setParent(nullptr);
        old->deleteLater();
    }
    f->setMenuBar(bar);
}

// Replaces all buttons. Old actions are deleted later, because one of them may be the action whose
// handler led here.
void qt_toolbar_build(qt_frame* f, QToolBar* bar, gui_side& s) {
    for (QAction* a : bar->actions()) {
        bar->removeAction(a);
        a->deleteLater();
    }
    for (const proto::model_tool_item& t : s.model.menus.toolbar) {
        // The kind shares its field with flags such as me_disabled, so it is masked before the
        // comparison.
        if ((t.kind & proto::me_kind_mask) == proto::me_separator) {
            bar->addSeparator();
            continue;
        }
        QAction* a = bar->addAction(latin(t.tip));
        const QIcon icon = qt_icon_of(t.icon, bar->palette().color(QPalette::Button));
        if (!icon.isNull()) a->setIcon(icon);
        a->setToolTip(latin(t.tip));
        a->setData(int(t.command));
        a->setEnabled(!(t.kind & proto::me_disabled));
        const int id = t.command;
        QObject::connect(a, &QAction::triggered, f, [f, id] { f->command(id); });
    }
    // Runs after the buttons exist and overrides the enabled state the model gave the stop button.
    qt_toolbar_busy(bar, s);
    // The order matters: min_height counts the tool bar by its hidden state, and the layout needs
    // the final set of bars.
    bar->setVisible(s.model.menus.toolbar_visible && !s.model.menus.toolbar.empty());
    f->setMinimumHeight(f->min_height());
    f->layout_children(f->started);
}

void qt_toolbar_busy(QToolBar* bar, const gui_side& s) {
    for (QAction* a : bar->actions())
        if (a->data().toInt() == proto::cmd_stop) a->setEnabled(s.busy);
}

bool qt_popup_run(qt_frame* f, gui_side& s) {
    proto::model_menus& mm = s.model.menus;
    if (!mm.popup_pending) return false;
    // Cleared before the menu runs: exec() handles other events meanwhile, and a popup announced
    // then must stay pending.
    mm.popup_pending = false;
    QMenu menu(f);
    fill(&menu, f, s, mm.popup, false);
    // The position the core sends is the click's in the data area of the
    // window that asked (which the message does not name): the menu opens
    // where the mouse is, at that click.
    menu.exec(QCursor::pos());
    return true;
}

namespace {

// Reduces a label to its bare words for comparison: "&Open\tCtrl+O" becomes "Open".
QString plain(QString t) {
    t.remove('&');
    const int tab = int(t.indexOf('\t'));
    return tab >= 0 ? t.left(tab) : t;
}

// Walks one path part per level. For "File/Open" it finds the popup File, then looks for Open
// inside it. The last part must be a plain action, as a popup there gives null. The first popup
// that matches decides; a later one of the same name is not tried.
QAction* find_action(const QList<QAction*>& actions, const QStringList& path, int at) {
    for (QAction* a : actions) {
        if (a->isSeparator() || plain(a->text()) != plain(path[at])) continue;
        if (at + 1 == path.size()) return a->menu() ? nullptr : a;
        if (a->menu()) return find_action(a->menu()->actions(), path, at + 1);
    }
    return nullptr;
}

}  // namespace

// A kept popup is searched before the menu bar. No menu is opened on the way, so the lists made on
// opening are seen as they were left. False means not found or disabled.
bool qt_menu_trigger(qt_frame* f, const std::string& path) {
    const QStringList labels = QString::fromLatin1(path.c_str()).split('/');
    QAction* a = f->kept_popup ? find_action(f->kept_popup->actions(), labels, 0) : nullptr;
    if (!a) a = find_action(f->menuBar()->actions(), labels, 0);
    const bool ok = a && a->isEnabled();
    if (ok) a->trigger();
    return ok;
}

// Unlike qt_popup_run this leaves popup_pending set; qt_popup_drop clears it together with the
// kept menu.
bool qt_popup_keep(qt_frame* f, gui_side& s) {
    if (!s.model.menus.popup_pending) return false;
    if (f->kept_popup) f->kept_popup->deleteLater();
    f->kept_popup = new QMenu(f);
    fill(f->kept_popup, f, s, s.model.menus.popup, false);
    return true;
}

void qt_popup_drop(qt_frame* f, gui_side& s) {
    s.model.menus.popup_pending = false;
    if (!f->kept_popup) return;
    f->kept_popup->deleteLater();
    f->kept_popup = nullptr;
}

void qt_page_menu_fill(QMenu* menu, const gui_side& s, const std::function<void(int)>& chosen) {
    menu->clear();
    for (const page_menu_entry& e : ui_page_menu(s.model.pages)) {
        if (e.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(latin(e.label));
        a->setData(int(e.command));
        a->setCheckable(e.checked);
        a->setChecked(e.checked);
        const int id = e.command;
        // The callback is copied into each action, so the caller's function object may go before
        // the menu does. What it captured must still outlive the menu.
        QObject::connect(a, &QAction::triggered, menu, [chosen, id] { chosen(id); });
    }
}

// Applies changed visibility without rebuilding buttons. Both bars are switched first, since the
// minimum height and the layout are worked out from them.
void qt_bars_apply(qt_frame* f, QToolBar* bar, gui_side& s) {
    bar->setVisible(s.model.menus.toolbar_visible && !s.model.menus.toolbar.empty());
    if (f->status_bar()) f->status_bar()->setVisible(s.model.menus.statusbar_visible != 0);
    f->setMinimumHeight(f->min_height());
    f->layout_children(f->started);
}

}  // namespace ksx
