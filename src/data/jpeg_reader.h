// The JPEG adapter of the picture window: a thin layer over the JPEG
// library (libjpeg, interface version 62). It keeps the decoder's state in
// a block the caller reserves (the picture window keeps it in its private
// area), feeds the library from a read callback instead of a file, turns
// every library error into the result -1 with the library's message text
// in the caller's buffer, and hands out the decoded picture one row at a
// time (RGB triples for colour streams), so that the window can render in
// time-limited slices.
//
// The library's memory comes from the core's block allocator; there is no
// backing store (a stream that needs one fails with the library's
// "Backing store not supported").
//
// Life of a reader: open, then any number of (start, next row ... until
// 1), then close. A start at any time abandons a decompression in progress
// and begins again at the first byte of the stream.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

// Reads at most `max` bytes of the stream at `position` into `buffer`;
// returns the count, 0 or less when there is nothing more (a failed read
// counts the same). Must not throw.
using jpeg_read_fn = int (*)(void* user, uint32_t position, uint8_t* buffer, uint32_t max);

// The size of the caller's buffer for the message text.
constexpr size_t jpeg_message_size = 512;
// The most the data source asks of the callback at once.
constexpr uint32_t jpeg_source_buffer_size = 4096;

struct jpeg_reader_state;  // opaque: its size is jpeg_reader_state_size()

size_t jpeg_reader_state_size();
// Sets up the error manager, empties the message text, creates the
// decompression object and keeps the callback. `state` points at
// jpeg_reader_state_size() bytes (aligned for any object). 1, or -1.
int jpeg_reader_open(void* state, jpeg_read_fn read, void* user, char* message);
// Begins the stream again from position 0: header, start of the
// decompression (RGB output for colour streams), one row buffer. 1 with the
// row's bytes (width × components), the output width and height, or -1.
int jpeg_reader_start(void* state, uint32_t* row_bytes, uint32_t* width, uint32_t* height);
// 0: the next row is in the row buffer (*row points at it, row_bytes long);
// 1: every row was read and the decompression finished; -1: an error.
int jpeg_reader_next_row(void* state, const uint8_t** row);
// Destroys the decompression object. 1.
int jpeg_reader_close(void* state);

}  // namespace ksx
