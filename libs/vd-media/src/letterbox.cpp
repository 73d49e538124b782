#include "vd_media/letterbox.hpp"

#include <algorithm>
#include <cmath>

namespace vd_media {

Letterbox letterbox(double fw, double fh, double cw, double ch) {
    if (!(fw > 0) || !(fh > 0) || !(cw > 0) || !(ch > 0)) return {0, 0, std::max(cw, 0.0), std::max(ch, 0.0)};
    double m = std::min(cw / fw, ch / fh);
    // Not worth the blur.
    if (m > 1 && (m - 1) * std::max(fw, fh) <= 8) m = 1;
    // The side that fills the area can come out a hair larger (1920 × 248/1920
    // is 248.00000000000003): it is the area's then, not a bar of -1 pixel.
    const double w = std::min(fw * m, cw);
    const double h = std::min(fh * m, ch);
    return {std::floor((cw - w) * 0.5), std::floor((ch - h) * 0.5), w, h};
}

}  // namespace vd_media
