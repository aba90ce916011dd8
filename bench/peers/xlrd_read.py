#!/usr/bin/python3
"""Peer: every cell of sheet 0 as text through xlrd (legacy workbooks)."""
import sys
import xlrd

wb = xlrd.open_workbook(sys.argv[1], on_demand=True)
ws = wb.sheet_by_index(0)
cells = chars = 0
for r in range(ws.nrows):
    for v in ws.row_values(r):
        t = str(v)
        cells += 1
        chars += len(t)
print(f"cells={cells} chars={chars}")
