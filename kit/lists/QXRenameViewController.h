#pragma once

#include "QXBasicViewController.h"

#include <QPointer>
#include <QString>
#include <memory>

namespace platform {
class TextField;
}
class QPushButton;

class RenameViewControllerDelegate {
public:
    virtual ~RenameViewControllerDelegate() = default;
    virtual void didRenameDiscussonName(const QString& name) = 0;
};

// Renames a discussion: one field holding the old name, "取消" and "确定" in the bar. A name of
// 1 to 40 UTF-16 units goes to the messaging service as typed; on success the screen closes
// and hands the name to its delegate.
class QXRenameViewController : public QXBasicViewController {
public:
    static constexpr int kMaxNameLength = 40;

    std::weak_ptr<RenameViewControllerDelegate> delegate;
    QString targetId;
    QString oldName;
    unsigned long long conversationType = 0;

    void viewDidLoad() override;
    // The keyboard opens with the screen: a hidden field cannot take the focus while loading.
    void viewDidAppear(bool animated) override;
    void initNavigationItem();
    void leftBarButtonItemPressed();
    void rightBarButtonItemPressed();
    platform::TextField* textField() const { return textField_; }

private:
    QPointer<platform::TextField> textField_;
};
