#pragma once

#include <QColor>
#include <QWidget>

namespace platform {

class Button;
class SearchBar;
class TextField;

// What a screen hears from its search bar. Every method has a default.
class SearchBarDelegate {
public:
    virtual ~SearchBarDelegate() = default;
    virtual bool searchBarShouldBeginEditing(SearchBar*) { return true; }
    virtual void searchBarTextDidBeginEditing(SearchBar*) {}
    virtual void searchBarTextDidEndEditing(SearchBar*) {}
    // After every edit the user makes (not after setText).
    virtual void textDidChange(SearchBar*, const QString& text) { (void)text; }
    // The keyboard's search key.
    virtual void searchButtonClicked(SearchBar*) {}
    virtual void cancelButtonClicked(SearchBar*) {}
};

// A search field with a magnifier and a placeholder, and a cancel button ("取消") that the
// screen shows and hides, sliding in from the right as the field gives way. It fits in the
// navigation bar as a title view (the bar's colour shows around the field).
class SearchBar : public QWidget {
    Q_OBJECT
public:
    explicit SearchBar(QWidget* parent = nullptr);
    ~SearchBar() override;

    void setDelegate(SearchBarDelegate* delegate) { delegate_ = delegate; }
    SearchBarDelegate* delegate() const { return delegate_; }

    QString text() const;
    void setText(const QString& text);
    void setPlaceholder(const QString& placeholder);

    void setShowsCancelButton(bool shows, bool animated);
    bool showsCancelButton() const { return showsCancel_; }

    bool becomeFirstResponder();
    void resignFirstResponder();
    bool isEditing() const;

    TextField* textField() const { return field_; }
    Button* cancelButton() const { return cancel_; }

    // The bar's ground around the field; clear (the default) lets what is behind show.
    void setBarTintColor(const QColor& color);
    QColor barTintColor() const { return barTint_; }
    // The colour of the cancel button's title; white by default.
    void setTintColor(const QColor& color);
    QColor tintColor() const { return tint_; }
    // A one-point line round the bar in that colour; none by default.
    void setBorderColor(const QColor& color);
    QColor borderColor() const { return border_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class FieldDelegate;
    void layoutParts(bool animated);
    SearchBarDelegate* delegate_ = nullptr;
    TextField* field_;
    Button* cancel_;
    FieldDelegate* fieldDelegate_;
    bool showsCancel_ = false;
    QColor barTint_;
    QColor tint_ = Qt::white;
    QColor border_;
};

} // namespace platform
