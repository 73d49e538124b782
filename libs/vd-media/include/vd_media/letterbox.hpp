#pragma once
// Where the remote picture lies in the window that shows it. The presenter
// draws it there and the window maps pointer positions into it, so both take
// it from this one function: a pixel of difference between them puts the
// pointer off by one on the host.

namespace vd_media {

// In pixels of the area, from its top left.
struct Letterbox {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    friend bool operator==(const Letterbox&, const Letterbox&) = default;
};

// The picture (fw × fh) fitted into the area (cw × ch) keeping its shape,
// centred, the bars rounded down on the left and top. An enlargement that
// would add at most 8 pixels on the longer side is not made: a picture that
// nearly fits is shown pixel for pixel. Without a picture or an area the
// whole area (none for a negative size).
Letterbox letterbox(double fw, double fh, double cw, double ch);

}  // namespace vd_media
