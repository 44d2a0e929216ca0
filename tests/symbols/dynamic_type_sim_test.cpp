// The dynamic type of an object read from target memory on the
// simulator: a discriminator rule (mask 0xFF, value 0x100, "T?1") reads
// the object's first word through the debugger's memory access layer and
// picks T5 for 0x105, in the target's byte order.
#include <gtest/gtest.h>

#include <cstring>

#include "app/debugger_install.h"
#include "debug/debug_fixture.h"
#include "debug/debugger_start.h"
#include "debug/target_memory.h"
#include "sim/sim_backend.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"
#include "symbols/addinfo.h"
#include "symbols/symdb_build.h"
#include "symbols/type_complete.h"
#include "symbols_fixture.h"

namespace ksx::test {
namespace {

// Looks up the dynamic type of objects whose bytes lie in a simulated target's memory. The fixture
// starts the debugger on the simulator, sends it a mode request and then publishes the debugger in
// this pointer, because the symbol store's services are plain functions without a debugger
// argument. The test writes words with link requests, and the lookup reads them back through those
// services. The pointer is set only from the end of SetUp to the start of TearDown.
debugger_state* target_debugger = nullptr;

// All or nothing: a read that does not finish counts as 0 bytes, even if some of them arrived.
uint32_t read_through_debugger(uint32_t offset, uint32_t access_class, uint8_t* out, uint32_t length) {
    address_value a{};
    a.offset = offset;
    a.mode = access_class;
    return mem_read(*target_debugger, a, length, 0, out) == link_result_done ? length : 0;
}
int debugger_byte_order(uint32_t) { return target_byte_order(*target_debugger); }

struct dynamic_type_sim : debug_test {
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();

    void SetUp() override {
        debug_test::SetUp();
        sim_services_reset();
        sim_install_model_services(simul_sim_services(*target));
        sim_engine_reset();
        sim_backend_reset();
        debugger_backends_install(d);
        interface_line_parse(d, "SIM");
        debugger_startup(d);
        link_request& mode = link_request_alloc(d);
        link_set_request_code(mode, link_code_system_mode);
        link_set_mode_code(mode, 8);
        emu_request(d, mode, request_length(46), 46);
        // A failure here leaves SetUp early with target_debugger still null. GoogleTest then skips
        // the test body but still runs TearDown.
        ASSERT_EQ(link_request_finish(d, mode), 1);
        d.target.system_state = system_state_up;
        target_debugger = &d;
    }
    void TearDown() override {
        target_debugger = nullptr;
        sim_services_reset();
        debug_test::TearDown();
    }
    // The value is laid out big-endian, so 0x105 becomes the bytes 00 00 01 05. The 4 in 144 + 4
    // counts these data bytes. A failed request ends only this helper, not the test that called
    // it.
    void write_word(uint32_t address, uint32_t value) {
        link_request& w = link_request_alloc(d);
        link_set_request_code(w, link_code_write_memory);
        link_set_param(w, 1, address);
        link_set_param(w, 2, class_d);
        link_set_param(w, 3, 4);
        link_set_param(w, 4, 4);
        link_set_param(w, 5, 0);
        put_u32be(link_data(w), value);
        emu_request(d, w, request_length(144 + 4, 36), 36);
        ASSERT_EQ(link_request_finish(d, w), 1);
    }
};

TEST_F(dynamic_type_sim, DiscriminatorRuleReadsTargetMemory) {
    auto st = make_symdb();
    st->services.read_target = read_through_debugger;
    st->services.target_byte_order = debugger_byte_order;
    symdb_new_program(*st);
    // The three structures share one member list and one size, so only the name can tell T5 from
    // T6 in the results.
    auto add = [&](const char* name, symdb_member* m, int count) {
        symdb_type h{};
        h.code = symt_struct;
        h.size = 8;
        h.flags = symtf_named;
        h.base = m;
        h.count = count;
        return symdb_add_type(*st, h, name, int(std::strlen(name)));
    };
    symdb_type word{};
    word.code = 8;
    word.size = 4;
    word.flags = symtf_named;
    symdb_type* u32 = symdb_add_type(*st, word, "unsigned", 8);
    auto* m = static_cast<symdb_member*>(symdb_alloc(*st, 2 * sizeof(symdb_member)));
    std::memset(m, 0, 2 * sizeof(symdb_member));
    m[0].name = "tag";
    m[0].name_length = 3;
    m[0].type = u32;
    m[1].name = "rest";
    m[1].name_length = 4;
    m[1].type = u32;
    m[1].bit_offset = 32;
    symdb_type* tagged = add("tagged", m, 2);
    symdb_type* t5 = add("T5", m, 2);
    symdb_type* t6 = add("T6", m, 2);
    symdb_finish_load(*st);
    addinfo_entry* rule = addinfo_add(*st, addinfo_type | addinfo_discriminator, "tagged", nullptr);
    rule->mask = 0xFF;
    rule->parameter = 0x100;
    addinfo_set_texts(*rule, "T?1", nullptr);

    write_word(0x2000, 0x105);
    write_word(0x2010, 0x106);
    // The lookup takes the address by pointer and may move it, so it is set again before each
    // call.
    uint32_t at = 0x2000;
    EXPECT_EQ(find_dynamic_type(*st, tagged, &at, class_d), t5);
    at = 0x2010;
    EXPECT_EQ(find_dynamic_type(*st, tagged, &at, class_d), t6);
    // 0x205 has the same low byte as 0x105 but differs above the mask, so no type is found
    // although T5 exists.
    write_word(0x2020, 0x205);
    at = 0x2020;
    EXPECT_EQ(find_dynamic_type(*st, tagged, &at, class_d), nullptr);
}

}  // namespace
}  // namespace ksx::test
