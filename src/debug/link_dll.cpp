// The link-library back-end.
#include "debug/link_dll.h"

#include <cstring>

#include "debug/backend_text.h"
#include "debug/emu_errors.h"
#include "link/library_loaders.h"

namespace ksx {
namespace {

constexpr uint8_t result_ended_with_text = emu_err_reply_text_153;
constexpr int reply_bare = 16;
constexpr char entry_name[] = "KESTREL_Link";

bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }

// Loads the library the first word names; 0, or the reply length of the
// failure.
int load(link_dll& l, link_request& r, const std::string& name) {
    std::string error;
    void* h = library_load(l.host, name.c_str(), &error);
    if (!h) return backend_answer_text(r, result_ended_with_text, "KESTREL_Link driver " + name + " not found");
    void* entry = l.host.symbol(h, entry_name, &error);
    if (!entry) {
        // Gives the handle back and leaves `l` untouched, so a later mode request can try to load
        // again.
        l.host.close(h);
        return backend_answer_text(r, result_ended_with_text, "KESTREL_Link API not found");
    }
    l.library = h;
    l.entry = reinterpret_cast<kestrel_link_fn>(entry);
    return 0;
}

}  // namespace

void link_dll_close(link_dll& l) {
    // Clearing both pointers makes a second close harmless and lets the next mode request load a
    // library anew.
    if (l.library) l.host.close(l.library);
    l.library = nullptr;
    l.entry = nullptr;
}

int dll_link_request(void* backend, link_request& r, request_length_word length, uint32_t) {
    link_dll& l = *static_cast<link_dll*>(backend);
    if (link_request_code(r) == link_code_system_mode) {
        // The connection text: the library's name, blanks, its arguments.
        uint8_t* text = link_data(r);
        // The text need not end in a zero, so the scan below is bounded by the bytes sent.
        const size_t room = backend_data_sent(length);
        size_t end = 0;
        while (end < room && text[end]) ++end;
        size_t word = 0;
        while (word < end && !is_blank(text[word])) ++word;
        // The name counts only while no library is loaded; later mode requests still have their
        // first word removed.
        if (!l.library) {
            const int failed = load(l, r, std::string(reinterpret_cast<const char*>(text), word));
            if (failed) return failed;
        }
        size_t from = word;
        while (from < end && is_blank(text[from])) ++from;
        // Leaves just the arguments for the library and zeroes the rest: "abc  x=1" has end 8 and
        // from 5, so three bytes move down and five are cleared. The ranges can overlap, hence
        // memmove.
        std::memmove(text, text + from, end - from);
        std::memset(text + (end - from), 0, from);
    }
    if (!l.entry) return backend_answer(r, link_result_not_served, reply_bare);
    return l.entry(r.bytes, length.word);
}

}  // namespace ksx
