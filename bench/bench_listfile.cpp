// Saving and loading a transmitter list file of 10,000 entries, and the list
// editor's grid filled with 255.
#include "gui/app/MainForm.h"
#include "gui/transmitters/CallersForm.h"
#include "transmitters/SubscriberData.h"
#include "transmitters/TransmitterListFile.h"

#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Builds count entries whose serials are four upper-case hex groups of 10, 4, 4 and 2 digits. For
// i = 26 the serial is 000000001A:001A:00B6:1A, since 7 * 26 = 182 = 0xB6. Each name holds a byte
// above 0x7F, so the save and load code meets non-ASCII bytes.
TSubscriberList makeList(int count) {
    TSubscriberList list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        TSubscriberData e;
        e.SerialNum = QStringLiteral("%1:%2:%3:%4")
                          .arg(i, 10, 16, QLatin1Char('0'))
                          .arg(i & 0xFFFF, 4, 16, QLatin1Char('0'))
                          .arg((7 * i) & 0xFFFF, 4, 16, QLatin1Char('0'))
                          .arg(i & 0xFF, 2, 16, QLatin1Char('0'))
                          .toUpper()
                          .toLatin1();
        e.Name = QByteArray("Zimmer ") + QByteArray::number(i + 1) +
                 " K\xfc"
                 "che";
        list.append(e);
    }
    return list;
}
} // namespace

class BenchListFile : public QObject {
    Q_OBJECT
private slots:
    void saveTenThousand();
    void loadTenThousand();
    void editorGrid();

private:
    QTemporaryDir dir_;
};

void BenchListFile::saveTenThousand() {
    const TSubscriberList list = makeList(10000);
    const QString path = dir_.filePath(QStringLiteral("save.json"));
    // Each iteration writes the whole list again to the same path, overwriting the previous file.
    QBENCHMARK {
        QVERIFY(writeListFile(path, list, QStringLiteral("bench")).ok);
    }
}

void BenchListFile::loadTenThousand() {
    const QString path = dir_.filePath(QStringLiteral("load.json"));
    // The file is written once, outside the benchmark loop, so only reading is timed.
    QVERIFY(writeListFile(path, makeList(10000), QStringLiteral("bench")).ok);
    TSubscriberList list;
    QBENCHMARK {
        QVERIFY(readListFile(path, list).ok);
    }
    // The list is reused across iterations, so this check holds only if each read leaves exactly
    // the file's 10,000 entries in it.
    QCOMPARE(list.size(), 10000);
}

void BenchListFile::editorGrid() {
    TMainform::Options o;
    o.watchUsb = false;
    o.startupSearch = false;
    o.settingsFile = dir_.filePath(QStringLiteral("Config.ini"));
    TMainform form(o);
    form.SubscriberList = makeList(255);
    // The flags are the reverse of the receiver page's fill, and the check below reads the
    // editor's grid rather than the receiver grid.
    QBENCHMARK {
        form.FillSubcriberLists(false, true);
    }
    QCOMPARE(form.CallersForm->CallerGrid->rowCount(), 255);
}

QTEST_MAIN(BenchListFile)
#include "bench_listfile.moc"
