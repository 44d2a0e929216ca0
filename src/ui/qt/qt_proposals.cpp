/*
 * Carries an editable combo box's text both ways between user and core. Picked entries and Return
 * both go through send, which hands Latin-1 bytes to the callback, while set_state brings in the
 * core's list and text with filling_ muting both handlers.
 */
#include "ui/qt/qt_proposals.h"

#include <QLineEdit>

namespace ksx {

qt_dropdown_field::qt_dropdown_field(QWidget* parent, entered_fn entered)
    : QComboBox(parent), entered_(std::move(entered)) {
    setEditable(true);
    // Otherwise Return would add the typed text as an entry, and entries() would no longer match
    // the core's list.
    setInsertPolicy(QComboBox::NoInsert);
    setFocusPolicy(Qt::StrongFocus);
    QObject::connect(this, &QComboBox::activated, this, [this](int i) {
        if (!filling_ && i >= 0) send(itemText(i));
    });
    QObject::connect(lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (!filling_) send(currentText());
    });
}

void qt_dropdown_field::send(const QString& text) {
    // Return in the field can also activate the entry it equals: one report.
    if (text == last_sent_) return;
    last_sent_ = text;
    const QByteArray bytes = text.toLatin1();
    entered_(std::string(bytes.constData(), size_t(bytes.size())));
}

std::vector<std::string> qt_dropdown_field::entries() const {
    std::vector<std::string> out;
    for (int i = 0; i < count(); ++i) {
        const QByteArray bytes = itemText(i).toLatin1();
        out.emplace_back(bytes.constData(), size_t(bytes.size()));
    }
    return out;
}

void qt_dropdown_field::set_state(const std::vector<std::string>& list, const std::string& text) {
    filling_ = true;
    if (entries() != list) {
        const QString kept = currentText();
        clear();
        for (const std::string& e : list) addItem(QString::fromLatin1(e.data(), qsizetype(e.size())));
        setEditText(kept);
    }
    const QString core = QString::fromLatin1(text.data(), qsizetype(text.size()));
    // A differing core text lifts the repeat block: after sending "100", a state of "200" lets
    // "100" be sent again, while a state of "100" keeps it blocked.
    if (core != last_sent_) last_sent_.clear();
    if (!(lineEdit()->hasFocus() && lineEdit()->isModified())) {
        setEditText(core);
        lineEdit()->setModified(false);
    }
    filling_ = false;
}

}  // namespace ksx
