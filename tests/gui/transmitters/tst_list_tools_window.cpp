// The list editor's tools: comparing two lists in one table, exchanging the
// list with a spreadsheet file and printing it.

#include "SimHarness.h"
#include "TestForm.h"
#include "gui/app/MainForm.h"
#include "gui/common/Dialogs.h"
#include "gui/transmitters/CallersForm.h"
#include "gui/transmitters/ListTools.h"
#include "transmitters/Cp1252.h"
#include "transmitters/ListBackups.h"
#include "transmitters/TransmitterListFile.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

namespace {
const QList<SimListEntry> kThree{
    SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:11"), QStringLiteral("K\u00fcche")),
    SimListEntry::make(QStringLiteral("0A0B0C0D0E:0F10:1112:13"), QStringLiteral("Flur")),
    SimListEntry::make(QStringLiteral("1111111111:2222:3333:44"), QStringLiteral("Bad oben"))};

TSubscriberData entry(const char* id, const char* name) {
    TSubscriberData e;
    e.SerialNum = id;
    e.Name = name;
    return e;
}
} // namespace

class TestListToolsWindow : public QObject {
    Q_OBJECT
private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", dir_->path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dir_->filePath(QStringLiteral(".config")).toUtf8());
        messages_.clear();
        setDialogAnswerer([this](const QString& msg, TMsgDlgType, QMessageBox::StandardButtons) {
            messages_ << msg;
            return answer_;
        });
    }
    void cleanup() { setDialogAnswerer(nullptr); }

    void buttonsAreReachableAndNamed() {
        SimHarness sim(TDeviceEnum::deQB5);
        auto form = editorOnReceiver(sim);
        ListTools* tools = form->CallersForm->findChild<ListTools*>();
        QVERIFY(tools);
        for (QToolButton* b : toolButtons(*tools)) {
            QVERIFY(b->isVisible());
            QCOMPARE(b->focusPolicy(), Qt::StrongFocus);
            QVERIFY2(b->text().contains(QLatin1Char('&')), qPrintable(b->text()));
        }
        // Alt+M opens the comparison, as a click would.
        bool opened = false;
        // The window opens a moment after the keys: looked for until it is there.
        QTimer poll;
        connect(&poll, &QTimer::timeout, tools, [&] {
            if (!tools->comparison || !tools->comparison->isVisible())
                return;
            opened = true;
            tools->comparison->reject();
            poll.stop();
        });
        poll.start(10);
        tools->compareButton->setFocus();
        QTest::keyClick(form->CallersForm->windowHandle(), Qt::Key_M, Qt::AltModifier);
        QTRY_VERIFY(opened);
    }

    void compareShowsEachKindInColourAndText() {
        SimHarness sim(TDeviceEnum::deQB5);
        auto form = editorOnReceiver(sim);
        ListTools* tools = form->CallersForm->findChild<ListTools*>();
        const QString file = dir_->filePath(QStringLiteral("other.json"));
        // Flur renamed, Bad oben gone, one new; Küche the same.
        QVERIFY(writeListFile(file,
                              {entry("0A0B0C0D0E:0F10:1112:13", "Diele"),
                               entry("0123456789:ABCD:EF00:11", "K\xfc"
                                                                "che"),
                               entry("2222222222:3333:4444:55", "Neu")},
                              {})
                    .ok);
        tools->chooseFile = [&](bool save, const QString&) { return save ? QString() : file; };
        QStringList changes;
        QSet<QRgb> colours;
        QString counts;
        QTimer::singleShot(0, tools, [&] {
            QComboBox* second = tools->secondList;
            second->setCurrentIndex(second->findData(QStringLiteral("file")));
            emit second->activated(second->currentIndex());
            QTableWidget* t = tools->differences;
            for (int r = 0; r < t->rowCount(); ++r) {
                changes << t->item(r, 0)->text() + QLatin1Char('/') + t->item(r, 1)->text();
                colours << t->item(r, 0)->background().color().rgb();
            }
            counts = tools->counts->text();
            tools->comparison->reject();
        });
        tools->compareClick();
        QCOMPARE(changes, (QStringList{"Other name/0A0B0C0D0E:0F10:1112:13",
                                       "Only in the first list/1111111111:2222:3333:44",
                                       "Only in the second list/2222222222:3333:4444:55",
                                       "Same/0123456789:ABCD:EF00:11"}));
        QCOMPARE(colours.size(), 4);
        QCOMPARE(counts, QStringLiteral("1 only in the first list, 1 only in the second, 1 with "
                                        "another name, 1 the same."));
    }

private:
    static QList<QToolButton*> toolButtons(ListTools& tools) { return {tools.compareButton}; }

    std::unique_ptr<TMainform> editorOnReceiver(SimHarness& sim) {
        sim.setList(kThree);
        auto form = std::make_unique<TMainform>(testFormOptions(*dir_));
        form->englishAction->trigger();
        form->Connection.setPortItems({sim.portPath()});
        form->Connection.selectPort(0);
        form->Connection.portListChange();
        form->CallersForm->show();
        if (!QTest::qWaitForWindowExposed(form->CallersForm))
            qWarning("the editor did not show");
        return form;
    }

    std::unique_ptr<QTemporaryDir> dir_;
    QStringList messages_;
    QMessageBox::StandardButton answer_ = QMessageBox::Yes;
};

QTEST_MAIN(TestListToolsWindow)
#include "tst_list_tools_window.moc"
