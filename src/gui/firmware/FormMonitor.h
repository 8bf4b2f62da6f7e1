#pragma once

#include <QWidget>

class QPlainTextEdit;

// The flash monitor: the log of the flashing procedure, shown beside the
// update window when "Flash_ShowMonitor" is set. It has no logic of its own.
class TFormMonitor : public QWidget {
    Q_OBJECT
public:
    explicit TFormMonitor(QWidget* owner = nullptr);

    void clearLog();
    void addLine(const QString& line);
    void extendLastLine(const QString& piece);
    void replaceFirstLine(const QString& line);
    QString logText() const;

    QPlainTextEdit* Memo1 = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();
};
