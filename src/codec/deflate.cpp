/*
 * Turns input bytes into a gzip stream in pieces, keeping its state between calls in the caller's
 * gzip_writer. deflate_run copies input into a sliding window, finds earlier copies of the
 * upcoming bytes through hash chains, and records literals and matches with tally. When tally
 * reports a full or well-compressing block, flush_block builds Huffman trees from the counted
 * frequencies and appends the block to the output. gzip_begin must come first, since it allocates
 * the buffers that gzip_write and gzip_end use and queues the header. gzip_end drains the window,
 * closes the last block, adds the trailer and frees the buffers.
 */
#include "codec/deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "codec/crc32.h"

namespace ksx {

// Indexed by level and copied into the writer by gzip_begin. Level 6, for example, ends a search
// at 128 bytes or 128 candidates, cuts that to 32 candidates once the deferred match has 8 bytes,
// and searches again only while the deferred match is shorter than 16. Row 0 takes no part in
// matching, as level 0 never searches.
const deflate_level deflate_levels[10] = {
    {0, 0, 0, 0},       {4, 4, 8, 4},       {4, 5, 16, 8},      {4, 6, 32, 32},      {4, 4, 16, 16},
    {8, 16, 32, 32},    {8, 16, 128, 128},  {8, 32, 128, 256},  {32, 128, 258, 1024}, {32, 258, 258, 4096},
};

namespace {

constexpr uint32_t wsize = 32768;
constexpr uint32_t wmask = wsize - 1;
constexpr uint32_t window_size = 2 * wsize;
constexpr uint32_t hash_bits = 15;
constexpr uint32_t hash_size = 1u << hash_bits;
constexpr uint32_t hash_mask = hash_size - 1;
// Works out to 5, so three updates shift a byte out of the 15-bit hash and the value depends on
// the last three bytes only.
constexpr uint32_t hash_shift = (hash_bits + 2) / 3;
constexpr uint32_t min_match = 3;
constexpr uint32_t max_match = 258;
// 262 bytes: with that much ahead, a longest match and the three-byte strings hashed at each of
// its positions read only real input.
constexpr uint32_t min_lookahead = max_match + min_match + 1;
// 32,506. Staying this far short of the full 32,768 keeps a match source within the window after a
// slide.
constexpr uint32_t max_dist = wsize - min_lookahead;
// A match of three that lies further back than this is not worth its
// distance code (levels 4-9).
constexpr uint32_t too_far = 4096;

constexpr int max_bits = 15;
constexpr int max_bl_bits = 7;
constexpr int length_codes = 29;
constexpr int literals = 256;
constexpr int end_block = 256;
constexpr int l_codes = literals + 1 + length_codes;
constexpr int d_codes = 30;
constexpr int bl_codes = 19;
// Slot 0 stays unused. A tree of 286 leaves has 285 inner nodes, so 571 nodes fit in slots 1 to
// 572.
constexpr int heap_size = 2 * l_codes + 1;
constexpr int rep_3_6 = 16;
constexpr int repz_3_10 = 17;
constexpr int repz_11_138 = 18;
constexpr uint32_t lit_bufsize = 0x8000;
constexpr uint32_t dist_bufsize = 0x8000;

constexpr int extra_lbits[length_codes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int extra_dbits[d_codes] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int extra_blbits[bl_codes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// Code lengths of the bit-length tree go out in this order, so that the rarely used ones gather at
// the end, where build_bl_tree can cut them off.
constexpr uint8_t bl_order[bl_codes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The length and distance code tables of RFC 1951: code of each match
// length - 3, first length of each code, code of each distance - 1 (the
// first 256 distances directly, the rest by distance >> 7), first distance
// of each code.
struct code_tables {
    uint8_t length_code[256];
    int base_length[length_codes];
    uint8_t dist_code[512];
    int base_dist[d_codes];
};

// Fills the tables by walking the codes and giving each as many consecutive values as its extra
// bits can tell apart. Code 8, with one extra bit, gets the stored lengths 8 and 9.
constexpr code_tables make_code_tables() {
    code_tables t{};
    int length = 0;
    for (int code = 0; code < length_codes - 1; ++code) {
        t.base_length[code] = length;
        for (int n = 0; n < (1 << extra_lbits[code]); ++n) t.length_code[length++] = uint8_t(code);
    }
    // Length 258 has a code of its own; 255 (+3) would otherwise take it.
    t.length_code[length - 1] = uint8_t(length_codes - 1);
    // Stored length 255 has its own code without extra bits, so its base must be 255 for the
    // difference in compress_block to be zero.
    t.base_length[length_codes - 1] = 255;
    int dist = 0;
    for (int code = 0; code < 16; ++code) {
        t.base_dist[code] = dist;
        for (int n = 0; n < (1 << extra_dbits[code]); ++n) t.dist_code[dist++] = uint8_t(code);
    }
    // Codes 0 to 15 have covered the distances 0 to 255. From here one step stands for 128
    // distances, so 256 becomes 2 and the codes lose 7 of their extra bits in the count below.
    dist >>= 7;
    for (int code = 16; code < d_codes; ++code) {
        t.base_dist[code] = dist << 7;
        for (int n = 0; n < (1 << (extra_dbits[code] - 7)); ++n) t.dist_code[256 + dist++] = uint8_t(code);
    }
    return t;
}

constexpr code_tables g_deflate_codes = make_code_tables();

// Takes the distance minus 1, as tally stores it. For 300 the index is 256 + (300 >> 7) = 258,
// which holds code 16; its base is 256, leaving 44 for the extra bits.
inline int d_code(uint32_t dist) {
    return dist < 256 ? g_deflate_codes.dist_code[dist] : g_deflate_codes.dist_code[256 + (dist >> 7)];
}

// One leaf or inner node. freq and dad serve the construction; for leaves, code and len are the
// result that send_code uses. Inner nodes follow the leaves in the same array, from index elems
// on.
struct tree_node {
    uint16_t freq;
    uint16_t code;
    uint16_t dad;
    uint16_t len;
};

// Describes one of the three trees to build_tree. Symbols from extra_base on carry extra bits,
// listed in extra; max_code is written by build_tree and is the highest symbol that got a code.
struct tree_desc {
    tree_node* tree;
    const int* extra;
    int extra_base;
    int elems;
    int max_length;
    int max_code;
};

}  // namespace

// Working memory of one stream, too large to be part of gzip_writer. The window, head and prev
// belong to the whole stream, while the recorded symbols, frequencies and opt_len belong to the
// current block and are restarted by init_block.
struct deflate_buffers {
    // The window with room for the word-wise compare behind its end.
    uint8_t window[window_size + 8];
    // Latest window position for each hash. Zero also means that there is none, so position 0 is
    // never offered as a match.
    uint16_t head[hash_size];
    // The next older position on the same chain, indexed by position modulo 32,768. Newer
    // positions overwrite older ones, which is why longest_match must stop at its distance limit.
    uint16_t prev[wsize];
    // Literals and match lengths - 3 of the current block, distances - 1,
    // and a bit per entry telling a match.
    uint8_t l_buf[lit_bufsize];
    uint16_t d_buf[dist_bufsize];
    uint8_t flag_buf[lit_bufsize / 8];
    uint32_t last_lit, last_dist, last_flags;
    uint8_t flags, flag_bit;

    tree_node dyn_ltree[heap_size];
    tree_node dyn_dtree[2 * d_codes + 1];
    tree_node bl_tree[2 * bl_codes + 1];
    tree_desc l_desc, d_desc, bl_desc;
    uint16_t bl_count[max_bits + 1];
    // Shared by two lists during build_tree: slots 1 to heap_len are the priority queue, and slots
    // heap_max and up collect the removed nodes, the root ending up lowest.
    int heap[2 * l_codes + 1];
    int heap_len, heap_max;
    uint8_t depth[2 * l_codes + 1];
    // Size in bits of the block in dynamic form, summed up while the trees are built and compared
    // with the stored size in flush_block.
    uint64_t opt_len;
};

// Defined after the struct because delete needs the complete type, while the header only declares
// it.
void deflate_buffers_free::operator()(deflate_buffers* b) const { delete b; }

namespace {

// --- bit output ------------------------------------------------------------

// Makes room for n more bytes behind the output's end.
inline uint8_t* out_room(gzip_writer& z, size_t n) {
    const size_t used = z.out.size();
    z.out.resize(used + n);
    return z.out.data() + used;
}

// Appends bits to the output, least significant first, carrying the unfinished byte over from the
// previous block. The room is reserved up front and send does not check it, so the caller must
// pass an upper bound. Since p points into z.out, nothing else may resize that vector before done
// has trimmed it.
struct bit_writer {
    gzip_writer& z;
    uint8_t* p;
    uint64_t buf;
    uint32_t count;
    explicit bit_writer(gzip_writer& zz, size_t room) : z(zz), buf(zz.bit_buf), count(zz.bit_count) {
        used_before = z.out.size();
        p = out_room(z, room + 16);
    }
    size_t used_before;
    inline void send(uint32_t value, uint32_t length) {
        buf |= uint64_t(value) << count;
        count += length;
        // Fewer than 32 bits wait between calls, so the 64-bit buffer has space for the longest
        // value sent, which is 16 bits.
        if (count >= 32) {
            for (int i = 0; i < 4; ++i) *p++ = uint8_t(buf >> (8 * i));
            buf >>= 32;
            count -= 32;
        }
    }
    void done() {
        // Writes out the whole bytes; the 0 to 7 bits left go back to the writer and begin the
        // next block.
        while (count >= 8) {
            *p++ = uint8_t(buf);
            buf >>= 8;
            count -= 8;
        }
        z.bit_buf = buf;
        z.bit_count = count;
        z.out.resize(size_t(p - z.out.data()));
    }
    // Pads to a whole byte.
    void windup() {
        while (count > 0) {
            *p++ = uint8_t(buf);
            buf >>= 8;
            count = count > 8 ? count - 8 : 0;
        }
        buf = 0;
    }
};

inline void send_code(bit_writer& w, int c, const tree_node* tree) { w.send(tree[c].code, tree[c].len); }

// Codes are built with the most significant bit first but sent with the least significant first,
// so they are stored reversed: 110 of length 3 becomes 011. The loop shifts once too often, which
// the last shift undoes. len must be at least 1.
uint32_t bi_reverse(uint32_t code, int len) {
    uint32_t res = 0;
    do {
        res |= code & 1;
        code >>= 1;
        res <<= 1;
    } while (--len > 0);
    return res >> 1;
}

// --- trees -----------------------------------------------------------------

void init_block(deflate_buffers& b) {
    for (int n = 0; n < l_codes; ++n) b.dyn_ltree[n].freq = 0;
    for (int n = 0; n < d_codes; ++n) b.dyn_dtree[n].freq = 0;
    for (int n = 0; n < bl_codes; ++n) b.bl_tree[n].freq = 0;
    // The end-of-block symbol is sent once in each dynamic block and is not recorded by tally, so
    // it is counted here.
    b.dyn_ltree[end_block].freq = 1;
    b.opt_len = 0;
    b.last_lit = b.last_dist = b.last_flags = 0;
    b.flags = 0;
    b.flag_bit = 1;
}

inline bool smaller(const tree_node* tree, const uint8_t* depth, int n, int m) {
    return tree[n].freq < tree[m].freq || (tree[n].freq == tree[m].freq && depth[n] <= depth[m]);
}

// Sifts the node at slot k down until neither child is smaller. Slots count from 1, so the
// children of k are 2k and 2k + 1.
void pqdownheap(deflate_buffers& b, const tree_node* tree, int k) {
    const int v = b.heap[k];
    int j = k << 1;
    while (j <= b.heap_len) {
        if (j < b.heap_len && smaller(tree, b.depth, b.heap[j + 1], b.heap[j])) ++j;
        if (smaller(tree, b.depth, v, b.heap[j])) break;
        b.heap[k] = b.heap[j];
        k = j;
        j <<= 1;
    }
    b.heap[k] = v;
}

// Code lengths from the tree built in the heap, at most max_length bits: an
// overflow moves leaves down as the fewest bits allow.
void gen_bitlen(deflate_buffers& b, tree_desc& desc) {
    tree_node* tree = desc.tree;
    for (int bits = 0; bits <= max_bits; ++bits) b.bl_count[bits] = 0;
    // The removed nodes are stored from the root upwards in the array, parents before children, so
    // each dad already has its length when the loop reaches a node.
    tree[b.heap[b.heap_max]].len = 0;
    int overflow = 0;
    int h;
    for (h = b.heap_max + 1; h < heap_size; ++h) {
        const int n = b.heap[h];
        int bits = tree[tree[n].dad].len + 1;
        if (bits > desc.max_length) {
            bits = desc.max_length;
            ++overflow;
        }
        tree[n].len = uint16_t(bits);
        // Inner nodes need a length for their children but have no code, so they enter neither
        // bl_count nor opt_len.
        if (n > desc.max_code) continue;
        ++b.bl_count[bits];
        const int xbits = n >= desc.extra_base ? desc.extra[n - desc.extra_base] : 0;
        b.opt_len += uint64_t(tree[n].freq) * uint64_t(bits + xbits);
    }
    if (overflow == 0) return;
    do {
        // Takes the deepest leaf above the limit, turns its place into an inner node and hangs the
        // leaf and one overflowing leaf below it. With max_length 7 and a leaf at 6, bl_count[6]
        // falls by 1 and bl_count[7] rises by 2 and falls by 1.
        int bits = desc.max_length - 1;
        while (b.bl_count[bits] == 0) --bits;
        --b.bl_count[bits];
        b.bl_count[bits + 1] += 2;
        --b.bl_count[desc.max_length];
        overflow -= 2;
    } while (overflow > 0);
    // The counts are right now, but the leaves still have their old lengths. Going from the end of
    // the array, where the least frequent nodes lie, hands the longest lengths to the rarest
    // symbols.
    h = heap_size;
    for (int bits = desc.max_length; bits != 0; --bits) {
        int n = b.bl_count[bits];
        while (n != 0) {
            const int m = b.heap[--h];
            if (m > desc.max_code) continue;
            if (tree[m].len != bits) {
                // The difference may be negative; the unsigned sum then wraps and still comes out
                // right.
                b.opt_len += uint64_t(int64_t(bits - tree[m].len) * tree[m].freq);
                tree[m].len = uint16_t(bits);
            }
            --n;
        }
    }
}

// Gives codes of one length consecutive values in symbol order, so that a decoder can rebuild them
// from the lengths alone. Lengths 1, 2, 2 give next_code[1] = 0 and next_code[2] = (0 + 1) << 1 =
// 2, hence the codes 0, 10 and 11 before reversal. It relies on bl_count as gen_bitlen left it.
void gen_codes(deflate_buffers& b, tree_node* tree, int max_code) {
    uint16_t next_code[max_bits + 1];
    uint16_t code = 0;
    for (int bits = 1; bits <= max_bits; ++bits) next_code[bits] = code = uint16_t((code + b.bl_count[bits - 1]) << 1);
    for (int n = 0; n <= max_code; ++n) {
        const int len = tree[n].len;
        if (len == 0) continue;
        tree[n].code = uint16_t(bi_reverse(next_code[len]++, len));
    }
}

// A Huffman tree from the frequencies (ties broken by depth), with at least
// two codes.
void build_tree(deflate_buffers& b, tree_desc& desc) {
    tree_node* tree = desc.tree;
    const int elems = desc.elems;
    int max_code = -1;
    b.heap_len = 0;
    b.heap_max = heap_size;
    for (int n = 0; n < elems; ++n) {
        if (tree[n].freq != 0) {
            b.heap[++b.heap_len] = max_code = n;
            b.depth[n] = 0;
        } else {
            tree[n].len = 0;
        }
    }
    // A block without matches has no distance symbols, so 0 and 1 are added. A lone symbol of 2 or
    // more is joined by symbol 0, which is then free.
    while (b.heap_len < 2) {
        const int node = b.heap[++b.heap_len] = max_code < 2 ? ++max_code : 0;
        tree[node].freq = 1;
        b.depth[node] = 0;
        // The added symbol is never sent. It will cost one bit in gen_bitlen, which this takes
        // back in advance.
        --b.opt_len;
    }
    desc.max_code = max_code;
    for (int n = b.heap_len / 2; n >= 1; --n) pqdownheap(b, tree, n);
    int node = elems;
    do {
        // Joins the two least frequent nodes under a new one until a single node is left. The new
        // node replaces m at the top of the queue, which saves a separate insertion.
        const int n = b.heap[1];
        b.heap[1] = b.heap[b.heap_len--];
        pqdownheap(b, tree, 1);
        const int m = b.heap[1];
        b.heap[--b.heap_max] = n;
        b.heap[--b.heap_max] = m;
        tree[node].freq = uint16_t(tree[n].freq + tree[m].freq);
        b.depth[node] = uint8_t(std::max(b.depth[n], b.depth[m]) + 1);
        tree[n].dad = tree[m].dad = uint16_t(node);
        b.heap[1] = node++;
        pqdownheap(b, tree, 1);
    } while (b.heap_len >= 2);
    b.heap[--b.heap_max] = b.heap[1];
    gen_bitlen(b, desc);
    gen_codes(b, tree, max_code);
}

// Counts the run-length coded code lengths of a tree in the bit-length tree.
void scan_tree(deflate_buffers& b, tree_node* tree, int max_code) {
    // The first length has no predecessor to repeat, hence prevlen -1. The limits depend on the
    // run: up to 138 for zeros, 7 for a new length (itself and six repeats), 6 where the same
    // length goes on after a full run.
    int prevlen = -1, nextlen = tree[0].len, count = 0;
    int max_count = 7, min_count = 4;
    if (nextlen == 0) max_count = 138, min_count = 3;
    // Matches no real length and so ends the last run. send_tree relies on it too, so the length
    // behind max_code must stay as it is until the tree is sent.
    tree[max_code + 1].len = 0xFFFF;  // guard
    for (int n = 0; n <= max_code; ++n) {
        const int curlen = nextlen;
        nextlen = tree[n + 1].len;
        if (++count < max_count && curlen == nextlen) continue;
        if (count < min_count) {
            b.bl_tree[curlen].freq = uint16_t(b.bl_tree[curlen].freq + count);
        } else if (curlen != 0) {
            if (curlen != prevlen) ++b.bl_tree[curlen].freq;
            ++b.bl_tree[rep_3_6].freq;
        } else if (count <= 10) {
            ++b.bl_tree[repz_3_10].freq;
        } else {
            ++b.bl_tree[repz_11_138].freq;
        }
        count = 0;
        prevlen = curlen;
        if (nextlen == 0) max_count = 138, min_count = 3;
        else if (curlen == nextlen) max_count = 6, min_count = 3;
        else max_count = 7, min_count = 4;
    }
}

// Must split the runs exactly as scan_tree does, because only the symbols counted there have a
// code. Five lengths of 8 at the start go out as the code for 8, then rep_3_6 with 4 - 3 = 1 in
// two bits.
void send_tree(deflate_buffers& b, bit_writer& w, const tree_node* tree, int max_code) {
    int prevlen = -1, nextlen = tree[0].len, count = 0;
    int max_count = 7, min_count = 4;
    if (nextlen == 0) max_count = 138, min_count = 3;
    for (int n = 0; n <= max_code; ++n) {
        const int curlen = nextlen;
        nextlen = tree[n + 1].len;
        if (++count < max_count && curlen == nextlen) continue;
        if (count < min_count) {
            do send_code(w, curlen, b.bl_tree);
            while (--count != 0);
        } else if (curlen != 0) {
            if (curlen != prevlen) {
                send_code(w, curlen, b.bl_tree);
                --count;
            }
            send_code(w, rep_3_6, b.bl_tree);
            w.send(uint32_t(count - 3), 2);
        } else if (count <= 10) {
            send_code(w, repz_3_10, b.bl_tree);
            w.send(uint32_t(count - 3), 3);
        } else {
            send_code(w, repz_11_138, b.bl_tree);
            w.send(uint32_t(count - 11), 7);
        }
        count = 0;
        prevlen = curlen;
        if (nextlen == 0) max_count = 138, min_count = 3;
        else if (curlen == nextlen) max_count = 6, min_count = 3;
        else max_count = 7, min_count = 4;
    }
}

// Needs the literal and distance trees finished, since it encodes their lengths. Returns the last
// rank in bl_order to send.
int build_bl_tree(deflate_buffers& b) {
    scan_tree(b, b.dyn_ltree, b.l_desc.max_code);
    scan_tree(b, b.dyn_dtree, b.d_desc.max_code);
    build_tree(b, b.bl_desc);
    int max_blindex;
    // Stops at rank 3 at the latest, because the header field holds the count minus 4.
    for (max_blindex = bl_codes - 1; max_blindex >= 3; --max_blindex)
        if (b.bl_tree[bl_order[max_blindex]].len != 0) break;
    // Three bits for each length sent, plus the three count fields of 5, 5 and 4 bits.
    b.opt_len += 3 * uint64_t(max_blindex + 1) + 5 + 5 + 4;
    return max_blindex;
}

// Replays the symbols in the order tally recorded them. Flags are consumed one per entry and
// distances one per match, so lx and dx advance separately.
void compress_block(deflate_buffers& b, bit_writer& w) {
    const auto& t = g_deflate_codes;
    uint32_t dx = 0, fx = 0;
    uint8_t flag = 0;
    for (uint32_t lx = 0; lx < b.last_lit; ++lx) {
        if ((lx & 7) == 0) flag = b.flag_buf[fx++];
        uint32_t lc = b.l_buf[lx];
        if ((flag & 1) == 0) {
            send_code(w, int(lc), b.dyn_ltree);
        } else {
            int code = t.length_code[lc];
            send_code(w, code + literals + 1, b.dyn_ltree);
            int extra = extra_lbits[code];
            if (extra != 0) w.send(lc - uint32_t(t.base_length[code]), uint32_t(extra));
            uint32_t dist = b.d_buf[dx++];
            code = d_code(dist);
            send_code(w, code, b.dyn_dtree);
            extra = extra_dbits[code];
            if (extra != 0) w.send(dist - uint32_t(t.base_dist[code]), uint32_t(extra));
        }
        flag >>= 1;
    }
    send_code(w, end_block, b.dyn_ltree);
}

// Writes the block of the recorded literals and matches: a dynamic block,
// or a stored one when that is shorter and its bytes are still in the
// window.
void flush_block(gzip_writer& z, bool eof) {
    deflate_buffers& b = *z.b;
    // Stores the flags of the last, incomplete group of eight, which tally has not written yet.
    b.flag_buf[b.last_flags] = b.flags;
    // The order matters: build_bl_tree reads the max_code and code lengths of both trees, and
    // opt_len is complete only after it.
    build_tree(b, b.l_desc);
    build_tree(b, b.d_desc);
    const int max_blindex = build_bl_tree(b);
    const int64_t stored_len = int64_t(z.strstart) - z.block_start;
    const uint64_t opt_lenb = (b.opt_len + 3 + 7) >> 3;
    // A negative block_start means that part of the block has slid out of the window, so its bytes
    // can no longer be copied. The 4 stands for the two length fields.
    const bool stored = z.allow_stored && z.block_start >= 0 && uint64_t(stored_len) + 4 <= opt_lenb;
    // A match takes at most 15 + 5 + 15 + 13 = 48 bits, so 6 bytes per entry suffice; the 1,024
    // cover the trees and the end symbol.
    bit_writer w(z, stored ? size_t(stored_len) + 8 : size_t(b.last_lit) * 6 + 1024);
    if (stored) {
        // Stored blocks hold at most 65,535 bytes; a block never spans more
        // than the window.
        w.send(eof ? 1u : 0u, 3);
        w.windup();
        w.send(uint32_t(stored_len), 16);
        w.send(uint32_t(~stored_len) & 0xFFFF, 16);
        // Trims the output to what was written before out_room extends it again for the raw bytes.
        // The writer must not be used after that.
        w.done();
        uint8_t* p = out_room(z, size_t(stored_len));
        std::memcpy(p, b.window + z.block_start, size_t(stored_len));
    } else {
        w.send((2u << 1) + (eof ? 1u : 0u), 3);
        w.send(uint32_t(b.l_desc.max_code + 1 - 257), 5);
        w.send(uint32_t(b.d_desc.max_code + 1 - 1), 5);
        w.send(uint32_t(max_blindex + 1 - 4), 4);
        for (int rank = 0; rank <= max_blindex; ++rank) w.send(b.bl_tree[bl_order[rank]].len, 3);
        send_tree(b, w, b.dyn_ltree, b.l_desc.max_code);
        send_tree(b, w, b.dyn_dtree, b.d_desc.max_code);
        compress_block(b, w);
        if (eof) w.windup();
        w.done();
    }
    init_block(b);
}

// Records a literal (dist 0) or a match; true when the block should end.
inline bool tally(gzip_writer& z, uint32_t dist, uint32_t lc) {
    deflate_buffers& b = *z.b;
    b.l_buf[b.last_lit++] = uint8_t(lc);
    if (dist == 0) {
        ++b.dyn_ltree[lc].freq;
    } else {
        --dist;
        ++b.dyn_ltree[g_deflate_codes.length_code[lc] + literals + 1].freq;
        ++b.dyn_dtree[d_code(dist)].freq;
        b.d_buf[b.last_dist++] = uint16_t(dist);
        b.flags |= b.flag_bit;
    }
    b.flag_bit = uint8_t(b.flag_bit << 1);
    if ((b.last_lit & 7) == 0) {
        b.flag_buf[b.last_flags++] = b.flags;
        b.flags = 0;
        b.flag_bit = 1;
    }
    // Every 4,096 entries, estimates the block at 8 bits per entry plus the distance bits. With
    // 1,000 matches at 12 bits that is (32,768 + 12,000) >> 3 = 5,596 bytes; if they stand for
    // 20,000 bytes of input, the block ends early, as 1,000 is below 2,048 and 5,596 below 10,000.
    if (z.level > 2 && (b.last_lit & 0xFFF) == 0) {
        uint64_t out_length = uint64_t(b.last_lit) * 8;
        const int64_t in_length = int64_t(z.strstart) - z.block_start;
        for (int dcode = 0; dcode < d_codes; ++dcode)
            out_length += uint64_t(b.dyn_dtree[dcode].freq) * uint64_t(5 + extra_dbits[dcode]);
        out_length >>= 3;
        if (b.last_dist < b.last_lit / 2 && int64_t(out_length) < in_length / 2) return true;
    }
    // Stops one entry short of the buffer: at 32,768 entries last_flags would be 4,096, and
    // flush_block would write behind flag_buf.
    return b.last_lit == lit_bufsize - 1 || b.last_dist == dist_bufsize;
}

// --- matching --------------------------------------------------------------

inline void update_hash(uint32_t& h, uint8_t c) { h = ((h << hash_shift) ^ c) & hash_mask; }

// Inserts the string at pos; returns the previous head of its chain.
inline uint32_t insert_string(gzip_writer& z, uint32_t pos) {
    deflate_buffers& b = *z.b;
    update_hash(z.ins_h, b.window[pos + min_match - 1]);
    const uint32_t head = b.head[z.ins_h];
    b.prev[pos & wmask] = uint16_t(head);
    b.head[z.ins_h] = uint16_t(pos);
    return head;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Bytes equal from scan and match on, at most max_match.
inline uint32_t match_len(const uint8_t* scan, const uint8_t* match) {
    uint32_t n = 0;
    while (n + 8 <= max_match) {
        const uint64_t x = load64(scan + n) ^ load64(match + n);
        if (x) {
            // The lowest set bit lies in the first differing byte on a little-endian machine. If
            // that is bit 16, two bytes are equal and 16 >> 3 gives 2.
            if constexpr (std::endian::native == std::endian::little) return n + uint32_t(__builtin_ctzll(x) >> 3);
            else return n + uint32_t(__builtin_clzll(x) >> 3);
        }
        n += 8;
    }
    while (n < max_match && scan[n] == match[n]) ++n;
    return n;
}

// Walks the chain from cur_match for a match longer than z.prev_length, which must be at least 1
// because the byte before that length is compared. match_start changes only when a longer match is
// found; otherwise the result is prev_length. The result may reach beyond the lookahead, so
// callers cap it.
uint32_t longest_match(gzip_writer& z, uint32_t cur_match) {
    deflate_buffers& b = *z.b;
    uint32_t chain_length = z.params.chain;
    const uint8_t* scan = b.window + z.strstart;
    uint32_t best_len = z.prev_length;
    const uint32_t limit = z.strstart > max_dist ? z.strstart - max_dist : 0;
    const uint32_t nice = z.params.nice;
    if (z.prev_length >= z.params.good) chain_length >>= 2;
    uint8_t scan_end1 = scan[best_len - 1];
    uint8_t scan_end = scan[best_len];
    do {
        const uint8_t* match = b.window + cur_match;
        // Only a candidate that also agrees at best_len can be longer, so testing the last two
        // bytes first rejects most without a full compare. The continue goes to the loop condition
        // and so steps along the chain.
        if (match[best_len] != scan_end || match[best_len - 1] != scan_end1 || match[0] != scan[0] ||
            match[1] != scan[1])
            continue;
        const uint32_t len = match_len(scan, match);
        if (len > best_len) {
            z.match_start = cur_match;
            best_len = len;
            if (len >= nice) break;
            scan_end1 = scan[best_len - 1];
            scan_end = scan[best_len];
        }
    } while ((cur_match = b.prev[cur_match & wmask]) > limit && --chain_length != 0);
    return best_len;
}

// Moves input into the window behind the lookahead, sliding the window
// down by 32 KB when the string start has passed 32,768 + 32,506.
void fill_window(gzip_writer& z, const uint8_t*& in, size_t& len) {
    deflate_buffers& b = *z.b;
    uint32_t more = window_size - z.lookahead - z.strstart;
    // Below this limit and with fewer than 262 bytes ahead there is still free space, so a call
    // with input left always makes progress.
    if (z.strstart >= wsize + max_dist) {
        std::memcpy(b.window, b.window + wsize, wsize);
        // May wrap below zero. Distances are differences from strstart, which moves by the same
        // amount, so they stay right.
        z.match_start -= wsize;
        z.strstart -= wsize;
        z.block_start -= wsize;
        // Positions in the dropped half become 0 and end their chains there.
        for (uint16_t& m : b.head) m = uint16_t(m >= wsize ? m - wsize : 0);
        for (uint16_t& m : b.prev) m = uint16_t(m >= wsize ? m - wsize : 0);
        more += wsize;
    }
    const uint32_t n = uint32_t(std::min<size_t>(more, len));
    if (n == 0) return;
    uint8_t* dst = b.window + z.strstart + z.lookahead;
    std::memcpy(dst, in, n);
    z.crc = crc32_update(z.crc, in, n);
    z.in_bytes += n;
    in += n;
    len -= n;
    z.lookahead += n;
}

// Compresses while the lookahead holds a whole match (or to the end when
// finishing); refills from the input.
void deflate_run(gzip_writer& z, const uint8_t* in, size_t len, bool finish) {
    deflate_buffers& b = *z.b;
    const bool lazy = z.level >= 4;
    for (;;) {
        if (z.lookahead < min_lookahead) {
            while (len > 0 && z.lookahead < min_lookahead) fill_window(z, in, len);
            // Without finish the rest stays in the window for the next call, since more input
            // could still lengthen a match.
            if (z.lookahead < min_lookahead && !finish) return;
            if (z.lookahead == 0) break;
        }
        if (!z.hash_started) {
            z.ins_h = 0;
            update_hash(z.ins_h, b.window[0]);
            update_hash(z.ins_h, b.window[1]);
            z.hash_started = true;
        }
        const uint32_t hash_head = insert_string(z, z.strstart);
        if (z.level == 0) {
            if (tally(z, 0, b.window[z.strstart])) {
                ++z.strstart;
                --z.lookahead;
                flush_block(z, false);
                z.block_start = z.strstart;
            } else {
                ++z.strstart;
                --z.lookahead;
            }
            continue;
        }
        if (!lazy) {
            z.match_length = 0;
            // The last condition leaves room for a compare of 258 bytes before the window's end,
            // which strstart can approach when finishing.
            if (hash_head != 0 && z.strstart - hash_head <= max_dist && z.strstart <= window_size - min_lookahead) {
                z.prev_length = min_match - 1;
                z.match_length = std::min(longest_match(z, hash_head), z.lookahead);
            }
            bool flush;
            if (z.match_length >= min_match) {
                flush = tally(z, z.strstart - z.match_start, z.match_length - min_match);
                z.lookahead -= z.match_length;
                if (z.match_length <= z.params.lazy) {
                    // The string at strstart is already in the hash, so a match of 4 at 100
                    // inserts 101, 102 and 103 and goes on at 104.
                    --z.match_length;
                    do {
                        ++z.strstart;
                        insert_string(z, z.strstart);
                    } while (--z.match_length != 0);
                    ++z.strstart;
                } else {
                    z.strstart += z.match_length;
                    z.match_length = 0;
                    // The skipped strings are not inserted, so the hash restarts from the next two
                    // bytes; insert_string adds the third.
                    z.ins_h = b.window[z.strstart];
                    update_hash(z.ins_h, b.window[z.strstart + 1]);
                }
            } else {
                flush = tally(z, 0, b.window[z.strstart]);
                --z.lookahead;
                ++z.strstart;
            }
            if (flush) {
                flush_block(z, false);
                z.block_start = z.strstart;
            }
            continue;
        }
        // Lazy evaluation: the match at the previous position is taken only
        // when this position has none longer.
        const uint32_t prev_length = z.match_length;
        const uint32_t prev_match = z.match_start;
        z.prev_length = prev_length;
        z.match_length = min_match - 1;
        if (hash_head != 0 && prev_length < z.params.lazy && z.strstart - hash_head <= max_dist &&
            z.strstart <= window_size - min_lookahead) {
            z.match_length = std::min(longest_match(z, hash_head), z.lookahead);
            // Lowered to 2, the match counts as none in the next round.
            if (z.match_length == min_match && z.strstart - z.match_start > too_far) --z.match_length;
        }
        if (prev_length >= min_match && z.match_length <= prev_length) {
            const bool flush = tally(z, z.strstart - 1 - prev_match, prev_length - min_match);
            // The match began one position back, and that byte has already left the lookahead. A
            // match of 5 found at 100 is taken at 101: four bytes are deducted, 102 to 104 are
            // inserted, and strstart ends at 105.
            z.lookahead -= prev_length - 1;
            uint32_t left = prev_length - 2;
            do {
                ++z.strstart;
                insert_string(z, z.strstart);
            } while (--left != 0);
            z.match_available = false;
            z.match_length = min_match - 1;
            ++z.strstart;
            if (flush) {
                flush_block(z, false);
                z.block_start = z.strstart;
            }
        } else if (z.match_available) {
            // The match here is longer than the previous one, or there was none, so the previous
            // byte becomes a literal. A flush comes before strstart advances, because the current
            // byte is not recorded yet.
            if (tally(z, 0, b.window[z.strstart - 1])) {
                flush_block(z, false);
                z.block_start = z.strstart;
            }
            ++z.strstart;
            --z.lookahead;
        } else {
            z.match_available = true;
            ++z.strstart;
            --z.lookahead;
        }
    }
    // The last byte may still be waiting for a comparison that will not come. The result of tally
    // can be ignored, as gzip_end flushes next.
    if (z.match_available) {
        tally(z, 0, b.window[z.strstart - 1]);
        z.match_available = false;
    }
}

}  // namespace

bool gzip_begin(gzip_writer& z, int level) {
    z.b.reset(new (std::nothrow) deflate_buffers);
    if (!z.b) return false;
    deflate_buffers& b = *z.b;
    // A level out of range falls back to the default instead of failing.
    if (level < 0 || level > 9) level = gzip_default_level;
    z.level = level;
    z.params = deflate_levels[level];
    z.crc = 0;
    z.in_bytes = 0;
    z.strstart = 0;
    z.block_start = 0;
    z.match_start = 0;
    z.lookahead = 0;
    z.prev_length = min_match - 1;
    z.match_length = min_match - 1;
    z.match_available = false;
    z.hash_started = false;
    z.ins_h = 0;
    z.bit_buf = 0;
    z.bit_count = 0;
    // Near the end of the input, hashing and comparing read past the lookahead, so those bytes
    // must have defined values.
    std::memset(b.window, 0, sizeof b.window);
    std::memset(b.head, 0, sizeof b.head);
    std::memset(b.prev, 0, sizeof b.prev);
    b.l_desc = {b.dyn_ltree, extra_lbits, literals + 1, l_codes, max_bits, 0};
    b.d_desc = {b.dyn_dtree, extra_dbits, 0, d_codes, max_bits, 0};
    b.bl_desc = {b.bl_tree, extra_blbits, 0, bl_codes, max_bl_bits, 0};
    init_block(b);
    z.out.clear();
    const uint8_t header[gzip_header_size] = {
        gzip_id1, gzip_id2, gzip_method_deflate, 0, 0, 0, 0, 0,
        uint8_t(level == 1 ? gzip_xfl_fastest : level == 9 ? gzip_xfl_best : 0), gzip_os_unix,
    };
    z.out.assign(header, header + sizeof header);
    z.out_returned = false;
    return true;
}

namespace {

// What the previous call returned has been written by now.
void out_start(gzip_writer& z) {
    // The header from gzip_begin has not been returned yet on the first call, so it is kept and
    // comes out with that call's bytes.
    if (z.out_returned) z.out.clear();
    z.out_returned = true;
}

}  // namespace

codec_bytes gzip_write(gzip_writer& z, const uint8_t* in, size_t len) {
    out_start(z);
    deflate_run(z, in, len, false);
    return {z.out.data(), z.out.size()};
}

// An empty input gives 23 bytes with stored blocks allowed: the header of 10, a final stored block
// of 5 and the trailer of 8.
codec_bytes gzip_end(gzip_writer& z) {
    out_start(z);
    deflate_run(z, nullptr, 0, true);
    flush_block(z, true);
    uint8_t* p = out_room(z, gzip_trailer_size);
    const uint32_t crc = z.crc, n = uint32_t(z.in_bytes);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(crc >> (8 * i));
    for (int i = 0; i < 4; ++i) p[4 + i] = uint8_t(n >> (8 * i));
    // Only the working buffers go; the returned bytes live in z.out. Further writing needs a new
    // gzip_begin.
    z.b.reset();
    return {z.out.data(), z.out.size()};
}

}  // namespace ksx
