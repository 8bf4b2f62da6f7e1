#include "gui/firmware/FormFirmwareInfo.h"

#include "core/Translate.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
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
    QVariant loadResource(int type, const QUrl&) override {
        if (type != QTextDocument::ImageResource)
            return QByteArray();
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }
};

} // namespace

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
