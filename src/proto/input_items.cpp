/*
 * Measures and builds the word sequences that the screen side sends as input items. item_length
 * steps over an item by its row in item_defs, so a builder must write a length word that agrees
 * with that row. The text builders append to a vector that may already hold items and leave the
 * packing to pack_bytes. item_editor_line extends a plain text item, and item_editor_line_number
 * tells the two apart again.
 */
#include "proto/input_items.h"

namespace ksx::proto {

const item_def* item_find(uint16_t code) {
    for (const item_def& d : item_defs)
        if (d.code == code) return &d;
    return nullptr;
}

// The result may exceed `available`, since only the read of the length word is bounded. A command
// text of 5 bytes takes 4 + 3 = 7 words; a find item with length word 0x0305 takes 4 + 4 = 8.
int item_length(const uint16_t* item, int available) {
    if (available < 1) return 0;
    const item_def* d = item_find(item[0]);
    if (!d) return 1;
    const int w = d->length_at < available ? item[d->length_at] : 0;
    int tail = 0;
    switch (d->tail) {
        case item_tail::none: break;
        case item_tail::bytes: tail = (w + 1) / 2; break;
        case item_tail::low_bytes: tail = ((w & 0xFF) + 1) / 2; break;
        case item_tail::eight_each: tail = 8 * w; break;
        case item_tail::two_lengths: tail = ((w >> 8) + (w & 0xFF) + 1) / 2; break;
    }
    return d->fixed + tail;
}

void pack_bytes(std::vector<uint16_t>& out, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; i += 2) {
        const uint8_t lo = bytes[i];
        const uint8_t hi = i + 1 < n ? bytes[i + 1] : 0;
        out.push_back(uint16_t(lo | (hi << 8)));
    }
}

// Only the low 12 bits of the caret are sent. "abc" has length 3 and fills two words, the pad
// serving as its 0.
void item_command_text(std::vector<uint16_t>& out, const std::string& text, uint16_t caret, uint16_t sub) {
    const size_t n = text.size() > 0xFFFF ? 0xFFFF : text.size();
    out.push_back(in_command_text);
    out.push_back(uint16_t(n));
    out.push_back(uint16_t(caret & 0xFFF));
    out.push_back(sub);
    pack_bytes(out, reinterpret_cast<const uint8_t*>(text.data()), n);
}

void item_words(std::vector<uint16_t>& out, uint16_t code, std::initializer_list<uint16_t> words) {
    out.push_back(code);
    out.insert(out.end(), words);
}

void item_with_text(std::vector<uint16_t>& out, uint16_t code, std::initializer_list<uint16_t> words, int length_at,
                    const std::string& text) {
    // Indexes count from this item's code word, not from the start of `out`.
    const size_t start = out.size();
    out.push_back(code);
    out.insert(out.end(), words);
    const size_t n = text.size() + 1;
    if (length_at > 0 && start + size_t(length_at) < out.size()) out[start + size_t(length_at)] = uint16_t(n);
    pack_bytes(out, reinterpret_cast<const uint8_t*>(text.c_str()), n);
}

void item_editor_line(std::vector<uint16_t>& out, uint16_t window, uint16_t column, uint16_t code, uint32_t line,
                      const std::string& text) {
    const size_t start = out.size();
    item_with_text(out, in_dialog_text, {window, 0, column, code}, 2, text);
    // The text, its 0 and the pad fill whole words; the line number follows.
    const size_t text_words = out.size() - start - 5;
    out.push_back(uint16_t(line & 0xFFFF));
    out.push_back(uint16_t(line >> 16));
    // Replaces the length set by item_with_text. "ab" with its 0 fills 2 words, so n is 2 × (2 +
    // 2) = 8 and item_length gives 5 + 4 = 9 words.
    out[start + 2] = uint16_t(2 * (text_words + 2));
}

// The payload starts behind the code, so the length is at index 1 here. A plain "abcde" also has
// an even length, 6, but the bytes before its last four are "ab" without a 0, so the answer is 0.
uint32_t item_editor_line_number(const uint16_t* payload, size_t words) {
    if (words < 4) return 0;
    const size_t n = payload[1];
    if (n % 2 || n < 6 || words < 4 + n / 2) return 0;
    // The text before the line number must end with its 0.
    const size_t text_bytes = n - 4;
    bool ended = false;
    for (size_t i = 0; i < text_bytes && !ended; ++i) {
        const uint16_t w = payload[4 + i / 2];
        ended = (i % 2 ? w >> 8 : w & 0xFF) == 0;
    }
    if (!ended) return 0;
    const size_t at = 4 + text_bytes / 2;
    return uint32_t(payload[at]) | uint32_t(payload[at + 1]) << 16;
}

void item_request_answer(std::vector<uint16_t>& out, uint8_t kind, const std::string& data, bool is_text) {
    size_t n = data.size() + (is_text ? 1 : 0);
    // The count shares a word with `kind` and has 8 bits; a text of up to 254 bytes keeps its 0.
    if (n > 255) n = 255;
    out.push_back(in_request_answer);
    out.push_back(request_answer_head(kind, uint8_t(n)));
    out.push_back(0);
    pack_bytes(out, reinterpret_cast<const uint8_t*>(data.c_str()), n);
}

}  // namespace ksx::proto
