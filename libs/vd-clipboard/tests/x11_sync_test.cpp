// The sync over the real X11 clipboard: what xclip copies reaches the peer
// as wire messages, what the peer sends pastes in each form, and nothing
// comes back.
#include <vd_clipboard/dib.hpp>
#include <vd_clipboard/sync.hpp>

#include "xclip.hpp"
#include "xserver.hpp"


#include <gtest/gtest.h>


namespace vd_clipboard::sync {
namespace {

using namespace std::chrono_literals;

Bytes png_of(std::uint32_t w, std::uint32_t h) {
    dib::Picture pic{Bytes(std::size_t{w} * h * 4), w, h, false};
    for (std::size_t i = 0; i < pic.rgba.size(); ++i) pic.rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 13);
    return *dib::encode_png(pic);
}

class X11Sync : public ::testing::Test {
protected:
    void SetUp() override {
        x_ = vd_test::XServer::start(false);
        auto opened = vd_platform::clipboard::open_x11(x_->display());
        ASSERT_TRUE(opened) << opened.error();
        clip_ = *opened;
        xclip_.emplace(x_->display(), [this] { return clip_->change_number(); });
        sync_.emplace(Backend{clip_}, [this](const std::string& s) { status_.push_back(s); });
        sync_->handle(AttachPeer{1, [this](std::vector<Bytes> m) { sent_.push_back(std::move(m)); }});
    }

    void xclip_in(const std::string& type, const Bytes& data) { xclip_->copy(type, data); }
    std::optional<Bytes> xclip_out(const std::string& type) { return xclip_->paste(type); }

    Items last_sent() {
        wire::Receiver r;
        for (const auto& m : sent_.back()) {
            auto out = r.accept(m);
            if (out && std::holds_alternative<wire::Copy>(*out)) return std::get<wire::Copy>(*out).items;
        }
        return {};
    }

    void from_host(std::uint32_t id, const Items& items) {
        for (const auto& m : wire::encode(id, items)) sync_->handle(PeerMessage{1, m});
    }

    std::unique_ptr<vd_test::XServer> x_;
    SystemClipboard clip_;
    std::optional<Sync> sync_;
    std::vector<std::string> status_;
    std::vector<std::vector<Bytes>> sent_;
    std::optional<vd_test::Xclip> xclip_;
};

TEST_F(X11Sync, CopiesMadeThereReachThePeer) {
    struct Case {
        const char* type;
        Bytes data;
        Items want;
    };
    const Bytes png = png_of(4, 3);
    dib::Picture pic = *dib::decode_png(png);
    const std::vector<Case> cases{
        {"UTF8_STRING", to_bytes("copied there\n"), {{"text/plain", to_bytes("copied there\n")}}},
        {"text/html", to_bytes("<i>rich</i>"), {{"text/html", to_bytes("<i>rich</i>")}}},
        {"image/png", png, {{"image/png", png}}},
        {"image/bmp", win::bmp_file(dib::rgba_to_dibv5(pic)), {{"image/png", *dib::encode_png(pic)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto before = sent_.size();
        xclip_in(c.type, c.data);
        sync_->handle(CheckNow{});
        ASSERT_EQ(sent_.size(), before + 1);
        EXPECT_EQ(last_sent(), c.want);
        sync_->handle(CheckNow{});
        EXPECT_EQ(sent_.size(), before + 1);
    }
}

TEST_F(X11Sync, CopiesFromThePeerPasteInEachFormAndDoNotEcho) {
    const Bytes png = png_of(3, 2);
    from_host(1, {{"text/plain", to_bytes("from the host")}, {"text/html", to_bytes("<b>host</b>")}, {"image/png", png}});
    ASSERT_FALSE(status_.empty());
    EXPECT_TRUE(status_.back().starts_with("clipboard: received copy 1 (text/plain 13 B, text/html 11 B, image/png"));
    EXPECT_EQ(xclip_out("UTF8_STRING"), to_bytes("from the host"));
    EXPECT_EQ(xclip_out("text/html"), to_bytes("<b>host</b>"));
    EXPECT_EQ(xclip_out("image/png"), png);
    auto bmp = xclip_out("image/bmp");
    ASSERT_TRUE(bmp);
    auto bitmap = win::bmp_bitmap(*bmp);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(dib::decode_dib(*bitmap), dib::decode_png(png));

    sync_->handle(CheckNow{});
    EXPECT_TRUE(sent_.empty());
}

TEST_F(X11Sync, TwentyMebibyteImagesBothWays) {
    // Noise does not compress: the PNG item is about 20 MiB.
    dib::Picture pic{Bytes(std::size_t{2560} * 2048 * 4), 2560, 2048, true};
    std::uint32_t v = 1;
    for (auto& b : pic.rgba) b = static_cast<std::uint8_t>((v = v * 1664525u + 1013904223u) >> 24);
    const Bytes png = *dib::encode_png(pic);
    ASSERT_GT(png.size(), 20u << 20);

    from_host(5, {{"image/png", png}});
    EXPECT_EQ(xclip_out("image/png"), png);

    xclip_in("image/png", png);
    sync_->handle(CheckNow{});
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(last_sent(), (Items{{"image/png", png}}));
}

}  // namespace
}  // namespace vd_clipboard::sync
