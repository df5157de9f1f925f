// Line 2: a visit book kept in an embedded database file (visits.db in the run folder, made on
// first use; nothing to install or start). Every run adds a row and reads the table back.
h = 0
r = DbOpen(8, "visits.db", "", "", "", h)
if (r < 0)
{
  e = ""
  GetSysInfoVal("DbErrInfo", e)
  Print("visits.db cannot be opened: ")
  Print(e)
  Print("\r\n")
  Sleep(60)
}
DbExec(h, "create table if not exists visits (id integer primary key, line integer, at text)")
stamp = ""
GetDateStr("%Y-%m-%d %H:%M:%S", NULL, 0, stamp)
// Values travel bound to the ? placeholders, never pasted into the statement's text: the same
// call serves a caller id or keys the caller typed.
visit = 0
visit[0] = _lineNo;
visit[1] = stamp;
DbExecP(h, "insert into visits (line, at) values (?, ?)", visit)

DbExec(h, "select count(*) as n, min(at) as since from visits")
count = ""
since = ""
DbGetField(h, "n", 1, count)
DbGetField(h, "since", 1, since)
Print("Visits: ")
Print(count)
Print(" since ")
Print(since)
Print("\r\n")

// The last three visits, newest first, as a dictionary keyed by id.
last = 0
n = DbExecMapP(h, "select id, at from visits order by id desc limit ?", 3, last, 1, "id")
for (id in last)
{
  row = last[id];
  Print("  #")
  Print(id)
  Print(" at ")
  Print(row["at"])
  Print("\r\n")
}
DbClose(h)
// Wait a while (until the platform quits), then start again from the top.
Sleep(30)
