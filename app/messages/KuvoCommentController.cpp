/*
 * Builds a scoring form in code, keeps its scores in string fields and posts them to
 * "comment/create". loadView creates the buttons and tags them; viewDidLoad can then preselect the
 * top step of each row, which needs the finished view. A tap passes through selectStatus, which
 * works out row and step from the tag and changes the highlight and the score field together. The
 * request reads the fields, not the buttons, so the two must stay in step. A success pops the
 * screen and shows the result on the one below.
 */
#include "KuvoCommentController.h"

#include "AccountForms.h"
#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "Overlays.h"
#include "Style.h"
#include "Window.h"

#include <array>

using namespace platform;
namespace form = kuvo::form;

namespace {

struct Criterion {
    const char* title;
    // A pointer to member, so that defaultStatus and selectStatus can write a row's score by its
    // index, with no switch over the criteria.
    QString KuvoCommentController::*value;
};

// The rows, top to bottom, each owning three consecutive tags from the first one on.
const std::array<Criterion, 3> kCriteria = {{
    {"准时", &KuvoCommentController::punctuality},
    {"真实", &KuvoCommentController::really},
    {"舒适", &KuvoCommentController::comfortable},
}};
// The scale, lowest first: the words shown and the values sent.
const std::array<const char*, 3> kWords = {"一般", "中等", "很赞"};
// Parallel to kWords: the step's index picks both the word shown and the value sent. The values
// must stay numeric text, because starFor parses them.
const std::array<const char*, 3> kValues = {"50", "80", "100"};

// The layout, on the screen's 390-point width.
constexpr int kCardWidth = 350;
constexpr int kRow = 56;
constexpr int kChoiceWidth = 76;
constexpr int kChoiceHeight = 32;
// The three choices end at 90 + 3 * 76 + 2 * 8 = 334, inside the 350-point card, and start after
// the criterion's label, which ends at 18 + 64 = 82.
constexpr int kFirstChoiceX = 90;
constexpr int kChoiceGap = 8;
constexpr int kScoresTop = 40;
// 40 + 3 * 56 + 48 = 256. The 48 points hold the message's title, which starts 32 above the card,
// at 224, clear of the score card's end at 208.
constexpr int kMessageTop = kScoresTop + 3 * kRow + 48;
constexpr int kMessageHeight = 150;
constexpr int kSubmitTop = kMessageTop + kMessageHeight + 32;
// The submit button starts at 256 + 150 + 32 = 438; its height of 46 and 40 points of space below
// it make 524.
constexpr int kContentHeight = kSubmitTop + 46 + 40;
// How long the screen below tells that the evaluation went through.
constexpr int kDoneSeconds = 2;

} // namespace

QString KuvoCommentController::starFor(const QString& punctuality, const QString& really,
                                       const QString& comfortable) {
    // toInt gives 0 for text that is not a number, so an unset score lowers the mean instead of
    // failing. The division drops the remainder: 50, 80 and 100 add up to 230 and give "76".
    const int sum = punctuality.toInt() + really.toInt() + comfortable.toInt();
    return QString::number(sum / 3);
}

void KuvoCommentController::loadView() {
    // scrollForm sets root by reference. The widgets go on the scroll view's content, while root
    // is what becomes the controller's view at the end.
    QWidget* root = nullptr;
    scrollView = form::scrollForm(root, kContentHeight);
    QWidget* content = scrollView->contentView();

    form::label(content, "scoreTitle", "为TA这次的行程打分",
                QRect(form::kMargin + 4, 8, kCardWidth, 28), 14, form::kGrey);
    RoundedView* scores =
        form::card(content, QRect(form::kMargin, kScoresTop, kCardWidth, 3 * kRow));
    scores->setObjectName("scoreCard");
    for (int row = 0; row < int(kCriteria.size()); ++row) {
        if (row > 0)
            form::separator(scores, row);
        form::label(scores, QStringLiteral("criterion%1").arg(row),
                    QString::fromUtf8(kCriteria[row].title), QRect(18, row * kRow, 64, kRow), 16);
        for (int step = 0; step < int(kWords.size()); ++step) {
            // Centred in its row: row 1, step 2 gives x = 90 + 2 * 84 = 258 and y = 56 + 12 = 68.
            const QRect frame(kFirstChoiceX + step * (kChoiceWidth + kChoiceGap),
                              row * kRow + (kRow - kChoiceHeight) / 2, kChoiceWidth, kChoiceHeight);
            Button* button =
                form::choiceButton(scores, QString(), QString::fromUtf8(kWords[step]), frame);
            // selectStatus undoes this sum to find row and step, so row 1, step 2 is 4005. Another
            // step or criterion would also need the factor 3 and kLastTag changed.
            setTag(button, kFirstTag + row * 3 + step);
            QObject::connect(button, &QAbstractButton::clicked, button,
                             [this, button] { selectStatus(button); });
        }
    }

    form::label(content, "messageTitle", "留言",
                QRect(form::kMargin + 4, kMessageTop - 32, 200, 28), 14, form::kGrey);
    RoundedView* message =
        form::card(content, QRect(form::kMargin, kMessageTop, kCardWidth, kMessageHeight));
    message->setObjectName("messageCard");
    // Kept in a field because giveComment reads its text and the keyboard and touch handlers need
    // its place and focus.
    textView = new TextView(message);
    textView->setObjectName("textView");
    textView->setPlaceholderText("说说这次拼车的感受吧");
    textView->setFrameShape(QFrame::NoFrame);
    textView->setFont(Fonts::system(15));
    textView->setGeometry(12, 8, kCardWidth - 24, kMessageHeight - 16);

    Button* submit = form::primaryButton(content, "commitComment", "提交评价",
                                         QRect(form::kMargin, kSubmitTop, kCardWidth, 46));
    QObject::connect(submit, &QAbstractButton::clicked, submit, [this] { commitComment(); });
    setView(root);
}

void KuvoCommentController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    initNav();
    // Looks the buttons up by tag in the loaded view, so it cannot run before loadView.
    defaultStatus();
}

void KuvoCommentController::initNav() {
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "评价");
}

void KuvoCommentController::defaultStatus() {
    for (int row = 0; row < int(kCriteria.size()); ++row) {
        // The + 2 is the last step of each row: 4002, 4005 and 4008. The score below is set even
        // if no button is found, so a request has a value for each criterion.
        if (Button* best = btnWithTag(kFirstTag + row * 3 + 2))
            best->setSelected(true);
        this->*kCriteria[row].value = QString::fromLatin1(kValues[2]);
    }
}

Button* KuvoCommentController::btnWithTag(int tag) {
    // Null before the view is loaded, and also when the tagged widget is not a Button; callers
    // check for it.
    return isViewLoaded() ? qobject_cast<Button*>(viewWithTag(view(), tag)) : nullptr;
}

void KuvoCommentController::selectStatus(Button* sender) {
    if (!sender)
        return;
    const int tag = platform::tag(sender);
    // Keeps the index arithmetic below inside kCriteria and kValues.
    if (tag < kFirstTag || tag > kLastTag)
        return;
    // A tap never leaves a criterion without a value.
    if (sender->isSelected())
        return;
    // Tag 4005 gives row 1 and first 4003; its step 2 then stores "100" in really.
    const int row = (tag - kFirstTag) / 3;
    const int first = kFirstTag + row * 3;
    // Sets all three buttons of the row, so the earlier choice is cleared in the same pass and the
    // other rows stay untouched.
    for (int other = first; other < first + 3; ++other)
        if (Button* button = btnWithTag(other))
            button->setSelected(other == tag);
    this->*kCriteria[row].value = QString::fromLatin1(kValues[tag - first]);
}

void KuvoCommentController::commitComment() {
    giveComment();
}

void KuvoCommentController::giveComment() {
    // The opener always names the ride; without it there is nothing to evaluate.
    if (route_id.isEmpty())
        return;
    // Worked out at sending time, so it matches the three scores in the same request.
    star = starFor(punctuality, really, comfortable);
    kuvo::Request request;
    request.path = "comment/create";
    request.parameters = {{"route_id", route_id}, {"punctuality", punctuality},
                          {"really", really},     {"comfortable", comfortable},
                          {"star", star},         {"content", textView->text()}};
    request.overlay = kuvo::Request::Overlay::Spinner;
    // This screen never logs in again: 410 is told like any other refusal.
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.onSuccess = [this](const kuvo::ReplyEnvelope&) { showDoneOnScreenBelow(); };
    SuperViewController::request(std::move(request));
}

void KuvoCommentController::showDoneOnScreenBelow() {
    NavigationController* navigation = navigationController();
    // A pop removes the top screen, so it is right only while this one is on top. Otherwise the
    // word is shown here and the navigation is left alone.
    if (!navigation || navigation->topViewController() != this) {
        hideHUDAfterDelay(kDoneSeconds, "评论成功");
        return;
    }
    // Our pop takes this screen away at once, and its overlay with it: the word goes over
    // the screen the user is back on.
    auto self = shared_from_this(); // held through the pop, which lets this screen go
    navigation->pop(true);
    // Asked again after the pop: before it, the answer would be this screen.
    ViewController* below = navigation->topViewController();
    if (!below)
        return;
    auto* done = new ProgressHUD(below->view());
    done->setMode(ProgressHUD::Mode::Text);
    done->setLabelText("评论成功");
    // Nothing here keeps a pointer to the overlay, so it has to leave the view by itself once
    // hidden.
    done->setRemoveFromSuperViewOnHide(true);
    done->showHUD(true);
    done->hideHUD(true, kDoneSeconds);
}

void KuvoCommentController::keyboardDidShow(const Notification& notification) {
    // The insets come first, so that the scrolling below works with the area the keyboard leaves
    // free.
    form::applyKeyboardInsets(scrollView, &notification);
    // The text view's own position is relative to its card, but ensureVisible expects content
    // coordinates. Half the height as margin around the centre, 67 of 134 points, asks for the
    // whole box and not just its middle.
    const QRect frame(textView->mapTo(scrollView->contentView(), QPoint(0, 0)), textView->size());
    scrollView->ensureVisible(frame.center().x(), frame.center().y(), 0, frame.height() / 2);
}

void KuvoCommentController::keyboardDidHide(const Notification&) {
    form::applyKeyboardInsets(scrollView, nullptr);
}

void KuvoCommentController::touchesBegan() {
    textView->clearFocus();
}
