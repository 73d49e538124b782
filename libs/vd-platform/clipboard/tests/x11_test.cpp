// The X11 clipboard against real applications on a private Xvfb: xclip and
// xsel copy and paste on the other side, and an owner of the test's does
// what they cannot.
#include <vd_platform/clipboard/clipboard.hpp>

#include "test_owner.hpp"
#include "xclip.hpp"
#include "xserver.hpp"

#include <vd_testsupport/eventually.hpp>
#include <vd_testsupport/process.hpp>

#include <gtest/gtest.h>

#include <random>

namespace vd_platform::clipboard {
namespace {

using namespace std::chrono_literals;
using vd_testsupport::Process;

// The seed is fixed, so two calls with the same length give equal bytes. A test can call this
// again for the expected value instead of keeping the first result.
Bytes noise(std::size_t n) {
    Bytes b(n);
    std::mt19937 rng{42};
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class X11Clipboard : public ::testing::Test {
protected:
    // The server comes first because the other two need its display name. If the open fails, the
    // assertion ends the set-up and gtest skips the test body, so the tests use clip_ without
    // checking it.
    void SetUp() override {
        x_ = vd_test::XServer::start(false);
        auto opened = open_x11(x_->display());
        ASSERT_TRUE(opened) << opened.error();
        clip_ = *opened;
        // The helper waits on the count of the clipboard under test, not on one of its own. When a
        // copy returns, clip_ has therefore noticed the new owner, and a test can read at once.
        xclip_.emplace(x_->display(), [this] { return clip_->change_number(); });
    }

    void copy_with_xclip(const std::string& type, const Bytes& data) { xclip_->copy(type, data); }
    std::optional<Bytes> paste(std::vector<std::string> argv) { return xclip_->output_of(std::move(argv)); }
    std::optional<Bytes> xclip_out(const std::string& type) { return xclip_->paste(type); }

    // Members are destroyed in reverse order: the xclip helper first, then this fixture's hold on
    // the clipboard, and the server they both use last.
    std::unique_ptr<vd_test::XServer> x_;
    std::shared_ptr<SystemClipboard> clip_;
    std::optional<vd_test::Xclip> xclip_;
};

TEST_F(X11Clipboard, ReadsWhatXclipCopied) {
    EXPECT_EQ(clip_->formats(), std::vector<Format>{});
    const auto start = clip_->change_number();
    copy_with_xclip("UTF8_STRING", bytes("h\xC3\xA9llo\nworld"));
    EXPECT_EQ(clip_->change_number(), start + 1);
    auto formats = clip_->formats();
    ASSERT_TRUE(formats);
    EXPECT_EQ(*formats, std::vector<Format>{Format::Text});
    EXPECT_EQ(clip_->fetch(Format::Text, 1000), bytes("h\xC3\xA9llo\nworld"));
    // The text is 12 bytes, since the accented letter takes two. With a limit of 5 the read is an
    // error, not the first five bytes.
    EXPECT_EQ(clip_->fetch(Format::Text, 5), std::unexpected(ReadError::TooLarge));

    copy_with_xclip("image/png", noise(5000));
    // A new owner replaces the whole offer, so Text from the first copy must be gone from the
    // list.
    EXPECT_EQ(clip_->formats(), std::vector<Format>{Format::Png});
    EXPECT_EQ(clip_->fetch(Format::Png, 1 << 20), noise(5000));
}

TEST_F(X11Clipboard, OurCopyPastesInEveryForm) {
    const auto before = clip_->change_number();
    const auto number = clip_->own({{Format::Text, bytes("t\xC3\xA9xt")},
                                    {Format::Html, bytes("<b>h</b>")},
                                    {Format::Png, noise(3000)},
                                    {Format::Bmp, bytes("BM....")}});
    // The number given back already counts our own change of owner.
    EXPECT_EQ(number, before + 1);
    // Asking again catches a late notice of our own change being counted a second time.
    EXPECT_EQ(clip_->change_number(), number);

    EXPECT_EQ(xclip_out("UTF8_STRING"), bytes("t\xC3\xA9xt"));
    // The one Text entry must answer to both the X11 name and the MIME name.
    EXPECT_EQ(xclip_out("text/plain;charset=utf-8"), bytes("t\xC3\xA9xt"));
    EXPECT_EQ(xclip_out("text/html"), bytes("<b>h</b>"));
    EXPECT_EQ(xclip_out("image/png"), noise(3000));
    EXPECT_EQ(xclip_out("image/bmp"), bytes("BM...."));
    EXPECT_EQ(paste({"xsel", "--clipboard", "--output"}), bytes("t\xC3\xA9xt"));
    auto targets = xclip_out("TARGETS");
    ASSERT_TRUE(targets);
    std::string list{targets->begin(), targets->end()};
    // TARGETS and TIMESTAMP were not among the forms given to own; the clipboard has to add them
    // itself. The check looks for each name in the printed list, so their order does not matter.
    for (const char* t : {"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/html", "image/png", "image/bmp"}) {
        EXPECT_NE(list.find(t), std::string::npos) << t << " in " << list;
    }
    EXPECT_EQ(list.find("text/rtf"), std::string::npos);

    // A read while we own the clipboard takes the held copy.
    EXPECT_EQ(clip_->formats(), (std::vector<Format>{Format::Text, Format::Html, Format::Png, Format::Bmp}));
    EXPECT_EQ(clip_->fetch(Format::Html, 100), bytes("<b>h</b>"));
    // Neither the pastes nor our own reads change the owner, so the count must not have moved.
    EXPECT_EQ(clip_->change_number(), number);
}

TEST_F(X11Clipboard, XselCopiesAndTakesTheClipboardFromUs) {
    clip_->own({{Format::Text, bytes("ours")}});
    // Taken after our own copy, so that only a change made by xsel can satisfy the first wait
    // below.
    const auto before = clip_->change_number();
    auto xsel = Process::start({"sh", "-c", "printf 'theirs' | xsel --clipboard --input --nodetach"},
                               {{"DISPLAY", x_->display()}});
    ASSERT_TRUE(vd_testsupport::eventually([&] { return clip_->change_number() > before; }));
    ASSERT_TRUE(vd_testsupport::eventually([&] { return clip_->fetch(Format::Text, 100) == bytes("theirs"); }));
}

TEST_F(X11Clipboard, TwentyMebibytesGoThroughIncrBothWays) {
    // 20 MiB is 20,971,520 bytes. The first half of the test sends them from our clipboard to
    // xclip, the second half reads them back from an xclip that owns the same bytes.
    const Bytes big = noise(20u << 20);
    clip_->own({{Format::Png, big}});
    auto pasted = xclip_out("image/png");
    ASSERT_TRUE(pasted);
    // The size is checked apart from the content, so a failure tells a cut transfer from a damaged
    // one.
    EXPECT_EQ(pasted->size(), big.size());
    EXPECT_TRUE(*pasted == big);

    copy_with_xclip("image/png", big);
    auto read = clip_->fetch(Format::Png, 32u << 20);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), big.size());
    EXPECT_TRUE(*read == big);
}

TEST_F(X11Clipboard, AnOwnerWithSeveralTypes) {
    vd_test::TestOwner owner{x_->display(),
                             {{"UTF8_STRING", bytes("text")},
                              {"text/html", bytes("<p>")},
                              {"text/rtf", bytes("{\\rtf1}")},
                              {"text/uri-list", bytes("file:///tmp/a")},
                              {"image/bmp", bytes("BM")},
                              {"application/x-unknown", bytes("?")}},
                             vd_test::TestOwner::Mode::Serve};
    auto formats = clip_->formats();
    ASSERT_TRUE(formats);
    std::vector<Format> sorted = *formats;
    // The order in which formats are listed is not part of this test. After sorting, the expected
    // list has to stand in the order of the Format values. Five of the six offered types remain,
    // as the unknown one has no Format.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<Format>{Format::Text, Format::Rtf, Format::Html, Format::Bmp, Format::UriList}));
    EXPECT_EQ(clip_->fetch(Format::Rtf, 100), bytes("{\\rtf1}"));
    EXPECT_EQ(clip_->fetch(Format::Html, 100), bytes("<p>"));
    // This owner answers but does not offer PNG, which must give Refused and not the Busy of an
    // owner that stays silent.
    EXPECT_EQ(clip_->fetch(Format::Png, 100), std::unexpected(ReadError::Refused));
}

TEST_F(X11Clipboard, OwnersThatStopAnsweringAreBoundedByTheTimeOut) {
    {
        // Each owner lives in a block of its own, so it is gone before the next one takes the
        // clipboard.
        vd_test::TestOwner silent{x_->display(), {{"UTF8_STRING", bytes("x")}}, vd_test::TestOwner::Mode::Silent};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(clip_->formats(), std::unexpected(ReadError::Busy));
        // The lower bound shows that Busy came from waiting for an answer and not from an
        // immediate failure.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    }
    {
        vd_test::TestOwner stalls{x_->display(), {{"image/png", noise(300000)}}, vd_test::TestOwner::Mode::IncrStops};
        // 300,000 bytes do not fit in one piece of the default 65,536, so the transfer is cut part
        // way. The bytes that did arrive must not be returned as a picture.
        EXPECT_EQ(clip_->fetch(Format::Png, 32u << 20), std::unexpected(ReadError::Busy));
    }
    {
        // 33 MiB through INCR is over a 32 MiB limit: given up at the limit, not read whole.
        vd_test::TestOwner big{x_->display(), {{"image/png", Bytes(33u << 20, 7)}}, vd_test::TestOwner::Mode::Serve,
                               1u << 20};
        EXPECT_EQ(clip_->fetch(Format::Png, 32u << 20), std::unexpected(ReadError::TooLarge));
        // The clipboard goes on working afterwards.
        EXPECT_TRUE(clip_->fetch(Format::Png, 34u << 20));
    }
}

TEST_F(X11Clipboard, ThePerProcessClipboardIsSharedWhileHeld) {
    auto a = shared(x_->display());
    auto b = shared(x_->display());
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    // Its thread and connection end with the last holder; the next user opens it afresh.
    std::weak_ptr<SystemClipboard> gone = a;
    a.reset();
    b.reset();
    // The weak pointer does not keep the clipboard alive, so it expires here only if shared()
    // keeps no owning reference of its own.
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(shared(x_->display()));
}

}  // namespace
}  // namespace vd_platform::clipboard
