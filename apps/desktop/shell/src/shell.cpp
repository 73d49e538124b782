/*
 * Words the errors sent back to the page when a command is unknown or its arguments are missing or
 * of the wrong kind; an unknown `foo` gives `command foo not found`.
 */
#include "vd_launcher/shell.hpp"

#include <fmt/format.h>

namespace vd_launcher::shell {

std::string missing_argument(std::string_view command, std::string_view argument) {
    return fmt::format("invalid arguments for command {}: missing required argument {}", command, argument);
}

std::string wrong_argument(std::string_view command, std::string_view argument, std::string_view expected) {
    return fmt::format("invalid arguments for command {}: argument {} must be {}", command, argument, expected);
}

std::string unknown_command(std::string_view command) { return fmt::format("command {} not found", command); }

}  // namespace vd_launcher::shell
