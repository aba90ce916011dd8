// The main window: file selection, the area code, the title-row box, the
// start button and the grouped result list with the faulty fields in red.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QProgressDialog;

#include "checker/Settings.h"

namespace rc {

struct TFileResult;

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // configPath: the Config.ini this window reads and writes.
  explicit TMainForm(std::u16string configPath, QWidget* parent = nullptr);
  ~TMainForm() override;

  // How message boxes are shown; tests replace it to record the texts.
  std::function<void(const QString& text)> ShowMessage;

  // Shows text in a message box as soon as the event loop runs (problems
  // found while starting, such as a settings file that was refused).
  void ReportAtStart(const QString& text);

  // The selection as the open-file dialog (or a drop) leaves it.
  void SetSelection(const QStringList& paths);
  const QStringList& Selection() const { return FSelection; }

  // The colour a result cell is drawn with (what ListCustomDrawSubItem
  // chooses): red for a marked field, black otherwise.
  QColor CellColor(const QTreeWidgetItem* item, int column) const;
  // Group headers and rows, for tests and the screenshot script.
  QTreeWidget* ResultList() const { return List; }

 public slots:
  void btnSelectFileClick();
  void btnOkClick();
  void btnMakeFileClick();

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  friend class TResultDelegate;
  void FormCreate();
  void LoadSettings();
  void ShowError(const QString& text);
  bool FindColorItem(const QTreeWidgetItem* item, int subItem) const;
  void AddGroup(const TFileResult& file);
  void Progress(int percent);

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
  QTreeWidget* List;

  std::u16string FConfigPath;
  TSettings FSettings;
  QStringList FSelection;
  // Faulty fields of the latest run: per listed row, bit n for column n.
  std::unordered_map<const QTreeWidgetItem*, unsigned> Items;
  QProgressDialog* progress_ = nullptr;
};

}  // namespace rc
