// Grouping of neighbouring alignments: the balanced tree keyed by diagonal, the producer and
// customer link tables, and the sweep over growing windows that joins mutual best pairs.
#pragma once

#include <cstdint>

#include "config/config.h"
#include "seed/seed.h"

struct prod_and_cust;

// An entry of the tree: everything from the key on. An entry keeps its address while its key
// is in the tree.
struct avl_entry {
    int32_t key;
    prod_and_cust* head;  // first element of the entry's list, nullptr in a new entry
    prod_and_cust* tail;
    avl_entry* previous;  // entry with the next smaller key (kept by the grouping)
    avl_entry* next;      // entry with the next larger key
};

struct avl_node {
    int8_t balance;  // height(right) - height(left)
    avl_node* left;
    avl_node* right;
    avl_entry entry;
};

constexpr int AVL_MAX_PATH = 256;

struct avl_tree {
    avl_node* root;
    int path_length;
    avl_node* path_nodes[AVL_MAX_PATH + 1];      // indexed from 1
    uint8_t path_directions[AVL_MAX_PATH + 1];   // 0 = went left, 1 = went right
    avl_node* located;
};

avl_entry* avl_find_nearest(avl_tree* t, int32_t key);
avl_entry* avl_insert(avl_tree* t, int32_t key);
avl_entry* avl_locate(avl_tree* t, int32_t key);
void avl_delete_located(avl_tree* t);

// Groups worker->MA_head..MA_tail in place (nothing when gp_window_coef <= 1).
void group_MA_list(feature* worker);
