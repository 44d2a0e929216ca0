#include "hostcmd/codec_commands.h"

#include <memory>
#include <new>
#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "codec/codec_files.h"
#include "codec/deflate.h"
#include "codec/des_crypt.h"
#include "codec/inflate.h"
#include "codec/lzw.h"
#include "core/memory.h"
#include "core/message.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "hostcmd/file_writers.h"
#include "script/script_engine.h"
#include "script/script_values.h"

namespace ksx {
namespace {

constexpr uint32_t source_mode = FILE_READ | FILE_AUTOCLOSE;
constexpr uint32_t destination_mode = FILE_READ | FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_AUTOCLOSE;

constexpr command_record key_prompt[] = {cmd_prompt("  <key>  "), cmd_end()};

// The source and the destination of a conversion; in place when the
// destination is left out or names the source. The destination is written
// beside its target by the file layer, so a conversion in place replaces
// the source only once the result is complete.
struct conversion {
    std::string source;
    std::string target;
};

conversion read_files() {
    conversion c;
    args_file_name(c.source, file_kind_plain | fname_required);
    std::string dest;
    args_file_name(dest, file_kind_plain | fname_optional | fname_save);
    c.target = dest.empty() ? c.source : dest;
    return c;
}

// Opens both files; the abort mask decides whether a failure raises the
// file error (0: shown as an error that stops a running script, false).
struct open_files {
    file_handle* src = file_none;
    file_handle* dst = file_none;
};

bool open_both(const conversion& c, uint32_t abort_mask, open_files& f) {
    f.src = file_open(c.source.c_str(), source_mode | abort_mask);
    if (f.src != file_none) f.dst = file_open(c.target.c_str(), destination_mode | abort_mask);
    if (f.src != file_none && f.dst != file_none) return true;
    msg_show_error_stop_script(file_last_error().key);
    return false;
}

// Closes both files: the close of the destination puts the result in its
// target's place, and a failing one is an error of the conversion.
bool finish(const conversion& c, open_files& f, uint32_t abort_mask) {
    file_close(f.src);
    if (file_close(f.dst) < 0) {
        file_error_report(abort_mask, c.target.c_str());
        msg_show_error_stop_script(file_last_error().key);
        return false;
    }
    return true;
}

// A conversion that failed or was stopped: the destination's target keeps
// what it held.
void close_both(open_files& f) {
    if (f.src != file_none) file_close(f.src);
    if (f.dst != file_none) file_discard(f.dst);
}

// A read or write of a conversion that raises its file errors.
int read_or_raise(file_handle* h, void* buf, size_t n) {
    const int r = file_read(h, buf, n);
    if (r < 0) {
        file_error_report(FILE_ABORT_ALL, file_get_name(h));
    }
    return r;
}
void write_or_raise(file_handle* h, const void* buf, size_t n) {
    if (n > 0 && file_write(h, buf, n) != int(n)) file_error_report(FILE_ABORT_ALL, file_get_name(h));
}

// The length of the source as the packed and encrypted headers store it:
// 32 bits, so a longer file is refused before anything is written, rather
// than kept under a cut length that its reader would stop at.
uint32_t stored_length(file_handle* src) {
    const uint64_t size = file_get_size64(src);
    if (size > UINT32_MAX) raise_message("#FILE_ERRTOLARGE");
    return uint32_t(size);
}

}  // namespace

// --- PACK / UNPACK ---------------------------------------------------------------

void pack_cmd(const cmd_call&) {
    const conversion c = read_files();
    args_end();
    open_files f;
    open_both(c, FILE_ABORT_MASK, f);
    const uint32_t size = stored_length(f.src);
    const codec_progress progress{"Packing...", size};
    codec_progress_scope shown(progress);
    constexpr size_t block = 4096;
    uint8_t in[block];
    uint8_t out[lzw_encode_bound(block) + 8];
    uint8_t header[packed_header_size];
    packed_header_write(header, size);
    write_or_raise(f.dst, header, sizeof header);
    bool stopped = false;
    int n = read_or_raise(f.src, in, 1);
    if (n == 1) {
        lzw_encoder e;
        if (!lzw_encode_init(e, in[0])) raise_memory_overflow();
        uint64_t done = 1;
        for (;;) {
            n = read_or_raise(f.src, in, block);
            if (n <= 0) break;
            write_or_raise(f.dst, out, lzw_encode(e, in, out, size_t(n)));
            done += uint64_t(n);
            if (!codec_progress_step(progress, done)) {
                stopped = true;
                break;
            }
        }
        write_or_raise(f.dst, out, lzw_encode_finish(e, out));
    }
    if (stopped) return close_both(f);
    finish(c, f, FILE_ABORT_MASK);
}

void unpack_cmd(const cmd_call&) {
    const conversion c = read_files();
    args_end();
    open_files f;
    if (!open_both(c, 0, f)) return close_both(f);
    if (lzw_unpack_file(f.src, f.dst) < 0) return close_both(f);
    finish(c, f, 0);
}

// --- ZIP / UNZIP -------------------------------------------------------------------

void zip_cmd(const cmd_call&) {
    const conversion c = read_files();
    args_end();
    open_files f;
    open_both(c, FILE_ABORT_MASK, f);
    gzip_writer z;
    if (!gzip_begin(z, gzip_default_level)) raise_memory_overflow();
    const codec_progress progress{"Zipping...", file_get_size64(f.src)};
    codec_progress_scope shown(progress);
    constexpr size_t piece = 65536;
    std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[piece]);
    if (!in) raise_memory_overflow();
    uint64_t done = 0;
    bool stopped = false;
    for (;;) {
        const int n = read_or_raise(f.src, in.get(), piece);
        if (n <= 0) break;
        const codec_bytes out = gzip_write(z, in.get(), size_t(n));
        write_or_raise(f.dst, out.data, out.size);
        done += uint64_t(n);
        if (!codec_progress_step(progress, done)) {
            stopped = true;
            break;
        }
    }
    const codec_bytes rest = gzip_end(z);
    write_or_raise(f.dst, rest.data, rest.size);
    if (stopped) return close_both(f);
    finish(c, f, FILE_ABORT_MASK);
}

void unzip_cmd(const cmd_call&) {
    const conversion c = read_files();
    args_end();
    open_files f;
    if (!open_both(c, 0, f)) return close_both(f);
    if (inflate_file(f.src, f.dst) < 0) {
        close_both(f);
        msg_show_error_stop_script("#com_unpackf");
        return;
    }
    finish(c, f, 0);
}

// --- ENCRYPT / DECRYPT / ENCRYPTDO -------------------------------------------------

namespace {

// The key text masked as every user of the key does, wiped when done.
struct masked_key {
    std::string text;
    ~masked_key() {
        volatile char* p = text.data();
        for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    }
};

}  // namespace

void crypt_cmd(const cmd_call& call) {
    const uint32_t kind = call.rec.value;
    masked_key key;
    // The key is kept out of the HISTORY, the command log and the recent files.
    cmd_secret_begin();
    script_arg_string(key_prompt, key.text);
    cmd_secret_end();
    if (key.text.size() < crypt_key_min) raise_value_too_small();
    if (key.text.size() > crypt_key_max) raise_value_too_large();
    const conversion c = read_files();
    args_end();
    crypt_key_mask(key.text.data(), key.text.size());
    open_files f;
    open_both(c, FILE_ABORT_MASK, f);
    uint8_t header[crypt_header_size];
    uint64_t length = 0;
    if (kind == crypt_decrypt) {
        uint32_t stored = 0;
        if (read_or_raise(f.src, header, sizeof header) != int(sizeof header) ||
            !crypt_header_read(header, crypt_file_signature, &stored))
            raise_message("#crypt_invmagic");
        length = stored;
    } else {
        const uint32_t stored = stored_length(f.src);
        crypt_header_write(header, kind == crypt_encrypt ? crypt_file_signature : crypt_script_signature, stored);
        length = stored;
        write_or_raise(f.dst, header, sizeof header);
    }
    crypt_object cipher;
    crypt_object_init(cipher, key.text.data(), key.text.size());
    const codec_progress progress{"Crypting...", length};
    codec_progress_scope shown(progress);
    // Blocks in pieces of 4 KB; the user break is checked after each.
    constexpr size_t piece = 4096;
    uint8_t buf[piece];
    uint64_t done = 0;
    for (;;) {
        const int n = read_or_raise(f.src, buf, piece);
        if (n <= 0) break;
        size_t bytes = size_t(n);
        if (bytes % 8) {
            std::fill(buf + bytes, buf + (bytes + 7) / 8 * 8, uint8_t(0));
            bytes = (bytes + 7) / 8 * 8;
        }
        for (size_t at = 0; at < bytes; at += 8) crypt_block(cipher, buf + at, kind == crypt_decrypt);
        size_t out = bytes;
        if (kind == crypt_decrypt) out = done >= length ? 0 : size_t(std::min<uint64_t>(bytes, length - done));
        write_or_raise(f.dst, buf, out);
        done += bytes;
        if (!codec_progress_step(progress, done)) {
            close_both(f);
            return;
        }
    }
    finish(c, f, FILE_ABORT_MASK);
}

// --- the cipher of encrypted scripts ------------------------------------------------

namespace {

void script_key_mask(char* key, size_t len) { crypt_key_mask(key, len); }

void* script_cipher_open(const char* masked, size_t len) {
    auto* c = static_cast<crypt_object*>(mem_alloc_temp(sizeof(crypt_object)));
    crypt_object_init(*c, masked, len);
    return c;
}

void script_decrypt_block(void* cipher, uint8_t block[8]) {
    crypt_block(*static_cast<const crypt_object*>(cipher), block, true);
}

}  // namespace

const script_cipher codec_script_cipher = {script_key_mask, script_cipher_open, script_decrypt_block};

}  // namespace ksx
