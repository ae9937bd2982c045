#pragma once

#include <QImage>
#include <QString>
#include <functional>

namespace platform {

// The saved-photos album: a picture saved here becomes a PNG file in the app's own
// "Saved Photos" folder under its data location (KUVO_HOME when set), never the user's own
// pictures folder, and from then on the image picker's album shows that folder's photos before
// the user's pictures. The file is written off the main thread; the answer (true: saved) comes
// on the main thread.
class PhotoAlbum {
public:
    static QString folder();
    static void saveImage(const QImage& image, std::function<void(bool saved)> done);
    // At launch: the picker's album shows the saved photos of earlier runs too.
    static void showSavedPhotosInPicker();
    // Tests: every save fails while set.
    static void setFailing(bool failing);
};

} // namespace platform
