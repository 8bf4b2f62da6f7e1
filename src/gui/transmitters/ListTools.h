#pragma once

#include <QObject>
#include <QString>
#include <functional>

class DeviceSession;
class QComboBox;
class QDialog;
class QLabel;
class QPrinter;
class QTableWidget;
class QToolButton;
class TCallersForm;

// The list editor's tools beside editing: comparing two lists, exchanging
// the list with a spreadsheet, printing it. They sit in a row of their own below the
// editor's buttons.
class ListTools : public QObject {
    Q_OBJECT
public:
    ListTools(TCallersForm& form, DeviceSession& session);

    // Asks for a file to open (save false) or save; filter as in a file
    // dialog; empty when the user cancels. Tests put their own answer here.
    std::function<QString(bool save, const QString& filter)> chooseFile;

    void compareClick();
    void exportCsvClick();
    // An imported list replaces the editor's and counts as a change.
    void importCsvClick();
    void printClick();

    // Asks where to print (the print dialog); false when the user cancels.
    // Tests put their own answer here.
    std::function<bool(QPrinter& printer)> choosePrinter;

    QToolButton* compareButton = nullptr;
    QToolButton* exportCsvButton = nullptr;
    QToolButton* importCsvButton = nullptr;
    QToolButton* printButton = nullptr;
    // The comparison window while it is open; its parts, found by tests.
    QDialog* comparison = nullptr;
    QComboBox* firstList = nullptr;
    QComboBox* secondList = nullptr;
    QTableWidget* differences = nullptr;
    QLabel* counts = nullptr;

private:
    void retranslate();
    void fillSources(QComboBox* box);
    void sourceChosen(QComboBox* box);
    void showComparison();
    QString askForFile(bool save, const QString& filter, const QString& folder);
    bool eventFilter(QObject* watched, QEvent* event) override;

    TCallersForm& form_;
    DeviceSession& session_;
};

// Adds the tools to the editor: one call in its constructor.
ListTools* addListTools(TCallersForm& form, DeviceSession& session);
