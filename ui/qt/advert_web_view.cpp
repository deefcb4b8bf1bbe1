#include "ui/qt/advert_web_view.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSslCertificate>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineView>

#include "protocol/tls_check.h"

namespace pk10 {

namespace {

// The page behind a new window: the address it is asked to open goes to the handler, and the
// page never shows; the advert box keeps its own page.
class NewWindowCatcher final : public QWebEnginePage {
public:
    NewWindowCatcher(AdvertBox& box, QObject* parent) : QWebEnginePage(parent), box_(&box) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        box_->allowNavigation(url);
        deleteLater();
        return false;
    }

private:
    AdvertBox* box_;
};

}  // namespace

AdvertPage::AdvertPage(AdvertBox& box, const TlsTrust& trust, QObject* parent)
    : QWebEnginePage(parent), box_(&box), trust_(trust) {
    connect(this, &QWebEnginePage::loadFinished, this, [this] { ownLoadRunning_ = false; });
    if (!trust_.usesSystemStore()) {
        connect(this, &QWebEnginePage::certificateError, this, &AdvertPage::onCertificateError);
    }
}

void AdvertPage::onCertificateError(QWebEngineCertificateError error) {
    // Only an authority the engine does not know can be the program's own; an expired
    // certificate or one for another name is refused whoever vouches for it.
    const QList<QSslCertificate> chain = error.certificateChain();
    if (error.type() != QWebEngineCertificateError::CertificateAuthorityInvalid ||
        !error.isOverridable() || chain.isEmpty() ||
        error.url().scheme() != QLatin1String("https")) {
        error.rejectCertificate();
        return;
    }
    // The check is a network round trip: it runs off the GUI thread and answers later.
    error.defer();
    const std::string url = error.url().toString(QUrl::FullyEncoded).toStdString();
    const std::string leafPem = chain.first().toPem().toStdString();
    QThreadPool::globalInstance()->start(
        [page = QPointer<AdvertPage>(this), pending = error, url, leafPem, trust = trust_] {
            const bool vouched = trustVouchesFor(url, leafPem, trust);
            // The application object outlives the pool's work; the page may not.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [page, pending, vouched]() mutable {
                    if (page.isNull()) {
                        return;
                    }
                    if (vouched) {
                        pending.acceptCertificate();
                    } else {
                        pending.rejectCertificate();
                    }
                },
                Qt::QueuedConnection);
        });
}

bool AdvertPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (isMainFrame && type == NavigationTypeTyped && ownLoadPending_) {
        ownLoadPending_ = false;
        ownLoadRunning_ = true;
        return true;
    }
    if (isMainFrame && type == NavigationTypeRedirect && ownLoadRunning_) {
        return true;
    }
    // Frames inside the advert load by themselves; only a click in them is the user's.
    if (!isMainFrame && type != NavigationTypeLinkClicked) {
        return true;
    }
    return box_->allowNavigation(url);
}

QWebEnginePage* AdvertPage::createWindow(WebWindowType) {
    return new NewWindowCatcher(*box_, this);
}

AdvertWebView::AdvertWebView(const TlsTrust& trust, QWidget* parent)
    : AdvertBox(parent),
      view_(new QWebEngineView(this)),
      page_(new AdvertPage(*this, trust, view_)) {
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

void AdvertWebView::setAddress(const QUrl& address) {
    page_->expectOwnLoad();
    page_->load(address);
}

QUrl AdvertWebView::address() const {
    return page_->url();
}

}  // namespace pk10
