#pragma once
// The operator's main window: one grid group per line with its status, keys and run information,
// a header with the line and connection counts, a tray icon that turns red when lines are blocked
// or stopped, the menus, and the debugger panel on the right. The window is a front end of the
// platform's own start-up, refresh and shutdown (TagLineApp): requests from the control socket
// and signals are handled on the window thread, between window events.
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/LineApp.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QSplitter;
class QTableWidget;
class QTimer;
class QTranslator;
class QWidget;
class TForm1;
class TagCtrlPages;
class TagMapCfg;

// The platform with a window: TagLineApp whose control requests wake the window thread and whose
// show, reload and keys commands act on the window.
class TagWindowApp : public TagLineApp {
public:
  void SetForm(TForm1 *form) { form_ = form; }
  // Thread-safe: makes the window thread handle queued requests soon.
  void SetWaker(std::function<void()> waker);

  // Window thread: the lines are stopped and started again.
  void Reset();
  std::string Hangup(int line) { return OnHangup(line); }

protected:
  void OnRequestQueued() override;
  std::string OnShow() override;
  std::string OnReload() override;
  void BeforeStopLines() override;
  void OnAlreadyRunning() override;
  const char *ModeText(bool english) const override { return english ? "windowed" : "窗口"; }

private:
  TForm1 *form_ = nullptr;
  std::mutex wakeLock_;
  std::function<void()> waker_;
};

// Tray icon colours (IconList entries).
enum TagTrayColour : int {
  kTrayNormal = 0,
  kTrayYellow = 1,
  kTrayRed = 2,
};

class TForm1 : public QMainWindow {
public:
  // The platform must have begun (TagWindowApp::Begin returned -1).
  explicit TForm1(TagWindowApp &app);
  ~TForm1() override;

  // ---- commands (menus, keys, tests) ----
  void ShowForm();            // O1, tray left click
  void ExitPlatform();        // X1, N2: the orderly shutdown; the event loop then ends
  void ToggleStatusArea();    // N3, N14
  void ReloadLines();         // L1, N13
  void ResetLines();          // N1, N12 (entries disabled)
  void HangupSelected();      // Hangup1
  void OpenDebugPage();       // N15, OpenDebug1: the selected cell's line
  void CloseDebugPage();      // N16, F2
  void CloseAllDebugPages();  // N17
  void Red1Click();
  void Blue1Click();
  void Yellow1Click();

  // One refresh step (Timer1); tests call it to avoid waiting for the timer.
  void Timer1Timer();
  // Window exit steps before the line manager goes: debugger pages, tray icon, FormPos.dat.
  void CloseWindowParts();

  // ---- state for tests and the debugger ----
  QTableWidget *LineGrid() const { return lineGrid_; }
  TagCtrlPages *CtrlPages() const { return ctrlPages_.get(); }
  TagWindowApp &App() const { return app_; }
  int TrayColour() const { return trayColour_; }
  QString TrayTip() const { return trayTip_; }
  QString InfoText() const;
  QString LineCountText() const;
  QString ConnCountText() const;
  bool StatusAreaVisible() const { return statusVisible_; }
  bool DebugEnabled() const;
  QWidget *DebugPanel() const { return debugPan_; }
  QCheckBox *AutoFlushBox() const { return autoFlush_; }
  // Selects the grid cell of a line's field (row and column of the line's group).
  void SelectLineCell(int line, int field);
  // The line of the selected cell, -1 for none.
  int SelectedLine() const;
  bool English() const { return english_; }
  // A text of the window in the selected language: the English source, translated by the
  // translator installed for the form (Chinese from translations/zadiz_console_zh_CN.ts); which
  // tells apart one English text that has two translations.
  static QString Tr(const char *en, const char *which = nullptr);

protected:
  void closeEvent(QCloseEvent *e) override;
  void changeEvent(QEvent *e) override;
  bool eventFilter(QObject *obj, QEvent *e) override;

private:
  void BuildPanels();
  void BuildMenus();
  void InitSystem();  // captions by language, Debug menu enabled by IS_DISP_SENTE
  void DispMonitor();
  void RestorePosition();
  void SavePosition();
  void SetTray(int colour);
  void KeysTyped(int line, const QString &text, int key);
  void CopyChangedCells();
  void ShowDebugPanel(bool on);

  TagWindowApp &app_;
  bool english_ = false;
  std::unique_ptr<QTranslator> translator_;  // installed while the form lives, when one applies
  bool statusVisible_ = true;
  bool timerBusy_ = false;
  bool exiting_ = false;
  bool resetting_ = false;
  int trayColour_ = -1;
  int trayCount_ = -1;
  QString trayTip_;
  QString windowTitle_;
  std::unique_ptr<TagMapCfg> formPos_;

  QWidget *monitorPan_ = nullptr;
  QWidget *panel1_ = nullptr;
  QLabel *verLab_ = nullptr;
  QLabel *infoPanel_ = nullptr;
  QLabel *timerPanel_ = nullptr;
  QLabel *monConnPanel_ = nullptr;
  QLabel *linePanel_ = nullptr;
  QLabel *countPanel_ = nullptr;
  QTableWidget *lineGrid_ = nullptr;
  QSplitter *splitter1_ = nullptr;
  QWidget *debugPan_ = nullptr;
  QCheckBox *autoFlush_ = nullptr;
  QTimer *timer1_ = nullptr;
  QSystemTrayIcon *tray_ = nullptr;
  QMenu *popup_ = nullptr;
  QMenu *debugMenu_ = nullptr;
  QAction *openDebugPopup_ = nullptr;
  QAction *hideStatusMain_ = nullptr;
  QAction *hideStatusPopup_ = nullptr;
  std::unique_ptr<TagCtrlPages> ctrlPages_;
};

// The tray icons, drawn rather than loaded: 0 normal, 1 yellow, 2 red.
QIcon TrayIconImage(int colour);

// Runs the platform with its window in the current run folder; the exit status of zadiz.
// The entry point zadiz looks up in the window module.
extern "C" int ZadizRunWindow(int argc, char **argv);
