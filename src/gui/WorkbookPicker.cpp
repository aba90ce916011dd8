/*
 * A modal dialog that lists a folder's subfolders and Excel workbooks and returns the paths of the
 * selected workbooks. SetFolder does all the navigation: it reads the directory, then replaces the
 * current folder, the folder box and the list together. List items carry their real path apart
 * from the text shown, so a name decoded for display is not what gets opened. ChooseWorkbooks runs
 * the dialog and collects the selection.
 */
#include "gui/WorkbookPicker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "platform/Utf.h"

namespace rc {

namespace {

QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
std::u16string U16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// Item data beside the shown text: the entry's path, and whether it is a folder.
constexpr int kPathRole = Qt::UserRole;
constexpr int kIsFolderRole = Qt::UserRole + 1;

// The last dot decides: "a.b.xlsx" is accepted, "a.xls.bak" is not.
bool IsWorkbookName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view ext(name.data() + dot, name.size() - dot);
  return SameTextAscii(ext, ".xls") || SameTextAscii(ext, ".xlsx") || SameTextAscii(ext, ".xlsm");
}

QString WithSeparator(QString folder) {
  if (!folder.endsWith('/')) folder += '/';
  return folder;
}

}  // namespace

TWorkbookPicker::TWorkbookPicker(QWidget* parent, const QString& folder) : QDialog(parent) {
  setObjectName("WorkbookPicker");
  setWindowTitle(QString::fromUtf8("选择要校验的文件"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* label = new QLabel(QString::fromUtf8("查找范围："), this);
  edtFolder = new QLineEdit(this);
  edtFolder->setObjectName("edtFolder");
  btnUp = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogToParent), QString::fromUtf8("上一级"), this);
  btnUp->setObjectName("btnUp");
  auto* btnHome = new QPushButton(style()->standardIcon(QStyle::SP_DirHomeIcon), QString::fromUtf8("主文件夹"), this);
  btnHome->setObjectName("btnHome");
  top->addWidget(label);
  top->addWidget(edtFolder, 1);
  top->addWidget(btnUp);
  top->addWidget(btnHome);
  connect(btnHome, &QPushButton::clicked, this, [this] { SetFolder(QDir::homePath()); });
  layout->addLayout(top);
  lstEntries = new QListWidget(this);
  lstEntries->setObjectName("lstEntries");
  lstEntries->setSelectionMode(QAbstractItemView::ExtendedSelection);
  layout->addWidget(lstEntries, 1);
  buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  resize(640, 420);

  connect(btnUp, &QPushButton::clicked, this, [this] {
    // folder_ ends in a slash, which goes first: "/home/a/" becomes "/home/a", then "/home/". At
    // "/" nothing is left to cut, so the folder stays.
    QString f = folder_;
    f.chop(1);
    const qsizetype cut = f.lastIndexOf('/');
    if (cut >= 0) SetFolder(f.left(cut + 1));
  });
  connect(edtFolder, &QLineEdit::returnPressed, this, [this] {
    // A refused folder leaves folder_ unchanged, so the box returns to it.
    if (!SetFolder(edtFolder->text())) edtFolder->setText(Q(DisplayName(U16(folder_))));
  });
  connect(lstEntries, &QListWidget::itemActivated, this, &TWorkbookPicker::Activate);
  // Connected to Accept instead of QDialog::accept, so that Open without a chosen workbook does
  // not close the dialog.
  connect(buttons, &QDialogButtonBox::accepted, this, &TWorkbookPicker::Accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Must come after the widgets are created, since SetFolder fills them. The home folder stands in
  // for an empty or unreadable start folder.
  if (folder.isEmpty() || !SetFolder(folder)) SetFolder(QDir::homePath());
}

// Returns false, with the dialog untouched, when the folder cannot be opened.
bool TWorkbookPicker::SetFolder(const QString& folder) {
  const QString dir = WithSeparator(folder);
  const std::string native = PathToNative(U16(dir));
  DIR* d = ::opendir(native.c_str());
  if (!d) return false;
  struct Entry {
    QString shown;
    QString path;
    bool folder;
  };
  std::vector<Entry> entries;
  const int fd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // Drops "." and ".." along with hidden entries.
    if (name.empty() || name[0] == '.') continue;
    struct stat st;
    // Looks the name up relative to the open directory and follows symbolic links: a link to a
    // folder counts as a folder, and a dangling link is skipped. The descriptor belongs to d, so
    // closedir releases it.
    if (::fstatat(fd, name.c_str(), &st, 0) != 0) continue;
    const bool isFolder = S_ISDIR(st.st_mode);
    if (!isFolder && !(S_ISREG(st.st_mode) && IsWorkbookName(name))) continue;
    const std::u16string raw = NativeToUtf16(name);
    // The path is built from the raw name; the decoded one is for display and sorting.
    entries.push_back({Q(DisplayName(raw)), dir + Q(raw), isFolder});
  }
  ::closedir(d);
  // Folders come first, then names in the order of the user's locale.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    return QString::localeAwareCompare(a.shown, b.shown) < 0;
  });
  folder_ = dir;
  edtFolder->setText(Q(DisplayName(U16(dir))));
  lstEntries->clear();
  for (const Entry& e : entries) {
    // Passing the list as parent adds the item and hands over its ownership; the next clear
    // deletes it.
    auto* item = new QListWidgetItem(style()->standardIcon(e.folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon),
                                     e.folder ? e.shown + '/' : e.shown, lstEntries);
    item->setData(kPathRole, e.path);
    item->setData(kIsFolderRole, e.folder);
  }
  return true;
}

// Paths come in list order, not in the order of clicking, and selected folders are left out.
QStringList TWorkbookPicker::Chosen() const {
  QStringList paths;
  for (int i = 0; i < lstEntries->count(); ++i) {
    const QListWidgetItem* item = lstEntries->item(i);
    if (item->isSelected() && !item->data(kIsFolderRole).toBool()) paths << item->data(kPathRole).toString();
  }
  return paths;
}

void TWorkbookPicker::Activate(QListWidgetItem* item) {
  if (!item) return;
  // SetFolder deletes the list's items, this one included, so item must not be used after it.
  if (item->data(kIsFolderRole).toBool())
    SetFolder(item->data(kPathRole).toString());
  else
    Accept();
}

void TWorkbookPicker::Accept() {
  // Selected workbooks take precedence over folders selected with them. With neither a workbook
  // nor a single folder selected, the dialog just stays open.
  if (!Chosen().isEmpty()) {
    accept();
    return;
  }
  // A folder alone selected is entered.
  const QList<QListWidgetItem*> selected = lstEntries->selectedItems();
  if (selected.size() == 1 && selected.front()->data(kIsFolderRole).toBool()) Activate(selected.front());
}

QStringList ChooseWorkbooks(QWidget* parent, const QString& folder) {
  TWorkbookPicker picker(parent, folder);
  // Cancelling gives an empty list. The selection is read from the widgets after exec returns,
  // while picker still exists.
  if (picker.exec() != QDialog::Accepted) return {};
  return picker.Chosen();
}

}  // namespace rc
