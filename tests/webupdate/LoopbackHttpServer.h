/*
 * Serves fixed HTTP/1.1 answers on a free loopback port for the update tests, and records each
 * requested path and its User-Agent in arrival order. Routes map a path to a status and body, or
 * to a misbehaviour that the client's waits must survive. Each socket's bytes collect in pending_
 * until a blank line ends the headers; serve then answers from the route, or with 404 for an
 * unknown path. Normal answers carry Content-Length and Connection: close, and the socket is then
 * disconnected.
 */
#pragma once

// A tiny HTTP server on 127.0.0.1 for the update tests: each path answers
// with a fixed status and body, or stalls to show waits that must end.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class LoopbackHttpServer : public QObject {
public:
    struct Route {
        int status = 200;
        QByteArray body;
        QByteArray location;         // for a redirect
        bool stall = false;          // headers and half the body, then nothing more
        bool silent = false;         // reads the request and never answers
        bool endlessHeaders = false; // a status line, then header lines without end
    };

    LoopbackHttpServer() {
        // Port 0 lets the system choose a free port; root() reads it back.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                // Each socket is owned by the server object and goes with it.
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
            }
        });
    }

    QString root() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    QString baseUrl() const { return root() + QStringLiteral("/downloads/"); }

    void set(const QByteArray& path, Route route) { routes_[path] = std::move(route); }
    void set(const QByteArray& path, int status, const QByteArray& body) {
        Route r;
        r.status = status;
        r.body = body;
        routes_[path] = r;
    }

    QList<QByteArray> paths;      // requested paths, in order
    QList<QByteArray> userAgents; // their User-Agent headers

private:
    void serve(QTcpSocket* s) {
        QByteArray& buf = pending_[s];
        buf += s->readAll();
        // Nothing is answered until the headers end; the buffer is then cleared, dropping any body
        // bytes received with them.
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buf.left(end).split('\n');
        buf.clear();
        const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
        const QByteArray path = request.value(1);
        paths << path;
        QByteArray agent;
        for (const QByteArray& l : lines)
            if (l.toLower().startsWith("user-agent:"))
                agent = l.mid(11).trimmed();
        userAgents << agent;

        // An unknown path still gets logged, then answered with 404.
        const auto it = routes_.constFind(path);
        Route r;
        if (it == routes_.constEnd()) {
            r.status = 404;
            r.body = "<html>not found</html>";
        } else {
            r = *it;
        }
        if (r.silent)
            return;
        if (r.endlessHeaders) {
            s->write("HTTP/1.1 200 OK\r\n");
            // Every 1 ms one more header line is queued while under 64 KiB wait to be sent, so the
            // headers never end but memory stays bounded.
            auto* more = new QTimer(s);
            connect(more, &QTimer::timeout, s, [s] {
                if (s->bytesToWrite() < 65536)
                    s->write(QByteArray("X-More: ") + QByteArray(64, 'x') + "\r\n");
            });
            more->start(1);
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " " + reason(r.status) +
                          "\r\nContent-Length: " + QByteArray::number(r.body.size()) +
                          "\r\nConnection: close\r\n";
        if (!r.location.isEmpty())
            head += "Location: " + r.location + "\r\n";
        head += "\r\n";
        s->write(head);
        // The socket stays open after half the body, so only the client's own time-out ends the
        // wait.
        if (r.stall) {
            s->write(r.body.left(r.body.size() / 2));
            return;
        }
        s->write(r.body);
        s->disconnectFromHost();
    }

    static QByteArray reason(int status) {
        switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        default:
            return "Status";
        }
    }

    QTcpServer server_;
    QHash<QByteArray, Route> routes_;
    QHash<QTcpSocket*, QByteArray> pending_;
};
