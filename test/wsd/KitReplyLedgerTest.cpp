// The ledger of the kit's owed replies: whom a reply settles, in sending order, and when an ended
// conversation's entry is forgotten.

#include "wsd/KitReplyLedger.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace
{

using Owed = KitReplyLedger::Owed;
using namespace std::chrono_literals;

const KitReplyLedger::Clock::time_point T0{};

TEST(KitReplyLedgerTest, RepliesSettleTheirOwnCommandsInSendingOrder)
{
    KitReplyLedger ledger;
    ledger.owe("commandvalues:", ".kemo:A", 1, T0);
    ledger.owe("extractedlinktargets:", "", 1, T0);
    ledger.owe("commandvalues:", ".kemo:B", 2, T0);

    // Another's word or name is owed to nobody; by name only for the named word.
    EXPECT_EQ(Owed::Nobody, ledger.lookUp("extracteddocumentstructure:", false, "", 2, T0, 5min));
    EXPECT_EQ(Owed::Nobody, ledger.lookUp("commandvalues:", true, ".kemo:C", 2, T0, 5min));
    // Conversation 1 ended: its entry is settled by the lookup; 2's waits for `settle`.
    EXPECT_EQ(Owed::Ended, ledger.lookUp("commandvalues:", true, ".kemo:A", 2, T0, 5min));
    EXPECT_EQ(Owed::Running, ledger.lookUp("commandvalues:", true, ".kemo:B", 2, T0, 5min));
    EXPECT_EQ(2u, ledger.size());
    ledger.settle("commandvalues:", true, ".kemo:B");
    EXPECT_EQ(1u, ledger.size());
    // Without a running conversation, everything owed is an ended one's.
    EXPECT_EQ(Owed::Ended,
              ledger.lookUp("extractedlinktargets:", false, "", std::nullopt, T0, 5min));
    EXPECT_EQ(0u, ledger.size());
}

TEST(KitReplyLedgerTest, AnEndedConversationsEntryIsForgottenOnceStale)
{
    KitReplyLedger ledger;
    ledger.owe("extractedlinktargets:", "", 1, T0);
    ledger.owe("extractedlinktargets:", "", 2, T0);
    // Long overdue, 1's reply is no longer expected: the word is the running conversation's.
    EXPECT_EQ(Owed::Running, ledger.lookUp("extractedlinktargets:", false, "", 2, T0 + 6min, 5min));
    EXPECT_EQ(1u, ledger.size());
    // The running conversation's entry is never forgotten by age.
    EXPECT_EQ(Owed::Running, ledger.lookUp("extractedlinktargets:", false, "", 2, T0 + 1h, 5min));

    // An insertion's entry is settled by its conversation.
    ledger.owe("transformeddocumentstructure:", "", 2, T0);
    ledger.settleFor("transformeddocumentstructure:", 3);
    EXPECT_EQ(2u, ledger.size());
    ledger.settleFor("transformeddocumentstructure:", 2);
    EXPECT_EQ(1u, ledger.size());
}

} // namespace
