// The edit fields of a dialog that offer a drop-down list of proposals (the
// address fields of the memory dialogs): an editable combo box over the
// field's cells. Its list is the proposals the core sends with the field's
// states; a chosen entry, or a text entered with Return, goes back to the
// core as the field's text.
#pragma once
#include <QComboBox>
#include <functional>
#include <string>
#include <vector>

namespace ksx {

class qt_dropdown_field : public QComboBox {
public:
    using entered_fn = std::function<void(const std::string& text)>;
    qt_dropdown_field(QWidget* parent, entered_fn entered);
    // The proposals and the field's text as the core has them; a text the
    // user is editing stays.
    void set_state(const std::vector<std::string>& entries, const std::string& text);
    std::vector<std::string> entries() const;

private:
    void send(const QString& text);
    entered_fn entered_;
    bool filling_ = false;
    QString last_sent_;
};

}  // namespace ksx
