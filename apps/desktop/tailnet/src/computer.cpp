/*
 * Writes the list as JSON text through its `json_record` description.
 */
#include "vd_launcher/computers/computer.hpp"

namespace VornDesktop::computers {

std::string ComputerList::to_json() const { return vd_base::json::to_text(*this); }

}  // namespace VornDesktop::computers
