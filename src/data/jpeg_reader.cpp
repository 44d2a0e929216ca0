#include "data/jpeg_reader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/memory.h"

// The library's headers expect <stdio.h> before them.
#include <jpeglib.h>
#include <jerror.h>

namespace ksx {

struct jpeg_reader_state {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The recovery point of the adapter operation in progress: the error
    // exit returns there.
    std::jmp_buf recover;
    char* message = nullptr;
    JSAMPARRAY row = nullptr;  // one row, from the library's image pool
    jpeg_read_fn read = nullptr;
    void* user = nullptr;
};

namespace {

// The data source: allocated once per decompression object from the
// library's permanent pool, with its input buffer.
struct reader_source {
    jpeg_source_mgr pub;
    JOCTET* buffer;
    uint32_t position;  // bytes delivered so far
    bool start_of_file;
    jpeg_read_fn read;
    void* user;
};

jpeg_reader_state* reader_of(void* state) { return static_cast<jpeg_reader_state*>(state); }
jpeg_reader_state* reader_of(j_common_ptr cinfo) { return static_cast<jpeg_reader_state*>(cinfo->client_data); }

// Every message the library outputs lands in the caller's text (errors,
// and through the library's emit routine the first warning).
void reader_output_message(j_common_ptr cinfo) {
    jpeg_reader_state* r = reader_of(cinfo);
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    if (r && r->message) std::snprintf(r->message, jpeg_message_size, "%s", text);
}

[[noreturn]] void jpeg_reader_error_exit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reader_of(cinfo)->recover, 1);
}

void source_init(j_decompress_ptr cinfo) {
    auto* s = reinterpret_cast<reader_source*>(cinfo->src);
    s->start_of_file = true;
    s->position = 0;
}

boolean source_fill(j_decompress_ptr cinfo) {
    auto* s = reinterpret_cast<reader_source*>(cinfo->src);
    int n = s->read(s->user, s->position, s->buffer, jpeg_source_buffer_size);
    if (n > int(jpeg_source_buffer_size)) n = int(jpeg_source_buffer_size);
    if (n <= 0) {
        if (s->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A stream that ends early is closed with an end-of-image marker,
        // so that the library finishes with a warning.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        n = 2;
    }
    s->position += uint32_t(n);
    s->pub.next_input_byte = s->buffer;
    s->pub.bytes_in_buffer = size_t(n);
    s->start_of_file = false;
    return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    while (count > long(src->bytes_in_buffer)) {
        count -= long(src->bytes_in_buffer);
        (void)(*src->fill_input_buffer)(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void source_term(j_decompress_ptr) {}

void jpeg_reader_set_source(jpeg_reader_state* r, jpeg_read_fn read, void* user) {
    j_decompress_ptr cinfo = &r->cinfo;
    if (!cinfo->src) {
        auto* s = static_cast<reader_source*>(
            (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_PERMANENT, sizeof(reader_source)));
        s->buffer = static_cast<JOCTET*>(
            (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_PERMANENT, jpeg_source_buffer_size));
        cinfo->src = &s->pub;
    }
    auto* s = reinterpret_cast<reader_source*>(cinfo->src);
    s->read = read;
    s->user = user;
    s->pub.init_source = source_init;
    s->pub.fill_input_buffer = source_fill;
    s->pub.skip_input_data = source_skip;
    s->pub.resync_to_restart = jpeg_resync_to_restart;
    s->pub.term_source = source_term;
    s->pub.next_input_byte = nullptr;
    s->pub.bytes_in_buffer = 0;
}

void clear_message(jpeg_reader_state* r) {
    if (r->message) r->message[0] = 0;
}

}  // namespace

size_t jpeg_reader_state_size() { return sizeof(jpeg_reader_state); }

int jpeg_reader_open(void* state, jpeg_read_fn read, void* user, char* message) {
    jpeg_reader_state* r = new (state) jpeg_reader_state();
    r->message = message;
    clear_message(r);
    r->cinfo.err = jpeg_std_error(&r->err);
    r->err.error_exit = jpeg_reader_error_exit;
    r->err.output_message = reader_output_message;
    r->cinfo.client_data = r;
    r->read = read;
    r->user = user;
    if (setjmp(r->recover)) return -1;
    jpeg_CreateDecompress(&r->cinfo, 62, sizeof(jpeg_decompress_struct));
    return 1;
}

int jpeg_reader_start(void* state, uint32_t* row_bytes, uint32_t* width, uint32_t* height) {
    jpeg_reader_state* r = reader_of(state);
    clear_message(r);
    r->err.num_warnings = 0;
    r->row = nullptr;
    if (setjmp(r->recover)) return -1;
    jpeg_abort_decompress(&r->cinfo);
    jpeg_reader_set_source(r, r->read, r->user);
    jpeg_read_header(&r->cinfo, TRUE);
    jpeg_start_decompress(&r->cinfo);
    const uint32_t bytes = uint32_t(r->cinfo.output_width) * uint32_t(r->cinfo.output_components);
    r->row = (*r->cinfo.mem->alloc_sarray)(j_common_ptr(&r->cinfo), JPOOL_IMAGE, bytes, 1);
    *row_bytes = bytes;
    *width = r->cinfo.output_width;
    *height = r->cinfo.output_height;
    return 1;
}

int jpeg_reader_next_row(void* state, const uint8_t** row) {
    jpeg_reader_state* r = reader_of(state);
    if (setjmp(r->recover)) return -1;
    // Not started (or the start failed): there is nothing to read.
    if (!r->row) return 1;
    if (r->cinfo.output_scanline >= r->cinfo.output_height) {
        jpeg_finish_decompress(&r->cinfo);
        r->row = nullptr;
        return 1;
    }
    jpeg_read_scanlines(&r->cinfo, r->row, 1);
    *row = r->row[0];
    return 0;
}

int jpeg_reader_close(void* state) {
    jpeg_reader_state* r = reader_of(state);
    jpeg_destroy_decompress(&r->cinfo);
    r->~jpeg_reader_state();
    return 1;
}

}  // namespace ksx

// The library's system-dependent memory layer, ours: its memory comes from
// the core's block allocator and there is no backing store. The library
// calls these by name; the linker takes them instead of the library's own.
extern "C" {

struct backing_store_struct;

// Beyond this the library is told that no memory is left (a stream that
// would need more fails with "Backing store not supported").
static constexpr long jpeg_memory_limit = 256L * 1024 * 1024;

void* jpeg_get_small(j_common_ptr, size_t size) { return ksx::mem_block_alloc(size); }
void jpeg_free_small(j_common_ptr, void* object, size_t) { ksx::mem_free(object); }
void* jpeg_get_large(j_common_ptr, size_t size) { return ksx::mem_block_alloc(size); }
void jpeg_free_large(j_common_ptr, void* object, size_t) { ksx::mem_free(object); }

size_t jpeg_mem_available(j_common_ptr cinfo, size_t, size_t max_bytes_needed, size_t already_allocated) {
    const long limit = cinfo->mem->max_memory_to_use;
    if (long(already_allocated) >= limit) return 0;
    const size_t left = size_t(limit - long(already_allocated));
    return max_bytes_needed < left ? max_bytes_needed : left;
}

void jpeg_open_backing_store(j_common_ptr cinfo, backing_store_struct*, long) {
    ERREXIT(cinfo, JERR_NO_BACKING_STORE);
}

long jpeg_mem_init(j_common_ptr) { return jpeg_memory_limit; }
void jpeg_mem_term(j_common_ptr) {}

}  // extern "C"
