#pragma once

#include "TableView.h"

#include <QLabel>

// A row of the Messages tab: the partner's icon and name, the summary of the last message,
// its time and the unread badge. It draws its own bottom line, indented past the icon.
class KuvoMessageCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static constexpr const char* kIdentifier = "KuvoMessageCell";
    explicit KuvoMessageCell(QWidget* parent = nullptr);

    QLabel* iconImageView;
    QLabel* userNameLab;
    // Shows the start of a summary too long for it, ending in "…"; text() stays whole.
    QLabel* lastMessage;
    QLabel* timeLab;
    QLabel* stateLab;
    QWidget* badgeView;
    QLabel* messageNum;

    // The summary's text and colour.
    void setSummary(const QString& text, const QColor& color);
    // The badge with the count, or none for a count of 0 or less.
    void setUnreadCount(long long count);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutSummary();
};
