#pragma once

#include <QWebEnginePage>

#include "protocol/tls_trust.h"
#include "ui/qt/advert_box.h"

class QWebEngineCertificateError;
class QWebEngineView;

namespace pk10 {

// The page of the advert box: lets its own loads through and puts every other navigation of
// the main frame, every link click and every new window (target=_blank, window.open) to the
// box's handler. With a trust of its own (the program's built-in authority) a certificate the
// engine does not know the authority of is accepted only when that trust vouches for the same
// server and the same certificate; with the system's store the engine's own verdict stands.
class AdvertPage final : public QWebEnginePage {
    Q_OBJECT
public:
    AdvertPage(AdvertBox& box, const TlsTrust& trust, QObject* parent);

    // The next load of this address (and the redirects it meets) is the program's own.
    void expectOwnLoad() { ownLoadPending_ = true; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    void onCertificateError(QWebEngineCertificateError error);

    AdvertBox* box_;
    TlsTrust trust_;
    bool ownLoadPending_ = false;
    bool ownLoadRunning_ = false;
};

class AdvertWebView final : public AdvertBox {
    Q_OBJECT
public:
    // `trust` says whom an https advert page must be vouched for by, as for the service.
    explicit AdvertWebView(const TlsTrust& trust = {}, QWidget* parent = nullptr);

    void setAddress(const QUrl& address) override;
    QUrl address() const override;
    QWebEngineView* view() const { return view_; }
    AdvertPage* page() const { return page_; }

private:
    QWebEngineView* view_;
    AdvertPage* page_;
};

}  // namespace pk10
