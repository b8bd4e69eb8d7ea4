// The program's name and version as its messages and reports show them.
#pragma once

#include <string_view>

namespace tallyweb {

inline constexpr std::string_view kProgramName = "tallyweb";
inline constexpr std::string_view kVersion = "1.2";

}  // namespace tallyweb
