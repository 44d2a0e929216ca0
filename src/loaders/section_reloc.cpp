/*
 * Reads the words behind a RELOC option and appends one request to the list that
 * load_place_sections later works through. The section name comes first, and the keyword then
 * decides whether an address or a second section name follows.
 */
#include "loaders/section_reloc.h"

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "debug/argument_reader.h"
#include "expr/evaluator.h"
#include "loaders/load_job.h"

namespace ksx {

namespace {

// The keyword behind RELOC's section name.
enum : uint32_t { reloc_at = 1, reloc_after = 2 };
constexpr command_record reloc_keywords[] = {
    cmd_header(),
    cmd_command("AT", nullptr).param(reloc_at),
    cmd_command("AFTER", nullptr).param(reloc_after),
    cmd_end(),
};

std::string section_word(int name_max) {
    std::string w;
    args_word_into(" <secname> ", w, name_max | arg_required, nullptr);
    return w;
}

}  // namespace

void load_read_reloc_request(load_job& job, std::vector<load_reloc_request>& requests, int limit,
                             int name_max) {
    if (int(requests.size()) >= limit) return;
    load_reloc_request r;
    r.section = section_word(name_max);
    parse_push(reloc_keywords);
    cmd_dispatch_keyword_in(reloc_keywords);
    const command_record* k = cmd_last_match();
    // A missing match record takes the AT branch too. A non-empty `after` is what marks an AFTER
    // request for the placement, so the address then stays 0.
    if (k && k->value == reloc_after) {
        r.after = section_word(name_max);
    } else {
        if (!job.debugger) raise_syntax_error();
        const uint32_t t = parse_argument(*job.debugger, tm_address | arg_slash_ends);
        if (t != tm_address) raise_syntax_error_at_element();
        r.address = par_result().value.adr.offset;
    }
    requests.push_back(r);
}

}  // namespace ksx
