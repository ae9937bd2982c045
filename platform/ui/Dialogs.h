#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace platform {

class AlertView;
class ActionSheet;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView* alert, int index) = 0;
};

class ActionSheetDelegate {
public:
    virtual ~ActionSheetDelegate() = default;
    virtual void actionSheetClickedButtonAtIndex(ActionSheet* sheet, int index) = 0;
};

// A centred alert over the whole window, answered by a button index: the cancel button
// is index 0 and the other buttons follow from 1; without a cancel button the others
// start at 0. Showing it again shows the current title and message. A tap on a button
// hides the alert, then tells the delegate and the callback.
// The object belongs to whoever made it (often a screen member); its overlay goes away
// when it is answered or destroyed. deleteWhenAnswered() makes a one-off alert free itself.
class AlertView : public QObject {
    Q_OBJECT
public:
    AlertView(const QString& title, const QString& message, AlertViewDelegate* delegate,
              const QString& cancelButtonTitle, const QStringList& otherButtonTitles = {});
    ~AlertView() override;

    // A one-off alert that deletes itself once answered.
    static AlertView* show(const QString& title, const QString& message,
                           const QString& cancelButtonTitle, const QStringList& others = {},
                           std::function<void(int)> onClick = {});

    QString title;
    QString message;
    int tag = 0;
    std::function<void(int)> onClick;

    void setDelegate(AlertViewDelegate* delegate) { delegate_ = delegate; }
    // Button titles in index order.
    QStringList buttonTitles() const;
    int cancelButtonIndex() const { return cancel_.isNull() ? -1 : 0; }

    void show();
    bool isVisible() const { return overlay_ != nullptr; }
    // As if the user tapped the button.
    void clickButton(int index);
    // Hides the alert without an answer: neither the delegate nor the callback hears of it
    // (a one-off alert still frees itself). Nothing when it is not shown.
    void dismiss();
    void deleteWhenAnswered() { deleteWhenAnswered_ = true; }

private:
    QString cancel_;
    QStringList others_;
    AlertViewDelegate* delegate_;
    QPointer<QWidget> overlay_;
    bool deleteWhenAnswered_ = false;
};

// A sheet of buttons sliding up from the bottom of the window. Index order: the
// destructive button first, then the other buttons, the cancel button last.
class ActionSheet : public QObject {
    Q_OBJECT
public:
    ActionSheet(const QString& title, ActionSheetDelegate* delegate,
                const QString& cancelButtonTitle, const QString& destructiveButtonTitle,
                const QStringList& otherButtonTitles);
    ~ActionSheet() override;

    QString title;
    int tag = 0;
    std::function<void(int)> onClick;
    // The index drawn in the destructive style (red), besides the destructive button.
    void setDestructiveIndex(int index) { destructiveIndex_ = index; }

    QStringList buttonTitles() const;
    int cancelButtonIndex() const;
    int destructiveButtonIndex() const;

    // Shown over the window that holds the view.
    void showInView(QWidget* view);
    bool isVisible() const { return overlay_ != nullptr; }
    void clickButton(int index);
    void deleteWhenAnswered() { deleteWhenAnswered_ = true; }

private:
    QString cancel_;
    QString destructive_;
    QStringList others_;
    ActionSheetDelegate* delegate_;
    int destructiveIndex_ = -1;
    QPointer<QWidget> overlay_;
    bool deleteWhenAnswered_ = false;
};

} // namespace platform
