/*
 * Runs a subclass's threadLoop on a detached pthread until it returns false or an exit is
 * requested. Since a detached thread cannot be joined by pthread_join, join waits on mExited for
 * mRunning to clear. mLock guards the state shared by the two sides.
 */
#include "os/thread.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "os/strong_pointer.h"

namespace android {
namespace {

struct StartArgs {
    sp<Thread> self;
    std::string name;
};

}  // namespace

Thread::~Thread() = default;

int Thread::run(const char *name, int /*priority*/, size_t stack)
{
    MutexLock lock(mLock);
    // mStarted stays set after the loop has ended, so an object runs only once.
    if (mStarted) {
        return INVALID_OPERATION;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack != 0) {
        pthread_attr_setstacksize(&attr, stack);
    }
    // The running thread keeps the object alive until its loop has ended.
    auto *args = new StartArgs{sp<Thread>(this), name != nullptr ? name : ""};
    mExitPending = false;
    mRunning = true;
    // Called with mLock held, so the new thread waits at its first lock until run has finished
    // with the state. On success the thread owns args; on failure it is deleted here.
    int rc = pthread_create(&mThread, &attr, &Thread::Entry, args);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        mRunning = false;
        delete args;
        return UNKNOWN_ERROR;
    }
    mStarted = true;
    return OK;
}

void *Thread::Entry(void *arg)
{
    auto *args = static_cast<StartArgs *>(arg);
    sp<Thread> self = std::move(args->self);
    if (!args->name.empty()) {
        // Linux keeps 15 characters of a thread name and a terminator.
        prctl(PR_SET_NAME, args->name.substr(0, 15).c_str(), 0, 0, 0);
    }
    delete args;
    {
        MutexLock lock(self->mLock);
        self->mTid = static_cast<pid_t>(syscall(SYS_gettid));
    }
    bool again = self->readyToRun() == OK;
    // An exit request is seen only between rounds; it does not interrupt threadLoop.
    while (again && !self->exitPending()) {
        again = self->threadLoop();
    }
    {
        // The block lets go of mLock before `self` is dropped, since that may be the last
        // reference and delete the lock with the object.
        MutexLock lock(self->mLock);
        self->mRunning = false;
        self->mExitPending = true;
        self->mTid = -1;
        self->mExited.NotifyAll();
    }
    return nullptr;
}

void Thread::requestExit()
{
    MutexLock lock(mLock);
    mExitPending = true;
}

int Thread::join()
{
    MutexLock lock(mLock);
    // A thread that joined itself would wait for its own end. mRunning is tested first because
    // mThread means something only while the thread runs.
    if (mRunning && pthread_equal(mThread, pthread_self())) {
        return WOULD_BLOCK;
    }
    while (mRunning) {
        mExited.Wait(lock);
    }
    return OK;
}

int Thread::requestExitAndWait()
{
    requestExit();
    return join();
}

bool Thread::exitPending() const
{
    MutexLock lock(mLock);
    return mExitPending;
}

bool Thread::isRunning() const
{
    MutexLock lock(mLock);
    return mRunning;
}

pid_t Thread::getTid() const
{
    MutexLock lock(mLock);
    return mTid;
}

}  // namespace android
