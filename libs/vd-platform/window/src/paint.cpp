#include "canvas.hpp"
#include "state.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>

namespace vd_platform::win {

namespace {

struct LayoutDeleter {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

void apply_font(PangoLayout* layout, const Font& font) {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.family.c_str());
    pango_font_description_set_weight(desc, static_cast<PangoWeight>(std::clamp(font.weight, 100, 1000)));
    pango_font_description_set_absolute_size(desc, static_cast<double>(std::max(font.height, 1)) * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
}

void set_text(PangoLayout* layout, std::string_view utf8, unsigned format) {
    // A text that is not UTF-8 is shown as far as it is valid, never as garbage.
    const char* end = nullptr;
    if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), &end)) {
        utf8 = utf8.substr(0, static_cast<std::size_t>(end - utf8.data()));
    }
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    if (format & DT_SINGLELINE) pango_layout_set_single_paragraph_mode(layout, TRUE);
}

void fill_rect_on(cairo_t* cr, Rect rect, Rgb c) {
    if (!cr || rect.empty()) return;
    cairo_save(cr);
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
    cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
    cairo_fill(cr);
    cairo_restore(cr);
}

void draw_text_on(cairo_t* cr, std::string_view utf8, Rect rect, const Font& font, Rgb colour, unsigned format) {
    if (!cr || rect.empty() || utf8.empty()) return;
    cairo_save(cr);
    cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
    cairo_clip(cr);
    LayoutPtr layout{pango_cairo_create_layout(cr)};
    apply_font(layout.get(), font);
    set_text(layout.get(), utf8, format);

    bool wrap = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);
    bool ellipsis = format & DT_END_ELLIPSIS;
    // Pango wraps whenever it has a width, so it gets one only when the text
    // is to wrap or to end in an ellipsis; otherwise the text is placed by hand.
    bool sized = wrap || ellipsis;
    PangoAlignment align = (format & DT_CENTER) ? PANGO_ALIGN_CENTER : (format & DT_RIGHT) ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
    pango_layout_set_alignment(layout.get(), align);
    if (sized) pango_layout_set_width(layout.get(), rect.width() * PANGO_SCALE);
    if (wrap) pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    if (ellipsis) {
        pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
        if (wrap) pango_layout_set_height(layout.get(), rect.height() * PANGO_SCALE);
    }

    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    double x = rect.left;
    if (!sized) {
        if (format & DT_CENTER) x = rect.left + (rect.width() - logical.width) / 2.0;
        else if (format & DT_RIGHT) x = rect.right - logical.width;
        x -= logical.x;
    }
    double y = rect.top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER) y = rect.top + (rect.height() - logical.height) / 2.0;
        else if (format & DT_BOTTOM) y = rect.bottom - logical.height;
    }
    cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

}  // namespace

TextExtent measure_text(std::string_view utf8, const Font& font, int wrap_width) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    LayoutPtr layout{pango_cairo_create_layout(cr)};
    apply_font(layout.get(), font);
    set_text(layout.get(), utf8, wrap_width > 0 ? DT_WORDBREAK : 0);
    if (wrap_width > 0) {
        pango_layout_set_width(layout.get(), wrap_width * PANGO_SCALE);
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    layout.reset();
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return TextExtent{logical.width, logical.height};
}

std::string matched_face(std::string_view family) {
    std::string name{family};
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string chosen;
    if (match) {
        FcChar8* face = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &face) == FcResultMatch && face) {
            chosen = reinterpret_cast<const char*>(face);
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return chosen;
}

Path& Path::move_to(double x, double y) {
    ops_.push_back({Op::Kind::Move, x, y});
    return *this;
}
Path& Path::line_to(double x, double y) {
    ops_.push_back({Op::Kind::Line, x, y});
    return *this;
}
Path& Path::arc(double cx, double cy, double r, double from, double to) {
    ops_.push_back({Op::Kind::Arc, cx, cy, r, from, to});
    return *this;
}
Path& Path::close() {
    ops_.push_back({Op::Kind::Close});
    return *this;
}

namespace {

void trace(cairo_t* cr, const Path& path, Rgb colour, Rect clip) {
    cairo_rectangle(cr, clip.left, clip.top, clip.width(), clip.height());
    cairo_clip(cr);
    cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
    for (const auto& op : path.ops()) {
        switch (op.kind) {
            case Path::Op::Kind::Move: cairo_move_to(cr, op.a, op.b); break;
            case Path::Op::Kind::Line: cairo_line_to(cr, op.a, op.b); break;
            case Path::Op::Kind::Arc:
                cairo_new_sub_path(cr);
                cairo_arc(cr, op.a, op.b, op.c, op.d, op.e);
                break;
            case Path::Op::Kind::Close: cairo_close_path(cr); break;
        }
    }
}

}  // namespace

Canvas::Canvas() : impl_(std::make_unique<Impl>()) {}

Canvas::~Canvas() {
    if (impl_->cr) cairo_destroy(impl_->cr);
    if (impl_->surface) cairo_surface_destroy(impl_->surface);
}

bool Canvas::ok() const { return impl_->cr != nullptr; }

void Canvas::fill_rect(Rect rect, Rgb colour) { fill_rect_on(impl_->cr, rect, colour); }

void Canvas::draw_text(std::string_view utf8, Rect rect, const Font& font, Rgb colour, unsigned format) {
    draw_text_on(impl_->cr, utf8, rect, font, colour, format);
}

void Canvas::stroke(const Path& path, Rgb colour, double width, Rect clip) {
    cairo_t* cr = impl_->cr;
    if (!cr || clip.empty()) return;
    cairo_save(cr);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    trace(cr, path, colour, clip);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void Canvas::fill(const Path& path, Rgb colour, Rect clip) {
    cairo_t* cr = impl_->cr;
    if (!cr || clip.empty()) return;
    cairo_save(cr);
    trace(cr, path, colour, clip);
    cairo_fill(cr);
    cairo_restore(cr);
}

Paint::Paint(Hwnd hwnd) {
    auto* t = detail::ts_if_any();
    if (!t) return;
    window_ = t->find(hwnd);
    if (!window_) return;
    auto& w = *window_;
    client_ = Rect{0, 0, w.rect.width(), w.rect.height()};
    area_ = w.paint_area.empty() ? client_ : w.paint_area;
    w.paint_area = {};
    w.invalid.reset();
    impl_->surface = t->native->begin_paint(w);
    impl_->cr = cairo_create(impl_->surface);
}

Paint::~Paint() {
    if (!impl_->cr) return;
    cairo_destroy(impl_->cr);
    impl_->cr = nullptr;
    auto* t = detail::ts_if_any();
    if (t) {
        // The native side shows the area and releases the surface.
        t->native->end_paint(*window_, impl_->surface, area_);
        impl_->surface = nullptr;
    }
}

Rect Paint::client() const { return client_; }
Rect Paint::area() const { return area_; }

ImageCanvas::ImageCanvas(int width, int height) : width_(std::max(width, 1)), height_(std::max(height, 1)) {
    impl_->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
    impl_->cr = cairo_create(impl_->surface);
}

ImageCanvas::~ImageCanvas() = default;

std::vector<std::uint32_t> ImageCanvas::argb() const {
    std::vector<std::uint32_t> out;
    out.reserve(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    cairo_surface_flush(impl_->surface);
    const auto* data = cairo_image_surface_get_data(impl_->surface);
    const int stride = cairo_image_surface_get_stride(impl_->surface);
    for (int y = 0; y < height_; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width_; ++x) {
            // cairo keeps premultiplied alpha.
            std::uint32_t p = row[x];
            const std::uint32_t a = p >> 24;
            if (a != 0 && a != 255) {
                auto un = [&](std::uint32_t c) { return std::min<std::uint32_t>(255, c * 255 / a); };
                p = (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
            }
            out.push_back(p);
        }
    }
    return out;
}

bool set_window_font(Hwnd hwnd, const Font& font) {
    auto* t = detail::ts_if_any();
    auto* w = t ? t->get(hwnd) : nullptr;
    if (!w) return false;
    w->font = font;
    detail::invalidate(*w, Rect{0, 0, w->rect.width(), w->rect.height()});
    return true;
}

}  // namespace vd_platform::win

