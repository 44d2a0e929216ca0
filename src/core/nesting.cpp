#include "core/nesting.h"

namespace ksx {
namespace {
int g_depth = 0;
}

int nest_depth() { return g_depth; }
nest_scope::nest_scope() { ++g_depth; }
nest_scope::~nest_scope() { --g_depth; }
void nest_reset() { g_depth = 0; }

}  // namespace ksx
