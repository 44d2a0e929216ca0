// libFuzzer target of the help database reader: the input is a whole
// "help.ksx", read from memory as at start-up (first line, member
// directory), then every list loaded (file list, content tree, both index
// members in every index mode, topic links, message list), messages and
// topics looked up, the window's lines drawn for each tab and a full-text
// search run over the page members. A malformed file leaves the help
// unusable or a list unloaded; nothing may escape.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/recovery.h"
#include "fuzz/fuzz_fixture.h"
#include "help/help_commands.h"
#include "help/help_db.h"
#include "help/help_lookup.h"
#include "help/help_search.h"
#include "help/help_window.h"
#include "script/script_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ksx::test::fuzz_with<ksx::test::script_test>([&](ksx::test::script_test&) {
        using namespace ksx;
        help_db().memory = &text;
        try {
            help_startup();
            help_db().use_filter = false;
            help_ensure_loaded();
            if (help_db().state == help_state_lists) {
                for (int mode = 0; mode < 4; ++mode) {
                    help_db().index_mode = mode;
                    help_db().short_index = mode == 3;
                    help_load_index();
                }
                help_load_links();
                help_load_messages();
                std::string t;
                int slots[10];
                for (const char* key : {"#win_queueover", "##cbf_nomorearg", "#x"})
                    help_message_text(key, t, slots);
                help_lookup().topic = "data.dump";
                help_context(2, true);
                help_search_run("memory \"dump window\" -x a");
                help_register_filters(nullptr, help_command_table);
                help_command_tree_build();
                help_print_list_build();
                for (int tab = help_tab_content; tab <= help_tab_print; ++tab) {
                    help_window().tab = tab;
                    help_content_set_depth(10);
                    help_window_lines();
                }
            }
        } catch (const command_abort&) {
        }
        help_db().memory = nullptr;
    });
    return 0;
}
