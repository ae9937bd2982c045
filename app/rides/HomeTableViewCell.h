#pragma once

#include "Records.h"
#include "TableView.h"

#include <QDateTime>

// A row of the home list: the publisher (avatar, name, gender, age, level, badges, car logo,
// rating, signature), the distance and, for a route row, day, time, places and message.
class HomeTableViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    explicit HomeTableViewCell(const QString& reuseIdentifier, QWidget* parent = nullptr);

    QLabel* photoImg;
    QLabel* personalImg;
    QLabel* carImg;
    QLabel* sexImg;
    QLabel* carImage;
    QLabel* nameLabel;
    QLabel* ageLabel;
    QLabel* levelLable;
    QLabel* distanceLabel;
    QLabel* dateLabel;
    QLabel* timeLabel;
    QLabel* startingLabel;
    QLabel* destinationLabel;
    QLabel* messageLabel;
    QLabel* contentLabel;
    QLabel* starLabel;
    // The gap the identity badge takes before the name.
    int xLength = 22;

    // Fills every part from the record.
    void complate(const KuvoCurrentRoute& route, const QDateTime& now);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutParts();
    bool personRow_;
    QLabel* startMark_ = nullptr;
    QLabel* endMark_ = nullptr;
};
