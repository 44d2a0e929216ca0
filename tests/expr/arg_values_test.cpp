// The value readers of the argument scanner: typed values with their
// conversions, integer values, data lists with widths and byte order, and
// frequencies with unit suffixes, each with its errors (tables of typed
// lines against what the command read or the key it raised).
#include <cstdio>

#include "cli/args.h"
#include "expr/arg_values.h"
#include "expr_fixture.h"

namespace ksx::test {
namespace {

struct value_world {
    static inline std::string got;
    static std::string rest() {
        interp_state& s = interp();
        std::string r = s.buffer + s.scan;
        s.scan += int(r.size());
        return r;
    }
    static std::string describe(uint32_t t) {
        const expr_result& r = par_result();
        char b[96];
        switch (t) {
            case tm_empty: return "Empty";
            case tm_address: std::snprintf(b, sizeof b, "Address %X", r.value.adr.offset); return b;
            case tm_time: return "Time " + std::to_string(r.value.i);
            case tm_addressrange:
                std::snprintf(b, sizeof b, "Addressrange %X--%X/%d", r.value.adrr.elemente[0].offset,
                              r.value.adrr.elemente[1].offset, r.value.adrr.elnumber);
                return b;
            case tm_range: return "Range";
            case tm_string: return "String " + std::string(r.value.s);
            default: return "Type " + std::to_string(t) + " " + std::to_string(r.value.i);
        }
    }
    // AV: args_value_checked with the record's flags; the rest of the line
    // is shown behind '|'.
    static void av_cmd(const cmd_call& call) {
        const uint32_t t = args_value_checked(call.rec.value);
        const std::string tail = rest();
        args_end();
        got = describe(t) + (tail.empty() ? "" : "|" + tail);
    }
    static void val_cmd(const cmd_call&) {
        const uint32_t t = args_value(" <value> ");
        args_end();
        got = (t == tm_empty ? "Empty " : "") + std::to_string(args_value_number());
    }
    static void dl_cmd(const cmd_call& call) {
        const int n = args_data_list(int(call.rec.value));
        const std::string tail = rest();
        args_end();
        got = std::to_string(n) + ":";
        for (int i = 0; i < n; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, " %02X", data_list().bytes[i]);
            got += b;
        }
        got += " w" + std::to_string(data_list().used_width);
        if (!tail.empty()) got += "|" + tail;
    }
    static void freq_cmd(const cmd_call& call) {
        uint64_t hz = 0;
        const int kind = call.rec.value ? args_frequency_in_range(&hz, 1000, 100000000) : args_frequency(&hz);
        args_end();
        got = std::to_string(kind) + ":" + std::to_string(hz);
    }
    static constexpr command_record table[] = {
        cmd_command("AVA", av_cmd).param(av_address).label("  AVA    "),
        cmd_command("AVT", av_cmd).param(av_time | av_options).label("  AVT    "),
        cmd_command("AVR", av_cmd).param(av_addressrange | av_to_addressrange).label("  AVR    "),
        cmd_command("AVN", av_cmd).param(tm_hex | tm_integer | av_format).label("  AVN    "),
        cmd_command("VAL", val_cmd).label("  VAL    "),
        cmd_command("DL", dl_cmd),
        cmd_command("DLO", dl_cmd).param(dl_options | dl_skip_blanks),
        cmd_command("DLB", dl_cmd).param(dl_big_endian),
        cmd_command("FREQ", freq_cmd),
        cmd_command("FREQR", freq_cmd).param(1),
        cmd_end(),
    };
};

struct arg_values_test : expr_test {
    void SetUp() override {
        expr_test::SetUp();
        debugger_device()->commands = value_world::table;
    }
    // A typed line: what the command read, or the key raised and its
    // column (the prompt "B::" counts).
    static std::string run(const std::string& line) {
        value_world::got.clear();
        msg_state().last_key.clear();
        cmdline_store_text(line.c_str());
        if (cmdline_enter() && !value_world::got.empty()) return value_world::got;
        return msg_state().last_key + "@" + std::to_string(interp().error_pos);
    }
};

struct arg_row {
    std::string line, expected;
};

TEST_F(arg_values_test, TypedValuesAndTheirConversions) {
    const arg_row rows[] = {
        {"AVA 0x100", "Address 100"},                    // an integer becomes an address
        {"AVA 4096.", "Address 1000"},
        {"AVA -1", "Address FFFFFFFF"},
        {"AVA 0x100000000", "##cbf_valtoolarge@7"},       // no wider than 32 bits
        {"AVA", "Empty"},
        {"AVT 2", "Time 25600000000"},                   // seconds
        {"AVT 1.5", "Time 19200000000"},
        {"AVT 1.5ms", "Time 19200000"},                  // a time stays a time
        {"AVT 720575940", "Time 9223372032000000000"},
        {"AVT 720575941", "##conv_ovf@7"},
        {"AVT /opt", "Empty|/opt"},                      // options follow
        {"AVR 1--5", "Addressrange 1--5/2"},             // a simple range
        {"AVR (1--2)||(5--6)", "##cbf_simplerange@7"},
        {"AVN %x", "Empty|%x"},                          // a format follows
        {"AVN 12", "Type 8 12"},
        {"AVN \"s\"", "##STDPAR_101@7"},
        {"AVN 1.5", "##STDPAR_101@7"},
        {"VAL", "Empty 0"},
        {"VAL 7", "7"},
        {"VAL /x", "##cbf_nomorearg@7"},                 // '/' left for options
    };
    for (const arg_row& r : rows) EXPECT_EQ(run(r.line), r.expected) << r.line;
}

TEST_F(arg_values_test, DataListsWithWidthsAndByteOrder) {
    std::string many = "DL";
    for (int i = 0; i < 257; ++i) many += " 1";
    const arg_row rows[] = {
        {"DL 1 2 %WORD 3", "4: 01 02 03 00 w0"},          // little-endian, widths mixed
        {"DL %Long 0x12345678", "4: 78 56 34 12 w4"},
        {"DL %BE %W 0x1234 %LE 0x1234", "4: 12 34 34 12 w2"},
        {"DLB %W 0x1234", "2: 12 34 w2"},                   // big-endian by the caller
        {"DL \"ab\" %W \"c\"", "4: 61 62 63 00 w0"},        // each character one item
        {"DL %B -1 255", "2: FF FF w1"},
        {"DL %B 256", "##cbf_valtoolarge@9"},              // does not fit a byte
        {"DL %W 0x10000", "##cbf_valtoolarge@9"},
        {"DL %X 1", "##cbf_invkeyw@7"},
        {"DL", "0: w-1"},
        {many, "##cbf_toolongspec@518"},                    // the 257th byte
        {"DLO 1 2 /opt", "2: 01 02 w1|/opt"},               // '/' ends the list
    };
    for (const arg_row& r : rows) EXPECT_EQ(run(r.line), r.expected) << r.line.substr(0, 40);
}

TEST_F(arg_values_test, FrequenciesWithUnitsOrAsValues) {
    const arg_row rows[] = {
        {"FREQ 1.5MHZ", "1:1500000"},
        {"FREQ 10K", "1:10000"},
        {"FREQ 10khz", "1:10000"},
        {"FREQ 50HZ", "1:50"},
        {"FREQ 2.25K", "1:2250"},
        {"FREQ 1.2.3M", "##cbf_serror@8"},
        {"FREQ 10H", "##cbf_serror@8"},
        {"FREQ 10KX", "##cbf_serror@8"},
        {"FREQ 10", "2:10"},
        {"FREQ 2.5", "3:3"},                                // rounded
        {"FREQ", "0:0"},
        // In [1 kHz, 100 MHz]: a plain number outside is MHz, else kHz.
        {"FREQR 5", "2:5000000"},
        {"FREQR 500", "2:500000"},
        {"FREQR 50000", "2:50000"},
        {"FREQR 1.5MHZ", "1:1500000"},
        {"FREQR 0", "##cbf_valtoosmall@9"},
        {"FREQR 200M", "##cbf_valtoolarge@9"},
    };
    for (const arg_row& r : rows) EXPECT_EQ(run(r.line), r.expected) << r.line;
}

TEST_F(arg_values_test, PreviewOffersThePromptsOfWhatMayCome) {
    cmdline_event("DL 1 ", 5, 0);
    const parse_element* top = parse_main_saved_top();
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->element[2].softkey, " <data>  ");
    cmdline_event("AVA ", 4, 0);
    top = parse_main_saved_top();
    // The address prompt is active, the float prompt is not.
    bool address = false, floating = false;
    for (const command_record* r = top->element; !r->at_end(); ++r) {
        if (std::string(r->softkey) == "<address>") address = !cmd_inactive(*r);
        if (std::string(r->softkey) == " <float> ") floating = !cmd_inactive(*r);
    }
    EXPECT_TRUE(address);
    EXPECT_FALSE(floating);
}

}  // namespace
}  // namespace ksx::test
