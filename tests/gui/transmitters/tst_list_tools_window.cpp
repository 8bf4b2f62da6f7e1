// The list editor's tools: comparing two lists in one table, exchanging the
// list with a spreadsheet file and printing it.

#include "SimHarness.h"
#include "TestForm.h"
#include "gui/app/MainForm.h"
#include "gui/common/Dialogs.h"
#include "gui/transmitters/CallersForm.h"
#include "gui/transmitters/ListTools.h"
#include "settings/Folders.h"
#include "transmitters/Cp1252.h"
#include "transmitters/ListBackups.h"
#include "transmitters/TransmitterListFile.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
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

// Builds a list entry from raw char strings for writeListFile; the name bytes go in as given, with
// no conversion from QString.
TSubscriberData entry(const char* id, const char* name) {
    TSubscriberData e;
    e.SerialNum = id;
    e.Name = name;
    return e;
}
} // namespace

// Each test drives a main window connected to a simulated QB5 and reaches the ListTools child of
// its editor. File choice, printer choice and message boxes are replaced by lambdas, so no test
// waits on a person.
class TestListToolsWindow : public QObject {
    Q_OBJECT
private slots:
    // A fresh temporary directory per test serves as HOME and config folder, so settings and list
    // folders written by one test are gone for the next.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", dir_->path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dir_->filePath(QStringLiteral(".config")).toUtf8());
        messages_.clear();
        // Every message box text is appended to messages_ and answered with answer_, which is how
        // exportAndImportCsv gives each data row its own Yes or No.
        setDialogAnswerer([this](const QString& msg, TMsgDlgType, QMessageBox::StandardButtons) {
            messages_ << msg;
            return answer_;
        });
    }
    // Clears the answerer after each test, so a later dialog no longer reaches this object's
    // lambda.
    void cleanup() { setDialogAnswerer(nullptr); }

    // Checks that every tool button is shown, takes keyboard focus and carries an ampersand
    // mnemonic, then that Alt+M opens the comparison.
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
        // Polls every 10 ms until the comparison exists and is visible; a null pointer and a
        // hidden window both count as not yet. It then closes the window with reject and stops
        // itself, so nothing stays open after the test.
        connect(&poll, &QTimer::timeout, tools, [&] {
            if (!tools->comparison || !tools->comparison->isVisible())
                return;
            opened = true;
            tools->comparison->reject();
            poll.stop();
        });
        poll.start(10);
        // The key goes to the editor's window handle, where the Alt mnemonic is matched among that
        // window's buttons; focus is placed inside the window first.
        tools->compareButton->setFocus();
        QTest::keyClick(form->CallersForm->windowHandle(), Qt::Key_M, Qt::AltModifier);
        // QTRY_VERIFY keeps the event loop turning, which lets the poll timer fire. It fails after
        // QTest's default timeout if the window never appeared.
        QTRY_VERIFY(opened);
    }

    // The second list is a JSON file that differs from kThree in every possible way. The test
    // checks the kind and ID of each row, its colours and the summary line.
    void compareShowsEachKindInColourAndText() {
        SimHarness sim(TDeviceEnum::deQB5);
        auto form = editorOnReceiver(sim);
        ListTools* tools = form->CallersForm->findChild<ListTools*>();
        // The name literal is split after the hex escape because 'c' is a hex digit and would
        // otherwise be read as part of the escape.
        const QString file = dir_->filePath(QStringLiteral("other.json"));
        // Flur renamed, Bad oben gone, one new; Küche the same.
        QVERIFY(writeListFile(file,
                              {entry("0A0B0C0D0E:0F10:1112:13", "Diele"),
                               entry("0123456789:ABCD:EF00:11", "K\xfc"
                                                                "che"),
                               entry("2222222222:3333:4444:55", "Neu")},
                              {})
                    .ok);
        // Open dialogs get the prepared file, and any save dialog is cancelled by returning an
        // empty string.
        tools->chooseFile = [&](bool save, const QString&) { return save ? QString() : file; };
        QStringList changes;
        QSet<QRgb> colours;
        QString counts;
        // The results are read after compareClick returns, yet they are filled in here. So this
        // zero-delay lambda runs while compareClick is still inside an event loop, and its reject
        // at the end is what lets compareClick return.
        QTimer::singleShot(0, tools, [&] {
            QComboBox* second = tools->secondList;
            // Setting the index does not emit activated, so the signal is emitted by hand; that
            // makes the window fetch the second list through chooseFile.
            second->setCurrentIndex(second->findData(QStringLiteral("file")));
            emit second->activated(second->currentIndex());
            QTableWidget* t = tools->differences;
            for (int r = 0; r < t->rowCount(); ++r) {
                changes << t->item(r, 0)->text() + QLatin1Char('/') + t->item(r, 1)->text();
                // A row without a difference keeps the window's own colours, light or dark.
                const bool same = r == t->rowCount() - 1;
                QCOMPARE(t->item(r, 0)->data(Qt::BackgroundRole).isValid(), !same);
                QCOMPARE(t->item(r, 0)->data(Qt::ForegroundRole).isValid(), !same);
                // An item without a background role gives the default brush colour. With the three
                // coloured kinds that makes four distinct values in the set.
                colours << t->item(r, 0)->background().color().rgb();
            }
            counts = tools->counts->text();
            tools->comparison->reject();
        });
        tools->compareClick();
        // Traced from the data: Flur's ID carries Diele in the file (other name), 1111… exists
        // only in kThree, 2222… only in the file, and 0123… has the same name in both.
        QCOMPARE(changes, (QStringList{"Other name/0A0B0C0D0E:0F10:1112:13",
                                       "Only in the first list/1111111111:2222:3333:44",
                                       "Only in the second list/2222222222:3333:4444:55",
                                       "Same/0123456789:ABCD:EF00:11"}));
        QCOMPARE(colours.size(), 4); // three kinds and the default
        QCOMPARE(counts, QStringLiteral("1 only in the first list, 1 only in the second, 1 with "
                                        "another name, 1 the same."));
    }

    // Prints twice, first the receiver's list and then an edited, unsaved one, and finally checks
    // that a cancelled print writes nothing.
    void printsTheEditorsListWithTheReceiver() {
        SimHarness sim(TDeviceEnum::deQB5);
        auto form = editorOnReceiver(sim);
        ListTools* tools = form->CallersForm->findChild<ListTools*>();
        const QString pdf = dir_->filePath(QStringLiteral("printed.pdf"));
        QString offered;
        // Stands in for the print dialog: it records the file name the tool proposed, then
        // redirects output to a PDF in the temporary directory; true means accepted.
        tools->choosePrinter = [&](QPrinter& printer) {
            offered = printer.outputFileName();
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            return true;
        };
        tools->printClick();
        // A PDF is offered where the lists are kept, not in the home folder.
        QVERIFY2(offered.startsWith(TransmitterListsFileFolder()), qPrintable(offered));
        // With -layout, pdftotext keeps each table row on one line, so the regular expression
        // below can match number, name and ID separated by whitespace. "-" sends the text to
        // stdout, and pdftotext must be on PATH.
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY(p.waitForFinished(30000));
        const QString text = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(text.contains(QLatin1String("Receiver: QB5, firmware")), qPrintable(text));
        QVERIFY(text.contains(
            QRegularExpression(QStringLiteral("1\\s+K\u00fcche\\s+0123456789:ABCD:EF00:11"))));
        QVERIFY(text.contains(QLatin1String("Bad oben")));
        QVERIFY(text.contains(QLatin1String("Page 1 of 1")));
        // The list is the receiver's: no mark.
        QVERIFY(!text.contains(QLatin1String("not saved in the receiver")));
        // Edited and not written: the paper says so, and prints names as the receiver keeps them.
        TSubscriberList edited = form->CallersForm->List;
        edited[0].Name = "Eingang Haus B links";
        form->CallersForm->takeList(edited);
        form->CallersForm->setChanged(true);
        // The PDF is removed before each print, so the checks read only the new output and, in the
        // cancelled case, its absence proves nothing was written.
        QFile::remove(pdf);
        tools->printClick();
        QProcess again;
        again.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY(again.waitForFinished(30000));
        const QString marked = QString::fromUtf8(again.readAllStandardOutput());
        QVERIFY2(marked.contains(QLatin1String("not saved in the receiver")), qPrintable(marked));
        QVERIFY(marked.contains(QLatin1String("Eingang Haus B")));
        QVERIFY(!marked.contains(QLatin1String("links")));
        form->CallersForm->setChanged(false);
        // Cancelled: nothing printed.
        QFile::remove(pdf);
        // Returning false stands for Cancel in the print dialog.
        tools->choosePrinter = [](QPrinter&) { return false; };
        tools->printClick();
        QVERIFY(!QFile::exists(pdf));
    }

    // Each row gives the CSV to import, the answer to any question, the names expected afterwards,
    // and a fragment of the only message expected (empty for none).
    void exportAndImportCsv_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("message");
        const QStringList three{QStringLiteral("K\u00fcche"), "Flur", "Bad oben"};
        // One valid row replaces all three entries without a question.
        QTest::newRow("taken") << QByteArray("Name;ID\nDiele;0123456789:ABCD:EF00:11\n")
                               << QMessageBox::Yes << QStringList{"Diele"} << QString();
        QTest::newRow("long name, taken after the question")
            << QByteArray("Name;ID\nStation 3 Bett 12 links;0123456789:ABCD:EF00:11\n")
            << QMessageBox::Yes << QStringList{"Station 3 Bett 12 links"}
            << "line 2"; // whole until a receiver cuts it
        // With No the import is dropped, and the three names from kThree stay.
        QTest::newRow("long name, not taken")
            << QByteArray("Name;ID\nStation 3 Bett 12 links;0123456789:ABCD:EF00:11\n")
            << QMessageBox::No << three << "line 2";
        QTest::newRow("refused") << QByteArray("Name;ID\nDiele;0123456789:ABCD:EF00:11\nBad;xyz\n")
                                 << QMessageBox::Yes << three << "Line 3:";
    }
    void exportAndImportCsv() {
        QFETCH(QByteArray, csv);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(QStringList, names);
        QFETCH(QString, message);
        SimHarness sim(TDeviceEnum::deQB5);
        auto form = editorOnReceiver(sim);
        TCallersForm* editor = form->CallersForm;
        ListTools* tools = editor->findChild<ListTools*>();
        const QString out = dir_->filePath(QStringLiteral("out.csv"));
        const QString in = dir_->filePath(QStringLiteral("in.csv"));
        QFile f(in);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(csv);
        f.close();
        // Dialogs whose filter mentions csv get out.csv for saving and in.csv for opening; any
        // other dialog is cancelled.
        tools->chooseFile = [&](bool save, const QString& filter) {
            return filter.contains(QLatin1String("csv")) ? (save ? out : in) : QString();
        };
        tools->exportCsvClick();
        QFile written(out);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // English: comma-separated.
        QVERIFY(
            written.readAll().startsWith("\xEF\xBB\xBF\"Name\",\"Transmitter ID\"\r\n\"K\xC3\xBC"
                                         "che\",\"0123456789:ABCD:EF00:11\"\r\n"));
        // Exporting must not mark the editor's list as changed.
        QVERIFY(!editor->Changed);
        // Set only now, so the row's answer applies to the question the import may ask.
        answer_ = answer;
        tools->importCsvClick();
        QStringList got;
        // Names are kept in the list as cp1252 bytes, and cp1252ToString turns them back for
        // comparison with the data row.
        for (const auto& e : editor->List)
            got << cp1252ToString(e.Name);
        QCOMPARE(got, names);
        // The grid must follow the imported list, so the import also refreshes the rows shown.
        QCOMPARE(editor->CallerGrid->rowCount(), names.size());
        // Only rows that end with a single name took the import; the three-name rows leave the
        // editor unchanged.
        QCOMPARE(editor->Changed, names.size() == 1);
        // Either no message at all, or exactly one containing the expected fragment; on failure
        // every text is shown, joined by '|'.
        if (message.isEmpty())
            QVERIFY(messages_.isEmpty());
        else
            QVERIFY2(messages_.size() == 1 && messages_[0].contains(message),
                     qPrintable(messages_.join('|')));
    }

private:
    static QList<QToolButton*> toolButtons(ListTools& tools) {
        return {tools.compareButton, tools.exportCsvButton, tools.importCsvButton,
                tools.printButton};
    }

    // Loads kThree into the simulator, builds the main window on the temporary directory and
    // switches it to English, which the expected texts rely on. It then points the connection at
    // the simulator's port, so the editor holds the receiver's list. If the editor is not exposed,
    // only a warning is logged.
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

    // Recreated in each init; replacing the pointer deletes the previous test's directory.
    std::unique_ptr<QTemporaryDir> dir_;
    QStringList messages_;
    // Yes by default, so questions asked outside exportAndImportCsv are accepted.
    QMessageBox::StandardButton answer_ = QMessageBox::Yes;
};

// QTEST_MAIN creates the application and runs the private slots in order. The moc include is
// needed because this Q_OBJECT class is declared in the .cpp.
QTEST_MAIN(TestListToolsWindow)
#include "tst_list_tools_window.moc"
