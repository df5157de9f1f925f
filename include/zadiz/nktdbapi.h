/* ZaDiz Nkt database library interface: what libNktDbApi.so must export for kind 7 of DbOpen.
 *
 * The platform loads "libNktDbApi.so" with dlopen when the first kind-7 handle opens (the
 * environment variable ZADIZ_NKTDB_LIBRARY may name another file), looks every function below
 * up by its plain name, and calls NktDbInit once. A script's DbOpen(7, "host:port", user,
 * password, logname, h) becomes NktDbOpen(host, port, NULL, user, password); port is 2013 when
 * the script gives none.
 *
 * A connection is used by one thread at a time, but different connections are used by
 * different threads at once. Strings are zero-terminated bytes, passed through unconverted.
 * Rows are numbered from 1, columns from 0. */
#ifndef ZADIZ_NKTDBAPI_H
#define ZADIZ_NKTDBAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A connection; its layout is the library's own. */
typedef struct NktDbConn NktDbConn;

/* Results. Every function gives 0 or more on success. */
enum {
  NKTDB_OK = 0,
  NKTDB_ERR_ARG = -1,       /* a null connection or argument */
  NKTDB_ERR_NO_ROW = -2,    /* no such row, or the cursor is past the last one */
  NKTDB_ERR_NO_COLUMN = -3, /* no such column number or name */
  NKTDB_ERR_LOST = -4,      /* the connection is gone; close it and open another */
  NKTDB_ERR_INIT = -5       /* NktDbInit has not run, or failed */
};

/* Column types. */
enum {
  NKTDB_TYPE_NULL = 0,
  NKTDB_TYPE_INTEGER = 1,
  NKTDB_TYPE_FLOAT = 2,
  NKTDB_TYPE_TEXT = 3,
  NKTDB_TYPE_BINARY = 4
};

typedef struct NktDbColInfo {
  char name[64]; /* zero-terminated, cut to 63 bytes */
  int32_t index; /* column number */
  int32_t type;  /* NKTDB_TYPE_... */
  int32_t width; /* bytes of the widest value's text form in the current result, at least 1 */
} NktDbColInfo;

/* Once per process before anything else; 0, or negative when the library cannot work. */
int32_t NktDbInit(void);
/* Once when the process ends; every connection is closed before. */
void NktDbFree(void);

/* A connection, or NULL when none could be made. database may be NULL (the default). */
NktDbConn *NktDbOpen(const char *host, int32_t port, const char *database, const char *user,
                     const char *password);
void NktDbClose(NktDbConn *conn);

/* Runs one statement; a query's rows become the current result (the cursor before the first
 * row). The result is negative when the statement could not reach the database (then the
 * connection is of no further use: NKTDB_ERR_LOST), else 0 or more (rows changed). *retCode is
 * the database's answer: 0 or more when the statement worked, negative when it was refused,
 * with its text in errText (cut to errSize - 1 bytes, always terminated; errText may be NULL). */
int32_t NktDbExec(NktDbConn *conn, const char *sql, int32_t *retCode, char *errText,
                  int32_t errSize);

/* Rows and columns of the current result (0 without one), or negative. */
int32_t NktDbRows(NktDbConn *conn);
int32_t NktDbCols(NktDbConn *conn);

/* Fills info; the column's number, or NKTDB_ERR_NO_COLUMN. Names are matched without regard to
 * ASCII case. */
int32_t NktDbGetColInfoByIndex(NktDbConn *conn, int32_t col, NktDbColInfo *info);
int32_t NktDbGetColInfoByName(NktDbConn *conn, const char *name, NktDbColInfo *info);

/* Moves the cursor to the next row, or to row (from 1); 0 or NKTDB_ERR_NO_ROW. */
int32_t NktDbNext(NktDbConn *conn);
int32_t NktDbGotoRec(NktDbConn *conn, int32_t row);

/* The text of a value in the cursor's row: the whole value's length in bytes (NULL reads as
 * ""), with at most size - 1 bytes and a terminating zero written to out; a caller that gets a
 * length of size or more asks again with a larger buffer. Negative when there is no such column
 * or no current row. */
int32_t NktDbGetValByIndex(NktDbConn *conn, int32_t col, char *out, int32_t size);
int32_t NktDbGetValByName(NktDbConn *conn, const char *name, char *out, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZADIZ_NKTDBAPI_H */
