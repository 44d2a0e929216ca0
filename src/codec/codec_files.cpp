/*
 * Decodes packed and gzip files from one file handle to another, with shared progress and
 * user-break handling. lzw_unpack_file drives its decoder block by block and checks the output
 * against the header's length; inflate_file gives inflate_stream two callbacks that pull input and
 * push output. Progress therefore counts unpacked bytes in the first and compressed bytes in the
 * second.
 */
#include "codec/codec_files.h"

#include <memory>
#include <new>

#include "codec/inflate.h"
#include "codec/lzw.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "files/file_layer.h"

namespace ksx {

void codec_progress_begin(const codec_progress& p) {
    progress_show(p.total >= 200 ? 0 : -1, p.text);
    ui_set_busy();
}

bool codec_progress_step(const codec_progress& p, uint64_t done) {
    // A share of 200 steps, as a percentage.
    if (p.total >= 200) {
        // From 200 up the divisor is at least 1. It rounds down, hence the clamp: total 399, done
        // 399 gives 399 steps, cut to 200, so 100 percent.
        const uint64_t steps = done / (p.total / 200);
        progress_show(int((steps > 200 ? 200 : steps) / 2), p.text);
    }
    if (check_user_break()) {
        print_interrupted();
        return false;
    }
    return true;
}

void codec_progress_end() { progress_show(0, nullptr); }

namespace {

// Also reached before codec_progress_begin and after codec_progress_end, so the end call here is
// not always paired.
int unpack_failed(const char* key) {
    codec_progress_end();
    msg_show_error_stop_script(key);
    return -1;
}

int unpack_file_error(file_handle* h) {
    file_error_report(0, file_get_name(h));
    return unpack_failed(file_last_error().key);
}

}  // namespace

int lzw_unpack_file(file_handle* src, file_handle* dst) {
    constexpr size_t block = 4096;
    uint8_t header[packed_header_size];
    uint32_t length = 0;
    const int n = file_read(src, header, sizeof header);
    if (n < 0) return unpack_file_error(src);
    if (n != int(sizeof header) || !packed_header_read(header, &length)) return unpack_failed("#com_unpackf");
    lzw_decoder_ptr d(lzw_decoder_new());
    std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[block]);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[block]);
    if (!d || !in || !out) return unpack_failed("#com_unpackf");
    const codec_progress progress{"Unpacking...", length};
    codec_progress_begin(progress);
    uint64_t produced = 0;
    for (;;) {
        const int r = file_read(src, in.get(), block);
        if (r < 0) return unpack_file_error(src);
        if (r == 0) break;
        do {
            // One input block can fill the output buffer several times, so the same block is
            // passed again until the decoder reports it done.
            const int got = lzw_decode(d.get(), in.get(), size_t(r), out.get(), block);
            if (got < 0) return unpack_failed("#com_unpackf");
            produced += uint64_t(got);
            // More than the header promised: a corrupt stream, found before
            // it fills the disk.
            if (produced > length) return unpack_failed("#com_unpackf");
            if (got > 0 && file_write(dst, out.get(), size_t(got)) < 0) return unpack_file_error(dst);
        } while (!lzw_decoder_block_done(d.get()));
        if (!codec_progress_step(progress, produced)) {
            codec_progress_end();
            return -1;
        }
    }
    codec_progress_end();
    // Catches a stream that ends early; one that is too long has already failed in the loop.
    if (produced != length) return unpack_failed("#com_unpackf");
    return 1;
}

namespace {

constexpr size_t inflate_piece = 32768;

struct file_input {
    file_handle* src;
    uint8_t* buffer;
    uint64_t read;
    codec_progress progress;
    bool stopped;
};

bool file_next(void* ctx, const uint8_t** data, size_t* size) {
    file_input& f = *static_cast<file_input*>(ctx);
    if (f.stopped) return false;
    // Reports the pieces read by earlier calls, so the first call skips it. With 100000 bytes in
    // total, the second call has 32768 / 500 = 65 steps, shown as 32 percent.
    if (f.read > 0 && !codec_progress_step(f.progress, f.read)) {
        f.stopped = true;
        return false;
    }
    const int n = file_read(f.src, f.buffer, inflate_piece);
    // End of file and a read error look the same to the inflater: no more input.
    if (n <= 0) return false;
    f.read += uint64_t(n);
    *data = f.buffer;
    *size = size_t(n);
    return true;
}

int file_sink_write(void* ctx, const uint8_t* data, size_t n) {
    // A short write counts as a failure too.
    return file_write(static_cast<file_handle*>(ctx), data, n) == int(n) ? 1 : 0;
}

}  // namespace

int inflate_file(file_handle* src, file_handle* dst) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[inflate_piece]);
    if (!buffer) return -1;
    const uint64_t size = file_get_size64(src);
    const uint64_t at = file_tell64(src);
    // Only the bytes from the current position on count; the comparison keeps the unsigned
    // difference from wrapping.
    file_input f{src, buffer.get(), 0, {"Unzipping...", size > at ? size - at : 0}, false};
    codec_progress_begin(f.progress);
    const int ok = inflate_stream({nullptr, 0, file_next, &f}, {file_sink_write, dst});
    codec_progress_end();
    return ok ? 0 : -1;
}

}  // namespace ksx
