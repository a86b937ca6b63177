// The stratum index: AVL insertion, the host's list in key order, and the
// comparisons that order strata.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "tests/input/fake_host.h"
#include "tests/support/host_fixture.h"
#include "velmora/host/services.h"
#include "velmora/input/strata_index.h"

namespace {

// Tests the stratum index. ztrebdf inserts a node into an AVL tree rooted at a void* and returns
// the node now holding that key, or null. ztrelst then turns the tree into a singly linked list
// through the first pointer, in ascending key order, starting at root. In Node the first pointer
// is the left child during insertion and the list link afterwards, the second is the right child,
// and balance is right height minus left height. The comparison tests check wzbcoff and
// rat_compare_bytes, and cmpnode, which reads its stratum settings through the current task's
// instance block.
struct Node {
    Node* next;
    Node* right;
    int16_t balance;
    double key;
};
// Passed as the key offset with a length of -1 and no comparison function, so the index orders
// these nodes by the double at this offset.
constexpr int kKeyOffset = offsetof(Node, key);

// Height of a subtree; checks the balance field and the AVL property on the way.
int height(const Node* n, int* bad) {
    if (n == nullptr) return 0;
    const int l = height(n->next, bad), r = height(n->right, bad);
    // bad counts every node whose stored balance differs from right height minus left height, or
    // whose two subtrees differ in height by more than one.
    if (n->balance != r - l || std::abs(r - l) > 1) ++*bad;
    return 1 + std::max(l, r);
}

// Follows next as the list link, so it is meaningful only after ztrelst; before that, next is the
// left child.
std::vector<double> listed(void* root) {
    std::vector<double> keys;
    for (auto* n = static_cast<Node*>(root); n != nullptr; n = n->next) keys.push_back(n->key);
    return keys;
}

class Index : public HostFixture {};

// Ascending and descending input are the orders that would degenerate into a chain without
// rotations, so all three orders must still leave a valid AVL tree.
TEST_F(Index, StaysBalancedAndListsInKeyOrder) {
    const int n = 1000;
    std::vector<double> ascending(n);
    for (int i = 0; i < n; ++i) ascending[size_t(i)] = i;
    std::vector<double> descending(ascending.rbegin(), ascending.rend());
    std::vector<double> shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const auto* order : {&ascending, &descending, &shuffled}) {
        // Fresh value-initialized nodes for each order, since insertion rewrites their link and
        // balance fields.
        std::vector<Node> nodes(static_cast<size_t>(n));
        void* root = nullptr;
        for (int i = 0; i < n; ++i) {
            nodes[size_t(i)].key = (*order)[size_t(i)];
            // Every key is distinct, so each insert must return the node passed in.
            ASSERT_EQ(ztrebdf(&root, &nodes[size_t(i)], -1, kKeyOffset, nullptr), &nodes[size_t(i)]);
        }
        int bad = 0;
        const int h = height(static_cast<Node*>(root), &bad);
        EXPECT_EQ(bad, 0);
        // For n = 1000, log2(1002) is about 9.97, so the bound is int(14.36), which is 14 levels.
        EXPECT_LE(h, int(1.4405 * std::log2(n + 2)));   // the AVL height bound
        ztrelst(&root);
        // Whatever the insertion order, the list must come out equal to ascending.
        EXPECT_EQ(listed(root), ascending);
    }
}

// A single node lists as itself with a null link. Inserting 1, 2, 3 in order must end with 2 at
// the root, 1 as its left child (next) and 3 as its right.
TEST_F(Index, ThirdAscendingInsertRotatesAndASingleNodeListsAlone) {
    Node a{nullptr, nullptr, 0, 1}, b{nullptr, nullptr, 0, 2}, c{nullptr, nullptr, 0, 3};
    void* root = nullptr;
    ztrebdf(&root, &a, -1, kKeyOffset, nullptr);
    ztrelst(&root);
    EXPECT_EQ(root, &a);
    EXPECT_EQ(a.next, nullptr);

    root = nullptr;
    for (Node* n : {&a, &b, &c}) ztrebdf(&root, n, -1, kKeyOffset, nullptr);
    EXPECT_EQ(root, &b);
    EXPECT_EQ(b.next, &a);
    EXPECT_EQ(b.right, &c);
    EXPECT_EQ(a.balance + b.balance + c.balance, 0);
}

// (i * 7) % 20 hits each of 0..19 exactly once because 7 and 20 share no factor; for example, i =
// 2 gives 14. The tree therefore holds twenty distinct keys.
TEST_F(Index, AnEqualKeyReturnsTheExistingNodeAndChangesNothing) {
    std::vector<Node> nodes(20);
    void* root = nullptr;
    for (int i = 0; i < 20; ++i) {
        nodes[size_t(i)].key = (i * 7) % 20;
        ztrebdf(&root, &nodes[size_t(i)], -1, kKeyOffset, nullptr);
    }
    // Snapshot of every node, to show the duplicate insert rewrites no link or balance.
    std::vector<Node> before = nodes;
    void* root_before = root;
    // dup's key 14 is already present. Its junk link and balance values would surface if dup were
    // linked into the tree.
    Node dup{reinterpret_cast<Node*>(1), reinterpret_cast<Node*>(2), 5, 14};
    Node* found = static_cast<Node*>(ztrebdf(&root, &dup, -1, kKeyOffset, nullptr));
    ASSERT_NE(found, &dup);
    EXPECT_EQ(found->key, 14);
    EXPECT_EQ(root, root_before);
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i].next, before[i].next);
        EXPECT_EQ(nodes[i].right, before[i].right);
        EXPECT_EQ(nodes[i].balance, before[i].balance);
    }
}

// With a positive length, the key is that many bytes at the offset. t[3] repeats t[0]'s bytes, so
// inserting it returns t[0].
TEST_F(Index, ByteKeysAndAnInconsistentComparison) {
    struct Text {
        Text* next;
        Text* right;
        int16_t balance;
        char key[3];
    };
    Text t[4] = {{nullptr, nullptr, 0, {'b', 'a', 'a'}}, {nullptr, nullptr, 0, {'a', 'z', 'z'}},
                 {nullptr, nullptr, 0, {'b', 'a', 'b'}}, {nullptr, nullptr, 0, {'b', 'a', 'a'}}};
    void* root = nullptr;
    for (int i = 0; i < 3; ++i) ztrebdf(&root, &t[i], 3, offsetof(Text, key), nullptr);
    EXPECT_EQ(ztrebdf(&root, &t[3], 3, offsetof(Text, key), nullptr), &t[0]);

    // A comparison that says "after" on the way down and "equal" on the
    // second walk is caught: null, and a trace line.
    static int calls;
    // The counter is static because only a captureless lambda converts to the function-pointer
    // comparison parameter.
    calls = 0;
    // flaky answers 1 for its first three calls and 0 from the fourth on. Resetting calls before
    // inserting c makes the later comparisons of that insert disagree with the earlier ones.
    auto flaky = [](const void*, const void*, int, int) { return ++calls >= 4 ? 0 : 1; };
    Node a{nullptr, nullptr, 0, 1}, b{nullptr, nullptr, 0, 2}, c{nullptr, nullptr, 0, 3};
    void* r = nullptr;
    // With a comparison function given, length and offset are passed as 0, as with cmpnode below.
    ztrebdf(&r, &a, 0, 0, flaky);
    ztrebdf(&r, &b, 0, 0, flaky);
    calls = 0;
    EXPECT_EQ(ztrebdf(&r, &c, 0, 0, flaky), nullptr);
}

// Shorthand for a missing value with a given code, used by the double and stratum tests.
double code(int c) { return fake::missing(c); }

// The third argument selects the key kind: a positive value is a byte count, 0 compares int32
// values and -2 compares doubles. The fourth is a byte offset into both keys, so (y, x, 1, 2)
// compares 'd' with 'c'.
TEST(Compare, Wzbcoff) {
    const char x[] = "abc", y[] = "abd";
    EXPECT_EQ(wzbcoff(x, y, 3, 0), -1);
    EXPECT_EQ(wzbcoff(x, y, 2, 0), 0);
    EXPECT_EQ(wzbcoff(y, x, 1, 2), 1);
    const unsigned char hi[] = {0xC3}, lo[] = {0x41};
    EXPECT_EQ(wzbcoff(hi, lo, 1, 0), 1);   // bytes compare unsigned
    const int32_t i[] = {-5, 3};
    EXPECT_EQ(wzbcoff(&i[0], &i[1], 0, 0), -1);
    EXPECT_EQ(wzbcoff(&i[1], &i[1], 0, 0), 0);

    // Doubles: missing values first, by code; then numbers.
    const double order[] = {code(1), code(2), code(3), code(28), -1e300, -1, 0, 2.5, 1e300};
    for (size_t a = 0; a < std::size(order); ++a)
        for (size_t b = 0; b < std::size(order); ++b)
            EXPECT_EQ(wzbcoff(&order[a], &order[b], -2, 0), (a > b) - (a < b)) << a << " " << b;
    // code(2) carries exactly kMissing's bit pattern.
    EXPECT_EQ(std::bit_cast<uint64_t>(code(2)), std::bit_cast<uint64_t>(kMissing));
}

// The word-at-a-time byte order is memcmp's: keys of every length up to 40
// that differ in one byte (high bytes included), at every position.
TEST(Compare, KeyBytesInMemcmpOrder) {
    // Length 0 runs no trials. The replaced byte may equal the old one by chance, and then
    // memcmp's 0 is the expected result.
    std::mt19937 gen(7);
    for (int length = 0; length <= 40; ++length)
        for (int at = 0; at < length; ++at)
            for (int trial = 0; trial < 4; ++trial) {
                std::vector<char> a(static_cast<size_t>(length));
                for (char& c : a) c = char(gen());
                std::vector<char> b = a;
                b[size_t(at)] = char(gen());
                const int want = std::memcmp(a.data(), b.data(), size_t(length));
                EXPECT_EQ(rat_compare_bytes(a.data(), b.data(), length), (want > 0) - (want < 0))
                    << "length " << length << " at " << at;
                EXPECT_EQ(rat_compare_bytes(a.data(), a.data(), length), 0);
            }
}

// cmpnode on stratum records: the state comes through the instance block.
class Strata : public HostFixture {
protected:
    // Swaps the current task's instance block for block_ and points its first state slot at
    // state_, where cmpnode finds the settings each test writes.
    void SetUp() override {
        HostFixture::SetUp();
        saved_ = kiv::runner::control_block()->current_task->proc_block;
        kiv::runner::control_block()->current_task->proc_block = &block_;
        block_.proc_state1 = &state_;
    }
    void TearDown() override {
        // Restores the saved block so later tests see the host's own.
        kiv::runner::control_block()->current_task->proc_block = saved_;
        HostFixture::TearDown();
    }
    // A record with one numeric and one character variable.
    RatStratum* record(double num, const char* fmt, const char* chr, double level = 0) {
        // Each Record has its own heap allocation, so the pointers stored into s stay valid when
        // records_ grows and moves its unique_ptrs.
        auto& r = records_.emplace_back(std::make_unique<Record>());
        r->s.num_key = r->num;
        r->s.level_no = r->level;
        r->s.fmt_key = r->fmt;
        r->s.char_key = r->chr;
        r->num[0] = num;
        r->level[0] = level;
        // fmt holds the formatted text of every variable side by side; exactly 8 bytes are copied,
        // so callers pass at least 8 characters.
        std::memcpy(r->fmt, fmt, 8);
        std::memcpy(r->chr, chr, 2);
        return &r->s;
    }
    std::vector<RatStratum*> in_order(const std::vector<RatStratum*>& records) {
        void* root = nullptr;
        // Each record must be a new stratum; one equal to an earlier record under cmpnode would
        // return that earlier record and fail here.
        for (RatStratum* s : records) EXPECT_EQ(ztrebdf(&root, s, 0, 0, &cmpnode), s);
        ztrelst(&root);
        std::vector<RatStratum*> out;
        for (auto* s = static_cast<RatStratum*>(root); s != nullptr; s = s->next) out.push_back(s);
        return out;
    }

    // Backing storage for one stratum: the key pointers in s point into num, level, fmt and chr.
    struct Record {
        RatStratum s{};
        double num[2]{}, level[2]{};
        char fmt[16]{}, chr[4]{};
    };
    std::vector<std::unique_ptr<Record>> records_;
    KivProcBlock block_{};
    KivProcBlock* saved_ = nullptr;
};

// Internal order sorts by the stored values: codes 1, 2 and 3 come before -4, which comes before
// 3. The formatted texts play no part.
TEST_F(Strata, InternalOrderPutsMissingValuesFirstByCode) {
    state_.nstrata = 1;
    state_.strata_order = kOrderInternal;
    state_.strata_type[0] = 1;
    RatStratum* a = record(3, "3       ", "  ");
    RatStratum* m2 = record(code(2), ".       ", "  ");
    RatStratum* m1 = record(code(1), "._      ", "  ");
    RatStratum* neg = record(-4, "-4      ", "  ");
    RatStratum* ma = record(code(3), ".A      ", "  ");
    EXPECT_EQ(in_order({a, m2, m1, neg, ma}), (std::vector<RatStratum*>{m1, m2, ma, neg, a}));
}

TEST_F(Strata, OrderByVariableAndFormattedMerging) {
    // Two variables: numeric age (formatted width 8), character region (2).
    state_.nstrata = 2;
    state_.strata_type[0] = 1;
    state_.strata_type[1] = 2;
    // Variable 0's text is bytes 0..5 of fmt and variable 1's is bytes 6..7, so "young N " splits
    // into "young " and "N ".
    state_.fmt_width[0] = 6;
    state_.fmt_offset[1] = 6;
    state_.fmt_width[1] = 2;
    state_.char_len[1] = 2;

    // FORMATTED: 1 and 2 share the text "young": one stratum.
    state_.strata_order = kOrderFormatted;
    // Both variables format the same, so y2 equals y1 and insertion returns y1.
    RatStratum* y1 = record(1, "young N ", "N ");
    RatStratum* y2 = record(2, "young N ", "N ");
    void* root = nullptr;
    ztrebdf(&root, y1, 0, 0, &cmpnode);
    EXPECT_EQ(ztrebdf(&root, y2, 0, 0, &cmpnode), y1);

    // INTERNAL: the same two are different strata; the first variable decides first.
    state_.strata_order = kOrderInternal;
    // s3 and s2 share age 1, so the region decides and puts N before S. s1's age 2 puts it last
    // even though its region is N.
    RatStratum* s1 = record(2, "young N ", "N ");
    RatStratum* s2 = record(1, "young S ", "S ");
    RatStratum* s3 = record(1, "young N ", "N ");
    EXPECT_EQ(in_order({s1, s2, s3}), (std::vector<RatStratum*>{s3, s2, s1}));

    // DATA: by the level numbers, whatever the values.
    state_.strata_order = kOrderData;
    // d2's level 1 puts it first despite its larger value and different text.
    RatStratum* d1 = record(1, "young N ", "N ", 2);
    RatStratum* d2 = record(9, "old   N ", "N ", 1);
    EXPECT_EQ(in_order({d1, d2}), (std::vector<RatStratum*>{d2, d1}));

    // No strata variables: every key is equal.
    state_.nstrata = 0;
    // With nstrata 0 there is no variable to compare.
    EXPECT_EQ(cmpnode(d1, d2, 0, 0), 0);
}

}  // namespace
