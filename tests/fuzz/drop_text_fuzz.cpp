// libFuzzer target of text that other programs hand over (drops and the
// clipboard): the bytes are taken as the core's UTF-8 and as wide host
// text, turned both ways, cut to the drop's first line, and searched in as
// an editor's text with its first bytes as the search text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/common/clip_drop.h"
#include "ui/common/edit_find.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (bool utf8 : {false, true}) {
        const std::u16string host = ksx::host_text_of(bytes, utf8);
        (void)ksx::core_text_of(host, utf8);
    }
    std::u16string wide;
    for (size_t i = 0; i + 1 < size; i += 2) wide += char16_t(data[i] | data[i + 1] << 8);
    (void)ksx::core_text_of(wide, true);
    (void)ksx::drop_first_line(bytes);
    ksx::clip_state c;
    std::string whole;
    ksx::clip_collect(c, size ? data[0] % 3 : 0, bytes, whole);
    if (size < 2) return 0;
    const size_t n = 1 + data[0] % 8;
    ksx::text_buffer b{bytes, size / 3, size / 2};
    const std::string needle = bytes.substr(1, n);
    (void)ksx::editor_search(b, needle, (data[1] & 1) != 0, (data[1] & 2) != 0, (data[1] & 4) != 0);
    (void)ksx::editor_replace_all(b, needle, bytes.substr(0, data[1] % 4), false, (data[1] & 8) != 0);
    return 0;
}
