// The break check of the steps and waits that only the user can end.
#pragma once

namespace ksx {

// The break check of a step or wait that only the user can end (stepping
// until a value changes, waiting for a condition): once the user is gone
// (the input of a batch run has ended) it ends as at a user break. Quiet.
int check_user_break_unending();

}  // namespace ksx
