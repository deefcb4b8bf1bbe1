/*
 * Starts Xvfb, then a D-Bus session daemon, then dunst on both, in that order since dunst needs
 * the display and bus address the first two report. Each program leaves its display, address or
 * pid in files in a private temporary folder; dunst runs a generated script for every notice,
 * appending it as four fields split by \037 and ended by \036, which notices() reads back. A
 * failed step leaves ok() false, and the destructor sends SIGTERM to whatever pids were recorded.
 */
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/temporary_folder.h"

namespace pk10::testing {

// A desktop of its own for GUI tests: an X server (Xvfb), a private D-Bus session bus and the
// dunst notification server on it, which logs every notice it is given. Nothing of the
// machine's own session is touched: the test points DISPLAY and DBUS_SESSION_BUS_ADDRESS here.
class DesktopSession {
public:
    // One notice as dunst took it.
    struct Notice {
        std::string id;
        std::string appName;
        std::string summary;
        std::string body;
    };

    DesktopSession() {
        const auto dir = folder_.path;
        // Xvfb picks a free display and writes its number once it accepts clients.
        if (!run("Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>'" +
                 (dir / "display").string() + "' >'" + (dir / "xvfb.log").string() +
                 "' 2>&1 & echo $! >'" + (dir / "xvfb.pid").string() + "'")) {
            return;
        }
        // Polls up to 100 times at 50 ms, about five seconds, because the launch line returns as
        // soon as Xvfb is put in the background.
        if (!waitFor([&] { return !read(dir / "display").empty(); })) {
            error_ = "Xvfb did not start: " + read(dir / "xvfb.log");
            return;
        }
        // The file holds the number and a newline, so "99\n" becomes ":99".
        display_ = ":" + firstLine(read(dir / "display"));
        if (!run("dbus-daemon --session --fork --print-address=1 --print-pid=1 >'" +
                 (dir / "bus").string() + "'")) {
            error_ = "dbus-daemon did not start";
            return;
        }
        const std::string bus = read(dir / "bus");
        busAddress_ = firstLine(bus);
        // dbus-daemon prints the address and then the pid, one per line, into the same file.
        busPid_ = std::atoi(bus.substr(bus.find('\n') + 1).c_str());
        // dunst passes the app name, summary and body as arguments and the notice id in DUNST_ID.
        std::ofstream(dir / "log.sh") << "#!/bin/sh\nprintf '%s\\037%s\\037%s\\037%s\\036' "
                                         "\"$DUNST_ID\" \"$1\" \"$2\" \"$3\" >>'"
                                      << (dir / "notices").string() << "'\n";
        // Without the execute bit dunst could not run the script.
        std::filesystem::permissions(dir / "log.sh", std::filesystem::perms::owner_all);
        // The [log] rule's summary pattern "*" matches every notice, so each one runs the script.
        std::ofstream(dir / "dunstrc") << "[global]\n    monitor = 0\n[log]\n    summary = \"*\"\n"
                                          "    script = "
                                       << (dir / "log.sh").string() << "\n";
        if (!run("DISPLAY=" + display_ + " DBUS_SESSION_BUS_ADDRESS='" + busAddress_ +
                 "' dunst -config '" + (dir / "dunstrc").string() + "' >'" +
                 (dir / "dunst.log").string() + "' 2>&1 & echo $! >'" +
                 (dir / "dunst.pid").string() + "'")) {
            return;
        }
        // dunst owns the notification name once it serves.
        if (!waitFor([&] {
                // GetNameOwner succeeds only once some process owns the notification name.
                return run("DBUS_SESSION_BUS_ADDRESS='" + busAddress_ +
                           "' dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                           "/org/freedesktop/DBus org.freedesktop.DBus.GetNameOwner "
                           "string:org.freedesktop.Notifications >/dev/null 2>&1");
            })) {
            error_ = "dunst did not start: " + read(dir / "dunst.log");
            return;
        }
        ok_ = true;
    }

    ~DesktopSession() {
        for (const char* pidFile : {"dunst.pid", "xvfb.pid"}) {
            // A pid file missing after an early failure reads as empty, and atoi gives 0, so
            // nothing is signalled.
            const int pid = std::atoi(read(folder_.path / pidFile).c_str());
            if (pid > 0) {
                ::kill(pid, SIGTERM);
            }
        }
        if (busPid_ > 0) {
            ::kill(busPid_, SIGTERM);
        }
    }
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& display() const { return display_; }
    const std::string& busAddress() const { return busAddress_; }

    // Every notice dunst was given so far, oldest first.
    std::vector<Notice> notices() const {
        std::vector<Notice> all;
        const std::string text = read(folder_.path / "notices");
        std::size_t start = 0;
        // Records end at \036 and fields at \037; text after the last \036 is not yet a whole
        // record and is left out, and records without exactly four fields are dropped.
        for (std::size_t end; (end = text.find('\036', start)) != std::string::npos;
             start = end + 1) {
            std::vector<std::string> fields;
            std::size_t from = start;
            // Comparing with end keeps the search inside this record; npos, being larger, also
            // stops it.
            for (std::size_t sep; (sep = text.find('\037', from)) < end; from = sep + 1) {
                fields.push_back(text.substr(from, sep - from));
            }
            fields.push_back(text.substr(from, end - from));
            if (fields.size() == 4) {
                all.push_back({fields[0], fields[1], fields[2], fields[3]});
            }
        }
        return all;
    }

private:
    // The command goes through the shell, so quoting, redirection and & work; launch lines end in
    // echo, whose exit status is what is returned.
    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

    template <typename Done>
    static bool waitFor(Done done) {
        for (int i = 0; i < 100; ++i) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    static std::string firstLine(const std::string& text) {
        return text.substr(0, text.find('\n'));
    }

    // Member destructors run after the destructor body, so the pid files are still there when it
    // reads them.
    TemporaryFolder folder_;
    std::string display_;
    std::string busAddress_;
    int busPid_ = 0;
    std::string error_;
    bool ok_ = false;
};

}  // namespace pk10::testing
