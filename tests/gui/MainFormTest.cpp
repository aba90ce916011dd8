// Drives the real window offscreen: start-up, the area-code edit, runs over
// producer workbooks with the colour each result cell is drawn with.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "checker/Engine.h"
#include "gui/MainForm.h"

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
    return f;
  }
  fs::path dir_, ini_;
  std::vector<QString> messages_;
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

TEST_F(GuiTest, NoSelectionGivesTheAllCorrectMessage) {
  auto f = MakeForm();
  f->btnOkClick();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QString::fromUtf8("恭喜您！所有数据校验完成正确！"));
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
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].contains("The file is not an Excel workbook")) << messages_[0].toStdString();
  EXPECT_EQ(f->ResultList()->topLevelItemCount(), 1);
}

TEST_F(GuiTest, RefusedSettingsFileIsShownAtStartAndTheDefaultsApply) {
  fs::create_directories(ini_);  // a folder where Config.ini should be
  auto f = MakeForm();
  EXPECT_TRUE(messages_.empty());  // not before the window is up
  QCoreApplication::processEvents();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QString::fromUtf8("The settings file is not a regular file:\n") + QString::fromStdString(ini_.string()));
  EXPECT_EQ(f->findChild<QLineEdit*>("edtAreaCode")->text(), "000");
  f->btnOkClick();  // runs, with the defaults
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1], QString::fromUtf8("恭喜您！所有数据校验完成正确！"));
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

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  rc::InstallReaders();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
