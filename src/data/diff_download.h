// The differential download (Data.LOAD /DIFFLOAD): the first such load
// writes everything and remembers the loaded bytes (the old image); a later
// one records the new bytes instead of writing them (the new image) and at
// its end places a small agent in target memory, asks it for checksums of
// 16 KB pages and feeds it byte code that rebuilds the new contents from
// what the target already holds. Pages that cannot go that way are written
// in full. Afterwards the new image becomes the old one.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "expr/expr_result.h"

namespace ksx {

struct load_job;
struct debugger_state;

inline constexpr uint32_t diff_page_count = 262144;  // 16 KB pages of the 32-bit offset space
inline constexpr uint32_t diff_run_max = 1024;
inline constexpr uint32_t diff_segment_max = 1024;
inline constexpr uint32_t diff_agent_wait_ms = 60000;

// One image: pages allocated zeroed on first use (the access class is not
// part of the key).
struct diff_image {
    std::vector<std::unique_ptr<std::array<uint8_t, 16384>>> pages;
    bool empty() const { return pages.empty(); }
    void clear() { pages.clear(); }
    // The page (null when absent and not created).
    uint8_t* page(uint32_t index, bool create);
    const uint8_t* page(uint32_t index) const;
};

struct diff_state {
    diff_image old_image, new_image;
};

// A run of present pages of the new image, and a segment of one.
struct diff_run {
    uint32_t first_page, pages;
};
enum diff_flag : uint8_t { df_same = 0, df_differs = 1, df_full = 2 };
struct diff_segment {
    uint32_t start, end;  // end exclusive
    uint8_t flag;
};

// Start of reading: a left-over new image is freed; mode 1 becomes 2 when
// an old image exists.
void diff_begin(diff_state& st, load_job& job);
// Bytes of the load into the new image: 1.
int diff_image_store(diff_state& st, uint32_t address, uint32_t length, const uint8_t* data);
int diff_image_fill(diff_state& st, uint32_t address, uint32_t length, uint8_t byte);
// The runs of present pages (more than diff_run_max: false).
bool diff_image_runs(const diff_image& image, std::vector<diff_run>& runs);
// The bytes of an image range (absent pages as zeros).
void diff_image_read(const diff_image& image, uint32_t address, uint32_t length, uint8_t* out);
// At the end of reading in mode 2: transfers the differences. 0 done, 1
// interrupted; load errors leave through the load's error exit.
int diff_download(diff_state& st, load_job& job);
// The new image becomes the old one (after every differential load).
void diff_commit(diff_state& st);

}  // namespace ksx
