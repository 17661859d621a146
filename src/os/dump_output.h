// Moves the text of one dump from the memory file the service wrote it into to the
// descriptor the client passed, at the pace the client takes it and never waiting for it:
// pages are spliced from the memory file into a pipe, sockets are sent to with MSG_DONTWAIT
// and regular files, which never make a writer wait, are written. The client's own file
// flags are never touched. The control server gives up on a client that has not taken the
// whole text by the deadline.
// Threads: made on a control-server worker and handed over whole to the serving thread (a
// pipe's to a thread of its own), which alone pumps and closes it from then on.
#ifndef VANTRIX_OS_DUMP_OUTPUT_H
#define VANTRIX_OS_DUMP_OUTPUT_H

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "os/unique_fd.h"

namespace android {

class DumpOutput {
  public:
    // What the client's descriptor is. Any socket but an internet one is a LocalSocket: its
    // reader may learn the sender's credentials (Unix, netlink).
    enum class Kind { Pipe, Socket, LocalSocket, File };
    // Where a pump left the text.
    enum class Progress {
        kWaiting,  // the client has not taken all of it yet
        kDone,     // all of it was written
        kBroken,   // the client went away, or its descriptor failed, before it took all
    };
    // The text is read from its memory file and handed on in pieces of this size: about what
    // a socket's buffer takes at once.
    static constexpr size_t kChunkBytes = 64 * 1024;

    DumpOutput() = default;
    // `text` is the memory file holding the `size` bytes of the text from its start.
    DumpOutput(UniqueFd target, Kind kind, UniqueFd text, size_t size);

    // Sends the client's credentials along on a local socket: otherwise the kernel names the
    // daemon, root, to a reader that asks for the sender's.
    void SendAs(const struct ucred &client);
    // The text must be taken by then (milliseconds of the monotonic clock).
    void SetDeadline(int64_t deadlineMs) { mDeadlineMs = deadlineMs; }
    int64_t DeadlineMs() const { return mDeadlineMs; }
    bool Expired(int64_t nowMs) const { return mDeadlineMs <= nowMs; }

    // Moves as much of the text as the client takes now.
    Progress Pump();
    // The client's descriptor; -1 once closed.
    int Target() const { return mTarget.get(); }
    Kind GetKind() const { return mKind; }
    // Lets go of the client's descriptor: its reader sees the end of the text.
    void Close() { mTarget.reset(); }
    size_t Written() const { return mWritten; }

  private:
    // Moves the next part of the text without waiting; bytes moved, or -1 with errno.
    ssize_t MoveOut();

    UniqueFd mTarget;  // the client's descriptor, as passed
    Kind mKind = Kind::File;
    UniqueFd mText;
    size_t mSize = 0;
    size_t mWritten = 0;
    bool mSendAsClient = false;
    struct ucred mClient {};
    int64_t mDeadlineMs = 0;
};

}  // namespace android

#endif  // VANTRIX_OS_DUMP_OUTPUT_H
