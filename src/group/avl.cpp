// Height-balanced binary search tree with unique 32-bit keys, written without recursion.
//
// Every node carries balance = height(right) - height(left), kept in -1..+1 between
// operations, and total = the sum of the entry counts of its subtree (kept through rotations and
// deletions; avl_add_count changes it along one path), so that a key range is counted in
// O(log n). The entry (key, element list, neighbour links) is embedded in its node and never
// moves: a deletion relinks the in-order successor node into the removed node's place instead of
// copying the successor's entry, so pointers to entries stay valid while their key is present.
//
// The search path lives in the tree record: path_nodes[1..path_length] are the nodes walked
// through, path_directions[i] the way taken from path_nodes[i] (0 left, 1 right). The link that
// holds path_nodes[i] is therefore the root for i = 1, else the child of path_nodes[i - 1] on
// side path_directions[i - 1].
//
/* Rotations at a node y that became +2 (mirror for -2), x = y->right:
   single (x->balance >= 0):          double (x->balance == -1), w = x->left:
        y                 x                 y                  w
       / \               / \               / \               /   \
      a   x      ->     y   c             a   x      ->     y     x
         / \           / \                   / \           / \   / \
        b   c         a   b                 w   d         a   b c   d
                                           / \
                                          b   c
*/
#include "core/errors.h"
#include "group/group.h"

#include <cstdlib>

namespace {

avl_node* new_avl_node(int32_t key) {
    avl_node* n = static_cast<avl_node*>(std::calloc(1, sizeof(avl_node)));
    if (n == nullptr)
        alloc_failed("n", "\"new_avl_node\"", sizeof(avl_node), "the grouping of alignments");
    n->entry.key = key;
    return n;
}

inline avl_node*& child(avl_node* p, int dir) {
    return dir ? p->right : p->left;
}

// Link that holds path_nodes[level].
inline avl_node*& path_link(avl_tree* t, int level) {
    return level == 1 ? t->root : child(t->path_nodes[level - 1], t->path_directions[level - 1]);
}

inline long long total_of(const avl_node* n) {
    return n != nullptr ? n->total : 0;
}

inline void recount(avl_node* n) {
    n->total = n->entry.count + total_of(n->left) + total_of(n->right);
}

// Sum of the entry counts over the keys <= key.
long long count_up_to(const avl_node* p, long long key) {
    long long sum = 0;
    while (p != nullptr) {
        if (p->entry.key <= key) {
            sum += total_of(p->left) + p->entry.count;
            p = p->right;
        } else {
            p = p->left;
        }
    }
    return sum;
}

// A balanced tree never comes near these limits (a height of 256 needs far more nodes than
// memory holds); they guard the fixed path arrays. Both are thrown before the tree changes.
[[noreturn]] void insert_path_too_long() {
    fail(1, "* Error : \"maximal avl tree heigh exceeded, (try with -w 0 parameter)\\n\" \n");
}

[[noreturn]] void locate_path_too_long() {
    fail(1, "* Error : \"maximal avltree heigh exceeded, (try with -w 0 parameter)\" \n");
}

inline void push_path(avl_tree* t, avl_node* n, int dir) {
    if (t->path_length >= AVL_MAX_PATH) locate_path_too_long();
    ++t->path_length;
    t->path_nodes[t->path_length]      = n;
    t->path_directions[t->path_length] = static_cast<uint8_t>(dir);
}

// Restores balance at y (balance +2 or -2) and returns the new subtree root. *shrunk tells
// whether the subtree is one level lower than before the rotation (always true after an
// insertion; false only for a single rotation whose heavy child was balanced).
avl_node* rebalance(avl_node* y, bool* shrunk) {
    const int dir  = y->balance > 0 ? 1 : 0;  // heavy side
    const int lean = dir ? 1 : -1;
    avl_node* x    = child(y, dir);
    if (x->balance == -lean) {
        avl_node* w       = child(x, 1 - dir);
        child(x, 1 - dir) = child(w, dir);
        child(w, dir)     = x;
        child(y, dir)     = child(w, 1 - dir);
        child(w, 1 - dir) = y;
        if (w->balance == lean) {
            y->balance = static_cast<int8_t>(-lean);
            x->balance = 0;
        } else if (w->balance == 0) {
            y->balance = 0;
            x->balance = 0;
        } else {
            y->balance = 0;
            x->balance = static_cast<int8_t>(lean);
        }
        w->balance = 0;
        *shrunk    = true;
        recount(y);
        recount(x);
        recount(w);
        return w;
    }
    child(y, dir)     = child(x, 1 - dir);
    child(x, 1 - dir) = y;
    if (x->balance == 0) {
        x->balance = static_cast<int8_t>(-lean);
        y->balance = static_cast<int8_t>(lean);
        *shrunk    = false;
    } else {
        x->balance = 0;
        y->balance = 0;
        *shrunk    = true;
    }
    recount(y);
    recount(x);
    return x;
}

}  // namespace

avl_entry* avl_find_nearest(avl_tree* t, int32_t key) {
    avl_node* below = nullptr;  // last node where the walk turned right
    avl_node* above = nullptr;  // last node where the walk turned left
    for (avl_node* p = t->root; p != nullptr;) {
        if (key == p->entry.key) return &p->entry;
        if (key > p->entry.key) {
            below = p;
            p     = p->right;
        } else {
            above = p;
            p     = p->left;
        }
    }
    if (below != nullptr) return &below->entry;
    return above != nullptr ? &above->entry : nullptr;
}

avl_entry* avl_insert(avl_tree* t, int32_t key) {
    // y is the deepest node with a non-zero balance on the way down (the root if none): the
    // only node that can go out of balance. y_link is the link that holds it. The directions
    // from y down to the new node are kept in path_directions[1..k].
    avl_node** y_link = &t->root;
    avl_node** link   = &t->root;
    int k             = 0;
    while (*link != nullptr) {
        avl_node* p = *link;
        if (key == p->entry.key) return &p->entry;
        if (p->balance != 0) {
            y_link = link;
            k      = 0;
        }
        const int dir = key > p->entry.key ? 1 : 0;
        if (k >= AVL_MAX_PATH - 1) insert_path_too_long();
        t->path_directions[++k] = static_cast<uint8_t>(dir);
        link                    = &child(p, dir);
    }
    avl_node* n = new_avl_node(key);
    *link       = n;

    avl_node* y = *y_link;
    if (y == n) return &n->entry;  // the tree was empty
    int level = 1;
    for (avl_node* p = y; p != n; p = child(p, t->path_directions[level++]))
        p->balance = static_cast<int8_t>(p->balance + (t->path_directions[level] ? 1 : -1));
    if (y->balance == 2 || y->balance == -2) {
        bool shrunk = false;
        *y_link     = rebalance(y, &shrunk);
    }
    return &n->entry;
}

avl_entry* avl_locate(avl_tree* t, int32_t key) {
    t->path_length = 0;
    t->located     = nullptr;
    for (avl_node* p = t->root; p != nullptr;) {
        if (key == p->entry.key) {
            t->located = p;
            return &p->entry;
        }
        const int dir = key > p->entry.key ? 1 : 0;
        push_path(t, p, dir);
        p = child(p, dir);
    }
    return nullptr;
}

void avl_delete_located(avl_tree* t) {
    avl_node* x = t->located;
    if (x == nullptr) return;
    t->located      = nullptr;
    avl_node*& hold = t->path_length == 0 ? t->root
                                          : child(t->path_nodes[t->path_length],
                                                  t->path_directions[t->path_length]);
    if (x->right == nullptr) {
        hold = x->left;
    } else if (x->right->left == nullptr) {
        avl_node* r = x->right;
        push_path(t, r, 1);  // may throw: before anything is relinked
        r->left    = x->left;
        r->balance = x->balance;
        hold       = r;
    } else {
        const int slot = t->path_length + 1;
        push_path(t, nullptr, 1);  // filled with the successor below
        avl_node* r = x->right;
        avl_node* s = nullptr;
        for (;;) {
            push_path(t, r, 0);
            s = r->left;
            if (s->left == nullptr) break;
            r = s;
        }
        r->left             = s->right;
        s->left             = x->left;
        s->right            = x->right;
        s->balance          = x->balance;
        hold                = s;
        t->path_nodes[slot] = s;
    }
    *x = avl_node{};
    std::free(x);

    // Walk back up: the subtree below path_nodes[level] on side path_directions[level] lost a
    // level. The counts are summed again up to the root, also above the level where the height
    // stops changing.
    bool lower = true;
    for (int level = t->path_length; level >= 1; --level) {
        avl_node* y = t->path_nodes[level];
        recount(y);
        if (!lower) continue;
        y->balance = static_cast<int8_t>(y->balance + (t->path_directions[level] ? -1 : 1));
        if (y->balance == 1 || y->balance == -1) {  // height unchanged
            lower = false;
            continue;
        }
        if (y->balance == 0) continue;  // one lower: go on upwards
        bool shrunk         = false;
        path_link(t, level) = rebalance(y, &shrunk);
        if (!shrunk) lower = false;
    }
    t->path_length = 0;
}

void avl_add_count(avl_tree* t, int32_t key, int delta) {
    const avl_entry* e = avl_find_nearest(t, key);
    if (e == nullptr || e->key != key) return;
    for (avl_node* p = t->root; p != nullptr;) {
        p->total += delta;
        if (key == p->entry.key) {
            p->entry.count += delta;
            return;
        }
        p = key > p->entry.key ? p->right : p->left;
    }
}

long long avl_count_range(const avl_tree* t, long long lo, long long hi) {
    if (lo > hi) return 0;
    return count_up_to(t->root, hi) - count_up_to(t->root, lo - 1);
}
