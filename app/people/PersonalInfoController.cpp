/*
 * Shows the user's profile and changes its pictures, while the text fields are edited on other
 * screens. The labels are refilled from the shared user record at each appearance; the album is
 * laid out by configeImg() after loading and after a delete. A picture change starts with a tap
 * that sets uploadImgType_, passes through the picker and ends in one of three uploads chosen in
 * imagePickerDidFinishPicking(). Records are found by upload key or photo id, because a photo can
 * change slots while a request is out. The shared album list and slotRecords_ have to be updated
 * together.
 */
#include "PersonalInfoController.h"

#include "PngData.h"
#include "Dispatch.h"
#include "FormStyle.h"
#include "ImageLoader.h"
#include "ImagePicker.h"
#include "KuvoGlobal.h"
#include "MultipartFormData.h"
#include "NavigationController.h"
#include "ProfileEditors.h"
#include "Style.h"
#include "Window.h"


using namespace platform;

namespace {

constexpr int kSlotSize = 70;
constexpr int kSlotGap = 15;
constexpr int kAvatarRow = 84;
constexpr int kFieldRow = 48;

// The rows of the profile: title, the label's outlet name, and the segue its tap runs.
struct FieldRow {
    const char* title;
    const char* name;
    const char* segue;
};
// loadView() pairs these rows with its outlets by position, so both lists need the same order and
// length. Age and constellation run the birthday segue because they are derived from the birthday.
// A null segue marks a row that can't be edited.
constexpr FieldRow kFieldRows[] = {
    {"昵称", "nickNameLab", "nickName"},     {"生日", "birthDayLab", "birthday"},
    {"年龄", "ageLab", "birthday"},          {"星座", "constellationLab", "birthday"},
    {"个性签名", "signatureLab", "sign"},    {"情感状态", "emotionLab", "emotion"},
    {"职业", "professionLab", "profession"}, {"公司", "companyLab", "company"},
    {"家乡", "hometownLab", "hometown"},     {"邀请人", "inviterLab", nullptr},
    {"兴趣爱好", "favouriteLab", "fav"},     {"常出没地", "frequentedPlaceLab", "fre"},
};

} // namespace

// Builds the view tree with the slots and the field card at provisional positions; configeImg(),
// called from viewDidLoad(), moves them into place through relayoutRows().
void PersonalInfoController::loadView() {
    auto* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    scroll_ = new ScrollView(root);
    scroll_->setObjectName("profileScroll");
    scroll_->setGeometry(root->rect());
    QWidget* content = scroll_->contentView();
    const int width = Window::kWidth - 2 * kuvo::form::kMargin;

    // The avatar row.
    auto* avatarCard = kuvo::form::card(content, QRect(kuvo::form::kMargin, 12, width, kAvatarRow));
    kuvo::form::label(avatarCard, {}, "头像", QRect(16, 0, 100, kAvatarRow), 16);
    iconImgView_ = new QLabel(avatarCard);
    iconImgView_->setObjectName("iconImgView");
    iconImgView_->setScaledContents(true);
    iconImgView_->setGeometry(width - 16 - 64, 10, 64, 64);
    // Created after the picture and as large as the card, the button takes a tap anywhere on the
    // row.
    auto* iconButton = new Button(avatarCard);
    iconButton->setObjectName("changeIcon");
    iconButton->setGeometry(avatarCard->rect());
    QObject::connect(iconButton, &Button::clicked, iconButton, [this] { changeIcon(); });

    // The album: two rows of four slots.
    album_ = kuvo::form::card(
        content, QRect(kuvo::form::kMargin, 12 + kAvatarRow + 12, width, 2 * kSlotSize + 20));
    album_->setObjectName("album");
    for (int i = 0; i < kSlots; ++i) {
        auto* slot = new QWidget(album_);
        setTag(slot, kSlotTag + i);
        // Columns are 85 apart, so slots 0 to 3 start at x = 12, 97, 182 and 267. Slots 4 to 7 get
        // the same y here and are moved down by relayoutRows().
        slot->setGeometry(12 + (i % 4) * (kSlotSize + kSlotGap), 10, kSlotSize, kSlotSize);
        auto* image = new QLabel(slot);
        image->setObjectName(QStringLiteral("slotImage%1").arg(i));
        image->setScaledContents(true);
        image->setGeometry(slot->rect());
        auto* circle = new ActivityIndicator(slot);
        circle->setGeometry((kSlotSize - 24) / 2, (kSlotSize - 24) / 2, 24, 24);
        circle->hide();
        auto* button = new Button(slot);
        setTag(button, kPhotoButtonTag + i);
        button->setGeometry(slot->rect());
        QObject::connect(button, &Button::clicked, button, [this, i] { doWithImg(i); });
        viewArr_[i] = slot;
        imageViewArr_[i] = image;
        circleViewArr_[i] = circle;
        photoButtons_[i] = button;
    }

    // The field rows.
    fields_ = kuvo::form::card(
        content, QRect(kuvo::form::kMargin, 0, width, int(std::size(kFieldRows)) * kFieldRow));
    // These are the addresses of the members, because the labels don't exist yet and the loop
    // below fills the pointers in.
    QLabel** outlets[] = {&nickNameLab,  &birthDayLab, &ageLab,        &constellationLab,
                          &signatureLab, &emotionLab,  &professionLab, &companyLab,
                          &hometownLab,  &inviterLab,  &favouriteLab,  &frequentedPlaceLab};
    for (int row = 0; row < int(std::size(kFieldRows)); ++row) {
        const FieldRow& field = kFieldRows[row];
        const int y = row * kFieldRow;
        if (row > 0) {
            auto* line = new QWidget(fields_);
            setBackgroundColor(line, QColor(226, 231, 231));
            line->setGeometry(16, y, width - 16, 1);
        }
        auto* button = new Button(fields_);
        button->setGeometry(0, y, width, kFieldRow);
        // A row without a segue gets no object name, no handler and no arrow, and its button is
        // disabled.
        if (field.segue) {
            button->setObjectName(QStringLiteral("row_%1").arg(QString::fromUtf8(field.name)));
            const QString segue = QString::fromUtf8(field.segue);
            QObject::connect(button, &Button::clicked, button,
                             [this, segue] { performSegue(segue); });
        } else {
            button->setUserInteractionEnabled(false);
        }
        kuvo::form::label(button, {}, QString::fromUtf8(field.title), QRect(16, 0, 90, kFieldRow),
                          15);
        *outlets[row] = kuvo::form::label(button, QString::fromUtf8(field.name), {},
                                          QRect(110, 0, width - 110 - 30, kFieldRow), 15,
                                          kuvo::form::kGrey, Qt::AlignRight | Qt::AlignVCenter);
        if (field.segue)
            kuvo::form::label(button, {}, "›", QRect(width - 24, 0, 14, kFieldRow), 20,
                              kuvo::form::kGrey);
    }

    // One add button serves the whole album and moves from slot to slot. It starts hidden under
    // album_, where it also returns when all eight slots are in use.
    addBtn_ = new Button(album_);
    addBtn_->setObjectName("addBtn");
    setBackgroundColor(addBtn_, Qt::white);
    addBtn_->setBackgroundColor(Qt::white);
    addBtn_->setImage(Images::named("add_pic"));
    addBtn_->setImage(Images::named("add_pic_touch"), Button::Highlighted);
    QObject::connect(addBtn_, &Button::clicked, addBtn_, [this] { addPic(); });
    addBtn_->hide();
    setView(root);
}

void PersonalInfoController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "编辑资料");
    configeImg();
}

void PersonalInfoController::viewWillAppear(bool animated) {
    BaseViewController::viewWillAppear(animated);
    // The editors write a saved value to the shared record before they pop, so refilling the
    // labels here shows the change without another request.
    setModelInfo(KuvoUserModles::sharedUseInfo());
}

// The company, fav and fre segues share the ChangeCompany screen, and flag tells it which field to
// edit, using the 1 to 3 that companyKind() accepts. Other destinations fail the cast and are left
// as they are.
void PersonalInfoController::prepareForSegue(Segue& segue) {
    auto* editor = dynamic_cast<ChangeCompany*>(segue.destination.get());
    if (!editor)
        return;
    if (segue.identifier == "company")
        editor->flag = 1;
    else if (segue.identifier == "fav")
        editor->flag = 2;
    else if (segue.identifier == "fre")
        editor->flag = 3;
}

// Values and labels are matched by index, so a new field goes into both arrays at the same place
// and raises the literal 12 in the loop.
void PersonalInfoController::setModelInfo(const KuvoUserModles& model) {
    const QVariant values[] = {model.nick_name,     model.birthday,  model.age,
                               model.constellation, model.signature, model.emotion,
                               model.profession,    model.company,   model.hometown,
                               model.inviter_id,    model.favorite,  model.frequented_place};
    QLabel* labels[] = {nickNameLab,  birthDayLab, ageLab,        constellationLab,
                        signatureLab, emotionLab,  professionLab, companyLab,
                        hometownLab,  inviterLab,  favouriteLab,  frequentedPlaceLab};
    for (int i = 0; i < 12; ++i)
        labels[i]->setText(values[i].toString());
    iconImgView_->clear();
    ImageLoader::shared().setImage(iconImgView_, QUrl(model.thumb_avatar_img.toString()),
                                   Images::named("defaultImg.png"));
}

// --- The album

int PersonalInfoController::addButtonSlot() const {
    // isHidden() reports an explicit hide and not a hidden ancestor, so the answer also holds
    // before the screen is shown.
    if (!addBtn_ || addBtn_->isHidden())
        return -1;
    for (int i = 0; i < kSlots; ++i)
        if (addBtn_->parentWidget() == viewArr_[i])
            return i;
    return -1;
}

void PersonalInfoController::setSecondRowHeight(int height) {
    secondRowHeight_ = height;
    relayoutRows();
}

// Each step reads the geometry set by the one before, so the order matters. The album is 90 high
// with one row and 10 + 70 + 73 + 10 = 163 with two. Closing the second row hides slots 4 to 7,
// but opening it shows none of them: callers show the slots they need.
void PersonalInfoController::relayoutRows() {
    for (int i = 4; i < kSlots; ++i) {
        QWidget* slot = viewArr_[i];
        slot->move(slot->x(), 10 + kSecondRowHeight);
        if (secondRowHeight_ == 0)
            slot->hide();
    }
    album_->resize(album_->width(), 10 + kSlotSize + secondRowHeight_ + 10);
    // QRect::bottom() is y + height - 1, so adding 13 leaves a gap of 12. An album at y = 108 with
    // height 90 has its bottom at 197, and the fields start at 210.
    fields_->move(fields_->x(), album_->geometry().bottom() + 13);
    scroll_->setContentSize(QSize(Window::kWidth, fields_->geometry().bottom() + 24));
}

void PersonalInfoController::putAddButton(int slot) {
    addBtn_->setParent(viewArr_[slot]);
    addBtn_->setGeometry(viewArr_[slot]->rect());
    // addPic() reads this tag back to learn which slot the next photo fills.
    setTag(addBtn_, kSlotTag + slot);
    addBtn_->setObjectName("addBtn");
    // In Qt a change of parent hides the widget, so it must be shown again. Raising it puts it
    // above the slot's photo button, so the tap reaches addPic().
    addBtn_->show();
    addBtn_->raise();
}

// Deals out the slots afresh: album photos, then uploads still out, then the add button if a slot
// is left. With five photos and one upload, the photos take slots 0 to 4, the upload slot 5 and
// the add button slot 6, and slot 7 is hidden.
void PersonalInfoController::configeImg() {
    QList<ImgModel>& album = KuvoGlobal::sharedKuvo().imgModelArr;
    const int n = std::min(int(album.size()), int(kSlots));
    // Cleared first, so that a slot which now shows an upload can't keep the record of its former
    // photo; the menu would then replace or delete the wrong one.
    slotRecords_.fill(std::nullopt);
    for (int i = 0; i < kSlots; ++i) {
        circleViewArr_[i]->stopAnimating();
        circleViewArr_[i]->hide();
    }
    // The photos still uploading follow the album's, each in the next free slot with its
    // picked picture and its indicator; they count against the eight slots.
    int used = n;
    for (PendingUpload& upload : pending_) {
        // An upload that finds no slot stays in the list with -1. Its request goes on, and a later
        // layout may give it a slot.
        upload.slot = used < kSlots ? used++ : -1;
        if (upload.slot < 0)
            continue;
        imageViewArr_[upload.slot]->setPixmap(QPixmap::fromImage(upload.image));
        circleViewArr_[upload.slot]->show();
        circleViewArr_[upload.slot]->startAnimating();
    }
    if (used == 0) {
        putAddButton(0);
        viewArr_[0]->show();
        imageViewArr_[0]->clear();
        for (int i = 1; i < kSlots; ++i)
            viewArr_[i]->hide();
        showOnlyOneLine();
        return;
    }
    // Four pictures fill the first row and push the add button to slot 4, so the second row opens
    // at four. This comes before the slots are shown, because closing the row hides slots 4 to 7.
    if (used > 3)
        showTwoLine();
    else
        showOnlyOneLine();
    if (used <= 7) {
        putAddButton(used);
        imageViewArr_[used]->clear();
        viewArr_[used]->show();
    } else {
        addBtn_->setParent(album_);
        addBtn_->hide();
    }
    for (int i = 0; i < used; ++i)
        viewArr_[i]->show();
    for (int i = 0; i < n; ++i) {
        slotRecords_[i] = album.at(i);
        ImageLoader::shared().setImage(imageViewArr_[i], QUrl(album.at(i).thumb_img.toString()),
                                       Images::named("defaultImg.png"));
    }
    for (int i = used + 1; i < kSlots; ++i)
        viewArr_[i]->hide();
}

// Called for each outcome of a new photo's request. The slot is copied before erase() invalidates
// the iterator, and the method returns without advancing it.
int PersonalInfoController::takePendingUpload(int key) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->key != key)
            continue;
        const int slot = it->slot;
        pending_.erase(it);
        if (slot >= 0) {
            circleViewArr_[slot]->stopAnimating();
            circleViewArr_[slot]->hide();
        }
        return slot;
    }
    return -1;
}

void PersonalInfoController::addPic() {
    uploadImgType_ = NewPhoto;
    // The tag is kSlotTag plus the slot, so 2903 gives slot 3. addIndex_ keeps it until the picker
    // answers.
    addIndex_ = tag(addBtn_) - kSlotTag;
    choosePic();
}

// tappedIndex_ carries the slot through the menu and, for a replacement, through the picker. The
// order of the titles fixes the indices: 0 replaces, 1 deletes, and 2 cancels by matching neither
// branch.
void PersonalInfoController::doWithImg(int slot) {
    tappedIndex_ = slot;
    photoMenu_ = std::make_unique<AlertView>(QString(), QString(), this, QString(),
                                             QStringList{"替换", "删除", "取消"});
    photoMenu_->tag = kPhotoMenuTag;
    photoMenu_->show();
}

void PersonalInfoController::alertViewClickedButtonAtIndex(AlertView* alert, int index) {
    if (!alert || alert->tag != kPhotoMenuTag)
        return;
    const std::optional<ImgModel> record = slotRecords_.at(tappedIndex_);
    if (index == 0) {
        // A slot without a record (its upload failed) has no photo to replace.
        if (!record)
            return;
        uploadImgType_ = Replacement;
        choosePic();
    } else if (index == 1) {
        if (record)
            deleteImgWithId(tappedIndex_, record->Id);
    }
}

void PersonalInfoController::changeIcon() {
    uploadImgType_ = Avatar;
    choosePic();
}

// Routes the picture by the uploadImgType_ that the opening tap set. A new photo or a replacement
// appears in its slot before the server answers, while the avatar view waits for the reply.
void PersonalInfoController::imagePickerDidFinishPicking(ImagePickerController* picker,
                                                         const QVariantMap& info) {
    if (!info.value(ImagePickerInfo::mediaType).toString().endsWith("image"))
        return;
    const QImage image = info.value(ImagePickerInfo::editedImage).value<QImage>();
    picker->dismiss(true);
    switch (uploadImgType_) {
    case Avatar:
        iconImg_ = image;
        uploadIcon();
        break;
    case NewPhoto: {
        const int i = addIndex_;
        if (i < 0 || i >= kSlots)
            return;
        if (i == 3) {
            // The second row opens after the current event.
            std::weak_ptr<ViewController> weak = weak_from_this();
            MainQueue::async([weak] {
                if (auto self = std::static_pointer_cast<PersonalInfoController>(weak.lock()))
                    self->showTwoLine();
            });
            // Slots 5 to 7 have nothing to show yet; slot 4 takes the add button just below.
            for (int k = i + 2; k < kSlots; ++k)
                viewArr_[k]->hide();
        }
        if (i + 1 < kSlots) {
            putAddButton(i + 1);
            imageViewArr_[i + 1]->clear();
            viewArr_[i + 1]->show();
        } else {
            addBtn_->setParent(album_);
            addBtn_->hide();
        }
        imageViewArr_[i]->setPixmap(QPixmap::fromImage(image));
        // The slot's upload will bring its record. A layout while it is out (a delete) may
        // move it to another slot: the upload follows it by its key.
        slotRecords_[i].reset();
        // The counter grows with each new photo, so two uploads from this screen don't share a
        // key, even if they pass through the same slot.
        const int key = nextUploadKey_++;
        pending_.push_back({key, image, i});
        // The PNG is made on the background queue; the request starts on the main thread.
        std::weak_ptr<ViewController> weak = weak_from_this();
        // The task holds its own image and a weak pointer, so leaving the screen during the
        // encoding doesn't keep the controller alive. The pointer is locked on the main thread,
        // where the views may be touched.
        BackgroundQueue::async([weak, image, key] {
            QByteArray png = kuvo::pngData(image);
            MainQueue::async([weak, png = std::move(png), key] {
                auto self = std::static_pointer_cast<PersonalInfoController>(weak.lock());
                if (!self)
                    return;
                self->uploadNewImg(key, png);
            });
        });
        break;
    }
    case Replacement: {
        const int i = tappedIndex_;
        const std::optional<ImgModel> record = slotRecords_.at(i);
        if (!record)
            return;
        // The slot shows the new picture at once but keeps the old record until the reply, since
        // that record's id tells the server which photo to replace.
        imageViewArr_[i]->setPixmap(QPixmap::fromImage(image));
        uploadImg(i, image, record->Id);
        break;
    }
    default:
        break;
    }
}

// A new photo's upload, started on the main thread once its PNG is made.
void PersonalInfoController::uploadNewImg(int key, const QByteArray& png) {
    // The slot may have changed while the PNG was made, so it is looked up by key. An upload
    // without a slot has no indicator to start.
    for (const PendingUpload& upload : pending_) {
        if (upload.key == key && upload.slot >= 0) {
            circleViewArr_[upload.slot]->show();
            circleViewArr_[upload.slot]->startAnimating();
        }
    }
    kuvo::Request request;
    request.path = "user_img/upload";
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.body = [png](MultipartFormData& form) {
        if (!png.isEmpty())
            form.appendPartWithFileData(png, "img", "img", "image/png");
    };
    request.onSuccess = [this, key](const kuvo::ReplyEnvelope& reply) {
        // The entry is dropped before the capacity check, so the indicator stops even when the
        // album is already full.
        const int slot = takePendingUpload(key);
        QList<ImgModel>& album = KuvoGlobal::sharedKuvo().imgModelArr;
        // The album never holds more than its slots.
        if (album.size() >= kSlots)
            return;
        const ImgModel model = ImgModel::fromInfo(reply.info());
        // Uploads can finish out of order. If slots 3 and 4 are both uploading and slot 4 answers
        // first, its photo becomes album entry 3, so the slot's own record, not its number, must
        // name the photo for the menu.
        album.append(model);
        if (slot >= 0)
            slotRecords_[slot] = model;
    };
    request.onRefusal = [this, key](const kuvo::ReplyEnvelope&) { takePendingUpload(key); };
    request.hintOnFailure = true;
    request.onFailure = [this, key](const HttpError&) { takePendingUpload(key); };
    SuperViewController::request(std::move(request));
}

// The replacement upload, on the main thread.
void PersonalInfoController::uploadImg(int slot, const QImage& image,
                                       std::optional<QVariant> replacedId) {
    circleViewArr_[slot]->show();
    circleViewArr_[slot]->startAnimating();
    const QByteArray png = kuvo::pngData(image);
    kuvo::Request request;
    request.path = "user_img/upload";
    if (replacedId)
        request.parameters = {{"id", replacedId->toString()}};
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.body = [png](MultipartFormData& form) {
        if (!png.isEmpty())
            form.appendPartWithFileData(png, "img", "img", "image/png");
    };
    auto stop = [this, slot] {
        circleViewArr_[slot]->stopAnimating();
        circleViewArr_[slot]->hide();
    };
    // Taken before the request, because the model in the reply overwrites the old record and the
    // search below still needs the old id.
    const QString oldId = replacedId ? replacedId->toString() : QString();
    request.onSuccess = [this, stop, oldId](const kuvo::ReplyEnvelope& reply) {
        stop();
        const ImgModel model = ImgModel::fromInfo(reply.info());
        QList<ImgModel>& album = KuvoGlobal::sharedKuvo().imgModelArr;
        for (ImgModel& photo : album) {
            if (photo.Id.toString() == oldId) {
                photo = model;
                break;
            }
        }
        // The slot that shows the replaced photo now, wherever a layout put it meanwhile.
        for (std::optional<ImgModel>& shown : slotRecords_)
            if (shown && shown->Id.toString() == oldId)
                shown = model;
    };
    request.onRefusal = [stop](const kuvo::ReplyEnvelope&) { stop(); };
    request.hintOnFailure = true;
    request.onFailure = [stop](const HttpError&) { stop(); };
    SuperViewController::request(std::move(request));
}

// The photo leaves the list once the server has confirmed the delete. The slot is not used: the id
// still finds the photo if the layout has changed meanwhile.
void PersonalInfoController::deleteImgWithId(int, const QVariant& id) {
    const QString sent = id.toString();
    kuvo::Request request;
    request.path = "user_img/delete";
    request.parameters = {{"id", sent}};
    request.overlay = kuvo::Request::Overlay::Spinner;
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.hintOnFailure = true;
    request.onSuccess = [this, sent](const kuvo::ReplyEnvelope&) {
        QList<ImgModel>& album = KuvoGlobal::sharedKuvo().imgModelArr;
        for (qsizetype k = 0; k < album.size(); ++k) {
            if (album.at(k).Id.toString() == sent) {
                album.removeAt(k);
                break;
            }
        }
        // Later photos and uploads move up to close the gap. With five photos and an upload in
        // slot 5, deleting slot 1 puts the upload in slot 4 and the add button in slot 5.
        configeImg();
    };
    SuperViewController::request(std::move(request));
}

void PersonalInfoController::uploadIcon() {
    const QByteArray png = kuvo::pngData(iconImg_);
    kuvo::Request request;
    request.path = "user_info/save";
    request.parameters = kuvo::profile::withNickName({});
    request.overlay = kuvo::Request::Overlay::Spinner;
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.hintOnFailure = true;
    request.body = [png](MultipartFormData& form) {
        if (!png.isEmpty())
            form.appendPartWithFileData(png, "avatar_img", "avatar", "image/png");
    };
    // A copy, since iconImg_ may hold a newer pick by the time the reply arrives.
    const QImage picked = iconImg_;
    request.onSuccess = [this, picked](const kuvo::ReplyEnvelope& reply) {
        KuvoUserModles::sharedUseInfo().thumb_avatar_img =
            reply.infoMap().value("thumb_avatar_img");
        // The load of the former avatar is cancelled before the pixmap is set, because a late
        // arrival would cover the picked picture.
        ImageLoader::shared().cancel(iconImgView_);
        iconImgView_->setPixmap(QPixmap::fromImage(picked));
    };
    SuperViewController::request(std::move(request));
}
