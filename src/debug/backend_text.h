// Small helpers the external back-ends share for their answers: a result
// with a text in the data area (results 120, 149 and 153 carry one), and
// the connection text of a mode request read within the data area.
#pragma once
#include <cstdint>
#include <string>

#include "debug/link_request.h"

namespace ksx {

// The longest answer text a back-end writes (the core shows at most 197
// characters of it).
inline constexpr size_t backend_text_max = 255;

// Sets the result and writes the text (cut to backend_text_max, NUL
// ended) at the start of the data area; returns the reply length that
// carries the text, so the core's reply bound keeps it.
int backend_answer_text(link_request& r, uint8_t result, const std::string& text);
// Sets the result; returns length.
inline int backend_answer(link_request& r, uint8_t result, int length) {
    link_set_result(r, result);
    return length;
}
// The number of data-area bytes the sender sent (the whole data area when
// the send length names none).
size_t backend_data_sent(request_length_word length);
// The NUL-ended text at the start of the data area, read no further than
// the bytes sent and the data area.
std::string backend_data_text(const link_request& r, request_length_word length);

}  // namespace ksx
