/*
 * Runs the update from the feed to the start of the installer. check() fetches and judges the feed
 * and stores the offer in latest_; install() works from that stored offer, so a check has to come
 * first. The bytes then go from memory to the saved file, back into memory and into a sealed
 * memory file, and the descriptor of that file is handed to the main thread, which starts it and
 * ends the program. latest_mutex_ guards the offer, and installing_ lets one install run at a
 * time. plug_in connects all this to the launcher's services.
 */
#include "vd_launcher/update/updater.hpp"

#include "vd_launcher/version.hpp"

#include <vd_base/base64.hpp>
#include <vd_base/channel.hpp>
#include <vd_base/child.hpp>
#include <vd_base/json_writer.hpp>
#include <vd_base/replace_file.hpp>
#include <vd_net/fd.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

namespace VornDesktop::updater {
namespace {

using K = UpdateError::Kind;

// Bounds the feed alone; an installer is fetched with the size its feed states as the limit.
constexpr std::uint64_t feed_limit = 65536;

std::string system_text(int err) { return std::strerror(err); }

using vd_net::Fd;

// write() may take fewer bytes than asked or be interrupted by a signal, so it goes on with the
// rest until none is left. An empty span succeeds without a call.
std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_text(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// Reads from offset 0 with pread, which neither uses nor moves the descriptor's own position. That
// matters for the memory file: after write_all its position is at the end, and a plain read would
// find nothing.
std::expected<std::vector<std::uint8_t>, std::string> read_all(int fd) {
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[65536];
    off_t at = 0;
    while (true) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_text(errno));
        }
        if (n == 0) return out;
        out.insert(out.end(), buffer, buffer + n);
        at += n;
    }
}

// What was read back must be what was downloaded: the size and SHA-256 the
// feed gave (the signature covered exactly those bytes), and an installer.
std::expected<void, UpdateError> same_as_downloaded(std::span<const std::uint8_t> bytes, const Feed& feed) {
    if (!same_size_and_hash(bytes, feed)) return std::unexpected(UpdateError{K::Rejected, "the installer on disk isn't the one downloaded"});
    if (!is_installer(bytes)) return std::unexpected(UpdateError{K::Rejected, std::string{not_an_installer}});
    return {};
}

// The verified bytes in a memory file that nobody can change any more.
std::expected<Fd, std::string> seal(std::span<const std::uint8_t> bytes) {
    // Without MFD_ALLOW_SEALING the seals below would be refused. MFD_CLOEXEC closes the
    // descriptor in other programs the launcher starts.
    Fd fd{::memfd_create("VornDesktop-setup", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
    if (fd.get() < 0) return std::unexpected(system_text(errno));
    if (auto w = write_all(fd.get(), bytes); !w) return std::unexpected(w.error());
    // The seals come after the write because F_SEAL_WRITE stops every later one. Shrinking and
    // growing are barred too, and F_SEAL_SEAL fixes the set of seals itself.
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) < 0)
        return std::unexpected(system_text(errno));
    return fd;
}

std::string json_string(std::string_view text) {
    std::string out;
    vd_base::json::append_string(out, text);
    return out;
}

using LaunchReply = std::expected<void, std::string>;

// On the main thread, where the session list lives.
void launch_installer(App& app, const Starter& start, int program, const std::filesystem::path& path,
                      vd_base::oneshot::Sender<LaunchReply>& reply) {
    // Looked at here, after the download, because a session may have been opened while it ran.
    // Check and start happen in one go on the main thread.
    if (!app.sessions.empty()) {
        reply.send(std::unexpected(std::string{"Close your remote sessions before installing the update."}));
        return;
    }
    // The path of the saved file is passed as the first argument, but what gets started is the
    // descriptor.
    auto started = start(program, {path.string(), "/P", "/UPDATE", "/R"});
    if (!started) {
        reply.send(std::unexpected("Couldn't start the installer: " + started.error()));
        return;
    }
    // The answer goes out before the exit, since install() is still waiting for it on another
    // thread. After a failure above the launcher simply keeps running.
    reply.send({});
    app.shell.exit(0);
}

}  // namespace

// Turns the error number of a failed start into the system's text. Settings holds the starter as a
// value, so another one can be put in its place.
Starter real_starter() {
    return [](int program, const std::vector<std::string>& argv) -> std::expected<void, std::string> {
        auto pid = vd_base::spawn_child_from_fd(program, argv);
        if (!pid) return std::unexpected(system_text(pid.error()));
        return {};
    };
}

SystemVersion running_system_version() {
    struct utsname name {};
    // If the system gives no answer the version is 0.0.0, and a release with a minimum above that
    // isn't offered.
    if (::uname(&name) != 0) return {};
    return system_version_of(name.release);
}

Settings Settings::built_in(const Environment& env) {
    Settings s;
    s.origin = VD_UPDATE_ORIGIN;
    if (auto key = vd_base::base64::decode(VD_UPDATE_PUBLIC_KEY); key && key->size() == s.public_key.size())
        std::copy(key->begin(), key->end(), s.public_key.begin());
    s.max_installer_size = VD_UPDATE_MAX_SIZE;
    s.system_version = running_system_version;
    s.start = real_starter();
    // Both the feed's address and the installer address that check() demands are built from the
    // origin, so a test server's feed has to name installers under that server.
    if (auto origin = env("VD_UPDATE_TEST_ORIGIN")) s.origin = *origin;
    if (auto ca = env("VD_UPDATE_TEST_CA")) {
        std::ifstream in{*ca};
        std::stringstream text;
        text << in.rdbuf();
        s.agent.ca_pem = text.str();
    }
    return s;
}

// The first variable that is set and not empty wins; an empty one counts as missing. With HOME
// alone the base is its .cache folder. Nothing is created here; save_installer does that.
std::optional<std::filesystem::path> download_folder(const Environment& env) {
    std::filesystem::path base;
    if (auto local = env("LOCALAPPDATA"); local && !local->empty()) {
        base = *local;
    } else if (auto cache = env("XDG_CACHE_HOME"); cache && !cache->empty()) {
        base = *cache;
    } else if (auto home = env("HOME"); home && !home->empty()) {
        base = std::filesystem::path{*home} / ".cache";
    } else {
        return std::nullopt;
    }
    return base / "io.vorn.desktop" / "ViewerUpdates";
}

std::expected<std::filesystem::path, UpdateError> save_installer(const std::filesystem::path& folder,
                                                                 const std::string& name,
                                                                 std::span<const std::uint8_t> bytes) {
    // Tested before the folder is touched, so bytes that are no installer don't cost the user the
    // one saved earlier.
    if (!is_installer(bytes)) return std::unexpected(UpdateError{K::Rejected, std::string{not_an_installer}});
    auto failed = [&](const std::string& text) {
        return std::unexpected(UpdateError{K::DownloadFailed, fmt::format("{}: {}", folder.string(), text)});
    };
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return failed(ec.message());
    std::filesystem::directory_iterator it{folder, ec};
    if (ec) return failed(ec.message());
    for (; it != std::filesystem::directory_iterator{}; it.increment(ec)) {
        // Clearing out old installers is best effort: an error while listing ends the loop, a file
        // that can't be removed is passed over, and the new one is saved all the same.
        if (ec) break;
        // Files whose names don't fit the installer pattern stay where they are.
        if (!is_installer_file_name(it->path().filename().string())) continue;
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
    const auto path = folder / name;
    // Written beside and renamed into place: a link there is replaced, never
    // written through, and a failed write leaves no half installer behind.
    const std::string_view text{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    // It is checked again before it runs, and fetched again if a crash lost it.
    auto saved = vd_base::replace_file(path, text, vd_base::Durability::none);
    if (!saved) return failed(system_text(saved.error().error));
    return path;
}

std::expected<std::vector<std::uint8_t>, UpdateError> check_saved_installer(const std::filesystem::path& path,
                                                                             const Feed& feed) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    auto bytes = fd.get() < 0 ? std::unexpected(system_text(errno)) : read_all(fd.get());
    if (!bytes) return std::unexpected(UpdateError{K::Rejected, fmt::format("{}: {}", path.string(), bytes.error())});
    if (auto same = same_as_downloaded(*bytes, feed); !same) return std::unexpected(same.error());
    // Hands back the very bytes that were compared, so the caller can go on with them and needn't
    // open the path a second time.
    return std::move(*bytes);
}

Updater::Updater(Settings settings) : settings_(std::move(settings)) {}

// Put together from settings_, which no method changes after construction, so it can be called
// from several threads without a lock.
UpdateClient Updater::update_client() const {
    return {update_feed_url(settings_.origin), fmt::format("VornDesktop/{}", version), settings_.agent, build,
            settings_.public_key};
}

// Returns a copy made under the lock; an install keeps working on its release even if a check
// replaces latest_ meanwhile.
std::optional<Feed> Updater::latest() {
    std::lock_guard lock{latest_mutex_};
    return latest_;
}

std::expected<std::optional<Feed>, std::string> Updater::check() {
    const auto client = update_client();
    // Without a version function the system counts as 0.0.0.
    const auto system = settings_.system_version ? settings_.system_version() : SystemVersion{};
    auto body = fetch_update_feed(client, client.feed_url, feed_limit);
    if (!body) {
        const auto& e = body.error();
        // A wrong status or too long an answer is blamed on the feed, for example "bad update
        // feed: HTTP 404 from" and the address; a failure of the connection becomes a failed
        // download below.
        UpdateError error{K::BadFeed, {}};
        switch (e.kind) {
            case FetchError::Kind::Status: error.detail = fmt::format("HTTP {} from {}", e.status, client.feed_url); break;
            case FetchError::Kind::TooLarge:
                error.detail = fmt::format("more than {} bytes from {}", feed_limit, client.feed_url);
                break;
            case FetchError::Kind::Other:
                error = {K::DownloadFailed, fmt::format("{} ({})", e.text, client.feed_url)};
                break;
        }
        return std::unexpected(error.display());
    }
    auto feed = parse_feed(*body);
    if (!feed) return std::unexpected(feed.error().display());
    auto offered = choose_release(*feed, client.build, system);
    // Tested only on a release that would be offered, so a feed for an old build means "no update"
    // even if its fields disagree.
    if (offered && !release_is_consistent(*offered, settings_.origin)) return std::unexpected(std::string{unexpected_release});
    // Locked just for the store, not during the transfer, so latest() doesn't wait for the
    // network.
    std::lock_guard lock{latest_mutex_};
    // Also stores "none", which withdraws an earlier offer. The error returns above leave the
    // earlier offer in place.
    latest_ = offered;
    return offered;
}

void Updater::startup_check(App& app) {
    // The task holds plain references to the updater and the app, so both must live until the pool
    // is done with it.
    app.pool.submit([this, &app] {
        auto offered = check();
        // The first test is for a check without error, the second for an actual offer. An error at
        // start-up is dropped and the page hears nothing.
        if (offered && *offered) app.shell.emit("update-available", json_string((*offered)->version));
    });
}

std::expected<void, std::string> Updater::install(App& app) {
    // A second install gets an error at once instead of queueing behind the first. The lock is
    // held until install_locked returns, across the download and the wait for the main thread.
    std::unique_lock lock{installing_, std::try_to_lock};
    if (!lock.owns_lock()) return std::unexpected(std::string{"An update is already in progress."});
    return install_locked(app);
}

std::expected<void, std::string> Updater::install_locked(App& app) {
    auto release = latest();
    if (!release) return std::unexpected(std::string{"Check for updates first."});
    auto folder = download_folder(app.env);
    if (!folder) return std::unexpected(std::string{"unknown path"});
    const auto name = installer_name(*release);
    const auto client = update_client();
    if (auto https = require_https(*release); !https) return std::unexpected(https.error().display());
    // Refused before the transfer starts, because the stated size is about to become the limit for
    // what is held in memory.
    if (release->size > settings_.max_installer_size)
        return std::unexpected(
            UpdateError{K::Rejected, fmt::format("feed says {} bytes, over the limit of {}", release->size,
                                                 settings_.max_installer_size)}
                .display());

    // Too long an answer is cut off during the transfer, one that is too short is caught by
    // verify_update_download: with 5 bytes stated, a body of 6 ends as TooLarge and one of 4 as
    // "size 4, feed says 5".
    auto body = fetch_update_feed(client, release->url, release->size);
    if (!body) {
        const auto& e = body.error();
        UpdateError error{K::DownloadFailed, {}};
        switch (e.kind) {
            case FetchError::Kind::Status: error.detail = fmt::format("HTTP {} from {}", e.status, release->url); break;
            case FetchError::Kind::TooLarge:
                error = {K::Rejected, fmt::format("size over {}, feed says {}", release->size, release->size)};
                break;
            case FetchError::Kind::Other: error.detail = fmt::format("{} ({})", e.text, release->url); break;
        }
        return std::unexpected(error.display());
    }
    // A view into body, not a copy: it ends when body is emptied below and must not be used after
    // that.
    const std::span<const std::uint8_t> downloaded{reinterpret_cast<const std::uint8_t*>(body->data()), body->size()};
    if (auto ok = verify_update_download(downloaded, *release, client.public_key); !ok)
        return std::unexpected(ok.error().display());

    auto path = save_installer(*folder, name, downloaded);
    if (!path) return std::unexpected(path.error().display());
    *body = std::string{};  // the download is held once, not twice
    auto saved = check_saved_installer(*path, *release);
    if (!saved) return std::unexpected(saved.error().display());
    // Nothing here can keep others from changing the saved file, so what runs
    // is a sealed copy of the bytes just checked, checked once more.
    auto sealed = seal(*saved);
    if (!sealed) return std::unexpected(sealed.error());
    // Read back through the descriptor that will be started, so the comparison covers the sealed
    // copy itself and not just its source.
    auto again = read_all(sealed->get());
    if (!again) return std::unexpected(again.error());
    if (auto same = same_as_downloaded(*again, *release); !same) return std::unexpected(same.error().display());

    auto [reply, answer] = vd_base::oneshot::channel<LaunchReply>();
    auto sender = std::make_shared<vd_base::oneshot::Sender<LaunchReply>>(std::move(reply));
    // A bare number that owns nothing: sealed closes the descriptor when this function returns. It
    // is still open when the main thread uses it because this function waits for the reply first.
    const int program = sealed->get();
    const Starter start = settings_.start;
    // Sessions and shell are handled on the main thread, so the start is posted there. When the
    // loop no longer takes work nothing is started and the saved file stays.
    if (!app.shell.post([&app, start, program, path = *path, sender] {
            launch_installer(app, start, program, path, *sender);
        }))
        return std::unexpected(std::string{"the launcher's main loop has ended"});
    auto result = answer.recv();
    if (!result) return std::unexpected(std::string{"receiving on a closed channel"});
    return *result;
}

// The closures keep a reference to the updater, which has to outlive the services.
void plug_in(Updater& updater, Services& services) {
    services.check_updates = [&updater]() -> std::expected<std::optional<std::string>, std::string> {
        auto offered = updater.check();
        if (!offered) return std::unexpected(offered.error());
        // Success with an empty value means there is no update; errors use the other side of the
        // result.
        if (!*offered) return std::optional<std::string>{};
        return std::optional<std::string>{(*offered)->version};
    };
    services.install_update = [&updater](App& app) { return updater.install(app); };
    services.startup_update_check = [&updater](App& app) { updater.startup_check(app); };
}

}  // namespace VornDesktop::updater
