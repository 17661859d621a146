/*
 * Checks intrusive reference counting through sp and RefBase: when the last strong reference
 * deletes, how one count serves several base classes, and how copies behave across threads. The
 * destructor of Base adds to gDestroyed; tests that check deletion reset it, then read it after an
 * inner scope has dropped their pointers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "os/ref_base.h"
#include "os/strong_pointer.h"

namespace {

using android::RefBase;
using android::sp;

std::atomic<int> gDestroyed{0};

class Base : public virtual RefBase {
  public:
    ~Base() override { gDestroyed++; }
};
class Other : public virtual RefBase {};
class Both : public Base, public Other {};

TEST(RefBaseTest, LastStrongReferenceDeletes)
{
    gDestroyed = 0;
    {
        sp<Base> a(new Base());
        sp<Base> b = a;
        EXPECT_EQ(a->getStrongCount(), 2);
        a.clear();
        EXPECT_EQ(gDestroyed.load(), 0);
    }
    EXPECT_EQ(gDestroyed.load(), 1);
}

TEST(RefBaseTest, VirtualBaseSharesOneCountAcrossInterfaces)
{
    gDestroyed = 0;
    {
        sp<Both> both(new Both());
        sp<Base> asBase = both;
        // Building from a raw pointer is fine because the count lives in the object: both, asBase
        // and asOther make 3.
        sp<Other> asOther(both.get());
        EXPECT_EQ(both->getStrongCount(), 3);
        EXPECT_TRUE(asBase == both);
        sp<Both> back(dynamic_cast<Both *>(asOther.get()));
        EXPECT_EQ(back, both);
    }
    EXPECT_EQ(gDestroyed.load(), 1);
}

TEST(RefBaseTest, OrderedSetKeysByIdentity)
{
    sp<Base> a(new Base());
    sp<Base> b(new Base());
    std::set<sp<Base>> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.count(sp<Base>(a.get())), 1u);
}

TEST(RefBaseTest, CopiesAcrossThreadsDeleteExactlyOnce)
{
    gDestroyed = 0;
    {
        sp<Base> shared(new Base());
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++) {
            // Capturing by value gives each thread its own reference, gone once it is joined, so
            // the count falls back to 1.
            threads.emplace_back([shared] {
                for (int i = 0; i < 10000; i++) {
                    sp<Base> copy = shared;
                    sp<Base> moved = std::move(copy);
                }
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        EXPECT_EQ(shared->getStrongCount(), 1);
    }
    EXPECT_EQ(gDestroyed.load(), 1);
}

TEST(RefBaseTest, TryIncStrongFailsOnceDestructionStarted)
{
    struct Probe : public virtual RefBase {
        bool triedDuringDestruction = true;
        bool *out = nullptr;
        ~Probe() override { *out = tryIncStrong(this); }
    };
    bool result = true;
    {
        sp<Probe> probe(new Probe());
        probe->out = &result;
        EXPECT_TRUE(probe->tryIncStrong(probe.get()));
        // Gives back the reference tryIncStrong took; otherwise the count would stay at 1 after
        // the scope, the destructor would not run and result would stay true.
        probe->decStrong(probe.get());
    }
    EXPECT_FALSE(result);
}

}  // namespace
