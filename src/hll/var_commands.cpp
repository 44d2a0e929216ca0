#include "hll/var_commands.h"

#include <cstring>
#include <memory>

#include "cli/args.h"
#include "cli/interp.h"
#include "hll/hll_context.h"
#include "hll/hll_entry.h"
#include "hll/var_format.h"

namespace ksx {

void var_not_built_command(hll_state&, const cmd_call&) { raise_not_implemented(); }

void var_shadow_command(hll_state& h, const cmd_call& call) {
    var_format_guard keep_format(h);
    var_format_reset(h);
    var_parse_format_options(h, 0);
    int start = 0;
    const int length = hll_expression_end(h, &start);
    var_mark_expression_argument();
    if (args_end() == exec_preview) return;
    if (length == 0) return;
    // The context is large (its text holds 4,096 characters): on the heap.
    auto context = std::make_unique<hll_expression_context>();
    std::memcpy(context->text, call.interp.buffer + start, size_t(length));
    context->text[length] = 0;
    context->format = h.formats.current;
    hll_context_owner owner(*context);
    hll_context_guard current(h, *context);
    if (!hll_init_context(h)) raise_cmd_error("!out of memory");
    h.formats.current.open = var_open_plain;
    // The owner frees the context's heap on every way out.
    try {
        hll_check_text_syntax(h);
    } catch (const hll_error&) {
        hll_rethrow_error(h, start);
    }
}

}  // namespace ksx
