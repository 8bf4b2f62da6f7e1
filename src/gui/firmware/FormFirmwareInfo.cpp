/*
 * Shows a release announcement in a tool window whose browser loads nothing the text names.
 * announcementMarkup walks the text one character at a time: a '<' that starts a well-formed tag
 * keeps it only as an allowed inline tag or turns it into a line break, an '&' that starts a
 * well-formed entity keeps it, and every other '<', '&' or '>' is escaped. Open inline tags form a
 * stack, closing tags pop it only in order, and whatever is still open is closed at the end.
 */
#include "gui/firmware/FormFirmwareInfo.h"

#include "core/Translate.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// The announcement is a release's HTML: it may name any file or device
// ("<img src=/dev/zero>", a pipe) as a picture, so nothing it names is loaded.
// A blank resource, not none: for none the document, and for an image that
// does not load the image handler, read a local file themselves.
class AnnouncementBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    // A resource that is not an image, such as a style sheet, comes back as an empty byte array,
    // so it is not read either.
    QVariant loadResource(int type, const QUrl&) override {
        if (type != QTextDocument::ImageResource)
            return QByteArray();
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }
};

} // namespace

QString announcementMarkup(const QString& text) {
    // Tag names of up to 16 characters and at most 200 attribute characters without '<' or '>', so
    // each match stays short whatever the input.
    static const QRegularExpression tagRe(
        QStringLiteral("<\\s*(/?)\\s*([A-Za-z][A-Za-z0-9]{0,15})\\b[^<>]{0,200}>"));
    static const QRegularExpression entityRe(
        QStringLiteral("&(?:[A-Za-z][A-Za-z0-9]{0,15}|#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6});"));
    static const QStringList inlineTags{QStringLiteral("b"), QStringLiteral("i"),
                                        QStringLiteral("u"), QStringLiteral("em"),
                                        QStringLiteral("strong")};
    // Tags that end a line where they stand; their structure is not kept.
    static const QStringList breakTags{QStringLiteral("br"), QStringLiteral("p"),
                                       QStringLiteral("div"), QStringLiteral("li"),
                                       QStringLiteral("tr")};
    const QString in = text.left(kAnnouncementMax);
    QString out;
    // A closing tag is kept only when it matches the top: '<b><i>x</b>' drops the '</b>', and the
    // loop at the end writes '</i></b>'.
    QStringList open; // each inline tag at most once, so nesting stays flat
    qsizetype i = 0;
    while (i < in.size()) {
        const QChar c = in.at(i);
        if (c == QLatin1Char('<')) {
            const auto m = tagRe.match(in, i, QRegularExpression::NormalMatch,
                                       QRegularExpression::AnchorAtOffsetMatchOption);
            if (m.hasMatch()) {
                const bool closing = !m.captured(1).isEmpty();
                const QString name = m.captured(2).toLower();
                if (inlineTags.contains(name)) {
                    // A second '<b>' inside an open b is dropped: '<b>a<b>c</b>d</b>' gives
                    // '<b>ac</b>d', as the last '</b>' finds nothing open.
                    if (!closing && !open.contains(name)) {
                        open << name;
                        out += QLatin1Char('<') + name + QLatin1Char('>');
                    } else if (closing && !open.isEmpty() && open.last() == name) {
                        open.removeLast();
                        out += QStringLiteral("</") + name + QLatin1Char('>');
                    }
                } else if (breakTags.contains(name) && (name == QLatin1String("br") || !closing)) {
                    out += QStringLiteral("<br>");
                }
                // Any other tag is left out; its text stays.
                i += m.capturedLength();
                continue;
            }
            // A '<' that starts no acceptable tag, as in '< 3' or one with over 200 attribute
            // characters, is shown as the character itself.
            out += QStringLiteral("&lt;");
        } else if (c == QLatin1Char('&')) {
            const auto m = entityRe.match(in, i, QRegularExpression::NormalMatch,
                                          QRegularExpression::AnchorAtOffsetMatchOption);
            // Only a complete named or numeric entity is kept; a bare '&', as in 'R&D', becomes
            // '&amp;' below.
            if (m.hasMatch()) {
                out += m.captured(0);
                i += m.capturedLength();
                continue;
            }
            out += QStringLiteral("&amp;");
        } else if (c == QLatin1Char('>')) {
            out += QStringLiteral("&gt;");
        } else {
            out += c;
        }
        ++i;
    }
    while (!open.isEmpty())
        out += QStringLiteral("</") + open.takeLast() + QLatin1Char('>');
    return out;
}

void TFormFirmwareInfo::setAnnouncement(const QString& text) {
    announcementText->setHtml(announcementMarkup(text));
}

TFormFirmwareInfo::TFormFirmwareInfo(QWidget* owner) : QDialog(owner, Qt::Tool) {
    setObjectName(QStringLiteral("FormFirmwareInfo"));
    setSizeGripEnabled(true);
    resize(520, 320);
    auto* v = new QVBoxLayout(this);
    announcementText = new AnnouncementBrowser(this);
    announcementText->setOpenLinks(false);
    v->addWidget(announcementText, 1);
    auto* bottom = new QHBoxLayout;
    okButton = new QPushButton(this);
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addStretch();
    bottom->addWidget(okButton);
    v->addLayout(bottom);
    retranslateUi();
}

void TFormFirmwareInfo::retranslateUi() {
    okButton->setText(Tr("&OK"));
    announcementText->setAccessibleName(Tr("New firmware"));
}

void TFormFirmwareInfo::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}
