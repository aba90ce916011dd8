// The main window: file selection, the area code, the title-row box, the
// start button and the grouped result list with the faulty fields in red.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QProgressDialog;

namespace rc {
class TTabulon4;
}

#include "checker/Settings.h"
#include "checker/Stop.h"
#include "platform/Error.h"

namespace rc {

struct TFileResult;
struct TVerificationResult;

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // configPath: the Config.ini this window reads and writes.
  explicit TMainForm(std::u16string configPath, QWidget* parent = nullptr);
  ~TMainForm() override;

  // How message boxes are shown; tests replace it to record the texts.
  std::function<void(const QString& text)> ShowMessage;
  // How a workbook that cannot be read is reported: its file name (no
  // folder), the engine's message and why the load failed. The default is
  // ShowReadErrorBox.
  std::function<void(const QString& fileName, const QString& message, ErrorReason reason)> ShowReadError;
  // Asks for an encrypted workbook's password. problem is empty on the
  // first try and the engine's message after a wrong password. Returns
  // false when the user cancels. The default is the masked PasswordDialog.
  std::function<bool(const QString& fileName, const QString& problem, QString& password)> AskPassword;
  // How long a read runs before its progress dialog shows (milliseconds).
  int ProgressDelay = 500;
  // The progress dialog of the read under way, if any.
  QProgressDialog* ProgressDialog() const { return progress_; }
  // True while a run reads and checks; its controls are disabled meanwhile.
  bool Running() const { return FRunning; }
  // Asks the run under way to stop (the progress dialog's 取消 does).
  void StopRun();

  // Shows text in a message box as soon as the event loop runs (problems
  // found while starting, such as a settings file that was refused).
  void ReportAtStart(const QString& text);

  // The selection as the open-file dialog (or a drop) leaves it.
  void SetSelection(const QStringList& paths);
  const QStringList& Selection() const { return FSelection; }
  // Files named on the command line: the existing ones are selected, in
  // their order, and one message names those that are missing.
  void SelectArguments(const QStringList& paths);

  // The selected result rows as tab-separated lines under a header line
  // (row number, name, ID number, mobile, the faulty fields), each group's
  // name on a line above its rows; a selected group header stands for all
  // its rows. Cells holding tabs, line breaks or quotes are quoted.
  QString SelectedRowsText() const;
  void CopySelection();

  // The colour a result cell is drawn with (what ListCustomDrawSubItem
  // chooses): red for a marked field, black otherwise.
  QColor CellColor(const QTreeWidgetItem* item, int column) const;
  // Group headers and rows, for tests and the screenshot script.
  QTreeWidget* ResultList() const { return List; }
  // The summary of the latest run or generation below the result list.
  QString SummaryText() const;
  // How the file dialog is shown: returns the paths chosen (empty when
  // cancelled), names that are not UTF-8 byte for byte. The default is
  // ChooseWorkbooks; tests replace it.
  std::function<QStringList(const QString& folder)> AskFiles;
  // How the export's file is chosen: a path ending in .xlsx or .csv, empty
  // when cancelled. The default is a save dialog; tests replace it.
  std::function<QString(const QString& suggested)> AskExportPath;
  // Asks whether an existing file may be replaced by the export.
  std::function<bool(const QString& path)> AskReplace;
  // The colour of a field that only a stricter check finds faulty.
  static QColor StrictColor() { return QColor(0xC5, 0x5A, 0x11); }

 public slots:
  void btnSelectFileClick();
  void btnOkClick();
  void btnMakeFileClick();
  // Exports the latest run's results (the 导出… button).
  void btnExportClick();

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  friend class TResultDelegate;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void FitToScreen();
  void LayoutWarning();
  void SizeColumns();
  void CloseProgress();
  void BeforeDialog();
  void SetProgressFile(const std::u16string& path);
  void ReadWithPassword(TTabulon4& xls, int tries);
  void AnswerPassword(const QString& fileName, const QString& problem, std::u16string& password);
  void StartRead(TTabulon4& xls, const std::u16string& path);
  void FormCreate();
  void LoadSettings();
  void ShowError(const QString& text);
  bool FindColorItem(const QTreeWidgetItem* item, int subItem) const;
  void AddGroup(const TFileResult& file);
  bool SettingsRefused();
  void ShowSummary(const TVerificationResult& res, bool nothingSelected);
  void Progress(int percent);
  void SetRunning(bool running);
  void ListNotChecked(const TVerificationResult& res);
  void ReportResult(const TVerificationResult& res);
  QString GroupName(const std::u16string& path) const;
  void Warn(const QString& text);

  // Controls, under their names.
  QWidget* Panel1;
  QWidget* Panel2;
  QWidget* Panel3;
  QWidget* Panel4;
  QPushButton* btnSelectFile;
  QListWidget* lbFileList;
  QLabel* Label1;
  QLabel* Label2;
  QLineEdit* edtAreaCode;
  QCheckBox* isExistsTitle;
  QPushButton* btnOk;
  QPushButton* btnMakeFile;
  QPushButton* btnExport;
  // The stricter checks, each on when Config.ini turns it on.
  QCheckBox* chkStrictBirthDate;
  QCheckBox* chkStrictProvince;
  QCheckBox* chkStrictGender;
  QCheckBox* chkStrictRepeats;
  QTreeWidget* List;
  QLabel* lblSummary;

  std::u16string FConfigPath;
  TSettings FSettings;
  QStringList FSelection;
  // The latest run's result, which its listed rows show (the run under
  // way holds it until it ends), and the number of rows listed.
  std::unique_ptr<TVerificationResult> FShown;
  size_t FListedRows = 0;
  TSettings FShownSettings;  // the settings of that run, for the export
  // The workbooks of the run whose rows are listed (of the run under way
  // while it goes), which hints of repeats across workbooks name.
  const std::vector<TFileResult>* FHintFiles = nullptr;
  QProgressDialog* progress_ = nullptr;
  QString FProgressText;  // names the workbook being read
  // Passwords accepted in the current run, tried first on the next
  // encrypted workbook; overwritten when the run ends, never stored.
  std::vector<std::u16string> FRunPasswords;
  int FReadIndex = 0;     // 1-based, of FReadCount
  int FReadCount = 0;
  QTreeWidgetItem* FWidestRow = nullptr;  // the first row of the widest row number of the latest run
  QString FLastFolder;                    // where the file dialog opens
  size_t FWidestCaption = 0;
  // The run under way: its stop request, a close asked for meanwhile.
  TStopRequest FStop;
  bool FRunning = false;
  bool FCloseWhenStopped = false;
  bool FStoppable = true;  // false while submission files are generated
  QPointer<QWidget> FFocusBeforeRun;
  // The group names of the selection: the file name, with as much of its
  // folder as tells apart workbooks of the same name.
  QStringList FDisplayNames;
  // The icon of the next message box the default ShowMessage shows.
  int FMessageIcon = 0;
};

// The note on an owner file of an open workbook passed over.
QString OwnerFileNote(const std::u16string& path);
// A path as the window shows it: bytes of a name that are not UTF-8
// decoded as GB18030 (DisplayName).
QString ShownPath(const QString& path);
// The local file a dropped URL names, its percent-encoded bytes kept as
// they are (a name in GBK stays openable); empty for anything else.
QString DroppedPath(const QUrl& url);

// The read-error box: the file name above the engine's message, with the
// error icon, and for a missing password (reason PasswordRequired) a line
// on what to do.
void ShowReadErrorBox(QWidget* parent, const QString& fileName, const QString& message, ErrorReason reason);
QString ReadErrorText(const QString& fileName, const QString& message, ErrorReason reason);

// For each path its file name, with as many of its folders in front as
// tell it apart from the other paths of the same file name.
QStringList DistinguishingNames(const QStringList& paths);

// The masked password dialog naming the workbook.
bool PasswordDialog(QWidget* parent, const QString& fileName, const QString& problem, QString& password);

}  // namespace rc
