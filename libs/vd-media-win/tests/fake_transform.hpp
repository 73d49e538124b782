/*
 * Stands in for the platform behind the decoder, so that a test can steer each call and inspect
 * what was asked. FakeBackend hands the decoder a factory and a clock; the FakeTransform objects
 * the factory makes work on the one FakeState the test also holds, so settings can change mid-run
 * and counters carry over when the decoder replaces its transform. Accepted input normally joins a
 * queue that process_output counts down, and scripted results take precedence over it. Pictures
 * come out as FakeSample objects, whose planes follow fixed formulas, so a copy can be checked
 * byte by byte.
 */
#pragma once
// A scripted H.264 transform: by default one picture comes out per accepted
// input (after `picture_delay` polls), and a test can queue exact results of
// process_input and process_output instead. Everything the decoder asks of it
// is recorded in the shared state.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vd_media_win/decode.hpp"

namespace vd_media_win_test {

namespace tf = vd_media_win::transform;

struct FakeHardware final : tf::HardwareDevice {};

// Planes of a synthetic picture with a pattern the test can recompute.
inline std::uint8_t luma_at(std::uint32_t x, std::uint32_t y, int tag) { return static_cast<std::uint8_t>(x + 3 * y + tag); }
// The two chroma formulas differ so that swapped planes show up: at (1, 0) U is 8 and V is 3.
// Neither takes the tag, so only luma tells two pictures of one size apart.
inline std::uint8_t u_at(std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>(7 * x + y + 1); }
inline std::uint8_t v_at(std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>(x + 5 * y + 2); }

struct Step {
    enum Kind { Picture, NeedMore, StreamChange, Fail } kind = NeedMore;
    tf::FrameSize size{};  // Picture: the planes' size (0: the fake's picture_size)
    std::string error{};  // Fail
    int tag = 0;
};

struct InputRecord {
    std::vector<std::uint8_t> bytes;
    std::int64_t time = 0;
    std::int64_t duration = 0;
    bool clean_point = false;
};

struct FakeState {
    // What the fake does.
    std::optional<std::string> cannot_create;
    bool hardware_aware = false;
    std::optional<std::string> refuse_hardware;
    std::optional<std::string> refuse_input_type;  // always
    // Applies only while a device is bound, so the same size can go through once the decoder does
    // without hardware.
    std::optional<std::string> refuse_hardware_input_type;
    bool software_pictures = false;  // bound to the device, but the stream decodes in software
    std::vector<tf::MediaType> output_types{{tf::Subtype::I420, {1920, 1088}}, {tf::Subtype::Nv12, {1920, 1088}}};
    std::optional<std::string> output_types_error;
    std::optional<std::string> refuse_output_type;
    int picture_delay = 0;  // polls of NeedMoreInput before an input's picture; -1: never
    tf::FrameSize picture_size{1920, 1080};
    bool planar = true;
    // Added to the width to form the row pitch of luma and chroma alike: a 1920-wide picture gets
    // 1952 bytes a row, so code that mistakes width for pitch reads the wrong bytes.
    std::ptrdiff_t pitch_padding = 32;
    bool bottom_up = false;
    std::optional<std::string> lock_error;
    std::deque<std::optional<tf::InputRefused>> input_script;  // nullopt: accepted
    std::deque<Step> output_script;

    // What the decoder did.
    int created = 0;
    int alive = 0;
    int flushes = 0;
    int streaming = 0;
    bool hardware_bound = false;
    std::optional<tf::FrameSize> input_type;
    std::optional<tf::MediaType> output_type;
    // Holds refused inputs as well, since recording comes before the script is consulted.
    std::vector<InputRecord> inputs;

    struct Queued {
        int polls_left;
        int tag;
    };
    std::deque<Queued> queued;
};

class FakeSample final : public tf::OutputSample {
public:
    FakeSample(std::shared_ptr<FakeState> state, tf::FrameSize size, int tag, bool hardware)
        : state_(std::move(state)), hardware_(hardware) {
        const auto pitch = static_cast<std::size_t>(size.width + state_->pitch_padding);
        // Rounds up so that an odd last column or row still has chroma: 5x3 gives 3x2.
        const std::size_t cw = (size.width + 1) / 2, ch = (size.height + 1) / 2;
        y_.resize(pitch * size.height);
        for (std::uint32_t r = 0; r < size.height; ++r)
            for (std::uint32_t c = 0; c < size.width; ++c) y_[r * pitch + c] = luma_at(c, r, tag);
        if (state_->planar) {
            u_.resize(pitch * ch);
            v_.resize(pitch * ch);
            for (std::size_t r = 0; r < ch; ++r)
                for (std::size_t c = 0; c < cw; ++c) {
                    u_[r * pitch + c] = u_at(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r));
                    v_[r * pitch + c] = v_at(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r));
                }
        } else {
            // Interleaved layout: U sits at even offsets and V at odd ones, so a row of cw pairs
            // takes 2 * cw bytes.
            u_.resize(pitch * ch);
            for (std::size_t r = 0; r < ch; ++r)
                for (std::size_t c = 0; c < cw; ++c) {
                    u_[r * pitch + 2 * c] = u_at(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r));
                    u_[r * pitch + 2 * c + 1] = v_at(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r));
                }
        }
        // The pointers go into this object's own vectors, so they hold only while the sample lives
        // and the vectors keep their size. A null v marks the interleaved layout.
        planes_ = {y_.data(), static_cast<std::ptrdiff_t>(pitch), u_.data(), state_->planar ? v_.data() : nullptr,
                   static_cast<std::ptrdiff_t>(pitch), size.width, size.height};
        if (state_->bottom_up) planes_.y_pitch = -planes_.y_pitch;
    }
    std::expected<tf::Planes, tf::Failure> lock() override {
        // Looked up at the time of the lock, so an error set after the sample came out still makes
        // it fail.
        if (state_->lock_error) return std::unexpected(tf::Failure{*state_->lock_error});
        return planes_;
    }
    bool from_hardware() const override { return hardware_; }

private:
    std::shared_ptr<FakeState> state_;
    bool hardware_;
    std::vector<std::uint8_t> y_, u_, v_;
    tf::Planes planes_;
};

class FakeTransform final : public tf::Transform {
public:
    explicit FakeTransform(std::shared_ptr<FakeState> s) : s_(std::move(s)) { ++s_->alive; }
    ~FakeTransform() override { --s_->alive; }

    bool hardware_aware() const override { return s_->hardware_aware; }
    std::expected<void, tf::Failure> set_hardware_device(std::shared_ptr<tf::HardwareDevice> d) override {
        // A refusal returns before anything changes, so an earlier binding stays. Passing null
        // unbinds.
        if (s_->refuse_hardware) return std::unexpected(tf::Failure{*s_->refuse_hardware});
        hardware_ = d != nullptr;
        s_->hardware_bound = hardware_;
        return {};
    }
    std::expected<void, tf::Failure> set_input_type(tf::FrameSize size) override {
        if (s_->refuse_input_type) return std::unexpected(tf::Failure{*s_->refuse_input_type});
        if (hardware_ && s_->refuse_hardware_input_type) {
            return std::unexpected(tf::Failure{*s_->refuse_hardware_input_type});
        }
        s_->input_type = size;
        return {};
    }
    std::expected<std::optional<tf::MediaType>, tf::Failure> output_available_type(std::uint32_t i) override {
        if (s_->output_types_error) return std::unexpected(tf::Failure{*s_->output_types_error});
        // Ends the enumeration without an error: with the default two types, index 2 gives
        // nullopt.
        if (i >= s_->output_types.size()) return std::nullopt;
        return s_->output_types[i];
    }
    std::expected<void, tf::Failure> set_output_type(const tf::MediaType& t) override {
        if (s_->refuse_output_type) return std::unexpected(tf::Failure{*s_->refuse_output_type});
        s_->output_type = t;
        return {};
    }
    void begin_streaming() override { ++s_->streaming; }
    std::expected<void, tf::InputRefused> process_input(const tf::InputSample& in) override {
        s_->inputs.push_back({{in.bytes.begin(), in.bytes.end()}, in.time, in.duration, in.clean_point});
        if (!s_->input_script.empty()) {
            auto r = s_->input_script.front();
            s_->input_script.pop_front();
            if (r) return std::unexpected(*r);
        }
        // The tag is the input's 1-based position among all recorded inputs: if the first is
        // refused and the second accepted, the second's picture carries tag 2. A negative delay
        // queues nothing, so the input is taken and no picture follows.
        if (s_->picture_delay >= 0) s_->queued.push_back({s_->picture_delay, static_cast<int>(s_->inputs.size())});
        return {};
    }
    std::expected<tf::Output, tf::Failure> process_output() override {
        // A scripted step answers the poll alone and leaves the queue and its countdowns as they
        // are.
        if (!s_->output_script.empty()) {
            Step step = s_->output_script.front();
            s_->output_script.pop_front();
            switch (step.kind) {
                case Step::Picture: return picture(step.size.width ? step.size : s_->picture_size, step.tag);
                case Step::NeedMore: return tf::OutputStatus::NeedMoreInput;
                case Step::StreamChange: return tf::OutputStatus::StreamChange;
                case Step::Fail: return std::unexpected(tf::Failure{step.error});
            }
        }
        // Only the front entry counts down, so waits add up. With a delay of 1 and two inputs
        // queued, the polls give NeedMoreInput, picture, NeedMoreInput, picture.
        if (!s_->queued.empty()) {
            if (s_->queued.front().polls_left == 0) {
                const int tag = s_->queued.front().tag;
                s_->queued.pop_front();
                return picture(s_->picture_size, tag);
            }
            --s_->queued.front().polls_left;
        }
        return tf::OutputStatus::NeedMoreInput;
    }
    void flush() override {
        ++s_->flushes;
        // Drops the pictures still owed but keeps both scripts, which carry on after the flush.
        s_->queued.clear();
    }

private:
    tf::Output picture(tf::FrameSize size, int tag) {
        return std::make_unique<FakeSample>(s_, size, tag, hardware_ && !s_->software_pictures);
    }
    std::shared_ptr<FakeState> s_;
    bool hardware_ = false;
};

class FakeClock final : public vd_media_win::decode::WaitClock {
public:
    vd_base::Instant now() override { return t; }
    // Time moves only here or when a test sets t, so waiting costs no real time.
    void sleep(vd_base::Duration d) override {
        t += d;
        ++sleeps;
    }
    vd_base::Instant t{};
    int sleeps = 0;
};

struct FakeBackend {
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

    vd_media_win::decode::Backend backend() const {
        // The lambda keeps its own reference to the state, so the Backend may outlive this
        // FakeBackend.
        auto s = state;
        return {[s]() -> std::expected<std::unique_ptr<tf::Transform>, tf::Failure> {
                    // Counted before the failure check, so attempts that fail show up too.
                    ++s->created;
                    if (s->cannot_create) return std::unexpected(tf::Failure{*s->cannot_create});
                    return std::make_unique<FakeTransform>(s);
                },
                clock};
    }
};

}  // namespace vd_media_win_test
