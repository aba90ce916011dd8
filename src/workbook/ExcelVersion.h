#pragma once

namespace rc {
enum TExcelVersion : int { xvNone, xvExcelUnknown, xvExcel21, xvExcel30, xvExcel40, xvExcel50, xvExcel97, xvExcel2007 };

// The most data bytes one legacy record holds: BIFF8, and the versions
// before it.
inline constexpr int kMaxRecordDataBIFF8 = 8224;
inline constexpr int kMaxRecordDataBIFF2to5 = 2080;
constexpr int MaxRecordData(TExcelVersion v) { return v < xvExcel97 ? kMaxRecordDataBIFF2to5 : kMaxRecordDataBIFF8; }
}
