/*
 * Builds the whole program and routes the window and tray events into it. The constructor creates
 * every part, points the shared ShellContext at them and then moves the product settings in.
 * start() runs once, in order: remove a left-over updater, choose and create the settings folder,
 * open the live recorder, attach the recorder and notices to the plan controller, let the main
 * window controller create its modules, then make the tray icon. After that, each draw-timer tick
 * advances the timer, passes on whether the service is unreachable and refreshes the tray tooltip.
 * The destructor stops the timer and closes the windows before the members go.
 */
#include "app/app.h"

#include <cstdio>
#include <system_error>

#include "base/text_rules.h"

namespace pk10 {

// Members are initialised in their declaration order, not in this list's order. clock_ and uptime_
// fall back to the system sources kept as members. The transport, splash and main window come from
// the toolkit; the services are layered as transport, client, operations, then draw clock.
App::App(Toolkit& toolkit, AppOptions options, ProductSettings product)
    : toolkit_(&toolkit),
      options_(std::move(options)),
      clock_(options_.clock != nullptr ? options_.clock : &systemClock_),
      uptime_(options_.uptime != nullptr ? options_.uptime : &systemUptime_),
      transport_(toolkit.eventPump(), TransferLimits::protocolCall(), options_.trust),
      splash_(toolkit.makeSplashWindow()),
      tasks_(context_),
      window_(toolkit.makeMainWindow(*this, options_.trust, options_.initUrl)),
      // The controller and the manager keep references only; their targets are created below
      // and are not used before start().
      planController_(planManager_, history_, *uptime_, toolkit.eventPump()),
      serviceClient_(transport_, *clock_, *uptime_, toolkit.eventPump()),
      service_(serviceClient_),
      drawClock_(service_, *clock_, *uptime_),
      planManager_(random_, *uptime_, registry_, patterns_),
      registry_(random_, &toolkit.messageBoxes()),
      updateFailures_(options_.programDirectory),
      controller_(context_, settings_, tasks_),
      missedDraws_(service_),
      timer_(drawClock_, missedDraws_, *window_, toolkit.eventPump(), planController_, latest_,
             history_),
      trendFeed_(service_, history_),
      notices_(toolkit.desktopNotices(), planManager_, state_.product.title) {
    // The program's log is its standard error (the session's journal): why the service could
    // not be reached goes there, the message box keeps the protocol's own text.
    transport_.logFailuresTo([title = product.title](const std::string& reason) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), reason.c_str());
    });
    // The new draws are not passed on here; the feed was given history_ at construction and is
    // only told that draws arrived.
    timer_.onDrawsTaken([this](const std::vector<Draw>&) { trendFeed_.takeNewDraws(); });
    // tasks_ and controller_ already hold context_ by reference. It is filled here, before start()
    // can use it.
    context_.state = &state_;
    context_.splash = splash_.get();
    context_.window = window_.get();
    context_.appSettings = &appSettings_;
    context_.plans = &planController_;
    context_.service = &service_;
    context_.clock = &drawClock_;
    context_.latest = &latest_;
    context_.history = &history_;
    context_.planManager = &planManager_;
    context_.messages = &toolkit.messageBoxes();
    context_.pump = &toolkit.eventPump();
    context_.opener = &toolkit.browserOpener();
    context_.initUrl = options_.initUrl;
    context_.fallbackUrl = options_.fallbackUrl;
    // When the options give no starter, updates are started through the member's detached process
    // starter.
    context_.starter =
        options_.updaterStarter != nullptr ? options_.updaterStarter : &detachedStarter_;
    context_.updaterBytes = options_.updaterBytes;
    context_.updateFailures = &updateFailures_;
    context_.updatesByPackageManager = options_.installed;
    state_.product = std::move(product);
}

// The draw timer is stopped first, so no tick reaches parts that are being torn down. The
// remaining members are destroyed in reverse declaration order after this body.
App::~App() {
    // The windows go first, in the order they were made, so no handler runs into a half-gone
    // program.
    if (window_) {
        window_->setDrawTimerRunning(false);
    }
    toolkit_->closeTrend();
    tray_.reset();
    splash_.reset();
    window_.reset();
}

// An empty program directory is the package-installed case. Nothing is removed then, and
// state_.updaterPath stays as it was.
void App::removeLeftoverUpdater() {
    if (options_.programDirectory.empty()) {
        return;
    }
    // The file name is given as UTF-8 through char8_t, so its non-ASCII characters are read as
    // UTF-8 and not in the native narrow encoding.
    const std::filesystem::path updater =
        options_.programDirectory /
        std::filesystem::path(reinterpret_cast<const char8_t*>(kUpdaterFileName));
    // The path is recorded even when no updater file exists. Errors go into `ignored`, so this
    // step never fails start().
    state_.updaterPath = updater.string();
    std::error_code ignored;
    if (std::filesystem::exists(updater, ignored)) {
        std::filesystem::remove(updater, ignored);
    }
}

// False only when controller_.create() fails. The tray icon is then never made, and trayIcon()
// stays null.
bool App::start() {
    removeLeftoverUpdater();
    std::filesystem::path directory = options_.workingDirectory;
    std::error_code error;
    if (directory.empty()) {
        // On failure current_path returns an empty path, which is then handed to
        // controller_.create().
        directory = std::filesystem::current_path(error);
    } else {
        // A failure shows later: the settings then stay at their defaults and are not kept.
        std::filesystem::create_directories(directory, error);
    }
    // The recorder is created before create(), so the plan controller records from its first draw.
    recorder_ = std::make_unique<LiveRecorder>(options_.liveRecordFile.empty()
                                                   ? defaultLiveRecordPath(state_.product.title)
                                                   : options_.liveRecordFile);
    planController_.recordTo(*recorder_, *clock_);
    planController_.alsoTell(notices_);
    if (!controller_.create(directory)) {
        return false;
    }
    // A missing key reads as "1", so draw notices start enabled. This matches the "1"/"0" that
    // onDrawNoticesToggled writes.
    notices_.setEnabled(textToInt(settings_.read(DrawNotices::kSettingKey, "1")) != 0);
    tray_ = toolkit_->makeTrayIcon(*this);
    if (tray_) {
        tray_->setDrawNoticesChecked(notices_.enabled());
    }
    updateTrayToolTip();
    // A record file that cannot be used never stops the program; the user hears of it once.
    const std::string notice = recorder_->takeNotice();
    if (!notice.empty()) {
        toolkit_->messageBoxes().showMessage(notice);
    }
    return true;
}

void App::onShowLiveRecord() {
    if (!recorder_) {
        return;
    }
    toolkit_->showLiveRecord(buildLiveRecordReport(
        *recorder_, planManager_, planController_.shownPlanName(), patterns_, *clock_));
}

// Order matters: the timer moves the draw clock first, so the notices and the tooltip see the
// state after this tick.
void App::onDrawTimerTick() {
    timer_.tick();
    notices_.serviceUnreachable(drawClock_.serviceUnreachable());
    updateTrayToolTip();
}

void App::updateTrayToolTip() {
    if (!tray_) {
        return;
    }
    std::string text =
        trayToolTip(state_.product.title, periodText(drawClock_.current().draw.period),
                    drawClock_.countdownText(), drawClock_.serviceUnreachable());
    // This runs on every tick. The tray is only touched when the text differs from what was last
    // set.
    if (text != trayText_) {
        trayText_ = std::move(text);
        tray_->setToolTip(trayText_);
    }
}

void App::onDrawNoticesToggled(bool on) {
    notices_.setEnabled(on);
    settings_.write(DrawNotices::kSettingKey, on ? "1" : "0");
}

void App::onShowTrend() {
    toolkit_->showTrend(trendFeed_);
}

}  // namespace pk10
