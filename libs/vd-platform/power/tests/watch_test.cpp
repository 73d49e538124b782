// Waking from sleep from logind: a private bus daemon stands in for the
// system bus, with the test playing logind.

#include "vd_platform/power/watch.hpp"

#include <vd_testsupport/counter.hpp>
#include <vd_testsupport/process.hpp>
#include <vd_testsupport/temp_dir.hpp>

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using vd_platform::power::Watch;
using namespace std::chrono_literals;

using vd_testsupport::Counter;

class PrivateSystemBus {
public:
    PrivateSystemBus() {
        const auto socket = dir_.path() / "system_bus_socket";
        const auto config = dir_.path() / "system.conf";
        std::ofstream{config} << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>system</type><listen>unix:path="
                              << socket.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                                 "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        daemon_.emplace(vd_testsupport::Process::start(
            {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address"}));
        if (!daemon_->wait_for_output("unix:path=", 10s)) throw std::runtime_error("dbus-daemon: " + daemon_->output());
        address_ = "unix:path=" + socket.string();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateSystemBus() { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

    sd_bus* connect() {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0) return nullptr;
        return bus;
    }

private:
    vd_testsupport::TempDir dir_{"vd-system-bus"};
    std::optional<vd_testsupport::Process> daemon_;
    std::string address_;
};

void prepare_for_sleep(sd_bus* bus, bool going) {
    ASSERT_GE(sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                                 "b", going ? 1 : 0),
              0);
    // A call to the daemon: by its reply the daemon has routed the signal.
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                                 nullptr, &reply, ""),
              0);
    sd_bus_message_unref(reply);
}

TEST(PowerWatch, HearsLogindWakeTheComputerAndNoOneElse) {
    PrivateSystemBus bus;
    Counter resumed;
    auto watch = Watch::start([&] { resumed.bump(); });
    ASSERT_TRUE(watch->wait_until_listening(10'000));

    sd_bus* impostor = bus.connect();
    ASSERT_NE(impostor, nullptr);
    prepare_for_sleep(impostor, false);

    sd_bus* logind = bus.connect();
    ASSERT_NE(logind, nullptr);
    ASSERT_GE(sd_bus_request_name(logind, "org.freedesktop.login1", 0), 0);
    prepare_for_sleep(logind, true);  // going to sleep: no reconnect for that
    prepare_for_sleep(logind, false);
    ASSERT_TRUE(resumed.wait_for(1));
    EXPECT_EQ(resumed.value(), 1);

    watch.reset();  // stops and joins; no call after
    prepare_for_sleep(logind, false);
    EXPECT_EQ(resumed.value(), 1);
    sd_bus_flush_close_unref(impostor);
    sd_bus_flush_close_unref(logind);
}

TEST(PowerWatch, WithoutASystemBusItOnlySaysSo) {
    vd_testsupport::TempDir dir{"vd-no-bus"};
    const std::string nowhere = "unix:path=" + (dir.path() / "none").string();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str(), 1);
    auto watch = Watch::start([] {});
    EXPECT_FALSE(watch->wait_until_listening(200));
    watch.reset();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
