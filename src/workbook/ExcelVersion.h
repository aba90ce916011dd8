#pragma once

namespace rc {
enum TExcelVersion : int { xvNone, xvExcelUnknown, xvExcel21, xvExcel30, xvExcel40, xvExcel50, xvExcel97, xvExcel2007 };
}
