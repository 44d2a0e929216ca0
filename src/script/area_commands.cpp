/*
 * Carries out the AREA commands, by which message areas are shown, selected, created, cleared and
 * copied to log files. Each handler first reads its arguments and calls args_end, then acts only
 * if executing() is true, so a preview parses the line without changing any area. Names become
 * area numbers through area_parse_name, whose -1 each caller reads in its own way. The selected
 * area is shared state in areas(), which SELECT and CREATE set.
 */
#include "script/area_commands.h"

#include <string>

#include "screen/area.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "files/file_layer.h"
#include "cli/interp.h"
#include "core/message.h"
#include "screen/screen_connect.h"
#include "expr/evaluator.h"
#include "expr/par_expect.h"

namespace ksx {
namespace {

void view_cmd(const cmd_call&);
void select_cmd(const cmd_call&);
void create_cmd(const cmd_call&);
void open_cmd(const cmd_call&);
void close_cmd(const cmd_call&);
void clear_cmd(const cmd_call&);
void reset_cmd(const cmd_call&);

}  // namespace

// The header declares this table extern, so it stands outside the unnamed namespaces and keeps
// external linkage although it is constexpr.
constexpr command_record area_command_table[] = {
    cmd_header(),
    cmd_command("VIEW", view_cmd, ":area.view"),
    cmd_command({"S", "SELECT"}, select_cmd, ":area.s"),
    cmd_command({"C", "CREATE"}, create_cmd, ":area.c"),
    cmd_command("OPEN", open_cmd, ":area.open"),
    cmd_command("CLOSE", close_cmd, ":area.close"),
    cmd_command("CLEAR", clear_cmd, ":area.clear"),
    cmd_command({"RES", "RESET"}, reset_cmd, ":area.res"),
    cmd_end(),
};

namespace {

// AREA.OPEN options: open flags or-ed into FILE_TEXT | FILE_READ.
constexpr command_record log_options[] = {
    cmd_header(),
    cmd_value({"C", "CREATE"}, FILE_TRUNCATE | FILE_CREATE | FILE_WRITE, ":area.open"),
    cmd_value({"A", "APPEND"}, FILE_CREATE | FILE_WRITE, ":area.open"),
    cmd_end(),
};

constexpr command_record columns_element[] = {
    cmd_header(),
    cmd_prompt("<columns>", ":area.c"),
    cmd_end(),
};
constexpr command_record rows_element[] = {
    cmd_header(),
    cmd_prompt(" <rows>  ", ":area.c"),
    cmd_end(),
};

constexpr uint32_t whole_types = tm_binary | tm_hex | tm_integer;
constexpr const char* name_prompt = " <name>  ";

bool executing() { return interp().execute_mode != exec_preview; }

// The name word: empty when none is given.
std::string name_word() {
    args_word(name_prompt, area_name_len, nullptr);
    return args_token();
}

// An optional size value within [min, max]; -1 when none is given.
int size_value(const command_record* element, int min, int max) {
    if (!parse_push(element)) return -1;
    // tm_empty is accepted beside the whole-number types, so a missing size is no error and comes
    // back as -1. The limits are checked on the 64-bit value, before it is narrowed to int.
    const uint32_t t = par_expect(whole_types | tm_empty, sw_consume_end);
    skip_blanks();
    if (t == tm_empty) return -1;
    const int64_t v = par_result().value.i;
    if (v < min) raise_value_too_small();
    if (v > max) raise_value_too_large();
    return int(v);
}

// Two columns and three lines less than the screen: 80 by 25 gives an area of 78 by 22.
int default_columns() { return screen().cols - 2; }
int default_rows() { return screen().lines - 3; }

void view_cmd(const cmd_call&) {
    const int n = area_parse_name();
    args_end();
    if (executing()) area_view_open(n < 0 ? 0 : n);
}

void select_cmd(const cmd_call&) {
    const int n = area_parse_name();
    args_end();
    if (executing()) areas().selected = n < 0 ? 0 : n;
}

void create_cmd(const cmd_call&) {
    const std::string name = name_word();
    const int columns = size_value(columns_element, area_width_min, area_width_max);
    const int rows = size_value(rows_element, area_rows_min, area_rows_max);
    args_end();
    if (!executing()) return;
    const int existing = area_find(name);
    // An existing name is selected, not refused. If only one size is given, the other becomes the
    // default, not the area's present size.
    if (existing >= 0) {
        areas().selected = existing;
        if (columns >= 0 || rows >= 0)
            area_resize(existing, columns >= 0 ? columns : default_columns(), rows >= 0 ? rows : default_rows());
        return;
    }
    const int n = area_create(name, columns >= 0 ? columns : default_columns(), rows >= 0 ? rows : default_rows());
    areas().selected = n;
}

void open_cmd(const cmd_call&) {
    const int n = area_parse_name();
    if (n < 0) raise_cmd_error_at_element("##cbf_serror");
    std::string path;
    args_file_name(path, file_kind_plain | fname_required);
    uint32_t mode = FILE_TRUNCATE | FILE_CREATE | FILE_WRITE;
    // The slash is looked for before the option is parsed, and a match counts only if one was
    // there. Otherwise the mode stays that of /CREATE.
    const bool given = interp().buffer[interp().scan] == '/';
    cmd_parse_option(log_options);
    if (given && cmd_last_match()) mode = cmd_last_match()->value;
    args_end();
    if (!executing()) return;
    // The area's old log is closed before the new file is opened, so it is already gone if the
    // opening fails.
    area_log_close(n);
    file_handle* h = file_open(path.c_str(), FILE_TEXT | FILE_READ | mode | FILE_ABORT_MASK);
    if (h == file_none) raise_abort();
    // Only /APPEND lacks FILE_TRUNCATE, so writing then starts at the end of the file.
    if (!(mode & FILE_TRUNCATE)) file_seek64(h, file_get_size64(h));
    area_log_attach(n, h, path);
}

void close_cmd(const cmd_call&) {
    const int n = area_parse_name();
    args_end();
    if (!executing()) return;
    // Without a name every log is closed.
    if (n < 0)
        area_log_close_all();
    else
        area_log_close(n);
}

void clear_cmd(const cmd_call&) {
    // An unknown name does nothing here.
    const std::string name = name_word();
    args_end();
    if (!executing()) return;
    area_clear(name.empty() ? 0 : area_find(name));
}

void reset_cmd(const cmd_call&) {
    args_end();
    if (executing()) area_reset();
}

}  // namespace

void area_cmd(const cmd_call& call) { cmd_record_dispatch(call.rec.table()); }

int area_parse_name() {
    const std::string name = name_word();
    // -1 stands for no name and, in a preview, also for an unknown one.
    if (name.empty()) return -1;
    const int n = area_find(name);
    if (n < 0) {
        // In a preview the name may still be incomplete.
        if (!executing()) return -1;
        raise_cmd_error_at_element("##com_invarea");
    }
    return n;
}

}  // namespace ksx
