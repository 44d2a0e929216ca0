/*
 * Looks up command-table records by value and turns them into keyword text for messages. Both name
 * lookups go through name_for, which builds the prefix and asks find_name_for for the record; they
 * differ in whether the low byte or the whole value must match. The two message functions build a
 * string and hand it to msg_show_command_info.
 */
#include "cli/table_names.h"

#include "core/message.h"

namespace ksx {
namespace {

// Depth-first search: an included table is searched at the place where its include record stands,
// so a match inside it wins over later records of the outer table.
const command_record* find_name_for(const command_record* table, uint32_t value, bool whole) {
    for (const command_record* r = table; r && !r->at_end(); ++r) {
        if (cmd_inactive(*r)) continue;
        const uint32_t k = r->kind();
        if (cmd_flags(*r) == ck_include) {
            if (const command_record* f = find_name_for(r->table(), value, whole)) return f;
            continue;
        }
        if (k == ck_group || k == ck_value || k == ck_symbol || k == ck_symbol2) {
            // With value 0x0103, a record value of 0x03 matches by low byte (0x03 == 0x03) but not
            // as a whole.
            const bool eq = whole ? r->value == value : (r->value & 0xFF) == (value & 0xFF);
            if (eq) return r;
        }
    }
    return nullptr;
}

int name_for(std::string& out, const char* prefix, const command_record* table, uint32_t value, bool whole) {
    out = prefix ? prefix : "";
    const command_record* r = find_name_for(table, value, whole);
    if (!r) return 0;
    // The abbreviation stands in when the full name is null or empty; with neither, 1 is still
    // returned and out holds the prefix alone.
    out += (r->full_name && *r->full_name) ? r->full_name : (r->abbrev ? r->abbrev : "");
    return 1;
}

}  // namespace

void msg_show_table_names(const char* text, const command_record* table) {
    std::string s = text ? text : "";
    bool any = false;
    for (const command_record* r = table; r && !r->at_end(); ++r) {
        if (cmd_inactive(*r)) continue;
        if (!*r->softkey) continue;
        // Only records whose parameter is a non-empty text are listed.
        const char* param = r->text();
        if (!param || !*param) continue;
        const char* name = (r->full_name && *r->full_name) ? r->full_name : r->abbrev;
        s += ' ';
        s += name ? name : "";
        any = true;
    }
    if (!any) s += " nothing";
    msg_show_command_info(s.c_str());
}

int cmd_table_name_for_value(std::string& out, const char* prefix, const command_record* table, uint32_t value) {
    return name_for(out, prefix, table, value, false);
}
int cmd_table_name_for_param(std::string& out, const char* prefix, const command_record* table, uint32_t value) {
    return name_for(out, prefix, table, value, true);
}
void msg_show_keyword_for_value(const char* text, const command_record* table, uint32_t value) {
    std::string s;
    cmd_table_name_for_value(s, text, table, value);
    msg_show_command_info(s.c_str());
}

}  // namespace ksx
