#include "vd_media_win/present.hpp"

#include <vd_media/letterbox.hpp>

#include <vd_base/log.hpp>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gl_context.hpp"

namespace vd_media_win::present {

namespace {

constexpr std::string_view target = "vd_media_win::present";
// A frame that is late only holds the next one this long.
constexpr GLuint64 fence_wait_ns = 100'000'000;

constexpr const char* vertex_source = R"(#version 330 core
out vec2 uv;
void main() {
    vec2 p = vec2((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? 1.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
    uv = vec2((p.x + 1.0) * 0.5, (1.0 - p.y) * 0.5);
}
)";

constexpr const char* pixel_source = R"(#version 330 core
layout(std140) uniform Conv {
    vec4 range;
    vec4 coef;
};
uniform sampler2D ty;
uniform sampler2D tc;
uniform sampler2D tv;
uniform bool planar;
in vec2 uv;
out vec4 colour;
void main() {
    float y = (texture(ty, uv).r - range.x) * range.y;
    vec2 cbcr = planar ? vec2(texture(tc, uv).r, texture(tv, uv).r) : texture(tc, uv).rg;
    vec2 c = (cbcr - 128.0 / 255.0) * range.z;
    colour = vec4(clamp(y + coef.x * c.y, 0.0, 1.0),
                  clamp(y - coef.y * c.x - coef.z * c.y, 0.0, 1.0),
                  clamp(y + coef.w * c.x, 0.0, 1.0),
                  1.0);
}
)";

std::string gl_error_text(GLenum e) {
    switch (e) {
        case GL_INVALID_ENUM: return "GL error 0x0500 (invalid enum)";
        case GL_INVALID_VALUE: return "GL error 0x0501 (invalid value)";
        case GL_INVALID_OPERATION: return "GL error 0x0502 (invalid operation)";
        case GL_OUT_OF_MEMORY: return "GL error 0x0505 (out of memory)";
        default: return fmt::format("GL error 0x{:04X}", e);
    }
}

std::expected<void, std::string> check_gl(std::string_view step) {
    const GLenum e = glGetError();
    if (e == GL_NO_ERROR) return {};
    while (glGetError() != GL_NO_ERROR) {
    }
    return std::unexpected(fmt::format("{}: {}", step, gl_error_text(e)));
}

std::expected<GLuint, std::string> compile(GLenum stage, const char* source) {
    const GLuint shader = glCreateShader(stage);
    const char* name = stage == GL_VERTEX_SHADER ? "vertex" : "pixel";
    if (shader == 0) return std::unexpected(fmt::format("no {} shader", name));
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string messages(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, messages.data());
    messages.resize(std::strlen(messages.c_str()));
    glDeleteShader(shader);
    return std::unexpected(fmt::format("shader: the {} shader did not compile {}", name, messages));
}

// The plane textures, made for one picture size and layout: R8 luma with an
// RG8 chroma texture (NV12), or with one R8 texture per chroma plane.
struct Planes {
    GLuint luma = 0;
    GLuint chroma = 0;  // U and V, or U alone when planar
    GLuint v = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool planar = false;
};

// Where one picture's planes are, and their row pitches in bytes.
struct Source {
    const std::uint8_t* y = nullptr;
    std::ptrdiff_t y_pitch = 0;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;  // null: U and V interleaved in u
    std::ptrdiff_t chroma_pitch = 0;
};

std::expected<Source, std::string> source_of(const decode::DecodedPicture& picture) {
    const std::uint64_t luma = std::uint64_t{picture.width} * picture.height;
    if (const auto* cpu = std::get_if<decode::Cpu>(&picture.planes)) {
        if (cpu->bytes.size() < luma + luma / 2) return std::unexpected("short picture");
        const auto* b = cpu->bytes.data();
        return Source{b, picture.width, b + luma, nullptr, picture.width};
    }
    const auto& f = std::get<decode::Frame>(picture.planes).planes;
    const bool planar = f.v != nullptr;
    if (f.width < picture.width || f.height < picture.height || f.y_pitch < picture.width ||
        f.chroma_pitch < (planar ? picture.width / 2 : picture.width) || f.y == nullptr || f.u == nullptr) {
        return std::unexpected("short picture");
    }
    // An RG8 row is whole pairs of bytes.
    if (!planar && f.chroma_pitch % 2 != 0) return std::unexpected("odd chroma pitch");
    return Source{f.y, f.y_pitch, f.u, f.v, f.chroma_pitch};
}

GLuint plane_texture(GLenum internal, GLenum format, std::uint32_t w, std::uint32_t h) {
    GLuint t = 0;
    glGenTextures(1, &t);
    if (t == 0) return 0;
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0,
                 format, GL_UNSIGNED_BYTE, nullptr);
    return t;
}

void upload(GLuint texture, GLenum format, std::uint32_t w, std::uint32_t h, const std::uint8_t* bytes,
            std::ptrdiff_t row_pixels) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(row_pixels));
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), format,
                    GL_UNSIGNED_BYTE, bytes);
}

}  // namespace

Conversion conversion(bool full_range, bool bt601) {
    Conversion c{};
    c.range = full_range ? std::array<float, 4>{0.0f, 1.0f, 1.0f, 0.0f}
                         : std::array<float, 4>{16.0f / 255.0f, 255.0f / 219.0f, 255.0f / 224.0f, 0.0f};
    c.coef = bt601 ? std::array<float, 4>{1.402f, 0.344136f, 0.714136f, 1.772f}
                   : std::array<float, 4>{1.5748f, 0.1873f, 0.4681f, 1.8556f};
    return c;
}

void PendingPresents::add(std::int64_t present_id, std::int64_t arrival_us) {
    entries_.push_back({present_id, arrival_us});
    while (entries_.size() > capacity) entries_.pop_front();
}

void PendingPresents::settle(std::int64_t present_count, std::int64_t sync_us, PresentStats& stats) {
    while (!entries_.empty() && entries_.front().present_id <= present_count) {
        const Entry e = entries_.front();
        entries_.pop_front();
        if (e.present_id == present_count) {
            stats.glass_count += 1;
            stats.glass_sum_us += static_cast<double>(sync_us - e.arrival_us);
        }
    }
}

struct Presenter::Impl {
    decode::VideoDevice device;
    std::shared_ptr<PresentStats> stats;
    std::uint64_t window = 0;
    PendingPresents pending;
    std::optional<Planes> planes;
    GLuint program = 0;
    GLuint vertex_array = 0;
    GLuint sampler = 0;
    GLuint constants = 0;
    GLsync fence = nullptr;
    int sync_interval = 1;
    std::optional<std::pair<bool, bool>> colour;  // (full range, BT.601) last written

    gl::Context& gl() { return *device.gl; }

    GLint planar_uniform = -1;

    void drop_planes() {
        if (!planes) return;
        const GLuint textures[] = {planes->luma, planes->chroma, planes->v};
        glDeleteTextures(3, textures);
        planes.reset();
    }

    ~Impl() {
        if (!device.gl) return;
        drop_planes();
        if (fence != nullptr) glDeleteSync(fence);
        if (constants != 0) glDeleteBuffers(1, &constants);
        if (sampler != 0) glDeleteSamplers(1, &sampler);
        if (vertex_array != 0) glDeleteVertexArrays(1, &vertex_array);
        if (program != 0) glDeleteProgram(program);
    }
};

Presenter::Presenter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Presenter::Presenter(Presenter&&) noexcept = default;
Presenter& Presenter::operator=(Presenter&&) noexcept = default;
Presenter::~Presenter() = default;

int Presenter::sync_interval() const { return impl_->sync_interval; }
bool Presenter::has_swap_times() const { return impl_->gl().has_swap_times(); }

std::expected<Presenter, std::string> Presenter::create(decode::VideoDevice device, WindowHandle window,
                                                        std::shared_ptr<PresentStats> stats) {
    if (!device.gl) return std::unexpected("window surface: the device has no OpenGL context");
    auto impl = std::make_unique<Impl>();
    impl->device = std::move(device);
    impl->stats = std::move(stats);
    impl->window = window.window;
    auto& gl = impl->gl();
    if (auto bound = gl.bind_window(window.window); !bound) return std::unexpected("window surface: " + bound.error());

    // Present, with any value, means present without waiting for the blank.
    impl->sync_interval = std::getenv("VD_NO_VSYNC") != nullptr ? 0 : 1;
    if (!gl.set_swap_interval(window.window, impl->sync_interval)) {
        vd_base::log::debug(target, "present: no swap control; the driver's own interval applies");
    }

    auto vs = compile(GL_VERTEX_SHADER, vertex_source);
    if (!vs) return std::unexpected(vs.error());
    auto ps = compile(GL_FRAGMENT_SHADER, pixel_source);
    if (!ps) {
        glDeleteShader(*vs);
        return std::unexpected(ps.error());
    }
    impl->program = glCreateProgram();
    glAttachShader(impl->program, *vs);
    glAttachShader(impl->program, *ps);
    glLinkProgram(impl->program);
    glDeleteShader(*vs);
    glDeleteShader(*ps);
    GLint linked = GL_FALSE;
    glGetProgramiv(impl->program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) return std::unexpected("shader: the program did not link");
    glUseProgram(impl->program);
    glUniform1i(glGetUniformLocation(impl->program, "ty"), 0);
    glUniform1i(glGetUniformLocation(impl->program, "tc"), 1);
    glUniform1i(glGetUniformLocation(impl->program, "tv"), 2);
    impl->planar_uniform = glGetUniformLocation(impl->program, "planar");
    const GLuint block = glGetUniformBlockIndex(impl->program, "Conv");
    if (block == GL_INVALID_INDEX) return std::unexpected("shader: no Conv block");
    glUniformBlockBinding(impl->program, block, 0);

    glGenVertexArrays(1, &impl->vertex_array);
    if (impl->vertex_array == 0) return std::unexpected("no vertex array");

    glGenSamplers(1, &impl->sampler);
    if (impl->sampler == 0) return std::unexpected("no sampler");
    glSamplerParameteri(impl->sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(impl->sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(impl->sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(impl->sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    glGenBuffers(1, &impl->constants);
    if (impl->constants == 0) return std::unexpected("no constant buffer");
    glBindBuffer(GL_UNIFORM_BUFFER, impl->constants);
    glBufferData(GL_UNIFORM_BUFFER, sizeof(Conversion), nullptr, GL_DYNAMIC_DRAW);
    if (auto ok = check_gl("constant buffer"); !ok) return std::unexpected(ok.error());

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (auto ok = check_gl("pipeline"); !ok) return std::unexpected(ok.error());
    return Presenter{std::move(impl)};
}

std::expected<void, std::string> Presenter::set_picture(const decode::DecodedPicture& picture) {
    auto& s = *impl_;
    if (picture.width <= 1 || picture.height <= 1) return std::unexpected("empty picture");
    // Chroma rows of a memory picture are `width` bytes apart: whole pairs only for even widths.
    if (picture.width % 2 != 0) return std::unexpected("odd picture width");
    const std::uint32_t w = picture.width & ~1u;
    const std::uint32_t h = picture.height & ~1u;
    const std::uint32_t cw = picture.width / 2;
    const std::uint32_t ch = picture.height / 2;
    auto src = source_of(picture);
    if (!src) return std::unexpected(src.error());
    const bool planar = src->v != nullptr;

    if (!s.planes || s.planes->width != w || s.planes->height != h || s.planes->planar != planar) {
        s.drop_planes();
        Planes p{0, 0, 0, w, h, planar};
        p.luma = plane_texture(GL_R8, GL_RED, w, h);
        p.chroma = planar ? plane_texture(GL_R8, GL_RED, cw, ch) : plane_texture(GL_RG8, GL_RG, cw, ch);
        if (planar) p.v = plane_texture(GL_R8, GL_RED, cw, ch);
        auto made = check_gl("texture");
        if (p.luma == 0 || p.chroma == 0 || (planar && p.v == 0) || !made) {
            const GLuint textures[] = {p.luma, p.chroma, p.v};
            glDeleteTextures(3, textures);
            return made ? std::unexpected("no texture") : made;
        }
        s.planes = p;
        glUseProgram(s.program);
        glUniform1i(s.planar_uniform, planar ? 1 : 0);
    }

    upload(s.planes->luma, GL_RED, w, h, src->y, src->y_pitch);
    if (planar) {
        upload(s.planes->chroma, GL_RED, cw, ch, src->u, src->chroma_pitch);
        upload(s.planes->v, GL_RED, cw, ch, src->v, src->chroma_pitch);
    } else {
        upload(s.planes->chroma, GL_RG, cw, ch, src->u, src->chroma_pitch / 2);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (auto ok = check_gl("upload"); !ok) return ok;

    const std::pair colour{picture.full_range, picture.bt601};
    if (s.colour != colour) {
        s.colour = colour;
        const Conversion c = conversion(picture.full_range, picture.bt601);
        glBindBuffer(GL_UNIFORM_BUFFER, s.constants);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof c, &c);
    }
    return {};
}

std::expected<void, std::string> Presenter::render() {
    auto& s = *impl_;
    if (s.fence != nullptr) {
        // In place of a frame-latency waitable: one frame in flight at most.
        glClientWaitSync(s.fence, GL_SYNC_FLUSH_COMMANDS_BIT, fence_wait_ns);
        glDeleteSync(s.fence);
        s.fence = nullptr;
    }
    auto size = s.gl().window_size(s.window);
    if (!size) return std::unexpected("window size: " + size.error());
    const std::uint32_t W = std::max<std::uint32_t>(size->width, 1);
    const std::uint32_t H = std::max<std::uint32_t>(size->height, 1);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, static_cast<GLsizei>(W), static_cast<GLsizei>(H));
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!s.planes) return check_gl("render target");

    const vd_media::Letterbox v = vd_media::letterbox(s.planes->width, s.planes->height, W, H);
    // GL counts rows from the bottom; the viewport's fractions round to whole pixels.
    const auto x = static_cast<GLint>(v.x);
    const auto y = static_cast<GLint>(v.y);
    const auto vw = std::min<GLsizei>(static_cast<GLsizei>(std::lround(v.w)), static_cast<GLsizei>(W) - x);
    const auto vh = std::min<GLsizei>(static_cast<GLsizei>(std::lround(v.h)), static_cast<GLsizei>(H) - y);
    glViewport(x, static_cast<GLint>(H) - y - vh, vw, vh);

    glUseProgram(s.program);
    glBindVertexArray(s.vertex_array);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, s.constants);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s.planes->luma);
    glBindSampler(0, s.sampler);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, s.planes->chroma);
    glBindSampler(1, s.sampler);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, s.planes->v);
    glBindSampler(2, s.sampler);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    for (GLenum unit : {GL_TEXTURE2, GL_TEXTURE1, GL_TEXTURE0}) {
        glActiveTexture(unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    return check_gl("draw");
}

void Presenter::present_frame(std::optional<vd_base::Instant> arrival) {
    auto& s = *impl_;
    if (!s.pending.empty()) {
        if (auto t = s.gl().last_swap(s.window); t && t->ust != 0) {
            std::lock_guard lock{s.stats->mutex};
            s.pending.settle(t->swap_count, t->ust, *s.stats);
        }
    }
    auto swapped = s.gl().swap(s.window);
    {
        std::lock_guard lock{s.stats->mutex};
        if (!swapped) {
            vd_base::log::debug(target, "present: {}", swapped.error());
        } else {
            s.stats->presented += 1;
        }
    }
    s.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (swapped && *swapped && arrival) {
        // The driver's swap times are microseconds of the monotonic clock, as the steady clock is.
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(arrival->time_since_epoch()).count();
        s.pending.add(**swapped, us);
    }
}

void Presenter::present(const decode::DecodedPicture& picture, vd_base::Instant arrival) {
    auto shown = set_picture(picture);
    if (shown) shown = render();
    if (!shown) {
        vd_base::log::warn(target, "present: {}", shown.error());
        return;
    }
    present_frame(arrival);
}

void Presenter::redraw() {
    if (render()) present_frame(std::nullopt);
}

}  // namespace vd_media_win::present
