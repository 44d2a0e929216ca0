// Back-end selection: the interface line, interface kinds and module scans
// to hardware flags, flags to the installed handler and its slots, the local
// answerer with the host-side VM memory, the module scan, and the helpers of
// the external back-ends.
#include "debug/backend_select.h"

#include "debug/debugger_start.h"
#include "debug_fixture.h"

namespace ksx::test {
namespace {

using backend_selection = debug_test;

TEST_F(backend_selection, InterfaceLines) {
    // Result 2 means the line was not recognised and the kind stays iface_none. The plain SIM,
    // GDB, GDI, OSE, COM, DLL and NEX lines give 1 and their "+" forms 0, with the probe interface
    // still present; IC, ADS and EBDI give 0 without a "+".
    const struct {
        const char* line;
        int result;
        int kind;
        const char* text;   // interface_text, or null when not set
        bool dll;
        bool probe_present;
    } cases[] = {
        {"SIM", 1, iface_sim, nullptr, false, false},
        {"+SIM", 0, iface_sim, nullptr, false, true},
        {"sim", 1, iface_sim, nullptr, false, false},
        {"SIMULATOR", 1, iface_sim, nullptr, false, false},
        {"GDB localhost:1234", 1, iface_gdb, "localhost:1234", false, false},
        {"+gdb :1234", 0, iface_gdb, ":1234", false, true},
        {"OSE server  opts", 1, iface_ose, "server  opts", false, false},
        {"+OSE server", 0, iface_ose, "server", false, true},
        {"GDI libgdi.so x", 1, iface_gdi, nullptr, false, false},
        {"+GDI libgdi.so", 0, iface_gdi, nullptr, false, true},
        {"COM1 baud=9600", 1, iface_com, "COM1 baud=9600", false, false},
        {"+NET host:2000", 0, iface_com, "NET host:2000", false, true},
        {"/dev/ttyS0", 1, iface_com, "/dev/ttyS0", false, false},
        {"/DEV/ttyS0", 2, iface_none, nullptr, false, true},
        {"DLL  liblink.so args", 1, iface_com, "liblink.so args", true, false},
        {"+DLL liblink.so", 0, iface_com, "liblink.so", true, true},
        {"DLL", 2, iface_none, nullptr, false, true},
        {"DLL   ", 2, iface_none, nullptr, false, true},
        {"NEX nexus liblink.so", 1, iface_nex, "liblink.so", true, false},
        {"+NEX nexus liblink.so", 0, iface_nex, "liblink.so", true, true},
        {"NEX", 2, iface_none, nullptr, false, true},
        {"NEX nexus", 2, iface_none, nullptr, false, true},
        {"IC host:3000", 0, iface_ic, nullptr, false, false},
        {"ICX", 2, iface_none, nullptr, false, true},
        {"ADS", 0, iface_ads, nullptr, false, false},
        {"EBDI", 0, iface_ebdi, nullptr, false, false},
        {"NODE=probe1", 2, iface_none, nullptr, false, true},
        {"", 2, iface_none, nullptr, false, true},
    };
    for (const auto& c : cases) {
        // Each line starts from a fresh state, since flags such as interface_dll_flag would
        // otherwise carry over from the row before.
        debugger_state_reset(d);
        EXPECT_EQ(interface_line_parse(d, c.line), c.result) << c.line;
        EXPECT_EQ(d.backend.interface_kind, c.kind) << c.line;
        // Blanks after the keyword are dropped but those further on are kept, as in "server
        // opts". NEX also drops its second word, and a COM, NET or /dev line keeps the whole text.
        // GDI leaves interface_text empty because its text goes to gdi_setup.
        if (c.text) EXPECT_EQ(d.backend.interface_text, c.text) << c.line;
        else EXPECT_EQ(d.backend.interface_text, "") << c.line;
        EXPECT_EQ(d.backend.interface_dll_flag, c.dll) << c.line;
        EXPECT_EQ(d.backend.probe_interface_present, c.probe_present) << c.line;
        EXPECT_EQ(d.backend.probe_link_wanted, c.line[0] == '+') << c.line;
        // The OSE, GDB, NEX and DLL lines give their text as the port name.
        const bool named = c.text && c.kind != iface_com ? true : c.dll;
        EXPECT_STREQ(d.system.port_name, named ? c.text : "") << c.line;
    }
    // A text beyond the port name's room is cut to it.
    debugger_state_reset(d);
    interface_line_parse(d, ("GDB " + std::string(100, 'p')).c_str());
    // One place of the array is kept for the terminating zero.
    EXPECT_EQ(std::string(d.system.port_name), std::string(sys_port_name_size - 1, 'p'));
    debugger_state_reset(d);
    EXPECT_EQ(interface_line_parse(d, "GDI libgdi.so x"), 1);
    // The whole text is kept in gdi_setup and also split: the first word is the library, the
    // second the driver. With a second word present library_only stays false.
    EXPECT_EQ(d.backend.gdi_setup, "libgdi.so x");
    EXPECT_EQ(d.backend.gdi.library, "libgdi.so");
    EXPECT_EQ(d.backend.gdi.jtag_driver, "x");
    EXPECT_FALSE(d.backend.gdi.library_only);
    EXPECT_EQ(interface_line_parse(d, "IC host:3000"), 0);
    EXPECT_EQ(d.backend.forward_setup, "host:3000");
    EXPECT_EQ(interface_line_parse(d, "ADS"), 0);
    EXPECT_EQ(d.backend.adapter_interface_type, 4);
    EXPECT_EQ(interface_line_parse(d, "DEB"), 0);
    EXPECT_TRUE(d.backend.debug_trace_flag);
    // Gives 1 while the passive flag is not set and 0 once the "pas" line has set it.
    EXPECT_EQ(passive_flag_clear(d), 1);
    EXPECT_EQ(interface_line_parse(d, "pas"), 0);
    EXPECT_TRUE(d.backend.passive_flag);
    EXPECT_EQ(passive_flag_clear(d), 0);
}

TEST_F(backend_selection, InterfaceKindsToHardwareFlags) {
    // Each of these kinds maps to a single bit of its own, and the result is also stored in
    // d.backend.flags.
    const struct {
        const char* line;
        uint32_t flags;
    } cases[] = {{"ADS", 0x80},     {"SIM", 0x10},        {"GDI x", 0x200}, {"EBDI", 0x1000}, {"GDB x", 0x2000},
                 {"COM1", 0x4},     {"IC h:1", 0x4000},   {"OSE x", 0x20000}, {"NEX a b", 0x200000}};
    for (const auto& c : cases) {
        debugger_state_reset(d);
        interface_line_parse(d, c.line);
        EXPECT_EQ(backend_flags_from_interface(d, true), c.flags) << c.line;
        EXPECT_EQ(d.backend.flags, c.flags) << "map hardware counts only without a keyword";
    }
}

// Kind 0: the module scan decides.
TEST_F(backend_selection, WithoutAKeywordTheScanDecides) {
    static std::vector<uint8_t> devices;
    // Stands in for the adapter: it copies the kinds in order and adds the end mark only if there
    // is room, so a list that fills the array has none.
    d.services.adapter_device_list = [](debugger_state&, uint8_t* kinds, int max) {
        int n = 0;
        for (uint8_t k : devices)
            if (n < max) kinds[n++] = k;
        if (n < max) kinds[n] = device_list_end;
    };
    // A controller, kinds 34 to 39 or 48, gives a ring of six slots, and the other rows get one.
    // In {35, 32} the controller decides although 32 alone would give 0x100. With neither a
    // controller nor 32 or 33 the result is 0x8.
    const struct {
        std::vector<uint8_t> devices;
        uint32_t flags;
        int slots;
    } cases[] = {
        {{1, 37}, 0x8020, 6},   {{1, 38}, 0x8020, 6}, {{39}, 0x8020, 6},  {{48}, 0x40, 6},  {{34}, 0x20, 6},
        {{35, 32}, 0x20, 6},    {{32}, 0x100, 1},     {{1, 33}, 0x100, 1}, {{}, 0x8, 1},    {{1, 8}, 0x8, 1},
    };
    for (const auto& c : cases) {
        for (bool map : {false, true}) {
            debugger_state_reset(d);
            devices = c.devices;
            request_ring_create(d);
            EXPECT_EQ(d.ring.count, c.slots);
            // Without a keyword the map argument adds bit 0 to the flags, unlike the keyword lines
            // above, where it is ignored.
            EXPECT_EQ(backend_flags_from_interface(d, map), c.flags | (map ? 1u : 0u));
        }
    }
}

TEST_F(backend_selection, ScanRecordsModulesByPosition) {
    static std::vector<uint8_t> devices;
    d.services.adapter_device_list = [](debugger_state&, uint8_t* kinds, int max) {
        int n = 0;
        for (uint8_t k : devices)
            if (n < max) kinds[n++] = k;
        if (n < max) kinds[n] = device_list_end;
    };
    // The address has all bits set but one: position 0 clears bit 15, position 1 bit 14 and
    // position 2 bit 13.
    EXPECT_EQ(module_position_address(0), 0xFFFF7FFFu);
    EXPECT_EQ(module_position_address(1), 0xFFFFBFFFu);
    EXPECT_EQ(module_position_address(2), 0xFFFFDFFFu);
    // The first controller of kinds 34-39 is the controller; 48 takes over
    // when found later and stays when found first.
    devices = {34, 37, 48};
    // 34 at position 0 is taken first and 37 does not replace it, but 48 at position 2 does. In
    // the next list, without 48, the controller is back at position 0.
    zembal_module_scan(d);
    EXPECT_EQ(d.scan.controller, module_position_address(2));
    EXPECT_EQ(d.scan.controller_kind, 48);
    EXPECT_EQ(d.scan.controller_generation, 1);
    devices = {34, 37};
    zembal_module_scan(d);
    EXPECT_EQ(d.scan.controller, module_position_address(0));
    EXPECT_EQ(d.scan.cable_mode, 0);
    EXPECT_TRUE(d.scan.older_generation);
    devices = {48, 34, 37};
    zembal_module_scan(d);
    EXPECT_EQ(d.scan.controller_kind, 48);
    devices = {1, 39, 8, 136};
    // One list fills several roles by position: 1 is the unit, 39 both the controller and the
    // debug module, 8 the emulator and 136 the second emulator.
    zembal_module_scan(d);
    EXPECT_EQ(d.scan.unit_address, module_position_address(0));
    EXPECT_EQ(d.scan.controller, module_position_address(1));
    EXPECT_EQ(d.scan.debug_module, module_position_address(1));
    EXPECT_EQ(d.scan.cable_mode, 4);
    EXPECT_EQ(d.scan.controller_generation, 2);
    EXPECT_EQ(d.scan.emulator_address, module_position_address(2));
    EXPECT_EQ(d.scan.second_emulator_address, module_position_address(3));
    // Positions outside the use mask are not taken.
    d.scan.use_mask = ~2u;
    zembal_module_scan(d);
    EXPECT_EQ(d.scan.controller, module_none);
}

TEST_F(backend_selection, AnUnknownKindAmongTheFirstEightFailsTheScan) {
    static std::vector<uint8_t> devices;
    d.services.adapter_device_list = [](debugger_state&, uint8_t* kinds, int max) {
        int n = 0;
        for (uint8_t k : devices)
            if (n < max) kinds[n++] = k;
        if (n < max) kinds[n] = device_list_end;
    };
    // 99 stands at position 3, within the first eight. The message lists the kinds in hex in the
    // order found, so 99 appears as 63.
    devices = {1, 32, 8, 99, 12};
    zembal_module_scan(d);
    EXPECT_TRUE(d.scan.scan_failed);
    EXPECT_EQ(msg_current_text(),
              "ZEMBAL device scan failed.\nCheck port address for collisions.\n01 20 08 63 0C");
    EXPECT_EQ(d.scan.debug_module, module_position_address(1)) << "the scan goes on";
    // The second part of the message depends on the kind of adapter interface: type 2 gets the
    // hint about the parallel port instead of the one about address collisions.
    d.backend.adapter_interface_type = 2;
    zembal_module_scan(d);
    EXPECT_NE(msg_current_text().find("Check parallel port BIOS settings or try different mode."), std::string::npos);
    // Here 99 stands at index 9, past the first eight, so it is ignored. scan_failed also goes
    // back to false, so each scan decides it anew.
    devices = {1, 1, 1, 1, 1, 1, 1, 1, 1, 99};
    zembal_module_scan(d);
    EXPECT_FALSE(d.scan.scan_failed);
    devices = std::vector<uint8_t>(20, 2);
    zembal_module_scan(d);
    const std::string text = msg_current_text();
    // Sixteen kinds have 15 blanks between them, and the fixed text with the parallel port hint
    // has 11 of its own. Twenty kinds were found, so the last four are left out; a change of
    // wording changes the 11.
    EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 15 + 11) << "sixteen kinds shown";
}

TEST_F(backend_selection, FlagsInstallTheHandlerOfTheirSlot) {
    // One fake for each slot, so the address of the installed backend tells which slot was chosen.
    fake_backend backends[backend_slot_count];
    // Rows with two bits show which one wins: 0x210 goes to the simulator and not to GDI, 0x10040
    // and 0x80100 to the local answerer, and bit 0 in 0x101 changes nothing. No flags at all fall
    // to the monitor slot.
    const struct {
        uint32_t flags;
        int slot;   // -1 local answerer, -2 controller handler, -3 probe-absent handler
        bool runtime;
        bool monitor;
    } cases[] = {
        {0x10, slot_simulator, true, false},      {0x210, slot_simulator, true, false},
        {0x200, slot_gdi, true, false},           {0x10000, -1, false, false},
        {0x10040, -1, false, false},              {0x40000, -1, false, false},
        {0x80100, -1, false, false},              {0x100000, -1, false, false},
        {0x20000, slot_ose, true, false},         {0x4000, slot_forward, true, false},
        {0x100, slot_probe_df8, false, false},    {0x101, slot_probe_df8, false, false},
        {0x20, -2, true, false},                  {0x8020, -2, true, false},
        {0x40, -2, false, false},                 {0x8, -3, false, false},
        {0x800, -1, false, false},                {0x80, slot_probe_df19, false, false},
        {0x1000, slot_probe_df22, false, false},  {0x200000, slot_link_dll, false, false},
        {0x2000, slot_gdb, false, false},         {0x2, slot_zembal_monitor, false, true},
        {0x0, slot_zembal_monitor, false, true},
    };
    for (const auto& c : cases) {
        debugger_state_reset(d);
        // Filled after the reset, so the selection sees these fakes in a state that is otherwise
        // fresh.
        for (int s = 0; s < backend_slot_count; ++s) d.backend.slots[s] = backends[s].handler();
        EXPECT_EQ(backend_select(d, c.flags), c.flags);
        const target_handler& h = d.backend.installed;
        if (c.slot == -1) EXPECT_EQ(h.fn, local_answerer) << std::hex << c.flags;
        else if (c.slot == -2) EXPECT_EQ(h.fn, controller_handler) << std::hex << c.flags;
        else if (c.slot == -3) EXPECT_EQ(h.fn, probe_absent_handler) << std::hex << c.flags;
        else EXPECT_EQ(h.backend, &backends[c.slot]) << std::hex << c.flags;
        EXPECT_EQ(d.backend.runtime_access, c.runtime) << std::hex << c.flags;
        EXPECT_EQ(d.backend.monitor_backend, c.monitor) << std::hex << c.flags;
        // 255 is the value while two-byte module addressing is off.
        EXPECT_EQ(d.backend.module_address_byte, 255);
    }
    // The family decides between the two module probes; the link line
    // between the link library and the serial monitor.
    for (int s = 0; s < backend_slot_count; ++s) d.backend.slots[s] = backends[s].handler();
    // From here on there is no reset, so the settings add up. The same flag 0x100 that chose
    // slot_probe_df8 above now chooses slot_probe_df7.
    d.backend.cpu_family_flag5 = true;
    backend_select(d, 0x100);
    EXPECT_EQ(d.backend.installed.backend, &backends[slot_probe_df7]);
    backend_select(d, 0x4);
    EXPECT_EQ(d.backend.installed.backend, &backends[slot_serial_monitor]);
    EXPECT_TRUE(d.backend.monitor_backend);
    // Only this flag differs from the selection before: 0x4 now goes to the link library instead
    // of the serial monitor.
    d.backend.interface_dll_flag = true;
    backend_select(d, 0x4);
    EXPECT_EQ(d.backend.installed.backend, &backends[slot_link_dll]);
    // Two-byte module addressing: the low byte of the module's address.
    d.backend.two_byte_module_addressing = true;
    // 0x100 takes the byte from the debug module, so 0xFFFFDF42 gives 0x42. 0x2 takes it from the
    // monitor module, so 0xFFFFBF17 gives 0x17, and the full address is stored as well.
    d.scan.debug_module = 0xFFFFDF42;
    backend_select(d, 0x100);
    EXPECT_EQ(d.backend.module_address_byte, 0x42);
    d.scan.monitor_module = 0xFFFFBF17;
    backend_select(d, 0x2);
    EXPECT_EQ(d.backend.module_address_byte, 0x17);
    EXPECT_EQ(d.backend.module_address, 0xFFFFBF17u);
}

TEST_F(backend_selection, AnEmptySlotKeepsTheLocalAnswerer) {
    // No slot was filled in this test, so the GDB flag finds no handler for its slot.
    backend_select(d, bf_gdb);
    EXPECT_EQ(d.backend.installed.fn, local_answerer);
    d.target.system_state = system_down;
    link_request& r = link_request_alloc(d);
    link_set_request_code(r, link_code_system_mode);
    link_set_mode_code(r, 8);
    // The return value 1 does not mean that the mode was set. The failure is in d.error.code, and
    // its text is the last line in the message area.
    EXPECT_EQ(emu_request(d, r, request_length(46), 46), 1);
    EXPECT_EQ(d.error.code, emu_err_no_debug_device);
    ASSERT_FALSE(area_lines().empty());
    EXPECT_EQ(area_lines().back(), "emulator no debug device error");
}

// The local answerer, code by code.
TEST_F(backend_selection, LocalAnswererCodeByCode) {
    const std::map<int, std::pair<int, int>> answers = {
        // code: result, reply length
        {1, {1, 128}},  {2, {1, 148}},  {3, {1, 16}},   {8, {1, 128}},  {10, {1, 144 + 8}}, {11, {1, 16}},
        {12, {1, 128}}, {19, {1, 128}}, {23, {1, 16}},  {29, {1, 144}}, {30, {1, 144}},     {31, {1, 128}},
        {41, {1, 128}}, {44, {1, 128}}, {45, {1, 128}}, {70, {6, 16}},  {81, {1, 16}},
    };
    for (int code = 0; code < 256; ++code) {
        link_request r{};
        link_request_fill(r, uint8_t(code), 0, 0x100, 0, 8, 4);
        // A pattern that is neither zero nor a likely answer, so bytes the answerer writes can be
        // told from those it leaves alone.
        std::memset(link_data(r), 0xEE, 8);
        const int reply = local_answerer(&d, r, request_length(144 + 8, 144 + 8), 0);
        const auto it = answers.find(code);
        // local_answerer_serves has to agree with what the answerer does for all 256 codes. It is
        // asked with a null debugger, so the answer depends on the code alone.
        EXPECT_EQ(local_answerer_serves(nullptr, uint8_t(code)), it != answers.end()) << code;
        if (it == answers.end()) {
            // An unserved code still gets a reply of 16 bytes, with the not-served result in it.
            EXPECT_EQ(link_result(r), link_result_not_served) << code;
            EXPECT_EQ(reply, 16) << code;
            continue;
        }
        EXPECT_EQ(link_result(r), it->second.first) << code;
        EXPECT_EQ(reply, it->second.second) << code;
        if (code == 2) {
            // Only the first five data bytes are cleared; the sixth still has the pattern, which
            // fixes how much this reply writes.
            for (int i = 0; i < 5; ++i) EXPECT_EQ(link_data(r)[i], 0) << "stopped, nothing pending";
            EXPECT_EQ(link_data(r)[5], 0xEE);
        }
    }
    EXPECT_EQ(d.error.code, 1) << "a mode request with mode 0 takes nothing amiss";
}

TEST_F(backend_selection, FlagsWithoutAHandlerAnswerFromTheVmPages) {
    backend_select(d, 0x10040);
    EXPECT_EQ(d.backend.installed.fn, local_answerer);
    // Across a 64 KB page boundary.
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(0x30 + i);
    link_request& w = link_request_alloc(d);
    // The write begins 20 bytes before 0x30000, so 20 of the 40 bytes fall into each page. Both
    // pages are created by the write, and the one at 0x40000 is not.
    link_request_fill(w, link_code_write_memory, 0, 0x2FFEC, 0xE, uint32_t(bytes.size()), 1);
    std::memcpy(link_data(w), bytes.data(), bytes.size());
    EXPECT_EQ(emu_request(d, w, request_length(144 + 40, 36), 36), 1);
    EXPECT_TRUE(vm_memory_present(d.vm, 0x2FFFF));
    EXPECT_TRUE(vm_memory_present(d.vm, 0x30000));
    EXPECT_FALSE(vm_memory_present(d.vm, 0x40000));
    link_request& r = link_request_alloc(d);
    // Reads 8 bytes more than were written, to see what the rest of a new page contains.
    link_request_fill(r, link_code_read_memory, 0, 0x2FFEC, 0xE, 48, 1);
    EXPECT_EQ(emu_request(d, r, request_length(36, 144 + 48), 36), 1);
    EXPECT_EQ(std::memcmp(link_data(r), bytes.data(), bytes.size()), 0);
    for (size_t i = 40; i < 48; ++i) EXPECT_EQ(link_data(r)[i], 0) << "new pages are zero";
    uint32_t count = 0;
    EXPECT_NE(vm_memory_page(d.vm, 0x2FFF0, 100, &count, false), nullptr);
    // 100 bytes were asked for, but only 16 remain from 0x2FFF0 to the end of the page. A caller
    // has to go on with the next page for the rest.
    EXPECT_EQ(count, 16u);
    vm_page_free(d.vm, 0x30000);
    EXPECT_FALSE(vm_memory_present(d.vm, 0x30010));
    // With false a page that is not there gives null. Freeing by the address 0x30000 removed the
    // whole page, so 0x30010 is gone too.
    EXPECT_EQ(vm_memory_page(d.vm, 0x30010, 4, &count, false), nullptr);
    // A read past the data area is refused, not run off the record.
    link_request& big = link_request_alloc(d);
    link_request_fill(big, link_code_read_memory, 0, 0, 0xE, uint32_t(link_request_data_size) + 1, 1);
    // The length is one byte more than the data area holds. The answerer refuses it with the
    // 16-byte reply, and nothing is copied.
    EXPECT_EQ(local_answerer(&d, big, request_length(36, 0xFFFF), 0), 16);
    EXPECT_EQ(link_result(big), link_result_not_served);
}

TEST_F(backend_selection, ControllerHandlerAdvancesTheRingAndWaits) {
    fake_controller c;
    // The fake controller answers only when the test clock reaches 20, so the request cannot be
    // finished at the first poll.
    c.answer_at = 20;
    controller_probe(c);
    d.ring.asynchronous = false;
    link_request& r = link_request_alloc(d);
    link_set_request_code(r, link_code_read_registers);
    EXPECT_EQ(emu_request(d, r, request_length(28, 1168), 28), 1);
    EXPECT_EQ(link_header_length(r), 28);
    // Taking the request moved the ring on from slot 0 to slot 1.
    EXPECT_EQ(d.ring.index, 1);
    EXPECT_GE(debug_clock::now, 20u) << "a request that is not completion-pending is waited for";
    EXPECT_GT(c.polls, 0);
    // Straight through the controller handler.
    c.result = 7;
    link_request& r2 = link_request_alloc(d);
    link_set_request_code(r2, link_code_controller_read);
    // emu_handler_request returns the controller's result 7 as it is, and d.error.code keeps its
    // 1.
    EXPECT_EQ(emu_handler_request(d, r2, request_length(28, 148), 28), 7);
    EXPECT_EQ(d.error.code, 1) << "no treatment of the result";
}

TEST_F(backend_selection, MonitorRequestsNeedAMonitorModule) {
    fake_backend f;
    f.answer(10, {1});
    d.backend.probe_link = f.handler();
    link_request& r = link_request_alloc(d);
    link_set_request_code(r, 10);
    EXPECT_EQ(monitor_link_request(d, r, request_length(36, 148)), emu_err_no_cpu_access);
    // The refusal comes before the probe link is used: the fake has seen no request. With a module
    // address set, the same request goes through.
    EXPECT_TRUE(f.seen.empty());
    d.scan.monitor_module = 0xFFFFBFFF;
    EXPECT_EQ(monitor_link_request(d, r, request_length(36, 148)), 1);
    EXPECT_EQ(f.seen.size(), 1u);
}

TEST_F(backend_selection, StartSelectsTheBackEndAndTheTransferSize) {
    interface_line_parse(d, "GDI lib.so");
    debugger_startup(d);
    EXPECT_EQ(d.backend.flags, uint32_t(bf_gdi));
    // The GDI back-end gets the small transfer size, while the simulator at the end of this test
    // gets the largest.
    EXPECT_EQ(d.ring.max_transfer_length, link_transfer_small);
    EXPECT_TRUE(d.startup_complete);
    EXPECT_FALSE(d.first_start);
    EXPECT_FALSE(d.ring.asynchronous);
    // A second start keeps the selection.
    d.backend.flags = 0;
    debugger_start(d, 0);
    EXPECT_EQ(d.backend.flags, 0u);
    debugger_start(d, 0, true);
    EXPECT_EQ(d.backend.flags, uint32_t(bf_gdi));
    debugger_state_reset(d);
    interface_line_parse(d, "SIM");
    debugger_startup(d);
    EXPECT_EQ(d.ring.max_transfer_length, link_transfer_max);
}

// --- helpers of the external back-ends ------------------------------------------------------

TEST_F(backend_selection, DiagnosticPrintsOnlyWhileDiagIsOn) {
    const size_t before = area_lines().size();
    emu_diag_printf(d, "reg %d = %08x", 3, 0xCAFEu);
    diag_print_text(d, "plain");
    // With the option off the calls add no line at all, not even an empty one.
    EXPECT_EQ(area_lines().size(), before);
    d.backend.diag_option = true;
    emu_diag_printf(d, "reg %d = %08x", 3, 0xCAFEu);
    diag_print_text(d, "plain");
    diag_print_int(d, "count %d", 42);
    const std::vector<std::string> lines = shown_since(before);
    EXPECT_EQ(lines, (std::vector<std::string>{"reg 3 = 0000cafe", "plain", "count 42"}));
    emu_diag_printf(d, "%s", std::string(3000, 'y').c_str());
    // The text of 3,000 characters is cut to at most 1,000, so long output is shortened and not
    // split over several lines.
    EXPECT_LE(area_lines().back().size(), 1000u);
}

TEST_F(backend_selection, GdiParametersFromTheConfigText) {
    std::string v;
    EXPECT_EQ(gdi_param_lookup(d, "PORT", v), 0) << "no text given";
    // The text is a list of NAME:value pairs separated by blanks. A value ends at the next blank,
    // so PORT gives "lpt1", and the last pair ends with the text.
    d.backend.gdi_config_text = "SPEED:1000 PORT:lpt1 MODE:fast";
    EXPECT_EQ(gdi_param_lookup(d, "PORT", v), 1);
    EXPECT_EQ(v, "lpt1");
    EXPECT_EQ(gdi_param_lookup(d, "MODE", v), 1);
    EXPECT_EQ(v, "fast");
    EXPECT_EQ(gdi_param_lookup(d, "CLOCK", v), 0);
    config().system_dir = "/opt/kestrel/";
    std::string path;
    // The path has 13 characters; the count returned is 14 because it includes the terminating
    // zero.
    EXPECT_EQ(system_path_copy(path), 14);
    EXPECT_EQ(path, "/opt/kestrel/");
}

}  // namespace
}  // namespace ksx::test
