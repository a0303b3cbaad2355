// SPDX-License-Identifier: GPL-3.0-or-later
// The handoff channel outside Windows: QLocalServer on a Unix-domain socket.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include "ui/single_instance.h"
#include "windows/instance_channel.h"

namespace tarnwick {

namespace {

// A client that connects and then says nothing is dropped after this, so it
// cannot hold a socket open for ever.
constexpr int CLIENT_SILENCE_MS = 10000;

class LocalListener : public InstanceListener {
  public:
    LocalListener(std::string name, QObject* context,
                  std::function<bool(std::string_view)> on_frame)
        : name_(QString::fromStdString(name)), server_(context), on_frame_(std::move(on_frame)) {
        QObject::connect(&server_, &QLocalServer::newConnection, &server_,
                         [this] { take_connections(); });
    }
    ~LocalListener() override { server_.close(); }

    bool listen(std::string* error) override {
        // No socket options: with them Qt makes the socket elsewhere and
        // renames it over the name, which would silently replace a live
        // window's socket. A plain bind fails on an existing name, so two
        // starts at once cannot both win. The socket sits in the user's own
        // runtime folder (instance_name) or in /tmp, for its owner alone.
        if (server_.listen(name_)) return owner_only();
        if (server_.serverError() == QAbstractSocket::AddressInUseError) {
            // The name exists: a live window answers a connect, the socket
            // file of a crashed one refuses it and is ours to replace.
            QLocalSocket probe;
            probe.connectToServer(name_);
            if (probe.waitForConnected(1000)) {
                probe.abort();
                if (error) *error = "another window listens on " + name_.toStdString();
                return false;
            }
            QLocalServer::removeServer(name_);
            if (server_.listen(name_)) return owner_only();
        }
        if (error) *error = server_.errorString().toStdString();
        return false;
    }

    bool is_listening() const override { return server_.isListening(); }

  private:
    bool owner_only() {
        QFile::setPermissions(server_.fullServerName(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return true;
    }

    void take_connections() {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const std::string_view bytes(buffer->constData(),
                                             static_cast<std::size_t>(buffer->size()));
                const auto size = complete_frame_size(bytes);
                if (!size) return;  // more to come
                const bool ours = *size != 0 && on_frame_(bytes.substr(0, *size));
                if (ours) {
                    socket->write(QByteArray(1, HANDOFF_ACCEPTED));
                    socket->flush();
                    socket->disconnectFromServer();
                } else {
                    socket->abort();
                }
            });
            QPointer<QLocalSocket> guard(socket);
            QTimer::singleShot(CLIENT_SILENCE_MS, socket, [guard] {
                if (guard) guard->abort();
            });
        }
    }

    QString name_;
    QLocalServer server_;
    std::function<bool(std::string_view)> on_frame_;
};

int remaining_ms(const QElapsedTimer& clock, std::chrono::milliseconds timeout) {
    return static_cast<int>(std::max<qint64>(1, timeout.count() - clock.elapsed()));
}

}  // namespace

std::unique_ptr<InstanceListener> make_instance_listener(
    std::string name, QObject* context, std::function<bool(std::string_view)> on_frame) {
    return std::make_unique<LocalListener>(std::move(name), context, std::move(on_frame));
}

HandoffOutcome send_frame(const std::string& name, const std::string& frame,
                          std::chrono::milliseconds timeout, std::string* error) {
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(name));
    if (!socket.waitForConnected(remaining_ms(clock, timeout))) {
        const auto kind = socket.error();
        if (error) *error = socket.errorString().toStdString();
        // Nothing there, or a socket file whose listener is gone.
        if (kind == QLocalSocket::ServerNotFoundError ||
            kind == QLocalSocket::ConnectionRefusedError)
            return HandoffOutcome::NoListener;
        return HandoffOutcome::Failed;
    }
    socket.write(frame.data(), static_cast<qint64>(frame.size()));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remaining_ms(clock, timeout))) {
            if (error) *error = socket.errorString().toStdString();
            return HandoffOutcome::Failed;
        }
    }
    while (socket.bytesAvailable() < 1) {
        if (clock.elapsed() >= timeout.count() ||
            !socket.waitForReadyRead(remaining_ms(clock, timeout))) {
            if (error)
                *error = "the running window did not answer: " + socket.errorString().toStdString();
            return HandoffOutcome::Failed;
        }
    }
    char answer = 0;
    socket.read(&answer, 1);
    if (answer != HANDOFF_ACCEPTED) {
        if (error) *error = "the running window refused the message";
        return HandoffOutcome::Failed;
    }
    return HandoffOutcome::Delivered;
}

}  // namespace tarnwick
