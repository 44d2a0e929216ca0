/*
 * Runs the syntax check and then the evaluation of one piece in run mode, turning a command_abort
 * into false.
 */
#include "expr/program_text.h"

#include "cli/interp.h"
#include "core/recovery.h"
#include "expr/evaluator.h"
#include "expr/expr_result.h"

namespace ksx {

bool expr_evaluate_program_text(const std::string& piece) {
    expr_result& r = par_result();
    // Declared outside the try block, so the saved mode returns after an abort too.
    struct run_mode {
        int saved = interp().execute_mode;
        run_mode() { interp().execute_mode = exec_run; }
        ~run_mode() { interp().execute_mode = saved; }
    } mode;
    try {
        par_syntax_check(piece.c_str(), sw_soft);
        if (r.type != tm_error) par_interpret(piece.c_str(), sw_soft);
    } catch (const command_abort&) {
        return false;
    }
    return true;
}

}  // namespace ksx
