// The link-library back-end against the tests' own link libraries
// (tests/debug/libs/fake_link.c): the connection text, requests passed on,
// and a library without the entry point loaded again at the next mode
// request.
#include <cstdlib>

#include "debug/backend_text.h"
#include "debug/debug_fixture.h"
#include "debug/link_dll.h"
#include "platform/posix_library.h"

namespace ksx::test {
namespace {

// Runs dll_link_request against real shared libraries found under KESTREL_TEST_DEBUG_LIBS. A mode
// request carries the library's path and arguments in its data and causes the load, so mode() has
// to come before memory requests or texts(). What the library received is read back from the
// library itself, and failures are read from the result byte and the text left in the request's
// data.
std::string lib(const std::string& name) { return std::string(KESTREL_TEST_DEBUG_LIBS) + "/" + name + ".so"; }

struct link_dll_test : debug_test {
    link_dll l;
    link_request r{};
    void SetUp() override {
        debug_test::SetUp();
        l.host = posix_library_services;
    }
    void TearDown() override {
        link_dll_close(l);
        debug_test::TearDown();
    }
    // Clearing the request first keeps a text or result of an earlier reply from passing for a new
    // one. The + 1 sends the terminating null along.
    int mode(const std::string& text, uint16_t code = 8) {
        std::memset(r.bytes, 0, 2048);
        link_set_request_code(r, link_code_system_mode);
        link_set_mode_code(r, code);
        std::memcpy(link_data(r), text.c_str(), text.size() + 1);
        return dll_link_request(&l, r, request_length(uint32_t(link_field::data + text.size() + 1), 16), 0);
    }
    std::string texts() {
        std::string error;
        // The symbol is looked up in the library now loaded. If that fails, the returned error
        // text makes the comparison fail with its reason.
        auto fn = reinterpret_cast<const char* (*)()>(posix_library_symbol(l.library, "fake_link_texts", &error));
        return fn ? fn() : "no log: " + error;
    }
};

TEST_F(link_dll_test, the_library_sees_its_arguments_alone_at_every_mode_request) {
    EXPECT_EQ(mode(lib("fake_link") + "  a b"), 16);
    EXPECT_EQ(link_result(r), link_result_done);
    EXPECT_EQ(mode(lib("fake_link") + "  a b", 0), 16);
    EXPECT_EQ(texts(), "a b|a b|");
    // A name alone leaves an empty text.
    mode(lib("fake_link"));
    // The empty text adds just its separator, hence the two bars at the end.
    EXPECT_EQ(texts(), "a b|a b||");
}

TEST_F(link_dll_test, memory_of_4096_bytes_round_trips_through_the_library) {
    mode(lib("fake_link") + " x");
    std::vector<uint8_t> bytes(4096);
    // A step of 7 passes through all 256 byte values before repeating, so data shifted by fewer
    // than 256 bytes would not compare equal.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
    link_request_fill(r, link_code_write_memory, 0, 0x1000, 0, 4096, 1);
    std::memcpy(link_data(r), bytes.data(), bytes.size());
    dll_link_request(&l, r, request_length(uint32_t(link_field::data + 4096), 16), 0);
    EXPECT_EQ(link_result(r), link_result_done);
    // Wipes the bytes just sent; otherwise the read could seem to succeed on what was left in the
    // buffer.
    std::memset(link_data(r), 0, 4096);
    link_request_fill(r, link_code_read_memory, 0, 0x1000, 0, 4096, 1);
    EXPECT_EQ(dll_link_request(&l, r, request_length(32, uint32_t(link_field::data + 4096)), 0),
              int(link_field::data + 4096));
    EXPECT_EQ(std::vector<uint8_t>(link_data(r), link_data(r) + 4096), bytes);
}

TEST_F(link_dll_test, failures_answer_153_with_their_texts_and_are_tried_again) {
    // Nothing loaded yet: no entry point to hand a request to.
    link_request_fill(r, link_code_read_memory, 0, 0, 0, 4);
    EXPECT_EQ(dll_link_request(&l, r, request_length(32), 0), 16);
    EXPECT_EQ(link_result(r), link_result_not_served);

    mode("/nonexistent/liblink.so a");
    EXPECT_EQ(link_result(r), 153);
    EXPECT_STREQ(reinterpret_cast<const char*>(link_data(r)), "KESTREL_Link driver /nonexistent/liblink.so not found");

    // The count lives in the environment of the whole process, so it is cleared to cover just the
    // two loads below.
    unsetenv("KSX_FAKE_LINK_LOADS");
    const int n = mode(lib("fake_link_no_entry") + " a");
    EXPECT_EQ(link_result(r), 153);
    EXPECT_STREQ(reinterpret_cast<const char*>(link_data(r)), "KESTREL_Link API not found");
    // The text has 26 characters, and its terminating null makes 27.
    EXPECT_GE(n, int(link_field::data + 27));  // the text is part of the reply
    EXPECT_EQ(l.library, nullptr);
    mode(lib("fake_link_no_entry") + " a");
    ASSERT_NE(getenv("KSX_FAKE_LINK_LOADS"), nullptr);
    // The library's constructor counts real loads, so 2 shows that the first failure released the
    // library instead of keeping it open.
    EXPECT_STREQ(getenv("KSX_FAKE_LINK_LOADS"), "2");
}

TEST_F(link_dll_test, the_text_reaches_the_core_as_the_error_message) {
    d.backend.slots[slot_link_dll] = {dll_link_request, &l, nullptr, "link_dll"};
    backend_select(d, bf_link_dll);
    d.services.system_down_on_error = [](debugger_state&) {};  // keep the error of the open
    link_request& q = link_request_alloc(d);
    link_set_request_code(q, link_code_system_mode);
    link_set_mode_code(q, 8);
    const char text[] = "/nonexistent/x.so";
    std::memcpy(link_data(q), text, sizeof text);
    // The 200 bytes have room for the error: data starts at 144, and the text of 47 characters
    // with its null ends at 192.
    const uint8_t result = emu_request(d, q, request_length(uint32_t(link_field::data + sizeof text), 200), 16);
    EXPECT_EQ(result, 153);
    EXPECT_EQ(d.error.short_text, "KESTREL_Link driver /nonexistent/x.so not found");
}

}  // namespace
}  // namespace ksx::test
