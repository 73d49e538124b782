/*
 * Sends four GLib messages under different domains through the routed log handler and captures
 * what reaches the facade's sink. It checks the mapped levels, the domain kept as target and the
 * formatted text.
 */
#include "vd_launcher/gtk_shell.hpp"

#include <gtest/gtest.h>

#include <vd_base/log.hpp>

#include <glib.h>

#include <string>
#include <vector>

namespace {

using vd_base::log::Level;

TEST(ToolkitLog, GtkAndGlibMessagesGoThroughTheFacadeUnderTheirDomain) {
    struct Seen {
        Level level;
        std::string target, message;
    };
    std::vector<Seen> seen;
    vd_base::log::set_sink([&](const vd_base::log::Record& r) {
        seen.push_back({r.level, std::string{r.target}, std::string{r.message}});
    });
    vd_launcher::shell::route_toolkit_log();
    g_log("Gtk", G_LOG_LEVEL_WARNING, "no theme %s", "Adwaita");
    g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "invalid cast");
    g_log("WebKit", G_LOG_LEVEL_MESSAGE, "a message");
    g_log("Gdk", G_LOG_LEVEL_DEBUG, "below the level");
    // Drops the sink that refers to `seen` before an ASSERT can leave the test and end the
    // vector's life.
    vd_base::log::set_sink({});
    // Four sent, three seen: the debug message is filtered out.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].level, Level::Warn);
    EXPECT_EQ(seen[0].target, "Gtk");
    EXPECT_EQ(seen[0].message, "no theme Adwaita");
    EXPECT_EQ(seen[1].level, Level::Error);
    EXPECT_EQ(seen[1].target, "GLib-GObject");
    EXPECT_EQ(seen[2].level, Level::Info);
}

}  // namespace
