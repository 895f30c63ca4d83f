// Record lists: inserts at both ends, unlinking at every position, release
// in walk order, and the invariants of the head and the links.
#include <gtest/gtest.h>

#include <vector>

#include "base/list.h"

namespace {

// Exercises a doubly linked list whose links live inside the records themselves. Each record
// starts with its hli_link, so a record's address is also its link's address; the casts back to
// rec and the comparisons with &r[i].link hold only while link stays the first member. The fixture
// hands every test a cleared head and four records, and walk turns the list back into ids so that
// a test can compare orders. The release tests pass callbacks that log ids in one shared vector,
// which has to be cleared before each use.
struct rec {
    hli_link link;
    int id;
};

// Walks from first along next, checking every prev on the way and that
// the walk ends at last.
std::vector<int> walk(const hli_list &l) {
    std::vector<int> ids;
    hli_link *prev = nullptr;
    for (hli_link *p = l.first; p; p = p->next) {
        EXPECT_EQ(p->prev, prev);
        ids.push_back(((rec *)p)->id);
        prev = p;
    }
    // For an empty list the loop never runs and prev is still null, so last must be null as well.
    EXPECT_EQ(l.last, prev);
    return ids;
}

struct ListTest : ::testing::Test {
    hli_list list{};
    rec r[4] = {{{nullptr, nullptr}, 0}, {{nullptr, nullptr}, 1},
                {{nullptr, nullptr}, 2}, {{nullptr, nullptr}, 3}};
    void SetUp() override { hli_list_clear(&list); }
    // Takes n up to 4, the size of r, and expects none of those records to be linked already: a
    // second call needs the head cleared first.
    void append_all(int n) {
        for (int i = 0; i < n; i++) hli_list_append(&list, &r[i]);
    }
};

TEST_F(ListTest, FirstInsertMakesTheRecordBothEnds) {
    for (int front = 0; front < 2; front++) {
        hli_list_clear(&list);
        r[0].link.prev = r[0].link.next = &r[3].link;  // stale links are overwritten
        hli_list *back = front ? hli_list_push_front(&list, &r[0])
                               : hli_list_append(&list, &r[0]);
        EXPECT_EQ(back, &list);
        EXPECT_EQ(list.first, &r[0].link);
        EXPECT_EQ(list.last, &r[0].link);
        EXPECT_EQ(r[0].link.prev, nullptr);
        EXPECT_EQ(r[0].link.next, nullptr);
    }
}

TEST_F(ListTest, AppendKeepsCreationOrderPushFrontReversesIt) {
    append_all(3);
    EXPECT_EQ(walk(list), (std::vector<int>{0, 1, 2}));

    hli_list other;
    hli_list_clear(&other);
    rec s[3] = {{{nullptr, nullptr}, 10}, {{nullptr, nullptr}, 11}, {{nullptr, nullptr}, 12}};
    for (auto &x : s) hli_list_push_front(&other, &x);
    EXPECT_EQ(walk(other), (std::vector<int>{12, 11, 10}));
}

TEST_F(ListTest, UnlinkAtEveryPosition) {
    struct {
        int victim;
        std::vector<int> left;
    } cases[] = {{0, {1, 2}}, {1, {0, 2}}, {2, {0, 1}}};
    for (auto &c : cases) {
        // Clearing resets only the head, so the three records enter each round with links left
        // from the round before, and appending has to overwrite them.
        hli_list_clear(&list);
        append_all(3);
        void *back = hli_list_unlink(&list, &r[c.victim]);
        EXPECT_EQ(back, &r[c.victim]);
        EXPECT_EQ(walk(list), c.left) << "victim " << c.victim;
        EXPECT_EQ(r[c.victim].link.prev, nullptr);
        EXPECT_EQ(r[c.victim].link.next, nullptr);
        EXPECT_EQ(list.first->prev, nullptr);
        EXPECT_EQ(list.last->next, nullptr);
    }
}

TEST_F(ListTest, UnlinkTheOnlyRecordEmptiesTheList) {
    append_all(1);
    EXPECT_EQ(hli_list_unlink(&list, &r[0]), &r[0]);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    EXPECT_EQ(r[0].link.prev, nullptr);
    EXPECT_EQ(r[0].link.next, nullptr);
    // The list is usable again.
    hli_list_push_front(&list, &r[1]);
    EXPECT_EQ(walk(list), (std::vector<int>{1}));
}

TEST_F(ListTest, UnlinkNullChangesNothing) {
    append_all(2);
    EXPECT_EQ(hli_list_unlink(&list, nullptr), nullptr);
    EXPECT_EQ(walk(list), (std::vector<int>{0, 1}));
}

// Global because a release callback receives nothing but the record's pointer.
std::vector<int> released;
void record_release(void *p) { released.push_back(((rec *)p)->id); }
// Only for records made with new, never for the fixture's own array; the id is read before the
// record goes.
void free_release(void *p) {
    released.push_back(((rec *)p)->id);
    delete (rec *)p;
}

TEST_F(ListTest, ReleaseAllOnEmptyListCallsNothing) {
    released.clear();
    hli_list_release_all(&list, record_release);
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
}

TEST_F(ListTest, ReleaseAllCallsOncePerRecordInWalkOrderAndEmpties) {
    released.clear();
    append_all(3);
    hli_list_release_all(&list, record_release);
    EXPECT_EQ(released, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    // The records' own links were left as they were.
    EXPECT_EQ(r[0].link.next, &r[1].link);
}

TEST_F(ListTest, ReleaseAllMayFreeEachRecord) {
    released.clear();
    // Pushing 0, 1, 2 to the front leaves 2, 1, 0 in walk order, the order expected of the
    // releases.
    for (int i = 0; i < 3; i++) hli_list_push_front(&list, new rec{{nullptr, nullptr}, i});
    hli_list_release_all(&list, free_release);  // ASan: next read before the free
    EXPECT_EQ(released, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(list.first, nullptr);
}

TEST_F(ListTest, ClearDoesNotTouchTheRecords) {
    append_all(2);
    hli_list_clear(&list);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    // Records 0 and 1 still point at each other, so clearing a list neither unlinks nor releases
    // what it held.
    EXPECT_EQ(r[0].link.next, &r[1].link);
    EXPECT_EQ(r[1].link.prev, &r[0].link);
}

}  // namespace
