#pragma once
// The language's vocabulary: every control word and builtin with its statement kind, family and
// exact argument count. A keyword is identified everywhere by its row index.
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

// One row. Layout kept fixed-width: name zero-padded to 28 bytes, kind in one byte.
struct TagKeywordRow {
  char name[28];
  char kind;         // statement kind character: 'g' for most builtins
  int32_t category;  // builtin family (see KeywordCategory); no behaviour depends on it
  int32_t argCount;  // exact number of call arguments; -1 when no parenthesised list
  int32_t nameLen;   // filled when the table is built
  int16_t index;     // filled when the table is built

  std::string_view Name() const { return std::string_view(name, static_cast<size_t>(nameLen)); }
};

enum KeywordCategory : int32_t {
  KWC_ENGINE = 0,
  KWC_LINE_SETTINGS = 1,
  KWC_STRINGS = 2,
  KWC_DATABASE = 3,
  KWC_VOICE_CALL = 4,
  KWC_NETWORK = 5,
  KWC_PC_CONSOLE = 6,
  KWC_FILES_SYSTEM = 7,
  KWC_MESSAGES_ACD = 8,
  KWC_SHARED_MEM = 9,
};

// Row indexes the engine itself refers to. Library builtins start at KW_FIRST_BUILTIN; families
// find their rows by name (TagKeyword::IndexOf("Play(")).
enum KeywordId : int {
  KW_ELSE_IF = 0,       // "else if("
  KW_IF = 1,            // "if("
  KW_ELSE = 2,          // "else"
  KW_LBRACE = 3,        // "{"
  KW_RBRACE = 4,        // "}"
  KW_WHILE = 5,         // "while("
  KW_SWITCH = 6,        // "switch("
  KW_CASE = 7,          // "case("
  KW_DEFAULT = 8,       // "default("
  KW_BREAK = 9,         // "break;"
  KW_CONTINUE = 10,     // "continue;"
  KW_CLOSE = 11,        // "Close("
  KW_FUNCTION = 12,     // "function"
  KW_RETURN = 13,       // "return("
  KW_INCLUDE = 14,      // "#include"
  KW_FOR = 15,          // "for("
  KW_CONST = 16,        // "const"
  KW_IS_SYS_QUIT = 17,  // "IsSysQuit("
  KW_EXIT = 18,         // "Exit("
  KW_ON_DISCONN = 19,   // "OnDisconn("
  KW_ON_SYS_QUIT = 20,  // "OnSysQuit("
  KW_ASSERT = 21,       // "Assert("
  KW_START_TIMER = 22,  // "StartTimer("
  KW_STOP_TIMER = 23,   // "StopTimer("

  KW_FIRST_BUILTIN = 24,
  // Library rows the compiler treats specially.
  KW_EVAL = 45,               // "Eval("
  KW_DLL_FUNCTION = 217,      // "DllFunction("
  KW_RUN_ZSS = 220,           // "RunZss("
  KW_SET_RUN_ZSS_ENVT = 221,  // "SetRunZssEnvt("
  KW_RUN_LINE = 222,          // "RunLine("

  KW_COUNT = 284,
};

// The table object: built once (on first use, thread-safe), read-only afterwards.
class TagKeyword {
public:
  static const TagKeyword &Instance();

  int Count() const { return count_; }
  // Row by index; index must be in [0, Count()).
  const TagKeywordRow &Row(int index) const { return rows_[index]; }
  // Row whose name equals `name` exactly (case-sensitive), or nullptr / -1.
  const TagKeywordRow *Find(std::string_view name) const;
  int IndexOf(std::string_view name) const;

private:
  TagKeyword();
  std::vector<TagKeywordRow> rows_;
  int count_ = 0;
  std::unordered_map<std::string_view, int> map_;  // views into rows_ names
};

// The keyword row a statement begins with, or nullptr. `text` is the statement (no comment);
// scanning also stops at CR or LF. On success *offset (when given) is the position just after
// the recognised keyword text; for "#include" it points at the opening '"' or '<'.
// "else if(", "else if (", "if (", "break ;", "Play (" are recognised; names are case-sensitive.
const TagKeywordRow *RecognizeKeyword(std::string_view text, int *offset);

// Library builtin (rows >= KW_FIRST_BUILTIN) whose name equals `nameWithParen` ("Play("), or
// nullptr. Used by the function-name check of the compiler.
const TagKeywordRow *FindBuiltin(std::string_view nameWithParen);
