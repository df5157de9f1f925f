/*
 * Builds the platform's main window: a status header and a grid showing each line's eight fields,
 * one column group per group of lines, beside a hidden debug panel that holds TagCtrlPages' tabs,
 * plus menus, a tray icon and the entry point. Requests queued on other threads wake the window
 * thread through a waker that posts HandleRequests onto the Qt event queue; Timer1Timer also polls
 * HandleRequests, then refreshes the app, the tray colour and only the visible cells that changed.
 * Reload and reset close every debug page before the lines change. ExitPlatform only sets a flag
 * and queues the loop's end; ZadizRunWindow then calls Finish while the form still exists.
 */
#include "console/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "console/DebugPages.h"
#include "engine/TagTelBasic.h"
#include "log/Log.h"
#include "log/WriteLog.h"
#include "monitor/Monitor.h"
#include "runtime/MapCfg.h"
#include "platform/RunFolder.h"
#include "runtime/RunCfg.h"
#include "runtime/TelDrive.h"

#ifndef ZADIZ_VERSION
#define ZADIZ_VERSION "0.0.0"
#endif

namespace {

// Settings file holding the window geometry and the widths of the first eight grid columns;
// RestorePosition reads it and SavePosition writes it.
constexpr const char *kFormPosFile = "FormPos.dat";
// Widths for the eight fields of one column group, used wherever no saved or current width exists.
constexpr int kDefaultWidths[8] = {124, 108, 56, 76, 204, 83, 57, 62};

// Takes the length from the string itself instead of stopping at the first zero byte.
QString U8(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Colour table values are 0x00BBGGRR.
QColor TableColour(uint32_t v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }

// Draws each grid cell in its line's colours: the status pair for fields 0 to 4, the user pair
// for fields 5 to 7; the title row is the header's own.
class TagGridDelegate : public QStyledItemDelegate {
public:
  // The form is the delegate's parent, so Qt deletes the delegate with the window.
  explicit TagGridDelegate(TForm1 &form) : QStyledItemDelegate(&form), form_(form) {}
  // Monitor colours are read only while refresh is not suspended, a monitor and drive exist and
  // the drive's state is 0; otherwise the cell gets Qt's default painting.
  void paint(QPainter *painter, const QStyleOptionViewItem &option,
             const QModelIndex &index) const override {
    TagMonitor *m = form_.App().Monitor();
    TagTelDrive *drive = form_.App().Drive();
    if (IsRefreshSuspended() || !m || !drive || drive->state.load() != 0) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    int line = 0, field = 0;
    QColor fg = Qt::black, bg = Qt::white;
    // The monitor counts the title as row 0, so grid row r is model row r+1; a cell that belongs
    // to no line keeps black on white.
    if (m->LineAtCell(index.row() + 1, index.column(), line, field)) {
      TagCellColours c = m->GetColours(line, field);
      fg = TableColour(c.fg);
      bg = TableColour(c.bg);
    }
    painter->save();
    painter->fillRect(option.rect, bg);
    painter->setPen(fg);
    painter->setFont(option.font);
    // Text is inset 2 pixels from the left and top and 1 from the right.
    painter->drawText(option.rect.adjusted(2, 2, -1, 0), Qt::AlignLeft | Qt::AlignTop,
                      index.data(Qt::DisplayRole).toString());
    // The focus frame is dotted in the cell's own foreground colour, so it shows on any
    // background.
    if (option.state & QStyle::State_HasFocus) {
      QPen pen(fg, 1, Qt::DotLine);
      painter->setPen(pen);
      painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    painter->restore();
  }

private:
  TForm1 &form_;
};

// A sunken, framed label; a positive width fixes it, otherwise the layout's stretch sizes it.
QLabel *PanelLabel(QWidget *parent, int width = -1) {
  auto *l = new QLabel(parent);
  l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  l->setMargin(2);
  if (width > 0) l->setFixedWidth(width);
  l->setMinimumHeight(22);
  return l;
}

}  // namespace

// A 32-pixel round icon: kTrayRed gives red, kTrayYellow yellow, and any other value blue; it
// serves the tray, the window icon and both logos.
QIcon TrayIconImage(int colour) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QColor c = colour == kTrayRed      ? QColor(220, 30, 30)
             : colour == kTrayYellow ? QColor(240, 200, 0)
                                     : QColor(30, 110, 210);
  p.setBrush(c);
  p.setPen(QPen(c.darker(150), 2));
  p.drawEllipse(3, 3, 26, 26);
  // A handset's outline, so that the icon reads as the telephony platform's.
  p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
  // Qt angles are in sixteenths of a degree: the arc starts at 200 degrees and spans 140.
  p.drawArc(9, 9, 14, 14, 200 * 16, 140 * 16);
  p.drawPoint(10, 19);
  p.drawPoint(22, 19);
  return QIcon(pm);
}

// ---------------------------------------------------------------------------------------------
// TagWindowApp

void TagWindowApp::SetWaker(std::function<void()> waker) {
  // The lock keeps a replacement of the waker from overlapping a call to it, so SetWaker(nullptr)
  // returns only after any running call has finished.
  std::lock_guard<std::mutex> guard(wakeLock_);
  waker_ = std::move(waker);
}

// Called for each queued request; with no waker set it does nothing, and the timer's
// HandleRequests still collects the request while the form lives.
void TagWindowApp::OnRequestQueued() {
  std::lock_guard<std::mutex> guard(wakeLock_);
  if (waker_) waker_();
}

// Without a form the base class answers; otherwise the window is brought forward and a fixed reply
// is returned.
std::string TagWindowApp::OnShow() {
  if (!form_) return TagLineApp::OnShow();
  form_->ShowForm();
  return "OK window shown";
}

// Closing the pages first clears their breakpoints and pauses, so no line stays held in the
// debugger across the reload.
std::string TagWindowApp::OnReload() {
  if (form_ && form_->DebugEnabled()) form_->CloseAllDebugPages();
  return TagLineApp::OnReload();
}

void TagWindowApp::BeforeStopLines() {
  if (form_) form_->CloseWindowParts();
}

// An error box on a second start; skipped on the offscreen platform.
void TagWindowApp::OnAlreadyRunning() {
  // Nobody could answer a box on a screen that is not there.
  if (QGuiApplication::platformName() == "offscreen") return;
  QMessageBox::critical(nullptr, "Corvane自动语音系统平台", "程序已经启动！");
}

// Synchronous: every line is stopped before any is started again.
void TagWindowApp::Reset() {
  StopLines();
  StartLines();
}

// ---------------------------------------------------------------------------------------------
// TForm1: construction

TForm1::TForm1(TagWindowApp &app) : app_(app) {
  // Any nonzero languageType selects English mode.
  const TagRunCfg &cfg = GetRunCfg();
  english_ = cfg.languageType != 0;
  // The window's texts are written in English; the translations are compiled into the module
  // (console/translations/). Chinese is chosen by LANGUAGE_TYPE; in English mode a desktop
  // language with a translation of its own (a zadiz_console_LANG.ts added later) gets it.
  Q_INIT_RESOURCE(console_i18n);
  // The translator is loaded before any widget is built, because Tr() translates each text when
  // its widget is created; when nothing loads, it is dropped, so the destructor removes nothing.
  translator_ = std::make_unique<QTranslator>();
  const QLocale desktop;
  const bool translated = english_ ? desktop.language() != QLocale::Chinese &&
                                         translator_->load(desktop, "zadiz_console", "_", ":/i18n")
                                   : translator_->load(":/i18n/zadiz_console_zh_CN.qm");
  if (translated)
    QCoreApplication::installTranslator(translator_.get());
  else
    translator_.reset();
  // The order matters: BuildMenus connects to lineGrid_ from BuildPanels, DispMonitor reuses the
  // widths RestorePosition set, and InitSystem enables actions that BuildMenus created.
  formPos_ = std::make_unique<TagMapCfg>(kFormPosFile);
  resize(1031, 573);
  setMinimumSize(490, 167);
  BuildPanels();
  BuildMenus();
  RestorePosition();
  DispMonitor();
  InitSystem();

  // The tray's menu is popup_, the same menu the grid shows on right click.
  tray_ = new QSystemTrayIcon(this);
  tray_->setContextMenu(popup_);
  QObject::connect(tray_, &QSystemTrayIcon::activated, this,
                   [this](QSystemTrayIcon::ActivationReason r) {
                     if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
                       ShowForm();
                   });
  tray_->setIcon(TrayIconImage(kTrayNormal));
  trayColour_ = kTrayNormal;
  // The first tooltip is the title InitSystem chose; SetTray replaces it later.
  trayTip_ = windowTitle_;
  tray_->setToolTip(trayTip_);
  // The tray is shown only where a system tray exists; changeEvent makes the same check before
  // hiding a minimised window.
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
  setWindowIcon(TrayIconImage(kTrayNormal));

  // The form is registered before the waker, so a request that wakes the window thread finds it.
  app_.SetForm(this);
  // Requests from other threads reach the window thread through its event queue.
  QPointer<TForm1> self(this);
  // The QPointer makes a post that arrives after the form is gone do nothing; a false result from
  // HandleRequests ends the platform.
  app_.SetWaker([self] {
    QMetaObject::invokeMethod(
        qApp,
        [self] {
          if (self && !self->exiting_ && !self->app_.HandleRequests()) self->ExitPlatform();
        },
        Qt::QueuedConnection);
  });

  // The desktop session ending is one more way of quitting.
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { ExitPlatform(); });

  // The refresh period is the configured display delay, never below 100 ms.
  timer1_ = new QTimer(this);
  QObject::connect(timer1_, &QTimer::timeout, this, [this] { Timer1Timer(); });
  timer1_->start(std::max(100, cfg.dispDelay));

  // Without isShowForm the window starts hidden and is reached through the tray.
  if (cfg.isShowForm) show();
  WriteRawLog("new TagCtrlPages()...");
  // The debug panel holds one QTabWidget, the one BuildPanels created.
  ctrlPages_ = std::make_unique<TagCtrlPages>(*this, debugPan_->findChild<QTabWidget *>());
  WriteRawLog("new TagCtrlPages() OK.");
  // Handles requests queued before the waker existed, without waiting for the first tick.
  app_.HandleRequests();
}

// The waker and form are cleared so that neither a queued post nor a request thread reaches a form
// being destroyed.
TForm1::~TForm1() {
  if (translator_) QCoreApplication::removeTranslator(translator_.get());
  app_.SetWaker(nullptr);
  app_.SetForm(nullptr);
}

// All texts use the "Console" translation context; which tells apart identical source texts that
// need different translations.
QString TForm1::Tr(const char *en, const char *which) {
  return QCoreApplication::translate("Console", en, which);
}

// A horizontal splitter: the monitor panel (header and line grid) on the left, the debug panel on
// the right.
void TForm1::BuildPanels() {
  auto *central = new QWidget(this);
  auto *outer = new QHBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  splitter1_ = new QSplitter(Qt::Horizontal, central);
  outer->addWidget(splitter1_);

  monitorPan_ = new QWidget(splitter1_);
  auto *mon = new QVBoxLayout(monitorPan_);
  mon->setContentsMargins(0, 0, 0, 0);
  mon->setSpacing(0);

  panel1_ = new QWidget(monitorPan_);
  panel1_->setFixedHeight(58);
  auto *header = new QHBoxLayout(panel1_);
  header->setContentsMargins(2, 2, 2, 2);
  header->setSpacing(2);
  auto *panel2 = new QFrame(panel1_);
  panel2->setFixedWidth(195);
  panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
  auto *p2 = new QHBoxLayout(panel2);
  p2->setContentsMargins(4, 2, 4, 2);
  auto *logo = new QLabel(panel2);
  logo->setPixmap(TrayIconImage(kTrayNormal).pixmap(32, 32));
  p2->addWidget(logo);
  auto *names = new QVBoxLayout;
  auto *product = new QLabel("<b>Corvane Telephony Platform</b>", panel2);
  product->setWordWrap(true);
  names->addWidget(product);
  // This label's text is reused by the About box.
  verLab_ = new QLabel(QString("ZaDiz %1-DjXms").arg(ZADIZ_VERSION), panel2);
  names->addWidget(verLab_);
  p2->addLayout(names, 1);
  header->addWidget(panel2);

  auto *rows = new QVBoxLayout;
  rows->setSpacing(2);
  auto *upper = new QHBoxLayout;
  linePanel_ = PanelLabel(panel1_, 223);
  countPanel_ = PanelLabel(panel1_);
  upper->addWidget(linePanel_);
  upper->addWidget(countPanel_, 1);
  auto *lower = new QHBoxLayout;
  infoPanel_ = PanelLabel(panel1_, 177);
  timerPanel_ = PanelLabel(panel1_, 60);
  timerPanel_->setAlignment(Qt::AlignCenter);
  monConnPanel_ = PanelLabel(panel1_);
  lower->addWidget(infoPanel_);
  lower->addWidget(timerPanel_);
  lower->addWidget(monConnPanel_, 1);
  rows->addLayout(upper);
  rows->addLayout(lower);
  header->addLayout(rows, 1);
  mon->addWidget(panel1_);

  // Keys typed into the grid reach eventFilter, and its cells are painted by TagGridDelegate.
  lineGrid_ = new QTableWidget(monitorPan_);
  lineGrid_->setObjectName("LineGrid");
  lineGrid_->verticalHeader()->hide();
  lineGrid_->setItemDelegate(new TagGridDelegate(*this));
  lineGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lineGrid_->setSelectionMode(QAbstractItemView::ContiguousSelection);
  lineGrid_->setSelectionBehavior(QAbstractItemView::SelectItems);
  lineGrid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  lineGrid_->horizontalHeader()->setHighlightSections(false);
  lineGrid_->setShowGrid(true);
  lineGrid_->setContextMenuPolicy(Qt::CustomContextMenu);
  lineGrid_->installEventFilter(this);
  // A fixed row height of the font's height plus 4, at least 16 pixels.
  const int rowHeight = std::max(16, lineGrid_->fontMetrics().height() + 4);
  lineGrid_->verticalHeader()->setDefaultSectionSize(rowHeight);
  lineGrid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // A width given to a column of one group applies to the same field of every group.
  QObject::connect(lineGrid_->horizontalHeader(), &QHeaderView::sectionResized, this,
                   [this](int col, int, int width) {
                     // Each field repeats every 8 columns: resizing column 13 to 90 sets columns
                     // 5, 21, 29 and so on; their own resize signals then find every width already
                     // equal, which ends the chain.
                     for (int c = col % 8; c < lineGrid_->columnCount(); c += 8)
                       if (c != col && lineGrid_->columnWidth(c) != width)
                         lineGrid_->setColumnWidth(c, width);
                   });
  mon->addWidget(lineGrid_, 1);

  // Hidden until ShowDebugPanel opens it for the first page.
  debugPan_ = new QWidget(splitter1_);
  debugPan_->setObjectName("DebugPan");
  auto *dbg = new QVBoxLayout(debugPan_);
  dbg->setContentsMargins(0, 0, 0, 0);
  auto *pageControl = new QTabWidget(debugPan_);
  pageControl->setObjectName("PageControl1");
  dbg->addWidget(pageControl, 1);
  auto *bar = new QHBoxLayout;
  // The buttons never take focus, so F-keys and typing stay with the trees or the grid.
  auto button = [&](const char *en, std::function<void()> fn) {
    auto *b = new QPushButton(Tr(en), debugPan_);
    b->setFocusPolicy(Qt::NoFocus);
    QObject::connect(b, &QPushButton::clicked, this, fn);
    bar->addWidget(b);
  };
  button(QT_TRANSLATE_NOOP("Console", "Step(F8)"), [this] { ctrlPages_->Step(); });
  button(QT_TRANSLATE_NOOP("Console", "Run(F9)"), [this] { ctrlPages_->Run(); });
  button(QT_TRANSLATE_NOOP("Console", "Flush(F5)"), [this] { ctrlPages_->RefreshVariables(); });
  button(QT_TRANSLATE_NOOP("Console", "ClosePage(F2)"), [this] { CloseDebugPage(); });
  autoFlush_ = new QCheckBox(Tr(QT_TRANSLATE_NOOP("Console", "&Auto Flush")), debugPan_);
  autoFlush_->setFocusPolicy(Qt::NoFocus);
  // The check box only sets the pages' auto-follow flag; OpenDebugPage and CloseDebugPage apply it
  // to new and closed pages.
  QObject::connect(autoFlush_, &QCheckBox::toggled, this,
                   [this](bool on) { ctrlPages_->SetAutoFollow(on); });
  bar->addWidget(autoFlush_);
  bar->addStretch(1);
  dbg->addLayout(bar);
  QObject::connect(pageControl, &QTabWidget::currentChanged, this, [this](int) {
    if (ctrlPages_) ctrlPages_->TabChanged();
  });
  // When the window is resized, only the monitor side grows or shrinks.
  splitter1_->setStretchFactor(0, 1);
  splitter1_->setStretchFactor(1, 0);
  debugPan_->hide();
  setCentralWidget(central);
}

// Builds the main menu and the shared popup; add() returns the action so callers can keep it or
// disable it.
void TForm1::BuildMenus() {
  QMenuBar *bar = menuBar();
  auto add = [this](QMenu *menu, const char *name, const char *en, std::function<void()> fn,
                    QKeySequence key = {}) {
    QAction *a = menu->addAction(Tr(en));
    a->setObjectName(name);
    if (!key.isEmpty()) {
      a->setShortcut(key);
      a->setShortcutContext(Qt::WindowShortcut);
      addAction(a);  // keys work while the menu bar is hidden too
    }
    QObject::connect(a, &QAction::triggered, this, fn);
    return a;
  };
  QMenu *file = bar->addMenu(Tr(QT_TRANSLATE_NOOP("Console", "&File")));
  file->setObjectName("F1");
  // Opens the run configuration file with the desktop's default application.
  add(file, "N9", QT_TRANSLATE_NOOP("Console", "&Configure"), [] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(U8(RunCfgPath())).absoluteFilePath()));
  });
  add(file, "N10", QT_TRANSLATE_NOOP("Console", "View&Log"), [] {
    // The log currently being written, or the configured log path when no file name is known.
    std::string log = LogFpFileName();
    if (log.empty()) log = LogPath(GetRunCfg().logFile);
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(U8(log)).absoluteFilePath()));
  });
  file->addSeparator();
  add(file, "X1", QT_TRANSLATE_NOOP("Console", "E&xit"), [this] { ExitPlatform(); });

  QMenu *op = bar->addMenu(Tr(QT_TRANSLATE_NOOP("Console", "&Operation")));
  op->setObjectName("O2");
  add(op, "N12", QT_TRANSLATE_NOOP("Console", "&Reset"), [this] {
    ResetLines();
  })->setEnabled(false);
  add(op, "N13", QT_TRANSLATE_NOOP("Console", "Re&load"), [this] { ReloadLines(); });
  // Kept so that ToggleStatusArea can rename this action and its popup twin together.
  hideStatusMain_ = add(op, "N14", QT_TRANSLATE_NOOP("Console", "HideStatus&Area"),
                        [this] { ToggleStatusArea(); });

  debugMenu_ = bar->addMenu(Tr(QT_TRANSLATE_NOOP("Console", "&Debug")));
  debugMenu_->setObjectName("D1");
  add(debugMenu_, "N15", QT_TRANSLATE_NOOP("Console", "Open Page..."), [this] { OpenDebugPage(); });
  add(
      debugMenu_, "N16", QT_TRANSLATE_NOOP("Console", "Close Page"), [this] { CloseDebugPage(); },
      Qt::Key_F2);
  add(debugMenu_, "N17", QT_TRANSLATE_NOOP("Console", "Close All"),
      [this] { CloseAllDebugPages(); });
  debugMenu_->addSeparator();
  add(
      debugMenu_, "N18", QT_TRANSLATE_NOOP("Console", "Step"), [this] { ctrlPages_->Step(); },
      Qt::Key_F8);
  add(
      debugMenu_, "N19", QT_TRANSLATE_NOOP("Console", "Run"), [this] { ctrlPages_->Run(); },
      Qt::Key_F9);
  add(
      debugMenu_, "N20", QT_TRANSLATE_NOOP("Console", "Flush"),
      [this] { ctrlPages_->RefreshVariables(); }, Qt::Key_F5);
  add(
      debugMenu_, "N23", QT_TRANSLATE_NOOP("Console", "Call Stack..."),
      [this] { ctrlPages_->ShowCallStack(); }, Qt::Key_F4);
  add(
      debugMenu_, "N24", QT_TRANSLATE_NOOP("Console", "Set/Clear &Breakpoint"),
      [this] { ctrlPages_->ToggleBreakpoint(); }, Qt::Key_F6);

  QMenu *help = bar->addMenu(Tr(QT_TRANSLATE_NOOP("Console", "&Help")));
  help->setObjectName("H1");
  // A modal box showing the logo and the version label's text.
  auto about = [this] {
    QDialog box(this);
    box.setWindowTitle("About ZaDiz");
    auto *l = new QVBoxLayout(&box);
    auto *top = new QHBoxLayout;
    auto *logo = new QLabel(&box);
    logo->setPixmap(TrayIconImage(kTrayNormal).pixmap(48, 48));
    top->addWidget(logo);
    auto *texts = new QVBoxLayout;
    texts->addWidget(new QLabel("<b>Corvane Telephony Platform</b>", &box));
    texts->addWidget(new QLabel(verLab_->text(), &box));
    top->addLayout(texts);
    l->addLayout(top);
    auto *ok = new QPushButton(Tr(QT_TRANSLATE_NOOP("Console", "OK")), &box);
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    l->addWidget(ok, 0, Qt::AlignRight);
    box.exec();
  };
  add(help, "About2", QT_TRANSLATE_NOOP("Console", "About..."), about);

  // One menu serves both the tray icon and the grid's right click.
  popup_ = new QMenu(this);
  add(popup_, "O1", QT_TRANSLATE_NOOP("Console", "&Open"), [this] { ShowForm(); });
  add(popup_, "N1", QT_TRANSLATE_NOOP("Console", "&Reset"), [this] {
    ResetLines();
  })->setEnabled(false);
  add(popup_, "L1", QT_TRANSLATE_NOOP("Console", "Re&load"), [this] { ReloadLines(); });
  hideStatusPopup_ = add(popup_, "N3", QT_TRANSLATE_NOOP("Console", "HideStatus&Area"),
                         [this] { ToggleStatusArea(); });
  popup_->addSeparator();
  add(popup_, "N6", QT_TRANSLATE_NOOP("Console", "&Configure"), [] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(U8(RunCfgPath())).absoluteFilePath()));
  });
  add(popup_, "N7", QT_TRANSLATE_NOOP("Console", "View&Log"), [] {
    std::string log = LogFpFileName();
    if (log.empty()) log = LogPath(GetRunCfg().logFile);
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(U8(log)).absoluteFilePath()));
  });
  popup_->addSeparator();
  openDebugPopup_ = add(popup_, "OpenDebug1", QT_TRANSLATE_NOOP("Console", "Open Debug ..."),
                        [this] { OpenDebugPage(); });
  add(popup_, "Hangup1", QT_TRANSLATE_NOOP("Console", "Hangup"), [this] { HangupSelected(); });
  popup_->addSeparator();
  add(popup_, "About1", QT_TRANSLATE_NOOP("Console", "About..."), about);
  popup_->addSeparator();
  add(popup_, "N2", QT_TRANSLATE_NOOP("Console", "E&xit"), [this] { ExitPlatform(); });

  // Before showing it, Open Debug is enabled only when debugging is on and a page may be opened
  // for the selected line; the menu appears at the click point, mapped from the viewport.
  QObject::connect(lineGrid_, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
    TagTelBasic *prog = nullptr;
    openDebugPopup_->setEnabled(DebugEnabled() && ctrlPages_ &&
                                ctrlPages_->CanOpen(SelectedLine(), &prog));
    popup_->popup(lineGrid_->viewport()->mapToGlobal(p));
  });
}

// The configured title, or the translated default when it is empty.
void TForm1::InitSystem() {
  const TagRunCfg &cfg = GetRunCfg();
  windowTitle_ = !cfg.formTitle.empty()
                     ? U8(cfg.formTitle)
                     : QCoreApplication::translate("Console", "Corvane CTI Server", "title");
  setWindowTitle(windowTitle_);
  QApplication::setApplicationDisplayName(windowTitle_);
  // Debugging is on only when isDispSente is exactly 1; DebugEnabled later reads the menu's state
  // back.
  const bool debug = cfg.isDispSente == 1;
  debugMenu_->setEnabled(debug);
  for (QAction *a : debugMenu_->actions()) a->setEnabled(debug);
  openDebugPopup_->setEnabled(debug);
}

// Rebuilds the grid from the monitor; without one it leaves an empty grid of eight columns.
void TForm1::DispMonitor() {
  TagMonitor *m = app_.Monitor();
  infoPanel_->setText(U8(app_.StartedText()));
  linePanel_->setText(U8(app_.LinesText()));
  if (!m) {
    lineGrid_->setRowCount(0);
    lineGrid_->setColumnCount(8);
    return;
  }
  // The current widths of the first eight columns are kept and repeated for every group, so with
  // two groups there are 16 titles and column 12 gets column 4's width.
  const int groups = m->Groups();
  int widths[8];
  for (int k = 0; k < 8; ++k)
    widths[k] = lineGrid_->columnCount() > k ? lineGrid_->columnWidth(k) : kDefaultWidths[k];
  lineGrid_->clear();
  lineGrid_->setColumnCount(m->GridColumnCount());
  // The title row is the grid's header, so the grid has one row fewer than the model.
  lineGrid_->setRowCount(m->GridRowCount() - 1);
  QStringList titles;
  for (int g = 0; g < groups; ++g)
    for (int k = 0; k < 8; ++k) titles << U8(m->TitleCaption(k));
  lineGrid_->setHorizontalHeaderLabels(titles);
  for (int c = 0; c < lineGrid_->columnCount(); ++c) lineGrid_->setColumnWidth(c, widths[c % 8]);
  // Everything once: the model's changed flags may already have been taken by nobody.
  for (int line = 0; line < m->LineCount(); ++line)
    for (int k = 0; k < 8; ++k) {
      TagGridCell cell = m->CellOf(line, k);
      m->TakeChanged(line, k);
      lineGrid_->setItem(cell.row - 1, cell.col, new QTableWidgetItem(U8(m->GetText(line, k))));
    }
}

// Saved geometry is used only when both WinX and WinY are at least 0; the size only when both are
// positive; each missing column width falls back to its default.
void TForm1::RestorePosition() {
  const int x = formPos_->Get("WinX"), y = formPos_->Get("WinY");
  lineGrid_->setColumnCount(8);
  if (x >= 0 && y >= 0) {
    move(x, y);
    const int w = formPos_->Get("WinWidth"), h = formPos_->Get("WinHeight");
    if (w > 0 && h > 0) resize(w, h);
    for (int k = 0; k < 8; ++k) {
      const int gw = formPos_->Get("GridWid" + std::to_string(k));
      lineGrid_->setColumnWidth(k, gw > 0 ? gw : kDefaultWidths[k]);
    }
    return;
  }
  for (int k = 0; k < 8; ++k) lineGrid_->setColumnWidth(k, kDefaultWidths[k]);
  const TagRunCfg &cfg = GetRunCfg();
  // With two or more groups the window fills the screen's free area: at a width of 1920, two
  // groups and isDispSente 1, each of fields 5 to 7 gets (960 - 74) / 3 = 295 pixels, and a
  // negative result becomes 10.
  if (cfg.colGroupNum >= 2) {
    if (QScreen *screen = QGuiApplication::primaryScreen())
      setGeometry(screen->availableGeometry());
    const int widths[5] = {16, 10, 10, 10, cfg.isDispSente != 0 ? 20 : 1};
    for (int k = 0; k < 5; ++k) lineGrid_->setColumnWidth(k, widths[k]);
    int w = (width() / cfg.colGroupNum + (cfg.isDispSente == 0 ? 20 : 0) - 74) / 3;
    if (w < 0) w = 10;
    for (int k = 5; k < 8; ++k) lineGrid_->setColumnWidth(k, w);
  }
}

// Only the first eight widths are stored, since every other group copies them.
void TForm1::SavePosition() {
  const QRect g = geometry();
  formPos_->Set("WinX", g.x());
  formPos_->Set("WinY", g.y());
  formPos_->Set("WinWidth", g.width());
  formPos_->Set("WinHeight", g.height());
  for (int k = 0; k < 8 && k < lineGrid_->columnCount(); ++k)
    formPos_->Set("GridWid" + std::to_string(k), lineGrid_->columnWidth(k));
  formPos_->Save();
}

// ---------------------------------------------------------------------------------------------
// Refresh

void TForm1::Timer1Timer() {
  timerPanel_->setText(QTime::currentTime().toString("hh:mm:ss"));
  if (exiting_) return;
  if (!app_.HandleRequests()) {
    ExitPlatform();
    return;
  }
  // timerBusy_ also holds while ResetLines runs, so no refresh overlaps a reset.
  if (IsRefreshSuspended() || timerBusy_) return;
  timerBusy_ = true;
  app_.Refresh();
  if (app_.Monitor()) {
    const int problems = app_.ProblemCount();
    // The tray changes only when the problem count changes; trayCount_ = -1 after a reset forces a
    // new colour on the next tick.
    if (problems != trayCount_) {
      SetTray(problems == 0 ? kTrayNormal : kTrayRed);
      trayCount_ = problems;
    }
  }
  // Checked again after app_.Refresh(), so no cells are copied if refresh has become suspended
  // meanwhile.
  if (!IsRefreshSuspended()) {
    CopyChangedCells();
    countPanel_->setText(U8(app_.CountText()));
    monConnPanel_->setText(U8(app_.MonitorPanelText()));
  }
  timerBusy_ = false;
}

// Copies only the visible area: rowAt gives -1 for an empty area or beyond the last row, so the
// first bound becomes 0 and the last becomes the final row or column.
void TForm1::CopyChangedCells() {
  TagMonitor *m = app_.Monitor();
  if (!m || lineGrid_->rowCount() == 0) return;
  const int firstRow = std::max(0, lineGrid_->rowAt(0));
  int lastRow = lineGrid_->rowAt(lineGrid_->viewport()->height() - 1);
  if (lastRow < 0) lastRow = lineGrid_->rowCount() - 1;
  const int firstCol = std::max(0, lineGrid_->columnAt(0));
  int lastCol = lineGrid_->columnAt(lineGrid_->viewport()->width() - 1);
  if (lastCol < 0) lastCol = lineGrid_->columnCount() - 1;
  // Model rows start one past grid rows: visible rows 0 to 29 and columns 0 to 15 give the view
  // {1, 29, 0, 15}.
  TagGridView view{firstRow + 1, lastRow - firstRow, firstCol, lastCol - firstCol};
  // No pause between batches: sleeping here would stop the very window it is meant to spare.
  m->RefreshGrid(
      view,
      [this](int row, int col, const std::string &text) {
        // The callback gets model rows, hence the minus one; a cell without an item gets a new
        // one.
        QTableWidgetItem *item = lineGrid_->item(row - 1, col);
        if (!item)
          lineGrid_->setItem(row - 1, col, new QTableWidgetItem(U8(text)));
        else
          item->setText(U8(text));
      },
      20, 0);
  // Colour changes without a text change (SetDispColor) show at the next paint.
  lineGrid_->viewport()->update();
}

// Red gets the translated error tip, yellow a fixed text and every other colour the default title;
// the tray and the window icon change together.
void TForm1::SetTray(int colour) {
  trayColour_ = colour;
  switch (colour) {
    case kTrayRed: trayTip_ = Tr(QT_TRANSLATE_NOOP("Console", "Err: Lines Block or Quit!")); break;
    case kTrayYellow: trayTip_ = "Yellow: 13:90"; break;
    default: trayTip_ = QCoreApplication::translate("Console", "Corvane CTI Server", "tray"); break;
  }
  if (tray_) {
    tray_->setIcon(TrayIconImage(colour));
    tray_->setToolTip(trayTip_);
  }
  setWindowIcon(TrayIconImage(colour));
}

void TForm1::Red1Click() {
  // With trayCount_ = 1, the next tick restores the colour from the real count unless it is
  // exactly 1.
  SetTray(kTrayRed);
  trayCount_ = 1;
}
void TForm1::Blue1Click() {
  // trayCount_ = 0 keeps this colour until the problem count becomes nonzero.
  SetTray(kTrayNormal);
  trayCount_ = 0;
}
void TForm1::Yellow1Click() {
  SetTray(kTrayYellow);
  trayCount_ = 0;
}

QString TForm1::InfoText() const { return infoPanel_->text(); }
QString TForm1::LineCountText() const { return linePanel_->text(); }
QString TForm1::ConnCountText() const { return countPanel_->text(); }
bool TForm1::DebugEnabled() const { return debugMenu_->isEnabled(); }

// ---------------------------------------------------------------------------------------------
// Grid selection and keys

void TForm1::SelectLineCell(int line, int field) {
  TagMonitor *m = app_.Monitor();
  if (!m) return;
  TagGridCell c = m->CellOf(line, field);
  // Row 0 is the title row, and anything below it is not a grid row.
  if (c.row < 1) return;
  lineGrid_->setCurrentCell(c.row - 1, c.col);
}

// -1 when there is no monitor or the current cell belongs to no line.
int TForm1::SelectedLine() const {
  TagMonitor *m = app_.Monitor();
  int line = 0, field = 0;
  if (!m || !m->LineAtCell(lineGrid_->currentRow() + 1, lineGrid_->currentColumn(), line, field))
    return -1;
  return line;
}

// Only key presses in a line's keys field without Ctrl or Alt are taken: dial characters,
// Backspace and Delete; every other key keeps its usual grid handling.
bool TForm1::eventFilter(QObject *obj, QEvent *e) {
  if (obj == lineGrid_ && e->type() == QEvent::KeyPress) {
    auto *k = static_cast<QKeyEvent *>(e);
    TagMonitor *m = app_.Monitor();
    int line = 0, field = 0;
    if (m && m->LineAtCell(lineGrid_->currentRow() + 1, lineGrid_->currentColumn(), line, field) &&
        field == kFieldKeys && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      const QString text = k->text();
      static const QString kDial = "0123456789*#ABCDabcd";
      if (k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Delete ||
          (text.size() == 1 && kDial.contains(text))) {
        // Upper case stores a to d as A to D.
        KeysTyped(line, text.toUpper(), k->key());
        return true;
      }
    }
  }
  return QMainWindow::eventFilter(obj, e);
}

// Delete empties the keys cell and Backspace drops its last character; anything else is appended.
void TForm1::KeysTyped(int line, const QString &text, int key) {
  TagMonitor *m = app_.Monitor();
  if (!m) return;
  // The line's PcGetKeys (and a virtual line's GetKeys) take the keys from the model's cell.
  if (key == Qt::Key_Delete) {
    m->ClearKeysCell(line);
  } else if (key == Qt::Key_Backspace) {
    std::string cell = m->GetKeysCell(line);
    if (!cell.empty()) {
      cell.pop_back();
      m->SetKeysCell(line, cell);
    }
  } else {
    m->AppendKeysCell(line, text.toStdString());
  }
  TagGridCell c = m->CellOf(line, kFieldKeys);
  // The changed flag is taken here and the cell written at once, so the next timer copy does not
  // write it again.
  m->TakeChanged(line, kFieldKeys);
  if (QTableWidgetItem *item = lineGrid_->item(c.row - 1, c.col))
    item->setText(U8(m->GetKeysCell(line)));
}

// ---------------------------------------------------------------------------------------------
// Commands

void TForm1::ShowForm() {
  // Restores the window from minimised or hidden, then brings it to the front.
  showNormal();
  raise();
  activateWindow();
}

void TForm1::closeEvent(QCloseEvent *e) {
  if (exiting_) {
    e->accept();
    return;
  }
  // The close box only hides the window; the platform keeps running in the tray.
  e->ignore();
  hide();
}

void TForm1::changeEvent(QEvent *e) {
  // Minimised, the window lives in the tray only (where there is a tray to bring it back).
  if (e->type() == QEvent::WindowStateChange && isMinimized() &&
      QSystemTrayIcon::isSystemTrayAvailable())
    QTimer::singleShot(0, this, [this] { hide(); });
  QMainWindow::changeEvent(e);
}

// Runs only once: the timer and the waker stop so no further HandleRequests runs, and the loop
// ends only after the current handler returns.
void TForm1::ExitPlatform() {
  if (exiting_) return;
  exiting_ = true;
  timer1_->stop();
  app_.SetWaker(nullptr);
  // The remaining shutdown runs once the event loop has ended (TagWindowApp::Finish).
  QMetaObject::invokeMethod(
      qApp, [] { QApplication::exit(0); }, Qt::QueuedConnection);
}

// Pages are closed, releasing their breakpoints and pauses, before the page manager is destroyed;
// this runs before the lines stop.
void TForm1::CloseWindowParts() {
  WriteRawLog("delete pCtrlPages...");
  if (ctrlPages_) ctrlPages_->CloseAll();
  ctrlPages_.reset();
  WriteRawLog("ModifyTrayIcon()...");
  if (tray_) tray_->hide();
  WriteRawLog("SavePost()...");
  SavePosition();
}

// The header and the menu bar hide together; shortcuts still work because their actions are also
// added to the window.
void TForm1::ToggleStatusArea() {
  statusVisible_ = !statusVisible_;
  panel1_->setVisible(statusVisible_);
  menuBar()->setVisible(statusVisible_);
  const QString caption = statusVisible_
                              ? QCoreApplication::translate("Console", "HideStatus&Area", "toggled")
                              : Tr(QT_TRANSLATE_NOOP("Console", "DispStatus&Area"));
  hideStatusMain_->setText(caption);
  hideStatusPopup_->setText(caption);
}

// Only requests the reload; OnReload closes the debug pages when it runs.
void TForm1::ReloadLines() { app_.RequestReload(); }

void TForm1::ResetLines() {
  // A reset or exit already under way makes this return at once.
  if (resetting_ || exiting_) return;
  resetting_ = true;
  if (DebugEnabled()) CloseAllDebugPages();
  infoPanel_->setText(Tr(QT_TRANSLATE_NOOP("Console", "Reinitialize...")));
  timerBusy_ = true;
  app_.Reset();
  // The lines may now have a different monitor, so the grid is rebuilt from it.
  DispMonitor();
  trayCount_ = -1;
  timerBusy_ = false;
  resetting_ = false;
}

void TForm1::HangupSelected() {
  const int line = SelectedLine();
  if (line >= 0) app_.Hangup(line);
}

// For a splitter 1000 pixels wide the panel gets max(383, 400) = 400 and the monitor 600; at 800
// the panel gets 383.
void TForm1::ShowDebugPanel(bool on) {
  if (on == debugPan_->isVisible()) return;
  debugPan_->setVisible(on);
  if (on) {
    const int total = splitter1_->width();
    // At least its designed 383 pixels; a wide window gives the trees more room.
    const int width = std::max(383, total * 2 / 5);
    splitter1_->setSizes({std::max(100, total - width), width});
  }
}

void TForm1::OpenDebugPage() {
  if (!ctrlPages_ || !DebugEnabled()) return;
  const int line = SelectedLine();
  TagTelBasic *program = nullptr;
  // CanOpen decides whether a page may be opened and supplies the line's program.
  if (!ctrlPages_->CanOpen(line, &program)) return;
  ShowDebugPanel(true);
  ctrlPages_->OpenPage(line, program);
  // A new page starts with the check box's auto-follow state.
  ctrlPages_->SetAutoFollow(autoFlush_->isChecked());
}

void TForm1::CloseDebugPage() {
  if (!ctrlPages_) return;
  // Auto-follow is switched off directly; the signal blocker keeps unchecking the box from
  // switching it again.
  ctrlPages_->SetAutoFollow(false);
  {
    QSignalBlocker block(autoFlush_);
    autoFlush_->setChecked(false);
  }
  ctrlPages_->ClosePage();
  // The panel hides once its last page is gone.
  if (ctrlPages_->PageCount() == 0) ShowDebugPanel(false);
}

void TForm1::CloseAllDebugPages() {
  if (!ctrlPages_) return;
  ctrlPages_->CloseAll();
  ShowDebugPanel(false);
}

// ---------------------------------------------------------------------------------------------
// Entry point

extern "C" int ZadizRunWindow(int argc, char **argv) {
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Corvane语音系统 运行平台");
  // Closing the window only hides it in the tray, so Qt must not quit when no window is visible.
  QApplication::setQuitOnLastWindowClosed(false);
  TagWindowApp app;
  int rc = app.Begin();
  // A non-negative result from Begin ends the run at once with that code; only a negative one goes
  // on to open the window.
  if (rc >= 0) return rc;
  {
    // The form lives until after Finish, which closes its pages and tray while it still exists.
    TForm1 form(app);
    QApplication::exec();
    rc = app.Finish();  // pages, tray and FormPos.dat go first (BeforeStopLines)
  }
  return rc;
}
