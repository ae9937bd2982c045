/*
 * Saves pictures as PNG files in the app's own folder. Encoding and writing run on a background
 * queue, and the result returns through the main queue, which points the picker at the folder
 * before the caller hears of it.
 */
#include "PhotoAlbum.h"

#include "Dispatch.h"
#include "ImagePicker.h"
#include "Paths.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <atomic>

namespace platform {

namespace {
std::atomic<bool> failing{false};
std::atomic<int> sequence{0};
} // namespace

QString PhotoAlbum::folder() {
    return QDir(Paths::appDataLocation()).filePath(QStringLiteral("Saved Photos"));
}

void PhotoAlbum::showSavedPhotosInPicker() {
    ImagePickerController::setSavedPhotosFolder(folder());
}

void PhotoAlbum::setFailing(bool fail) {
    failing = fail;
}

void PhotoAlbum::saveImage(const QImage& image, std::function<void(bool)> done) {
    const QString dir = folder();
    // Read at the call, so a later setFailing() leaves this save alone. A null image still gets
    // its answer, false.
    const bool fail = failing || image.isNull();
    // Tells apart saves made in the same millisecond. Padded to four digits in the name: 7 becomes
    // 0007, while 12345 keeps all five.
    const int n = ++sequence;
    // The user's photo: written even when the app ends meanwhile.
    BackgroundQueue::asyncToCompletion([image, dir, fail, n, done = std::move(done)] {
        bool saved = false;
        if (!fail) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            // Named by time, then a sequence, so the album lists the newest first.
            const QString name = QStringLiteral("IMG_%1_%2.png")
                                     .arg(QDateTime::currentDateTimeUtc().toString(
                                         QStringLiteral("yyyyMMddHHmmsszzz")))
                                     .arg(n, 4, 10, QLatin1Char('0'));
            saved = image.save(&buffer, "PNG") &&
                    Paths::writePrivateFile(QDir(dir).filePath(name), png);
        }
        MainQueue::async([saved, dir, done] {
            // Before the callback, so a picker opened from it already uses this folder.
            if (saved)
                ImagePickerController::setSavedPhotosFolder(dir);
            if (done)
                done(saved);
        });
    });
}

} // namespace platform
