#pragma once

#include <QString>
#include <QStringList>
#include <string>

// The udev rules that let the logged-in user open the devices and keep
// ModemManager away from them. Written from the identity table, so the rules
// and the program cannot disagree.

// File name of the rules: numbered below 73, where the uaccess tag is acted on.
inline constexpr const char* kUdevRulesFileName = "70-qvmobil.rules";

std::string udevRulesText();

// The folders udev reads rules from, in udev's order of precedence.
QStringList udevRulesFolders();

// Every rules file in the folders that grants access to one of the accepted
// identities (whatever its name), one entry per real file.
QStringList installedUdevRules(const QStringList& folders = udevRulesFolders());

// The one command that installs the rules for every user of this computer,
// run through the command-line tool that lies beside the program in exeDir.
QString udevRulesInstallCommand(const QString& exeDir);

// What the start-up check found, in the technician's words; empty when
// exactly one rules file is in place.
QString udevRulesProblem(const QStringList& found);
