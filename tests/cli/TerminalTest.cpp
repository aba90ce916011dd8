// The progress line's layout and the terminal widths it is fitted by.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "cli/CliText.h"
#include "cli/Terminal.h"

namespace rc::cli {
namespace {

TEST(Terminal, WideCharactersCountTwoColumns) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  EXPECT_EQ(DisplayWidth("abc"), 3);
  EXPECT_EQ(DisplayWidth("花名册.xlsx"), 11);
  EXPECT_EQ(DisplayWidth("（空）"), 6);
  EXPECT_EQ(FitWidth("花名册.xlsx", 5), "花名");
  EXPECT_EQ(FitWidth("花名册.xlsx", 4), "花名");
  EXPECT_EQ(FitWidth("ab花", 3), "ab");
  // Without a UTF-8 locale the East Asian ranges still count two.
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(DisplayWidth("花名册"), 6);
  EXPECT_EQ(FitWidth("花名册", 3), "花");
}

TEST(Terminal, ProgressLineFitsTheWidthAndCountsWorkbooks) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  EXPECT_EQ(TProgressBar::Line("a.xlsx", 0, 1, 50, 80), "a.xlsx [###############...............] 50%");
  EXPECT_EQ(TProgressBar::Line("a.xlsx", 1, 3, 0, 80), "2/3 a.xlsx [..............................] 0%");
  const std::string name = "城区/第一街道/二〇二六年十二月的人员花名册（修订稿）.xlsx";
  for (int width : {100, 60, 40, 30, 20, 12}) {
    const std::string line = TProgressBar::Line(name, 4, 12, 75, width);
    SCOPED_TRACE(line);
    EXPECT_LT(DisplayWidth(line), width);
    EXPECT_EQ(line.substr(0, 5), "5/12 ");
    EXPECT_EQ(line.substr(line.size() - 4), " 75%");
  }
  EXPECT_EQ(TProgressBar::Line(name, 4, 12, 75, 6), "75%");
  // Shortened names end in "~".
  const std::string cut = TProgressBar::Line(name, 0, 1, 10, 40);
  EXPECT_NE(cut.find("~ ["), std::string::npos) << cut;
}

}  // namespace
}  // namespace rc::cli
