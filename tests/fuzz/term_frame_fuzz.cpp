// libFuzzer target of the terminal's receive side: the bytes a target
// sends to a TERM.GATE terminal (plain text, VT100 escapes and framed
// file-service requests), then bytes typed as line input. The first byte
// picks the display mode and the screen size. Whatever comes, the decoder
// ends normally and the screen and reply stay within their buffers.
//
// File requests really reach the file layer, so every name is kept inside
// a scratch directory: '/', '\' and '~' in the input become '_' (names are
// then relative to the scratch directory, made the file layer's current
// directory).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_fixture.h"
#include "files/host_files.h"
#include "hostcmd/term/term.h"
#include "script/script_fixture.h"
#include "support/scratch_dir.h"

namespace {

struct term_fuzz : ksx::test::script_test {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ksx::test::scratch_dir dir;
    if (size < 1) return 0;
    std::vector<uint8_t> in(data + 1, data + size);
    for (uint8_t& b : in)
        if (b == '/' || b == '\\' || b == '~') b = '_';
    const uint8_t pick = data[0];
    ksx::test::fuzz_with<term_fuzz>([&](term_fuzz&) {
        ksx::file_conventions().current_dir = dir.path;
        ksx::term_state& s = ksx::term();
        ksx::term_record t;
        t.mode = pick % 5;
        t.columns = 1 + (pick >> 3 & 7) * 11;
        t.lines = 1 + (pick >> 6) * 9;
        t.frame_mode = 1;
        ksx::term_screen_setup(t);
        // The input in two chunks: frames split between calls decode all the same.
        const size_t half = in.size() / 2;
        ksx::term_frame_input(s, t, in.data(), int(half));
        ksx::term_frame_input(s, t, in.data() + half, int(in.size() - half));
        if (t.line_active) ksx::term_line_input(s, t, in.data(), int(in.size()));
        for (int y = 0; y < t.lines; ++y) (void)ksx::term_screen_line(t, y);
        if (t.reply_length > ksx::term_reply_max) __builtin_trap();
        ksx::term_files_close(t);
    });
    return 0;
}
