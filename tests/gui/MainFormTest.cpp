// Drives the real window offscreen: start-up, the area-code edit, runs over
// producer workbooks with the colour each result cell is drawn with.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QAbstractFileIconProvider>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QDropEvent>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QScreen>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QHelpEvent>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "checker/Engine.h"
#include "checker/Submission.h"
#include "gui/Application.h"
#include "gui/MainForm.h"
#include "gui/MessageHelp.h"
#include "legacy/LegacyBiffBuilder.h"
#include "openxml/TestZip.h"
#include "gui/WorkbookPicker.h"
#include "platform/Text.h"
#include "support/OwnerFile.h"
#include "support/OfficeEncryptor.h"

namespace fs = std::filesystem;

namespace {

std::u16string U16(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

const std::string kFixtures = RC_FIXTURES_DIR;

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rc-gui-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ini_ = dir_ / "Config.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void WriteIni(const std::string& body) { std::ofstream(ini_) << "[Settings]\r\n" << body; }
  std::unique_ptr<rc::TMainForm> MakeForm() {
    auto f = std::make_unique<rc::TMainForm>(U16(ini_.string()));
    f->ShowMessage = [this](const QString& t) { messages_.push_back(t); };
    f->ShowReadError = [this](const QString& name, const QString& t, rc::ErrorReason) { readErrors_.push_back(name + "|" + t); };
    f->AskPassword = [](const QString&, const QString&, QString&) {
      ADD_FAILURE() << "asked for a password";
      return false;
    };
    return f;
  }
  fs::path dir_, ini_;
  std::vector<QString> messages_;
  std::vector<QString> readErrors_;
};

TEST_F(GuiTest, StartsWithDefaultsWithoutConfigIni) {
  auto f = MakeForm();
  EXPECT_EQ(f->windowTitle(), QString::fromUtf8("人员信息校验程序"));
  auto* edit = f->findChild<QLineEdit*>("edtAreaCode");
  auto* title = f->findChild<QCheckBox*>("isExistsTitle");
  ASSERT_TRUE(edit && title);
  EXPECT_EQ(edit->text(), "000");
  EXPECT_TRUE(title->isChecked());
  EXPECT_FALSE(f->findChild<QPushButton*>("btnMakeFile")->isVisible());
}

TEST_F(GuiTest, AreaCodeTakesNoFourthCharacterButShowsALongCodeWhole) {
  WriteIni("AreaCode=12345\r\n");
  auto f = MakeForm();
  auto* edit = f->findChild<QLineEdit*>("edtAreaCode");
  EXPECT_EQ(edit->text(), "12345");
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, "1234");
  EXPECT_EQ(edit->text(), "123");
}

TEST_F(GuiTest, SameNamesFromTwoFoldersAreListedTwice) {
  auto f = MakeForm();
  f->SetSelection({"/a/花名册.xlsx", "/b/花名册.xlsx"});
  auto* lb = f->findChild<QListWidget*>("lbFileList");
  ASSERT_EQ(lb->count(), 2);
  EXPECT_EQ(lb->item(0)->text(), QString::fromUtf8("花名册.xlsx"));
  EXPECT_EQ(lb->item(1)->text(), QString::fromUtf8("花名册.xlsx"));
  EXPECT_EQ(f->Selection().size(), 2);
}

// Nothing checked never looks like success.
TEST_F(GuiTest, NoSelectionSaysNothingWasChecked) {
  auto f = MakeForm();
  f->btnOkClick();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QString::fromUtf8("没有校验任何工作簿。"));
}

TEST_F(GuiTest, RejectedWorkbookGivesTheErrorsFoundMessage) {
  WriteIni("IdCardNumber=1\r\nMobileNumber=2\r\nUserNameNumber=0\r\nMaxRow=2\r\n");
  auto f = MakeForm();
  const std::string wb = kFixtures + "/producers/openpyxl.xlsx";
  f->SetSelection({QString::fromStdString(wb)});
  f->btnOkClick();
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_TRUE(messages_[0].contains(QString::fromUtf8("此文件数据超过规定行数")));
  EXPECT_EQ(messages_[1], QString::fromUtf8("发现错误！请改正后重新校验。"));
}

// Faulty rows of the producer roster with columns 0, 1, 2 (see the
// fixtures' README): the ID repeat, the wrong check characters, the
// mobile faults and the Latin name.
TEST_F(GuiTest, RunListsGroupsRowsAndRedFields) {
  WriteIni("IdCardNumber=1\r\nMobileNumber=2\r\nUserNameNumber=0\r\nMaxRow=100\r\n");
  auto f = MakeForm();
  f->SetSelection({QString::fromStdString(kFixtures + "/producers/xlsxwriter.xlsx"),
                   QString::fromStdString(kFixtures + "/producers/libreoffice_biff8.xls")});
  f->btnOkClick();
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_.back(), QString::fromUtf8("发现错误！请改正后重新校验。"));
  QTreeWidget* list = f->ResultList();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "xlsxwriter.xlsx");
  EXPECT_EQ(list->topLevelItem(1)->text(0), "libreoffice_biff8.xls");
  EXPECT_EQ(list->headerItem()->text(2), QString::fromUtf8("身份证号码"));
  QTreeWidget* l = list;
  auto find = [&](int group, const QString& caption) -> QTreeWidgetItem* {
    QTreeWidgetItem* g = l->topLevelItem(group);
    for (int i = 0; i < g->childCount(); ++i)
      if (g->child(i)->text(0) == caption) return g->child(i);
    return nullptr;
  };
  // Row 7: a name in Latin letters: only the name is red.
  QTreeWidgetItem* r7 = find(0, "7");
  ASSERT_NE(r7, nullptr);
  EXPECT_EQ(f->CellColor(r7, 1), QColor(Qt::red));
  EXPECT_EQ(f->CellColor(r7, 2), QColor(Qt::black));
  EXPECT_EQ(f->CellColor(r7, 3), QColor(Qt::black));
  // Row 11 repeats row 2's ID.
  QTreeWidgetItem* r11 = find(0, "11");
  ASSERT_NE(r11, nullptr);
  EXPECT_EQ(r11->text(2), QString::fromUtf8("110101198503120113(重复)"));
  EXPECT_EQ(f->CellColor(r11, 2), QColor(Qt::red));
  EXPECT_EQ(f->CellColor(r11, 1), QColor(Qt::black));
  // Row 2 is valid and not listed.
  EXPECT_EQ(find(0, "2"), nullptr);
  // The same row in the second workbook is marked on its own.
  QTreeWidgetItem* r7b = find(1, "7");
  ASSERT_NE(r7b, nullptr);
  EXPECT_EQ(f->CellColor(r7b, 1), QColor(Qt::red));

  // A second run leaves only its own rows.
  f->SetSelection({QString::fromStdString(kFixtures + "/producers/openpyxl.xlsx")});
  f->btnOkClick();
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "openpyxl.xlsx");
}

TEST_F(GuiTest, UnreadableWorkbookShowsItsMessageAndKeepsEarlierRows) {
  WriteIni("IdCardNumber=1\r\nMobileNumber=2\r\nMaxRow=100\r\n");
  auto f = MakeForm();
  f->SetSelection({QString::fromStdString(kFixtures + "/producers/openpyxl.xlsx"),
                   QString::fromStdString(kFixtures + "/real/too_small.xls")});
  f->btnOkClick();
  EXPECT_TRUE(messages_.empty());
  ASSERT_EQ(readErrors_.size(), 1u);
  EXPECT_TRUE(readErrors_[0].startsWith("too_small.xls|")) << readErrors_[0].toStdString();
  EXPECT_TRUE(readErrors_[0].contains("The file is not an Excel workbook")) << readErrors_[0].toStdString();
  EXPECT_EQ(f->ResultList()->topLevelItemCount(), 1);
}

// -- helpers for what the window draws and the dialogs it opens

QString Fixture(const std::string& rel) { return QString::fromStdString(kFixtures + "/" + rel); }

// Runs `step` on each modal dialog that comes up while `body` runs, until
// step returns false; a dialog still open after 5 s fails the test and is
// closed, so a box that cannot be dismissed does not hang the test.
void WithModals(const std::function<bool(QWidget* modal)>& step, const std::function<void()>& body) {
  QTimer poll;
  int idle = 0;  // ticks with a dialog open that nobody handles
  bool active = true;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* m = QApplication::activeModalWidget();
    if (!m) return;
    // A progress dialog is modal while a read runs; it is not answered.
    if (m->property("rcSeen").toBool() || qobject_cast<QProgressDialog*>(m)) {
      if (++idle > 250) {
        ADD_FAILURE() << "a dialog stayed open: " << m->metaObject()->className() << " "
                      << m->objectName().toStdString();
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->done(0);
        idle = 0;
      }
      return;
    }
    m->setProperty("rcSeen", true);
    idle = 0;
    if (active) active = step(m);
  });
  poll.start(20);
  // From an event loop, as a click runs it: what the run leaves for later
  // deletion stays until that loop gets control back.
  QEventLoop loop;
  QTimer::singleShot(0, &loop, [&] {
    body();
    loop.quit();
  });
  loop.exec();
  poll.stop();
}

// Types into the password dialog (or cancels it with Escape).
void Answer(QWidget* dlg, const QString& password) {
  auto* edit = dlg->findChild<QLineEdit*>("password");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  if (password.isEmpty()) {
    QTest::keyClick(edit, Qt::Key_Escape);
    return;
  }
  QTest::keyClicks(edit, password);
  QTest::keyClick(edit, Qt::Key_Return);
}

bool Near(QColor a, QColor b, int tolerance = 40) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}
bool Reddish(QColor c) { return c.red() > 150 && c.green() < 90 && c.blue() < 90; }

// Pixels of a rectangle of an image, the border line left out.
std::vector<QColor> Pixels(const QImage& img, QRect r) {
  std::vector<QColor> out;
  r = r.adjusted(1, 1, -2, -2);
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) out.push_back(img.pixelColor(x, y));
  return out;
}
size_t Count(const std::vector<QColor>& px, const std::function<bool(QColor)>& pred) {
  size_t n = 0;
  for (const QColor& c : px) n += pred(c);
  return n;
}

// An .xlsx package of one sheet with inline-string cells; rows[i] is sheet
// row i + 1, columns A, B, C; an empty text is no cell.
std::string Xlsx(const std::vector<std::vector<std::string>>& rows) {
  std::string data;
  data.reserve(rows.size() * 120);
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string n = std::to_string(r + 1);
    data += "<row r=\"" + n + "\">";
    for (size_t c = 0; c < rows[r].size(); ++c)
      if (!rows[r][c].empty())
        data += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + n + "\" t=\"inlineStr\"><is><t>" +
                rows[r][c] + "</t></is></c>";
    data += "</row>";
  }
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string ws = "<?xml version=\"1.0\"?><worksheet xmlns=\"" + main + "\"><dimension ref=\"A1:C" +
                         std::to_string(rows.size()) + "\"/><sheetData>" + data + "</sheetData></worksheet>";
  const std::string wb = "<?xml version=\"1.0\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                         "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
  return rc::testzip::Zip({{"xl/workbook.xml", wb, 0}, {"xl/_rels/workbook.xml.rels", rels, 0},
                       {"xl/worksheets/sheet1.xml", ws, 0}});
}

// A valid resident ID number from 17 digits.
std::string WithCheck(const std::string& d17) {
  static const int w[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  int sum = 0;
  for (int i = 0; i < 17; ++i) sum += (d17[i] - '0') * w[i];
  return d17 + "10X98765432"[sum % 11];
}

QTreeWidgetItem* Row(QTreeWidget* l, int group, const QString& caption) {
  QTreeWidgetItem* g = l->topLevelItem(group);
  for (int i = 0; g && i < g->childCount(); ++i)
    if (g->child(i)->text(0) == caption) return g->child(i);
  return nullptr;
}

// -- an encrypted workbook: the progress dialog, the password, the box

// The progress dialog (made to show at once) is gone before the password
// dialog and before the read-error box, which carries the error icon and
// the file name and is dismissed with Return.
TEST_F(GuiTest, EncryptedWorkbookCancelledClosesProgressBeforeTheBox) {
  WriteIni("IdCardNumber=1\r\nMobileNumber=2\r\nMaxRow=100\r\n");
  auto f = MakeForm();
  f->ProgressDelay = 0;
  f->ShowReadError = [&](const QString& name, const QString& message, rc::ErrorReason reason) {
    rc::ShowReadErrorBox(f.get(), name, message, reason);
  };
  int asked = 0;
  f->AskPassword = [&](const QString& name, const QString& problem, QString&) {
    ++asked;
    EXPECT_EQ(name, "libreoffice_rc4.xls");
    EXPECT_TRUE(problem.isEmpty());
    EXPECT_EQ(f->ProgressDialog(), nullptr);
    return false;
  };
  f->SetSelection({Fixture("producers/libreoffice_rc4.xls")});
  f->show();
  int boxes = 0;
  bool progressSeen = false;
  QTimer spy;  // the progress dialog did show while the file was read
  QObject::connect(&spy, &QTimer::timeout, [&] { progressSeen |= f->ProgressDialog() && f->ProgressDialog()->isVisible(); });
  WithModals(
      [&](QWidget* m) {
        auto* box = qobject_cast<QMessageBox*>(m);
        EXPECT_NE(box, nullptr) << m->metaObject()->className();
        if (!box) return true;
        ++boxes;
        EXPECT_EQ(f->ProgressDialog(), nullptr);
        for (QWidget* w : QApplication::topLevelWidgets())
          EXPECT_FALSE(qobject_cast<QProgressDialog*>(w) && w->isVisible());
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_TRUE(box->text().startsWith("libreoffice_rc4.xls\n")) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(", 002F Offs: ")) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains("\nFile is encrypted. Password required.\n")) << box->text().toStdString();
        // What to do in the window, not on the command line.
        EXPECT_FALSE(box->text().contains("--password-file"));
        EXPECT_TRUE(box->text().contains(QString::fromUtf8("密码框"))) << box->text().toStdString();
        QTimer::singleShot(600, box, [box] { QTest::keyClick(box, Qt::Key_Return); });  // past the old delay
        return false;
      },
      [&] { f->btnOkClick(); });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(f->ResultList()->topLevelItemCount(), 0);
}

// Through the real masked dialog: the right password reads the workbook,
// a wrong one asks again naming the engine's message, three wrong ones or
// a cancel end the read with the engine's message; the password shows in
// no message.
TEST_F(GuiTest, PasswordDialogRightWrongAndCancelled) {
  WriteIni("IdCardNumber=1\r\nMobileNumber=2\r\nUserNameNumber=0\r\nMaxRow=100\r\n");
  struct Case {
    const char* what;
    std::vector<QString> answers;  // empty: cancel
    const char* readError;         // nullptr: read and checked
  };
  const std::vector<Case> cases = {
      {"right", {"Roster-2026"}, nullptr},
      {"wrong, then right", {"roster-2026", "Roster-2026"}, nullptr},
      {"three wrong", {"a-wrong-1", "a-wrong-2", "a-wrong-3"}, "\rInvalid password"},
      {"cancelled", {QString()}, "\rFile is encrypted. Password required."},
      {"wrong, then cancelled", {"a-wrong-1", QString()}, "\rFile is encrypted. Password required."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages_.clear();
    readErrors_.clear();
    auto f = MakeForm();
    f->AskPassword = [&](const QString& name, const QString& problem, QString& pw) {
      return rc::PasswordDialog(f.get(), name, problem, pw);
    };
    f->SetSelection({Fixture("producers/libreoffice_rc4.xls")});
    size_t n = 0;
    std::vector<bool> namedProblem;
    WithModals(
        [&](QWidget* m) {
          EXPECT_EQ(m->objectName(), "PasswordDialog");
          EXPECT_TRUE(m->findChild<QLabel*>() && m->findChildren<QLabel*>()[0]->text().contains("libreoffice_rc4.xls"));
          auto* problem = m->findChild<QLabel*>("problem");
          namedProblem.push_back(problem && problem->text().contains("Invalid password"));
          if (n < c.answers.size()) {
            const QString a = c.answers[n++];
            QTimer::singleShot(0, m, [m, a] { Answer(m, a); });
          }
          return n < c.answers.size();
        },
        [&] { f->btnOkClick(); });
    EXPECT_EQ(n, c.answers.size());
    for (size_t i = 0; i < namedProblem.size(); ++i) EXPECT_EQ(namedProblem[i], i > 0) << i;
    if (c.readError) {
      ASSERT_EQ(readErrors_.size(), 1u);
      EXPECT_TRUE(readErrors_[0].endsWith(c.readError)) << readErrors_[0].toStdString();
    } else {
      EXPECT_TRUE(readErrors_.empty());
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0], QString::fromUtf8("发现错误！请改正后重新校验。"));
      EXPECT_NE(Row(f->ResultList(), 0, "7"), nullptr);
    }
    std::vector<QString> all = messages_;
    all.insert(all.end(), readErrors_.begin(), readErrors_.end());
    for (const QString& m : all)
      for (const QString& a : c.answers)
        if (!a.isEmpty()) {
          EXPECT_FALSE(m.contains(a));
        }
  }
}

// XOR obfuscation and CryptoAPI are decrypted, so their workbooks ask for
// the password too; cancelling reports the missing password.
TEST_F(GuiTest, XorAndCryptoApiWorkbooksAskForThePassword) {
  using namespace rc::test;
  Bytes capi = B().u16(1).u16(2).u16(2).u32(0).u32(0x8C).u32(0);
  capi.resize(200, 0x11);
  const struct {
    const char* file;
    Bytes filepass;
  } cases[] = {
      {"xor.xls", B().u16(0).u16(0x1234).u16(0x5678)},
      {"cryptoapi.xls", capi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    readErrors_.clear();
    const Bytes file = InCompound(Workbook8({"S"}, Rec(0x002F, c.filepass), {{}}));
    std::ofstream(dir_ / c.file, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                         static_cast<std::streamsize>(file.size()));
    auto f = MakeForm();
    int asked = 0;
    f->AskPassword = [&](const QString&, const QString&, QString&) {
      ++asked;
      return false;
    };
    f->SetSelection({QString::fromStdString((dir_ / c.file).string())});
    f->btnOkClick();
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(readErrors_.size(), 1u);
    EXPECT_TRUE(readErrors_[0].startsWith(QString(c.file) + "|")) << readErrors_[0].toStdString();
    EXPECT_TRUE(readErrors_[0].endsWith("\rFile is encrypted. Password required.")) << readErrors_[0].toStdString();
  }
}

// An encrypted package asks for its password, asks again after a wrong
// one, and lists its rows with the right one; a second package with the
// same password in the same run is not asked for.
TEST_F(GuiTest, EncryptedPackagesAskForThePasswordOncePerRun) {
  WriteIni("IdCardNumber=1\r\nMobileNumber=2\r\nUserNameNumber=0\r\nMaxRow=100\r\n");
  std::ifstream in(kFixtures + "/producers/xlsxwriter.xlsx", std::ios::binary);
  const rc::test::ByteVec package(std::istreambuf_iterator<char>(in), {});
  const rc::test::ByteVec file = rc::test::AgileEncrypt(package, {.Spins = 1000, .Password = u"名册-2026"});
  QStringList paths;
  for (const char* name : {"甲.xlsx", "乙.xlsx"}) {
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                       static_cast<std::streamsize>(file.size()));
    paths.push_back(QString::fromStdString((dir_ / name).string()));
  }
  auto f = MakeForm();
  std::vector<QString> asked, problems;
  const std::vector<QString> answers = {"wrong", QString::fromUtf8("名册-2026")};
  f->AskPassword = [&](const QString& name, const QString& problem, QString& pw) {
    asked.push_back(name);
    problems.push_back(problem);
    if (asked.size() > answers.size()) return false;
    pw = answers[asked.size() - 1];
    return true;
  };
  f->SetSelection(paths);
  f->btnOkClick();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], QString::fromUtf8("甲.xlsx"));
  EXPECT_EQ(asked[1], QString::fromUtf8("甲.xlsx"));
  EXPECT_TRUE(problems[0].isEmpty());
  EXPECT_TRUE(problems[1].contains("Invalid password"));
  EXPECT_TRUE(readErrors_.empty()) << readErrors_[0].toStdString();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QString::fromUtf8("发现错误！请改正后重新校验。"));
  EXPECT_NE(Row(f->ResultList(), 0, "7"), nullptr);
  EXPECT_NE(Row(f->ResultList(), 1, "7"), nullptr);
  // The next run has forgotten the password and asks again.
  asked.clear();
  problems.clear();
  messages_.clear();
  f->SetSelection({paths[0]});
  f->btnOkClick();
  EXPECT_EQ(asked.size(), 2u);
}

// The hidden generation asks for the password too (one try) and names the
// workbook it could not read.
TEST_F(GuiTest, GenerationAsksForThePassword) {
  WriteIni("IdCardNumber=1\r\nMobileNumber=2\r\nUserNameNumber=0\r\nMaxRow=100\r\nAreaCode=123\r\n");
  const fs::path x = dir_ / "加密.xls";
  fs::copy_file(kFixtures + "/producers/libreoffice_rc4.xls", x);
  for (bool give : {false, true}) {
    SCOPED_TRACE(give);
    messages_.clear();
    readErrors_.clear();
    auto f = MakeForm();
    int asked = 0;
    f->AskPassword = [&](const QString& name, const QString&, QString& pw) {
      ++asked;
      EXPECT_EQ(name, QString::fromUtf8("加密.xls"));
      pw = "Roster-2026";
      return give;
    };
    f->SetSelection({QString::fromStdString(x.string())});
    f->btnMakeFileClick();
    EXPECT_EQ(asked, 1);
    if (give) {
      EXPECT_TRUE(readErrors_.empty());
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0], QString::fromStdU16String(std::u16string(rc::MsgSubmissionDone)));
    } else {
      ASSERT_EQ(readErrors_.size(), 1u);
      EXPECT_TRUE(readErrors_[0].startsWith(QString::fromUtf8("加密.xls|")));
      EXPECT_TRUE(readErrors_[0].endsWith("\rFile is encrypted. Password required.")) << readErrors_[0].toStdString();
    }
  }
}

TEST_F(GuiTest, ReadErrorTextNamesTheFileAndHelpsWithAPassword) {
  const QString t = rc::ReadErrorText("花名册.xls", "Error on reading record # 1, 002F Offs: 0000004E\r"
                                                    "File is encrypted. Password required.",
                                      rc::ErrorReason::PasswordRequired);
  EXPECT_TRUE(t.startsWith(QString::fromUtf8("花名册.xls\n\nError on reading record # 1, 002F Offs: 0000004E\n"
                                             "File is encrypted. Password required.\n\n说明：工作簿有打开密码")))
      << t.toStdString();
  EXPECT_TRUE(t.contains(QString::fromUtf8("去掉密码")));
  EXPECT_FALSE(t.contains("--password-file"));
  // Under the engine's message as it is, what it means and what to do.
  const QString n = rc::ReadErrorText("a.xlsx", "The file is not an Excel workbook", rc::ErrorReason::None);
  EXPECT_TRUE(n.startsWith(QString::fromUtf8("a.xlsx\n\nThe file is not an Excel workbook\n\n说明：文件不是 Excel 工作簿")))
      << n.toStdString();
  // A message the list does not know still gets the window's advice.
  EXPECT_EQ(rc::ReadErrorText("b.xls", "Something new", rc::ErrorReason::None),
            QString::fromUtf8("b.xls\n\nSomething new\n\n说明：读取这个工作簿时出错。\n"
                              "请在 Excel 或 WPS 中打开该文件，另存为 .xlsx 后重新校验。"));
}

// The explanations come from the page's message list: messages with
// placeholders match their instances (the most specific entry winning),
// the cause under a record line is what is explained, and every message of
// the list is explained in Chinese without sending the user to the command
// line.
TEST_F(GuiTest, EngineMessagesAreExplainedFromTheMessageList) {
  struct Case {
    std::u16string message;
    std::u16string explanation;  // what it starts with
    std::u16string hint;         // what it holds
  } cases[] = {
      {u"Record of 12 bytes is too short for its fields", u"记录比它应有的字段短", u"另存为 .xlsx"},
      {u"Fixup error in shared formula at C=2,R=3 (C4)", u"单元格 “C4” 引用的共享公式不存在", u"另存为 .xlsx"},
      {u"Error on reading record # 7, 00FC Offs: 00000200\rCONTINUE record is missing in SST", u"共享字符串表不完整", u""},
      {u"Row number 1048577 is outside the sheet (rows 1 to 1048576)", u"行数超过 1048576", u""},
      {u"Row number 0 is outside the sheet (rows 1 to 1048576)", u"行号超出工作表范围", u""},
      {u"ZIP member xl/worksheets/sheet1.xml: 100 bytes of data at offset 20 run past the end of the file (90 bytes)",
       u"文件被截断", u"重新取得完整的文件"},
      {u"No reader for legacy workbooks is available", u"程序没有装入 .xls 读取器", u"请连同工作簿一起报告"},
      {u"Invalid password", u"密码不对", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.message).toStdString());
    const auto help = rc::ExplainMessage(c.message);
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->Explanation.starts_with(c.explanation)) << QString::fromStdU16String(help->Explanation).toStdString();
    EXPECT_NE(help->Hint.find(c.hint), std::u16string::npos) << QString::fromStdU16String(help->Hint).toStdString();
  }
  EXPECT_FALSE(rc::ExplainMessage(u"Something new"));
  EXPECT_FALSE(rc::ExplainMessage(u"Record of 12 bytes is too short"));  // matched whole, not in part
  ASSERT_GT(rc::MessageHelpCount(), 100u);
  for (size_t i = 0; i < rc::MessageHelpCount(); ++i) {
    std::u16string instance(rc::MessageHelpPattern(i));
    for (const std::u16string_view name : {u"<path>", u"<n>", u"<name>", u"<reason>", u"<part>", u"<what>"})
      for (size_t at; (at = instance.find(name)) != std::u16string::npos;) instance.replace(at, name.size(), u"x9");
    SCOPED_TRACE(QString::fromStdU16String(instance).toStdString());
    const auto help = rc::ExplainMessage(instance);
    ASSERT_TRUE(help);
    EXPECT_FALSE(help->Explanation.empty() && help->Hint.empty());
    for (const std::u16string_view cli : {u"命令行", u"--password-file", u"终端"})
      EXPECT_EQ(help->Explanation.find(cli), std::u16string::npos);
  }
}

// An unreadable workbook's box: the engine's message, and under it the
// Chinese explanation and what to do.
TEST_F(GuiTest, ReadErrorBoxExplainsTheMessageInChinese) {
  WriteIni("IdCardNumber=1\r\nMobileNumber=2\r\nMaxRow=100\r\n");
  auto f = MakeForm();
  f->ShowReadError = [&](const QString& name, const QString& message, rc::ErrorReason reason) {
    rc::ShowReadErrorBox(f.get(), name, message, reason);
  };
  f->SetSelection({Fixture("real/too_small.xls")});
  f->show();
  QString text;
  WithModals(
      [&](QWidget* m) {
        auto* box = qobject_cast<QMessageBox*>(m);
        EXPECT_NE(box, nullptr);
        if (!box) return false;
        text = box->text();
        QTimer::singleShot(0, box, [box] { box->accept(); });
        return false;
      },
      [&] { f->btnOkClick(); });
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("too_small.xls\n\nThe file is not an Excel workbook\n\n说明：文件不是 Excel 工作簿")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf8("另存为")));
}

// The progress dialog carries the window's caption and names the workbook
// and its place among several.
TEST_F(GuiTest, ProgressDialogNamesTheWorkbook) {
  WriteIni("IdCardNumber=1\r\nMobileNumber=2\r\nMaxRow=100\r\n");
  auto f = MakeForm();
  f->ProgressDelay = 0;
  std::vector<QString> seen;
  QTimer spy;
  QObject::connect(&spy, &QTimer::timeout, [&] {
    if (QProgressDialog* p = f->ProgressDialog(); p && p->isVisible()) {
      EXPECT_EQ(p->windowTitle(), QString::fromUtf8("人员信息校验程序"));
      if (seen.empty() || seen.back() != p->labelText()) seen.push_back(p->labelText());
    }
  });
  spy.start(0);
  f->SetSelection({Fixture("producers/libreoffice_biff8.xls"), Fixture("producers/xlwt_biff8.xls")});
  f->show();
  f->btnOkClick();
  spy.stop();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), QString::fromUtf8("正在读取 libreoffice_biff8.xls……\n第 1 个，共 2 个"));
  EXPECT_EQ(seen.back(), QString::fromUtf8("正在读取 xlwt_biff8.xls……\n第 2 个，共 2 个"));
  EXPECT_EQ(f->ProgressDialog(), nullptr);
}

// -- the result list as drawn

// A selected row: highlight behind every cell, its black texts in the
// highlighted-text colour, its faulty field red; no field is white on
// white.
TEST_F(GuiTest, SelectedRowIsDrawnInHighlightColoursWithFaultyFieldsRed) {
  WriteIni("IdCardNumber=1\r\nMobileNumber=2\r\nUserNameNumber=0\r\nMaxRow=100\r\n");
  auto f = MakeForm();
  f->SetSelection({Fixture("producers/xlsxwriter.xlsx")});
  f->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
  f->btnOkClick();
  QTreeWidget* l = f->ResultList();
  QTreeWidgetItem* r7 = Row(l, 0, "7");  // only the name is faulty
  ASSERT_NE(r7, nullptr);
  l->setFocus();
  l->setCurrentItem(r7);
  ASSERT_TRUE(r7->isSelected());
  QApplication::processEvents();
  const QImage img = l->viewport()->grab().toImage();
  const QPalette pal = l->palette();
  const QColor highlight = pal.color(QPalette::Active, QPalette::Highlight);
  const QColor highlightedText = pal.color(QPalette::Active, QPalette::HighlightedText);
  for (int c : {0, 2, 3}) {
    SCOPED_TRACE(c);
    const auto px = Pixels(img, l->visualItemRect(r7).intersected(l->visualRect(l->indexFromItem(r7, c))));
    EXPECT_GT(Count(px, [&](QColor p) { return Near(p, highlight, 8); }), px.size() / 2);
    EXPECT_GT(Count(px, [&](QColor p) { return Near(p, highlightedText, 60); }), 5u);
    EXPECT_EQ(Count(px, Reddish), 0u);
  }
  const auto name = Pixels(img, l->visualRect(l->indexFromItem(r7, 1)));
  EXPECT_GT(Count(name, Reddish), name.size() / 2);
  EXPECT_GT(Count(name, [](QColor p) { return p.red() > 200 && p.green() > 200 && p.blue() > 200; }), 5u);
  // A row not selected: black and red text on the base colour.
  QTreeWidgetItem* r11 = Row(l, 0, "11");
  ASSERT_NE(r11, nullptr);
  const auto id = Pixels(img, l->visualRect(l->indexFromItem(r11, 2)));
  EXPECT_GT(Count(id, [&](QColor p) { return Near(p, pal.color(QPalette::Base), 8); }), id.size() / 2);
  EXPECT_GT(Count(id, Reddish), 5u);
}

// Empty faulty fields show a red placeholder; the items keep their empty
// text, so copying is unchanged.
TEST_F(GuiTest, EmptyFaultyFieldShowsARedPlaceholder) {
  WriteIni("UserNameNumber=0\r\nIdCardNumber=1\r\nMobileNumber=2\r\nMaxRow=100\r\n");
  const fs::path x = dir_ / "empty.xlsx";
  std::ofstream(x, std::ios::binary) << Xlsx({{"姓名", "身份证号码", "手机号码"},
                                               {"", WithCheck("11010119850312011"), "13800138000"},
                                               {"张三", WithCheck("11010119850312012"), "1"}});
  auto f = MakeForm();
  f->SetSelection({QString::fromStdString(x.string())});
  f->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
  f->btnOkClick();
  QTreeWidget* l = f->ResultList();
  QTreeWidgetItem* r2 = Row(l, 0, "2");
  QTreeWidgetItem* r3 = Row(l, 0, "3");
  ASSERT_TRUE(r2 && r3);
  EXPECT_EQ(r2->text(1), QString());
  QApplication::processEvents();
  const QImage img = l->viewport()->grab().toImage();
  EXPECT_GT(Count(Pixels(img, l->visualRect(l->indexFromItem(r2, 1))), Reddish), 5u);
  // An empty field that is not faulty (the mobile) stays blank.
  QTreeWidgetItem* r2b = r2;
  r2b->setText(3, "");
  QApplication::processEvents();
  l->setCurrentItem(r2);
  r3->setSelected(true);
  f->findChild<QAction*>("actCopy")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QString::fromUtf8("行号\t姓名\t身份证号码\t手机号码\t错误字段\n"
                              "empty.xlsx\n2\t\t%1\t\t姓名\n3\t张三\t%2\t1\t手机号码\n")
                .arg(QString::fromStdString(WithCheck("11010119850312011")))
                .arg(QString::fromStdString(WithCheck("11010119850312012"))));
}

// Two selected rows of two groups copy as tab-separated lines under their
// file names, by the context menu's "复制" or Ctrl+C.
TEST_F(GuiTest, CopiesSelectedRowsAsTabSeparatedText) {
  WriteIni("IdCardNumber=1\r\nMobileNumber=2\r\nUserNameNumber=0\r\nMaxRow=100\r\n");
  auto f = MakeForm();
  f->SetSelection({Fixture("producers/xlsxwriter.xlsx"), Fixture("producers/libreoffice_biff8.xls")});
  f->btnOkClick();
  QTreeWidget* l = f->ResultList();
  QTreeWidgetItem* a = Row(l, 0, "11");
  QTreeWidgetItem* b = Row(l, 1, "7");
  ASSERT_TRUE(a && b);
  l->clearSelection();
  a->setSelected(true);
  b->setSelected(true);
  auto marks = [&](QTreeWidgetItem* r) {
    QStringList m;
    const char* names[] = {"", "姓名", "身份证号码", "手机号码"};
    for (int c = 1; c <= 3; ++c)
      if (f->CellColor(r, c) == QColor(Qt::red)) m << QString::fromUtf8(names[c]);
    return m.join(QString::fromUtf8("、"));
  };
  const QString expected = QString::fromUtf8("行号\t姓名\t身份证号码\t手机号码\t错误字段\n") + "xlsxwriter.xlsx\n11\t" +
                           a->text(1) + "\t" + QString::fromUtf8("110101198503120113(重复)") + "\t" + a->text(3) + "\t" +
                           marks(a) + "\nlibreoffice_biff8.xls\n7\t" + b->text(1) + "\t" + b->text(2) + "\t" +
                           b->text(3) + "\t" + marks(b) + "\n";
  EXPECT_TRUE(marks(a).contains(QString::fromUtf8("身份证号码")));
  EXPECT_EQ(f->SelectedRowsText(), expected);
  QAction* copy = f->findChild<QAction*>("actCopy");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text(), QString::fromUtf8("复制"));
  EXPECT_EQ(copy->shortcut(), QKeySequence(QKeySequence::Copy));
  EXPECT_TRUE(l->actions().contains(copy));
  EXPECT_EQ(l->contextMenuPolicy(), Qt::ActionsContextMenu);
  QGuiApplication::clipboard()->clear();
  copy->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
}

// The row-number column fits the run's widest row number, "200001", though
// that row is far below the first screen.
TEST_F(GuiTest, RowNumberColumnFitsTheWidestRowNumberOfTheRun) {
  WriteIni("UserNameNumber=0\r\nIdCardNumber=1\r\nMobileNumber=2\r\nMaxRow=300000\r\n");
  std::vector<std::vector<std::string>> rows(200001, {"张三", "1"});
  rows[0] = {"姓名", "身份证号码", "手机号码"};
  const fs::path x = dir_ / "big.xlsx";
  std::ofstream(x, std::ios::binary) << Xlsx(rows);
  auto f = MakeForm();
  f->SetSelection({QString::fromStdString(x.string())});
  f->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
  f->btnOkClick();
  QTreeWidget* l = f->ResultList();
  ASSERT_EQ(l->topLevelItem(0)->childCount(), 200000);
  QTreeWidgetItem* last = l->topLevelItem(0)->child(199999);
  EXPECT_EQ(last->text(0), "200001");
  QStyleOptionViewItem opt;
  opt.initFrom(l);
  opt.widget = l;
  const int needed = l->itemDelegate()->sizeHint(opt, l->indexFromItem(last, 0)).width();
  EXPECT_GE(l->columnWidth(0), needed);
  // Drawn whole: no ellipsis in the cell once it is scrolled into view.
  l->scrollToItem(last);
  QApplication::processEvents();
  const QRect cell = l->visualRect(l->indexFromItem(last, 0));
  EXPECT_GE(cell.width(), l->fontMetrics().horizontalAdvance("200001"));
  for (int c = 1; c < 3; ++c) EXPECT_GE(l->columnWidth(c), l->header()->sectionSizeHint(c));
}

// A password asked for in the middle of a run: the rows of the workbooks
// read before it are shown behind the dialog with their columns sized,
// none of their texts cut.
TEST_F(GuiTest, ColumnsAreSizedBeforeAPasswordIsAskedForMidRun) {
  WriteIni("UserNameNumber=0\r\nIdCardNumber=1\r\nMobileNumber=2\r\nMaxRow=100\r\n");
  auto f = MakeForm();
  f->SetSelection({QString::fromStdString(std::string(RC_SOURCE_DIR) + "/examples/花名册-城区.xlsx"),
                   Fixture("producers/libreoffice_rc4.xls")});
  f->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
  int asked = 0;
  f->AskPassword = [&](const QString&, const QString&, QString&) {
    ++asked;
    QTreeWidget* l = f->ResultList();
    EXPECT_GE(l->topLevelItemCount(), 1);
    if (l->topLevelItemCount() < 1) return false;
    QStyleOptionViewItem opt;
    opt.initFrom(l);
    opt.widget = l;
    QTreeWidgetItem* group = l->topLevelItem(0);
    for (int i = 0; i < group->childCount(); ++i)
      for (int c = 0; c < 4; ++c)
        EXPECT_GE(l->columnWidth(c), l->itemDelegate()->sizeHint(opt, l->indexFromItem(group->child(i), c)).width())
            << "row " << i << " column " << c;
    return false;
  };
  f->btnOkClick();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(readErrors_.size(), 1u);
}

// -- the window

TEST_F(GuiTest, WarningIsDrawnRed) {
  auto f = MakeForm();
  f->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
  auto* warn = f->findChild<QLabel*>("Label1");
  ASSERT_NE(warn, nullptr);
  const QImage img = f->grab(warn->geometry().translated(warn->parentWidget()->mapTo(f.get(), QPoint()))).toImage();
  std::vector<QColor> px;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) px.push_back(img.pixelColor(x, y));
  EXPECT_GT(Count(px, Reddish), 50u);
  EXPECT_EQ(Count(px, [](QColor c) { return c.red() < 100 && c.green() < 100 && c.blue() < 100; }), 0u);
}

// At its smallest size every control of the top panel stays in view, the
// warning wrapped onto two lines above the start button.
TEST_F(GuiTest, SmallestWindowKeepsTheTopPanelVisible) {
  auto f = MakeForm();
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(f->width(), std::min(1039, avail.width()));
  EXPECT_LE(f->height(), std::min(643, avail.height()));
  f->resize(f->minimumSize());
  f->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
  EXPECT_LT(f->minimumWidth(), 1039);
  QWidget* panel = f->findChild<QWidget*>("Panel1");
  auto* warn = f->findChild<QLabel*>("Label1");
  const QFontMetrics fm(warn->font());
  EXPECT_GE(warn->height(), 2 * fm.lineSpacing() - 2);
  EXPECT_GE(warn->width(), fm.horizontalAdvance(warn->text()) / 2);
  for (const char* name : {"Label1", "Label2", "edtAreaCode", "isExistsTitle", "btnOk"}) {
    QWidget* w = panel->findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr) << name;
    EXPECT_TRUE(panel->rect().contains(w->geometry())) << name;
    if (w != warn) {
      EXPECT_FALSE(w->geometry().intersects(warn->geometry())) << name;
    }
  }
}

// A paste into the area code is cut to three characters; typing over a
// longer code from Config.ini is refused.
TEST_F(GuiTest, AreaCodePasteIsCutToThreeCharacters) {
  auto f = MakeForm();
  auto* edit = f->findChild<QLineEdit*>("edtAreaCode");
  edit->clear();
  QTest::keyClicks(edit, "1");
  QGuiApplication::clipboard()->setText("45678");
  edit->paste();
  EXPECT_EQ(edit->text(), "145");
  edit->setCursorPosition(0);
  edit->paste();
  EXPECT_EQ(edit->text(), "145");
  edit->selectAll();
  edit->paste();
  EXPECT_EQ(edit->text(), "456");
}

// Files named on the command line are selected as the dialog selects them;
// missing ones are named in one message.
TEST_F(GuiTest, FilesGivenAsArgumentsAreSelected) {
  const std::string a = kFixtures + "/producers/openpyxl.xlsx";
  const std::string b = kFixtures + "/producers/xlwt_biff8.xls";
  const std::string m1 = (dir_ / "缺少.xls").string(), m2 = (dir_ / "gone.xlsx").string();
  std::vector<std::string> args = {"rostercheck-gui", a, m1, b, m2};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  const QStringList paths = rc::ArgumentPaths(static_cast<int>(argv.size()), argv.data());
  ASSERT_EQ(paths.size(), 4);
  auto f = MakeForm();
  f->SelectArguments(paths);
  ASSERT_EQ(f->Selection().size(), 2);
  EXPECT_EQ(f->Selection()[0], QFileInfo(QString::fromStdString(a)).absoluteFilePath());
  EXPECT_EQ(f->Selection()[1], QFileInfo(QString::fromStdString(b)).absoluteFilePath());
  EXPECT_EQ(f->findChild<QListWidget*>("lbFileList")->item(1)->text(), "xlwt_biff8.xls");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].contains(QString::fromStdString(m1))) << messages_[0].toStdString();
  EXPECT_TRUE(messages_[0].contains(QString::fromStdString(m2)));
  // A relative name is taken from the current folder.
  const fs::path cwd = fs::current_path();
  fs::current_path(kFixtures + "/producers");
  std::string rel = "openpyxl.xlsx";
  char* relArgv[] = {args[0].data(), rel.data()};
  EXPECT_EQ(rc::ArgumentPaths(2, relArgv), QStringList{QString::fromStdString((fs::current_path() / rel).string())});
  fs::current_path(cwd);
}

// A file name that is not UTF-8 (a Latin-1 "é") is selected and read under
// its own bytes.
TEST_F(GuiTest, ArgumentNotInUtf8IsReadUnderItsOwnBytes) {
  WriteIni("IdCardNumber=1\r\nMobileNumber=2\r\nUserNameNumber=0\r\nMaxRow=100\r\n");
  std::string name = (dir_ / "caf").string() + "\xE9.xlsx";
  fs::copy_file(kFixtures + "/producers/xlsxwriter.xlsx", name);
  std::string self = "rostercheck-gui";
  char* argv[] = {self.data(), name.data()};
  auto f = MakeForm();
  f->SelectArguments(rc::ArgumentPaths(2, argv));
  EXPECT_TRUE(messages_.empty());
  ASSERT_EQ(f->Selection().size(), 1);
  f->btnOkClick();
  EXPECT_TRUE(readErrors_.empty()) << (readErrors_.empty() ? "" : readErrors_[0].toStdString());
  ASSERT_EQ(f->ResultList()->topLevelItemCount(), 1);
  EXPECT_NE(Row(f->ResultList(), 0, "7"), nullptr);
}

// Under a Chinese locale the toolkit's own texts are Chinese.
TEST_F(GuiTest, ToolkitTextsFollowTheLocale) {
  ASSERT_EQ(QLocale::system().name(), "zh_CN") << "the test runs under LANG=zh_CN.UTF-8";
  QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8("取消"));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QString::fromUtf8("查找范围："));
}

TEST_F(GuiTest, RefusedSettingsFileIsShownAtStartAndTheDefaultsApply) {
  fs::create_directories(ini_);  // a folder where Config.ini should be
  auto f = MakeForm();
  EXPECT_TRUE(messages_.empty());  // not before the window is up
  QCoreApplication::processEvents();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QString::fromUtf8("The settings file is not a regular file:\n") + QString::fromStdString(ini_.string()));
  EXPECT_EQ(f->findChild<QLineEdit*>("edtAreaCode")->text(), "000");
  f->btnOkClick();  // runs, with the defaults (and nothing selected)
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1], QString::fromUtf8("没有校验任何工作簿。"));
}

TEST_F(GuiTest, ColumnSettingNoSheetCanHoldStopsTheRun) {
  WriteIni("IdCardNumber=1\r\nMobileNumber=-2\r\nMaxRow=100\r\n");
  auto f = MakeForm();
  f->SetSelection({QString::fromStdString(kFixtures + "/producers/openpyxl.xlsx")});
  f->btnOkClick();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QString::fromUtf8("设置文件中的列号超出范围：MobileNumber=-2（列号从 0 数起，最大为 16383）\n") +
                              QString::fromStdString(ini_.string()));
  EXPECT_EQ(f->ResultList()->topLevelItemCount(), 0);
}

// -- names that are not UTF-8, owner files, the summary, blank fields, a
// settings file that is none

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "花名册" in GBK, as a ZIP made on Windows names it.
const std::string kGbkName = "\xBB\xA8\xC3\xFB\xB2\xE1.xlsx";

TEST_F(GuiTest, DroppedGbkNameIsReadUnderItsOwnBytes) {
  WriteIni("IdCardNumber=1\r\nMobileNumber=2\r\nUserNameNumber=0\r\nMaxRow=100\r\n");
  const std::string gbk = dir_.string() + "/" + kGbkName;
  fs::copy_file(kFixtures + "/producers/xlsxwriter.xlsx", gbk);
  auto f = MakeForm();
  // As a file manager sends it: the bytes percent-encoded.
  QMimeData mime;
  mime.setUrls({QUrl::fromEncoded("file://" + QByteArray(gbk.data(), static_cast<qsizetype>(gbk.size())).toPercentEncoding("/"))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(f.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(f.get(), &drop);
  ASSERT_EQ(f->Selection().size(), 1);
  EXPECT_EQ(rc::PathToNative(f->Selection()[0].toStdU16String()), gbk);
  auto* files = f->findChild<QListWidget*>("lbFileList");
  ASSERT_EQ(files->count(), 1);
  EXPECT_EQ(files->item(0)->text(), QString::fromUtf8("花名册.xlsx"));
  f->btnOkClick();
  EXPECT_TRUE(readErrors_.empty()) << readErrors_.front().toStdString();
  ASSERT_EQ(f->ResultList()->topLevelItemCount(), 1);
  EXPECT_EQ(f->ResultList()->topLevelItem(0)->text(0), QString::fromUtf8("花名册.xlsx"));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QString::fromUtf8("发现错误！请改正后重新校验。"));
  EXPECT_TRUE(f->SummaryText().startsWith(QString::fromUtf8("已校验 1 个工作簿（1 个有错误行），0 个超过行数限制未校验，0 个无法读取。")))
      << f->SummaryText().toStdString();
}

TEST_F(GuiTest, FileDialogListsGbkNamesAndChoosesTheirBytes) {
  const std::string gbk = dir_.string() + "/" + kGbkName;
  fs::copy_file(kFixtures + "/producers/openpyxl.xlsx", gbk);
  fs::copy_file(kFixtures + "/producers/openpyxl.xlsx", dir_ / "b.XLSX");
  std::ofstream(dir_ / "notes.txt") << "x";
  fs::create_directories(dir_ / "sub");
  auto f = MakeForm();
  f->SetSelection({QString::fromStdString((dir_ / "b.XLSX").string())});  // the dialog opens in its folder
  QStringList listed;
  QTimer::singleShot(0, [&] {
    auto* picker = qobject_cast<rc::TWorkbookPicker*>(QApplication::activeModalWidget());
    if (!picker) return;
    QListWidget* entries = picker->Entries();
    for (int i = 0; i < entries->count(); ++i) listed << entries->item(i)->text();
    for (int i = 0; i < entries->count(); ++i) entries->item(i)->setSelected(entries->item(i)->text().startsWith(QString::fromUtf8("花")));
    picker->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
  });
  f->btnSelectFileClick();
  // Folders first, then the workbooks, no other file; the GBK name decoded.
  ASSERT_EQ(listed.size(), 3) << listed.join(' ').toStdString();
  EXPECT_EQ(listed[0], "sub/");
  EXPECT_TRUE(listed.contains("b.XLSX"));
  EXPECT_TRUE(listed.contains(QString::fromUtf8("花名册.xlsx")));
  ASSERT_EQ(f->Selection().size(), 1);
  EXPECT_EQ(rc::PathToNative(f->Selection()[0].toStdU16String()), gbk);
  // A folder is entered by activating it.
  rc::TWorkbookPicker picker(nullptr, QString::fromStdString(dir_.string()));
  for (int i = 0; i < picker.Entries()->count(); ++i)
    if (picker.Entries()->item(i)->text() == "sub/") emit picker.Entries()->itemActivated(picker.Entries()->item(i));
  EXPECT_EQ(picker.Folder(), QString::fromStdString((dir_ / "sub").string() + "/"));
  EXPECT_EQ(picker.Entries()->count(), 0);
}

TEST_F(GuiTest, SummaryNamesOwnerFilesUnreadableAndNotReachedWorkbooks) {
  WriteIni("IdCardNumber=1\r\nMobileNumber=2\r\nUserNameNumber=0\r\nMaxRow=100\r\n");
  const std::string owner = (dir_ / "~$花名册.xlsx").string();
  std::ofstream(owner, std::ios::binary) << rc::test::OwnerFileBytes("张三");
  auto f = MakeForm();
  f->SetSelection({QString::fromStdString(owner), Fixture("producers/openpyxl.xlsx"),
                   QString::fromStdString((dir_ / "missing.xlsx").string()), Fixture("producers/xlsxwriter.xlsx")});
  f->btnOkClick();
  ASSERT_EQ(readErrors_.size(), 1u);
  EXPECT_TRUE(readErrors_[0].startsWith("missing.xlsx|"));
  EXPECT_TRUE(messages_.empty());
  const QStringList lines = f->SummaryText().split('\n');
  ASSERT_GE(lines.size(), 5) << f->SummaryText().toStdString();
  EXPECT_EQ(lines[0], QString::fromUtf8("已校验 1 个工作簿（1 个有错误行），0 个超过行数限制未校验，1 个无法读取。"));
  EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8("错误行：姓名 "))) << lines[1].toStdString();
  EXPECT_EQ(lines[2], QString::fromUtf8("已跳过 ~$花名册.xlsx：这是 Excel 或 WPS 打开工作簿时留下的临时文件，不是工作簿"));
  EXPECT_EQ(lines[3], QString::fromUtf8("无法读取：missing.xlsx"));
  EXPECT_EQ(lines[4], QString::fromUtf8("没有校验到：xlsxwriter.xlsx"));
  EXPECT_TRUE(f->findChild<QLabel*>("lblSummary")->isVisibleTo(f.get()));
  // Nothing but the owner file: nothing checked, said so.
  messages_.clear();
  f->SetSelection({QString::fromStdString(owner)});
  f->btnOkClick();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QString::fromUtf8("没有校验任何工作簿。"));
  // Nothing selected: the summary says what to do.
  messages_.clear();
  f->SetSelection({});
  f->btnOkClick();
  EXPECT_EQ(messages_, std::vector<QString>{QString::fromUtf8("没有校验任何工作簿。")});
  EXPECT_TRUE(f->SummaryText().startsWith(QString::fromUtf8("没有选择要校验的文件"))) << f->SummaryText().toStdString();
}

TEST_F(GuiTest, FaultyFieldOfBlanksShowsARedPlaceholderAndIsCopiedSo) {
  WriteIni("UserNameNumber=0\r\nIdCardNumber=1\r\nMobileNumber=2\r\nMaxRow=100\r\n");
  const fs::path x = dir_ / "blanks.xlsx";
  std::ofstream(x, std::ios::binary) << Xlsx({{"姓名", "身份证号码", "手机号码"},
                                               {"\u3000", WithCheck("11010119850312011"), "13800138000"},
                                               {"张三", "\u3000\u3000", "13800138001"}});
  auto f = MakeForm();
  f->SetSelection({QString::fromStdString(x.string())});
  f->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
  f->btnOkClick();
  QTreeWidget* l = f->ResultList();
  QTreeWidgetItem* r2 = Row(l, 0, "2");
  QTreeWidgetItem* r3 = Row(l, 0, "3");
  ASSERT_TRUE(r2 && r3);
  EXPECT_EQ(r2->text(1), QString::fromUtf8("\u3000"));  // the item keeps its text
  QApplication::processEvents();
  const QImage img = l->viewport()->grab().toImage();
  EXPECT_GT(Count(Pixels(img, l->visualRect(l->indexFromItem(r2, 1))), Reddish), 5u);
  EXPECT_GT(Count(Pixels(img, l->visualRect(l->indexFromItem(r3, 2))), Reddish), 5u);
  l->clearSelection();
  r2->setSelected(true);
  r3->setSelected(true);
  EXPECT_EQ(f->SelectedRowsText(),
            QString::fromUtf8("行号\t姓名\t身份证号码\t手机号码\t错误字段\nblanks.xlsx\n2\t（空格）\t%1\t13800138000\t姓名\n"
                              "3\t张三\t（空格）\t13800138001\t身份证号码\n")
                .arg(QString::fromStdString(WithCheck("11010119850312011"))));
}

TEST_F(GuiTest, SettingsFileWithoutItsSectionIsShownAtStartAndStopsRunsAndGenerations) {
  std::ofstream(ini_) << "[Setting]\r\nMaxRow=100\r\nAreaCode=123\r\n";
  const std::string before = Slurp(ini_);
  const QString problem = QString::fromUtf8("设置文件中没有 [Settings] 一节，不是校验程序的设置文件：\n") +
                          QString::fromStdString(ini_.string());
  auto f = MakeForm();
  QCoreApplication::processEvents();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], problem);
  f->SetSelection({Fixture("producers/openpyxl.xlsx")});
  f->btnOkClick();
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1], problem);
  EXPECT_EQ(f->ResultList()->topLevelItemCount(), 0);
  f->btnMakeFileClick();
  ASSERT_EQ(messages_.size(), 3u);
  EXPECT_EQ(messages_[2], problem);
  EXPECT_EQ(Slurp(ini_), before);
}

}  // namespace

int main(int argc, char** argv) {
  // A 1280 x 800 screen, larger than the window and than its smallest size.
  const fs::path screens = fs::temp_directory_path() / ("rc-gui-screens-" + std::to_string(::getpid()) + ".json");
  std::ofstream(screens) << R"({"screens": [{"name": "s", "x": 0, "y": 0, "width": 1280, "height": 800,
                                              "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.string()).c_str());
  // A clerk's desktop: the window's tests run under a Chinese locale.
  qputenv("LANG", "zh_CN.UTF-8");
  for (const char* v : {"LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LANGUAGE"}) qunsetenv(v);
  QApplication app(argc, argv);
  rc::InstallTranslations(app, QLocale::system());
  rc::InstallReaders();
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  fs::remove(screens);
  return rc;
}

// -- a run stopped, input during a run, passwords once per run

namespace {

// A roster of `n` data rows under a title row, every 50th row faulty.
std::string BigRoster(size_t n) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(n + 1);
  rows.push_back({"姓名", "身份证号码", "手机号码"});
  const std::string id = WithCheck("11010119850312011");
  for (size_t i = 0; i < n; ++i) {
    char mobile[16];
    std::snprintf(mobile, sizeof mobile, "138%08zu", i);
    rows.push_back({i % 50 == 7 ? "Zhang San" : "张三", i == 0 ? id : "", mobile});
  }
  return Xlsx(rows);
}

// The temporary copies this process holds.
size_t OwnTemporaryCopies() {
  const fs::path dir = fs::temp_directory_path() / ("rostercheck-" + std::to_string(::geteuid()));
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    n += e.path().filename().string().find("-" + std::to_string(::getpid()) + ".") != std::string::npos;
  return n;
}

// How a run is stopped in the middle of its second workbook's read.
enum class StopBy { CancelButton, CloseRequest };

}  // namespace

// A run over a small workbook, a generated 400,000-row one and another
// small one, stopped by 取消 or by a close request while the large one is
// read: the first workbook's rows stay, the list ends with the note that
// the run was stopped and the two workbooks not checked, no closing
// message comes, and the temporary copy is gone. A close request closes
// the window once the read has stopped, asking nothing.
TEST_F(GuiTest, RunStoppedMidReadKeepsItsRowsAndNamesWhatWasNotChecked) {
  WriteIni("UserNameNumber=0\r\nIdCardNumber=1\r\nMobileNumber=2\r\nMaxRow=500000\r\n");
  const fs::path big = dir_ / "big.xlsx";
  std::ofstream(big, std::ios::binary) << BigRoster(400000);
  for (StopBy by : {StopBy::CancelButton, StopBy::CloseRequest}) {
    SCOPED_TRACE(static_cast<int>(by));
    messages_.clear();
    auto f = MakeForm();
    f->ProgressDelay = 0;
    f->SetSelection({Fixture("producers/xlsxwriter.xlsx"), QString::fromStdString(big.string()),
                     Fixture("producers/libreoffice_biff8.xls")});
    f->show();
    int stopValue = -1, valueAfterStop = -1;
    bool sawThird = false;
    QTimer spy;
    QObject::connect(&spy, &QTimer::timeout, [&] {
      QProgressDialog* p = f->ProgressDialog();
      if (!p || !f->Running()) return;
      if (p->labelText().contains("libreoffice_biff8.xls")) sawThird = true;
      if (stopValue >= 0) {
        valueAfterStop = std::max(valueAfterStop, p->value());
        return;
      }
      // Well into the large workbook's read (its share is 100 to 200).
      if (!p->labelText().contains("big.xlsx") || p->value() < 120) return;
      stopValue = p->value();
      if (by == StopBy::CancelButton) {
        auto* cancel = p->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), QString::fromUtf8("取消"));
        cancel->click();
      } else {
        EXPECT_FALSE(f->close());  // refused while the read stops
      }
    });
    spy.start(0);
    QApplication::setQuitOnLastWindowClosed(false);
    f->btnOkClick();
    spy.stop();
    ASSERT_GE(stopValue, 120) << "the large workbook's read was not seen";
    EXPECT_LT(stopValue, 200);
    EXPECT_LE(valueAfterStop, 200);  // the read went no further than its own end
    EXPECT_FALSE(sawThird);
    EXPECT_FALSE(f->Running());
    EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
    EXPECT_TRUE(readErrors_.empty());
    EXPECT_EQ(f->ProgressDialog(), nullptr);
    EXPECT_EQ(OwnTemporaryCopies(), 0u);
    QTreeWidget* l = f->ResultList();
    ASSERT_EQ(l->topLevelItemCount(), 2);
    EXPECT_EQ(l->topLevelItem(0)->text(0), "xlsxwriter.xlsx");
    EXPECT_GT(l->topLevelItem(0)->childCount(), 0);
    QTreeWidgetItem* note = l->topLevelItem(1);
    EXPECT_EQ(note->text(0), QString::fromUtf8("校验已停止，下列 2 个工作簿没有校验："));
    ASSERT_EQ(note->childCount(), 2);
    EXPECT_EQ(note->child(0)->text(0), "big.xlsx");
    EXPECT_EQ(note->child(1)->text(0), "libreoffice_biff8.xls");
    // Headers and names span the row; the row numbers' column stays narrow.
    EXPECT_TRUE(l->isFirstColumnSpanned(0, QModelIndex()));
    EXPECT_TRUE(l->isFirstColumnSpanned(0, l->indexFromItem(note)));
    EXPECT_LT(l->columnWidth(0), QFontMetrics(l->font()).horizontalAdvance(note->child(1)->text(0)));
    // Not copied as result rows.
    note->setSelected(true);
    note->child(0)->setSelected(true);
    EXPECT_TRUE(f->SelectedRowsText().isEmpty());
    EXPECT_EQ(f->isVisible(), by == StopBy::CancelButton);
    if (by == StopBy::CancelButton) {
      // The next run goes to its end.
      f->SetSelection({Fixture("producers/openpyxl.xlsx")});
      f->btnOkClick();
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0], QString::fromUtf8("发现错误！请改正后重新校验。"));
    }
  }
  QApplication::setQuitOnLastWindowClosed(true);
}

// While a run goes, over many small workbooks that read fast, the
// controls are disabled, the cursor shows the wait, drops are refused and
// the file list stays; afterwards all is as before.
TEST_F(GuiTest, InputDuringARunIsRefused) {
  WriteIni("UserNameNumber=0\r\nIdCardNumber=1\r\nMobileNumber=2\r\nMaxRow=100\r\n");
  QStringList batch;
  for (int i = 0; i < 30; ++i) {
    const fs::path p = dir_ / ("名册" + std::to_string(i) + ".xls");
    fs::copy_file(Fixture("producers/libreoffice_biff8.xls").toStdString(), p);
    batch << QString::fromStdString(p.string());
  }
  const fs::path other = dir_ / "other.xls";
  fs::copy_file(Fixture("producers/xlwt_biff8.xls").toStdString(), other);
  auto f = MakeForm();
  f->SetSelection(batch);
  f->show();
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(other.string()))});
  auto dragAccepted = [&] {
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.get(), &enter);
    return enter.isAccepted();
  };
  int during = 0;
  QTimer spy;
  QObject::connect(&spy, &QTimer::timeout, [&] {
    if (!f->Running()) return;
    ++during;
    for (const char* name : {"btnOk", "btnSelectFile", "edtAreaCode", "isExistsTitle"})
      EXPECT_FALSE(f->findChild<QWidget*>(name)->isEnabled()) << name;
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_FALSE(dragAccepted());
    QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.get(), &drop);
    EXPECT_EQ(f->Selection(), batch);
    f->btnOkClick();  // a click that got through starts nothing
  });
  spy.start(0);
  f->btnOkClick();
  spy.stop();
  EXPECT_GE(during, 30);  // at each workbook at least
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(f->ResultList()->topLevelItemCount(), 30);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(f->findChild<QWidget*>("btnOk")->isEnabled());
  EXPECT_TRUE(dragAccepted());
}

// Two copies of an encrypted workbook from two folders ask for the
// password once (a wrong one first counts as a try of the first copy);
// the next run asks again. The groups tell the copies apart.
TEST_F(GuiTest, PasswordAskedOncePerRunForTwoCopies) {
  WriteIni("UserNameNumber=0\r\nIdCardNumber=1\r\nMobileNumber=2\r\nMaxRow=100\r\n");
  QStringList copies;
  for (const char* folder : {"甲", "乙"}) {
    fs::create_directories(dir_ / folder);
    fs::copy_file(Fixture("producers/libreoffice_rc4.xls").toStdString(), dir_ / folder / "libreoffice_rc4.xls");
    copies << QString::fromStdString((dir_ / folder / "libreoffice_rc4.xls").string());
  }
  auto f = MakeForm();
  std::vector<QString> problems;
  f->AskPassword = [&](const QString& name, const QString& problem, QString& password) {
    // Named with the folder that tells the two copies apart.
    EXPECT_TRUE(name == QString::fromUtf8("甲/libreoffice_rc4.xls") || name == QString::fromUtf8("乙/libreoffice_rc4.xls"))
        << name.toStdString();
    problems.push_back(problem);
    password = problems.size() == 1 ? "wrong" : "Roster-2026";
    return true;
  };
  f->SetSelection(copies);
  f->btnOkClick();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_TRUE(problems[0].isEmpty());
  EXPECT_EQ(problems[1], "Invalid password");
  EXPECT_TRUE(readErrors_.empty());
  QTreeWidget* l = f->ResultList();
  ASSERT_EQ(l->topLevelItemCount(), 2);
  EXPECT_EQ(l->topLevelItem(0)->text(0), QString::fromUtf8("甲/libreoffice_rc4.xls"));
  EXPECT_EQ(l->topLevelItem(1)->text(0), QString::fromUtf8("乙/libreoffice_rc4.xls"));
  EXPECT_EQ(l->topLevelItem(1)->toolTip(0), copies[1]);
  EXPECT_EQ(l->topLevelItem(0)->childCount(), l->topLevelItem(1)->childCount());
  // A new run: the password was not kept.
  f->btnOkClick();
  EXPECT_EQ(problems.size(), 3u);
}

TEST_F(GuiTest, DistinguishingNamesTakeTheFewestFolders) {
  EXPECT_EQ(rc::DistinguishingNames({"/a/x/名册.xls", "/b/x/名册.xls", "/a/y.xls", "/c/名册.xlsx"}),
            (QStringList{"a/x/名册.xls", "b/x/名册.xls", "y.xls", "名册.xlsx"}));
  EXPECT_EQ(rc::DistinguishingNames({"/d/a.xls", "/e/f/a.xls", "/a.xls"}), (QStringList{"d/a.xls", "f/a.xls", "a.xls"}));
}

// One long name does not push the ID and the mobile out of view: each
// field's column takes at most its share of the view, the text is cut and
// its tooltip shows it whole.
TEST_F(GuiTest, LongTextsAreCutToCappedColumnsWithTheirTooltip) {
  WriteIni("UserNameNumber=0\r\nIdCardNumber=1\r\nMobileNumber=2\r\nMaxRow=100\r\n");
  std::string address;
  for (int i = 0; i < 10; ++i) address += "北京市东城区建国门内大街1号";
  const fs::path x = dir_ / "long.xlsx";
  std::ofstream(x, std::ios::binary) << Xlsx({{"姓名", "身份证号码", "手机号码"},
                                               {address, "123", "13800138000"},
                                               {"张三", WithCheck("11010119850312011"), "1"}});
  auto f = MakeForm();
  f->resize(1024, 700);
  f->SetSelection({QString::fromStdString(x.string())});
  f->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
  f->btnOkClick();
  QTreeWidget* l = f->ResultList();
  const int view = l->viewport()->width();
  EXPECT_LE(l->columnWidth(1), view * 35 / 100 + 1);
  EXPECT_LE(l->header()->sectionViewportPosition(3) + l->columnWidth(3), view);
  QTreeWidgetItem* r2 = Row(l, 0, "2");
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(r2->text(1), QString::fromStdString(address));
  const QRect cell = l->visualRect(l->indexFromItem(r2, 1));
  QHelpEvent tip(QEvent::ToolTip, cell.center(), l->viewport()->mapToGlobal(cell.center()));
  QApplication::sendEvent(l->viewport(), &tip);
  // The whole text first, then the row's hints about that field.
  EXPECT_TRUE(QToolTip::text().startsWith(QString::fromStdString(address) + "\n\n" + QString::fromUtf8("提示：")))
      << QToolTip::text().toStdString();
  QToolTip::hideText();
  // A text that fits has no tooltip.
  QTreeWidgetItem* r3 = Row(l, 0, "3");
  const QRect fits = l->visualRect(l->indexFromItem(r3, 1));
  QHelpEvent none(QEvent::ToolTip, fits.center(), l->viewport()->mapToGlobal(fits.center()));
  EXPECT_FALSE(l->itemDelegate()->helpEvent(&none, l, QStyleOptionViewItem(), l->indexFromItem(r3, 1)));
}

namespace {

// Tab-separated text read back as a spreadsheet reads it: fields in
// double quotes may hold tabs, line breaks and doubled quotes.
std::vector<QStringList> ParseTsv(const QString& text) {
  std::vector<QStringList> rows;
  QStringList row;
  QString field;
  bool quoted = false, any = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && field.isEmpty()) {
      quoted = any = true;
    } else if (c == '\t') {
      row << field;
      field.clear();
    } else if (c == '\n') {
      row << field;
      rows.push_back(row);
      row.clear();
      field.clear();
    } else {
      field += c;
      any = true;
    }
  }
  if (!field.isEmpty() || !row.isEmpty()) rows.push_back(row << field);
  return rows;
}

}  // namespace

// A selected group header copies all its rows; a name holding a tab, a
// line break and a quote comes back whole when the text is read as TSV,
// under the header line, with the faulty fields named.
TEST_F(GuiTest, CopiedGroupReadsBackAsTsvWithHeaderAndMarks) {
  WriteIni("UserNameNumber=0\r\nIdCardNumber=1\r\nMobileNumber=2\r\nMaxRow=100\r\n");
  const fs::path x = dir_ / "tabs.xlsx";
  std::ofstream(x, std::ios::binary) << Xlsx({{"姓名", "身份证号码", "手机号码"},
                                               {"张&#9;三&#10;“丰\"", WithCheck("11010119850312011"), "13800138000"},
                                               {"李四", "123", "1"}});
  auto f = MakeForm();
  f->SetSelection({QString::fromStdString(x.string())});
  f->btnOkClick();
  QTreeWidget* l = f->ResultList();
  ASSERT_EQ(l->topLevelItemCount(), 1);
  l->clearSelection();
  l->topLevelItem(0)->setSelected(true);
  ASSERT_TRUE(l->topLevelItem(0)->isSelected());
  const auto rows = ParseTsv(f->SelectedRowsText());
  ASSERT_EQ(rows.size(), 4u) << f->SelectedRowsText().toStdString();
  EXPECT_EQ(rows[0], QString::fromUtf8("行号 姓名 身份证号码 手机号码 错误字段").split(' '));
  EXPECT_EQ(rows[1], QStringList{"tabs.xlsx"});
  EXPECT_EQ(rows[2], (QStringList{"2", QString::fromUtf8("张\t三\n“丰\""), QString::fromStdString(WithCheck("11010119850312011")),
                                  "13800138000", QString::fromUtf8("姓名")}));
  EXPECT_EQ(rows[3], (QStringList{"3", QString::fromUtf8("李四"), "123", "1", QString::fromUtf8("身份证号码、手机号码")}));
}

// Return on a focused button presses it; the missing-files and row-limit
// boxes carry the warning icon, the row-limit box the workbook's own last
// row; long names in the file list show their path in a tooltip.
TEST_F(GuiTest, ReturnPressesButtonsAndWarningsHaveIcons) {
  WriteIni("UserNameNumber=0\r\nIdCardNumber=1\r\nMobileNumber=2\r\nMaxRow=5\r\n");
  auto f = MakeForm();
  f->show();
  auto* ok = f->findChild<QPushButton*>("btnOk");
  ok->setFocus();
  QTest::keyClick(ok, Qt::Key_Return);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QString::fromUtf8("没有校验任何工作簿。"));  // nothing was selected

  rc::TMainForm boxes(U16(ini_.string()));
  std::vector<std::pair<QMessageBox::Icon, QString>> seen;
  WithModals(
      [&](QWidget* m) {
        auto* box = qobject_cast<QMessageBox*>(m);
        EXPECT_NE(box, nullptr);
        if (!box) return false;
        seen.emplace_back(box->icon(), box->text());
        QTimer::singleShot(0, box, [box] { box->accept(); });
        return true;
      },
      [&] {
        boxes.SelectArguments({Fixture("producers/openpyxl.xlsx"), "/nonexistent/名册.xls"});
        boxes.btnOkClick();
      });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, QMessageBox::Warning);
  EXPECT_TRUE(seen[0].second.startsWith(QString::fromUtf8("找不到下列文件：\n")));
  EXPECT_EQ(seen[1].first, QMessageBox::Warning);
  EXPECT_TRUE(seen[1].second.contains(QString::fromUtf8("\n规定行数为：5\n"))) << seen[1].second.toStdString();
  EXPECT_TRUE(seen[1].second.endsWith(QString::fromUtf8("\n本文件的最后一行是第 21 行。"))) << seen[1].second.toStdString();
  EXPECT_EQ(seen[2].first, QMessageBox::NoIcon);
  auto* lb = boxes.findChild<QListWidget*>("lbFileList");
  ASSERT_EQ(lb->count(), 1);
  EXPECT_EQ(lb->item(0)->toolTip(), Fixture("producers/openpyxl.xlsx"));
}
