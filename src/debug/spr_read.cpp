/*
 * Moves one 32-bit word to or from the SPR space through a link memory request: both functions
 * fill the same request, differ in its code and in the direction of the data, and return what
 * link_request_finish reports.
 */
#include "debug/spr_read.h"

#include "debug/debugger_state.h"

namespace ksx {

namespace {

// A one-word access in class SPR at `address` (the SPR number times 4).
link_request& spr_word_request(debugger_state& d, uint8_t code, uint32_t address) {
    link_request& r = link_request_alloc(d);
    link_set_request_code(r, code);
    link_set_request_option(r, 0);
    link_set_param(r, 1, address);
    link_set_param(r, 2, class_spr);
    link_set_param(r, 3, 4);
    link_set_param(r, 4, 4);
    link_set_param(r, 5, 0);
    return r;
}

}  // namespace

int spr_word_read(debugger_state& d, uint32_t address, uint32_t* out) {
    link_request& r = spr_word_request(d, link_code_read_memory, address);
    emu_request(d, r, request_length(36, link_field::data + 4), 36);
    const uint8_t result = link_request_finish(d, r);
    // On any other result *out keeps its old value, so the caller must check the result before
    // using the word.
    if (result == link_result_done) *out = get_u32be(link_data(r));
    return result;
}

int spr_word_write(debugger_state& d, uint32_t address, uint32_t value) {
    link_request& r = spr_word_request(d, link_code_write_memory, address);
    // The word must be in the request before emu_request sends it.
    put_u32be(link_data(r), value);
    emu_request(d, r, request_length(uint32_t(link_field::data + 4), 36), 36);
    return link_request_finish(d, r);
}

}  // namespace ksx
