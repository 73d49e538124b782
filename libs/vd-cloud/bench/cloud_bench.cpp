// What a cloud session pays on its own path: the strict check of the host's
// signature over an offer, signing the answer, and reading the device list.

#include "vd_cloud/keys.hpp"
#include "vd_cloud/records.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

namespace {

// The loop adds whole 60-byte lines to a 5-byte start, so it stops after 67 of them at 4025 bytes;
// with the 35-byte prefix the text is 4060 bytes.
std::string offer_text() {
    std::string sdp = "v=0\r\n";
    while (sdp.size() < 4000) sdp += "a=candidate:1 1 udp 2130706431 192.168.1.20 50000 typ host\r\n";
    return "vorn-cloud-auth-v1\nsession-1\noffer\n" + sdp;
}

// Key, text and signature are made before the loop, so only the check is timed, including its
// Base64 decoding. The signature must be valid, or an early refusal could be measured instead.
void BM_verify_offer_signature(benchmark::State& state) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(3);
    auto key = vd_cloud::SigningKey::from_seed(seed);
    const auto text = offer_text();
    const auto sig = key.sign(text);
    const auto pub = key.public_base64();
    for (auto _ : state) benchmark::DoNotOptimize(vd_cloud::guard::verify(pub, text, sig));
}
BENCHMARK(BM_verify_offer_signature);

// Signs the same text the verify benchmark checks, so both timings cover equal input.
void BM_sign_answer(benchmark::State& state) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(4);
    auto key = vd_cloud::SigningKey::from_seed(seed);
    const auto text = offer_text();
    for (auto _ : state) benchmark::DoNotOptimize(key.sign(text));
}
BENCHMARK(BM_sign_answer);

void BM_read_device_list(benchmark::State& state) {
    std::string list = "[";
    for (int i = 0; i < state.range(0); ++i) {
        // The key has 44 characters, the Base64 length of 32 bytes.
        list += fmt::format(R"({}{{"id":"dev-{}","name":"Computer {}","kind":"agent","key":"{}","online":true,"last_seen":{}}})",
                            i ? "," : "", i, i, std::string(43, 'A') + "=", 1700000000 + i);
    }
    list += "]";
    for (auto _ : state) benchmark::DoNotOptimize(vd_cloud::read<std::vector<vd_cloud::Device>>(list));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
}
// The argument reaches the function as `state.range(0)`, the number of devices.
BENCHMARK(BM_read_device_list)->Arg(100);

}  // namespace
