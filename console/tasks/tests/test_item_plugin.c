/* A custom-item library for the tests: each function leaves a trace the test
   can read in the item's record or the task file. */
#include <string.h>

#include "console/shell/task_tree/tsi_plugin.h"

/* The default function: checks the item and names itself in the value. */
void tsi_run(tsi_item* item, tsi_tree* tree) {
  (void)tree;
  item->state = 1;
  strcpy(item->value, "from tsi_run");
}

/* A named function: copies the value of [Source] Path through the tree handle
   and writes a key back through it. */
void copy_source(tsi_item* item, tsi_tree* tree) {
  char path[64];
  if (tree->get_value(tree->context, "Source", "Path", path, sizeof path) == 1) {
    strcpy(item->value, path);
  }
  tree->set_value(tree->context, "Source", "SeenBy", item->section_name);
}

/* Leaves every text field full, without a terminating zero. */
void fill_fields(tsi_item* item, tsi_tree* tree) {
  (void)tree;
  memset(item->name, 'n', sizeof item->name);
  memset(item->value, 'v', sizeof item->value);
  memset(item->section_name, 's', sizeof item->section_name);
}
