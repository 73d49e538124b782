/*
 * Exercises the Opus encoder and decoder wrappers against the real libopus: frame sizes, error
 * texts, bad packets, the longest packet and concealment of lost sound. Both are made by create
 * and report failures as text in the returned value. Sizes count samples over all channels, so a
 * 480-frame stereo packet is 960. Decoding and concealment append to the caller's vector, which is
 * why the tests compare total lengths.
 */
#include "vd_audio/libopus.hpp"

#include "signals.hpp"

#include <gtest/gtest.h>

#include <opus/opus.h>

namespace {

using namespace vd_audio::libopus;
using vd_audio_test::sine;

TEST(Opus, an_encoder_takes_exactly_one_frame_of_its_channels) {
    struct Case {
        const StreamConfig& config;
        std::size_t samples;
        const char* error;  // nullptr: a packet
    } cases[] = {
        {mic, 479, "a frame is 480 samples, got 479"},
        {mic, 481, "a frame is 480 samples, got 481"},
        {mic, 480, nullptr},
        {sound, 480, "a frame is 960 samples, got 480"},
        {sound, 960, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.config.name << " " << c.samples);
        auto encoder = Encoder::create(c.config);
        ASSERT_TRUE(encoder) << encoder.error();
        // The wrong sizes must be refused before libopus sees them: it takes a frame count and no
        // buffer length, so it could not notice 479 samples.
        auto packet = encoder->encode(sine(c.samples, c.config.channels, 440, 0.3f));
        if (c.error) {
            ASSERT_FALSE(packet);
            EXPECT_EQ(packet.error(), c.error);
        } else {
            ASSERT_TRUE(packet) << packet.error();
            EXPECT_GT(packet->size(), 0u);
            EXPECT_LE(packet->size(), 1500u);
        }
    }
}

TEST(Opus, encoder_creation_fails_on_a_refused_bitrate) {
    // libopus refuses a bit rate of 0 with "bad argument".
    auto encoder = Encoder::create(StreamConfig{"mic", 1, 0, 1});
    ASSERT_FALSE(encoder);
    // A setting refused after the encoder state exists makes the whole creation fail; no
    // half-configured encoder is handed out.
    EXPECT_EQ(encoder.error(), "Opus encoder: can't set the bitrate: bad argument (-1)");
    // Under ASan a leaked encoder state would fail the run.
}

// Codes -1 to -7 are libopus's own errors and get its wording. Anything outside, such as -8 or 1,
// gets a plain "error" with the number.
TEST(Opus, error_texts_name_the_subject_the_code_and_its_text) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {-1, "Opus decode: bad argument (-1)"},        {-2, "Opus decode: buffer too small (-2)"},
        {-3, "Opus decode: internal error (-3)"},      {-4, "Opus decode: invalid packet (-4)"},
        {-5, "Opus decode: unimplemented (-5)"},       {-6, "Opus decode: invalid state (-6)"},
        {-7, "Opus decode: allocation failed (-7)"},   {-8, "Opus decode: error (-8)"},
        {1, "Opus decode: error (1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text("Opus decode", c.code), c.text);
}

TEST(Opus, a_stereo_frame_survives_encode_and_decode) {
    auto encoder = Encoder::create(sound);
    auto decoder = Decoder::create(sound);
    ASSERT_TRUE(encoder && decoder);
    std::vector<float> out;
    // The codec's look-ahead: the first frames come out quieter.
    for (int i = 0; i < 10; ++i) {
        // The last argument is the starting frame, 480 further each time, so the tone runs on
        // without a jump between packets.
        auto packet = encoder->encode(sine(960, 2, 1000, 0.5f, i * 480));
        ASSERT_TRUE(packet);
        ASSERT_TRUE(decoder->decode(*packet, out));
    }
    ASSERT_EQ(out.size(), 10u * 960);
    float peak = 0;
    // Looks at the last packet only, when the codec has settled; the wide tolerance allows for
    // lossy coding.
    for (std::size_t i = out.size() - 960; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_NEAR(peak, 0.5f, 0.1f);
}

TEST(Opus, bad_packets_are_refused_and_leave_the_decoder_usable) {
    auto decoder = Decoder::create(sound);
    ASSERT_TRUE(decoder);
    std::vector<float> out;

    // libopus would take an empty packet for a lost one and conceal it, so the wrapper refuses it
    // with a text of its own, without a code.
    auto empty = decoder->decode({}, out);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "empty Opus packet");

    // A code-3 packet whose frame count byte says 0 frames: libopus calls it invalid.
    const std::uint8_t corrupt[] = {0x03, 0x00};
    auto bad = decoder->decode(corrupt, out);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Opus decode: invalid packet (-4)");
    // A failed decode must leave the output as it was, with no partial frame appended.
    EXPECT_TRUE(out.empty());

    auto encoder = Encoder::create(sound);
    auto packet = encoder->encode(sine(960, 2, 440, 0.3f));
    ASSERT_TRUE(decoder->decode(*packet, out));
    // Exactly one packet's samples: the two refused ones added nothing, before or after.
    EXPECT_EQ(out.size(), 960u);
}

TEST(Opus, a_packet_of_120_ms_decodes_whole) {
    // The longest packet there is: libopus's own encoder makes one at 120 ms.
    int error = 0;
    // Calls libopus directly because the wrapper's encoder takes only 10 ms frames.
    OpusEncoder* long_encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    ASSERT_EQ(error, OPUS_OK);
    auto samples = sine(max_packet_frames * 2, 2, 440, 0.3f);
    std::vector<std::uint8_t> packet(4000);
    // The size passed is frames per channel, 5760 for 120 ms at 48 kHz, while the vector holds
    // twice as many samples. The result is the packet's length in bytes, or a negative error.
    int n = opus_encode_float(long_encoder, samples.data(), static_cast<int>(max_packet_frames), packet.data(),
                              static_cast<opus_int32>(packet.size()));
    // Freed before the check below, since a failing ASSERT returns from the test and would leak
    // it.
    opus_encoder_destroy(long_encoder);
    ASSERT_GT(n, 0);
    packet.resize(static_cast<std::size_t>(n));

    auto decoder = Decoder::create(sound);
    std::vector<float> out;
    ASSERT_TRUE(decoder->decode(packet, out));
    EXPECT_EQ(out.size(), max_packet_frames * 2);
}

// Concealment works in pieces of at most one 480-frame packet, and the length appended is the same
// whether or not a piece fails.
TEST(Opus, concealment_appends_exactly_the_whole_frames_asked_for) {
    struct Case {
        const StreamConfig& config;
        std::size_t samples;
        std::size_t appended;
        const char* error;
    } cases[] = {
        {sound, 960, 960, nullptr},  // one stereo packet's worth
        {sound, 961, 960, nullptr},  // a trailing half frame is ignored
        {mic, 4800, 4800, nullptr},  // ten pieces of one Opus frame
        {sound, 0, 0, nullptr},
        // 480 + 480 + 40 frames: libopus conceals no piece shorter than
        // 2.5 ms, so the last 40 frames fail and are filled with silence.
        {sound, 2 * 1000, 2 * 1000, "Opus concealment: bad argument (-1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.config.name << " " << c.samples);
        auto decoder = Decoder::create(c.config);
        std::vector<float> out(3, 1.0f);  // what was there stays
        auto r = decoder->conceal(c.samples, out);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            // The 40 frames that could not be concealed are 80 stereo samples at the very end.
            for (std::size_t i = out.size() - 80; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f);
        } else {
            EXPECT_TRUE(r);
        }
        // Holds for the error case too: 3 + 2000 samples, so playback timing does not shift after
        // a failure.
        EXPECT_EQ(out.size(), 3 + c.appended);
        EXPECT_EQ(out[2], 1.0f);
        // And the decoder goes on.
        EXPECT_TRUE(decoder->conceal(c.config.channels * frame_frames, out));
    }
}

}  // namespace
