/*
 * Shows the web page at urlStr under a spinner. The address has to be set before the view loads,
 * because viewDidLoad requests it there; the web view's callbacks then start and stop the spinner.
 */
#pragma once

#include "BaseViewController.h"
#include "HomeLinks.h"
#include "WebView.h"

#include <QPointer>

// The promotional page: a web page with an activity indicator while it loads.
class AdPageViewController : public BaseViewController,
                             public HomeAdTarget,
                             public platform::WebViewDelegate {
    KUVO_SCREEN_NAME(AdPageViewController)
public:
    QString urlStr;
    void setUrlStr(const QString& address) override { urlStr = address; }

    platform::WebView* webView() const { return webView_; }
    platform::ActivityIndicator* indicator() const { return indicator_; }

    void loadView() override;
    void viewDidLoad() override;
    void webViewDidStartLoad(platform::WebView*) override;
    void webViewDidFinishLoad(platform::WebView*) override;

private:
    // QPointer turns null once its widget is destroyed, which is why the load callbacks test
    // indicator_ first.
    QPointer<platform::WebView> webView_;
    QPointer<platform::ActivityIndicator> indicator_;
};
