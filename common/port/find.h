// File searches by wildcard pattern ("dir/*.txt", "*.*", "name?.dat").
//
// q_fs_find_first reads the whole folder at once, keeps the names that match
// the pattern's last component (case-insensitive; '*' any run, '?' one
// character; "*.*" matches every name, dotted or not) and walks them sorted
// case-insensitively. "." and ".." are returned like any entry; callers skip
// them. '/' and '\\' both separate the folder from the pattern; no folder
// means the current one.
#pragma once

struct QFindContext;

// A context on the first match; null when nothing matches (last error 2), the
// folder cannot be read (3 or errno's code) or the pattern is null (87).
[[nodiscard]] QFindContext* q_fs_find_first(const char* pattern);
// 1 when it moved to a next entry, 0 at the end or for a null context.
[[nodiscard]] int q_fs_find_next(QFindContext* context);
// The current entry's name (valid until the next call on the context); null for null.
[[nodiscard]] const char* q_fs_find_name(const QFindContext* context);
// 1 when the current entry is a folder (symbolic links are followed).
[[nodiscard]] int q_fs_find_is_dir(const QFindContext* context);
// Ends the search and frees the context; 1, or 0 for a null context.
int q_fs_find_close(QFindContext* context);

// The wildcard rule on its own: '*', '?', case-insensitive (ASCII), and "*.*"
// matches every name.
[[nodiscard]] bool q_wildcard_match(const char* pattern, const char* name);
