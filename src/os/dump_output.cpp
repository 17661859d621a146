#include "os/dump_output.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace android {

DumpOutput::DumpOutput(UniqueFd target, Kind kind, UniqueFd text, size_t size)
    : mTarget(std::move(target)), mKind(kind), mText(std::move(text)), mSize(size)
{
}

void DumpOutput::SendAs(const struct ucred &client)
{
    mSendAsClient = true;
    mClient = client;
}

DumpOutput::Progress DumpOutput::Pump()
{
    while (mWritten < mSize) {
        ssize_t n = MoveOut();
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Progress::kWaiting;  // the client has not read yet
        }
        if (n <= 0) {
            return Progress::kBroken;
        }
        mWritten += static_cast<size_t>(n);
    }
    return Progress::kDone;
}

ssize_t DumpOutput::MoveOut()
{
    const size_t left = mSize - mWritten;
    if (mKind == Kind::Pipe) {
        // Pages move from the memory file into the pipe; SPLICE_F_NONBLOCK keeps a full pipe
        // from waiting without touching the client's file flags.
        loff_t from = static_cast<loff_t>(mWritten);
        return splice(mText.get(), &from, mTarget.get(), nullptr, left, SPLICE_F_NONBLOCK);
    }
    char chunk[kChunkBytes];
    ssize_t got =
        pread(mText.get(), chunk, std::min(left, sizeof(chunk)), static_cast<off_t>(mWritten));
    if (got < 0) {
        return -1;
    }
    if (got == 0) {
        errno = EIO;  // the memory file never shrinks: treat it as broken
        return -1;
    }
    if (mKind != Kind::File) {
        // MSG_DONTWAIT keeps a full socket from waiting without touching the client's flags.
        struct iovec iov {
            chunk, static_cast<size_t>(got)
        };
        struct msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))] = {};
        if (mSendAsClient && mKind == Kind::LocalSocket) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_CREDENTIALS;
            c->cmsg_len = CMSG_LEN(sizeof(struct ucred));
            memcpy(CMSG_DATA(c), &mClient, sizeof(mClient));
        }
        return sendmsg(mTarget.get(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    // A regular file never makes a writer wait for a reader.
    return write(mTarget.get(), chunk, static_cast<size_t>(got));
}

}  // namespace android
