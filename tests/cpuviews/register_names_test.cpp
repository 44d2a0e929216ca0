// The register name tables: second spellings and shared words, MSR fields
// against whole registers, the field values, and the assignments line of
// Register.LOG by mode.
#include <gtest/gtest.h>

#include <string>

#include "cpuviews/register_images.h"
#include "core/recovery.h"
#include "cpuviews/register_names.h"

namespace ksx::test {
namespace {

// One expected table row: number is the index into register_file::words, and a field_mask of 0
// stands for the whole register.
struct name_row {
    const char* name;
    int number;
    uint32_t field_mask;
};

TEST(register_names, NamesSelectTheirWordsAndFields) {
    // Pairs such as ECR and ICR or IP and PC share one word. The names with a mask all lie in word
    // 35 and differ only in their bits.
    const name_row rows[] = {
        {"ECR", 50, 0},      {"ICR", 50, 0},      {"IP", 33, 0},        {"PC", 33, 0},     {"SRR2", 46, 0},
        {"CSRR0", 46, 0},    {"USPRG0", 68, 0},   {"R31", 31, 0},       {"EE", 35, 0x8000}, {"CE", 35, 0x20000},
        {"CM", 35, 0x4},     {"LE", 35, 0x1},     {"IR", 35, 0x20},
    };
    for (const name_row& r : rows) {
        const register_name_row* row = register_name_find(r.name);
        ASSERT_NE(row, nullptr) << r.name;
        EXPECT_EQ(row->number, r.number) << r.name;
        EXPECT_EQ(row->field_mask, r.field_mask) << r.name;
    }
    EXPECT_EQ(register_name_find("R32"), nullptr);
    EXPECT_EQ(register_name_find("ee"), nullptr);  // callers upper-case first
}

TEST(register_names, IndexByNameTakesRegistersOnlyInAnyCase) {
    EXPECT_EQ(register_index_by_name("lr"), 36);
    EXPECT_EQ(register_index_by_name("Csrr1"), 47);
    // Fields give -1 just like unknown names, since an index alone could not tell which bits are
    // meant.
    EXPECT_EQ(register_index_by_name("EE"), -1);
    EXPECT_EQ(register_index_by_name("CM"), -1);
    EXPECT_EQ(register_index_by_name("NOSUCH"), -1);
}

TEST(register_names, ValueByNameReadsRegistersAndFields) {
    register_file rf;
    // 0x30 has the IR bit 0x20 set and the EE bit 0x8000 clear, so the two fields read 1 and 0
    // from the same word.
    rf.words[35] = 0x30;
    rf.words[50] = 0x1234;
    rf.words[33] = 0x100;
    EXPECT_EQ(register_value_by_name(rf, "IR"), 1u);
    EXPECT_EQ(register_value_by_name(rf, "ee"), 0u);
    EXPECT_EQ(register_value_by_name(rf, "ECR"), 0x1234u);
    EXPECT_EQ(register_value_by_name(rf, "ip"), 0x100u);
    // An unknown name throws, because any returned number could be a real register value.
    EXPECT_THROW(register_value_by_name(rf, "R32"), command_abort);
}

TEST(register_names, FieldValueShiftsTheFieldDown) {
    EXPECT_EQ(register_field_value(0x30, 0x20), 1u);
    EXPECT_EQ(register_field_value(0x8000, 0x8000), 1u);
    // Every bit below the field is set, yet the result is 0: neighbouring bits must not leak in.
    EXPECT_EQ(register_field_value(0x7FFF, 0x8000), 0u);
}

TEST(register_names, AssignmentsByMode) {
    register_file rf;
    rf.words[1] = 0x8000;
    rf.words[33] = 0x1234;
    rf.words[35] = 0x9032;
    // Mode 1 prints the names of all levels, mode 2 only the user-level ones. Word 33 therefore
    // appears as PC here and as IP in the shorter line.
    const std::string all = register_print_assignments(rf, 1);
    const std::string uisa = register_print_assignments(rf, 2);
    // A result of 0 from rfind with start 0 means that the line begins with this text.
    EXPECT_EQ(uisa.rfind("R0=00000000 R1=00008000 ", 0), 0u) << uisa;
    EXPECT_NE(uisa.find(" IP=00001234 XER=00000000 CR=00000000 CTR=00000000 LR=00000000 "), std::string::npos);
    EXPECT_EQ(uisa.find("PC="), std::string::npos);  // PC is not a user-level name
    EXPECT_EQ(uisa.find("MSR="), std::string::npos);
    EXPECT_NE(all.find(" PC=00001234 "), std::string::npos);
    EXPECT_NE(all.find(" MSR=00009032 "), std::string::npos);
    EXPECT_EQ(all.find("EE="), std::string::npos);  // fields are not registers

    // A row the CPU does not offer is left out of the line.
    register_name_marks marks;
    const register_name_row* rows = register_name_rows(rnt_special);
    int msr = -1;
    // The table ends with a row whose name is null. The marks use the same row positions, so the
    // index found here can be used for them directly.
    for (int i = 0; rows[i].name; ++i)
        if (std::string(rows[i].name) == "MSR") msr = i;
    // If MSR were not found, -1 would turn into a huge index in the lines below.
    ASSERT_GE(msr, 0);
    marks.inactive[rnt_special].assign(size_t(msr) + 1, false);
    marks.inactive[rnt_special][size_t(msr)] = true;
    const std::string offered = register_print_assignments(rf, 1, &marks);
    EXPECT_EQ(offered.find("MSR="), std::string::npos);
    EXPECT_NE(offered.find(" PC=00001234 "), std::string::npos);
}

TEST(register_names, StoreLinesNameEveryRegisterOfAValidImage) {
    register_file rf;
    EXPECT_TRUE(register_store_values(rf).empty());  // not valid
    rf.words[regw::valid] = 1;
    rf.words[3] = 0x1234;
    rf.words[50] = 0x77;
    const auto values = register_store_values(rf);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front().first, "REGISTER.SET R0");
    // Looks a stored line up by its full text. The wider return type keeps -1, for a missing line,
    // apart from 32-bit register values.
    auto value_of = [&](const std::string& text) -> long long {
        for (const auto& [t, v] : values)
            if (t == text) return v;
        return -1;
    };
    EXPECT_EQ(value_of("REGISTER.SET R3"), 0x1234);
    EXPECT_EQ(value_of("REGISTER.SET ICR"), 0x77);
    EXPECT_EQ(value_of("REGISTER.SET PC"), 0);
    EXPECT_EQ(value_of("REGISTER.SET EE"), -1);  // fields are not stored
}

TEST(register_names, StoreWantsAValidImageWithSomeRegisterSet) {
    struct row {
        uint32_t valid;
        int word;  // -1: all zero
        bool wanted;
    };
    // An image that is not valid is refused even with a register set, and a valid one that is all
    // zero is refused too. Word 78 still counts as a register, while 79 and 92 do not.
    const row rows[] = {{0, 3, false}, {1, -1, false}, {1, 0, true}, {1, 78, true}, {1, 79, false}, {1, 92, false}};
    for (const row& r : rows) {
        register_file rf;
        rf.words[regw::valid] = r.valid;
        if (r.word >= 0) rf.words[r.word] = 5;
        EXPECT_EQ(register_store_wanted(rf), r.wanted) << r.valid << " " << r.word;
    }
}

}  // namespace
}  // namespace ksx::test
