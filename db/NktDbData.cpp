// The Nkt database library (kind 7), loaded at run time from libNktDbApi.so: the platform runs
// without it, and this kind then opens nothing. Its interface is include/zadiz/nktdbapi.h.
#include "zadiz/nktdbapi.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "db/SqlBackEnds.h"
#include "db/SqlLog.h"
#include "log/Log.h"

namespace zadiz::db {

namespace {

// Port used when a1 carries none.
constexpr int32_t kDefaultPort = 2013;
// Size of the first buffer for a value read; a longer value is read a second time.
constexpr int32_t kValueBuffer = 4096;

// Entry points of the library, filled in by Api into one static instance.
struct TagNktApi {
  void *lib = nullptr;
  decltype(&NktDbInit) init = nullptr;
  decltype(&NktDbFree) free = nullptr;
  decltype(&NktDbOpen) open = nullptr;
  decltype(&NktDbClose) close = nullptr;
  decltype(&NktDbExec) exec = nullptr;
  decltype(&NktDbRows) rows = nullptr;
  decltype(&NktDbCols) cols = nullptr;
  decltype(&NktDbGetColInfoByIndex) colInfoByIndex = nullptr;
  decltype(&NktDbGetColInfoByName) colInfoByName = nullptr;
  decltype(&NktDbNext) next = nullptr;
  decltype(&NktDbGotoRec) gotoRec = nullptr;
  decltype(&NktDbGetValByName) valByName = nullptr;
  decltype(&NktDbGetValByIndex) valByIndex = nullptr;

  // Only the instance that holds lib calls NktDbFree, at static destruction. Api clears lib on its
  // local copy for this reason.
  ~TagNktApi() {
    if (lib) free();
  }
};

// Api tries only the first name of this list.
std::vector<std::string> Libraries() {
  return ClientLibraries("ZADIZ_NKTDB_LIBRARY", {"libNktDbApi.so"});
}

void Release(void *lib) {
  WriteRawLog("FreeLibrary(nktDbHd)...");
  dlclose(lib);
  WriteRawLog("FreeLibrary(nktDbHd).");
}

// Loaded once, on the first open; nullptr when the library is missing or unusable.
const TagNktApi *Api() {
  static TagNktApi api;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string name = Libraries().front();
    void *lib = LoadClientLibrary(name);
    if (!lib) return;
    TagNktApi found;
    FindSym(lib, found.init, "NktDbInit");
    if (!found.init) {
      WriteRawLog("GetProcAddress('NktDbInit') : NULL.");
      Release(lib);
      return;
    }
    FindSym(lib, found.free, "NktDbFree");
    FindSym(lib, found.open, "NktDbOpen");
    FindSym(lib, found.close, "NktDbClose");
    FindSym(lib, found.exec, "NktDbExec");
    FindSym(lib, found.rows, "NktDbRows");
    FindSym(lib, found.cols, "NktDbCols");
    FindSym(lib, found.colInfoByIndex, "NktDbGetColInfoByIndex");
    FindSym(lib, found.colInfoByName, "NktDbGetColInfoByName");
    FindSym(lib, found.next, "NktDbNext");
    FindSym(lib, found.gotoRec, "NktDbGotoRec");
    FindSym(lib, found.valByName, "NktDbGetValByName");
    FindSym(lib, found.valByIndex, "NktDbGetValByIndex");
    if (!found.free || !found.open || !found.close || !found.exec || !found.rows || !found.cols ||
        !found.colInfoByIndex || !found.colInfoByName || !found.next || !found.gotoRec ||
        !found.valByName || !found.valByIndex) {
      WriteRawLog("GetProcAddress('NktDb...') : NULL.");
      Release(lib);
      return;
    }
    // The library must also initialize; a negative result unloads it.
    if (found.init() < 0) {
      WriteRawLog("_NktDbInit() : Error!");
      Release(lib);
      return;
    }
    RawLogF("LoadLibrary('%s') : 0, OK.", name.c_str());
    found.lib = lib;
    // Copies into the static, then clears lib on the local copy so that its destructor at the end
    // of the lambda does not free the library api now holds.
    api = found;
    found.lib = nullptr;
  });
  return api.lib ? &api : nullptr;
}

// Results stay in the library: each read moves the library's cursor to the row and asks for the
// value, so every read needs a live connection.
class TagNktDbData : public TagDataSet {
public:
  TagNktDbData(const std::string &host, int32_t port, const TagDbOpenArgs &a)
      : api_(Api()), host_(host), port_(port), user_(a.a2), password_(a.a3) {
    log_.StartNamed(a.a4);
    if (!api_)
      MarkLibraryMissing(*this, log_, Libraries().front());
    else
      status = Connect();
  }
  ~TagNktDbData() override { Close(); }

  // Any failure from the library, not only a lost connection, leads to one reconnection and one
  // more run. Returns r when both r and the code are non-negative, otherwise r if it is negative,
  // otherwise the code.
  int Exec(const std::string &sql) override {
    lastError.clear();
    // Connects lazily; status changes only when a connection is attempted, and -1 is returned when
    // there is no library.
    if (!conn_ && (!api_ || (status = Connect()) < 0)) return -1;
    if (debug == 1) log_.Write(sql);
    int32_t code = 0;
    int32_t r = Run(sql, &code);
    if (r < 0) {
      log_.Write("Reconnecting...");
      Close();
      status = Connect();
      log_.WriteF("Open() is %d.", status);
      if (conn_) r = Run(sql, &code);
    }
    if (r >= 0 && code >= 0) return r;
    if (debug != 2) log_.WriteF("NktDbExec[%s]: ret=%d, retCode=%d", sql.c_str(), r, code);
    log_.WriteFailure(debug, sql, lastError);
    return r < 0 ? r : code;
  }
  int Rows() override { return conn_ ? api_->rows(conn_) : 0; }
  int Cols() override { return conn_ ? api_->cols(conn_) : 0; }
  // Returns 0 with the name filled in, the library's negative code, or NKTDB_ERR_ARG without a
  // connection.
  int FieldName(int col, std::string &out) override {
    out.clear();
    NktDbColInfo info{};
    if (!conn_) return NKTDB_ERR_ARG;
    int r = api_->colInfoByIndex(conn_, col, &info);
    if (r >= 0) out = info.name;
    return r < 0 ? r : 0;
  }
  // The library's result is returned as is.
  int FieldIndex(const std::string &name) override {
    NktDbColInfo info{};
    return conn_ ? api_->colInfoByName(conn_, name.c_str(), &info) : NKTDB_ERR_ARG;
  }
  int GetFieldByName(std::string &out, const std::string &name, int row) override {
    return Read(out, row, [&](char *buf, int32_t size) {
      return api_->valByName(conn_, name.c_str(), buf, size);
    });
  }
  int GetFieldByIndex(std::string &out, int col, int row) override {
    return Read(out, row,
                [&](char *buf, int32_t size) { return api_->valByIndex(conn_, col, buf, size); });
  }
  // 0 when the column's info cannot be read.
  int DeclaredWidth(int col) override {
    NktDbColInfo info{};
    return conn_ && api_->colInfoByIndex(conn_, col, &info) >= 0 ? info.width : 0;
  }
  void Close() override {
    if (conn_) api_->close(conn_);
    conn_ = nullptr;
  }

private:
  int Connect() {
    conn_ = api_->open(host_.c_str(), port_, nullptr, user_.c_str(), password_.c_str());
    if (conn_) return 0;
    lastError = "Open:Connect Err";
    log_.WriteF("Failed to connect to database: Error: %s:%d\n", host_.c_str(), port_);
    return -1;
  }
  // err is zeroed so that an empty message can be told apart. The code is reset so that a stale
  // value never counts as a failure.
  int32_t Run(const std::string &sql, int32_t *code) {
    char err[1024] = {0};
    *code = 0;
    int32_t r = api_->exec(conn_, sql.c_str(), code, err, sizeof err);
    if (r < 0 || *code < 0) lastError = err[0] ? err : "NktDbExec failed";
    return r;
  }
  // Moves to the row, then reads a value with read(buffer, size), asking again with the whole
  // length when the first buffer was too small.
  template <class ReadFn>
  int Read(std::string &out, int row, ReadFn read) {
    out.clear();
    if (!conn_) return NKTDB_ERR_ARG;
    // -2 when the row cannot be reached.
    if (api_->gotoRec(conn_, row) < 0) return -2;
    std::vector<char> buf(kValueBuffer);
    int32_t n = read(buf.data(), kValueBuffer);
    // n is the value's length, so 4096 or more means it did not fit. The buffer grows to n+1,
    // leaving room for a terminator, and the value is read again: a 5000-byte value is read into
    // 5001 bytes.
    if (n >= kValueBuffer) {
      buf.resize(static_cast<size_t>(n) + 1);
      n = read(buf.data(), n + 1);
    }
    if (n < 0) return n;
    // The copy is capped at the buffer size minus one in case the second read reports more than
    // the first.
    out.assign(buf.data(), std::min<size_t>(static_cast<size_t>(n), buf.size() - 1));
    // Returns the value's length, not 0.
    return n;
  }

  const TagNktApi *api_;
  NktDbConn *conn_ = nullptr;
  std::string host_;
  int32_t port_;
  std::string user_, password_;
  TagSqlLog log_;
};

}  // namespace

// Splits at the first colon. "db:2100" gives port 2100, and "db" gives kDefaultPort. A port that
// is not a number gives 0.
std::unique_ptr<TagDataSet> OpenNktDbData(const TagDbOpenArgs &a) {
  // "host" or "host:port".
  const size_t colon = a.a1.find(':');
  if (colon == std::string::npos) return std::make_unique<TagNktDbData>(a.a1, kDefaultPort, a);
  return std::make_unique<TagNktDbData>(
      a.a1.substr(0, colon),
      static_cast<int32_t>(std::strtol(a.a1.c_str() + colon + 1, nullptr, 10)), a);
}

}  // namespace zadiz::db
