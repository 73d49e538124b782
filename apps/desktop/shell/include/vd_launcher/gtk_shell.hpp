#pragma once
// The shell over GTK 3 and WebKitGTK 4.1, all on the main thread: windows of
// one web view each, showing the page's files from the built-in table under
// the "vorn" scheme with the content security policy on every response; the
// page's commands through a script message handler with reply; events by
// script; navigation away from the page's files, new windows and permission
// requests refused.

#include "vd_launcher/assets.hpp"
#include "vd_launcher/shell.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace vd_launcher::shell {

// The policy the launcher page is served under: its own files only, images
// also from data: addresses, and inline styles.
inline constexpr const char* page_content_security_policy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'";

struct GtkOptions {
    AssetTable assets;
    std::string content_security_policy;
    // A script of a test's own, added after the bridge; console messages
    // then go to standard output.
    std::optional<std::filesystem::path> test_script;
};

// "vorn://app/" and the path.
std::string page_url(std::string_view path);

class GtkShell final : public Shell {
public:
    // Opens the display; an error text when there is none.
    static std::expected<std::unique_ptr<GtkShell>, std::string> create(GtkOptions options);
    ~GtkShell() override;

    // Runs the loop until an exit goes ahead; gives its code.
    int run(Handlers handlers);

    bool has_window(std::string_view label) override;
    std::expected<void, std::string> open_window(const WindowSpec& wanted) override;
    void present(std::string_view label) override;
    void choose_folder(std::string title, std::function<void(std::optional<std::string>)> done) override;
    void exit(int code) override;
    void emit(std::string_view event, std::string payload) override;
    bool post(std::function<void()> closure) override;

    struct Impl;

private:
    explicit GtkShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// GTK's, GLib's and WebKit's messages go through the logging facade, under
// their log domain as the target.
void route_toolkit_log();

}  // namespace vd_launcher::shell
