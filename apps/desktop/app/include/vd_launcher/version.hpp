/*
 * Holds the version text shown in the launcher's title and update answers.
 */
#pragma once

namespace VornDesktop {

inline constexpr const char* version = "0.6.27";
inline constexpr int build = 27;

}  // namespace VornDesktop
