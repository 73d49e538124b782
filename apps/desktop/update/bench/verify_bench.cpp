// What the checks of a download cost per installer size: the size, SHA-256
// and strict Ed25519 over all the bytes (the install does this once, then the
// size and SHA-256 twice more on the bytes read back).

#include "vd_launcher/update/feed.hpp"

#include <vd_base/base64.hpp>
#include <vd_crypto/sha256.hpp>

#include <benchmark/benchmark.h>

#include <sodium.h>

#include <vector>

namespace {

using namespace VornDesktop::updater;

void verify_download(benchmark::State& state) {
    if (sodium_init() < 0) state.SkipWithError("libsodium");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)), 0x5a);
    PublicKey pk{};
    std::array<std::uint8_t, 64> sk{};
    crypto_sign_keypair(pk.data(), sk.data());
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, bytes.data(), bytes.size(), sk.data());
    Feed feed;
    feed.size = bytes.size();
    feed.sha256 = vd_crypto::sha256_hex(bytes);
    feed.signature = vd_base::base64::encode(sig);
    for (auto _ : state) {
        auto ok = verify_update_download(bytes, feed, pk);
        if (!ok) state.SkipWithError("refused");
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(verify_download)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

