/* Peer: every cell of sheet 0 as text through FreeXL (legacy workbooks). */
#include <freexl.h>
#include <stdio.h>
#include <string.h>

/* Opens the workbook named by the only argument, visits the full rows by columns rectangle of its
   first sheet and totals cells and text bytes, so that the work has a checkable result. A failed
   open, sheet selection, size query or cell read ends with status 2. */
int main(int argc, char** argv) {
  const void* h = NULL;
  unsigned int rows = 0;
  unsigned short cols = 0;
  unsigned long cells = 0, chars = 0;
  char num[64];
  if (argc != 2 || freexl_open(argv[1], &h) != FREEXL_OK) return 2;
  if (freexl_select_active_worksheet(h, 0) != FREEXL_OK || freexl_worksheet_dimensions(h, &rows, &cols) != FREEXL_OK)
    return 2;
  for (unsigned int r = 0; r < rows; ++r) {
    for (unsigned short c = 0; c < cols; ++c) {
      FreeXL_CellValue v;
      if (freexl_get_cell_value(h, r, c, &v) != FREEXL_OK) return 2;
      /* Types without a case below keep this empty text: they count as cells but add no
         characters. */
      const char* t = "";
      switch (v.type) {
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME: t = v.value.text_value; break;
        case FREEXL_CELL_INT: snprintf(num, sizeof num, "%d", v.value.int_value); t = num; break;
        /* Fifteen significant digits at most, so 13812345678 adds 11 characters. */
        case FREEXL_CELL_DOUBLE: snprintf(num, sizeof num, "%.15g", v.value.double_value); t = num; break;
        default: break;
      }
      ++cells;
      chars += strlen(t);
    }
  }
  freexl_close(h);
  printf("cells=%lu chars=%lu\n", cells, chars);
  return 0;
}
