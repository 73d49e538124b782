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

}  // namespace

void fill_rect(cairo_t* cr, Rect rect, Rgb c) {
    if (!cr || rect.empty()) return;
    cairo_save(cr);
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
    cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
    cairo_fill(cr);
    cairo_restore(cr);
}

void draw_text(cairo_t* cr, std::string_view utf8, Rect rect, const Font& font, Rgb colour, unsigned format) {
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

struct Paint::Impl {
    std::shared_ptr<detail::WindowData> window;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    Rect client;
    Rect area;
};

Paint::Paint(Hwnd hwnd) : impl_(std::make_unique<Impl>()) {
    auto* t = detail::ts_if_any();
    if (!t) return;
    impl_->window = t->find(hwnd);
    if (!impl_->window) return;
    auto& w = *impl_->window;
    impl_->client = Rect{0, 0, w.rect.width(), w.rect.height()};
    impl_->area = w.paint_area.empty() ? impl_->client : w.paint_area;
    w.paint_area = {};
    w.invalid.reset();
    impl_->surface = t->native->begin_paint(w);
    impl_->cr = cairo_create(impl_->surface);
}

Paint::~Paint() {
    if (!impl_->cr) return;
    cairo_destroy(impl_->cr);
    auto* t = detail::ts_if_any();
    if (t) {
        t->native->end_paint(*impl_->window, impl_->surface, impl_->area);
    } else {
        cairo_surface_destroy(impl_->surface);
    }
}

bool Paint::ok() const { return impl_->cr != nullptr; }
cairo_t* Paint::cairo() const { return impl_->cr; }
Rect Paint::client() const { return impl_->client; }
Rect Paint::area() const { return impl_->area; }

void Paint::fill_rect(Rect rect, Rgb colour) { win::fill_rect(impl_->cr, rect, colour); }

void Paint::draw_text(std::string_view utf8, Rect rect, const Font& font, Rgb colour, unsigned format) {
    win::draw_text(impl_->cr, utf8, rect, font, colour, format);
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

