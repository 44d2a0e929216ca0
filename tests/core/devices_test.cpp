/*
 * Checks how registered devices get distinct names and prefix table rows, which one becomes the
 * default, how their hooks are walked and how the module bus changes owner. The fixture only fills
 * in records; each test registers the ones it needs, and that order decides the running digits,
 * the table rows and the order of hook calls. The naming tests run device_registry_setup once all
 * their devices are registered, then compare names and rows.
 */
#include <cstring>

#include "core_fixture.h"

namespace ksx::test {
namespace {

struct registry_test : core_test {
    device_record os{}, b1{}, qsl{}, b2{}, b3{}, noprefix{};
    static void prefix(const cmd_call&) {}
    void SetUp() override {
        core_test::SetUp();
        device_record_init(os, {"::", "::", ":", "", "", "   ::    ", "_logo", "t", 0, 0, 0, 0});
        device_record_init(b1, {"B::", "B::", "emu:", "B", "B", "    B    ", "", "t", 0x1000, 0, 0, 0});
        device_record_init(qsl, {"QSL::", "QSL::", "qsl:", "QSL", "QSL", "   QSL   ", "", "t", 0x1000, 0, 0, 3});
        // The copies carry b1's names, so they collide with it once registered. The loop below
        // leaves out noprefix, which gets no prefix hook there.
        b2 = b1;
        b3 = b1;
        noprefix = b1;
        for (device_record* d : {&os, &b1, &qsl, &b2, &b3}) d->on_prefix = prefix;
    }
};

TEST_F(registry_test, CollidingNamesGetARunningDigit) {
    for (device_record* d : {&os, &b1, &qsl, &b2, &b3}) device_register(d);
    device_registry_setup();
    EXPECT_STREQ(b1.prompt, "B::");
    EXPECT_STREQ(b2.prompt, "B2::");
    EXPECT_STREQ(b2.short_name, "B2");
    EXPECT_STREQ(b2.name, "B2");
    EXPECT_STREQ(b2.softkey_label, "    B2   ");
    EXPECT_STREQ(b2.long_prompt, "B::");
    // The digit runs on for the whole registry.
    EXPECT_STREQ(b3.prompt, "B3::");
    // Row 0 is a leading record of kind ck_device; devices follow in registration order from row
    // 1, so five devices put the end mark in row 6.
    const command_record* t = devreg().prefix_table;
    EXPECT_EQ(t[0].kind(), ck_device);
    EXPECT_STREQ(t[1].softkey, "   ::    ");
    EXPECT_STREQ(t[2].abbrev, "B");
    EXPECT_STREQ(t[3].abbrev, "QSL");
    EXPECT_STREQ(t[4].abbrev, "B2");
    EXPECT_STREQ(t[4].help, "emu:");
    EXPECT_STREQ(t[5].abbrev, "B3");
    EXPECT_TRUE(t[6].at_end());
}

// The skipped device keeps its colliding name, uses up no digit (b2 still gets 2) and has no row:
// three devices end the table at row 4.
TEST_F(registry_test, DeviceWithoutPrefixHookIsSkipped) {
    noprefix.on_prefix = nullptr;
    for (device_record* d : {&os, &b1, &noprefix, &b2}) device_register(d);
    device_registry_setup();
    EXPECT_STREQ(noprefix.prompt, "B::");
    EXPECT_STREQ(b2.prompt, "B2::");
    EXPECT_STREQ(devreg().prefix_table[3].abbrev, "B2");
    EXPECT_TRUE(devreg().prefix_table[4].at_end());
}

TEST_F(registry_test, DefaultDeviceByPreference) {
    device_register(&os);
    EXPECT_EQ(device_choose_default(), &os);
    device_register(&qsl);
    EXPECT_EQ(device_choose_default(), &qsl);
    device_register(&b1);
    EXPECT_EQ(device_choose_default(), &b1);
    // Both copies differ from b1 only in short_name: E displaces B, ES does not.
    device_record emu = b1;
    std::strcpy(emu.short_name, "E");
    device_record es = b1;
    std::strcpy(es.short_name, "ES");
    device_register(&es);
    EXPECT_EQ(device_choose_default(), &b1);
    device_register(&emu);
    EXPECT_EQ(device_choose_default(), &emu);
}

TEST_F(registry_test, HookWalksInRegistryOrder) {
    static std::string order;
    order.clear();
    os.on_start = [] { order += "o"; };
    b1.on_start = [] { order += "b"; };
    qsl.on_start = [] { order += "q"; };
    b1.on_event = [](int32_t c) { order += "B" + std::to_string(c); return 0; };
    qsl.on_event = [](int32_t c) { order += "Q" + std::to_string(c); return 1; };
    b2.on_event = [](int32_t) { order += "X"; return 1; };
    for (device_record* d : {&os, &b1, &qsl, &b2}) device_register(d);
    devices_start();
    EXPECT_EQ(order, "obq");
    EXPECT_EQ(device_current(), &b1);
    order.clear();
    EXPECT_EQ(devices_offer_event(7), 1);
    EXPECT_EQ(order, "B7Q7");  // stops at the first device that takes it
    order.clear();
    // Unlike the offer, the broadcast ignores return values: qsl answers 1 and b2 still hears the
    // event.
    devices_broadcast_event(-2);
    EXPECT_EQ(order, "B-2Q-2X");
    const char* titles[16];
    EXPECT_EQ(devices_collect_titles(titles), 4);
}

TEST_F(registry_test, ModuleBusOwnership) {
    static std::vector<int> calls;
    calls.clear();
    // Returning the address of calls gives the owner a recognisable result, which
    // module_bus_release must hand back.
    auto owner = [](int code) -> void* {
        calls.push_back(code);
        return &calls;
    };
    EXPECT_EQ(module_bus_release(), nullptr);
    EXPECT_STREQ(devreg().bus_label, " ZEMBAL  ");
    module_bus_take(owner, 5, "COUNTER");
    EXPECT_STREQ(devreg().bus_label, "COUNTER");
    module_bus_owner_notify(2);
    module_bus_take(owner, 6, "OTHER");  // the old owner hears 0 first
    EXPECT_EQ(calls, (std::vector<int>{2, 0}));
    EXPECT_EQ(module_bus_release(), &calls);
    EXPECT_STREQ(devreg().bus_label, " ZEMBAL  ");
    EXPECT_EQ(calls.back(), 0);
}

}  // namespace
}  // namespace ksx::test
