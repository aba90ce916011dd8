// Fonts, fills, borders, number formats, cell formats and styles of a
// workbook. The readers fill them; cells refer to a cell format by index.
// Nothing on the checking path reads the fields beyond what the readers
// need to resolve references (style numbers, run fonts).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rc {

enum TEx12ColorKind : uint8_t { exctUnassigned, exctAuto, exctIndexed, exctRgb, exctTheme };

struct TEx12Color {
  TEx12ColorKind Kind = exctUnassigned;
  uint32_t Value = 0;
  double Tint = 0;
  uint32_t RGB = 0;
  bool operator==(const TEx12Color&) const = default;
};

// One font of the font table. Legacy fonts fill the first block, Open XML
// fonts (TXFontEx12) the whole record.
struct TXFont {
  std::u16string Name = u"Arial";
  int32_t Size20 = 200;  // height in twentieths of a point
  uint8_t Style = 0;     // bold 1, italic 2, strike-out 4
  uint8_t Underline = 0;
  uint8_t VertAlign = 0;
  int32_t Charset = 0;
  int32_t Family = 0;
  uint8_t Scheme = 0;
  bool Outline = false, Shadow = false, Condense = false, Extend = false;
  uint16_t ColorIndex = 0;  // legacy colour index
  TEx12Color Color;
  int32_t UsageCount = 0;   // run references (shared strings)

  bool SameValue(const TXFont& o) const {
    return Name == o.Name && Size20 == o.Size20 && Style == o.Style && Underline == o.Underline &&
           VertAlign == o.VertAlign && Charset == o.Charset && Family == o.Family && Scheme == o.Scheme &&
           Outline == o.Outline && Shadow == o.Shadow && Condense == o.Condense && Extend == o.Extend &&
           ColorIndex == o.ColorIndex && Color == o.Color;
  }
};
using TXFontEx12 = TXFont;

class TXFonts {
 public:
  size_t Count() const { return items_.size(); }
  TXFont& operator[](size_t i) { return *items_.at(i); }
  const TXFont& operator[](size_t i) const { return *items_.at(i); }
  // The font at i, or nullptr when i is out of range.
  TXFont* Get(size_t i) { return i < items_.size() ? items_[i].get() : nullptr; }
  TXFont& Add(TXFont f = {}) {
    items_.push_back(std::make_unique<TXFont>(std::move(f)));
    return *items_.back();
  }
  int IndexOf(const TXFont* f) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].get() == f) return static_cast<int>(i);
    return -1;
  }
  // The first font equal to f in every property, or nullptr.
  TXFont* FindByValue(const TXFont& f) {
    for (auto& p : items_)
      if (p->SameValue(f)) return p.get();
    return nullptr;
  }
  void Clear() { items_.clear(); }
  // The default fonts every workbook starts with.
  void AddDefaults() {
    Clear();
    for (int i = 0; i < 4; ++i) Add();
  }

 private:
  std::vector<std::unique_ptr<TXFont>> items_;
};

struct TFill {
  bool Gradient = false;
  int PatternType = 0;
  TEx12Color FgColor, BgColor;
  int GradientType = 0;  // 0 linear, 1 path
  double Degree = 0, Left = 0, Right = 0, Top = 0, Bottom = 0;
  std::vector<std::pair<double, TEx12Color>> Stops;
};

struct TBorderSide {
  int Style = 0;
  TEx12Color Color;
};

struct TBorder {
  uint8_t Options = 0;  // diagonalDown 1, diagonalUp 2, outline 4
  TBorderSide Sides[7];  // left, top, right, bottom, diagonal, horizontal, vertical
};

// A cell format (XF). Legacy XF records keep their raw bytes; Open XML
// xf elements fill the Ex12 fields.
struct TCellFormat {
  int32_t FontIndex = 0;
  int32_t NumFmtId = 0;
  int32_t FillIndex = 0;
  int32_t BorderIndex = 0;
  int32_t XfId = 0;            // parent style number (Open XML cellXfs)
  int32_t ParentStyle = -1;    // index into the style formats, -1 none
  uint8_t Apply = 0;
  uint8_t Horizontal = 0, Vertical = 2, AlignOptions = 0;
  int32_t TextRotation = 0, Indent = 0, RelativeIndent = 0, ReadingOrder = 0;
  bool Locked = true, Hidden = false, QuotePrefix = false, PivotButton = false;
  std::vector<uint8_t> Raw;    // legacy XF record data
  int32_t UsageCount = 0;      // cells using this format
};
using TCellFormatEx12 = TCellFormat;

// The model's cell formats open with this many defaults (a package's own
// formats follow them); a cell without a format of its own, and every BIFF2
// cell, uses the default cell format.
inline constexpr size_t kDefaultCellFormats = 21;
inline constexpr uint16_t kDefaultCellFormat = 15;

class TCellFormats {
 public:
  size_t Count() const { return items_.size(); }
  TCellFormat& operator[](size_t i) { return items_.at(i); }
  const TCellFormat& operator[](size_t i) const { return items_.at(i); }
  TCellFormat& Add(TCellFormat f = {}) {
    items_.push_back(std::move(f));
    return items_.back();
  }
  void Clear() { items_.clear(); }
  void AddDefaults(size_t n = kDefaultCellFormats) {
    for (size_t i = 0; i < n; ++i) Add();
  }
  // The index a cell with format index fi uses: at or beyond the count
  // selects the default format; the default missing selects 0. Returns -1
  // for an empty table.
  int32_t Resolve(uint32_t fi) const {
    if (items_.empty()) return -1;
    if (fi < items_.size()) return static_cast<int32_t>(fi);
    return items_.size() > kDefaultCellFormat ? kDefaultCellFormat : 0;
  }
  void Use(uint32_t fi, int delta) {
    const int32_t i = Resolve(fi);
    if (i >= 0) items_[static_cast<size_t>(i)].UsageCount += delta;
  }

 private:
  std::vector<TCellFormat> items_;
};

// Number formats by identifier (built-in 0-58 and the file's own).
class TNumberFormats {
 public:
  void Set(int32_t id, std::u16string code) { items_[id] = std::move(code); }
  const std::u16string* Get(int32_t id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : &it->second;
  }
  size_t Count() const { return items_.size(); }
  void Clear() { items_.clear(); }
  // Identifiers 0-58 exist before a file adds its own.
  void AddDefaults() {
    for (int32_t i = 0; i <= 58; ++i) items_.try_emplace(i, i == 0 ? u"General" : u"");
  }

 private:
  std::map<int32_t, std::u16string> items_;
};

struct TEx12CellStyle {
  std::u16string FName;
  int32_t FXfId = 0;
  int32_t FBuiltInId = -1;
  int32_t FLevel = -1;
  bool FCustomBuiltIn = false;
  bool FHidden = false;
};

// A defined name as read (formula text or tokens kept, never evaluated).
struct TDefinedName {
  std::u16string Name;
  std::u16string Formula;
  std::vector<uint8_t> Raw;  // legacy NAME record
  int32_t SheetIndex = 0;
  bool BuiltIn = false;
  uint32_t Options = 0;
};

// Ordered list of serialised XML elements kept for writing back.
struct TXLSSavedTag {
  int Id;
  std::u16string Text;
};
using TXLSSavedTags = std::vector<TXLSSavedTag>;

}  // namespace rc
