// AVL find-or-insert (Knuth, The Art of Computer Programming, vol. 3,
// section 6.2.3, Algorithm A) and the comparisons that order strata.
#include "velmora/input/strata_index.h"

#include <cstring>

#include "abi/missing.h"
#include "velmora/host/services.h"
#include "velmora/module/driver.h"
#include "velmora/module/state.h"

namespace {

// Overlays the leading fields of any record the tree holds; the asserts pin RatStratum's next,
// right and balance to the same offsets, so stratum records are linked in place.
struct Node {
    Node* link[2];      // [0] left (next), [1] right
    int16_t balance;    // -1 left higher, 0 even, +1 right higher
};
static_assert(offsetof(RatStratum, next) == offsetof(Node, link));
static_assert(offsetof(RatStratum, right) == offsetof(Node, link) + sizeof(void*));
static_assert(offsetof(RatStratum, balance) == offsetof(Node, balance));

int sign(int v) { return (v > 0) - (v < 0); }

// Gives -1, 0 or +1: through compare when one is given, otherwise doubles at offset when length <=
// 0, or bytes through ztrecc.
int compare_nodes(const Node* n, const Node* t, int length, int offset, RatCompare compare) {
    if (compare != nullptr) return sign(compare(n, t, length, offset));
    if (length <= 0) {
        double x, y;
        std::memcpy(&x, reinterpret_cast<const char*>(n) + offset, sizeof x);
        std::memcpy(&y, reinterpret_cast<const char*>(t) + offset, sizeof y);
        return (x > y) - (x < y);
    }
    return sign(ztrecc(n, t, length, offset));
}

}  // namespace

// Finds or inserts in an AVL tree. An equal key returns the existing node and leaves the tree
// unchanged. Otherwise the node is hung as a leaf, the balances on its path are updated, and at
// most one rotation at s restores the height balance.
void* ztrebdf(void** root, void* node, int length, int offset, RatCompare compare) {
    Node* n = static_cast<Node*>(node);
    Node* p = static_cast<Node*>(*root);
    if (p == nullptr) {
        n->link[0] = n->link[1] = nullptr;
        n->balance = 0;
        *root = n;
        return n;
    }

    // Walk down; s is the last node with a non-zero balance, t its parent.
    Node* t = nullptr;
    // s starts at the root and stays there when no node on the path leans; t then stays null.
    Node* s = p;
    for (;;) {
        const int c = compare_nodes(n, p, length, offset, compare);
        if (c == 0) return p;
        // link[c > 0] goes left for a smaller key and right for a larger one.
        Node* q = p->link[c > 0];
        if (q == nullptr) {
            p->link[c > 0] = n;
            break;
        }
        if (q->balance != 0) {
            t = p;
            s = q;
        }
        p = q;
    }
    n->link[0] = n->link[1] = nullptr;
    n->balance = 0;

    // Balances on the path below s, down to the new node.
    const int d = compare_nodes(n, s, length, offset, compare) < 0 ? -1 : 1;
    Node* r = s->link[d > 0];
    // Every node strictly between s and the new node had balance 0, or it would have become s;
    // each one now leans toward the new node by c.
    for (p = r; p != n;) {
        const int c = compare_nodes(n, p, length, offset, compare);
        // A zero here means the comparison disagrees with the walk; the new node stays linked and
        // null is returned after the trace.
        if (c == 0) {
            static const char kTrace[] = "ztrebld: invalid compare";
            xebug(kTrace, int(sizeof kTrace - 1));
            return nullptr;
        }
        p->balance = int16_t(c);
        p = p->link[c > 0];
    }

    // Rebalance at s.
    if (s->balance == 0) {
        s->balance = int16_t(d);
        return n;
    }
    // s leaned away from the insertion, so it becomes even and the subtree height is unchanged.
    if (s->balance == -d) {
        s->balance = 0;
        return n;
    }
    // s already leaned toward d and is now two levels out of balance, so the subtree is rotated.
    const int side = d > 0, other = !side;
    Node* top;
    if (r->balance == d) {          // single rotation
        top = r;
        s->link[side] = r->link[other];
        r->link[other] = s;
        s->balance = r->balance = 0;
    } else {                        // double rotation around x
        Node* x = r->link[other];
        r->link[other] = x->link[side];
        x->link[side] = r;
        s->link[side] = x->link[other];
        x->link[other] = s;
        if (x->balance == d) {
            s->balance = int16_t(-d);
            r->balance = 0;
        } else if (x->balance == -d) {
            s->balance = 0;
            r->balance = int16_t(d);
        } else {
            s->balance = r->balance = 0;
        }
        x->balance = 0;
        top = x;
    }
    // The rotated subtree replaces s: at the root when s was the root, otherwise in whichever link
    // of t held s.
    if (t == nullptr)
        *root = top;
    else
        t->link[s == t->link[1]] = top;
    return n;
}

// A length of 0 or less compares no bytes and reports the values equal.
int ztrecc(const void* a, const void* b, int length, int offset) {
    if (length <= 0) return 0;
    return std::memcmp(static_cast<const char*>(a) + offset, static_cast<const char*>(b) + offset,
                       size_t(length));
}

// length > 0 compares bytes, length 0 compares two int32 values, and length < 0 compares two
// doubles.
int wzbcoff(const void* a, const void* b, int length, int offset) {
    const char* pa = static_cast<const char*>(a) + offset;
    const char* pb = static_cast<const char*>(b) + offset;
    if (length > 0) return sign(std::memcmp(pa, pb, size_t(length)));
    if (length == 0) {
        int32_t x, y;
        std::memcpy(&x, pa, sizeof x);
        std::memcpy(&y, pb, sizeof y);
        return (x > y) - (x < y);
    }
    double x, y;
    std::memcpy(&x, pa, sizeof x);
    std::memcpy(&y, pb, sizeof y);
    // Missing values below every number, by code; every NaN is a missing value,
    // so that a NaN without a code sorts as the ordinary one, not equal to numbers.
    return compare_numbers(x, y);
}

namespace {

// The order of cmpnode, with the procedure state given.
inline int compare_strata(const RatState* p, const RatStratum* x, const RatStratum* y) {
    // The strata variables are taken in order and the first difference decides. Formatted order
    // compares formatted bytes. Internal order compares character values as bytes and numbers by
    // value. The default compares the ORDER=DATA level numbers.
    for (int k = 0; k < p->nstrata; ++k) {
        int c;
        switch (p->strata_order) {
        case kOrderFormatted:
            c = rat_compare_bytes(x->fmt_key + p->fmt_offset[k], y->fmt_key + p->fmt_offset[k], p->fmt_width[k]);
            break;
        case kOrderInternal:
            if (p->strata_type[k] == 2)
                c = rat_compare_bytes(x->char_key + p->char_offset[k], y->char_key + p->char_offset[k],
                                  p->char_len[k]);
            else if (const double u = x->num_key[k], v = y->num_key[k]; u == u && v == v)
                c = (u > v) - (u < v);  // two numbers: no missing-value order to apply
            else
                c = wzbcoff(x->num_key, y->num_key, -2, k * 8);
            break;
        default:
            if (const double u = x->level_no[k], v = y->level_no[k]; u == u && v == v)
                c = (u > v) - (u < v);
            else
                c = wzbcoff(x->level_no, y->level_no, -2, k * 8);
            break;
        }
        if (c != 0) return c;
    }
    return 0;
}

}  // namespace

// The comparison type ztrebdf takes has no state argument, so the state is fetched from the
// current procedure block on each call; length and offset are ignored.
int cmpnode(const void* a, const void* b, int, int) {
    const auto* p = static_cast<const RatState*>(current_proc_block()->proc_state1);
    return compare_strata(p, static_cast<const RatStratum*>(a), static_cast<const RatStratum*>(b));
}

// Plain descent through the same tree with compare_strata called directly: next is the left link
// and right the right.
RatStratum* rat_find_stratum(const RatState* p, RatStratum* root, const RatStratum* key) {
    while (root != nullptr) {
        const int c = compare_strata(p, key, root);
        if (c == 0) return root;
        root = c < 0 ? root->next : root->right;
    }
    return nullptr;
}

bool rat_same_stratum(const RatState* p, const RatStratum* key, const RatStratum* node) {
    return compare_strata(p, key, node) == 0;
}
