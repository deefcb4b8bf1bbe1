// updater_screenshot OUT.png: the updater's window during a real download (13 MB at 400 KB/s
// from a loopback stand-in), saved after three seconds. Used by scripts/screenshot.sh.
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "protocol/curl_downloader.h"
#include "support/raw_http_server.h"
#include "updater/update_window.h"

int main(int argc, char** argv) {
    using namespace std::chrono;
    using pk10::testing::RawHttpServer;
    // Exactly one argument, the output path; otherwise exit code 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: updater_screenshot OUT.png\n");
        return 2;
    }
    QApplication application(argc, argv);
    // 13 << 20 is 13 MiB of 'x', about 33 s at 400 KB/s, far longer than the three seconds before
    // the grab.
    const std::string program(13 << 20, 'x');
    RawHttpServer server([&](RawHttpServer::Connection& c) {
        bool open = c.send(
            RawHttpServer::head(200, "Content-Length: " + std::to_string(program.size()) + "\r\n"));
        constexpr std::size_t kPiece = 8 << 10;  // 400 KB/s: 8 KB every 20 ms
        // Stops sending once the client has gone.
        for (std::size_t sent = 0; open && sent < program.size(); sent += kPiece) {
            open = c.send(std::string_view(program).substr(sent, kPiece)) && c.pause(20ms);
        }
    });
    pk10::UpdateWindow window("澜星PK10平刷冠军单双 1.5");
    window.show();
    bool saved = false;
    // After 3 s the window is saved to argv[1] and closed, which stops the download so main can
    // return.
    QTimer::singleShot(3000, &window, [&] {
        saved = window.grab().save(QString::fromLocal8Bit(argv[1]));
        window.close();
    });
    pk10::CurlDownloader downloader(window);
    downloader.download(server.url("/pk10"), [&](const pk10::TransferProgress& progress) {
        return window.downloading(server.url("/pk10"), progress);
    });
    // The exit code depends only on whether the image was saved.
    return saved ? 0 : 1;
}
