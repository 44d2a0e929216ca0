// Answer texts and connection texts of the external back-ends.
#include "debug/backend_text.h"

#include <algorithm>
#include <cstring>

namespace ksx {

int backend_answer_text(link_request& r, uint8_t result, const std::string& text) {
    const size_t n = std::min(text.size(), backend_text_max);
    // The cut counts bytes and leaves room for the NUL: a 300-byte text copies 255 bytes, puts the
    // NUL at index 255 and returns link_field::data + 256.
    std::memcpy(link_data(r), text.data(), n);
    link_data(r)[n] = 0;
    link_set_result(r, result);
    return int(link_field::data + n + 1);
}

size_t backend_data_sent(request_length_word length) {
    const uint32_t sent = request_send_length(length);
    // Tested before the subtraction below, which is unsigned and would wrap for a shorter send
    // length.
    if (sent <= link_field::data) return link_request_data_size;
    return std::min<size_t>(sent - link_field::data, link_request_data_size);
}

std::string backend_data_text(const link_request& r, request_length_word length) {
    const uint8_t* p = link_data(r);
    const size_t room = backend_data_sent(length);
    const void* end = std::memchr(p, 0, room);
    // Without a NUL in the room, the text is all the room bytes.
    const size_t n = end ? size_t(static_cast<const uint8_t*>(end) - p) : room;
    return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace ksx
