#pragma once

#include <QString>

class QWidget;

// Offers the program's kept copies of receivers' lists, newest first, with
// date, reason, receiver and number of transmitters; returns the chosen
// copy's path, or an empty one when the user cancels.
QString chooseListBackup(QWidget* parent);
