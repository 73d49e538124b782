/*
 * Writes input events, where the held kind decides the "t" tag and a button becomes a bare number,
 * and reads cursor shapes.
 */
#include "vd_proto/input.hpp"

namespace vd_proto::input {

void json_write(vd_base::json::Writer& w, const MouseButton& button) { w.integer(button.wire()); }

std::string InputEvent::to_json() const { return vd_base::json::to_text(kind); }

vd_base::json::Result<CursorShape> CursorShape::from_json(std::string_view text) {
    return vd_base::json::from_text<CursorShape>(text);
}

}  // namespace vd_proto::input
