/*
 * Checks on a single thread how the registry of document records hands out, replaces and drops
 * what it holds for an id. A record is registered by allocate, found through the lookups and let
 * go by deallocate, while shared pointers keep it alive for whoever still holds it. The registry
 * outlasts each test, so the tests remove the entries they make.
 */
#include "common/DocumentData.hpp"

#include <gtest/gtest.h>

namespace
{

// Each test uses ids of its own: the registry is process-wide.
TVKitDocument* fakeHandle(std::uintptr_t value)
{
    // The address is made up and may only be compared, never followed.
    return reinterpret_cast<TVKitDocument*>(value);
}

} // namespace

TEST(DocumentDataTest, NewRecordHasDefaultsAndIsFoundByTryGet)
{
    EXPECT_EQ(DocumentData::tryGet(101), nullptr);
    const auto data = DocumentData::allocate(101);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(DocumentData::tryGet(101), data);
    EXPECT_EQ(DocumentData::get(101), data);
    EXPECT_EQ(data->ovKitDocument.load(), nullptr);
    EXPECT_FALSE(data->isRemote);
    EXPECT_TRUE(data->remoteOrigin.empty());
    DocumentData::deallocate(101);
}

TEST(DocumentDataTest, HandleIsReportedOnceTheKitSetsIt)
{
    const auto data = DocumentData::allocate(102);
    EXPECT_EQ(DocumentData::getOVKitDocument(102), nullptr);
    // The handle is set through the caller's pointer and then reported by the registry, so both
    // must share one record, not a copy.
    data->ovKitDocument = fakeHandle(0x1000);
    EXPECT_EQ(DocumentData::getOVKitDocument(102), fakeHandle(0x1000));
    DocumentData::deallocate(102);
    EXPECT_EQ(DocumentData::getOVKitDocument(102), nullptr);
    EXPECT_EQ(DocumentData::getOVKitDocument(99999), nullptr);
}

TEST(DocumentDataTest, GetOfUnregisteredIdLeavesAnEmptyEntryThatDeallocateRemoves)
{
    EXPECT_EQ(DocumentData::get(103), nullptr);
    // The entry exists but holds no record, so a null from tryGet() does not prove that the id has
    // no entry.
    EXPECT_TRUE(DocumentData::hasEntryForTest(103));
    EXPECT_EQ(DocumentData::tryGet(103), nullptr);
    EXPECT_EQ(DocumentData::getOVKitDocument(103), nullptr);
    DocumentData::deallocate(103);
    EXPECT_FALSE(DocumentData::hasEntryForTest(103));
}

TEST(DocumentDataTest, SecondDeallocateDoesNothing)
{
    DocumentData::allocate(104);
    DocumentData::deallocate(104);
    EXPECT_FALSE(DocumentData::hasEntryForTest(104));
    DocumentData::deallocate(104);
    EXPECT_FALSE(DocumentData::hasEntryForTest(104));
    EXPECT_EQ(DocumentData::tryGet(104), nullptr);
}

TEST(DocumentDataTest, HolderKeepsItsRecordAfterDeallocate)
{
    const auto data = DocumentData::allocate(105);
    data->isRemote = true;
    data->remoteOrigin = "https://integrator.example";
    DocumentData::deallocate(105);
    // The registry let go, the holder did not: the record is still whole.
    EXPECT_EQ(data.use_count(), 1);
    EXPECT_TRUE(data->isRemote);
    EXPECT_EQ(data->remoteOrigin, "https://integrator.example");
}

TEST(DocumentDataTest, AllocateAgainReplacesTheRecord)
{
    const auto first = DocumentData::allocate(106);
    first->isRemote = true;
    const auto second = DocumentData::allocate(106);
    // The first record is still held here, so its address cannot be used again for the second and
    // the comparison is meaningful.
    EXPECT_NE(first, second);
    EXPECT_EQ(DocumentData::tryGet(106), second);
    EXPECT_FALSE(second->isRemote);
    EXPECT_TRUE(first->isRemote);
    DocumentData::deallocate(106);
}
