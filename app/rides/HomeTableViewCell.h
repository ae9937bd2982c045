#pragma once

#include "Records.h"
#include "TableView.h"

#include <QDateTime>
#include <QPixmap>
#include <QStaticText>
#include <vector>

// A row of the home list: the publisher (avatar, name, gender, age, level, badges, car logo,
// rating, signature), the distance and, for a route row, day, time, places and message.
// The outlets hold what the row shows, but the cell draws them itself: a long list scrolls
// through many rows per second, and a dozen child widgets each shaping its text anew on
// every frame made that slow. Texts are shaped once per change and pictures scaled once.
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

    // Whether the identity and car badges show (they are drawn by the cell).
    bool showsIdentityBadge() const { return identityBadge_; }
    bool showsCarBadge() const { return carBadge_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // One outlet as drawn: its text shaped once, or its picture scaled once.
    struct Drawn {
        QLabel* label = nullptr;
        QString source; // the label's text and width when `text` was last shown
        int width = -1;
        QString text; // what is shown
        QStaticText shaped;
        qint64 pixmapKey = 0;
        QSize pixmapSize;
        QPixmap scaled;
    };
    void layoutParts();
    // Shapes what the outlet shows, once per change of it: its text, or the start of a text
    // wider than its box with "…" at the box's edge.
    static void shape(Drawn& part);
    void drawText(QPainter& painter, Drawn& part);
    void drawPicture(QPainter& painter, Drawn& part, qreal radius);
    int nameWidth();
    bool personRow_;
    bool identityBadge_ = true;
    bool carBadge_ = true;
    std::vector<Drawn> texts_;
    std::vector<Drawn> pictures_;
    QLabel* startMark_ = nullptr;
    QLabel* endMark_ = nullptr;
};
