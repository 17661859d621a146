/*
 * Carries one request over a fresh Unix stream socket and blocks until the answer is back. Both
 * entry points end in Exchange, which puts header and payload into one buffer, attaches a
 * descriptor if there is one, then reads a fixed-size reply head and the payload it announces. No
 * state is kept between calls, and the socket lives only as long as Exchange runs.
 */
#include "os/binder_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/binder.h"
#include "os/control_server.h"
#include "os/file_io.h"
#include "os/unique_fd.h"

namespace android {
status_t BinderClient::Transact(const std::string &service, uint32_t code, const Parcel &data,
                                Parcel *reply)
{
    return Exchange(service, code, data, reply, -1);
}

status_t BinderClient::Dump(const std::string &service, int fd, const std::vector<String16> &args)
{
    Parcel data;
    // The count goes first because the server reads it before the strings: two arguments become
    // the integer 2 and then two strings.
    data.writeInt32(static_cast<int32_t>(args.size()));
    for (const auto &arg : args) {
        data.writeString16(arg);
    }
    Parcel reply;
    return Exchange(service, IBinder::DUMP_TRANSACTION, data, &reply, fd);
}

status_t BinderClient::Exchange(const std::string &service, uint32_t code, const Parcel &data,
                                Parcel *reply, int passFd)
{
    const std::string path = ControlSocketPath(service);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The terminating zero needs a byte too, hence >=. The size limit is the one the server
    // applies, so an oversized request fails here, before any connection is made.
    if (path.size() >= sizeof(addr.sun_path) || data.dataSize() > kMaxRequestBytes) {
        return BAD_VALUE;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.ok() ||
        connect(sock.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0) {
        return DEAD_OBJECT;
    }

    std::vector<uint8_t> frame(kRequestHeaderBytes + data.dataSize());
    // Four words in host byte order, since both ends share one machine: magic, code, flags (0
    // here) and payload length. The server reads the last three at offsets 4, 8 and 12.
    uint32_t header[4] = {kRequestMagic, code, 0, static_cast<uint32_t>(data.dataSize())};
    memcpy(frame.data(), header, sizeof(header));
    if (data.dataSize() > 0) {
        memcpy(frame.data() + kRequestHeaderBytes, data.data(), data.dataSize());
    }
    struct iovec iov {
        frame.data(), frame.size()
    };
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passFd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    }
    ssize_t sent;
    do {
        sent = sendmsg(sock.get(), &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return DEAD_OBJECT;
    }
    if (static_cast<size_t>(sent) < frame.size()) {
        // The descriptor went with the first bytes; the rest follows plainly.
        size_t done = static_cast<size_t>(sent);
        while (done < frame.size()) {
            ssize_t n = send(sock.get(), frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return DEAD_OBJECT;
            }
            done += static_cast<size_t>(n);
        }
    }

    uint8_t head[kReplyHeaderBytes];
    if (!ReadFully(sock.get(), head, sizeof(head))) {
        return DEAD_OBJECT;
    }
    uint32_t magic;
    status_t status;
    uint32_t length;
    memcpy(&magic, head, 4);
    memcpy(&status, head + 4, 4);
    memcpy(&length, head + 8, 4);
    // The length is checked before it sizes the payload buffer.
    if (magic != kReplyMagic || length > kMaxRequestBytes) {
        return BAD_VALUE;
    }
    std::vector<uint8_t> payload(length);
    if (length > 0 && !ReadFully(sock.get(), payload.data(), length)) {
        return DEAD_OBJECT;
    }
    // The parcel is filled whatever the status says, so a failed call may also carry a payload.
    if (reply != nullptr) {
        reply->setData(payload.data(), payload.size());
    }
    return status;
}

}  // namespace android
