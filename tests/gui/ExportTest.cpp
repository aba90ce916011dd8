// The window's export and its stricter checks, driven offscreen: the boxes
// follow Config.ini, a field faulty only under a stricter check has its
// own colour and hint, and the export is written, read back, and replaces
// a file only when the user agrees.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "checker/Engine.h"
#include "gui/MainForm.h"
#include "workbook/SheetData4.h"
#include "workbook/Tabulon4.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = RC_FIXTURES_DIR;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rc-gui-export-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "Config.ini") << "[Settings]\r\nIdCardNumber=1\r\nMobileNumber=2\r\nUserNameNumber=0\r\n"
                                          "MaxRow=100\r\nStrictRepeats=1\r\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::unique_ptr<rc::TMainForm> MakeForm() {
    auto f = std::make_unique<rc::TMainForm>(QString::fromStdString((dir_ / "Config.ini").string()).toStdU16String());
    f->ShowMessage = [this](const QString& t) { messages_.push_back(t); };
    f->ShowReadError = [](const QString& name, const QString& t, rc::ErrorReason) {
      ADD_FAILURE() << (name + ": " + t).toStdString();
    };
    f->AskExportPath = [this](const QString&) { return QString::fromStdString(exportTo_.string()); };
    f->AskReplace = [this](const QString&) {
      ++asked_;
      return replace_;
    };
    return f;
  }
  fs::path dir_, exportTo_;
  std::vector<QString> messages_;
  int asked_ = 0;
  bool replace_ = false;
};

TEST_F(ExportTest, StricterRepeatsHaveTheirColourAndTheExportIsWrittenAndReplacedOnlyWhenAgreed) {
  auto f = MakeForm();
  auto* repeats = f->findChild<QCheckBox*>("chkStrictRepeats");
  auto* birth = f->findChild<QCheckBox*>("chkStrictBirthDate");
  auto* exportButton = f->findChild<QPushButton*>("btnExport");
  ASSERT_TRUE(repeats && birth && exportButton);
  EXPECT_TRUE(repeats->isChecked());
  EXPECT_FALSE(birth->isChecked());
  EXPECT_FALSE(exportButton->isEnabled());

  // The same rows in two producers' workbooks: the second's valid rows
  // repeat the first's across workbooks.
  f->SetSelection({QString::fromStdString(kFixtures + "/producers/xlsxwriter.xlsx"),
                   QString::fromStdString(kFixtures + "/producers/libreoffice_biff8.xls")});
  f->btnOkClick();
  EXPECT_TRUE(exportButton->isEnabled());
  QTreeWidget* list = f->ResultList();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->columnCount(), 4);  // the hints are tooltips, no fifth column
  QTreeWidgetItem* second = list->topLevelItem(1);
  int strictOnly = 0, rows = 0;
  for (int g = 0; g < 2; ++g) rows += list->topLevelItem(g)->childCount();
  for (int i = 0; i < second->childCount(); ++i) {
    QTreeWidgetItem* r = second->child(i);
    if (f->CellColor(r, 2) != rc::TMainForm::StrictColor()) continue;
    ++strictOnly;
    EXPECT_TRUE(r->toolTip(2).contains(QString::fromUtf8("严格校验：身份证号码与工作簿 xlsxwriter.xlsx 中的重复")))
        << r->toolTip(2).toStdString();
  }
  EXPECT_GT(strictOnly, 0);
  // A default fault keeps its red and its hint.
  QTreeWidgetItem* first = list->topLevelItem(0);
  bool red = false;
  for (int i = 0; i < first->childCount(); ++i)
    if (f->CellColor(first->child(i), 1) == QColor(Qt::red)) {
      red = true;
      EXPECT_TRUE(first->child(i)->toolTip(1).startsWith(QString::fromUtf8("提示：")));
    }
  EXPECT_TRUE(red);

  // Exported, then read back by our own reader: a header and a row each.
  exportTo_ = dir_ / "结果.xlsx";
  messages_.clear();
  f->btnExportClick();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].startsWith(QString::fromUtf8("校验结果已导出到：")));
  rc::InstallReaders();
  {
    rc::TTabulon4 x;
    x.SetFilename(QString::fromStdString(exportTo_.string()).toStdU16String());
    x.Read();
    EXPECT_EQ(x.GetSheet(0).LastNonBlankRow(), rows);
    std::u16string t;
    x.GetSheet(0).ReadText(0, 1, t);
    EXPECT_EQ(t, u"xlsxwriter.xlsx");
  }
  EXPECT_EQ(asked_, 0);

  // An existing file: asked, refused, kept; then agreed, replaced.
  const std::string before = Slurp(exportTo_);
  f->SetSelection({QString::fromStdString(kFixtures + "/producers/openpyxl.xlsx")});
  f->btnOkClick();
  messages_.clear();
  f->btnExportClick();
  EXPECT_EQ(asked_, 1);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(Slurp(exportTo_), before);
  replace_ = true;
  f->btnExportClick();
  EXPECT_EQ(asked_, 2);
  EXPECT_NE(Slurp(exportTo_), before);

  // A .csv by its extension; a name without one becomes a workbook.
  exportTo_ = dir_ / "结果.csv";
  f->btnExportClick();
  EXPECT_EQ(Slurp(exportTo_).substr(0, 3), "\xEF\xBB\xBF");
  exportTo_ = dir_ / "无扩展名";
  f->btnExportClick();
  EXPECT_TRUE(fs::exists(dir_ / "无扩展名.xlsx"));
}

}  // namespace
