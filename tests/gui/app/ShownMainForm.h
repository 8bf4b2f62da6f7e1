#pragma once

#include "SimHarness.h"
#include "TestForm.h"

#include <QTest>
#include <memory>

// The main window on screen, its settings in dir; connected to sim's
// receiver, which holds list, when sim is given.
inline std::unique_ptr<TMainform> shownMainForm(const QTemporaryDir& dir, SimHarness* sim,
                                                const QList<SimListEntry>& list) {
    auto form = std::make_unique<TMainform>(testFormOptions(dir));
    if (sim) {
        sim->setList(list);
        form->Connection.setPortItems({sim->portPath()});
        form->Connection.selectPort(0);
        form->Connection.portListChange();
    }
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        qWarning("the main window did not show");
    return form;
}
