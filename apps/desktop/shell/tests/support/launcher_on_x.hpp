#pragma once
// What the launcher's tests on a private X server share: finding a shown
// window by its class (GTK also gives the class to a hidden leader window),
// and keeping a screenshot for a person to look at.

#include "xserver.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace launcher_test {

inline std::uint64_t find_shown(Display* dpy, ::Window from, const char* wanted) {
    XClassHint hint{};
    if (XGetClassHint(dpy, from, &hint)) {
        const bool match = hint.res_class && std::string{hint.res_class} == wanted;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        XWindowAttributes a{};
        if (match && XGetWindowAttributes(dpy, from, &a) && a.map_state == IsViewable) return from;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::uint64_t found = 0;
    if (XQueryTree(dpy, from, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) found = find_shown(dpy, children[i], wanted);
        if (children) XFree(children);
    }
    return found;
}

// A binary PPM in the test's working folder.
inline void save_ppm(const vd_test::XServer::Shot& shot, const std::string& path) {
    std::ofstream out{path, std::ios::binary};
    out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
    for (auto p : shot.pixels) {
        const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
        out.write(rgb, 3);
    }
}

}  // namespace launcher_test
