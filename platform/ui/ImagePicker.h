#pragma once

#include "ViewController.h"

#include <QImage>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace platform {

class ImagePickerController;

// The info handed to the delegate when a picture was chosen.
namespace ImagePickerInfo {
inline const QString mediaType = QStringLiteral("mediaType");         // "public.image"
inline const QString originalImage = QStringLiteral("originalImage"); // QImage
inline const QString editedImage = QStringLiteral("editedImage");     // QImage (when editing)
} // namespace ImagePickerInfo

class ImagePickerDelegate {
public:
    virtual ~ImagePickerDelegate() = default;
    // The screen dismisses the picker itself.
    virtual void imagePickerDidFinishPicking(ImagePickerController* picker,
                                             const QVariantMap& info) = 0;
    // Default: dismiss the picker.
    virtual void imagePickerDidCancel(ImagePickerController* picker);
};

// A photo picker, presented modally. Once on screen it asks the chooser for a picture;
// the camera has no device here and uses the same chooser. With editing allowed the
// picture is cropped to the largest centred square, else taken as it is. The media type
// is always "public.image".
class ImagePickerController : public ViewController {
public:
    enum class SourceType { PhotoLibrary, Camera };
    // Answers with a picture, or nothing when the user cancelled.
    using Reply = std::function<void(std::optional<QImage>)>;
    using Chooser = std::function<void(SourceType, Reply)>;

    ImagePickerController() = default;

    static bool isSourceTypeAvailable(SourceType type) { return type == SourceType::PhotoLibrary; }
    // Replaces the chooser for every picker (tests); an empty one restores the file dialog.
    static void setChooser(Chooser chooser);

    SourceType sourceType = SourceType::PhotoLibrary;
    bool allowsEditing = false;
    void setDelegate(ImagePickerDelegate* delegate) { delegate_ = delegate; }

    // The square crop used when editing is allowed.
    static QImage squareCrop(const QImage& image);

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

private:
    void finish(std::optional<QImage> image);
    ImagePickerDelegate* delegate_ = nullptr;
    bool asked_ = false;
};

} // namespace platform
