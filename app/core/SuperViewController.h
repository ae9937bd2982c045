#pragma once

#include "Dialogs.h"
#include "ImagePicker.h"
#include "MapView.h"
#include "NotificationCenter.h"
#include "Overlays.h"
#include "QXIM.h"
#include "Request.h"
#include "ViewController.h"

#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <memory>

// Names a screen for page-view reports: the class name itself.
#define KUVO_SCREEN_NAME(Name)                                                                     \
public:                                                                                            \
    QString className() const override {                                                           \
        return QStringLiteral(#Name);                                                              \
    }

// The base of every screen of the app core, the rides and the people tabs: progress
// overlay, toast, alert, the full-screen hint with its retry, re-login on an expired login,
// the photo-source sheet, request signing, relative day names, keyboard hooks, the
// standard title and page-view reports.
class SuperViewController : public platform::ViewController,
                            public platform::AlertViewDelegate,
                            public platform::ActionSheetDelegate,
                            public platform::ImagePickerDelegate,
                            public QXSendMessageDelegate {
public:
    SuperViewController();
    ~SuperViewController() override;

    virtual QString className() const { return QStringLiteral("SuperViewController"); }

    // The request signature of the parameters.
    QString sign(const QVariantMap& parameters) const;
    // Signs and posts a request to the app server and reacts to each outcome as the
    // request's options say. The pending reply holds this screen, so it is handled even
    // after the screen has left.
    void request(kuvo::Request request);

    void showHUDwithStr(const QString& text);
    void hideHUD();
    void hideHUDAfterDelay(int seconds, const QString& text);
    // A toast over that screen's view.
    static void toastMake(platform::ViewController* screen, const QString& text);
    void showAlterViewWithTitle(const QString& title, const QString& content);
    // Fills and shows the full-screen hint in the view; without a retry the button is inert.
    void showNotiView(QWidget* view, bool isBadNet, std::function<void()> retry);
    void hiddenNotiView();
    // The reaction to code 410.
    void reLogin();
    // The photo-source sheet: 照相机 (0), 相册 (1), 取消.
    void choosePic();
    // "今天", "昨天", "明天", "后天" or "MM月dd日" for a "yyyy-MM-dd HH:mm" time, the days
    // counted from now (given by tests).
    static QString compareDate(const QString& time,
                               const QDateTime& now = QDateTime::currentDateTime());
    // count dates from the "yyyy-MM-dd" date on, one a day.
    static QStringList ontainComingDates(const QString& date, int count);
    void back();

    // Hooks.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    virtual void setNavigationBarView();
    virtual void keyboardDidShow(const platform::Notification&) {}
    virtual void keyboardDidHide(const platform::Notification&) {}
    // The hint's default retry: close the hint.
    virtual void showView() { hiddenNotiView(); }
    void alertViewClickedButtonAtIndex(platform::AlertView*, int) override {}
    void actionSheetClickedButtonAtIndex(platform::ActionSheet* sheet, int index) override;
    void imagePickerDidFinishPicking(platform::ImagePickerController*,
                                     const QVariantMap&) override {}
    void responseSendMessageStatus(int64_t, int64_t, const std::any&) override {}

    // The map of a screen that shows one, or that takes position fixes from one. The screen
    // owns a map view it has not placed in a widget (deleted with the screen or when
    // replaced); a placed one belongs to its parent widget.
    platform::MapView* mapView() const { return mapView_; }
    void setMapView(platform::MapView* mapView);

    platform::HintView* hintView() const { return hintView_; }
    platform::ProgressHUD* progressHUD() const { return hud_; }

    // An action on this screen that holds it weakly (for hints and other views it owns).
    template <class S> std::function<void()> weakly(void (S::*method)()) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        return [weak, method] {
            if (auto screen = weak.lock())
                (static_cast<S*>(screen.get())->*method)();
        };
    }

protected:
    // Opens the camera (0) or photo-library (1) picker with editing, presented modally.
    void openPicker(int sourceIndex);
    // This screen as a send delegate for the kit.
    std::shared_ptr<QXSendMessageDelegate> asSendDelegate();

private:
    platform::HintView* hintView_ = nullptr;
    QPointer<platform::MapView> mapView_;
    platform::ProgressHUD* hud_ = nullptr;
    std::unique_ptr<platform::AlertView> alert_;
    std::unique_ptr<platform::ActionSheet> photoSheet_;
    platform::ObservationToken keyboardShown_;
    platform::ObservationToken keyboardHidden_;
};
