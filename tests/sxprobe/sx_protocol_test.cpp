// The analyser's protocol decoders reach outside decoder libraries through
// the loader the system installs; without one an outside decoder is
// refused with the host's message.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/core_fixture.h"
#include "core/message.h"
#include "core/recovery.h"
#include "cli/interp.h"
#include "sxprobe/views/sx_protocol.h"

namespace ksx::test {
namespace {

// A library "dec.so" whose entry takes no argument and succeeds.
struct fake_decoder_library {
    // Shared by all tests of the program run, so a test sets the counters it checks to 0 first.
    static inline int opened = 0, closed = 0;
    static inline proto_ops* seen = nullptr;
    static int32_t entry(proto_ops* ops, int32_t) {
        seen = ops;
        return 1;
    }
    static void* open(const char* path, std::string* error) {
        if (std::string(path) != "dec.so") {
            *error = "cannot open shared object file";
            return nullptr;
        }
        ++opened;
        // Any address but null serves as the handle, since symbol and close do not look at it.
        return &opened;
    }
    static void* symbol(void*, const char* name, std::string* error) {
        if (std::string(name) == "PROTO_Interface") return reinterpret_cast<void*>(entry);
        *error = "undefined symbol";
        return nullptr;
    }
    static void close(void*) { ++closed; }
};
// The same function fills both open entries, so the count rises whichever of them the decoder
// uses.
constexpr library_services fake_libraries = {fake_decoder_library::open, fake_decoder_library::open,
                                             fake_decoder_library::symbol, fake_decoder_library::close};

struct sx_protocol_test : core_test {
    void TearDown() override {
        // sx_protocol_reset keeps the loader, so it is taken out by hand; otherwise the fake would
        // still be there for the test that needs none.
        sx_protocol_install_libraries(library_services_none);
        sx_protocol_reset();
        core_test::TearDown();
    }
};

TEST_F(sx_protocol_test, OutsideDecodersLoadThroughTheInstalledLoader) {
    fake_decoder_library::opened = fake_decoder_library::closed = 0;
    sx_protocol_install_libraries(fake_libraries);
    sx_view_recording rec;
    std::unique_ptr<sx_protocol> p = sx_protocol_select(rec, "dec.so", spu_list);
    EXPECT_EQ(fake_decoder_library::opened, 1);
    // The entry was called with the operations table of this very decoder, not of a shared one.
    EXPECT_EQ(fake_decoder_library::seen, &p->ctx->ops);
    EXPECT_EQ(sx_protocol_selected(), "dec.so");
    p.reset();
    EXPECT_EQ(fake_decoder_library::closed, 1) << "the library goes with the decoder";
    // The program reset keeps the loader.
    sx_protocol_reset();
    p = sx_protocol_select(rec, "dec.so", spu_list);
    // Only a loader that survived the reset can raise the count to 2.
    EXPECT_EQ(fake_decoder_library::opened, 2);
}

TEST_F(sx_protocol_test, WithoutALoaderAnOutsideDecoderIsRefused) {
    fake_decoder_library::opened = 0;
    sx_view_recording rec;
    // The abort comes from the selection itself, so no decoder object is left behind.
    EXPECT_THROW(sx_protocol_select(rec, "dec.so", spu_list), command_abort);
    EXPECT_EQ(fake_decoder_library::opened, 0);
}

// From the command line the decoder takes its own words and leaves the
// command's arguments after them; a line only being checked loads no
// library.
TEST_F(sx_protocol_test, TheLineGivesTheDecoderItsWordsAndLeavesTheRest) {
    fake_decoder_library::opened = 0;
    sx_protocol_install_libraries(fake_libraries);
    const char* line = "dec.so 10.--20. /FILE";
    interp_state& in = interp();
    // The interpreter is shared with other tests: its mode is saved here and put back at the end,
    // where the line is emptied too.
    const auto mode = in.execute_mode;
    std::strcpy(in.buffer, line);
    in.scan = 0;
    in.execute_mode = exec_preview;
    EXPECT_EQ(sx_protocol_select_line(sx_view_recording{}, spu_find), nullptr);
    EXPECT_EQ(fake_decoder_library::opened, 0);
    // When only checking, the scan runs over the whole line, the range and the option included,
    // and no decoder comes back.
    EXPECT_EQ(in.scan, int(std::strlen(line)));

    std::strcpy(in.buffer, line);
    in.scan = 0;
    in.execute_mode = exec_run;
    // A different decoder is selected beforehand, to show that one named on the line serves this
    // command only and does not replace it.
    sx_protocol_selected() = "JTAG x.0 x.1 x.2 x.3";
    std::unique_ptr<sx_protocol> p = sx_protocol_select_line(sx_view_recording{}, spu_find);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fake_decoder_library::opened, 1);
    EXPECT_EQ(p->text, "dec.so");
    // rfind from position 0 tests for a prefix: the scan has passed the decoder's name and stands
    // right at the range.
    EXPECT_EQ(std::string(in.buffer + in.scan).rfind("10.--20.", 0), 0u);
    EXPECT_EQ(sx_protocol_selected(), "JTAG x.0 x.1 x.2 x.3") << "the selected decoder stays";
    in.execute_mode = mode;
    in.buffer[0] = 0;
    in.scan = 0;
}

}  // namespace
}  // namespace ksx::test
