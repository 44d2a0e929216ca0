// libFuzzer target of the expression scanner and evaluator: the input is
// one line of expression text, scanned and evaluated in one pass as an
// argument of a typed command would be, and then checked for syntax alone.
// Errors end the pass with a message key; nothing else may escape.
#include <cstddef>
#include <cstdint>
#include <string>

#include "expr/expr_fixture.h"
#include "fuzz/fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ksx::test::fuzz_with<ksx::test::expr_test>([&](ksx::test::expr_test&) {
        (void)ksx::test::expr_test::run(text);
        (void)ksx::test::expr_test::check(text);
    });
    return 0;
}
