#include "gui/MainForm.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressDialog>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <memory>
#include <QVBoxLayout>

#include "checker/Submission.h"
#include "checker/Verification.h"
#include "workbook/Tabulon4.h"
#include "platform/Error.h"

namespace rc {

namespace {

QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// The area code edit takes at most 3 characters while typing, but shows a
// longer code from Config.ini whole (the generation then rejects it), so
// it cannot use the edit's own length limit, which would cut the text.
void LimitTyping(QLineEdit* edit, int maxLength) {
  auto last = std::make_shared<QString>(edit->text());
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, last, maxLength](const QString& t) {
    const QString before = edit->property("rcText").isValid() ? edit->property("rcText").toString() : *last;
    if (t.size() > maxLength && t.size() > before.size()) {
      const int pos = edit->cursorPosition() - static_cast<int>(t.size() - before.size());
      QSignalBlocker block(edit);
      edit->setText(before);
      edit->setCursorPosition(std::max(0, pos));
      return;
    }
    edit->setProperty("rcText", t);
  });
}

// Programmatic text of an edit limited by LimitTyping.
void SetLimitedText(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  edit->setProperty("rcText", text);
}

}  // namespace

// Draws the sub-item cells of a listed row red when they are marked faulty.
class TResultDelegate : public QStyledItemDelegate {
 public:
  TResultDelegate(TMainForm* form) : QStyledItemDelegate(form), form_(form) {}
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const auto* item = static_cast<const QTreeWidgetItem*>(index.internalPointer());
    if (!index.parent().isValid()) return;  // group header
    (void)item;
    const QTreeWidgetItem* row = form_->List->itemFromIndex(index);
    const QColor c = form_->CellColor(row, index.column());
    option->palette.setColor(QPalette::Text, c);
    option->palette.setColor(QPalette::HighlightedText, c == Qt::red ? QColor(255, 160, 160) : option->palette.color(QPalette::HighlightedText));
  }

 private:
  TMainForm* form_;
};

TMainForm::TMainForm(std::u16string configPath, QWidget* parent)
    : QWidget(parent), FConfigPath(std::move(configPath)) {
  setWindowTitle(QString::fromUtf8("人员信息校验程序"));
  setAcceptDrops(true);

  QFont font;
  const QStringList families = QFontDatabase::families();
  if (families.contains(QString::fromUtf8("宋体")))
    font.setFamily(QString::fromUtf8("宋体"));
  else if (families.contains("Noto Sans CJK SC"))
    font.setFamily("Noto Sans CJK SC");
  else if (families.contains("Noto Serif CJK SC"))
    font.setFamily("Noto Serif CJK SC");
  font.setPixelSize(16);
  setFont(font);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  Panel3 = new QWidget(this);
  Panel3->setObjectName("Panel3");
  Panel3->setFixedWidth(241);
  auto* left = new QVBoxLayout(Panel3);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(0);
  Panel4 = new QWidget(Panel3);
  Panel4->setObjectName("Panel4");
  Panel4->setFixedHeight(105);
  btnSelectFile = new QPushButton(QString::fromUtf8("选择要校验的文件"), Panel4);
  btnSelectFile->setObjectName("btnSelectFile");
  btnSelectFile->setGeometry(28, 24, 185, 51);
  lbFileList = new QListWidget(Panel3);
  lbFileList->setObjectName("lbFileList");
  left->addWidget(Panel4);
  left->addWidget(lbFileList);

  Panel2 = new QWidget(this);
  Panel2->setObjectName("Panel2");
  auto* right = new QVBoxLayout(Panel2);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  Panel1 = new QWidget(Panel2);
  Panel1->setObjectName("Panel1");
  Panel1->setFixedHeight(105);

  Label1 = new QLabel(QString::fromUtf8("一定要关闭Excel程序后，再进行校验，否则会出错。"), Panel1);
  Label1->setObjectName("Label1");
  Label1->setTextFormat(Qt::PlainText);
  QFont warn = font;
  warn.setPixelSize(14);
  Label1->setFont(warn);
  QPalette wp = Label1->palette();
  wp.setColor(QPalette::WindowText, Qt::red);
  Label1->setPalette(wp);
  Label1->move(460, 12);
  Label1->adjustSize();

  Label2 = new QLabel(QString::fromUtf8("区县、局、集团公司："), Panel1);
  Label2->setObjectName("Label2");
  Label2->setTextFormat(Qt::PlainText);
  Label2->move(60, 64);
  Label2->adjustSize();

  edtAreaCode = new QLineEdit(Panel1);
  edtAreaCode->setObjectName("edtAreaCode");
  edtAreaCode->setGeometry(222, 61, 67, 24);
  LimitTyping(edtAreaCode, 3);

  isExistsTitle = new QCheckBox(QString::fromUtf8("是否有标题行"), Panel1);
  isExistsTitle->setObjectName("isExistsTitle");
  isExistsTitle->setGeometry(366, 65, 128, 17);
  isExistsTitle->adjustSize();
  isExistsTitle->setChecked(true);

  btnOk = new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton), QString::fromUtf8("开始校验(&S)"), Panel1);
  btnOk->setObjectName("btnOk");
  btnOk->setGeometry(516, 40, 157, 51);

  btnMakeFile = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), QString::fromUtf8("生成(&M)"), Panel1);
  btnMakeFile->setObjectName("btnMakeFile");
  btnMakeFile->setGeometry(696, 40, 89, 51);
  btnMakeFile->setVisible(false);  // a hidden button's shortcut does not fire

  List = new QTreeWidget(Panel2);
  List->setObjectName("List");
  List->setRootIsDecorated(false);
  List->setIndentation(0);
  List->setItemsExpandable(false);
  List->setExpandsOnDoubleClick(false);
  List->setSelectionBehavior(QAbstractItemView::SelectRows);
  List->setEditTriggers(QAbstractItemView::NoEditTriggers);
  List->setUniformRowHeights(true);
  List->setColumnCount(0);
  List->setHeaderHidden(false);
  List->setStyleSheet("QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }");
  List->setItemDelegate(new TResultDelegate(this));
  right->addWidget(Panel1);
  right->addWidget(List);

  outer->addWidget(Panel3);
  outer->addWidget(Panel2, 1);

  // Tab order: the list, then Panel1's controls, then Panel3's.
  setTabOrder(List, isExistsTitle);
  setTabOrder(isExistsTitle, btnOk);
  setTabOrder(btnOk, edtAreaCode);
  setTabOrder(edtAreaCode, btnMakeFile);
  setTabOrder(btnMakeFile, btnSelectFile);
  setTabOrder(btnSelectFile, lbFileList);

  connect(btnSelectFile, &QPushButton::clicked, this, &TMainForm::btnSelectFileClick);
  connect(btnOk, &QPushButton::clicked, this, &TMainForm::btnOkClick);
  connect(btnMakeFile, &QPushButton::clicked, this, &TMainForm::btnMakeFileClick);

  ShowMessage = [this](const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  };

  resize(1039, 643);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect r = s->availableGeometry();
    move(r.center() - QPoint(1039 / 2, 643 / 2));
  }
  FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate() {
  LoadSettings();
  SetLimitedText(edtAreaCode, Q(FSettings.AreaCode));
  Items.clear();
}

void TMainForm::LoadSettings() {
  try {
    FSettings = rc::LoadSettings(FConfigPath);
  } catch (const Error& e) {
    // A refused settings file: the window runs with the defaults.
    FSettings = TSettings();
    FSettings.FileName = FConfigPath;
    ReportAtStart(Q(e.message()));
  }
}

void TMainForm::ReportAtStart(const QString& text) {
  // Shown once the event loop runs, over the window.
  QTimer::singleShot(0, this, [this, text] { ShowError(text); });
}

void TMainForm::ShowError(const QString& text) {
  // The record loop separates its prefix with a bare carriage return.
  QString t = text;
  t.replace("\r\n", "\n").replace('\r', '\n');
  ShowMessage(t);
}

void TMainForm::SetSelection(const QStringList& paths) {
  FSelection = paths;
  lbFileList->clear();
  for (const QString& p : paths) lbFileList->addItem(QFileInfo(p).fileName());
}

void TMainForm::btnSelectFileClick() {
  const QStringList files = QFileDialog::getOpenFileNames(
      this, QString(), QString(), QString::fromUtf8("Excel 文件 (*.xls *.xlsx *.XLS *.XLSX)"), nullptr,
      QFileDialog::ReadOnly);
  if (files.isEmpty()) return;  // cancelled: the selection stays
  SetSelection(files);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* e) {
  QStringList files;
  for (const QUrl& u : e->mimeData()->urls())
    if (u.isLocalFile() && QFileInfo(u.toLocalFile()).isFile()) files << u.toLocalFile();
  if (!files.isEmpty()) SetSelection(files);
}

bool TMainForm::FindColorItem(const QTreeWidgetItem* item, int subItem) const {
  auto it = Items.find(item);
  return it != Items.end() && (it->second >> subItem) & 1;
}

namespace {
std::vector<std::u16string> ToPaths(const QStringList& l) {
  std::vector<std::u16string> v;
  for (const QString& s : l) v.emplace_back(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
  return v;
}
}  // namespace

void TMainForm::Progress(int percent) {
  if (!progress_) {
    progress_ = new QProgressDialog(QString::fromUtf8("正在读取工作簿……"), QString(), 0, 100, this);
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(500);
    progress_->setAutoClose(false);
  }
  progress_->setValue(percent);
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// One group per workbook with faulty rows, headed by its file name; its
// rows in sheet order, the faulty fields marked.
void TMainForm::AddGroup(const TFileResult& file) {
  if (file.Rows.empty()) return;
  auto* group = new QTreeWidgetItem(List);
  group->setText(0, Q(file.Name));
  group->setFirstColumnSpanned(true);
  QFont f = group->font(0);
  f.setBold(true);
  group->setFont(0, f);
  group->setFlags(Qt::ItemIsEnabled);
  group->setForeground(0, QColor(0, 51, 153));
  for (const TListedRow& r : file.Rows) {
    auto* row = new QTreeWidgetItem(group);
    row->setText(0, Q(r.Caption));
    row->setText(1, Q(r.Name));
    row->setText(2, Q(r.IdCard));
    row->setText(3, Q(r.Mobile));
    unsigned mask = 0;
    if (r.NameFault) mask |= 1u << siUserName;
    if (r.IdCardFault) mask |= 1u << siIdCard;
    if (r.MobileFault) mask |= 1u << siMobile;
    Items[row] = mask;
  }
  group->setExpanded(true);
}

void TMainForm::btnOkClick() {
  if (auto problem = ColumnSettingsProblem(FSettings)) {
    ShowError(Q(*problem));
    return;
  }
  List->clear();
  Items.clear();
  List->setColumnCount(4);
  if (isExistsTitle->isChecked())
    List->setHeaderLabels({QString::fromUtf8("行号"), QString::fromUtf8("姓名"), QString::fromUtf8("身份证号码"),
                           QString::fromUtf8("手机号码")});
  else
    List->setHeaderLabels({QString::fromUtf8("行号"), QString(), QString(), QString()});

  TVerificationRun run(FSettings, isExistsTitle->isChecked());
  run.Events.OnPrepare = [this](TTabulon4& xls, const std::u16string&) {
    xls.OnProgress = [this](int p) { Progress(p); };
  };
  run.Events.OnReadDone = [this](const std::u16string&) {
    if (progress_) {
      progress_->deleteLater();
      progress_ = nullptr;
    }
  };
  run.Events.OnRowLimit = [this](const std::u16string& msg) { ShowMessage(Q(msg)); };
  run.Events.OnFileDone = [this](const TFileResult& file, int) { AddGroup(file); };
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const TVerificationResult& res = run.Run(ToPaths(FSelection));
  QApplication::restoreOverrideCursor();
  List->viewport()->update();
  if (res.Failed) {
    ShowError(Q(res.Failed->Message));
    return;
  }
  // The closing message is the core's: a workbook rejected for its row
  // count makes it "发现错误！" even when no row is listed.
  if (!Items.empty())
    for (int c = 0; c < 4; ++c) List->resizeColumnToContents(c);
  ShowMessage(Q(res.Message));
}

void TMainForm::btnMakeFileClick() {
  TSubmissionOptions opts;
  opts.IniPath = FConfigPath;
  const QString area = edtAreaCode->text();
  opts.AreaCode.assign(reinterpret_cast<const char16_t*>(area.utf16()), static_cast<size_t>(area.size()));
  opts.HasTitle = isExistsTitle->isChecked();
  opts.IsAnsi = FSettings.isAnsi;
  try {
    const auto problem = MakeSubmissionFiles(ToPaths(FSelection), opts, {}, [this](TTabulon4& xls) {
      xls.OnProgress = [this](int p) { Progress(p); };
    });
    if (progress_) {
      progress_->deleteLater();
      progress_ = nullptr;
    }
    if (problem) {
      ShowMessage(Q(*problem));
      return;
    }
  } catch (const Error& e) {
    if (progress_) {
      progress_->deleteLater();
      progress_ = nullptr;
    }
    ShowError(Q(e.message()));
    return;
  }
  ShowMessage(Q(std::u16string(MsgSubmissionDone)));
}

QColor TMainForm::CellColor(const QTreeWidgetItem* item, int column) const {
  if (!item || !item->parent() || column < 1) return Qt::black;
  return FindColorItem(item, column) ? QColor(Qt::red) : QColor(Qt::black);
}

}  // namespace rc
