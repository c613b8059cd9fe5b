// Grouping of neighbouring alignments: the balanced tree keyed by diagonal, the producer and
// customer link tables, and the sweep over growing windows that joins mutual best pairs.
#pragma once

#include "context/context.h"
#include "core/records.h"

#include <cstdint>
#include <cstdio>

struct prod_and_cust;
struct MA_link_table;

// An entry of the tree: everything from the key on. An entry keeps its address while its key
// is in the tree.
struct avl_entry {
    int32_t key;
    prod_and_cust* head;  // first element of the entry's list, nullptr in a new entry
    prod_and_cust* tail;
    int32_t count;        // elements in the list, kept by the grouping through avl_add_count
    avl_entry* previous;  // entry with the next smaller key (kept by the grouping)
    avl_entry* next;      // entry with the next larger key
};

struct avl_node {
    int8_t balance;   // height(right) - height(left)
    long long total;  // sum of the entry counts of the subtree
    avl_node* left;
    avl_node* right;
    avl_entry entry;
};

constexpr int AVL_MAX_PATH = 256;

struct avl_tree {
    avl_node* root;
    int path_length;
    avl_node* path_nodes[AVL_MAX_PATH + 1];     // indexed from 1
    uint8_t path_directions[AVL_MAX_PATH + 1];  // 0 = went left, 1 = went right
    avl_node* located;
};

// An empty tree is all zeroes. Keys are unique; nodes are allocated one by one.
// Entry with the key; else the one with the greatest key below it; else the one with the
// smallest key above it; nullptr only for an empty tree.
avl_entry* avl_find_nearest(avl_tree* t, int32_t key);
// Entry with the key, created with an empty element list when absent (the caller tells a new
// entry by its empty list). Throws a run_error (status 1) when the insertion path grows beyond
// AVL_MAX_PATH - 1 directions, or when the node cannot be allocated; the tree is then unchanged.
avl_entry* avl_insert(avl_tree* t, int32_t key);
// Entry with the key or nullptr; records the search path and the located node in t. Throws a
// run_error (status 1) when the path grows beyond AVL_MAX_PATH nodes.
avl_entry* avl_locate(avl_tree* t, int32_t key);
// Removes and frees the node found by the immediately preceding avl_locate, if any. The entries
// of every other key keep their addresses. The path limit of avl_locate applies (thrown before
// the tree changes).
void avl_delete_located(avl_tree* t);
// Adds delta to the count of the entry with the key (nothing when absent). Leaves the search
// path and the located node alone.
void avl_add_count(avl_tree* t, int32_t key, int delta);
// Sum of the entry counts over the keys in lo..hi (0 when lo > hi).
long long avl_count_range(const avl_tree* t, long long lo, long long hi);

// ---------------------------------------------------------------------------------------------
// Grouping of neighbouring alignments.
//
// A link between a producer A (earlier) and a customer B (later) is recorded on both sides: B's
// element in A's customer table and A's element in B's producer table, with the link score.
// Each table keeps at most four pairs in descending score order.
struct MA_link_table {
    int count;                  // 0..4
    int score[4];               // link scores, descending
    prod_and_cust* partner[4];  // partner elements, moving with their scores
};

// One element per MA in the queue Q and one per MA in the tree T.
struct prod_and_cust {
    ::MA* MA;             // the alignment
    prod_and_cust* next;  // links inside Q or inside the list of its T entry
    prod_and_cust* previous;
    prod_and_cust* queue_link;  // T element: the same MA's element in Q; nullptr in Q
    MA_link_table* customer;    // T element only: later MAs this one may absorb
    MA_link_table* producer;    // T element only: earlier MAs that may absorb this one
    tuple* last_tuple;          // last tuple of the MA's chain when the element was made
};

// Per-worker grouping context, made on first use and released at the end of group_MA_list.
struct grouping_state {
    avl_tree T;             // entries keyed by end diagonal (right1 - right2)
    prod_and_cust* Q_head;  // elements ordered by subject end (right2), ties by arrival
    prod_and_cust* Q_tail;
    avl_tree Q_index;          // one entry per subject end in Q: head..tail is its run of elements
    int window;                // window size of the running pass
    long long sweep_position;  // highest retirement threshold used in the pass
    ::MA* group_prev;          // last kept MA before the current group, nullptr = MA_head
    ::MA* group_last;          // last kept MA of the latest pass's group
};

// The worker's grouping context, allocated (zeroed) on first use.
grouping_state* grouping_state_of(feature* worker);
// Frees the worker's grouping context (its tree and queue first) and clears the pointer.
void release_grouping_state(feature* worker);

// Groups worker->MA_head..MA_tail in place (nothing when the -w coefficient <= 1), then releases
// the grouping context: every group of consecutive MAs with the same chunk2 gets one pass per
// window of -W / -w. Absorbed MAs are unlinked and freed; MA_tail->next ends up nullptr. When
// something throws part way, the grouping context is released as well and the list keeps every
// MA not absorbed so far (each MA is either listed or freed).
void group_MA_list(feature* worker);
// --extend-far (covered.cpp): drops from worker->MA_head..MA_tail every alignment that shares
// an end cell (left or right, the same chunk of sequence 2) with another one whose extent holds
// its own on both sequences; of equal extents the higher score stays, then the earlier one. The
// order of the others is kept.
void drop_covered_MAs(feature* worker);
// --extend-far (covered.cpp): joins alignments of one path that overlap. Of two alignments of
// the same chunk of sequence 2, the first starting before the second and the second ending
// after the first on both sequences, whose overlap's corners lie on diagonals the band of a
// connection between chains can span (the work area's width), the first takes the second's
// ends when the best banded path through the overlap, from the second's start to the first's
// end, scores above zero and below both: its score becomes the two scores less that path's,
// its tuples the first's followed by the second's that lie beyond them. seq1 is the strand's
// sequence 1, seq2 the second file's letters, chunkstart2 its chunk starts. The order of the
// others is kept.
void join_overlapping_MAs(feature* worker, const uint8_t* seq1, const uint8_t* seq2,
                          const int* chunkstart2);
// With --realign, the pieces A has once it absorbs B: A's pieces (a copy of A itself when it
// has none) followed by B's (or a copy of B). A and B lose theirs to it only once everything is
// allocated (grouping.cpp).
MA* pieces_of_join(MA* A, MA* B);
// One pass with the window of worker->grouping over the group starting at first (which follows
// grouping->group_prev, or is MA_head). Returns the MA after the group, or nullptr. When the
// pass throws, the tree and queue are emptied and the MAs it had absorbed are unlinked and freed
// before the error goes on.
MA* main_regroup(MA* first, feature* worker);
// Puts X into Q and T (with empty link tables) and links it to its producers; returns its T
// element.
prod_and_cust* group_insert_MA(MA* X, feature* worker);
// Retires, in subject-end order, every MA whose subject end is below threshold, joining each
// retiring MA with its best customer when they are each other's best partner.
void window_deleter(long long threshold, feature* worker);
// Records links between the MA of the new T element t (as customer) and the MAs in T. Every
// element of the entries in the diagonal range counts as one grouping test, also those that
// cannot link and are therefore not looked at.
void grouping_test(prod_and_cust* t, feature* worker);
// Score of joining producer A and customer B under the search's gap costs and largest |cost|,
// saturated to the int range.
int link_score(const MA* A, const MA* B, const scoring& score);

// The operations below report inconsistent structures as warnings on log (nullptr: silent).
//
// Table operations; table_MA_insert returns 1 when the pair was stored, 0 when refused. Storing
// into a full table evicts the fourth partner, which then loses owner from its opposite table.
int table_MA_insert(MA_link_table* table, prod_and_cust* partner, int score, prod_and_cust* owner,
                    std::FILE* log);
void table_MA_delete(MA_link_table* table, prod_and_cust* partner, std::FILE* log);

// Element and queue operations. A queue is given by its head and tail links.
prod_and_cust* queue_push_and_sort_MA(prod_and_cust** head, prod_and_cust** tail, MA* ma,
                                      prod_and_cust* queue_link);
prod_and_cust* queue_extract_MA(prod_and_cust** head, prod_and_cust** tail, const MA* ma,
                                std::FILE* log);
prod_and_cust* queue_pop(prod_and_cust** head, prod_and_cust** tail);
// First element of the new entry, with zeroed tables; links the entry into the key chain next
// to nearest (the entry avl_find_nearest returned before the insertion).
prod_and_cust* new_data(avl_entry* entry, avl_entry* nearest, prod_and_cust* queue_element);
// Removes the MA's element from the entry of its end diagonal (and the entry when it becomes
// empty) and returns it, or nullptr.
prod_and_cust* tree_q_delete(avl_tree* T, const MA* ma, std::FILE* log);
// Frees every element of T and Q with their tables and leaves both empty.
void clear_tree(grouping_state* g, std::FILE* log);
