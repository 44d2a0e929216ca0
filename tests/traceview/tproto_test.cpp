// The trace methods' protocol decoders over a source: an outside decoder
// without channels reads the first data bytes of each record; the PROtocol
// commands as typed: the decoder's own arguments first, then each command's
// list items, format list, record range, time scale, file and options.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/interp_fixture.h"
#include "screen/window.h"
#include "teval_fixture.h"
#include "trace/protocol.h"
#include "trace/trace_fixture.h"
#include "traceview/chart/tchart_window.h"
#include "traceview/list/tlist_window.h"
#include "traceview/protocol/tproto.h"
#include "traceview/search/trace_find_dialog.h"
#include "traceview/search/trace_search.h"
#include "traceview/statistic/tstat_symbol.h"

namespace ksx::test {
namespace {

// A library "bytes.so" whose decoder keeps every value it reads.
struct byte_decoder {
    static inline std::vector<std::vector<int32_t>> seen;
    static int32_t decode(proto_ops* ops, void* out, int32_t capacity, const void*, int32_t n, void*) {
        if (capacity < n) return -1;
        for (int32_t i = 0; i < n; ++i) {
            int64_t t = 0;
            std::vector<int32_t> v(tproto_sample_bytes, -1);
            proto_ops_read_sample(ops, i, &t, v.data());
            seen.push_back(v);
            std::memcpy(static_cast<uint8_t*>(out) + 16 * i, &t, 8);
        }
        return n;
    }
    static int32_t entry(proto_ops* ops, int32_t) {
        proto_ops_channel(ops, decode, nullptr, 16, 0);
        return 1;
    }
    static inline int opens = 0;
    static void* open(const char* path, std::string* error) {
        ++opens;
        if (std::string(path) == "bytes.so") return &seen;
        *error = "cannot open shared object file";
        return nullptr;
    }
    static void* symbol(void*, const char* name, std::string* error) {
        if (std::string(name) == "PROTO_Interface") return reinterpret_cast<void*>(entry);
        *error = "undefined symbol";
        return nullptr;
    }
    static void close(void*) {}
};
constexpr library_services byte_libraries = {byte_decoder::open, byte_decoder::open, byte_decoder::symbol,
                                             byte_decoder::close};

struct tproto_test : trace_test {
    fake_source fs;
    void SetUp() override {
        trace_test::SetUp();
        tproto_install_libraries(byte_libraries);
        byte_decoder::seen.clear();
    }
    void TearDown() override {
        tproto_install_libraries(library_services_none);
        tproto_reset();
        trace_test::TearDown();
    }
};

TEST_F(tproto_test, ADecoderWithoutChannelsReadsTheFirstDataBytes) {
    for (int i = 0; i < 3; ++i) {
        fs.add(0x100, 0, 100 * i);
        for (int k = 0; k < trace_record_data_bytes; ++k) fs.records.back().data[k] = uint8_t(16 * i + k);
    }
    std::unique_ptr<tproto_selection> p = tproto_select(t, fs.src, "bytes.so", pm_list);
    ASSERT_EQ(tproto_decode(*p), 1);
    // The decode covers the records first .. last - 1.
    ASSERT_EQ(byte_decoder::seen.size(), 2u);
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < tproto_sample_bytes; ++k) EXPECT_EQ(byte_decoder::seen[size_t(i)][size_t(k)], 16 * i + k);
    EXPECT_EQ(tproto_decode(*p), 0) << "the same recording is not decoded again";
}

constexpr command_record command_top[] = {
    cmd_header(),
    cmd_include(trace_tables<trace_test::store_fn>::groups),
    cmd_end(),
};

// The PROtocol commands of the Onchip group over a short recording.
struct tproto_command_test : trace_test {
    void SetUp() override {
        trace_test::SetUp();
        cmd_world::setup();
        cmd_world::dbg.commands = command_top;
        teval_settings_reset();
        tchart_window_reset();
        onchip_reset(t);
        update_trace_method_menu(t);
        t.onchip.size = 64;
        onchip_init(t, 0);
        onchip_arm(t, 0);
        ring.run_fetches(12);
        onchip_off(t, 0);
        ASSERT_EQ(trace_source_state(t.onchip.live), tss_renumbered);
        first = trace_source_first(t.onchip.live);
        ASSERT_GE(trace_source_last(t.onchip.live), first + 8);
    }
    int32_t first = 0;
    // The records first + a to first + b as a range argument (the numbers
    // may be negative).
    std::string range(int a, int b) const {
        return "(" + std::to_string(first + a) + ".)--(" + std::to_string(first + b) + ".)";
    }
    void TearDown() override {
        while (!windows().list.empty()) win_close(windows().list.front());
        cmd_world::dbg.commands = cmd_world::dbg_table;
        tproto_reset();
        teval_settings_reset();
        trace_test::TearDown();
    }
    // Types the line; the key it raised ("" when none) and where the
    // command line marks it (from the start of the typed text; -1 none).
    struct outcome {
        std::string key;
        int at = -1;
    };
    outcome type(const std::string& line) {
        msg_state().last_key.clear();
        interp().error_pos = -1;
        cmd_world::type(line);
        outcome o{msg_state().last_key, -1};
        if (!o.key.empty() && interp().error_pos >= 0) o.at = interp().error_pos - interp().prompt_len;
        return o;
    }
    window_record* window() { return windows().list.empty() ? nullptr : windows().list.back(); }
    static std::string message_line() {
        std::string text;
        for (int i = 0; i < msg_state().cell_count; ++i) text += char(msg_state().cells[i] & 0xFF);
        return text;
    }
};

constexpr const char* jtag = "JTAG DK.00 DK.01 DK.02 DK.03";

TEST_F(tproto_command_test, BadFormsRaiseTheirKeyAtTheFailingWord) {
    // `at`: the text the mark stands on (the end of the line when empty).
    const struct {
        std::string line;
        const char* key;
        const char* at;
    } cases[] = {
        // The decoder's own arguments.
        {"Onchip.PROTOcol.List JTAG DK.00 DK.01 DK.02", "##cbf_serror", ""},
        {"Onchip.PROTOcol.List JTAG DK.00 DK.01 DK.02 /Track", "##cbf_serror", "/Track"},
        {"Onchip.PROTOcol.List JTAG DK.00 DK.01 DK.02 DK.99", "##cbf_serror", "DK.99"},
        {"Onchip.PROTOcol.List CAN DK.00 5.", "##cbf_valtoosmall", "5."},
        {"Onchip.PROTOcol.List CAN DK.00 200MHz", "##cbf_valtoolarge", "200MHz"},
        {"Onchip.PROTOcol.List", "##cbf_morearg", ""},
        {"Onchip.PROTOcol.List JT?G", "##cbf_serror", "JT?G"},
        // Find: the searched state follows the optional initial state.
        {"Onchip.PROTOcol.Find " + std::string(jtag) + " Shift-DR 2.--5.", "##cbf_serror", "2.--5."},
        // What follows the decoder.
        {"Onchip.PROTOcol.List " + std::string(jtag) + " Bogus", "##STDPAR_101", "Bogus"},
        {"Onchip.PROTOcol.List " + std::string(jtag) + " 2.--3. 4.--5.", "##cbf_invcomm", "4.--5."},
        {"Onchip.PROTOcol.List " + std::string(jtag) + " /Bogus", "##cbf_invkeyw", "Bogus"},
        {"Onchip.PROTOcol.STATistic " + std::string(jtag) + " Bogus", "##cbf_invkeyw", "Bogus"},
        {"Onchip.PROTOcol.STATistic " + std::string(jtag) + " /List Count", "##cbf_invcomm", "List Count"},
        {"Onchip.PROTOcol.Chart " + std::string(jtag) + " 2.--5. 1us extra", "##cbf_nomorearg", "extra"},
        {"Onchip.PROTOcol.Draw USB DK.07 DK.08 2 3 4 2.--5. 1us 7", "##cbf_nomorearg", "7"},
        {"Onchip.PROTOcol.Find 3. " + std::string(jtag) + " Test-Logic-Reset Shift-DR", "##cbf_nomorearg", "JTAG"},
        {"Onchip.PROTOcol.EXPORT " + std::string(jtag) + " /FILE", "##cbf_morearg", "/FILE"},
        {"Onchip.PROTOcol.EXPORT " + std::string(jtag) + " x.txt 2.--5. extra", "##cbf_nomorearg", "extra"},
    };
    for (const auto& k : cases) {
        const outcome o = type(k.line);
        EXPECT_EQ(o.key, k.key) << k.line;
        const size_t at = *k.at ? k.line.rfind(k.at) : k.line.size();
        EXPECT_EQ(o.at, int(at)) << k.line;
        EXPECT_EQ(window(), nullptr) << k.line;
    }
}

TEST_F(tproto_command_test, ALineBeingTypedIsCheckedWithoutLoadingALibrary) {
    tproto_install_libraries(byte_libraries);
    byte_decoder::opens = 0;
    const struct {
        const char* line;
        const char* key;
    } cases[] = {
        {"Onchip.PROTOcol.List JTAG DK.00 DK.01 ", ""},  // the decoder's words are not complete yet
        {"Onchip.PROTOcol.Chart JTAG DK.00 DK.01 DK.02 DK.03 (-3.)--(-1.) ", ""},
        {"Onchip.PROTOcol.List JTAG DK.00 DK.99 ", "##cbf_serror"},
        {"Onchip.PROTOcol.STATistic JTAG DK.00 DK.01 DK.02 DK.03 Bogus ", "##cbf_invkeyw"},
        {"Onchip.PROTOcol.List bytes.so 1.--2. /Track", ""},
        {"Onchip.PROTOcol.EXPORT bytes.so x.txt", ""},
    };
    for (const auto& k : cases) {
        msg_state().last_key.clear();
        cmdline_store_text(k.line);
        cmd_preview_typed();
        EXPECT_EQ(msg_state().last_key, k.key) << k.line;
        EXPECT_EQ(window(), nullptr) << k.line;
    }
    EXPECT_EQ(byte_decoder::opens, 0) << "a library is loaded only when the line runs";
    EXPECT_EQ(type("Onchip.PROTOcol.Find (-3.)--(-1.)").key, "##cbf_morearg") << "no decoder was selected";
    EXPECT_EQ(type("Onchip.PROTOcol.List bytes.so").key, "");
    EXPECT_EQ(byte_decoder::opens, 1);
    tproto_install_libraries(library_services_none);
}

TEST_F(tproto_command_test, TheListTakesItsItemsAndRangeAfterTheDecoder) {
    // The decoder's optional state ends its arguments; then the items.
    ASSERT_EQ(type("Onchip.PROTOcol.List " + std::string(jtag) + " Run-Test/Idle Address " + range(2, 5) + " /Track").key,
              "");
    tlist_window* v = tlist_of(window());
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->items.size(), 1u);
    EXPECT_EQ(std::string(v->items[0].name).rfind("address", 0), 0u);
    EXPECT_EQ(v->decoder.ctx->channel_count, 4);
    // The Chart button charts the decoder over the list's range.
    EXPECT_EQ(v->arguments, std::string(jtag) + " Run-Test/Idle " + range(2, 5));
    // Its command charts those records.
    window_record* list = window();
    const command_record* chart = nullptr;
    for (const command_record* r = list->buttons; r && !r->at_end(); ++r)
        if (r->abbrev && std::string(r->abbrev) == "[:achart]Chart") chart = r;
    ASSERT_NE(chart, nullptr);
    windows().current = list;
    msg_state().last_key.clear();
    chart->handler(cmd_call{*chart, interp(), nullptr});
    EXPECT_EQ(msg_state().last_key, "");
    chart_window_state* c = nullptr;
    for (window_record* w : windows().list)
        if (tchart_of(w)) c = tchart_of(w);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->zoom_range_start, read(t.onchip.live, first + 2).time);
    EXPECT_EQ(c->zoom_range_end, read(t.onchip.live, first + 5).time);
    while (!windows().list.empty()) win_close(windows().list.front());

    // A channel right after the required ones is the decoder's optional
    // TRST channel, not a list item: without items SPARE and the time
    // columns. A comma list is kept as typed.
    ASSERT_EQ(type("Onchip.PROTOcol.List JTAG DK.00,DK.01,DK.02,DK.03, Address").key, "");
    v = tlist_of(window());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->decoder.ctx->channel_count, 5);
    ASSERT_GE(v->items.size(), 2u);
    EXPECT_EQ(std::string(v->items[0].name).rfind("spare", 0), 0u);
    EXPECT_EQ(v->arguments, "JTAG DK.00,DK.01,DK.02,DK.03, Address");
}

TEST_F(tproto_command_test, TheStatisticTakesAFormatListAfterTheDecoder) {
    ASSERT_EQ(type("Onchip.PROTOcol.STATistic " + std::string(jtag) + " Test-Logic-Reset Count Ratio /FULL").key, "");
    const std::vector<std::string>* lines = tstat_symbol_window_lines(window());
    ASSERT_NE(lines, nullptr);
    bool header = false;
    for (const std::string& l : *lines) header = header || l.find("protocol|count        |ratio%  |") != std::string::npos;
    EXPECT_TRUE(header) << "only the columns of the format list";
}

TEST_F(tproto_command_test, ChartAndDrawTakeARangeAndATimeScaleAfterTheDecoder) {
    // The chart spans the times of the range's records; with a scale it
    // starts there and shows the scale's time per column.
    ASSERT_EQ(type("Onchip.PROTOcol.Chart " + std::string(jtag) + " " + range(2, 5)).key, "");
    chart_window_state* c = tchart_of(window());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->zoom_range_per_pixel, 0);
    EXPECT_EQ(c->zoom_range_start, read(t.onchip.live, first + 2).time);
    EXPECT_EQ(c->zoom_range_end, read(t.onchip.live, first + 5).time);
    win_close(window());
    ASSERT_EQ(type("Onchip.PROTOcol.Chart " + std::string(jtag) + " " + range(2, 5) + " 1us").key, "");
    c = tchart_of(window());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->zoom_range_per_pixel, 12'800);
    EXPECT_EQ(c->zoom_range_start, read(t.onchip.live, first + 2).time);
    win_close(window());
    ASSERT_EQ(type("Onchip.PROTOcol.Draw USB DK.07 DK.08 2 3 " + range(3, 7) + " 2us /Steps").key, "");
    c = tchart_of(window());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->zoom_range_per_pixel, 25'600);
    EXPECT_EQ(c->zoom_range_start, read(t.onchip.live, first + 3).time);
}

TEST_F(tproto_command_test, FindAndExportTakeTheirRangeAfterTheDecoder) {
    ASSERT_EQ(type("Onchip.PROTOcol.Find " + std::string(jtag) + " Test-Logic-Reset Shift-DR " + range(2, 5)).key, "");
    EXPECT_EQ(message_line(), "not found in (" + std::to_string(first + 2) + ".)--(" + std::to_string(first + 5) + ".)");
    // Without a decoder the last Find's.
    ASSERT_EQ(type("Onchip.PROTOcol.Find " + range(3, 6) + " /Back").key, "");
    EXPECT_EQ(message_line(), "not found in (" + std::to_string(first + 6) + ".)--(" + std::to_string(first + 3) + ".)");

    // A path from the root is a file name, not an option.
    const std::string path = ::testing::TempDir() + "tproto_export";
    ASSERT_EQ(path[0], '/');
    std::remove((path + ".ad").c_str());
    ASSERT_EQ(type("Onchip.PROTOcol.EXPORT " + std::string(jtag) + " " + path + " " + range(2, 5) + " /BT").key, "");
    std::FILE* f = std::fopen((path + ".ad").c_str(), "rb");
    EXPECT_NE(f, nullptr) << "the file takes the recordings' extension";
    if (f) std::fclose(f);
    std::remove((path + ".ad").c_str());
}

// A library "step.so" with one event a sample; its Find takes a step and
// looks for the events step - 1, 2 * step - 1 ...
struct step_decoder {
    static inline int32_t step = 1;
    static int32_t decode(proto_ops* ops, void* out, int32_t capacity, const void*, int32_t n, void*) {
        if (capacity < n) return -1;
        for (int32_t i = 0; i < n; ++i) {
            int64_t t = 0;
            proto_ops_read_sample(ops, i, &t, nullptr);
            std::memcpy(static_cast<uint8_t*>(out) + 16 * i, &t, 8);
        }
        return n;
    }
    static int32_t filter(proto_ops*, const void*, int32_t number, int32_t, void*) {
        return step > 0 && number % step == step - 1;
    }
    static int32_t entry(proto_ops* ops, int32_t mode) {
        if (mode == pm_find && proto_ops_argument(ops, &step, "<step>", proto_arg_int32) < 0) return -1;
        proto_ops_channel(ops, decode, nullptr, 16, 0);
        proto_ops_search_filter(ops, filter, nullptr, 0);
        return 1;
    }
    static void* open(const char* path, std::string* error) {
        if (std::string(path) == "step.so") return &step;
        *error = "cannot open shared object file";
        return nullptr;
    }
    static void* symbol(void*, const char* name, std::string* error) {
        if (std::string(name) == "PROTO_Interface") return reinterpret_cast<void*>(entry);
        *error = "undefined symbol";
        return nullptr;
    }
    static void close(void*) {}
};
constexpr library_services step_libraries = {step_decoder::open, step_decoder::open, step_decoder::symbol,
                                             step_decoder::close};

struct tproto_find_dialog_test : tproto_command_test {
    void SetUp() override {
        tproto_command_test::SetUp();
        tproto_install_libraries(step_libraries);
        tfind_dialogs_reset();
        tsearch_reset();
    }
    void TearDown() override {
        tfind_dialogs_reset();
        tsearch_reset();
        tproto_install_libraries(library_services_none);
        tproto_command_test::TearDown();
    }
    static const panel_element* element(const char* label) {
        for (const panel_element* e = tfind_dialog_elements(); e && e->mode_mask; ++e)
            if (e->label && std::string(e->label) == label) return e;
        ADD_FAILURE() << "no element " << label;
        return nullptr;
    }
    static int state(const char* label) {
        const panel_element* e = element(label);
        return e ? e->callback(e, nullptr, 0, panel_cb_state) : -1;
    }
    // Presses a button with the list current, as the dialog's commands run
    // behind it; the message line afterwards.
    std::string press(window_record* list, const char* label) {
        const panel_element* e = element(label);
        if (!e) return {};
        windows().current = list;
        msg_state().last_key.clear();
        e->callback(e, nullptr, 0, panel_cb_activate);
        EXPECT_EQ(msg_state().last_key, "") << label;
        return message_line();
    }
    std::string found(int from, int to, int at) const {
        return "found in (" + std::to_string(first + from) + ".)--(" + std::to_string(first + to) + ".) at " +
               std::to_string(first + at) + ".";
    }
};

TEST_F(tproto_find_dialog_test, TheProtocolListsFindDialogSearchesTheDecodedEvents) {
    // A record search on the Cycle tab before: the protocol list's dialog
    // neither continues it nor keeps its tab.
    ASSERT_EQ(type("Onchip.Find , Address 0x0").key, "");
    tfind_dialog_fields().tab = tft_cycle;
    tfind_dialog_fields().address = "main";
    ASSERT_EQ(type("Onchip.PROtocol.List step.so").key, "");
    window_record* list = window();
    ASSERT_NE(tlist_of(list), nullptr);
    const command_record* find = nullptr;
    for (const command_record* r = list->buttons; r && !r->at_end(); ++r)
        if (r->abbrev && std::string(r->abbrev) == "[:find]Find...") find = r;
    ASSERT_NE(find, nullptr);
    windows().current = list;
    find->handler(cmd_call{*find, interp(), nullptr});
    ASSERT_NE(tfind_dialog_elements(), nullptr);
    tfind_dialog_state& f = tfind_dialog_fields();
    EXPECT_EQ(f.tab, tft_expert);
    EXPECT_TRUE(f.start_afresh);

    // No find arguments: nothing to search; FindAll has no list of events.
    f.items.clear();
    EXPECT_EQ(state("Find First"), 2);
    f.items = "3";
    EXPECT_EQ(state("Find First"), 0);
    EXPECT_EQ(state("Find Next"), 2) << "the record search is not the list's";
    EXPECT_EQ(state("Find All "), 2);

    const int32_t last = trace_source_last(t.onchip.live) - first;
    EXPECT_EQ(press(list, "Find First"), found(0, last, 2));
    EXPECT_EQ(t.onchip.live.cursor, first + 2);
    EXPECT_TRUE(tsearch().protocol);
    // Next goes on with the decoder from the found event, both ways.
    EXPECT_EQ(state("Find Next"), 0);
    EXPECT_EQ(press(list, "Find Next"), found(3, last, 5));
    f.up = true;
    EXPECT_EQ(press(list, "Find Next"), found(4, 0, 2));
    f.up = false;
    // New find arguments start afresh.
    f.items = "2";
    f.start_afresh = true;
    // Here needs a record under the list's cursor, and starts at the find
    // record (negative on this recording) before the cursor's.
    EXPECT_EQ(state("Find Here"), 2);
    tlist_of(list)->cursor_record = first + 7;
    EXPECT_EQ(press(list, "Find Here"), found(3, last, 3));
    EXPECT_EQ(press(list, "Find Next"), found(4, last, 5));

    // The typed Find without an expression goes on with the decoder too;
    // one with an expression searches the records again.
    ASSERT_EQ(type("Onchip.Find").key, "");
    EXPECT_EQ(message_line(), found(6, last, 7));
    ASSERT_EQ(type("Onchip.Find , Address 0x0").key, "");
    EXPECT_FALSE(tsearch().protocol);
    EXPECT_EQ(state("Find Next"), 2);
}

}  // namespace
}  // namespace ksx::test
