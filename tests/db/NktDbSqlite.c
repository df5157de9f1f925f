/* A small libNktDbApi.so for the tests, over an embedded database file: the host names the file,
 * the port and the login are kept for the SQL functions nkt_port() and nkt_user(). A login with
 * the password "refuse" is refused. The SQL function nkt_drop() makes the connection behave as
 * one the server dropped: its next statement gives NKTDB_ERR_LOST. */
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "zadiz/nktdbapi.h"

/* Connection state: the open database, the port and login that nkt_port() and nkt_user() report,
   the flag set by nkt_drop(), and the last statement's result copied out in full. Because the
   result is a copy, cursor moves and value reads need no live statement. */
struct NktDbConn {
  sqlite3 *db;
  int32_t port;
  char user[64];
  /* Once nonzero, every later NktDbExec returns NKTDB_ERR_LOST before touching the database.
     Nothing here clears it; only closing the connection ends it. */
  int dropped;
  /* The current result: names, types and every value's text (NULL reads as ""). */
  int rows, cols, cursor;
  char **names;
  /* One type per column, taken from the last row whose value had a storage class other than NULL.
     A column that is NULL in every row keeps the zero calloc gave it. */
  int32_t *types;
  /* Row-major: row r, column i sits at r * cols + i. Each cell is a strdup that ClearResult frees. */
  char **values; /* rows * cols */
};

/* Counts NktDbInit calls, and NktDbOpen refuses while it is zero. NktDbFree sets it back to zero
   however many inits came before. */
static int g_inits;

int32_t NktDbInit(void) {
  ++g_inits;
  return NKTDB_OK;
}

void NktDbFree(void) { g_inits = 0; }

/* Frees the owned strings and arrays and zeroes the counts. It is harmless on an empty result
   because free(NULL) does nothing, and it puts the cursor back before the first row. */
static void ClearResult(NktDbConn *c) {
  for (int i = 0; i < c->cols; ++i) free(c->names[i]);
  for (int i = 0; i < c->rows * c->cols; ++i) free(c->values[i]);
  free(c->names);
  free(c->types);
  free(c->values);
  c->names = NULL;
  c->types = NULL;
  c->values = NULL;
  c->rows = c->cols = c->cursor = 0;
}

/* Port, User and Drop reach their connection through sqlite3_user_data, since NktDbOpen registers
   each one with c as its user data. */
static void Port(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  (void)argc;
  (void)argv;
  sqlite3_result_int(ctx, ((NktDbConn *)sqlite3_user_data(ctx))->port);
}

static void User(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  (void)argc;
  (void)argv;
  /* SQLITE_TRANSIENT makes SQLite take its own copy of the login text. */
  sqlite3_result_text(ctx, ((NktDbConn *)sqlite3_user_data(ctx))->user, -1, SQLITE_TRANSIENT);
}

/* Only marks the connection: the statement calling nkt_drop() still finishes and returns 1. The
   loss shows at the next NktDbExec. */
static void Drop(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  (void)argc;
  (void)argv;
  ((NktDbConn *)sqlite3_user_data(ctx))->dropped = 1;
  sqlite3_result_int(ctx, 1);
}

/* host is the database file path, created if missing, and database is ignored. */
NktDbConn *NktDbOpen(const char *host, int32_t port, const char *database, const char *user,
                     const char *password) {
  (void)database;
  /* Refused before any file is opened: no NktDbInit yet, a null or empty host, or a password
     exactly "refuse". A null password is accepted. */
  if (!g_inits || !host || !*host || (password && strcmp(password, "refuse") == 0)) return NULL;
  NktDbConn *c = calloc(1, sizeof *c);
  if (!c) return NULL;
  /* sqlite3_open_v2 can set c->db even when it fails, so the handle is closed before c is freed. */
  if (sqlite3_open_v2(host, &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL) !=
      SQLITE_OK) {
    sqlite3_close(c->db);
    free(c);
    return NULL;
  }
  /* A locked file is retried for up to five seconds instead of failing at once, which lets several
     connections share one file. */
  sqlite3_busy_timeout(c->db, 5000);
  c->port = port;
  /* c is calloc'd and at most 63 bytes are copied, so the last byte stays zero and longer logins
     are cut at 63. */
  strncpy(c->user, user ? user : "", sizeof c->user - 1);
  sqlite3_create_function(c->db, "nkt_port", 0, SQLITE_UTF8, c, Port, NULL, NULL);
  sqlite3_create_function(c->db, "nkt_user", 0, SQLITE_UTF8, c, User, NULL, NULL);
  sqlite3_create_function(c->db, "nkt_drop", 0, SQLITE_UTF8, c, Drop, NULL, NULL);
  return c;
}

void NktDbClose(NktDbConn *c) {
  if (!c) return;
  ClearResult(c);
  sqlite3_close_v2(c->db);
  free(c);
}

/* Copies at most errSize - 1 bytes and always terminates; for example, errSize 4 with "connection
   lost" gives "con". A null buffer or a size of zero or less is left untouched. */
static void SetError(char *errText, int32_t errSize, const char *text) {
  if (!errText || errSize <= 0) return;
  strncpy(errText, text, (size_t)errSize - 1);
  errText[errSize - 1] = 0;
}

/* SQL failures show only as *retCode = -1 with errText, and the function still returns 0. Only a
   null argument or a dropped connection comes back in the return value. */
int32_t NktDbExec(NktDbConn *c, const char *sql, int32_t *retCode, char *errText,
                  int32_t errSize) {
  if (retCode) *retCode = 0;
  SetError(errText, errSize, "");
  if (!c || !sql) return NKTDB_ERR_ARG;
  if (c->dropped) {
    SetError(errText, errSize, "connection lost");
    return NKTDB_ERR_LOST;
  }
  /* The previous result goes before preparing, so a failing statement leaves no rows behind. */
  ClearResult(c);
  sqlite3_stmt *st = NULL;
  /* Only the first statement in sql is prepared; any text after it is ignored. */
  int prc = sqlite3_prepare_v2(c->db, sql, -1, &st, NULL);
  /* A null statement with SQLITE_OK means the text held no statement at all, such as blanks only. */
  if (prc != SQLITE_OK || !st) {
    if (retCode) *retCode = -1;
    SetError(errText, errSize, prc != SQLITE_OK ? sqlite3_errmsg(c->db) : "empty statement");
    sqlite3_finalize(st);
    return 0;
  }
  int cols = sqlite3_column_count(st), cap = 0, rc;
  c->cols = cols;
  /* cols + 1 keeps the allocation non-empty for a statement with no columns. */
  c->names = calloc((size_t)cols + 1, sizeof *c->names);
  c->types = calloc((size_t)cols + 1, sizeof *c->types);
  for (int i = 0; i < cols; ++i) c->names[i] = strdup(sqlite3_column_name(st, i));
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    /* Grows to twice the cells needed: with 3 columns, row 1 sets cap to 6, and row 3 needs 9 and
       sets cap to 18. */
    if ((c->rows + 1) * cols > cap) {
      cap = (c->rows + 1) * cols * 2;
      c->values = realloc(c->values, (size_t)cap * sizeof *c->values);
    }
    for (int i = 0; i < cols; ++i) {
      const unsigned char *t = sqlite3_column_text(st, i);
      int type = sqlite3_column_type(st, i);
      /* A NULL value keeps whatever type the column already had. */
      c->types[i] = type == SQLITE_INTEGER ? NKTDB_TYPE_INTEGER
                    : type == SQLITE_FLOAT ? NKTDB_TYPE_FLOAT
                    : type == SQLITE_BLOB  ? NKTDB_TYPE_BINARY
                    : type == SQLITE_TEXT  ? NKTDB_TYPE_TEXT
                                           : c->types[i];
      c->values[c->rows * cols + i] = strdup(t ? (const char *)t : "");
    }
    ++c->rows;
  }
  /* On a step error, the rows gathered so far are thrown away along with the statement. */
  if (rc != SQLITE_DONE) {
    if (retCode) *retCode = -1;
    SetError(errText, errSize, sqlite3_errmsg(c->db));
    sqlite3_finalize(st);
    ClearResult(c);
    return 0;
  }
  /* Change counts are reported only for statements without result columns; a query returns 0. */
  int changed = cols == 0 ? sqlite3_changes(c->db) : 0;
  sqlite3_finalize(st);
  return changed;
}

int32_t NktDbRows(NktDbConn *c) { return c ? c->rows : NKTDB_ERR_ARG; }
int32_t NktDbCols(NktDbConn *c) { return c ? c->cols : NKTDB_ERR_ARG; }

/* Reports the column name cut to the name buffer, its type, and a width equal to the longest value
   text in the column, at least 1. It returns the column index. */
static int32_t Fill(NktDbConn *c, int col, NktDbColInfo *info) {
  if (!info) return NKTDB_ERR_ARG;
  memset(info, 0, sizeof *info);
  strncpy(info->name, c->names[col], sizeof info->name - 1);
  info->index = col;
  info->type = c->types[col];
  info->width = 1;
  for (int r = 0; r < c->rows; ++r) {
    int n = (int)strlen(c->values[r * c->cols + col]);
    if (n > info->width) info->width = n;
  }
  return col;
}

/* Case-insensitive, and the first match wins; a null name never matches. */
static int FindColumn(NktDbConn *c, const char *name) {
  for (int i = 0; name && i < c->cols; ++i)
    if (strcasecmp(c->names[i], name) == 0) return i;
  return NKTDB_ERR_NO_COLUMN;
}

int32_t NktDbGetColInfoByIndex(NktDbConn *c, int32_t col, NktDbColInfo *info) {
  if (!c) return NKTDB_ERR_ARG;
  if (col < 0 || col >= c->cols) return NKTDB_ERR_NO_COLUMN;
  return Fill(c, col, info);
}

int32_t NktDbGetColInfoByName(NktDbConn *c, const char *name, NktDbColInfo *info) {
  if (!c) return NKTDB_ERR_ARG;
  int col = FindColumn(c, name);
  /* A negative FindColumn result is passed through as the error. */
  return col < 0 ? col : Fill(c, col, info);
}

/* The cursor counts rows from 1 and starts at 0. With 2 rows, Next moves 0→1→2, and the third call
   returns NKTDB_ERR_NO_ROW without moving. */
int32_t NktDbNext(NktDbConn *c) {
  if (!c) return NKTDB_ERR_ARG;
  if (c->cursor >= c->rows) return NKTDB_ERR_NO_ROW;
  ++c->cursor;
  return NKTDB_OK;
}

/* Rows count from 1, so 0 and anything past the row count are refused. */
int32_t NktDbGotoRec(NktDbConn *c, int32_t row) {
  if (!c) return NKTDB_ERR_ARG;
  if (row < 1 || row > c->rows) return NKTDB_ERR_NO_ROW;
  c->cursor = row;
  return NKTDB_OK;
}

/* out is emptied first, so every later error leaves an empty string. The full length is returned
   even when cut: "hello" with size 4 copies "hel" and returns 5. */
int32_t NktDbGetValByIndex(NktDbConn *c, int32_t col, char *out, int32_t size) {
  if (!c || !out || size <= 0) return NKTDB_ERR_ARG;
  out[0] = 0;
  if (col < 0 || col >= c->cols) return NKTDB_ERR_NO_COLUMN;
  /* Reading before any Next or GotoRec fails, since the cursor is still 0. */
  if (c->cursor < 1 || c->cursor > c->rows) return NKTDB_ERR_NO_ROW;
  const char *v = c->values[(c->cursor - 1) * c->cols + col];
  size_t n = strlen(v);
  size_t keep = n < (size_t)size - 1 ? n : (size_t)size - 1;
  memcpy(out, v, keep);
  out[keep] = 0;
  return (int32_t)n;
}

/* out and size are checked by NktDbGetValByIndex once the name is found. */
int32_t NktDbGetValByName(NktDbConn *c, const char *name, char *out, int32_t size) {
  if (!c) return NKTDB_ERR_ARG;
  int col = FindColumn(c, name);
  return col < 0 ? col : NktDbGetValByIndex(c, col, out, size);
}
