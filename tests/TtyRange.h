#pragma once

// Port names of a test program's own. QSerialPort's lock files are shared
// with every test that runs at the same time, from another build tree too, so
// each run claims one of a few ranges of ttyACM numbers (ten unless told) and
// keeps it until it ends. A test must stay inside its range: the next one
// up belongs to another test.

#include <QDir>
#include <QLockFile>
#include <QString>
#include <memory>

class TtyRange {
public:
    // Tries first, first + width, ... (count ranges); base() is -1 when all are taken.
    TtyRange(const QString& program, int first, int count, int width = 10) : width_(width) {
        for (int n = 0; n < count && !claim_; ++n) {
            const int base = first + width * n;
            auto claim = std::make_unique<QLockFile>(QDir::temp().filePath(
                QStringLiteral("qvmobil-%1-ttyACM%2.lock").arg(program).arg(base)));
            claim->setStaleLockTime(0); // only a run that is gone leaves it free
            if (claim->tryLock(0)) {
                claim_ = std::move(claim);
                base_ = base;
            }
        }
    }
    int base() const { return base_; }
    int width() const { return width_; }

private:
    std::unique_ptr<QLockFile> claim_;
    int base_ = -1;
    int width_;
};
