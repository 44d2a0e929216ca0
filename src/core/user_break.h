// The break check of the steps and waits that only the user can end.
#pragma once

namespace ksx {

// The break check of a step or wait that only the user can end (stepping
// until a value changes): once the user is gone (every line of a batch
// run's input has been read) it ends as at a user break. Quiet.
int check_user_break_unending();

}  // namespace ksx
