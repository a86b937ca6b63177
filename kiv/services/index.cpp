// The stratum-index and debug-trace services (abi/services.def, vectors 10 and 206).
#include <string>
#include <vector>

#include "kiv/runner/host.h"
#include "kiv/services/declarations.h"

using namespace kiv::runner;

// In-order walk of an AVL index whose nodes begin with (left/next, right):
// afterwards *root is the first node and each node's first link the next one.
void kiv_ztrelst(uint64_t, void** root) {
    struct Node {
        Node* next;
        Node* right;
    };
    std::vector<Node*> order, stack;
    Node* n = static_cast<Node*>(*root);
    while (n != nullptr || !stack.empty()) {
        while (n != nullptr) {
            stack.push_back(n);
            n = n->next;
        }
        n = stack.back();
        stack.pop_back();
        order.push_back(n);
        n = n->right;
    }
    for (size_t i = 0; i < order.size(); ++i) {
        order[i]->next = i + 1 < order.size() ? order[i + 1] : nullptr;
        order[i]->right = nullptr;
    }
    *root = order.empty() ? nullptr : order.front();
}

void kiv_xebug(uint64_t, const char* text, int length) {
    log_line("DEBUG: " + std::string(text, size_t(length)));
}
