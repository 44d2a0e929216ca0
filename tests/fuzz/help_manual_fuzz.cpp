// libFuzzer target of the older manual "man.ksx": the input is the file's
// bytes (unpacked first when it is a gzip stream, as at start-up); keys
// are looked up in its index and the texts found turned into message
// texts with placeholders. Everything stays within the bytes read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/inflate.h"
#include "help/help_manual.h"

namespace {

int collect(void* ctx, const uint8_t* data, size_t n) {
    std::string& out = *static_cast<std::string*>(ctx);
    if (out.size() + n > (size_t(4) << 20)) return 0;
    out.append(reinterpret_cast<const char*>(data), n);
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B) {
        std::string unpacked;
        const ksx::inflate_sink sink{collect, &unpacked};
        if (ksx::inflate_with_sink(data, size, sink) != 1) return 0;
        bytes = std::move(unpacked);
    }
    uint8_t key[ksx::manual_key_size];
    // Keys from the input's own records too, so that texts are reached.
    for (size_t at = ksx::manual_header_size; at + ksx::manual_record_size <= bytes.size() && at < 64 * 1024;
         at += ksx::manual_record_size) {
        const int64_t off = ksx::manual_index_find(bytes, reinterpret_cast<const uint8_t*>(bytes.data() + at));
        int slots[10];
        if (off >= 0) ksx::manual_text_placeholders(ksx::manual_text_at(bytes, off), slots);
    }
    for (const char* topic : {"#win_queueover", "##cbf_nomorearg", "_generic", "x"}) {
        if (!ksx::manual_pack_key(topic, key)) continue;
        const int64_t off = ksx::manual_index_find(bytes, key);
        int slots[10];
        ksx::manual_text_placeholders(ksx::manual_text_at(bytes, off), slots);
    }
    return 0;
}
