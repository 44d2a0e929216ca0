// The program's build number: shown by the VERSION panel and answered by
// the VERSION.BUILD() function.
#pragma once
#include <cstdint>

namespace ksx {

constexpr int32_t kestrel_build_number = 4943;

}  // namespace ksx
