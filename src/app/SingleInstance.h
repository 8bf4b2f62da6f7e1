#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

// One running configurator per user. A second start hands its arguments to
// the first, which comes to the front, and then ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& name = defaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultName();
    // True when another instance answered and took the message.
    bool notifyRunning(const QStringList& arguments);
    // Becomes the running instance; activate runs when a later start knocks.
    bool listen(std::function<void()> activate);

private:
    QString name_;
    QLocalServer* server_ = nullptr;
};
