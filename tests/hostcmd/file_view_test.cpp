// TYPE's line count in slices: each slice counts steps of a thousand lines
// while its time lasts, and the next one goes on where it stopped, so a
// large file is counted over several updates with the same result as one
// pass.
#include <gtest/gtest.h>

#include "files/file_layer.h"
#include "hostcmd/file_view.h"
#include "session_fixture.h"

namespace ksx::test {
namespace {

struct file_view_test : session_test {
    // The slices' clock: the number of steps each slice may take.
    struct budget {
        int steps;
    };
    static bool steps_left(void* context) { return --static_cast<budget*>(context)->steps > 0; }

    // Counts the file with `steps` steps a slice; returns the number of
    // slices it took.
    int count(const std::string& name, file_line_count& c, int steps) {
        file_handle* f = file_open((dir.path + "/" + name).c_str(), FILE_READ);
        EXPECT_NE(f, file_none);
        int slices = 0;
        for (;;) {
            budget b{steps};
            ++slices;
            if (file_count_lines_slice(c, f, steps_left, &b)) break;
            EXPECT_FALSE(c.complete());
            EXPECT_EQ(c.lines.size() - 1, size_t(slices * steps * file_count_step_lines));
        }
        file_close(f);
        return slices;
    }
};

std::string numbered_lines(int n, bool final_lf) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + (i < n || final_lf ? "\n" : "");
    return s;
}

TEST_F(file_view_test, a_large_file_is_counted_over_several_slices_as_in_one) {
    struct row {
        int lines;
        bool final_lf;
        int steps;  // a slice's steps
        int slices;
    };
    // A file whose last LF ends a step exactly is complete only when the
    // next step finds nothing more.
    const row rows[] = {
        {4500, true, 1, 5}, {4500, false, 2, 3}, {3000, true, 1, 4}, {3000, false, 1, 3}, {10, true, 1, 1},
        {1, false, 1, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.lines) + (r.final_lf ? " with LF" : " without LF"));
        const std::string text = numbered_lines(r.lines, r.final_lf);
        write("big.txt", text);
        file_line_count sliced;
        EXPECT_EQ(count("big.txt", sliced, r.steps), r.slices);
        file_line_count whole;
        count("big.txt", whole, 1000);
        EXPECT_TRUE(sliced.complete());
        EXPECT_EQ(sliced.lines, whole.lines);
        ASSERT_EQ(sliced.lines.size(), size_t(r.lines));
        // Every start is the byte after an LF.
        for (size_t i = 1; i < sliced.lines.size(); ++i) EXPECT_EQ(text[sliced.lines[i] - 1], '\n');
        EXPECT_EQ(text.substr(sliced.lines.back(), 5), "line ");
    }
}

TEST_F(file_view_test, lines_whose_end_is_not_yet_found_are_not_known) {
    write("big.txt", numbered_lines(2500, true));
    file_handle* f = file_open((dir.path + "/big.txt").c_str(), FILE_READ);
    ASSERT_NE(f, file_none);
    file_line_count c;
    budget b{1};
    EXPECT_FALSE(file_count_lines_slice(c, f, steps_left, &b));
    // 1000 LFs found: 1001 starts, the last line's end still unknown.
    EXPECT_EQ(c.lines.size(), 1001u);
    EXPECT_EQ(c.known(), 1000u);
    c.restart();
    EXPECT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.scan, 0);
    file_close(f);
}

}  // namespace
}  // namespace ksx::test
