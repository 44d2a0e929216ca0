/*
 * Counts nested guarded commands in one plain counter that follows the lifetimes of nest_scope
 * objects.
 */
#include "core/nesting.h"

namespace ksx {
namespace {
int g_nesting_depth = 0;
}

int nest_depth() { return g_nesting_depth; }
nest_scope::nest_scope() { ++g_nesting_depth; }
nest_scope::~nest_scope() { --g_nesting_depth; }
void nest_reset() { g_nesting_depth = 0; }

}  // namespace ksx
