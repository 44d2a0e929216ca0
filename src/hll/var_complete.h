// Completion of the expression argument of the Var commands (the
// completion key while " <var> " is being typed): after "." or "->" the
// members of the base expression's structure, after "=" the enumerators of
// the left-hand side's enumeration, else the members of "this" (C++) and
// the program's variables that begin with the typed name; an empty
// argument offers the expression history, newest first.
#pragma once
#include <string>
#include <vector>

namespace ksx {

struct hll_state;
struct parse_element;
struct symdb_type;

// The state the completion works on (set while a Var command's arguments
// are parsed).
void var_complete_bind(hll_state& h);
void var_complete_reset();

// The completion callback of the " <var> " element: `typed` is the text
// from the element's start to the cursor; the choices replace the part the
// analysis finds (the completion's start is moved to it).
void var_expression_complete(const parse_element* element, const char* typed);

// What var_expression_complete finds in a typed text: the offset of the
// part the choices replace and the choices, in order.
struct var_completion {
    int replace = 0;
    std::vector<std::string> choices;
};
var_completion var_complete_text(hll_state& h, const std::string& typed);

// The members of a struct or union type (incomplete ones completed first)
// whose names begin with the prefix, then those of its base classes.
void var_member_names(hll_state& h, symdb_type* type, const std::string& prefix, std::vector<std::string>& out);

}  // namespace ksx
