// The reference counts of native objects against their weak references: an object's last
// release racing look-ups through its weak reference ends the object exactly once, and a look-up
// gives either a living object or nothing.

#include "platform/kemo/kemopp/Implementation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace
{

using namespace com::pelzeph;
using kemopp::Reference;
using kemopp::UString;

class Counted : public kemopp::WeakImplHelper<lang::XServiceInfo>
{
public:
    explicit Counted(std::atomic<int>& ended) : _ended(ended) {}
    ~Counted() override { ++_ended; }
    UString getImplementationName() override { return _name; }
    bool supportsService(const UString&) override { return false; }
    kemopp::Sequence<UString> getSupportedServiceNames() override { return {}; }

private:
    std::atomic<int>& _ended;
    UString _name{u"test.Counted"};
};

TEST(KemoReferenceConcurrencyTest, ALastReleaseRacingWeakLookUpsEndsTheObjectOnce)
{
    constexpr int Readers = 3;
    constexpr int Rounds = 3000;
    std::atomic<int> ended{0};
    std::atomic<int> wrongName{0};
    kemopp::WeakReference<lang::XServiceInfo> weak;
    std::barrier<> sync(Readers + 1);
    std::vector<std::thread> readers;
    for (int r = 0; r < Readers; ++r)
        readers.emplace_back(
            [&]
            {
                for (int round = 0; round < Rounds; ++round)
                {
                    sync.arrive_and_wait(); // the round's object is made
                    // Each look-up's reference may be the object's last one by now.
                    while (Reference<lang::XServiceInfo> found = weak.get())
                        if (found->getImplementationName() != UString(u"test.Counted"))
                            ++wrongName;
                    sync.arrive_and_wait(); // the object is gone
                }
            });
    int endedOnce = 0;
    for (int round = 0; round < Rounds; ++round)
    {
        ended = 0;
        Reference<lang::XServiceInfo> object(new Counted(ended));
        weak = kemopp::WeakReference<lang::XServiceInfo>(object);
        sync.arrive_and_wait();
        object.clear();
        sync.arrive_and_wait();
        endedOnce += ended.load() == 1 ? 1 : 0;
        weak.clear();
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(Rounds, endedOnce);
    EXPECT_EQ(0, wrongName.load());
}

} // namespace
