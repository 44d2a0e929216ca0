// The reader of gzip streams (RFC 1952) with deflate data (RFC 1951): what
// the gzip writer (codec/deflate.h) and other gzip writers produce. The
// output goes, 32,768 bytes at a time and the rest at the end, to a sink:
// a file, a caller's memory area or a caller's function. A stream of
// several members (files joined with cat) is read member after member into
// one output; any other bytes behind a member make the stream bad.
//
// Every member is checked whole: the header (1f 8b 08; the flags FHCRC,
// FEXTRA, FNAME and FCOMMENT skip what they announce, other flag bits are
// ignored), the blocks (stored, fixed and dynamic; over-subscribed and
// incomplete codes, repeats past the end of the code lengths, distances
// past the output, codes that do not exist and a missing end-of-block code
// are errors) and the trailer (CRC-32 and length of the output).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ksx {

constexpr size_t inflate_window_size = 32768;

// Where the output goes: write(ctx, bytes, count) returns non-zero when
// the bytes were taken.
struct inflate_sink {
    int (*write)(void* ctx, const uint8_t* data, size_t n);
    void* ctx;
};

// Where the input comes from: a first block and, for input that comes in
// pieces, a function that gives the next one (false at the end, or when
// the reading must stop: a read error, a user break).
struct inflate_source {
    const uint8_t* data;
    size_t size;
    bool (*next)(void* ctx, const uint8_t** data, size_t* size);
    void* ctx;
};

// Inflates the whole input into the sink; 1 when every member was good,
// 0 on any failure (what went to the sink stays there).
int inflate_stream(const inflate_source& source, const inflate_sink& sink);
// A stream held in memory into out, at most capacity bytes; the number of
// bytes produced, 0 on any failure (also when the output would not fit).
size_t inflate_mem(const uint8_t* data, size_t size, uint8_t* out, size_t capacity);
// A stream held in memory into the caller's sink; 1 or 0.
int inflate_with_sink(const uint8_t* data, size_t size, const inflate_sink& sink);
// A stream held in memory into out (cleared first), at most `limit` bytes;
// false when the stream is bad or its output larger.
bool inflate_to_vector(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& out);

}  // namespace ksx
