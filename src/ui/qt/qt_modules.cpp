/*
 * Ties each stateful part of the Qt side to its reset function; qt_modules_reset runs them in
 * table order, side first, edit-find last.
 */
#include "ui/qt/qt_modules.h"

#include "ui/qt/qt_child_window.h"
#include "ui/qt/qt_edit_find.h"
#include "ui/qt/qt_side.h"

namespace ksx {

const qt_module qt_modules[] = {
    {"ui/qt/qt_side", qt_side_reset},
    {"ui/qt/qt_child_window", qt_children_reset},
    {"ui/qt/qt_edit_find", qt_edit_reset},
};
const size_t qt_module_count = sizeof qt_modules / sizeof qt_modules[0];

void qt_modules_reset() {
    for (const qt_module& m : qt_modules) m.reset();
}

}  // namespace ksx
