// libFuzzer target of the menu language: the input is a menu file, compiled
// as MENU.ReProgram would, merged as an add-on over the shipped default
// menu, encoded as messages 20 and 52 and built again on the screen side.
// Errors end the compilation with a message key; nothing else may escape.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/recovery.h"
#include "fuzz/fuzz_fixture.h"
#include "menus/menu_lang.h"
#include "menus/menu_send.h"
#include "proto/screen_proto.h"
#include "script/script_fixture.h"
#include "ui/common/gui_side.h"
#include "ui/common/ui_menus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ksx::test::fuzz_with<ksx::test::script_test>([&](ksx::test::script_test&) {
        try {
            ksx::menu_program base = ksx::menu_compile("MENU\n(\nPOPUP \"&File\"\n(\nMENUITEM \"Exit\" \"QUIT\"\n)\n)\n",
                                                       "base.men");
            ksx::menu_program p = ksx::menu_compile(text, "fuzz.men");
            base.top = ksx::menu_merge(nullptr, base.top, p.top);
            ksx::menu_encoding enc;
            ksx::gui_side side;
            for (ksx::menu_node* n = base.top; n; n = n->next) {
                if (n->is_directive() || !n->is_container()) continue;
                for (const auto& m : ksx::menu_encode(enc, 1, n->child, n->translations))
                    ksx::ui_menu_build(side, std::vector<uint8_t>(m.begin() + 1, m.end()));
                for (const auto& m : ksx::toolbar_encode(enc, n->child, n->translations))
                    ksx::ui_toolbar_build(side, std::vector<uint8_t>(m.begin() + 1, m.end()));
            }
            ksx::menu_unlink_program(base, p);
        } catch (const ksx::command_abort&) {
        }
        // The screen side's readers on the raw bytes too.
        ksx::gui_side side;
        ksx::ui_menu_build(side, std::vector<uint8_t>(data, data + size));
        ksx::ui_toolbar_build(side, std::vector<uint8_t>(data, data + size));
    });
    return 0;
}
