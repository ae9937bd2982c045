/*
 * Builds a web view under a dark rounded cover with a spinner, and drives both from the web view's
 * delegate callbacks. viewDidLoad creates the widgets, and viewDidAppear then sets the delegate
 * and starts the request. From there a start shows the cover, while a finish or a failure hides it
 * and sets the navigation title. Callbacks that may outlive the controller hold a weak copy of
 * life_ and do nothing once it has expired.
 */
#include "QXWebViewController.h"

#include "Controls.h"
#include "ImageView.h"
#include "KitScreenSupport.h"
#include "NavigationController.h"
#include "Style.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {
// The cover: black at 0.6 with rounded corners of 5.
class BusyCover : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(shape, QColor(0, 0, 0, int(0.6 * 255)));
    }
};

} // namespace

// The web view keeps a plain pointer to its delegate, so it is cleared here; webView_ is already
// null if the view was deleted first.
QXWebViewController::~QXWebViewController() {
    if (webView_)
        webView_->setDelegate(nullptr);
}

void QXWebViewController::configureNavigationBar() {
    std::weak_ptr<int> life = life_;
    QWidget* back = kitscreens::backBarButton([this, life] {
        if (!life.lock())
            return;
        if (platform::NavigationController* nav = navigationController())
            nav->pop(true);
    });
    navigationItem().setLeftItem(back);
}

void QXWebViewController::viewDidLoad() {
    QXBasicViewController::viewDidLoad();
    webView_ = new platform::WebView(view());
    webView_->setObjectName(QStringLiteral("webView"));
    webView_->setGeometry(view()->rect());
    webView_->show();
    cover_ = new BusyCover(view());
    cover_->setObjectName(QStringLiteral("busyCoverView"));
    cover_->resize(80, 80);
    indicator_ = new platform::ActivityIndicator(cover_, Qt::white);
    indicator_->setObjectName(QStringLiteral("busyIndicator"));
    indicator_->resize(37, 37);
    // The spinner is never stopped: as a child of the cover it appears and disappears with it.
    indicator_->setHidesWhenStopped(false);
    indicator_->startAnimating();
    cover_->raise();
    cover_->show();
    kitscreens::onResize(view(), [this] { layoutViews(); });
    layoutViews();
}

void QXWebViewController::layoutViews() {
    if (!webView_ || !cover_ || !indicator_)
        return;
    const QRect bounds = view()->rect();
    webView_->setGeometry(bounds);
    // The 80 matches the cover's fixed size: in a 390 x 780 view it lands at (155, 350), and the
    // 37-point spinner at 21 inside it.
    cover_->move((bounds.width() - 80) / 2, (bounds.height() - 80) / 2);
    indicator_->move((80 - indicator_->width()) / 2, (80 - indicator_->height()) / 2);
}

void QXWebViewController::viewDidAppear(bool) {
    if (webLoaded)
        return;
    if (URL.isValid() && !URL.isEmpty() && webView_) {
        // Set before the request so that the start callback is not missed.
        webView_->setDelegate(this);
        webView_->loadRequest(URL);
    }
    // Also without an address: nothing is ever loaded later.
    webLoaded = true;
}

void QXWebViewController::webViewDidStartLoad(platform::WebView*) {
    if (cover_)
        cover_->show();
}

void QXWebViewController::webViewDidFinishLoad(platform::WebView* web) {
    if (cover_)
        cover_->hide();
    std::weak_ptr<int> life = life_;
    web->evaluateJavaScript(QStringLiteral("document.title;"),
                            [this, life](std::optional<QString> title) {
                                // Without a result the title stays as it was.
                                if (life.lock() && title)
                                    setNavigationTitle(*title, Qt::white);
                            });
}

void QXWebViewController::webViewDidFailLoad(platform::WebView*, const QString&) {
    if (cover_)
        cover_->hide();
    setNavigationTitle(QStringLiteral("加载网页失败"), Qt::white);
}

QString QXWebViewController::shownTitle() const {
    // The const_cast is for navigationItem(), called here only to read; a title view that is no
    // QLabel gives an empty string.
    auto* label =
        qobject_cast<QLabel*>(const_cast<QXWebViewController*>(this)->navigationItem().titleView());
    return label ? label->text() : QString();
}
