/*
 * Runs a voice call's screen from its first frame to its dismissal. Loading builds the content and
 * asks for the partner's record, which may come at once or much later; appearing lifts the content
 * over the navigation bar and starts the wait for an answer. Received messages are sorted on the
 * delivering thread into a few flags, and the main queue acts on them. The end button, the error
 * alert, the timeout and the partner's finish message all meet in endVoipAndExit, where ended_
 * lets the first one through. One timer slot serves first the wait and then the call time, so
 * starting either replaces the other.
 */
#include "VoipBaseViewController.h"

#include "AudioSession.h"
#include "Controls.h"
#include "Dispatch.h"
#include "ImageLoader.h"
#include "KitScreenSupport.h"
#include "NavigationController.h"
#include "Paths.h"
#include "Proximity.h"
#include "QXAVLibCaller.h"
#include "QXIM.h"
#include "QXKitDataCenter.h"
#include "QXKitMessages.h"
#include "QXKitUtility.h"
#include "QXSoundPlayer.h"
#include "QXVoipManager.h"
#include "Style.h"
#include "Window.h"

#include <QFile>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <arpa/inet.h>

namespace {

constexpr int kMuteCaptionTag = 1003;
constexpr int kSpeakerCaptionTag = 1004;

double nowSeconds() {
    return double(platform::Clock::msecsSinceEpoch()) / 1000.0;
}

// The default portrait at the size the portrait label shows it. The label scales what it is
// given, smoothly, for each new label: every call screen did that same scaling again. Done
// once here, the same way, the label finds the picture at its size and draws it as it is.
QPixmap placeholderAsShown(const QLabel* label) {
    const QPixmap source = kitscreens::kitImage(QStringLiteral("default_portrait"));
    // In device pixels: a label of 115 x 115 at a ratio of 2 asks for a picture of 230 x 230.
    const QSize size = label->contentsRect().size() * label->devicePixelRatio();
    // The table below has no lock, so another thread gets the unscaled picture, as does a label
    // that has no size yet.
    if (source.isNull() || size.isEmpty() || !platform::MainQueue::isMainThread())
        return source;
    static QHash<QString, QPixmap> scaled; // main thread only; the key holds the folder
    const QString key = platform::Paths::resourcePath() +
                        QStringLiteral("\n%1x%2").arg(size.width()).arg(size.height());
    if (auto found = scaled.constFind(key); found != scaled.constEnd())
        return *found;
    // Sizes and folders could pile up; at 16 entries the whole table is dropped and fills again as
    // needed.
    if (scaled.size() >= 16)
        scaled.clear();
    QPixmap shown = QPixmap::fromImage(
        source.toImage().scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // Without the ratio the 230-pixel picture would count as 230 points wide and be scaled down
    // again by the label.
    shown.setDevicePixelRatio(label->devicePixelRatio());
    scaled.insert(key, shown);
    return shown;
}

// A player of a ring tone of the bundle. The file was opened and read anew at every call, on
// the main thread, while the screen waits for the call to start; the bundle's files do not
// change while the app runs, so its bytes are read once. A file that cannot be read is asked
// for again next time.
std::unique_ptr<platform::AudioPlayer> ringPlayer(const QString& path) {
    // As with the portraits, the table is left to the main thread; elsewhere the player reads the
    // file itself.
    if (!platform::MainQueue::isMainThread())
        return platform::AudioPlayer::withContentsOfFile(path);
    static QHash<QString, QByteArray> read; // main thread only: the two ring tones
    if (auto found = read.constFind(path); found != read.constEnd())
        return platform::AudioPlayer::withData(*found);
    // A file that cannot be opened or is larger than 64 MiB goes to the player by its path and is
    // not kept, so nothing of it stays in memory here.
    QFile file(path);
    // The player's own bound on a sound file.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024)
        return platform::AudioPlayer::withContentsOfFile(path);
    const QByteArray bytes = file.readAll();
    if (read.size() >= 8)
        read.clear();
    read.insert(path, bytes);
    return platform::AudioPlayer::withData(bytes);
}

// 7 gives "07" and 12 gives "12". Nothing is cut: 100 would come out with three digits, which is
// why callTimeText holds the hours at 99.
QString twoDigits(int64_t value) {
    return value < 10 ? QStringLiteral("0%1").arg(value) : QString::number(value);
}

} // namespace

VoipBaseViewController::VoipBaseViewController() = default;

// The observer and the timer both call back through a bare this, so both are cut off before the
// fields they use are destroyed.
VoipBaseViewController::~VoipBaseViewController() {
    receivedObservation_.reset();
    calllingTimer_.stop();
}

QString VoipBaseViewController::targetId() const {
    // The main thread may set the id while a delivering thread compares a message with it, so the
    // text is copied out under the lock.
    std::lock_guard<std::mutex> g(targetLock_);
    return targetId_;
}

void VoipBaseViewController::setTargetId(const QString& targetId) {
    std::lock_guard<std::mutex> g(targetLock_);
    targetId_ = targetId;
}

void VoipBaseViewController::loadView() {
    QXBasicViewController::loadView();
    platform::setBackgroundColor(view(), Qt::black);
}

void VoipBaseViewController::viewDidLoad() {
    QXBasicViewController::viewDidLoad();
    // For a non-negative random number the port lies in 10000 to 19998: a remainder of 9998 gives
    // 19998, and 9999 wraps round to 10000.
    QXAVLibCaller::sharedAVLibCaller().setVoipLocalPort(
        int(10000 + QXAVLibCaller::randomNumber() % 9999));
    layoutVoipView();
    // Switched off again in viewDidDisappear.
    platform::Proximity::setMonitoringEnabled(true);
}

// The call's content covers the navigation bar too. Appearing at once, it is moved there
// before the screen is first shown: moved after, its whole tree was hidden and shown (laid
// out, its texts measured) a second time. An animated presentation slides in with the content
// in the screen's own view and moves it at the end, as it always looked.
void VoipBaseViewController::moveContentOverBar() {
    platform::NavigationController* nav = navigationController();
    if (!contentView_ || !nav || !nav->view())
        return;
    if (contentView_->parentWidget() != nav->view())
        contentView_->setParent(nav->view());
    // Qt hides a widget when its parent changes, so it must be shown again; raising it puts it
    // above the bar, its new sibling.
    contentView_->show();
    contentView_->raise();
}

void VoipBaseViewController::viewWillAppear(bool animated) {
    QXBasicViewController::viewWillAppear(animated);
    if (!animated)
        moveContentOverBar();
}

void VoipBaseViewController::viewDidAppear(bool animated) {
    QXBasicViewController::viewDidAppear(animated);
    // After an appearance without animation the content is already in place, and this merely shows
    // and raises it again.
    moveContentOverBar();
    platform::NavigationController* nav = navigationController();
    if (nav)
        nav->navigationBar()->setBackgroundImage(
            QPixmap::fromImage(createImageWithColor(QColor(0, 0, 0))));
    // The wait for an answer is counted from here, when the screen is visible, not from loading.
    calculateTimeReducing();
}

void VoipBaseViewController::viewWillDisappear(bool animated) {
    QXBasicViewController::viewWillDisappear(animated);
    if (platform::NavigationController* nav = navigationController())
        nav->navigationBar()->setBackgroundImage(
            QPixmap::fromImage(createImageWithColor(QColor(43, 132, 210))));
    // Off the navigation view; the screen keeps it.
    if (contentView_) {
        // Left on the navigation view, the content would go on covering whatever screen comes
        // next.
        contentView_->hide();
        contentView_->setParent(view());
    }
}

void VoipBaseViewController::viewDidDisappear(bool animated) {
    QXBasicViewController::viewDidDisappear(animated);
    // From here on a received message no longer reaches this screen; hand-overs already queued
    // still run if the screen is alive.
    receivedObservation_.reset();
    platform::Proximity::setMonitoringEnabled(false);
}

// --- the call view

void VoipBaseViewController::layoutVoipView() {
    const int width = view()->width();
    auto* content = new QWidget(view());
    content->setObjectName(QStringLiteral("contentView"));
    platform::setBackgroundColor(content, Qt::black);
    content->setGeometry(0, platform::Window::kStatusBarHeight, width,
                         platform::Window::kHeight - platform::Window::kStatusBarHeight);
    // Set before askForPartner, because a record that arrives at once is laid out inside
    // contentView_ and would be dropped without it.
    contentView_ = content;

    auto* end = new platform::Button(content);
    end->setObjectName(QStringLiteral("endButton"));
    end->setBackgroundImage(kitscreens::kitImage(QStringLiteral("voip/end_btn_normal")));
    end->setBackgroundImage(kitscreens::kitImage(QStringLiteral("voip/end_btn_hover")),
                            platform::Button::Highlighted);
    end->setGeometry(QRectF(12.5, content->height() - 15 - 64, width - 25, 44).toRect());
    end->setTitle(QStringLiteral("结束"));
    end->setTitleColor(Qt::white);
    end->setTitleFont(platform::Fonts::system(18));
    QObject::connect(end, &platform::Button::clicked, [this] { endVoip(); });
    endButton_ = end;

    askForPartner();

    // The toggles are 72 high and start 105 above the end button, so they stop 33 above it. The
    // caption begins 5 lower and is 22 high, which leaves 6 points free over the end button.
    const int buttonsY = end->y() - 69 - 36;
    auto makeToggle = [&](const QString& name, int x, const QString& caption, int tag,
                          void (VoipBaseViewController::*action)(platform::Button*)) {
        auto* button = new platform::Button(content);
        button->setObjectName(name + QStringLiteral("Button"));
        button->setImage(kitscreens::kitImage(QStringLiteral("voip/%1_btn_normal").arg(name)));
        // One picture serves both states, so a toggle that is on keeps the look of being pressed.
        const QPixmap hover = kitscreens::kitImage(QStringLiteral("voip/%1_btn_hover").arg(name));
        button->setImage(hover, platform::Button::Highlighted);
        button->setImage(hover, platform::Button::Selected);
        button->setGeometry(x, buttonsY, 72, 72);
        QObject::connect(button, &platform::Button::clicked,
                         [this, button, action] { (this->*action)(button); });
        auto* label = platform::makeLabel(content, caption, platform::Fonts::system(16), Qt::white,
                                          Qt::AlignCenter);
        label->setGeometry(x, button->y() + button->height() + 5, 72, 22);
        platform::setTag(label, tag);
        return button;
    };
    // The pair is symmetric about the middle: on a width of 320, mute spans 48 to 120 and the
    // loudspeaker 200 to 272, each 48 from its edge.
    muteButton_ = makeToggle(QStringLiteral("mute"), width / 2 - 112, QStringLiteral("静音"),
                             kMuteCaptionTag, &VoipBaseViewController::muteStatusWillChange);
    speakerButton_ =
        makeToggle(QStringLiteral("speaker"), width / 2 + 112 - 72, QStringLiteral("免提"),
                   kSpeakerCaptionTag, &VoipBaseViewController::speakerStatusWillChange);
}

// Asks the app's provider first and the IM client if the provider has no record. If neither finds
// one, the screen stays without portrait, name and status line, and the call goes on. The
// callbacks hold the screen weakly, since an answer may come after it is gone.
void VoipBaseViewController::askForPartner() {
    const QString partner = targetId();
    std::weak_ptr<platform::ViewController> weak = weak_from_this();
    const bool atOnce = showsPartnerAtOnce();
    auto show = [weak, atOnce](std::shared_ptr<QXUserInfo> user) {
        auto layOut = [weak, user] {
            if (auto screen = std::static_pointer_cast<VoipBaseViewController>(weak.lock()))
                screen->layoutUserInfoUI(user);
        };
        // A provider answering from its cache answers at once on the main thread: the partner
        // is then part of the screen's first frame. Laid out a turn later, the new widgets'
        // show would ask for a second paint of the half the first one has just drawn.
        if (atOnce && platform::MainQueue::isMainThread())
            layOut();
        else
            platform::MainQueue::async(std::move(layOut));
    };
    QXKitDataCenter::getUserInfoFromProviderWithUserId(
        partner, [partner, show](std::shared_ptr<QXUserInfo> user) {
            if (user) {
                show(user);
                return;
            }
            QXIMClient::sharedQXIMClient().getUserInfo(
                partner.toStdString(),
                [show](std::shared_ptr<QXUserInfo> found) {
                    if (found)
                        show(found);
                },
                [](int64_t) {});
        });
}

// A window of 320 x 568 points makes 640 x 1136 and gives 0, which puts the portrait frame's top
// at 105; other sizes give 64 and a top at 41.
int VoipBaseViewController::portraitOffset() {
    // The window's points at the phone's scale of 2.
    const bool small = platform::Window::kWidth * 2 == 640 && platform::Window::kHeight * 2 == 1136;
    return small ? 0 : 64;
}

void VoipBaseViewController::layoutUserInfoUI(const std::shared_ptr<QXUserInfo>& user) {
    if (!user || !contentView_)
        return;
    const int width = view()->width();
    // A second record replaces the first block. Deleting it takes its labels along, and the
    // QPointers to them turn null by themselves.
    delete portraitBlock_.data();
    auto* block = new QWidget(contentView_);
    block->setGeometry(0, 0, width, contentView_->height() / 2);
    // The block covers the upper half of the content; clicks on it pass through to what lies
    // beneath.
    block->setAttribute(Qt::WA_TransparentForMouseEvents);
    portraitBlock_ = block;
    const int d = portraitOffset();
    auto* frame = platform::makeImageView(block, QStringLiteral("voip/portrait_bg"),
                                          QRect((width - 125) / 2, 105 - d, 125, 125));
    frame->setObjectName(QStringLiteral("portraitFrame"));
    frame->setPixmap(kitscreens::kitImage(QStringLiteral("voip/portrait_bg")));
    frame->setScaledContents(true);
    auto* portrait = new QLabel(frame);
    portrait->setObjectName(QStringLiteral("portrait"));
    // 115 inside the 125 frame leaves a border of 5 on each side.
    portrait->setGeometry(5, 5, 115, 115);
    portrait->setScaledContents(true);
    platform::ImageLoader::shared().setImage(
        portrait, QUrl(QString::fromStdString(user->portraitUri)), placeholderAsShown(portrait));
    auto* name = platform::makeLabel(block, QString::fromStdString(user->name()),
                                     platform::Fonts::system(18), Qt::white, Qt::AlignCenter);
    name->setObjectName(QStringLiteral("partnerName"));
    // QRect's bottom() is the last row inside, hence the + 1. With the frame's top at 41 its
    // bottom is 165, the name starts at 181, and the status line, worked out the same way, at 210.
    name->setGeometry(20, frame->geometry().bottom() + 1 + 15, width - 40, 20);
    auto* status = platform::makeLabel(block, QStringLiteral("正在呼叫中…"),
                                       platform::Fonts::system(16), Qt::white, Qt::AlignCenter);
    status->setObjectName(QStringLiteral("timeConsumingLabel"));
    status->setGeometry(20, name->geometry().bottom() + 1 + 9, width - 40, 20);
    // Holds the calling text until updateCallingTime writes the call time over it.
    timeConsumingLabel_ = status;
    // Widgets added to a parent that is already visible stay hidden until shown. Lowering keeps
    // the block behind the buttons, whichever were made first.
    block->show();
    block->lower();
}

QImage VoipBaseViewController::createImageWithColor(const QColor& color) {
    return QXKitUtility::createImageWithColor(color);
}

// --- ending

void VoipBaseViewController::endVoip() {
    // A second press, or one after the partner has hung up, must not send another finish message.
    if (ended_)
        return;
    auto finish = std::make_shared<QXVoipFinishMessage>();
    finish->setToId(targetId().toStdString());
    finish->setFinishState(finishState);
    auto self = std::dynamic_pointer_cast<QXSendMessageDelegate>(shared_from_this());
    // Sent before the teardown, while the call's ids and state still stand. The result is not
    // waited for: endVoipAndExit follows at once.
    QXIM::sharedQXIM().sendMessage(1, targetId(), finish, self,
                                   QVariant::fromValue(std::shared_ptr<QXMessageContent>(finish)));
    endVoipAndExit();
}

void VoipBaseViewController::endVoipAndExit() {
    if (ended_)
        return;
    // Set ahead of the steps below, so that anything they trigger that leads back here returns at
    // once, and work already queued through onMain finds the screen ended.
    ended_ = true;
    calllingTimer_.stop();
    calllingTimer_ = {};
    if (errAlert_) {
        // Closed unanswered: its button would end the call a second time.
        errAlert_->dismiss();
        errAlert_.reset();
    }
    QXAVLibCaller::sharedAVLibCaller().UnInitAVSDK();
    endVoipCall();
    // Inside a navigation controller the whole stack goes; dismissing this screen is for when it
    // was presented alone.
    if (platform::NavigationController* nav = navigationController())
        nav->dismiss(true);
    else
        dismiss(true);
}

// Both callbacks are empty: the screen closes whatever the answer, so a failed request is neither
// repeated nor shown.
void VoipBaseViewController::endVoipCall() {
    QXVoipManager::sharedVoipManager().endVoipWith(
        targetId().toStdString(), sessionId.toStdString(), [](const std::string&, int) {},
        [](int64_t, const std::string&) {});
}

void VoipBaseViewController::showErrorAlert(const QString& message) {
    if (errAlert_)
        errAlert_->dismiss();
    errAlert_ = std::make_unique<platform::AlertView>(
        QStringLiteral("提示"), message, this, QString(), QStringList{QStringLiteral("确定")});
    errAlert_->show();
}

// Unlike the end button, this way out sends the partner no finish message; just the end request
// goes out.
void VoipBaseViewController::alertViewClickedButtonAtIndex(platform::AlertView*, int index) {
    if (index == 0)
        endVoipAndExit();
}

// --- ringing

void VoipBaseViewController::startRinging() {
    // The session is set up before the player exists, so the tone starts on the loudspeaker from
    // its first note.
    auto& session = platform::AudioSession::sharedInstance();
    session.setCategory(platform::AudioSession::Category::Playback);
    session.overrideOutputAudioPort(platform::AudioSession::RouteOverride::Speaker);
    session.setCategory(platform::AudioSession::Category::Playback);
    session.setActive(true);
    // An earlier tone is stopped before its player is replaced, so two never ring together.
    if (ringingPlayer_)
        ringingPlayer_->stop();
    ringingPlayer_ = ringPlayer(ringSoundURL);
    if (ringingPlayer_) {
        ringingPlayer_->setNumberOfLoops(-1);
        ringingPlayer_->prepareToPlay();
        ringingPlayer_->setDelegate(
            std::dynamic_pointer_cast<platform::AudioPlayerDelegate>(shared_from_this()));
        ringingPlayer_->play();
    }
    // Keeps message sounds from mixing with the ring. It applies even when no player could be
    // made, so a stopRinging has to follow in either case, or the kit's message sound stays off.
    QXSoundPlayer::defaultPlayer().setNeedsPlay(false);
}

// Can be called when nothing rings: it then just switches the message sound on. The stopped player
// is kept until it reports its end or the next startRinging replaces it.
void VoipBaseViewController::stopRinging() {
    QXSoundPlayer::defaultPlayer().setNeedsPlay(true);
    if (ringingPlayer_)
        ringingPlayer_->stop();
}

void VoipBaseViewController::audioPlayerDidFinishPlaying(platform::AudioPlayer* player, bool) {
    // A late report from a player that has since been replaced must not drop the current one.
    if (player && player == ringingPlayer_.get())
        ringingPlayer_.reset();
}

// --- timers

void VoipBaseViewController::calculateTimeReducing() {
    // Taken before the first check, which would otherwise measure from 0 and end the call at once.
    delayTime_ = nowSeconds();
    calllingTimer_.stop();
    calllingTimer_ = platform::Timers::every(view(), 1000, [this] { updateReducingTime(); });
    updateReducingTime();
}

void VoipBaseViewController::updateReducingTime() {
    // Fractions are cut off, so 60.9 s counts as 60 and the call goes on; the first tick at 61 s
    // or later ends it. Reading the clock instead of counting ticks keeps late ticks from
    // stretching the wait. The timeout sends no finish message.
    const auto elapsed = int64_t(nowSeconds() - delayTime_);
    if (elapsed > 60) {
        stopReducingTime();
        endVoipAndExit();
    }
}

void VoipBaseViewController::stopReducingTime() {
    calllingTimer_.stop();
    calllingTimer_ = {};
}

void VoipBaseViewController::startCalculateTime() {
    // The wait must be over before the call time starts, or it would end an answered call after a
    // minute.
    stopReducingTime();
    calllingTimer_ = platform::Timers::every(view(), 1000, [this] { updateCallingTime(); });
    // Set before the first update, so the status line opens at "00:00".
    startTime_ = nowSeconds();
    updateCallingTime();
}

QString VoipBaseViewController::callTimeText(int64_t seconds) {
    // 75 gives "01:15" and 3725 gives "01:02:05". Past the limit just the hours stand still:
    // 359999 gives "99:59:59", 360000 gives "99:00:00" and 363661 gives "99:01:01".
    const int64_t hours = seconds >= 360000 ? 99 : seconds / 3600;
    const int64_t minutes = (seconds / 60) % 60;
    const int64_t secs = seconds % 60;
    if (hours == 0)
        return QStringLiteral("%1:%2").arg(twoDigits(minutes), twoDigits(secs));
    return QStringLiteral("%1:%2:%3").arg(twoDigits(hours), twoDigits(minutes), twoDigits(secs));
}

void VoipBaseViewController::updateCallingTime() {
    const auto seconds = int64_t(nowSeconds() - startTime_);
    // The label is missing as long as no partner record has come. The time is worked out anew from
    // startTime_ at each tick, so a label that comes late still shows the right value.
    if (timeConsumingLabel_)
        timeConsumingLabel_->setText(callTimeText(seconds));
}

// Empties the same slot as stopReducingTime, so it stops whichever of the two timers is running.
void VoipBaseViewController::stopCalculateTime() {
    calllingTimer_.stop();
    calllingTimer_ = {};
}

// --- mute and loudspeaker

void VoipBaseViewController::muteStatusWillChange(platform::Button* button) {
    // The button's selected state is the one record of mute kept here: it is flipped first and
    // then passed on.
    button->setSelected(!button->isSelected());
    QXAVLibCaller::sharedAVLibCaller().setAudioMute(button->isSelected());
}

void VoipBaseViewController::speakerStatusWillChange(platform::Button* button) {
    button->setSelected(!button->isSelected());
    speakerStatusDidChange(button->isSelected());
}

// Sets the session's category and the media library together, so the two agree on where the voice
// goes. It leaves the button alone; speakerStatusWillChange has already flipped it.
void VoipBaseViewController::speakerStatusDidChange(bool on) {
    platform::AudioSession::sharedInstance().setCategory(
        on ? platform::AudioSession::Category::Playback
           : platform::AudioSession::Category::PlayAndRecord);
    QXAVLibCaller::sharedAVLibCaller().SetLoudSpeakerEnable(on);
}

// Ringing left the session in Playback; a call that is accepted starts in PlayAndRecord with the
// loudspeaker off.
void VoipBaseViewController::didAcceptVoIPCall() {
    speakerStatusDidChange(false);
}

// Whether the finish message got through changes nothing, as the screen is already closing.
void VoipBaseViewController::responseSendMessageStatus(int64_t, int64_t, const std::any&) {}

// --- received messages

void VoipBaseViewController::observeReceivedMessages() {
    // The observer holds a bare this; the token, reset in viewDidDisappear and in the destructor,
    // is what ends it. Calling this again replaces the earlier token.
    receivedObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        kQXDidReceiveMessageNotification,
        [this](const platform::Notification& n) { onReceived(n); });
}

// Runs on the delivering thread, so it touches no widget and reads the partner's id through its
// lock. Messages of other conversations stop here.
void VoipBaseViewController::onReceived(const platform::Notification& notification) {
    auto message = notification.object.value<std::shared_ptr<QXMessage>>();
    if (!message || QString::fromStdString(message->targetId) != targetId())
        return;
    receivedFromPartner(message);
    const bool stopRing = partnerMessageStopsRinging();
    const bool finish = isExactly<QXVoipFinishMessage>(message->content);
    const bool accept = isExactly<QXVoipAcceptMessage>(message->content);
    // One hand-over to the main queue per message: the ring stop and what the message asks
    // go together, the ring first.
    std::weak_ptr<platform::ViewController> weak = weak_from_this();
    platform::MainQueue::async([weak, stopRing, finish, accept] {
        auto self = std::static_pointer_cast<VoipBaseViewController>(weak.lock());
        if (!self)
            return;
        // Comes before the ended check because endVoipAndExit itself neither stops the ring nor
        // switches the message sound back on.
        if (stopRing)
            self->stopRinging();
        if (self->hasEnded())
            return;
        // The subclass's hook runs once the teardown is done and hasEnded() is true. A finish
        // needs no partnerKnowsThisCall, whereas an accept that fails it is dropped.
        if (finish) {
            self->endVoipAndExit();
            self->didFinishVoIPCall();
        } else if (accept && self->partnerKnowsThisCall()) {
            self->partnerAccepted();
        }
    });
}

bool VoipBaseViewController::isDottedIPv4(const QString& text) {
    in_addr address{};
    // inet_pton takes four decimal parts and nothing else, so a short form such as "10.1", a host
    // name or an empty text gives false.
    return ::inet_pton(AF_INET, text.toStdString().c_str(), &address) == 1;
}
