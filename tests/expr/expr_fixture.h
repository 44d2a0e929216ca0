// Set-up of the expression tests: the core with the OS device and the
// debugger registered and the interpreter installed, and helpers that run
// one pass over a text in the command buffer and report the outcome (the
// result, or the error key and its offset in the text).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "cli/interp.h"
#include "core/core_fixture.h"
#include "core/message.h"
#include "core/recovery.h"
#include "debug/debugger_device.h"
#include "expr/address.h"
#include "expr/evaluator.h"
#include "expr/functions.h"
#include "expr/par_expect.h"
#include "expr/par_scanner.h"
#include "expr/parser_state.h"
#include "hostcmd/os_device.h"
#include "support/message_texts.h"

namespace ksx::test {

struct outcome {
    bool ok = false;
    uint32_t type = 0;    // type mask (f_types after a syntax check)
    std::string key;      // the raised key when not ok
    int pos = -1;         // its offset in the text (-1 when none)
    expr_result r;        // the result record as the pass left it
    bool quiet = false;   // ended quietly (preview)

    int64_t i() const { return r.value.i; }
    std::string s() const { return std::string(r.value.s, r.length ? r.length - 1 : 0); }
};

struct expr_test : core_test {
    void SetUp() override {
        core_test::SetUp();
        testing_support::load_message_texts();
        device_register(os_device());
        device_register(debugger_device());
        device_registry_setup();
        install_command_language();
        cmd_interpreter_init();
        cmd_radix_mode() = radix_decimal;
    }
    // One pass over the text, placed at the start of the command buffer.
    static outcome pass(const std::string& text, uint32_t switches = 0, bool check = false,
                        int mode = exec_run) {
        interp_state& ip = interp();
        std::memset(ip.buffer, 0, sizeof ip.buffer);
        std::memcpy(ip.buffer, text.data(), std::min(text.size(), sizeof ip.buffer - 1));
        ip.scan = 0;
        ip.execute_mode = mode;
        ip.by_program = run_typed;
        ip.last_error_key.clear();
        ip.last_error_pos = -1;
        ip.quiet_unwind = false;
        msg_state().last_key.clear();
        outcome o;
        try {
            o.type = check ? par_syntax_check(ip.buffer, switches) : par_interpret(ip.buffer, switches);
            o.ok = o.type != tm_error;
        } catch (const command_abort&) {
            o.ok = false;
            o.quiet = ip.quiet_unwind && msg_state().last_key.empty();
        }
        o.r = par_result();
        if (!o.ok) {
            o.key = o.quiet ? "" : (o.r.type == tm_error ? o.r.value.error.search_item : msg_state().last_key);
            if (o.r.type == tm_error && o.r.value.error.p_position)
                o.pos = int(o.r.value.error.p_position - ip.buffer);
        }
        return o;
    }
    static outcome run(const std::string& text, uint32_t switches = 0) { return pass(text, switches); }
    static outcome check(const std::string& text, uint32_t switches = 0) { return pass(text, switches, true); }
    // The message key of a parser error number: "##PAR_" and three digits.
    static std::string par_key(int n) {
        char k[16];
        std::snprintf(k, sizeof k, "##PAR_%03d", n);
        return k;
    }
};

}  // namespace ksx::test
