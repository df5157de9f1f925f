#pragma once
// The script debugger: one tab per debugged line (TagPage) in the main window's right-hand
// panel, managed by TagCtrlPages, and the variable, call-stack and related-variables windows.
//
// The line's program owns the pause, step and breakpoint state; the pages read and set it. The
// lines' run threads report statements through the runtime's debug sink: the reports are
// coalesced and applied on the window thread, which alone touches the widgets. A page reaches
// its program only through the line manager's per-line lock and only while the line still runs
// that program, so a program rebuilt under a page is never touched.
#include <QDialog>
#include <QString>
#include <QStyledItemDelegate>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/TelDrive.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TForm1;
class TagCtrlPages;
class TagTelBasic;

// Tree node icons (ImageList1): statement, current, breakpoint, current with breakpoint, and the
// current icons drawn while the page's flag is set.
enum TagNodeIcon : int {
  kIconStatement = 0,
  kIconCurrent = 1,
  kIconBreak = 2,
  kIconCurrentBreak = 3,
  kIconFlagged = 4,
  kIconFlaggedBreak = 5,
};
QIcon DebugNodeIcon(int index);

class TagPage {
public:
  TagPage(TagCtrlPages &owner, QTabWidget *pageControl, int line, TagTelBasic *program);
  // Clears the program's breakpoints and pause (the line runs on), then the controls go.
  ~TagPage();
  TagPage(const TagPage &) = delete;
  TagPage &operator=(const TagPage &) = delete;

  int Line() const { return line_; }
  TagTelBasic *Program() const { return program_; }
  QWidget *Sheet() const { return sheet_; }
  QTreeWidget *MainTree() const { return mainTree_; }
  QTreeWidget *FuncTree() const { return funcTree_; }
  QTableWidget *MainVars() const { return mainVars_; }
  QTableWidget *FuncVars() const { return funcVars_; }
  int MainHighlighted() const { return mainHi_; }
  int FuncHighlighted() const { return funcHi_; }

  // Runs fn with the program while the line still runs it (under the line's lock); false when
  // the program is gone (the page then says so in its tab).
  bool WithProgram(const std::function<void(TagTelBasic &)> &fn);

  void HighlightMain(int index);
  // func: the executing script function (compared, never followed, before the lock is held).
  void HighlightFunction(TagTelBasic *func, int index);
  // The selected node of the tree; false when no statement node is selected.
  bool ToggleBreakpoint(QTreeWidget *tree);
  void RefreshVariables();
  // Node of the function tree for a function's statement; -1 when none.
  int FunctionNode(TagTelBasic &main, TagTelBasic *func, int index) const;
  // The same with the program in hand (inside WithProgram).
  void HighlightFunctionIn(TagTelBasic &main, TagTelBasic *func, int index);
  void RefreshVariablesIn(TagTelBasic &main);
  bool IsGone() const { return gone_; }
  QTreeWidget *LastTree() const { return lastTree_; }

private:
  void FillMainTree(TagTelBasic &p);
  void FillFuncTree(TagTelBasic &p);
  void SetNodeLook(QTreeWidget *tree, int node, bool current);
  void HighlightNode(QTreeWidget *tree, int &highlighted, int node);
  void NodePressed(QTreeWidget *tree, QTreeWidgetItem *item, const QPoint &pos);
  void NodeDoubleClicked(QTreeWidget *tree, QTreeWidgetItem *item);
  void VarDoubleClicked(QTableWidget *grid, int row);
  // Statement behind a node: function (null for the main flow) and index; false for a header.
  bool NodeStatement(QTreeWidget *tree, int node, TagTelBasic &main, TagTelBasic *&func,
                     int &index) const;

  TagCtrlPages &owner_;
  QTabWidget *pc_;
  QWidget *sheet_ = nullptr;
  QTreeWidget *mainTree_ = nullptr;
  QTreeWidget *funcTree_ = nullptr;
  QTableWidget *mainVars_ = nullptr;
  QTableWidget *funcVars_ = nullptr;
  QLabel *funcLabel_ = nullptr;
  TagTelBasic *program_;
  int line_;
  int mainHi_ = -1;
  int funcHi_ = -1;
  int flag_ = 0;
  bool gone_ = false;
  QTreeWidget *lastTree_ = nullptr;
  std::vector<QTreeWidgetItem *> mainNodes_, funcNodes_;
  // Per function-tree node: function index and statement index (-1 for a function's header).
  std::vector<std::pair<int, int>> funcNodeMap_;
  std::vector<int> funcFirstNode_;  // per function: node of its first statement
  friend class TagCtrlPages;
};

class TCallStackForm;

// One row of a variable grid: parameters ("0p", note "参数"), constants ("0c"), then variables
// numbered from 0 without the compiler's "__" temporaries.
struct TagVarRow {
  QString no, name, value, note;
  int order;
};
// Read while the line stands still (paused, or inside WithProgram on a stopped line).
std::vector<TagVarRow> VariableRows(const TagTelBasic &program);
// Fills a 4-column grid (No., Name, Value, Note); sortColumn 0 by number, 1 by name, -1 as read.
void ShowVariableRows(QTableWidget *grid, std::vector<TagVarRow> rows, int sortColumn = -1,
                      bool descending = false);

class TagCtrlPages : public TagDebugSink {
public:
  TagCtrlPages(TForm1 &form, QTabWidget *pageControl);
  ~TagCtrlPages() override;
  TagCtrlPages(const TagCtrlPages &) = delete;
  TagCtrlPages &operator=(const TagCtrlPages &) = delete;

  // ---- operations ----
  void OpenPage(int line, TagTelBasic *program);
  // -1 when no page exists, else 0.
  int ClosePage();
  void CloseAll();
  bool HasPage(int line) const;
  int PageCount() const { return static_cast<int>(pages_.size()); }
  TagPage *Current() const { return current_; }
  TagPage *PageOf(int line) const;
  void SetAutoFollow(bool on) { autoFollow_.store(on); }
  bool AutoFollow() const { return autoFollow_.load(); }
  void TabChanged();

  // ---- commands (F8, F9, F5, F4, F6) ----
  void Step();
  void Run();
  void RefreshVariables();
  void ShowCallStack();
  void ToggleBreakpoint();
  TCallStackForm *CallStackForm() const { return callStack_.get(); }
  // Whether a page could be opened for a line (Open page's rules); program set when it can.
  bool CanOpen(int line, TagTelBasic **program) const;

  // ---- the run threads' reports (TagDebugSink) ----
  void FollowMain(int line, int index) override;
  void FollowFunction(int line, TagTelBasic *func, int index) override;
  void RefreshVariables(int line, TagTelBasic *program) override;

  TForm1 &Form() const { return form_; }
  QObject *Receiver() const { return receiver_; }

private:
  // Window thread: applies what the run threads reported since the last call.
  void ApplyReports();
  void Post();
  // Runs action on the current page's program once the line stands still: at once when it is
  // paused, else at its next statement (a momentary pause, so that nothing reads the line's
  // values while it writes them).
public:
  void WhenStopped(TagPage *page, std::function<void(TagPage &, TagTelBasic &)> action);

private:
  void PublishPages();

  TForm1 &form_;
  QTabWidget *pc_;
  QObject *receiver_;
  std::vector<std::unique_ptr<TagPage>> pages_;
  TagPage *current_ = nullptr;
  std::unique_ptr<TCallStackForm> callStack_;
  std::atomic<bool> autoFollow_{false};
  std::atomic<int> busy_{0};
  std::atomic<int> currentLine_{-1};
  std::atomic<bool> posted_{false};

  std::mutex reportLock_;  // guards the fields below (run threads and the window thread)
  std::set<int> pageLines_;
  int followMain_ = -1;
  TagTelBasic *followFunc_ = nullptr;
  int followFuncIndex_ = -1;
  bool followFuncSet_ = false;
  std::set<int> stoppedLines_;  // lines that stopped in the debugger since the last apply

  // Actions waiting for a line to stand still, with whether the window paused it for them.
  struct Waiting {
    int line;
    bool pausedByUs;
    std::function<void(TagPage &, TagTelBasic &)> action;
  };
  std::vector<Waiting> waiting_;
};

// One variable: name, note, type and value, with a button that asks again.
class TVarViewForm : public QDialog {
public:
  // func: the script function whose variable is asked for, null for the main flow.
  TVarViewForm(QWidget *parent, const QString &caption, TagCtrlPages &pages, int line,
               TagTelBasic *func, const QString &name);
  void Query();

private:
  TagCtrlPages &pages_;
  int line_;
  TagTelBasic *func_;
  QLineEdit *varName_;
  QLabel *varNote_;
  QLabel *varType_;
  QPlainTextEdit *varValue_;
};

// The call stack of the executing script function, and a function's variables.
class TCallStackForm : public QDialog {
public:
  explicit TCallStackForm(QWidget *parent);
  // Fills the tree from the executing function of main (at most 31 functions).
  void Fill(TagPage &page, TagTelBasic &main);
  void ShowFunction(int node);
  void SortBy(int column);
  QTreeWidget *CallTree() const { return callTree_; }
  QTableWidget *Grid() const { return grid_; }
  QLabel *SubFuncLab() const { return subFuncLab_; }
  void Forget() { page_ = nullptr; }

private:
  void FillGrid();
  struct Frame {
    QString name;
    TagTelBasic *func;  // compared only, inside the page's WithProgram
    std::vector<TagVarRow> rows;
  };
  std::vector<Frame> frames_;
  QTreeWidget *callTree_;
  QLabel *subFuncLab_;
  QTableWidget *grid_;
  TagPage *page_ = nullptr;
  int shown_ = -1;
  int sortColumn_ = -1;
  bool descending_[2] = {true, true};
};
