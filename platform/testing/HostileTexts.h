#pragma once

// Texts a hostile peer or server may give as a name, a signature, a chat text or a title, that
// a label reading markup would style, or lay out with a picture it loads from a path of the
// sender's choosing (through any of Qt's image plugins, SVG among them) or asks for at a huge
// size; and how a test tells that a widget shows such a text as it stands.
#include "HostilePictures.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QWidget>

namespace kuvotest {

// The texts, and the local files they point at, made in a folder of their own: a compressed
// drawing that inflates to hundreds of megabytes (as a peer's chat picture kept in the cache
// would be) and a 400 x 400 PNG.
class HostileTexts {
public:
    HostileTexts() {
        QFile drawing(drawingPath());
        if (drawing.open(QIODevice::WriteOnly))
            drawing.write(inflatingDrawing());
        QImage square(400, 400, QImage::Format_RGB32);
        square.fill(Qt::red);
        square.save(picturePath(), "PNG");
    }
    QString drawingPath() const { return m_folder.filePath(QStringLiteral("picture.svgz")); }
    QString picturePath() const { return m_folder.filePath(QStringLiteral("picture.png")); }
    QStringList texts() const {
        return {
            QStringLiteral("<b>粗体</b>"),
            QStringLiteral("<b>x</b>"),
            QStringLiteral("<img src=\"%1\">").arg(picturePath()),
            QStringLiteral("<img src=\"%1\">").arg(drawingPath()),
            QStringLiteral("<img width=20000 height=20000 src=\"%1\">").arg(picturePath()),
        };
    }

private:
    QTemporaryDir m_folder;
};

// How much more memory showing the texts may take: far under what one picture they name costs
// once loaded (hundreds of megabytes), and wide of what showing them churns. Under the address
// sanitizer freed memory waits in a quarantine and stays resident, so on a loaded machine a few
// screens opened and closed alone came to 14-22 MB.
constexpr qint64 kShowingTextsBound = qint64(64) << 20;

// Whether the label shows its text as it stands: read as plain text, never as markup.
inline bool showsLiterally(const QLabel* label) {
    return label->textFormat() == Qt::PlainText ||
           (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
}

// The labels under the widget (itself included) whose text holds the text.
inline QList<QLabel*> labelsHolding(QWidget* root, const QString& text) {
    QList<QLabel*> found;
    if (auto* label = qobject_cast<QLabel*>(root); label && label->text().contains(text))
        found << label;
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text().contains(text))
            found << label;
    return found;
}

// Whether every label under the widget that holds the text shows it as it stands, at no more
// than a text's size, once laid out and painted (what makes a label read its text); false
// also when no label holds it. Painted into one canvas kept for the whole test program, so
// that looking costs the process no memory of its own.
inline bool everyLabelShowsLiterally(QWidget* root, const QString& text) {
    static QImage canvas(400, 900, QImage::Format_ARGB32_Premultiplied);
    const QList<QLabel*> labels = labelsHolding(root, text);
    bool literal = !labels.isEmpty();
    for (QLabel* label : labels) {
        label->render(&canvas);
        const QSize hint = label->sizeHint();
        literal = literal && showsLiterally(label) && hint.width() < 2000 && hint.height() < 200;
    }
    return literal;
}

} // namespace kuvotest
