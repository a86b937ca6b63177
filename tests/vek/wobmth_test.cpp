// The method dispatcher on hand-built class chains: bucket selection, chained
// entries, parent classes, the explicit class argument and the not-found status.
#include <gtest/gtest.h>

#include <vector>

#include "velmora/output/wobmth.h"

namespace {

// What an implementation saw when it was called.
struct Call {
    void* object = nullptr;
    void* context = nullptr;
    int32_t operation = 0;
    int32_t count = 0;
    MethodRecord* records = nullptr;
    const VekMethodEntry* entry = nullptr;
    const VekClass* cls = nullptr;
};
Call g_last;

int32_t record_call(void* object, void* context, int32_t operation, int32_t count, MethodRecord* records,
                    const VekMethodEntry* entry, const VekClass* cls) {
    g_last = {object, context, operation, count, records, entry, cls};
    return operation;   // lets a test see which implementation ran
}

// base:   method 5 (op 105), method 9 (op 109)           mask 3
// middle: method 13 (op 113) shares bucket 1 with 5 and 9  mask 3
// leaf:   method 7 (op 207), method 5 (op 205) overrides  mask 1
struct Chain {
    VekImplementation base5{&record_call, 105}, base9{&record_call, 109};
    VekImplementation mid13{&record_call, 113};
    VekImplementation leaf7{&record_call, 207}, leaf5{&record_call, 205};
    int base_context = 0, leaf_context = 0;

    VekMethodEntry e_base9{nullptr, &base_context, &base9, 9};
    VekMethodEntry e_base5{&e_base9, &base_context, &base5, 5};           // bucket 1: 5 -> 9
    const VekMethodEntry* base_buckets[4] = {nullptr, &e_base5, nullptr, nullptr};
    VekClass base{nullptr, base_buckets, 3, {}, {}};

    VekMethodEntry e_mid13{nullptr, nullptr, &mid13, 13};
    const VekMethodEntry* mid_buckets[4] = {nullptr, &e_mid13, nullptr, nullptr};
    VekClass middle{&base, mid_buckets, 3, {}, {}};

    VekMethodEntry e_leaf5{nullptr, &leaf_context, &leaf5, 5};
    VekMethodEntry e_leaf7{&e_leaf5, &leaf_context, &leaf7, 7};          // bucket 1: 7 -> 5
    const VekMethodEntry* leaf_buckets[2] = {nullptr, &e_leaf7};
    VekClass leaf{&middle, leaf_buckets, 1, {}, {}};

    struct Object {
        const VekClass* cls;
        int payload;
    } object{&leaf, 42};
};

}  // namespace

TEST(Wobmth, FindsTheFirstMatchAlongTheClassChain) {
    Chain c;
    struct Case {
        int32_t code;
        int32_t operation;          // the implementation that must run
        const void* context;
    };
    const Case cases[] = {
        {7, 207, &c.leaf_context},  // own class
        {5, 205, &c.leaf_context},  // the leaf's entry hides the base's
        {13, 113, nullptr},         // parent class
        {9, 109, &c.base_context},  // grandparent, behind another entry of its bucket
    };
    for (const Case& k : cases) {
        MethodRecord records[2]{};
        g_last = {};
        EXPECT_EQ(wobmth(&c.object, nullptr, k.code, 2, records), k.operation) << "method " << k.code;
        EXPECT_EQ(g_last.operation, k.operation);
        EXPECT_EQ(g_last.object, &c.object);
        EXPECT_EQ(g_last.context, k.context);
        EXPECT_EQ(g_last.count, 2);
        EXPECT_EQ(g_last.records, records);
        ASSERT_NE(g_last.entry, nullptr);
        EXPECT_EQ(g_last.entry->code, uint32_t(k.code));
        EXPECT_EQ(g_last.cls, nullptr) << "the class argument is passed on as given";
    }
}

TEST(Wobmth, ExplicitClassStartsThereAndIsPassedOn) {
    Chain c;
    // Starting at the base skips the leaf's override of method 5.
    EXPECT_EQ(wobmth(&c.object, &c.base, 5, 0, nullptr), 105);
    EXPECT_EQ(g_last.cls, &c.base);
    // Method 7 exists only in the leaf: not found from the middle class.
    EXPECT_EQ(wobmth(&c.object, &c.middle, 7, 0, nullptr), kVekMethodNotFound);
}

TEST(Wobmth, UnknownMethodReturnsNotFound) {
    Chain c;
    g_last = {};
    // 3 selects the leaf's bucket 1 (mask 1) and the base's bucket 3 (mask 3): neither holds it.
    for (int32_t code : {3, 0, 11, 2826})
        EXPECT_EQ(wobmth(&c.object, nullptr, code, 0, nullptr), int32_t(0x80008001u)) << code;
    EXPECT_EQ(g_last.object, nullptr) << "no implementation ran";
    EXPECT_EQ(wobmth(nullptr, nullptr, 5, 0, nullptr), kVekMethodNotFound);
    EXPECT_LT(kVekMethodNotFound, 0);
}
