// The help files and help tables the devices register at their start.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/help_files.h"

namespace ksx::test {
namespace {

struct help_files_test : ::testing::Test {
    void SetUp() override { help_files_reset(); }
    void TearDown() override { help_files_reset(); }
};

constexpr command_record table_a[] = {cmd_end()};
constexpr command_record table_b[] = {cmd_end()};

TEST_F(help_files_test, ListsSplitAtSemicolonsAndEachNameComesOnce) {
    struct row {
        const char* list;
        std::vector<std::string> files;  // all registered after this row
    };
    const row rows[] = {
        {"simppc;tpu", {"simppc", "tpu"}},
        {"tpu", {"simppc", "tpu"}},                   // already there
        {";;bdmppc800;", {"simppc", "tpu", "bdmppc800"}},  // empty names left out
        {nullptr, {"simppc", "tpu", "bdmppc800"}},
        {"", {"simppc", "tpu", "bdmppc800"}},
    };
    for (const row& r : rows) {
        help_register_files(r.list, nullptr);
        EXPECT_EQ(help_files().files, r.files) << (r.list ? r.list : "(null)");
    }
    EXPECT_TRUE(help_files().tables.empty());
}

TEST_F(help_files_test, TablesComeOnceAndTheListsStopAtTheirLimits) {
    help_register_files(nullptr, table_a);
    help_register_files("x", table_a);
    help_register_files(nullptr, table_b);
    EXPECT_EQ(help_files().tables, (std::vector<const command_record*>{table_a, table_b}));
    EXPECT_EQ(help_files().files, std::vector<std::string>{"x"});

    // A name longer than a file name may be is left out; the list takes 20.
    help_register_files(std::string(help_file_name_max + 1, 'n').c_str(), nullptr);
    EXPECT_EQ(help_files().files.size(), 1u);
    help_register_files(std::string(help_file_name_max, 'n').c_str(), nullptr);
    EXPECT_EQ(help_files().files.size(), 2u);
    for (int i = 0; i < 30; ++i) help_register_files(("f" + std::to_string(i)).c_str(), nullptr);
    ASSERT_EQ(help_files().files.size(), help_files_max);
    EXPECT_EQ(help_files().files.back(), "f17");
}

}  // namespace
}  // namespace ksx::test
