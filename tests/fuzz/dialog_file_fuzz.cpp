// libFuzzer target of the dialog language: the input is a dialog file,
// compiled as DIALOG.view compiles it and checked line by line as the
// editor checks it; a program that compiles is registered and every
// element asked for its state and text and operated where that runs no
// command. Errors end the compilation with a message key; nothing else may
// escape.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/recovery.h"
#include "fuzz/fuzz_fixture.h"
#include "menus/dialog_commands.h"
#include "menus/dialog_lang.h"
#include "script/script_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ksx::test::fuzz_with<ksx::test::script_test>([&](ksx::test::script_test&) {
        try {
            ksx::dialog_check_text(text);
        } catch (const ksx::command_abort&) {
        }
        try {
            auto p = ksx::dialog_compile(text, ksx::dialog_element_callback);
            ksx::dialog_program* prog = p.get();
            ksx::dialogs().programs.push_back(std::move(p));
            char buf[4201];
            for (size_t i = 0; i < prog->items.size(); ++i) {
                const ksx::panel_element* e = &prog->elements[i];
                ksx::dialog_element_callback(e, buf, 4200, ksx::panel_cb_state);
                ksx::dialog_element_callback(e, buf, 4200, ksx::panel_cb_text);
                if (prog->items[i].block || !prog->items[i].command.empty()) continue;
                std::snprintf(buf, sizeof buf, "%s", i % 2 ? "," : "a,b");
                ksx::dialog_element_callback(e, buf, 4200, ksx::panel_cb_activate);
            }
        } catch (const ksx::command_abort&) {
        }
        ksx::dialog_state_reset();
    });
    return 0;
}
