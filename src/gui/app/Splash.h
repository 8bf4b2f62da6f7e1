#pragma once

#include <QWidget>

// The start-up splash: product name, version and legal notice. It closes
// itself after four seconds and does not wait for the main window.
class TSplash : public QWidget {
    Q_OBJECT
public:
    explicit TSplash(QWidget* parent = nullptr);
    static constexpr int kShowMs = 4000;

protected:
    void paintEvent(QPaintEvent*) override;
};
