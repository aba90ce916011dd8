#include "gui/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QProgressDialog>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <filesystem>
#include <memory>
#include <optional>
#include <QFileDialog>
#include <QTimer>
#include <QVBoxLayout>

#include "checker/Hints.h"
#include "checker/Report.h"
#include "checker/Stop.h"
#include "checker/StrictChecks.h"
#include "checker/Submission.h"
#include "checker/Verification.h"
#include "gui/MessageHelp.h"
#include "workbook/Tabulon4.h"
#include "gui/WorkbookPicker.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "platform/Utf.h"

namespace rc {

namespace {

QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
std::u16string U16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// A message's line breaks as a message box shows them: CR LF, and the bare
// CR the record loop separates its prefix with, become line feeds.
QString WithLineFeeds(QString text) { return text.replace("\r\n", "\n").replace('\r', '\n'); }

// The engine's messages for an encrypted workbook read without a password
// and with a wrong one.
const char kPasswordRequired[] = "File is encrypted. Password required.";
constexpr std::u16string_view kInvalidPassword = u"Invalid password";

// The area code edit takes at most 3 characters while typing or pasting
// (a longer paste is cut), but shows a longer code from Config.ini whole
// (the generation then rejects it), so it cannot use the edit's own length
// limit, which would cut the text.
void LimitTyping(QLineEdit* edit, int maxLength) {
  auto last = std::make_shared<QString>(edit->text());
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, last, maxLength](const QString& t) {
    const QString before = edit->property("rcText").isValid() ? edit->property("rcText").toString() : *last;
    if (t.size() > maxLength && t.size() > before.size()) {
      // What the edit put in: the text between the parts kept before and after.
      qsizetype head = 0;
      while (head < before.size() && head < t.size() && before[head] == t[head]) ++head;
      qsizetype tail = 0;
      while (tail < before.size() - head && tail < t.size() - head &&
             before[before.size() - 1 - tail] == t[t.size() - 1 - tail])
        ++tail;
      const QString inserted = t.mid(head, t.size() - head - tail);
      const qsizetype kept = head + tail;
      const qsizetype room = std::max<qsizetype>(0, maxLength - kept);
      const QString cut = kept > maxLength ? before : t.left(head) + inserted.left(room) + t.right(tail);
      QSignalBlocker block(edit);
      edit->setText(cut);
      edit->setCursorPosition(static_cast<int>(kept > maxLength ? head : head + std::min(room, inserted.size())));
      edit->setProperty("rcText", cut);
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

namespace {
// The window's usual client size.
constexpr int kClientWidth = 1039;
constexpr int kClientHeight = 643;
constexpr int kPasswordTries = 3;
const QColor kGridColor(0xd0, 0xd0, 0xd0);
const QColor kFaultFill(0xc8, 0x00, 0x00);  // a faulty field of a selected row
}  // namespace

// Draws the result cells: grid lines, the faulty fields of a listed row in
// red (on a selected row as a red cell with light text, so that they stay
// red and readable on the highlight), and a red placeholder where a faulty
// field is empty. The item texts stay as they are.
class TResultDelegate : public QStyledItemDelegate {
 public:
  TResultDelegate(TMainForm* form) : QStyledItemDelegate(form), form_(form) {}
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!index.parent().isValid()) return;  // group header
    const QTreeWidgetItem* row = form_->List->itemFromIndex(index);
    const QColor color = form_->CellColor(row, index.column());
    option->palette.setColor(QPalette::Text, color);
    if (color == Qt::red || color == TMainForm::StrictColor()) {
      if (color == Qt::red) option->palette.setColor(QPalette::Highlight, kFaultFill);
      option->palette.setColor(QPalette::HighlightedText, Qt::white);
      if (option->text.isEmpty())
        option->text = QString::fromUtf8("（空）");
      else if (OnlyBlanks(U16(option->text)))
        option->text = Q(std::u16string(BlankFieldText));  // blanks alone would show no red
    }
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    // The row's focus shows as its selection; no frame around one cell.
    opt.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, opt, index);
    painter->save();
    painter->setPen(kGridColor);
    const QRect r = option.rect;
    painter->drawLine(r.right(), r.top(), r.right(), r.bottom());
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    painter->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QStyledItemDelegate::sizeHint(option, index) + QSize(1, 1);
  }
  // A text cut to its column's width shows whole in a tooltip; a group
  // header shows its workbook's full path.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (!event || event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    // The item's own tip (a row's hints, a header's path) under the whole
    // text when that is cut.
    QString tip = index.data(Qt::ToolTipRole).toString();
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QRect cell = view->visualRect(index);
    if (opt.fontMetrics.horizontalAdvance(opt.text) + 8 > cell.width())
      tip = tip.isEmpty() ? opt.text : opt.text + "\n\n" + tip;
    if (tip.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
      return false;
    }
    QToolTip::showText(event->globalPos(), tip, view->viewport(), view->visualRect(index));
    return true;
  }

 private:
  TMainForm* form_;
};

namespace {

// A file's name as shown, without its folder.
QString NameOf(const std::u16string& path) { return Q(DisplayName(ExtractFileName(path))); }

bool IsRegularFile(const QString& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(PathToNative(U16(path)), ec);
}

// A listed row. Its texts are read from the run's result when the list asks
// for them (only the rows on screen are), instead of being copied into
// the item; a text set on the item itself comes first. It carries its
// faulty fields: bit n for column n.
class TRowItem : public QTreeWidgetItem {
 public:
  static constexpr int kType = QTreeWidgetItem::UserType + 1;
  // files: where the run's workbooks are, which hints of repeats across
  // workbooks name (the form moves them at the end of the run).
  TRowItem(const TListedRow& row, unsigned faults, const std::vector<TFileResult>* const* files)
      : QTreeWidgetItem(kType), row_(row), faults_(faults), files_(files) {}
  QVariant data(int column, int role) const override {
    // The hints as tooltips, worked out when one is shown: each field's
    // over its cell, all over the row number.
    if (role == Qt::ToolTipRole && column >= 0 && column <= 3 && files_ && *files_) {
      QStringList shown;
      for (const THint& h : RowHints(row_, **files_))
        if (column == 0 || h.SubItem == column) shown << Q(HintText(h));
      if (!shown.isEmpty()) return QString::fromUtf8("提示：") + shown.join('\n');
    }
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || column < 0 || column > 3)
      return QTreeWidgetItem::data(column, role);
    QVariant own = QTreeWidgetItem::data(column, role);
    if (own.isValid()) return own;
    const std::u16string* texts[] = {&row_.Caption, &row_.Name, &row_.IdCard, &row_.Mobile};
    return Q(*texts[column]);
  }
  unsigned Faults() const { return faults_; }

 private:
  const TListedRow& row_;
  const unsigned faults_;
  const std::vector<TFileResult>* const* files_;
};

const TRowItem* AsRow(const QTreeWidgetItem* item) {
  return item && item->type() == TRowItem::kType ? static_cast<const TRowItem*>(item) : nullptr;
}

}  // namespace

// The file name, the engine's message as it is, and under it what the
// message means and what to do, in Chinese.
QString ReadErrorText(const QString& fileName, const QString& message, ErrorReason reason) {
  QString text = fileName + "\n\n" + WithLineFeeds(message) + "\n\n";
  const std::optional<TMessageHelp> help = ExplainMessage(U16(message));
  if (help) {
    text += QString::fromUtf8("说明：") + Q(help->Explanation);
  } else {
    text += QString::fromUtf8("说明：读取这个工作簿时出错。");
  }
  if (reason == ErrorReason::PasswordRequired)
    text += QString::fromUtf8("\n这个工作簿有打开密码。请重新校验并在密码框中输入密码，"
                              "或在 Excel 或 WPS 中打开该文件，去掉密码后另存，再校验新文件。");
  else if (!help)
    text += QString::fromUtf8("\n请在 Excel 或 WPS 中打开该文件，另存为 .xlsx 后重新校验。");
  else if (!help->Hint.empty())
    text += "\n" + Q(help->Hint);
  return text;
}

void ShowReadErrorBox(QWidget* parent, const QString& fileName, const QString& message, ErrorReason reason) {
  QMessageBox box(QMessageBox::Critical, parent ? parent->window()->windowTitle() : QString(),
                  ReadErrorText(fileName, message, reason), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool PasswordDialog(QWidget* parent, const QString& fileName, const QString& problem, QString& password) {
  QDialog dlg(parent);
  dlg.setObjectName("PasswordDialog");
  dlg.setWindowTitle(parent ? parent->window()->windowTitle() : QString());
  auto* layout = new QVBoxLayout(&dlg);
  auto* label = new QLabel(QString::fromUtf8("工作簿“%1”有打开密码，请输入密码：").arg(fileName), &dlg);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  layout->addWidget(label);
  if (!problem.isEmpty()) {
    auto* wrong = new QLabel(QString::fromUtf8("密码不对（%1），请重新输入。").arg(problem), &dlg);
    wrong->setObjectName("problem");
    wrong->setTextFormat(Qt::PlainText);
    QPalette p = wrong->palette();
    p.setColor(QPalette::WindowText, Qt::red);
    wrong->setPalette(p);
    wrong->setForegroundRole(QPalette::WindowText);
    layout->addWidget(wrong);
  }
  auto* edit = new QLineEdit(&dlg);
  edit->setObjectName("password");
  edit->setEchoMode(QLineEdit::Password);
  edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  layout->addWidget(edit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setEnabled(false);
  QObject::connect(edit, &QLineEdit::textChanged, ok, [ok](const QString& t) { ok->setEnabled(!t.isEmpty()); });
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  layout->addWidget(buttons);
  dlg.setMinimumWidth(360);
  const bool accepted = dlg.exec() == QDialog::Accepted;
  if (accepted) password = edit->text();
  edit->clear();
  return accepted && !password.isEmpty();
}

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
  // The window's button-face background would make the label paint with
  // the button-text colour; it is told to use its own red text colour.
  QPalette wp = Label1->palette();
  wp.setColor(QPalette::WindowText, Qt::red);
  wp.setColor(QPalette::ButtonText, Qt::red);
  Label1->setPalette(wp);
  Label1->setForegroundRole(QPalette::WindowText);
  Label1->setWordWrap(true);  // onto two lines in a narrow window
  Label1->move(460, 12);
  Panel1->installEventFilter(this);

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

  // The latest run's results to a workbook or a table, once there is one.
  btnExport = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), QString::fromUtf8("导出…"), Panel1);
  btnExport->setObjectName("btnExport");
  btnExport->setGeometry(681, 40, 82, 51);  // within the panel of a 1024-pixel screen
  btnExport->setEnabled(false);

  // The stricter checks, one box each, above the area code.
  auto* strictRow = new QWidget(Panel1);
  strictRow->setObjectName("strictRow");
  auto* strictLayout = new QHBoxLayout(strictRow);
  strictLayout->setContentsMargins(0, 0, 0, 0);
  auto* strictLabel = new QLabel(QString::fromUtf8("严格校验："), strictRow);
  strictLabel->setTextFormat(Qt::PlainText);
  strictLayout->addWidget(strictLabel);
  auto strictBox = [&](const char* name, const char* caption, const char* tip) {
    auto* b = new QCheckBox(QString::fromUtf8(caption), strictRow);
    b->setObjectName(name);
    b->setToolTip(QString::fromUtf8(tip));
    strictLayout->addWidget(b);
    return b;
  };
  chkStrictBirthDate = strictBox("chkStrictBirthDate", "出生日期", "身份证号码中的出生日期是真实日期，不早于 1900 年，不晚于今天");
  chkStrictProvince = strictBox("chkStrictProvince", "省级代码",
                                "前两位是省级行政区划代码，或外国人永久居留身份证的 9");
  chkStrictGender = strictBox("chkStrictGender", "性别",
                              "性别一栏（Config.ini 的 GenderNumber）与身份证号码第 17 位一致");
  chkStrictRepeats = strictBox("chkStrictRepeats", "跨工作簿", "同一次校验的不同工作簿之间重复的号码");
  strictLayout->addStretch(1);
  strictLayout->setSpacing(6);
  strictRow->setGeometry(30, 8, 426, 22);  // left of the warning

  List = new QTreeWidget(Panel2);
  List->setObjectName("List");
  List->setRootIsDecorated(false);
  List->setIndentation(0);
  List->setItemsExpandable(false);
  List->setExpandsOnDoubleClick(false);
  List->setSelectionBehavior(QAbstractItemView::SelectRows);
  List->setSelectionMode(QAbstractItemView::ExtendedSelection);
  List->setAllColumnsShowFocus(true);
  List->setEditTriggers(QAbstractItemView::NoEditTriggers);
  List->setUniformRowHeights(true);
  List->setColumnCount(0);
  List->setHeaderHidden(false);
  List->setItemDelegate(new TResultDelegate(this));
  auto* copy = new QAction(QString::fromUtf8("复制"), List);
  copy->setObjectName("actCopy");
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(copy, &QAction::triggered, this, &TMainForm::CopySelection);
  List->addAction(copy);
  List->setContextMenuPolicy(Qt::ActionsContextMenu);
  // What the latest run did with the files, below its rows.
  lblSummary = new QLabel(Panel2);
  lblSummary->setObjectName("lblSummary");
  lblSummary->setTextFormat(Qt::PlainText);
  lblSummary->setWordWrap(true);
  lblSummary->setContentsMargins(6, 4, 6, 4);
  lblSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblSummary->hide();
  right->addWidget(Panel1);
  right->addWidget(List);
  right->addWidget(lblSummary);

  outer->addWidget(Panel3);
  outer->addWidget(Panel2, 1);

  // Tab order: the list, then Panel1's controls, then Panel3's.
  setTabOrder(List, isExistsTitle);
  setTabOrder(isExistsTitle, btnOk);
  setTabOrder(btnOk, edtAreaCode);
  setTabOrder(edtAreaCode, btnMakeFile);
  setTabOrder(btnMakeFile, btnSelectFile);
  setTabOrder(btnSelectFile, lbFileList);

  // Return or Enter on a focused button presses it, as Space does.
  for (QPushButton* b : {btnSelectFile, btnOk, btnMakeFile}) b->installEventFilter(this);

  connect(btnSelectFile, &QPushButton::clicked, this, &TMainForm::btnSelectFileClick);
  connect(btnOk, &QPushButton::clicked, this, &TMainForm::btnOkClick);
  connect(btnMakeFile, &QPushButton::clicked, this, &TMainForm::btnMakeFileClick);
  connect(btnExport, &QPushButton::clicked, this, &TMainForm::btnExportClick);

  ShowMessage = [this](const QString& text) {
    QMessageBox box(static_cast<QMessageBox::Icon>(FMessageIcon), windowTitle(), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  };
  ShowReadError = [this](const QString& fileName, const QString& message, ErrorReason reason) {
    ShowReadErrorBox(this, fileName, message, reason);
  };
  AskPassword = [this](const QString& fileName, const QString& problem, QString& password) {
    return PasswordDialog(this, fileName, problem, password);
  };
  AskFiles = [this](const QString& folder) { return ChooseWorkbooks(this, folder); };
  AskExportPath = [this](const QString& suggested) {
    QString filter;
    // The dialog does not ask about an existing file: the export does.
    return QFileDialog::getSaveFileName(this, QString::fromUtf8("导出校验结果"), suggested,
                                        QString::fromUtf8("Excel 工作簿 (*.xlsx);;CSV 文件，UTF-8 (*.csv)"), &filter,
                                        QFileDialog::DontConfirmOverwrite);
  };
  AskReplace = [this](const QString& path) {
    return QMessageBox::question(this, windowTitle(), QString::fromUtf8("%1 已存在，要替换它吗？").arg(path),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };

  FitToScreen();
  FormCreate();
}

TMainForm::~TMainForm() {
  // The rows go before the result whose texts they show.
  List->clear();
  FShown.reset();
}

// The usual client size, or the screen's available area when that is
// smaller; the smallest size keeps every control of the top panel in view
// (the warning then wraps onto two lines).
void TMainForm::FitToScreen() {
  // Room for the title bar and borders, which are known only once shown.
  const QSize frame(16, 48);
  const int minWidth = Panel3->width() + btnOk->geometry().right() + 1 + 16;
  const int minHeight = Panel1->height() + 120;
  QSize size(kClientWidth, kClientHeight);
  QSize minimum(minWidth, minHeight);
  QRect avail;
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    avail = s->availableGeometry();
    size = size.boundedTo(avail.size() - frame);
    minimum = minimum.boundedTo(avail.size() - frame);
  }
  setMinimumSize(minimum);
  resize(size.expandedTo(minimum));
  if (avail.isValid()) {
    const QSize outer = this->size() + frame;
    move(avail.x() + std::max(0, (avail.width() - outer.width()) / 2),
         avail.y() + std::max(0, (avail.height() - outer.height()) / 2));
  }
  LayoutWarning();
}

// The warning keeps its place; when the panel is too narrow for it on one
// line it wraps, and rises so that it stays above the start button.
void TMainForm::LayoutWarning() {
  const QPoint at(460, 12);
  const QFontMetrics fm(Label1->font());
  const int oneLine = fm.horizontalAdvance(Label1->text()) + 2;
  const int room = Panel1->width() - at.x() - 4;
  // Wrapped, the two lines are about even.
  const int half = oneLine / 2 + fm.horizontalAdvance(QChar(0x9519));
  const int width = room >= oneLine ? oneLine : half;
  int height = std::max(Label1->heightForWidth(width), fm.height());
  int top = at.y();
  if (width < oneLine) {
    // Two lines take the room above the button (the layout's leading
    // below the last line left out).
    height = std::min(height, 2 * fm.lineSpacing());
    top = std::max(0, std::min(at.y(), btnOk->y() - height));
  }
  Label1->setGeometry(at.x(), top, width, height);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::Resize) LayoutWarning();
  if (event->type() == QEvent::KeyPress) {
    const auto* k = static_cast<QKeyEvent*>(event);
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && k->modifiers() == Qt::NoModifier &&
        button->isEnabled()) {
      button->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TMainForm::FormCreate() {
  LoadSettings();
  SetLimitedText(edtAreaCode, Q(FSettings.AreaCode));
  chkStrictBirthDate->setChecked(FSettings.StrictBirthDate);
  chkStrictProvince->setChecked(FSettings.StrictProvince);
  chkStrictGender->setChecked(FSettings.StrictGender);
  chkStrictRepeats->setChecked(FSettings.StrictRepeats);
}

void TMainForm::LoadSettings() {
  try {
    FSettings = rc::LoadSettings(FConfigPath);
  } catch (const Error& e) {
    // A refused settings file: the window runs with the defaults.
    FSettings = TSettings();
    FSettings.FileName = FConfigPath;
    ReportAtStart(Q(e.message()));
    return;
  }
  // No settings file at all: told now, and again at every run or
  // generation, which it stops.
  if (auto problem = SettingsSectionProblem(FSettings)) ReportAtStart(Q(DisplayName(*problem)));
}

// True (and said) when the settings file is no settings file: nothing may
// be checked by its values nor written into it.
bool TMainForm::SettingsRefused() {
  auto problem = SettingsSectionProblem(FSettings);
  if (problem) ShowError(Q(DisplayName(*problem)));
  return problem.has_value();
}

void TMainForm::ReportAtStart(const QString& text) {
  // Shown once the event loop runs, over the window.
  QTimer::singleShot(0, this, [this, text] { ShowError(text); });
}

void TMainForm::ShowError(const QString& text) { ShowMessage(WithLineFeeds(text)); }

void TMainForm::SetSelection(const QStringList& paths) {
  FSelection = paths;
  // Told apart by the names as shown (GBK names decoded).
  QStringList shown;
  for (const QString& p : paths) shown << ShownPath(p);
  FDisplayNames = DistinguishingNames(shown);
  lbFileList->clear();
  for (const QString& p : paths) {
    auto* item = new QListWidgetItem(NameOf(U16(p)), lbFileList);
    item->setToolTip(ShownPath(p));
  }
  if (!paths.isEmpty()) FLastFolder = Q(ExtractFilePath(U16(paths.front())));
}

QString TMainForm::GroupName(const std::u16string& path) const {
  const qsizetype i = FSelection.indexOf(Q(path));
  return i >= 0 && i < FDisplayNames.size() ? FDisplayNames[i] : NameOf(path);
}

QStringList DistinguishingNames(const QStringList& paths) {
  std::vector<QStringList> parts;
  for (const QString& p : paths) parts.push_back(QDir::cleanPath(p).split('/', Qt::SkipEmptyParts));
  QStringList out;
  for (size_t i = 0; i < parts.size(); ++i) {
    const QStringList& a = parts[i];
    if (a.isEmpty()) {
      out << paths[static_cast<qsizetype>(i)];
      continue;
    }
    // How many trailing parts it takes to differ from every other path.
    qsizetype need = 1;
    for (size_t j = 0; j < parts.size(); ++j) {
      const QStringList& b = parts[j];
      if (j == i || b.isEmpty() || b.back() != a.back()) continue;
      qsizetype same = 1;
      while (same < a.size() && same < b.size() && a[a.size() - 1 - same] == b[b.size() - 1 - same]) ++same;
      need = std::max(need, std::min(a.size(), same + 1));
    }
    out << a.mid(a.size() - need).join('/');
  }
  return out;
}

void TMainForm::SelectArguments(const QStringList& paths) {
  QStringList found, missing;
  for (const QString& p : paths) (IsRegularFile(p) ? found : missing) << p;
  if (!found.isEmpty()) SetSelection(found);
  QStringList shown;
  for (const QString& p : missing) shown << ShownPath(p);
  if (!missing.isEmpty()) Warn(QString::fromUtf8("找不到下列文件：\n") + shown.join('\n'));
}

void TMainForm::Warn(const QString& text) {
  FMessageIcon = QMessageBox::Warning;
  struct Reset {
    int& icon;
    ~Reset() { icon = QMessageBox::NoIcon; }
  } reset{FMessageIcon};
  ShowMessage(text);
}

void TMainForm::btnSelectFileClick() {
  if (FRunning) return;
  const QStringList files = AskFiles(FLastFolder);
  if (files.isEmpty()) return;  // cancelled: the selection stays
  SetSelection(files);
}

// A run under way refuses drops: its file list stays as it started.
void TMainForm::dragEnterEvent(QDragEnterEvent* e) {
  if (FRunning) {
    e->ignore();
    return;
  }
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

QString ShownPath(const QString& path) { return Q(DisplayName(U16(path))); }

QString DroppedPath(const QUrl& url) {
  if (!url.isLocalFile()) return QString();
  // A file manager sends a name that is not UTF-8 percent-encoded
  // ("%BB%A8"): decoded as UTF-8 it would lose its bytes.
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  return Q(NativeToUtf16(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))));
}

void TMainForm::dropEvent(QDropEvent* e) {
  if (FRunning) {
    e->ignore();
    return;
  }
  QStringList files;
  for (const QUrl& u : e->mimeData()->urls()) {
    const QString path = DroppedPath(u);
    if (!path.isEmpty() && IsRegularFile(path)) files << path;
  }
  if (!files.isEmpty()) SetSelection(files);
}

bool TMainForm::FindColorItem(const QTreeWidgetItem* item, int subItem) const {
  const TRowItem* row = AsRow(item);
  return row && (row->Faults() >> subItem) & 1;
}

namespace {
std::vector<std::u16string> ToPaths(const QStringList& l) {
  std::vector<std::u16string> v;
  for (const QString& s : l) v.push_back(U16(s));
  return v;
}
}  // namespace

void TMainForm::SetProgressFile(const std::u16string& path) {
  FProgressText = QString::fromUtf8("正在读取 %1……").arg(GroupName(path));
  if (FReadCount > 1) FProgressText += QString::fromUtf8("\n第 %1 个，共 %2 个").arg(FReadIndex).arg(FReadCount);
  if (progress_) progress_->setLabelText(FProgressText);
}

// The run's progress over all its workbooks; events are handled meanwhile,
// so that 取消 and a close request are seen (the window's controls are
// disabled and drops refused while it runs).
void TMainForm::Progress(int percent) {
  if (!progress_) {
    const int count = std::max(1, FReadCount);
    progress_ = new QProgressDialog(FProgressText, FStoppable ? QString::fromUtf8("取消") : QString(), 0, 100 * count, this);
    progress_->setWindowTitle(windowTitle());
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(ProgressDelay);
    connect(progress_, &QProgressDialog::canceled, this, &TMainForm::StopRun);
  }
  if (!progress_->wasCanceled())
    progress_->setValue(100 * std::max(0, FReadIndex - 1) + std::clamp(percent, 0, 100));
  QApplication::processEvents();
}

void TMainForm::StopRun() {
  if (FRunning) FStop.Request();
}

// During a run the controls that start or change something are disabled
// and the cursor shows that the window is busy; afterwards the focus goes
// back where it was.
void TMainForm::SetRunning(bool running) {
  FRunning = running;
  if (running) {
    FFocusBeforeRun = QApplication::focusWidget();
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{btnSelectFile, edtAreaCode, isExistsTitle, btnOk, btnMakeFile,
                                                    chkStrictBirthDate, chkStrictProvince, chkStrictGender,
                                                    chkStrictRepeats})
    w->setEnabled(!running);
  btnExport->setEnabled(!running && FShown && !FShown->Files.empty());
  if (!running) {
    QApplication::restoreOverrideCursor();
    if (FFocusBeforeRun && FFocusBeforeRun->isEnabled()) FFocusBeforeRun->setFocus();
    FFocusBeforeRun = nullptr;
  } else {
    // The disabled controls and the cursor show before the first read.
    QApplication::processEvents();
  }
}

// A close request during a run stops it; the window closes once the read
// has stopped, without a closing message.
void TMainForm::closeEvent(QCloseEvent* e) {
  if (FRunning) {
    FCloseWhenStopped = true;
    FStop.Request();
    e->ignore();
    return;
  }
  QWidget::closeEvent(e);
}

// Gone at once, its force-show timer with it: nothing of it may come up
// over a message box or a dialog that follows.
void TMainForm::CloseProgress() {
  if (!progress_) return;
  QProgressDialog* p = progress_;
  progress_ = nullptr;
  p->hide();
  delete p;
}

// A dialog in the middle of a run: the progress dialog goes, and the rows
// listed so far are shown with their columns sized, as at the run's end,
// so that nothing behind the dialog is cut.
void TMainForm::BeforeDialog() {
  CloseProgress();
  if (FListedRows) SizeColumns();
}

// Reads a workbook, asking for its password when it is encrypted: up to
// `tries` times, each wrong one named in the next question. Cancelling
// ends the read as a workbook without a password does. The password goes
// only to the engine and is not kept.
void TMainForm::ReadWithPassword(TTabulon4& xls, int tries) {
  const QString name = GroupName(xls.Filename());
  QString problem;
  // The passwords accepted earlier in this run are tried by the engine
  // before it asks (StartRead hands them over); they count as no try.
  for (int attempt = 1;; ++attempt) {
    bool asked = false;
    xls.OnPassword = [&](TTabulon4&, std::u16string& password) {
      asked = true;
      AnswerPassword(name, problem, password);
    };
    try {
      xls.Read();
      xls.OnPassword = nullptr;
      return;
    } catch (const Error& e) {
      xls.OnPassword = nullptr;
      if (!asked || attempt >= tries || e.reason() != ErrorReason::InvalidPassword) throw;
      problem = Q(std::u16string(kInvalidPassword));
    }
  }
}

// Asks for the password of the workbook fileName and puts it into
// password for the engine; cancelling ends the read as a workbook without
// a password does. The typed text is overwritten once it is handed over.
void TMainForm::AnswerPassword(const QString& fileName, const QString& problem, std::u16string& password) {
  BeforeDialog();
  QString typed;
  const bool ok = AskPassword(fileName, problem, typed);
  password.assign(reinterpret_cast<const char16_t*>(typed.utf16()), static_cast<size_t>(typed.size()));
  typed.fill(QChar(u' '));
  typed.clear();
  if (!ok) {
    std::fill(password.begin(), password.end(), u' ');
    password.clear();
    throw Error(kPasswordRequired, ErrorReason::PasswordRequired);
  }
}

// A workbook's read begins: its place in the run and its progress.
void TMainForm::StartRead(TTabulon4& xls, const std::u16string& path) {
  ++FReadIndex;
  xls.SetKnownPasswords(&FRunPasswords);
  SetProgressFile(path);
  xls.OnProgress = [this](int p) { Progress(p); };
  // Each workbook's start shows, however fast the workbooks go.
  Progress(0);
}

// One group per workbook with faulty rows, headed by its file name; its
// rows in sheet order, the faulty fields marked.
void TMainForm::AddGroup(const TFileResult& file) {
  if (file.Rows.empty()) return;
  auto* group = new QTreeWidgetItem();
  group->setText(0, GroupName(file.Path));
  group->setToolTip(0, QDir::toNativeSeparators(Q(file.Path)));
  QFont f = group->font(0);
  f.setBold(true);
  group->setFont(0, f);
  // Selectable: copying a selected header copies its rows.
  group->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  group->setForeground(0, QColor(0, 51, 153));
  // The rows go under the header before it joins the list, so that the
  // list takes them in at once.
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(file.Rows.size()));
  for (const TListedRow& r : file.Rows) {
    unsigned mask = 0;
    if (r.NameFault) mask |= 1u << siUserName;
    if (r.IdCardFault) mask |= 1u << siIdCard;
    if (r.MobileFault) mask |= 1u << siMobile;
    if (r.StrictOnlyIdCard()) mask |= 1u << (4 + siIdCard);
    if (r.StrictOnlyMobile()) mask |= 1u << (4 + siMobile);
    auto* row = new TRowItem(r, mask, &FHintFiles);
    rows.push_back(row);
    if (!FWidestRow || r.Caption.size() > FWidestCaption) {
      FWidestRow = row;
      FWidestCaption = r.Caption.size();
    }
  }
  group->addChildren(rows);
  FListedRows += file.Rows.size();
  List->addTopLevelItem(group);
  // Both take effect only on an item in the list.
  group->setFirstColumnSpanned(true);
  group->setExpanded(true);
}

// Column widths from the texts of the run: the row-number column fits the
// widest row number of all (not only of the rows on screen), every column
// the texts of the first screen of rows and its header.
void TMainForm::SizeColumns() {
  QStyleOptionViewItem opt;
  opt.initFrom(List);
  opt.font = List->font();
  opt.fontMetrics = QFontMetrics(opt.font);
  opt.widget = List;
  opt.features = QStyleOptionViewItem::HasDisplay;
  QAbstractItemDelegate* d = List->itemDelegate();
  const int rowHeight = std::max(1, opt.fontMetrics.height());
  const int firstScreen = std::max(50, List->viewport()->height() / rowHeight + 2);
  int width[4] = {0, 0, 0, 0};
  int seen = 0;
  for (int g = 0; g < List->topLevelItemCount() && seen < firstScreen; ++g) {
    QTreeWidgetItem* group = List->topLevelItem(g);
    ++seen;
    for (int i = 0; i < group->childCount() && seen < firstScreen; ++i, ++seen) {
      QTreeWidgetItem* row = group->child(i);
      if (!AsRow(row)) continue;  // the names of a stopped run's workbooks span the row
      for (int c = 0; c < 4; ++c) width[c] = std::max(width[c], d->sizeHint(opt, List->indexFromItem(row, c)).width());
    }
  }
  const qsizetype digits = FWidestRow ? FWidestRow->text(0).size() : 0;
  if (FWidestRow) width[0] = std::max(width[0], d->sizeHint(opt, List->indexFromItem(FWidestRow, 0)).width());
  // Proportional digits differ in width: the widest row number in "8"s.
  width[0] = std::max(width[0], opt.fontMetrics.horizontalAdvance(QString(digits, u'8')) +
                                    2 * (List->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, List) + 1) + 1);
  QHeaderView* h = List->header();
  // No field's column takes more than its share of the view, so that one
  // long text cannot push the others out of sight; longer texts are cut
  // with "…" and show whole in a tooltip.
  const int cap = std::max(1, List->viewport()->width() * 35 / 100);
  for (int c = 0; c < 4; ++c) {
    const int header = h->sectionSizeHint(c);
    int w = std::max(width[c], header);
    if (c > 0) w = std::min(w, std::max(cap, header));
    List->setColumnWidth(c, w);
  }
}

void TMainForm::btnOkClick() {
  if (FRunning) return;
  if (auto problem = ColumnSettingsProblem(FSettings)) {
    ShowError(Q(*problem));
    return;
  }
  List->clear();
  FShown.reset();
  FHintFiles = nullptr;
  btnExport->setEnabled(false);
  FListedRows = 0;
  FWidestRow = nullptr;
  FWidestCaption = 0;
  List->setColumnCount(4);
  if (isExistsTitle->isChecked())
    List->setHeaderLabels({QString::fromUtf8("行号"), QString::fromUtf8("姓名"), QString::fromUtf8("身份证号码"),
                           QString::fromUtf8("手机号码")});
  else
    List->setHeaderLabels({QString::fromUtf8("行号"), QString(), QString(), QString()});

  FReadIndex = 0;
  FReadCount = static_cast<int>(FSelection.size());
  FStop.Reset();
  FCloseWhenStopped = false;
  SetRunning(true);
  lblSummary->clear();
  lblSummary->hide();
  // The stricter checks as their boxes say for this run.
  TSettings settings = FSettings;
  settings.StrictBirthDate = chkStrictBirthDate->isChecked();
  settings.StrictProvince = chkStrictProvince->isChecked();
  settings.StrictGender = chkStrictGender->isChecked();
  settings.StrictRepeats = chkStrictRepeats->isChecked();
  FShownSettings = settings;
  {
    TVerificationRun run(settings, isExistsTitle->isChecked());
    FHintFiles = &run.Result().Files;
    run.Stop = &FStop;
    run.Events.OnPrepare = [this](TTabulon4& xls, const std::u16string& path) { StartRead(xls, path); };
    run.Events.OnSkipped = [this](const std::u16string&) { ++FReadIndex; };  // its place in the count
    run.ReadWorkbook = [this](TTabulon4& xls) { ReadWithPassword(xls, kPasswordTries); };
    run.Events.OnFileDone = [this](const TFileResult& file, int) {
      AddGroup(file);
      if (file.Status == TFileStatus::TooManyRows) {
        // The core's message, then the workbook's own last row as the
        // list numbers rows.
        BeforeDialog();
        Warn(WithLineFeeds(Q(file.RowLimitMessage)) +
             QString::fromUtf8("\n本文件的最后一行是第 %1 行。").arg(static_cast<qulonglong>(file.LastRow) + 1));
      }
    };
    try {
      run.Run(ToPaths(FSelection));
    } catch (...) {
      FShown = std::make_unique<TVerificationResult>(run.TakeResult());  // what the list shows stays
      FHintFiles = &FShown->Files;
      WipePasswords(FRunPasswords);
      CloseProgress();
      SetRunning(false);
      throw;
    }
    // Every workbook is released (its temporary copy gone) before the
    // window responds again or closes.
    run.WaitForRelease();
    FShown = std::make_unique<TVerificationResult>(run.TakeResult());
    FHintFiles = &FShown->Files;
    FShown->Items.clear();  // the marks are the rows' own
    FShown->Items.shrink_to_fit();
    WipePasswords(FRunPasswords);
    CloseProgress();
    SetRunning(false);
    const TVerificationResult& res = *FShown;
    if (res.Stopped) ListNotChecked(res);
    if (FListedRows) SizeColumns();
    List->viewport()->update();
    ShowSummary(res, FSelection.isEmpty());
    // A close asked for during the run: the window goes without a closing
    // message. A stopped run has none either: the list says what was not
    // checked.
    if (FCloseWhenStopped) {
      close();
      return;
    }
    if (res.Stopped) return;
    ReportResult(res);
  }
}

void TMainForm::ReportResult(const TVerificationResult& res) {
  if (const TRunFailure* failed = res.Failed()) {
    ShowReadError(GroupName(failed->Path), Q(failed->Message), failed->Reason);
    return;
  }
  // The closing message is the core's: a workbook rejected for its row
  // count makes it "发现错误！" even when no row is listed.
  ShowMessage(Q(res.Message));
}

// The end of a stopped run's list: that it was stopped, and the workbooks
// it did not check, one a line.
void TMainForm::ListNotChecked(const TVerificationResult& res) {
  auto* head = new QTreeWidgetItem(List);
  head->setText(0, QString::fromUtf8("校验已停止，下列 %1 个工作簿没有校验：").arg(res.NotChecked.size()));
  head->setFirstColumnSpanned(true);
  QFont f = head->font(0);
  f.setBold(true);
  head->setFont(0, f);
  head->setForeground(0, QColor(0xb0, 0x00, 0x00));
  head->setFlags(Qt::ItemIsEnabled);
  for (const std::u16string& path : res.NotChecked) {
    auto* item = new QTreeWidgetItem(head);
    item->setText(0, GroupName(path));
    item->setToolTip(0, QDir::toNativeSeparators(Q(path)));
    item->setFirstColumnSpanned(true);
    item->setFlags(Qt::ItemIsEnabled);
  }
  head->setExpanded(true);
  List->scrollToItem(head);
}

void TMainForm::btnMakeFileClick() {
  if (FRunning) return;
  if (SettingsRefused()) return;
  TSubmissionOptions opts;
  opts.IniPath = FConfigPath;
  opts.AreaCode = U16(edtAreaCode->text());
  opts.HasTitle = isExistsTitle->isChecked();
  opts.IsAnsi = FSettings.isAnsi;
  std::u16string current;
  const std::unique_ptr<TMainForm, void (*)(TMainForm*)> forget(this, [](TMainForm* f) { WipePasswords(f->FRunPasswords); });
  FReadIndex = 0;
  FReadCount = static_cast<int>(FSelection.size());
  std::vector<std::u16string> skipped;
  lblSummary->clear();
  lblSummary->hide();
  // A generation is not stopped half way (its files are written as it
  // goes): its progress has no 取消, and a close request waits for its end.
  FStoppable = false;
  FCloseWhenStopped = false;
  SetRunning(true);
  struct Done {
    TMainForm& f;
    ~Done() {
      f.CloseProgress();
      f.SetRunning(false);
      f.FStoppable = true;
      if (f.FCloseWhenStopped) QTimer::singleShot(0, &f, &QWidget::close);
    }
  } done{*this};
  try {
    const auto problem = MakeSubmissionFiles(
        ToPaths(FSelection), opts, {},
        [this, &current](TTabulon4& xls) {
          CloseProgress();
          current = xls.Filename();
          StartRead(xls, current);
          xls.OnPassword = [this](TTabulon4& sender, std::u16string& password) {
            AnswerPassword(GroupName(sender.Filename()), QString(), password);
          };
        },
        [this, &skipped](const std::u16string& path) {
          ++FReadIndex;
          skipped.push_back(path);
        });
    if (!skipped.empty()) {
      QStringList lines;
      for (const auto& p : skipped) lines << OwnerFileNote(p);
      lblSummary->setText(lines.join('\n'));
      lblSummary->show();
    }
    CloseProgress();
    if (problem) {
      ShowMessage(Q(*problem));
      return;
    }
  } catch (const Error& e) {
    CloseProgress();
    if (current.empty())
      ShowError(Q(e.message()));
    else
      ShowReadError(GroupName(current), Q(DisplayName(e.message())), e.reason());
    return;
  }
  ShowMessage(Q(std::u16string(MsgSubmissionDone)));
}

void TMainForm::btnExportClick() {
  if (FRunning || !FShown) return;
  QString suggested = FLastFolder.isEmpty() ? QString::fromUtf8("校验结果.xlsx") : FLastFolder + QString::fromUtf8("/校验结果.xlsx");
  QString path = AskExportPath(suggested);
  if (path.isEmpty()) return;
  // A name without a known extension becomes a workbook.
  if (!ReportKindOf(U16(path))) path += ".xlsx";
  bool replace = false;
  if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
    if (!AskReplace(path)) return;
    replace = true;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::optional<std::u16string> problem;
  try {
    WriteReport(*FShown, FShownSettings, U16(path), replace);
  } catch (const Error& e) {
    problem = e.message();
  }
  QApplication::restoreOverrideCursor();
  if (problem) {
    ShowError(Q(*problem));
    return;
  }
  ShowMessage(QString::fromUtf8("校验结果已导出到：\n%1").arg(path));
}

QString OwnerFileNote(const std::u16string& path) {
  return QString::fromUtf8("已跳过 %1：这是 Excel 或 WPS 打开工作簿时留下的临时文件，不是工作簿").arg(NameOf(path));
}

// The summary below the list: the counts, each owner file skipped and each
// file never reached, one a line.
void TMainForm::ShowSummary(const TVerificationResult& res, bool nothingSelected) {
  QStringList lines;
  if (nothingSelected) {
    lines << QString::fromUtf8("没有选择要校验的文件：请先点“选择要校验的文件”，或把文件拖到窗口上。");
  } else {
    const TRunSummary s = res.Summary();
    lines << QString::fromUtf8("已校验 %1 个工作簿（%2 个有错误行），%3 个超过行数限制未校验，%4 个无法读取。")
                 .arg(s.Checked)
                 .arg(s.WithFaults)
                 .arg(s.Rejected)
                 .arg(s.Unreadable);
    if (s.NameRows || s.IdCardRows || s.MobileRows || s.RepeatRows)
      lines << QString::fromUtf8("错误行：姓名 %1 行，身份证号码 %2 行，手机号码 %3 行，重复 %4 行。")
                   .arg(s.NameRows)
                   .arg(s.IdCardRows)
                   .arg(s.MobileRows)
                   .arg(s.RepeatRows);
    if (s.StrictRows) lines << QString::fromUtf8("严格校验发现问题的行：%1 行。").arg(s.StrictRows);
    for (const auto& p : res.Skipped) lines << OwnerFileNote(p);
    for (const auto& f : res.Failures) lines << QString::fromUtf8("无法读取：%1").arg(GroupName(f.Path));
    for (const auto& p : s.NotReached) lines << QString::fromUtf8("没有校验到：%1").arg(GroupName(p));
  }
  lblSummary->setText(lines.join('\n'));
  lblSummary->show();
}

QString TMainForm::SummaryText() const { return lblSummary->text(); }

QColor TMainForm::CellColor(const QTreeWidgetItem* item, int column) const {
  if (!item || !item->parent() || column < 1) return Qt::black;
  if (FindColorItem(item, column)) return QColor(Qt::red);
  if (column <= 3 && FindColorItem(item, 4 + column)) return StrictColor();
  return QColor(Qt::black);
}

namespace {

// A cell as spreadsheets read tab-separated text: in double quotes (its own
// doubled) when it holds a tab, a line break or a quote.
QString TsvCell(const QString& t) {
  if (!t.contains('\t') && !t.contains('\n') && !t.contains('\r') && !t.contains('"')) return t;
  QString q = t;
  q.replace('"', "\"\"");
  return '"' + q + '"';
}

}  // namespace

QString TMainForm::SelectedRowsText() const {
  static const QString kFields[4] = {QString::fromUtf8("行号"), QString::fromUtf8("姓名"),
                                     QString::fromUtf8("身份证号码"), QString::fromUtf8("手机号码")};
  QString out;
  for (int g = 0; g < List->topLevelItemCount(); ++g) {
    const QTreeWidgetItem* group = List->topLevelItem(g);
    bool named = false;
    for (int i = 0; i < group->childCount(); ++i) {
      const QTreeWidgetItem* row = group->child(i);
      if (!row->isSelected() && !group->isSelected()) continue;
      if (!AsRow(row)) continue;  // not a result row
      if (out.isEmpty())
        out += kFields[0] + '\t' + kFields[1] + '\t' + kFields[2] + '\t' + kFields[3] + '\t' +
               QString::fromUtf8("错误字段") + '\n';
      if (!named) {
        out += TsvCell(group->text(0)) + '\n';
        named = true;
      }
      // A faulty field of blanks only is copied as the list shows it.
      auto field = [&](int c) {
        const QString t = row->text(c);
        return TsvCell(FindColorItem(row, c) && OnlyBlanks(U16(t)) ? Q(std::u16string(BlankFieldText)) : t);
      };
      QStringList faulty;
      for (int c = siUserName; c <= siMobile; ++c)
        if (FindColorItem(row, c)) faulty << kFields[c];
      out += TsvCell(row->text(0)) + '\t' + field(1) + '\t' + field(2) + '\t' + field(3) + '\t' +
             faulty.join(QString::fromUtf8("、")) + '\n';
    }
  }
  return out;
}

void TMainForm::CopySelection() {
  const QString text = SelectedRowsText();
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

}  // namespace rc
