// The file-to-file decoders of packed and gzip files, as UNPACK and UNZIP
// and the trace readers (which unpack a recording into a temporary file
// first) call them: both read the source from its current position and
// write the destination through the file layer, show a progress text and
// the busy state, and stop at a user break with "interrupted".
#pragma once
#include <cstdint>

namespace ksx {

struct file_handle;

// Unpacks a packed file: 1, or -1 after showing the error ("#com_unpackf"
// for a stream that is not a packed file, is corrupt or does not give the
// stored length; the file layer's error text for a file error) as an error
// that stops a running script. What was written stays in dst.
int lzw_unpack_file(file_handle* src, file_handle* dst);

// Inflates the gzip stream of src into dst: 0, or -1 on any failure
// (nothing shown but "interrupted" at a user break; UNZIP reports the
// failure). What was written stays in dst.
int inflate_file(file_handle* src, file_handle* dst);

// Progress of a long file conversion: the text and the share of `total`
// done, and the user break. False when the user asked to stop
// ("interrupted" shown).
struct codec_progress {
    const char* text;
    uint64_t total;
};
void codec_progress_begin(const codec_progress& p);
bool codec_progress_step(const codec_progress& p, uint64_t done);
void codec_progress_end();

// The progress text and busy state of a conversion, taken down however the
// command ends (a file error raises through it).
struct codec_progress_scope {
    explicit codec_progress_scope(const codec_progress& p) { codec_progress_begin(p); }
    ~codec_progress_scope() { codec_progress_end(); }
    codec_progress_scope(const codec_progress_scope&) = delete;
    codec_progress_scope& operator=(const codec_progress_scope&) = delete;
};

}  // namespace ksx
