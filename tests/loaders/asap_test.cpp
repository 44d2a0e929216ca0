// ASAP2 description files: the reader's containers, the tokenizer and
// block walker with their messages, and the two users of the parse
// database: Data.LOAD.ASAP2 (symbols, types and value conversions of a
// program "ASAP") and sYmbol.AddInfo.LOADASAP2 (value conversions only).
#include <string>
#include <vector>

#include "base/softfloat.h"
#include "files/file_layer.h"
#include "loaders/asap_containers.h"
#include "loaders/asap_parse.h"
#include "loaders/asap_symbols.h"
#include "loaders/loader_fixture.h"
#include "support/headless_script.h"
#include "symbols/addinfo.h"

namespace ksx::test {
namespace {

// --- containers ------------------------------------------------------------------------

TEST(asap_containers, MapRefusesADuplicateKeyAndVisitsInOrder) {
    // The letters of the expected string carry the key order and the digits the values. "A2B1C3"
    // therefore shows that the visit follows the keys and not the order of insertion B, A, C, and
    // that the refused second insert of A left the 2 in place instead of writing 9.
    name_map<int> m;
    EXPECT_EQ(m.insert("B", 1), 1);
    EXPECT_EQ(m.insert("A", 2), 1);
    EXPECT_EQ(m.insert("C", 3), 1);
    EXPECT_EQ(m.insert("A", 9), 0);
    std::string order;
    m.visit([&](const std::string& k, int& v) {
        order += k + std::to_string(v);
        return true;
    });
    EXPECT_EQ(order, "A2B1C3");
    EXPECT_EQ(*m.find("A"), 2);
}

// Ascending keys are the worst case for a plain search tree, which would become a chain 1000
// levels deep. The height limits of 14 for 1000 keys and 13 for the remaining 500 hold only if
// both insert and remove rebalance.
TEST(asap_containers, MapStaysBalancedThroughAscendingInsertsAndRemovals) {
    name_map<int> m;
    // The zero padding makes string order equal number order. Without it "10" would sort before
    // "2", and the walk below would not rise in steps of 2.
    auto key = [](int i) {
        char b[8];
        std::snprintf(b, sizeof b, "%05d", i);
        return std::string(b);
    };
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(m.insert(key(i), i), 1);
    EXPECT_LE(m.height(), 14);
    // This removes the even numbers and leaves the 500 odd ones, 1 to 999. The iterator checks
    // below rely on that set.
    for (int i = 0; i < 1000; i += 2) ASSERT_EQ(m.remove(key(i)), 1);
    EXPECT_EQ(m.size(), 500u);
    EXPECT_LE(m.height(), 13);
    EXPECT_EQ(m.find(key(10)), nullptr);
    ASSERT_NE(m.find(key(11)), nullptr);
    // The iterator walks both ways and seeks.
    name_map<int>::iterator it(m);
    // The iterator stands on key 1 after this call, so n starts at 1 and the loop adds the other
    // 499 entries.
    ASSERT_EQ(it.first(), 1);
    int n = 1, last = *it.value();
    while (it.next()) {
        EXPECT_EQ(*it.value(), last + 2);
        last = *it.value();
        ++n;
    }
    EXPECT_EQ(n, 500);
    // Seeking a present key returns 1 and positions the iterator on it, so one step back from 501
    // lands on 499, since 500 was removed. Seeking the removed 500 itself returns 0.
    ASSERT_EQ(it.seek(key(501)), 1);
    ASSERT_EQ(it.previous(), 1);
    EXPECT_EQ(*it.key(), key(499));
    EXPECT_EQ(it.seek(key(500)), 0);
    // The taken entry is a key and value pair that the caller now holds, hence the read through
    // second.
    auto taken = m.take(key(999));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->second, 999);
}

TEST(asap_containers, ArrayGrowsToASetIndexAndListsAndStacksPopNullWhenEmpty) {
    // The count follows the highest index set, not the number of items: setting index 25 gives 26.
    // Index 10 lies in the gap and index 26 past the end, and both read as null.
    item_array<int> a(10, 10);
    a.set(25, std::make_unique<int>(7));
    EXPECT_EQ(a.count(), 26u);
    EXPECT_EQ(a.get(10), nullptr);
    EXPECT_EQ(*a.get(25), 7);
    EXPECT_EQ(a.get(26), nullptr);
    // Two slots are filled now, 3 and 25. Compacting moves them together in index order, so the
    // item of slot 3 comes to index 0 and the count drops from 26 to 2.
    a.set(3, std::make_unique<int>(1));
    a.compact();
    EXPECT_EQ(a.count(), 2u);
    EXPECT_EQ(*a.get(0), 1);

    value_stack<std::unique_ptr<int>> s;
    EXPECT_EQ(s.pop(), nullptr);
    EXPECT_EQ(s.size(), 0u);
    item_list<std::unique_ptr<int>> l;
    EXPECT_EQ(l.pop_front(), nullptr);
    EXPECT_EQ(l.pop_back(), nullptr);
    // The pointer returned by push_back marks the node and stays usable after the push at the
    // front, so 3 can be put behind it. The list is then 1, 2, 3, and popping both ends leaves the
    // 2.
    auto* mid = l.push_back(std::make_unique<int>(2));
    l.push_front(std::make_unique<int>(1));
    l.insert_after(mid, std::make_unique<int>(3));
    EXPECT_EQ(*l.pop_back(), 3);
    EXPECT_EQ(*l.pop_front(), 1);
    EXPECT_EQ(l.count(), 1u);
}

// --- parsing ---------------------------------------------------------------------------------

struct asap_files : loader_test {
    scratch_dir dir;
    // The returned path goes straight to the parser or loader. A second call with the same name
    // writes to the same path, which parse does with in.a2l each time.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir / name;
        write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
        return path;
    }
    // Parses a text; the messages in `messages`.
    std::unique_ptr<asap_db> parse(const std::string& text, asap_scanner& sc) {
        const std::string path = write("in.a2l", text);
        file_handle* h = file_open(path.c_str(), FILE_READ | FILE_TEXT);
        // A failed open may show as null or as file_none, so both are ruled out. The check is an
        // EXPECT because the ASSERT macros return without a value and cannot be used in a function
        // that returns one.
        EXPECT_TRUE(h && h != file_none);
        auto db = asap_db_create();
        // The scanner belongs to the caller, who reads error, messages and warnings from it after
        // the parse. Each parsed text gets a scanner of its own in these tests, so the messages of
        // one do not mix with those of another.
        sc.file = h;
        sc.show = false;
        asap_parse(*db, sc);
        file_close(h);
        return db;
    }
    static std::string module(const std::string& body) {
        return "ASAP2_VERSION 1 31\n/begin PROJECT p \"\"\n/begin MODULE m \"\"\n" + body +
               "/end MODULE\n/end PROJECT\n";
    }
};

constexpr const char* linear_method =
    "/begin COMPU_METHOD half \"\" RAT_FUNC \"%6.2\" \"km/h\"\n COEFFS 0 2 0 0 0 1\n/end COMPU_METHOD\n";

TEST_F(asap_files, WordsStringsCommentsAndAddressesRead) {
    asap_scanner sc;
    auto db = parse(module(std::string(linear_method) +
                           "/* a comment\n over /begin lines */\n"
                           "/begin MEASUREMENT a \"long id with blanks\" UWORD half 1 0 0 100\n"
                           " ECU_ADDRESS 0x1234 /begin IF_DATA XCP_UNKNOWN 1 2 /end IF_DATA\n/end MEASUREMENT\n"
                           "/begin MEASUREMENT b \"\" UWORD half 1 0 0 100 ECU_ADDRESS 1234 /end MEASUREMENT\n"
                           "/begin MEASUREMENT c \"\" UWORD half 1 0 0 100 ECU_ADDRESS 0x001234 /end MEASUREMENT\n"
                           "/begin MEASUREMENT d \"\" UWORD half 1 0 0 100 ECU_ADDRESS 0xabCD /end MEASUREMENT\n"),
                    sc);
    EXPECT_FALSE(sc.error);
    EXPECT_EQ(db->version_major, "1");
    EXPECT_EQ(db->version_minor, "31");
    EXPECT_EQ(db->project_name, "p");
    EXPECT_EQ(db->module_name, "m");
    ASSERT_EQ(db->identifiers.size(), 4u);
    // The address 1234 without a prefix is read as hexadecimal too, so the three spellings give
    // the same number. find returns a pointer to the stored owner of the record, hence the extra
    // dereference.
    for (const char* n : {"a", "b", "c"}) EXPECT_EQ((*db->identifiers.find(n))->address, 0x1234) << n;
    EXPECT_EQ((*db->identifiers.find("d"))->address, 0xABCD);
    ASSERT_EQ(sc.messages.size(), 1u);
    EXPECT_EQ(sc.messages[0], "!!warning in line 10:unknown IF_DATA device XCP_UNKNOWN");
    EXPECT_EQ(sc.warnings, 1);
    const asap_compu_method& m = **db->compu_methods.find("half");
    // The display text is the format and the unit joined by one blank.
    EXPECT_EQ(m.display, "%6.2 km/h");
    EXPECT_TRUE(m.linear.linear);
    EXPECT_TRUE(float_equal(m.linear.factor, fp_half));
}

TEST_F(asap_files, BadRecordsAreDroppedWithTheirMessages) {
    asap_scanner sc;
    auto db = parse(module("/begin MEASUREMENT u \"\" UINT16 x 1 0 0 1 /end MEASUREMENT\n"
                           "/begin CHARACTERISTIC k \"first\" VALUE 0x10 L 0 x 0 1 /end CHARACTERISTIC\n"
                           "/begin CHARACTERISTIC k \"second\" VALUE 0x20 L 0 x 0 1 /end CHARACTERISTIC\n"
                           "/begin MEASUREMENT n \"\" UBYTE x 1 0 0 1 ARRAY_SIZE z /end MEASUREMENT\n"
                           "/begin RECORD_LAYOUT L FNC_VALUES 1 UBYTE COLUMN_DIR DIRECT\n"
                           " RESERVED 1 UBYTE /end RECORD_LAYOUT\n"
                           "/begin RECORD_LAYOUT L2 FNC_VALUES 1 UBYTE COLUMN_DIR PBYTE /end RECORD_LAYOUT\n"
                           "/begin MEASUREMENT short \"\" UBYTE x 1 /end MEASUREMENT\n"),
                    sc);
    EXPECT_FALSE(sc.error);
    EXPECT_EQ(db->identifiers.find("u"), nullptr);
    EXPECT_EQ(db->identifiers.find("n"), nullptr);
    EXPECT_EQ(db->identifiers.find("short"), nullptr);
    ASSERT_NE(db->identifiers.find("k"), nullptr);
    EXPECT_EQ((*db->identifiers.find("k"))->address, 0x10);
    // L is dropped because RESERVED claims position 1, which FNC_VALUES already holds, and L2
    // because of its address type.
    EXPECT_EQ(db->record_layouts.size(), 0u);
    const std::vector<std::string> expected = {
        "!!warning in line 4:unknown data type.",
        "!!warning in line 7:syntax error in number.",
        "!!warning in line 9:item position already exists.",
        "!!warning in line 10:unknown adress type PBYTE",
        "!!warning in line 11:syntax error.",
    };
    EXPECT_EQ(sc.messages, expected);
    EXPECT_EQ(sc.warnings, 5);
}

TEST_F(asap_files, AWrongEndTagEndsTheParse) {
    asap_scanner sc;
    auto db = parse("/begin PROJECT p \"\"\n/begin MODULE m \"\"\n/end PROJECT\n"
                    "/begin PROJECT q \"\" /end PROJECT\n",
                    sc);
    EXPECT_TRUE(sc.error);
    ASSERT_EQ(sc.messages.size(), 1u);
    EXPECT_EQ(sc.messages[0], "!!syntax error in line 3:tag hierarchy error.");
    EXPECT_EQ(db->project_name, "p");

    asap_scanner cut;
    parse("/begin PROJECT p \"\"\n/begin MODULE m \"\"\n/begin MEASUREMENT a \"\" UBYTE x 1 0 0 1\n", cut);
    EXPECT_TRUE(cut.error);
    ASSERT_EQ(cut.messages.size(), 1u);
    EXPECT_EQ(cut.messages[0], "!!syntax error in line 3:unexpected end of file.");

    // With nothing behind /begin, the missing tag name is reported rather than the end of the
    // file.
    asap_scanner tagless;
    parse("/begin", tagless);
    EXPECT_TRUE(tagless.error);
    ASSERT_EQ(tagless.messages.size(), 1u);
    EXPECT_EQ(tagless.messages[0], "!!syntax error in line 1:tag identifier name expected.");
}

// A method is linear if its relation can be turned round into x = factor * raw + offset. Row two
// reads raw = (4*x + 8) / 2, so x = 0.5 * raw - 2. The last three rows fail through a square term,
// a zero factor of x that would have to be divided by, and an x in the denominator.
TEST_F(asap_files, LinearRelationsOfMethodsAndTables) {
    struct row {
        const char* coeffs;
        bool linear;
        double factor, offset;
    } rows[] = {
        {"0 2 0 0 0 1", true, 0.5, 0},
        {"0 4 8 0 0 2", true, 0.5, -2},
        {"1 2 0 0 0 1", false, 0, 0},
        {"0 0 0 0 0 1", false, 0, 0},
        {"0 2 0 0 1 1", false, 0, 0},
    };
    // The divisor is the first argument of fp_div: 0.5 becomes 512, and 512 over 1024 is the half.
    auto value = [](double d) {
        // Exact for the halves used here.
        return fp_div(fp_from_i32(1024), fp_from_i64(int64_t(d * 1024)));
    };
    for (const row& r : rows) {
        asap_compu_method m;
        // The method is built by hand without the parser, so the type and the flag that
        // coefficients are present have to be set here.
        m.conversion_type = "RAT_FUNC";
        m.have_coeffs = true;
        std::istringstream in(r.coeffs);
        for (fp_value& c : m.coeffs) {
            int v;
            in >> v;
            c = fp_from_i32(v);
        }
        const asap_linear l = asap_method_linear(m);
        EXPECT_EQ(l.linear, r.linear) << r.coeffs;
        if (!r.linear) continue;
        EXPECT_TRUE(float_equal(l.factor, value(r.factor))) << r.coeffs;
        EXPECT_TRUE(float_equal(l.offset, value(r.offset)) || (r.offset == 0 && fp_is_zero(l.offset))) << r.coeffs;
    }
    asap_compu_tab t;
    t.conversion_type = "TAB_INTP";
    // The values are pairs of raw and physical numbers: (0, 10) and (4, 18) give the factor 8 / 4
    // = 2 and the offset 10. The later pairs share the raw value 3, so no slope exists.
    t.values = {fp_from_i32(0), fp_from_i32(10), fp_from_i32(4), fp_from_i32(18)};
    const asap_linear l = asap_tab_linear(t);
    ASSERT_TRUE(l.linear);
    EXPECT_TRUE(float_equal(l.factor, fp_two));
    EXPECT_TRUE(float_equal(l.offset, fp_from_i32(10)));
    t.values = {fp_from_i32(3), fp_from_i32(10), fp_from_i32(3), fp_from_i32(18)};
    EXPECT_FALSE(asap_tab_linear(t).linear);
}

// --- Data.LOAD.ASAP2 ------------------------------------------------------------------------

struct asap_load : asap_files {
    // Loads with the job's settings unchanged. The result is the loader's message key, which is
    // empty after a successful load.
    std::string run(const std::string& text) { return load(load_formats()[lf_asap2], write("f.a2l", text), [](load_job&) {}); }
    // Without a current program the search finds nothing instead of failing. Names are compared by
    // their stored length.
    const symdb_symbol* symbol(const std::string& name) const {
        const symdb_program* p = st->build.current;
        for (const symdb_symbol* s = p ? p->globals.head : nullptr; s; s = static_cast<const symdb_symbol*>(s->next))
            if (std::string(s->name, s->name_length) == name) return s;
        return nullptr;
    }
    // The entries come in the order of the address table, and the tests index them by rising start
    // address. The pointers still belong to the state.
    std::vector<const addinfo_entry*> conversions() const {
        std::vector<const addinfo_entry*> out;
        for (uint32_t i = 0; i < st->addinfo.address_count; ++i) out.push_back(st->addinfo.addresses[i]);
        return out;
    }
    // Array types are nested with the outer dimension first, so the text reads like a C
    // declaration. The bounds are inclusive, hence the + 1. A null type gives "?".
    static std::string type_text(const symdb_type* t) {
        std::string dims;
        while (t && t->code == symt_array) {
            const auto* b = static_cast<const symdb_array_body*>(t->base);
            dims += "[" + std::to_string(b->upper - b->lower + 1) + "]";
            t = b->element;
        }
        return (t ? std::string(t->name, t->name_length) : "?") + dims;
    }
};

TEST_F(asap_load, AMeasurementBecomesAnArraySymbolWithItsConversion) {
    const std::string key = run(module(std::string(linear_method) +
                                       "/begin MEASUREMENT speed \"\" UWORD half 1 0 0 100\n"
                                       " ECU_ADDRESS 0x1000 ARRAY_SIZE 4\n/end MEASUREMENT\n"));
    EXPECT_EQ(key, "");
    const symdb_symbol* s = symbol("speed");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->start, 0x1000u);
    // End addresses are inclusive: four words of two bytes from 0x1000 end at 0x1007.
    EXPECT_EQ(s->end, 0x1007u);
    EXPECT_EQ(s->access_class, job.classes.data);
    EXPECT_EQ(s->kind, symk_variable);
    EXPECT_EQ(s->parent->name, std::string("Global"));
    EXPECT_EQ(type_text(s->type), "UWORD[4]");
    EXPECT_EQ(s->type->size, 8);
    const auto c = conversions();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0]->start, 0x1000u);
    EXPECT_EQ(c[0]->end, 0x1007u);
    // The comparison takes the low byte of kind, so bits above it do not matter here.
    EXPECT_EQ(c[0]->kind & 0xFF, addinfo_scaling);
    EXPECT_TRUE(float_equal(c[0]->factor, fp_half));
    EXPECT_TRUE(fp_is_zero(c[0]->offset));
    EXPECT_STREQ(c[0]->text1, "%6.2 km/h");
    EXPECT_FALSE(job.with_warnings);
}

// The coefficients give factor 1 and offset 0, so the conversion would change no number. With an
// empty unit nothing is stored; with "rpm" an entry is needed to carry the unit.
TEST_F(asap_load, AnIdentityWithAPlainFormatStoresNoConversion) {
    for (const char* unit : {"", "rpm"}) {
        // The framework has already set the fixture up once. Setting it up again for each unit
        // gives each load its own state.
        SetUp();
        const std::string text = module(std::string("/begin COMPU_METHOD one \"\" RAT_FUNC \"%5.0\" \"") + unit +
                                        "\" COEFFS 0 1 0 0 0 1 /end COMPU_METHOD\n"
                                        "/begin MEASUREMENT m \"\" UBYTE one 1 0 0 1 ECU_ADDRESS 0x20 /end MEASUREMENT\n");
        EXPECT_EQ(run(text), "");
        EXPECT_EQ(conversions().size(), *unit ? 1u : 0u) << unit;
        TearDown();
    }
    // The loop ended with TearDown, and the framework calls it once more after the test, so the
    // fixture has to be set up again first.
    SetUp();
}

TEST_F(asap_load, ACharacteristicIsAStructureOfItsRecordLayout) {
    const std::string key = run(module(
        std::string(linear_method) +
        "/begin COMPU_METHOD ax \"\" RAT_FUNC \"%4\" \"s\" COEFFS 0 1 0 0 0 4 /end COMPU_METHOD\n"
        "/begin RECORD_LAYOUT map_sw FNC_VALUES 1 SWORD COLUMN_DIR DIRECT /end RECORD_LAYOUT\n"
        "/begin RECORD_LAYOUT curve NO_AXIS_PTS_X 1 UBYTE AXIS_PTS_X 2 UBYTE INDEX_INCR DIRECT\n"
        " FNC_VALUES 3 UWORD COLUMN_DIR DIRECT RESERVED 4 SBYTE /end RECORD_LAYOUT\n"
        "/begin CHARACTERISTIC grid \"\" MAP 0x2000 map_sw 0 half 0 10\n"
        " /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY half 8 0 7 /end AXIS_DESCR\n"
        " /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY half 4 0 3 /end AXIS_DESCR\n"
        "/end CHARACTERISTIC\n"
        "/begin CHARACTERISTIC line \"\" CURVE 0x3000 curve 0 half 0 10\n"
        " /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY ax 3 0 7 /end AXIS_DESCR\n"
        "/end CHARACTERISTIC\n"));
    EXPECT_EQ(key, "");
    const symdb_symbol* grid = symbol("grid");
    ASSERT_NE(grid, nullptr);
    // The two axes give 8 * 4 = 32 values of two bytes, which is 64.
    EXPECT_EQ(grid->end - grid->start + 1, 64u);
    ASSERT_EQ(grid->type->code, symt_struct);
    ASSERT_EQ(grid->type->count, 1);
    const auto* m = static_cast<const symdb_member*>(grid->type->base);
    EXPECT_EQ(std::string(m[0].name), "FNCVALUES");
    EXPECT_EQ(type_text(m[0].type), "SWORD[8][4]");

    // NO_AXIS_PTS_X (1) | AXISPTSX UBYTE[3] | FNCVALUES UWORD[3] | RESERVED SBYTE.
    const symdb_symbol* line = symbol("line");
    // The axis point count takes a byte but becomes no member, so the first member starts at bit
    // 8. Three axis bytes end at byte 4 (bit 32), three words at byte 10 (bit 80), and the
    // reserved byte makes 11.
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->type->count, 3);
    const auto* lm = static_cast<const symdb_member*>(line->type->base);
    EXPECT_EQ(std::string(lm[0].name), "AXISPTSX");
    EXPECT_EQ(lm[0].bit_offset, 8u);
    EXPECT_EQ(type_text(lm[0].type), "UBYTE[3]");
    EXPECT_EQ(std::string(lm[1].name), "FNCVALUES");
    EXPECT_EQ(lm[1].bit_offset, 32u);
    EXPECT_EQ(std::string(lm[2].name), "RESERVED");
    EXPECT_EQ(lm[2].bit_offset, 80u);
    EXPECT_EQ(line->end - line->start + 1, 11u);

    // Conversions: grid's values; line's axis points (own method) and values.
    const auto c = conversions();
    // The method ax means raw = x / 4, so its factor is 4. The count byte at 0x3000 and the
    // reserved byte at 0x300A get no conversion.
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0]->start, 0x2000u);
    EXPECT_EQ(c[0]->end, 0x203Fu);
    EXPECT_EQ(c[1]->start, 0x3001u);
    EXPECT_EQ(c[1]->end, 0x3003u);
    EXPECT_TRUE(float_equal(c[1]->factor, fp_from_i32(4)));
    EXPECT_STREQ(c[1]->text1, "%4 s");
    EXPECT_EQ(c[2]->start, 0x3004u);
    EXPECT_EQ(c[2]->end, 0x3009u);
}

// The two measurements differ in what is missing. Without an address there is no symbol, and a
// warning follows. With a verbal table there is a symbol but no scaling, and that gives no
// rejection message.
TEST_F(asap_load, RejectedIdentifiersWarnUnlessTheirMethodIsVerbal) {
    EXPECT_EQ(run(module(std::string(linear_method) +
                         "/begin COMPU_METHOD verbal \"\" TAB_VERB \"%4\" \"\" /end COMPU_METHOD\n"
                         "/begin MEASUREMENT noaddr \"\" UBYTE half 1 0 0 1 /end MEASUREMENT\n"
                         "/begin MEASUREMENT mode \"\" UBYTE verbal 1 0 0 1 ECU_ADDRESS 0x40 /end MEASUREMENT\n")),
              "");
    EXPECT_EQ(symbol("noaddr"), nullptr);
    ASSERT_NE(symbol("mode"), nullptr);
    EXPECT_EQ(conversions().size(), 0u);
    EXPECT_TRUE(job.with_warnings);
    // The verbal method warned while parsing; the rejection is the last message.
    EXPECT_EQ(msg_state().text, "!!Identifier noaddr not accepted because invalid ECU address.");
}

// --- sYmbol.AddInfo.LOADASAP2 -------------------------------------------------------------------

TEST_F(asap_load, AddInfoAddsOnlyTheConversions) {
    const std::string path =
        write("c.a2l", module(std::string(linear_method) +
                              "/begin MEASUREMENT v \"\" SWORD half 1 0 0 1 ECU_ADDRESS 0x500 /end MEASUREMENT\n"
                              "/begin MEASUREMENT w \"\" SWORD none 1 0 0 1 ECU_ADDRESS 0x600 /end MEASUREMENT\n"));
    std::vector<std::string> messages;
    // The count includes w although it is rejected: its method "none" is not defined, so it has no
    // linear relation. The result line then ends in "with warnings".
    EXPECT_EQ(asap_add_info_file(*st, path, &messages), "ASAP2 file with 2 identifiers loaded with warnings.");
    EXPECT_EQ(messages, std::vector<std::string>{"!!Identifier w not accepted because no linear relation."});
    const auto c = conversions();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0]->start, 0x500u);
    EXPECT_EQ(c[0]->end, 0x501u);
    EXPECT_EQ(symbol("v"), nullptr);

    // An empty result line stands for failure, both for a file with wrong nesting and for one that
    // does not exist.
    const std::string bad = write("bad.a2l", "/begin PROJECT p \"\" /end MODULE\n");
    EXPECT_EQ(asap_add_info_file(*st, bad, &messages), "");
    EXPECT_EQ(asap_add_info_file(*st, dir / "missing.a2l", &messages), "");
}

// Both commands in a batch run: the load's result line, the variable's
// symbol, and AddInfo's line with the count of identifiers.
TEST_F(asap_load, TheCommandsRunInABatch) {
    const std::string file = write("run.a2l", module(std::string(linear_method) +
                                                     "/begin MEASUREMENT speed \"\" UWORD half 1 0 0 100\n"
                                                     " ECU_ADDRESS 0x1000 ARRAY_SIZE 4\n/end MEASUREMENT\n"));
    // PRINT comes after the load because it needs the symbol speed. The last command names a file
    // that was not written; the earlier results must still be in the output.
    const std::string out = run_headless_script(dir.path, "Data.LOAD.ASAP2 " + file +
                                                              "\nPRINT ADDRESS.OFFSET(speed)\n"
                                                              "sYmbol.AddInfo.LOADASAP2 " + file + "\n"
                                                              "sYmbol.AddInfo.LOADASAP2 " + dir / "none.a2l" + "\n");
    EXPECT_NE(out.find("(ASAP) loaded."), std::string::npos) << out;
    EXPECT_NE(out.find("0x1000"), std::string::npos) << out;
    EXPECT_NE(out.find("ASAP2 file with 1 identifiers loaded."), std::string::npos) << out;
}

}  // namespace
}  // namespace ksx::test
