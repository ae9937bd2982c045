// The chat screen's pictures, cards, notices and web page: the image row's geometry and its
// upload overlay, a picture from the album through the file server, the preview with its
// download, zoom and save, the rich content card, the notice rows, the web page screen.
#include "ChatScreenFixture.h"
#include "Dialogs.h"
#include "Dispatch.h"
#include "HostilePictures.h"
#include "ImagePicker.h"
#include "ImageView.h"
#include "LoopbackPageServer.h"
#include "MediaTestbed.h"
#include "MenuController.h"
#include "PhotoAlbum.h"
#include "QXImageMessageCell.h"
#include "QXMediaMessages.h"
#include "QXMessageUtility.h"
#include "QXNotificationMessages.h"
#include "QXPreviewViewController.h"
#include "QXRichContentMessageCell.h"
#include "QXWebViewController.h"
#include "Services.h"
#include "ZoomView.h"

#include <QBuffer>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <future>
#include <thread>

using kittest::ChatScreen;

namespace {

std::shared_ptr<const QXImage> Picture(int w, int h, QColor colour = QColor(40, 140, 90)) {
    auto image = std::make_shared<QXImage>();
    image->width = w;
    image->height = h;
    image->channels = 3;
    image->pixels.assign(size_t(w) * size_t(h) * 3, 0);
    for (size_t i = 0; i + 2 < image->pixels.size(); i += 3) {
        image->pixels[i] = uint8_t(colour.red());
        image->pixels[i + 1] = uint8_t(colour.green());
        image->pixels[i + 2] = uint8_t(colour.blue());
    }
    return image;
}

std::shared_ptr<QXImageMessage> ImageContent(int w, int h, std::string url = {}) {
    auto content = std::make_shared<QXImageMessage>();
    content->thumbnailImage = Picture(w, h);
    if (!url.empty())
        content->imageUrl = url;
    return content;
}

std::string PngBytes(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

void Settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void PostCellStatus(int64_t id, const char* type, int progress = 0) {
    QVariantMap info{{QStringLiteral("MessageID"), qlonglong(id)},
                     {QStringLiteral("NotificationType"), QString::fromLatin1(type)}};
    if (progress)
        info.insert(QStringLiteral("Progress"), progress);
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("KNotificationConversationCellReceiveNotification"), QVariant(), info);
}

class MediaRows : public ChatScreen {
protected:
    void TearDown() override {
        platform::testing::Driver::injectPictureFile({});
        platform::PhotoAlbum::setFailing(false);
        platform::ImagePickerController::setSavedPhotosFolder(QString());
        platform::ImagePickerController::setAlbumFolders(
            QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
            QStringLiteral(":/samples"));
        ChatScreen::TearDown();
    }
    // A row made and laid out as the data source makes it, in a window.
    template <class Cell> Cell* Made(std::shared_ptr<QXMessage> message) {
        auto* cell = new Cell(QStringLiteral("r"), message->messageDirection == 1, holder());
        cell->configWithMessage(message);
        cell->show();
        return cell;
    }
    QWidget* holder() {
        if (!host_) {
            host_ = std::make_unique<QWidget>();
            host_->resize(390, 800);
        }
        return host_.get();
    }
    std::shared_ptr<QXMessage> Message(int direction, std::shared_ptr<QXMessageContent> content,
                                       uint64_t type = 1, int64_t id = 7) {
        auto m = kittest::WangMessage(direction, id, std::move(content));
        m->conversationType = type;
        m->sentStatus = direction == 1 ? 10 : 50;
        return m;
    }
    static QXMessageCell* Cell(QXChatViewController& chat, size_t row) {
        auto& cells = chat.conversionDataSource()->chatCellRepository;
        return row < cells.size() ? cells[row].data() : nullptr;
    }
    static QXMessageCell* Last(QXChatViewController& chat, size_t fromEnd = 0) {
        auto& cells = chat.conversionDataSource()->chatCellRepository;
        return fromEnd < cells.size() ? cells[cells.size() - 1 - fromEnd].data() : nullptr;
    }
    static QXPreviewViewController* Preview(QXChatViewController& chat) {
        auto* nav = dynamic_cast<platform::NavigationController*>(chat.presentedViewController());
        return nav ? dynamic_cast<QXPreviewViewController*>(nav->topViewController()) : nullptr;
    }
    std::unique_ptr<QWidget> host_;
};

} // namespace

// The thumbnail's place: halved above 121 wide (only the width is tested), sent rows right
// of the portrait with the resend mark's place 30 to the left, received rows at 65 and, in a group,
// under the nickname without the minimum height. A thumbnail larger than a sender makes is
// fitted into 240 x 240 first, so a peer's size cannot push the row off screen.
TEST_F(MediaRows, ImageRowGeometry) {
    struct Case {
        int w, h;
        QSize shown;
    } cases[] = {{121, 50, {121, 50}},   {122, 50, {61, 25}},     {240, 180, {120, 90}},
                 {100, 240, {100, 240}}, {2400, 1800, {120, 90}}, {9000, 300, {120, 4}}};
    for (const Case& c : cases) {
        auto* sent = Made<QXImageMessageCell>(Message(1, ImageContent(c.w, c.h)));
        EXPECT_EQ(sent->pictureView->size(), c.shown) << c.w << "x" << c.h;
        EXPECT_EQ(sent->bubbleBg->geometry(), sent->pictureView->geometry());
        EXPECT_EQ(sent->pictureView->geometry().right() + 1, 390 - 55 - 10);
        EXPECT_EQ(sent->msgStatusView->x(), sent->pictureView->x() - 30);
        // Sending: the spinner in the mark's place; the mark is for a failed message only.
        EXPECT_FALSE(sent->msgStatusView->isVisibleTo(sent));
        EXPECT_TRUE(sent->msgProgressView->isVisibleTo(sent));
        EXPECT_EQ(sent->msgProgressView->geometry(), sent->msgStatusView->geometry());
    }
    auto* group = Made<QXImageMessageCell>(Message(2, ImageContent(50, 10), 2));
    EXPECT_EQ(group->pictureView->geometry(), QRect(65, 33, 50, 10));
    EXPECT_EQ(group->messageContentView->height() - 20, 33); // 10 + 23, below the minimum
    auto* privateRow = Made<QXImageMessageCell>(Message(2, ImageContent(50, 10), 1));
    EXPECT_EQ(privateRow->pictureView->geometry(), QRect(65, 10, 50, 10));
    EXPECT_EQ(privateRow->messageContentView->height() - 20, 45);
    auto empty = std::make_shared<QXImageMessage>();
    auto* none = Made<QXImageMessageCell>(Message(2, empty));
    EXPECT_EQ(none->pictureView->size(), QSize(0, 0));
}

// The overlay is in view between the begin and the end of the row's own upload: it follows
// the progress, and the picture takes no touches meanwhile; the end marks the message sent.
// Another message's notices, and any notice to a received row, change nothing.
TEST_F(MediaRows, UploadOverlayFollowsTheSendStatus) {
    server.AddUser("wang", "王", "");
    Connect(0);
    auto* row = Made<QXImageMessageCell>(Message(1, ImageContent(240, 180), 1, 41));
    auto* received = Made<QXImageMessageCell>(Message(2, ImageContent(240, 180), 1, 41));
    QLabel* label = row->progressView->label;
    PostCellStatus(41, "CONVERSATION_CELL_STATUS_SEND_PROGRESS", 5);
    Settle();
    EXPECT_EQ(label->text(), "5%");
    EXPECT_FALSE(row->progressView->isVisibleTo(row));
    PostCellStatus(41, "CONVERSATION_CELL_STATUS_SEND_BEGIN");
    Settle();
    EXPECT_TRUE(row->progressView->isVisibleTo(row));
    EXPECT_EQ(row->progressView->geometry(), row->pictureView->rect());
    EXPECT_TRUE(row->progressView->indicatorView->isAnimating());
    EXPECT_FALSE(platform::isUserInteractionEnabled(row->bubbleBg));
    EXPECT_FALSE(row->msgStatusView->isVisibleTo(row));
    PostCellStatus(42, "CONVERSATION_CELL_STATUS_SEND_FINISH");
    PostCellStatus(41, "CONVERSATION_CELL_STATUS_SEND_PROGRESS", 37);
    Settle();
    EXPECT_EQ(label->text(), "37%");
    EXPECT_TRUE(row->progressView->isVisibleTo(row));
    EXPECT_FALSE(received->progressView->isVisibleTo(received));
    EXPECT_EQ(received->progressView->label->text(), "0%");
    PostCellStatus(41, "CONVERSATION_CELL_STATUS_SEND_FAIL");
    Settle();
    EXPECT_FALSE(row->progressView->isVisibleTo(row));
    EXPECT_TRUE(row->msgStatusView->isVisibleTo(row));
    EXPECT_TRUE(platform::isUserInteractionEnabled(row->bubbleBg));
    PostCellStatus(41, "CONVERSATION_CELL_STATUS_SEND_BEGIN");
    PostCellStatus(41, "CONVERSATION_CELL_STATUS_SEND_FINISH");
    Settle();
    EXPECT_FALSE(row->progressView->isVisibleTo(row));
    EXPECT_FALSE(row->msgStatusView->isVisibleTo(row));
    EXPECT_EQ(row->messageItem->sentStatus, 30u);
    EXPECT_EQ(received->messageItem->sentStatus, 50u);
}

// "+", "相册": a 1600 x 1200 picture goes to the file server under the overlay, "QX:ImgMsg"
// carries its address, the 240 x 180 thumbnail shows at 120 x 90 and the overlay goes at the
// end. A refused upload fails the row; its resend mark sends it again.
TEST_F(MediaRows, APictureFromTheAlbumUploadsUnderTheOverlay) {
    testbed::MediaTestbed media(server);
    server.AddUser("wang", "王", "");
    Connect(0);
    for (int i = 0; i < 15; ++i)
        client().insertMessage(1, "wang", "wang", QXTextMessage::messageWithContent("早"));
    auto chat = Open("wang", 1);
    QTemporaryDir dir;
    QImage picture(1600, 1200, QImage::Format_RGB32);
    picture.fill(QColor(200, 120, 40));
    ASSERT_TRUE(picture.save(dir.filePath("p.png")));
    platform::ImagePickerController::setAlbumFolders(dir.path(), QString());
    // What the row's overlay shows at every progress step, read once the row has taken it.
    QStringList overlay;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("KNotificationConversationCellReceiveNotification"),
        [&](const platform::Notification& n) {
            if (n.userInfo.value("NotificationType") != "CONVERSATION_CELL_STATUS_SEND_PROGRESS")
                return;
            platform::MainQueue::async([&] {
                if (auto* row = dynamic_cast<QXImageMessageCell*>(Last(*chat)))
                    overlay << (row->progressView->isVisibleTo(row)
                                    ? row->progressView->label->text()
                                    : QStringLiteral("hidden"));
            });
        });
    chat->on_SwitchMultiAction();
    driver->settle();
    ASSERT_TRUE(driver->tap("albumBtn"));
    ASSERT_TRUE(driver->tap("albumPhoto0"));
    ASSERT_TRUE(driver->waitFor([&] { return Last(*chat) && chat->sendingIds().empty(); }, 30000));
    driver->settle();
    token.reset();
    auto* row = dynamic_cast<QXImageMessageCell*>(Last(*chat));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->pictureView->size(), QSize(120, 90));
    // Sent once the picker has gone: the table the user sees shows the new row.
    EXPECT_TRUE(chat->isAtTheBottomOfTableView());
    ASSERT_FALSE(overlay.isEmpty());
    for (const QString& shown : overlay)
        EXPECT_TRUE(QRegularExpression("^[0-9]+%$").match(shown).hasMatch()) << shown.toStdString();
    EXPECT_FALSE(row->progressView->isVisibleTo(row));
    EXPECT_EQ(row->messageItem->sentStatus, 30u);
    // The row now holds the uploaded address, which its preview downloads (the local file's
    // path would give the failure picture).
    const auto* shown = dynamic_cast<const QXImageMessage*>(row->messageItem->content.get());
    ASSERT_TRUE(shown && shown->imageUrl);
    EXPECT_EQ(shown->imageUrl->rfind("http://127.0.0.1:" + std::to_string(media.files.Port()), 0),
              0u)
        << *shown->imageUrl;
    auto inbox = server.Inbox("wang");
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox.back().objectName, "QX:ImgMsg");
    EXPECT_NE(inbox.back().content.find("127.0.0.1:" + std::to_string(media.files.Port())),
              std::string::npos);

    media.files.Script(testbed::FileScript(testbed::FileFailure::ServerError));
    QXMessageCell* before = Last(*chat);
    chat->openSystemAlbum();
    driver->settle();
    ASSERT_TRUE(driver->tap("albumPhoto0"));
    ASSERT_TRUE(driver->waitFor([&] { return Last(*chat) != before && chat->sendingIds().empty(); },
                                30000));
    driver->settle();
    auto* failed = dynamic_cast<QXImageMessageCell*>(Last(*chat));
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->progressView->isVisibleTo(failed));
    EXPECT_TRUE(failed->msgStatusView->isVisibleTo(failed));
    EXPECT_TRUE(Grab("image_rows_failed.png"));
    ASSERT_TRUE(driver->tap(failed->msgStatusView));
    ASSERT_TRUE(driver->waitFor([&] { return server.Inbox("wang").size() == 2; }, 30000));
    ASSERT_TRUE(driver->waitFor([&] { return chat->sendingIds().empty(); }, 30000));
    EXPECT_EQ(server.Inbox("wang").back().objectName, "QX:ImgMsg");
}

// A received picture: the tap presents the preview, the download fills it, it zooms to 10
// and back, centred, and "保存" puts it into the album the picker shows. A picture the file
// server never stored shows the failure picture and "保存" refuses: no failure picture goes
// into the album. An album that fails says so.
TEST_F(MediaRows, PreviewDownloadsZoomsAndSaves) {
    testbed::MediaTestbed media(server);
    server.AddUser("wang", "王", "");
    Connect(0);
    media.files.Put("pics/big.png", PngBytes(800, 600, QColor(220, 60, 60)));
    client().insertMessage(1, "wang", "wang",
                           ImageContent(240, 180, media.files.DownloadUrl("pics/big.png")));
    client().insertMessage(1, "wang", "wang",
                           ImageContent(240, 180, media.files.DownloadUrl("pics/never.png")));
    auto chat = Open("wang", 1);
    ASSERT_TRUE(Cell(*chat, 1));
    ASSERT_TRUE(driver->tap(Cell(*chat, 0)->bubbleBg));
    QXPreviewViewController* preview = Preview(*chat);
    ASSERT_TRUE(preview);
    ASSERT_TRUE(driver->waitFor([&] { return !preview->loadedImage().isNull(); }, 30000));
    EXPECT_FALSE(preview->qxImageProressView()->isVisible());
    platform::ZoomView* zoom = preview->zoomView();
    ASSERT_TRUE(zoom);
    const QSize area = preview->view()->size();
    const QSizeF fitted = QXPreviewViewController::fitSize({800, 600}, area);
    EXPECT_EQ(preview->zoomImageView()->size(), fitted.toSize());
    auto centre = [&] { return QRectF(preview->zoomImageView()->geometry()).center(); };
    EXPECT_NEAR(centre().x(), area.width() / 2.0, 1);
    EXPECT_NEAR(centre().y(), area.height() / 2.0, 1);
    ASSERT_TRUE(driver->zoom(zoom, 10));
    EXPECT_EQ(zoom->zoomScale(), 10);
    EXPECT_NEAR(preview->zoomImageView()->width(), fitted.width() * 10, 10);
    EXPECT_NEAR(preview->zoomImageView()->height(), fitted.height() * 10, 10);
    // Larger than the screen both ways: centred in the content, which grew tenfold.
    EXPECT_EQ(zoom->zoomedViewCenter(), QPointF(area.width() * 5.0, area.height() * 5.0));
    ASSERT_TRUE(driver->zoom(zoom, 20)); // kept at the maximum
    EXPECT_EQ(zoom->zoomScale(), 10);
    EXPECT_TRUE(Grab("preview_zoomed.png"));
    ASSERT_TRUE(driver->zoom(zoom, 1));
    EXPECT_NEAR(centre().x(), area.width() / 2.0, 1);
    EXPECT_NEAR(centre().y(), area.height() / 2.0, 1);

    ASSERT_TRUE(driver->tap("保存"));
    ASSERT_TRUE(driver->waitFor([&] { return driver->isAlertShown(); }, 15000));
    EXPECT_TRUE(driver->isShown("图片保存成功"));
    ASSERT_TRUE(driver->answerAlert("确定"));
    const QStringList saved = QDir(platform::PhotoAlbum::folder()).entryList(QDir::Files);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(platform::PhotoAlbum::folder().startsWith(home.path()));
    EXPECT_EQ(QImage(QDir(platform::PhotoAlbum::folder()).filePath(saved[0])).size(),
              QSize(800, 600));
    ASSERT_FALSE(platform::ImagePickerController::albumFiles().isEmpty());
    EXPECT_TRUE(platform::ImagePickerController::albumFiles()[0].endsWith(saved[0]));
    platform::PhotoAlbum::setFailing(true);
    ASSERT_TRUE(driver->tap("保存"));
    ASSERT_TRUE(driver->waitFor([&] { return driver->isAlertShown(); }, 15000));
    EXPECT_TRUE(driver->isShown("图片保存失败"));
    ASSERT_TRUE(driver->answerAlert("确定"));
    platform::PhotoAlbum::setFailing(false);
    ASSERT_TRUE(driver->tap("取消"));
    driver->settle();
    EXPECT_EQ(chat->presentedViewController(), nullptr);

    ASSERT_TRUE(driver->tap(Cell(*chat, 1)->bubbleBg));
    preview = Preview(*chat);
    ASSERT_TRUE(preview);
    ASSERT_TRUE(driver->waitFor([&] { return preview->downloadFailed(); }, 30000));
    EXPECT_FALSE(preview->qxImageProressView()->isVisible());
    EXPECT_EQ(preview->zoomView(), nullptr);
    const QPixmap fail = kitscreens::kitImage("downlaod_picture_fail");
    EXPECT_EQ(preview->previewImage()->size(), fail.deviceIndependentSize().toSize());
    EXPECT_EQ(preview->previewImage()->geometry().center(),
              QRect(QPoint(), preview->view()->size()).center());
    EXPECT_TRUE(Grab("preview_failed.png"));
    ASSERT_TRUE(driver->tap("保存"));
    ASSERT_TRUE(driver->waitFor([&] { return driver->isAlertShown(); }, 15000));
    EXPECT_TRUE(driver->isShown("图片保存失败"));
    ASSERT_TRUE(driver->answerAlert("确定"));
    platform::BackgroundQueue::waitForDone();
    driver->settle();
    EXPECT_EQ(QDir(platform::PhotoAlbum::folder()).entryList(QDir::Files).size(), 1);
}

// A picture still sending (10) or failed (20) shows its local file fitted, without zoom and
// without a download, however large the photo the user sent (its full-size copy is kept at the
// best quality, past what a peer's picture may be); before anything is loaded, and for a
// missing file, "保存" does nothing.
TEST_F(MediaRows, PreviewOfALocalPicture) {
    QTemporaryDir dir;
    const auto saved = [&](QSize size, const char* name, int quality) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        EXPECT_TRUE(picture.save(dir.filePath(name), "PNG", quality));
        return dir.filePath(name);
    };
    const struct {
        int status;
        QString path;
        QSize size;
    } cases[] = {
        {10, saved({100, 80}, "s.png", -1), {100, 80}},
        {20, dir.filePath("s.png"), {100, 80}},
        {10, saved({2000, 1900}, "heavy.png", 100), {2000, 1900}}, // over 10 MiB
        {10, saved({6100, 4000}, "wide.png", 0), {6100, 4000}},    // over 24 megapixels
    };
    auto chat = Open("wang", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        auto m = Message(1, ImageContent(100, 80, c.path.toStdString()));
        m->sentStatus = uint64_t(c.status);
        chat->showPreviewPictureController(m);
        driver->settle();
        QXPreviewViewController* preview = Preview(*chat);
        ASSERT_TRUE(preview);
        ASSERT_TRUE(driver->waitFor([&] { return !preview->loadedImage().isNull(); }, 30000));
        EXPECT_EQ(preview->loadedImage().size(), c.size);
        EXPECT_EQ(preview->zoomView(), nullptr);
        if (c.size.width() < preview->view()->width()) {
            EXPECT_EQ(preview->previewImage()->size(), c.size);
        }
        EXPECT_EQ(preview->previewImage()->geometry().center(),
                  QRect(QPoint(), preview->view()->size()).center());
        preview->leftBarButtonItemPressed();
        driver->settle();
    }
    auto missing = Message(1, ImageContent(100, 80, dir.filePath("gone.png").toStdString()));
    missing->sentStatus = 20;
    chat->showPreviewPictureController(missing);
    driver->settle();
    QXPreviewViewController* preview = Preview(*chat);
    ASSERT_TRUE(preview);
    platform::BackgroundQueue::waitForDone();
    driver->settle();
    EXPECT_FALSE(preview->qxImageProressView()->isVisible());
    ASSERT_TRUE(driver->tap("保存"));
    platform::BackgroundQueue::waitForDone();
    driver->settle();
    EXPECT_FALSE(driver->isAlertShown());
    EXPECT_FALSE(QDir(platform::PhotoAlbum::folder()).exists());
}

// The download's answers come on the transfer thread, which must not wait for the main
// thread (the main thread may itself be waiting for the transfers to end); they arrive in
// order, and a preview gone by then ignores them.
TEST_F(MediaRows, DownloadAnswersArePostedWithoutWaiting) {
    QTemporaryDir dir;
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    ASSERT_TRUE(picture.save(dir.filePath("d.png")));
    auto chat = Open("wang", 1);
    auto preview = std::make_shared<QXPreviewViewController>();
    preview->qxMessage = Message(2, ImageContent(64, 48, "http://127.0.0.1:1/none"));
    preview->view();
    auto delegate = preview->downloadDelegate();
    auto transfer = std::async(std::launch::async, [&] {
        delegate->responseProgress(10, {});
        delegate->responseProgress(60, {});
        delegate->responseSuccess(dir.filePath("d.png").toStdString());
    });
    // The main thread waits for the transfer thread, as a closing client does.
    ASSERT_EQ(transfer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    preview->qxImageProressView()->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(preview->qxImageProressView()->label->text(), "60%");
    platform::BackgroundQueue::waitForDone();
    driver->settle();
    EXPECT_EQ(preview->loadedImage().size(), QSize(64, 48));
    preview.reset();
    std::async(std::launch::async, [&] {
        delegate->responseProgress(70, {});
        delegate->responseError(404, {});
    }).wait();
    driver->settle(); // nothing left to answer
}

// A compressed drawing that would inflate to hundreds of megabytes, as a downloaded chat
// picture or as the local file of one being sent, is no picture: refused from its first bytes,
// the download's failure shown, the process's memory barely moved.
TEST_F(MediaRows, AnInflatingDrawingIsNoPreviewAndTakesNoMemory) {
    QTemporaryDir dir;
    // Named as a download is, after its address's key.
    const QString path = dir.filePath("FjX2k9aQ");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kuvotest::inflatingDrawing());
    }
    auto chat = Open("wang", 1);
    {
        SCOPED_TRACE("downloaded");
        auto preview = std::make_shared<QXPreviewViewController>();
        preview->qxMessage = Message(2, ImageContent(64, 48, "http://127.0.0.1:1/none"));
        preview->view();
        kuvotest::PeakMemory peak;
        preview->downloadDelegate()->responseSuccess(path.toStdString());
        ASSERT_TRUE(driver->waitFor(
            [&] { return preview->downloadFailed() || !preview->loadedImage().isNull(); }, 30000));
        const qint64 grown = peak.grown();
        EXPECT_LT(grown, 20 << 20) << grown / (1 << 20) << " MB more";
        EXPECT_TRUE(preview->downloadFailed());
        EXPECT_TRUE(preview->loadedImage().isNull());
    }
    {
        SCOPED_TRACE("being sent");
        auto m = Message(1, ImageContent(100, 80, path.toStdString()));
        m->sentStatus = 10;
        kuvotest::PeakMemory peak;
        chat->showPreviewPictureController(m);
        driver->settle();
        QXPreviewViewController* preview = Preview(*chat);
        ASSERT_TRUE(preview);
        platform::BackgroundQueue::waitForDone();
        driver->settle();
        const qint64 grown = peak.grown();
        EXPECT_LT(grown, 20 << 20) << grown / (1 << 20) << " MB more";
        EXPECT_TRUE(preview->loadedImage().isNull());
        EXPECT_FALSE(preview->qxImageProressView()->isVisible());
    }
}

// The preview opens only for a message of the screen's own conversation while the screen is
// shown: every cached chat screen hears the notification.
TEST_F(MediaRows, PreviewOnlyFromTheShownScreenOfThatConversation) {
    auto wang = Open("wang", 1);
    auto li = Open("li", 1);
    auto post = [](std::shared_ptr<QXMessage> m) {
        platform::NotificationCenter::defaultCenter().post(
            QStringLiteral("KNotificaitonDidPreviewPiecture"), QVariant::fromValue(m));
    };
    post(Message(2, ImageContent(40, 30, "http://127.0.0.1:1/x.png")));
    driver->settle();
    EXPECT_EQ(li->presentedViewController(), nullptr);
    EXPECT_EQ(wang->presentedViewController(), nullptr);
    auto toLi = Message(2, ImageContent(40, 30, "http://127.0.0.1:1/x.png"));
    toLi->targetId = "li";
    post(toLi);
    driver->settle();
    ASSERT_TRUE(Preview(*li));
    EXPECT_EQ(Preview(*li)->qxMessage, toLi);
}

// A card sent by notification shows at the right; a received card in a discussion starts
// under the nickname. A tap reaches the screen's tap handler, then a number in the digest
// offers the call. A card picture address that is no web address keeps the placeholder.
// The notice rows show the kit's summary of a discussion notice and an information notice
// centred, at most the row's width less 60; a content of another class leaves a row empty.
TEST_F(MediaRows, CardsAndNotices) {
    server.AddUser("wang", "王", "");
    Connect(0);
    QTemporaryDir dir;
    QImage local(64, 64, QImage::Format_RGB32);
    local.fill(Qt::red);
    ASSERT_TRUE(local.save(dir.filePath("local.png")));
    const std::string number = "13800138000";
    std::string digest;
    for (int i = 0; i < 6; ++i)
        digest += number + " ";
    // A notice first: the first row shows its time band, which a notice row has none of.
    const std::string longText(400, 'x');
    client().insertMessage(2, "d1", "wang",
                           QXInfomationNotificationMessage::notificationWithMessage(
                               "您的消息已发出，但是被对方拒收。" + longText, std::nullopt));
    client().insertMessage(
        2, "d1", "wang",
        QXRichContentMessage::messageWithTitle(
            "顺路拼车新线路开通，欢迎试乘", digest,
            QUrl::fromLocalFile(dir.filePath("local.png")).toString().toStdString(), std::nullopt));
    client().insertMessage(2, "d1", "wang",
                           QXDiscussionNotification::notificationWithType(1, "wang", "me"));
    std::vector<std::shared_ptr<QXMessage>> tapped;
    auto chat =
        Open("d1", 2, std::function<void(QXChatViewController&)>([&](QXChatViewController& c) {
                 c.messageTapHandler = [&](const auto& m) { tapped.push_back(m); };
             }));
    auto* card = dynamic_cast<QXRichContentMessageCell*>(Cell(*chat, 1));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->bubbleBg->geometry(), QRectF(65, 33, 203.5, 130).toRect());
    EXPECT_EQ(card->messageContentView->height() - 20, 153);
    EXPECT_EQ(
        card->cardImageView->pixmap().deviceIndependentSize().toSize(),
        kitscreens::kitImage("qx_richcontentmsg_placeholder").deviceIndependentSize().toSize());
    ASSERT_TRUE(driver->tap(card->digestLabel));
    ASSERT_EQ(tapped.size(), 1u);
    EXPECT_EQ(tapped[0]->messageId, card->messageItem->messageId);
    EXPECT_EQ(chat->currentPhoneNumber(), QString::fromStdString("tel://" + number));

    auto* discussion = dynamic_cast<QXNotificationMessageCell*>(Cell(*chat, 2));
    auto* info = dynamic_cast<QXInfomationNotificationMessageCell*>(Cell(*chat, 0));
    ASSERT_TRUE(discussion && discussion->messageLabel && info && info->messageLabel);
    EXPECT_EQ(discussion->messageLabel->text(),
              QXMessageUtility::localizedDescription(discussion->messageItem->content));
    EXPECT_TRUE(info->messageLabel->text().startsWith("您的消息已发出，但是被对方拒收。"));
    EXPECT_LE(info->messageLabel->width(), 390 - 60);
    const QRect shown(info->messageLabel->mapTo(info, QPoint()), info->messageLabel->size());
    EXPECT_NEAR(shown.center().x(), 195, 1);
    EXPECT_GE(shown.top(), 5);
    EXPECT_LE(shown.bottom(), info->height() - 5);
    EXPECT_TRUE(Grab("cards_and_notices.png"));

    auto* other = Made<QXNotificationMessageCell>(
        Message(2, QXInfomationNotificationMessage::notificationWithMessage("x", std::nullopt)));
    EXPECT_EQ(other->messageLabel, nullptr);
    auto* infoOther = Made<QXInfomationNotificationMessageCell>(
        Message(2, QXDiscussionNotification::notificationWithType(1, "wang", "me")));
    EXPECT_EQ(infoOther->messageLabel, nullptr);
}

// The card's title takes up to two lines; a longer one ends its second line with "…". The
// picture and the digest stand under the title and inside the card; under a one-line title
// they keep their places.
TEST_F(MediaRows, CardTitlesTakeTwoLines) {
    struct Case {
        QString title;
        int lines;
        bool cut;
    } cases[] = {
        {"标题", 1, false},
        {"周六千岛湖拼车 · 还有两个空位", 2, false},
        {"周六千岛湖拼车 · 还有两个空位，周六早七点西门出发，往返每人八十元，报名请致电", 2, true},
        {"Saturday carpool to the lake, two seats left, leaving at seven from the west gate", 2,
         true},
        {QString(100000, QChar(0x8DEF)), 2, true},
    };
    for (const Case& c : cases) {
        auto* card = Made<QXRichContentMessageCell>(
            Message(2, QXRichContentMessage::messageWithTitle(c.title.toStdString(), "摘要", "",
                                                              std::nullopt)));
        const QStringList lines = card->titleLabel->text().split('\n');
        const std::string at = c.title.left(20).toStdString();
        EXPECT_EQ(lines.size(), c.lines) << at;
        EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), c.cut) << at;
        if (!c.cut) {
            QString shown = lines.join(QString()), whole = c.title;
            EXPECT_EQ(shown.remove(' '), whole.remove(' ')) << at;
        }
        const QFontMetricsF metrics(card->titleLabel->font());
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), card->titleLabel->width()) << at;
        EXPECT_GE(card->titleLabel->height(), lines.size() * metrics.lineSpacing() - 1) << at;
        const QRect title = card->titleLabel->geometry();
        const QRect image = card->cardImageView->geometry();
        const QRect digest = card->digestLabel->geometry();
        EXPECT_LT(title.bottom(), image.top()) << at;
        EXPECT_EQ(image.top(), digest.top()) << at;
        EXPECT_LE(image.bottom(), card->cardView->height()) << at;
        EXPECT_LE(digest.bottom(), card->cardView->height()) << at;
        if (c.lines == 1) {
            EXPECT_EQ(title, QRectF(12, 8, 172.5, 26).toRect());
            EXPECT_EQ(image, QRectF(12, 40, 74.5, 74.5).toRect());
            EXPECT_EQ(digest, QRectF(86.5, 40, 98, 74.5).toRect());
        }
    }
    auto* demo = Made<QXRichContentMessageCell>(Message(
        2, QXRichContentMessage::messageWithTitle(
               "周六千岛湖拼车 · 还有两个空位",
               "周六早七点西门出发，往返每人¥80，报名请致电13912345678", "", std::nullopt)));
    demo->resize(390, demo->height());
    EXPECT_TRUE(demo->grab().save(QStringLiteral(KUVO_SCREENSHOT_DIR "/card_title.png")));
}

// A rich content handed by notification is sent and its card shows on the right; a long
// press on a card or a picture offers "删除" alone.
TEST_F(MediaRows, ASentCardAndTheMenuOfMediaRows) {
    server.AddUser("wang", "王", "");
    Connect(0);
    client().insertMessage(1, "wang", "wang", ImageContent(240, 180, "http://127.0.0.1:1/x"));
    auto chat = Open("wang", 1);
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("QXIMKitSendMessageNotification"),
        QVariant::fromValue(
            std::static_pointer_cast<QXMessageContent>(QXRichContentMessage::messageWithTitle(
                "标题", "摘要", "https://127.0.0.1:1/a.png", std::nullopt))));
    ASSERT_TRUE(
        driver->waitFor([&] { return chat->sendingIds().empty() && Cell(*chat, 1); }, 15000));
    auto* card = dynamic_cast<QXRichContentMessageCell*>(Cell(*chat, 1));
    ASSERT_TRUE(card);
    const QRect bubble = card->bubbleBg->geometry();
    EXPECT_EQ(bubble, QRectF(390 - 55 - 10 - 203.5, 10, 203.5, 130).toRect());
    ASSERT_TRUE(driver->waitFor([&] { return server.Inbox("wang").size() == 1; }, 15000));
    EXPECT_EQ(server.Inbox("wang").back().objectName, "QX:ImgTextMsg");
    auto& menu = platform::MenuController::shared();
    for (size_t row : {0u, 1u}) {
        ASSERT_TRUE(driver->longPress(Cell(*chat, row)->bubbleBg));
        ASSERT_TRUE(menu.isMenuVisible());
        EXPECT_EQ(menu.itemTitles(), QStringList{"删除"});
        menu.setMenuVisible(false);
        driver->settle();
    }
}

namespace {
using PageServer = kuvotest::LoopbackPageServer;

// The engine's first start is slow under the sanitizers.
constexpr int kPageTimeout = 90000;
} // namespace

// The web page: the page's own title, an empty one for a page without a title, "加载网页失败"
// for a closed port; without an address the cover keeps turning and nothing loads.
TEST_F(MediaRows, WebPageScreen) {
    PageServer titled("<html><head><title>测试页</title></head><body>你好</body></html>");
    PageServer untitled("<html><body>没有标题</body></html>");
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl closedUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
    closed.close();
    Open("wang", 1);
    auto show = [&](QUrl url) {
        auto web = std::make_shared<QXWebViewController>(url);
        nav->push(web, false);
        driver->settle();
        return web;
    };
    auto waitEnd = [&](QXWebViewController& web) {
        return driver->waitFor(
            [&] { return !web.busyCoverView()->isVisible() && !web.webView()->isLoading(); },
            kPageTimeout);
    };
    auto web = show(titled.url());
    ASSERT_TRUE(driver->waitFor([&] { return web->shownTitle() == "测试页"; }, kPageTimeout));
    EXPECT_FALSE(web->busyCoverView()->isVisible());
    EXPECT_TRUE(Grab("web_titled.png"));
    nav->pop(false);
    web = show(untitled.url());
    ASSERT_TRUE(waitEnd(*web));
    ASSERT_TRUE(driver->waitFor([&] { return web->navigationItem().titleView(); }, kPageTimeout));
    EXPECT_EQ(web->shownTitle(), "");
    nav->pop(false);
    web = show(closedUrl);
    ASSERT_TRUE(driver->waitFor([&] { return web->shownTitle() == "加载网页失败"; }, kPageTimeout));
    EXPECT_FALSE(web->busyCoverView()->isVisible());
    EXPECT_TRUE(Grab("web_failed.png"));
    nav->pop(false);
    web = show(QUrl());
    EXPECT_TRUE(web->webLoaded);
    EXPECT_TRUE(web->busyCoverView()->isVisible());
    EXPECT_TRUE(web->busyIndicator()->isAnimating());
    EXPECT_FALSE(web->webView()->isEngineStarted());
    EXPECT_EQ(web->busyCoverView()->geometry().center(), web->view()->rect().center());
}

// Pictures of the rows in a group: a picture uploading at 37 %, received pictures and a card
// under nicknames, the notices; and the preview while its download is under way.
TEST_F(MediaRows, Screenshots) {
    testbed::MediaTestbed media(server);
    server.AddUser("wang", "王", "");
    names["wang"] = "顺路小王";
    Connect(0);
    auto chat = Open("g1", 3);
    auto* source = chat->conversionDataSource();
    auto add = [&](int direction, std::shared_ptr<QXMessageContent> content, int64_t id) {
        auto m = Message(direction, std::move(content), 3, id);
        m->targetId = "g1";
        m->sentTime = m->receivedTime = platform::Clock::now().toMSecsSinceEpoch();
        source->addMessage(m);
        return m;
    };
    add(2,
        QXInfomationNotificationMessage::notificationWithMessage("顺路小王 加入了群组",
                                                                 std::nullopt),
        1);
    add(2, ImageContent(240, 180), 2);
    add(2,
        QXRichContentMessage::messageWithTitle("周末拼车去郊游", "详情请致电13800138000",
                                               std::nullopt, std::nullopt),
        3);
    add(1, ImageContent(180, 240), 4);
    chat->reloadMessages();
    chat->scrollToBottom(false);
    PostCellStatus(4, "CONVERSATION_CELL_STATUS_SEND_BEGIN");
    PostCellStatus(4, "CONVERSATION_CELL_STATUS_SEND_PROGRESS", 37);
    driver->settle();
    auto* uploading = dynamic_cast<QXImageMessageCell*>(Cell(*chat, 3));
    ASSERT_TRUE(uploading);
    EXPECT_EQ(uploading->progressView->label->text(), "37%");
    EXPECT_TRUE(Grab("media_rows_group.png"));

    media.files.Script(testbed::FileScript(testbed::FileFailure::Silence));
    auto silent = Message(2, ImageContent(240, 180, media.files.DownloadUrl("pics/slow.png")));
    chat->showPreviewPictureController(silent);
    driver->settle();
    ASSERT_TRUE(Preview(*chat));
    EXPECT_TRUE(Preview(*chat)->qxImageProressView()->isVisible());
    EXPECT_TRUE(Grab("preview_loading.png"));
}
