/*
 * Turns numeric emulator codes into the debugger's current error and either shows it or raises it.
 * A compile-time index maps a code to its table row, and the row decides how the detail text is
 * built. The setters funnel into set_error_state, which fills d.error, and emu_set_error then
 * notifies the access-log service. The showing and raising functions read only that stored state,
 * so an error has to be set before it is reported. Address and reply data must be in d.error
 * before the code is set, because the texts are built from them at that moment.
 */
#include "debug/emu_errors.h"

#include <cstring>

#include "base/numfmt.h"
#include "core/message.h"
#include "debug/debugger_state.h"
#include "debug/link_request.h"
#include "screen/win_output.h"

namespace ksx {
namespace {

constexpr emu_detail_kind none = emu_detail_none;
constexpr emu_detail_kind adr = emu_detail_address;

// code  key                      short text                                          detail
constexpr emu_error_info table[] = {
    {2, "#emu_errrun", "emulator running", none},
    {3, "#emu_errnotrun", "emulator not running", none},
    {4, "#emu_errreset", "emulator reset", none},
    {5, "#emu_errpassiv", "emulator passive", none},
    {6, "#emu_errtime", "emulator timeout", none},
    {7, "#emu_errregfail", "emulator register access failed", none},
    {8, "#emu_errhrun", "emulator hardware running", none},
    {9, "#emu_errhnotrun", "emulator hardware not running", none},
    {10, "#emu_errnotimp", "emulator error not implemented", none},
    {11, "#emu_erracfpu", "emulator fpu access error", none},
    {12, "#emu_errdonly", "emulator data access only", none},
    {13, "#emu_errnodacc", "emulator dual-port locked", none},
    {14, "#emu_errnotdef", "emulator function not defined", none},
    {15, "#emu_errverify", "emulator verify error", adr},
    {16, "#emu_errbuserr", "emulator berr error", none},
    {17, "#emu_errdtack", "emulator dtack error", none},
    {18, "#emu_erralign", "emulator align error", adr},
    {19, "#emu_errnovec", "emulator no vector", none},
    {20, "#emu_errflpro", "emulator flash program error", adr},
    {21, "#emu_errwlne", "emulator write length error", none},
    {22, "#emu_errnomem", "emulator no memory mapped", adr},
    {23, "#emu_errmint", "emulator monitor trap", none},
    {24, "#emu_errmres", "emulator monitor reset", none},
    {25, "#emu_errmberr", "emulator monitor buserr", none},
    {26, "#emu_errmnresp", "monitor not responding", none},
    {27, "#emu_errdpb", "emulator dual-port busy", none},
    {28, "#emu_errnoacc", "emulator no access to cpu", none},
    {29, "#emu_erradrerr", "emulator monitor address error", none},
    {30, "#emu_erriinsterr", "emulator monitor illegal instruction error", none},
    {31, "#emu_erridpb", "emulator internal dual-port busy", none},
    {32, "#emu_errsramb", "emulator SRAM busy", none},
    {33, "#emu_errsramn", "emulator SRAM not present", none},
    {34, "#emu_errsrama", "emulator SRAM access error", none},
    {35, "#emu_errtrbef", "emulator trace buffer error", none},
    {36, "#emu_errooemem", "emulator out of emulation memory", none},
    {37, "#emu_errnotval", "emulator memory not valid", none},
    {38, "#emu_errctsact", "emulator CTS is active", none},
    {40, "#emu_errooflem", "emulator out of flag memory", none},
    {41, "#emu_erroobrem", "emulator out of breakpoint memory", none},
    {42, "#emu_errbpverify", "emulator breakpoint verify error", adr},
    {43, "#emu_errdebugp", "emulator debug port problem", none},
    {44, "#emu_errnolmem", "emulator no logic memory", none},
    {45, "#emu_errvmact", "emulator VM is active", none},
    {46, "#emu_errvnotexist", "emulator VM does not exist", none},
    {47, "#emu_errwforres", "emulator waiting for reset", none},
    {48, "#emu_errresetd", "emulator reset detected", none},
    {49, "#emu_errfdxbuf", "emulator FDX buffer error", none},
    {50, "#emu_errdictfull", "emulator dictionary full", none},
    {51, "#emu_errnocore", "emulator core not available", none},
    {52, "#emu_errcoreclock", "emulator core clock off", none},
    {53, "#emu_errcorepower", "emulator core power off", none},
    {54, "#emu_errcoresecure", "emulator core secured", none},
    {55, "#emu_errdictfull", "emulator dictionary full", none},
    {100, "#itim_nosync", "sornix no soc sync", none},
    {101, "#itim_muxfail", "sornix soc mux fail", none},
    {117, "#emu_errnoslot", "emulator no free slot", none},
    {118, "#emu_errsyncto", "emulator synch timeout", none},
    {119, "#emu_errmapsoft", "emulator map soft error", none},
    {120, "", "", emu_detail_reply_text},
    {121, "#emu_errusrdown", "emulator down by user", none},
    {122, "#emu_errdecomp", "emulator decompression error", none},
    {123, "#emu_errlock", "emulator access locked", none},
    {124, "#emu_errnogo", "emulator was not yet running", none},
    {125, "#emu_errprot", "emulator protocol error", none},
    {126, "#emu_errtpu", "emulator TPU error", none},
    {127, "#emu_errnofpu", "emulator fpu off", none},
    {128, "#emu_errpwrf", "emulator power fail", none},
    {129, "#emu_errclkf", "emulator clock fail", none},
    {130, "#emu_errdpf", "emulator dual-port fail", none},
    {131, "#emu_errntp", "emulator wrong probe", none},
    {132, "#emu_errnap", "emulator wrong probe", none},
    {133, "#emu_errmf", "emulator memory fail", none},
    {134, "#emu_errdcf", "emulator data connection fail", none},
    {135, "#emu_errcnf", "emulator configuration error", none},
    {136, "#emu_errmcf", "emulator module configuration fail", none},
    {137, "#emu_errref", "emulator refresh fail", none},
    {138, "#emu_errsysm", "emulator system monitor error", none},
    {139, "#emu_errmtrap", "emulator monitor trap fail", none},
    {140, "#emu_errdebug", "emulator debug error", none},
    {141, "#emu_errncmd", "emulator unknown command", none},
    {142, "#emu_errmoni", "emulator monitor error", none},
    {143, "#emu_errsusov", "emulator stack overflow", none},
    {144, "#emu_errdebugt", "emulator debug timeout", none},
    {145, "#emu_errstract", "emulator start active", none},
    {146, "#emu_errdebugr", "emulator debug reset", none},
    {147, "#emu_errnodev", "emulator no debug device error", none},
    {148, "#emu_errrommap", "emulator ROM mapping error", none},
    {149, "", "", emu_detail_reply_text},
    {150, "#emu_errseq", "emulator sequence error", none},
    {151, "#emu_errmoncom", "emulator monitor communication error", none},
    {152, "#emu_erridpf", "emulator internal dual-port fail", none},
    {153, "", "", emu_detail_reply_text},
    {154, "#emu_errqxishr", "emulator zembal sharing conflict", none},
    {155, "#emu_errepldfail", "emulator logic load fail", none},
    {156, "#emu_errthover", "emulator thermal overload", none},
    {157, "#emu_errfatmem", "emulator fatal memory overflow", none},
    {158, "#emu_errdebugn", "emulator debug port error", emu_detail_byte},
    {159, "#emu_errdebugl", "emulator debug port lost", none},
    {160, "#emu_errpwrrf", "emulator power restore fail", none},
    {161, "#emu_errresetf", "emulator target reset fail", none},
    {162, "#emu_errctimeout", "emulator communication timeout", none},
    {163, "#emu_errsecured", "emulator debug port secured", none},
    {164, "#emu_errnortck", "emulator no RTCK", none},
    {165, "#emu_errnocore", "emulator multicore config error", none},
};

// Taken from the array itself, so a new row needs no second edit. Rows may stand in any order
// because lookups go through the index, but each code must appear once: with two rows for one
// code, the later row would win.
constexpr int table_count = int(sizeof table / sizeof table[0]);

// The row of each code, found once from the table.
struct code_index {
    // One entry per possible uint8_t code, holding a row number or -1 for a code without a row.
    // The type has to be signed for that marker.
    int16_t row[256];
    // The member initialiser is needed because, before C++20, a constexpr constructor must
    // initialise every member.
    constexpr code_index() : row{} {
        for (int16_t& r : row) r = -1;
        // Code 2 is row 0. Code 39 has no row and keeps -1, so code 40 maps to row 37 and not 38.
        for (int i = 0; i < table_count; ++i) row[table[i].code] = int16_t(i);
    }
};
// Built at compile time, so lookups depend on no initialisation order between source files.
constexpr code_index index_of_code;

// A reply text as the message shows it: up to the first NUL, at most 197
// characters, control characters (which the message layer would read as
// parameter references) as blanks.
std::string reply_text(const link_request& r) {
    const uint8_t* p = link_data(r);
    std::string text;
    // The length is tested before the byte is read, so nothing past the first 197 bytes is touched
    // even if no NUL appears. Bytes 'a', 0x0A, 'b', 0 give "a b". The comparison is on unsigned
    // bytes, so values from 0x80 up pass through and are not taken for control characters.
    for (size_t i = 0; i < emu_probe_text_max && p[i]; ++i) text += p[i] < 0x20 ? ' ' : char(p[i]);
    return text;
}

void show_current(const emu_error_state& e) {
    // The detail goes into slot 0 first, since the message is put together from the parameters
    // already set. An empty detail is stored too, which keeps an earlier message's value from
    // showing up here.
    msg_set_param(0, e.detail);
    msg_show_error(e.key.c_str());
}

}  // namespace

// Shared by every code without a row. Its own code field is 0 and says nothing about the failing
// code, which stays in emu_error_state::code. set_error_state recognises this row by its address,
// so lookups must return this object and not a copy.
const emu_error_info emu_error_fatal_row{0, "#emu_errfatal", "emulator fatal error", emu_detail_none};

// The range test has to come before the index, which has 256 entries. Code 300 fails that test,
// code 39 passes it but finds -1, and both end at the fatal row. The reference stays valid for the
// whole run, so callers may keep it.
const emu_error_info& emu_error_lookup(int code) {
    if (code < 0 || code > 255) return emu_error_fatal_row;
    const int row = index_of_code.row[code];
    return row < 0 ? emu_error_fatal_row : table[row];
}

// Hands out the static array itself, so the caller must not free it. The count pointer is written
// unconditionally and must not be null. The fatal row is not part of the walk.
const emu_error_info* emu_error_table(int* count) {
    *count = table_count;
    return table;
}

// Fills d.error without telling the access log; emu_set_error adds that step. For 0 and 1 only the
// code changes, so key, texts, detail and address still describe the previous error and mean
// something only while the code is above 1.
static int set_error_state(debugger_state& d, int code) {
    emu_error_state& e = d.error;
    if (code == 0 || code == emu_ok) {
        e.code = emu_ok;
        return emu_ok;
    }
    // The code first: readers that run while the texts are chosen see it.
    e.code = code;
    // Error 22 followed by 6 leaves code at 6 and access_log_error at 22. A later success does not
    // clear it either, because codes 0 and 1 return above.
    if (code != emu_err_reset && code != emu_err_timeout) e.access_log_error = code;
    const emu_error_info& info = emu_error_lookup(code);
    char buf[address_text_max];
    switch (info.detail) {
        case emu_detail_reply_text:
            // The texts were taken from the reply (emu_set_error_from_reply);
            // without one the message is empty.
            if (e.key.rfind("!!", 0) != 0) {
                e.key = "!!";
                e.short_text.clear();
            }
            // Here the message is the reply's own text, so a detail left from an earlier error
            // must not go with it. The early return keeps the table row's key and text from
            // replacing those taken from the reply.
            e.detail.clear();
            return code;
        case emu_detail_address:
            // Formats whatever address is stored at this moment. A caller that uses plain
            // emu_set_error with codes 15, 18, 20, 22 or 42 therefore gets the address of an
            // earlier failure unless it stored a new one.
            format_address_column(d.addresses, buf, e.address);
            e.detail = buf;
            break;
        case emu_detail_byte:
            format_hex8(buf, e.detail_byte);
            // Copies exactly two characters, so unlike the address case it does not depend on a
            // terminator in the buffer.
            e.detail.assign(buf, 2);
            break;
        case emu_detail_none:
            // The fatal row covers many codes with one text, so the code itself becomes the
            // detail. Code 200 has no row and shows the hexadecimal form of 0xC8. Comparing
            // addresses separates this case from table rows that also have no detail.
            if (&info == &emu_error_fatal_row) {
                format_hex8(buf, uint32_t(code));
                e.detail.assign(buf, 2);
            } else {
                e.detail.clear();
            }
            break;
    }
    e.key = info.key;
    e.short_text = info.short_text;
    return code;
}

// The service is called only after d.error is complete, so it can read the new code, texts and
// address. Success codes do not reach it.
int emu_set_error(debugger_state& d, int code) {
    const int result = set_error_state(d, code);
    // The access log stops at an error (it decides which codes count).
    if (code > emu_ok) d.memory.services.access_log_error(d, code);
    return result;
}

// The address must be in place before the code is set, because the address rows format it into the
// detail at once. For 0 and 1 the previous address is kept.
void emu_set_error_at(debugger_state& d, int code, const address_value& address) {
    if (code > emu_ok) d.error.address = address;
    emu_set_error(d, code);
}

// With a null record the address has only its kind set, the detail byte is 0 and a reply-text code
// gets the bare key "!!".
void emu_set_error_from_reply(debugger_state& d, int code, const link_request* record) {
    address_value a{};
    a.kind = adr_kind_std;
    if (record) {
        a.offset = link_param(*record, 1);
        a.mode = link_param(*record, 2);
    }
    d.error.detail_byte = record ? link_detail(*record) : 0;
    if (emu_error_lookup(code).detail == emu_detail_reply_text) {
        const std::string text = record ? reply_text(*record) : std::string();
        // Must happen before the code is set: set_error_state keeps a key that starts with "!!"
        // and blanks any other. Code 149 with the reply "no clock" ends with key "!!no clock",
        // short text "no clock" and an empty detail.
        d.error.key = "!!" + text;
        d.error.short_text = text;
    }
    emu_set_error_at(d, code, a);
}

int emu_error_report(debugger_state& d) {
    const int code = d.error.code;
    // Codes from 128 up are only returned, so a caller that wants them on screen has to call
    // emu_error_show as well.
    if (code >= 2 && code <= 127) show_current(d.error);
    return code;
}

void emu_error_show(debugger_state& d) {
    if (d.error.code > emu_ok) show_current(d.error);
}

void emu_raise_pending_error(debugger_state& d) {
    if (d.error.code <= emu_ok) return;
    // Has to come before raise_message, which leaves this function for good; nothing placed after
    // it would run.
    d.services.synch_ack_flush(d);
    msg_set_param(0, d.error.detail);
    raise_message(d.error.key.c_str());
}

// The code must be above 1. With 0 or 1 the pending-error call would return and the command would
// end in raise_abort without a message.
void emu_raise_error(debugger_state& d, int code) {
    emu_set_error(d, code);
    emu_raise_pending_error(d);
    raise_abort();  // not reached: codes above 1 raise
}

void emu_raise_cts_active(debugger_state& d) { emu_raise_error(d, emu_err_cts_active); }
void emu_raise_vm_active(debugger_state& d) { emu_raise_error(d, emu_err_vm_active); }

bool emu_error_highlighted(int code) {
    return code == emu_err_timeout || code == emu_err_dualport_locked || code == emu_err_dualport_busy;
}

void emu_show_error_message(debugger_state& d, window_record* w) {
    // Text and highlight both come from the stored error, so the window shows the latest error
    // set, whichever request caused it.
    win_show_message_in_window(w, d.error.short_text.c_str(), false, emu_error_highlighted(d.error.code));
}

// Clears only the three texts. The code, address, detail byte and access_log_error keep their
// values; a new emu_error_state starts with both codes at emu_ok through its member initialisers.
void emu_error_reset(debugger_state& d) {
    d.error.key.clear();
    d.error.short_text.clear();
    d.error.detail.clear();
    register_images_invalidate(d.registers);
    d.emulator_flag_maps = 1;
    request_ring_create(d);
}

// Returns a copy, which later errors do not change.
address_value emu_error_address(const debugger_state& d) { return d.error.address; }

}  // namespace ksx
