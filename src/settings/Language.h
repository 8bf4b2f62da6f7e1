#pragma once

#include <QString>

// The stored "Language" value as a language code: lower case, "de" when empty.
QString languageCode(const QString& stored);

// The catalogue of a language: exeDir + code + ".locale". Empty for a code
// that is not a plain language tag (letters, digits, "_", "-"), so a value
// edited by hand can't point at another file.
QString catalogueFilePath(const QString& exeDir, const QString& code);

// Where the catalogue of a language is read from: beside the executable
// first, then in the installed data folder (exeDir/../share/qvmobil-configurator/),
// which stays relative so an unpacked package works where it lies.
QString findCatalogue(const QString& exeDir, const QString& code);

// Makes code (taken in lower case) the language of every translated text:
// loads its catalogue and installs it in place of the previous one, which
// makes Qt send LanguageChange to every widget. Qt's own translations of the
// language (qt_<code>.qm, Debian's qt6-translations-l10n) come with it, so
// standard buttons and file dialogs speak it too. Returns whether a catalogue
// was loaded; without one every text shows in its English source form.
bool applyLanguage(const QString& exeDir, const QString& code);

// The code whose catalogue applyLanguage installed last; empty while the
// texts are the English source (no catalogue, or none applied).
QString appliedLanguage();

// The language menu checks "German" exactly when this is true, and "English"
// otherwise; a German code without its catalogue shows English texts, so the
// menu says English too.
bool germanChecked(const QString& code, bool catalogueLoaded);
