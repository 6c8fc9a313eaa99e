/* The interface of custom task-setting items.
 *
 * A task file item of type "custom" names a shared library (key Dll, "X.dll"
 * meaning "X.so" in the task file's folder) and a function in it (key Function,
 * TSI_DEFAULT_FUNCTION when missing). When the administrator activates the item,
 * the console loads the library, calls the function once with the item's record
 * and a handle on the open task file, and unloads the library. The function may
 * change the record's state and value; the console then shows them and saves them
 * with the rest of the file. Anything else the function changes in the record is
 * ignored. The texts of the record are terminated strings of at most
 * TSI_TEXT_SIZE - 1 bytes; the console terminates them again after the call.
 *
 * The function runs on the console's user-interface thread and must return
 * promptly; the handle and the record are valid only during the call.
 */
#ifndef VR_CONSOLE_TASKS_TSI_PLUGIN_H
#define VR_CONSOLE_TASKS_TSI_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TSI_TEXT_SIZE 256
#define TSI_DEFAULT_FUNCTION "tsi_run"

/* The item's record, fields in this order, each directly after the previous one. */
typedef struct tsi_item {
  uint32_t section;                  /* the item's section: its number in the file from 1; 0 for list entries */
  int32_t state;                     /* 1 checked / selected, 0 not */
  int32_t type;                      /* 0 label, 1 check, 2 radio, 3 edit, 4 combo, 5 editnr, 6 list,
                                        7 additem, 8 custom, 9 editpsw */
  char name[TSI_TEXT_SIZE];          /* display pattern ("%s" stands for the value) */
  char value[TSI_TEXT_SIZE];         /* the value (a password in clear text) */
  char section_name[TSI_TEXT_SIZE];  /* the name of the item's section */
} tsi_item;

/* The open task file. */
typedef struct tsi_tree {
  void* context;    /* the console's; pass it back unchanged */
  const char* path; /* the task file */
  /* Reads a key's text into out (terminated, cut to out_size - 1 bytes).
     1 found; -1 no such section; -2 no such key; -3 a reference cycle. */
  int (*get_value)(void* context, const char* section, const char* key, char* out, size_t out_size);
  /* Writes a key's text (kept in memory; saved with the file).
     1 written; a negative value when refused (a text that does not fit on one line). */
  int (*set_value)(void* context, const char* section, const char* key, const char* value);
} tsi_tree;

/* The function a custom item names. */
typedef void (*tsi_item_proc)(tsi_item* item, tsi_tree* tree);

#ifdef __cplusplus
}
#endif

#endif /* VR_CONSOLE_TASKS_TSI_PLUGIN_H */
