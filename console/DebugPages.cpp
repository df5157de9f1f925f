/*
 * Builds the debugger pages of the console. Each TagPage shows one line's program as a tree of
 * main statements and a tree of user-function statements, each with a variable grid. TagCtrlPages
 * owns the pages, sends menu commands to the current one and takes reports from run threads. It
 * stores those reports under reportLock_ and applies them on the GUI thread through one queued
 * ApplyReports call. Pages reach their program through TagPage::WithProgram, which runs code only
 * while the line still holds the same program. WhenStopped acts on a paused program at once, or
 * pauses it and keeps the action in waiting_ until a stop report for that line arrives.
 */
#include "console/DebugPages.h"

#include <QApplication>
#include <QCursor>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "console/MainWindow.h"
#include "engine/TagTelBasic.h"

namespace {

// Converts with the string's explicit size, so embedded zero bytes are kept.
QString U8(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

constexpr int kFlagsRole = Qt::UserRole;     // bit 0 current statement, bit 1 breakpoint
constexpr int kNodeRole = Qt::UserRole + 1;  // node number
// Upper bound on the frames Fill collects, so a caller chain that loops through several functions
// still ends.
constexpr int kMaxCallStack = 31;

// Lets a plain function watch a widget's events (the pages are not QObjects).
class TagEventHook : public QObject {
public:
  // Parented to the watched object, so the hook is deleted with it; returning true from fn would
  // swallow the event.
  TagEventHook(QObject *target, std::function<bool(QEvent *)> fn)
      : QObject(target), fn_(std::move(fn)) {
    target->installEventFilter(this);
  }
  bool eventFilter(QObject *, QEvent *e) override { return fn_(e); }

private:
  std::function<bool(QEvent *)> fn_;
};

// Statement nodes: blue for the current statement, red for a breakpoint; on a selected node
// yellow, fuchsia and white.
class TagTreeDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

protected:
  // A current statement wins over a breakpoint, so flags 3 paint blue (yellow when selected); the
  // selection background is always navy so these colours stay readable.
  void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const int flags = index.data(kFlagsRole).toInt();
    const QColor normal = (flags & 1)   ? QColor(Qt::blue)
                          : (flags & 2) ? QColor(Qt::red)
                                        : option->palette.color(QPalette::Text);
    const QColor selected = (flags & 1)   ? QColor(Qt::yellow)
                            : (flags & 2) ? QColor(Qt::magenta)
                                          : QColor(Qt::white);
    option->palette.setColor(QPalette::Text, normal);
    option->palette.setColor(QPalette::HighlightedText, selected);
    option->palette.setColor(QPalette::Highlight, QColor(0, 0, 128));
  }
};

QTreeWidget *NewTree(QWidget *parent) {
  auto *t = new QTreeWidget(parent);
  t->setHeaderHidden(true);
  t->setColumnCount(1);
  // The 12-pixel icon size matches the pixmaps painted by DebugNodeIcon.
  t->setItemDelegate(new TagTreeDelegate(t));
  t->setIconSize(QSize(12, 12));
  t->setIndentation(14);
  t->setUniformRowHeights(true);
  // Double-click is kept for the related-variables box, so it must not also expand or collapse
  // nodes.
  t->setExpandsOnDoubleClick(false);
  return t;
}

// Read-only grid with whole-row selection; the number and note columns get half the default width,
// and the note column stretches.
QTableWidget *NewVarGrid(QWidget *parent) {
  auto *g = new QTableWidget(0, 4, parent);
  g->setHorizontalHeaderLabels({"No.", "Name", "Value", "Note"});
  g->verticalHeader()->hide();
  g->verticalHeader()->setDefaultSectionSize(18);
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  g->setSelectionBehavior(QAbstractItemView::SelectRows);
  const int w = g->horizontalHeader()->defaultSectionSize();
  g->setColumnWidth(0, w / 2);
  g->setColumnWidth(1, w);
  g->setColumnWidth(2, w);
  g->setColumnWidth(3, w / 2);
  g->horizontalHeader()->setStretchLastSection(true);
  return g;
}

// Picks an icon index from the node flags; pageFlag matters only for the current statement. E.g.
// flags 3 with pageFlag 0 give kIconCurrentBreak, while flags 2 give kIconBreak whatever pageFlag
// is.
int IconOf(int flags, int pageFlag) {
  const bool current = flags & 1, bp = flags & 2;
  if (current && pageFlag) return bp ? kIconFlaggedBreak : kIconFlagged;
  if (current) return bp ? kIconCurrentBreak : kIconCurrent;
  return bp ? kIconBreak : kIconStatement;
}

// Lines of a listing, each with its depth (leading tabs) and text.
std::vector<std::pair<int, QString>> SplitListing(const std::string &listing) {
  // Only leading tabs count as depth: "a\n\tb" gives (0,"a") and (1,"b"). A final newline adds no
  // empty line because the loop stops when start reaches the size.
  std::vector<std::pair<int, QString>> out;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    size_t tabs = start;
    while (tabs < end && listing[tabs] == '\t') ++tabs;
    out.emplace_back(int(tabs - start), U8(listing.substr(tabs, end - tabs)));
    start = end + 1;
  }
  return out;
}

// Adds nodes nested by depth under root (or at the top of the tree when root is null).
void AddNested(QTreeWidget *tree, QTreeWidgetItem *root, const std::pair<int, QString> &line,
               std::vector<QTreeWidgetItem *> &parents, std::vector<QTreeWidgetItem *> &nodes) {
  const int depth = line.first;
  // Resizing to depth+1 drops any remembered item deeper than this line, so a later deeper line
  // cannot attach to a child of an earlier sibling. E.g. depths 0,1,0,2 put the last line under
  // the second 0, not under the 1.
  parents.resize(size_t(depth) + 1, nullptr);
  QTreeWidgetItem *parent = root;
  for (int d = depth - 1; d >= 0; --d)
    if (parents[size_t(d)]) {
      parent = parents[size_t(d)];
      break;
    }
  auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
  item->setText(0, line.second);
  // The node number is the item's index in nodes, that is, the order in which lines were added;
  // later code maps it back to a statement.
  item->setData(0, kNodeRole, int(nodes.size()));
  item->setData(0, kFlagsRole, 0);
  item->setIcon(0, DebugNodeIcon(kIconStatement));
  parents[size_t(depth)] = item;
  nodes.push_back(item);
}

}  // namespace

QIcon DebugNodeIcon(int index) {
  // The six icons are painted once, on the first call (detected by a null first icon), and are
  // reused afterwards; an out-of-range index falls back to icon 0.
  static QIcon icons[6];
  if (icons[0].isNull()) {
    for (int i = 0; i < 6; ++i) {
      QPixmap pm(12, 12);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      // Breakpoint variants get a red disc, other non-current ones a small grey dot; current
      // variants get an arrow, orange from kIconFlagged on and green otherwise.
      const bool bp = i == kIconBreak || i == kIconCurrentBreak || i == kIconFlaggedBreak;
      const bool cur = i == kIconCurrent || i == kIconCurrentBreak || i >= kIconFlagged;
      if (bp) {
        p.setBrush(QColor(200, 20, 20));
        p.setPen(Qt::NoPen);
        p.drawEllipse(1, 1, 10, 10);
      } else if (!cur) {
        p.setBrush(QColor(160, 160, 160));
        p.setPen(Qt::NoPen);
        p.drawEllipse(4, 4, 4, 4);
      }
      if (cur) {
        QPolygon arrow({QPoint(2, 2), QPoint(10, 6), QPoint(2, 10)});
        p.setBrush(i >= kIconFlagged ? QColor(240, 160, 0) : QColor(20, 160, 20));
        p.setPen(QPen(Qt::white, 1));
        p.drawPolygon(arrow);
      }
      icons[i] = QIcon(pm);
    }
  }
  return icons[index >= 0 && index < 6 ? index : 0];
}

// Numbers each category separately, with a "p" suffix for parameters, "c" for constants and a
// plain number for variables, while order runs across all three. E.g. 2 parameters, 1 constant and
// 3 variables give 0p,1p,0c,0,1,2 with order 0 to 5.
std::vector<TagVarRow> VariableRows(const TagTelBasic &program) {
  std::vector<TagVarRow> rows;
  int order = 0, i = 0;
  for (const TagVarView &v : program.ParamView())
    rows.push_back({QString("%1p").arg(i++), U8(v.name), U8(v.text),
                    TForm1::Tr(QT_TRANSLATE_NOOP("Console", "Parameter")), order++});
  i = 0;
  for (const TagVarView &v : program.ConstView())
    rows.push_back({QString("%1c").arg(i++), U8(v.name), U8(v.text), "", order++});
  i = 0;
  for (const TagVarView &v : program.VariableView()) {
    // Variables whose names start with "__" are hidden and use up no number.
    if (v.name.rfind("__", 0) == 0) continue;
    rows.push_back({QString::number(i++), U8(v.name), U8(v.text), U8(v.typeName), order++});
  }
  return rows;
}

// Sorts its own copy of rows. Column 0 sorts by order, not by the text of "No.", so the listing
// sequence comes back. Any other column keeps the given order.
void ShowVariableRows(QTableWidget *grid, std::vector<TagVarRow> rows, int sortColumn,
                      bool descending) {
  if (sortColumn == 0)
    std::stable_sort(rows.begin(), rows.end(),
                     [descending](const TagVarRow &a, const TagVarRow &b) {
                       return descending ? a.order > b.order : a.order < b.order;
                     });
  else if (sortColumn == 1)
    std::stable_sort(rows.begin(), rows.end(),
                     [descending](const TagVarRow &a, const TagVarRow &b) {
                       return descending ? a.name > b.name : a.name < b.name;
                     });
  // Existing cell items are reused; setRowCount drops rows beyond the new count.
  grid->setRowCount(int(rows.size()));
  for (int r = 0; r < int(rows.size()); ++r) {
    const TagVarRow &v = rows[size_t(r)];
    const QString cells[4] = {v.no, v.name, v.value.isNull() ? QString("NULL") : v.value, v.note};
    for (int c = 0; c < 4; ++c) {
      QTableWidgetItem *item = grid->item(r, c);
      if (!item) grid->setItem(r, c, item = new QTableWidgetItem);
      item->setText(cells[c]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TagPage

TagPage::TagPage(TagCtrlPages &owner, QTabWidget *pageControl, int line, TagTelBasic *program)
    : owner_(owner), pc_(pageControl), program_(program), line_(line) {
  // The left side holds the main tree above its grid; the right side holds a label, then the
  // function tree above its grid.
  sheet_ = new QWidget;
  auto *layout = new QHBoxLayout(sheet_);
  layout->setContentsMargins(0, 0, 0, 0);
  auto *split = new QSplitter(Qt::Horizontal, sheet_);
  split->setHandleWidth(2);
  layout->addWidget(split);
  auto *left = new QSplitter(Qt::Vertical, split);
  left->setHandleWidth(2);
  mainTree_ = NewTree(left);
  mainTree_->setObjectName("MainTree");
  mainVars_ = NewVarGrid(left);
  left->setSizes({200, 100});
  auto *right = new QWidget(split);
  auto *rl = new QVBoxLayout(right);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->setSpacing(0);
  funcLabel_ = new QLabel(TForm1::Tr(QT_TRANSLATE_NOOP("Console", "User Functions")), right);
  rl->addWidget(funcLabel_);
  auto *rsplit = new QSplitter(Qt::Vertical, right);
  rsplit->setHandleWidth(2);
  funcTree_ = NewTree(rsplit);
  funcTree_->setObjectName("FuncTree");
  funcVars_ = NewVarGrid(rsplit);
  rsplit->setSizes({200, 100});
  rl->addWidget(rsplit, 1);
  split->setSizes({1, 1});
  // Starting with the main tree lets the breakpoint command work before either tree has had focus.
  lastTree_ = mainTree_;

  for (QTreeWidget *tree : {mainTree_, funcTree_}) {
    // Mouse presses arrive at the viewport, not at the tree. The hook runs before the press
    // changes the selection, which is why NodePressed only toggles on a node that was already
    // current.
    new TagEventHook(tree->viewport(), [this, tree](QEvent *e) {
      if (e->type() == QEvent::MouseButtonPress) {
        auto *m = static_cast<QMouseEvent *>(e);
        NodePressed(tree, tree->itemAt(m->position().toPoint()), m->position().toPoint());
      }
      return false;
    });
    // Focus on a tree records it as the one the breakpoint command falls back to; both hooks
    // return false so normal handling goes on.
    new TagEventHook(tree, [this, tree](QEvent *e) {
      if (e->type() == QEvent::FocusIn) lastTree_ = tree;
      return false;
    });
    QObject::connect(tree, &QTreeWidget::itemDoubleClicked, tree,
                     [this, tree](QTreeWidgetItem *item, int) { NodeDoubleClicked(tree, item); });
  }
  for (QTableWidget *grid : {mainVars_, funcVars_})
    QObject::connect(grid, &QTableWidget::cellDoubleClicked, grid,
                     [this, grid](int row, int) { VarDoubleClicked(grid, row); });

  pc_->addTab(sheet_, QString::number(line));
  pc_->setCurrentWidget(sheet_);
  // Turns on the debugger watch; main variables are shown only when InitRet reports 0, and both
  // trees are filled regardless.
  WithProgram([this](TagTelBasic &p) {
    p.SetDebuggerWatch(true);
    if (p.InitRet() == 0) ShowVariableRows(mainVars_, VariableRows(p));
    FillMainTree(p);
    FillFuncTree(p);
  });
}

TagPage::~TagPage() {
  // The line runs on at once: no breakpoint and no pause survive its page.
  WithProgram([](TagTelBasic &p) {
    p.ClearBreakpoints();
    p.SetPause(false);
    p.SetDebuggerWatch(false);
  });
  // Deleting the sheet also removes its tab from the tab widget.
  delete sheet_;
}

// Runs fn only while the drive holds exactly program_ for line_ (pointer comparison). The first
// failure marks the page gone for good, so later calls never run fn and the tab is renamed only
// once. Returns whether fn ran.
bool TagPage::WithProgram(const std::function<void(TagTelBasic &)> &fn) {
  TagTelDrive *drive = GetTelDrive();
  bool ok = false;
  if (drive && !gone_)
    drive->WithProgram(line_, [&](TagTelBasic *p) {
      if (p && p == program_) {
        fn(*p);
        ok = true;
      }
    });
  if (!ok && !gone_) {
    // The line's program was rebuilt or removed: this page shows a program that is no more.
    gone_ = true;
    const int i = pc_->indexOf(sheet_);
    if (i >= 0) pc_->setTabText(i, QString("%1 (gone)").arg(line_));
  }
  return ok;
}

void TagPage::FillMainTree(TagTelBasic &p) {
  mainTree_->clear();
  mainNodes_.clear();
  std::vector<QTreeWidgetItem *> parents;
  // Each listing line becomes one node, and NodeStatement uses the node number directly as the
  // statement index.
  for (const auto &line : SplitListing(p.MainListing()))
    AddNested(mainTree_, nullptr, line, parents, mainNodes_);
  mainTree_->expandAll();
}

void TagPage::FillFuncTree(TagTelBasic &p) {
  funcTree_->clear();
  funcNodes_.clear();
  funcNodeMap_.clear();
  funcFirstNode_.clear();
  // The function listing is read in sequence: for each function one header line, then one line per
  // statement. Reading stops early if the lines run out.
  const auto lines = SplitListing(p.FunctionListing());
  size_t at = 0;
  for (int f = 0; f < p.FunctionCount() && at < lines.size(); ++f) {
    TagTelBasic *func = p.Function(f);
    auto *header = new QTreeWidgetItem(funcTree_);
    header->setText(0, lines[at++].second);
    header->setData(0, kNodeRole, int(funcNodes_.size()));
    header->setData(0, kFlagsRole, 0);
    QFont bold = header->font(0);
    bold.setBold(true);
    header->setFont(0, bold);
    funcNodes_.push_back(header);
    // funcNodeMap_ maps every node to (function, statement), with statement -1 for a header.
    // funcFirstNode_[f] is the node just after f's header. E.g. f0 with 2 statements uses nodes 0
    // to 2, and f1's first statement is node 4.
    funcNodeMap_.push_back({f, -1});
    funcFirstNode_.push_back(int(funcNodes_.size()));
    // Nesting restarts for each function, so statements never attach under another function's
    // nodes.
    std::vector<QTreeWidgetItem *> parents;
    for (int s = 0; s < func->StatementCount() && at < lines.size(); ++s) {
      funcNodeMap_.push_back({f, s});
      AddNested(funcTree_, header, lines[at++], parents, funcNodes_);
    }
  }
  funcTree_->expandAll();
}

void TagPage::SetNodeLook(QTreeWidget *tree, int node, bool current) {
  auto &nodes = tree == mainTree_ ? mainNodes_ : funcNodes_;
  if (node < 0 || node >= int(nodes.size())) return;
  QTreeWidgetItem *item = nodes[size_t(node)];
  int flags = item->data(0, kFlagsRole).toInt();
  // Sets or clears only the current bit, keeping the breakpoint bit.
  flags = current ? (flags | 1) : (flags & ~1);
  item->setData(0, kFlagsRole, flags);
  // Headers keep their flag but get no icon, as they were never given one.
  if (tree == funcTree_ && funcNodeMap_[size_t(node)].second < 0) return;  // a header
  item->setIcon(0, DebugNodeIcon(IconOf(flags, flag_)));
}

void TagPage::HighlightNode(QTreeWidget *tree, int &highlighted, int node) {
  auto &nodes = tree == mainTree_ ? mainNodes_ : funcNodes_;
  // The previously highlighted node loses its look and selection first. A node out of range then
  // leaves nothing highlighted, with highlighted at -1.
  if (highlighted >= 0) {
    SetNodeLook(tree, highlighted, false);
    if (highlighted < int(nodes.size())) nodes[size_t(highlighted)]->setSelected(false);
    highlighted = -1;
  }
  if (node < 0 || node >= int(nodes.size())) return;
  SetNodeLook(tree, node, true);
  tree->setCurrentItem(nodes[size_t(node)]);
  tree->scrollToItem(nodes[size_t(node)]);
  highlighted = node;
}

void TagPage::HighlightMain(int index) { HighlightNode(mainTree_, mainHi_, index); }

int TagPage::FunctionNode(TagTelBasic &main, TagTelBasic *func, int index) const {
  for (int f = 0; f < main.FunctionCount() && f < int(funcFirstNode_.size()); ++f)
    if (main.Function(f) == func) return index >= 0 ? funcFirstNode_[size_t(f)] + index : -1;
  return -1;
}

void TagPage::HighlightFunctionIn(TagTelBasic &main, TagTelBasic *func, int index) {
  HighlightNode(funcTree_, funcHi_, FunctionNode(main, func, index));
  // The label is updated even when no node was found.
  if (func) funcLabel_->setText(U8(func->DefinitionText()));
}

void TagPage::HighlightFunction(TagTelBasic *func, int index) {
  WithProgram([&](TagTelBasic &p) { HighlightFunctionIn(p, func, index); });
}

void TagPage::RefreshVariablesIn(TagTelBasic &p) {
  // Nothing is refreshed unless InitRet reports 0.
  if (p.InitRet() != 0) return;
  ShowVariableRows(mainVars_, VariableRows(p));
  // The function grid and label change only while a function is current; otherwise they keep what
  // they showed.
  if (TagTelBasic *f = p.CurrentFunction()) {
    ShowVariableRows(funcVars_, VariableRows(*f));
    funcLabel_->setText(U8(f->DefinitionText()));
  }
}

void TagPage::RefreshVariables() {
  WithProgram([&](TagTelBasic &p) { RefreshVariablesIn(p); });
}

bool TagPage::NodeStatement(QTreeWidget *tree, int node, TagTelBasic &main, TagTelBasic *&func,
                            int &index) const {
  // In the main tree the node number is the statement index; in the function tree it goes through
  // funcNodeMap_.
  if (tree == mainTree_) {
    func = nullptr;
    index = node;
    return node >= 0 && node < main.StatementCount();
  }
  if (node < 0 || node >= int(funcNodeMap_.size())) return false;
  auto [f, s] = funcNodeMap_[size_t(node)];
  // Header nodes, and functions the program no longer has, give no statement.
  if (s < 0 || f >= main.FunctionCount()) return false;
  func = main.Function(f);
  index = s;
  return true;
}

bool TagPage::ToggleBreakpoint(QTreeWidget *tree) {
  QTreeWidgetItem *item = tree ? tree->currentItem() : nullptr;
  if (!item) return false;
  const int node = item->data(0, kNodeRole).toInt();
  bool done = false;
  WithProgram([&](TagTelBasic &p) {
    TagTelBasic *func = nullptr;
    int index = 0;
    if (!NodeStatement(tree, node, p, func, index)) return;
    TagTelBasic &owner = func ? *func : p;
    // The new state is the inverse of the program's own breakpoint, not of the item's flag, and
    // the flag's bit 1 is then set to match it.
    const bool on = !owner.GetBreakpoint(index);
    owner.SetBreakpoint(index, on);
    int flags = item->data(0, kFlagsRole).toInt();
    flags = on ? (flags | 2) : (flags & ~2);
    item->setData(0, kFlagsRole, flags);
    item->setIcon(0, DebugNodeIcon(IconOf(flags, flag_)));
    done = true;
  });
  tree->setCurrentItem(item);
  // False when there is no current item, the page is gone or the node is a header.
  return done;
}

void TagPage::NodePressed(QTreeWidget *tree, QTreeWidgetItem *item, const QPoint &pos) {
  lastTree_ = tree;
  if (!item || item != tree->currentItem()) return;
  // A press on the icon of the selected node toggles its breakpoint.
  const QRect r = tree->visualItemRect(item);
  // The icon zone is the icon width plus 6 pixels from the item's left edge; e.g. with left 28 and
  // a 12-pixel icon, presses at x 28 to 46 toggle.
  const int left = r.left(), right = left + tree->iconSize().width() + 6;
  if (pos.x() >= left && pos.x() <= right) ToggleBreakpoint(tree);
}

void TagPage::NodeDoubleClicked(QTreeWidget *tree, QTreeWidgetItem *item) {
  if (!item) return;
  const int node = item->data(0, kNodeRole).toInt();
  std::string text;
  bool paused = false;
  WithProgram([&](TagTelBasic &p) {
    paused = p.GetPause();
    TagTelBasic *func = nullptr;
    int index = 0;
    if (paused && NodeStatement(tree, node, p, func, index))
      (func ? *func : p).RelatedVariables(index, text);
  });
  // The box opens only while the program is paused. On a header node it opens with empty text, as
  // no statement is found.
  if (!paused) return;
  QDialog box(tree->window());
  box.setWindowTitle(TForm1::Tr(QT_TRANSLATE_NOOP("Console", "Related Variables...")));
  box.resize(184, 227);
  auto *l = new QVBoxLayout(&box);
  l->setContentsMargins(0, 0, 0, 0);
  auto *memo = new QPlainTextEdit(U8(text), &box);
  memo->setObjectName("Memo1");
  memo->setReadOnly(true);
  l->addWidget(memo);
  // Modal box placed at the mouse position.
  box.move(QCursor::pos());
  box.exec();
}

void TagPage::VarDoubleClicked(QTableWidget *grid, int row) {
  QTableWidgetItem *nameItem = grid->item(row, 1);
  if (!nameItem) return;
  TagTelBasic *func = nullptr;
  bool ok = false;
  WithProgram([&](TagTelBasic &p) {
    ok = p.InitRet() == 0;
    // The function grid needs a current function; main variables need InitRet to report 0.
    if (grid == funcVars_) func = p.CurrentFunction();
  });
  if (!ok || (grid == funcVars_ && !func)) return;
  // A null func makes the form ask the main program.
  TVarViewForm form(grid->window(), grid == mainVars_ ? "Mian Var Display" : "Function Var Display",
                    owner_, line_, func, nameItem->text());
  form.exec();
}

// ---------------------------------------------------------------------------------------------
// TagCtrlPages

TagCtrlPages::TagCtrlPages(TForm1 &form, QTabWidget *pageControl)
    : form_(form), pc_(pageControl), receiver_(new QObject) {
  // The call-stack dialog is created once and reused; SetDebugSink makes this object the target of
  // run-thread reports.
  callStack_ = std::make_unique<TCallStackForm>(&form);
  SetDebugSink(this);
}

TagCtrlPages::~TagCtrlPages() {
  SetDebugSink(nullptr);  // no run thread reports to this object any more
  CloseAll();
  delete receiver_;  // reports still queued for it go with it
}

bool TagCtrlPages::HasPage(int line) const { return PageOf(line) != nullptr; }

TagPage *TagCtrlPages::PageOf(int line) const {
  for (auto &p : pages_)
    if (p->Line() == line) return p.get();
  return nullptr;
}

// Copies the page lines under reportLock_, so report methods on run threads can test a line
// without reading pages_.
void TagCtrlPages::PublishPages() {
  std::lock_guard<std::mutex> guard(reportLock_);
  pageLines_.clear();
  for (auto &p : pages_) pageLines_.insert(p->Line());
}

// A page opens only when the drive state is 0, the line is in range, has no page yet and holds a
// program that is not protected. *program is written only once these checks pass.
bool TagCtrlPages::CanOpen(int line, TagTelBasic **program) const {
  TagTelDrive *drive = GetTelDrive();
  if (!drive || drive->state.load() != 0 || line < 0 || line >= drive->LinesCount() ||
      HasPage(line))
    return false;
  TagTelBasic *found = nullptr;
  drive->WithProgram(line, [&](TagTelBasic *p) {
    if (p && !p->IsProtected()) found = p;
  });
  if (program) *program = found;
  return found != nullptr;
}

void TagCtrlPages::OpenPage(int line, TagTelBasic *program) {
  // Opening a page turns auto-follow off.
  autoFollow_.store(false);
  pages_.push_back(std::make_unique<TagPage>(*this, pc_, line, program));
  current_ = pages_.back().get();
  currentLine_.store(line);
  PublishPages();
}

int TagCtrlPages::ClosePage() {
  current_ = nullptr;
  currentLine_.store(-1);
  if (pages_.empty()) return -1;
  QWidget *active = pc_->currentWidget();
  auto it = std::find_if(pages_.begin(), pages_.end(),
                         [active](const auto &p) { return p->Sheet() == active; });
  // Closes the page on the active tab, or the first page when the active tab is no page.
  // Destroying it clears breakpoints and the pause, and TabChanged then picks the new current
  // page.
  if (it == pages_.end()) it = pages_.begin();
  const int line = (*it)->Line();
  // Actions waiting for this line are dropped, so they never run on a page that is gone.
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                [line](const Waiting &w) { return w.line == line; }),
                 waiting_.end());
  if (callStack_) callStack_->Forget();
  pages_.erase(it);
  PublishPages();
  TabChanged();
  return 0;
}

void TagCtrlPages::CloseAll() {
  // When auto-follow was on, waits up to 80 × 150 ms = 12 s for report calls still inside
  // FollowMain, FollowFunction or RefreshVariables (counted by busy_), processing events
  // meanwhile.
  const bool was = autoFollow_.exchange(false);
  if (was)
    for (int i = 0; i < 80 && busy_.load() != 0; ++i) {
      QApplication::processEvents();
      QThread::msleep(150);
    }
  while (!pages_.empty()) {
    // ClosePage closes the active page, so each page is activated first.
    pc_->setCurrentWidget(pages_.front()->Sheet());
    ClosePage();
  }
}

void TagCtrlPages::TabChanged() {
  QWidget *active = pc_->currentWidget();
  current_ = nullptr;
  for (auto &p : pages_)
    if (p->Sheet() == active) current_ = p.get();
  // With no page on the active tab, current_ is null and currentLine_ is -1, so follow reports are
  // ignored.
  currentLine_.store(current_ ? current_->Line() : -1);
}

void TagCtrlPages::Step() {
  if (current_) current_->WithProgram([](TagTelBasic &p) { p.RequestStep(); });
}

void TagCtrlPages::Run() {
  if (current_)
    current_->WithProgram([](TagTelBasic &p) {
      // Only a paused program is released.
      if (p.GetPause()) p.SetPause(false);
    });
}

void TagCtrlPages::RefreshVariables() {
  // Immediate when the program is paused; otherwise the refresh happens at its next stop.
  WhenStopped(current_, [](TagPage &page, TagTelBasic &p) { page.RefreshVariablesIn(p); });
}

void TagCtrlPages::ShowCallStack() {
  if (!current_) return;
  // The deferred action may run after the form is deleted, so it holds a guarded pointer.
  QPointer<TCallStackForm> form(callStack_.get());
  WhenStopped(current_, [form](TagPage &page, TagTelBasic &p) {
    if (form) form->Fill(page, p);
  });
  callStack_->show();
  callStack_->raise();
}

void TagCtrlPages::ToggleBreakpoint() {
  if (!current_) return;
  QWidget *focus = QApplication::focusWidget();
  // The tree with keyboard focus wins; otherwise the last tree pressed or focused is used.
  QTreeWidget *tree = focus == current_->FuncTree()   ? current_->FuncTree()
                      : focus == current_->MainTree() ? current_->MainTree()
                                                      : current_->LastTree();
  current_->ToggleBreakpoint(tree);
}

void TagCtrlPages::WhenStopped(TagPage *page,
                               std::function<void(TagPage &, TagTelBasic &)> action) {
  if (!page) return;
  bool done = false;
  page->WithProgram([&](TagTelBasic &p) {
    if (p.GetPause()) {
      action(*page, p);
      done = true;
      return;
    }
    // Not paused: pause it at its next statement, act there, and let it go on.
    p.SetPause(true);
  });
  if (done || page->IsGone()) return;
  // pausedByUs is true, so ApplyReports releases the pause after running the action. A page that
  // went gone queues nothing.
  waiting_.push_back({page->Line(), true, std::move(action)});
}

void TagCtrlPages::Post() {
  // posted_ lets only one ApplyReports be queued at a time. ApplyReports clears it first, so
  // reports arriving while it runs queue another call.
  if (posted_.exchange(true)) return;
  QMetaObject::invokeMethod(
      receiver_, [this] { ApplyReports(); }, Qt::QueuedConnection);
}

void TagCtrlPages::FollowMain(int line, int index) {
  // Called on run threads; busy_ counts callers still inside so CloseAll can wait for them.
  busy_.fetch_add(1);
  if (autoFollow_.load(std::memory_order_relaxed) && currentLine_.load() == line) {
    {
      std::lock_guard<std::mutex> guard(reportLock_);
      // Only the newest index is kept; earlier ones are overwritten before the GUI thread applies
      // them.
      followMain_ = index;
    }
    Post();
  }
  busy_.fetch_sub(1);
}

void TagCtrlPages::FollowFunction(int line, TagTelBasic *func, int index) {
  busy_.fetch_add(1);
  if (autoFollow_.load(std::memory_order_relaxed) && currentLine_.load() == line) {
    {
      std::lock_guard<std::mutex> guard(reportLock_);
      followFunc_ = func;
      followFuncIndex_ = index;
      followFuncSet_ = true;
    }
    Post();
  }
  busy_.fetch_sub(1);
}

void TagCtrlPages::RefreshVariables(int line, TagTelBasic *) {
  busy_.fetch_add(1);
  bool watched = false;
  {
    std::lock_guard<std::mutex> guard(reportLock_);
    // A stop is recorded only for lines that have a page, as published by PublishPages.
    if (pageLines_.count(line)) {
      stoppedLines_.insert(line);
      watched = true;
    }
  }
  if (watched) Post();
  busy_.fetch_sub(1);
}

void TagCtrlPages::ApplyReports() {
  posted_.store(false);
  int followMain;
  TagTelBasic *followFunc;
  int followFuncIndex;
  bool followFuncSet;
  std::set<int> stopped;
  {
    // Takes a snapshot and resets the shared state under the lock, then works on GUI state without
    // it, so run threads are not held up.
    std::lock_guard<std::mutex> guard(reportLock_);
    followMain = followMain_;
    followFunc = followFunc_;
    followFuncIndex = followFuncIndex_;
    followFuncSet = followFuncSet_;
    followMain_ = -1;
    followFuncSet_ = false;
    stopped.swap(stoppedLines_);
  }
  // Follow highlights apply only to the current page and only while auto-follow is on.
  if (current_ && autoFollow_.load()) {
    if (followMain >= 0) current_->HighlightMain(followMain);
    if (followFuncSet) current_->HighlightFunction(followFunc, followFuncIndex);
  }
  for (int line : stopped) {
    TagPage *page = PageOf(line);
    if (!page) continue;
    std::vector<Waiting> actions;
    // Waiting actions are taken out for this line, so each runs at most once per stop.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->line == line) {
        actions.push_back(std::move(*it));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    page->WithProgram([&](TagTelBasic &p) {
      if (!p.GetPause()) {
        // Let go (F9) before this report arrived: its values are moving again. What waits for
        // them is done at the line's next statement instead.
        if (!actions.empty()) {
          for (Waiting &w : actions) waiting_.push_back(std::move(w));
          p.SetPause(true);
        }
        return;
      }
      // Where the line stands, and its values once.
      page->HighlightMain(p.CurrentIndex());
      if (TagTelBasic *f = p.CurrentFunction()) page->HighlightFunctionIn(p, f, f->CurrentIndex());
      page->RefreshVariablesIn(p);
      bool release = false;
      for (Waiting &w : actions) {
        w.action(*page, p);
        // The pause is released if any action was queued by WhenStopped's own pause.
        release = release || w.pausedByUs;
      }
      // Paused only so that the values could be read: the line goes on.
      if (release) p.SetPause(false);
    });
  }
}

// ---------------------------------------------------------------------------------------------
// TVarViewForm

TVarViewForm::TVarViewForm(QWidget *parent, const QString &caption, TagCtrlPages &pages, int line,
                           TagTelBasic *func, const QString &name)
    : QDialog(parent), pages_(pages), line_(line), func_(func) {
  // An empty caption falls back to the default title.
  setWindowTitle(caption.isEmpty() ? TForm1::Tr(QT_TRANSLATE_NOOP("Console", "Variable Lookup"))
                                   : caption);
  resize(378, 194);
  setMinimumSize(300, 170);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  auto *form = new QFormLayout(this);
  varName_ = new QLineEdit(name, this);
  varName_->setObjectName("VarName");
  varNote_ = new QLabel(this);
  varType_ = new QLabel(this);
  varValue_ = new QPlainTextEdit(this);
  varValue_->setObjectName("VarValue");
  varValue_->setReadOnly(true);
  varValue_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  form->addRow(TForm1::Tr(QT_TRANSLATE_NOOP("Console", "Name:")), varName_);
  form->addRow(TForm1::Tr(QT_TRANSLATE_NOOP("Console", "Comment:")), varNote_);
  form->addRow(TForm1::Tr(QT_TRANSLATE_NOOP("Console", "Type:")), varType_);
  form->addRow(varValue_);
  auto *again = new QPushButton(TForm1::Tr(QT_TRANSLATE_NOOP("Console", "Refresh")), this);
  again->setDefault(true);
  QObject::connect(again, &QPushButton::clicked, this, [this] { Query(); });
  form->addRow(again);
  // Fills the fields on opening; the Refresh button repeats the query with whatever name is typed.
  Query();
}

void TVarViewForm::Query() {
  // The page is looked up by line each time, so after it closes nothing is queried.
  TagPage *page = pages_.PageOf(line_);
  if (!page) return;
  QPointer<TVarViewForm> self(this);
  const std::string name = varName_->text().toStdString();
  TagTelBasic *func = func_;
  // The action may run later, at the line's next stop, so it holds a guarded pointer to the dialog
  // and copies of name and func.
  pages_.WhenStopped(page, [self, name, func](TagPage &, TagTelBasic &p) {
    TagTelBasic *target = &p;
    if (func) {
      target = nullptr;
      // func is used only if the main program still lists it among its functions; otherwise the
      // value reads "No such variable."
      for (int i = 0; i < p.FunctionCount(); ++i)
        if (p.Function(i) == func) target = func;
    }
    std::string kind, value, note;
    if (target) target->DescribeVariable(name, kind, value, note);
    if (!self) return;
    self->varType_->setText(U8(kind));
    self->varNote_->setText(U8(note));
    self->varValue_->setPlainText(
        target ? U8(value) : TForm1::Tr(QT_TRANSLATE_NOOP("Console", "No such variable.")));
  });
}

// ---------------------------------------------------------------------------------------------
// TCallStackForm

TCallStackForm::TCallStackForm(QWidget *parent) : QDialog(parent) {
  setWindowTitle("Call Stack List");
  resize(479, 584);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto *split = new QSplitter(Qt::Horizontal, this);
  layout->addWidget(split);
  callTree_ = new QTreeWidget(split);
  callTree_->setObjectName("CallTree");
  callTree_->setHeaderHidden(true);
  callTree_->setRootIsDecorated(false);
  callTree_->setToolTip(TForm1::Tr(QT_TRANSLATE_NOOP(
      "Console", "The calls of functions; double-click one to list its variables")));
  auto *right = new QWidget(split);
  auto *rl = new QVBoxLayout(right);
  rl->setContentsMargins(2, 2, 2, 2);
  subFuncLab_ = new QLabel(TForm1::Tr(QT_TRANSLATE_NOOP("Console", "User Functions")), right);
  subFuncLab_->setObjectName("SubFuncLab");
  rl->addWidget(subFuncLab_);
  grid_ = NewVarGrid(right);
  grid_->setObjectName("StringGrid2");
  grid_->setToolTip(TForm1::Tr(QT_TRANSLATE_NOOP(
      "Console",
      "Parameters and variables of the function: click a title to sort, Ctrl-F and F3 to find")));
  grid_->setColumnWidth(0, 27);
  grid_->setColumnWidth(1, 47);
  grid_->setColumnWidth(2, 82);
  grid_->setColumnWidth(3, 56);
  rl->addWidget(grid_, 1);
  split->setSizes({209, 270});
  // Click and double-click both show a frame's variables.
  auto pick = [this](QTreeWidgetItem *item) {
    if (item) ShowFunction(callTree_->indexOfTopLevelItem(item));
  };
  QObject::connect(callTree_, &QTreeWidget::itemClicked, this,
                   [pick](QTreeWidgetItem *i, int) { pick(i); });
  QObject::connect(callTree_, &QTreeWidget::itemDoubleClicked, this,
                   [pick](QTreeWidgetItem *i, int) { pick(i); });
  QObject::connect(grid_->horizontalHeader(), &QHeaderView::sectionClicked, this,
                   [this](int c) { SortBy(c); });
  QObject::connect(grid_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    QTableWidgetItem *name = grid_->item(row, 1);
    if (!page_ || !name || shown_ < 0) return;
    TagTelBasic *func = frames_[size_t(shown_)].func;
    TagCtrlPages *pages = nullptr;
    // The grid's double-click needs the TagCtrlPages of a TForm1 parent; without one it does
    // nothing.
    if (auto *form = dynamic_cast<TForm1 *>(parentWidget())) pages = form->CtrlPages();
    if (!pages) return;
    // The main flow's values are asked of the main program itself.
    bool isMain = frames_[size_t(shown_)].name == "_main_";
    TVarViewForm view(this, TForm1::Tr(QT_TRANSLATE_NOOP("Console", "Variables of the Function")),
                      *pages, page_->Line(), isMain ? nullptr : func, name->text());
    view.exec();
  });
}

void TCallStackForm::Fill(TagPage &page, TagTelBasic &main) {
  page_ = &page;
  frames_.clear();
  callTree_->clear();
  shown_ = -1;
  TagTelBasic *f = main.CurrentFunction();
  // Frames are listed only when the current function has a caller. The walk ends at a function
  // that is its own caller, or after kMaxCallStack frames.
  if (f && f->Caller()) {
    while (f && int(frames_.size()) < kMaxCallStack) {
      // Rows are copied when the form is filled, so the grid shows the values as of that stop.
      frames_.push_back({U8(f->Name()), f, VariableRows(*f)});
      if (f->Caller() == f) break;
      f = f->Caller();
    }
  }
  for (const Frame &fr : frames_) new QTreeWidgetItem(callTree_, QStringList{fr.name});
  if (!frames_.empty()) {
    // The first frame (the current function) is shown at once.
    callTree_->setCurrentItem(callTree_->topLevelItem(0));
    ShowFunction(0);
  } else {
    subFuncLab_->setText(TForm1::Tr(QT_TRANSLATE_NOOP("Console", "User Functions")));
    grid_->setRowCount(0);
  }
}

void TCallStackForm::ShowFunction(int node) {
  if (node < 0 || node >= int(frames_.size())) return;
  shown_ = node;
  subFuncLab_->setText(frames_[size_t(node)].name);
  FillGrid();
}

void TCallStackForm::FillGrid() {
  if (shown_ < 0) return;
  // sortColumn_ below 0 keeps the listing order, and descending_ is read only for a valid column.
  ShowVariableRows(grid_, frames_[size_t(shown_)].rows, sortColumn_,
                   sortColumn_ >= 0 ? descending_[sortColumn_] : false);
}

void TCallStackForm::SortBy(int column) {
  if (column != 0 && column != 1) return;
  sortColumn_ = column;
  // Uses the stored direction for this column and then flips it, so repeated clicks alternate.
  // Only the sorted column's title shows an arrow.
  const bool desc = descending_[column];
  const QString arrow = desc ? "↓" : "↑";
  grid_->setHorizontalHeaderItem(0, new QTableWidgetItem(column == 0 ? "No" + arrow : "No."));
  grid_->setHorizontalHeaderItem(1, new QTableWidgetItem(column == 1 ? "Name" + arrow : "Name"));
  FillGrid();
  descending_[column] = !desc;
}
