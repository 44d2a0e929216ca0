// The interface lines of the external back-ends select their slots, and
// every one of them gets requests of at most 4 KB (the OSE and link-library
// handlers refuse longer ones, the GDI handler has 4,096 cells).
#include "debug/debug_fixture.h"
#include "debug/debugger_start.h"
#include "debug/gdi_backend.h"
#include "debug/link_dll.h"
#include "debug/ose_backend.h"

namespace ksx::test {
namespace {

struct external_backends : debug_test {};

TEST_F(external_backends, interface_lines_select_the_slot_with_4k_transfers) {
    link_dll l;
    gdi_backend g;
    ose_backend o;
    g.debugger = &d;
    o.debugger = &d;
    const struct {
        const char* line;
        uint32_t flag;
        target_handler_fn fn;
    } cases[] = {
        {"GDI lib.so jtag.so", bf_gdi, gdi_link_request},
        {"OSE board:1", bf_ose, ose_link_request},
        {"DLL liblink.so a b", bf_link_monitor, dll_link_request},
        {"NEX word liblink.so a", bf_link_dll, dll_link_request},
    };
    for (const auto& c : cases) {
        debugger_state_reset(d);
        request_ring_allocate(d, 1);
        d.backend.slots[slot_link_dll] = {dll_link_request, &l, nullptr, "link_dll"};
        d.backend.slots[slot_gdi] = {gdi_link_request, &g, gdi_link_serves, "gdi"};
        d.backend.slots[slot_ose] = {ose_link_request, &o, ose_link_serves, "ose"};
        EXPECT_EQ(interface_line_parse(d, c.line), 1) << c.line;
        d.ring.max_transfer_length = 0;
        debugger_start(d, 0, true);
        EXPECT_EQ(d.backend.flags & c.flag, c.flag) << c.line;
        EXPECT_EQ(d.backend.installed.fn, c.fn) << c.line;
        EXPECT_EQ(d.ring.max_transfer_length, 4096u) << c.line;
    }
    gdi_backend_close(g);
}

}  // namespace
}  // namespace ksx::test
