#pragma once

#include "TableView.h"

#include <QVariant>

class QLabel;

namespace platform {
class ImageView;
} // namespace platform

// The row of the contact lists (the Contacts tab, the blacklist, the friend search): a
// person's avatar and nick name.
class ContactTableViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static constexpr const char* kIdentifier = "ContactCell";
    static constexpr int kHeight = 55;

    explicit ContactTableViewCell(QWidget* parent = nullptr);

    // The name as it is, and the avatar at its address through the image loader, over the
    // small portrait placeholder until it arrives (and for good without one).
    void fill(const QVariant& nickName, const QVariant& avatarAddress);

    platform::ImageView* photoImg = nullptr;
    QLabel* contactName = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
