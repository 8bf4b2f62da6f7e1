// Filling the receiver page's grid with a full list of 255 transmitters, as
// the page does after every list read: the fill alone, and the fill with the
// repaint that follows it.
#include "gui/app/MainForm.h"

#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

class BenchFill : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void receiverGrid();
    void receiverGridPainted();

private:
    QTemporaryDir dir_;
    std::unique_ptr<TMainform> form_;
};

void BenchFill::initTestCase() {
    TMainform::Options o;
    o.watchUsb = false;
    o.startupSearch = false;
    o.settingsFile = dir_.filePath(QStringLiteral("Config.ini"));
    form_ = std::make_unique<TMainform>(o);
    // Showing the page reads the list from the port (none here): before the list is made.
    form_->DevicePages->setCurrentWidget(form_->PageQB5);
    for (int i = 0; i < 255; ++i) {
        TSubscriberData e;
        e.SerialNum = QStringLiteral("%1:%2:%3:%4")
                          .arg(i, 10, 16, QLatin1Char('0'))
                          .arg(i, 4, 16, QLatin1Char('0'))
                          .arg(255 - i, 4, 16, QLatin1Char('0'))
                          .arg(i & 0xFF, 2, 16, QLatin1Char('0'))
                          .toUpper()
                          .toLatin1();
        e.Name = QByteArray("Zimmer ") + QByteArray::number(i + 1) +
                 " K\xfc"
                 "che";
        form_->SubscriberList.append(e);
    }
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void BenchFill::cleanupTestCase() {
    form_.reset();
}

void BenchFill::receiverGrid() {
    QBENCHMARK {
        form_->FillSubcriberLists(true, false);
    }
    QCOMPARE(form_->Callergrid->rowCount(), 255);
}

void BenchFill::receiverGridPainted() {
    QBENCHMARK {
        form_->FillSubcriberLists(true, false);
        form_->Callergrid->viewport()->repaint();
    }
    QCOMPARE(form_->Callergrid->rowCount(), 255);
}

QTEST_MAIN(BenchFill)
#include "bench_fill.moc"
