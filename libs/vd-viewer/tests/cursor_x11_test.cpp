// The host cursor on a real X server: the cursor a shape becomes is what the
// server shows over the window, read back with XFixes.

#include "vd_viewer/win/cursor.hpp"

#include "png.hpp"
#include "xserver.hpp"

#include <vd_platform/win/window.hpp>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
// X.h names a query class CursorShape; the record of that name is meant here.
#undef CursorShape

#include <thread>

namespace {

using namespace vd_viewer::win::cursor;
using namespace vd_platform::win;
using namespace std::chrono_literals;

struct Shown {
    int width = 0, height = 0, hot_x = 0, hot_y = 0;
    std::uint32_t centre = 0;
};

TEST(X11HostCursor, the_shape_shows_over_the_window_at_the_pictures_scale) {
    auto x = vd_test::XServer::start(false);
    std::thread{[&] {
        HostCursor host;
        // The host's 32-point cursor on a 1920-wide screen, its picture drawn 960 wide.
        host.set_shape(CursorShape{vd_viewer_test::solid_png_base64(32, 32, vd_viewer_test::Rgba{255, 0, 0, 128}), 32, 32, 5, 7, 1920});
        double scale = scale_for(*host.shape(), 960);
        auto top = create_window(WindowSpec{{}, "session", "vd-test", Rect{0, 0, 300, 200}, false, 0,
                                            [&](Hwnd h, std::uint32_t m, WParam w, LParam l) -> LResult {
                                                if (m == WM_SETCURSOR) {
                                                    set_cursor(host.at(scale).value_or(arrow_cursor()));
                                                    return 1;
                                                }
                                                return def_window_proc(h, m, w, l);
                                            }});
        ASSERT_TRUE(top.has_value());
        show_window(*top, Show::Show);

        auto shown = [&](int width) -> std::optional<Shown> {
            auto deadline = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < deadline) {
                Msg m;
                while (peek_message(m)) dispatch_message(m);
                if (XFixesCursorImage* img = XFixesGetCursorImage(x->connection())) {
                    Shown s{img->width, img->height, img->xhot, img->yhot,
                            static_cast<std::uint32_t>(img->pixels[img->width * (img->height / 2) + img->width / 2])};
                    XFree(img);
                    if (s.width == width) return s;
                }
                std::this_thread::sleep_for(5ms);
            }
            return std::nullopt;
        };
        auto xid = std::to_string(native_window(*top));
        ASSERT_TRUE(x->xdotool({"mousemove", "--window", xid, "50", "50"}));
        auto half = shown(16);
        ASSERT_TRUE(half.has_value());
        EXPECT_EQ(half->height, 16);
        EXPECT_EQ(half->hot_x, 3);  // 2.5 and 3.5 round away from zero
        EXPECT_EQ(half->hot_y, 4);
        EXPECT_EQ(half->centre, 0x80800000u);  // premultiplied, as the server wants it

        // The picture grows to twice the host's width: the cursor is built again.
        scale = scale_for(*host.shape(), 3840);
        host.drop();
        ASSERT_TRUE(x->xdotool({"mousemove", "--window", xid, "60", "60"}));
        auto doubled = shown(64);
        ASSERT_TRUE(doubled.has_value());
        EXPECT_EQ(doubled->hot_x, 10);
        EXPECT_EQ(doubled->hot_y, 14);
        destroy_window(*top);
    }}.join();
}

}  // namespace
