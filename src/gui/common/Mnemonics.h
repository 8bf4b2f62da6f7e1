#pragma once

#include <QObject>

class QWidget;

// Gives the buttons, radio buttons, check boxes, tool bar buttons and menu
// entries of a window a mnemonic (Alt + an underlined letter), so every
// command can be reached from the keyboard in German and English alike.
// Controls with the same text share a letter (they stand on different
// pages); a letter the text already marks is kept.
void assignMnemonics(QWidget* window);

// Keeps the mnemonics of every window of the application: on a window's
// first appearance and again after each language change.
class MnemonicKeeper : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
