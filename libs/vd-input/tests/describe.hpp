#pragma once
// Events in a short readable form for the tables: "kd KeyA", "ku KeyA", "mm".

#include <vd_proto/input.hpp>

#include <string>
#include <vector>

namespace vd_input_test {

inline std::string describe(const vd_proto::input::InputEvent& e) {
    using E = vd_proto::input::InputEvent;
    if (auto* d = std::get_if<E::KeyDown>(&e.kind)) return "kd " + d->code;
    if (auto* u = std::get_if<E::KeyUp>(&e.kind)) return "ku " + u->code;
    if (std::holds_alternative<E::MouseMove>(e.kind)) return "mm";
    return e.to_json();
}

inline std::vector<std::string> describe(const std::vector<vd_proto::input::InputEvent>& events) {
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(describe(e));
    return out;
}

}  // namespace vd_input_test
