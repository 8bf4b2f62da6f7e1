// The main window's command states and connection lamp follow the events
// that change them at once (nothing polls them), and an idle window has no
// timer running.
#include "SimHarness.h"
#include "TestForm.h"
#include "core/ErrorReport.h"
#include "core/Translate.h"
#include "gui/app/MainForm.h"
#include "gui/common/BusyIndicator.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

class TestCommandStates : public QObject {
    Q_OBJECT
private slots:
    void followDeviceAndPort();
    void firmwareButtonsFollowTheirAction();
    void idleWindowRunsNoTimer();
    void busyIndicatorAnimatesOnlyWhileOnScreen();
    void busyIndicatorStopsWhenTheDeviceFails();
    void lampSaysItsStateInWords();

private:
    std::unique_ptr<TMainform> makeForm();
    static bool lampLit(const TMainform& form) {
        return form.connectionLamp->property("lit").toBool();
    }
    static QList<QTimer*> runningTimers(TMainform& form);

    QTemporaryDir dir_;
};

std::unique_ptr<TMainform> TestCommandStates::makeForm() {
    const TMainform::Options o = testFormOptions(dir_);
    auto form = std::make_unique<TMainform>(o);
    form->Discovery.removalPauseMs = 0;
    form->Discovery.fillPortList = [](QStringList& list) { list.clear(); };
    return form;
}

QList<QTimer*> TestCommandStates::runningTimers(TMainform& form) {
    QList<QTimer*> running;
    for (QTimer* t : form.findChildren<QTimer*>())
        if (t->isActive())
            running << t;
    for (QTimer* t : {&form.StartupTimer, &form.TXChangeTimer, &form.Connection.ReconnectionTimer})
        if (t->isActive())
            running << t;
    return running;
}

void TestCommandStates::followDeviceAndPort() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = makeForm();
    QVERIFY(!form->ActionTransmitterList->isEnabled());
    QVERIFY(!form->ActionSetTimeDate->isEnabled());
    QVERIFY(!lampLit(*form));

    // No event is processed between the event and the checks: the states
    // must be right when the handler returns.
    form->Connection.setPortItems({sim.portPath()});
    form->Connection.selectPort(0);
    form->Connection.portListChange();
    QVERIFY(form->ActionTransmitterList->isEnabled());
    QVERIFY(form->ActionSetTimeDate->isEnabled());
    QVERIFY(lampLit(*form));
    QCOMPARE(form->connectionLamp->toolTip(), Tr("Port open"));

    form->ComPort.Close();
    QVERIFY(!lampLit(*form));
    QCOMPARE(form->connectionLamp->toolTip(), Tr("Port closed"));

    form->ComPort.Open();
    QVERIFY(lampLit(*form));
    // The device vanishes under the open port: the lamp goes out once the
    // link notices, without a user action.
    sim.unplug();
    QTRY_VERIFY(!lampLit(*form));

    form->Discovery.USBRemove(nullptr, QStringLiteral("\\\\?\\USB#VID_3A5D&PID_8003#1#{x}"));
    QVERIFY(!form->ActionTransmitterList->isEnabled());
    QVERIFY(!form->ActionSetTimeDate->isEnabled());
}

void TestCommandStates::firmwareButtonsFollowTheirAction() {
    auto form = makeForm();
    const auto buttons = form->findChildren<QPushButton*>();
    auto updateButtons = [&] {
        QList<QPushButton*> found;
        for (QPushButton* b : buttons)
            if (b->text() == form->Action_FirmwareUpdate->text())
                found << b;
        return found;
    };
    QCOMPARE(updateButtons().size(), 4); // one on every device page
    // Whoever switches the action, the buttons follow it at once (without a
    // device the catalogue's rule keeps it off in the end).
    for (bool on : {true, false}) {
        form->setFirmwareActionEnabled(on);
        for (QPushButton* b : updateButtons())
            QCOMPARE(b->isEnabled(), form->Action_FirmwareUpdate->isEnabled());
        form->Action_FirmwareUpdate->setEnabled(on);
        for (QPushButton* b : updateButtons())
            QCOMPARE(b->isEnabled(), form->Action_FirmwareUpdate->isEnabled());
    }
}

void TestCommandStates::idleWindowRunsNoTimer() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(runningTimers(*form), QList<QTimer*>());
    form->Connection.setPortItems({sim.portPath()});
    form->Connection.selectPort(0);
    form->Connection.portListChange();
    QCOMPARE(form->DevicePages->currentWidget(), form->PageQB5);
    QCOMPARE(runningTimers(*form), QList<QTimer*>());
}

void TestCommandStates::busyIndicatorAnimatesOnlyWhileOnScreen() {
    auto form = makeForm();
    const auto animating = [&] {
        const auto timers = form->Progress->findChildren<QTimer*>();
        return std::any_of(timers.begin(), timers.end(), [](QTimer* t) { return t->isActive(); });
    };
    form->Progress->show(); // its window is not on screen yet
    QVERIFY(!animating());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(animating());
    form->hide();
    QVERIFY(!animating());
    form->show();
    QVERIFY(animating());
    form->Progress->hide();
    QVERIFY(!animating());
}

void TestCommandStates::busyIndicatorStopsWhenTheDeviceFails() {
    SimHarness sim(TDeviceEnum::deQA5);
    auto form = makeForm();
    QStringList reported;
    setErrorReporter([&](const QString& text) { reported << text; });
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    // The transmitter vanishes while its infrared code is read during identification.
    form->Session.readIrCode = []() -> std::optional<IrSetting> {
        throw LinkError(QStringLiteral("gone"));
    };
    form->Connection.setPortItems({sim.portPath()});
    form->Connection.selectPort(0);
    form->Connection.portListChange();
    QVERIFY(!form->Progress->isVisible());

    // ... or while a changed code waits to be written.
    form->Session.readIrCode = [&form] { return GetIRCode(form->ComPort); };
    form->ComPort.Close();
    form->ComPort.Open();
    QCOMPARE(form->DevicePages->currentWidget(), form->PageQA5);
    form->QA5_IR_Code3->click();
    QVERIFY(form->Progress->isVisible());
    // The write waiting for this transmitter is dropped with its port: no
    // write to a closed port, nothing left running.
    form->ComPort.Close();
    QVERIFY(!form->Progress->isVisible());
    // Said in the status line, whose own timer takes the words away.
    QVERIFY(!form->statusBar()->currentMessage().isEmpty());
    form->statusBar()->clearMessage();
    QCOMPARE(runningTimers(*form), QList<QTimer*>());
    QTest::qWait(1200);
    QVERIFY2(reported.isEmpty(), qPrintable(reported.join(QLatin1Char('\n'))));
    setErrorReporter(nullptr);
}

void TestCommandStates::lampSaysItsStateInWords() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = makeForm();
    form->englishAction->trigger();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Not by its colour alone: a text beside it, and its name for a screen reader.
    const auto says = [&](const QString& state) {
        return form->connectionText->isVisible() && form->connectionText->text() == state &&
               form->connectionLamp->accessibleName() == state;
    };
    QVERIFY(says(QStringLiteral("Port closed")));
    form->Connection.setPortItems({sim.portPath()});
    form->Connection.selectPort(0);
    form->Connection.portListChange();
    QVERIFY(says(QStringLiteral("Port open")));
    form->ComPort.Close();
    QVERIFY(says(QStringLiteral("Port closed")));
}

QTEST_MAIN(TestCommandStates)
#include "tst_commandstates.moc"
