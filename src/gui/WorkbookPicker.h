// The window's file dialog: lists the workbooks (.xls, .xlsx, .xlsm) and
// folders of one folder at a time, as the file system names them. The
// toolkit's own dialog leaves out every name that is not UTF-8 (the GBK
// names of files unpacked from a ZIP made on Windows); here such a name is
// listed decoded as GB18030 and chosen under its own bytes.
#pragma once

#include <QDialog>
#include <QStringList>

class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace rc {

class TWorkbookPicker : public QDialog {
  Q_OBJECT

 public:
  // folder: where it opens (the home folder when empty or gone).
  TWorkbookPicker(QWidget* parent, const QString& folder);

  // Lists folder (a path whose bytes that are not UTF-8 are carried as in
  // NativeToUtf16); false, and the listing unchanged, when it cannot be read.
  bool SetFolder(const QString& folder);
  // The folder listed, with its trailing separator.
  const QString& Folder() const { return folder_; }
  // The full paths of the files selected, in list order.
  QStringList Chosen() const;
  QListWidget* Entries() const { return lstEntries; }

 private:
  void Activate(QListWidgetItem* item);
  void Accept();

  QLineEdit* edtFolder;
  QPushButton* btnUp;
  QListWidget* lstEntries;
  QDialogButtonBox* buttons;
  QString folder_;
};

// Shows the picker; the paths chosen, or none when cancelled.
QStringList ChooseWorkbooks(QWidget* parent, const QString& folder);

}  // namespace rc
