#pragma once

#include "BaseViewController.h"
#include "CommunityLinks.h"
#include "Controls.h"
#include "ImageView.h"
#include "Records.h"

#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <memory>

// A new post on a board: a title, a text and at most one photo from the album (or the camera,
// where there is one), sent as one multipart request; back to the board a second after it
// went through. The photo is shown at once and made into PNG off the main thread; a publish
// that comes while that runs waits for it and sends that photo.
class KuvoCreatePostViewController : public BaseViewController,
                                     public PlacardReceiver,
                                     public platform::TextViewDelegate {
    KUVO_SCREEN_NAME(KuvoCreatePostViewController)
public:
    static constexpr int kPhotoSheetTag = 300;

    KuvoCreatePostViewController();
    ~KuvoCreatePostViewController() override;

    void setPlacard(const KuvoPlacard& placard) override { this->placard = placard; }

    KuvoPlacard placard;
    // The chosen photo's PNG once encoded; empty without one (or when it could not be made).
    QByteArray img;

    platform::TextField* titleField = nullptr;
    platform::TextView* contentText = nullptr;
    QLabel* contentLabel = nullptr;
    platform::Button* imageBtn = nullptr;
    platform::ImageView* image = nullptr;
    platform::Button* publishBtn = nullptr;

    // Whether a chosen photo's PNG is still being made.
    bool isEncoding() const { return encoding_; }

    void selectImage();
    void publish();
    void choosePic();
    void takePic();

    // Hooks.
    void loadView() override;
    void viewDidLoad() override;
    void actionSheetClickedButtonAtIndex(platform::ActionSheet* sheet, int index) override;
    void imagePickerDidFinishPicking(platform::ImagePickerController* picker,
                                     const QVariantMap& info) override;
    bool shouldChangeText(platform::TextView*, platform::TextRange range,
                          const QString& text) override;

private:
    void saveImage(const QImage& picture);
    void photoEncoded(int choice, const QByteArray& png);
    void send();

    std::unique_ptr<platform::ActionSheet> photoSheet_;
    // Each choice counts one on; an encoding that lands after a later choice is dropped.
    int photoChoice_ = 0;
    bool encoding_ = false;
    bool publishWaiting_ = false;
    bool sending_ = false;
    bool published_ = false;
};
