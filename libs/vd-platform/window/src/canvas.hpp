#pragma once
// What a canvas draws with, for the layer's own controls.

#include "vd_platform/win/paint.hpp"

#include <cairo.h>

namespace vd_platform::win {

struct Canvas::Impl {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
};

namespace detail {
inline cairo_t* cairo_of(Canvas::Impl& impl) { return impl.cr; }
}  // namespace detail

}  // namespace vd_platform::win
